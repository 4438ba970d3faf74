/*
 * Passes a main function and its arguments to a big-stack thread through one record, which also
 * brings back the status, or calls it directly when no thread can be made.
 */
#include "support/bigstack.h"

#include <pthread.h>

namespace support {

namespace {

struct run {
  int (*main)(int, char **);
  int argc;
  char **argv;
  int status;
};

void *run_main(void *arg) {
  run *r = static_cast<run *>(arg);
  r->status = r->main(r->argc, r->argv);
  return nullptr;
}

}  // namespace

int run_on_big_stack(size_t bytes, int (*main)(int, char **), int argc, char **argv) {
  run r{main, argc, argv, 1};
  // Each failed try quarters the size: 1 GB, then 256 MB, then 64 MB.
  for (size_t size = bytes; size >= (size_t{64} << 20); size /= 4) {
    pthread_attr_t attr;
    pthread_t worker;
    if (pthread_attr_init(&attr) != 0) break;
    bool made = pthread_attr_setstacksize(&attr, size) == 0 &&
                pthread_create(&worker, &attr, run_main, &r) == 0;
    pthread_attr_destroy(&attr);
    if (made) {
      // The worker uses r in this frame, so the join must come before the return.
      pthread_join(worker, nullptr);
      return r.status;
    }
  }
  return main(argc, argv);
}

}  // namespace support
