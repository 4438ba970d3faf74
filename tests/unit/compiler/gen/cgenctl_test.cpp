// Code shapes of limitation, case, co-expression creation, scanning and
// field references, read back from the code lists as one line per element.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "compiler/driver/ctrans.h"
#include "compiler/driver/ccontext.h"
#include "compiler/front/coptab.h"
#include "compiler/gen/ccode.h"
#include "compiler/gen/cgen.h"
#include "compiler/infer/cinfer.h"
#include "compiler/infer/typevec.h"
#include "support/rttypes.h"
#include "tests/unit/compiler/fixture.h"

using namespace tarkc;

namespace {

class GenTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    ctx.sw.opt_type_infer = 0;
    begin_proc(ctx, name("p"));
    proc = ctx.sym.cur_proc;
  }
  void TearDown() override {
    if (store_made) tv_release();
  }

  // The generation state of a fresh procedure; failure goes to "outer".
  void start() {
    begin_proc_code(ctx, proc, proc->prefix);
    loop_stack = nullptr;
    create_depth = 0;
    cur_scan = &proc_scan_level;
    cur_apply = apply_state{};
    outer = new_label("outer", 0);
    on_failure = outer;
  }
  // Lifetimes over a tree whose result lives until `life`.
  void mark(ast_node *tree, ast_node *life) {
    tree->result_life = life;
    ast_node *e;
    int r;
    mark_lifetimes(ctx, tree, nullptr, &e, &r);
  }
  void layout(bool infer) {
    begin_inference(ctx, infer);
    store_made = true;
  }

  ast_node *var(const char *n) {
    auto *l = static_cast<lsym_entry *>(calloc(1, sizeof(lsym_entry)));
    l->name = name(n);
    ast_node *t = node_at(N_Id, nullptr, 1);
    t->u[0].lsym = l;
    return t;
  }
  ast_node *lit(const char *image) {
    ast_node *t = node_at(N_Int, nullptr, 1);
    t->u[0].lit = lit_enter(ctx, name(image), F_IntLit, 0);
    return t;
  }
  static ast_node *field(ast_node *rec, const char *fname) {
    return tree4(N_Field, nullptr, rec, c_str_leaf(N_Id, nullptr, tarkc::intern(fname)));
  }
  static ast_node *invoke(ast_node *callee) {
    ast_node *n = node_at(N_Invok, nullptr, 2);
    n->u[0].ival = 0;
    child(n, 1) = callee;
    return n;
  }
  void record(const char *rname, std::initializer_list<const char *> fields) {
    begin_record(ctx, name(rname));
    for (const char *f : fields) install(ctx, name(f), F_Field);
  }
  // A class's method vector global at the given global index.
  void vector(const char *gname, int index) {
    install(ctx, name(gname), F_Global);
    gbl_lookup(ctx, name(gname))->index = index;
  }
  rec_entry *rec_named(const char *rname) {
    for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next)
      if (std::string(r->name) == rname) return r;
    return nullptr;
  }
  // A record-expression type over the records and, with null, the null value.
  void give_type(ast_node *fld, std::initializer_list<const char *> recs, bool null) {
    const type_layout &l = current_type_layout();
    arg_types *a = new_arg_types(1);
    tv_set_empty(a->slots[0]);
    for (const char *r : recs)
      tv_set_bit(a->slots[0], l.types[support::TypeRecord].first + rec_named(r)->rec_num);
    if (null) tv_set_bit(a->slots[0], l.null_bit);
    fld->args = a;
  }

  static std::string loc(const value_loc *l) {
    switch (l->kind) {
      case vl_named_var: return std::string(l->u.var->name);
      case vl_tmp: return "t" + std::to_string(l->u.ival);
      case vl_itmp: return "i" + std::to_string(l->u.ival);
      case vl_ignore: return "trashcan";
      default: return "?";
    }
  }
  static std::string text(const code_elem *t) {
    std::string s;
    for (int i = 0; t->ops[i].kind != ta_end; i++) {
      const text_operand &o = t->ops[i];
      if (o.kind == ta_str) s += o.u.str;
      if (o.kind == ta_loc) s += loc(o.u.loc);
      if (o.kind == ta_int) s += std::to_string(o.u.ival);
    }
    return s;
  }
  int block_no(const code_block *b) {
    int n = 0;
    for (code_block *x = first_block; x; x = x->next, n++)
      if (x == b) return n;
    return -1;
  }
  std::string elem(const code_elem *e) {
    switch (e->kind) {
      case cd_text: return text(e);
      case cd_label: return std::string(e->comment) + ":";
      case cd_goto: return std::string("goto ") + e->target->comment;
      case cd_ret_signal:
        return e->sig->target->kind == cd_resume ? "resume"
                                                 : std::string("signal ") + e->sig->target->comment;
      case cd_if: return "if (" + text(e->cond) + ") " + elem(e->then);
      case cd_named_var: return loc(e->dest) + " := &" + e->var->name;
      case cd_literal: return loc(e->dest) + " := " + e->lit->image;
      case cd_call:
        if (!e->fname) return "cont B" + std::to_string(block_no(e->cont));
        return std::string("call ") + e->fname + "(" + (e->args ? text(e->args) : "") + ")";
      case cd_create: return "create " + loc(e->dest) + " B" + std::to_string(block_no(e->body));
      default: return "kind " + std::to_string(e->kind);
    }
  }
  std::vector<std::string> lines(const code_block *b) {
    std::vector<std::string> v;
    for (code_elem *e = b->head.next; e; e = e->next) v.push_back(elem(e));
    return v;
  }

  proc_entry *proc = nullptr;
  code_elem *outer = nullptr;
  bool store_made = false;
};

