// C output of procedures, continuations and code lists.
#include "compiler/emit/cemit.h"
#include "compiler/driver/ccontext.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "compiler/driver/cswitch.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/ccode.h"
#include "compiler/gen/cgen.h"
#include "compiler/opt/copt.h"
#include "compiler/opt/cwords.h"
#include "support/alloc.h"
#include "support/clit.h"
#include "support/fatal.h"

namespace tarkc {

namespace {

// Any stream other than the header is reported as the C file. While no name has been recorded for
// the stream, a plain description stands in for it in the message. The function does not return,
// so callers need no error path of their own.
[[noreturn]] void write_failed(context &ctx, FILE *f) {
  const char *name = f == ctx.out.inclfile ? ctx.out.inclfile_name : ctx.out.codefile_name;
  support::quitf("cannot write %s",
                 name ? name : (f == ctx.out.inclfile ? "the header" : "the C file"));
}

// The output of the code being written: the C file.
FILE *cf(context &ctx) { return ctx.out.codefile; }

void put(context &ctx, const char *s) { out_str(ctx, ctx.out.codefile, s); }

// Selects how emitted code reaches the procedure's frame. With own set the text lands in the
// procedure's function, which holds the frame as its local r_f. Otherwise it lands in a
// continuation, which reaches the same frame through r_pfp. The parentheses let a member selection
// such as .t.d[0] follow directly.
const char *frame_name(int own) { return own ? "r_f" : "(*r_pfp)"; }

// The label a signal or jump stands for: the bound label for a bounded end.
code_elem *real_label(context &ctx, code_elem *label) {
  // Every bounded end maps to the one shared label while that is set. Code that returns a signal
  // and code that tests for it must both come through here, or they would carry different numbers
  // for the same event.
  if (label && label->kind == cd_label && (label->label_flags & LF_BoundEnd) &&
      ctx.out.out_bound_label)
    return ctx.out.out_bound_label;
  return label;
}

// The result goes to a %s conversion, which must not be given a null pointer.
const char *comment_of(code_elem *label) { return label->comment ? label->comment : ""; }

// Slot 1 of the procedure's tree holds the initial clause; an N_Empty node there counts as none.
// The answer must be the same in emit_proc, which declares the IC variable, and in the exits and
// suspends that name it.
bool has_initial(const proc_entry *p) {
  return p && p->tree && p->tree->nslots > 1 && child(p->tree, 1) &&
         child(p->tree, 1)->kind != N_Empty;
}

// The flag selects the shape of the whole function: its parameter list, where its arguments live
// and how glbl_argp is restored after a suspend. The head, the entry code and emit_suspend all
// rely on the same answer.
bool simple_invoked(context &ctx, const proc_entry *p) {
  gsym_entry *g = p ? gbl_lookup(ctx, p->name) : nullptr;
  return g && (g->flags & F_SmplInv);
}

const char *proc_name(context &ctx) { return ctx.sym.cur_proc ? ctx.sym.cur_proc->name : ""; }
const char *proc_prefix(context &ctx) { return ctx.sym.cur_proc ? ctx.sym.cur_proc->prefix : ""; }

// The prefix is taken on first need and then kept. A call may name a block before its function is
// written, and the later definition must come out under the same name.
void own_prefix_of(context &ctx, code_block *b) {
  if (b->own_prefix[0] == '\0') take_prefix(ctx, b->own_prefix);
}

void emit_elem(context &ctx, code_elem *e, int own);

// Procedure exit, in terms of r_f.
void emit_exit(context &ctx, bool ret) {
  // The text below names r_f directly, so it fits only code written into the procedure's own
  // function. The frame leaves the tended chain first, then the caller's frame, argument pointer
  // and source position come back from the values saved at entry.
  if (has_initial(ctx.sym.cur_proc))
    out_fmt(ctx, cf(ctx), "   InitLeave(IC%s);\n", proc_prefix(ctx));
  if (ctx.sw.opt_debug) {
    // The level drops before the trace call here, while entry traces first and then raises it, so
    // a call and its return are traced at the same level.
    put(ctx, "   --k_level;\n");
    put(ctx, ret ? "   if (k_trace) rtrace();\n" : "   if (k_trace) failtrace();\n");
  }
  put(ctx, "   tend = r_f.t.previous;\n");
  put(ctx, "   pfp = r_f.old_pfp;\n");
  put(ctx, "   glbl_argp = r_f.old_argp;\n");
  if (ctx.sw.opt_line_nums) {
    put(ctx, "   line_num = r_f.debug.old_line;\n");
    put(ctx, "   file_name = r_f.debug.old_fname;\n");
  }
  put(ctx, ret ? "   return A_Continue;\n" : "   return A_Resume;\n");
}

// Writes a suspend as a call of the success continuation. The caller's globals are put back for
// the time of that call. On A_Resume the procedure's own state is set up again and the code goes
// on after the suspend; any other signal is returned at once.
void emit_suspend(context &ctx, int own) {
  const char *fr = frame_name(own);
  int nparams = ctx.sym.cur_proc ? std::abs(ctx.sym.cur_proc->nargs) : 0;
  bool smpl = simple_invoked(ctx, ctx.sym.cur_proc);
  if (has_initial(ctx.sym.cur_proc))
    out_fmt(ctx, cf(ctx), "   InitLeave(IC%s);\n", proc_prefix(ctx));
  // A directly invoked procedure leaves its arguments in its caller's storage, and a continuation
  // has no r_args to find them by. It therefore saves glbl_argp in a local before the switch to
  // the caller's state. The braces open a C block so that the declaration may stand in the middle
  // of a function.
  bool block = nparams > 0 && smpl && !own;
  if (block) {
    put(ctx, "   {\n");
    put(ctx, "   dptr r_argp_sav;\n");
    put(ctx, "\n");
    put(ctx, "   r_argp_sav = glbl_argp;\n");
  }
  if (ctx.sw.opt_debug) {
    put(ctx, "   --k_level;\n");
    put(ctx, "   if (k_trace) strace();\n");
  }
  out_fmt(ctx, cf(ctx), "   pfp = %s.old_pfp;\n", fr);
  out_fmt(ctx, cf(ctx), "   glbl_argp = %s.old_argp;\n", fr);
  if (ctx.sw.opt_line_nums) {
    // The frame keeps its own position while the caller runs.
    out_fmt(ctx, cf(ctx), "   %s.debug.line = line_num;\n", fr);
    out_fmt(ctx, cf(ctx), "   %s.debug.fname = file_name;\n", fr);
    out_fmt(ctx, cf(ctx), "   line_num = %s.debug.old_line;\n", fr);
    out_fmt(ctx, cf(ctx), "   file_name = %s.debug.old_fname;\n", fr);
  }
  put(ctx, own ? "   r_signal = (*r_s_cont)();\n" : "   r_signal = (*r_pfp->succ_cont)();\n");
  // A signal other than A_Resume leaves this code for good. Only the function that holds r_f takes
  // the frame off the tended chain; a continuation leaves that to it.
  put(ctx, "   if (r_signal != A_Resume) {\n");
  if (own) put(ctx, "      tend = r_f.t.previous;\n");
  put(ctx, "      return r_signal;\n");
  put(ctx, "      }\n");
  out_fmt(ctx, cf(ctx), "   pfp = (struct p_frame *)&%s;\n", fr);
  // Each way of receiving arguments needs its own restoration. Copied arguments lie in the frame
  // after the dynamic locals and the temporaries: with 2 locals and 3 temporaries they begin at
  // t.d[5], the index emit_proc_args uses. Directly invoked procedures go back to the caller's
  // array, through r_args or the saved pointer.
  if (nparams == 0)
    put(ctx, "   glbl_argp = NULL;\n");
  else if (!smpl)
    out_fmt(ctx, cf(ctx), "   glbl_argp = &%st.d[%d];\n", own ? "r_f." : "r_pfp->",
            proc_tnd_loc(ctx.sym.cur_proc) + ctx.code.work_areas[WA_Tend].hwm);
  else
    put(ctx, own ? "   glbl_argp = r_args;\n" : "   glbl_argp = r_argp_sav;\n");
  if (ctx.sw.opt_line_nums) {
    // Resumed: the resumer's position is where the procedure goes back to
    // when it leaves again, and its own position comes back.
    out_fmt(ctx, cf(ctx), "   %s.debug.old_line = line_num;\n", fr);
    out_fmt(ctx, cf(ctx), "   %s.debug.old_fname = file_name;\n", fr);
    out_fmt(ctx, cf(ctx), "   line_num = %s.debug.line;\n", fr);
    out_fmt(ctx, cf(ctx), "   file_name = %s.debug.fname;\n", fr);
  }
  // This reverses the order used before the continuation call: the trace comes first, then the
  // level rises again, as at procedure entry.
  if (ctx.sw.opt_debug) {
    put(ctx, "   if (k_trace) atrace();\n");
    put(ctx, "   ++k_level;\n");
  }
  if (block) put(ctx, "   }\n");
}

void emit_literal(context &ctx, code_elem *e, int own) {
  value_loc *d = e->dest;
  lit_entry *lit = e->lit;
  // The destination is written up to the point where a member name follows, so each case below
  // begins its first string with the member it assigns.
  put(ctx, "   ");
  emit_loc(ctx, d, own);
  if (!lit) return;
  switch (lit->kind) {
    case F_IntLit:
      // An intval of -1 sends the literal through its image. The emitted code builds a string
      // descriptor from the image text and has cnv_int convert it in place at run time, with the
      // same location as source and destination. Other values are written directly as a C long.
      if (lit->intval != -1) {
        put(ctx, ".dword = D_Integer;\n   ");
        emit_loc(ctx, d, own);
        out_fmt(ctx, cf(ctx), ".vword.integr = %ld;\n", lit->intval);
      } else {
        put(ctx, ".vword.sptr = \"");
        out_c_chars(ctx, cf(ctx), lit->image);
        put(ctx, "\";\n   ");
        emit_loc(ctx, d, own);
        out_fmt(ctx, cf(ctx), ".dword = %d;\n", static_cast<int>(std::strlen(lit->image)));
        put(ctx, "   cnv_int(&");
        emit_loc(ctx, d, own);
        put(ctx, ", &");
        emit_loc(ctx, d, own);
        put(ctx, ");\n");
      }
      break;
    case F_RealLit:
      put(ctx, ".dword = D_Real;\n   ");
      emit_loc(ctx, d, own);
      // The real is read from the constant whose name is BDR plus the prefix recorded for this
      // entry. set_lit_const_prefix must have run for the literal before this point, since an
      // unrecorded entry yields an empty prefix.
      out_fmt(ctx, cf(ctx), ".vword.realval = *(double *)&BDR%s;\n", lit_const_prefix(ctx, lit));
      break;
    case F_StrLit: {
      put(ctx, ".vword.sptr = ");
      int n = 0;
      // The recorded length decides, not a terminating zero, so the bytes may include zeros. An
      // empty string points at strfree and gets length 0.
      if (lit->length > 0) {
        put(ctx, "\"");
        // The image holds the literal's bytes, its escapes decoded.
        support::put_c_bytes(cf(ctx), lit->image, lit->length);
        n = lit->length;
        // put_c_bytes writes to the stream directly, past out_str and out_fmt, so the stream's
        // error state is tested here.
        out_check(ctx, cf(ctx));
        put(ctx, "\";\n");
      } else {
        put(ctx, "strfree;\n");
      }
      put(ctx, "   ");
      emit_loc(ctx, d, own);
      out_fmt(ctx, cf(ctx), ".dword = %d;\n", n);
      break;
    }
    case F_CsetLit:
      put(ctx, ".dword = D_Cset;\n   ");
      emit_loc(ctx, d, own);
      out_fmt(ctx, cf(ctx), ".vword.bptr = (union block *)&BDC%s;\n", lit_const_prefix(ctx, lit));
      break;
    default: break;
  }
}

// ---- The signal dispatch ----

bool is_pass_through(const sig_case *c) {
  // True when the action merely hands the tested signal on to the caller. Such cases can share a
  // single return of r_signal.
  return c->action && c->action->kind == cd_ret_signal && c->action->sig &&
         c->action->sig->target == c->signal;
}
bool is_break(const sig_case *c) { return c->action && c->action->kind == cd_break; }

// Cases over one action.
struct case_group {
  code_elem *action;
  std::vector<sig_case *> cases;
};

// Two returns match when they give the same target, two gotos when they jump to the same label,
// and breaks always match. Other kinds never match, even with equal contents, so each such case
// keeps a group of its own.
bool same_action(const code_elem *a, const code_elem *b) {
  if (!a || !b || a->kind != b->kind) return false;
  switch (a->kind) {
    case cd_ret_signal: return a->sig && b->sig && a->sig->target == b->sig->target;
    case cd_break: return true;
    case cd_goto: return a->target == b->target;
    default: return false;
  }
}

void emit_action(context &ctx, code_elem *action, int own) {
  if (action) emit_elem(ctx, action, own);
}

// Writes the tested value: the call itself, or r_signal.
struct tested {
  // With a call here, put_it writes the call itself into the condition, so the emitted test must
  // contain the value exactly once; a second use would run the call again. With null, the call has
  // already been stored in r_signal.
  code_elem *call;  // null: r_signal
  int own;
  void put_it(context &ctx) const {
    if (call)
      emit_call(ctx, call, own);
    else
      put(ctx, "r_signal");
  }
};

// Writes an if for k == 2. With e == 0 there are two listed cases, and the else takes the second
// action without testing its signal, so the case list must cover what the call can return. With e
// == 1 the omitted breaks simply continue after the if, and with e == 2 the else returns r_signal.
void emit_two_way(context &ctx, const tested &x, const std::vector<case_group> &groups, int e,
                  int own) {
  const case_group &g = groups[0];
  put(ctx, "   if (");
  x.put_it(ctx);
  put(ctx, g.action && g.action->kind == cd_break ? " != " : " == ");
  emit_signal(ctx, g.cases[0]->signal);
  put(ctx, ")\n   ");
  // A break group reaches this point only with e == 2, where the call is already in r_signal. The
  // test is turned round: any signal but the break's is returned, and the break itself falls out
  // of the if.
  if (g.action && g.action->kind == cd_break) {
    put(ctx, "   return r_signal;\n");
    return;
  }
  emit_action(ctx, g.action, own);
  if (groups.size() > 1) {
    put(ctx, "   else\n   ");
    emit_action(ctx, groups[1].action, own);
  } else if (e == 2) {
    put(ctx, "   else\n");
    put(ctx, "       return r_signal;\n");
  }
}

// Used when exactly one signal, q, breaks and all remaining cases share one action. One inequality
// then replaces a test per signal: with q breaking and two others going to the same label, the
// code becomes one if around one goto.
void emit_not_q(context &ctx, const tested &x, const std::vector<case_group> &groups, code_elem *q,
                int own) {
  put(ctx, "   if (");
  x.put_it(ctx);
  put(ctx, " != ");
  emit_signal(ctx, q);
  put(ctx, ") {\n   ");
  emit_action(ctx, groups[0].action, own);
  put(ctx, "      }\n");
}

void emit_switch_body(context &ctx, const std::vector<case_group> &groups, int e, int own) {
  // The caller has written "switch (" and the tested value, so the text starts by closing that
  // parenthesis. No break is added after a group's action: the action itself must leave the
  // switch.
  put(ctx, ") {\n");
  for (const case_group &g : groups) {
    for (sig_case *c : g.cases) {
      put(ctx, "      case ");
      emit_signal(ctx, c->signal);
      put(ctx, ":\n");
    }
    put(ctx, "      ");
    emit_action(ctx, g.action, own);
  }
  // With e == 2 the pass-through cases were left out of the groups, and this default covers them.
  // With e == 1 the omitted cases are breaks, and a signal without a case label falls out of the
  // switch as they would.
  if (e == 2) {
    put(ctx, "      default:\n");
    put(ctx, "         return r_signal;\n");
  }
  put(ctx, "      }\n");
}

// The test of a call's signal (a two-way test, a test of one signal, or a
// switch) over r_signal, where the call was stored there first.
void emit_tested_r_signal(context &ctx, const std::vector<case_group> &groups, int k, int l, int j,
                          int e, code_elem *q, int own) {
  tested x{nullptr, own};
  if (k == 2) {
    emit_two_way(ctx, x, groups, e, own);
  } else if (l == 2 && j == 1) {
    emit_not_q(ctx, x, groups, q, own);
  } else {
    put(ctx, "   switch (r_signal");
    emit_switch_body(ctx, groups, e, own);
  }
}

// Writes a call together with the handling of its signal. Without the switch option every case
// becomes a label of a plain switch. With it, the cases are counted and grouped, and the shortest
// fitting form is chosen: a bare call, a return of the call, an if or a switch.
void emit_dispatch(context &ctx, code_elem *c, int own) {
  // Bit 2 of the call flags asks for the frame check. The check returns r_signal, so such calls
  // are stored there first in every branch below.
  bool check = (c->call_flags & 2) != 0;
  if (!ctx.sw.opt_switch) {
    put(ctx, "   r_signal = ");
    emit_call(ctx, c, own);
    put(ctx, ";\n");
    if (check) emit_frame_check(ctx, own);
    put(ctx, "   switch (r_signal) {\n");
    for (sig_case *s = c->cases; s; s = s->next) {
      put(ctx, "      case ");
      emit_signal(ctx, s->signal);
      put(ctx, ":\n      ");
      emit_action(ctx, s->action, own);
    }
    put(ctx, "      }\n");
    return;
  }
  if (!c->cases) {
    if (check) {
      put(ctx, "   r_signal = ");
      emit_call(ctx, c, own);
      put(ctx, ";\n");
      emit_frame_check(ctx, own);
    } else {
      put(ctx, "   ");
      emit_call(ctx, c, own);
      put(ctx, ";\n");
    }
    return;
  }
  // i counts cases that pass their signal on, j counts breaks. q keeps the last break's signal and
  // is used only when j is 1.
  int i = 0, j = 0;
  code_elem *q = nullptr;
  for (sig_case *s = c->cases; s; s = s->next) {
    if (is_pass_through(s)) i++;
    if (is_break(s)) {
      j++;
      q = s->signal;
    }
  }
  // e names the cases left to a default: 1 omits the breaks, 2 omits the pass-throughs, 0 omits
  // none. Breaks win a tie, and pass-throughs need at least two. Thus 3 pass-throughs and 1 break
  // give e == 2, while 1 of each gives e == 1. When e is 0 there are no breaks at all.
  int e = (j > 0 && j >= i) ? 1 : (i >= 2 ? 2 : 0);
  // k counts the tested cases and l the distinct actions, with the omitted default counted as one
  // in each. For 3 pass-throughs and 1 break both end at 2, which yields: if (r_signal != q)
  // return r_signal.
  int k = e ? 1 : 0, l = e ? 1 : 0;
  // Groups, the newest first.
  std::vector<case_group> groups;
  for (sig_case *s = c->cases; s; s = s->next) {
    if (s->action && s->action->kind == cd_ret_signal && e == 2 && is_pass_through(s)) continue;
    if (is_break(s) && e == 1) continue;
    k++;
    case_group *found = nullptr;
    for (case_group &g : groups)
      if (same_action(g.action, s->action)) {
        found = &g;
        break;
      }
    if (found) {
      found->cases.push_back(s);
    } else {
      // The insert may move the vector's storage. found is null on this path and is set anew for
      // each case, so no pointer into the old storage is used afterwards.
      groups.insert(groups.begin(), case_group{s->action, {s}});
      l++;
    }
  }
  if (check) {
    put(ctx, "   r_signal = ");
    emit_call(ctx, c, own);
    put(ctx, ";\n");
    emit_frame_check(ctx, own);
    if (l == 0) return;
    // With a single outcome no test is needed. It is a return when all cases pass the signal on,
    // nothing more when all are breaks, and otherwise the one shared action, run unconditionally.
    if (l == 1) {
      if (k == i || e == 2)
        put(ctx, "   return r_signal;\n");
      else if (e != 1 && !groups.empty())
        emit_action(ctx, groups[0].action, own);
      return;
    }
    emit_tested_r_signal(ctx, groups, k, l, j, e, q, own);
    return;
  }
  if (l == 0) {
    put(ctx, "   ");
    emit_call(ctx, c, own);
    put(ctx, ";\n");
    return;
  }
  if (l == 1) {
    // When each case passes its signal on, the call's value is returned directly and r_signal is
    // not needed. k == i catches the lone pass-through, for which e stays 0.
    if (k == i || e == 2) {
      put(ctx, "   return ");
      emit_call(ctx, c, own);
      put(ctx, ";\n");
    } else {
      put(ctx, "   ");
      emit_call(ctx, c, own);
      put(ctx, ";\n");
      if (e != 1 && !groups.empty()) emit_action(ctx, groups[0].action, own);
    }
    return;
  }
  // No default has to return the signal here, so the call can stand inside the condition. With e
  // == 2 the default returns r_signal, and the call must be stored before the test.
  if (e != 2) {
    tested x{c, own};
    if (k == 2) {
      emit_two_way(ctx, x, groups, e, own);
    } else if (j == 1 && l == 2) {
      emit_not_q(ctx, x, groups, q, own);
    } else {
      put(ctx, "   switch (");
      emit_call(ctx, c, own);
      emit_switch_body(ctx, groups, e, own);
    }
    return;
  }
  put(ctx, "   r_signal = ");
  emit_call(ctx, c, own);
  put(ctx, ";\n");
  emit_tested_r_signal(ctx, groups, k, l, j, e, q, own);
}

void emit_elem(context &ctx, code_elem *e, int own) {
  switch (e->kind) {
    // These kinds are markers and signal values without statements of their own.
    case cd_head:
    case cd_resume:
    case cd_continue:
    case cd_fall_thru: break;
    case cd_named_var:
      put(ctx, "   ");
      emit_loc(ctx, e->dest, own);
      put(ctx, ".dword = D_Var;\n   ");
      emit_loc(ctx, e->dest, own);
      put(ctx, ".vword.descptr = &");
      emit_named_var(ctx, e->var, own);
      put(ctx, ";\n");
      break;
    case cd_call: emit_dispatch(ctx, e, own); break;
    case cd_ret_signal: {
      code_elem *t = e->sig ? real_label(ctx, e->sig->target) : nullptr;
      // A missing target, or one that is not a label, such as the resume element, becomes a return
      // of A_Resume.
      if (!t || t->kind != cd_label) {
        put(ctx, "   return A_Resume;\n");
      } else {
        uint32_t n = label_number(ctx, t);
        out_fmt(ctx, cf(ctx), "   return %u; /* %s */\n", n, comment_of(t));
      }
      break;
    }
    case cd_goto: {
      code_elem *t = e->target;
      // A jump out of a bracketed element carries the loads of the C
      // variables (cwords.h).
      if (e->args) {
        put(ctx, "   {\n   ");
        emit_text(ctx, e->args, own);
        put(ctx, "\n");
      }
      // The label is numbered as it stands, without real_label: a goto needs the label placed in
      // this function, not the shared signal. A jump forward may give the label its number before
      // the label itself is written.
      out_fmt(ctx, cf(ctx), "   goto L%u /* %s */;\n", label_number(ctx, t), comment_of(t));
      if (e->args) put(ctx, "   }\n");
      break;
    }
    case cd_label:
      // A label nobody refers to is left out, so reference counts must be up to date when the code
      // is written. The empty statement after the colon lets a label stand before a closing brace.
      if (e->refs >= 1)
        out_fmt(ctx, cf(ctx), "L%u: ; /* %s */\n", label_number(ctx, e), comment_of(e));
      break;
    case cd_literal: emit_literal(ctx, e, own); break;
    case cd_proc_fail: emit_exit(ctx, false); break;
    case cd_proc_return: emit_exit(ctx, true); break;
    case cd_proc_suspend: emit_suspend(ctx, own); break;
    case cd_break: put(ctx, "   break;\n"); break;
    case cd_open_brace: put(ctx, "   {\n"); break;
    case cd_close_brace: put(ctx, "   }\n"); break;
    case cd_create:
      put(ctx, "   ");
      emit_loc(ctx, e->dest, own);
      put(ctx, ".vword.bptr = (union block *)create(");
      emit_cont_name(ctx, e->body);
      // The bytes of the body's frame structure after its descriptors.
      {
        const char *bp = e->body ? e->body->frame_prefix : "";
        // Counts the body's descriptors: its temporaries, the dynamic locals and the parameters,
        // where a negative nargs counts by its absolute value. With 2, 3 and -1 this makes 6. The
        // size written below is the structure's length less the offset of t.d and these
        // descriptors. At least 1 is subtracted because emit_frame_struct never declares a shorter
        // array.
        int nd = e->body_ntend + proc_tnd_loc(ctx.sym.cur_proc) +
                 (ctx.sym.cur_proc ? std::abs(ctx.sym.cur_proc->nargs) : 0);
        out_fmt(ctx, cf(ctx), ", (struct b_proc *)&BP%s_%s, %d, ", proc_prefix(ctx), proc_name(ctx),
                e->body_ntend);
        out_fmt(ctx, cf(ctx),
                "(int)(sizeof(struct PF%s_%s) - offsetof(struct PF%s_%s, t.d) - sizeof(struct "
                "descrip) * %d));\n",
                bp, proc_name(ctx), bp, proc_name(ctx), nd > 0 ? nd : 1);
      }
      put(ctx, "   ");
      emit_loc(ctx, e->dest, own);
      put(ctx, ".dword = D_Coexpr;\n");
      break;
    case cd_if:
      put(ctx, "   if (");
      emit_text(ctx, e->cond, own);
      put(ctx, ")\n   ");
      emit_action(ctx, e->then, own);
      break;
    case cd_src_loc:
      if (e->file) {
        put(ctx, "   file_name = \"");
        out_c_chars(ctx, cf(ctx), e->file);
        put(ctx, "\";\n");
      }
      // A missing file or a zero line writes no assignment, and the run-time position keeps its
      // former value for that part.
      if (e->line) out_fmt(ctx, cf(ctx), "   line_num = %d;\n", e->line);
      break;
    case cd_text:
      put(ctx, "   ");
      emit_text(ctx, e, own);
      put(ctx, "\n");
      break;
    default: break;
  }
}

}  // namespace

void out_str(context &ctx, FILE *f, const char *s) {
  // A stream's error flag stays set once raised, so this test also catches a failure left by an
  // earlier direct write.
  if (std::fputs(s, f) < 0 || std::ferror(f)) write_failed(ctx, f);
}

void out_fmt(context &ctx, FILE *f, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vfprintf(f, fmt, ap);
  va_end(ap);
  if (n < 0 || std::ferror(f)) write_failed(ctx, f);
}

void out_check(context &ctx, FILE *f) {
  if (std::ferror(f)) write_failed(ctx, f);
}

// Writes the inside of a C string literal, without the quotes, and stops at the first zero byte.
// Bytes are read as unsigned so that values above 127 become proper octal escapes.
void out_c_chars(context &ctx, FILE *f, const char *bytes) {
  bool after_q = false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes); *p; p++) {
    int c = *p;
    int r = 0;
    bool q = false;
    switch (c) {
      case '\\': r = std::fputs("\\\\", f); break;
      case '"': r = std::fputs("\\\"", f); break;
      case '\b': r = std::fputs("\\b", f); break;
      case '\t': r = std::fputs("\\t", f); break;
      case '\n': r = std::fputs("\\n", f); break;
      case '\v': r = std::fputs("\\v", f); break;
      case '\f': r = std::fputs("\\f", f); break;
      case '\r': r = std::fputs("\\r", f); break;
      case '?':
        r = std::fputs(after_q ? "\\?" : "?", f);
        q = true;
        break;
      default:
        if (c >= 32 && c <= 126)
          r = std::fputc(c, f);
        else
          r = std::fprintf(f, "\\%03o", c);
    }
    if (r < 0) write_failed(ctx, f);
    after_q = q;
  }
  out_check(ctx, f);
}

