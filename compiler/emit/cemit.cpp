// C output of procedures, continuations and code lists.
#include "compiler/emit/cemit.h"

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

code_elem *out_bound_label = nullptr;

namespace {

uint32_t label_counter = 0;
std::unordered_map<const lit_entry *, const char *> lit_prefixes;

[[noreturn]] void write_failed(FILE *f) {
  const char *name = f == inclfile ? inclfile_name : codefile_name;
  support::quitf("cannot write %s", name ? name : (f == inclfile ? "the header" : "the C file"));
}

// The output of the code being written: the C file.
FILE *cf() { return codefile; }

void put(const char *s) { out_str(codefile, s); }

const char *frame_name(int own) { return own ? "r_f" : "(*r_pfp)"; }

// The label a signal or jump stands for: the bound label for a bounded end.
code_elem *real_label(code_elem *label) {
  if (label && label->kind == cd_label && (label->label_flags & LF_BoundEnd) && out_bound_label)
    return out_bound_label;
  return label;
}

const char *comment_of(code_elem *label) { return label->comment ? label->comment : ""; }

bool has_initial(const proc_entry *p) {
  return p && p->tree && p->tree->nslots > 1 && child(p->tree, 1) &&
         child(p->tree, 1)->kind != N_Empty;
}

bool simple_invoked(const proc_entry *p) {
  gsym_entry *g = p ? gbl_lookup(p->name) : nullptr;
  return g && (g->flags & F_SmplInv);
}

const char *proc_name() { return cur_proc ? cur_proc->name : ""; }
const char *proc_prefix() { return cur_proc ? cur_proc->prefix : ""; }

void own_prefix_of(code_block *b) {
  if (b->own_prefix[0] == '\0') take_prefix(b->own_prefix);
}

void emit_elem(code_elem *e, int own);

// Procedure exit, in terms of r_f.
void emit_exit(bool ret) {
  if (has_initial(cur_proc)) out_fmt(cf(), "   InitLeave(IC%s);\n", proc_prefix());
  if (opt_debug) {
    put("   --k_level;\n");
    put(ret ? "   if (k_trace) rtrace();\n" : "   if (k_trace) failtrace();\n");
  }
  put("   tend = r_f.t.previous;\n");
  put("   pfp = r_f.old_pfp;\n");
  put("   glbl_argp = r_f.old_argp;\n");
  if (opt_line_nums) {
    put("   line_num = r_f.debug.old_line;\n");
    put("   file_name = r_f.debug.old_fname;\n");
  }
  put(ret ? "   return A_Continue;\n" : "   return A_Resume;\n");
}

void emit_suspend(int own) {
  const char *fr = frame_name(own);
  int nparams = cur_proc ? std::abs(cur_proc->nargs) : 0;
  bool smpl = simple_invoked(cur_proc);
  if (has_initial(cur_proc)) out_fmt(cf(), "   InitLeave(IC%s);\n", proc_prefix());
  bool block = nparams > 0 && smpl && !own;
  if (block) {
    put("   {\n");
    put("   dptr r_argp_sav;\n");
    put("\n");
    put("   r_argp_sav = glbl_argp;\n");
  }
  if (opt_debug) {
    put("   --k_level;\n");
    put("   if (k_trace) strace();\n");
  }
  out_fmt(cf(), "   pfp = %s.old_pfp;\n", fr);
  out_fmt(cf(), "   glbl_argp = %s.old_argp;\n", fr);
  if (opt_line_nums) {
    // The frame keeps its own position while the caller runs.
    out_fmt(cf(), "   %s.debug.line = line_num;\n", fr);
    out_fmt(cf(), "   %s.debug.fname = file_name;\n", fr);
    out_fmt(cf(), "   line_num = %s.debug.old_line;\n", fr);
    out_fmt(cf(), "   file_name = %s.debug.old_fname;\n", fr);
  }
  put(own ? "   r_signal = (*r_s_cont)();\n" : "   r_signal = (*r_pfp->succ_cont)();\n");
  put("   if (r_signal != A_Resume) {\n");
  if (own) put("      tend = r_f.t.previous;\n");
  put("      return r_signal;\n");
  put("      }\n");
  out_fmt(cf(), "   pfp = (struct p_frame *)&%s;\n", fr);
  if (nparams == 0)
    put("   glbl_argp = NULL;\n");
  else if (!smpl)
    out_fmt(cf(), "   glbl_argp = &%st.d[%d];\n", own ? "r_f." : "r_pfp->",
            proc_tnd_loc(cur_proc) + work_areas[WA_Tend].hwm);
  else
    put(own ? "   glbl_argp = r_args;\n" : "   glbl_argp = r_argp_sav;\n");
  if (opt_line_nums) {
    // Resumed: the resumer's position is where the procedure goes back to
    // when it leaves again, and its own position comes back.
    out_fmt(cf(), "   %s.debug.old_line = line_num;\n", fr);
    out_fmt(cf(), "   %s.debug.old_fname = file_name;\n", fr);
    out_fmt(cf(), "   line_num = %s.debug.line;\n", fr);
    out_fmt(cf(), "   file_name = %s.debug.fname;\n", fr);
  }
  if (opt_debug) {
    put("   if (k_trace) atrace();\n");
    put("   ++k_level;\n");
  }
  if (block) put("   }\n");
}

void emit_literal(code_elem *e, int own) {
  value_loc *d = e->dest;
  lit_entry *lit = e->lit;
  put("   ");
  emit_loc(d, own);
  if (!lit) return;
  switch (lit->kind) {
    case F_IntLit:
      if (lit->intval != -1) {
        put(".dword = D_Integer;\n   ");
        emit_loc(d, own);
        out_fmt(cf(), ".vword.integr = %ld;\n", lit->intval);
      } else {
        put(".vword.sptr = \"");
        out_c_chars(cf(), lit->image);
        put("\";\n   ");
        emit_loc(d, own);
        out_fmt(cf(), ".dword = %d;\n", static_cast<int>(std::strlen(lit->image)));
        put("   cnv_int(&");
        emit_loc(d, own);
        put(", &");
        emit_loc(d, own);
        put(");\n");
      }
      break;
    case F_RealLit:
      put(".dword = D_Real;\n   ");
      emit_loc(d, own);
      out_fmt(cf(), ".vword.realval = *(double *)&BDR%s;\n", lit_const_prefix(lit));
      break;
    case F_StrLit: {
      put(".vword.sptr = ");
      int n = 0;
      if (lit->length > 0) {
        put("\"");
        // The image holds the literal's bytes, its escapes decoded.
        support::put_c_bytes(cf(), lit->image, lit->length);
        n = lit->length;
        out_check(cf());
        put("\";\n");
      } else {
        put("strfree;\n");
      }
      put("   ");
      emit_loc(d, own);
      out_fmt(cf(), ".dword = %d;\n", n);
      break;
    }
    case F_CsetLit:
      put(".dword = D_Cset;\n   ");
      emit_loc(d, own);
      out_fmt(cf(), ".vword.bptr = (union block *)&BDC%s;\n", lit_const_prefix(lit));
      break;
    default: break;
  }
}

// ---- The signal dispatch ----

bool is_pass_through(const sig_case *c) {
  return c->action && c->action->kind == cd_ret_signal && c->action->sig &&
         c->action->sig->target == c->signal;
}
bool is_break(const sig_case *c) { return c->action && c->action->kind == cd_break; }

// Cases over one action.
struct case_group {
  code_elem *action;
  std::vector<sig_case *> cases;
};

bool same_action(const code_elem *a, const code_elem *b) {
  if (!a || !b || a->kind != b->kind) return false;
  switch (a->kind) {
    case cd_ret_signal: return a->sig && b->sig && a->sig->target == b->sig->target;
    case cd_break: return true;
    case cd_goto: return a->target == b->target;
    default: return false;
  }
}

void emit_action(code_elem *action, int own) {
  if (action) emit_elem(action, own);
}

// Writes the tested value: the call itself, or r_signal.
struct tested {
  code_elem *call;  // null: r_signal
  int own;
  void put_it() const {
    if (call)
      emit_call(call, own);
    else
      put("r_signal");
  }
};

void emit_two_way(const tested &x, const std::vector<case_group> &groups, int e, int own) {
  const case_group &g = groups[0];
  put("   if (");
  x.put_it();
  put(g.action && g.action->kind == cd_break ? " != " : " == ");
  emit_signal(g.cases[0]->signal);
  put(")\n   ");
  if (g.action && g.action->kind == cd_break) {
    put("   return r_signal;\n");
    return;
  }
  emit_action(g.action, own);
  if (groups.size() > 1) {
    put("   else\n   ");
    emit_action(groups[1].action, own);
  } else if (e == 2) {
    put("   else\n");
    put("       return r_signal;\n");
  }
}

void emit_not_q(const tested &x, const std::vector<case_group> &groups, code_elem *q, int own) {
  put("   if (");
  x.put_it();
  put(" != ");
  emit_signal(q);
  put(") {\n   ");
  emit_action(groups[0].action, own);
  put("      }\n");
}

void emit_switch_body(const std::vector<case_group> &groups, int e, int own) {
  put(") {\n");
  for (const case_group &g : groups) {
    for (sig_case *c : g.cases) {
      put("      case ");
      emit_signal(c->signal);
      put(":\n");
    }
    put("      ");
    emit_action(g.action, own);
  }
  if (e == 2) {
    put("      default:\n");
    put("         return r_signal;\n");
  }
  put("      }\n");
}

// The test of a call's signal (a two-way test, a test of one signal, or a
// switch) over r_signal, where the call was stored there first.
void emit_tested_r_signal(const std::vector<case_group> &groups, int k, int l, int j, int e,
                          code_elem *q, int own) {
  tested x{nullptr, own};
  if (k == 2) {
    emit_two_way(x, groups, e, own);
  } else if (l == 2 && j == 1) {
    emit_not_q(x, groups, q, own);
  } else {
    put("   switch (r_signal");
    emit_switch_body(groups, e, own);
  }
}

void emit_dispatch(code_elem *c, int own) {
  bool check = (c->call_flags & 2) != 0;
  if (!opt_switch) {
    put("   r_signal = ");
    emit_call(c, own);
    put(";\n");
    if (check) emit_frame_check(own);
    put("   switch (r_signal) {\n");
    for (sig_case *s = c->cases; s; s = s->next) {
      put("      case ");
      emit_signal(s->signal);
      put(":\n      ");
      emit_action(s->action, own);
    }
    put("      }\n");
    return;
  }
  if (!c->cases) {
    if (check) {
      put("   r_signal = ");
      emit_call(c, own);
      put(";\n");
      emit_frame_check(own);
    } else {
      put("   ");
      emit_call(c, own);
      put(";\n");
    }
    return;
  }
  int i = 0, j = 0;
  code_elem *q = nullptr;
  for (sig_case *s = c->cases; s; s = s->next) {
    if (is_pass_through(s)) i++;
    if (is_break(s)) {
      j++;
      q = s->signal;
    }
  }
  int e = (j > 0 && j >= i) ? 1 : (i >= 2 ? 2 : 0);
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
      groups.insert(groups.begin(), case_group{s->action, {s}});
      l++;
    }
  }
  if (check) {
    put("   r_signal = ");
    emit_call(c, own);
    put(";\n");
    emit_frame_check(own);
    if (l == 0) return;
    if (l == 1) {
      if (k == i || e == 2)
        put("   return r_signal;\n");
      else if (e != 1 && !groups.empty())
        emit_action(groups[0].action, own);
      return;
    }
    emit_tested_r_signal(groups, k, l, j, e, q, own);
    return;
  }
  if (l == 0) {
    put("   ");
    emit_call(c, own);
    put(";\n");
    return;
  }
  if (l == 1) {
    if (k == i || e == 2) {
      put("   return ");
      emit_call(c, own);
      put(";\n");
    } else {
      put("   ");
      emit_call(c, own);
      put(";\n");
      if (e != 1 && !groups.empty()) emit_action(groups[0].action, own);
    }
    return;
  }
  if (e != 2) {
    tested x{c, own};
    if (k == 2) {
      emit_two_way(x, groups, e, own);
    } else if (j == 1 && l == 2) {
      emit_not_q(x, groups, q, own);
    } else {
      put("   switch (");
      emit_call(c, own);
      emit_switch_body(groups, e, own);
    }
    return;
  }
  put("   r_signal = ");
  emit_call(c, own);
  put(";\n");
  emit_tested_r_signal(groups, k, l, j, e, q, own);
}

