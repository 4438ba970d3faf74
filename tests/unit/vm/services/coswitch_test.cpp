// The native switch on its own: stacks from the heap, no interpreter.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vm/services/coexpr.h"

namespace {

constexpr size_t StackBytes = 256 * 1024;

struct fiber {
  word ctx[10] = {};
  char *stack = nullptr;
  fiber() { stack = static_cast<char *>(aligned_alloc(64, StackBytes)); }
  ~fiber() {
    native_context_release(ctx);
    free(stack);
  }
  char *low() { return stack; }
  char *high() { return stack + StackBytes; }
};

// The stack of the test's own thread, for the sanitizers.
char *own_low = nullptr, *own_high = nullptr;
void find_own_stack() {
  pthread_attr_t a;
  ASSERT_EQ(pthread_getattr_np(pthread_self(), &a), 0);
  void *addr;
  size_t size;
  pthread_attr_getstack(&a, &addr, &size);
  own_low = static_cast<char *>(addr);
  own_high = own_low + size;
  pthread_attr_destroy(&a);
}

word home_ctx[10];
fiber *ping_f, *pong_f;
long ping_count = 0, pong_count = 0;
int rounds = 0;
uintptr_t entry_local = 0;
bool entry_aligned = false;

// Ping hands over to pong, pong back to ping, rounds times; then ping goes
// home. Both run on their own stacks.
void pong_body() {
  for (;;) {
    pong_count++;
    native_switch(pong_f->ctx, ping_f->ctx, 1, ping_f->low(), ping_f->high(), nullptr);
  }
}

void ping_body() {
  alignas(16) volatile char probe = 0;
  entry_local = reinterpret_cast<uintptr_t>(&probe);
  entry_aligned = entry_local % 16 == 0;
  bool pong_started = false;
  for (int i = 0; i < rounds; i++) {
    ping_count++;
    native_switch(ping_f->ctx, pong_f->ctx, pong_started, pong_f->low(), pong_f->high(), pong_body);
    pong_started = true;
  }
  native_switch(ping_f->ctx, home_ctx, 1, own_low, own_high, nullptr);
  abort();  // never resumed
}

TEST(NativeSwitch, TwoStacksHandOverBackAndForthAndComeHome) {
  find_own_stack();
  fiber a, b;
  ping_f = &a;
  pong_f = &b;
  ping_count = pong_count = 0;
  rounds = 10000;
  // Values live across the switch: they must come back as they were, in
  // whatever callee-saved registers or stack slots the compiler keeps them.
  volatile long seed = 7;
  long x1 = seed * 3, x2 = seed * 5, x3 = seed * 11, x4 = seed * 13, x5 = seed * 17, x6 = seed * 19;
  double d = static_cast<double>(seed) / 3.0;
  native_switch(home_ctx, a.ctx, 0, a.low(), a.high(), ping_body);
  EXPECT_EQ(ping_count, 10000);
  EXPECT_EQ(pong_count, 10000);
  EXPECT_EQ(x1 + x2 + x3 + x4 + x5 + x6, seed * 68);
  EXPECT_DOUBLE_EQ(d * 3.0, 7.0);
  // The first switch ran the entry on the new stack, 16-byte aligned.
  EXPECT_GE(entry_local, reinterpret_cast<uintptr_t>(a.low()));
  EXPECT_LT(entry_local, reinterpret_cast<uintptr_t>(a.high()));
  EXPECT_TRUE(entry_aligned);
}

// A ring of three: each context passes control to the next one, which
// resumes exactly where it left off.
word ring_home[10];
fiber *ring[3];
std::vector<int> order;

void ring_body() {
  int me = static_cast<int>(order.size()) % 3;  // the first run of each goes 0, 1, 2
  for (int step = 0; step < 4; step++) {
    order.push_back(me);
    int next = (me + 1) % 3;
    if (order.size() >= 12) native_switch(ring[me]->ctx, ring_home, 1, own_low, own_high, nullptr);
    native_switch(ring[me]->ctx, ring[next]->ctx, ring[next]->ctx[8], ring[next]->low(),
                  ring[next]->high(), ring_body);
  }
  abort();
}

TEST(NativeSwitch, ARingOfThreeResumesEachWhereItLeft) {
  find_own_stack();
  fiber f0, f1, f2;
  ring[0] = &f0;
  ring[1] = &f1;
  ring[2] = &f2;
  order.clear();
  native_switch(ring_home, f0.ctx, 0, f0.low(), f0.high(), ring_body);
  std::vector<int> want = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
  EXPECT_EQ(order, want);
}

}  // namespace
