// Invocation of every kind of callable value: Velmar procedures (a frame is
// pushed and the loop continues in the callee), built-in functions,
// operators and record constructors (the loop calls their entry), integers
// (argument selection), strings (the procedure they name) and objects
// (a method reference left below the object by the field reference).
#include <cstring>

#include "vm/builtins/bitable.h"
#include "vm/interp/interp.h"
#include "vm/services/coexpr.h"
#include "vm/services/trace.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/events.h"
#include "vm/values/region.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

constexpr uword MarkedProc = D_Proc | 0x40;
// The words a push keeps free below the stack boundary.
constexpr word Cushion = 64;

inline void do_deref(dptr d) {
  if (is_var(*d)) rt().deref(d, d);
}

// A record that is an object: its type binds methods, or its fields say so.
bool is_object(const descrip &d) {
  if (d.dword != D_Record) return false;
  b_record *r = &d.vword.bptr->record;
  b_proc *c = r->recdesc;
  if (c->local_count == -3) return true;
  word n = c->param_count;
  if (n <= 0) return false;
  auto named = [](const descrip &s, const char *t) {
    size_t l = strlen(t);
    return is_qual(s) && static_cast<size_t>(str_len(s)) == l && memcmp(str_loc(s), t, l) == 0;
  };
  return named(c->local_names[0], "__s") || named(c->local_names[0], "__m") ||
         named(c->local_names[n - 1], "__m");
}

// Pushes nulls until the stack holds `want` arguments after cargp.
bool push_nulls(b_coexpr *ce, int have, int want) {
  if (want <= have) return true;
  word *sp = ce->sp;
  if (sp + 2 * (want - have) + Cushion > ce->boundary) return false;
  for (int i = have; i < want; i++) {
    sp[1] = static_cast<word>(D_Null);
    sp[2] = 0;
    sp += 2;
  }
  ce->sp = sp;
  return true;
}

}  // namespace

extern "C" int varargs_to_list(int n, dptr p) {
  tended<1> saved;
  saved[0] = p[-1];
  b_listhdr *h = rt().new_list(n, static_cast<uword>(n));
  if (h == nullptr) {
    p[-1] = saved[0];
    return RC_ERROR;
  }
  b_listelem *e = &h->first_blk->lelem;
  for (int i = 0; i < n; i++) e->slots[i] = p[i];
  *p = mk_blk(D_List, reinterpret_cast<union block *>(h));
  p[-1] = saved[0];
  return RC_OK;
}

