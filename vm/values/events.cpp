// Reporting an event of the value model to a monitoring program.
#include "vm/values/events.h"

#include "vm/values/pstate.h"
#include "vm/values/seams.h"

extern "C" {

// Filters events through a program's cset mask, passes the value to the parent program and then
// signals the monitor; integer reports are wrapped and take the same path.
int evvariable_count = 0;

void ev_report_int(program_state *p, int code, word value) {
  descrip v = mk_int(value);
  ev_report(p, code, &v);
}

int ev_wanted(program_state *p, int code) {
  if (!is_type(p->eventmask, T_Cset) || code < 0 || code > 255) return 0;
  const b_cset *cs = &p->eventmask.vword.bptr->cset;
  // Code 70 is bit 6 of word 2: 70 >> 5 is 2, 70 & 31 is 6.
  return (cs->member_bits[code >> 5] >> (code & 31)) & 1;
}

void ev_report(program_state *p, int code, dptr value) {
  if (!ev_wanted(p, code)) return;
  // Stored before the value mask is tested, so a rejected value still reaches the parent.
  if (p->parent) p->parent->eventval = *value;
  if (!is_null(p->valuemask) &&
      !(vm_seams.ev_valuefilter && vm_seams.ev_valuefilter(p, code, value)))
    return;
  if (vm_seams.signal_monitor) vm_seams.signal_monitor(code);
}

}  // extern "C"
