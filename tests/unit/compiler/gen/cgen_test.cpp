// Code generation into code lists: procedures (initial clause, ends, the
// unreachable forms, work areas across procedures), the control constructs,
// calls, the context errors, unknown kinds and long statement lists.
#include "compiler/gen/cgen.h"
#include "compiler/driver/ccontext.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/cpasses.h"
#include "compiler/driver/cswitch.h"
#include "compiler/infer/tvquery.h"
#include "compiler/infer/typevec.h"
#include "rtgen/db/dbformat.h"
#include "translator/tfront.h"
#include "tests/unit/compiler/fixture.h"

using namespace tarkc;

namespace {

constexpr long Every = 271, Repeat = 284, Return = 285, Fail = 272, Suspend = 287, Until = 290,
               While = 291;

// The chain as text: blocks "B<k>:" in chain order, one line per element,
// labels named "L<n>" by first appearance with their comment where placed.
class Dump {
 public:
  std::vector<std::string> chain() {
    std::vector<std::string> out;
    for (code_block *b = first_block; b; b = b->next) {
      out.push_back(block(b) + ":" +
                    (b->call_count ? " calls " + std::to_string(b->call_count) : ""));
      for (code_elem *e = b->head.next; e; e = e->next) out.push_back("  " + elem(e));
    }
    return out;
  }
  std::string block(code_block *b) {
    int k = 0;
    for (code_block *c = first_block; c; c = c->next, k++)
      if (c == b) return "B" + std::to_string(k);
    return "B?";
  }
  std::string label(const code_elem *l) {
    if (l->kind == cd_resume) return "resume";
    for (size_t i = 0; i < labels.size(); i++)
      if (labels[i] == l) return "L" + std::to_string(i + 1);
    labels.push_back(l);
    return "L" + std::to_string(labels.size());
  }
  static std::string loc(const value_loc *l) {
    switch (l->kind) {
      case vl_named_var: return l->u.var->name;
      case vl_tmp: return "d" + std::to_string(l->u.ival);
      case vl_itmp: return "i" + std::to_string(l->u.ival);
      case vl_dtmp: return "f" + std::to_string(l->u.ival);
      case vl_proc_result: return "result";
      case vl_int_const: return std::to_string(l->u.ival);
      case vl_c_var: return l->u.cname;
      case vl_ignore: return "trashcan";
      default: return "?";
    }
  }
  static std::string text(const code_elem *t) {
    std::string s;
    for (const text_operand *o = t->ops; o->kind != ta_end; o++) {
      switch (o->kind) {
        case ta_str: s += o->u.str; break;
        case ta_loc: s += loc(o->u.loc); break;
        case ta_int: s += std::to_string(o->u.ival); break;
        case ta_succ_cont: s += "r_s_cont"; break;
        case ta_text: s += text(o->u.text); break;
        default: s += "?";
      }
    }
    return s;
  }
  std::string action(const code_elem *e) {
    if (!e) return "-";
    switch (e->kind) {
      case cd_goto: return "goto " + label(e->target);
      case cd_ret_signal: return "signal " + label(e->sig->target);
      case cd_break: return "break";
      default: return "kind " + std::to_string(e->kind);
    }
  }
  std::string elem(const code_elem *e) {
    switch (e->kind) {
      case cd_text: return text(e);
      case cd_label: return label(e) + " " + e->comment + ":";
      case cd_goto:
      case cd_ret_signal: return action(e);
      case cd_if: return "if (" + text(e->cond) + ") " + action(e->then);
      case cd_literal: return "lit " + loc(e->dest) + " = " + e->lit->image;
      case cd_named_var: return "var " + loc(e->dest) + " = " + e->var->name;
      case cd_proc_fail: return "proc fail";
      case cd_proc_return: return "proc return";
      case cd_proc_suspend: return "proc suspend";
      case cd_break: return "break";
      case cd_call: {
        std::string s = "call ";
        if (!e->fname) return s + block(e->cont) + " fail " + label(e->fail);
        s += std::string(e->fname) + "(" + (e->args ? text(e->args) : "") + ")";
        if (e->cont) s += " cont " + block(e->cont);
        for (sig_case *c = e->cases; c; c = c->next) {
          const char *sig = c->signal->kind == cd_resume     ? "resume"
                            : c->signal->kind == cd_continue ? "continue"
                                                             : "fallthru";
          s += std::string(" [") + sig + ": " + action(c->action) + "]";
        }
        return s;
      }
      default: return "kind " + std::to_string(e->kind);
    }
  }

