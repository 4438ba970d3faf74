// A running virtual machine whose main co-expression has an interpreter
// stack, so that the collector runs: globals as roots, a main co-expression
// reached through &main and &current.
#pragma once
#include <vector>

#include "tests/unit/vm/values/vmfixture.h"
#include "vm/values/gc.h"
#include "vm/values/tend.h"

// The stress build collects at every allocation: long tests run shorter.
#if defined(VELMAR_GC_STRESS) && VELMAR_GC_STRESS > 0
constexpr int GcScale = 50;
#else
constexpr int GcScale = 1;
#endif

class GcTest : public VmTest {
 protected:
  std::vector<word> stack;
  std::vector<descrip> globals;

  void SetUp() override { start_gc_vm(100000, 100000, 16); }
  void TearDown() override { stop_vm(); }

  void start_gc_vm(uword strcap, uword blkcap, size_t nglobals) {
    start_vm(strcap, blkcap);
    coexpr_chain = nullptr;
    gc_file_chain = nullptr;
    stack.assign(4096, 0);
    // One null descriptor on the stack; no procedure frame.
    stack[0] = static_cast<word>(D_Null);
    co->stack_base = stack.data();
    co->sp = stack.data() + 1;
    co->boundary = stack.data() + stack.size();
    co->refresh = nulldesc;
    co->waiters = co->inbox = co->outbox = nulldesc;
    co->loaded_main = 1;
    root_program->mainhead = co;
    root_program->k_main = mk_blk(D_Coexpr, reinterpret_cast<block *>(co));
    roottstate.k_current = root_program->k_main;
    globals.assign(nglobals, nulldesc);
    root_program->globals = globals.data();
    root_program->eglobals = globals.data() + globals.size();
  }

  void restart(uword strcap, uword blkcap, size_t nglobals = 16) {
    stop_vm();
    start_gc_vm(strcap, blkcap, nglobals);
  }

  // Counts the regions of a global chain.
  static int chain_length(heap_region *head) {
    int n = 0;
    for (heap_region *r = head; r; r = r->all_next) n++;
    return n;
  }
};
