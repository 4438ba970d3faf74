// Reporting an event of the value model to a monitoring program.
#pragma once
#include "vm/values/descrip.h"
#include "vm/values/evcodes.h"

struct program_state;

extern "C" {
// 1 when program p's event mask (a cset) holds code.
int ev_wanted(program_state *p, int code);
// When p's event mask holds code: the parent's &eventvalue becomes *value,
// and the monitor is signalled when p's value mask is null or admits it.
void ev_report(program_state *p, int code, dptr value);
// The same with an integer value.
void ev_report_int(program_state *p, int code, word value);
// Variable names being built in the watcher's string region (EVVariable);
// while non-zero the string and region twins report nothing.
extern int evvariable_count;
}