void emit_elem(code_elem *e, int own) {
  switch (e->kind) {
    case cd_head:
    case cd_resume:
    case cd_continue:
    case cd_fall_thru: break;
    case cd_named_var:
      put("   ");
      emit_loc(e->dest, own);
      put(".dword = D_Var;\n   ");
      emit_loc(e->dest, own);
      put(".vword.descptr = &");
      emit_named_var(e->var, own);
      put(";\n");
      break;
    case cd_call: emit_dispatch(e, own); break;
    case cd_ret_signal: {
      code_elem *t = e->sig ? real_label(e->sig->target) : nullptr;
      if (!t || t->kind != cd_label) {
        put("   return A_Resume;\n");
      } else {
        uint32_t n = label_number(t);
        out_fmt(cf(), "   return %u; /* %s */\n", n, comment_of(t));
      }
      break;
    }
    case cd_goto: {
      code_elem *t = e->target;
      // A jump out of a bracketed element carries the loads of the C
      // variables (cwords.h).
      if (e->args) {
        put("   {\n   ");
        emit_text(e->args, own);
        put("\n");
      }
      out_fmt(cf(), "   goto L%u /* %s */;\n", label_number(t), comment_of(t));
      if (e->args) put("   }\n");
      break;
    }
    case cd_label:
      if (e->refs >= 1) out_fmt(cf(), "L%u: ; /* %s */\n", label_number(e), comment_of(e));
      break;
    case cd_literal: emit_literal(e, own); break;
    case cd_proc_fail: emit_exit(false); break;
    case cd_proc_return: emit_exit(true); break;
    case cd_proc_suspend: emit_suspend(own); break;
    case cd_break: put("   break;\n"); break;
    case cd_open_brace: put("   {\n"); break;
    case cd_close_brace: put("   }\n"); break;
    case cd_create:
      put("   ");
      emit_loc(e->dest, own);
      put(".vword.bptr = (union block *)create(");
      emit_cont_name(e->body);
      // The bytes of the body's frame structure after its descriptors.
      {
        const char *bp = e->body ? e->body->frame_prefix : "";
        int nd =
            e->body_ntend + proc_tnd_loc(cur_proc) + (cur_proc ? std::abs(cur_proc->nargs) : 0);
        out_fmt(cf(), ", (struct b_proc *)&BP%s_%s, %d, ", proc_prefix(), proc_name(),
                e->body_ntend);
        out_fmt(cf(),
                "(int)(sizeof(struct PF%s_%s) - offsetof(struct PF%s_%s, t.d) - sizeof(struct "
                "descrip) * %d));\n",
                bp, proc_name(), bp, proc_name(), nd > 0 ? nd : 1);
      }
      put("   ");
      emit_loc(e->dest, own);
      put(".dword = D_Coexpr;\n");
      break;
    case cd_if:
      put("   if (");
      emit_text(e->cond, own);
      put(")\n   ");
      emit_action(e->then, own);
      break;
    case cd_src_loc:
      if (e->file) {
        put("   file_name = \"");
        out_c_chars(cf(), e->file);
        put("\";\n");
      }
      if (e->line) out_fmt(cf(), "   line_num = %d;\n", e->line);
      break;
    case cd_text:
      put("   ");
      emit_text(e, own);
      put("\n");
      break;
    default: break;
  }
}

}  // namespace

