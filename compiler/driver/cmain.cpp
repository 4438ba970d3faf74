// tarkc: the optimizing compiler's program entry. The compiler runs on a
// thread whose stack holds the passes' recursion over the deepest tree the
// parser accepts (tree_depth_limit levels, also in sanitizer builds, whose
// frames are several times larger).
#include <cstddef>

#include "compiler/driver/cdriver.h"
#include "platform/signals.h"
#include "support/bigstack.h"

int main(int argc, char **argv) {
  platform::ignore_file_size_signal();
  return support::run_on_big_stack(size_t{1} << 30, tarkc::tarkc_main, argc, argv);
}
