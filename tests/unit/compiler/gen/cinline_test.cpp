// The in-line decision over in-line descriptions built by hand and argument
// types set by hand: what is expanded and what is called, the counts of
// each symbol's uses and the delivery of the results.
#include "compiler/gen/cinline.h"
#include "compiler/driver/ccontext.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "compiler/driver/cswitch.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/cgen.h"
#include "compiler/infer/cinfer.h"
#include "compiler/infer/tvquery.h"
#include "rtgen/db/dbformat.h"
#include "support/rttypes.h"
#include "tests/unit/compiler/code_lines.h"
#include "tests/unit/compiler/fixture.h"

namespace {

using namespace tarkc;
using rtdb::il_code;
using rtdb::il_elem;
using rtdb::il_node;

// One bit per row of the type table: bit r is row r.
constexpr int Str = support::TypeString, Int = support::TypeInteger, Null = support::TypeNull,
              Real = support::TypeReal, Cset = support::TypeCset, List = support::TypeList;

// In-line descriptions.
il_node *node(int kind, std::initializer_list<rtdb::il_operand> ops) {
  il_node *n = rtdb::new_il_node(kind, static_cast<int>(ops.size()));
  int i = 0;
  for (rtdb::il_operand o : ops) n->u[i++] = o;
  return n;
}
rtdb::il_operand N(il_node *n) { return {.node = n}; }
rtdb::il_operand I(int v) {
  rtdb::il_operand o{};
  o.n = v;
  return o;
}
rtdb::il_operand C(il_code *c) {
  rtdb::il_operand o{};
  o.code = c;
  return o;
}
il_node *var(int sym) { return node(rtdb::IlVar, {I(sym)}); }
il_elem ref(int sym) { return {rtdb::IcVarRef, sym, 0, {}, nullptr}; }
il_elem mod(int sym) { return {rtdb::IcVarMod, sym, 0, {}, nullptr}; }
il_elem text(const char *t = " + 1") { return {rtdb::IcText, 0, 0, {}, const_cast<char *>(t)}; }
il_code *code(std::initializer_list<il_elem> elems) {
  auto *c = new il_code{static_cast<int>(elems.size()), new il_elem[elems.size()]};
  int i = 0;
  for (const il_elem &e : elems) c->elems[i++] = e;
  return c;
}
il_elem ret(int type, il_code *value) {
  return {rtdb::IcRet, type, 0, {value, nullptr, nullptr}, nullptr};
}
il_elem susp(int type, il_code *value) {
  return {rtdb::IcSusp, type, 0, {value, nullptr, nullptr}, nullptr};
}
// A block that can continue (or not) with the given C code.
il_node *block(il_code *c, int cont = 1) { return node(rtdb::IlBlock, {I(cont), I(0), {}, C(c)}); }
il_node *is(int type, int sym) { return node(rtdb::IlIs, {I(type), N(var(sym))}); }
il_node *cnv1(int type, int sym) { return node(rtdb::IlCnv1, {I(type), N(var(sym))}); }
il_node *if1(il_node *cond, il_node *then) { return node(rtdb::IlIf1, {N(cond), N(then)}); }
il_node *if2(il_node *cond, il_node *then, il_node *els) {
  return node(rtdb::IlIf2, {N(cond), N(then), N(els)});
}
il_node *lst(il_node *a, il_node *b) { return node(rtdb::IlLst, {N(a), N(b)}); }
// A type case over symbol sym: arms of one type code each.
il_node *tcase1(int sym, std::initializer_list<std::pair<int, il_node *>> arms) {
  std::vector<rtdb::il_operand> ops = {N(var(sym)), I(static_cast<int>(arms.size()))};
  for (auto [type, tree] : arms) {
    rtdb::il_operand codes{};
    codes.ints = new int[1]{type};
    ops.insert(ops.end(), {I(1), codes, N(tree)});
  }
  il_node *n = rtdb::new_il_node(rtdb::IlTcase1, static_cast<int>(ops.size()));
  for (size_t i = 0; i < ops.size(); i++) n->u[i] = ops[i];
  return n;
}
il_node *acase(int x, int y, il_node *int_arm, il_node *real_arm) {
  return node(rtdb::IlAcase, {N(var(x)), N(var(y)), N(int_arm), {}, N(real_arm)});
}

class InlineDecision : public CompilerTest {
 protected:
  std::vector<type_handle *> slots;
  arg_types args{};
  rtdb::impl_record op{};
  std::vector<int> flags;
  ast_node *inv = nullptr;
  std::vector<param_entry> entries;
  int delivery = 0;