// Dynamic locals take the first descriptors of the frame, so their number is also the index of the
// first temporary.
int proc_tnd_loc(const proc_entry *proc) { return proc ? proc->ndynam : 0; }

uint32_t label_number(context &ctx, code_elem *label) {
  // Zero means not yet numbered. The counter is raised before use, so the first label gets 1, and
  // later calls return the same number. It serves both as the goto label and as the signal's
  // value.
  if (label->label_num == 0) label->label_num = ++ctx.out.label_counter;
  return label->label_num;
}

const char *lit_const_prefix(context &ctx, const lit_entry *lit) {
  auto it = ctx.out.lit_prefixes.find(lit);
  return it == ctx.out.lit_prefixes.end() ? "" : it->second;
}

void set_lit_const_prefix(context &ctx, const lit_entry *lit, const char *prefix) {
  // The map keeps its own copy of the prefix, keyed by the entry's address, so the caller's buffer
  // may be reused. Setting the same entry again replaces the stored pointer.
  ctx.out.lit_prefixes[lit] = support::salloc(prefix);
}

void emit_signal(context &ctx, code_elem *s) {
  if (s == &ctx.code.resume_elem || s->kind == cd_resume) {
    put(ctx, "A_Resume");
  } else if (s == &ctx.code.continue_elem || s->kind == cd_continue) {
    put(ctx, "A_Continue");
  } else if (s == &ctx.code.fallthru_elem || s->kind == cd_fall_thru) {
    put(ctx, "A_FallThru");
  } else {
    code_elem *l = real_label(ctx, s);
    out_fmt(ctx, cf(ctx), "%u /* %s */", label_number(ctx, l), comment_of(l));
  }
}

