// The native context switch under co-expression transfers.
//
// A co-expression is an interpreter activation with a C stack of its own:
// its native stack lies at the far end of its block (coexpr.cpp), and a
// transfer leaves one stack in the middle of a C call chain and resumes
// another at the point where it left. What has to travel is what the C
// calling convention promises to keep across a call: on x86-64 System V the
// stack pointer, the frame pointer and the callee-saved general registers
// rbx, r12, r13, r14 and r15. Everything else is dead across a call by the
// convention, so a switch is a call that saves those words into the old
// context, loads them from the new one and returns on the new stack.
//
// The ten context words: 0 the stack pointer (pointing at the return address
// of the switch call), 1 and 2 the frame pointer (twice: the second copy is
// what a debugger that walks frame chains reads), 3-7 rbx, r12-r15. Word 8
// is 0 until the context has been saved once (a co-expression that never
// left its stack was never started); coswitch (coexpr.cpp) records there
// where it was saved: 1 on a co-expression block's stack, 2 on the thread's
// own. Word 9 belongs to the sanitizer annotations (the fiber handle or the
// saved fake stack). No floating-point
// state is switched: the program never changes the rounding mode or the
// exception masks, and the floating-point registers are caller-saved.
//
// The first switch into a stack starts on a fresh, 16-byte aligned top: the
// routine pushes the address of a trap as the return address (so that the
// entry sees the stack exactly as after a call, rsp = 8 mod 16) and jumps to
// native_first_entry, which runs the entry routine handed to native_switch
// (for co-expressions: new_context, which never returns). If it ever did
// return, the trap stops the program with syserr rather than running off
// the end of the stack.
//
// Builds with VELMAR_UCONTEXT=1 use getcontext / makecontext / swapcontext
// instead (ThreadSanitizer builds; under AddressSanitizer the annotated
// hand-written routine is kept, see below): slower (each switch saves and
// restores the signal mask with a system call) but understood by every
// tool. Context word 0 then points at a ucontext_t taken from the heap at
// the context's first save, released by native_context_release.
//
// Sanitizers are told about every switch: AddressSanitizer through
// __sanitizer_start_switch_fiber / __sanitizer_finish_switch_fiber (so that
// it knows which stack is live and keeps the fake stacks of suspended
// co-expressions apart), ThreadSanitizer through its fiber calls (each
// co-expression stack is a fiber; a thread's own stack is the thread's
// fiber).
//
// Cost (bench/coexpr, plain RelWithDebInfo build, x86-64): the switch alone
// takes about 13 ns, most of it the mispredicted return into the other
// stack; a whole transfer at the language level (activation or return, the
// activator stack, the interpreter storing and reloading its registers)
// about 140 ns. See bench/coexpr/README.md for the figures against python3
// generators and lua5.4 coroutines.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>

#include "vm/services/coexpr.h"
#include "vm/values/vmexit.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELMAR_TSAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMAR_TSAN_FIBERS 1
#endif
#endif

// AddressSanitizer's swapcontext interceptor prints a warning into the
// standard error of every program that switches; the annotated
// hand-written switch serves it as well, so ucontext is used only without
// it (ThreadSanitizer builds).
#if VELMAR_UCONTEXT && !defined(VELMAR_ASAN_FIBERS)
#define VELMAR_SWAP_UCONTEXT 1
#else
#define VELMAR_SWAP_UCONTEXT 0
#endif

#if VELMAR_SWAP_UCONTEXT
#include <ucontext.h>
#endif
#ifdef VELMAR_ASAN_FIBERS
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef VELMAR_TSAN_FIBERS
#include <sanitizer/tsan_interface.h>
#endif

extern "C" {
// The machine routine: saves into old, loads new; with not_first 0 enters
// native_first_entry on the loaded stack pointer.
void velmar_swap_raw(word *old_ctx, word *new_ctx, int not_first);
[[noreturn]] void native_first_entry();
[[noreturn]] void velmar_swap_trap();
}

#if !VELMAR_SWAP_UCONTEXT
// rdi: old context, rsi: new context, edx: not-first.
asm(R"(
    .text
    .globl velmar_swap_raw
    .type velmar_swap_raw, @function
    .p2align 4
velmar_swap_raw:
    movq %rsp, 0(%rdi)
    movq %rbp, 8(%rdi)
    movq %rbp, 16(%rdi)
    movq %rbx, 24(%rdi)
    movq %r12, 32(%rdi)
    movq %r13, 40(%rdi)
    movq %r14, 48(%rdi)
    movq %r15, 56(%rdi)
    movq 0(%rsi), %rsp
    movq 8(%rsi), %rbp
    movq 24(%rsi), %rbx
    movq 32(%rsi), %r12
    movq 40(%rsi), %r13
    movq 48(%rsi), %r14
    movq 56(%rsi), %r15
    testl %edx, %edx
    jz 1f
    ret
1:
    xorl %ebp, %ebp
    leaq velmar_swap_trap_entry(%rip), %rax
    pushq %rax
    jmp native_first_entry@PLT
velmar_swap_trap_entry:
    andq $-16, %rsp
    call velmar_swap_trap@PLT
    ud2
    .size velmar_swap_raw, .-velmar_swap_raw
    .section .note.GNU-stack,"",@progbits
    .text
)");
#endif

