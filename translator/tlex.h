// The lexer of the front end and the front end's diagnostics: tokens with
// their tree leaves from the preprocessed text, semicolon insertion at line
// ends, line markers; the front end's error, warning and internal-error
// reports (terror.cpp).
//
// Per source file the translation pass calls lex_reset(display name) before
// yyparse (after support::ppinit). It sets in_line = 1, incol = 0, peekc = 0
// and the file name of tok_loc, and puts the lookahead (cc), the
// end-of-input flag, the held-back token and the Ender flag back to the
// state of a fresh file (the state a fully read file leaves anyway).
// lex_reset(nullptr) followed later by lex_set_file(display name) does the
// same in two steps.
// The lexer's string buffer lex_sbuf and the string table are made by tmalloc
// (symbol tables); a zeroed buffer also works.
#pragma once

#include "support/strtbl.h"
#include "translator/tfront.h"
#include "translator/tree.h"
#include "translator/ttoken.h"

namespace translator {

// toktab_entry, optab, leaf_seam, lex_reset and lex_set_file: tfront.h.

extern toktab_entry toktab[];   // classes and reserved words, then {"end-of-file", 0, 0}
extern toktab_entry *restab[];  // 26: first reserved word per lower-case letter, or null
extern const unsigned char (&esctab)[256];  // value of a character after a backslash

// Lexer state.
extern int peekc;              // pushed-back character, 0 when none
extern int in_line;            // line of the last character read
extern int incol;              // column of the last character read
extern int cc;                 // lookahead left by the previous token
extern node tok_loc;           // location of the current token (file, line, column)
extern node semi_loc;          // location for a semicolon that may be inserted
extern int lastend;            // the last token answered was an Ender
extern toktab_entry *lasttok;  // token held back behind an inserted semicolon
extern node *lastval;          // its leaf
extern int eofflag;
extern char *yytext;       // text of the current token
extern char *savedyytext;  // text saved behind an inserted semicolon
extern int yytextsize;
extern int yylineno;      // line of the token answered last
extern char *yyfilename;  // file of the token answered last
extern node *yylval;      // leaf of the token answered last, null at end of file
extern support::str_buf lex_sbuf;

// The next token number: 262 once at the end of input, then 0.
int yylex();
// The pushed-back character, else the next character of the preprocessor.
int nextchar();
// Index in optab of the operator that begins with c, or -1 after an error;
// *lookahead receives the character read beyond it, or a blank.
int getopr(int c, int *lookahead);
void yytext_expand(int n);
char *yytext_install(support::str_buf *sb);

// The translator's diagnostics, through the reporter of tfront.h with
// tarkt_counts (terror.cpp). tfatal and nfatal count an error of the file
// (__merr_errors) and stop code generation for the declaration (nocode);
// twarn counts nothing. tsyserr is an internal error: the run ends with
// status 1 after removing the partial output files.
void tfatal(const char *msg, const char *text);
void nfatal(node *n, const char *msg, const char *text);
void twarn(const char *msg, const char *text);
[[noreturn]] void tsyserr(const char *msg);

}  // namespace translator
