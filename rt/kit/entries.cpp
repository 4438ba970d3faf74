// The entries through which compiled C calls the routines of the virtual
// machine: one adapter, and one entry per line of the routine lists.
//
// The adapter lays out the routine's argument frame as a tend record on the
// running co-expression's chain: [result, arguments..., mark, r_rslt,
// r_s_cont]. The three words after the arguments let the suspension entry
// (kit_interp) find the caller's result location and continuation from the
// routine's own argument frame, whichever co-expression runs when the
// routine suspends. A routine that cannot suspend needs no mark: its direct
// entries (kit_direct, kit_directN) lay out [result, arguments...] only,
// and the fixed counts do it without a loop or a test of the count. The
// in-frame entries (kit_runN) take that frame laid out by the compiled
// caller in its own tended frame, and run the routine right there.
#include <alloca.h>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "rt/kit/entries.h"
#include "rt/kit/kit.h"
#include "support/operators.h"
#include "vm/builtins/bitable.h"
#include "vm/builtins/routines.h"
#include "vm/io/signals.h"
#include "vm/values/deref.h"
#include "vm/values/errors.h"

namespace {

constexpr word FrameMark = 0x6b697466726d6521LL;
constexpr int ExtraSlots = 3;   // mark, result location, continuation
constexpr int StackSlots = 64;  // larger frames come from the heap

}  // namespace

extern "C" int kit_frame_of(dptr cargp, dptr *rslt, continuation *cont) {
  threadstate *ts = cur_tstate();
  if (ts == nullptr || ts->c == nullptr) return 0;
  for (tend_desc *r = ts->c->tend; r; r = r->previous) {
    if (&r->d[0] != cargp) continue;
    int n = r->num;
    if (n < ExtraSlots + 1 || r->d[n - 3].dword != D_Integer ||
        r->d[n - 3].vword.integr != FrameMark)
      return 0;
    *rslt = reinterpret_cast<dptr>(r->d[n - 2].vword.raw);
    *cont = reinterpret_cast<continuation>(r->d[n - 1].vword.raw);
    return 1;
  }
  return 0;
}

