// What compiled code calls besides the routine entries: suspension into a
// continuation, co-expressions, invocation and apply, field lookup, errors
// of operations, substrings, and the trace lines.
#include <alloca.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt/kit/entries.h"
#include "rt/kit/kit.h"
#include "support/operators.h"
#include "vm/builtins/bitable.h"
#include "vm/builtins/flist.h"
#include "vm/services/coexpr.h"
#include "vm/services/runner.h"
#include "vm/values/cnv.h"
#include "vm/values/deref.h"
#include "vm/values/errors.h"
#include "vm/values/rtsupport.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {
extern dptr globals, eglobals, gnames, egnames;
extern b_proc *builtins[] __attribute__((weak));
// The program's operator-table size (op_tbl_sz in the C; the run-time's
// own constant of that name is a different thing).
extern int program_op_tbl_sz __asm__("op_tbl_sz") __attribute__((weak));
extern b_proc *kit_op_tbl;
extern int line_info, largeints;
// The routine of every block that loadfunc() makes.
int loaded_fn_trampoline(int nargs, dptr a);
}

namespace {

// The saved state of a compiled co-expression in its refresh block:
// saved_values[0] is a string of the frame's bytes, saved_values[1..n] its
// descriptors. The frame image is what the co-expression's first
// activation lays out as an interpreter frame of no arguments before the
// body starts, so the words the collector reads there stay null; the others
// hold the frame's size, its descriptor count, the offset of the argument
// pointer in the frame (-1: outside it) and the procedure's block.
enum { SavedBlock = 5, SavedArgp = 6, SavedBytes = 9, SavedDescs = 10 };

size_t frame_head_bytes() { return offsetof(kit_frame, t_d); }

// The C-side callable of a procedure block of the compiled program.
typedef int (*c_entry)(int, dptr, dptr, continuation);

int call_c_entry(b_proc *bp, int nargs, dptr args, dptr rslt, continuation cont) {
  c_entry f = reinterpret_cast<c_entry>(bp->entry.ptr);
  return f(nargs, args, rslt, cont);
}

// A built-in of the virtual machine's own table, called through the adapter.
int call_vm_builtin(b_proc *bp, int nargs, dptr args, dptr rslt, continuation cont) {
  kit_routine k{};
  k.name = "";
  if (bp->param_count >= 0)
    k.fixed = reinterpret_cast<int (*)(dptr)>(bp->entry.ptr);
  else
    k.counted = reinterpret_cast<int (*)(int, dptr)>(bp->entry.ptr);
  k.nparams = bp->param_count;
  k.underef = bp->static_count < 0;
  return kit_call(&k, nargs, args, rslt, cont);
}

// The routine of the operator table row that gives k its symbol and number
// of operands, with the row's way of passing them.
void vm_operator_routine(kit_routine *k, const char *symbol, size_t len, int operands) {
  for (const support::operator_row &row : support::operators) {
    if (strlen(row.symbol) != len || memcmp(row.symbol, symbol, len) != 0 ||
        row.operands != operands)
      continue;
    k->name = row.symbol;
    k->fixed = op_routines[row.opcode];
    k->nparams = row.operands;
    k->underef = row.passed != support::op_passing::values;
    k->spare = row.passed == support::op_passing::vars_spare;
    return;
  }
}

// An operator block of the virtual machine's table (from proc()), called
// with nargs arguments: missing ones are null, extra ones are dropped.
int call_vm_operator(b_proc *bp, int nargs, dptr args, dptr rslt, continuation cont) {
  kit_routine k{};
  vm_operator_routine(&k, str_loc(bp->proc_name), static_cast<size_t>(str_len(bp->proc_name)),
                      static_cast<int>(bp->param_count));
  if (k.fixed == nullptr) return call_vm_builtin(bp, nargs, args, rslt, cont);
  return kit_call(&k, nargs, args, rslt, cont);
}

// A record constructor made at run time (constructor()): the frame holds the
// constructor's block in a[1] and the field values after it.
int dynamic_record(int n, dptr a) {
  int rc = mkrec(n - 1, a + 1);
  a[0] = a[1];
  return rc;
}

// A function that loadfunc() loaded: its block's routine finds the block
// in the result slot and the arguments after it; the frame holds the block
// in a[1].
int loaded_function(int n, dptr a) {
  a[0] = a[1];
  for (int i = 1; i < n; i++) a[i] = a[i + 1];
  a[n] = nulldesc;
  return loaded_fn_trampoline(n - 1, a);
}

// A run-time block's routine called with the block itself before the
// nargs arguments.
int call_with_block(int (*routine)(int, dptr), b_proc *bp, int nargs, dptr args, dptr rslt,
                    continuation cont) {
  dptr frame = static_cast<dptr>(alloca(sizeof(descrip) * static_cast<size_t>(nargs + 1)));
  frame[0] = mk_blk(D_Proc, reinterpret_cast<union block *>(bp));
  for (int i = 0; i < nargs; i++) frame[1 + i] = args[i];
  kit_routine k{};
  k.name = "";
  k.counted = routine;
  k.nparams = -1;
  return kit_call(&k, nargs + 1, frame, rslt, cont);
}

// A procedure block, whichever table made it: the compiled program's blocks
// have C entries; proc(), constructor() and loadfunc() answer blocks of the
// run time's own tables or making, whose entries are its routines.
int call_block(b_proc *bp, int nargs, dptr args, dptr rslt, continuation cont) {
  switch (vm_block_kind(bp)) {
    case 1: return call_vm_builtin(bp, nargs, args, rslt, cont);
    case 2: return call_vm_operator(bp, nargs, args, rslt, cont);
    default: break;
  }
  if (bp->entry.ptr == reinterpret_cast<void *>(mkrec))
    return call_with_block(dynamic_record, bp, nargs, args, rslt, cont);
  if (bp->entry.ptr == reinterpret_cast<void *>(loaded_fn_trampoline))
    return call_with_block(loaded_function, bp, nargs, args, rslt, cont);
  return call_c_entry(bp, nargs, args, rslt, cont);
}

// An operator that a string names with arity operands: from the program's
// operator table, else the run-time's own (through the adapter).
int call_operator(const descrip &s, int nargs, dptr args, dptr rslt, continuation cont,
                  bool *found) {
  word len = str_len(s);
  const char *p = str_loc(s);
  // The machine's operator table decides which symbols and operand counts
  // a string names; the program's table may hold other forms of an
  // operator (a range of two operands), which strings never reach.
  *found = false;
  for (const support::operator_row &row : support::operators)
    if (row.operands == nargs && strlen(row.symbol) == static_cast<size_t>(len) &&
        memcmp(row.symbol, p, static_cast<size_t>(len)) == 0)
      *found = true;
  if (!*found) return KitResume;
  for (int i = 0; kit_op_tbl && &program_op_tbl_sz != nullptr && i < program_op_tbl_sz; i++) {
    b_proc *bp = &kit_op_tbl[i];
    if (str_len(bp->proc_name) == len &&
        memcmp(str_loc(bp->proc_name), p, static_cast<size_t>(len)) == 0 &&
        bp->param_count == nargs)
      return call_c_entry(bp, nargs, args, rslt, cont);
  }
  kit_routine k{};
  vm_operator_routine(&k, p, static_cast<size_t>(len), nargs);
  if (k.fixed) return kit_call(&k, nargs, args, rslt, cont);
  *found = false;
  return KitResume;
}

// The callable that a string names: a global of the program, a built-in
// of the program's table, else one of the virtual machine's.
b_proc *named_callable(const descrip &s, int arity, bool *vm_block) {
  *vm_block = false;
  word len = str_len(s);
  const char *p = str_loc(s);
  if (gnames && globals)
    for (word i = 0; gnames + i < egnames; i++) {
      if (str_len(gnames[i]) != len || memcmp(str_loc(gnames[i]), p, static_cast<size_t>(len)) != 0)
        continue;
      if (globals[i].dword == D_Proc) return &globals[i].vword.bptr->proc;
      if (builtins && builtins[i]) return builtins[i];
    }
  b_proc *bp = find_builtin(p, len, arity);
  if (bp) *vm_block = true;
  return bp;
}

}  // namespace