void emit_cont_name(context &ctx, code_block *b) {
  // A block that only returns a signal is named after that signal, so all blocks for one label
  // share one function. emit_continuation must derive the number in the same way, through
  // real_label.
  if (b->flags & BF_SigFunc) {
    code_elem *f = b->head.next;
    code_elem *t = f && f->sig ? real_label(ctx, f->sig->target) : nullptr;
    if (!t || t->kind != cd_label)
      put(ctx, "sig_rsm");
    else
      out_fmt(ctx, cf(ctx), "sig_%u", label_number(ctx, t));
    return;
  }
  own_prefix_of(ctx, b);
  out_fmt(ctx, cf(ctx), "P%s_%s", b->own_prefix, proc_name(ctx));
}

// Arguments are reached through glbl_argp and not through the frame, which is why emit_suspend has
// to restore that pointer before more of the procedure's code runs.
void emit_named_var(context &ctx, lsym_entry *v, int own) {
  if (v->flags & F_Dynamic)
    out_fmt(ctx, cf(ctx), "%s.t.d[%ld]", frame_name(own), v->val.index);
  else if (v->flags & F_Static)
    out_fmt(ctx, cf(ctx), "statics[%ld]", v->val.index);
  else if (v->flags & F_Argument)
    out_fmt(ctx, cf(ctx), "glbl_argp[%ld]", v->val.index);
  else
    out_fmt(ctx, cf(ctx), "globals[%d]", v->val.global ? v->val.global->index : 0);
  out_fmt(ctx, cf(ctx), " /* %s */", v->name);
}

