// The in-line descriptions over argument types: conditions (bit 1 may be
// true, bit 2 may be false) and how far control passes through a tree.
#include <vector>

#include "compiler/infer/cinfer.h"
#include "compiler/infer/tvquery.h"
#include "compiler/infer/typevec.h"
#include "rtgen/db/dbformat.h"
#include "tests/unit/compiler/fixture.h"

using namespace tarkc;

namespace {

// Evaluates small in-line trees against chosen argument types and checks the abstract answers,
// without running any operation. SetUp starts inference and the call evaluator, then registers two
// argument slots; a test fills them through types() and passes a tree made by the node builders to
// il_cond_eval or abs_eval_il. The slots are registered once and refilled in place, so the
// evaluators see new types without another tq_set_args. TearDown withdraws the slots before the
// type store that owns their vectors is released.
class InlineEval : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    begin_inference(ctx, true);
    begin_call_eval(ctx);
    l = &type_bits();
    // Both handles are pushed before data() is taken, since growing the vector later could move
    // the array that was registered.
    for (int i = 0; i < 2; i++) slots.push_back(tv_new_handle());
    tq_set_args(slots.data(), 2);
  }
  void TearDown() override {
    tq_set_args(nullptr, 0);
    tv_release();
  }
  static rtdb::il_node *var(int k) {
    rtdb::il_node *v = rtdb::new_il_node(rtdb::IlVar, 1);
    v->u[0].n = k;
    return v;
  }
  static rtdb::il_node *is(int code, int k) {
    rtdb::il_node *c = rtdb::new_il_node(rtdb::IlIs, 2);
    c->u[0].n = code;
    c->u[1].node = var(k);
    return c;
  }
  // IlDef1 gets a third slot, for its default, which is left unset here; the rows that use it ask
  // only whether the conversion can succeed.
  static rtdb::il_node *cnv(int kind, int code, int k) {
    rtdb::il_node *c = rtdb::new_il_node(kind, kind == rtdb::IlDef1 ? 3 : 2);
    c->u[0].n = code;
    c->u[1].node = var(k);
    return c;
  }
  static rtdb::il_node *bang(rtdb::il_node *c) {
    rtdb::il_node *n = rtdb::new_il_node(rtdb::IlBang, 1);
    n->u[0].node = c;
    return n;
  }
  static rtdb::il_node *both(rtdb::il_node *a, rtdb::il_node *b) {
    rtdb::il_node *n = rtdb::new_il_node(rtdb::IlAnd, 2);
    n->u[0].node = a;
    n->u[1].node = b;
    return n;
  }
  // The cont value says whether control goes on past the block: 1 lets it through and 0 ends it
  // there.
  static rtdb::il_node *block(int cont) {
    rtdb::il_node *n = rtdb::new_il_node(rtdb::IlBlock, 4);
    n->u[0].n = cont;
    return n;
  }
  static rtdb::il_node *pair(int kind, rtdb::il_node *a, rtdb::il_node *b,
                             rtdb::il_node *c = nullptr) {
    rtdb::il_node *n = rtdb::new_il_node(kind, c ? 3 : 2);
    n->u[0].node = a;
    n->u[1].node = b;
    if (c) n->u[2].node = c;
    return n;
  }
  // Emptying the slot first keeps one row's types from leaking into the next.
  void types(int k, std::initializer_list<int> bits) {
    tv_set_empty(slots[static_cast<size_t>(k)]);
    for (int b : bits) tv_set_bit(slots[static_cast<size_t>(k)], b);
  }
  const type_layout *l = nullptr;
  std::vector<type_handle *> slots;
};

TEST_F(InlineEval, Conditions) {
  // Negation swaps the two answer bits, so 2 becomes 1 while 3 stays 3. A conjunction may be true
  // only if both sides may be, and may be false if either may be: a string in slot 0 gives 1,
  // integer or string in slot 1 gives 3, and together they give 3.
  const int s = l->string_bit, i = l->integer_bit, n = l->null_bit, r = l->real_bit;
  struct tcase {
    std::initializer_list<int> a0, a1;
    rtdb::il_node *cond;
    int want;
  } cases[] = {
      {{s}, {}, is(support::TypeString, 0), 1},
      {{s, i}, {}, is(support::TypeString, 0), 3},
      {{i}, {}, is(support::TypeString, 0), 2},
      {{i}, {}, bang(is(support::TypeString, 0)), 1},
      {{s, i}, {}, bang(is(support::TypeString, 0)), 3},
      {{s}, {i}, both(is(support::TypeString, 0), is(support::TypeInteger, 1)), 1},
      {{s}, {i, s}, both(is(support::TypeString, 0), is(support::TypeInteger, 1)), 3},
      {{i}, {i}, both(is(support::TypeString, 0), is(support::TypeInteger, 1)), 2},
      {{}, {}, is(support::TypeString, 0), 0},                  // never reached
      {{s}, {}, is(support::TypeString, 5), 3},                 // beyond the slots: anything
      {{i}, {}, cnv(rtdb::IlCnv1, support::TypeString, 0), 1},  // an integer converts
      {{n}, {}, cnv(rtdb::IlCnv1, support::TypeString, 0), 2},
      {{n}, {}, cnv(rtdb::IlDef1, support::TypeString, 0), 1},  // null takes the default
      {{r}, {}, cnv(rtdb::IlCnv1, rtdb::TypCInt, 0), 3},        // a real may not fit
  };
  for (const tcase &c : cases) {
    types(0, c.a0);
    types(1, c.a1);
    EXPECT_EQ(il_cond_eval(c.cond), c.want) << &c - cases;
  }
}

TEST_F(InlineEval, HowFarControlPasses) {
  types(0, {l->string_bit});
  // Slot 0 holds just a string for the whole test, so one condition is certainly true and the
  // other certainly false, and each if has a single path to follow.
  rtdb::il_node *yes = is(support::TypeString, 0), *no = is(support::TypeInteger, 0);
  rtdb::il_node *err = rtdb::new_il_node(rtdb::IlErr1, 1);
  struct tcase {
    rtdb::il_node *tree;
    int want;
  } cases[] = {
      {block(1), 1},
      {block(0), 0},
      {err, 0},
      {pair(rtdb::IlIf1, yes, err), 0},                 // always true, then a run-time error
      {pair(rtdb::IlIf1, no, err), 2},                  // never true: control passes the if
      {pair(rtdb::IlIf2, yes, block(1), block(0)), 1},  // only the then-tree
      {pair(rtdb::IlIf2, no, block(1), block(0)), 0},   // only the else-tree
      {pair(rtdb::IlLst, block(0), block(1)), 0},       // the second is never reached
      {pair(rtdb::IlLst, block(1), block(0)), 0},
      {pair(rtdb::IlLst, block(1), block(1)), 1},
  };
  // Only zero against nonzero is compared, so the row that wants 2 asks the same as one that wants
  // 1: that control can get past the tree. The streamed difference is the row's index, shown on
  // failure.
  for (const tcase &c : cases) EXPECT_EQ(abs_eval_il(ctx, c.tree) != 0, c.want != 0) << &c - cases;
}

}  // namespace
