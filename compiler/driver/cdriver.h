// tarkc's driver: help and version, the options into the switches, the
// run-time root and databases, the source files, the C file and header, the
// translation, the C step, the removal of intermediate files and -x.
#pragma once
#include <cstdio>

namespace tarkc {

struct context;

struct tool_settings;

// The whole run; answers the exit status (or does not return: -x, fatal ends).
int tarkc_main(int argc, char **argv);
// The same with the hooks that the translation calls between its passes
// and the inference limits of a tool that shows the tables.
int tarkc_main(int argc, char **argv, const tool_settings &tool);
[[noreturn]] void usage();
void report(const char *text);
const char *version_text(const char *name);
FILE *create_output(const char *path);
int set_wopt(context &ctx, int n);
int redirect_stderr(const char *path);
// The help listing on standard output.
void print_help();

}  // namespace tarkc
