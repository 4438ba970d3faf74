// The interpreter loop.
//
// One activation of interp runs instructions of the running co-expression
// until the program ends, a generator frame that a C routine pushed (by
// suspending) is resumed, or an operation must leave a frame that belongs
// to an outer activation. The registers (ipc, sp, efp, gfp, pfp) are kept
// in locals and written back to the co-expression around every call that
// may read them, raise an error or re-enter the loop; after such a call
// they are read back, since a suspension may have run other code meanwhile.
//
// Unwinding: a return, unmark, procedure failure, limitation end or
// expression return whose frame was pushed by an outer activation answers
// its code (2-6) outward; every routine passes that answer back unchanged,
// and the activation that owns the frame completes the operation at the
// same point, where it compares the frame's level with its own.
//
// Every push checks the stack boundary; an exhausted stack is the fatal
// error 301, never a write past the co-expression's block.
#include "vm/interp/interp.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "support/keytab.h"
#include "support/operators.h"
#include "vm/builtins/bitable.h"
#include "vm/builtins/routines.h"
#include "vm/interp/coexpr.h"
#include "vm/interp/qload.h"
#include "vm/interp/threads.h"
#include "vm/interp/trace.h"
#include "vm/io/signals.h"
#include "vm/values/cnv.h"
#include "vm/values/deref.h"
#include "vm/values/errors.h"
#include "vm/values/events.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/vmexit.h"

extern "C" {

int init_clause_count = 0;
thread_local char *native_stack_floor = nullptr;

// Bootstrap: no-op, invoke 1 (operand on the next 8-byte boundary), end.
alignas(8) uint32_t bootstrap_code[6] = {support::Op_noop, support::Op_invoke, 1, 0, support::Op_quit,
                                         support::Op_noop};
alignas(8) uint32_t bootstrap_fail[2] = {support::Op_quit, support::Op_noop};

void stack_overflow() { fatalerr(301, nullptr); }

}  // extern "C"

namespace {

// How the loop calls an operator's routine, by opcode (from the operator list).
struct opinfo {
  signed char arity;  // operands
  bool deref;         // operands are passed as values
  bool spare;         // a scratch null is pushed above the operands
  bool gen;           // the answer goes through result handling
};

using support::op_kind;
using support::op_passing;
constexpr opinfo opinfos[support::NOPERATORS + 1] = {
    {},
#define OPR(operation, symbol, operands, passed, kind, inl)                                    \
  {operands, op_passing::passed == op_passing::values, op_passing::passed == op_passing::vars_spare, \
   op_kind::kind == op_kind::gen},
#include "support/operators.def"
};
// The operator list's kind column and the routine lists agree: exactly the
// operators whose routines may suspend have their answers go through result
// handling.
static_assert([] {
  for (int i = 1; i <= op_tbl_sz; i++)
    if (opinfos[i].gen != (operator_kind(i) == routine_kind::generator)) return false;
  return true;
}());

// One entry per initial clause being run.
struct init_entry {
  char *first;        // the clause's first instruction
  uint32_t *opword;   // the init instruction's opcode word
  word *operand;      // its operand word
  threadstate *ts;
  proc_frame *pfp;
  init_entry *next;
};
init_entry *init_clause_list = nullptr;

// Signalled whenever an initial clause ends (threads wait on it with mutex
// 42 for a clause another thread runs); waits use the monotonic clock.
pthread_cond_t *init_clause_cv() {
  static pthread_cond_t cv;
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&cv, &a);
    pthread_condattr_destroy(&a);
  });
  return &cv;
}

// The numeric comparison of the operators =, >=, >, <=, < and ~=.
template <class T>
inline bool numcmp(uint32_t op, T x, T y) {
  switch (op) {
    case support::Op_numeq: return x == y;
    case support::Op_numge: return x >= y;
    case support::Op_numgt: return x > y;
    case support::Op_numle: return x <= y;
    case support::Op_numlt: return x < y;
    default: return x != y;
  }
}

// The descriptor a fast path reads for an operand: the variable's own
// descriptor for a plain variable, else the operand itself.
inline descrip *operand_value(descrip *d) {
  return is_plainvar(*d) && var_offset(*d) == 0 ? d->vword.descptr : d;
}

inline void do_deref(dptr d) {
  if (is_var(*d)) rt().deref(d, d);
}

// Swaps the thread's &subject and &pos with the scanning environment that a
// procedure frame saved (a suspension leaves the procedure's scan, a
// resumption enters it again).
inline void swap_scan_env(threadstate *ts, dptr env) {
  descrip t = ts->k_subject;
  ts->k_subject = env[0];
  env[0] = t;
  word pv = ts->k_pos.vword.integr;
  ts->k_pos.vword.integr = env[1].vword.integr;
  env[1].vword.integr = pv;
}

// The local count of the procedure whose argument area is argp.
inline word frame_locals(dptr argp) {
  if (argp == nullptr || argp->dword != D_Proc) return 0;
  word l = argp->vword.bptr->proc.local_count;
  return l > 0 ? l : 0;
}

// The first word of the stack region a suspension copies: the end of the
// newest generator frame, else the end of the newest expression frame, else
// the end of the procedure frame's locals, else the stack base.
inline word *region_floor(b_coexpr *ce, gen_frame *g, expr_frame *e, proc_frame *pf, dptr argp) {
  if (g) return frame_end(g);
  if (e) return frame_end(e);
  if (pf) return reinterpret_cast<word *>(pf->locals() + frame_locals(argp));
  return ce->stack_base;
}

// An operand that points outside the program: the image is damaged.
[[noreturn]] void bad_operand() { syserr("bad qcode file: instruction operand out of range"); }

// A code label: a 4-byte aligned address inside the program's code.
inline bool good_label(program_state *p, const char *at) {
  return in_code_area(p, at, 4) && (at - p->code) % 4 == 0;
}

// The address w bytes from at (an address in p's code) when n bytes from
// there lie inside the code, else null. Computed in integers, so that a
// wild displacement forms no pointer outside the code. Out of line: the
// first executions that use it are not the loop's hot paths.
__attribute__((noinline)) char *code_displaced(program_state *p, const char *at, word w, word n) {
  if (!in_code_area(p, at, 0)) return nullptr;
  word off = at - p->code, size = p->ecode - p->code;
  if (w < -off || w > size - off - n) return nullptr;
  return p->code + (off + w);
}

