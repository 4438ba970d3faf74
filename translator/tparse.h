// The parser: an LALR(1) driver over the tables built from tgram.y, with the
// actions of each production (tree building, symbol-table entries, handing
// finished declarations to the generator), and the syntax-error routine.
#pragma once

#include "translator/tree.h"

namespace translator {

extern int yychar;                 // look-ahead token, -1 when none
extern node *yyval;                // value of the production being reduced
extern int yyerrflag;              // error-recovery countdown
extern int yynerrs;                // syntax errors of the current parse
extern int idflag;                 // flags that identifier lists install names with
extern int id_cnt;                 // names in the last identifier list (negated: list parameter)
extern int yyerror_isinitialized;  // calls of yyerror so far
// Test hook: when set, called with each procedure tree just before codegen.
extern void (*codegen_hook)(node *t);

// Parses one source file (after support::ppinit and lex_reset): 0 when the
// input was accepted, 1 when error recovery gave up.
int yyparse();
// Grows both parse stacks (500 entries, then doubling up to 40000); 0 on
// success, -1 at the limit or when memory runs out.
int yygrowstack();
// Reports a syntax error found in the given parser state with the look-ahead
// yychar (report_syntax_error of tfront.h); answers 0. The twelfth error of
// a file ends the run.
int yyerror(const char *msg, int state);

}  // namespace translator
