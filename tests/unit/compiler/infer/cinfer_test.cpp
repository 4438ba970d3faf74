// Questions over the node types that inference allocates: the records a
// field reference may meet, and whether an operation's arguments all have
// types.
#include "compiler/infer/cinfer.h"
#include "compiler/driver/ccontext.h"

#include <cstring>

#include "compiler/driver/cpasses.h"
#include "compiler/infer/typevec.h"
#include "tests/unit/compiler/fixture.h"

using namespace tarkc;

namespace {

// Builds small symbol tables and syntax trees by hand and checks what type inference derives from
// them, from single queries up to a whole infer_types run. The query and dereference tests call
// begin_inference after their symbols are declared, then set bits in type handles and read the
// answers back. The last fixture leaves that setup to infer_types and inspects the stores it
// filled. Types are bit sets whose positions come from the layout, so expected bits are computed
// from it rather than written as numbers. The fixtures release the type store in TearDown.
class InferQueries : public CompilerTest {
 protected:
  void TearDown() override { tv_release(); }
  // A record with the given fields, in order.
  void record(const char *rname, std::initializer_list<const char *> fields) {
    begin_record(ctx, name(rname));
    for (const char *f : fields) install(ctx, name(f), F_Field);
  }
  // A record's type bit is the first bit of the record group plus the record's own number. An
  // unknown name gives -1, which is no bit position.
  int record_bit(const char *rname) {
    const type_layout &l = layout_type_bits(ctx);
    for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next)
      if (std::strcmp(r->name, rname) == 0) return l.types[support::TypeRecord].first + r->rec_num;
    return -1;
  }
};

TEST_F(InferQueries, RecordSummary) {
  // Field f sits at index 2 in r1, r2 and r3 and at 0 in r4, while r5 lacks it. The count expected
  // below is therefore of distinct indexes, not of records: r1 to r3 give 1, r1 with r4 gives 2.
  record("r1", {"a", "b", "f"});
  record("r2", {"c", "d", "f"});
  record("r3", {"e", "g", "f"});
  record("r4", {"f"});
  record("r5", {"x"});
  begin_inference(ctx, true);
  fld_entry *f = fld_lookup(ctx, name("f"));
  ASSERT_NE(f, nullptr);
  struct tcase {
    std::initializer_list<const char *> records;
    int count, index, other;
  } cases[] = {
      {{"r1", "r2", "r3"}, 1, 2, 0},  // one index among three records
      {{"r1", "r4"}, 2, 2, 0},        // f at 0 in r4, at 2 in r1: the index of the last
      {{"r4"}, 1, 0, 0},
      {{"r1", "r5"}, 1, 2, 1},  // r5 has no f
      {{"r5"}, 0, -1, 1},
      {{}, 0, -1, 0},
  };
  for (const tcase &c : cases) {
    type_handle *h = tv_new_handle();
    for (const char *r : c.records) tv_set_bit(h, record_bit(r));
    type_vector *before = h->vec;
    // No row expects -5, so an output that record_summary leaves unwritten fails the comparison.
    int count = -5, index = -5, other = -5;
    record_summary(f, h, &count, &index, &other);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(other, c.other);
    EXPECT_EQ(h->vec, before);  // the type itself is left alone
    int marked = 0;
    for (fld_rec_pos *p = f->rlist; p; p = p->next) marked += take_record_mark(p);
    // Only records that have f can be marked, so r5 is left out of the expected number: r1 with r5
    // gives 1.
    int expect_marked = 0;
    for (const char *r : c.records) expect_marked += std::strcmp(r, "r5") != 0;
    EXPECT_EQ(marked, expect_marked);
    for (fld_rec_pos *p = f->rlist; p; p = p->next) EXPECT_FALSE(take_record_mark(p));  // read once
  }
}

TEST_F(InferQueries, ArgsTyped) {
  begin_inference(ctx, true);
  // The first parameter takes one type slot and the second, wanted both ways, takes two, which is
  // why new_arg_types is asked for 3. Slot 0 belongs to the first parameter and slots 1 and 2 to
  // the second.
  int flags[] = {rtdb::ParamDeref, rtdb::ParamUnderef | rtdb::ParamDeref};
  rtdb::impl_record op{};
  op.nparams = 2;
  op.param_flags = flags;
  ast_node *n = node_at(N_InvOp, nullptr, 4);
  n->u[0].ival = 2;
  n->u[1].op = &op;
  EXPECT_EQ(args_typed(n), 1);  // no argument types at all
  n->args = new_arg_types(3);
  EXPECT_EQ(args_typed(n), 0);
  tv_set_bit(n->args->slots[0], 0);
  tv_set_bit(n->args->slots[1], 0);
  EXPECT_EQ(args_typed(n), 0);  // the d slot of the second parameter is empty
  tv_set_bit(n->args->slots[2], 1);
  EXPECT_EQ(args_typed(n), 1);

  // A variable parameter without an argument is not asked about.
  int vflags[] = {rtdb::ParamDeref, rtdb::ParamDeref | rtdb::ParamVarArgs};
  op.param_flags = vflags;
  n->u[0].ival = 1;
  n->args = new_arg_types(2);
  tv_set_bit(n->args->slots[0], 0);
  EXPECT_EQ(args_typed(n), 1);
  // With a second argument present its slot 1 is asked about too, and that is still empty, so the
  // answer falls back to 0.
  n->u[0].ival = 2;
  EXPECT_EQ(args_typed(n), 0);
}