using Lines = std::vector<std::string>;

// e \ n: the limit is tested for an integer and for a negative value, a
// limit of 0 fails before e runs, and the result that brings the count to
// 0 runs the rest once more after "limit".
TEST_F(GenTest, LimitShape) {
  for (int fe : {0, 1}) {
    SCOPED_TRACE(fe);
    ctx.sw.opt_err_conv = fe;
    start();
    ast_node *life = tree1(N_Empty);
    ast_node *node = tree4(N_Limit, nullptr, var("x"), lit("3"));
    mark(node, life);
    gen_expr(ctx, nullptr, node, nullptr);
    Lines want{"t0 := 3", "DerefAny(&t0, &t0);", "if (cnv_c_int(&t0, &i0)) goto limit is int",
               "err_msg(101, &t0);"};
    if (fe) want.push_back("goto outer");
    for (const char *s :
         {"limit is int:", "if (i0 >= 0) goto limit positive", "err_msg(205, &t0);"})
      want.push_back(s);
    if (fe) want.push_back("goto outer");
    for (const char *s : {"limit positive:", "if (i0 == 0) goto outer", "t1 := &x",
                          "if (--i0 == 0) goto limit", "cont B1", "limit:", "cont B1"})
      want.push_back(s);
    EXPECT_EQ(lines(first_block), want);
    EXPECT_EQ(cur_block, first_block->next);
    EXPECT_EQ(cur_block->call_count, 2);
    EXPECT_EQ(on_failure, &resume_elem);
  }
}

