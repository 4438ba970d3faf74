// Execution monitoring: the transfer to and from a monitor, the posting of
// an event, the variable events and the switching of a watched program's
// routine vector.
#include "vm/services/monitor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/services/coexpr.h"
#include "vm/services/runner.h"
#include "vm/services/upcalls.h"
#include "vm/values/cnv.h"
#include "vm/values/deref.h"
#include "vm/values/errors.h"
#include "vm/values/events.h"
#include "vm/values/hash.h"
#include "vm/values/mutexes.h"
#include "vm/values/region.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/struct.h"
#include "vm/values/vmexit.h"

// The interpreter loops are absent from the run-time of programs compiled
// to C, which links this file too.
#pragma weak interp
#pragma weak ev_interp

namespace {

// The one-character strings of the event codes.
struct code_chars {
  char c[256];
  constexpr code_chars() : c() {
    for (int i = 0; i < 256; i++) c[i] = static_cast<char>(i);
  }
};
constexpr code_chars event_chars;

inline descrip code_string(int code) { return mk_str(&event_chars.c[code & 0xff], 1); }

// The thread state that holds program p's current regions.
threadstate *program_tstate(program_state *p) {
  return p == root_program ? &roottstate : p->own_tstate;
}

// Appends suffix (and then the n bytes at more) to the string *s, which the
// variable name built: a new string in the current string region.
void append_name(dptr s, const char *suffix, const char *more, word n, int kind) {
  word sl = static_cast<word>(strlen(suffix));
  word old = str_len(*s);
  word total = old + sl + n;
  if (rt().region_reserve(Strings, total) == nullptr) {
    if (kind == 0)
      fprintf(stderr, "failed to reserve %ld bytes for global\n", static_cast<long>(total));
    else
      fprintf(stderr, "failed to reserve %ld bytes for %d, %ld+%ld\n", static_cast<long>(total),
              kind, static_cast<long>(old), static_cast<long>(sl + n));
    syserr("monitoring out-of-memory error");
  }
  // The reservation may have collected: the name is read again afterwards.
  char *p = rt().new_string(nullptr, total);
  if (p == nullptr) syserr("monitoring out-of-memory error");
  memcpy(p, str_loc(*s), static_cast<size_t>(old));
  memcpy(p + old, suffix, static_cast<size_t>(sl));
  if (n > 0) memcpy(p + old + sl, more, static_cast<size_t>(n));
  *s = mk_str(p, total);
}

// The region hook's twin reports nothing either: it exists to be selected.
void ev_region_hook(union block *) {}

// The string-allocation hook's twin: bytes allocated (115) or given back (126).
void alloc_event_hook(word n) {
  if (evvariable_count) return;
  if (n >= 0)
    ev_report_int(cur_program, E_String, n);
  else
    ev_report_int(cur_program, E_StrDealloc, -n);
}

bool any_of(program_state *p, std::initializer_list<int> codes) {
  for (int c : codes)
    if (ev_wanted(p, c)) return true;
  return false;
}

}  // namespace

