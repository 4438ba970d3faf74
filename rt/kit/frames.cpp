// The compiled forms of the virtual machine's services over procedure
// frames: the source position of running code, the names of the running
// procedure's variables (name(), variable()) and the termination dump.
//
// A compiled frame names its procedure only when it was compiled with
// debugging: its line information then follows its tended descriptors and
// holds the procedure's block. The parameters are at glbl_argp, the locals
// are the frame's first descriptors, the statics the program's.
#include <cstdio>
#include <cstring>

#include "rt/kit/kit.h"
#include "vm/interp/frames.h"
#include "vm/interp/trace.h"
#include "vm/values/tend.h"
#include "vm/values/seams.h"
#include "vm/values/vmexit.h"

extern "C" {
extern int debug_info;
}

namespace {

struct frame_debug {
  b_proc *proc;
  char *old_fname;
  int32_t old_line;
};

word source_line() { return line_num; }
const char *source_file() { return file_name && *file_name ? file_name : "?"; }

// The running procedure's frame and block, when the frame names it.
b_proc *running_proc(kit_frame **fp) {
  threadstate *ts = cur_tstate();
  kit_frame *f = ts->c ? reinterpret_cast<kit_frame *>(ts->c->pfp) : nullptr;
  if (f == nullptr || !debug_info || !line_info) return nullptr;
  *fp = f;
  // A frame of no descriptors still declares one (C has no empty arrays).
  return reinterpret_cast<frame_debug *>(&f->t_d[f->t_num > 0 ? f->t_num : 1])->proc;
}

b_proc *running_block() {
  kit_frame *f = nullptr;
  return running_proc(&f);
}

word param_count(b_proc *b) { return b->param_count < 0 ? -b->param_count : b->param_count; }

int compiled_frame_name(dptr target, dptr out) {
  kit_frame *f = nullptr;
  b_proc *b = running_proc(&f);
  if (b == nullptr) return RC_FAIL;
  program_state *p = cur_program;
  word np = param_count(b);
  if (p->statics && target >= p->statics + b->first_static &&
      target < p->statics + b->first_static + b->static_count) {
    *out = b->local_names[np + b->local_count + (target - p->statics - b->first_static)];
    return 1;
  }
  dptr args = cur_tstate()->glbl_argp;
  if (args && target >= args && target < args + np) {
    *out = b->local_names[target - args];
    return 2;
  }
  if (target >= f->t_d && target < f->t_d + b->local_count) {
    *out = b->local_names[np + (target - f->t_d)];
    return 3;
  }
  return RC_FAIL;
}

int compiled_frame_var(const char *name, dptr out) {
  kit_frame *f = nullptr;
  b_proc *b = running_proc(&f);
  if (b == nullptr) return RC_FAIL;
  return proc_var_named(b, cur_tstate()->glbl_argp, f->t_d, name, out);
}

// The dump: the globals (a compiled program keeps no interpreter frames).
void compiled_display(FILE *f) { display_frames(nullptr, nullptr, 0, f); }

// The collector's walk of a co-expression's frames: a compiled frame is a
// tend record, which the collector marks with the rest of the chain.
void compiled_frames(b_coexpr *) {}

// The trace lines of compiled procedures, as the virtual machine writes
// them, for frames that name their procedure; a bare line for the others.
enum trace_kind { Called, Returned, Failed, Suspended, Resumed };

void trace_frame(trace_kind kind) {
  kit_frame *f = nullptr;
  b_proc *b = running_proc(&f);
  if (b == nullptr) {
    static const char *what[] = {"called", "returned", "failed", "suspended", "resumed"};
    fprintf(stderr, "%-13s: %4d  compiled procedure %s\n", source_file(), line_num, what[kind]);
    return;
  }
  word np = param_count(b);
  tended_n a(static_cast<int>(np) + 2);
  if (!a.ok()) return;
  a[0] = mk_blk(D_Proc, reinterpret_cast<union block *>(b));
  dptr args = cur_tstate()->glbl_argp;
  for (word i = 0; args && i < np; i++) a[static_cast<int>(1 + i)] = args[i];
  a[static_cast<int>(np + 1)] = f->rslt ? *f->rslt : nulldesc;
  dptr result = &a.rec->d[np + 1];
  // Every trace line counts &trace down, as in the interpreter.
  if (cur_program->kywd_trc.vword.integr > 0) cur_program->kywd_trc.vword.integr--;
  switch (kind) {
    case Called: ctrace(a.rec->d, static_cast<int>(np)); break;
    case Returned: rtrace(a.rec->d, result); break;
    case Failed: failtrace(a.rec->d); break;
    case Suspended: strace(a.rec->d, result); break;
    case Resumed: atrace(a.rec->d); break;
  }
}

}  // namespace

extern "C" {
void kit_ctrace() { trace_frame(Called); }
void kit_rtrace() { trace_frame(Returned); }
void kit_failtrace() { trace_frame(Failed); }
void kit_strace() { trace_frame(Suspended); }
void kit_atrace() { trace_frame(Resumed); }
}

extern "C" void kit_install_frame_seams() {
  vm_seams.source_line = source_line;
  vm_seams.source_file = source_file;
  vm_seams.running_proc = running_block;
  vm_seams.frame_name = compiled_frame_name;
  vm_seams.frame_var_byname = compiled_frame_var;
  vm_seams.display_vars = compiled_display;
  vm_seams.walk_stack = compiled_frames;
}
