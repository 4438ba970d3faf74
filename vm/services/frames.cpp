// Procedure-frame services: variable names and look-up, frames by level,
// and the variable listing of the termination dump.
#include "vm/services/frames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vm/services/runner.h"
#include "vm/values/image.h"
#include "vm/values/seams.h"
#include "vm/values/stackframes.h"
#include "vm/values/vmexit.h"

namespace {

// The procedure block of the frame whose argument area is argp, or null.
b_proc *frame_proc(dptr argp) {
  // Without an argument area the answer is null at once; op_value below is not consulted.
  if (argp == nullptr) return nullptr;
  // Slot 0 of an argument area holds the procedure itself. Bit 0x40 of its descriptor word is
  // ignored in the comparison. A block with a negative local_count is not accepted, so the names
  // and counts callers read come from a block that has them.
  if ((argp[0].dword & ~uword(0x40)) == D_Proc && argp[0].vword.bptr) {
    b_proc *b = &argp[0].vword.bptr->proc;
    if (b->local_count >= 0) return b;
  }
  // Slot 0 did not give a usable procedure, so the thread's op_value is tried, under the same
  // local_count rule.
  threadstate *ts = cur_tstate();
  if (ts->op_value.dword == D_Proc && ts->op_value.vword.bptr->proc.local_count >= 0)
    return &ts->op_value.vword.bptr->proc;
  return nullptr;
}

// A negative param_count stands for its magnitude: -3 means three parameter slots, and so three
// names ahead of the locals in local_names.
word nparams(const b_proc *b) { return b->param_count < 0 ? -b->param_count : b->param_count; }

// Lengths are compared first, so memcmp stays within both strings.
bool named(const descrip &d, const char *name, size_t len) {
  return static_cast<size_t>(str_len(d)) == len && memcmp(str_loc(d), name, len) == 0;
}

void put_qual(FILE *f, const descrip &d) {
  if (str_len(d) > 0) fwrite(str_loc(d), 1, static_cast<size_t>(str_len(d)), f);
}

void put_line(FILE *f, const descrip &name, dptr value) {
  fputs("   ", f);
  put_qual(f, name);
  fputs(" = ", f);
  outimage(f, value, 0);
  putc('\n', f);
}

void dump_vars() {
  threadstate *ts = cur_tstate();
  display_frames(ts->c ? ts->c->pfp : nullptr, ts->glbl_argp, ts->k_level, stderr);
}

// The Velmar procedure among p's globals whose statics hold static k.
b_proc *static_owner(program_state *p, word k) {
  // k counts from the start of the program's statics, and each procedure owns one run of them:
  // first_static 4 with static_count 3 owns 4, 5 and 6.
  for (dptr g = p->globals; g && g < p->eglobals; g++) {
    if (g->dword != D_Proc) continue;
    b_proc *b = &g->vword.bptr->proc;
    if (b->local_count >= 0 && b->static_count > 0 && k >= b->first_static &&
        k < b->first_static + b->static_count)
      return b;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// Finds the name by comparing target's address with each storage area, and answers 1 for a static,
// 2 for a parameter, 3 for a local. local_names lists parameters, then locals, then statics, hence
// the offsets added below.
int frame_name(dptr target, dptr out) {
  threadstate *ts = cur_tstate();
  program_state *p = cur_program;
  proc_frame *pf = ts->c ? pframe(ts->c->pfp) : nullptr;
  b_proc *b = pf ? frame_proc(ts->glbl_argp) : nullptr;
  if (p->statics && target >= p->statics && target < p->estatics) {
    // With first_static 4, the program's static 6 becomes i = 2; with two parameters and three
    // locals its name is local_names[7]. An i outside the running procedure's range means another
    // procedure owns it.
    word i = (target - p->statics) - (b ? b->first_static : 0);
    if (b == nullptr || i < 0 || i >= b->static_count) {
      // A static of a procedure that is not running (its variable was
      // returned, and a monitor asks for its name when it is read): the
      // procedure that owns it names it.
      b = static_owner(p, target - p->statics);
      if (b == nullptr) syserr("name: unreferencable static variable");
      i = (target - p->statics) - b->first_static;
    }
    *out = b->local_names[nparams(b) + b->local_count + i];
    return 1;
  }
  // Tested only after the statics, which can be named with no frame running. Past this point pf is
  // non-null too, since b was looked up only when pf was.
  if (b == nullptr) return RC_FAIL;
  dptr args = ts->glbl_argp + 1;
  if (target >= args && target < args + nparams(b)) {
    *out = b->local_names[target - args];
    return 2;
  }
  dptr locals = pf->locals();
  if (target >= locals && target < locals + b->local_count) {
    *out = b->local_names[nparams(b) + (target - locals)];
    return 3;
  }
  return RC_FAIL;
}

int frame_var_byname(const char *name, dptr out) {
  threadstate *ts = cur_tstate();
  proc_frame *pf = ts->c ? pframe(ts->c->pfp) : nullptr;
  b_proc *b = pf ? frame_proc(ts->glbl_argp) : nullptr;
  if (b == nullptr) return RC_FAIL;
  return proc_var_named(b, ts->glbl_argp + 1, pf->locals(), name, out);
}

// Parameters are searched first, then locals, then statics, so the first match wins when a name
// occurs twice. The answers are the same kinds as frame_name's. A null args skips the parameters.
int proc_var_named(b_proc *b, dptr args, dptr locals, const char *name, dptr out) {
  size_t len = strlen(name);
  word np = nparams(b);
  for (word i = 0; args && i < np; i++)
    if (named(b->local_names[i], name, len)) {
      *out = mk_var(args + i);
      return 2;
    }
  for (word i = 0; i < b->local_count; i++)
    if (named(b->local_names[np + i], name, len)) {
      *out = mk_var(locals + i);
      return 3;
    }
  // first_static indexes the current program's statics, so b must be a procedure of that program.
  for (word i = 0; i < b->static_count; i++)
    if (named(b->local_names[np + b->local_count + i], name, len)) {
      *out = mk_var(cur_program->statics + b->first_static + i);
      return 1;
    }
  return RC_FAIL;
}

// The level sought drops by one with each step to the caller: for n = 5 the newest frame is tested
// against 5, its caller against 4. Null when n is below 1 or the frames run out.
word *frame_at_level(b_coexpr *c, int32_t n) {
  proc_frame *pf = c ? pframe(c->pfp) : nullptr;
  for (int32_t i = n; i >= 1; i--) {
    if (pf == nullptr) return nullptr;
    if (pf->ilevel == i) return pf->ipc;
    pf = pf->pfp;
  }
  return nullptr;
}

// The local identifiers of one procedure: its parameters at args, its locals
// at locals, its statics.
static void put_proc_vars(FILE *f, b_proc *b, dptr args, dptr locals) {
  program_state *p = cur_program;
  put_qual(f, b->proc_name);
  fputs(" local identifiers:\n", f);
  word np = nparams(b);
  descrip none = nulldesc;
  for (word i = 0; i < np; i++) put_line(f, b->local_names[i], args ? &args[i] : &none);
  for (word i = 0; i < b->local_count; i++) put_line(f, b->local_names[np + i], &locals[i]);
  for (word i = 0; i < b->static_count; i++)
    put_line(f, b->local_names[np + b->local_count + i], &p->statics[b->first_static + i]);
}

// Lists at most n frames, newest first, then the globals. Only one of the two loops runs,
// depending on whether frame_of is installed.
void display_frames(word *pf_word, dptr argp, int n, FILE *f) {
  proc_frame *pf = pframe(pf_word);
  program_state *p = cur_program;
  // Frames that are not the interpreter's (a program compiled to C).
  for (int k = 0; vm_seams.frame_of && k < n && pf_word != nullptr; k++) {
    frame_facts ff;
    vm_seams.frame_of(pf_word, argp, &ff);
    if (ff.proc == nullptr) break;
    put_proc_vars(f, ff.proc, ff.params, ff.locals);
    pf_word = ff.caller;
    argp = ff.caller_argp;
  }
  for (int k = 0; !vm_seams.frame_of && k < n && pf != nullptr; k++) {
    b_proc *b = frame_proc(argp);
    if (b == nullptr) break;
    put_proc_vars(f, b, argp + 1, pf->locals());
    // A frame keeps its caller's argument area, so argp must be read before pf moves on; the two
    // have to stay in step.
    argp = pf->argp;
    pf = pf->pfp;
  }
  fputs("\nglobal identifiers:\n", f);
  int32_t ng = p->n_globals;
  int32_t *order =
      ng > 0 ? static_cast<int32_t *>(malloc(sizeof(int32_t) * static_cast<size_t>(ng))) : nullptr;
  // With no globals, or no memory for the index table, only the heading is printed.
  if (order) {
    for (int32_t i = 0; i < ng; i++) order[i] = i;
    // Sorts indices rather than the tables, because gnames and globals must keep matching
    // positions. Order is by bytes, a prefix first: "ab" before "abc".
    std::sort(order, order + ng, [p](int32_t a, int32_t b) {
      const descrip &x = p->gnames[a], &y = p->gnames[b];
      size_t lx = static_cast<size_t>(str_len(x)), ly = static_cast<size_t>(str_len(y));
      int c = memcmp(str_loc(x), str_loc(y), std::min(lx, ly));
      return c != 0 ? c < 0 : lx < ly;
    });
    for (int32_t i = 0; i < ng; i++) put_line(f, p->gnames[order[i]], &p->globals[order[i]]);
    free(order);
  }
  fflush(f);
}

// Leaves frame_of untouched; while that is null, display_frames walks the interpreter's own
// frames.
void install_frame_seams() {
  vm_seams.frame_name = frame_name;
  vm_seams.frame_var_byname = frame_var_byname;
  vm_seams.display_vars = [](FILE *) { dump_vars(); };
}

}  // extern "C"
