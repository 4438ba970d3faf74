// C output of code lists built by hand: every element kind, the signal
// dispatch in each of its forms and with -ns, procedure entry and exit,
// suspension, the stub, continuations and shared signal functions, the
// frame structure; and the program-wide C: globals, blocks, statics, the C
// main, constants and record constructors. The texts are worked out from
// the templates. Then a whole program is compiled by gcc against the kit's
// header, and a failed write ends the run.
#include "compiler/emit/cemit.h"
#include "compiler/driver/ccontext.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "compiler/driver/cdriver.h"
#include "compiler/driver/cpasses.h"
#include "compiler/driver/cswitch.h"
#include "compiler/gen/cgen.h"
#include "compiler/opt/copt.h"
#include "rt/link_line.h"
#include "tests/unit/compiler/emit_fixture.h"
#include "translator/tlex.h"

using namespace tarkc;

namespace {

// The program-wide output of a new run on the same C file and header.
tarkc::program_output fresh_output(const tarkc::program_output &now) {
  tarkc::program_output o;
  o.codefile = now.codefile;
  o.inclfile = now.inclfile;
  return o;
}

using CEmitTest = EmitTest;

// A case chain in the order given.
sig_case *cases(std::initializer_list<std::pair<code_elem *, code_elem *>> list) {
  std::vector<std::pair<code_elem *, code_elem *>> v(list);
  sig_case *head = nullptr;
  for (size_t i = v.size(); i-- > 0;) head = new_sig_case(v[i].first, v[i].second, head);
  return head;
}

code_elem *call(const char *fname, sig_case *cs, int flags = 0, code_elem *args = nullptr) {
  code_elem *c = new_elem(cd_call);
  c->fname = fname;
  c->cases = cs;
  c->call_flags = flags;
  c->args = args;
  return c;
}

// The C of one element in the own function (1) or a continuation (0).
std::string c_of(tarkc::context &ctx, CEmitTest &t, code_elem *e, int own = 1) {
  t.take_c();
  e->next = nullptr;
  emit_code_list(ctx, e, own);
  return t.take_c();
}

class DispatchTest : public CEmitTest {
 public:
  void SetUp() override {
    CEmitTest::SetUp();
    other = new_code_block();
    cur_block = first_block;
    outer = nullptr;
    code_block *keep = cur_block;
    cur_block = other;
    outer = new_label("outer", 0);  // a label of a calling function
    cur_block = keep;
    fail = new_label("fail", 0);
    a = new_label("a", 0);
    b = new_label("b", 0);
    x = new_label("x", 0);
  }
  // A signal return from the own block to a target.
  code_elem *ret(code_elem *target) { return new_jump(target, first_block); }
  code_elem *brk() { return new_elem(cd_break); }
  code_block *other = nullptr;
  code_elem *outer = nullptr, *fail = nullptr, *a = nullptr, *b = nullptr, *x = nullptr;
};

TEST_F(DispatchTest, CallsWithoutCases) {
  EXPECT_EQ(c_of(ctx, *this, call("f", nullptr)), "   f();\n");
  EXPECT_EQ(c_of(ctx, *this, call("f", nullptr, 2)),
            "   r_signal = f();\n"
            "   if (pfp != (struct p_frame *)&r_f) {\n"
            "      tend = r_f.t.previous;\n"
            "      return r_signal;\n"
            "      }\n");
  EXPECT_EQ(c_of(ctx, *this, call("f", nullptr, 2), 0),
            "   r_signal = f();\n"
            "   if (pfp != (struct p_frame *)r_pfp) {\n"
            "      return r_signal;\n"
            "      }\n");
}

TEST_F(DispatchTest, DefaultForms) {
  struct row {
    const char *what;
    code_elem *call;
    const char *c;
  };
  const row rows[] = {
      {"only a break: a bare call", call("f", cases({{&continue_elem, brk()}}), 1, text("x")),
       "   f(x, (continuation)NULL);\n"},
      {"only pass-throughs: return the call",
       call("f", cases({{outer, ret(outer)}, {&resume_elem, ret(&resume_elem)}})),
       "   return f();\n"},
      {"a break beside pass-throughs",
       call("f",
            cases(
                {{&fallthru_elem, brk()}, {outer, ret(outer)}, {&resume_elem, ret(&resume_elem)}})),
       "   r_signal = f();\n"
       "   if (r_signal != A_FallThru)\n"
       "      return r_signal;\n"},
      {"breaking by default, one test",
       call("f", cases({{&continue_elem, brk()}, {&resume_elem, new_goto(fail)}})),
       "   if (f() == A_Resume)\n"
       "      goto L1 /* fail */;\n"},
      {"no default: a switch, groups newest first",
       call("f", cases({{a, new_goto(a)}, {b, new_goto(b)}, {&resume_elem, new_goto(fail)}})),
       "   switch (f()) {\n"
       "      case A_Resume:\n"
       "         goto L1 /* fail */;\n"
       "      case 2 /* b */:\n"
       "         goto L2 /* b */;\n"
       "      case 3 /* a */:\n"
       "         goto L3 /* a */;\n"
       "      }\n"},
      {"cases over one action share it",
       call("f", cases({{a, new_goto(x)}, {b, new_goto(x)}, {&resume_elem, new_goto(fail)}})),
       "   switch (f()) {\n"
       "      case A_Resume:\n"
       "         goto L1 /* fail */;\n"
       "      case 2 /* a */:\n"
       "      case 3 /* b */:\n"
       "         goto L4 /* x */;\n"
       "      }\n"},
      {"one break and one group",
       call("f", cases({{&fallthru_elem, brk()}, {a, new_goto(x)}, {b, new_goto(x)}})),
       "   if (f() != A_FallThru) {\n"
       "      goto L1 /* x */;\n"
       "      }\n"},
      {"returning by default, a switch",
       call("f", cases({{outer, ret(outer)},
                        {&resume_elem, ret(&resume_elem)},
                        {a, new_goto(a)},
                        {b, new_goto(b)}})),
       "   r_signal = f();\n"
       "   switch (r_signal) {\n"
       "      case 1 /* b */:\n"
       "         goto L1 /* b */;\n"
       "      case 2 /* a */:\n"
       "         goto L2 /* a */;\n"
       "      default:\n"
       "         return r_signal;\n"
       "      }\n"},
      {"returning by default, one test",
       call("f", cases({{outer, ret(outer)}, {&resume_elem, ret(&resume_elem)}, {a, new_goto(a)}})),
       "   r_signal = f();\n"
       "   if (r_signal == 1 /* a */)\n"
       "      goto L1 /* a */;\n"
       "   else\n"
       "       return r_signal;\n"},
      {"frame check, then return",
       call("f", cases({{outer, ret(outer)}, {&resume_elem, ret(&resume_elem)}}), 2),
       "   r_signal = f();\n"
       "   if (pfp != (struct p_frame *)&r_f) {\n"
       "      tend = r_f.t.previous;\n"
       "      return r_signal;\n"
       "      }\n"
       "   return r_signal;\n"},
  };
  for (const row &r : rows) {
    ctx.out.label_counter = 0;
    for (code_elem *l : {outer, fail, a, b, x}) l->label_num = 0;
    EXPECT_EQ(c_of(ctx, *this, r.call), r.c) << r.what;
  }
}

TEST_F(DispatchTest, WithoutSwitchOptimisationEveryCallHasAFullSwitch) {
  ctx.sw.opt_switch = 0;
  EXPECT_EQ(
      c_of(ctx, *this, call("f", cases({{&continue_elem, brk()}, {&resume_elem, new_goto(fail)}}))),
      "   r_signal = f();\n"
      "   switch (r_signal) {\n"
      "      case A_Continue:\n"
      "         break;\n"
      "      case A_Resume:\n"
      "         goto L1 /* fail */;\n"
      "      }\n");
  EXPECT_EQ(c_of(ctx, *this, call("f", cases({{outer, ret(outer)}}), 2), 0),
            "   r_signal = f();\n"
            "   if (pfp != (struct p_frame *)r_pfp) {\n"
            "      return r_signal;\n"
            "      }\n"
            "   switch (r_signal) {\n"
            "      case 2 /* outer */:\n"
            "         return 2; /* outer */\n"
            "      }\n");
}

TEST_F(DispatchTest, CallTexts) {
  code_block *k = new_code_block();
  std::snprintf(k->own_prefix, sizeof k->own_prefix, "k01");
  code_elem *c = call("O01_f", nullptr, 1, text("1, &x, &y"));
  c->cont = k;
  EXPECT_EQ(c_of(ctx, *this, c), "   O01_f(1, &x, &y, Pk01_p);\n");
  c->args = nullptr;
  EXPECT_EQ(c_of(ctx, *this, c), "   O01_f(Pk01_p);\n");
  c->cont = nullptr;
  EXPECT_EQ(c_of(ctx, *this, c), "   O01_f((continuation)NULL);\n");
  code_elem *plain = call(nullptr, nullptr);
  plain->cont = k;
  EXPECT_EQ(c_of(ctx, *this, plain), "   Pk01_p();\n");
  // A continuation that only returns a signal is named by its shared
  // signal function; the resume element's is the run-time's.
  cur_block = k;
  add_jump(outer);
  k->flags |= BF_SigFunc;
  EXPECT_EQ(c_of(ctx, *this, plain), "   sig_1();\n");
  k->head.next->sig = nullptr;
  note_sig_use(&resume_elem, k);
  k->head.next->sig = k->sig_uses;
  EXPECT_EQ(c_of(ctx, *this, plain), "   sig_rsm();\n");
}

TEST_F(CEmitTest, ElementsAndLocations) {
  proc->ndynam = 2;  // the first temporary is d[2]
  lsym_entry *local = sym("x", F_Dynamic, 1), *stat = sym("s", F_Static, 2),
             *arg = sym("a", F_Argument, 0);
  gsym_entry g{};
  g.index = 3;
  lsym_entry *glob = sym("g", F_Global, 0);
  glob->val.global = &g;
  value_loc tmp{vl_tmp, acc_desc, nullptr, {}};
  tmp.u.ival = 2;
  code_elem *nv = new_elem(cd_named_var);
  nv->dest = &tmp;
  nv->var = local;
  EXPECT_EQ(c_of(ctx, *this, nv),
            "   r_f.t.d[4].dword = D_Var;\n   r_f.t.d[4].vword.descptr = &r_f.t.d[1] /* x */;\n");
  nv->var = glob;
  EXPECT_EQ(c_of(ctx, *this, nv, 0),
            "   (*r_pfp).t.d[4].dword = D_Var;\n   (*r_pfp).t.d[4].vword.descptr = &globals[3] /* "
            "g */;\n");
  // Every location kind and access mode inside one text.
  value_loc bptr{vl_tmp, acc_bptr, "b_list", {}};
  bptr.u.ival = 0;
  value_loc addr{vl_itmp, acc_addr, nullptr, {}};
  addr.u.ival = 1;
  value_loc sptr{vl_named_var, acc_sptr, nullptr, {}};
  sptr.u.var = stat;
  value_loc integr{vl_named_var, acc_integr, nullptr, {}};
  integr.u.var = arg;
  value_loc dtmp{vl_dtmp, acc_desc, nullptr, {}};
  dtmp.u.ival = 0;
  value_loc konst{vl_int_const, acc_desc, nullptr, {}};
  konst.u.ival = -7;
  value_loc cvar{vl_c_var, acc_bptr, nullptr, {}};
  cvar.u.cname = "r_rp";
  code_elem *inner = text("inner");
  code_elem *t = new_c_text(13);
  text_operand ops[] = {{ta_loc, {}},       {ta_str, {}},  {ta_loc, {}}, {ta_loc, {}}, {ta_loc, {}},
                        {ta_loc, {}},       {ta_loc, {}},  {ta_loc, {}}, {ta_loc, {}}, {ta_int, {}},
                        {ta_succ_cont, {}}, {ta_sbuf, {}}, {ta_cbuf, {}}};
  ops[0].u.loc = &bptr;
  ops[1].u.str = " ";
  ops[2].u.loc = &addr;
  ops[3].u.loc = &sptr;
  ops[4].u.loc = &integr;
  ops[5].u.loc = &dtmp;
  ops[6].u.loc = &konst;
  ops[7].u.loc = &proc_result_loc;
  ops[8].u.loc = &ignore_loc;
  ops[9].u.ival = 12;
  ops[11].u.ival = 1;
  ops[12].u.ival = 2;
  for (int i = 0; i < 13; i++) t->ops[i] = ops[i];
  code_elem *outer_text = new_c_text(3);
  outer_text->ops[0].kind = ta_text;
  outer_text->ops[0].u.text = t;
  outer_text->ops[1].kind = ta_loc;
  outer_text->ops[1].u.loc = &cvar;
  outer_text->ops[2].kind = ta_text;
  outer_text->ops[2].u.text = inner;
  EXPECT_EQ(c_of(ctx, *this, outer_text),
            "   (*(struct b_list **)&r_f.t.d[2].vword.bptr) (&r_f.i1)statics[2] /* s */.vword.sptr"
            "glbl_argp[0] /* a "
            "*/.vword.integrr_f.d0-7(*r_rslt)trashcan12r_s_contr_f.sbuf[1]&(r_f.cbuf[2])"
            "r_rp.vword.bptrinner\n");
  EXPECT_EQ(c_of(ctx, *this, outer_text, 0),
            "   (*(struct b_list **)&(*r_pfp).t.d[2].vword.bptr) (&(*r_pfp).i1)statics[2] /* s "
            "*/.vword.sptr"
            "glbl_argp[0] /* a */.vword.integr(*r_pfp).d0-7(*r_pfp->rslt)trashcan12r_pfp->succ_cont"
            "(*r_pfp).sbuf[1]&((*r_pfp).cbuf[2])r_rp.vword.bptrinner\n");

  code_elem *fixed[] = {new_elem(cd_break), new_elem(cd_open_brace), new_elem(cd_close_brace),
                        &resume_elem,       &continue_elem,          &fallthru_elem};
  std::string all;
  for (code_elem *e : fixed) all += c_of(ctx, *this, e);
  EXPECT_EQ(all, "   break;\n   {\n   }\n");

  code_elem *l = new_label("here", 0);
  EXPECT_EQ(c_of(ctx, *this, l), "");  // no references
  code_elem *g1 = new_goto(l);
  EXPECT_EQ(c_of(ctx, *this, l), "L1: ; /* here */\n");
  EXPECT_EQ(c_of(ctx, *this, g1), "   goto L1 /* here */;\n");
  code_elem *cond = new_elem(cd_if);
  cond->cond = text("x > 1");
  cond->then = new_goto(l);
  EXPECT_EQ(c_of(ctx, *this, cond), "   if (x > 1)\n      goto L1 /* here */;\n");
  EXPECT_EQ(c_of(ctx, *this, add_text("a = b;")), "   a = b;\n");

  // A label with the bounded-end mark stands for the procedure's bound label.
  code_elem *bound = new_label("bound", 0);
  ctx.out.out_bound_label = bound;
  code_elem *end = new_label("bounded end", LF_BoundEnd);
  code_block *k = new_code_block();
  code_elem *r = new_jump(end, k);
  code_elem *rr = new_jump(&resume_elem, k);
  EXPECT_EQ(c_of(ctx, *this, r, 0), "   return 2; /* bound */\n");
  EXPECT_EQ(c_of(ctx, *this, rr, 0), "   return A_Resume;\n");
  // As a label it is its own: several bounded ends are several labels.
  code_elem *ge = new_goto(end);
  EXPECT_EQ(c_of(ctx, *this, end), "L3: ; /* bounded end */\n");
  EXPECT_EQ(c_of(ctx, *this, ge), "   goto L3 /* bounded end */;\n");
  take_c();
  emit_signal(ctx, end);
  EXPECT_EQ(take_c(), "2 /* bound */");

  code_block *body = new_code_block();
  std::snprintf(body->own_prefix, sizeof body->own_prefix, "b01");
  std::snprintf(body->frame_prefix, sizeof body->frame_prefix, "c01");
  code_elem *cr = new_elem(cd_create);
  cr->dest = &tmp;
  cr->body = body;
  cr->body_ntend = 3;
  cr->body_nitmp = 2;
  // The body's frame structure: the procedure's locals, the body's own
  // descriptors and the parameters' copies, then what the kit must size
  // from the structure itself (line information, every kind of temporary).
  EXPECT_EQ(
      c_of(ctx, *this, cr),
      "   r_f.t.d[4].vword.bptr = (union block *)create(Pb01_p, (struct b_proc *)&BPx01_p, 3, "
      "(int)(sizeof(struct PFc01_p) - offsetof(struct PFc01_p, t.d) - sizeof(struct descrip) * "
      "5));\n"
      "   r_f.t.d[4].dword = D_Coexpr;\n");
}

TEST_F(CEmitTest, LiteralsAndLineChanges) {
  value_loc d{vl_tmp, acc_desc, nullptr, {}};
  d.u.ival = 0;
  auto lit = [](const char *image, int kind, int len, long value) {
    auto *l = static_cast<lit_entry *>(std::calloc(1, sizeof(lit_entry)));
    l->image = intern(image);
    l->kind = kind;
    l->length = len;
    l->intval = value;
    return l;
  };
  auto literal = [&](lit_entry *l) {
    code_elem *e = new_elem(cd_literal);
    e->dest = &d;
    e->lit = l;
    return c_of(ctx, *this, e);
  };
  EXPECT_EQ(literal(lit("42", F_IntLit, 0, 42)),
            "   r_f.t.d[0].dword = D_Integer;\n   r_f.t.d[0].vword.integr = 42;\n");
  EXPECT_EQ(literal(lit("123456789012345678901234567890", F_IntLit, 0, -1)),
            "   r_f.t.d[0].vword.sptr = \"123456789012345678901234567890\";\n"
            "   r_f.t.d[0].dword = 30;\n"
            "   cnv_int(&r_f.t.d[0], &r_f.t.d[0]);\n");
  lit_entry *real = lit("2.5", F_RealLit, 0, 0), *cset = lit("ab", F_CsetLit, 2, 0);
  set_lit_const_prefix(ctx, real, "r07");
  set_lit_const_prefix(ctx, cset, "c03");
  EXPECT_EQ(literal(real),
            "   r_f.t.d[0].dword = D_Real;\n   r_f.t.d[0].vword.realval = *(double *)&BDRr07;\n");
  EXPECT_EQ(literal(cset),
            "   r_f.t.d[0].dword = D_Cset;\n   r_f.t.d[0].vword.bptr = (union block *)&BDCc03;\n");
  // A literal's image holds its bytes, the lexer having decoded the escapes:
  // a??=b and a new line (six bytes); in the C the second question mark is
  // escaped so that no trigraph forms. A backslash byte is one byte, written
  // doubled and never taken for the start of an escape again.
  EXPECT_EQ(literal(lit("a?\?=b\n", F_StrLit, 6, 0)),
            "   r_f.t.d[0].vword.sptr = \"a?\\?=b\\n\";\n   r_f.t.d[0].dword = 6;\n");
  EXPECT_EQ(literal(lit("p\\x00q\\\"", F_StrLit, 8, 0)),
            "   r_f.t.d[0].vword.sptr = \"p\\\\x00q\\\\\\\"\";\n   r_f.t.d[0].dword = 8;\n");
  EXPECT_EQ(literal(lit("", F_StrLit, 0, 0)),
            "   r_f.t.d[0].vword.sptr = strfree;\n   r_f.t.d[0].dword = 0;\n");

  // File names are bytes: escaped as C needs, never decoded.
  code_elem *loc = new_elem(cd_src_loc);
  loc->file = intern("dir?\?/x\\n\"z\n?\?=.trk");
  loc->line = 12;
  EXPECT_EQ(c_of(ctx, *this, loc),
            "   file_name = \"dir?\\?/x\\\\n\\\"z\\n?\\?=.trk\";\n   line_num = 12;\n");
  loc->file = nullptr;
  EXPECT_EQ(c_of(ctx, *this, loc), "   line_num = 12;\n");
  loc->line = 0;
  loc->file = intern("a.trk");
  EXPECT_EQ(c_of(ctx, *this, loc), "   file_name = \"a.trk\";\n");
}

// The exits and suspensions of a procedure with an initial clause, under
// -fd and -fn. A suspension keeps the frame's own position in the frame
// while the caller runs, and brings it back when the procedure is resumed
// (the resumer's position is where the procedure goes back to later).
TEST_F(CEmitTest, ExitsAndSuspensions) {
  proc->tree = tree6(N_Proc, nullptr, tree1(N_Id), tree1(N_Id), tree1(N_Empty), tree1(N_Empty));
  proc->nargs = 2;
  proc->ndynam = 1;
  work_areas[WA_Tend].hwm = 3;
  ctx.sw.opt_debug = ctx.sw.opt_line_nums = 1;
  EXPECT_EQ(c_of(ctx, *this, new_elem(cd_proc_fail)),
            "   InitLeave(ICx01);\n"
            "   --k_level;\n"
            "   if (k_trace) failtrace();\n"
            "   tend = r_f.t.previous;\n"
            "   pfp = r_f.old_pfp;\n"
            "   glbl_argp = r_f.old_argp;\n"
            "   line_num = r_f.debug.old_line;\n"
            "   file_name = r_f.debug.old_fname;\n"
            "   return A_Resume;\n");
  EXPECT_EQ(c_of(ctx, *this, new_elem(cd_proc_return), 0),
            "   InitLeave(ICx01);\n"
            "   --k_level;\n"
            "   if (k_trace) rtrace();\n"
            "   tend = r_f.t.previous;\n"
            "   pfp = r_f.old_pfp;\n"
            "   glbl_argp = r_f.old_argp;\n"
            "   line_num = r_f.debug.old_line;\n"
            "   file_name = r_f.debug.old_fname;\n"
            "   return A_Continue;\n");
  EXPECT_EQ(c_of(ctx, *this, new_elem(cd_proc_suspend)),
            "   InitLeave(ICx01);\n"
            "   --k_level;\n"
            "   if (k_trace) strace();\n"
            "   pfp = r_f.old_pfp;\n"
            "   glbl_argp = r_f.old_argp;\n"
            "   r_f.debug.line = line_num;\n"
            "   r_f.debug.fname = file_name;\n"
            "   line_num = r_f.debug.old_line;\n"
            "   file_name = r_f.debug.old_fname;\n"
            "   r_signal = (*r_s_cont)();\n"
            "   if (r_signal != A_Resume) {\n"
            "      tend = r_f.t.previous;\n"
            "      return r_signal;\n"
            "      }\n"
            "   pfp = (struct p_frame *)&r_f;\n"
            "   glbl_argp = &r_f.t.d[4];\n"
            "   r_f.debug.old_line = line_num;\n"
            "   r_f.debug.old_fname = file_name;\n"
            "   line_num = r_f.debug.line;\n"
            "   file_name = r_f.debug.fname;\n"
            "   if (k_trace) atrace();\n"
            "   ++k_level;\n");
}

TEST_F(CEmitTest, SuspensionInAContinuationOfABoundProcedure) {
  gsym_entry *g = gbl_enter(ctx, proc->name, F_Proc | F_SmplInv);
  g->val.proc = proc;
  proc->nargs = 1;
  EXPECT_EQ(c_of(ctx, *this, new_elem(cd_proc_suspend), 0),
            "   {\n"
            "   dptr r_argp_sav;\n"
            "\n"
            "   r_argp_sav = glbl_argp;\n"
            "   pfp = (*r_pfp).old_pfp;\n"
            "   glbl_argp = (*r_pfp).old_argp;\n"
            "   r_signal = (*r_pfp->succ_cont)();\n"
            "   if (r_signal != A_Resume) {\n"
            "      return r_signal;\n"
            "      }\n"
            "   pfp = (struct p_frame *)&(*r_pfp);\n"
            "   glbl_argp = r_argp_sav;\n"
            "   }\n");
  // In its own function the arguments are its own; without parameters there
  // are none.
  EXPECT_NE(c_of(ctx, *this, new_elem(cd_proc_suspend), 1).find("   glbl_argp = r_args;\n"),
            std::string::npos);
  proc->nargs = 0;
  std::string none = c_of(ctx, *this, new_elem(cd_proc_suspend), 0);
  EXPECT_EQ(none.find("r_argp_sav"), std::string::npos);
  EXPECT_NE(none.find("   glbl_argp = NULL;\n"), std::string::npos);
}

TEST_F(CEmitTest, TheStub) {
  proc->name = intern("lost");
  emit_proc(ctx, first_block, 0);
  EXPECT_EQ(take_c(),
            "\n"
            "static int Px01_lost(r_nargs, r_args, r_rslt, r_s_cont)\n"
            "int r_nargs;\n"
            "dptr r_args;\n"
            "dptr r_rslt;\n"
            "continuation r_s_cont;\n"
            "{\n"
            "   struct PFx01_lost r_f;\n"
            "   register int r_signal;\n"
            "   int i;\n"
            "\n"
            "   CURTSTATE_AND_CE();\n"
            "   CStackCheck(&r_f);\n"
            "   (void)r_signal;\n"
            "   (void)r_nargs; (void)r_args; (void)r_rslt; (void)r_s_cont;\n"
            "   r_f.old_pfp = pfp;\n"
            "   pfp = (struct p_frame *)&r_f;\n"
            "   r_f.old_argp = glbl_argp;\n"
            "   r_f.rslt = r_rslt;\n"
            "   r_f.succ_cont = r_s_cont;\n"
            "#ifdef PatternType\n"
            "   r_f.pattern_cache = NULL;\n"
            "#endif\n"
            "\n"
            "   for (i = 0; i < 0; ++i)\n"
            "      r_f.t.d[i] = nulldesc;\n"
            "   glbl_argp = &r_f.t.d[0];\n"
            "   r_f.t.num = 0;\n"
            "   r_f.t.previous = tend;\n"
            "   tend = (struct tend_desc *)&r_f.t;\n"
            "\n"
            "   /*\n"
            "    * unreachable function.\n"
            "    */\n"
            "   syserr(\"procedure lost was called, but tarkc found no call of it\");\n"
            "   return A_Resume;\n"
            "   }\n");
  // A descriptor count of 0 declares one descriptor.
  EXPECT_EQ(take_h(),
            "\n"
            "struct PFx01_lost {\n"
            "   struct p_frame *old_pfp;\n"
            "   dptr old_argp;\n"
            "   dptr rslt;\n"
            "   continuation succ_cont;\n"
            "#ifdef PatternType\n"
            "   struct b_table *pattern_cache;\n"
            "#endif\n"
            "   struct {\n"
            "      struct tend_desc *previous;\n"
            "      int num;\n"
            "      struct descrip d[1];\n"
            "      } t;\n"
            "   };\n");
}

TEST_F(CEmitTest, VariadicProcedureWithDebugging) {
  proc->nargs = -2;
  proc->ndynam = 1;
  work_areas[WA_Tend].hwm = 2;
  work_areas[WA_Itmp].hwm = 1;
  ctx.sw.opt_debug = ctx.sw.opt_line_nums = 1;
  emit_proc(ctx, first_block, 1);
  std::string c = take_c();
  size_t at = c.find("   for (i = 0; i < 3; ++i)\n");
  ASSERT_NE(at, std::string::npos) << c;
  EXPECT_EQ(c.substr(at),
            "   for (i = 0; i < 3; ++i)\n"
            "      r_f.t.d[i] = nulldesc;\n"
            "   i = r_nargs - 1;\n"
            "   if (i <= 0)\n"
            "       varargs(NULL, 0, &r_f.t.d[4]);\n"
            "   else\n"
            "       varargs(&r_args[1], i, &r_f.t.d[4]);\n"
            "   for (i = 0; i < 1; ++i)\n"
            "      if (i < r_nargs)\n"
            "         DerefAny(&r_args[i], &r_f.t.d[i + 3]);\n"
            "      else\n"
            "         r_f.t.d[i + 3] = nulldesc;\n"
            "   glbl_argp = &r_f.t.d[3];\n"
            "   r_f.t.num = 5;\n"
            "   r_f.t.previous = tend;\n"
            "   tend = (struct tend_desc *)&r_f.t;\n"
            "   r_f.debug.old_line = line_num;\n"
            "   r_f.debug.old_fname = file_name;\n"
            "   r_f.debug.proc = (struct b_proc *)&BPx01_p;\n"
            "   if (k_trace) ctrace();\n"
            "   ++k_level;\n"
            "\n"
            "\n"
            "   syserr(\"control reached the end of a compiled function\");\n"
            "   }\n");
  std::string h = take_h();
  EXPECT_NE(
      h.find(
          "      struct descrip d[5];\n      } t;\n   struct debug debug;\n   word i0;\n   };\n"),
      std::string::npos)
      << h;
}

TEST_F(CEmitTest, OnlyTheVariableList) {
  proc->nargs = -1;
  emit_proc(ctx, first_block, 1);
  std::string c = take_c();
  size_t at = c.find("      r_f.t.d[i] = nulldesc;\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(c.substr(at),
            "      r_f.t.d[i] = nulldesc;\n"
            "   if (r_nargs <= 0)\n"
            "       varargs(NULL, 0, &r_f.t.d[0]);\n"
            "   else\n"
            "       varargs(&r_args[0], r_nargs, &r_f.t.d[0]);\n"
            "   glbl_argp = &r_f.t.d[0];\n"
            "   r_f.t.num = 1;\n"
            "   r_f.t.previous = tend;\n"
            "   tend = (struct tend_desc *)&r_f.t;\n"
            "\n"
            "   syserr(\"control reached the end of a compiled function\");\n"
            "   }\n");
}

TEST_F(CEmitTest, BoundProcedureForms) {
  gsym_entry *g = gbl_enter(ctx, proc->name, F_Proc | F_SmplInv);
  g->val.proc = proc;
  proc->nargs = 2;
  proc->ret_flags = RF_Return | RF_Suspend;
  emit_proc(ctx, first_block, 1);
  std::string c = take_c(), h = take_h();
  EXPECT_EQ(h.substr(0, h.find('\n') + 1),
            "static int Px01_p (dptr r_args, dptr r_rslt, continuation r_s_cont) "
            "__attribute__((unused));\n");
  EXPECT_EQ(c.substr(0, c.find("{\n")),
            "\nstatic int Px01_p(r_args, r_rslt, r_s_cont)\ndptr r_args;\ndptr "
            "r_rslt;\ncontinuation r_s_cont;\n");
  EXPECT_NE(c.find("   r_f.rslt = r_rslt;\n   r_f.succ_cont = r_s_cont;\n"), std::string::npos);
  EXPECT_NE(c.find("   glbl_argp = r_args;\n   r_f.t.num = 0;\n"), std::string::npos);
  proc->nargs = 0;
  proc->ret_flags = RF_Fail;
  emit_proc(ctx, first_block, 1);
  c = take_c();
  h = take_h();
  EXPECT_EQ(h.substr(0, h.find('\n') + 1), "static int Px01_p (void) __attribute__((unused));\n");
  EXPECT_EQ(c.substr(0, c.find("{\n")), "\nstatic int Px01_p()\n");
  EXPECT_NE(c.find("   r_f.rslt = NULL;\n   r_f.succ_cont = NULL;\n"), std::string::npos);
  EXPECT_NE(c.find("   glbl_argp = NULL;\n"), std::string::npos);
}

TEST_F(CEmitTest, FrameStructWithBuffers) {
  emit_frame_struct(ctx, "x01", 0, 2, 1, 2, 3);
  EXPECT_EQ(take_h(),
            "\n"
            "struct PFx01_p {\n"
            "   struct p_frame *old_pfp;\n"
            "   dptr old_argp;\n"
            "   dptr rslt;\n"
            "   continuation succ_cont;\n"
            "#ifdef PatternType\n"
            "   struct b_table *pattern_cache;\n"
            "#endif\n"
            "   struct {\n"
            "      struct tend_desc *previous;\n"
            "      int num;\n"
            "      struct descrip d[1];\n"
            "      } t;\n"
            "   word i0;\n"
            "   word i1;\n"
            "   double d0;\n"
            "   char sbuf[2][MaxCvtLen];   struct b_cset cbuf[3];   };\n");
}

TEST_F(CEmitTest, ContinuationsAndSignalFunctionsOnce) {
  code_elem *outer = new_label("outer", 0);
  code_block *k = new_code_block(), *s1 = new_code_block(), *s2 = new_code_block(),
             *sr = new_code_block();
  std::snprintf(k->own_prefix, sizeof k->own_prefix, "k01");
  std::snprintf(k->frame_prefix, sizeof k->frame_prefix, "x01");
  k->flags |= BF_CoexprBody;
  cur_block = k;
  add_text("a;");
  for (code_block *s : {s1, s2}) {
    cur_block = s;
    add_jump(outer);
    s->flags |= BF_SigFunc;
  }
  cur_block = sr;
  add_jump(&resume_elem);
  sr->flags |= BF_SigFunc;
  for (code_block *b : {k, s1, s2, sr}) emit_continuation(ctx, b);
  EXPECT_EQ(take_h(),
            "static int Pk01_p (void) __attribute__((unused));\n"
            "static int sig_1 (void);\n");
  EXPECT_EQ(take_c(),
            "\n"
            "static int Pk01_p()\n"
            "   {\n"
            "#ifdef CoExpr\n"
            "   register int r_signal;\n"
            "   register struct PFx01_p *r_pfp;\n"
            "   CURTSTATE_AND_CE();\n"
            "\n"
            "   r_pfp  = (struct PFx01_p *)pfp;\n"
            "   (void)r_signal; (void)r_pfp;\n"
            "   a;\n"
            "   syserr(\"control reached the end of a compiled function\");\n"
            "#else\t\t\t\t\t/* CoExpr */\n"
            "   fatalerr(401, NULL);\n"
            "#endif\t\t\t\t\t/* CoExpr */\n"
            "   }\n"
            "\n"
            "static int sig_1()\n"
            "   {\n"
            "   return 1; /* outer */\n"
            "   }\n");
}

// The signal-only continuation of the optimiser's cases, written: the
// operation takes the shared signal function as its continuation, and the
// plain call of it is gone.
TEST_F(CEmitTest, BypassedSignalOnlyContinuationWritten) {
  code_block *b0 = cur_block;
  code_elem *outer = new_label("outer", 0), *fail = new_label("fail", 0);
  on_failure = fail;
  code_block *k = new_code_block();
  add_call(ctx, "O01_foo", RF_Suspend | RF_Fail, k, 1, text("0, NULL, &trashcan"), nullptr);
  call_cont(k);
  add_text("after;");
  place(outer);
  add_text("o;");
  place(fail);
  add(cd_proc_fail);
  cur_block = k;
  add_jump(outer);
  cur_block = b0;
  write_proc_code(ctx, proc, 1);
  std::string c = take_c();
  size_t at = c.find("   tend = (struct tend_desc *)&r_f.t;\n\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(c.substr(at),
            "   tend = (struct tend_desc *)&r_f.t;\n"
            "\n"
            "   if (O01_foo(0, NULL, &trashcan, sig_1) == A_Resume)\n"
            "      goto L2 /* fail */;\n"
            "   o;\n"
            "L2: ; /* fail */\n"
            "   tend = r_f.t.previous;\n"
            "   pfp = r_f.old_pfp;\n"
            "   glbl_argp = r_f.old_argp;\n"
            "   return A_Resume;\n"
            "   syserr(\"control reached the end of a compiled function\");\n"
            "   }\n"
            "\n"
            "static int sig_1()\n"
            "   {\n"
            "   return 1; /* outer */\n"
            "   }\n");
}

TEST_F(CEmitTest, UnwrittenWhenNothingCallsIt) {
  code_elem *outer = new_label("outer", 0);
  code_block *k = new_code_block();
  call_cont(k);
  place(outer);
  add(cd_proc_return);
  cur_block = k;
  add_jump(outer);
  write_proc_code(ctx, proc, 1);
  EXPECT_EQ(k->call_count, 0);
  EXPECT_EQ(take_c().find("sig_"), std::string::npos);
  EXPECT_EQ(take_h().find("sig_"), std::string::npos);
}

}  // namespace

