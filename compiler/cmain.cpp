// tarkc: the optimizing compiler's program entry. The compiler runs on a
// thread whose stack holds the passes' recursion over the deepest tree the
// parser accepts (tree_depth_limit levels, also in sanitizer builds, whose
// frames are several times larger).
#include <pthread.h>

#include <cstddef>

#include "compiler/cdriver.h"

namespace {

constexpr size_t compiler_stack_bytes = size_t{1} << 30;

struct run {
  int argc;
  char **argv;
  int status;
};

void *compiler_thread(void *arg) {
  run *r = static_cast<run *>(arg);
  r->status = tarkc::tarkc_main(r->argc, r->argv);
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  run r{argc, argv, 1};
  // Where the address space is limited, a smaller stack still serves all
  // but the deepest trees; without a thread the compiler runs here.
  for (size_t bytes = compiler_stack_bytes; bytes >= (size_t{64} << 20); bytes /= 4) {
    pthread_attr_t attr;
    pthread_t worker;
    if (pthread_attr_init(&attr) != 0) break;
    bool made = pthread_attr_setstacksize(&attr, bytes) == 0 && pthread_create(&worker, &attr, compiler_thread, &r) == 0;
    pthread_attr_destroy(&attr);
    if (made) {
      pthread_join(worker, nullptr);
      return r.status;
    }
  }
  return tarkc::tarkc_main(argc, argv);
}
