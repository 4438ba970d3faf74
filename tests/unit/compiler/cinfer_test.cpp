// Questions over the node types that inference allocates: the records a
// field reference may meet, and whether an operation's arguments all have
// types.
#include "compiler/cinfer.h"

#include <cstring>

#include "compiler/typevec.h"
#include "fixture.h"

using namespace tarkc;

namespace {

class InferQueries : public CompilerTest {
 protected:
  void TearDown() override { tv_release(); }
  // A record with the given fields, in order.
  void record(const char *rname, std::initializer_list<const char *> fields) {
    begin_record(name(rname));
    for (const char *f : fields) install(name(f), F_Field);
  }
  static int record_bit(const char *rname) {
    const type_layout &l = layout_type_bits();
    for (rec_entry *r = rec_lst; r; r = r->next)
      if (std::strcmp(r->name, rname) == 0) return l.types[support::TypeRecord].first + r->rec_num;
    return -1;
  }
};

TEST_F(InferQueries, RecordSummary) {
  record("r1", {"a", "b", "f"});
  record("r2", {"c", "d", "f"});
  record("r3", {"e", "g", "f"});
  record("r4", {"f"});
  record("r5", {"x"});
  begin_inference(true);
  fld_entry *f = fld_lookup(name("f"));
  ASSERT_NE(f, nullptr);
  struct tcase {
    std::initializer_list<const char *> records;
    int count, index, other;
  } cases[] = {
      {{"r1", "r2", "r3"}, 1, 2, 0},  // one index among three records
      {{"r1", "r4"}, 2, 2, 0},        // f at 0 in r4, at 2 in r1: the index of the last
      {{"r4"}, 1, 0, 0},
      {{"r1", "r5"}, 1, 2, 1},        // r5 has no f
      {{"r5"}, 0, -1, 1},
      {{}, 0, -1, 0},
  };
  for (const tcase &c : cases) {
    type_handle *h = tv_new_handle();
    for (const char *r : c.records) tv_set_bit(h, record_bit(r));
    type_vector *before = h->vec;
    int count = -5, index = -5, other = -5;
    record_summary(f, h, &count, &index, &other);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(other, c.other);
    EXPECT_EQ(h->vec, before);  // the type itself is left alone
    int marked = 0;
    for (fld_rec_pos *p = f->rlist; p; p = p->next) marked += take_record_mark(p);
    int expect_marked = 0;
    for (const char *r : c.records) expect_marked += std::strcmp(r, "r5") != 0;
    EXPECT_EQ(marked, expect_marked);
    for (fld_rec_pos *p = f->rlist; p; p = p->next) EXPECT_FALSE(take_record_mark(p));  // read once
  }
}

TEST_F(InferQueries, ArgsTyped) {
  begin_inference(true);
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
  n->u[0].ival = 2;
  EXPECT_EQ(args_typed(n), 0);
}

TEST_F(InferQueries, ArgsTypedWithInferenceOff) {
  begin_inference(false);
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