namespace {

// The routine a first switch runs, handed from native_switch to the new
// stack (one per thread: a switch never crosses threads).
thread_local void (*pending_entry)() = nullptr;

#if VELMAR_SWAP_UCONTEXT
ucontext_t *context_record(word *ctx) {
  if (ctx[0] == 0) {
    void *u = calloc(1, sizeof(ucontext_t));
    if (u == nullptr) syserr("coswitch: out of memory for a context");
    ctx[0] = reinterpret_cast<word>(u);
  }
  return reinterpret_cast<ucontext_t *>(ctx[0]);
}
#endif

}  // namespace

extern "C" {

void velmar_swap_trap() { syserr("new_context() returned in coswitch"); }

void native_first_entry() {
#ifdef VELMAR_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  void (*entry)() = pending_entry;
  pending_entry = nullptr;
  if (entry) entry();
  velmar_swap_trap();
}

void native_switch(word *old_ctx, word *new_ctx, int not_first, char *low, char *high,
                   void (*entry)()) {
  if (!not_first) pending_entry = entry;
  if (old_ctx[8] == 0) old_ctx[8] = 1;
#ifdef VELMAR_ASAN_FIBERS
  __sanitizer_start_switch_fiber(reinterpret_cast<void **>(&old_ctx[9]), low,
                                 static_cast<size_t>(high - low));
#endif
#ifdef VELMAR_TSAN_FIBERS
  if (old_ctx[9] == 0) old_ctx[9] = reinterpret_cast<word>(__tsan_get_current_fiber());
  if (new_ctx[9] == 0) new_ctx[9] = reinterpret_cast<word>(__tsan_create_fiber(0));
  __tsan_switch_to_fiber(reinterpret_cast<void *>(new_ctx[9]), 0);
#endif
#if VELMAR_SWAP_UCONTEXT
  ucontext_t *from = context_record(old_ctx);
  ucontext_t *to = context_record(new_ctx);
  if (!not_first) {
    if (getcontext(to) != 0) syserr("coswitch: getcontext failed");
    to->uc_stack.ss_sp = low;
    to->uc_stack.ss_size = static_cast<size_t>(high - low);
    to->uc_link = nullptr;
    makecontext(to, native_first_entry, 0);
  }
  if (swapcontext(from, to) != 0) syserr("coswitch: swapcontext failed");
#else
  (void)low;
  if (!not_first)
    new_ctx[0] = static_cast<word>(reinterpret_cast<uintptr_t>(high) & ~uintptr_t(15));
  velmar_swap_raw(old_ctx, new_ctx, not_first);
#endif
    // Resumed: this context is running again.
#ifdef VELMAR_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(reinterpret_cast<void *>(old_ctx[9]), nullptr, nullptr);
#endif
}

void native_context_release(word *ctx) {
#if VELMAR_SWAP_UCONTEXT
  if (ctx[0]) free(reinterpret_cast<void *>(ctx[0]));
  ctx[0] = 0;
#endif
#ifdef VELMAR_TSAN_FIBERS
  if (ctx[9]) __tsan_destroy_fiber(reinterpret_cast<void *>(ctx[9]));
  ctx[9] = 0;
#endif
  ctx[8] = 0;
}

// Under ThreadSanitizer a fiber's record of the calls in progress is never
// unwound when a suspended co-expression is dropped, so a fiber kept for the
// block's next co-expression carries the dropped one's calls along. Word 1
// (unused by the ucontext switch) counts what has piled up; past a budget
// the fiber is destroyed and the next switch makes a fresh one.
#if VELMAR_SWAP_UCONTEXT && defined(VELMAR_TSAN_FIBERS)
#define VELMAR_KEEP_FIBERS 1
constexpr word FiberCallBudget = 8192;
#else
#define VELMAR_KEEP_FIBERS 0
#endif

void native_context_reset(word *ctx) {
  // Kept for the next co-expression of the same block: the ucontext record
  // and the ThreadSanitizer fiber (making a fiber is costly).
#if VELMAR_SWAP_UCONTEXT
  word keep0 = ctx[0];
#else
  word keep0 = 0;
#endif
#if VELMAR_KEEP_FIBERS
  word keep1 = ctx[1], keep9 = ctx[9];
#else
  word keep1 = 0, keep9 = 0;
#endif
  for (int i = 0; i < 10; i++) ctx[i] = 0;
  ctx[0] = keep0;
  ctx[1] = keep1;
  ctx[9] = keep9;
}

void native_context_recycle(word *ctx, word depth) {
#if VELMAR_KEEP_FIBERS
  ctx[1] += 16 + 8 * (depth > 0 ? depth : 0);
  if (ctx[9] && ctx[1] > FiberCallBudget) {
    __tsan_destroy_fiber(reinterpret_cast<void *>(ctx[9]));
    ctx[9] = 0;
    ctx[1] = 0;
  }
#elif defined(VELMAR_TSAN_FIBERS)
  if (ctx[9]) __tsan_destroy_fiber(reinterpret_cast<void *>(ctx[9]));
  ctx[9] = 0;
#else
  (void)depth;
#endif
  native_context_reset(ctx);
}

void native_context_drop(word *ctx) {
#if VELMAR_SWAP_UCONTEXT
  if (ctx[0]) free(reinterpret_cast<void *>(ctx[0]));
#endif
  ctx[0] = 0;
  ctx[8] = 0;
  ctx[9] = 0;
}

void native_unpoison(char *low, char *high) {
#ifdef VELMAR_ASAN_FIBERS
  __asan_unpoison_memory_region(low, static_cast<size_t>(high - low));
#else
  (void)low;
  (void)high;
#endif
}

}  // extern "C"