// A label operand w of the instruction whose operand word ends at at.
__attribute__((noinline)) char *label_target(program_state *p, const char *at, word w) {
  char *t = code_displaced(p, at, w, 4);
  return t && (t - p->code) % 4 == 0 ? t : nullptr;
}

// 1 when the n descriptors of an invocation or list construction, and the
// slot below them, lie above the stack base (in integers: n may be wild).
inline bool stack_holds(b_coexpr *ce, word *sp, word n) {
  word room = sp - ce->stack_base;  // words from the base to the top
  return n >= 0 && room >= 1 && n <= (room - 1) / 2;
}

// The opcode word of the instruction whose operand word is at operand.
inline uint32_t *opcode_word(word *operand) {
  uint32_t *w = reinterpret_cast<uint32_t *>(operand) - 1;
  if (*w == support::Op_noop) w--;
  return w;
}

}  // namespace

extern "C" void leave_initial_clause(threadstate *ts, proc_frame *pfp) {
  mutex_lock(MtxInitClause);
  for (init_entry **pp = &init_clause_list; *pp; pp = &(*pp)->next) {
    init_entry *e = *pp;
    if (e->ts != ts || e->pfp != pfp) continue;
    *e->operand = reinterpret_cast<word>(e->first + *e->operand);
    __atomic_store_n(e->opword, uint32_t(support::Op_agoto), __ATOMIC_RELEASE);
    *pp = e->next;
    free(e);
    __atomic_sub_fetch(&init_clause_count, 1, __ATOMIC_SEQ_CST);
    if (threads_used) pthread_cond_broadcast(init_clause_cv());
    break;
  }
  mutex_unlock(MtxInitClause);
}

extern "C" int interp(int fsig, dptr cargp) {
  using namespace support;
  threadstate *ts = cur_tstate();
  b_coexpr *ce = ts->c;
  program_state *prog = cur_program;
  {
    // The native stack: a co-expression's own (at its block's far end) or
    // the thread's.
    char *here = static_cast<char *>(__builtin_frame_address(0));
    if (!(ce->flags & CoMain) && !ce->loaded_main) {
      char *low, *high;
      coexpr_native_bounds(ce, &low, &high);
      if (here >= low - 4096 && here < low + NativeCushion) fatalerr(308, nullptr);
    } else if (native_stack_floor && here < native_stack_floor) {
      fatalerr(301, nullptr);
    }
  }
  ce->ilevel++;

  word *sp = ce->sp;
  char *ipc = reinterpret_cast<char *>(ce->ipc);
  expr_frame *efp = eframe(ce->efp);
  gen_frame *gfp = gframe(ce->gfp);
  proc_frame *pfp = pframe(ce->pfp);
  word *limit = ce->boundary - 2;  // the last word a push may fill
  int rc = 0;
  int op = 0;
  dptr rargp = nullptr;
  word w = 0;

#define SYNC_OUT()                                   \
  do {                                               \
    ce->sp = sp;                                     \
    ce->ipc = reinterpret_cast<word *>(ipc);         \
    ce->efp = frame_words(efp);                      \
    ce->gfp = frame_words(gfp);                      \
    ce->pfp = frame_words(pfp);                      \
  } while (0)
#define SYNC_IN()                                    \
  do {                                               \
    ts = cur_tstate();                               \
    ce = ts->c;                                      \
    prog = cur_program;                              \
    sp = ce->sp;                                     \
    ipc = reinterpret_cast<char *>(ce->ipc);         \
    efp = eframe(ce->efp);                           \
    gfp = gframe(ce->gfp);                           \
    pfp = pframe(ce->pfp);                           \
    limit = ce->boundary - 2;                        \
  } while (0)
#define OVERFLOW()      \
  do {                  \
    SYNC_OUT();         \
    stack_overflow();   \
  } while (0)
#define PUSHD(d)                                      \
  do {                                                \
    descrip push_tmp_ = (d);                          \
    if (sp >= limit) OVERFLOW();                      \
    sp[1] = static_cast<word>(push_tmp_.dword);       \
    sp[2] = push_tmp_.vword.integr;                   \
    sp += 2;                                          \
  } while (0)
#define TOP() (reinterpret_cast<dptr>(sp - 1))
#define GETWORD()                                                          \
  do {                                                                     \
    ipc = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(ipc) + 7) & ~uintptr_t(7)); \
    w = *reinterpret_cast<word *>(ipc);                                    \
    ipc += 8;                                                              \
  } while (0)
#define OPERAND_PTR() (reinterpret_cast<word *>(ipc) - 1)
  // First-execution rewriting with threads: under the operand kind's mutex,
  // and only while the opcode (just before ipc) is still the relative form;
  // another thread may have rewritten it meanwhile.
#define REWRITE_BEGIN(kind, abs_op, abs_label)                                        \
  do {                                                                                \
    if (threads_used) {                                                               \
      SYNC_OUT();                                                                     \
      mutex_lock(MtxOperandFirst + (kind));                                           \
      if (__atomic_load_n(reinterpret_cast<uint32_t *>(ipc - 4), __ATOMIC_ACQUIRE) !=  \
          static_cast<uint32_t>(op)) {                                                \
        mutex_unlock(MtxOperandFirst + (kind));                                       \
        op = (abs_op);                                                                \
        goto abs_label;                                                               \
      }                                                                               \
    }                                                                                 \
  } while (0)