// A case whose clause bodies are generators: both share one continuation
// for the code after the case; an unsplit body jumps to "end case"; no
// match and no default fails.
TEST_F(GenTest, CaseBodiesShareContinuation) {
  start();
  auto clause = [](ast_node *sel, ast_node *body) { return tree4(N_Ccls, nullptr, sel, body); };
  ast_node *gen1 = tree4(N_Alt, nullptr, lit("1"), lit("2"));
  ast_node *gen2 = tree4(N_Alt, nullptr, lit("3"), lit("4"));
  ast_node *c1 = clause(lit("10"), gen1), *c2 = clause(lit("20"), var("y")),
           *c3 = clause(lit("30"), gen2);
  // The chain: first clause in the second slot, the rest in the first.
  ast_node *chain = tree4(N_Clist, nullptr, tree4(N_Clist, nullptr, c3, c2), c1);
  ast_node *node = tree5(N_Case, nullptr, var("x"), chain, nullptr);
  node->u[2].child = nullptr;
  mark(node, tree1(N_Empty));
  gen_expr(ctx, nullptr, node, nullptr);

  // B0 the case, B1 the first alternation's continuation, B2 the shared
  // one (made for the first body), B3 the last alternation's.
  std::vector<code_block *> blocks;
  for (code_block *b = first_block; b; b = b->next) blocks.push_back(b);
  ASSERT_EQ(blocks.size(), 4u);
  code_block *after = blocks[2];
  EXPECT_EQ(cur_block, after);
  EXPECT_EQ(after->call_count, 3);  // two bodies and the end of the case
  EXPECT_EQ(on_failure, &resume_elem);
  Lines b0 = lines(first_block);
  int selected = 0, skip = 0, goto_end = 0;
  for (code_elem *e = first_block->head.next; e; e = e->next) {
    if (e->kind == cd_label && std::string(e->comment) == "selected code") {
      selected++;
      EXPECT_EQ(e->label_flags, LF_BoundEnd);
    }
    if (e->kind == cd_label && std::string(e->comment) == "skip clause") skip++;
    if (e->kind == cd_goto && std::string(e->target->comment) == "end case") goto_end++;
  }
  EXPECT_EQ(selected, 3);
  EXPECT_EQ(skip, 3);
  EXPECT_EQ(goto_end, 1);
  // After the last clause: no default, so the case fails; then the end.
  ASSERT_GE(b0.size(), 3u);
  EXPECT_EQ(b0[b0.size() - 3], "goto outer");
  EXPECT_EQ(b0[b0.size() - 2], "end case:");
  EXPECT_EQ(b0.back(), "cont B2");
  EXPECT_EQ(lines(blocks[1]).back(), "cont B2");
  EXPECT_EQ(lines(blocks[3]).back(), "cont B2");
}

// create e: a frame of its own — the next prefix, fresh tables whose marks
// give the frame's size, the procedure's tables, sizes and marks restored,
// the body's restoration records back on the free list.
TEST_F(GenTest, CreateHasItsOwnFrame) {
  start();
  proc->tnd_loc = 2;
  proc->nargs = -3;
  static std::vector<int> frame;
  static std::string frame_prefix;
  coexpr_frame_writer = [](tarkc::context &, const char *prefix, int n, int ni, int nd, int ns,
                           int nc) {
    frame_prefix = prefix;
    frame = {n, ni, nd, ns, nc};
  };
  // The procedure's own use: two slots held while the create is made.
  ast_node *holder = tree1(N_Empty);
  tend_life held[2] = {{1, holder}, {1, holder}};
  alloc_tend(2, held);
  alloc_itmp(holder);
  int tend_hwm = work_areas[WA_Tend].hwm, tend_size = work_areas[WA_Tend].size;
  int *tend_status = work_areas[WA_Tend].status;

  ast_node *body = tree4(N_Limit, nullptr, var("x"), lit("2"));
  ast_node *node = tree3(N_Create, nullptr, body);
  mark(node, tree1(N_Empty));
  std::string proc_prefix = proc->prefix;
  int free_before = free_restore_count();
  value_loc *res = gen_expr(ctx, nullptr, node, nullptr);
  coexpr_frame_writer = nullptr;

  EXPECT_EQ(loc(res), "t2");
  EXPECT_EQ(std::string(cur_prefix), proc_prefix);
  EXPECT_NE(frame_prefix, proc_prefix);
  EXPECT_EQ(frame_prefix.size(), 3u);
  // Body: the limit's literal and x, each a descriptor; one integer.
  EXPECT_EQ(frame, (std::vector<int>{2 + 2 + 3, 1, 0, 0, 0}));
  EXPECT_EQ(work_areas[WA_Tend].status, tend_status);
  EXPECT_EQ(work_areas[WA_Tend].size, tend_size);
  EXPECT_EQ(work_areas[WA_Tend].hwm, tend_hwm + 1);  // the create's own result
  EXPECT_EQ(work_areas[WA_Itmp].hwm, 1);
  EXPECT_EQ(tend_status[0], 1);
  EXPECT_EQ(tend_status[1], 1);
  EXPECT_EQ(node->restores, nullptr);
  EXPECT_GE(free_restore_count(), free_before + 3);

  code_block *b = first_block->next;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flags & BF_CoexprBody, BF_CoexprBody);
  EXPECT_EQ(b->call_count, 1);
  EXPECT_EQ(std::string(b->frame_prefix), frame_prefix);
  Lines body_lines = lines(b);
  ASSERT_GE(body_lines.size(), 3u);
  EXPECT_EQ(body_lines[body_lines.size() - 3], "co_fail:");
  EXPECT_EQ(body_lines[body_lines.size() - 2],
            "co_chng(popact((struct b_coexpr *)BlkLoc(k_current)),NULL, NULL, A_Cofail, 1);");
  EXPECT_EQ(body_lines.back(), "goto co_fail");
  EXPECT_EQ(lines(first_block), (Lines{"create t2 B1"}));
  EXPECT_EQ(first_block->creates, first_block->head.next);
  EXPECT_EQ(cur_block, first_block);
  EXPECT_EQ(on_failure, outer);
}

