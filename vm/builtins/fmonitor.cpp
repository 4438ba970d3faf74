// The monitor's built-in functions: EvGet (run the watched program to its
// next event), EvSend (send an event to a co-expression) and istate (the
// interpreter registers of a co-expression).
#include <cstring>

#include "vm/builtins/routines.h"
#include "vm/services/coexpr.h"
#include "vm/services/monitor.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/evcodes.h"
#include "vm/values/pstate.h"
#include "vm/values/rtsupport.h"
#include "vm/values/tend.h"

namespace {

inline b_coexpr *coexpr_of(const descrip &d) { return reinterpret_cast<b_coexpr *>(d.vword.bptr); }

}  // namespace

extern "C" {

// EvGet(c, T, flag): c the event mask (null: every code), T the value mask
// (null or a table). Produces the next event's code; fails when the watched
// program has ended.
int f_evget(dptr a) {
  program_state *w = cur_program;
  tended<1> mask;
  if (is_null(a[1])) {
    mask[0] = mk_blk(D_Cset, reinterpret_cast<union block *>(&k_cset));
  } else if (!rt().cnv_cset(&a[1], &mask[0])) {
    return rt_raise(104, &a[1]);
  }
  if (!is_null(a[2]) && a[2].dword != D_Table) return rt_raise(124, &a[2]);
  // (Threads keep their mutexes: the flag that says threads are in use is
  // never cleared once set.)
  if (w->eventsource.dword != D_Coexpr) return rt_raise(118, &w->eventsource);
  program_state *p = coexpr_of(w->eventsource)->program;
  if (p == nullptr) return rt_raise(118, &w->eventsource);
  if (!is_null(a[2])) p->valuemask = a[2];
  if (p->parent == w &&
      (p->eventmask.dword != D_Cset || p->eventmask.vword.bptr != mask[0].vword.bptr))
    select_program_functions(p, &mask[0]);
  for (;;) {
    if (w->eventsource.dword != D_Coexpr) return rt_raise(118, &w->eventsource);
    b_coexpr *src = coexpr_of(w->eventsource);
    // The running co-expression itself runs nothing by being activated:
    // no event could ever come.
    if (src == cur_tstate()->c) return A_Resume;
    int rc = mt_activate(&mask[0], &w->eventcode, src);
    if (rc == A_Cofail) return A_Resume;
    w = cur_program;
    const descrip &ec = w->eventcode;
    if (is_qual(ec) && str_len(ec) == 1) {
      unsigned char code = static_cast<unsigned char>(*str_loc(ec));
      if ((code == E_Coret || code == E_Cofail) && w->eventsource.dword == D_Coexpr &&
          coexpr_of(w->eventsource)->serial_no == 1)
        return A_Resume;
      a[0] = ec;
      return A_Continue;
    }
    if (!is_null(a[3])) {
      a[0] = ec;
      return A_Continue;
    }
  }
}

// EvSend(x, y, C): stores x and y as C's program's &eventcode and
// &eventvalue and activates C; the result is what C sends back.
int f_evsend(dptr a) {
  program_state *p = cur_program;
  if (is_null(a[1])) {
    a[1] = p->eventcode;
    if (is_null(a[2])) a[2] = p->eventval;
  }
  if (is_null(a[3])) {
    if (p->eventtarget.dword != D_Coexpr) return rt_raise(118, &a[3]);
    a[3] = p->eventtarget;
  } else if (a[3].dword != D_Coexpr) {
    return rt_raise(118, &a[3]);
  }
  b_coexpr *c = coexpr_of(a[3]);
  program_state *cp = c->program ? c->program : p;
  cp->eventcode = a[1];
  cp->eventval = a[2];
  a[0] = nulldesc;
  int rc = mt_activate(&cp->eventcode, &a[0], c);
  return rc == A_Cofail ? A_Resume : A_Continue;
}

// istate(C, s): the register s of co-expression C as an integer.
int f_istate(dptr a) {
  char buf[MaxCvtLen];
  descrip s;
  if (!rt().cnv_tstr(buf, &a[2], &s)) return rt_raise(103, &a[2]);
  if (is_null(a[1])) return A_Resume;
  if (a[1].dword != D_Coexpr) return rt_raise(118, &a[1]);
  b_coexpr *c = coexpr_of(a[1]);
  auto is = [&s](const char *k) {
    size_t n = strlen(k);
    return static_cast<size_t>(str_len(s)) == n && memcmp(str_loc(s), k, n) == 0;
  };
  word v;
  if (is("count"))
    v = c->count;
  else if (is("ilevel"))
    v = c->ilevel;
  else if (is("ipc"))
    v = reinterpret_cast<word>(c->ipc);
  else if (is("ipc_offset")) {
    program_state *p = c->program ? c->program : cur_program;
    v = reinterpret_cast<char *>(c->ipc) - p->code;
  } else if (is("sp"))
    v = reinterpret_cast<word>(c->sp);
  else if (is("efp"))
    v = reinterpret_cast<word>(c->efp);
  else if (is("gfp"))
    v = reinterpret_cast<word>(c->gfp);
  else
    return A_Resume;
  a[0] = mk_int(v);
  return A_Continue;
}

}  // extern "C"