#define REWRITE_OPCODE(opnd, kind, abs_op)                                          \
  do {                                                                              \
    __atomic_store_n(opcode_word(opnd), static_cast<uint32_t>(abs_op), __ATOMIC_RELEASE); \
    if (threads_used) mutex_unlock(MtxOperandFirst + (kind));                       \
  } while (0)

  // The dispatch table holds this function's label addresses, so it is
  // filled here, once, and published to concurrent threads with a
  // release store (readers that see it filled see every entry).
  static void *jt[MAXOPCODE + 1];
  static std::atomic<int> jt_ready{0};
  static pthread_mutex_t jt_lock = PTHREAD_MUTEX_INITIALIZER;
  if (jt_ready.load(std::memory_order_acquire) == 0) {
    pthread_mutex_lock(&jt_lock);
    if (jt_ready.load(std::memory_order_relaxed) == 0) {
      for (void *&j : jt) j = &&L_unimpl;
      // Operators: the inline path where the list names one, else the routine.
#define OPR(operation, symbol, operands, passed, kind, inl) jt[Op_##operation] = &&L_op_##inl;
#include "support/operators.def"
      jt[Op_cofail] = &&L_cofail;
      jt[Op_coret] = &&L_coret;
      jt[Op_create] = &&L_create;
      jt[Op_coact] = &&L_coact;
      jt[Op_dup] = &&L_dup;
      jt[Op_efail] = &&L_efail;
      jt[Op_eret] = &&L_eret;
      jt[Op_escan] = &&L_escan;
      jt[Op_esusp] = &&L_esusp;
      jt[Op_field] = &&L_field;
      jt[Op_goto] = &&L_goto;
      jt[Op_init] = &&L_init;
      jt[Op_int] = &&L_int;
      jt[Op_invoke] = &&L_invoke;
      jt[Op_keywd] = &&L_keywd;
      jt[Op_limit] = &&L_limit;
      jt[Op_line] = &&L_line;
      jt[Op_llist] = &&L_llist;
      jt[Op_lsusp] = &&L_lsusp;
      jt[Op_mark] = &&L_mark;
      jt[Op_pfail] = &&L_pfail;
      jt[Op_pnull] = &&L_pnull;
      jt[Op_pop] = &&L_pop;
      jt[Op_pret] = &&L_pret;
      jt[Op_psusp] = &&L_psusp;
      jt[Op_push1] = &&L_push1;
      jt[Op_pushn1] = &&L_pushn1;
      jt[Op_real] = &&L_real;
      jt[Op_sdup] = &&L_sdup;
      jt[Op_str] = &&L_str;
      jt[Op_unmark] = &&L_unmark;
      jt[Op_arg] = &&L_arg;
      jt[Op_static] = &&L_static;
      jt[Op_local] = &&L_local;
      jt[Op_global] = &&L_global;
      jt[Op_mark0] = &&L_mark0;
      jt[Op_quit] = &&L_quit;
      jt[Op_apply] = &&L_apply;
      jt[Op_acset] = &&L_acset;
      jt[Op_areal] = &&L_areal;
      jt[Op_astr] = &&L_astr;
      jt[Op_aglobal] = &&L_avar;
      jt[Op_astatic] = &&L_avar;
      jt[Op_agoto] = &&L_agoto;
      jt[Op_amark] = &&L_amark;
      jt[Op_noop] = &&L_noop;
      jt[Op_colm] = &&L_noop;
      jt[Op_pushdesc] = &&L_pushdesc;
      jt[Op_cret] = &&L_cret;
      jt[Op_cfail] = &&L_cfail;
      jt[Op_einit] = &&L_einit;
      jt[Op_bscan] = &&L_bscan;
      jt[Op_ccase] = &&L_ccase;
      jt[Op_chfail] = &&L_chfail;
      jt[Op_cset] = &&L_cset;
      jt_ready.store(1, std::memory_order_release);
    }
    pthread_mutex_unlock(&jt_lock);
  }

  // A suspension by a C routine: a generator frame, then a copy of the
  // region since the newest frame up to and including the routine's result.
  if (fsig == GenCsusp || fsig == GenFsusp || fsig == GenOsusp) {
    gen_frame *nf = gframe(sp + 1);
    word *from = region_floor(ce, gfp, efp, pfp, ts->glbl_argp);
    word *to = reinterpret_cast<word *>(cargp) + 1;
    word n = to >= from ? to - from + 1 : 0;
    if (sp + GenFrameWords + n + 66 > ce->boundary) OVERFLOW();
    nf->kind = fsig;
    nf->efp = efp;
    nf->gfp = gfp;
    nf->ipc = ipc;
    gfp = nf;
    sp += GenFrameWords;
    if (n > 0) memcpy(sp + 1, from, static_cast<size_t>(n) * sizeof(word));
    sp += n;
  }

#define DISPATCH()                                                  \
  do {                                                              \
    op = static_cast<int>(__atomic_load_n(reinterpret_cast<uint32_t *>(ipc), __ATOMIC_ACQUIRE)); \
    ipc += 4;                                                       \
    ce->last_opcode = op;                                           \
    if (static_cast<unsigned>(op) > MAXOPCODE) goto L_unimpl;       \
    goto *jt[op];                                                   \
  } while (0)

L_looptop:
  // A collection wanted by another thread: stand still here, with the
  // registers stored, until it is over.
  if (gc_requested.load(std::memory_order_relaxed)) {
    SYNC_OUT();
    thread_control(TC_Answer);
    SYNC_IN();
  }
  // A trapped signal came: its handler runs between two instructions.
  if (signals_pending(prog)) [[unlikely]] {
    SYNC_OUT();
    dispatch_pending_signals();
    SYNC_IN();
  }
  DISPATCH();

L_noop:
  DISPATCH();

L_unimpl: {
  SYNC_OUT();
  char msg[64];
  snprintf(msg, sizeof msg, "unimplemented opcode: %ld (0x%08x)\n", static_cast<long>(op),
           static_cast<unsigned>(op));
  syserr(msg);
}

  // --- Operators ------------------------------------------------------------
L_op_no:
L_operator: {
  const opinfo &oi = opinfos[op];
  rargp = TOP() - oi.arity;
  if (oi.deref)
    for (int i = 1; i <= oi.arity; i++) do_deref(&rargp[i]);
  if (oi.spare) PUSHD(nulldesc);
  ts->op_argp = rargp;
  ts->op_nargs = oi.arity;
  SYNC_OUT();
  rc = op_routines[op](rargp);
  SYNC_IN();
  if (oi.gen) goto L_result;
  if (rc == A_Resume) goto L_fail;
  sp = reinterpret_cast<word *>(rargp) + 1;
  goto L_looptop;
}