  void SetUp() override {
    CompilerTest::SetUp();
    tv_config cfg;
    for (int r = 0; r < support::NumTypes; r++) cfg.groups.push_back({r, 1});
    tv_init(true, support::NumTypes, support::NumTypes, cfg);
    tq_bits b;
    b.string_bit = Str, b.integer_bit = Int, b.real_bit = Real, b.cset_bit = Cset,
    b.null_bit = Null;
    b.value_bits = b.elem_start = b.tbl_val_start = b.field_start = b.full_bits = support::NumTypes;
    tq_set_bits(b);
    ctx.sw.opt_large_ints = 0;
    ctx.front.n_constructors = 0;
  }
  void TearDown() override {
    tq_set_args(nullptr, 0);
    tv_release();
    ctx.sw.opt_large_ints = 0;
    ctx.front.n_constructors = 0;
  }
  // An operation of kind k whose dereferenced parameters have these types,
  // invoked with as many arguments, and its in-line description.
  void invocation(char k, std::initializer_list<std::initializer_list<int>> types, il_node *tree) {
    slots.clear();
    flags.clear();
    for (auto bits : types) {
      type_handle *h = tv_new_handle();
      tv_set_empty(h);
      for (int bit : bits) tv_set_bit(h, bit);
      slots.push_back(h);
      flags.push_back(rtdb::ParamDeref);
    }
    args = {static_cast<int>(slots.size()), nullptr, slots.data()};
    op.impl_kind = k;
    op.nparams = static_cast<int>(flags.size());
    op.param_flags = flags.data();
    op.inline_tree = tree;
    inv = node_at(N_InvOp, nullptr, 2 + static_cast<int>(slots.size()));
    inv->u[0].ival = static_cast<long>(slots.size());
    inv->u[1].op = &op;
    inv->args = &args;
    inv->inner_life = inv;
    entries.assign(slots.size() + 2, param_entry{});
  }
  int decide(ast_node *parent = nullptr) {
    return can_inline(ctx, &op, parent, inv, entries.data(), 0, &delivery);
  }
};

TEST_F(InlineDecision, DecidedConditionsCostNothingAndTheDeadBranchIsNotSeen) {
  // x is certainly an integer: the if2 is decided, its else branch (which
  // holds a node no description may hold) is never looked at.
  invocation('O', {{Int}}, if2(is(Int, 0), block(code({ref(0)})), node(99, {})));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(delivery, 3);
  EXPECT_EQ(entries[0].refs, 1);
  EXPECT_EQ(entries[0].in_place, 1);
}

TEST_F(InlineDecision, MoreThanOneRunTimeDecisionIsCalled) {
  // One undecided test is expanded; two are not.
  invocation('F', {{Int, Str}, {Int, Str}}, if1(is(Int, 0), block(code({ref(0)}))));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[0].refs, 2);  // the test and the block
  invocation('F', {{Int, Str}, {Int, Str}},
             lst(if1(is(Int, 0), block(code({}))), if1(is(Int, 1), block(code({})))));
  EXPECT_EQ(decide(), 0);
  // A negated undecided test is one decision too; negating a decided one is not.
  invocation('F', {{Int}}, if1(node(rtdb::IlBang, {N(is(Int, 0))}), node(99, {})));
  EXPECT_EQ(decide(), 1);
}

TEST_F(InlineDecision, TypeCases) {
  il_node *a = block(code({ref(1)})), *b = block(code({})), *c = block(code({}));
  // Three arms that all may apply: called.
  invocation('F', {{Int, Str, Real}, {Int}}, tcase1(0, {{Int, a}, {Str, b}, {Real, c}}));
  EXPECT_EQ(decide(), 0);
  // One arm whose type is the only possible one: that arm, with no test.
  invocation('F', {{Str}, {Int}}, tcase1(0, {{Int, c}, {Str, a}, {Real, b}}));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[0].refs, 0);
  EXPECT_EQ(entries[1].refs, 1);
  // Two possible arms: one test between them, the selector read once.
  invocation('F', {{Int, Str}, {Int}}, tcase1(0, {{Int, a}, {Str, b}}));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[0].refs, 1);
}