void emit_loc(context &ctx, value_loc *l, int own) {
  // The cast goes through the address of the pointer member, so the result can also be assigned
  // to: (*(struct X **)&r_f.t.d[3].vword.bptr). The parentheses opened here are closed by the
  // access switch at the end, under the same conditions.
  if (l->access == acc_bptr && l->bstruct) out_fmt(ctx, cf(ctx), "(*(struct %s **)&", l->bstruct);
  if (l->access == acc_addr) put(ctx, "(&");
  switch (l->kind) {
    case vl_named_var: emit_named_var(ctx, l->u.var, own); break;
    // Temporaries follow the dynamic locals: temporary 1 in a procedure with 2 locals is t.d[3].
    case vl_tmp:
      out_fmt(ctx, cf(ctx), "%s.t.d[%d]", frame_name(own),
              l->u.ival + proc_tnd_loc(ctx.sym.cur_proc));
      break;
    case vl_itmp: out_fmt(ctx, cf(ctx), "%s.i%d", frame_name(own), l->u.ival); break;
    case vl_dtmp: out_fmt(ctx, cf(ctx), "%s.d%d", frame_name(own), l->u.ival); break;
    case vl_proc_result: put(ctx, own ? "(*r_rslt)" : "(*r_pfp->rslt)"); break;
    case vl_int_const: out_fmt(ctx, cf(ctx), "%d", l->u.ival); break;
    case vl_c_var: put(ctx, l->u.cname ? l->u.cname : ""); break;
    case vl_ignore: put(ctx, "trashcan"); break;
    default: break;
  }
  switch (l->access) {
    case acc_sptr: put(ctx, ".vword.sptr"); break;
    case acc_bptr:
      put(ctx, ".vword.bptr");
      if (l->bstruct) put(ctx, ")");
      break;
    case acc_integr: put(ctx, ".vword.integr"); break;
    case acc_addr: put(ctx, ")"); break;
    default: break;
  }
}