L_op_asgn: {
  rargp = TOP() - 2;
  if (is_null(prog->eventmask) && is_plainvar(rargp[1]) && var_offset(rargp[1]) == 0) {
    do_deref(&rargp[2]);
    *rargp[1].vword.descptr = rargp[2];
    rargp[0] = rargp[1];
    sp = reinterpret_cast<word *>(rargp) + 1;
    DISPATCH();
  }
  goto L_operator;
}

L_op_arith: {
  if (!is_null(prog->eventmask)) goto L_operator;
  rargp = TOP() - 2;
  descrip *a = operand_value(&rargp[1]), *b = operand_value(&rargp[2]);
  if (is_integer(*a) && is_integer(*b)) {
    int64_t x = a->vword.integr, y = b->vword.integr, r = 0;
    bool ovf = false;
    switch (op) {
      case Op_plus: ovf = __builtin_add_overflow(x, y, &r); break;
      case Op_minus: ovf = __builtin_sub_overflow(x, y, &r); break;
      case Op_mult: ovf = __builtin_mul_overflow(x, y, &r); break;
      case Op_div:
        if (y == 0 || (y == -1 && x == INT64_MIN)) ovf = true;
        else r = x / y;
        break;
      case Op_mod:
        if (y == 0 || y == -1) ovf = true;
        else r = x % y;
        break;
    }
    if (ovf) goto L_operator;
    rargp[0] = mk_int(r);
  } else if ((is_integer(*a) || is_real(*a)) && (is_integer(*b) || is_real(*b)) && op != Op_mod) {
    double x = is_real(*a) ? a->vword.realval : static_cast<double>(a->vword.integr);
    double y = is_real(*b) ? b->vword.realval : static_cast<double>(b->vword.integr);
    double r;
    if (op == Op_plus) r = x + y;
    else if (op == Op_minus) r = x - y;
    else if (op == Op_mult) r = x * y;
    else {
      if (y == 0.0) goto L_operator;
      r = x / y;
    }
    if (__builtin_isinf(r)) goto L_operator;
    rargp[0] = mk_real(r);
  } else {
    goto L_operator;
  }
  sp = reinterpret_cast<word *>(rargp) + 1;
  DISPATCH();
}

L_op_numcmp: {
  if (!is_null(prog->eventmask)) goto L_operator;
  rargp = TOP() - 2;
  descrip *a = operand_value(&rargp[1]), *b = operand_value(&rargp[2]);
  bool ok;
  if (is_integer(*a) && is_integer(*b)) {
    int64_t x = a->vword.integr, y = b->vword.integr;
    ok = numcmp(op, x, y);
    if (!ok) goto L_fail;
    rargp[0] = *b;
  } else if ((is_integer(*a) || is_real(*a)) && (is_integer(*b) || is_real(*b))) {
    double x = is_real(*a) ? a->vword.realval : static_cast<double>(a->vword.integr);
    double y = is_real(*b) ? b->vword.realval : static_cast<double>(b->vword.integr);
    ok = numcmp(op, x, y);
    if (!ok) goto L_fail;
    rargp[0] = mk_real(y);
  } else {
    goto L_operator;
  }
  sp = reinterpret_cast<word *>(rargp) + 1;
  DISPATCH();
}

L_op_subsc: {
  // A list without a mutex subscripted by an integer: the element's variable.
  if (!is_null(prog->eventmask)) goto L_operator;
  rargp = TOP() - 2;
  descrip *l = operand_value(&rargp[1]), *x = operand_value(&rargp[2]);
  if (l->dword != D_List || !is_integer(*x)) goto L_operator;
  b_listhdr *h = &l->vword.bptr->list;
  if (h->shared != 0) goto L_operator;
  word i = x->vword.integr, n = h->elem_count;
  if (i <= 0) i += n + 1;
  if (i < 1 || i > n) goto L_operator;
  descrip v;
  if (h->last_blk == nullptr) {
    v = mk_blkvar(h->first_blk, static_cast<uword>(i + 3));
  } else {
    union block *b = h->first_blk;
    word k = i - 1;
    while (b && k >= b->lelem.used_count) {
      k -= b->lelem.used_count;
      b = b->lelem.next_blk;
    }
    b_listelem *e = &b->lelem;
    word slot = (e->first_used + k) % e->slot_count;
    v = mk_blkvar(b, static_cast<uword>((reinterpret_cast<char *>(&e->slots[slot]) - reinterpret_cast<char *>(e)) / 8));
  }
  rargp[0] = v;
  sp = reinterpret_cast<word *>(rargp) + 1;
  DISPATCH();
}

  // --- Result handling after a call that may suspend --------------------------
L_result:
  if (rc == A_Resume) goto L_fail;
  switch (rc) {
    case U_Return: goto L_pret_unwind;
    case U_Unmark: goto L_unmark_unwind;
    case U_Pfail: goto L_pfail_unwind;
    case U_Lsusp: goto L_lsusp_unwind;
    case U_Eret: goto L_eret_unwind;
    default: break;
  }
  sp = reinterpret_cast<word *>(rargp) + 1;
  goto L_looptop;

  // --- Stack and constants ------------------------------------------------------
L_dup: {
  descrip top = *TOP();
  PUSHD(nulldesc);
  PUSHD(top);
  DISPATCH();
}
L_sdup: {
  descrip top = *TOP();
  PUSHD(top);
  DISPATCH();
}
L_int:
  GETWORD();
  PUSHD(mk_int(w));
  DISPATCH();
L_pnull:
  PUSHD(nulldesc);
  DISPATCH();
L_pop:
  sp -= 2;
  DISPATCH();
L_push1:
  PUSHD(mk_int(1));
  DISPATCH();
L_pushn1:
  PUSHD(mk_int(-1));
  DISPATCH();
L_line:
  GETWORD();
  ts->cur_line = ts->reported_line = w;
  DISPATCH();