TEST_F(InferQueries, ArgsTypedWithInferenceOff) {
  begin_inference(ctx, false);
  int flags[] = {rtdb::ParamDeref};
  rtdb::impl_record op{};
  op.nparams = 1;
  op.param_flags = flags;
  ast_node *n = node_at(N_InvOp, nullptr, 3);
  n->u[0].ival = 1;
  n->u[1].op = &op;
  n->args = new_arg_types(1);
  EXPECT_EQ(args_typed(n), 1);  // a fresh handle stands for every type
}

}  // namespace

namespace {

class Deref : public CompilerTest {
 protected:
  // Declares one variable of several kinds before inference starts, because the layout gives
  // fields, globals and locals their own bits. The layout and the current store are fetched last,
  // once begin_inference has run.
  void SetUp() override {
    CompilerTest::SetUp();
    begin_record(ctx, name("pt"));
    install(ctx, name("x"), F_Field);
    install(ctx, name("y"), F_Field);
    gbl_enter(ctx, name("g"), F_Global);
    begin_proc(ctx, name("main"));
    install(ctx, name("a"), F_Argument);
    install(ctx, name("v"), F_Dynamic);
    ast_node *tree = node_at(N_Proc, nullptr, 4);
    for (int i = 0; i < 4; i++) child(tree, i) = node_at(N_Empty, nullptr, 0);
    ctx.sym.cur_proc->tree = tree;
    begin_inference(ctx, true);
    l = &layout_type_bits(ctx);
    cur_store = store_get(true);
  }
  void TearDown() override { tv_release(); }
  type_handle *with(std::initializer_list<int> bits) {
    type_handle *h = tv_new_handle();
    for (int b : bits) tv_set_bit(h, b);
    return h;
  }
  // Searches the dynamic locals alone, so the argument a would give -1.
  int local_bit(const char *n) {
    for (lsym_entry *d = ctx.sym.cur_proc->dynams; d; d = d->next)
      if (std::strcmp(d->name, n) == 0) return l->local_start + local_slot(d);
    return -1;
  }
  int group(int row, int k = 0) { return l->types[row].first + k; }
  const type_layout *l = nullptr;
};

TEST_F(Deref, EachKindOfVariableGivesItsTypes) {
  using namespace support;
  int v = local_bit("v");
  // A store keeps the globals' slots first and the locals after them. Taking local_start from v's
  // bit leaves its local slot number, and adding nglobals gives its place in the store.
  tv_set_bit(cur_store->slots[l->nglobals + (v - l->local_start)], l->real_bit);
  tv_set_bit(field_store(0), l->cset_bit);  // pt.x
  struct tcase {
    int from;
    int want;
  } cases[] = {
      {l->integer_bit, l->integer_bit},                  // a value stays
      {v, l->real_bit},                                  // a local: its slot
      {l->field_start, l->cset_bit},                     // a field: its store
      {l->comps[CompLstElem].first + 1, l->string_bit},  // main's argument list
      {group(TypeTvsubs), l->string_bit},                // a substring
      {group(16), l->integer_bit},                       // &pos-like keyword (kywdint)
  };
  for (const tcase &c : cases) {
    type_handle *to = tv_new_handle();
    deref_type(with({c.from}), to, false);
    int n = 0;
    const int *bits = tv_rng_get(to, 0, l->nbits - 1, &n);
    // The whole bit list is compared, so a row also fails if the variable's own bit is left in the
    // result or an extra type comes with the wanted one.
    std::vector<int> got(bits, bits + n);
    EXPECT_EQ(got, std::vector<int>{c.want}) << "from bit " << c.from;
  }
}

TEST_F(Deref, MonitoredVariableMayHoldAnyValue) {
  type_handle *to = tv_new_handle();
  long before = pass_changes();
  deref_type(with({group(support::TypeTvmonitored)}), to, true);
  int n = 0;
  tv_rng_get(to, 0, l->nbits - 1, &n);
  EXPECT_EQ(n, l->value_bits);
  EXPECT_GT(pass_changes(), before);  // counted like the other merges
  // The vector already holds all the value bits, so repeating the merge must leave the count of
  // changes where it was.
  before = pass_changes();
  deref_type(with({group(support::TypeTvmonitored)}), to, true);
  EXPECT_EQ(pass_changes(), before);
}

TEST_F(Deref, CountedChangesAndSubstrings) {
  type_handle *to = tv_new_handle();
  long before = pass_changes();
  deref_type(with({group(support::TypeTvsubs)}), to, true);
  EXPECT_EQ(pass_changes(), before + 1);  // string_bit added singly
  deref_type(with({group(support::TypeTvsubs)}), to, true);
  EXPECT_EQ(pass_changes(), before + 1);  // already there
  // The integer bit is new to this vector, so the merge does change it; the false argument alone
  // keeps the count still.
  deref_type(with({l->integer_bit}), to, false);
  EXPECT_EQ(pass_changes(), before + 1);  // uncounted
}

TEST_F(Deref, LocalsReplacedOthersKept) {
  int v = local_bit("v");
  tv_set_bit(cur_store->slots[l->nglobals + (v - l->local_start)], l->real_bit);
  type_handle *to = tv_new_handle();
  // Only v is looked up in the store. The global and the field stay as variable bits, and the
  // expected list follows bit order: values, then fields, then globals.
  deref_locals(with({v, l->global_start, l->field_start}), to);
  int n = 0;
  const int *bits = tv_rng_get(to, 0, l->nbits - 1, &n);
  std::vector<int> got(bits, bits + n);
  EXPECT_EQ(got, (std::vector<int>{l->real_bit, l->field_start, l->global_start}));
}

}  // namespace