extern "C" {

int kit_interp(int fsig, dptr cargp) {
  if (cargp == nullptr) {
    // The first activation of a compiled co-expression: its frame is laid
    // out on this native stack from the saved state, and its body runs.
    threadstate *ts = cur_tstate();
    b_coexpr *c = ts->c;
    c->sp = nullptr;   // no interpreter stack for the collector to walk
    c->ipc = nullptr;  // no instruction pointer: the source position is the code's own
    c->pfp = nullptr;
    c->tend = nullptr;
    b_refreshblk *rb = &c->refresh.vword.bptr->refresh;
    word bytes = rb->frame_image[SavedBytes];
    word ndesc = rb->frame_image[SavedDescs];
    word argp_off = rb->frame_image[SavedArgp];
    continuation body = reinterpret_cast<continuation>(rb->entry);
    kit_frame *f = static_cast<kit_frame *>(alloca(static_cast<size_t>(bytes)));
    memcpy(f, str_loc(rb->saved_values[0]), static_cast<size_t>(bytes));
    for (word i = 0; i < ndesc; i++) f->t_d[i] = rb->saved_values[1 + i];
    kit_frame_begins(f);
    f->old_pfp = nullptr;
    f->old_argp = nullptr;
    f->rslt = nullptr;
    f->succ_cont = nullptr;
    f->t_previous = nullptr;
    f->t_num = static_cast<int32_t>(ndesc);
    c->tend = reinterpret_cast<tend_desc *>(&f->t_previous);
    c->pfp = reinterpret_cast<word *>(f);
    ts->glbl_argp =
        argp_off >= 0 ? reinterpret_cast<dptr>(reinterpret_cast<char *>(f) + argp_off) : nullptr;
    body();
    // A body that ends fails to its activator, now and at every later
    // activation.
    for (;;) kit_co_chng(popact(cur_tstate()->c), nullptr, nullptr, A_Cofail, 1);
  }
  (void)fsig;
  dptr rslt;
  continuation cont;
  if (!kit_frame_of(cargp, &rslt, &cont) || cont == nullptr) {
    // No continuation: the first result is the routine's result.
    return A_Continue;
  }
  if (!largeints && cargp[0].dword == D_Lrgint) {
    // The compiled code's integer tests know no large integers.
    err_msg(203, nullptr);
    return A_Resume;
  }
  if (rslt) *rslt = cargp[0];
  return sig_to_vm(cont());
}

// A co-expression of the running procedure: body runs on a copy of the
// procedure's frame laid out as the body's own frame structure declares
// it: the procedure's locals, the body's ndesc descriptors, a copy of the
// procedure's parameters (the body reaches them through its argument
// pointer), then nbytes of the rest of the structure (its line information
// when the program has it, and its other temporaries).
b_coexpr *create(continuation body, b_proc *bp, int ndesc, int nbytes) {
  threadstate *ts = cur_tstate();
  kit_frame *f = reinterpret_cast<kit_frame *>(ts->c->pfp);
  if (f == nullptr) syserr("create: no procedure frame");
  int nlocals = bp && bp->local_count > 0 ? static_cast<int>(bp->local_count) : 0;
  int nparams = bp ? static_cast<int>(bp->param_count < 0 ? -bp->param_count : bp->param_count) : 0;
  if (ts->glbl_argp == nullptr) nparams = 0;
  ndesc += nlocals + nparams;
  if (ndesc < 1) ndesc = 1;  // as the frame structures declare
  if (nbytes < 0) nbytes = 0;
  if (line_info && static_cast<size_t>(nbytes) < sizeof(kit_debug))
    nbytes = static_cast<int>(sizeof(kit_debug));
  word bytes = static_cast<word>(frame_head_bytes() + sizeof(descrip) * static_cast<size_t>(ndesc) +
                                 static_cast<size_t>(nbytes));
  tended<2> t;
  b_coexpr *c = coexpr_block_new(0, 0);
  if (c == nullptr) fatalerr(0, nullptr);
  t[0] = mk_blk(D_Coexpr, reinterpret_cast<union block *>(c));
  char *copy = rt().new_string(nullptr, bytes);
  if (copy == nullptr) fatalerr(0, nullptr);
  t[1] = mk_str(copy, bytes);
  b_refreshblk *rb = rt().new_refresh(reinterpret_cast<word *>(body), 1, ndesc);
  if (rb == nullptr) fatalerr(0, nullptr);
  f = reinterpret_cast<kit_frame *>(ts->c->pfp);
  c = reinterpret_cast<b_coexpr *>(t[0].vword.bptr);
  // The descriptors: what the procedure's frame holds at the same places
  // (its locals first), then its parameters in the last nparams.
  int first_param = ndesc - nparams;
  int own = f->t_num < first_param ? f->t_num : first_param;
  for (int i = 0; i < ndesc; i++) {
    dptr v = &rb->saved_values[1 + i];
    *v = i < own ? f->t_d[i] : i >= first_param ? ts->glbl_argp[i - first_param] : nulldesc;
    if (i >= first_param && is_var(*v)) deref(v, v);
  }
  char *image = str_loc(t[1]);
  memset(image, 0, static_cast<size_t>(bytes));
  memcpy(image, f, frame_head_bytes());
  if (kit_debug *d = kit_frame_debug(f))
    memcpy(image + frame_head_bytes() + sizeof(descrip) * static_cast<size_t>(ndesc), d,
           sizeof(kit_debug));
  rb->frame_image[SavedBytes] = bytes;
  rb->frame_image[SavedDescs] = ndesc;
  rb->frame_image[SavedArgp] =
      nparams > 0 ? static_cast<word>(frame_head_bytes() +
                                      sizeof(descrip) * static_cast<size_t>(first_param))
                  : -1;
  rb->frame_image[SavedBlock] = reinterpret_cast<word>(bp);
  rb->saved_values[0] = t[1];
  c->refresh = mk_blk(D_Refreshblk, reinterpret_cast<union block *>(rb));
  coexpr_stack_init(c);
  return c;
}

}  // extern "C"