void out_str(FILE *f, const char *s) {
  if (std::fputs(s, f) < 0 || std::ferror(f)) write_failed(f);
}

void out_fmt(FILE *f, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vfprintf(f, fmt, ap);
  va_end(ap);
  if (n < 0 || std::ferror(f)) write_failed(f);
}

void out_check(FILE *f) {
  if (std::ferror(f)) write_failed(f);
}

void out_c_chars(FILE *f, const char *bytes) {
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
    if (r < 0) write_failed(f);
    after_q = q;
  }
  out_check(f);
}

int proc_tnd_loc(const proc_entry *proc) { return proc ? proc->ndynam : 0; }

uint32_t label_number(code_elem *label) {
  if (label->label_num == 0) label->label_num = ++label_counter;
  return label->label_num;
}

const char *lit_const_prefix(const lit_entry *lit) {
  auto it = lit_prefixes.find(lit);
  return it == lit_prefixes.end() ? "" : it->second;
}

void set_lit_const_prefix(const lit_entry *lit, const char *prefix) {
  lit_prefixes[lit] = support::salloc(prefix);
}

void reset_emit() {
  label_counter = 0;
  lit_prefixes.clear();
  out_bound_label = nullptr;
}

void emit_signal(code_elem *s) {
  if (s == &resume_elem || s->kind == cd_resume) {
    put("A_Resume");
  } else if (s == &continue_elem || s->kind == cd_continue) {
    put("A_Continue");
  } else if (s == &fallthru_elem || s->kind == cd_fall_thru) {
    put("A_FallThru");
  } else {
    code_elem *l = real_label(s);
    out_fmt(cf(), "%u /* %s */", label_number(l), comment_of(l));
  }
}

