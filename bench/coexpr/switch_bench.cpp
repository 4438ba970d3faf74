// The machine switch alone: two stacks hand control to each other 10^7
// times. Built and run by run_bench.py (g++ -O2 with the switch's source).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "vm/services/coexpr.h"

extern "C" [[noreturn]] void syserr(const char *msg) {
  fprintf(stderr, "%s\n", msg);
  exit(1);
}

namespace {
constexpr size_t StackBytes = 64 * 1024;
constexpr long Rounds = 10000000;
word main_ctx[10], other_ctx[10];
char *stack;
long count = 0;

void other() {
  for (;;) {
    count++;
    native_switch(other_ctx, main_ctx, 1, nullptr, nullptr, nullptr);
  }
}
}  // namespace

int main() {
  stack = static_cast<char *>(aligned_alloc(64, StackBytes));
  auto t0 = std::chrono::steady_clock::now();
  native_switch(main_ctx, other_ctx, 0, stack, stack + StackBytes, other);
  for (long i = 1; i < Rounds; i++)
    native_switch(main_ctx, other_ctx, 1, stack, stack + StackBytes, nullptr);
  auto t1 = std::chrono::steady_clock::now();
  double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / (2.0 * Rounds);
  printf("%ld round trips, %.1f ns per switch\n", count, ns);
}