namespace {

// ---- The program ----

class ProgramTest : public CEmitTest {
 public:
  gsym_entry *global(int bucket, const char *n, int flags) {
    auto *g = static_cast<gsym_entry *>(std::calloc(1, sizeof(gsym_entry)));
    g->name = intern(n);
    g->flags = flags;
    // Appended to the bucket's chain, so the chain reads in creation order.
    gsym_entry **pp = &ctx.sym.ghash[bucket];
    while (*pp) pp = &(*pp)->blink;
    *pp = g;
    return g;
  }
  // A list (newest first) of symbols given in declaration order.
  static lsym_entry *list(std::initializer_list<const char *> names, int flags) {
    lsym_entry *head = nullptr;
    for (const char *n : names) {
      lsym_entry *l = sym(n, flags, -1);
      l->next = head;
      head = l;
    }
    return head;
  }
  static rtdb::impl_record *builtin(const char *n, const char *prefix, int nparams,
                                    int last_flags) {
    auto *r = static_cast<rtdb::impl_record *>(std::calloc(1, sizeof(rtdb::impl_record)));
    r->impl_kind = 'F';
    r->impl_name = intern(n);
    std::snprintf(r->impl_prefix, sizeof r->impl_prefix, "%s", prefix);
    r->nparams = nparams;
    r->param_flags = static_cast<int *>(
        std::calloc(static_cast<size_t>(nparams > 0 ? nparams : 1), sizeof(int)));
    if (nparams > 0) r->param_flags[nparams - 1] = last_flags;
    return r;
  }
};

TEST_F(ProgramTest, GlobalsBlocksStaticsAndMain) {
  proc_entry *m = new_proc("main", "m01"), *q = new_proc("q", "q01");
  m->nargs = 1;
  m->args = list({"args"}, F_Argument);
  m->ndynam = 1;
  m->dynams = list({"x"}, F_Dynamic);
  m->nstatics = 1;
  m->statics = list({"s1"}, F_Static);
  q->nstatics = 2;
  q->statics = list({"s2", "s3"}, F_Static);
  global(3, "main", F_Proc | F_Global)->val.proc = m;
  global(3, "g", F_Global);
  global(3, "q", F_Proc | F_Global)->val.proc = q;
  global(3, "write", F_Builtin | F_Global)->val.builtin = builtin("write", "05", 1, 0x40);
  gsym_entry *h = global(7, "h", F_Global);
  h->strinv_only = 1;
  ctx.opt.rt_root = "";
  emit_globals(ctx);
  EXPECT_EQ(error_count(), 0);
  EXPECT_EQ(take_c(),
            "\n"
            "static struct {word dword; union block *vword;} init_globals[NGlobals] = {\n"
            "   {D_Proc, (union block *)&BPm01_main},\n"
            "   {D_Null, 0},\n"
            "   {D_Proc, (union block *)&BPq01_q},\n"
            "   {D_Proc, (union block *)&BF05_write}, \n"
            "   {D_Null, 0},\n"
            "   };\n"
            "\n"
            "struct sdescrip init_gnames[NGlobals] = {\n"
            "   {4, \"main\"},\n"
            "   {1, \"g\"},\n"
            "   {1, \"q\"},\n"
            "   {5, \"write\"},\n"
            "   {1, \"h\"},\n"
            "   };\n"
            "\n"
            "struct b_proc *builtins[NGlobals] = {\n"
            "   0,\n"
            "   0,\n"
            "   0,\n"
            "   0,\n"
            "   0,\n"
            "   };\n"
            "\n"
            "static int program_main(argc, argv)\n"
            "int argc;\n"
            "char **argv;\n"
            "   {\n"
            "   struct {\n"
            "      struct tend_desc *previous;\n"
            "      int num;\n"
            "      struct descrip arg_lst;\n"
            "      } t;\n"
            "\n"
            "   dynrec_start_set(DYNREC_START);\n"
            "   op_tbl = (struct b_proc *)init_op_tbl;\n"
            "   globals = (dptr)init_globals;\n"
            "   eglobals = &globals[5];\n"
            "   gnames = (dptr)init_gnames;\n"
            "   egnames = &gnames[5];\n"
            "   estatics = &statics[3];\n"
            "   debug_info = 0;\n"
            "   line_info = 0;\n"
            "   err_conv = 0;\n"
            "   largeints = 0;\n"
            "   typinfer = 1;\n"
            "   struct b_coexpr *curtstate_ce;\n"
            "   struct threadstate *curtstate;\n"
            "   pthread_key_create(&tstate_key, NULL);\n"
            "   init_threads();\n"
            "   global_curtstate = &roottstate;\n"
            "\n"
            "   init(*argv, &argc, argv, 0);\n"
            "   curtstate = &roottstate;\n"
            "   curtstate_ce = curtstate->c;\n"
            "\n"
            "   t.arg_lst = nulldesc;\n"
            "   t.num = 1;\n"
            "   t.previous = NULL;\n"
            "   tend = (struct tend_desc *)&t;\n"
            "   cmd_line(argc, argv, &t.arg_lst);\n"
            "\n"
            "   Pm01_main(1, &t.arg_lst, &trashcan, (continuation)NULL);\n"
            "   \n"
            "   c_exit(EXIT_SUCCESS);\n"
            "   }\n"
            "\n"
            "int main(int argc, char **argv) { return kit_main(program_main, argc, argv); }\n");
  EXPECT_EQ(take_h(),
            "\n"
            "static int Pm01_main (int r_nargs, dptr r_args,dptr r_rslt, continuation r_s_cont) "
            "__attribute__((unused));\n"
            "B_IProc(4) BPm01_main = {T_Proc, 17, Pm01_main, 1, 1, 1, 0, {\n"
            "   {4, \"main\"},\n"
            "   {4, \"args\"},\n"
            "   {1, \"x\"},\n"
            "   {2, \"s1\"},\n"
            "   }};\n"
            "\n"
            "static int Pq01_q (int r_nargs, dptr r_args,dptr r_rslt, continuation r_s_cont) "
            "__attribute__((unused));\n"
            "B_IProc(3) BPq01_q = {T_Proc, 15, Pq01_q, 0, 0, 2, 1, {\n"
            "   {1, \"q\"},\n"
            "   {2, \"s2\"},\n"
            "   {2, \"s3\"},\n"
            "   }};\n"
            "\n"
            "int F05_write (int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont);\n"
            "B_IProc(1) BF05_write = {T_Proc, 11, F05_write, -1, -1, 0, 0, {{5, \"write\"}}};\n"
            "\n"
            "#define NGlobals 5\n"
            "int n_globals = NGlobals;\n"
            "int n_dispglobals = 4;\n"
            "\n"
            "int n_statics = 3;\n"
            "struct descrip statics[3] = {\n"
            "   {D_Null, {0}},\n"
            "   {D_Null, {0}},\n"
            "   {D_Null, {0}},\n"
            "   };\n");
  EXPECT_EQ(m->args->val.index, 0);
  EXPECT_EQ(m->dynams->val.index, 0);
  EXPECT_EQ(q->statics->next->val.index, 1);  // s2
  EXPECT_EQ(q->statics->val.index, 2);        // s3
  EXPECT_EQ(ctx.out.n_dispglobals_written, 4);
}

TEST_F(ProgramTest, PlaceHoldersWhenEveryGlobalIsBoundDirectly) {
  proc_entry *m = new_proc("main", "m01");
  m->ret_flags = RF_Fail;
  global(9, "main", F_Proc | F_Global | F_SmplInv)->val.proc = m;
  ctx.opt.rt_root = "/r?\?/a\"b\\";
  emit_globals(ctx);
  std::string c = take_c();
  EXPECT_EQ(c.substr(0, c.find("\nstatic int program_main")),
            "\n"
            "static struct {word dword; union block *vword;} init_globals[NGlobals] = {\n"
            "   {D_Null, 0} /* place holder */\n"
            "   };\n"
            "\n"
            "struct sdescrip init_gnames[1];\n"
            "\n"
            "struct b_proc *builtins[1];\n");
  // No frame for the arguments; the root's bytes escaped as C needs.
  size_t at = c.find("   init(*argv");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(c.substr(at),
            "   init(*argv, &argc, argv, 0);\n"
            "#if UNIX\n"
            "   fpath_add(\"/r?\\?/a\\\"b\\\\/bin\");\n"
            "#endif\t\t\t\t\t/* UNIX */\n"
            "   curtstate = &roottstate;\n"
            "   curtstate_ce = curtstate->c;\n"
            "\n"
            "   tend = NULL;\n"
            "   Pm01_main();\n"
            "   \n"
            "   c_exit(EXIT_SUCCESS);\n"
            "   }\n"
            "\n"
            "int main(int argc, char **argv) { return kit_main(program_main, argc, argv); }\n");
  EXPECT_EQ(c.find("struct tend_desc"), std::string::npos);
  EXPECT_EQ(take_h(),
            "\n"
            "#define NGlobals 1\n"
            "int n_globals = 0;\n"
            "int n_dispglobals = 0;\n"
            "\n"
            "int n_statics = 0;\n"
            "struct descrip statics[1];\n");
}

TEST_F(ProgramTest, MainFormsAndOptions) {
  struct row {
    int flags;  // main's global
    int nargs, ret_flags;
    const char *call;
  };
  const row rows[] = {
      {F_Proc | F_Global | F_SmplInv, 1, RF_Suspend | RF_Fail,
       "   P%s_main(&t.arg_lst, &trashcan, (continuation)NULL);\n"},
      {F_Proc | F_Global | F_SmplInv, 0, RF_Return, "   P%s_main(&trashcan);\n"},
      {F_Proc | F_Global | F_SmplInv, 1, RF_Fail, "   P%s_main(&t.arg_lst);\n"},
  };
  for (const row &r : rows) {
    init_tables(ctx);
    ctx.out = fresh_output(ctx.out);
    proc_entry *m = new_proc("main", "m01");
    m->nargs = r.nargs;
    m->args = r.nargs ? list({"a"}, F_Argument) : nullptr;
    m->ret_flags = r.ret_flags;
    global(0, "main", r.flags)->val.proc = m;
    ctx.sw.opt_debug = ctx.sw.opt_line_nums = ctx.sw.opt_err_conv = ctx.sw.opt_large_ints = 1;
    ctx.opt.trace = true;
    ctx.sw.opt_type_infer = 0;
    emit_globals(ctx);
    std::string c = take_c();
    char call[128];
    std::snprintf(call, sizeof call, r.call, "m01");
    EXPECT_NE(c.find(call), std::string::npos) << c;
    EXPECT_NE(
        c.find("   debug_info = 1;\n   line_info = 1;\n   file_name = \"\";\n   line_num = 0;\n"
               "   err_conv = 1;\n   largeints = 1;\n   typinfer = 0;\n"),
        std::string::npos);
    EXPECT_NE(c.find("   init(*argv, &argc, argv, -1);\n"), std::string::npos);
    // A main with parameters gets the argument frame, one without none.
    EXPECT_EQ(c.find("   cmd_line(argc, argv, &t.arg_lst);\n") != std::string::npos, r.nargs != 0);
    take_h();
  }
  // A main that is not bound directly and takes no arguments still has the
  // frame, with no list.
  init_tables(ctx);
  ctx.out = fresh_output(ctx.out);
  proc_entry *m = new_proc("main", "m01");
  global(0, "main", F_Proc | F_Global)->val.proc = m;
  emit_globals(ctx);
  EXPECT_NE(take_c().find("   tend = (struct tend_desc *)&t;\n   /* main() takes no arguments: "
                          "construct no list */\n"
                          "\n   Pm01_main(1, &t.arg_lst, &trashcan, (continuation)NULL);\n"),
            std::string::npos);
}

TEST_F(ProgramTest, MissingMain) {
  global(0, "g", F_Global);
  testing::internal::CaptureStderr();
  emit_globals(ctx);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "main procedure missing\n");
  EXPECT_EQ(error_count(), 1);
  EXPECT_EQ(take_c(),
            "\n"
            "static struct {word dword; union block *vword;} init_globals[NGlobals] = {\n"
            "   {D_Null, 0},\n"
            "   };\n");
}

