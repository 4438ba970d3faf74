// Narrow seams between the value model and the parts of the virtual machine
// built on top of it (interpreter, threads, monitoring, input/output).
//
// The value model reports errors, exits and makes images before those parts
// exist; where it needs one of them it calls through a pointer here. A null
// pointer means the part is absent and the step is skipped (no frames to
// trace, no other threads to stop, no monitor to tell). The parts fill the
// pointers in when they start.
//
// The input/output and pattern layers do not add pointers here: they
// register exit clean-ups and per-kind operations in vm/values/hooks.h.
#pragma once
#include <cstdio>

#include "vm/values/descrip.h"

struct program_state;
struct b_coexpr;
struct b_fileblk;

// The actions of thread_control, the stop-the-world protocol.
enum thread_action : int {
  TC_Answer = 0,   // answer a pending stop: stand still until it is over
  TC_Restart = 2,  // the stop is over: the other threads go on
  TC_Stop = 3,     // stop the other threads (the caller is about to collect)
  TC_Exit = 4,     // stop and end the other threads: the program exits
};

extern "C" {

// What a procedure frame of code without interpreter frames holds (a program
// compiled to C): its procedure's block (null when the frame does not name
// it), where its parameters and locals are, the frame and argument pointer
// of its caller (a null frame at the top of the chain), and the source
// position its caller stood at when it called (line 0: unknown).
struct frame_facts {
  b_proc *proc;
  dptr params;
  dptr locals;
  word *caller;
  dptr caller_argp;
  word call_line;
  const char *call_file;
};

struct vm_seam_table {
  // Writes the chain of calls and the offending expression (err_msg).
  void (*err_traceback)(word *pfp, dptr argp, FILE *log);
  // Stop (TC_Stop), restart (TC_Restart) or end (TC_Exit) the other threads.
  void (*thread_control)(thread_action action);
  // Hands control to the monitor of the running program for event code.
  void (*signal_monitor)(int code);
  // Answers 1 when the program's value mask admits value for code.
  int (*ev_valuefilter)(program_state *p, int code, dptr value);
  // A program added by load() ends as a failure of its parent's main
  // co-expression (c_exit); returns only if that co-expression is resumed.
  void (*hand_back)(program_state *parent);
  // The variables of the active procedures and the globals (termination dump).
  void (*display_vars)(FILE *f);
  // Clean-ups of c_exit after the registered exit clean-ups (hooks.h):
  // run-time record constructors, then the empty exit hook.
  void (*free_rec_ctors)(program_state *p);
  void (*exit_hook)();
  // A new runtime mutex for a file block (new_file); 0 when absent.
  word (*get_mutex)();
  // The name of a variable that lies among the running procedure's
  // arguments, locals or statics: its kind (1, 2, 3) with the name in out,
  // or RC_FAIL when it lies in none of them (get_name).
  int (*frame_name)(dptr target, dptr out);
  // The variable of a name among the running procedure's parameters,
  // locals and statics: its kind (2, 3, 1) with the variable in out, or
  // RC_FAIL when there is no procedure frame or no such name (var_byname).
  int (*frame_var_byname)(const char *name, dptr out);
  // Ends a thread co-expression whose activator stack ran empty (popact).
  void (*coexpr_teardown)(b_coexpr *c);
  // Gives a dead co-expression's block back (after its teardown); null: free().
  void (*coexpr_free)(b_coexpr *c);
  // Reports the access of variable v as event code (the monitor's
  // variable event, which names the variable; ev_deref).
  void (*ev_variable)(dptr v, int code);
  // A fresh &random seed (reset_threadstate); 0 when absent.
  word (*make_seed)();
  // The source line and file of running code that has no instruction
  // pointer (a program compiled to C): ipc_line and ipc_file of a null ipc.
  word (*source_line)();
  const char *(*source_file)();
  // The block of the running procedure of such code, null when its frame
  // does not name it (compiled without debugging).
  b_proc *(*running_proc)();
  // The facts of such code's frame pf, whose argument pointer is argp;
  // null: the frames are the interpreter's.
  void (*frame_of)(word *pf, dptr argp, frame_facts *out);
  // The source position of such code's co-expression c that is not
  // running: where its running frame stands (line 0: unknown).
  word (*coexpr_line)(b_coexpr *c, const char **file);
  // The position where such code's procedure b begins (line 0: unknown).
  word (*proc_line)(b_proc *b, const char **file);
  // The collector's walk of a co-expression's frames when they are not on
  // an interpreter stack (a program compiled to C); null: the interpreter
  // stack, which must exist before anything is collected.
  void (*walk_stack)(b_coexpr *c);
  // load(): reads a qcode program and readies its main co-expression (the
  // loader's load_program and loaded_main_prepare), with the default size of
  // its stacks in bytes; null in a build without the qcode loader (a
  // program compiled to C), where load() fails.
  b_coexpr *(*load_program)(const char *name, dptr in, dptr out, dptr err, word blksize,
                            word strsize, word stacksize);
  void (*loaded_main_prepare)(b_coexpr *mc, dptr args);
  int64_t loaded_stack_default;
  // Where the running procedure call keeps the pattern matcher's instances
  // of its patterns (null when no procedure runs); null: the interpreter's
  // procedure frame.
  union block **(*pattern_cache_slot)();
};

extern vm_seam_table vm_seams;

}  // extern "C"