void emit_text(context &ctx, code_elem *t, int own) {
  // The operand array has no stored length and must end with a ta_end entry. Nested text is
  // written in place by recursion.
  for (text_operand *o = t->ops; o && o->kind != ta_end; o++) {
    switch (o->kind) {
      case ta_str:
        if (o->u.str) put(ctx, o->u.str);
        break;
      case ta_loc: emit_loc(ctx, o->u.loc, own); break;
      case ta_int: out_fmt(ctx, cf(ctx), "%d", o->u.ival); break;
      case ta_succ_cont: put(ctx, own ? "r_s_cont" : "r_pfp->succ_cont"); break;
      case ta_sbuf: out_fmt(ctx, cf(ctx), "%s.sbuf[%d]", frame_name(own), o->u.ival); break;
      case ta_cbuf: out_fmt(ctx, cf(ctx), "&(%s.cbuf[%d])", frame_name(own), o->u.ival); break;
      case ta_text:
        if (o->u.text) emit_text(ctx, o->u.text, own);
        break;
      default: break;
    }
  }
}

void emit_call(context &ctx, code_elem *c, int own) {
  // Without a function name the element is a direct call of its continuation, which takes no
  // arguments. Otherwise the continuation goes last in the argument list, and flag bit 1 asks for
  // a null one where none is given.
  if (!c->fname) {
    emit_cont_name(ctx, c->cont);
    put(ctx, "()");
    return;
  }
  out_fmt(ctx, cf(ctx), "%s(", c->fname);
  if (c->args) emit_text(ctx, c->args, own);
  if (c->cont) {
    if (c->args) put(ctx, ", ");
    emit_cont_name(ctx, c->cont);
  } else if (c->call_flags & 1) {
    if (c->args) put(ctx, ", ");
    put(ctx, "(continuation)NULL");
  }
  put(ctx, ")");
}