TEST_F(ProgramTest, StringInvocableBuiltinsAndBoundRecords) {
  proc_entry *m = new_proc("main", "m01");
  global(0, "main", F_Proc | F_Global)->val.proc = m;
  // A string-invocable procedure named like a built-in function of the
  // database gets the function's block and its pointer.
  rtdb::impl_record *image = builtin("image", "0a", 1, 0);
  ctx.sym.bhash[rtdb::impl_bucket(image->impl_name)] = image;
  proc_entry *ip = new_proc("image", "i01");
  global(0, "image", F_Proc | F_Global | F_StrInv)->val.proc = ip;
  global(0, "w", F_Builtin | F_Global | F_StrInv)->val.builtin = builtin("w", "0b", 0, 0);
  auto *r = static_cast<rec_entry *>(std::calloc(1, sizeof(rec_entry)));
  r->name = intern("pt");
  std::snprintf(r->prefix, sizeof r->prefix, "r01");
  r->rec_num = 4;
  auto *fy = static_cast<fldname *>(std::calloc(1, sizeof(fldname)));
  auto *fx = static_cast<fldname *>(std::calloc(1, sizeof(fldname)));
  fx->name = intern("x");
  fy->name = intern("y");
  fy->next = fx;  // newest first
  r->fields = fy;
  r->nfields = 2;
  global(0, "pt", F_Record | F_Global | F_SmplInv)->val.rec = r;
  emit_globals(ctx);
  std::string c = take_c(), h = take_h();
  EXPECT_NE(c.find("struct b_proc *builtins[NGlobals] = {\n"
                   "   0,\n"
                   "   (struct b_proc *)&BF0a_image,\n"
                   "   (struct b_proc *)&BF0b_w,\n"
                   "   };\n"),
            std::string::npos)
      << c;
  EXPECT_NE(
      h.find("\nint F0a_image (int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont);\n"
             "B_IProc(1) BF0a_image = {T_Proc, 11, F0a_image, 1, -1, 0, 0, {{5, \"image\"}}};\n"),
      std::string::npos)
      << h;
  EXPECT_NE(h.find("\nstatic int Rr01_pt (int r_nargs, dptr r_args, dptr r_rslt);\n"
                   "B_IProc(3) BRr01_pt = {T_Proc, 15, Rr01_pt, 2, -2, 4, 1, {\n"
                   "   {2, \"pt\"},\n"
                   "   {1, \"x\"},\n"
                   "   {1, \"y\"},\n"
                   "   }};\n"),
            std::string::npos)
      << h;
  EXPECT_NE(h.find("int n_dispglobals = 3;\n"), std::string::npos);
}

