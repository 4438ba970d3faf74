// tarkc's parser: the translator's grammar, tables and parse loop with
// tarkc's own actions, which fill the symbol tables and build one tree per
// procedure.
#pragma once

#include "translator/tparse_loop.h"

namespace tarkc {

struct context;

struct ast_node;

// Parses the file that the preprocessor has open; 0 when accepted, 1 when
// error recovery gave up.
int yyparse(context &ctx);
// The action of production p, v[1]..v[n] being $1..$n (v[0] the value just
// below them on the stack); val enters as $1 and is the result.
void parse_action(context &ctx, int p, ast_node **v, ast_node *&val);

// The stacks' sizes: 500 entries at first, doubling up to 5000.
constexpr int ParseStackInitial = 500;
constexpr int ParseStackLimit = 5000;

// The front end's state of a run (the context's front).
struct front_state {
  translator::parse_stacks<ast_node *> stacks{ParseStackInitial,
                                              ParseStackLimit};  // kept for the run
  int decl_kind = 0;       // what the declaration being parsed declares
  int n_constructors = 0;  // invocations of constructor with two or more arguments
};

}  // namespace tarkc
