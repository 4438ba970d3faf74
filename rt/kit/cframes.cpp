// The compiled forms of the virtual machine's services over procedure
// frames: the source position of running code, the names of the running
// procedure's variables (name(), variable()), the walk of a co-expression's
// frames for the introspection built-ins, and the termination dump.
//
// A compiled frame names its procedure only when it was compiled with
// debugging: its line information then follows its tended descriptors and
// holds the procedure's block. The parameters are at the frame's argument
// pointer (glbl_argp while it runs), the locals are the frame's first
// descriptors, the statics the program's. The frame's caller is old_pfp
// with argument pointer old_argp.
#include <cstdio>
#include <cstring>

#include "rt/kit/kit.h"
#include "vm/services/frames.h"
#include "vm/services/trace.h"
#include "vm/values/seams.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {
extern int debug_info;

// Where each procedure of the program begins (compiled with line
// information): a table ended by a null block.
struct kit_proc_pos {
  b_proc *proc;
  char *file;
  int line;
};
extern kit_proc_pos proc_positions[] __attribute__((weak));

kit_debug *kit_frame_debug(kit_frame *f) {
  if (f == nullptr || !line_info) return nullptr;
  // A frame of no descriptors still declares one (C has no empty arrays).
  return reinterpret_cast<kit_debug *>(&f->t_d[f->t_num > 0 ? f->t_num : 1]);
}
}

namespace {

word source_line() { return line_num; }
const char *source_file() { return file_name && *file_name ? file_name : "?"; }

// The block of frame f's procedure, when the frame names it.
b_proc *frame_block(kit_frame *f) {
  kit_debug *d = debug_info ? kit_frame_debug(f) : nullptr;
  return d ? d->proc : nullptr;
}

// The running procedure's frame and block, when the frame names it.
b_proc *running_proc(kit_frame **fp) {
  threadstate *ts = cur_tstate();
  kit_frame *f = ts->c ? reinterpret_cast<kit_frame *>(ts->c->pfp) : nullptr;
  *fp = f;
  return frame_block(f);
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

// The frame walk of the introspection built-ins and the dump.
void frame_of(word *pf, dptr argp, frame_facts *out) {
  kit_frame *f = reinterpret_cast<kit_frame *>(pf);
  kit_debug *d = kit_frame_debug(f);
  out->proc = frame_block(f);
  out->params = argp;
  out->locals = f ? f->t_d : nullptr;
  out->caller = f ? reinterpret_cast<word *>(f->old_pfp) : nullptr;
  out->caller_argp = f ? f->old_argp : nullptr;
  out->call_line = d ? d->old_line : 0;
  out->call_file = d ? d->old_fname : nullptr;
}

// A co-expression that does not run keeps its position in its running
// frame (the kit's transfers put it there).
word coexpr_line(b_coexpr *c, const char **file) {
  kit_debug *d = c ? kit_frame_debug(reinterpret_cast<kit_frame *>(c->pfp)) : nullptr;
  if (d == nullptr || d->line <= 0) return 0;
  *file = d->fname;
  return d->line;
}

word proc_line(b_proc *b, const char **file) {
  if (proc_positions == nullptr) return 0;
  for (kit_proc_pos *p = proc_positions; p->proc; p++)
    if (p->proc == b) {
      *file = p->file;
      return p->line;
    }
  return 0;
}

// The dump: the variables of the active procedures, then the globals.
void compiled_display(FILE *f) {
  threadstate *ts = cur_tstate();
  display_frames(ts->c ? ts->c->pfp : nullptr, ts->glbl_argp, ts->k_level, f);
}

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
  vm_seams.frame_of = frame_of;
  vm_seams.coexpr_line = coexpr_line;
  vm_seams.proc_line = proc_line;
}