TEST_F(ProgramTest, RecordConstructorsAndObjectHelpersOnce) {
  auto rec = [](const char *n, const char *prefix, int nfields) {
    auto *r = static_cast<rec_entry *>(std::calloc(1, sizeof(rec_entry)));
    r->name = intern(n);
    std::snprintf(r->prefix, sizeof r->prefix, "%s", prefix);
    for (int i = 0; i < nfields; i++) {
      auto *f = static_cast<fldname *>(std::calloc(1, sizeof(fldname)));
      f->name = intern("f");
      f->next = r->fields;
      r->fields = f;
    }
    r->nfields = nfields;
    return r;
  };
  rec_entry *older = rec("point", "r01", 2), *newer = rec("one", "r02", 1);
  newer->next = older;
  ctx.sw.opt_err_conv = 1;
  ctx.sw.lang_mode = LM_Ambig;
  emit_records_of(ctx, newer);
  std::string c = take_c();
  size_t at = c.find("\nstatic int Rr01_point(");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at, c.find("\nstatic int Rr02_one("));
  EXPECT_EQ(c.substr(at, c.find("\nstatic int Rr02_one(") - at),
            "\n"
            "static int Rr01_point(r_nargs, r_args, r_rslt, r_s_cont)\n"
            "int r_nargs;\n"
            "dptr r_args;\n"
            "dptr r_rslt;\n"
            "continuation r_s_cont;\n"
            "   {\n"
            "   register int i;\n"
            "   register struct b_record *rp;\n"
            "   CURTSTATE();\n"
            "   (void)curtstate; (void)r_s_cont;\n"
            "\n"
            "   rp = alcrecd(2, (union block *)&BRr01_point);\n"
            "   if (rp == NULL) {\n"
            "      err_msg(307, NULL);\n"
            "      return A_Resume;\n"
            "      }\n"
            "   for (i = 1; i >= 0; i--)\n"
            "      if (i < r_nargs)\n"
            "         DerefAny(&r_args[i], &rp->fields[i]);\n"
            "      else\n"
            "         rp->fields[i] = nulldesc;\n"
            "   r_rslt->vword.bptr = (union block *)rp;\n"
            "   r_rslt->dword = D_Record;\n"
            "   return A_Continue;\n"
            "   }\n");
  EXPECT_EQ(c.find("\nstatic\nint\nis_obj(d)\n"), 0u);
  emit_records_of(ctx, newer);
  EXPECT_EQ(take_c().find("is_obj"), std::string::npos);
  EXPECT_EQ(take_h(),
            "\n"
            "static int is_obj(struct descrip d) __attribute__((unused));\n"
            "static int is_self(dptr dp) __attribute__((unused));\n"
            "static struct b_record *vtbl_of(struct descrip d) __attribute__((unused));\n");
}