// Writes a test that pfp still names this frame after the call. If it does not, the signal belongs
// to another frame and is returned without being examined. The text relies on r_signal holding the
// call's result.
void emit_frame_check(context &ctx, int own) {
  if (own) {
    put(ctx, "   if (pfp != (struct p_frame *)&r_f) {\n");
    put(ctx, "      tend = r_f.t.previous;\n");
  } else {
    put(ctx, "   if (pfp != (struct p_frame *)r_pfp) {\n");
  }
  put(ctx, "      return r_signal;\n");
  put(ctx, "      }\n");
}

void emit_code_list(context &ctx, code_elem *first, int own) {
  for (code_elem *e = first; e; e = e->next) emit_elem(ctx, e, own);
}

// Declares the frame's structure in the header. Emitted code casts the frame to struct p_frame and
// its t member to struct tend_desc, so the leading members and their order must agree with those
// types.
void emit_frame_struct(context &ctx, const char *prefix, int n, int ni, int nd, int ns, int nc) {
  FILE *h = ctx.out.inclfile;
  out_str(ctx, h, "\n");
  out_fmt(ctx, h, "struct PF%s_%s {\n", prefix, proc_name(ctx));
  out_str(ctx, h, "   struct p_frame *old_pfp;\n");
  out_str(ctx, h, "   dptr old_argp;\n");
  out_str(ctx, h, "   dptr rslt;\n");
  out_str(ctx, h, "   continuation succ_cont;\n");
  out_str(ctx, h, "#ifdef PatternType\n");
  out_str(ctx, h, "   struct b_table *pattern_cache;\n");
  out_str(ctx, h, "#endif\n");
  out_str(ctx, h, "   struct {\n");
  out_str(ctx, h, "      struct tend_desc *previous;\n");
  out_str(ctx, h, "      int num;\n");
  // C does not allow an array of length zero, so a frame without descriptors still declares one.
  // t.num holds the true count.
  out_fmt(ctx, h, "      struct descrip d[%d];\n", n > 0 ? n : 1);
  out_str(ctx, h, "      } t;\n");
  if (ctx.sw.opt_line_nums) out_str(ctx, h, "   struct debug debug;\n");
  for (int i = 0; i < ni; i++) out_fmt(ctx, h, "   word i%d;\n", i);
  for (int i = 0; i < nd; i++) out_fmt(ctx, h, "   double d%d;\n", i);
  if (ns > 0) out_fmt(ctx, h, "   char sbuf[%d][MaxCvtLen];", ns);
  if (nc > 0) out_fmt(ctx, h, "   struct b_cset cbuf[%d];", nc);
  out_str(ctx, h, "   };\n");
}

// The end of a function's code: every path returns or jumps before it, so
// reaching it is an internal error, never a return of whatever the C leaves.
void put_end_guard(context &ctx) {
  put(ctx, "   syserr(\"control reached the end of a compiled function\");\n");
}