void emit_cont_name(code_block *b) {
  if (b->flags & BF_SigFunc) {
    code_elem *f = b->head.next;
    code_elem *t = f && f->sig ? real_label(f->sig->target) : nullptr;
    if (!t || t->kind != cd_label)
      put("sig_rsm");
    else
      out_fmt(cf(), "sig_%u", label_number(t));
    return;
  }
  own_prefix_of(b);
  out_fmt(cf(), "P%s_%s", b->own_prefix, proc_name());
}

void emit_named_var(lsym_entry *v, int own) {
  if (v->flags & F_Dynamic)
    out_fmt(cf(), "%s.t.d[%ld]", frame_name(own), v->val.index);
  else if (v->flags & F_Static)
    out_fmt(cf(), "statics[%ld]", v->val.index);
  else if (v->flags & F_Argument)
    out_fmt(cf(), "glbl_argp[%ld]", v->val.index);
  else
    out_fmt(cf(), "globals[%d]", v->val.global ? v->val.global->index : 0);
  out_fmt(cf(), " /* %s */", v->name);
}

void emit_loc(value_loc *l, int own) {
  if (l->access == acc_bptr && l->bstruct) out_fmt(cf(), "(*(struct %s **)&", l->bstruct);
  if (l->access == acc_addr) put("(&");
  switch (l->kind) {
    case vl_named_var: emit_named_var(l->u.var, own); break;
    case vl_tmp:
      out_fmt(cf(), "%s.t.d[%d]", frame_name(own), l->u.ival + proc_tnd_loc(cur_proc));
      break;
    case vl_itmp: out_fmt(cf(), "%s.i%d", frame_name(own), l->u.ival); break;
    case vl_dtmp: out_fmt(cf(), "%s.d%d", frame_name(own), l->u.ival); break;
    case vl_proc_result: put(own ? "(*r_rslt)" : "(*r_pfp->rslt)"); break;
    case vl_int_const: out_fmt(cf(), "%d", l->u.ival); break;
    case vl_c_var: put(l->u.cname ? l->u.cname : ""); break;
    case vl_ignore: put("trashcan"); break;
    default: break;
  }
  switch (l->access) {
    case acc_sptr: put(".vword.sptr"); break;
    case acc_bptr:
      put(".vword.bptr");
      if (l->bstruct) put(")");
      break;
    case acc_integr: put(".vword.integr"); break;
    case acc_addr: put(")"); break;
    default: break;
  }
}