// Nested scans take one level each; a later scan at the same depth reuses
// the level record; every scan ends at the level where it began.
TEST_F(GenTest, ScanLevelsAreReused) {
  start();
  int row = op_row_of("?");
  ASSERT_GE(row, 0);
  auto scan = [&](ast_node *s, ast_node *e) {
    return tree5(N_Scan, nullptr, int_leaf(N_Op, nullptr, row), s, e);
  };
  ast_node *inner = scan(var("b"), var("c"));
  ast_node *first = scan(var("a"), inner);
  ast_node *later = scan(var("d"), var("e"));
  ast_node *seq = tree4(N_Slist, nullptr, first, later);
  mark(seq, nullptr);
  gen_expr(ctx, nullptr, seq, &ignore_loc);
  EXPECT_EQ(cur_scan, &proc_scan_level);
  ASSERT_NE(proc_scan_level.next, nullptr);
  ASSERT_NE(proc_scan_level.next->next, nullptr);
  EXPECT_EQ(proc_scan_level.next->next->next, nullptr);
  // The later scan refilled the procedure level, which the first one used.
  EXPECT_NE(proc_scan_level.outer_subj, nullptr);
  int fails = 0, resumes = 0;
  for (code_block *b = first_block; b; b = b->next)
    for (code_elem *e = b->head.next; e; e = e->next)
      if (e->kind == cd_label) {
        fails += std::string(e->comment) == "scan fail";
        resumes += std::string(e->comment) == "scan resume";
      }
  EXPECT_EQ(fails, 3);
  EXPECT_EQ(resumes, 3);
}

rtdb::impl_record *fake_op(const char *prefix, const char *opname, int flags) {
  auto *op = static_cast<rtdb::impl_record *>(calloc(1, sizeof(rtdb::impl_record)));
  op->impl_kind = 'O';
  op->impl_prefix[0] = prefix[0];
  op->impl_prefix[1] = prefix[1];
  op->impl_name = tarkc::intern(opname);
  op->min_result = op->max_result = 1;
  op->return_flags = flags;
  return op;
}

// e1[e2+:e3]: e1, e2 and e3 once each and in order; the bound's copy feeds
// "+", whose sum is the section's third argument.
TEST_F(GenTest, RangedSectionOrder) {
  start();
  ast_node *node = node_at(N_Sect, nullptr, 5);
  node->u[0].op = fake_op("02", "sect", RF_Return | RF_Fail);
  node->u[1].op = fake_op("01", "plus", RF_Return);
  child(node, 2) = var("L");
  child(node, 3) = lit("1");
  child(node, 4) = lit("2");
  mark(node, tree1(N_Empty));
  value_loc *res = gen_expr(ctx, nullptr, node, nullptr);
  EXPECT_EQ(loc(res), "t5");
  EXPECT_EQ(lines(first_block),
            (Lines{"t0 := &L", "t1 := 1", "t3 = t1;", "t4 := 2", "call O01_plus(2, &t3, &t2)",
                   "call O02_sect(3, &t0, &t5)"}));
}

