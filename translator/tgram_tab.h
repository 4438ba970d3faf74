// The parser tables, generated at build time from tgram.y (bison's automaton,
// extracted by parser_tables.py), and the syntax-error message of each state.
#pragma once

namespace translator {

// Tokens are indexed densely: 0 is the end of input, 1-116 the tokens
// 256 (error) to 371; -1 for a number that is no token.
constexpr int yy_ntokens = 117;
inline int yy_tokindex(int tok) {
  if (tok == 0) return 0;
  if (tok >= 256 && tok <= 371) return tok - 255;
  return -1;
}

extern const int yy_nstates;
extern const int yy_final;   // reached with program from state 0; accepts at the end of input
extern const int yy_nrules;  // production 0 is the start production
extern const int yy_nnonterms;
extern const int yy_program;  // nonterminal index of program
// Default reduction of each state (only states with no other action have
// one), else -1.
extern const short yy_defred[];
// Per state and token index: > 0 shift to that state, < 0 reduce by that
// production, 0 syntax error.
extern const short yy_action[][yy_ntokens];
// At [state * yy_nnonterms + nonterminal]: the state after the nonterminal
// in that state, else -1.
extern const short yy_goto[];
extern const short yy_r1[];  // left-hand nonterminal of each production
extern const short yy_r2[];  // length of its right-hand side
extern const char *const yy_nonterm_names[];

// Syntax-error messages: count 0 no entry; 1 msg; n > 1 n pairs and the
// default msg.
struct yyerrpair {
  int token;
  const char *msg;
};
struct yyerrentry {
  int count;
  const char *msg;
  const yyerrpair *pairs;
};
extern const yyerrentry yy_errtab[];

}  // namespace translator
