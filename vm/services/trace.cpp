// Trace lines and the traceback of the error report.
#include "vm/services/trace.h"

#include <cstring>

#include "support/operators.h"
#include "vm/services/monitor.h"
#include "vm/services/runner.h"
#include "vm/services/upcalls.h"
#include "vm/values/image.h"
#include "vm/values/pstate.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/stackframes.h"

namespace {

void put_qual(FILE *f, const descrip &d) {
  if (is_qual(d) && str_len(d) > 0) fwrite(str_loc(d), 1, static_cast<size_t>(str_len(d)), f);
}

// The name of the procedure value d, or its image.
void put_procname(FILE *f, const descrip &d) {
  if ((d.dword & ~uword(0x40)) == D_Proc && d.vword.bptr)
    put_qual(f, d.vword.bptr->proc.proc_name);
  else
    outimage(f, const_cast<dptr>(&d), 0);
}

void trace_prefix(FILE *f, const word *ipc) {
  const char *file = ipc_file(ipc);
  long line = static_cast<long>(ipc_line(ipc));
  size_t n = strlen(file);
  if (n > 13) file += n - 13;
  if (line > 0)
    fprintf(f, "%-13s: %4ld  ", file, line);
  else
    fputs("             :       ", f);
  int level = cur_tstate()->k_level;
  for (int i = 0; i < level; i++) fputs("| ", f);
}

const word *last_ipc() {
  const char *p = reinterpret_cast<const char *>(cur_tstate()->c->ipc);
  // No instruction pointer: code compiled to C, whose position the
  // source-position seams give (a compiled co-expression's ipc is not one).
  if (p == nullptr || vm_seams.running_proc) return nullptr;
  return reinterpret_cast<const word *>(p - 4);
}

void end_line(FILE *f) {
  putc('\n', f);
  fflush(f);
}

// The trace line of a procedure's return, failure, suspension or
// resumption: the position of the last instruction, the procedure, what
// happened and the value it gave (none where value is null).
void proc_event_line(const descrip &proc, const char *what, dptr value) {
  trace_prefix(stderr, last_ipc());
  put_procname(stderr, proc);
  fputs(what, stderr);
  if (value) outimage(stderr, value, 0);
  end_line(stderr);
}

// While the traceback is written, the word of a procedure frame that saved
// the caller's efp (read by no one once the program ends) links the frame to
// the next newer one.
proc_frame *&newer_link(proc_frame *f) { return *reinterpret_cast<proc_frame **>(&f->efp); }

}  // namespace