TEST_F(InlineDecision, ArithmeticCases) {
  il_node *ia = block(code({ref(2)})), *ra = block(code({ref(3)}));
  // One known integer, the other possibly real: only the C_double arm.
  invocation('O', {{Int}, {Real}, {Int}, {Int}}, acase(0, 1, ia, ra));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[2].refs, 0);
  EXPECT_EQ(entries[3].refs, 1);
  // Both may be integers and large integers are on: called.
  ctx.sw.opt_large_ints = 1;
  invocation('O', {{Int}, {Int}, {Int}, {Int}}, acase(0, 1, ia, ra));
  EXPECT_EQ(decide(), 0);
}

TEST_F(InlineDecision, ResultReferencesAndDelivery) {
  // A descriptor return of exactly symbol 0: a reference and a result reference.
  invocation('F', {{Int}}, block(code({ret(rtdb::TypDesc, code({ref(0)}))}), 0));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[0].refs, 1);
  EXPECT_EQ(entries[0].rslt_refs, 1);
  EXPECT_EQ(delivery, 3);
  // A return whose code adds to the reference: a reference only.
  invocation('F', {{Int}}, block(code({ret(rtdb::TypDesc, code({ref(0), text()}))}), 0));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[0].refs, 1);
  EXPECT_EQ(entries[0].rslt_refs, 0);
  // Suspending once and never returning: 2; a suspension and a return: 1.
  invocation('F', {{Int}}, block(code({susp(rtdb::TypDesc, code({ref(0)}))})));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(delivery, 2);
  invocation(
      'F', {{Int}},
      block(code({susp(rtdb::TypDesc, code({ref(0)})), ret(rtdb::TypDesc, code({ref(0)}))})));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(delivery, 1);
  // A symbol the code assigns is not used in place.
  invocation('F', {{Int}, {Int}}, block(code({mod(0), ref(1)})));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[0].asgns, 1);
  EXPECT_EQ(entries[0].in_place, 0);
  EXPECT_EQ(entries[1].in_place, 1);
}

TEST_F(InlineDecision, ConversionCounts) {
  // A conversion to C_integer of a certain integer needs no C; of an
  // integer or string it reads the argument once; to a string (converted in
  // place) it assigns it.
  invocation('F', {{Int}}, if1(cnv1(rtdb::TypCInt, 0), block(code({}))));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[0].refs + entries[0].asgns, 0);
  invocation('F', {{Int, Str}}, if1(cnv1(rtdb::TypCInt, 0), block(code({}))));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[0].refs, 1);
  invocation('F', {{Int, Cset}}, if1(cnv1(support::TypeString, 0), block(code({}))));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[0].asgns, 1);
  // A list converts to nothing: the conversion cannot succeed, nothing counts.
  invocation('F', {{List}}, if1(cnv1(rtdb::TypCInt, 0), block(code({ref(0)}))));
  EXPECT_EQ(decide(), 1);
  EXPECT_EQ(entries[0].refs, 0);
}

TEST_F(InlineDecision, RefusalsOfFunctionsAndOperators) {
  il_node *t = block(code({ref(0)}));
  // Anywhere a constructor call of two arguments: only keywords.
  ctx.front.n_constructors = 1;
  invocation('F', {{Int}}, t);
  EXPECT_EQ(decide(), 0);
  invocation('K', {}, block(code({})));
  EXPECT_EQ(decide(), 1);
  ctx.front.n_constructors = 0;
  // An argument never reached with a value; more arguments than parameters.
  invocation('F', {{}}, t);
  EXPECT_EQ(decide(), 0);
  invocation('F', {{Int}}, t);
  inv->u[0].ival = 2;
  EXPECT_EQ(decide(), 0);
  // A result the operation uses, under a loop.
  invocation('F', {{Int}}, t);
  op.result_used = 1;
  ast_node *loop = node_at(N_Loop, nullptr, 3);
  EXPECT_EQ(decide(loop), 0);
  EXPECT_EQ(decide(), 1);
}