void emit_text(code_elem *t, int own) {
  for (text_operand *o = t->ops; o && o->kind != ta_end; o++) {
    switch (o->kind) {
      case ta_str:
        if (o->u.str) put(o->u.str);
        break;
      case ta_loc: emit_loc(o->u.loc, own); break;
      case ta_int: out_fmt(cf(), "%d", o->u.ival); break;
      case ta_succ_cont: put(own ? "r_s_cont" : "r_pfp->succ_cont"); break;
      case ta_sbuf: out_fmt(cf(), "%s.sbuf[%d]", frame_name(own), o->u.ival); break;
      case ta_cbuf: out_fmt(cf(), "&(%s.cbuf[%d])", frame_name(own), o->u.ival); break;
      case ta_text:
        if (o->u.text) emit_text(o->u.text, own);
        break;
      default: break;
    }
  }
}

void emit_call(code_elem *c, int own) {
  if (!c->fname) {
    emit_cont_name(c->cont);
    put("()");
    return;
  }
  out_fmt(cf(), "%s(", c->fname);
  if (c->args) emit_text(c->args, own);
  if (c->cont) {
    if (c->args) put(", ");
    emit_cont_name(c->cont);
  } else if (c->call_flags & 1) {
    if (c->args) put(", ");
    put("(continuation)NULL");
  }
  put(")");
}