extern "C" {

void ctrace(dptr argp, int nargs) {
  trace_prefix(stderr, cur_tstate()->c->ipc);
  put_procname(stderr, argp[0]);
  putc('(', stderr);
  for (int i = 1; i <= nargs; i++) {
    if (i > 1) putc(',', stderr);
    outimage(stderr, &argp[i], 0);
  }
  putc(')', stderr);
  end_line(stderr);
}

void rtrace(dptr proc, dptr result) { proc_event_line(*proc, " returned ", result); }
void failtrace(dptr argp) { proc_event_line(argp[0], " failed", nullptr); }
void strace(dptr argp, dptr result) { proc_event_line(argp[0], " suspended ", result); }
void atrace(dptr argp) { proc_event_line(argp[0], " resumed", nullptr); }

void coexpr_trace(b_coexpr *from, b_coexpr *to, int signal, dptr value) {
  program_state *p = cur_program;
  if (p->kywd_trc.vword.integr > 0) p->kywd_trc.vword.integr--;
  threadstate *ts = cur_tstate();
  auto name = [](b_coexpr *c) { return (c->flags & CoThread) ? "thread_" : "co-expression_"; };
  const word *ipc = last_ipc();
  trace_prefix(stderr, ipc);
  if (vm_seams.running_proc) {
    // Code compiled to C: its argument pointer holds no procedure.
    if (b_proc *b = vm_seams.running_proc()) put_qual(stderr, b->proc_name);
  } else if (ts->glbl_argp) {
    put_procname(stderr, ts->glbl_argp[0]);
  }
  fprintf(stderr, "; %s%ld ", name(from), static_cast<long>(from->serial_no));
  descrip v = value ? *value : nulldesc;
  switch (signal) {
    case A_Coret:
      fputs("returned ", stderr);
      outimage(stderr, &v, 0);
      fputs(" to ", stderr);
      break;
    case A_Cofail: fputs("failed to ", stderr); break;
    default:
      fputs(": ", stderr);
      outimage(stderr, &v, 0);
      fputs(" @ ", stderr);
      break;
  }
  fprintf(stderr, "%s%ld", name(to), static_cast<long>(to->serial_no));
  end_line(stderr);
}

void err_showop(FILE *f) {
  using namespace support;
  threadstate *ts = cur_tstate();
  b_coexpr *ce = ts->c;
  dptr a = ts->op_argp;
  int op = static_cast<int>(ce->last_opcode);
  fputs("   ", f);
  if (a) {
    switch (op) {
      case Op_sect:
        fputs("{", f);
        outimage(f, &a[1], 0);
        fputs("[", f);
        outimage(f, &a[2], 0);
        fputs(":", f);
        outimage(f, &a[3], 0);
        fputs("]}", f);
        break;
      case Op_subsc:
        fputs("{", f);
        outimage(f, &a[1], 0);
        fputs("[", f);
        outimage(f, &a[2], 0);
        fputs("]}", f);
        break;
      case Op_toby:
        fputs("{", f);
        outimage(f, &a[1], 0);
        fputs(" to ", f);
        outimage(f, &a[2], 0);
        fputs(" by ", f);
        outimage(f, &a[3], 0);
        fputs("}", f);
        break;
      case Op_create: fputs("{create ..}", f); break;
      case Op_esusp:
      case Op_lsusp:
      case Op_psusp: fputs("{suspend ..}", f); break;
      case Op_field: {
        fputs("{", f);
        outimage(f, &a[1], 0);
        fputs(" . ", f);
        // The field names of the program whose code holds the operation.
        program_state *p = program_of_code(ce->ipc);
        if (p == nullptr) p = cur_program;
        word nf = p->efnames - p->fnames;
        word n = a[2].vword.integr;
        if (n >= 0 && n < nf)
          put_qual(f, p->fnames[n]);
        else if (n < 0 && n >= -nf)
          put_qual(f, p->efnames[n]);
        else
          fputs("field", f);
        fputs("}", f);
        break;
      }
      case Op_invoke:
      case Op_apply: {
        if (op == Op_apply) {
          outimage(f, &a[0], 0);
          fputs(" ! ", f);
          outimage(f, &ts->op_value, 0);
          break;
        }
        if ((a[0].dword & ~uword(0x40)) == D_Proc) {
          if (a[0].vword.bptr)
            put_qual(f, a[0].vword.bptr->proc.proc_name);
          else
            fputs("???", f);
        } else {
          outimage(f, &a[0], 0);
        }
        putc('(', f);
        for (int i = 1; i <= ts->op_nargs; i++) {
          if (i > 1) putc(',', f);
          outimage(f, &a[i], 0);
        }
        putc(')', f);
        break;
      }
      case Op_keywd: fputs("bad keyword reference", f); break;
      case Op_limit:
        fputs("limit counter: ", f);
        outimage(f, &a[0], 0);
        break;
      case Op_llist: fputs("[ ... ]", f); break;
      case Op_bscan:
        fputs("{", f);
        outimage(f, &a[0], 0);
        fputs(" ? ..}", f);
        break;
      case Op_coact:  // the argument area is the transmitted value, then the co-expression
        fputs("{", f);
        outimage(f, &a[0], 0);
        fputs(" @ ", f);
        outimage(f, &a[1], 0);
        fputs("}", f);
        break;
      default:
        if (op >= 0 && op <= MAXOPCODE && opblk_table[op]) {
          b_proc *b = opblk_table[op];
          fputs("{", f);
          word pc = b->param_count < 0 ? -b->param_count : b->param_count;
          if (pc <= 1) {
            put_qual(f, b->proc_name);
            outimage(f, &a[1], 0);
          } else {
            outimage(f, &a[1], 0);
            putc(' ', f);
            put_qual(f, b->proc_name);
            putc(' ', f);
            outimage(f, &a[2], 0);
          }
          fputs("}", f);
        }
        break;
    }
  }
  if (ce->ipc)
    fprintf(f, " from line %ld in %s", static_cast<long>(ipc_line(ce->ipc)), ipc_file(ce->ipc));
  putc('\n', f);
  fflush(f);
}

void err_traceback(word *pfp_word, dptr argp, FILE *log) {
  proc_frame *pfp = pframe(pfp_word);
  if (pfp == nullptr) return;
  // Link the frames oldest to newest (the program ends after the report).
  newer_link(pfp) = nullptr;
  proc_frame *newer = pfp;
  for (proc_frame *f = pfp->pfp; f; f = f->pfp) {
    newer_link(f) = newer;
    newer = f;
  }
  // The argument area of a frame is the saved one of the next newer frame;
  // the newest frame's is argp.
  for (proc_frame *f = newer; f; f = newer_link(f)) {
    proc_frame *next = newer_link(f);
    dptr fa = next ? next->argp : argp;
    FILE *outs[2] = {stderr, log};
    for (FILE *o : outs) {
      if (!o) continue;
      fputs("   ", o);
      if (fa == nullptr || fa[0].vword.bptr == nullptr) {
        fputs("????", o);
      } else {
        put_procname(o, fa[0]);
        putc('(', o);
        for (word i = 1; i <= f->nargs; i++) {
          if (i > 1) putc(',', o);
          outimage(o, &fa[i], 0);
        }
        putc(')', o);
      }
      // The line of the invoke instruction that the return address follows.
      const word *call =
          f->ipc ? reinterpret_cast<const word *>(reinterpret_cast<char *>(f->ipc) - 12) : nullptr;
      long line = call ? static_cast<long>(ipc_line(call)) : 0;
      if (line != 0) fprintf(o, " from line %ld in %s", line, ipc_file(call));
      putc('\n', o);
      fflush(o);
    }
  }
  if (log) err_showop(log);
  err_showop(stderr);
  if (log) fputs("\n\n\n", log);
}

void install_interp_seams() {
  vm_seams.err_traceback = err_traceback;
  install_monitor_seams();
}

}  // extern "C"
