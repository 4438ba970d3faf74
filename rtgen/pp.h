// rtgen's C preprocessor above the scanner: the macro table and expansion,
// the directives, #if conditions, include files, the token reader, the
// set-up for each source and the printer of preprocessed text (-E).
//
// The lexer pulls its tokens from next_pp_token.
#pragma once
#include <cstdio>

#include "rtgen/pptok.h"

namespace rtgen {

// --- Macros and directives ---------------------------------------------------

// Empties the macro table (releasing what it held) and enters the
// predefined macros __LINE__, __FILE__, __DATE__, __TIME__ and __RCRS__.
void init_macros();
// variadic: the last parameter takes the rest of a call's arguments, commas
// and all ("..." as __VA_ARGS__, or a name followed by "...").
void macro_define(pp_token *name, int nparams, int begdef, param_name *params, tok_cell *body,
                  bool variadic = false);
void macro_undef(pp_token *name);
// The macro named by t, or null; a computed macro gets its body for t first.
macro_rec *macro_lookup(const pp_token *t);
// The next token after directives and macro expansion; null at the end.
pp_token *pp_expand();
// A token pushed back by next_pp_token's look-ahead, else pp_expand().
pp_token *pp_lookahead_token();
// The next token with adjacent string literals joined.
pp_token *next_pp_token();

// --- Conditions ---------------------------------------------------------------

// Evaluates the condition of the #if or #elif directive dir (the rest of its
// line, macro-expanded); answers whether it is non-zero.
int pp_if_value(pp_token *dir);

// --- Input, set-up and output -------------------------------------------------

// Lines directives in -E output (off with -P).
extern bool pp_line_directives;

// Set-up for one source: the macro table, the -I list, the -D and -U options
// in command-line order (letters[i] is 'D', 'I' or 'U' with args[i]; the
// letters end with a NUL), then the header as the main source.
void init_pp(const char *header, const char *letters, const char *const *args);
void init_incl_path(const char *letters, const char *const *args);
void push_text_src(const char *name, const char *text, size_t len);
// "-" is standard input ("<stdin>"); anything else is opened or is fatal.
void push_main_src(const char *path);
void do_include(pp_token *dir, const char *name, bool angled);
// The next unexpanded token of the source stack; #line is handled here.
// Reading stops (null) where the entry stop would be closed; skipping
// leaves #line directives to the caller.
pp_token *raw_token(pp_src *stop = nullptr, bool skipping = false);
// The first token after white space from the raw or expanded stream; the
// token held in *slot before is freed.
void skip_white_raw(pp_token **slot);
void skip_white_exp(pp_token **slot);
// Takes the next token from next; white space is set aside in *ws (merged in
// modes 1 and 2); the first other token (or null) goes to *slot.
void skip_white(pp_token **ws, pp_token **slot, pp_token *(*next)());
// Writes the preprocessed source.
void print_tokens(FILE *out);

// Between the layers: the reader of an expansion entry (null with *pushed
// set after it pushed an argument or paste list, null alone when the body
// is exhausted), and the position a token list or paste list gives its
// first token.
pp_token *read_expansion(pp_src *s, bool *pushed);
void place_first(pp_src *s, pp_token *t);

// Files open on the source stack: the include nesting bound.
constexpr int PpMaxFiles = 200;

}  // namespace rtgen
