// rtgen: the run-time translator. Runs the driver on a thread whose stack
// holds the deepest nesting the preprocessor allows (macro arguments and
// #if parentheses nest the C stack), also in sanitizer builds.
#include <cstddef>
#include <cstdio>

#include "platform/signals.h"
#include "rtgen/rtgen.h"
#include "support/bigstack.h"

namespace {

int run_driver(int argc, char **argv) {
  int status = rtgen::rtgen_main(argc, argv);
  fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  platform::ignore_file_size_signal();
  return support::run_on_big_stack(size_t{256} << 20, run_driver, argc, argv);
}