namespace {

// A procedure's prototype in the header and its function's head: the
// parameters of a procedure invoked directly are only those it uses.
void emit_proc_head(context &ctx, const char *pre, const char *name, int p, int rflags, bool smpl) {
  FILE *h = ctx.out.inclfile;
  put(ctx, "\n");
  // Only parameters that are used are declared, in the fixed order arguments, result,
  // continuation. With one parameter and RF_Return alone the prototype reads (dptr r_args, dptr
  // r_rslt). Direct callers must pass the same subset. The function itself is written in the old
  // style, with its parameter types after the list.
  if (smpl) {
    out_fmt(ctx, h, "static int P%s_%s (", pre, name);
    out_fmt(ctx, cf(ctx), "static int P%s_%s(", pre, name);
    bool any = false;
    if (p != 0) {
      out_str(ctx, h, "dptr r_args");
      put(ctx, "r_args");
      any = true;
    }
    if (rflags & (RF_Return | RF_Suspend)) {
      out_fmt(ctx, h, "%sdptr r_rslt", any ? ", " : "");
      out_fmt(ctx, cf(ctx), "%sr_rslt", any ? ", " : "");
      any = true;
    }
    if (rflags & RF_Suspend) {
      out_fmt(ctx, h, "%scontinuation r_s_cont", any ? ", " : "");
      out_fmt(ctx, cf(ctx), "%sr_s_cont", any ? ", " : "");
      any = true;
    }
    if (!any) out_str(ctx, h, "void");
    out_str(ctx, h, ") __attribute__((unused));\n");
    put(ctx, ")\n");
    if (p != 0) put(ctx, "dptr r_args;\n");
    if (rflags & (RF_Return | RF_Suspend)) put(ctx, "dptr r_rslt;\n");
    if (rflags & RF_Suspend) put(ctx, "continuation r_s_cont;\n");
  } else {
    out_fmt(ctx, cf(ctx), "static int P%s_%s(r_nargs, r_args, r_rslt, r_s_cont)\n", pre, name);
    put(ctx, "int r_nargs;\n");
    put(ctx, "dptr r_args;\n");
    put(ctx, "dptr r_rslt;\n");
    put(ctx, "continuation r_s_cont;\n");
  }
}

// The function's locals and the frame's links: the caller's frame and
// argument pointer, the result and the continuation.
void emit_proc_entry(context &ctx, const char *pre, const char *name, int p, int rflags,
                     bool smpl) {
  put(ctx, "{\n");
  out_fmt(ctx, cf(ctx), "   struct PF%s_%s r_f;\n", pre, name);
  put(ctx, "   register int r_signal;\n");
  put(ctx, "   int i;\n");
  put(ctx, "\n");
  put(ctx, "   CURTSTATE_AND_CE();\n");
  put(ctx, "   CStackCheck(&r_f);\n");
  put(ctx, "   (void)r_signal;\n");
  if (!smpl)
    put(ctx, "   (void)r_nargs; (void)r_args; (void)r_rslt; (void)r_s_cont;\n");
  else if (p != 0)
    put(ctx, "   (void)r_args;\n");
  // The old frame and argument pointers are saved before pfp and glbl_argp change; every exit and
  // suspend restores the caller from these two members.
  put(ctx, "   r_f.old_pfp = pfp;\n");
  put(ctx, "   pfp = (struct p_frame *)&r_f;\n");
  put(ctx, "   r_f.old_argp = glbl_argp;\n");
  if (smpl) {
    // The function has r_rslt and r_s_cont as parameters only under these flags, so the frame's
    // links are set to NULL where there is nothing to copy.
    if (rflags & (RF_Return | RF_Suspend)) {
      put(ctx, "   r_f.rslt = r_rslt;\n");
      put(ctx,
          (rflags & RF_Suspend) ? "   r_f.succ_cont = r_s_cont;\n" : "   r_f.succ_cont = NULL;\n");
    } else {
      put(ctx, "   r_f.rslt = NULL;\n");
      put(ctx, "   r_f.succ_cont = NULL;\n");
    }
  } else {
    put(ctx, "   r_f.rslt = r_rslt;\n");
    put(ctx, "   r_f.succ_cont = r_s_cont;\n");
  }
  put(ctx, "#ifdef PatternType\n");
  put(ctx, "   r_f.pattern_cache = NULL;\n");
  put(ctx, "#endif\n");
  put(ctx, "\n");
}

// The frame's descriptors emptied, then the arguments: a procedure invoked
// directly uses its caller's, any other copies them (the extra ones into a
// list); answers the number of descriptors the frame tends.
int emit_proc_args(context &ctx, int a, int p, bool smpl) {
  // a covers the dynamic locals and the temporaries; copied arguments begin at index a.
  out_fmt(ctx, cf(ctx), "   for (i = 0; i < %d; ++i)\n", a);
  put(ctx, "      r_f.t.d[i] = nulldesc;\n");
  int count = a;
  if (smpl) {
    put(ctx, p != 0 ? "   glbl_argp = r_args;\n" : "   glbl_argp = NULL;\n");
  } else {
    int d = std::abs(p);
    int copy = d;
    // A negative p means the last parameter collects the remaining arguments. With p = -3 and a =
    // 4, f is 2: varargs gets r_args[2] onward with r_nargs - 2 as the count and fills t.d[6],
    // then the loop fills t.d[4] and t.d[5]. The emitted i holds that count, so the varargs call
    // must come before the loop reuses i.
    if (p < 0) {
      int f = d - 1;
      const char *cnt = "r_nargs";
      if (f > 0) {
        out_fmt(ctx, cf(ctx), "   i = r_nargs - %d;\n", f);
        cnt = "i";
      }
      out_fmt(ctx, cf(ctx), "   if (%s <= 0)\n", cnt);
      out_fmt(ctx, cf(ctx), "       varargs(NULL, 0, &r_f.t.d[%d]);\n", a + f);
      put(ctx, "   else\n");
      out_fmt(ctx, cf(ctx), "       varargs(&r_args[%d], %s, &r_f.t.d[%d]);\n", f, cnt, a + f);
      copy = f;
    }
    if (copy > 0) {
      out_fmt(ctx, cf(ctx), "   for (i = 0; i < %d; ++i)\n", copy);
      // Arguments the caller did not pass become nulldesc, and surplus ones are ignored unless the
      // varargs branch has collected them.
      put(ctx, "      if (i < r_nargs)\n");
      out_fmt(ctx, cf(ctx), "         DerefAny(&r_args[i], &r_f.t.d[i + %d]);\n", a);
      put(ctx, "      else\n");
      out_fmt(ctx, cf(ctx), "         r_f.t.d[i + %d] = nulldesc;\n", a);
    }
    out_fmt(ctx, cf(ctx), "   glbl_argp = &r_f.t.d[%d];\n", a);
    count = a + d;
  }
  return count;
}

// The frame linked into the tended chain, the line and debug state.
void emit_frame_link(context &ctx, const char *pre, const char *name, int count) {
  // The frame joins the tended chain only after emit_proc_args has given all count descriptors a
  // value; linked earlier, it would expose unset ones to whatever walks the chain.
  out_fmt(ctx, cf(ctx), "   r_f.t.num = %d;\n", count);
  put(ctx, "   r_f.t.previous = tend;\n");
  put(ctx, "   tend = (struct tend_desc *)&r_f.t;\n");
  if (ctx.sw.opt_line_nums) {
    put(ctx, "   r_f.debug.old_line = line_num;\n");
    put(ctx, "   r_f.debug.old_fname = file_name;\n");
  }
  if (ctx.sw.opt_debug) {
    out_fmt(ctx, cf(ctx), "   r_f.debug.proc = (struct b_proc *)&BP%s_%s;\n", pre, name);
    put(ctx, "   if (k_trace) ctrace();\n");
    put(ctx, "   ++k_level;\n\n");
  }
  put(ctx, "\n");
}

}  // namespace