 private:
  std::vector<const code_elem *> labels;
};

using Lines = std::vector<std::string>;

std::vector<int> writer_calls;
void record_writer(tarkc::context &, proc_entry *, int reachable) {
  writer_calls.push_back(reachable);
}

class GenProc : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    for (int k = 1; k <= WA_Kinds; k++) {
      std::free(work_areas[k].status);
      work_areas[k] = work_table{};
    }
    ctx.sw.opt_type_infer = 0;  // every question gets its most cautious answer
    writer_calls.clear();
    proc_code_writer = record_writer;
    proc = static_cast<proc_entry *>(calloc(1, sizeof(proc_entry)));
    proc->name = name("p");
    std::snprintf(proc->prefix, sizeof proc->prefix, "001");
    proc->reachable = 1;
  }
  void TearDown() override { proc_code_writer = nullptr; }

  // Starts a procedure's state without gen_proc (for single constructs).
  void begin() {
    begin_proc_code(ctx, proc, proc->prefix);
    loop_stack = nullptr;
    create_depth = 0;
    cur_scan = &proc_scan_level;
    proc_fail_label = new_label("proc fail", 0);
    proc_return_label = new_label("proc return", 0);
  }
  // Marks lifetimes and generates the tree as the body of a bounded
  // expression, as gen_proc does.
  Lines body(ast_node *t) {
    begin();
    ast_node *e;
    int r;
    t->result_life = nullptr;
    mark_lifetimes(ctx, t, nullptr, &e, &r);
    gen_bound(ctx, t, &ignore_loc, 1);
    return Dump().chain();
  }

  ast_node *lit(const char *image) {
    ast_node *n = node_at(N_Int, nullptr, 1);
    n->u[0].lit = lit_enter(ctx, name(image), F_IntLit, 0);
    return n;
  }
  ast_node *id(const char *var) {
    ast_node *n = node_at(N_Id, nullptr, 1);
    auto *l = static_cast<lsym_entry *>(calloc(1, sizeof(lsym_entry)));
    l->name = name(var);
    l->flags = F_Dynamic;
    n->u[0].lsym = l;
    return n;
  }
  static ast_node *empty() { return tree1(N_Empty); }
  static ast_node *res(long tok) { return int_leaf(N_Res, nullptr, static_cast<int>(tok)); }
  static ast_node *loop(long kw, ast_node *control, ast_node *body) {
    return tree5(N_Loop, nullptr, res(kw), control, body);
  }
  static ast_node *alt(ast_node *a, ast_node *b) { return tree4(N_Alt, nullptr, a, b); }
  static ast_node *seq(ast_node *a, ast_node *b) { return tree4(N_Slist, nullptr, a, b); }
  static ast_node *brk(ast_node *e) { return tree3(N_Break, nullptr, e); }
  static ast_node *ret(long kw, ast_node *e) { return tree4(N_Ret, nullptr, res(kw), e); }
  // A call of a Velmar procedure with nparams parameters (negative:
  // variadic) and the given outcome flags.
  ast_node *call(int nparams, int ret_flags, std::vector<ast_node *> args) {
    auto *callee = static_cast<proc_entry *>(calloc(1, sizeof(proc_entry)));
    callee->name = name("q");
    std::snprintf(callee->prefix, sizeof callee->prefix, "002");
    callee->nargs = nparams;
    callee->ret_flags = ret_flags;
    ast_node *n = node_at(N_InvProc, nullptr, static_cast<int>(args.size()) + 2);
    n->u[0].ival = static_cast<long>(args.size());
    n->u[1].proc = callee;
    for (size_t i = 0; i < args.size(); i++) child(n, static_cast<int>(i) + 2) = args[i];
    return n;
  }
  // An operation "name" with the outcome flags and result sequence.
  static ast_node *op(const char *opname, int ret_flags, long least, long most,
                      std::vector<ast_node *> args) {
    auto *impl = static_cast<rtdb::impl_record *>(calloc(1, sizeof(rtdb::impl_record)));
    impl->impl_kind = 'F';
    impl->impl_name = tarkc::intern(opname);
    impl->impl_prefix[0] = 'a';
    impl->impl_prefix[1] = 'b';
    impl->return_flags = ret_flags;
    impl->min_result = least;
    impl->max_result = most;
    impl->resumable = (ret_flags & RF_Suspend) != 0;
    ast_node *n = node_at(N_InvOp, nullptr, static_cast<int>(args.size()) + 2);
    n->u[0].ival = static_cast<long>(args.size());
    n->u[1].op = impl;
    for (size_t i = 0; i < args.size(); i++) child(n, static_cast<int>(i) + 2) = args[i];
    return n;
  }
  ast_node *proc_tree(ast_node *init, ast_node *body) {
    return tree6(N_Proc, nullptr, empty(), init, body, empty());
  }

  proc_entry *proc = nullptr;
};