TEST_F(ProgramTest, Constants) {
  lit_entry *real = lit_enter(ctx, intern("2.5"), F_RealLit, 3);
  lit_entry *cs = lit_enter(ctx, intern("a"), F_CsetLit, 1);
  lit_enter(ctx, intern("s"), F_StrLit, 1);
  emit_constants(ctx);
  std::string h = take_h();
  std::string want_real = std::string("double BDR") + lit_const_prefix(ctx, real) + " = 2.5;\n";
  std::string want_cset =
      std::string("struct b_cset BDC") + lit_const_prefix(ctx, cs) +
      " = {T_Cset, 1,\n   cset_display(0x0,0x0,0x0,0x0,0x0,0x0,0x2,0x0,0x0,0x0,0x0,0x0,0x0,"
      "0x0,0x0,0x0)\n    };\n";
  EXPECT_EQ(std::strlen(lit_const_prefix(ctx, real)), 3u);
  EXPECT_STRNE(lit_const_prefix(ctx, real), lit_const_prefix(ctx, cs));
  EXPECT_EQ(h.size(), 1 + want_real.size() + want_cset.size());
  EXPECT_NE(h.find(want_real), std::string::npos) << h;
  EXPECT_NE(h.find(want_cset), std::string::npos) << h;
}

}  // namespace