void emit_frame_check(int own) {
  if (own) {
    put("   if (pfp != (struct p_frame *)&r_f) {\n");
    put("      tend = r_f.t.previous;\n");
  } else {
    put("   if (pfp != (struct p_frame *)r_pfp) {\n");
  }
  put("      return r_signal;\n");
  put("      }\n");
}

void emit_code_list(code_elem *first, int own) {
  for (code_elem *e = first; e; e = e->next) emit_elem(e, own);
}

void emit_frame_struct(const char *prefix, int n, int ni, int nd, int ns, int nc) {
  FILE *h = inclfile;
  out_str(h, "\n");
  out_fmt(h, "struct PF%s_%s {\n", prefix, proc_name());
  out_str(h, "   struct p_frame *old_pfp;\n");
  out_str(h, "   dptr old_argp;\n");
  out_str(h, "   dptr rslt;\n");
  out_str(h, "   continuation succ_cont;\n");
  out_str(h, "#ifdef PatternType\n");
  out_str(h, "   struct b_table *pattern_cache;\n");
  out_str(h, "#endif\n");
  out_str(h, "   struct {\n");
  out_str(h, "      struct tend_desc *previous;\n");
  out_str(h, "      int num;\n");
  out_fmt(h, "      struct descrip d[%d];\n", n > 0 ? n : 1);
  out_str(h, "      } t;\n");
  if (opt_line_nums) out_str(h, "   struct debug debug;\n");
  for (int i = 0; i < ni; i++) out_fmt(h, "   word i%d;\n", i);
  for (int i = 0; i < nd; i++) out_fmt(h, "   double d%d;\n", i);
  if (ns > 0) out_fmt(h, "   char sbuf[%d][MaxCvtLen];", ns);
  if (nc > 0) out_fmt(h, "   struct b_cset cbuf[%d];", nc);
  out_str(h, "   };\n");
}

// The end of a function's code: every path returns or jumps before it, so
// reaching it is an internal error, never a return of whatever the C leaves.
void put_end_guard() { put("   syserr(\"control reached the end of a compiled function\");\n"); }