// e1 op:= e2 with a left side that is no identifier: the variable reference
// is copied before e2 runs and the copy goes to the assignment; the result
// is chosen only when the assignment can produce one.
TEST_F(GenTest, AugmentedAssignmentCopiesTheReference) {
  for (int flags : {int{RF_Return | RF_Fail}, int{RF_Fail}}) {
    SCOPED_TRACE(flags);
    start();
    ast_node *node = node_at(N_Augop, nullptr, 5);
    node->u[0].op = fake_op("03", "asgn", flags);
    node->u[1].op = fake_op("01", "plus", RF_Return);
    child(node, 2) = var("x");
    child(node, 3) = lit("5");
    child(node, 4) = tree1(N_Empty);
    mark(node, tree1(N_Empty));
    value_loc *res = gen_expr(ctx, nullptr, node, nullptr);
    std::string to = (flags & RF_Return) ? "t4" : "trashcan";
    EXPECT_EQ(loc(res), to);
    EXPECT_EQ(lines(first_block),
              (Lines{"t0 := &x", "t2 = t0;", "t1 := 5", "call O01_plus(2, &t0, &t3)",
                     "call O03_asgn(2, &t2, &" + to + ")"}));
  }
}

class FieldTest : public GenTest {
 protected:
  void classes() {
    record("C__methods", {"m"});
    record("C__state", {"x", "m"});
    vector("C__oprec", 7);
    record("D__methods", {"k", "m"});
    record("D__state", {"m"});
    vector("D__oprec", 9);
    trim_class_states(ctx);
    record("pt", {"m"});
    record("qq", {"m"});
  }
};

// o.m() where o may be only C's instances or null: the object is checked
// before the method vector is, and the vector's global only after it.
TEST_F(FieldTest, OneClassRecordChecksTheObjectFirst) {
  classes();
  layout(true);
  ctx.sw.opt_type_infer = 1;
  for (int fe : {0, 1}) {
    SCOPED_TRACE(fe);
    ctx.sw.opt_err_conv = fe;
    start();
    ast_node *f = field(var("o"), "m");
    give_type(f, {"C__state"}, true);
    ast_node *call = invoke(f);
    mark(call, tree1(N_Empty));
    gen_expr(ctx, nullptr, call, nullptr);
    Lines want{"t1 := &o", "DerefAny(&t1, &t1);", "if ((t1).dword == D_Record) goto is record",
               "err_msg(107, &t1);"};
    if (fe) want.push_back("goto outer");
    want.push_back("is record:");
    want.push_back("if ((globals[7]).dword == D_Record) goto is record");
    want.push_back("err_msg(107, &globals[7]);");
    if (fe) want.push_back("goto outer");
    for (const char *s :
         {"is record:", "{", "struct b_record *r_rp = (struct b_record *)BlkLoc(globals[7]);"})
      want.push_back(s);
    if (fe) want.push_back("int r_must_fail = 0; (void)r_must_fail;");
    for (const char *s : {"t0.dword = D_Var + ((word *)&r_rp->fields[0] - (word *)r_rp);",
                          "VarLoc(t0) = (dptr)r_rp;", "}"})
      want.push_back(s);
    Lines got = lines(first_block);
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(Lines(got.begin(), got.begin() + static_cast<long>(want.size())), want);
  }
}

