// Scopes, declarations, tended slots, parameters, labels and trees: each
// rule and each fatal message in its form; trees of any length are freed
// and searched without deep recursion.
#include "rtgen/tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "rtgen/pptok.h"
#include "rtgen/rlex.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtgen.h"
#include "support/strtbl.h"
#include "tests/unit/support/scratch.h"

namespace {

using namespace rtgen;

// The line number given here is the one a fatal message reports, so tests pass a distinctive line
// to prove that the position comes from the token.
pp_token *tok(const char *text, int kind = PpIdent, int line = 1) {
  return new_tok(kind, intern(text, strlen(text)), intern("s.r", 3), line);
}
tree_node *leaf(const char *text) { return new_tree1(NLeaf, tok(text)); }
// "* name": one pointer before the identifier.
tree_node *pointer_to(const char *text, int stars = 1) {
  // The innermost star has no child and each further star wraps the ones before it, so two stars
  // give a specifier inside a specifier.
  tree_node *p = new_tree2(NSpecifier, tok("*", '*'), nullptr);
  for (int i = 1; i < stars; i++) p = new_tree2(NSpecifier, tok("*", '*'), p);
  return new_tree3(NSeq, nullptr, p, leaf(text));
}

class TreeTest : public ::testing::Test {
 protected:
  // The symbol table, the tended slots and the operation state outlive a single test, so each test
  // begins by resetting them. The reserved words are added after the table reset so that they go
  // into the fresh table.
  void SetUp() override {
    init_pp_strings();
    symtab_reset();
    add_reserved();
    tended_slots_free();
    op_state_reset();
  }
  // Gives the innermost visible entry, or null when no open scope holds the name.
  sym_entry *find(const char *name) { return sym_find(intern(name, strlen(name))); }
};

TEST_F(TreeTest, ScopesAndRedefinitions) {
  // A typedef repeated at file level is accepted.
  cur_scope->decl_kind = DeclTypedef;
  declare_name(leaf("T"));
  declare_name(leaf("T"));
  cur_scope->decl_kind = DeclOrdinary;
  EXPECT_EQ(find("T")->tok, TkTypedefName);
  // An inner name hides the outer one until its scope closes.
  scope_push(1);
  declare_name(pointer_to("T"));
  EXPECT_EQ(find("T")->tok, TkIdent);
  // File level is 1, and scope_push(1) raises the level by one.
  EXPECT_EQ(find("T")->level, 2);
  // An enum body keeps the level: its names land in the enclosing scope.
  scope_push(0);
  declare_name(leaf("RED"));
  scope_pop();
  EXPECT_NE(find("RED"), nullptr);
  // T was already declared at level 2 by the pointer declaration, and the typedef exception does
  // not cover it there. The call runs in a child process, so the parent's table is unchanged for
  // the checks below.
  EXPECT_EXIT(declare_name(leaf("T")), ::testing::ExitedWithCode(1),
              "^rtgen: File s.r; Line 1: redefinition of T\n$");
  // Closing level 2 uncovers the typedef again and also drops RED, which had been entered at that
  // level.
  scope_pop();
  EXPECT_EQ(find("T")->tok, TkTypedefName);
  EXPECT_EQ(find("RED"), nullptr);
  // A pending parameter scope closes at the next declaration.
  scope_push(1);
  declare_name(leaf("param"));
  cur_scope->pending_pop = true;
  // The pending scope is closed before the name is entered, so "after" lands at level 1 and the
  // test needs no scope_pop of its own.
  declare_tended(leaf("after"), nullptr);
  EXPECT_EQ(find("param"), nullptr);
  EXPECT_EQ(find("after")->level, 1);
}

TEST_F(TreeTest, TendedDeclarations) {
  // Both steps are functions because set changes the declaration kind of the current scope, so it
  // must run after the scope for its case is pushed.
  struct tc {
    void (*set)();
    tree_node *(*decl)();
    const char *fatal;  // null: accepted
  };
  // The number of stars decides: a descriptor takes none, a char needs exactly one, and the block
  // structure is accepted with one.
  const tc cases[] = {
      {[] { tended_struct(str_descrip); }, [] { return leaf("d"); }, nullptr},
      {[] { tended_struct(str_descrip); }, [] { return pointer_to("d"); },
       "unsupported tended declaration"},
      {[] { tended_char(); }, [] { return pointer_to("s"); }, nullptr},
      {[] { tended_char(); }, [] { return leaf("s"); }, "unsupported tended declaration"},
      {[] { tended_char(); }, [] { return pointer_to("s", 2); }, "unsupported tended declaration"},
      {[] { tended_struct(intern("b_list", 6)); }, [] { return pointer_to("bp"); }, nullptr},
  };
  for (const tc &c : cases) {
    scope_push(1);
    c.set();
    if (c.fatal) {
      EXPECT_EXIT(declare_tended(c.decl(), nullptr), ::testing::ExitedWithCode(1),
                  std::string("^rtgen: File s.r; Line 1: ") + c.fatal + "\n$");
    } else {
      declare_tended(c.decl(), nullptr);
      // An accepted declaration is put on the tended list of its scope, with the kind that the set
      // step left in decl_kind.
      ASSERT_NE(cur_scope->tended, nullptr);
      EXPECT_EQ(cur_scope->tended->kind, cur_scope->decl_kind);
    }
    scope_pop();
  }
  scope_push(1);
  tended_struct(intern("b_list", 6));
  declare_tended(pointer_to("bp"), nullptr);
  EXPECT_STREQ(find("bp")->struct_name, "b_list");
  // The first bp is still in this same scope, so repeating it is fatal even with an identical
  // type.
  EXPECT_EXIT(declare_tended(pointer_to("bp"), nullptr), ::testing::ExitedWithCode(1),
              "^rtgen: File s.r; Line 1: redefinition of bp\n$");
  scope_pop();
}

TEST_F(TreeTest, SiblingBlocksShareTendedSlots) {
  scope_push(1);  // a function body, level 2
  tended_struct(str_descrip);
  declare_tended(leaf("outer"), nullptr);
  int outer = find("outer")->slot;
  int seen[2];
  // The slot of "first" becomes free when its block closes, and "second", of the same kind, takes
  // it over. "outer" is still live during both blocks, so its slot can't be shared.
  for (int i = 0; i < 2; i++) {
    scope_push(1);
    tended_struct(str_descrip);
    declare_tended(leaf(i ? "second" : "first"), nullptr);
    seen[i] = find(i ? "second" : "first")->slot;
    scope_pop();
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_NE(seen[0], outer);
  // Another kind takes a slot of its own.
  scope_push(1);
  // The slot used by the two blocks is free at this point, but it belongs to descriptors, so a
  // char pointer can't reuse it.
  tended_char();
  declare_tended(pointer_to("str"), nullptr);
  EXPECT_NE(find("str")->slot, seen[0]);
  scope_pop();
  scope_pop();
}

TEST_F(TreeTest, ParametersAndVariableLists) {
  // Opening the operation scope also enters "result", before any parameter is added.
  push_op_scope();
  ASSERT_NE(find("result"), nullptr);
  EXPECT_EQ(find("result")->kind, DeclResult);
  add_param(tok("x"), nullptr);
  // The first token names the dereferenced form and the second the undereferenced one. Both stand
  // for the same argument, so y and z share value 1, while num counts the names: x is 0, y is 1
  // and z is 2.
  add_param(tok("z"), tok("y"));
  EXPECT_EQ(sym_dump(find("x")), "x tok=257 kind=32 level=2 num=0 slot=0 value=0");
  EXPECT_EQ(sym_dump(find("y")), "y tok=257 kind=16 level=2 num=1 slot=0 value=1");
  EXPECT_EQ(sym_dump(find("z")), "z tok=257 kind=32 level=2 num=2 slot=0 value=1");
  // The last parameter already has two names, z and y, and such a parameter can't become the
  // variable part of the list.
  EXPECT_EXIT(add_varargs_param(tok("n", PpIdent, 4)), ::testing::ExitedWithCode(1),
              "^rtgen: File s.r; Line 4: only one version of variable parameter list allowed\n$");
  EXPECT_EXIT(add_param(tok("x", PpIdent, 5), nullptr), ::testing::ExitedWithCode(1),
              "^rtgen: File s.r; Line 5: redefinition of x\n$");
  scope_pop();
  // Starts the parameter numbering over for the second operation; n, entered after a, gets num 1
  // again.
  op_state_reset();
  push_op_scope();
  add_param(tok("a"), nullptr);
  add_varargs_param(tok("n"));
  // The last ordinary parameter is turned into the variable one by adding DeclVarArgs to its kind.
  // The name for the count is a separate symbol that shares argument position 0 with it.
  EXPECT_EQ(find("a")->kind, DeclDeref + DeclVarArgs);
  EXPECT_EQ(sym_dump(find("n")), "n tok=257 kind=6 level=2 num=1 slot=0 value=0");
  // The result's used flag is set by a reference to it.
  tree_node *r = ident_node(tok("result"));
  EXPECT_EQ(find("result")->value, 1);
  // The dollar sign marks a node tied to a symbol; a plain leaf is dumped as its bare text.
  EXPECT_EQ(tree_dump(r), "$result");
  tree_free(r);
  scope_pop();
}

TEST_F(TreeTest, Labels) {
  scope_push(1);
  // The first reference enters the label and later ones find the same symbol, so a goto may come
  // before its label. New labels are numbered in order of first reference.
  tree_node *a = label_ref(tok("again"));
  tree_node *b = label_ref(tok("again"));
  EXPECT_EQ(a->sym, b->sym);
  tree_node *c = label_ref(tok("other"));
  EXPECT_EQ(c->sym->value, a->sym->value + 1);
  declare_name(leaf("v"));
  // Labels share the scope's names with variables, so a name already declared as a variable can't
  // serve as a label.
  EXPECT_EXIT(label_ref(tok("v", PpIdent, 7)), ::testing::ExitedWithCode(1),
              "^rtgen: File s.r; Line 7: conflicting definitions for v\n$");
  tree_free(a);
  tree_free(b);
  tree_free(c);
  scope_pop();
}

TEST_F(TreeTest, LongStatementChainsFreedAndSearchedWithoutRecursion) {
  for (bool call_at_end : {false, true}) {
    tree_node *stmts = nullptr;
    // The chain grows through the first child, one level for each statement. With a typical stack
    // of eight megabytes, a million nested calls would have about eight bytes each, so a recursive
    // walk down this chain would overflow.
    for (int i = 0; i < 1000000; i++) {
      tree_node *s = new_tree2(NPostfix, tok(";", ';'), leaf("x"));
      stmts = stmts ? new_tree3(NSeq, nullptr, stmts, s) : s;
    }
    // The call hangs beside the whole chain as the last statement, and finding it is what turns
    // the result of tree_search from 0 to 1.
    if (call_at_end)
      stmts =
          new_tree3(NSeq, nullptr, stmts, new_tree3(NBinary, tok(")", ')'), leaf("f"), nullptr));
    tree_node *body = compound_node(tok("{", '{'), nullptr, stmts);
    EXPECT_EQ(tree_search(body), call_at_end ? 1 : 0);
    tree_free(body);
  }
}

TEST_F(TreeTest, DumpShowsKindsTokensAndChildren) {
  scope_push(1);
  tended_struct(str_descrip);
  declare_tended(leaf("d"), nullptr);
  // tended_struct left the scope's declaration kind at tended; without this line i would not be
  // declared as an ordinary variable.
  cur_scope->decl_kind = DeclOrdinary;
  declare_name(leaf("i"));
  tree_node *t = compound_node(tok("{", '{'), nullptr,
                               new_tree3(NBinary, tok("=", '='), ident_node(tok("i")), leaf("3")));
  // Each inner node shows its kind number, token and children, with an underscore for a null
  // child. The compound node also lists the tended variables of the scope it was built in, so it
  // has to be built before scope_pop.
  EXPECT_EQ(tree_dump(t), "(14 { _ (4 = $i 3) tended:d)");
  EXPECT_EQ(tree_search(t), 0);
  tree_free(t);
  scope_pop();
}

TEST_F(TreeTest, ConversionTargetsAndInPlaceConversions) {
  for (const char *ok : {"string", "integer", "cset", "real"}) {
    tree_node *t = cnv_target_node(tok(ok));
    EXPECT_EQ(tree_dump(t), ok);
    tree_free(t);
  }
  for (const char *bad : {"list", "tbl_val", "x"})
    EXPECT_EXIT(cnv_target_node(tok(bad, PpIdent, 3)), ::testing::ExitedWithCode(1),
                std::string("^rtgen: File s.r; Line 3: cannot convert to ") + bad + "\n$");
  push_op_scope();
  add_param(tok("x"), nullptr);
  add_param(tok("z"), tok("y"));
  tree_node *x = ident_node(tok("x")), *y = ident_node(tok("y")), *z = ident_node(tok("z"));
  tree_node *ci = leaf("C_integer"), *cd = leaf("C_double");
  // A conversion is noted as a bit on the parameter's symbol, 4 for C_integer and 8 for C_double,
  // and bits add up over the body. The call keeps neither tree, so the test frees them itself.
  note_param_cnv(ci, x);
  note_param_cnv(cd, z);
  note_param_cnv(ci, y);  // undereferenced: no conversion in place
  EXPECT_EQ(find("x")->cnv_flags, 4);
  EXPECT_EQ(find("z")->cnv_flags, 8);
  EXPECT_EQ(find("y")->cnv_flags, 0);
  // The three type names are checked and then left out of the tree; only the operands and the
  // three actions remain. The case adds the C_double bit to x, which already had C_integer: 4 | 8
  // = 12.
  tree_node *a =
      arith_case_node(tok("arith_case"), x, ident_node(tok("z")), leaf("C_integer"),
                      leaf("integer"), leaf("C_double"), leaf("a1"), leaf("a2"), leaf("a3"));
  EXPECT_EQ(tree_dump(a), "(5 arith_case $x $z (5 - a1 a2 a3))");
  EXPECT_EQ(find("x")->cnv_flags, 12);
  const std::pair<int, const char *> wrong[] = {
      {0, "expected \"C_integer\", found \"C_double\""},
      {1, "expected \"integer\", found \"C_double\""},
      {2, "expected \"C_double\", found \"C_double2\""},
  };
  // Each round spoils one of the three type names. The last position needs a different wrong name
  // because "C_double" is the right one there.
  for (auto [pos, msg] : wrong) {
    const char *w[3] = {"C_integer", "integer", "C_double"};
    w[pos] = pos == 2 ? "C_double2" : "C_double";
    EXPECT_EXIT(arith_case_node(tok("arith_case"), leaf("p"), leaf("q"), leaf(w[0]), leaf(w[1]),
                                leaf(w[2]), nullptr, nullptr, nullptr),
                ::testing::ExitedWithCode(1),
                std::string("^rtgen: File s.r; Line 1: ") + msg + "\n$");
  }
  // This frees x as well, which became an operand of the tree. The z below is a separate node from
  // the one passed to arith_case_node, so it is freed on its own.
  tree_free(a);
  tree_free(ci);
  tree_free(cd);
  tree_free(y);
  tree_free(z);
  scope_pop();
}

TEST_F(TreeTest, PrototypesAndStorageClasses) {
  tree_node *fn = new_tree3(NBinary, tok(")", ')'), leaf("f"), nullptr);
  tree_node *fp =
      new_tree3(NSeq, nullptr, new_tree2(NSpecifier, tok("*", '*'), nullptr), leaf("p"));
  // An array whose element declarator is a function form: the outermost operator decides, so this
  // does not count as a prototype.
  tree_node *arr = new_tree3(NBinary, tok("[", '['),
                             new_tree3(NBinary, tok(")", ')'), leaf("g"), nullptr), leaf("3"));
  tree_node *list_all =
      new_tree3(NComma, tok(",", ','), fn, new_tree2(NPrefix, tok("(", '('), leaf("h")));
  EXPECT_EQ(only_proto(fn), 1);
  EXPECT_EQ(only_proto(fp), 0);
  EXPECT_EQ(only_proto(arr), 0);
  EXPECT_EQ(only_proto(list_all), 0);  // h is a variable
  // The extern sits second in the list, so the search must go past the first specifier to find it.
  tree_node *spec_t = new_tree3(NList, nullptr, leaf("static"),
                                new_tree3(NList, nullptr, leaf("extern"), leaf("int")));
  tree_node *spec_s = new_tree3(NList, nullptr, leaf("static"), leaf("int"));
  EXPECT_EQ(tdef_or_extr(spec_t), 1);
  EXPECT_EQ(tdef_or_extr(spec_s), 0);
  // A node kind that neither function handles ends the run with an internal error naming the
  // function that met it.
  tree_node *odd = new_tree1(NExact, nullptr);
  EXPECT_EXIT(only_proto(odd), ::testing::ExitedWithCode(1),
              "^rtgen: rtgen internal error detected in function only_proto\\(\\)\n$");
  EXPECT_EXIT(tdef_or_extr(odd), ::testing::ExitedWithCode(1),
              "^rtgen: rtgen internal error detected in function tdef_or_extr\\(\\)\n$");
  // fn is missing from this list because list_all owns it.
  for (tree_node *t : {list_all, fp, arr, spec_t, spec_s, odd}) tree_free(t);
}

TEST_F(TreeTest, FunctionBodiesAndTendedUnions) {
  // These errors take their position from the lexer's globals instead of a token, so the globals
  // need known values first.
  lex_file = "s.r";
  lex_line = 4;
  lex_text = "{";
  // No parameter scope is being kept open here, so a bare name can't start a function body.
  EXPECT_EXIT(func_def_start(leaf("f")), ::testing::ExitedWithCode(1),
              "^s.r:4: # \"\\{\": invalid declaration\n$");
  EXPECT_EXIT(tended_union(intern("other", 5)), ::testing::ExitedWithCode(1),
              "^s.r:4: # \"\\{\": unsupported tended type\n$");
  scope_push(1);
  tended_union(str_block);
  EXPECT_EQ(cur_scope->decl_kind, DeclTendBlk);
  scope_pop();
  // A parameter scope kept open becomes the body's; the name goes to file level.
  scope_push(1);
  cur_scope->pending_pop = true;
  func_def_start(leaf("f"));
  EXPECT_FALSE(cur_scope->pending_pop);
  EXPECT_EQ(find("f")->level, 1);
  scope_pop();
  // After typedef the error is counted and the run goes on.
  cur_scope->decl_kind = DeclTypedef;
  // The typedef kind was set on the enclosing scope before this push, because the function's name
  // is declared there and not among its parameters.
  scope_push(1);
  cur_scope->pending_pop = true;
  rt.errors = 0;
  testing::internal::CaptureStderr();
  func_def_start(leaf("g"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "s.r:4: # \"{\": a typedef may not be a function definition\n");
  EXPECT_EQ(rt.errors, 1);
  // The count is global, so it is put back to zero before other tests run.
  rt.errors = 0;
  scope_pop();
  cur_scope->decl_kind = DeclOrdinary;
}

TEST_F(TreeTest, DeclareClauseVariablesInOrder) {
  push_op_scope();
  // int a = 1, *b; char c;
  declare_name(leaf("a"));
  declare_name(pointer_to("b"));
  declare_name(leaf("c"));
  tree_node *first = new_tree3(
      NBinary, tok(";", ';'), leaf("int"),
      new_tree3(NComma, tok(",", ','), new_tree3(NBinary, tok("=", '='), leaf("a"), leaf("1")),
                pointer_to("b")));
  tree_node *second = new_tree3(NBinary, tok(";", ';'), leaf("char"), leaf("c"));
  tree_node *decls = new_tree3(NList, nullptr, first, second);
  // Links the declared symbols through dcl_next in source order and gives each its specifier and
  // initializer. a and b share "int" although one is a pointer, and a missing initializer shows as
  // an underscore.
  add_declare_vars(decls);
  std::string seen;
  for (sym_entry *e = declare_vars; e; e = e->dcl_next)
    seen +=
        std::string(e->name) + ":" + tree_dump(e->dcl_spec) + ":" + tree_dump(e->dcl_init) + " ";
  EXPECT_EQ(seen, "a:int:1 b:int:_ c:char:_ ");
  tree_free(decls);
  op_state_reset();
  scope_pop();
}

TEST(TreeDeath, UnknownNodeKindTakesTheFatalPath) {
  testutil::scratch_dir d;
  std::string out = d / "a.c";
  // Kind 99 belongs to no node, so tree_free must take the fatal exit, which also removes the
  // tracked output. The empty pattern accepts whatever is written to stderr.
  EXPECT_EXIT(
      {
        FILE *f = fopen(out.c_str(), "w");
        track_output(out.c_str(), f);
        tree_node *t = new_tree1(NLeaf, nullptr);
        t->kind = 99;
        tree_free(t);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_FALSE(std::filesystem::exists(out));
  // Keeps whatever reaches stdout during the search out of the test log. The bad kind is on the
  // child, so the search has to descend from the valid parent to meet it.
  testing::internal::CaptureStdout();
  EXPECT_EXIT(
      {
        tree_node *t = new_tree2(NPrefix, nullptr, new_tree1(NLeaf, nullptr));
        t->child[0]->kind = 0;
        tree_search(t);
      },
      ::testing::ExitedWithCode(1), "");
  testing::internal::GetCapturedStdout();
}

}  // namespace