// The procedure's shape: an initial clause only when there is one, run
// between InitBegin and InitEnd; the body bounded; falling off its end
// fails the procedure; the chain goes to the writer.
TEST_F(GenProc, ProcedureEnds) {
  struct Case {
    bool init;
    Lines want;
  };
  const Case cases[] = {
      {false,
       {"B0:", "  lit trashcan = 1", "  goto L1", "  L1 bound:", "  L2 proc fail:", "  proc fail",
        "  L3 proc return:", "  proc return"}},
      {true,
       {"B0:", "  if (!InitBegin(IC001)) goto L1", "  lit trashcan = 7", "  goto L2",
        "  L2 bound:", "  InitEnd(IC001);", "  L1 end initial:", "  lit trashcan = 1", "  goto L3",
        "  L3 bound:", "  L4 proc fail:", "  proc fail", "  L5 proc return:", "  proc return"}},
  };
  for (const Case &c : cases) {
    writer_calls.clear();
    proc->tree = proc_tree(c.init ? lit("7") : empty(), lit("1"));
    gen_proc(ctx, proc);
    EXPECT_EQ(Dump().chain(), c.want) << c.init;
    EXPECT_EQ(writer_calls, std::vector<int>{1});
  }
}

// An unreachable procedure: none at all when its global is bound directly
// everywhere, else the stub form; neither makes code.
TEST_F(GenProc, UnreachableForms) {
  struct Case {
    int flags;
    std::vector<int> writes;
  };
  const Case cases[] = {{F_Proc | F_Global | F_SmplInv, {}}, {F_Proc | F_Global, {0}}};
  for (const Case &c : cases) {
    init_tables(ctx);
    writer_calls.clear();
    proc->name = name("p");
    gbl_enter(ctx, proc->name, c.flags);
    proc->reachable = 0;
    proc->tree = proc_tree(empty(), lit("1"));
    gen_proc(ctx, proc);
    EXPECT_EQ(writer_calls, c.writes) << c.flags;
    EXPECT_EQ(first_block->head.next, nullptr);
  }
}

// Work areas across procedures: what one procedure's code grew stays, the
// high-water marks start again.
void take_work_areas(tarkc::context &, proc_entry *, int) {
  static int calls = 0;
  if (calls++ % 2 == 0) {
    ast_node *n = tree1(N_Empty);
    for (int i = 0; i < 21; i++) alloc_dtmp(n);
    alloc_sbuf(30, n);
    alloc_cbuf(2, n);
  }
}
TEST_F(GenProc, WorkAreasAcrossProcedures) {
  proc_code_writer = take_work_areas;
  proc->tree = proc_tree(empty(), lit("1"));
  gen_proc(ctx, proc);
  struct Case {
    int kind, size, hwm;
  };
  const Case after_first[] = {
      {WA_Dtmp, 40, 21}, {WA_Sbuf, 50, 30}, {WA_Cbuf, 20, 2}, {WA_Itmp, 20, 0}};
  for (const Case &c : after_first) {
    EXPECT_EQ(work_areas[c.kind].size, c.size) << c.kind;
    EXPECT_EQ(work_areas[c.kind].hwm, c.hwm) << c.kind;
  }
  proc->tree = proc_tree(empty(), lit("1"));
  gen_proc(ctx, proc);
  const Case after_second[] = {{WA_Dtmp, 40, 0}, {WA_Sbuf, 50, 0}, {WA_Cbuf, 20, 0}};
  for (const Case &c : after_second) {
    EXPECT_EQ(work_areas[c.kind].size, c.size) << c.kind;
    EXPECT_EQ(work_areas[c.kind].hwm, c.hwm) << c.kind;
    for (int i = 0; i < c.size; i++)
      ASSERT_EQ(work_areas[c.kind].status[i], 0) << c.kind << " " << i;
  }
}