TEST_F(InlineDecision, UnknownNodeKindIsAFault) {
  invocation('F', {{Int}}, node(31, {}));
  EXPECT_EXIT(decide(), ::testing::ExitedWithCode(1), "compiler error: unknown info in data base");
  invocation('F', {{Int}}, if1(node(rtdb::IlConst, {I(0), {}}), block(code({}))));
  EXPECT_EXIT(decide(), ::testing::ExitedWithCode(1), "compiler error: unknown info in data base");
}

// ---- The expansion ----

using Lines = std::vector<std::string>;

class InlineExpansion : public InlineDecision {
 protected:
  code_elem *end_cell = nullptr, *fail_cell = nullptr;
  value_loc *R = nullptr;

  void SetUp() override {
    InlineDecision::SetUp();
    fresh_code_state(ctx, "P01");
    R = tmp(9);
  }
  static value_loc *tmp(int n) { return desc_tmp(n); }
  // The expansion with delivery 3 (a return goes to the end label, which
  // comes last) or, with suspend, delivery 2; entry i located in d<i>.
  Lines expand(bool suspend = false) {
    begin_proc_code(ctx, nullptr, "P01");
    on_failure = &resume_elem;
    inv->position = -5;
    op.impl_name = intern("op");
    op.impl_prefix[0] = 'X', op.impl_prefix[1] = 'Y';
    for (size_t i = 0; i < entries.size(); i++) {
      entries[i].loc = tmp(static_cast<int>(i));
      entries[i].cache[0] = entries[i].cache[1] = -1;
    }
    end_cell = fail_cell = nullptr;
    if (!suspend) {
      end_cell = new_label("end op", 0);
      place_before(end_cell);
    }
    expand_inline(ctx, op.inline_tree, R, &end_cell, &fail_cell, nullptr, &op,
                  static_cast<int>(entries.size()), entries.data(), inv,
                  static_cast<int>(entries.size()), 0);
    return lines(first_block);
  }
};

TEST_F(InlineExpansion, DecidedConditionKeepsItsConversion) {
  // An integer always converts to a string: only the then-part, after the
  // conversion, which must still happen.
  invocation('F', {{Int}},
             if1(cnv1(support::TypeString, 0), block(code({text("f("), ref(0), text(");")}))));
  EXPECT_EQ(expand(), (Lines{"(void)cnv_str(&(d0), &(d0));", "f(d0);", "L1:"}));
}

TEST_F(InlineExpansion, ConversionsInPlaceShareTheVariablesTemporary) {
  // x (d0) converted to C_integer in both branches of a run-time test of y
  // (d1): the same integer temporary. Where a conversion failed, x was left
  // as it was: that later path's location stays after the join.
  il_node *then = if1(cnv1(rtdb::TypCInt, 0), block(code({text("f("), ref(0), text(");")})));
  il_node *els = if1(cnv1(rtdb::TypCInt, 0), block(code({text("g("), ref(0), text(");")})));
  invocation('F', {{Int, Str}, {Int, Str}}, if2(is(Int, 1), then, els));
  EXPECT_EQ(expand(), (Lines{"if (((d1).dword == D_Integer)) goto L1",
                             "if (CnvCInt(&(d0), &(i0))) goto L2", "goto L3", "L2:", "g(i0);",
                             "L3:", "goto L4", "L1:", "if (CnvCInt(&(d0), &(i0))) goto L5",
                             "goto L6", "L5:", "f(i0);", "L6:", "L4:", "L7:"}));
  EXPECT_EQ(show_loc(entries[0].loc), "d0");
}

TEST_F(InlineExpansion, TypeCases) {
  il_node *ints = block(code({text("ints();")})), *lists = block(code({text("lists();")}));
  // A selector that can only be a list: that arm, no test.
  invocation('F', {{List}}, tcase1(0, {{Int, ints}, {List, lists}}));
  EXPECT_EQ(expand(), (Lines{"lists();", "L1:"}));
  // An integer or a list: one test between the two arms.
  invocation('F', {{Int, List}}, tcase1(0, {{Int, ints}, {List, lists}}));
  EXPECT_EQ(expand(), (Lines{"if (((d0).dword == D_Integer)) goto L1", "lists();", "goto L2",
                             "L1:", "ints();", "L2:", "L3:"}));
}

