// Threads: the thread start routine, thread states and thread regions
// (threads.cpp), over the mutex table, the running-thread count and the
// stop-the-world protocol of the value model (vm/values/mutexes.h).
#pragma once
#include "vm/values/mutexes.h"
#include "vm/values/pstate.h"

extern "C" {

// --- Thread states and regions (threads.cpp) -----------------------------------------
threadstate *alloc_tstate();
// The callers hold the thread-list mutex (14) around either, and the total
// mutexes (34, 35) too around a detach.
void tstate_attach(threadstate *t, b_coexpr *c);
void tstate_detach(threadstate *t);
heap_region *thread_region_new(word size, int kind);
void init_threadheap(threadstate *t, word blksize, word strsize, program_state *p);
// What spawn() passes to the start routine: the co-expression, whether it
// ran before (its saved context is resumed instead of a first switch), and
// the thread's state and its two regions (of the sizes stored in ce), made
// here by the spawning thread. Null when something cannot be had, with the
// run-time error in *err: 305 (the state or the record), 306 (the string
// region) or 307 (the block region).
void *thread_launch_new(b_coexpr *ce, int not_first, int *err);
// Gives back what thread_launch_new made, for a thread that was not started
// (the regions go to the spare lists).
void thread_launch_free(void *launch);
// The start routine of a spawned thread (argument: from thread_launch_new).
void *nctramp(void *launch);
// Ends the calling thread: a spawned thread returns through its start
// routine (whatever co-expression stack it is on); any other thread stands
// still until the process ends. The running count is the caller's business.
[[noreturn]] void thread_end();
// The co-expression a spawned thread was started for (null on other threads).
b_coexpr *thread_home_coexpr();
// True for the contexts a spawned thread keeps for itself (its home and the
// one it leaves when it ends), which live outside every co-expression block.
bool thread_own_context(const word *ctx);

}  // extern "C"