namespace {

// A procedure's prototype in the header and its function's head: the
// parameters of a procedure invoked directly are only those it uses.
void emit_proc_head(const char *pre, const char *name, int p, int rflags, bool smpl) {
  FILE *h = inclfile;
  put("\n");
  if (smpl) {
    out_fmt(h, "static int P%s_%s (", pre, name);
    out_fmt(cf(), "static int P%s_%s(", pre, name);
    bool any = false;
    if (p != 0) {
      out_str(h, "dptr r_args");
      put("r_args");
      any = true;
    }
    if (rflags & (RF_Return | RF_Suspend)) {
      out_fmt(h, "%sdptr r_rslt", any ? ", " : "");
      out_fmt(cf(), "%sr_rslt", any ? ", " : "");
      any = true;
    }
    if (rflags & RF_Suspend) {
      out_fmt(h, "%scontinuation r_s_cont", any ? ", " : "");
      out_fmt(cf(), "%sr_s_cont", any ? ", " : "");
      any = true;
    }
    if (!any) out_str(h, "void");
    out_str(h, ") __attribute__((unused));\n");
    put(")\n");
    if (p != 0) put("dptr r_args;\n");
    if (rflags & (RF_Return | RF_Suspend)) put("dptr r_rslt;\n");
    if (rflags & RF_Suspend) put("continuation r_s_cont;\n");
  } else {
    out_fmt(cf(), "static int P%s_%s(r_nargs, r_args, r_rslt, r_s_cont)\n", pre, name);
    put("int r_nargs;\n");
    put("dptr r_args;\n");
    put("dptr r_rslt;\n");
    put("continuation r_s_cont;\n");
  }
}

// The function's locals and the frame's links: the caller's frame and
// argument pointer, the result and the continuation.
void emit_proc_entry(const char *pre, const char *name, int p, int rflags, bool smpl) {
  put("{\n");
  out_fmt(cf(), "   struct PF%s_%s r_f;\n", pre, name);
  put("   register int r_signal;\n");
  put("   int i;\n");
  put("\n");
  put("   CURTSTATE_AND_CE();\n");
  put("   CStackCheck(&r_f);\n");
  put("   (void)r_signal;\n");
  if (!smpl)
    put("   (void)r_nargs; (void)r_args; (void)r_rslt; (void)r_s_cont;\n");
  else if (p != 0)
    put("   (void)r_args;\n");
  put("   r_f.old_pfp = pfp;\n");
  put("   pfp = (struct p_frame *)&r_f;\n");
  put("   r_f.old_argp = glbl_argp;\n");
  if (smpl) {
    if (rflags & (RF_Return | RF_Suspend)) {
      put("   r_f.rslt = r_rslt;\n");
      put((rflags & RF_Suspend) ? "   r_f.succ_cont = r_s_cont;\n" : "   r_f.succ_cont = NULL;\n");
    } else {
      put("   r_f.rslt = NULL;\n");
      put("   r_f.succ_cont = NULL;\n");
    }
  } else {
    put("   r_f.rslt = r_rslt;\n");
    put("   r_f.succ_cont = r_s_cont;\n");
  }
  put("#ifdef PatternType\n");
  put("   r_f.pattern_cache = NULL;\n");
  put("#endif\n");
  put("\n");
}

// The frame's descriptors emptied, then the arguments: a procedure invoked
// directly uses its caller's, any other copies them (the extra ones into a
// list); answers the number of descriptors the frame tends.
int emit_proc_args(int a, int p, bool smpl) {
  out_fmt(cf(), "   for (i = 0; i < %d; ++i)\n", a);
  put("      r_f.t.d[i] = nulldesc;\n");
  int count = a;
  if (smpl) {
    put(p != 0 ? "   glbl_argp = r_args;\n" : "   glbl_argp = NULL;\n");
  } else {
    int d = std::abs(p);
    int copy = d;
    if (p < 0) {
      int f = d - 1;
      const char *cnt = "r_nargs";
      if (f > 0) {
        out_fmt(cf(), "   i = r_nargs - %d;\n", f);
        cnt = "i";
      }
      out_fmt(cf(), "   if (%s <= 0)\n", cnt);
      out_fmt(cf(), "       varargs(NULL, 0, &r_f.t.d[%d]);\n", a + f);
      put("   else\n");
      out_fmt(cf(), "       varargs(&r_args[%d], %s, &r_f.t.d[%d]);\n", f, cnt, a + f);
      copy = f;
    }
    if (copy > 0) {
      out_fmt(cf(), "   for (i = 0; i < %d; ++i)\n", copy);
      put("      if (i < r_nargs)\n");
      out_fmt(cf(), "         DerefAny(&r_args[i], &r_f.t.d[i + %d]);\n", a);
      put("      else\n");
      out_fmt(cf(), "         r_f.t.d[i + %d] = nulldesc;\n", a);
    }
    out_fmt(cf(), "   glbl_argp = &r_f.t.d[%d];\n", a);
    count = a + d;
  }
  return count;
}

// The frame linked into the tended chain, the line and debug state.
void emit_frame_link(const char *pre, const char *name, int count) {
  out_fmt(cf(), "   r_f.t.num = %d;\n", count);
  put("   r_f.t.previous = tend;\n");
  put("   tend = (struct tend_desc *)&r_f.t;\n");
  if (opt_line_nums) {
    put("   r_f.debug.old_line = line_num;\n");
    put("   r_f.debug.old_fname = file_name;\n");
  }
  if (opt_debug) {
    out_fmt(cf(), "   r_f.debug.proc = (struct b_proc *)&BP%s_%s;\n", pre, name);
    put("   if (k_trace) ctrace();\n");
    put("   ++k_level;\n\n");
  }
  put("\n");
}

}  // namespace

