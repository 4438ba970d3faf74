// The ends of a run: c_exit, fatalerr, syserr, startup_error.
#include "vm/values/vmexit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "vm/values/errors.h"
#include "vm/values/events.h"
#include "vm/values/hooks.h"
#include "vm/values/pstate.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"

extern "C" {

int startup_error_flag = 0;
int program_started = 0;
descrip k_dump = {D_Integer, {0}};

// The status of the first exit that reported a failure. A thread that ends
// the program with a failure and finds another thread ending it already
// stands still in thread_control(TC_Exit); the other thread, which waits until
// it does, then ends the program with this status instead of success.
static std::atomic<int> failed_status{0};

static void note_failure(int status) {
  int none = 0;
  if (status != 0) failed_status.compare_exchange_strong(none, status);
}

void c_exit(int status) {
  program_state *p = cur_program;
  threadstate *ts = cur_tstate();
  if (p && ts && ts->c) {
    descrip v = mk_int(status);
    ev_report(p, E_Exit, &v);
  }
  if (p && p->parent && !err_occurred && vm_seams.hand_back) vm_seams.hand_back(p->parent);
  note_failure(status);
  if (!startup_error_flag && vm_seams.thread_control) vm_seams.thread_control(TC_Exit);
  if (k_dump.vword.integr != 0 && program_started && ts && ts->c) {
    fputs("\nTermination dump:\n\n", stderr);
    fflush(stderr);
    fprintf(stderr, "co-expression #%ld(%ld)\n", static_cast<long>(ts->c->serial_no),
            static_cast<long>(ts->c->size));
    fflush(stderr);
    if (vm_seams.display_vars) vm_seams.display_vars(stderr);
  }
  vm_run_exit_cleanups();  // what the input/output layers registered
  if (p && vm_seams.free_rec_ctors) vm_seams.free_rec_ctors(p);
  if (vm_seams.exit_hook) vm_seams.exit_hook();
  if (status == 0) status = failed_status.load();
  exit(status);
}

void fatalerr(int n, dptr v) {
  std::atomic_ref<int64_t>(cur_program->kywd_err.vword.integr).store(0);
  err_msg(n, v);
  c_exit(1);  // err_msg does not return once &error is 0
}

void syserr(const char *msg) {
  b_coexpr *ce = cur_tstate() ? cur_tstate()->c : nullptr;
  fputs("System error", stderr);
  if (ce && ce->pfp)
    fprintf(stderr, " at line %ld in %s", static_cast<long>(ipc_line(ce->ipc)), ipc_file(ce->ipc));
  else
    fputs(" in startup code", stderr);
  fprintf(stderr, "\n%s\n", msg);
  fflush(stderr);
  if (core_dump_on) abort();
  c_exit(1);
}

void startup_error(const char *name, const char *msg) {
  if (name)
    fprintf(stderr, "error in startup code\n%s: %s\n", name, msg);
  else
    fprintf(stderr, "error in startup code\n%s\n", msg);
  fflush(stderr);
  startup_error_flag = 1;
  if (core_dump_on) abort();
  c_exit(1);
}

void err() { syserr("call to 'err'\n"); }

}  // extern "C"