// Several class records: with error conversion a converted 207 fails the
// reference through r_must_fail instead of leaving the result unset.
TEST_F(FieldTest, SeveralClassRecordsFailOnConvertedError) {
  classes();
  layout(true);
  ctx.sw.opt_type_infer = 1;
  for (int fe : {0, 1}) {
    SCOPED_TRACE(fe);
    ctx.sw.opt_err_conv = fe;
    start();
    ast_node *f = field(var("o"), "m");
    give_type(f, {"C__state", "D__state"}, false);
    ast_node *call = invoke(f);
    mark(call, tree1(N_Empty));
    gen_expr(ctx, nullptr, call, nullptr);
    std::string c = std::to_string(rec_named("C__state")->rec_num);
    std::string d = std::to_string(rec_named("D__state")->rec_num);
    Lines want{"t1 := &o", "DerefAny(&t1, &t1);", "{",
               "struct b_record *r_rp = (struct b_record *) BlkLoc(t1);"};
    if (fe) want.push_back("int r_must_fail = 0; (void)r_must_fail;");
    for (std::string s :
         {std::string("dptr r_dp = NULL; int fld_idx = -1; (void)r_dp; (void)fld_idx;"),
          std::string("switch (r_rp->recdesc->Proc.recnum) {"), "   case " + c + ": /* C__oprec */",
          std::string("      r_rp = (struct b_record *)BlkLoc(globals[7]);"),
          std::string("t0.dword = D_Var + ((word *)&r_rp->fields[0] - (word *)r_rp);"),
          std::string("      VarLoc(t0) = (dptr)r_rp;"), std::string("      break;"),
          "   case " + d + ": /* D__oprec */",
          std::string("      r_rp = (struct b_record *)BlkLoc(globals[9]);"),
          std::string("t0.dword = D_Var + ((word *)&r_rp->fields[1] - (word *)r_rp);"),
          std::string("      VarLoc(t0) = (dptr)r_rp;"), std::string("      break;"),
          std::string("   default:"), std::string("      err_msg(207, &t1);")})
      want.push_back(s);
    if (fe) want.push_back("      r_must_fail = 1;");
    want.push_back("      break;");
    want.push_back("   }");
    if (fe) want.push_back("if (r_must_fail) goto outer");
    want.push_back("}");
    Lines got = lines(first_block);
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(Lines(got.begin(), got.begin() + static_cast<long>(want.size())), want);
  }
}

// o.m outside a call with inference off: a case for every record of the
// field's list — one assignment per run of records with the same index, the
// method vector for a class state that lost the field to its methods.
// m's list by index: C__methods 0, D__state 0 (lost), pt 0, qq 0,
// C__state 1 (lost), D__methods 1.
TEST_F(FieldTest, PlainSwitchRunsAndMethodVectors) {
  classes();
  layout(false);
  start();
  ast_node *f = field(var("o"), "m");
  mark(f, tree1(N_Empty));
  gen_expr(ctx, nullptr, f, nullptr);
  auto cs = [&](const char *r) { return "   case " + std::to_string(rec_named(r)->rec_num) + ":"; };
  Lines got = lines(first_block);
  auto at = std::find(got.begin(), got.end(), "switch (r_rp->recdesc->Proc.recnum) {");
  ASSERT_NE(at, got.end());
  Lines want{"switch (r_rp->recdesc->Proc.recnum) {",
             cs("C__methods"),
             "      r_dp = &r_rp->fields[0];",
             "      break;",
             cs("D__state"),
             "      r_rp = (struct b_record *)BlkLoc(globals[9]);",
             "      r_dp = &r_rp->fields[1];",
             "      break;",
             cs("pt"),
             cs("qq"),
             "      r_dp = &r_rp->fields[0];",
             "      break;",
             cs("C__state"),
             "      r_rp = (struct b_record *)BlkLoc(globals[7]);",
             "      r_dp = &r_rp->fields[0];",
             "      break;",
             cs("D__methods"),
             "      r_dp = &r_rp->fields[1];",
             "      break;",
             "   default:",
             "      if ((fld_idx = view_fldlookup(&r_rp, \"m\")) < 0) {",
             "         err_msg(207, &t0);",
             "         }",
             "      else",
             "         r_dp = &r_rp->fields[fld_idx];",
             "   }",
             "t1.dword = D_Var + ((word *)r_dp - (word *)r_rp);",
             "VarLoc(t1) = (dptr)r_rp;",
             "}"};
  EXPECT_EQ(Lines(at, got.end()), want);
  // The plain path leaves no record marks behind.
  for (fld_rec_pos *p = fld_lookup(ctx, name("m"))->rlist; p; p = p->next)
    EXPECT_FALSE(take_record_mark(p));
}