namespace {

// ---- A whole program through gcc ----

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CompileTest : public ProgramTest {
 public:
  // Builds and writes a program: main (one parameter, a local, a static)
  // with a literal, a named variable, a call with cases, a generator whose
  // continuation tests, suspends and ends its bounded expression, and a
  // co-expression; an unreachable procedure (the stub); a record; a real
  // and a cset constant. Answers the C file and the header.
  std::pair<std::string, std::string> write_program() {
    take_c();
    take_h();
    out_str(ctx, ctx.out.inclfile, "#define COMPILER 1\n");
    out_fmt(ctx, ctx.out.inclfile, "#include \"%s/rt.h\"\n", VELMAR_RT_INCLUDE_DIR);
    out_str(ctx, ctx.out.codefile, "#include \"prog.h\"\n");
    out_str(ctx, ctx.out.codefile, "\nstatic B_IProc(2) init_op_tbl[OpTblSz];\n");
    out_str(ctx, ctx.out.inclfile, "#define OpTblSz 1\nint op_tbl_sz = 0;\n");
    proc_entry *m = new_proc("main", "m01"), *lost = new_proc("lost", "l01");
    m->nargs = 1;
    m->args = list({"args"}, F_Argument);
    m->ndynam = 1;
    m->dynams = list({"x"}, F_Dynamic);
    m->nstatics = 1;
    m->statics = list({"s"}, F_Static);
    lost->reachable = 0;
    auto *r = static_cast<rec_entry *>(std::calloc(1, sizeof(rec_entry)));
    r->name = intern("point");
    std::snprintf(r->prefix, sizeof r->prefix, "r01");
    for (const char *f : {"x", "y"}) {
      auto *fn = static_cast<fldname *>(std::calloc(1, sizeof(fldname)));
      fn->name = intern(f);
      fn->next = r->fields;
      r->fields = fn;
      r->nfields++;
    }
    global(1, "main", F_Proc | F_Global)->val.proc = m;
    global(1, "lost", F_Proc | F_Global)->val.proc = lost;
    global(2, "point", F_Record | F_Global)->val.rec = r;
    global(2, "g", F_Global);
    rtdb::impl_record *write = builtin("write", "7d", 1, 0x40);
    global(3, "write", F_Builtin | F_Global)->val.builtin = write;
    lit_enter(ctx, intern("2.5"), F_RealLit, 3);
    lit_enter(ctx, intern("a"), F_CsetLit, 1);
    emit_globals(ctx);
    emit_constants(ctx);

    begin_proc_code(ctx, m, m->prefix);
    code_block *b0 = cur_block;
    code_elem *pfail = new_label("proc fail", 0), *pret = new_label("proc return", 0);
    code_elem *bound = new_label("bound", 0);
    ctx.out.out_bound_label = bound;
    code_elem *end = new_label("end", 0);
    on_failure = pfail;
    value_loc *t0 = target_loc(nullptr, tree1(N_Empty)), *t1 = target_loc(nullptr, tree1(N_Empty));
    auto *s = static_cast<lit_entry *>(std::calloc(1, sizeof(lit_entry)));
    s->image = intern("a?\?b");
    s->length = 4;
    s->kind = F_StrLit;
    code_elem *le = add(cd_literal);
    le->dest = t0;
    le->lit = s;
    code_elem *nv = add(cd_named_var);
    nv->dest = t1;
    nv->var = m->dynams;
    code_elem *args = new_c_text(5);
    args->ops[0] = {ta_str, {}};
    args->ops[0].u.str = "1, &";
    args->ops[1] = {ta_loc, {}};
    args->ops[1].u.loc = t0;
    args->ops[2] = {ta_str, {}};
    args->ops[2].u.str = ", &";
    args->ops[3] = {ta_loc, {}};
    args->ops[3].u.loc = t1;
    args->ops[4] = {ta_str, {}};
    args->ops[4].u.str = "";
    emit_op_proto(ctx, write);
    add_call(ctx, "F7d_write", RF_Return | RF_Fail, nullptr, 1, args, new_elem(cd_break));
    code_block *body = new_code_block();
    body->flags |= BF_CoexprBody;
    code_elem *cr = add(cd_create);
    cr->dest = t1;
    cr->body = body;
    cr->body_ntend = 1;
    b0->creates = cr;
    body->call_count++;
    rtdb::impl_record *gen = builtin("gen", "01", 1, 0);
    gen->impl_kind = 'O';
    emit_op_proto(ctx, gen);
    gen_op_call(ctx, "O01_gen", RF_Suspend | RF_Return | RF_Fail, t0, 1, t1, 0);
    code_block *k = cur_block;
    code_elem *skip = new_label("skip", 0);
    add_text("Poll();");
    code_elem *cond = new_c_text(3);
    cond->ops[0] = {ta_str, {}};
    cond->ops[0].u.str = "!Var(";
    cond->ops[1] = {ta_loc, {}};
    cond->ops[1].u.loc = t1;
    cond->ops[2] = {ta_str, {}};
    cond->ops[2].u.str = ")";
    code_elem *ife = add(cd_if);
    ife->cond = cond;
    ife->then = new_goto(skip);
    code_elem *src = add(cd_src_loc);
    src->file = intern("dir?\?/x\\y.trk");
    src->line = 3;
    add_text("k_level = k_level;");
    place(skip);
    add(cd_proc_suspend);
    k->flags |= BF_Suspends;
    add_jump(end);
    cur_block = body;
    add_text("Poll();");
    add_jump(&resume_elem);
    cur_block = b0;
    place(end);
    place(pfail);
    add(cd_proc_fail);
    place(pret);
    add(cd_proc_return);
    write_proc_code(ctx, m, 1);

    begin_proc_code(ctx, lost, lost->prefix);
    write_proc_code(ctx, lost, 0);
    emit_records_of(ctx, r);
    out_str(ctx, ctx.out.inclfile, "#define DYNREC_START 0\n");
    return {take_c(), take_h()};
  }
};

// gcc's verdict on the program in a scratch folder: "" when it compiles
// warnings-clean, else its messages.
std::string gcc_verdict(const std::string &c, const std::string &h, const std::string &extra = "") {
  char dir[] = "/tmp/cemit_XXXXXX";
  if (!mkdtemp(dir)) return "no scratch folder";
  std::string d = dir;
  std::ofstream(d + "/prog.c") << c;
  std::ofstream(d + "/prog.h") << h;
  // The options of the compile step, the warnings of the suite's compiles,
  // and those the fixed templates need off: a frame or signal variable that
  // a function leaves unused, the first word only of a descriptor
  // initialiser.
  std::string cmd =
      "cd " + d +
      " && gcc -std=c11 -m64 -O2 -fno-omit-frame-pointer -fno-strict-aliasing"
      " -Wno-unused-value -Wno-return-type -Wall -Wextra -Werror -Wno-unused-parameter"
      " -Wno-unused-variable -Wno-unused-but-set-variable -Wno-missing-field-initializers"
      " " +
      extra + " -c prog.c -o prog.o > gcc.out 2>&1";
  int st = std::system(cmd.c_str());
  std::string out = st == 0 ? "" : read_file(d + "/gcc.out") + "(in " + d + ")";
  if (st == 0) std::system(("rm -rf " + d).c_str());
  return out;
}

TEST_F(CompileTest, TheProgramCompilesWarningsClean) {
  std::ifstream rt(std::string(VELMAR_RT_INCLUDE_DIR) + "/rt.h");
  ASSERT_TRUE(rt.good()) << "no rt.h in " << VELMAR_RT_INCLUDE_DIR;
  auto [c, h] = write_program();
  // The string's second question mark and the file name's are escaped.
  EXPECT_NE(c.find(".vword.sptr = \"a?\\?b\";"), std::string::npos);
  EXPECT_NE(c.find("file_name = \"dir?\\?/x\\\\y.trk\";"), std::string::npos);
  EXPECT_EQ(gcc_verdict(c, h), "");
}

TEST_F(CompileTest, AndWithEveryFeatureAndNoOptimisation) {
  ctx.sw.opt_switch = ctx.sw.opt_control_flow = 0;
  ctx.sw.opt_debug = ctx.sw.opt_line_nums = ctx.sw.opt_err_conv = ctx.sw.opt_large_ints = 1;
  auto [c, h] = write_program();
  EXPECT_NE(c.find("   switch (r_signal) {\n"), std::string::npos);
  EXPECT_EQ(gcc_verdict(c, h), "");
}

TEST_F(CompileTest, AndInTheAmbiguousSourceMode) {
  ctx.sw.lang_mode = LM_Ambig;
  auto [c, h] = write_program();
  EXPECT_NE(c.find("\nstatic\nstruct b_record *\nvtbl_of(d)\n"), std::string::npos);
  // The object helpers are written whether or not the program calls them.
  EXPECT_EQ(gcc_verdict(c, h, "-Wno-unused-function"), "");
}

// A write that fails ends the run before anything else: the message names
// the file, the status is 1, and both files go.
TEST_F(CEmitTest, FailedWriteEndsTheRun) {
  char dir[] = "/tmp/cemit_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string c = std::string(dir) + "/x.c", h = std::string(dir) + "/x.h";
  std::ofstream(c) << "/*TARKC*/\n";
  std::ofstream(h) << "/*TARKC*/\n";
  EXPECT_EXIT(
      {
        support::add_partial_file(c.c_str());
        support::add_partial_file(h.c_str());
        std::fclose(ctx.out.codefile);
        ctx.out.codefile = std::fopen("/dev/full", "w");
        std::setvbuf(ctx.out.codefile, nullptr, _IONBF, 0);
        ctx.out.codefile_name = "x.c";
        emit_proc(ctx, first_block, 0);
        std::exit(0);
      },
      testing::ExitedWithCode(1), "tarkc: cannot write x.c");
  EXPECT_EXIT(
      {
        support::add_partial_file(c.c_str());
        support::add_partial_file(h.c_str());
        std::fclose(ctx.out.inclfile);
        ctx.out.inclfile = std::fopen("/dev/full", "w");
        ctx.out.inclfile_name = "x.h";
        emit_frame_struct(ctx, "x01", 1, 0, 0, 0, 0);  // buffered: the error shows at the check
        out_check(ctx, ctx.out.inclfile);
        std::fflush(ctx.out.inclfile);
        out_check(ctx, ctx.out.inclfile);
        std::exit(0);
      },
      testing::ExitedWithCode(1), "tarkc: cannot write x.h");
  struct stat st;
  EXPECT_NE(stat(c.c_str(), &st), 0);
  EXPECT_NE(stat(h.c_str(), &st), 0);
  rmdir(dir);
}

}  // namespace

