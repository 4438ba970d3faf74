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

#include "qcode/codecheck.h"
#include "support/optable.h"
#include "vm/builtins/bitable.h"
#include "vm/interp/coexpr.h"
#include "vm/interp/qload.h"
#include "vm/interp/threads.h"
#include "vm/interp/trace.h"
#include "vm/interp/vmexit.h"
#include "vm/values/cnv.h"
#include "vm/values/deref.h"
#include "vm/values/errors.h"
#include "vm/values/events.h"
#include "vm/values/seams.h"
#include "vm/values/rtsupport.h"

extern "C" {

int init_clause_count = 0;
thread_local char *native_stack_floor = nullptr;

// Bootstrap: no-op, invoke 1 (operand on the next 8-byte boundary), end.
alignas(8) uint32_t bootstrap_code[6] = {98, 61, 1, 0, 86, 98};
alignas(8) uint32_t bootstrap_fail[2] = {86, 98};

void stack_overflow() { fatalerr(301, nullptr); }

}  // extern "C"

namespace {

// Operand conventions of the operators 1-47.
struct opinfo {
  signed char arity;  // operands
  bool deref;         // operands are passed as values
  bool spare;         // a scratch null is pushed above the operands
  bool gen;           // the answer goes through result handling
};

// The operand counts are the code checker's, which holds every image to them.
constexpr opinfo op_info(int op) {
  const signed char n = static_cast<signed char>(qcode::operator_arity(op));
  switch (op) {
    case 4: case 19: case 23: case 36: case 41: case 47: return {n, true, false, false};
    case 21: case 22: return {n, false, false, false};
    case 2: return {n, false, true, true};
    case 33: return {n, false, false, true};
    case 37: return {n, false, true, true};
    case 44: return {n, true, false, true};
    case 45: return {n, true, false, true};
    case 1: return {n, false, false, false};
    case 32: return {n, false, true, false};
    case 38: return {n, false, true, false};
    case 42: case 43: return {n, false, true, false};
    default: return {n, true, false, false};
  }
}

struct opinfo_table {
  opinfo t[48];
  constexpr opinfo_table() : t{} {
    for (int i = 1; i <= 47; i++) t[i] = op_info(i);
  }
};
constexpr opinfo_table opinfos;

// One entry per initial clause being run.
struct init_entry {
  char *first;        // the clause's first instruction
  uint32_t *opword;   // the init instruction's opcode word
  word *operand;      // its operand word
  threadstate *ts;
  word *pfp;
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

// The numeric comparison of opcodes 24-29 (=, >=, >, <=, <, ~=).
template <class T>
inline bool numcmp(uint32_t op, T x, T y) {
  switch (op) {
    case 24: return x == y;
    case 25: return x >= y;
    case 26: return x > y;
    case 27: return x <= y;
    case 28: return x < y;
    default: return x != y;
  }
}

// The descriptor a fast path reads for an operand: the variable's own
// descriptor for a plain variable, else the operand itself.
inline descrip *operand_value(descrip *d) {
  return is_plainvar(*d) && var_offset(*d) == 0 ? d->vword.descptr : d;
}

inline void do_deref(dptr d) {
  if (is_var(*d)) cur_program->routines.deref(d, d);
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
inline word *region_floor(b_coexpr *ce, word *g, word *e, word *pf, dptr argp) {
  if (g) return g + (g[0] == 3 ? 6 : 4);
  if (e) return e + ExprFrameWords;
  if (pf) return pf + ProcFrameWords + 2 * frame_locals(argp);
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
  if (*w == 98) w--;
  return w;
}

}  // namespace

extern "C" void leave_initial_clause(threadstate *ts, word *pfp) {
  mutex_lock(MtxInitClause);
  for (init_entry **pp = &init_clause_list; *pp; pp = &(*pp)->next) {
    init_entry *e = *pp;
    if (e->ts != ts || e->pfp != pfp) continue;
    *e->operand = reinterpret_cast<word>(e->first + *e->operand);
    __atomic_store_n(e->opword, uint32_t(95), __ATOMIC_RELEASE);
    *pp = e->next;
    free(e);
    __atomic_sub_fetch(&init_clause_count, 1, __ATOMIC_SEQ_CST);
    if (threads_used) pthread_cond_broadcast(init_clause_cv());
    break;
  }
  mutex_unlock(MtxInitClause);
}

extern "C" int interp(int fsig, dptr cargp) {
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
  word *efp = ce->efp, *gfp = ce->gfp, *pfp = ce->pfp;
  word *limit = ce->boundary - 2;  // the last word a push may fill
  int rc = 0;
  int op = 0;
  dptr rargp = nullptr;
  word w = 0;

#define SYNC_OUT()                                   \
  do {                                               \
    ce->sp = sp;                                     \
    ce->ipc = reinterpret_cast<word *>(ipc);         \
    ce->efp = efp;                                   \
    ce->gfp = gfp;                                   \
    ce->pfp = pfp;                                   \
  } while (0)
#define SYNC_IN()                                    \
  do {                                               \
    ts = cur_tstate();                               \
    ce = ts->c;                                      \
    prog = cur_program;                              \
    sp = ce->sp;                                     \
    ipc = reinterpret_cast<char *>(ce->ipc);         \
    efp = ce->efp;                                   \
    gfp = ce->gfp;                                   \
    pfp = ce->pfp;                                   \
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
  static void *jt[121];
  static std::atomic<int> jt_ready{0};
  static pthread_mutex_t jt_lock = PTHREAD_MUTEX_INITIALIZER;
  if (jt_ready.load(std::memory_order_acquire) == 0) {
    pthread_mutex_lock(&jt_lock);
    if (jt_ready.load(std::memory_order_relaxed) == 0) {
      for (int i = 0; i < 121; i++) jt[i] = &&L_unimpl;
      for (int i = 1; i <= 47; i++) jt[i] = &&L_operator;
      jt[1] = &&L_asgn;
      jt[16] = &&L_arith;
      jt[18] = &&L_arith;
      jt[30] = &&L_arith;
      jt[6] = &&L_arith;
      jt[17] = &&L_arith;
      for (int i = 24; i <= 29; i++) jt[i] = &&L_numcmp;
      jt[42] = &&L_subsc;
      jt[48] = &&L_cofail;
      jt[49] = &&L_coret;
      jt[50] = &&L_create;
      jt[120] = &&L_coact;
      jt[52] = &&L_dup;
      jt[53] = &&L_efail;
      jt[54] = &&L_eret;
      jt[55] = &&L_escan;
      jt[56] = &&L_esusp;
      jt[57] = &&L_field;
      jt[58] = &&L_goto;
      jt[59] = &&L_init;
      jt[60] = &&L_int;
      jt[61] = &&L_invoke;
      jt[62] = &&L_keywd;
      jt[63] = &&L_limit;
      jt[64] = &&L_line;
      jt[65] = &&L_llist;
      jt[66] = &&L_lsusp;
      jt[67] = &&L_mark;
      jt[68] = &&L_pfail;
      jt[69] = &&L_pnull;
      jt[70] = &&L_pop;
      jt[71] = &&L_pret;
      jt[72] = &&L_psusp;
      jt[73] = &&L_push1;
      jt[74] = &&L_pushn1;
      jt[75] = &&L_real;
      jt[76] = &&L_sdup;
      jt[77] = &&L_str;
      jt[78] = &&L_unmark;
      jt[81] = &&L_arg;
      jt[82] = &&L_static;
      jt[83] = &&L_local;
      jt[84] = &&L_global;
      jt[85] = &&L_mark0;
      jt[86] = &&L_quit;
      jt[89] = &&L_apply;
      jt[90] = &&L_acset;
      jt[91] = &&L_areal;
      jt[92] = &&L_astr;
      jt[93] = &&L_avar;
      jt[94] = &&L_avar;
      jt[95] = &&L_agoto;
      jt[96] = &&L_amark;
      jt[98] = &&L_noop;
      jt[108] = &&L_noop;
      jt[111] = &&L_pushdesc;
      jt[112] = &&L_cret;
      jt[113] = &&L_cfail;
      jt[116] = &&L_einit;
      jt[117] = &&L_bscan;
      jt[118] = &&L_ccase;
      jt[119] = &&L_chfail;
      jt[51] = &&L_cset;
      jt_ready.store(1, std::memory_order_release);
    }
    pthread_mutex_unlock(&jt_lock);
  }

  // A suspension by a C routine: a generator frame, then a copy of the
  // region since the newest frame up to and including the routine's result.
  if (fsig == G_Csusp || fsig == G_Fsusp || fsig == G_Osusp) {
    word *nf = sp + 1;
    word *from = region_floor(ce, gfp, efp, pfp, ts->glbl_argp);
    word *to = reinterpret_cast<word *>(cargp) + 1;
    word n = to >= from ? to - from + 1 : 0;
    if (sp + 4 + n + 66 > ce->boundary) OVERFLOW();
    nf[0] = fsig;
    nf[1] = reinterpret_cast<word>(efp);
    nf[2] = reinterpret_cast<word>(gfp);
    nf[3] = reinterpret_cast<word>(ipc);
    gfp = nf;
    sp += 4;
    if (n > 0) memcpy(sp + 1, from, static_cast<size_t>(n) * sizeof(word));
    sp += n;
  }

#define DISPATCH()                                                  \
  do {                                                              \
    op = static_cast<int>(__atomic_load_n(reinterpret_cast<uint32_t *>(ipc), __ATOMIC_ACQUIRE)); \
    ipc += 4;                                                       \
    ce->last_opcode = op;                                           \
    if (static_cast<unsigned>(op) > 120) goto L_unimpl;             \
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
L_operator: {
  const opinfo &oi = opinfos.t[op];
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

L_asgn: {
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

L_arith: {
  if (!is_null(prog->eventmask)) goto L_operator;
  rargp = TOP() - 2;
  descrip *a = operand_value(&rargp[1]), *b = operand_value(&rargp[2]);
  if (is_integer(*a) && is_integer(*b)) {
    int64_t x = a->vword.integr, y = b->vword.integr, r = 0;
    bool ovf = false;
    switch (op) {
      case 30: ovf = __builtin_add_overflow(x, y, &r); break;
      case 16: ovf = __builtin_sub_overflow(x, y, &r); break;
      case 18: ovf = __builtin_mul_overflow(x, y, &r); break;
      case 6:
        if (y == 0 || (y == -1 && x == INT64_MIN)) ovf = true;
        else r = x / y;
        break;
      case 17:
        if (y == 0 || y == -1) ovf = true;
        else r = x % y;
        break;
    }
    if (ovf) goto L_operator;
    rargp[0] = mk_int(r);
  } else if ((is_integer(*a) || is_real(*a)) && (is_integer(*b) || is_real(*b)) && op != 17) {
    double x = is_real(*a) ? a->vword.realval : static_cast<double>(a->vword.integr);
    double y = is_real(*b) ? b->vword.realval : static_cast<double>(b->vword.integr);
    double r;
    if (op == 30) r = x + y;
    else if (op == 16) r = x - y;
    else if (op == 18) r = x * y;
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

L_numcmp: {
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

L_subsc: {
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
  descrip d = *(reinterpret_cast<dptr>(efp) - 1);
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
  efp[0] = reinterpret_cast<word>(target);
  DISPATCH();
}

  // First-execution rewriting of relative and indexed operands. The
  // absolute forms (90-96) are made only by this rewriting, from operands
  // checked here and by the loader's code checker, which refuses an image
  // that holds them itself: they are not checked again.
L_str: {
  REWRITE_BEGIN(0, 92, L_astr);
  GETWORD();
  word *opnd = OPERAND_PTR();
  word ssize = strings_size(prog);
  if (opnd[0] < 0 || opnd[1] < 0 || opnd[1] > ssize || opnd[0] > ssize - opnd[1]) {
    SYNC_OUT();
    bad_operand();
  }
  opnd[1] += reinterpret_cast<word>(prog->strcons);
  REWRITE_OPCODE(opnd, 0, 92);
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
  REWRITE_BEGIN(1, 91, L_areal);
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
  REWRITE_OPCODE(opnd, 1, 91);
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
  REWRITE_BEGIN(2, 90, L_acset);
  GETWORD();
  word *opnd = OPERAND_PTR();
  char *blk = code_displaced(prog, ipc, w, sizeof(b_cset));
  if (blk == nullptr || (blk - prog->code) % 8) {
    SYNC_OUT();
    bad_operand();
  }
  w = reinterpret_cast<word>(blk);
  *opnd = w;
  REWRITE_OPCODE(opnd, 2, 90);
  PUSHD(mk_blk(D_Cset, reinterpret_cast<union block *>(w)));
  DISPATCH();
}
L_acset:
  GETWORD();
  PUSHD(mk_blk(D_Cset, reinterpret_cast<union block *>(w)));
  DISPATCH();
L_global: {
  REWRITE_BEGIN(4, 93, L_avar);
  GETWORD();
  word *opnd = OPERAND_PTR();
  if (w < 0 || w >= prog->n_globals) {
    SYNC_OUT();
    bad_operand();
  }
  w = reinterpret_cast<word>(prog->globals + w);
  *opnd = w;
  REWRITE_OPCODE(opnd, 4, 93);
  PUSHD(mk_var(reinterpret_cast<dptr>(w)));
  DISPATCH();
}
L_static: {
  REWRITE_BEGIN(3, 94, L_avar);
  GETWORD();
  word *opnd = OPERAND_PTR();
  if (w < 0 || w >= prog->n_statics) {
    SYNC_OUT();
    bad_operand();
  }
  w = reinterpret_cast<word>(prog->statics + w);
  *opnd = w;
  REWRITE_OPCODE(opnd, 3, 94);
  PUSHD(mk_var(reinterpret_cast<dptr>(w)));
  DISPATCH();
}
L_avar:
  GETWORD();
  PUSHD(mk_var(reinterpret_cast<dptr>(w)));
  DISPATCH();
L_arg:
  GETWORD();
  if (pfp == nullptr || static_cast<uword>(w) >= static_cast<uword>(pfp[0])) {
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
  PUSHD(mk_var(reinterpret_cast<dptr>(pfp + ProcFrameWords) + w));
  DISPATCH();
L_goto: {
  REWRITE_BEGIN(6, 95, L_agoto);
  GETWORD();
  word *opnd = OPERAND_PTR();
  char *target = label_target(prog, ipc, w);
  if (target == nullptr) {
    SYNC_OUT();
    bad_operand();
  }
  *opnd = reinterpret_cast<word>(target);
  REWRITE_OPCODE(opnd, 6, 95);
  ipc = target;
  goto L_looptop;
}
L_agoto:
  GETWORD();
  ipc = reinterpret_cast<char *>(w);
  goto L_looptop;
L_mark: {
  REWRITE_BEGIN(5, 96, L_amark);
  GETWORD();
  word *opnd = OPERAND_PTR();
  char *target = label_target(prog, ipc, w);
  if (target == nullptr) {
    SYNC_OUT();
    bad_operand();
  }
  w = reinterpret_cast<word>(target);
  *opnd = w;
  REWRITE_OPCODE(opnd, 5, 96);
  goto L_mark_have;
}
L_amark:
  GETWORD();
  goto L_mark_have;
L_mark0:
  w = 0;
L_mark_have: {
  if (sp + 4 >= limit) OVERFLOW();
  word *f = sp + 1;
  f[0] = w;
  f[1] = reinterpret_cast<word>(efp);
  f[2] = reinterpret_cast<word>(gfp);
  f[3] = ce->ilevel;
  sp += 4;
  efp = f;
  gfp = nullptr;
  DISPATCH();
}

  // --- Expression frames ---------------------------------------------------------
L_unmark:
  gfp = reinterpret_cast<word *>(efp[2]);
  sp = efp - 1;
L_unmark_unwind:
  if (efp[3] < ce->ilevel) {
    ce->ilevel--;
    SYNC_OUT();
    return U_Unmark;
  }
  efp = reinterpret_cast<word *>(efp[1]);
  DISPATCH();

L_eret:
  ts->eret_value = *TOP();
  gfp = reinterpret_cast<word *>(efp[2]);
L_eret_unwind: {
  if (efp[3] < ce->ilevel) {
    ce->ilevel--;
    SYNC_OUT();
    return U_Eret;
  }
  word *old = efp;
  efp = reinterpret_cast<word *>(old[1]);
  old[0] = static_cast<word>(ts->eret_value.dword);
  old[1] = ts->eret_value.vword.integr;
  sp = old + 1;
  ts->eret_value = nulldesc;
  DISPATCH();
}

L_efail:
  goto L_fail;

L_esusp: {
  // A kind-2 generator frame; the region between the enclosing frame and
  // the current expression frame is copied, then the value on top.
  descrip val = *TOP();
  word *eg = reinterpret_cast<word *>(efp[2]);
  word *ee = reinterpret_cast<word *>(efp[1]);
  word *from = eg ? eg + (eg[0] == 3 ? 6 : 4)
                  : ee ? ee + ExprFrameWords : region_floor(ce, nullptr, nullptr, pfp, ts->glbl_argp);
  word *to = efp - 1;
  word n = to >= from ? to - from + 1 : 0;
  if (sp + 4 + n + 64 > ce->boundary) OVERFLOW();
  word *nf = sp + 1;
  nf[0] = 2;
  nf[1] = reinterpret_cast<word>(efp);
  nf[2] = reinterpret_cast<word>(gfp);
  nf[3] = reinterpret_cast<word>(ipc);
  gfp = nf;
  sp += 4;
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
  dptr counter = reinterpret_cast<dptr>(efp) - 1;
  counter->vword.integr--;
  if (counter->vword.integr > 0) {
    descrip val = *TOP();
    word *eg = reinterpret_cast<word *>(efp[2]);
    word *ee = reinterpret_cast<word *>(efp[1]);
    word *from = eg ? eg + (eg[0] == 3 ? 6 : 4)
                    : ee ? ee + ExprFrameWords : region_floor(ce, nullptr, nullptr, pfp, ts->glbl_argp);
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
  gfp = reinterpret_cast<word *>(efp[2]);
}
L_lsusp_unwind:
  if (efp[3] < ce->ilevel) {
    ce->ilevel--;
    SYNC_OUT();
    return U_Lsusp;
  }
  sp = reinterpret_cast<word *>(reinterpret_cast<dptr>(efp) - 1) + 1;
  efp = reinterpret_cast<word *>(efp[1]);
  goto L_looptop;

  // --- Failure -------------------------------------------------------------------
L_fail:
  if (gfp) {
    word *s = gfp - 1;
    word kind = gfp[0];
    if (kind == 3) {
      ts->glbl_argp = reinterpret_cast<dptr>(gfp[5]);
      efp = reinterpret_cast<word *>(gfp[1]);
      ipc = reinterpret_cast<char *>(gfp[3]);
      pfp = reinterpret_cast<word *>(gfp[4]);
      gfp = reinterpret_cast<word *>(gfp[2]);
      if (prog->kywd_trc.vword.integr != 0) {
        if (prog->kywd_trc.vword.integr > 0) prog->kywd_trc.vword.integr--;
        SYNC_OUT();
        atrace(ts->glbl_argp);
      }
      if (pfp[7]) {
        dptr env = reinterpret_cast<dptr>(pfp[7]);
        descrip t = ts->k_subject;
        ts->k_subject = env[0];
        env[0] = t;
        word pv = ts->k_pos.vword.integr;
        ts->k_pos.vword.integr = env[1].vword.integr;
        env[1].vword.integr = pv;
      }
      ts->k_level++;
      sp = s;
      goto L_looptop;
    }
    efp = reinterpret_cast<word *>(gfp[1]);
    ipc = reinterpret_cast<char *>(gfp[3]);
    gfp = reinterpret_cast<word *>(gfp[2]);
    sp = s;
    if (kind == 2) goto L_fail;
    ce->ilevel--;
    SYNC_OUT();
    return A_Resume;
  }
  if (efp == nullptr) goto L_looptop;
  ce->fail_ipc = reinterpret_cast<word *>(ipc);
  ipc = reinterpret_cast<char *>(efp[0]);
  gfp = reinterpret_cast<word *>(efp[2]);
  sp = efp - 1;
  efp = reinterpret_cast<word *>(efp[1]);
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
  if (w < 0 || w >= 68) bad_operand();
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
  if (pfp[6] < ce->ilevel) {
    ce->ilevel--;
    SYNC_OUT();
    return U_Return;
  }
  word *f = pfp;
  dptr argp = ts->glbl_argp;
  efp = reinterpret_cast<word *>(f[2]);
  gfp = reinterpret_cast<word *>(f[3]);
  ipc = reinterpret_cast<char *>(f[5]);
  ts->glbl_argp = reinterpret_cast<dptr>(f[4]);
  pfp = reinterpret_cast<word *>(f[1]);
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
  if (pfp[6] < ce->ilevel) {
    ce->ilevel--;
    SYNC_OUT();
    return U_Pfail;
  }
  word *f = pfp;
  efp = reinterpret_cast<word *>(f[2]);
  gfp = reinterpret_cast<word *>(f[3]);
  ipc = reinterpret_cast<char *>(f[5]);
  ts->glbl_argp = reinterpret_cast<dptr>(f[4]);
  pfp = reinterpret_cast<word *>(f[1]);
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
  word *caller_g = reinterpret_cast<word *>(pfp[3]);
  word *caller_e = reinterpret_cast<word *>(pfp[2]);
  word *from = region_floor(ce, caller_g, caller_e, reinterpret_cast<word *>(pfp[1]),
                            reinterpret_cast<dptr>(pfp[4]));
  word *to = reinterpret_cast<word *>(argp) - 1;
  word n = to >= from ? to - from + 1 : 0;
  if (sp + 6 + n + 2 + 64 > ce->boundary) OVERFLOW();
  word *nf = sp + 1;
  nf[0] = 3;
  nf[1] = reinterpret_cast<word>(efp);
  nf[2] = reinterpret_cast<word>(gfp);
  nf[3] = reinterpret_cast<word>(ipc);
  nf[4] = reinterpret_cast<word>(pfp);
  nf[5] = reinterpret_cast<word>(argp);
  gfp = nf;
  sp += 6;
  if (n > 0) memcpy(sp + 1, from, static_cast<size_t>(n) * sizeof(word));
  sp += n;
  PUSHD(val);
  ts->k_level--;
  if (prog->kywd_trc.vword.integr != 0) {
    if (prog->kywd_trc.vword.integr > 0) prog->kywd_trc.vword.integr--;
    SYNC_OUT();
    strace(argp, &val);
  }
  if (pfp[7]) {
    dptr env = reinterpret_cast<dptr>(pfp[7]);
    descrip t = ts->k_subject;
    ts->k_subject = env[0];
    env[0] = t;
    word pv = ts->k_pos.vword.integr;
    ts->k_pos.vword.integr = env[1].vword.integr;
    env[1].vword.integr = pv;
  }
  word *f = pfp;
  efp = reinterpret_cast<word *>(f[2]);
  ipc = reinterpret_cast<char *>(f[5]);
  ts->glbl_argp = reinterpret_cast<dptr>(f[4]);
  pfp = reinterpret_cast<word *>(f[1]);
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
    if (__atomic_load_n(opcode_word(opnd), __ATOMIC_ACQUIRE) == 95) {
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
