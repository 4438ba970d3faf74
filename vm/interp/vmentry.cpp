// The virtual machine's executable: runs the start-up on a thread with a
// large native stack whose end is guarded, so that deep nesting of the
// interpreter is caught as a run-time error before the stack runs out.
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/signals.h"
#include "vm/interp/interp.h"
#include "vm/interp/vmmain.h"

namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer keeps its own record of the calls in progress, which holds
// 65536 of them: a smaller stack turns deep nesting into the run-time error
// before that record overflows.
constexpr size_t NativeStack = size_t(8) << 20;  // bytes
#else
constexpr size_t NativeStack = size_t(64) << 20;  // bytes
#endif
constexpr size_t NativeCushion = size_t(1) << 20;  // kept free below the floor

struct start_args {
  int argc;
  char **argv;
};

void *run(void *p) {
  start_args *a = static_cast<start_args *>(p);
  char here;
  uintptr_t top = reinterpret_cast<uintptr_t>(&here);
  native_stack_floor = reinterpret_cast<char *>(top - NativeStack + NativeCushion);
  vm_main(a->argc, a->argv);
}

}  // namespace

int main(int argc, char **argv) {
  static start_args a{argc, argv};
  pthread_attr_t attr;
  pthread_t t;
  if (pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, NativeStack) == 0 &&
      pthread_attr_setguardsize(&attr, size_t(1) << 16) == 0 &&
      pthread_create(&t, &attr, run, &a) == 0) {
    // Signals sent to the process go to the threads that run the program,
    // which notice a trapped one between two instructions.
    platform::signals_block_here();
    pthread_join(t, nullptr);
    return 0;  // vm_main ends the process itself
  }
  run(&a);
}