namespace {

class InferPasses : public CompilerTest {
 protected:
  void TearDown() override { tv_release(); }
  static ast_node *leaf(int kind) { return node_at(kind, nullptr, 1); }
  static ast_node *seq(ast_node *a, ast_node *b) {
    ast_node *t = node_at(N_Slist, nullptr, 2);
    child(t, 0) = a;
    child(t, 1) = b;
    return t;
  }
  // x := value, for the local x.
  ast_node *assign(ast_node *value) {
    // The identifier is marked bound and points straight at the symbol, so no name lookup is
    // needed. The head of dynams is x because the tests declare no other dynamic local.
    ast_node *id = node_at(N_Id, nullptr, 1);
    id->bound = 1;
    id->u[0].lsym = ctx.sym.cur_proc->dynams;
    ast_node *t = node_at(N_SmplAsgn, nullptr, 4);
    child(t, 2) = id;
    child(t, 3) = value;
    return t;
  }
};

// Sequences of 300,000 expressions nested either way are allocated and
// evaluated along the chain without deep recursion: each assignment
// replaces x's type, and the call after the chains passes the last one's.
TEST_F(InferPasses, LongSequencesInBothDirections) {
  begin_proc(ctx, name("p"));
  install(ctx, name("a"), F_Argument);
  // Kept now because beginning main makes cur_proc point elsewhere, and the call built later needs
  // p.
  proc_entry *p = ctx.sym.cur_proc;
  p->nargs = 1;
  p->ret_flags = 2;
  p->tree = node_at(N_Proc, nullptr, 4);
  for (int i = 0; i < 4; i++) child(p->tree, i) = leaf(N_Empty);
  begin_proc(ctx, name("main"));
  install(ctx, name("x"), F_Dynamic);
  constexpr int n = 300000;
  // The left chain grows at its end and the right chain at its front. With n = 300000 the final i
  // is odd, so left ends by assigning an integer and right starts with one. The string assignment
  // stays innermost in right and so runs last, leaving x a string when the call is reached.
  ast_node *left = assign(leaf(N_Int)), *right = assign(leaf(N_Str));
  for (int i = 0; i < n; i++) {
    left = seq(left, assign(i % 2 ? leaf(N_Int) : leaf(N_Real)));
    right = seq(assign(i % 2 ? leaf(N_Int) : leaf(N_Real)), right);
  }
  ast_node *call = node_at(N_InvProc, nullptr, 3);
  call->u[0].ival = 1;
  call->u[1].proc = p;
  child(call, 2) = node_at(N_Id, nullptr, 1);  // x
  child(call, 2)->bound = 1;
  child(call, 2)->u[0].lsym = ctx.sym.cur_proc->dynams;
  ast_node *tree = node_at(N_Proc, nullptr, 4);
  for (int i = 0; i < 4; i++) child(tree, i) = leaf(N_Empty);
  child(tree, 2) = seq(seq(left, right), call);
  ctx.sym.cur_proc->tree = tree;
  ctx.sym.cur_proc->ret_flags = 2;
  infer_types(ctx, ctx.limits);
  const type_layout &l = type_bits();
  ASSERT_TRUE(inference_state().on);
  EXPECT_EQ(ctx.sym.cur_proc->reachable, 1);
  EXPECT_EQ(p->reachable, 1);
  const proc_infer *pi = proc_info(p);
  ASSERT_NE(pi, nullptr);
  int count = 0;
  // The slot after the globals is p's first local, its argument a. A single string bit shows that
  // assignments replace x's type: if they accumulated, integer and real would arrive here as well.
  const int *bits = tv_rng_get(pi->entry->slots[l.nglobals], 0, l.full_bits - 1, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(bits[0], l.string_bit);
  EXPECT_EQ(left->type, child(left, 1)->type);  // a chain shares its last result
}

}  // namespace