// Errors reported before or while a procedure is generated: nothing is
// written, and a later procedure is not generated at all.
TEST_F(GenProc, ErrorsStopGeneration) {
  proc->tree = proc_tree(empty(), brk(empty()));  // break outside a loop
  testing::internal::CaptureStderr();
  gen_proc(ctx, proc);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid context for break"), std::string::npos) << err;
  EXPECT_EQ(err.find("break expression"), std::string::npos) << err;  // no second report
  EXPECT_TRUE(writer_calls.empty());
  EXPECT_EQ(first_block->head.next, nullptr);
  proc->tree = proc_tree(empty(), lit("1"));
  gen_proc(ctx, proc);
  EXPECT_TRUE(writer_calls.empty());
  EXPECT_EQ(first_block->head.next, nullptr);
}

// return, fail and suspend inside a co-expression body are refused, once
// each, and give no code.
TEST_F(GenProc, ReturnFailSuspendInCreateBody) {
  struct Case {
    ast_node *tree;
    const char *msg;
  };
  const Case cases[] = {
      {ret(Return, lit("1")), "invalid context for return or fail"},
      {ret(Fail, empty()), "invalid context for return or fail"},
      {loop(Suspend, lit("1"), empty()), "invalid context for suspend"},
  };
  for (const Case &c : cases) {
    begin();
    create_depth = 1;
    translator::reset_error_count();
    testing::internal::CaptureStderr();
    value_loc *l = gen_expr(ctx, nullptr, c.tree, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(l, &ignore_loc);
    EXPECT_EQ(err, std::string("Line 0 # ") + c.msg + "\n");
    EXPECT_EQ(error_count(), 1);
    EXPECT_EQ(first_block->head.next, nullptr);
  }
}

// Alternation: both alternatives deliver into one place and call one
// continuation; resuming after the first reaches the second.
TEST_F(GenProc, Alternation) {
  Lines want = {"B0:",         "  lit trashcan = 1", "  call B1 fail L1",
                "  L1 alt:",   "  lit trashcan = 2", "  call B1 fail L2",
                "  L2 bound:", "B1: calls 2",        "  signal L2"};
  EXPECT_EQ(body(alt(lit("1"), lit("2"))), want);
}

// if with an else part: plain arms join at "end if"; an arm that splits
// makes the continuation both arms call, and the call reached from the
// plain then part fails where the then part does (the statement's bound),
// not into the else part's resumption.
TEST_F(GenProc, IfArms) {
  struct Case {
    ast_node *tree;
    Lines want;
  };
  const Case cases[] = {
      {tree5(N_If, nullptr, lit("1"), lit("4"), lit("5")),
       {"B0:", "  lit trashcan = 1", "  goto L1", "  L1 bound:", "  lit trashcan = 4", "  goto L2",
        "  L3 else:", "  lit trashcan = 5", "  L2 end if:", "  goto L4", "  L4 bound:"}},
      {tree5(N_If, nullptr, lit("1"), lit("4"), alt(lit("5"), lit("6"))),
       {"B0:", "  lit trashcan = 1", "  goto L1", "  L1 bound:", "  lit trashcan = 4", "  goto L2",
        "  L3 else:", "  lit trashcan = 5", "  call B1 fail L4", "  L4 alt:", "  lit trashcan = 6",
        "  call B1 fail L5", "  L2 end if:", "  call B2 fail L5", "  L5 bound:", "B1: calls 2",
        "  call B2 fail resume", "B2: calls 2", "  signal L5"}},
      {tree5(N_If, nullptr, lit("1"), alt(lit("4"), lit("5")), lit("6")),
       {"B0:", "  lit trashcan = 1", "  goto L1", "  L1 bound:", "  lit trashcan = 4",
        "  call B1 fail L2", "  L2 alt:", "  lit trashcan = 5", "  call B1 fail L3",
        "  L4 else:", "  lit trashcan = 6", "  call B2 fail L3", "  L3 bound:", "B1: calls 2",
        "  call B2 fail resume", "B2: calls 2", "  signal L3"}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    EXPECT_EQ(body(cases[i].tree), cases[i].want) << i;
}

// Two breaks whose values are generators share one success continuation,
// which the end of the loop calls too; every's "next" label closes the
// body and resumes the control expression through the loop's failure.
TEST_F(GenProc, GeneratorBreaksShareOneContinuation) {
  ast_node *t =
      loop(Every, lit("1"), seq(brk(alt(lit("2"), lit("3"))), brk(alt(lit("4"), lit("5")))));
  Lines want = {"B0:",
                "  lit trashcan = 1",
                "  goto L1",
                "  goto L2",
                "  L2 bound:",
                "  goto L3",
                "  goto L4",
                "  L4 bound:",
                "  L5 next:",
                "  goto L6",
                "  L1 break:",
                "  lit trashcan = 2",
                "  call B1 fail L7",
                "  L7 alt:",
                "  lit trashcan = 3",
                "  call B1 fail L6",
                "  L3 break:",
                "  lit trashcan = 4",
                "  call B3 fail L8",
                "  L8 alt:",
                "  lit trashcan = 5",
                "  call B3 fail L6",
                "  L9 end loop:",
                "  call B2 fail L6",
                "  L6 bound:",
                "B1: calls 2",
                "  call B2 fail resume",
                "B2: calls 3",
                "  signal L6",
                "B3: calls 2",
                "  call B2 fail resume"};
  EXPECT_EQ(body(t), want);
}

// next inside every's control expression resumes that expression.
TEST_F(GenProc, NextInEveryControlResumesIt) {
  ast_node *t = loop(Every, alt(tree1(N_Next), lit("2")), empty());
  Lines want = {"B0:",
                "  goto L1",
                "  call B1 fail L1",
                "  L1 alt:",
                "  lit trashcan = 2",
                "  call B1 fail L2",
                "  L3 end loop:",
                "  goto L2",
                "  L2 bound:",
                "B1: calls 2",
                "  goto L4",
                "  L4 bound:",
                "  L5 next:",
                "  signal resume"};
  EXPECT_EQ(body(t), want);
}

// Loops whose result nobody needs: break alone is one jump to the end;
// repeat, while and until close with their own labels.
TEST_F(GenProc, LoopShapes) {
  struct Case {
    long kw;
    bool with_body;
    Lines want;
  };
  const Case cases[] = {
      {Repeat,
       false,
       {"B0:", "  L1 repeat:", "  goto L2", "  goto L3", "  L3 bound:", "  goto L1",
        "  L2 end loop:", "  goto L4", "  L4 bound:"}},
      {While,
       true,
       {"B0:", "  L1 while:", "  lit trashcan = 1", "  goto L2", "  L2 bound:", "  goto L3",
        "  goto L4", "  L4 bound:", "  goto L1", "  L3 end loop:", "  goto L5", "  L5 bound:"}},
      {Until,
       true,
       {"B0:", "  L1 until:", "  lit trashcan = 1", "  goto L2", "  L2 bound:", "  goto L3",
        "  L4 do:", "  goto L5", "  goto L6", "  L6 bound:", "  goto L1",
        "  L5 end loop:", "  goto L3", "  L3 bound:"}},
      {Until,
       false,
       {"B0:", "  L1 until:", "  lit trashcan = 1", "  goto L2", "  L2 bound:", "  goto L3",
        "  L4 end loop:", "  goto L3", "  L3 bound:"}},
  };
  for (const Case &c : cases) {
    ast_node *t = c.kw == Repeat ? loop(Repeat, brk(empty()), empty())
                                 : loop(c.kw, lit("1"), c.with_body ? brk(empty()) : empty());
    EXPECT_EQ(body(t), c.want) << c.kw << " " << c.with_body;
  }
}

// Calls of a Velmar procedure: missing arguments get null, extras to a
// fixed procedure are evaluated and dropped, a variadic one gets its
// extras as a list; every argument is dereferenced into its parameter slot
// (inference is off).
TEST_F(GenProc, ProcedureCallArguments) {
  struct Case {
    int nparams, ret_flags;
    std::vector<const char *> args;
    Lines want;
  };
  const Case cases[] = {
      {2,
       1,
       {"5"},
       {"lit d0 = 5", "d1 = nulldesc;", "DerefAny(&d0, &d0);",
        "call P002_q(&d0, &trashcan) [continue: break]"}},
      {1,
       1,
       {"5", "6", "7"},
       {"lit d0 = 5", "lit trashcan = 6", "lit trashcan = 7", "DerefAny(&d0, &d0);",
        "call P002_q(&d0, &trashcan) [continue: break]"}},
      {-2,
       1,
       {"5"},
       {"lit d0 = 5", "DerefAny(&d0, &d0);", "varargs(NULL, 0, &d1);",
        "call P002_q(&d0, &trashcan) [continue: break]"}},
      {-2,
       1,
       {"5", "6", "7"},
       {"lit d0 = 5", "lit d2 = 6", "lit d3 = 7", "DerefAny(&d0, &d0);", "varargs(&d2, 2, &d1);",
        "call P002_q(&d0, &trashcan) [continue: break]"}},
      {0, 1, {"5"}, {"lit trashcan = 5", "call P002_q(&trashcan) [continue: break]"}},
      {1, 2, {"5"}, {"lit d0 = 5", "DerefAny(&d0, &d0);", "call P002_q(&d0) [resume: goto L1]"}},
  };
  for (const Case &c : cases) {
    std::vector<ast_node *> args;
    for (const char *a : c.args) args.push_back(lit(a));
    Lines got = body(call(c.nparams, c.ret_flags, args));
    Lines want = {"B0:"};
    for (const std::string &l : c.want) want.push_back("  " + l);
    want.insert(want.end(), {"  goto L1", "  L1 bound:"});
    EXPECT_EQ(got, want) << c.nparams << " " << c.args.size();
  }
}

// The general invocation calls "invoke" (returns, fails, suspends) with the
// callee and the arguments in consecutive temporaries, into a temporary of
// its own even when the result is ignored; mutual evaluation calls nothing.
TEST_F(GenProc, GeneralInvocation) {
  ast_node *n = node_at(N_Invok, nullptr, 3);
  n->u[0].ival = 1;
  child(n, 1) = id("f");
  child(n, 2) = lit("5");
  Lines want = {"B0:",
                "  var d0 = f",
                "  lit d1 = 5",
                "  call invoke(2, &d0, &d2) cont B1 [continue: break] [resume: goto L1]",
                "  call B1 fail L1",
                "  L1 bound:",
                "B1: calls 2",
                "  signal L1"};
  EXPECT_EQ(body(n), want);

  ast_node *m = node_at(N_Invok, nullptr, 4);
  m->u[0].ival = 2;
  child(m, 1) = empty();
  child(m, 2) = lit("1");
  child(m, 3) = lit("2");
  Lines mutual = {"B0:", "  lit trashcan = 1", "  lit trashcan = 2", "  goto L1", "  L1 bound:"};
  EXPECT_EQ(body(m), mutual);
}

// Apply without a method field: "apply" with the procedure, the list and
// the result; the code after it is its success continuation.
TEST_F(GenProc, ApplyWithoutSelf) {
  ast_node *n = tree4(N_Apply, nullptr, id("f"), id("L"));
  Lines want = {"B0:",
                "  var d0 = f",
                "  var d1 = L",
                "  call apply(&d0, &d1, &trashcan) cont B1 [continue: break] [resume: goto L1]",
                "  call B1 fail L1",
                "  L1 bound:",
                "B1: calls 2",
                "  signal L1"};
  EXPECT_EQ(body(n), want);
}

// return and fail jump to the procedure's ends; inside a scan they first
// give the caller back its &subject and &pos ("return fail" for a value
// that fails).
TEST_F(GenProc, ReturnAndFailRestoreScanning) {
  struct Case {
    long kw;
    bool scanning;
    Lines want;
  };
  // The value may be anything with inference off: the full result
  // dereference, frame and arguments, before it leaves.
  const Lines value = {"lit result = 1",
                       "if (!Var(result)) goto L3",
                       "retderef(&result, (word *)pfp->t.d, (word *)(pfp->t.d + pfp->t.num));",
                       "if (!Var(result)) goto L3",
                       "retderef(&result, (word *)glbl_argp, (word *)(glbl_argp + 0));",
                       "L3 not variable:"};
  auto join = [](Lines a, const Lines &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {Return, false, join(value, {"signal L1"})},
      {Fail, false, {"signal L2"}},
      {Return, true,
       join(value, {"k_subject = d5;", "k_pos = i3;", "signal L1",
                    "L4 return fail:", "k_subject = d5;", "k_pos = i3;", "signal L2"})},
      {Fail, true, {"k_subject = d5;", "k_pos = i3;", "signal L2"}},
  };
  static scan_save inner;
  for (const Case &c : cases) {
    begin();
    proc_scan_level.outer_subj = tmp_loc(5);
    proc_scan_level.outer_pos = loc_itmp(3);
    cur_scan = c.scanning ? &inner : &proc_scan_level;
    // The procedure's labels belong to another block here, so the jumps
    // to them are signals.
    code_block *b = new_code_block();
    cur_block = b;
    ast_node *t = ret(c.kw, c.kw == Return ? lit("1") : empty());
    ast_node *e;
    int r;
    mark_lifetimes(ctx, t, nullptr, &e, &r);
    on_failure = proc_fail_label;
    gen_expr(ctx, nullptr, t, &ignore_loc);
    EXPECT_EQ(on_failure, proc_fail_label);
    Dump d;
    d.label(proc_return_label);  // L1
    d.label(proc_fail_label);    // L2
    Lines got;
    for (code_elem *x = b->head.next; x; x = x->next) got.push_back(d.elem(x));
    EXPECT_EQ(got, c.want) << c.kw << " " << c.scanning;
  }
  cur_scan = &proc_scan_level;
}

// Statement lists as long as the front end allows, nested either way (the
// parser nests them in the second part), are marked and generated without
// a frame per statement: one bound per statement, every statement once.
TEST_F(GenProc, LongStatementLists) {
  const int n = 200000;
  for (bool right : {true, false}) {
    ast_node *t = lit("1");
    for (int i = 1; i < n; i++) t = right ? seq(lit("1"), t) : seq(t, lit("1"));
    begin();
    ast_node *e;
    int r;
    t->result_life = nullptr;
    mark_lifetimes(ctx, t, nullptr, &e, &r);
    gen_bound(ctx, t, &ignore_loc, 1);
    int lits = 0, bounds = 0, jumps = 0;
    for (code_elem *x = first_block->head.next; x; x = x->next) {
      lits += x->kind == cd_literal;
      bounds += x->kind == cd_label;
      jumps += x->kind == cd_goto;
    }
    EXPECT_EQ(lits, n) << right;
    EXPECT_EQ(bounds, n) << right;
    EXPECT_EQ(jumps, n) << right;
    EXPECT_EQ(first_block->next, nullptr);
  }
}

// A kind that is no expression is an internal fault.
TEST_F(GenProc, UnknownKindIsInternalFault) {
  for (int kind : std::vector<int>{N_Ccls, N_Clist, N_Elist, N_Op, N_Proc, N_Res, 0, 99}) {
    ast_node *t = tree1(kind);
    EXPECT_EXIT(
        {
          begin();
          gen_expr(ctx, nullptr, t, nullptr);
        },
        testing::ExitedWithCode(1),
        "compiler error: node type " + std::to_string(kind) + " unknown\n")
        << kind;
  }
}

// With inferred types: string 0, integer 1, records 2-4, procs 5-40, ...,
// locals from bit 69 (the layout of the type-question cases); the slot
// table names the procedure's locals x and y.
class GenTyped : public GenProc {
 protected:
  void SetUp() override {
    GenProc::SetUp();
    ctx.sw.opt_type_infer = 1;
    tv_release();
    tv_config cfg;
    cfg.full_bits = 73;
    cfg.groups = {{0, 1},  {1, 1},  {2, 3},  {5, 36}, {41, 1}, {51, 1}, {52, 1}, {53, 1},
                  {42, 1}, {43, 1}, {44, 1}, {45, 2}, {47, 1}, {48, 1}, {49, 1}, {50, 1},
                  {54, 1}, {55, 1}, {56, 1}, {57, 1}, {58, 1}, {59, 1}};
    tv_init(true, 51, 81, cfg);
    tq_bits b;
    b.string_bit = 0, b.integer_bit = 1, b.real_bit = 44, b.cset_bit = 43, b.null_bit = 42;
    b.value_bits = 51, b.elem_start = 60, b.tbl_val_start = 62, b.field_start = 63,
    b.full_bits = 73;
    tq_set_bits(b);
    x = id("x");
    y = id("y");
    table.assign(8, nullptr);
    table[4 + 0] = x->u[0].lsym;
    table[4 + 1] = y->u[0].lsym;
    tq_vars v;
    v.global_start = 65, v.nglobals = 4, v.local_start = Local, v.nparams = 0;
    v.slot_table = table.data();
    tq_set_vars(v);
  }
  void TearDown() override {
    tq_set_vars(tq_vars{});
    tv_release();
    GenProc::TearDown();
  }
  static type_handle *type(const std::vector<int> &bits) {
    type_handle *h = tv_new_handle();
    tv_set_empty(h);
    for (int b : bits) tv_set_bit(h, b);
    return h;
  }
  // An identifier node of the same variable as v.
  static ast_node *same(ast_node *v) {
    ast_node *n = node_at(N_Id, nullptr, 1);
    n->u[0].lsym = v->u[0].lsym;
    return n;
  }
  static constexpr int Int = 1, Local = 69;
  ast_node *x = nullptr, *y = nullptr;
  std::vector<void *> table;
};

// x := e by assignment mode and by what e may be: straight into x (mode 0),
// copied (1), dereferenced (2, forced when e may be a variable), and a copy
// of y's value when e is exactly the variable y.
TEST_F(GenTyped, SimpleAssignmentModes) {
  struct Case {
    int mode;
    bool value_is_y;
    std::vector<int> bits;
    Lines want;
  };
  const Case cases[] = {
      {0, false, {Int}, {"lit x = 1"}},
      {1, false, {Int}, {"lit d0 = 1", "x = d0;"}},
      {0, true, {Local + 1}, {"x = y;"}},
      {0, true, {Int, Local + 1}, {"var d0 = y", "DerefPlain(&d0, &x);"}},
      {1, true, {Int, Local + 1}, {"var d0 = y", "DerefPlain(&d0, &x);"}},
  };
  for (const Case &c : cases) {
    ast_node *val = c.value_is_y ? same(y) : lit("1");
    val->type = type(c.bits);
    ast_node *n = node_at(N_SmplAsgn, nullptr, 4);
    n->u[0].ival = c.mode;
    child(n, 2) = same(x);
    child(n, 3) = val;
    Lines got = body(n);
    Lines want = {"B0:"};
    for (const std::string &l : c.want) want.push_back("  " + l);
    want.insert(want.end(), {"  goto L1", "  L1 bound:"});
    EXPECT_EQ(got, want) << c.mode << " " << c.bits.size();
  }
}

// f(x) with x a local: the parameter slot gets a copy of x's value; an
// argument that may only be a value is generated straight into its slot.
TEST_F(GenTyped, LocalArgumentCopied) {
  ast_node *arg = same(x);
  arg->type = type({Local + 0});
  ast_node *val = lit("5");
  val->type = type({Int});
  Lines want = {"B0:",       "  lit d1 = 5",
                "  d0 = x;", "  call P002_q(&d0, &trashcan) [continue: break]",
                "  goto L1", "  L1 bound:"};
  EXPECT_EQ(body(call(2, 1, {arg, val})), want);
}

// x +:= e with x an identifier: the operation's result goes straight into
// x, or through a temporary copied or dereferenced into x by mode and by
// what the result may be. The variable operand is always exactly x; a copy
// of x into x would lose the result, so the test for one named variable is
// made on the operation's result.
TEST_F(GenTyped, AugmentedAssignmentModes) {
  struct Case {
    int mode;
    std::vector<int> result;
    Lines want;
  };
  const Case cases[] = {
      {0, {Int}, {"call Fab_plus(2, &d0, &x) [continue: break]"}},
      {1, {Int}, {"call Fab_plus(2, &d0, &d2) [continue: break]", "x = d2;"}},
      {0,
       {Int, Local + 0},
       {"call Fab_plus(2, &d0, &d2) [continue: break]", "DerefPlain(&d2, &x);"}},
      {0, {Local + 1}, {"call Fab_plus(2, &d0, &trashcan) [continue: break]", "x = y;"}},
  };
  for (const Case &c : cases) {
    ast_node *plus = op("plus", RF_Return, 1, 1, {});
    ast_node *n = node_at(N_SmplAug, nullptr, 5);
    n->u[0].ival = c.mode;
    n->u[1].op = plus->u[1].op;
    child(n, 2) = same(x);
    child(n, 3) = lit("1");
    n->itype = type(c.result);
    Lines got = body(n);
    Lines want = {"B0:", "  var d0 = x", "  lit d1 = 1"};
    for (const std::string &l : c.want) want.push_back("  " + l);
    want.insert(want.end(), {"  goto L1", "  L1 bound:"});
    EXPECT_EQ(got, want) << c.mode << " " << c.result.size();
  }
}

}  // namespace