// The plain path never indexes a record by a declared record's place without
// its number's case: records the run time makes may reach any reference.
// A name that only pt declares gets pt's case; a name that no record
// declares compiles (no error) to the lookup by name alone, whose failure
// is the run-time error 207 (failing the reference under error conversion).
TEST_F(FieldTest, PlainPathKeepsTheSwitchAndLooksUpUnknownNames) {
  record("pt", {"a", "b"});
  layout(false);
  auto cs = [&](const char *r) { return "   case " + std::to_string(rec_named(r)->rec_num) + ":"; };
  struct row {
    const char *name;
    bool declared;
  } rows[] = {{"b", true}, {"zz", false}};
  for (const row &r : rows)
    for (int fe : {0, 1}) {
      SCOPED_TRACE(std::string(r.name) + (fe ? " -fe" : ""));
      ctx.sw.opt_err_conv = fe;
      start();
      int errors = error_count();
      ast_node *f = field(var("o"), r.name);
      mark(f, tree1(N_Empty));
      gen_expr(ctx, nullptr, f, nullptr);
      EXPECT_EQ(error_count(), errors);
      Lines got = lines(first_block);
      auto at = std::find(got.begin(), got.end(), "switch (r_rp->recdesc->Proc.recnum) {");
      ASSERT_NE(at, got.end());
      ASSERT_NE(at, got.begin());
      EXPECT_EQ(*(at - 1), "dptr r_dp = NULL; int fld_idx=-1;");
      Lines want{"switch (r_rp->recdesc->Proc.recnum) {"};
      if (r.declared) {
        want.push_back(cs("pt"));
        want.push_back("      r_dp = &r_rp->fields[1];");
        want.push_back("      break;");
      }
      want.push_back("   default:");
      want.push_back(std::string("      if ((fld_idx = view_fldlookup(&r_rp, \"") + r.name +
                     "\")) < 0) {");
      want.push_back("         err_msg(207, &t0);");
      if (fe) want.push_back("         r_must_fail = 1;");
      for (const char *s :
           {"         }", "      else", "         r_dp = &r_rp->fields[fld_idx];", "   }"})
        want.push_back(s);
      if (fe) want.push_back("if (r_must_fail) goto outer");
      for (const char *s :
           {"t1.dword = D_Var + ((word *)r_dp - (word *)r_rp);", "VarLoc(t1) = (dptr)r_rp;", "}"})
        want.push_back(s);
      EXPECT_EQ(Lines(at, got.end()), want);
    }
}

// o.m() where o may be a class instance or a plain record: the notice once
// at verbosity 4, the mode switched, and the invocation told to adjust.
TEST_F(FieldTest, AmbiguousMethodCall) {
  classes();
  layout(false);
  ctx.sw.verbosity = 4;
  start();
  ast_node *f = field(var("o"), "m");
  f->file = name("t.trk");
  f->line = 3;
  f->column = 5;
  ast_node *call = invoke(f);
  mark(call, tree1(N_Empty));
  testing::internal::CaptureStdout();
  gen_expr(ctx, nullptr, call, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Detected ambiguous code at line: 3 col: 5 file: t.trk\nvelmar-mode is now LM_Ambig\n");
  EXPECT_EQ(ctx.sw.lang_mode, LM_Ambig);
  EXPECT_EQ(call->kind, N_Invok);
  Lines got = lines(first_block);
  int opens = 0, closes = 0, rec_cases = 0;
  for (const std::string &s : got) {
    opens += static_cast<int>(std::count(s.begin(), s.end(), '{'));
    closes += static_cast<int>(std::count(s.begin(), s.end(), '}'));
    rec_cases += s.rfind("   case ", 0) == 0;
  }
  EXPECT_EQ(opens, closes);  // the block that holds r_rp is closed
  EXPECT_EQ(rec_cases, 0);   // inference off: both lookups at run time
  EXPECT_NE(std::find(got.begin(), got.end(), "if ((r_signal = is_obj(t1))) goto is cls-inst"),
            got.end());

  // A second ambiguous reference: no second notice.
  start();
  ast_node *g = field(var("o"), "m");
  ast_node *call2 = invoke(g);
  mark(call2, tree1(N_Empty));
  testing::internal::CaptureStdout();
  gen_expr(ctx, nullptr, call2, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
