// The main co-expression of the start-up. velmarkx (vm/interp/vmmain.cpp)
// and a program compiled to C (rt/kit/start.cpp) both set it up here; what
// differs between the two comes in the plan:
//
// - The interpreter runs main's code on an interpreter stack that follows
//   the block's header in the same pages (MSTKSIZE in all). Compiled code
//   keeps its frames on the native stack, so its main block is the header
//   alone and the stack fields stay null.
// - Both run main on the thread's own native stack. velmarkx sets that
//   stack's floor before its start-up runs (vmentry.cpp); the kit works it
//   out from the stack it made for the program and hands it in here.
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>

#include "vm/services/coexpr.h"
#include "vm/services/runner.h"
#include "vm/values/mutexes.h"
#include "vm/values/rtsupport.h"
#include "vm/values/vmexit.h"

extern "C" {

b_coexpr *main_coexpr_set_up(const main_coexpr_plan *plan) {
  coexpr_init(plan->coexpr_bytes);
  size_t want = plan->main_bytes > 0 ? static_cast<size_t>(plan->main_bytes) : sizeof(b_coexpr);
  size_t size = (want + 4095) & ~size_t(4095);
  void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (m == MAP_FAILED) return nullptr;
  program_state *p = plan->program;
  threadstate *ts = plan->tstate;
  b_coexpr *mc = static_cast<b_coexpr *>(m);
  mc->title = T_Coexpr;
  mc->size = 1;
  mc->serial_no = 1;
  mc->flags = CoMain | CoActive | CoRunning;
  mc->program = p;
  mc->tstate = ts;
  mc->refresh = nulldesc;
  if (plan->main_bytes > 0) {
    mc->stack_base =
        reinterpret_cast<word *>((reinterpret_cast<uintptr_t>(mc + 1) + 15) & ~uintptr_t(15));
    mc->boundary = reinterpret_cast<word *>(static_cast<char *>(m) + size);
    mc->sp = mc->stack_base - 1;
  }
  mc->loaded_main = 1;
  mc->thread = pthread_self();
  if (plan->stack_floor) native_stack_floor = plan->stack_floor;

  ts->c = mc;
  p->mainhead = mc;
  // The main co-expression is its own first activator.
  mc->activators = frame_area_new();
  if (mc->activators == nullptr) fatalerr(0, nullptr);
  act_push(mc, mc);
  p->k_main = mk_blk(D_Coexpr, reinterpret_cast<union block *>(mc));
  ts->k_current = p->k_main;
  gc_requested.store(0);
  running_threads.store(1);
  // Its queues are made on first use (coexpr_queues_ensure), so that a
  // program that never sends or receives sees none of their mutexes and
  // condition variables.
  mc->waiters = mc->inbox = mc->outbox = nulldesc;
  mc->handover = nullptr;
  mc->shared = 0;
  make_sem(mc);
  std::atomic_ref<int32_t>(mc->state).exchange(1);
  return mc;
}

}  // extern "C"