namespace {

// The whole road with the back end in gen_proc's seam: a program parsed,
// inferred, generated, optimised and written by tarkc, compiled
// warnings-clean against the kit and linked with rt.a, behaves as the
// language says.
TEST(WholeProgram, CompiledAndRun) {
  char dir[] = "/tmp/cemit_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d = dir;
  std::ofstream(d + "/demo.trk")
      << "record point(x, y)\n"
         "procedure squares(n)\n"
         "  every i := 1 to n do suspend i * i\n"
         "end\n"
         "procedure main(args)\n"
         "  every writes(squares(4), \" \")\n"
         "  write()\n"
         "  \"key=value\" ? { k := tab(upto('=')); move(1); v := tab(0) }\n"
         "  write(k, \":\", v)\n"
         "  p := point(3, 4)\n"
         "  p.y +:= 1\n"
         "  write(p.x + p.y)\n"
         "  c := create (\"a\" | \"b\" | \"c\")\n"
         "  while writes(@c)\n"
         "  write()\n"
         "  write(\"?\?=\", *args, \" \", args[2])\n"
         "  write(12 \\ 0 | \"limit 0 fails\")\n"
         "end\n";
  std::string root = std::string(VELMAR_BIN_DIR) + "/..";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(d.c_str()), 0);
  proc_code_writer = write_proc_code;
  coexpr_frame_writer = emit_frame_struct;
  std::vector<std::string> words = {"tarkc", "-s", "-c", "-r", root, "demo.trk"};
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int status = tarkc_main(static_cast<int>(words.size()), argv.data());
  proc_code_writer = nullptr;
  coexpr_frame_writer = nullptr;
  translator::lex_reset(nullptr);  // no source position left for later cases
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(status, 0);
  std::string sanitize;
#if defined(__SANITIZE_ADDRESS__)
  sanitize = " -fsanitize=address,undefined";
#endif
  std::string cmd =
      "cd " + d +
      " && gcc -std=c11 -m64 -O2 -fno-omit-frame-pointer -fno-strict-aliasing -Wno-unused-value"
      " -Wno-return-type -Wall -Wextra -Werror -Wno-unused-parameter -Wno-unused-variable"
      " -Wno-unused-but-set-variable -Wno-missing-field-initializers" +
      sanitize + " -I" + root + "/rt/include -o demo demo.c " + root + "/rt/lib/rt.a " +
      rtkit::system_libs + " > gcc.out 2>&1 && ./demo q r > run.out 2>&1";
  int st = std::system(cmd.c_str());
  EXPECT_EQ(st, 0) << read_file(d + "/gcc.out") << read_file(d + "/run.out");
  EXPECT_EQ(read_file(d + "/run.out"), "1 4 9 16 \nkey:value\n8\nabc\n?\?=2 r\nlimit 0 fails\n");
  if (st == 0) std::system(("rm -rf " + d).c_str());
}

}  // namespace
