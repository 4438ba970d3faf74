// Co-expressions: creation, activation and the transfers between them, and
// their native stacks. The block itself is the value model's
// (vm/values/coblock.h).
#pragma once
#include "vm/values/coblock.h"

extern "C" {

// Transfer kind of the first activation of a loaded program's main
// co-expression (stored as A_Coact).
constexpr int A_MTEvent = 11;

// A new co-expression block: both sizes 0 for an ordinary one, else the
// combined block of a program added by load(). Null with pending error 305.
b_coexpr *coexpr_block_new(word codesize, word stacksize);
// Releases the memory of a block the collector found dead (after teardown).
void coexpr_free(b_coexpr *c);
// Makes c start afresh from its refresh block: its stacks are laid out
// from it at the first activation (coexpr_stacks_ready). Ends the program
// with error 301 when the first frame cannot fit.
void coexpr_stack_init(b_coexpr *c);
// Gives an ordinary co-expression that has not run yet its stack area (a
// collection first when none can be had) and lays out its first frame;
// RC_ERROR with pending error 305 when no area can be had. Called before its
// first switch (activation, spawn, a transfer); does nothing for one that
// has run, or for any other co-expression.
int coexpr_stacks_ready(b_coexpr *c);
// Gives a loaded program's main co-expression its native stack: an area of
// the ordinary size (a collection first when none can be had); RC_ERROR
// with pending error 305 when none can be had.
int coexpr_native_area(b_coexpr *c);
// A transfer to the main co-expression of another program (load(), the
// monitor's activations): the running program's transfer-start time is
// noted, and the time spent away is added to its &time base on return.
int mt_activate(dptr value, dptr dest, b_coexpr *target);
// Installs the hand-back of a loaded program's exit (c_exit).
void install_load_seams();
// The create instruction: A_Continue with the co-expression in *result, or
// A_Resume after an error that became failure.
int create_coexpr(word *entry, dptr result);
// Activation of target (null: the running thread's activator, through the
// queues) with value; the value sent back lands in *dest.
int activate(dptr value, b_coexpr *target, dptr dest);
// One transfer; answers the kind the running co-expression is resumed with,
// or A_Continue when the transfer became a queue message.
int co_chng(b_coexpr *target, dptr value, dptr dest, int kind, int not_first);
// The native switch.
void coswitch(word *old_ctx, word *new_ctx, int not_first);
[[noreturn]] void new_context();
void make_sem(b_coexpr *c);
// What a start-up (velmarkx's, a compiled program's) asks of the set-up of
// its co-expressions.
struct main_coexpr_plan {
  program_state *program;  // the root program, whose &main the block becomes
  threadstate *tstate;     // the state of the thread that runs it
  word coexpr_bytes;       // COEXPSIZE in bytes: every other block (coexpr_init)
  // The main block's size in bytes, its header and the interpreter stack
  // after it; 0 for the header alone (compiled code keeps no interpreter
  // stack).
  word main_bytes;
  // The calling thread's native stack floor (native_stack_floor); null
  // leaves the one it has.
  char *stack_floor;
};
// The one set-up of the co-expressions at start-up: sizes the blocks
// (coexpr_init), maps the main co-expression's block in pages of its own and
// makes it the running one of plan->tstate and &main of plan->program: its
// own first activator, with its queues and semaphore, and the only thread
// running. Null, with nothing made the running one, when the block cannot be
// mapped; the caller reports that in its own form.
b_coexpr *main_coexpr_set_up(const main_coexpr_plan *plan);
// Makes the root program the current one, run by loop, with its patterns,
// threads, record constructors and the root thread's state.
void root_program_start(int (*loop)(int, dptr));
void sem_handover(b_coexpr *from, b_coexpr *to);
void coexpr_teardown(b_coexpr *c);

// --- Set-up and the machine switch (coexpr.cpp, coswitch.cpp) ---------------------
// Sets coexpr_block_bytes from the COEXPSIZE figure in bytes (raised to the
// floor that keeps a usable native stack, rounded to pages) and installs the
// collector's seams. Called once at start-up.
void coexpr_init(word bytes);
// The smallest ordinary block in bytes.
word coexpr_min_block_bytes();
// The native stack [low, high) that co-expression c runs on: its own block's
// far end for an ordinary one, the thread's stack for a main or thread one.
void coexpr_native_bounds(b_coexpr *c, char **low, char **high);
// Blocks of dropped co-expressions kept for reuse (at most coexpr_cache_max).
extern int coexpr_cache_count;
constexpr int coexpr_cache_max = 256;
// Records the native stack of the calling thread (start-up and each spawned
// thread): bounds for the sanitizers and the floor of the stack check.
void coexpr_thread_stack(char *low, char *high);

// Saves the running context in old_ctx and loads new_ctx. A first switch
// (not_first 0) starts entry() at the top of the stack [low, high); entry
// must not return. low and high describe the new context's stack in every
// case (the sanitizers need them).
void native_switch(word *old_ctx, word *new_ctx, int not_first, char *low, char *high,
                   void (*entry)());
// Releases what native_switch keeps for a context of a co-expression block.
void native_context_release(word *ctx);
// Makes a block's context a never-started one again, keeping what can be
// reused by the block's next co-expression.
void native_context_reset(word *ctx);
// The same for a block given back for reuse; depth is the number of
// interpreter activations its last co-expression had in progress.
void native_context_recycle(word *ctx, word depth);
// Releases what native_switch keeps for a context outside any block (a
// thread's home context); the thread's own sanitizer fiber is left alone.
// Safe in every build: the switch decides what word 0 holds (a stack
// pointer, or a ucontext record only where ucontext is in use).
void native_context_drop(word *ctx);
// Clears the sanitizer's marks on a stack that is being given back.
void native_unpoison(char *low, char *high);

// The transfer trace line (trace.cpp).
void coexpr_trace(b_coexpr *from, b_coexpr *to, int signal, dptr value);

}  // extern "C"
