// rtgen's parser tables, generated at build time from rgram.y (bison's
// automaton, extracted by parser_tables.py), the action of each rule and the
// syntax-error messages of the parse situations.
#pragma once

#include "rtgen/rgram_act.h"
#include "rtgen/rperr.h"

namespace rtgen {

extern const int rg_nstates;
extern const int rg_final;   // shifts the end of input: accepts
extern const int rg_nterms;  // terminal symbols, densely numbered
extern const int rg_nnonterms;
// Token code (0 end of input, below 256 a character, 256 error, up to 371)
// -> terminal index, or -1.
extern const short rg_termindex[372];
// Default reduction of each consistent state, else -1.
extern const short rg_defred[];
// At [state * rg_nterms + terminal]: > 0 shift to that state, < 0 reduce by
// that rule, 0 syntax error.
extern const short rg_action[];
// At [state * rg_nnonterms + nonterminal]: the state after it, else -1.
extern const short rg_goto[];
extern const short rg_r1[];            // left-hand nonterminal of each rule
extern const short rg_r2[];            // length of its right-hand side
extern const unsigned char rg_ract[];  // its action (rg_act)
extern const char *const rg_rule_text[];
// The messages by parse situation, keyed by the state that shows it.
extern const parse_msg rg_msgs[];
extern const int rg_nmsgs;

}  // namespace rtgen