namespace {

// The source position of the running co-expression across a transfer: its
// frame holds it while others run (where introspection of that
// co-expression reads it), and it comes back when the co-expression is
// resumed.
struct position_kept {
  int line = line_num;
  char *file = file_name;
  position_kept() {
    kit_frame *f = reinterpret_cast<kit_frame *>(cur_tstate()->c->pfp);
    if (kit_debug *d = f ? kit_frame_debug(f) : nullptr) {
      d->line = line;
      d->fname = file;
    }
  }
  ~position_kept() {
    line_num = line;
    file_name = file;
  }
};

}  // namespace

extern "C" {

// Activation as the compiled code tests it: KitResume when it failed.
int kit_activate(dptr value, b_coexpr *target, dptr dest) {
  position_kept here;
  return activate(value, target, dest) == A_Resume ? KitResume : KitContinue;
}

int kit_co_chng(b_coexpr *target, dptr value, dptr dest, int kind, int not_first) {
  position_kept here;
  return co_chng(target, value, dest, kind, not_first);
}

// The general invocation: r_args[0] is what is invoked (a procedure, a
// string naming one, an integer selecting an argument, or a co-expression
// activated with the list of the arguments), the r_nargs - 1 arguments
// follow.
int invoke(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont) {
  if (r_nargs < 1) syserr("invoke: nothing to invoke");
  tended<3> t;
  t[0] = r_args[0];
  if (is_var(t[0])) deref(&t[0], &t[0]);
  int nargs = r_nargs - 1;
  dptr args = r_args + 1;
  if (t[0].dword == D_Proc)
    return call_block(&t[0].vword.bptr->proc, nargs, args, r_rslt, r_s_cont);
  if (t[0].dword == D_Coexpr) {
    kit_routine k{};
    k.name = "[...]";
    k.counted = llist;
    k.nparams = -1;
    if (kit_call(&k, nargs, args, &t[1], nullptr) != KitContinue) return KitResume;
    if (kit_activate(&t[1], reinterpret_cast<b_coexpr *>(t[0].vword.bptr), &t[2]) == KitResume)
      return KitResume;
    if (r_rslt) *r_rslt = t[2];
    return KitContinue;
  }
  // A value that converts to an integer selects an argument, a string
  // among them: "2"(a, b) is b, before any name lookup.
  int64_t i;
  if (t[0].dword != D_Record && cnv_c_int(&t[0], &i)) {
    word k = norm_pos(i, nargs);
    if (k == RC_NOCNV || k > nargs) return KitResume;
    if (r_rslt) *r_rslt = args[k - 1];
    return KitContinue;
  }
  if (is_qual(t[0]) || t[0].dword == D_Cset) {
    if (!is_qual(t[0]) && !cnv_str(&t[0], &t[0])) {
      err_msg(106, &r_args[0]);
      return KitResume;
    }
    if (str_len(t[0]) > 0 && !isalpha(static_cast<unsigned char>(str_loc(t[0])[0])) &&
        str_loc(t[0])[0] != '_') {
      bool found;
      int sig = call_operator(t[0], nargs, args, r_rslt, r_s_cont, &found);
      if (found) return sig;
      err_msg(106, &r_args[0]);
      return KitResume;
    }
    bool vm_block;
    b_proc *bp = named_callable(t[0], nargs, &vm_block);
    if (bp == nullptr) {
      err_msg(106, &r_args[0]);
      return KitResume;
    }
    if (vm_block) return call_vm_builtin(bp, nargs, args, r_rslt, r_s_cont);
    return call_block(bp, nargs, args, r_rslt, r_s_cont);
  }
  err_msg(106, &t[0]);
  return KitResume;
}

int fldlookup(b_record *rp, const char *name);

namespace {

bool named(const descrip &s, const char *t) {
  size_t l = strlen(t);
  return is_qual(s) && static_cast<size_t>(str_len(s)) == l && memcmp(str_loc(s), t, l) == 0;
}

// An object, as the machine tells one: a record of a declared type with the
// field "__m", or one whose first field is "__s" or "__m" or whose last is
// "__m". Records that constructor() makes are never of a declared type.
bool is_object(const descrip &d) {
  if (d.dword != D_Record) return false;
  b_proc *c = d.vword.bptr->record.recdesc;
  word n = c->param_count;
  if (n <= 0) return false;
  if (named(c->local_names[0], "__s") || named(c->local_names[0], "__m") ||
      named(c->local_names[n - 1], "__m"))
    return true;
  if (c->static_count == -1) return false;
  for (word i = 0; i < n; i++)
    if (named(c->local_names[i], "__m")) return true;
  return false;
}

}  // namespace

// o.f where o's record type has the field "__m" and not f: f of the methods
// record that o's second field holds is the method (*method), and o's
// "__s" field, when its first field is that, else o, is the argument it
// takes first (*self). -1 after the error: 107 when o holds no methods
// record, 207 when that has no procedure f.
int method_field(dptr rec, const char *name, dptr method, dptr self) {
  b_record *r = &rec->vword.bptr->record;
  if (r->recdesc->param_count < 2 || r->fields[1].dword != D_Record) {
    err_msg(107, rec);
    return -1;
  }
  b_record *methods = &r->fields[1].vword.bptr->record;
  int j = fldlookup(methods, name);
  // A record there would be bound to o, which the run time has no
  // constructor for.
  if (j < 0 || methods->fields[j].dword == D_Record) {
    err_msg(207, rec);
    return -1;
  }
  *method = methods->fields[j];
  *self = named(r->recdesc->local_names[0], "__s") ? r->fields[0] : *rec;
  return 0;
}

// The invocation of a callee field reference that may have found a method:
// r_args[0] the callee, r_args[1] the argument method_field gave, then the
// call's own r_nargs - 2. A callee that is a variable is an ordinary field
// (r_args[1] is not passed). A method that is a procedure is called with
// the argument first when that is an object; otherwise, as in the machine,
// the argument itself is what is invoked.
int invoke_method(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont) {
  if (r_nargs < 2) syserr("invoke_method: nothing to invoke");
  if (is_var(r_args[0])) {
    r_args[1] = r_args[0];
    return invoke(r_nargs - 1, r_args + 1, r_rslt, r_s_cont);
  }
  if (r_args[0].dword == D_Proc && is_object(r_args[1]))
    return invoke(r_nargs, r_args, r_rslt, r_s_cont);
  return invoke(r_nargs - 1, r_args + 1, r_rslt, r_s_cont);
}

// A Velmar value called from the run time's C (a signal handler, the
// pattern matcher's deferred calls): proc with the n arguments at args,
// through the general invocation, without a continuation, so the call's
// first result ends it. The result, in storage of the calling thread that
// the next such call reuses, or null when the call failed.
dptr invoke_procedure_value(dptr proc, dptr args, int n) {
  static thread_local descrip result;
  if (n < 0) return nullptr;
  tended_n frame(n + 2);
  if (!frame.ok()) fatalerr(305, nullptr);
  frame[0] = *proc;
  for (int i = 0; i < n; i++) frame[i + 1] = args[i];
  frame[n + 1] = nulldesc;
  if (invoke(n + 1, frame.rec->d, &frame.rec->d[n + 1], nullptr) == KitResume) return nullptr;
  result = frame[n + 1];
  return &result;
}

// e1 ! e2: e1 applied to the elements of the list or record e2.
static int apply_with(dptr proc, dptr list, dptr self, dptr result, continuation cont) {
  tended<1> t;
  t[0] = *list;
  if (is_var(t[0])) deref(&t[0], &t[0]);
  word n;
  if (t[0].dword == D_List)
    n = t[0].vword.bptr->list.elem_count;
  else if (t[0].dword == D_Record)
    n = t[0].vword.bptr->record.recdesc->param_count;
  else {
    err_msg(126, &t[0]);
    return KitResume;
  }
  int extra = self ? 1 : 0;
  tended_n args(static_cast<int>(n) + 1 + extra);
  if (!args.ok()) fatalerr(305, nullptr);
  args[0] = *proc;
  if (self) args[1] = *self;
  if (t[0].dword == D_Record) {
    for (word i = 0; i < n; i++)
      args[static_cast<int>(1 + extra + i)] = t[0].vword.bptr->record.fields[i];
  } else {
    list_elements(&t[0].vword.bptr->list, &args.rec->d[1 + extra]);
  }
  return invoke(static_cast<int>(n) + 1 + extra, args.rec->d, result, cont);
}

int apply(dptr proc, dptr list, dptr result, continuation cont) {
  return apply_with(proc, list, nullptr, result, cont);
}
int apply_self(dptr proc, dptr list, dptr result, dptr self, continuation cont) {
  return apply_with(proc, list, self, result, cont);
}
// o.f ! L where the callee field may have found a method: as invoke_method
// decides, with self what method_field gave.
int apply_method(dptr proc, dptr list, dptr result, dptr self, continuation cont) {
  if (is_var(*proc)) return apply_with(proc, list, nullptr, result, cont);
  if (proc->dword == D_Proc && is_object(*self)) return apply_with(proc, list, self, result, cont);
  return apply_with(self, list, nullptr, result, cont);
}

// The index of the field called name in record rp, or -1.
int fldlookup(b_record *rp, const char *name) {
  b_proc *bp = rp->recdesc;
  size_t len = strlen(name);
  for (word i = 0; i < bp->param_count; i++) {
    const descrip &n = bp->local_names[i];
    if (static_cast<size_t>(str_len(n)) == len && memcmp(str_loc(n), name, len) == 0)
      return static_cast<int>(i);
  }
  return -1;
}
int view_fldlookup(b_record **rpp, const char *name) { return fldlookup(*rpp, name); }
int view_self(dptr) { return 0; }

// A run-time error of an operation called name (kind 'O' or 'F').
void err_op(int n, dptr v, const char *, int, int, dptr) { err_msg(n, v); }

// The shared signal function of the resume element.
int sig_rsm() { return KitResume; }

// A substring variable of var: len characters from position pos; a null
// block pointer when it cannot be made.
void SubStr(dptr r, dptr var, word len, word pos) {
  b_sstv *b = rt().new_tvsubs(len, pos, var);
  r->dword = D_Tvsubs;
  r->vword.bptr = reinterpret_cast<union block *>(b);
}

}  // extern "C"