L_pushdesc: {
  GETWORD();
  descrip d = *reinterpret_cast<dptr>(reinterpret_cast<char *>(efp) + 16 * w);
  PUSHD(d);
  DISPATCH();
}
L_ccase: {
  descrip d = *efp->below();
  PUSHD(nulldesc);
  PUSHD(d);
  DISPATCH();
}
L_chfail: {
  GETWORD();
  char *target = label_target(prog, ipc, w);
  if (efp == nullptr || target == nullptr) {
    SYNC_OUT();
    bad_operand();
  }
  efp->on_fail = target;
  DISPATCH();
}

  // First-execution rewriting of relative and indexed operands. The
  // absolute forms (acset ... amark) are made only by this rewriting, from operands
  // checked here and by the loader's code checker, which refuses an image
  // that holds them itself: they are not checked again.
L_str: {
  REWRITE_BEGIN(0, Op_astr, L_astr);
  GETWORD();
  word *opnd = OPERAND_PTR();
  word ssize = strings_size(prog);
  if (opnd[0] < 0 || opnd[1] < 0 || opnd[1] > ssize || opnd[0] > ssize - opnd[1]) {
    SYNC_OUT();
    bad_operand();
  }
  opnd[1] += reinterpret_cast<word>(prog->strcons);
  REWRITE_OPCODE(opnd, 0, Op_astr);
  ipc = reinterpret_cast<char *>(opnd);
  goto L_astr;
}
L_astr: {
  GETWORD();
  word len = w;
  word addr = *reinterpret_cast<word *>(ipc);
  ipc += 8;
  PUSHD(mk_str(reinterpret_cast<char *>(addr), len));
  DISPATCH();
}
L_real: {
  REWRITE_BEGIN(1, Op_areal, L_areal);
  GETWORD();
  word *opnd = OPERAND_PTR();
  char *blk = code_displaced(prog, ipc, w, 16);
  if (blk == nullptr) {
    SYNC_OUT();
    bad_operand();
  }
  word v;
  memcpy(&v, blk + 8, sizeof v);
  *opnd = v;
  REWRITE_OPCODE(opnd, 1, Op_areal);
  w = v;
  goto L_areal_have;
}
L_areal:
  GETWORD();
L_areal_have: {
  descrip d;
  d.dword = D_Real;
  d.vword.integr = w;
  PUSHD(d);
  DISPATCH();
}
L_cset: {
  REWRITE_BEGIN(2, Op_acset, L_acset);
  GETWORD();
  word *opnd = OPERAND_PTR();
  char *blk = code_displaced(prog, ipc, w, sizeof(b_cset));
  if (blk == nullptr || (blk - prog->code) % 8) {
    SYNC_OUT();
    bad_operand();
  }
  w = reinterpret_cast<word>(blk);
  *opnd = w;
  REWRITE_OPCODE(opnd, 2, Op_acset);
  PUSHD(mk_blk(D_Cset, reinterpret_cast<union block *>(w)));
  DISPATCH();
}
L_acset:
  GETWORD();
  PUSHD(mk_blk(D_Cset, reinterpret_cast<union block *>(w)));
  DISPATCH();
L_global: {
  REWRITE_BEGIN(4, Op_aglobal, L_avar);
  GETWORD();
  word *opnd = OPERAND_PTR();
  if (w < 0 || w >= prog->n_globals) {
    SYNC_OUT();
    bad_operand();
  }
  w = reinterpret_cast<word>(prog->globals + w);
  *opnd = w;
  REWRITE_OPCODE(opnd, 4, Op_aglobal);
  PUSHD(mk_var(reinterpret_cast<dptr>(w)));
  DISPATCH();
}
L_static: {
  REWRITE_BEGIN(3, Op_astatic, L_avar);
  GETWORD();
  word *opnd = OPERAND_PTR();
  if (w < 0 || w >= prog->n_statics) {
    SYNC_OUT();
    bad_operand();
  }
  w = reinterpret_cast<word>(prog->statics + w);
  *opnd = w;
  REWRITE_OPCODE(opnd, 3, Op_astatic);
  PUSHD(mk_var(reinterpret_cast<dptr>(w)));
  DISPATCH();
}
L_avar:
  GETWORD();
  PUSHD(mk_var(reinterpret_cast<dptr>(w)));
  DISPATCH();
L_arg:
  GETWORD();
  if (pfp == nullptr || static_cast<uword>(w) >= static_cast<uword>(pfp->nargs)) {
    SYNC_OUT();
    bad_operand();
  }
  PUSHD(mk_var(ts->glbl_argp + w + 1));
  DISPATCH();
L_local:
  GETWORD();
  if (pfp == nullptr || static_cast<uword>(w) >= static_cast<uword>(frame_locals(ts->glbl_argp))) {
    SYNC_OUT();
    bad_operand();
  }
  PUSHD(mk_var(pfp->locals() + w));
  DISPATCH();
L_goto: {
  REWRITE_BEGIN(6, Op_agoto, L_agoto);
  GETWORD();
  word *opnd = OPERAND_PTR();
  char *target = label_target(prog, ipc, w);
  if (target == nullptr) {
    SYNC_OUT();
    bad_operand();
  }
  *opnd = reinterpret_cast<word>(target);
  REWRITE_OPCODE(opnd, 6, Op_agoto);
  ipc = target;
  goto L_looptop;
}
L_agoto:
  GETWORD();
  ipc = reinterpret_cast<char *>(w);
  goto L_looptop;
L_mark: {
  REWRITE_BEGIN(5, Op_amark, L_amark);
  GETWORD();
  word *opnd = OPERAND_PTR();
  char *target = label_target(prog, ipc, w);
  if (target == nullptr) {
    SYNC_OUT();
    bad_operand();
  }
  w = reinterpret_cast<word>(target);
  *opnd = w;
  REWRITE_OPCODE(opnd, 5, Op_amark);
  goto L_mark_have;
}
L_amark:
  GETWORD();
  goto L_mark_have;
L_mark0:
  w = 0;
L_mark_have: {
  if (sp + ExprFrameWords >= limit) OVERFLOW();
  expr_frame *f = eframe(sp + 1);
  f->on_fail = reinterpret_cast<char *>(w);
  f->efp = efp;
  f->gfp = gfp;
  f->ilevel = ce->ilevel;
  sp += ExprFrameWords;
  efp = f;
  gfp = nullptr;
  DISPATCH();
}

  // --- Expression frames ---------------------------------------------------------
