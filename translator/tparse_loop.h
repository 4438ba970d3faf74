// The LR(1) parse loop over the tables of tgram.y, shared by the tools that
// parse the base language (tarkt, tarkc). Each tool brings its own value
// type, stack limits, actions and syntax-error report; the automaton, the
// production numbers and the error recovery (the error token, three shifted
// tokens before the next report) are the same for all.
#pragma once

#include <cstdlib>

#include "translator/tgram_tab.h"
#include "translator/ttoken.h"

namespace translator {

// The state stack and the value stack, parallel. They start at `initial`
// entries and double up to `limit`; kept for the whole run.
template <class V>
struct parse_stacks {
  int initial;
  int limit;
  short *ss = nullptr;
  V *vs = nullptr;
  int size = 0;
  short *ssp = nullptr;
  V *vsp = nullptr;

  // 0 when the stacks grew; -1 at the limit or when memory runs out.
  int grow() {
    int newsize;
    if (size == 0)
      newsize = initial;
    else if (size >= limit)
      return -1;
    else
      newsize = size * 2 > limit ? limit : size * 2;
    long used = ss ? ssp - ss : 0;
    short *s = static_cast<short *>(std::realloc(ss, static_cast<size_t>(newsize) * sizeof(short)));
    if (!s) return -1;
    ss = s;
    V *v = static_cast<V *>(
        std::realloc(static_cast<void *>(vs), static_cast<size_t>(newsize) * sizeof(V)));
    if (!v) return -1;
    vs = v;
    ssp = ss + used;
    vsp = vs + used;
    size = newsize;
    return 0;
  }
};

// The look-ahead and recovery state of a parse.
struct parse_state {
  int &yychar;     // look-ahead token, -1 when none
  int &yyerrflag;  // error-recovery countdown
  int &yynerrs;    // syntax errors of the current parse
};

// Runs the automaton. The tool supplies:
//   int lex();                     the next token (0 at the end of input)
//   V lval();                      the value of the token just read
//   void reduce(int p, V *v, V &val);  the action of production p, v[1]..v[n]
//                                  being $1..$n; val enters as $1 (null for an
//                                  empty production) and is the result
//   void syntax_error(int state);  the report of a new syntax error
//   [[noreturn]] void overflow();  a stack that cannot grow
//   [[noreturn]] void table_error();  a goto missing from the tables
//   void finish();                 called once before the loop answers
// Answers 0 when the input was accepted, 1 when error recovery gave up.
template <class V, class Tool>
int lr_parse(parse_stacks<V> &st, parse_state ps, Tool &tool) {
  auto push = [&](int state, V value) {
    if (st.ssp >= st.ss + st.size - 1 && st.grow() != 0) tool.overflow();
    *++st.ssp = static_cast<short>(state);
    *++st.vsp = value;
  };
  ps.yynerrs = 0;
  ps.yyerrflag = 0;
  ps.yychar = -1;
  if (!st.ss && st.grow() != 0) tool.overflow();
  st.ssp = st.ss;
  st.vsp = st.vs;
  *st.ssp = 0;
  *st.vsp = V();
  for (;;) {
    int state = *st.ssp;
    int act;
    if (yy_defred[state] >= 0) {
      act = -yy_defred[state];
    } else {
      if (ps.yychar < 0) {
        ps.yychar = tool.lex();
        if (ps.yychar < 0) ps.yychar = 0;
      }
      int ti = yy_tokindex(ps.yychar);
      act = ti < 0 ? 0 : yy_action[state][ti];
      if (state == yy_final && ps.yychar == 0) {  // accept
        tool.finish();
        return 0;
      }
    }
    if (act > 0) {  // shift
      push(act, tool.lval());
      ps.yychar = -1;
      if (ps.yyerrflag > 0) --ps.yyerrflag;
      continue;
    }
    if (act < 0) {  // reduce
      int p = -act;
      int n = yy_r2[p];
      V *v = st.vsp - n;  // v[1] .. v[n] are $1 .. $n
      V val = n > 0 ? v[1] : V();
      tool.reduce(p, v, val);
      st.ssp -= n;
      st.vsp -= n;
      int next = yy_goto[*st.ssp * yy_nnonterms + yy_r1[p]];
      if (next < 0) tool.table_error();
      push(next, val);
      continue;
    }
    // syntax error
    if (ps.yyerrflag == 0) {
      tool.syntax_error(state);
      ++ps.yynerrs;
    }
    if (ps.yyerrflag < 3) {
      ps.yyerrflag = 3;
      int shift = 0;
      for (;;) {
        shift = yy_action[*st.ssp][yy_tokindex(ERROR_TOKEN)];
        if (shift > 0 || st.ssp <= st.ss) break;
        --st.ssp;
        --st.vsp;
      }
      if (shift <= 0) {
        tool.finish();
        return 1;
      }
      push(shift, tool.lval());
    } else {
      if (ps.yychar == 0) {
        tool.finish();
        return 1;
      }
      ps.yychar = -1;
    }
  }
}

}  // namespace translator
