// The frames on a co-expression's interpreter stack. The stack is an array
// of words growing upward; a frame pointer (the efp, gfp and pfp registers)
// addresses the frame's first word. The interpreter pushes and removes the
// frames, the collector walks them, and the traceback and the variable
// services read them: each through the structures here.
#pragma once
#include "vm/values/descrip.h"

struct expr_frame;
struct gen_frame;
struct proc_frame;

// An expression frame: bounds an expression whose failure is caught.
// Pushed by mark, mark0 and limit (whose counter lies just below it); an
// expression return overwrites it with the expression's value.
struct expr_frame {
  char *on_fail;    // where failure continues; null: the failure goes on outward
  expr_frame *efp;  // the enclosing expression frame
  gen_frame *gfp;   // the newest generator frame when it was pushed
  word ilevel;      // the interp activation that pushed it
  // The descriptor just below the frame (the limitation counter, the case value).
  dptr below() { return reinterpret_cast<dptr>(this) - 1; }
};

// The kinds of generator frame: who suspended, and so who is resumed.
enum gen_kind : word {
  GenCsusp = G_Csusp,  // a routine the interpreter calls directly (scanning)
  GenEsusp = 2,        // an expression (esusp, lsusp)
  GenPsusp = 3,        // a procedure (psusp)
  GenFsusp = G_Fsusp,  // a built-in function
  GenOsusp = G_Osusp,  // an operator or a keyword
};

// A generator frame: a suspended computation that backtracking resumes.
// The last two words exist only in a procedure's suspension (GenPsusp).
struct gen_frame {
  word kind;        // gen_kind
  expr_frame *efp;  // the registers at the suspension
  gen_frame *gfp;
  char *ipc;        // where resumption continues
  proc_frame *pfp;  // GenPsusp: the suspending procedure's frame ...
  dptr argp;        // ... and its argument area
  // The frame's length in words.
  word words() const;
};

// A procedure frame: a call of a Velmar procedure, followed by its locals,
// one descriptor each. The callee's argument area lies just below it.
struct proc_frame {
  word nargs;       // the arguments in the argument area
  proc_frame *pfp;  // the caller's registers
  expr_frame *efp;
  gen_frame *gfp;
  dptr argp;      // the caller's argument area
  word *ipc;      // where the return continues (after the invoke)
  word ilevel;    // the interp activation of the call
  dptr scan_env;  // the saved subject and position of the outermost scan running in
                  // the procedure, swapped with the caller's on suspension and resumption
  union block *pattern_cache;  // a block the pattern matcher keeps (the collector marks it)
  dptr locals() { return reinterpret_cast<dptr>(this + 1); }
};

constexpr int ExprFrameWords = sizeof(expr_frame) / sizeof(word);
constexpr int PsuspFrameWords = sizeof(gen_frame) / sizeof(word);  // a procedure's suspension
constexpr int GenFrameWords = PsuspFrameWords - 2;                 // every other suspension
constexpr int ProcFrameWords = sizeof(proc_frame) / sizeof(word);
static_assert(ExprFrameWords == 4 && GenFrameWords == 4 && ProcFrameWords == 9);
inline word gen_frame::words() const { return kind == GenPsusp ? PsuspFrameWords : GenFrameWords; }

// The frame at a stack word (a frame register as the co-expression block
// keeps it), and back.
inline expr_frame *eframe(word *f) { return reinterpret_cast<expr_frame *>(f); }
inline gen_frame *gframe(word *f) { return reinterpret_cast<gen_frame *>(f); }
inline proc_frame *pframe(word *f) { return reinterpret_cast<proc_frame *>(f); }
inline word *frame_words(expr_frame *f) { return reinterpret_cast<word *>(f); }
inline word *frame_words(gen_frame *f) { return reinterpret_cast<word *>(f); }
inline word *frame_words(proc_frame *f) { return reinterpret_cast<word *>(f); }
// The first word above a frame.
inline word *frame_end(expr_frame *f) { return frame_words(f) + ExprFrameWords; }
inline word *frame_end(gen_frame *f) { return frame_words(f) + f->words(); }