void emit_proc(code_block *first, int reachable) {
  const char *pre = proc_prefix(), *name = proc_name();
  FILE *h = inclfile;
  int a = proc_tnd_loc(cur_proc) + work_areas[WA_Tend].hwm;
  int p = cur_proc ? cur_proc->nargs : 0;
  int rflags = cur_proc ? cur_proc->ret_flags : 0;
  bool smpl = simple_invoked(cur_proc);
  if (first->own_prefix[0] == '\0') take_prefix(first->own_prefix);
  if (has_initial(cur_proc)) out_fmt(h, "static struct init_clause IC%s;\n", pre);
  emit_proc_head(pre, name, p, rflags, smpl);   // prototype and function head
  emit_proc_entry(pre, name, p, rflags, smpl);  // locals and the frame's links
  int count = emit_proc_args(a, p, smpl);       // descriptors and arguments
  emit_frame_link(pre, name, count);            // the tended chain, line and debug state
  emit_frame_struct(pre, count, work_areas[WA_Itmp].hwm, work_areas[WA_Dtmp].hwm,
                    work_areas[WA_Sbuf].hwm,
                    work_areas[WA_Cbuf].hwm);  // the frame's structure in the header
  emit_code_list(&first->head, 1);
  if (reachable) put_end_guard();
  if (!reachable) {
    put("   /*\n");
    put("    * unreachable function.\n");
    put("    */\n");
    put("   syserr(\"procedure ");
    out_c_chars(cf(), name);
    put(" was called, but tarkc found no call of it\");\n");
    put("   return A_Resume;\n");
  }
  put("   }\n");
}

void emit_continuation(code_block *b) {
  FILE *h = inclfile;
  if (b->flags & BF_SigFunc) {
    code_elem *f = b->head.next;
    code_elem *t = f && f->sig ? real_label(f->sig->target) : nullptr;
    if (!t || t->kind != cd_label || (t->label_flags & LF_SigWritten)) return;
    uint32_t n = label_number(t);
    out_fmt(h, "static int sig_%u (void);\n", n);
    put("\n");
    out_fmt(cf(), "static int sig_%u()\n", n);
    put("   {\n");
    out_fmt(cf(), "   return %u; /* %s */\n", n, comment_of(t));
    put("   }\n");
    t->label_flags |= LF_SigWritten;
    return;
  }
  own_prefix_of(b);
  const char *name = proc_name();
  out_fmt(h, "static int P%s_%s (void) __attribute__((unused));\n", b->own_prefix, name);
  put("\n");
  out_fmt(cf(), "static int P%s_%s()\n", b->own_prefix, name);
  put("   {\n");
  if (b->flags & BF_CoexprBody) put("#ifdef CoExpr\n");
  put("   register int r_signal;\n");
  out_fmt(cf(), "   register struct PF%s_%s *r_pfp;\n", b->frame_prefix, name);
  put("   CURTSTATE_AND_CE();\n");
  put("\n");
  out_fmt(cf(), "   r_pfp  = (struct PF%s_%s *)pfp;\n", b->frame_prefix, name);
  put("   (void)r_signal; (void)r_pfp;\n");
  emit_code_list(&b->head, 0);
  put_end_guard();
  if (b->flags & BF_CoexprBody) {
    put("#else\t\t\t\t\t/* CoExpr */\n");
    put("   fatalerr(401, NULL);\n");
    put("#endif\t\t\t\t\t/* CoExpr */\n");
  }
  put("   }\n");
}

void write_proc_code(proc_entry *proc, int reachable) {
  cur_proc = proc;
  out_bound_label = shared_bound_label;
  if (!first_block) return;
  if (reachable) opt_code(first_block);
  if (reachable) keep_word_locals(proc, first_block);
  emit_proc(first_block, reachable);
  if (!reachable) return;
  for (code_block *b = first_block->next; b; b = b->next)
    if (b->call_count > 0) emit_continuation(b);
}

}  // namespace tarkc