namespace {

// A descriptor copied word by word: its two words are often stored just
// before (by the caller, or by the routine for its result) as two 8-byte
// stores, which one 16-byte load could not take from the store buffer.
inline void copy_desc(dptr to, const descrip *from) {
  word w = from->dword;
  uword v = from->vword.raw;
  asm("" : "+r"(w), "+r"(v));
  to->dword = w;
  to->vword.raw = v;
}

// The slots of k's argument frame for `given` arguments: the result, the
// arguments (padded to the fixed count), a spare null for the operators
// that take one, and the three words of the mark when the frame has one.
// *nargs: the routine's argument count.
inline int frame_slots(const kit_routine *k, int given, int *nargs, bool marked) {
  int fixed = k->nparams >= 0 ? static_cast<int>(k->nparams) : static_cast<int>(-k->nparams - 1);
  *nargs = k->nparams >= 0 ? fixed : (given > fixed ? given : fixed);
  return 1 + *nargs + (k->spare ? 1 : 0) + (marked ? ExtraSlots : 0);
}

inline size_t frame_bytes(int slots) {
  return offsetof(tend_desc, d) + sizeof(descrip) * static_cast<size_t>(slots);
}

// A signal that came while the routine ran (kill() of the program itself)
// is handled before the caller uses the routine's result, as the machine
// does at its next instruction, whether or not a new source line starts.
[[gnu::noinline, gnu::cold]] void dispatch_signals() {
  if (signals_pending(cur_program)) dispatch_pending_signals();
}
inline void after_routine() {
  if (__atomic_load_n(&signal_attention, __ATOMIC_RELAXED)) dispatch_signals();
}

// The signal of a routine that answered rc with its result in a[0]: a
// large integer that the compiled code cannot take is error 203 (reported
// while the frame is still on the chain), else the result is stored.
[[gnu::noinline]] int routine_signal(int rc, const descrip *a, dptr r_rslt) {
  int sig = sig_from_vm(rc);
  if (sig == KitContinue && !largeints && a[0].dword == D_Lrgint) {
    // The compiled code's integer tests know no large integers.
    err_msg(203, nullptr);
    sig = KitResume;
  }
  if (sig == KitContinue && r_rslt) copy_desc(r_rslt, &a[0]);
  return sig;
}

// Runs k on the frame rec whose arguments a[1..given] are in place: pads
// and marks the frame, pushes it on the running co-expression's tend chain,
// dereferences the arguments the routine takes as values, calls it and
// stores its result; answers the kit's signal.
int run_frame(const kit_routine *k, tend_desc *rec, int slots, int nargs, int given, dptr r_rslt,
              continuation r_s_cont, bool marked) {
  rec->num = slots;
  dptr a = rec->d;
  a[0] = nulldesc;
  int n = marked ? slots - ExtraSlots : slots;
  for (int i = given + 1; i < n; i++) a[i] = nulldesc;
  if (marked) {
    a[n] = mk_int(FrameMark);
    a[n + 1].dword = D_Integer;
    a[n + 1].vword.raw = reinterpret_cast<uword>(r_rslt);
    a[n + 2].dword = D_Integer;
    a[n + 2].vword.raw = reinterpret_cast<uword>(r_s_cont);
  }
  b_coexpr *owner = cur_tstate()->c;
  rec->previous = owner->tend;
  owner->tend = rec;
  if (!k->underef)
    for (int i = 1; i <= nargs; i++)
      if (is_var(a[i])) deref(&a[i], &a[i]);
  // The invocation record that args(C) reads, as the interpreter keeps it;
  // the arguments are readable only while the routine runs.
  threadstate *ts = cur_tstate();
  ts->op_argp = a;
  ts->op_nargs = nargs;
  int rc = k->counted ? k->counted(nargs, a) : k->fixed(a);
  if (ts->op_argp == a) ts->op_argp = nullptr;
  int sig = routine_signal(rc, a, r_rslt);
  // The routine ran on this co-expression and popped what it pushed.
  owner->tend = rec->previous;
  return sig;
}

// The routine's call: the fixed arguments *p[0..fixed-1] and the nvar
// descriptors at var are copied straight into the routine's frame before
// anything can allocate. The pointers come in an array (loaded one word at
// a time), not as a structure passed by value, whose words the caller would
// store one by one and the callee load two by two.
// A frame without the mark serves a routine that cannot suspend.
int frame_call(const kit_routine *k, dptr r_rslt, continuation r_s_cont, const dptr *p, int fixed,
               dptr var, int nvar, bool marked = true) {
  int total = fixed + nvar;
  int nargs;
  int slots = frame_slots(k, total, &nargs, marked);
  size_t bytes = frame_bytes(slots);
  tend_desc *rec;
  bool on_heap = slots > StackSlots;
  if (on_heap) {
    rec = static_cast<tend_desc *>(malloc(bytes));
    if (rec == nullptr) {
      err_msg(305, nullptr);
      return KitResume;
    }
  } else {
    rec = static_cast<tend_desc *>(alloca(bytes));
  }
  int given = total < nargs ? total : nargs;
  for (int i = 0; i < given; i++) copy_desc(&rec->d[i + 1], i < fixed ? p[i] : &var[i - fixed]);
  int sig = run_frame(k, rec, slots, nargs, given, r_rslt, r_s_cont, marked);
  if (on_heap) free(rec);
  after_routine();
  return sig;
}

}  // namespace

extern "C" int kit_call(const kit_routine *k, int r_nargs, dptr r_args, dptr r_rslt,
                        continuation r_s_cont) {
  return frame_call(k, r_rslt, r_s_cont, nullptr, 0, r_args, r_nargs < 0 ? 0 : r_nargs);
}

// The entries, one per line of the routine lists.
#define KIT_ENTRY(entry, record, ...)                                                  \
  extern "C" const kit_routine record = {__VA_ARGS__};                                 \
  extern "C" int entry(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont) { \
    return kit_call(&record, r_nargs, r_args, r_rslt, r_s_cont);                       \
  }