namespace {

// The outcome of resolving the callable: a procedure value, or an
// invocation already finished (I_Continue, I_Fail).
constexpr int Resolved = 0;

// A co-expression called like a function: its arguments travel as one
// list, and what it transmits back is the call's result.
int invoke_coexpr(b_coexpr *ce, dptr cargp, int nargs) {
  for (int i = 1; i <= nargs; i++) do_deref(&cargp[i]);
  if (nargs == 0 && !push_nulls(ce, 0, 1)) stack_overflow();
  if (varargs_to_list(nargs, cargp + 1) != RC_OK) {
    err_msg(0, nullptr);
    return I_Fail;
  }
  ce->sp = reinterpret_cast<word *>(cargp + 1) + 1;
  b_coexpr *target = reinterpret_cast<b_coexpr *>(cargp->vword.bptr);
  int rc = activate(cargp + 1, target, cargp);
  cur_tstate()->c->sp = reinterpret_cast<word *>(cargp) + 1;
  return rc == A_Resume ? I_Fail : I_Continue;
}

// Resolves the callable value below the *nargs arguments at the top of the
// stack into a procedure value in place (*cargp_out: the argument area):
// a string names a procedure, an object takes the method reference left
// below it (one more argument). An integer selects an argument and a
// co-expression is activated: the invocation is then finished here, as it
// is when the value cannot be called (error 106).
int resolve_callable(threadstate *ts, int *nargs_io, dptr *cargp_out) {
  b_coexpr *ce = ts->c;
  int nargs = *nargs_io;
  dptr cargp;
again:
  cargp =
      reinterpret_cast<dptr>(reinterpret_cast<char *>(ce->sp) - 8 - 16 * static_cast<word>(nargs));
  ts->op_nargs = nargs;
  ts->op_argp = cargp;
  do_deref(cargp);

  if (cargp->dword == D_Coexpr) return invoke_coexpr(ce, cargp, nargs);

  if (cargp->dword != D_Proc) {
    int64_t i;
    if (cargp->dword == D_Integer ||
        (!is_object(*cargp) && cargp->dword != D_Record && cnv_c_int(cargp, &i))) {
      if (cargp->dword == D_Integer) i = cargp->vword.integr;
      *cargp = mk_int(i);
      word k = norm_pos(i, nargs);
      if (k == RC_NOCNV || k > nargs) return I_Fail;
      *cargp = cargp[k];
      ce->sp = reinterpret_cast<word *>(cargp) + 1;
      return I_Continue;
    }
    char buf[MaxCvtLen];
    descrip s = *cargp;
    if (is_qual(s) || (cargp->dword != D_Record && cnv_tstr(buf, &s, &s))) {
      b_proc *b = find_proc(&s, nargs);
      if (b == nullptr) {
        *cargp = s;
        err_msg(106, &s);
        return I_Fail;
      }
      *cargp = mk_blk(D_Proc, reinterpret_cast<union block *>(b));
    } else if (is_object(*cargp)) {
      dptr below = cargp - 1;
      if (below->dword == MarkedProc && reinterpret_cast<word *>(below) >= ce->stack_base) {
        below->dword = D_Proc;
        nargs += 1;
        goto again;
      }
      err_msg(106, cargp);
      return I_Fail;
    } else {
      err_msg(106, cargp);
      return I_Fail;
    }
  }
  *nargs_io = nargs;
  *cargp_out = cargp;
  return Resolved;
}

// Fits the *nargs arguments above cargp to procedure block bp: dereferenced
// unless bp takes variables, cut or padded with nulls to a fixed count; a
// Velmar procedure with a variable count gets the extra arguments as one
// list, a built-in at least its leading parameters. False after an error
// (the list could not be made).
bool fit_arguments(b_coexpr *ce, b_proc *bp, dptr cargp, int *nargs_io) {
  int nargs = *nargs_io;
  if (bp->static_count >= 0)
    for (int i = 1; i <= nargs; i++) do_deref(&cargp[i]);

  word p = bp->param_count;
  if (p >= 0) {
    if (nargs > p) {
      ce->sp -= 2 * (nargs - p);
      nargs = static_cast<int>(p);
    } else if (!push_nulls(ce, nargs, static_cast<int>(p))) {
      stack_overflow();
    } else {
      nargs = static_cast<int>(p);
    }
  } else if (bp->local_count >= 0) {
    int fixed = static_cast<int>(-p - 1);
    if (nargs < fixed) {
      if (!push_nulls(ce, nargs, fixed)) stack_overflow();
      nargs = fixed;
    }
    int extra = nargs - fixed;
    if (extra == 0) {
      if (!push_nulls(ce, nargs, nargs + 1)) stack_overflow();
    }
    if (varargs_to_list(extra, cargp + fixed + 1) != RC_OK) {
      err_msg(0, nullptr);
      return false;
    }
    nargs = fixed + 1;
    ce->sp = reinterpret_cast<word *>(cargp + nargs) + 1;
  } else {
    int fixed = static_cast<int>(-p - 1);
    if (nargs < fixed) {
      if (!push_nulls(ce, nargs, fixed)) stack_overflow();
      nargs = fixed;
    }
  }
  *nargs_io = nargs;
  return true;
}

// Calls the Velmar procedure bp with the nargs arguments of cargp: pushes
// its frame and null locals; the loop goes on at the procedure's entry.
void push_proc_frame(threadstate *ts, b_proc *bp, dptr cargp, int nargs) {
  b_coexpr *ce = ts->c;
  program_state *prog = cur_program;
  word nlocals = bp->local_count;
  word *sp = ce->sp;
  if (sp + 2 * nlocals + ProcFrameWords + Cushion > ce->boundary) stack_overflow();
  proc_frame *f = pframe(sp + 1);
  f->nargs = nargs;
  f->pfp = pframe(ce->pfp);
  f->efp = eframe(ce->efp);
  f->gfp = gframe(ce->gfp);
  f->argp = ts->glbl_argp;
  f->ipc = ce->ipc;
  f->ilevel = ce->ilevel;
  f->scan_env = nullptr;
  f->pattern_cache = nullptr;
  sp += ProcFrameWords;
  ts->glbl_argp = cargp;
  ce->pfp = frame_words(f);
  ce->sp = sp;
  if (prog->kywd_trc.vword.integr != 0) {
    if (prog->kywd_trc.vword.integr > 0) prog->kywd_trc.vword.integr--;
    ctrace(cargp, nargs);
  }
  ce->efp = nullptr;
  ce->gfp = nullptr;
  ce->ipc = bp->entry.icode;
  for (word i = 0; i < nlocals; i++) {
    sp[1] = static_cast<word>(D_Null);
    sp[2] = 0;
    sp += 2;
  }
  ce->sp = sp;
  ts->k_level++;
}

}  // namespace

extern "C" int do_invoke(int nargs, dptr *argp_out, int32_t *nargs_out, threadstate *ts) {
  dptr cargp;
  int rc = resolve_callable(ts, &nargs, &cargp);
  if (rc != Resolved) return rc;
  b_proc *bp = &cargp->vword.bptr->proc;
  if (!fit_arguments(ts->c, bp, cargp, &nargs)) return I_Fail;
  ts->op_nargs = nargs;
  if (bp->local_count < 0) {
    // A built-in function, an operator or a record constructor: the loop
    // calls its entry.
    *argp_out = cargp;
    *nargs_out = nargs;
    bool counted = bp->param_count < 0 || bp->local_count == -2 || bp->local_count == -3;
    if (!is_null(cur_program->eventmask)) ev_report_int(cur_program, E_BuiltinCall, 61);
    return counted ? I_CallEntryN : I_CallEntry;
  }
  push_proc_frame(ts, bp, cargp, nargs);
  if (!is_null(cur_program->eventmask)) ev_report(cur_program, E_ProcCall, cargp);
  return I_Continue;
}
