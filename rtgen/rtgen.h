// rtgen's driver: the command line, the run-time root and the translation
// of one source file.
#pragma once
#include <string>
#include <vector>

namespace rtgen {

// Run-wide settings, set once by rtgen_main before the first source is read.
struct rt_settings {
  const char *root = nullptr;        // a prefix: no separator is added after it
  std::string header;                // root + "../src/h/grtgenin.h"
  std::string rt_header;             // root + "../src/h/rt.h"
  const char *build_line = nullptr;  // "#define COMPILER 0\n" with -x, else 1
  const char *dbname = "rt.db";
  const char *ccomp = "gcc";
  const char *copts = nullptr;
  int jobs = 0;  // 0: unset
  bool archive = false, keep = false, preprocess = false, compile = false, silent = false,
       interp = false;
  std::vector<char *> typedefs;  // interned, newest first, "FILE" last
  // The ordered preprocessor options: letters[i] is 'D', 'I' or 'U' with
  // args[i]; the letters end with a NUL.
  std::string letters;
  std::vector<const char *> args;
  const char *large_ints = nullptr;  // "LargeInts" or "NoLargeInts" once known
  int sources = 0;                   // sources translated so far
  std::vector<std::string> cfiles;   // the C files written in the run, in order
  int errors = 0;                    // syntax and reported errors counted
  const char *cur_source = nullptr;
};

extern rt_settings rt;

// The whole run; answers the exit status.
int rtgen_main(int argc, char **argv);
// Translates one source file: the path is opened, its bare name gives the
// C file and the dependency key; every failure in it is fatal.
void do_rfile(const char *name);
// Appends a written C file to the list; one that holds definitions is
// recorded under the current source.
void note_cfile(const char *file, bool holds_definitions);
// "usage: rtgen ..." on standard error, status 1.
[[noreturn]] void usage();
// The progress line of a source on standard output, flushed.
void show_src_tag(const char *text);

}  // namespace rtgen
