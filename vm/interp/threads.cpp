// Placeholder; replaced by the real implementation.
#include "vm/interp/threads.h"
#include "vm/interp/vmexit.h"

extern "C" {

// Like the rest of these functions, it only hands its name to syserr; the pointer results have no
// return statement, so control must not come back from that call.
threadstate * alloc_tstate() {
  syserr("alloc_tstate: not built");
}
void tstate_attach(threadstate *t, b_coexpr *c) {
  syserr("tstate_attach: not built");
}
void tstate_detach(threadstate *t) {
  syserr("tstate_detach: not built");
}
heap_region * thread_region_new(word size, int kind) {
  syserr("thread_region_new: not built");
}
void init_threadheap(threadstate *t, word blksize, word strsize, program_state *p) {
  syserr("init_threadheap: not built");
}
// Has the signature pthread_create requires of a start routine: one untyped pointer in, one out.
void * nctramp(void *ce) {
  syserr("nctramp: not built");
}
}
