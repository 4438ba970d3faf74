// The run-time kit of programs compiled to C: what its C++ parts share.
//
// A compiled program runs on the virtual machine's value core, collector,
// co-expressions, threads and routines; it has no interpreter loop and no
// interpreter stack (every co-expression's sp stays null, so the collector
// walks none). Its C frames are tend records on the running co-expression's
// chain, and its procedure frame pointer lives in the co-expression's pfp.
//
// Signals. The C that calls the kit answers with the kit's own signals
// (KitResume, KitContinue, KitFallThru, or a label number from 1 up); the
// routines answer with the virtual machine's (A_Resume, A_Continue). The
// kit translates at the two places where they meet: a routine's suspension
// (a continuation's answer goes into the routine) and a routine's return
// (its answer goes back to the C).
#pragma once
#include "vm/values/descrip.h"
#include "vm/values/pstate.h"

extern "C" {

typedef int (*continuation)();

// The kit's signals, as the compiled C sees them.
enum : int { KitResume = -1, KitContinue = -2, KitFallThru = -3 };

// The switches that the compiled main sets.
extern int line_info, largeints, typinfer;
// The source position of the running code, one per thread.
extern __thread char *file_name;
extern __thread int line_num;

// The suspension entry and the co-expression body start of a compiled
// program: its routine vector's interp slot.
int kit_interp(int fsig, dptr cargp);

// A procedure call, or a co-expression's body, starts with its frame at
// frame: what an ended call left for that address goes.
void kit_frame_begins(void *frame);

// The C frame of a compiled procedure: its head, as the generated frame
// structures begin.
struct kit_frame {
  kit_frame *old_pfp;
  dptr old_argp;
  dptr rslt;
  continuation succ_cont;
  tend_desc *t_previous;
  int32_t t_num;
  descrip t_d[1];
};

// The line information that follows a frame's descriptors when the program
// was compiled with it (struct debug in the C): the procedure's block (set
// only with debugging), the caller's position when it called, and the
// frame's own position while it does not run.
struct kit_debug {
  b_proc *proc;
  char *old_fname;
  int32_t old_line;
  int32_t line;
  char *fname;
};

// The line information of frame f, when the program keeps it.
kit_debug *kit_frame_debug(kit_frame *f);

// Co-expression transfer from compiled code: the running co-expression's
// position stays its own across the transfer.
int kit_co_chng(b_coexpr *target, dptr value, dptr dest, int kind, int not_first);

}  // extern "C"

// A continuation's answer as a routine sees it, and a routine's answer as
// the C sees it.
constexpr int KitBias = 1000;
inline int sig_to_vm(int s) { return s == KitResume ? A_Resume : s + KitBias; }
inline int sig_from_vm(int s) {
  if (s == A_Resume) return KitResume;
  if (s == A_Continue) return KitContinue;
  if (s >= KitBias + KitFallThru) return s - KitBias;
  return s;
}
