// rtgen: the run-time translator. Runs the driver on a thread whose stack
// holds the deepest nesting the preprocessor allows (macro arguments and
// #if parentheses nest the C stack), also in sanitizer builds.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "platform/signals.h"
#include "rtgen/rtgen.h"

namespace {

constexpr size_t DriverStack = size_t{256} << 20;

struct run_args {
  int argc;
  char **argv;
  int status;
};

void *run_driver(void *p) {
  run_args *a = static_cast<run_args *>(p);
  a->status = rtgen::rtgen_main(a->argc, a->argv);
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  platform::ignore_file_size_signal();
  run_args a{argc, argv, 1};
  pthread_attr_t attr;
  pthread_t driver;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, DriverStack) != 0 ||
      pthread_create(&driver, &attr, run_driver, &a) != 0) {
    fputs("rtgen: out of memory\n", stderr);
    return 1;
  }
  pthread_attr_destroy(&attr);
  pthread_join(driver, nullptr);
  fflush(stdout);
  return a.status;
}