TEST_F(InlineExpansion, SuspensionWithoutContinuation) {
  // The code after the invocation goes after the result assignment; the
  // label after it is where resumption comes back into the operation.
  invocation('F', {{Int}}, block(code({susp(rtdb::TypDesc, code({ref(0)})), text("after();")}), 0));
  EXPECT_EQ(expand(true), (Lines{"d9 = d0;", "L1:", "after();"}));
  ASSERT_NE(end_cell, nullptr);
  EXPECT_EQ(show_text(end_cell), "d9 = d0;");
  ASSERT_NE(fail_cell, nullptr);
  EXPECT_EQ(std::string(fail_cell->comment), "end suspend: op");
}

TEST_F(InlineExpansion, BodyFunctionCallsAndTheirPrototype) {
  // A C_integer body function taking a C_integer: the argument's integer
  // word; its prototype once, however often the call is expanded.
  il_node *call = node(rtdb::IlCall, {I('a'), I('i'), I(rtdb::RetReturn), I(0), I(0), I(0), I(1),
                                      C(code({text("C_integer x")})), C(code({ref(0)}))});
  ctx.out.inclfile = std::tmpfile();
  ASSERT_NE(ctx.out.inclfile, nullptr);
  invocation('F', {{Int}}, call);
  Lines want{"d9.vword.integr = FXYa_op(d0.integr);", "d9.dword = D_Integer;", "goto L1", "L1:"};
  EXPECT_EQ(expand(), want);
  EXPECT_EQ(expand(), want);
  std::rewind(ctx.out.inclfile);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, ctx.out.inclfile);
  std::fclose(ctx.out.inclfile);
  ctx.out.inclfile = nullptr;
  EXPECT_EQ(std::string(buf, n), "C_integer FXYa_op (C_integer x);\n");
}

TEST_F(InlineExpansion, SignalCallThatCannotReturnLeavesTheEndLabelUnused) {
  // A body function that suspends or fails but never returns: no case of
  // its call goes to the end label, which must stay unreferenced (C output
  // writes no label nobody jumps to).
  il_node *call =
      node(rtdb::IlCall, {I('b'), I('s'), I(rtdb::RetSuspend | rtdb::RetFail), I(0), I(0), I(0),
                          I(1), C(code({text("dptr x")})), C(code({ref(0)}))});
  invocation('F', {{Int}}, call);
  expand();
  EXPECT_EQ(end_cell->refs, 0);
  // One that returns: the continue case jumps there.
  call->u[2].n = rtdb::RetReturn | rtdb::RetFail;
  expand();
  EXPECT_EQ(end_cell->refs, 1);
}

TEST_F(InlineExpansion, StringAndSubstringResults) {
  auto ret3 = [](int type, il_code *a, il_code *b, il_code *c) {
    return il_elem{rtdb::IcRet, type, 0, {a, b, c}, nullptr};
  };
  // A string: the second code is the pointer, the first the length.
  invocation(
      'F', {{Str}},
      block(code({ret3(support::TypeString, code({text("n")}), code({text("p")}), nullptr)}), 0));
  EXPECT_EQ(expand(), (Lines{"d9.vword.sptr = p;", "d9.dword = n;", "goto L1", "L1:"}));
  // A substring: made by SubStr, 307 when it cannot be allocated.
  invocation(
      'F', {{Str}},
      block(code({ret3(support::TypeTvsubs, code({ref(0)}), code({text("i")}), code({text("j")}))}),
            0));
  EXPECT_EQ(expand(), (Lines{"SubStr(&d9, d0, j, i);", "if ((d9).vword.bptr != NULL) goto L1",
                             "err_msg(307, NULL);", "L1:", "goto L2", "L2:"}));
  // A return type the database may not hold.
  invocation('F', {{Str}},
             block(code({ret3(support::TypeNull, code({ref(0)}), nullptr, nullptr)}), 0));
  EXPECT_EXIT(expand(), ::testing::ExitedWithCode(1),
              "compiler error: unknown RLT return in data base");
}

}  // namespace
