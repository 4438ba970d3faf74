// The translator's front end as another tool uses it (tarkc): start a source
// file, read it with the tool's own tree leaves, parse it with the tool's own
// actions into the tool's own tree, and report errors in the front end's
// message form with the error count that decides the exit status. Everything
// a tool needs of the front end is declared here; the lexer's and the
// parser's state behind it are the translator's own (tlex.h, tparse.h).
//
// The reporter writes every diagnostic on standard error:
//   error, warning    "File F; Line N # " ["\"TEXT\": "] message
//                     (no "File F; " without a file, no position at all for
//                     an error without a place)
//   syntax error      "F:" "N: # \"TOKEN\": " message, the message chosen by
//                     the parser state and the look-ahead token (from the
//                     table derived from the grammar), else "syntax error
//                     (STATE;TOKEN)"; the twelfth error of a run writes
//                     "too many errors, aborting", removes the partial output
//                     files and ends the run with the error count as its
//                     status (255 for more)
//   internal error    "File F; Line N # message" at the line of the last
//                     character read; the partial output files are removed
//                     and the run ends with status 1
// Every error and syntax error adds one to the error count
// (support::__merr_errors, shared with the preprocessor). What else a report
// counts is the tool's: its counts below.
#pragma once

#include "translator/tparse_loop.h"
#include "translator/tree.h"

namespace translator {

// ---- Diagnostics

// What a tool's reports count besides the error count.
struct diag_counts {
  bool stop_code;  // an error also stops code generation for its declaration (support::nocode)
  int *warnings;   // where warnings are counted; null: not counted
};
extern const diag_counts tarkt_counts;  // {stop_code, no warnings counted}

// The place of a report.
struct diag_at {
  const char *file;  // null: the line alone
  int line;
};
// The place of the current token.
diag_at token_at();

// An error at the place (none when at is null); counted.
void report_error(const diag_counts &c, const diag_at *at, const char *msg, const char *text);
// A warning at the place; counted when the tool counts warnings.
void report_warning(const diag_counts &c, const diag_at *at, const char *msg, const char *text);
// A syntax error found in the given parser state with the given look-ahead
// token; counted; the twelfth ends the run.
void report_syntax_error(const diag_counts &c, const char *msg, int state, int lookahead);
// An internal error: the run ends with status 1.
[[noreturn]] void internal_error(const char *msg);

// The errors counted so far, and the count set back to none.
int error_count();
void reset_error_count();

// ---- Reading a source file

// Start of a source file, after support::ppinit: the lexer's position, its
// look-ahead and its held-back token back to the state of a fresh file, and
// the file name of the tokens (interned; null for none until
// lex_set_file).
void lex_reset(const char *filename);
// The file name of the tokens (interned copy; null for none) and line 1.
void lex_set_file(const char *filename);

// An entry of toktab or optab.
struct toktab_entry {
  const char *t_word;  // text (for token classes: the name used in messages)
  int t_type;          // token number
  int t_flags;         // Beginner, Ender
};
extern toktab_entry optab[];  // the 84 operators, then a null text

// The leaves that the lexer makes, per tool: the translator's own tree
// leaves (tarkt_leaves), or another tool's through a table of its own. The
// kinds are the tool's; an operator's leaf holds its token number, or with
// op_row its row in optab (getopr's index). The lexer keeps the leaves it is
// given but never looks inside them.
struct leaf_seam {
  node *(*int_leaf)(int kind, node *loc, int value);
  node *(*c_str_leaf)(int kind, node *loc, char *s);
  node *(*i_str_leaf)(int kind, node *loc, char *s, int length);
  int k_id, k_int, k_real, k_str, k_cset, k_res, k_op;
  bool op_row;
};
extern const leaf_seam tarkt_leaves;
extern const leaf_seam *lex_leaves;  // tarkt_leaves unless a tool sets its own

// The next token of the file: its number (262 once at the end of input, then
// 0), and the leaf that the lexer made for it (null at the end of file).
int next_token();
node *token_leaf();

// ---- Parsing a source file

// Parses the file being read with the grammar's automaton (lr_parse) and a
// tool's own values and actions; the tokens come from the lexer above and
// the look-ahead and recovery state is this parse's own. The tool supplies:
//   V leaf(node *n);                   the value of a token's leaf
//   void reduce(int p, V *v, V &val);  as for lr_parse
//   void syntax_error(int state, int lookahead);  the report of a new
//                                      syntax error (report_syntax_error)
//   [[noreturn]] void overflow();      a stack that cannot grow
//   [[noreturn]] void table_error();   a goto missing from the tables
//   void finish();                     called once before the parse answers
// Answers 0 when the input was accepted, 1 when error recovery gave up.
template <class V, class Tool>
int parse_file(parse_stacks<V> &st, Tool &tool) {
  struct reader {
    Tool &tool;
    int lookahead = -1;
    int errflag = 0;
    int nerrs = 0;
    int lex() { return next_token(); }
    V lval() { return tool.leaf(token_leaf()); }
    void reduce(int p, V *v, V &val) { tool.reduce(p, v, val); }
    void syntax_error(int state) { tool.syntax_error(state, lookahead); }
    [[noreturn]] void overflow() { tool.overflow(); }
    [[noreturn]] void table_error() { tool.table_error(); }
    void finish() { tool.finish(); }
  } r{tool};
  return lr_parse(st, parse_state{r.lookahead, r.errflag, r.nerrs}, r);
}

}  // namespace translator
