// Execution monitoring: a program watches another that it loaded. The
// watched program posts events (signal_monitor) to its parent, whose main
// co-expression receives control; the parent resumes it with EvGet. The
// routine vector of a watched program holds the event-reporting twins only
// while its event mask asks for one of their codes.
#pragma once
#include "vm/values/pstate.h"

extern "C" {

// Posts event code to the running program's monitor (its parent), whose
// &eventvalue the caller has set: counts the event, sets the parent's
// &eventcode and transfers to the parent's main co-expression. Nothing
// without a parent.
void signal_monitor(int code);

// Reports event code with the name of variable v as its value (EVVariable).
void ev_variable(dptr v, int code);

// Stores *mask (null or a cset) as program p's event mask and switches p's
// routine vector: each slot holds its twin when the mask holds one of the
// twin's codes, else the plain routine.
void select_program_functions(program_state *p, dptr mask);

// Fills the monitoring seams of the value model (start-up).
void install_monitor_seams();

}  // extern "C"