L_unmark:
  gfp = efp->gfp;
  sp = frame_words(efp) - 1;
L_unmark_unwind:
  if (efp->ilevel < ce->ilevel) {
    ce->ilevel--;
    SYNC_OUT();
    return U_Unmark;
  }
  efp = efp->efp;
  DISPATCH();

L_eret:
  ts->eret_value = *TOP();
  gfp = efp->gfp;
L_eret_unwind: {
  if (efp->ilevel < ce->ilevel) {
    ce->ilevel--;
    SYNC_OUT();
    return U_Eret;
  }
  // The value takes the removed frame's place.
  expr_frame *old = efp;
  efp = old->efp;
  dptr slot = reinterpret_cast<dptr>(old);
  *slot = ts->eret_value;
  sp = reinterpret_cast<word *>(slot) + 1;
  ts->eret_value = nulldesc;
  DISPATCH();
}

L_efail:
  goto L_fail;

L_esusp: {
  // An expression's generator frame; the region between the enclosing
  // frame and the current expression frame is copied, then the value on top.
  descrip val = *TOP();
  gen_frame *eg = efp->gfp;
  expr_frame *ee = efp->efp;
  word *from = eg ? frame_end(eg) : ee ? frame_end(ee) : region_floor(ce, nullptr, nullptr, pfp, ts->glbl_argp);
  word *to = frame_words(efp) - 1;
  word n = to >= from ? to - from + 1 : 0;
  if (sp + GenFrameWords + n + 64 > ce->boundary) OVERFLOW();
  gen_frame *nf = gframe(sp + 1);
  nf->kind = GenEsusp;
  nf->efp = efp;
  nf->gfp = gfp;
  nf->ipc = ipc;
  gfp = nf;
  sp += GenFrameWords;
  efp = ee;
  if (n > 0) memcpy(sp + 1, from, static_cast<size_t>(n) * sizeof(word));
  sp += n;
  PUSHD(val);
  goto L_looptop;
}

L_limit: {
  rargp = TOP();
  ts->op_argp = rargp;
  ts->op_nargs = 0;
  SYNC_OUT();
  rc = limitchk(0, rargp);
  SYNC_IN();
  if (rc == A_Resume) goto L_fail;
  w = 0;
  goto L_mark_have;
}

L_lsusp: {
  dptr counter = efp->below();
  counter->vword.integr--;
  if (counter->vword.integr > 0) {
    descrip val = *TOP();
    gen_frame *eg = efp->gfp;
    expr_frame *ee = efp->efp;
    word *from = eg ? frame_end(eg) : ee ? frame_end(ee) : region_floor(ce, nullptr, nullptr, pfp, ts->glbl_argp);
    word *to = reinterpret_cast<word *>(counter) - 1;
    word n = to >= from ? to - from + 1 : 0;
    sp -= 2;
    if (sp + n + 66 > ce->boundary) OVERFLOW();
    if (gfp == nullptr) gfp = eg;
    efp = ee;
    if (n > 0) memcpy(sp + 1, from, static_cast<size_t>(n) * sizeof(word));
    sp += n;
    PUSHD(val);
    goto L_looptop;
  }
  *counter = *TOP();
  gfp = efp->gfp;
}
L_lsusp_unwind:
  if (efp->ilevel < ce->ilevel) {
    ce->ilevel--;
    SYNC_OUT();
    return U_Lsusp;
  }
  sp = reinterpret_cast<word *>(efp->below()) + 1;
  efp = efp->efp;
  goto L_looptop;

  // --- Failure -------------------------------------------------------------------
L_fail:
  if (gfp) {
    word *s = frame_words(gfp) - 1;
    word kind = gfp->kind;
    if (kind == GenPsusp) {
      // A procedure suspension is resumed: its frame is running again.
      ts->glbl_argp = gfp->argp;
      efp = gfp->efp;
      ipc = gfp->ipc;
      pfp = gfp->pfp;
      gfp = gfp->gfp;
      if (prog->kywd_trc.vword.integr != 0) {
        if (prog->kywd_trc.vword.integr > 0) prog->kywd_trc.vword.integr--;
        SYNC_OUT();
        atrace(ts->glbl_argp);
      }
      if (pfp->scan_env) swap_scan_env(ts, pfp->scan_env);
      ts->k_level++;
      sp = s;
      goto L_looptop;
    }
    efp = gfp->efp;
    ipc = gfp->ipc;
    gfp = gfp->gfp;
    sp = s;
    if (kind == GenEsusp) goto L_fail;
    ce->ilevel--;
    SYNC_OUT();
    return A_Resume;
  }
  if (efp == nullptr) goto L_looptop;
  ce->fail_ipc = reinterpret_cast<word *>(ipc);
  ipc = efp->on_fail;
  gfp = efp->gfp;
  sp = frame_words(efp) - 1;
  efp = efp->efp;
  if (ipc == nullptr) goto L_fail;
  goto L_looptop;

  // --- Invocation ------------------------------------------------------------------
L_invoke:
  GETWORD();
  w = static_cast<int32_t>(w);
  if (!stack_holds(ce, sp, w)) {
    SYNC_OUT();
    bad_operand();
  }
L_invoke_n: {
  int32_t n2 = 0;
  SYNC_OUT();
  rc = do_invoke(static_cast<int>(w), &rargp, &n2, ts);
  SYNC_IN();
  if (rc == I_Fail) goto L_fail;
  if (rc == I_Continue) goto L_looptop;
  b_proc *bp = &rargp->vword.bptr->proc;
  if (rc == I_CallEntry)
    rc = bp->entry.ccode(rargp);
  else
    rc = reinterpret_cast<var_routine>(bp->entry.ptr)(n2, rargp);
  SYNC_IN();
  goto L_result;
}