extern "C" {

void signal_monitor(int code) {
  program_state *p = cur_program;
  program_state *w = p->parent;
  if (w == nullptr || w->mainhead == nullptr) return;
  if (is_integer(p->eventcount)) p->eventcount.vword.integr++;
  w->eventcode = code_string(code);
  mt_activate(&w->eventcode, nullptr, w->mainhead);
}

void ev_variable(dptr v, int code) {
  program_state *p = cur_program;
  program_state *w = p->parent;
  if (w == nullptr) return;
  threadstate *ts = cur_tstate();
  if (v->dword == D_Var && v->vword.descptr == ts->glbl_argp) {
    signal_monitor(code);
    return;
  }
  // The name is built in the watcher's string region, where the watched
  // program's collections leave it alone; the string and region twins stay
  // quiet meanwhile.
  threadstate *wts = program_tstate(w);
  heap_region *own = ts->str_region, *own_ref = p->stringregion;
  bool swapped = wts && wts != ts && wts->str_region;
  if (swapped) ts->str_region = wts->str_region;
  if (threads_used) mutex_lock(MtxEvStrings);
  evvariable_count++;
  if (threads_used) mutex_unlock(MtxEvStrings);
  int kind = get_name(v, &w->eventval);
  switch (kind) {
    case 0: append_name(&w->eventval, "+", nullptr, 0, 0); break;
    case 1:
    case 2:
    case 3: {
      static const char *const marks[] = {"", ":", "^", "-"};
      descrip pn = nulldesc;
      if (ts->glbl_argp && ts->glbl_argp->dword == D_Proc)
        pn = ts->glbl_argp->vword.bptr->proc.proc_name;
      append_name(&w->eventval, marks[kind], is_qual(pn) ? str_loc(pn) : "",
                  is_qual(pn) ? str_len(pn) : 0, kind);
      break;
    }
    case RC_OK:
    case RC_FAIL: break;
    case RC_ERROR: syserr("get_name error in EVVariable");
    default: syserr("EVVariable: unknown return code from get_name");
  }
  if (swapped) {
    // The watcher's region may have been replaced by a new one meanwhile.
    wts->str_region = ts->str_region;
    ts->str_region = own;
    p->stringregion = own_ref;  // (a collection meanwhile took the watcher's as this program's)
  }
  if (threads_used) mutex_lock(MtxEvStrings);
  evvariable_count--;
  if (threads_used) mutex_unlock(MtxEvStrings);
  if (!is_null(p->valuemask) && ev_valuefilter(p, code, &w->eventval) != RC_OK) return;
  signal_monitor(code);
}

void select_program_functions(program_state *p, dptr mask) {
  p->eventmask = *mask;
  program_routines &r = p->routines;
  auto has = [p](std::initializer_list<int> codes) {
    return !is_null(p->eventmask) && any_of(p, codes);
  };
  r.list_section = has({E_Lcreate}) ? ev_list_section : list_section;
  r.set_copy = has({E_Screate}) ? ev_set_copy : set_copy;
  r.table_copy = has({E_Tcreate}) ? ev_table_copy : table_copy;
  r.deref = has({E_Deref}) ? ev_deref : deref;
  // The allocators (their list: region.h).
#define VELMAR_CODES(...) {__VA_ARGS__}
#define VELMAR_SELECT(name, result, params, args, codes, ...) \
  r.name = has(VELMAR_CODES codes) ? ev_##name : name;
  VELMAR_ALLOCATORS(VELMAR_SELECT, VELMAR_SELECT)
#undef VELMAR_SELECT
#undef VELMAR_CODES
  r.region_hook_nop = has({E_RegionHook}) ? ev_region_hook : region_hook_nop;
  r.noop_event_hook = has({E_String, E_StrDealloc}) ? alloc_event_hook : noop_event_hook;
  bool cnv = has({E_CnvAttempt, E_CnvFail, E_CnvTarget, E_CnvAlready, E_CnvDone});
  r.cnv_cset = cnv ? ev_cnv_cset : cnv_cset;
  r.cnv_int = cnv ? ev_cnv_int : cnv_int;
  r.cnv_real = cnv ? ev_cnv_real : cnv_real;
  r.cnv_str = cnv ? ev_cnv_str : cnv_str;
  r.cnv_tcset = cnv ? ev_cnv_tcset : cnv_tcset;
  r.cnv_tstr = cnv ? ev_cnv_tstr : cnv_tstr;
  // to_pattern and internal_match: the pattern layer's choice. With
  // conversion codes selected, to_pattern keeps what it holds.
  auto to_pat = r.to_pattern;
  patterns_select(p);
  if (cnv) r.to_pattern = to_pat;
  // The event-reporting loop for any interpreter code (128-191); a running
  // plain activation takes it over at its loop top, which the status bit
  // brings it to.
  bool interp_codes = false;
  if (!is_null(p->eventmask))
    for (int c = 128; c <= 191 && !interp_codes; c++) interp_codes = ev_wanted(p, c);
  // A program compiled to C has no interpreter loop: its slot stays.
  if (&interp == nullptr) {
  } else if (interp_codes) {
    r.interp = ev_interp;
    __atomic_fetch_or(&p->status, 2, __ATOMIC_SEQ_CST);
  } else {
    r.interp = interp;
    __atomic_fetch_and(&p->status, ~int32_t(2), __ATOMIC_SEQ_CST);
  }
}

void install_monitor_seams() {
  vm_seams.signal_monitor = signal_monitor;
  vm_seams.ev_variable = ev_variable;
}

}  // extern "C"
