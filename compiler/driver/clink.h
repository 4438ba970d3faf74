// The C compile and link step: one command that compiles the generated C
// and links it with the run-time libraries, run by /bin/sh, then "strip".
#pragma once
#include <cstddef>

namespace tarkc {

struct context;

// Appends name (taken over) to the link-library list.
void add_linklib(context &ctx, char *name);
// Appends count strings to buf (capacity *cap), growing it; the new buffer,
// or null (buf freed) when memory runs out.
char *str_append(char *buf, size_t *cap, int count, ...);
// 1 when word stands in text as a whole word (blanks and tabs around it).
int has_word(const char *text, const char *word);
// A new copy of text without its words that begin with "-O" (quotes belong
// to their word).
char *drop_opt_flags(const char *text);
// The text as one word for /bin/sh: in single quotes, each quote as '\''.
char *sh_quote(const char *text);
// The command that compiles and links c_file into exe_name (a new text).
char *cc_command(const context &ctx, const char *c_file, const char *exe_name);
// Runs the step: 0 on success, 1 on failure.
int cc_link(context &ctx, const char *c_file, const char *exe_name);

}  // namespace tarkc