L_apply: {
  ts->op_value = *TOP();
  do_deref(&ts->op_value);
  sp -= 2;
  descrip v = ts->op_value;
  word count = 0;
  if (v.dword == D_Record) {
    b_record *r = &v.vword.bptr->record;
    count = r->recdesc->param_count;
    if (sp + 2 * count + 64 > ce->boundary) OVERFLOW();
    for (word i = 0; i < count; i++) PUSHD(r->fields[i]);
  } else if (v.dword == D_List) {
    b_listhdr *h = &v.vword.bptr->list;
    count = h->elem_count;
    if (sp + 2 * count + 64 > ce->boundary) OVERFLOW();
    if (h->last_blk == nullptr && h->first_blk) {
      union block *arr = h->first_blk;
      for (word i = 0; i < count; i++) {
        if (arr->title == T_Intarr)
          PUSHD(mk_int(reinterpret_cast<word *>(arr)[4 + i]));
        else
          PUSHD(mk_real(reinterpret_cast<double *>(arr)[4 + i]));
      }
    } else {
      for (union block *b = h->first_blk; b && b != reinterpret_cast<union block *>(h);
           b = b->lelem.next_blk) {
        b_listelem *e = &b->lelem;
        for (word k = 0; k < e->used_count; k++) PUSHD(e->slots[(e->first_used + k) % e->slot_count]);
      }
    }
  } else {
    PUSHD(v);
    SYNC_OUT();
    err_msg(126, &ts->op_value);
    ts->op_value = nulldesc;
    goto L_fail;
  }
  ts->op_value = nulldesc;
  w = count;
  goto L_invoke_n;
}

L_keywd: {
  GETWORD();
  PUSHD(nulldesc);
  rargp = TOP();
  ts->op_argp = rargp;
  ts->op_nargs = 0;
  SYNC_OUT();
  if (w < 0 || w > NKEYWORDS) bad_operand();
  rc = kw_routines[w](rargp);
  SYNC_IN();
  goto L_result;
}

L_llist: {
  GETWORD();
  if (!stack_holds(ce, sp, w)) {
    SYNC_OUT();
    bad_operand();
  }
  ts->op_value = mk_blk(D_Proc, reinterpret_cast<union block *>(&llist_blk));
  rargp = TOP() - w;
  for (word i = 1; i <= w; i++) do_deref(&rargp[i]);
  ts->op_argp = rargp;
  ts->op_nargs = static_cast<int32_t>(w);
  SYNC_OUT();
  rc = llist(static_cast<int>(w), rargp);
  SYNC_IN();
  ts->op_value = nulldesc;
  goto L_result;
}

L_field: {
  GETWORD();
  PUSHD(mk_int(w));
  rargp = TOP() - 2;
  ts->op_argp = rargp;
  ts->op_nargs = 2;
  SYNC_OUT();
  rc = fieldref(2, rargp);
  SYNC_IN();
  rargp = ts->field_argp;
  goto L_result;
}

L_bscan: {
  descrip subj = ts->k_subject;
  PUSHD(subj);
  PUSHD(mk_int(ts->k_pos.vword.integr));
  rargp = TOP() - 2;
  ts->op_argp = rargp;
  ts->op_nargs = 2;
  SYNC_OUT();
  rc = bscan(2, rargp);
  SYNC_IN();
  goto L_result;
}

L_escan: {
  rargp = TOP() - 1;
  ts->op_argp = rargp;
  ts->op_nargs = 1;
  SYNC_OUT();
  rc = escan(1, rargp);
  SYNC_IN();
  goto L_result;
}

  // --- Co-expressions ----------------------------------------------------------------
  // Every transfer stores the registers first and reloads them afterwards
  // from the thread state's running co-expression: when this activation is
  // resumed, other co-expressions have run meanwhile (possibly this one's
  // stack was resumed on another thread).
L_create: {
  GETWORD();
  char *body = label_target(prog, ipc, w);
  if (body == nullptr) {
    SYNC_OUT();
    bad_operand();
  }
  PUSHD(nulldesc);
  rargp = TOP();
  ts->op_argp = rargp;
  ts->op_nargs = 0;
  SYNC_OUT();
  rc = create_coexpr(reinterpret_cast<word *>(body), rargp);
  SYNC_IN();
  goto L_result;
}

L_coact: {
  rargp = TOP() - 1;  // the transmitted value; it receives the result
  do_deref(TOP());
  b_coexpr *target = nullptr;
  if (TOP()->dword == D_Coexpr) {
    target = reinterpret_cast<b_coexpr *>(TOP()->vword.bptr);
  } else if (!is_null(*TOP())) {
    ts->op_argp = rargp;
    ts->op_nargs = 1;
    SYNC_OUT();
    err_msg(118, TOP());
    SYNC_IN();
    goto L_fail;
  }
  SYNC_OUT();
  rc = activate(rargp, target, rargp);
  SYNC_IN();
  if (rc == A_Resume) goto L_fail;
  sp = reinterpret_cast<word *>(rargp) + 1;
  goto L_looptop;
}

L_coret: {
  SYNC_OUT();
  b_coexpr *act = popact(ce);
  ce->size++;
  co_chng(act, TOP(), nullptr, A_Coret, 1);
  SYNC_IN();
  goto L_looptop;
}

L_cofail: {
  SYNC_OUT();
  b_coexpr *act = popact(ce);
  if (prog->parent && act->program == prog->parent && vm_seams.signal_monitor && ev_wanted(prog, E_Exit))
    ev_report_int(prog, E_Exit, 0);
  co_chng(act, nullptr, nullptr, A_Cofail, 1);
  SYNC_IN();
  goto L_looptop;
}

  // --- Procedure return, failure and suspension -----------------------------------
L_pret: {
  if (init_clause_count) {
    SYNC_OUT();
    leave_initial_clause(ts, pfp);
  }
  dptr argp = ts->glbl_argp;
  ts->op_value = argp[0];
  argp[0] = *TOP();
  if (is_var(argp[0]))
    retderef(&argp[0], reinterpret_cast<word *>(argp), sp + 1);
  ts->k_level--;
  if (prog->kywd_trc.vword.integr != 0) {
    if (prog->kywd_trc.vword.integr > 0) prog->kywd_trc.vword.integr--;
    SYNC_OUT();
    rtrace(&ts->op_value, &argp[0]);
  }
}
L_pret_unwind: {
  if (pfp->ilevel < ce->ilevel) {
    ce->ilevel--;
    SYNC_OUT();
    return U_Return;
  }
  proc_frame *f = pfp;
  dptr argp = ts->glbl_argp;
  efp = f->efp;
  gfp = f->gfp;
  ipc = reinterpret_cast<char *>(f->ipc);
  ts->glbl_argp = f->argp;
  pfp = f->pfp;
  sp = reinterpret_cast<word *>(argp) + 1;
  ts->op_value = nulldesc;
  goto L_looptop;
}