void emit_proc(context &ctx, code_block *first, int reachable) {
  const char *pre = proc_prefix(ctx), *name = proc_name(ctx);
  FILE *h = ctx.out.inclfile;
  // Temporaries are sized by the high-water mark of the work area, so the procedure's code must
  // have been generated before this is read.
  int a = proc_tnd_loc(ctx.sym.cur_proc) + ctx.code.work_areas[WA_Tend].hwm;
  int p = ctx.sym.cur_proc ? ctx.sym.cur_proc->nargs : 0;
  int rflags = ctx.sym.cur_proc ? ctx.sym.cur_proc->ret_flags : 0;
  bool smpl = simple_invoked(ctx, ctx.sym.cur_proc);
  if (first->own_prefix[0] == '\0') take_prefix(ctx, first->own_prefix);
  if (has_initial(ctx.sym.cur_proc)) out_fmt(ctx, h, "static struct init_clause IC%s;\n", pre);
  emit_proc_head(ctx, pre, name, p, rflags, smpl);   // prototype and function head
  emit_proc_entry(ctx, pre, name, p, rflags, smpl);  // locals and the frame's links
  int count = emit_proc_args(ctx, a, p, smpl);       // descriptors and arguments
  emit_frame_link(ctx, pre, name, count);            // the tended chain, line and debug state
  emit_frame_struct(ctx, pre, count, ctx.code.work_areas[WA_Itmp].hwm,
                    ctx.code.work_areas[WA_Dtmp].hwm, ctx.code.work_areas[WA_Sbuf].hwm,
                    ctx.code.work_areas[WA_Cbuf].hwm);  // the frame's structure in the header
  emit_code_list(ctx, &first->head, 1);
  if (reachable) put_end_guard(ctx);
  if (!reachable) {
    put(ctx, "   /*\n");
    put(ctx, "    * unreachable function.\n");
    put(ctx, "    */\n");
    put(ctx, "   syserr(\"procedure ");
    // The name is written through the escaping routine because it stands inside a C string.
    out_c_chars(ctx, cf(ctx), name);
    put(ctx, " was called, but tarkc found no call of it\");\n");
    put(ctx, "   return A_Resume;\n");
  }
  put(ctx, "   }\n");
}

void emit_continuation(context &ctx, code_block *b) {
  FILE *h = ctx.out.inclfile;
  if (b->flags & BF_SigFunc) {
    code_elem *f = b->head.next;
    code_elem *t = f && f->sig ? real_label(ctx, f->sig->target) : nullptr;
    // Several blocks can lead to the same signal, above all once bounded ends share a label. The
    // flag on the label keeps its function from being defined twice. A target that is not a label
    // gets no function here, matching the sig_rsm name in emit_cont_name.
    if (!t || t->kind != cd_label || (t->label_flags & LF_SigWritten)) return;
    uint32_t n = label_number(ctx, t);
    out_fmt(ctx, h, "static int sig_%u (void);\n", n);
    put(ctx, "\n");
    out_fmt(ctx, cf(ctx), "static int sig_%u()\n", n);
    put(ctx, "   {\n");
    out_fmt(ctx, cf(ctx), "   return %u; /* %s */\n", n, comment_of(t));
    put(ctx, "   }\n");
    t->label_flags |= LF_SigWritten;
    return;
  }
  own_prefix_of(ctx, b);
  const char *name = proc_name(ctx);
  out_fmt(ctx, h, "static int P%s_%s (void) __attribute__((unused));\n", b->own_prefix, name);
  put(ctx, "\n");
  out_fmt(ctx, cf(ctx), "static int P%s_%s()\n", b->own_prefix, name);
  put(ctx, "   {\n");
  if (b->flags & BF_CoexprBody) put(ctx, "#ifdef CoExpr\n");
  put(ctx, "   register int r_signal;\n");
  out_fmt(ctx, cf(ctx), "   register struct PF%s_%s *r_pfp;\n", b->frame_prefix, name);
  put(ctx, "   CURTSTATE_AND_CE();\n");
  put(ctx, "\n");
  // The continuation takes no arguments and finds its frame through pfp alone, so pfp must point
  // at a frame of the structure named by frame_prefix whenever it is called.
  out_fmt(ctx, cf(ctx), "   r_pfp  = (struct PF%s_%s *)pfp;\n", b->frame_prefix, name);
  put(ctx, "   (void)r_signal; (void)r_pfp;\n");
  emit_code_list(ctx, &b->head, 0);
  put_end_guard(ctx);
  // In a run-time system built without CoExpr the body is replaced by a run-time error, so the
  // function still exists for the create that names it.
  if (b->flags & BF_CoexprBody) {
    put(ctx, "#else\t\t\t\t\t/* CoExpr */\n");
    put(ctx, "   fatalerr(401, NULL);\n");
    put(ctx, "#endif\t\t\t\t\t/* CoExpr */\n");
  }
  put(ctx, "   }\n");
}

void write_proc_code(context &ctx, proc_entry *proc, int reachable) {
  // The emitters read the current procedure and the shared bound label from the context, so both
  // are set before any text is written.
  ctx.sym.cur_proc = proc;
  ctx.out.out_bound_label = ctx.gen.shared_bound_label;
  if (!ctx.code.first_block) return;
  // The passes change the blocks in place and have to run before emission, optimisation first. An
  // unreachable procedure skips them and its continuations, and gets only its main function.
  if (reachable) opt_code(ctx, ctx.code.first_block);
  if (reachable) keep_word_locals(ctx, proc, ctx.code.first_block);
  emit_proc(ctx, ctx.code.first_block, reachable);
  if (!reachable) return;
  // Blocks whose call count is zero are skipped. The count is read after the passes have run, so
  // it reflects the code as it was written.
  for (code_block *b = ctx.code.first_block->next; b; b = b->next)
    if (b->call_count > 0) emit_continuation(ctx, b);
}

}  // namespace tarkc