#define FUNCTION(name, routine, nparams, underef, kind) \
  KIT_ENTRY(kit_fn_##name, kit_rt_fn_##name, #name, routine, nullptr, nparams, underef, 0)
#define FUNCTION_V(name, routine, nparams, underef, kind) \
  KIT_ENTRY(kit_fn_##name, kit_rt_fn_##name, #name, nullptr, routine, nparams, underef, 0)
#define OPERATOR(operation, routine, kind)                                                 \
  KIT_ENTRY(                                                                               \
      kit_op_##operation, kit_rt_op_##operation,                                           \
      support::operator_of(support::Op_##operation).symbol, routine, nullptr,              \
      support::operator_of(support::Op_##operation).operands,                              \
      support::operator_of(support::Op_##operation).passed != support::op_passing::values, \
      support::operator_of(support::Op_##operation).passed == support::op_passing::vars_spare)
#define KEYWORD_ROUTINE(keyword, routine, kind) \
  KIT_ENTRY(kit_kw_##keyword, kit_rt_kw_##keyword, "&" #keyword, routine, nullptr, 0, 1, 0)
#include "vm/builtins/routine_lists.h"

// The operations that the operator table has no row for: "..." of two
// operands (by 1), "[...]", the list of its operands, and the conjunction
// "&".
namespace {
// e1 ... e2: e1 ... e2 by 1.
int to_routine(dptr a) {
  a[3] = mk_int(1);
  return o_toby(a);
}
// e1 & e2: both have been evaluated; the result is e2 as it came, a
// variable staying a variable.
int conj_routine(dptr a) {
  a[0] = a[2];
  return A_Continue;
}
}  // namespace
extern "C" const kit_routine kit_rt_op_to = {"...", to_routine, nullptr, 2, 0, 1};
extern "C" const kit_routine kit_rt_op_llist = {"[...]", nullptr, llist, -1, 0, 0};
extern "C" const kit_routine kit_rt_op_conj = {"&", conj_routine, nullptr, 2, 1, 0};
extern "C" int kit_op_conj(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont) {
  return kit_call(&kit_rt_op_conj, r_nargs, r_args, r_rslt, r_s_cont);
}
extern "C" int kit_op_to(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont) {
  return kit_call(&kit_rt_op_to, r_nargs, r_args, r_rslt, r_s_cont);
}
extern "C" int kit_op_llist(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont) {
  return kit_call(&kit_rt_op_llist, r_nargs, r_args, r_rslt, r_s_cont);
}

namespace {

// The body's call: as the routine's, and only a generator gets a
// continuation, whose record promises no return: a last result that its
// routine returns instead of suspending is suspended here, and the
// generator then fails.
int body_call(const kit_routine *k, dptr r_rslt, continuation r_s_cont, const dptr *p, int fixed,
              dptr var, int nvar) {
  int sig = frame_call(k, r_rslt, r_s_cont, p, fixed, var, nvar);
  if (sig == KitContinue && r_s_cont) sig = r_s_cont();
  return sig;
}

// The arguments of a body's variable argument list for the count n: the
// -n - 1 (n < 0) or n pointers of the fixed arguments into p, and the
// variable part's first descriptor and count.
void take_args(va_list ap, int n, dptr *p, dptr *var, int *nvar) {
  int fixed = n >= 0 ? n : -n - 1;
  for (int i = 0; i < fixed; i++) p[i] = va_arg(ap, dptr);
  *var = nullptr;
  *nvar = 0;
  if (n < 0) {
    *var = va_arg(ap, dptr);
    *nvar = va_arg(ap, int);
    if (*nvar < 0) *nvar = 0;
  }
}

}  // namespace

// The body of an operation file of rt.db (see rt.h): the arguments come as
// pointers, and a variable part as its first descriptor and count.
extern "C" int kit_body(const kit_routine *k, dptr r_rslt, continuation r_s_cont, int n, ...) {
  va_list ap;
  va_start(ap, n);
  int fixed = n >= 0 ? n : -n - 1;
  dptr ptrs[8];
  dptr *p =
      fixed <= 8 ? ptrs : static_cast<dptr *>(alloca(sizeof(dptr) * static_cast<size_t>(fixed)));
  dptr var;
  int nvar;
  take_args(ap, n, p, &var, &nvar);
  va_end(ap);
  return body_call(k, r_rslt, r_s_cont, p, fixed, var, nvar);
}

// The operation's own argument frame is the top tend record; a frame on
// the heap is freed.
extern "C" void kit_pop_tend() {
  b_coexpr *c = cur_tstate()->c;
  if (c->tend) c->tend = c->tend->previous;
}
extern "C" void kit_free_tend(void *frame, void *own) {
  if (frame != own) free(frame);
}

namespace {

// The frame of a direct entry with N arguments (and a spare null above
// them when the routine wants one), laid out as a tend record.
template <int N, bool Spare = false>
struct direct_frame {
  tend_desc *previous;
  int32_t num;
  descrip d[N + 1 + (Spare ? 1 : 0)];
};
static_assert(offsetof(direct_frame<1>, d) == offsetof(tend_desc, d),
              "a direct frame is a tend record");

// The routine of k, which cannot suspend, on the N values *x[0..N-1]: as
// run_frame does, without the mark, the padding and the dereferencing.
template <int N, bool Counted = false, bool Spare = false>
inline int direct_call(const kit_routine *k, dptr r_rslt, const dptr *x) {
  direct_frame<N, Spare> rec;
  threadstate *ts = cur_tstate();
  b_coexpr *owner = ts->c;
  rec.d[0] = nulldesc;
  for (int i = 0; i < N; i++) copy_desc(&rec.d[i + 1], x[i]);
  if (Spare) rec.d[N + 1] = nulldesc;
  rec.num = N + 1 + (Spare ? 1 : 0);
  rec.previous = owner->tend;
  owner->tend = reinterpret_cast<tend_desc *>(&rec);
  dptr a = rec.d;
  ts->op_argp = a;
  ts->op_nargs = N;
  // A fixed count is always a fixed form's (the counted forms take a
  // variable part).
  int rc = Counted ? k->counted(N, a) : k->fixed(a);
  if (ts->op_argp == a) [[likely]]
    ts->op_argp = nullptr;
  int sig;
  if (rc == A_Continue && a[0].dword != D_Lrgint) [[likely]] {
    if (r_rslt) copy_desc(r_rslt, &a[0]);
    sig = KitContinue;
  } else {
    sig = routine_signal(rc, a, r_rslt);
  }
  owner->tend = rec.previous;
  after_routine();
  return sig;
}

}  // namespace

// The direct entries: the body of an operation whose routine cannot
// suspend and takes its arguments as values (dereferenced by the caller).
extern "C" int kit_direct(const kit_routine *k, dptr r_rslt, int n, ...) {
  va_list ap;
  va_start(ap, n);
  int fixed = n >= 0 ? n : -n - 1;
  dptr ptrs[8];
  dptr *p =
      fixed <= 8 ? ptrs : static_cast<dptr *>(alloca(sizeof(dptr) * static_cast<size_t>(fixed)));
  dptr var;
  int nvar;
  take_args(ap, n, p, &var, &nvar);
  va_end(ap);
  if (n == -1 && k->nparams == -1 && k->counted && nvar <= 2) {
    // A variable part only, of a few arguments: as the fixed counts.
    if (nvar == 0) return direct_call<0, true>(k, r_rslt, nullptr);
    const dptr v[2] = {var, nvar > 1 ? var + 1 : var};
    if (nvar == 1) return direct_call<1, true>(k, r_rslt, v);
    return direct_call<2, true>(k, r_rslt, v);
  }
  return frame_call(k, r_rslt, nullptr, p, fixed, var, nvar, false);
}
extern "C" int kit_direct0(const kit_routine *k, dptr r_rslt) {
  return direct_call<0>(k, r_rslt, nullptr);
}
extern "C" int kit_direct1(const kit_routine *k, dptr r_rslt, dptr x1) {
  return direct_call<1>(k, r_rslt, &x1);
}
extern "C" int kit_direct2(const kit_routine *k, dptr r_rslt, dptr x1, dptr x2) {
  const dptr p[2] = {x1, x2};
  return direct_call<2>(k, r_rslt, p);
}
extern "C" int kit_direct3(const kit_routine *k, dptr r_rslt, dptr x1, dptr x2, dptr x3) {
  const dptr p[3] = {x1, x2, x3};
  return direct_call<3>(k, r_rslt, p);
}
extern "C" int kit_direct4(const kit_routine *k, dptr r_rslt, dptr x1, dptr x2, dptr x3, dptr x4) {
  const dptr p[4] = {x1, x2, x3, x4};
  return direct_call<4>(k, r_rslt, p);
}

namespace {

// A fixed count of N arguments for the body of an operation. A routine
// given no continuation (rt/gen/rsources.py passes none but to generators)
// cannot suspend into one: kit_interp answers its first result as its
// result, marked frame or not. One that takes its arguments as variables
// and has exactly N parameters then needs neither the mark nor the
// dereferencing, padding and count of the general frame: a direct frame.
template <int N>
inline int body_fixed(const kit_routine *k, dptr r_rslt, continuation r_s_cont, const dptr *p) {
  if (r_s_cont == nullptr && k->underef && k->nparams == N && k->fixed) [[likely]]
    return k->spare ? direct_call<N, false, true>(k, r_rslt, p) : direct_call<N>(k, r_rslt, p);
  return body_call(k, r_rslt, r_s_cont, p, N, nullptr, 0);
}

}  // namespace

// The body for a fixed count of 0 to 4 arguments, without the variable
// argument list.
extern "C" int kit_body0(const kit_routine *k, dptr r_rslt, continuation r_s_cont) {
  return body_fixed<0>(k, r_rslt, r_s_cont, nullptr);
}
extern "C" int kit_body1(const kit_routine *k, dptr r_rslt, continuation r_s_cont, dptr x1) {
  return body_fixed<1>(k, r_rslt, r_s_cont, &x1);
}
extern "C" int kit_body2(const kit_routine *k, dptr r_rslt, continuation r_s_cont, dptr x1,
                         dptr x2) {
  const dptr p[2] = {x1, x2};
  return body_fixed<2>(k, r_rslt, r_s_cont, p);
}
extern "C" int kit_body3(const kit_routine *k, dptr r_rslt, continuation r_s_cont, dptr x1, dptr x2,
                         dptr x3) {
  const dptr p[3] = {x1, x2, x3};
  return body_fixed<3>(k, r_rslt, r_s_cont, p);
}
extern "C" int kit_body4(const kit_routine *k, dptr r_rslt, continuation r_s_cont, dptr x1, dptr x2,
                         dptr x3, dptr x4) {
  const dptr p[4] = {x1, x2, x3, x4};
  return body_fixed<4>(k, r_rslt, r_s_cont, p);
}

namespace {

// The rare ends of an in-frame call: a failure, an error, a large integer
// result, and a signal that came while the routine ran.
[[gnu::noinline]] int in_frame_rare(int rc, dptr a) {
  int sig =
      rc == A_Continue && a[0].dword != D_Lrgint ? KitContinue : routine_signal(rc, a, nullptr);
  after_routine();
  return sig;
}

// The routine of k, which cannot suspend, on the caller's frame a: a[0] the
// result slot, a[1..N] the values, fresh slots of a tend record on the
// chain, so the collector sees what the routine sees and nothing needs
// copying or tending here. The result stays in a[0], for the caller to
// take when the call succeeds. op_argp is cleared whatever it holds after
// the routine: a routine that ran another entry got it back cleared.
// A counted routine gets n values (N is then 0).
template <int N, bool Counted>
[[gnu::noinline]] int in_frame_general(dptr a, const kit_routine *k, int n) {
  threadstate *ts = cur_tstate();
  ts->op_argp = a;
  ts->op_nargs = Counted ? n : N;
  int rc = Counted ? k->counted(n, a) : k->fixed(a);
  cur_tstate()->op_argp = nullptr;
  return in_frame_rare(rc, a);
}

// The end of in_frame_call when threads started while the routine ran.
[[gnu::noinline]] int in_frame_threaded_end(int rc, dptr a) {
  cur_tstate()->op_argp = nullptr;
  return in_frame_rare(rc, a);
}

// The common path of in_frame_general, while one thread runs: the thread
// state is then global_curtstate, looked up again after the routine rather
// than kept in a register; every other case leaves by a tail call.
template <int N, bool Counted = false>
inline int in_frame_call(dptr a, const kit_routine *k, int n = N) {
  threadstate *ts = global_curtstate;
  if (ts == nullptr) [[unlikely]]
    return in_frame_general<N, Counted>(a, k, n);
  ts->op_argp = a;
  ts->op_nargs = Counted ? n : N;
  int rc = Counted ? k->counted(n, a) : k->fixed(a);
  ts = global_curtstate;
  if (ts == nullptr) [[unlikely]]
    return in_frame_threaded_end(rc, a);
  ts->op_argp = nullptr;
  if (rc == A_Continue && a[0].dword != D_Lrgint &&
      !__atomic_load_n(&signal_attention, __ATOMIC_RELAXED)) [[likely]]
    return KitContinue;
  return in_frame_rare(rc, a);
}

}  // namespace

// The in-frame entries: the routine of k, which cannot suspend and takes N
// values, run on the frame a that the caller laid out.
extern "C" int kit_run0(dptr a, const kit_routine *k) { return in_frame_call<0>(a, k); }
extern "C" int kit_run1(dptr a, const kit_routine *k) { return in_frame_call<1>(a, k); }
extern "C" int kit_run2(dptr a, const kit_routine *k) { return in_frame_call<2>(a, k); }
extern "C" int kit_run3(dptr a, const kit_routine *k) { return in_frame_call<3>(a, k); }
extern "C" int kit_run4(dptr a, const kit_routine *k) { return in_frame_call<4>(a, k); }

// The same for a routine of a variable part only (nparams -1, the counted
// form, as every such routine of the lists is), on its n values a[1..n];
// the count comes first, as the routine takes it.
extern "C" int kit_runv(int n, dptr a, const kit_routine *k) {
  return in_frame_call<0, true>(a, k, n);
}