L_pfail:
  if (init_clause_count) {
    SYNC_OUT();
    leave_initial_clause(ts, pfp);
  }
  ts->k_level--;
  if (prog->kywd_trc.vword.integr != 0) {
    if (prog->kywd_trc.vword.integr > 0) prog->kywd_trc.vword.integr--;
    SYNC_OUT();
    failtrace(ts->glbl_argp);
  }
L_pfail_unwind: {
  if (pfp->ilevel < ce->ilevel) {
    ce->ilevel--;
    SYNC_OUT();
    return U_Pfail;
  }
  proc_frame *f = pfp;
  efp = f->efp;
  gfp = f->gfp;
  ipc = reinterpret_cast<char *>(f->ipc);
  ts->glbl_argp = f->argp;
  pfp = f->pfp;
  goto L_fail;
}

L_psusp: {
  if (init_clause_count) {
    SYNC_OUT();
    leave_initial_clause(ts, pfp);
  }
  dptr argp = ts->glbl_argp;
  descrip val = *TOP();
  if (is_var(val)) {
    retderef(&val, reinterpret_cast<word *>(argp), sp + 1);
    *TOP() = val;
  }
  // The region copied runs from the caller's newest frame to just below
  // the argument area.
  word *from = region_floor(ce, pfp->gfp, pfp->efp, pfp->pfp, pfp->argp);
  word *to = reinterpret_cast<word *>(argp) - 1;
  word n = to >= from ? to - from + 1 : 0;
  if (sp + PsuspFrameWords + n + 2 + 64 > ce->boundary) OVERFLOW();
  gen_frame *nf = gframe(sp + 1);
  nf->kind = GenPsusp;
  nf->efp = efp;
  nf->gfp = gfp;
  nf->ipc = ipc;
  nf->pfp = pfp;
  nf->argp = argp;
  gfp = nf;
  sp += PsuspFrameWords;
  if (n > 0) memcpy(sp + 1, from, static_cast<size_t>(n) * sizeof(word));
  sp += n;
  PUSHD(val);
  ts->k_level--;
  if (prog->kywd_trc.vword.integr != 0) {
    if (prog->kywd_trc.vword.integr > 0) prog->kywd_trc.vword.integr--;
    SYNC_OUT();
    strace(argp, &val);
  }
  if (pfp->scan_env) swap_scan_env(ts, pfp->scan_env);
  proc_frame *f = pfp;
  efp = f->efp;
  ipc = reinterpret_cast<char *>(f->ipc);
  ts->glbl_argp = f->argp;
  pfp = f->pfp;
  ts->op_value = nulldesc;
  goto L_looptop;
}

  // --- Initial clauses -------------------------------------------------------------
L_init: {
  // Once per program, even with several threads: a thread that finds the
  // clause being run by another waits until that one has finished it.
  char *first = ipc;  // the operand's word ends just before the first instruction
  first = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(first) + 7) & ~uintptr_t(7)) + 8;
  word *opnd = reinterpret_cast<word *>(first) - 1;
  if (threads_used) {
    SYNC_OUT();
    mutex_lock(MtxInitClause);
  }
  for (;;) {
    if (__atomic_load_n(opcode_word(opnd), __ATOMIC_ACQUIRE) == Op_agoto) {
      // Finished meanwhile: the operand is the absolute address after it.
      if (threads_used) mutex_unlock(MtxInitClause);
      ipc = reinterpret_cast<char *>(*opnd);
      if (!good_label(prog, ipc)) bad_operand();
      goto L_looptop;
    }
    w = *opnd;
    char *after = label_target(prog, first, w);
    if (after == nullptr) {
      SYNC_OUT();
      bad_operand();
    }
    init_entry *found = nullptr;
    for (init_entry *e = init_clause_list; e; e = e->next)
      if (e->first == first) {
        found = e;
        break;
      }
    if (found && found->ts == ts) {
      // Being run by this thread already (a recursive call from inside it).
      if (threads_used) mutex_unlock(MtxInitClause);
      ipc = after;
      goto L_looptop;
    }
    if (found) {
      cv_wait(init_clause_cv(), mutex_of(MtxInitClause), nullptr);
      continue;
    }
    init_entry *e = static_cast<init_entry *>(malloc(sizeof(init_entry)));
    if (e == nullptr) {
      if (threads_used) mutex_unlock(MtxInitClause);
      SYNC_OUT();
      syserr("interp: out of memory for initial clause");
    }
    e->first = first;
    e->opword = opcode_word(opnd);
    e->operand = opnd;
    e->ts = ts;
    e->pfp = pfp;
    e->next = init_clause_list;
    init_clause_list = e;
    __atomic_add_fetch(&init_clause_count, 1, __ATOMIC_SEQ_CST);
    if (threads_used) mutex_unlock(MtxInitClause);
    ipc = first;
    goto L_looptop;
  }
}
L_einit:
  GETWORD();
  SYNC_OUT();
  leave_initial_clause(ts, pfp);
  DISPATCH();

  // --- End of the program and of calls from C ----------------------------------------
L_quit:
  ce->ilevel--;
  SYNC_OUT();
  if (ce->ilevel == 0) return 0;
  syserr("interp: termination with inactive generators.");
L_cret:
  ce->ilevel--;
  SYNC_OUT();
  return 12;
L_cfail:
  ce->ilevel--;
  SYNC_OUT();
  return 13;

#undef SYNC_OUT
#undef SYNC_IN
#undef OVERFLOW
#undef PUSHD
#undef TOP
#undef GETWORD
#undef OPERAND_PTR
#undef REWRITE_BEGIN
#undef REWRITE_OPCODE
#undef DISPATCH
}
