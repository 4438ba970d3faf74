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

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "support/keytab.h"
#include "support/operators.h"
#include "vm/builtins/bitable.h"
#include "vm/builtins/flist.h"
#include "vm/builtins/routines.h"
#include "vm/interp/qload.h"
#include "vm/io/signals.h"
#include "vm/services/coexpr.h"
#include "vm/services/threads.h"
#include "vm/services/trace.h"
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
alignas(8) uint32_t bootstrap_code[6] = {support::Op_noop, support::Op_invoke, 1, 0,
                                         support::Op_quit, support::Op_noop};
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
#define OPR(operation, symbol, operands, passed, kind, inl) \
  {operands, op_passing::passed == op_passing::values,      \
   op_passing::passed == op_passing::vars_spare, op_kind::kind == op_kind::gen},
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

// The cset keywords' values, by keyword number (null for every other
// keyword): constant blocks, which the loop pushes without calling the
// keyword's routine.
constexpr auto cset_keywords = [] {
  std::array<b_cset *, support::NKEYWORDS + 1> t{};
  t[support::K_ascii] = &k_ascii;
  t[support::K_cset] = &k_cset;
  t[support::K_digits] = &k_digits;
  t[support::K_lcase] = &k_lcase;
  t[support::K_letters] = &k_letters;
  t[support::K_ucase] = &k_ucase;
  return t;
}();

// One entry per initial clause being run.
struct init_entry {
  char *first;       // the clause's first instruction
  uint32_t *opword;  // the init instruction's opcode word
  word *operand;     // its operand word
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

// The generator frame of a range of words run by the loop itself (i to j
// by k with three integers): no routine activation is behind it. The
// argument area of the operation lies just below the frame and keeps the
// operands; its slot 0 holds the value produced last, as the routine's
// does. The frame has the shape of every suspension but a procedure's.
// GenRangeAsgn is the same frame when the range is the right operand of an
// assignment to a plain variable whose value is popped (every v := i to j):
// the loop does that assignment with each suspension.
constexpr word GenRange = 6, GenRangeAsgn = 7;
static_assert(GenRange != GenCsusp && GenRange != GenEsusp && GenRange != GenPsusp &&
              GenRange != GenFsusp && GenRange != GenOsusp);
static_assert(GenRangeAsgn != GenCsusp && GenRangeAsgn != GenEsusp && GenRangeAsgn != GenPsusp &&
              GenRangeAsgn != GenFsusp && GenRangeAsgn != GenOsusp);
// The generator frame of tab or move called by the loop, which suspends
// their result itself: the argument slot below the frame keeps the
// position that resumption puts back before the failure goes on, as the
// routine would after its suspension.
constexpr word GenScanPos = 8;
static_assert(GenScanPos != GenCsusp && GenScanPos != GenEsusp && GenScanPos != GenPsusp &&
              GenScanPos != GenFsusp && GenScanPos != GenOsusp);
// The generator frame of upto(c) on &subject from &pos, c a cset, run by
// the loop: the argument area below it holds the cset, the subject, the
// position produced last and the end of the range.
constexpr word GenUpto = 9;
static_assert(GenUpto != GenCsusp && GenUpto != GenEsusp && GenUpto != GenPsusp &&
              GenUpto != GenFsusp && GenUpto != GenOsusp);

// The first position from k before j of the string s whose character is in
// the cset c, or 0.
__attribute__((noinline)) word upto_next(const b_cset &c, const char *s, word k, word j) {
  for (; k < j; k++) {
    auto ch = static_cast<unsigned char>(s[k - 1]);
    if ((c.member_bits[ch >> 5] >> (ch & 31)) & 1u) return k;
  }
  return 0;
}

// A suspension of the result in slot 0 of r, whose arguments end at the
// co-expression's stack top, in a generator frame of the given kind pushed
// there with the registers stored in ce, as a routine's suspension makes
// it: the region since the newest frame up to the result is copied above
// the frame.
void push_suspension(b_coexpr *ce, threadstate *ts, word kind, dptr r) {
  word *sp = ce->sp;
  word *from = region_floor(ce, gframe(ce->gfp), eframe(ce->efp), pframe(ce->pfp), ts->glbl_argp);
  word *to = reinterpret_cast<word *>(r) + 1;
  word n = to >= from ? to - from + 1 : 0;
  if (sp + GenFrameWords + n + 66 > ce->boundary) stack_overflow();
  gen_frame *nf = gframe(sp + 1);
  nf->kind = kind;
  nf->efp = eframe(ce->efp);
  nf->gfp = gframe(ce->gfp);
  nf->ipc = reinterpret_cast<char *>(ce->ipc);
  ce->gfp = frame_words(nf);
  sp += GenFrameWords;
  if (n > 0) memcpy(sp + 1, from, static_cast<size_t>(n) * sizeof(word));
  ce->sp = sp + n;
}

// The resumption of a GenUpto frame, just removed, with the registers
// stored in ce: the next position suspended in a new frame (true), or
// none (false).
__attribute__((noinline)) bool upto_resume(b_coexpr *ce, threadstate *ts) {
  dptr a = reinterpret_cast<dptr>(ce->sp + 1) - 5;
  word k =
      upto_next(a[1].vword.bptr->cset, str_loc(a[2]), a[3].vword.integr + 1, a[4].vword.integr);
  if (k == 0) return false;
  a[3].vword.integr = k;
  a[0] = mk_int(k);
  push_suspension(ce, ts, GenUpto, a);
  return true;
}

// Superinstructions. The first execution of a mark0 or an unmark looks at
// the instructions that follow; when they form one of the sequences below,
// the opcode word of the mark0 or unmark becomes an internal opcode (above
// every opcode of an image, which the code checker refuses) whose handler
// does the whole sequence at once. The other instructions stay as they
// are: a handler that meets any other case (another type, an overflow, a
// monitor, a stack near its end, an unwinding) runs the original first
// instruction and goes on with the rest, so every report reads as if the
// original instructions ran. Otherwise the opcode becomes the "examined"
// form of the same instruction. VELMAR_NO_FUSE=1 in the environment turns
// the examination off (every instruction then runs as the image says).
// A mark with a label before an assignment that cannot fail (a statement
// of its own) is examined on its first execution, when its label operand
// is made absolute: the assignments below but the comparison become
// OpX_maug ... OpX_masgn2, whose handlers leave the frame out, as the
// unmark would remove it; their other cases run the absolute mark.
//   OpX_aug:   mark0 pnull V dup O plus|minus asgn unmark   (V +:= O, V -:= O)
//   OpX_asgn:  mark0 pnull V O asgn unmark                  (V := O)
//   OpX_asgn1: mark0 pnull V pnull O O A asgn unmark        (V := O A O)
//   OpX_asgn2: mark0 pnull V pnull O pnull O O A A asgn unmark   (V := O A (O A O))
//   OpX_cmp:   mark0 pnull O O numcmp unmark                (a comparison)
//   OpX_ungo:  unmark agoto                                  (the end of a loop body)
//   OpX_arith: pnull O O plus|minus|mult|mod                 (an operation's value)
//   OpX_paug:  pnull V dup O plus|minus asgn                (V +:= O, its variable pushed)
//   OpX_daug:  dup O plus|minus asgn     (T[k] +:= O, the element variable on top)
// V: local or arg; O: local, arg or int; A: plus, minus, mult or mod.
enum : int {
  OpX_mark0 = support::MAXOPCODE + 1,  // a mark0 that begins no sequence
  OpX_aug,
  OpX_asgn,
  OpX_cmp,
  OpX_unmark,  // an unmark that begins no sequence
  OpX_ungo,
  OpX_pnull,  // a pnull that begins no sequence
  OpX_arith,
  OpX_asgn1,
  OpX_asgn2,
  OpX_maug,  // mark L, then the sequence of OpX_aug ... OpX_asgn2
  OpX_masgn,
  OpX_masgn1,
  OpX_masgn2,
  OpX_paug,
  OpX_dup,  // a dup that begins no sequence
  OpX_daug,
  NLoopOpcodes
};

// The instruction an opcode word stands for, as a monitor sees it: an
// internal opcode is the first instruction of its sequence.
inline int reported_opcode(int op) {
  if (op <= support::MAXOPCODE) return op;
  switch (op) {
    case OpX_unmark:
    case OpX_ungo: return support::Op_unmark;
    case OpX_pnull:
    case OpX_arith:
    case OpX_paug: return support::Op_pnull;
    // (a mark with a label: its first execution made it absolute)
    case OpX_maug:
    case OpX_masgn:
    case OpX_masgn1:
    case OpX_masgn2: return support::Op_amark;
    case OpX_dup:
    case OpX_daug: return support::Op_dup;
    default: return support::Op_mark0;
  }
}
static_assert(OpX_daug + 1 == NLoopOpcodes, "reported_opcode names every internal opcode");

// The code checker's tests hold every opcode up to MAXOPCODE + 32 refused.
static_assert(NLoopOpcodes <= support::MAXOPCODE + 33);

bool fusion_off() {
  const char *e = getenv("VELMAR_NO_FUSE");
  return e && *e && strcmp(e, "0") != 0;
}

inline uint32_t code_op(const char *pc) {
  return __atomic_load_n(reinterpret_cast<const uint32_t *>(pc), __ATOMIC_ACQUIRE);
}
// The address after the operand word of the instruction whose opcode is at
// pc; *w receives the operand.
inline const char *operand_after(const char *pc, word *w) {
  pc = reinterpret_cast<const char *>((reinterpret_cast<uintptr_t>(pc) + 4 + 7) & ~uintptr_t(7));
  *w = *reinterpret_cast<const word *>(pc);
  return pc + 8;
}
inline bool is_varop(uint32_t o) { return o == support::Op_local || o == support::Op_arg; }
inline bool is_valop(uint32_t o) { return is_varop(o) || o == support::Op_int; }
inline bool is_unmarkop(uint32_t o) {
  return o == support::Op_unmark || o == OpX_unmark || o == OpX_ungo;
}
inline bool is_cmpop(uint32_t o) { return o >= support::Op_numeq && o <= support::Op_numne; }
inline bool is_pnullop(uint32_t o) {
  return o == support::Op_pnull || o == OpX_pnull || o == OpX_arith;
}
inline bool is_arithop(uint32_t o);

inline bool is_arithop(uint32_t o) {
  return o == support::Op_plus || o == support::Op_minus || o == support::Op_mult ||
         o == support::Op_mod;
}

// x o y for an operator o that is_arithop accepts, as the fast paths
// compute it on integers: false when the result would leave the word range
// or the divisor is 0 or -1 (the operator routine's cases).
inline bool int_arith(uint32_t o, int64_t x, int64_t y, int64_t *r) {
  // (tests in turn, the commonest first, rather than a jump through a table)
  if (o == support::Op_plus) return !__builtin_add_overflow(x, y, r);
  if (o == support::Op_minus) return !__builtin_sub_overflow(x, y, r);
  if (o == support::Op_mult) return !__builtin_mul_overflow(x, y, r);
  if (y == 0 || y == -1) return false;
  *r = x % y;
  return true;
}

// The assignment of an integer operation that begins at pc (the pnull after
// mark0 pnull V): OpX_asgn1, OpX_asgn2 or OpX_mark0.
int examine_asgn_op(const char *pc) {
  using namespace support;
  word w;
  pc += 4;
  if (!is_valop(code_op(pc))) return OpX_mark0;
  pc = operand_after(pc, &w);
  int x = OpX_asgn1;
  if (is_pnullop(code_op(pc))) {
    pc += 4;
    if (!is_valop(code_op(pc))) return OpX_mark0;
    pc = operand_after(pc, &w);
    x = OpX_asgn2;
  }
  if (!is_valop(code_op(pc))) return OpX_mark0;
  pc = operand_after(pc, &w);
  if (!is_arithop(code_op(pc))) return OpX_mark0;
  pc += 4;
  if (x == OpX_asgn2) {
    if (!is_arithop(code_op(pc))) return OpX_mark0;
    pc += 4;
  }
  return code_op(pc) == Op_asgn && is_unmarkop(code_op(pc + 4)) ? x : OpX_mark0;
}

// The sequence that begins after the pnull whose opcode ends at pc.
int examine_pnull(const char *pc) {
  using namespace support;
  word w;
  uint32_t a = code_op(pc);
  if (!is_valop(a)) return OpX_pnull;
  pc = operand_after(pc, &w);
  if (code_op(pc) == Op_dup && is_varop(a)) {
    pc += 4;
    if (!is_valop(code_op(pc))) return OpX_pnull;
    pc = operand_after(pc, &w);
    uint32_t o = code_op(pc);
    // (the word after an operator that does not end the code)
    return (o == Op_plus || o == Op_minus) && code_op(pc + 4) == Op_asgn ? OpX_paug : OpX_pnull;
  }
  if (!is_valop(code_op(pc))) return OpX_pnull;
  pc = operand_after(pc, &w);
  uint32_t o = code_op(pc);
  return o == Op_plus || o == Op_minus || o == Op_mult || o == Op_mod ? OpX_arith : OpX_pnull;
}

// The sequence that begins after the dup whose opcode ends at pc.
int examine_dup(const char *pc) {
  using namespace support;
  word w;
  if (!is_valop(code_op(pc))) return OpX_dup;
  pc = operand_after(pc, &w);
  uint32_t o = code_op(pc);
  // (the word after an operator that does not end the code)
  return (o == Op_plus || o == Op_minus) && code_op(pc + 4) == Op_asgn ? OpX_daug : OpX_dup;
}

// The sequence that begins after the mark0 whose opcode ends at pc, as an
// internal opcode, or OpX_mark0. Reads only instructions that the code
// checker's rules guarantee to follow (none of these ends a procedure).
int examine_mark0(const char *pc) {
  using namespace support;
  word w;
  if (!is_pnullop(code_op(pc))) return OpX_mark0;
  pc += 4;
  uint32_t a = code_op(pc);
  if (!is_valop(a)) return OpX_mark0;
  pc = operand_after(pc, &w);
  uint32_t b = code_op(pc);
  if (is_pnullop(b) && is_varop(a)) return examine_asgn_op(pc);
  if (b == Op_dup && is_varop(a)) {
    pc += 4;
    if (!is_valop(code_op(pc))) return OpX_mark0;
    pc = operand_after(pc, &w);
    uint32_t o = code_op(pc);
    if ((o != Op_plus && o != Op_minus) || code_op(pc + 4) != Op_asgn ||
        !is_unmarkop(code_op(pc + 8)))
      return OpX_mark0;
    return OpX_aug;
  }
  if (!is_valop(b)) return OpX_mark0;
  pc = operand_after(pc, &w);
  uint32_t o = code_op(pc);
  int x = o == Op_asgn && is_varop(a) ? OpX_asgn : is_cmpop(o) ? OpX_cmp : OpX_mark0;
  // (only after an operator that does not end the code is the next word read)
  return x != OpX_mark0 && is_unmarkop(code_op(pc + 4)) ? x : OpX_mark0;
}

// The opcode for a mark with a label whose sequence (after its operand
// word) begins at pc: an OpX_maug ... OpX_masgn2, or the absolute mark.
int examine_mark(const char *pc) {
  switch (examine_mark0(pc)) {
    case OpX_aug: return OpX_maug;
    case OpX_asgn: return OpX_masgn;
    case OpX_asgn1: return OpX_masgn1;
    case OpX_asgn2: return OpX_masgn2;
    default: return support::Op_amark;
  }
}
inline bool is_markfused(uint32_t o) { return o >= OpX_maug && o <= OpX_masgn2; }

// An operand that points outside the program: the image is damaged.
[[noreturn]] void bad_operand() { syserr("bad qcode file: instruction operand out of range"); }

// The program whose code holds at: p, the running one, except while a
// procedure of another program (a value one program handed to another)
// runs; null when no program's code holds it.
__attribute__((noinline, cold)) program_state *code_owner_other(const char *at) {
  program_state *o = program_of_code(at);
  return o && in_code_area(o, at, 0) ? o : nullptr;
}
inline program_state *code_prog(program_state *p, const char *at) {
  if (in_code_area(p, at, 0)) [[likely]]
    return p;
  return code_owner_other(at);
}

// A code label: a 4-byte aligned address inside the program's code.
inline bool good_label(program_state *p, const char *at) {
  p = code_prog(p, at);
  return p && in_code_area(p, at, 4) && (at - p->code) % 4 == 0;
}

// The address w bytes from at (an address in p's code) when n bytes from
// there lie inside the code, else null. Computed in integers, so that a
// wild displacement forms no pointer outside the code. Out of line: the
// first executions that use it are not the loop's hot paths.
__attribute__((noinline)) char *code_displaced(program_state *p, const char *at, word w, word n) {
  p = code_prog(p, at);
  if (p == nullptr) return nullptr;
  word off = at - p->code, size = p->ecode - p->code;
  if (w < -off || w > size - off - n) return nullptr;
  return p->code + (off + w);
}

// A label operand w of the instruction whose operand word ends at at.
__attribute__((noinline)) char *label_target(program_state *p, const char *at, word w) {
  p = code_prog(p, at);
  if (p == nullptr) return nullptr;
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

// --- The event-reporting loop's reports ---------------------------------------
// Called with the registers stored in the co-expression: a report hands
// control to the monitor, which may collect or switch co-expressions before
// it resumes this one.

struct line_entry {
  int64_t code_offset;
  uint32_t line_word;
  uint32_t zero;
};

// The stack depth a report gives: words from base to the top.
inline word stack_depth(const word *sp, const word *base) { return base ? sp - base : 0; }

// Before an instruction at ipc (the mask holds 187 or 188): the line-table
// entry of ipc, found from the program's cursor; a new line number is
// reported as 188, a new line word with a syntax code or column as 187.
__attribute__((noinline)) void ev_line_step(program_state *p, threadstate *ts, const char *ipc) {
  if (!in_code_area(p, ipc, 0)) return;
  const line_entry *tab = reinterpret_cast<const line_entry *>(p->ilines);
  int64_t n = (p->elines - p->ilines) / static_cast<int64_t>(sizeof(line_entry));
  if (n <= 0) return;
  int64_t x = ipc - p->code;
  const line_entry *cur = reinterpret_cast<const line_entry *>(p->current_line_ptr);
  if (cur && x >= cur->code_offset && (cur == tab + n - 1 || x < cur[1].code_offset)) return;
  if (cur && cur + 2 < tab + n && x >= cur[1].code_offset && x < cur[2].code_offset) {
    cur++;
  } else {
    int64_t begin = 0, count = n;
    while (count > 1) {
      int64_t half = count / 2;
      if (x < tab[begin + half].code_offset) {
        count = half;
      } else {
        begin += half;
        count -= half;
      }
    }
    cur = tab + begin;
  }
  p->current_line_ptr = reinterpret_cast<char *>(const_cast<line_entry *>(cur));
  word lw = static_cast<int32_t>(cur->line_word);
  ts->cur_line = lw;
  if ((lw & 0xffff) != (ts->reported_line & 0xffff) && (lw & 0xffff) != 0 && ev_wanted(p, E_Line))
    ev_report_int(p, E_Line, lw & 0xffff);
  if (lw != ts->reported_line) {
    ts->reported_line = lw;
    if (ev_wanted(p, E_Loc) && (static_cast<uint32_t>(lw) >> 16) != 0) ev_report_int(p, E_Loc, lw);
  }
}

// Reports the generator frames of the chain from g that are about to be
// discarded: an expression suspension as 159, a procedure suspension as
// 167 followed by the frames of that procedure's own expressions. Answers
// the expression frame saved in the last frame visited (e when none is).
expr_frame *unwind_report(expr_frame *e, gen_frame *g) {
  program_state *p = cur_program;
  while (g) {
    e = g->efp;
    if (g->kind == GenEsusp) {
      if (ev_wanted(p, E_ExprRemove)) ev_report_int(p, E_ExprRemove, 0);
      g = g->gfp;
    } else if (g->kind == GenPsusp) {
      proc_frame *pf = g->pfp;
      if (!is_null(p->eventmask)) {
        if (ev_wanted(p, E_Premove)) ev_report(p, E_Premove, g->argp);
        expr_frame *ie = g->efp;
        gen_frame *ig = g->gfp;
        for (;;) {
          ie = unwind_report(ie, ig);
          if (ie == nullptr) break;
          ig = ie->gfp;
          ie = ie->efp;
        }
      }
      e = pf->efp;
      g = pf->gfp;
    } else {
      g = g->gfp;
    }
  }
  return e;
}

// Every expression and generator frame of the running procedure call,
// from e and g outward to the procedure's base.
void unwind_report_call(expr_frame *e, gen_frame *g) {
  for (;;) {
    e = unwind_report(e, g);
    if (e == nullptr) return;
    g = e->gfp;
    e = e->efp;
  }
}

// The loop top's work when the program's status word is not 0: the
// handlers of pending signals run (4); a signal that came while a monitor
// asks for 192 is posted with its name (1).
__attribute__((noinline)) void status_step(program_state *p) {
  int32_t st = __atomic_load_n(&p->status, __ATOMIC_SEQ_CST);
  if (st & 4) dispatch_pending_signals();
  if (st & 1) {
    int32_t sig = __atomic_load_n(&p->sig_event, __ATOMIC_SEQ_CST);
    if (sig != 0 && ev_wanted(p, E_Signal)) {
      const char *n = si_i2s(signal_names, sig);
      if (n == nullptr) n = "";
      descrip name = mk_str(n, static_cast<word>(strlen(n)));
      ev_report(p, E_Signal, &name);
    }
    // A newer signal that came meanwhile stays due.
    __atomic_compare_exchange_n(&p->sig_event, &sig, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    __atomic_fetch_and(&p->status, ~int32_t(1), __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&p->sig_event, __ATOMIC_SEQ_CST) != 0)
      __atomic_fetch_or(&p->status, 1, __ATOMIC_SEQ_CST);
  }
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

namespace {

// The loop, built twice: interp (Ev false) and ev_interp (Ev true), which
// reports the interpreter events to the program's monitor. Every report
// lies under `if constexpr (Ev)`, so the plain build has none of their
// tests.
template <bool Ev>
int interp_loop(int fsig, dptr cargp) {
  using namespace support;
  threadstate *ts = cur_tstate();
  b_coexpr *ce = ts->c;
  program_state *prog = cur_program;
  {
    // The native stack: a co-expression's own (at its block's far end) or
    // the thread's.
    char *here = static_cast<char *>(__builtin_frame_address(0));
    if (!(ce->flags & CoMain) && (!ce->loaded_main || ce->stacks)) {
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
  bool range_asgn = false;  // a range resumed in a GenRangeAsgn frame
  // The opcode being executed. Stored in the co-expression (last_opcode,
  // which error reports read) with the other registers, not at every
  // dispatch; an activation entered by a suspending routine starts with
  // the opcode of the instruction that called the routine.
  int op = static_cast<int>(ce->last_opcode);
  dptr rargp = nullptr;
  word w = 0;

#define SYNC_OUT()                           \
  do {                                       \
    ce->last_opcode = op;                    \
    ce->sp = sp;                             \
    ce->ipc = reinterpret_cast<word *>(ipc); \
    ce->efp = frame_words(efp);              \
    ce->gfp = frame_words(gfp);              \
    ce->pfp = frame_words(pfp);              \
  } while (0)
#define SYNC_IN()                            \
  do {                                       \
    ts = cur_tstate();                       \
    ce = ts->c;                              \
    prog = cur_program;                      \
    sp = ce->sp;                             \
    ipc = reinterpret_cast<char *>(ce->ipc); \
    efp = eframe(ce->efp);                   \
    gfp = gframe(ce->gfp);                   \
    pfp = pframe(ce->pfp);                   \
    limit = ce->boundary - 2;                \
  } while (0)
#define OVERFLOW()    \
  do {                \
    SYNC_OUT();       \
    stack_overflow(); \
  } while (0)
#define PUSHD(d)                                \
  do {                                          \
    descrip push_tmp_ = (d);                    \
    if (sp >= limit) OVERFLOW();                \
    sp[1] = static_cast<word>(push_tmp_.dword); \
    sp[2] = push_tmp_.vword.integr;             \
    sp += 2;                                    \
  } while (0)
  // The null descriptor, pushed as immediate words.
#define PUSHNULL()                     \
  do {                                 \
    if (sp >= limit) OVERFLOW();       \
    sp[1] = static_cast<word>(D_Null); \
    sp[2] = 0;                         \
    sp += 2;                           \
  } while (0)
#define TOP() (reinterpret_cast<dptr>(sp - 1))
  // A dereference in the loop can raise an error (a substring variable
  // whose string has shrunk): the opcode is stored for its report.
  // In a monitored program the dereference slot may be the twin that
  // reports the read, which lets the monitor run (and collect): the
  // registers are stored around it then. Unmonitored, the slot holds deref.
#define DEREF(d)                                 \
  do {                                           \
    dptr deref_d_ = (d);                         \
    if (is_var(*deref_d_)) {                     \
      ce->last_opcode = op;                      \
      if (is_null(prog->eventmask)) [[likely]] { \
        deref(deref_d_, deref_d_);               \
      } else {                                   \
        SYNC_OUT();                              \
        rt().deref(deref_d_, deref_d_);          \
        SYNC_IN();                               \
      }                                          \
    }                                            \
  } while (0)
#define RETDEREF(d, argp, high)                              \
  do {                                                       \
    ce->last_opcode = op;                                    \
    if (is_null(prog->eventmask)) [[likely]] {               \
      retderef((d), reinterpret_cast<word *>(argp), (high)); \
    } else {                                                 \
      SYNC_OUT();                                            \
      retderef((d), reinterpret_cast<word *>(argp), (high)); \
      SYNC_IN();                                             \
    }                                                        \
  } while (0)
#define GETWORD()                                                                           \
  do {                                                                                      \
    ipc = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(ipc) + 7) & ~uintptr_t(7)); \
    w = *reinterpret_cast<word *>(ipc);                                                     \
    ipc += 8;                                                                               \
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
      if (__atomic_load_n(reinterpret_cast<uint32_t *>(ipc - 4), __ATOMIC_ACQUIRE) != \
          static_cast<uint32_t>(op)) {                                                \
        mutex_unlock(MtxOperandFirst + (kind));                                       \
        op = (abs_op);                                                                \
        goto abs_label;                                                               \
      }                                                                               \
    }                                                                                 \
  } while (0)
#define REWRITE_OPCODE(opnd, kind, abs_op)                                                \
  do {                                                                                    \
    __atomic_store_n(opcode_word(opnd), static_cast<uint32_t>(abs_op), __ATOMIC_RELEASE); \
    if (threads_used) mutex_unlock(MtxOperandFirst + (kind));                             \
  } while (0)

  // The reports of ev_interp (none in the plain build): the event is posted
  // when the program's mask holds its code, with the registers stored.
#define EV_POST(code, valexpr)           \
  do {                                   \
    if constexpr (Ev) {                  \
      if (ev_wanted(prog, (code))) {     \
        descrip ev_v_ = (valexpr);       \
        SYNC_OUT();                      \
        ev_report(prog, (code), &ev_v_); \
        SYNC_IN();                       \
      }                                  \
    }                                    \
  } while (0)
#define EV_INT(code, n) EV_POST((code), mk_int(n))
  // The same with the value dereferenced (by deref itself: no variable
  // event), in the tended op_value. The dereference of a substring reads
  // its string variable through the program's slot, which may report: the
  // registers are stored before it.
#define EV_POST_DEREF(code, valexpr)            \
  do {                                          \
    if constexpr (Ev) {                         \
      if (ev_wanted(prog, (code))) {            \
        SYNC_OUT();                             \
        ts->op_value = (valexpr);               \
        deref(&ts->op_value, &ts->op_value);    \
        ev_report(prog, (code), &ts->op_value); \
        SYNC_IN();                              \
        ts->op_value = nulldesc;                \
      }                                         \
    }                                           \
  } while (0)
  // Leaving the activation with answer code: 190, then the stack depth.
#define EV_LEAVE(code)                                                                  \
  do {                                                                                  \
    EV_INT(E_InterpLeave, (code));                                                      \
    EV_INT(E_Stack, stack_depth(sp, ts->stackfirst ? ts->stackfirst : ce->stack_base)); \
  } while (0)
  // Reports the generator frames about to be discarded (unwind_report).
#define EV_UNWIND(call)                \
  do {                                 \
    if constexpr (Ev) {                \
      if (!is_null(prog->eventmask)) { \
        SYNC_OUT();                    \
        call;                          \
        SYNC_IN();                     \
      }                                \
    }                                  \
  } while (0)
  // What a call's answer reports in ev_interp: 1 an operator's, 2 a function's.
  int ev_call = 0;
  descrip ev_callee = nulldesc;  // the operator or function (a block outside the regions)
  bool ev_left = false;          // a failure left values above the frame it removes
  (void)ev_call;
  (void)ev_callee;
  (void)ev_left;

  // The dispatch table holds this function's label addresses, so it is
  // filled here, once, and published to concurrent threads with a
  // release store (readers that see it filled see every entry).
  static void *jt[NLoopOpcodes];
  static bool fuse_on = false;  // superinstructions (written with the table)
  static std::atomic<int> jt_ready{0};
  static pthread_mutex_t jt_lock = PTHREAD_MUTEX_INITIALIZER;
  if (jt_ready.load(std::memory_order_acquire) == 0) {
    pthread_mutex_lock(&jt_lock);
    if (jt_ready.load(std::memory_order_relaxed) == 0) {
      for (void *&j : jt) j = &&L_unimpl;
        // Operators: the inline path where the list names one, else the routine.
#define OPR(operation, symbol, operands, passed, kind, inl) jt[Op_##operation] = &&L_op_##inl;
#include "support/operators.def"
      jt[Op_toby] = &&L_op_toby;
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
      jt[Op_colm] = Ev ? &&L_colm : &&L_noop;
      jt[Op_pushdesc] = &&L_pushdesc;
      jt[Op_cret] = &&L_cret;
      jt[Op_cfail] = &&L_cfail;
      jt[Op_einit] = &&L_einit;
      jt[Op_bscan] = &&L_bscan;
      jt[Op_ccase] = &&L_ccase;
      jt[Op_chfail] = &&L_chfail;
      jt[Op_cset] = &&L_cset;
      jt[OpX_mark0] = &&L_mark0;
      jt[OpX_aug] = &&L_x_aug;
      jt[OpX_asgn] = &&L_x_asgn;
      jt[OpX_cmp] = &&L_x_cmp;
      jt[OpX_unmark] = &&L_unmark;
      jt[OpX_ungo] = &&L_x_ungo;
      jt[OpX_pnull] = &&L_pnull;
      jt[OpX_arith] = &&L_x_arith;
      jt[OpX_asgn1] = &&L_x_asgn1;
      jt[OpX_asgn2] = &&L_x_asgn2;
      jt[OpX_maug] = &&L_x_maug;
      jt[OpX_masgn] = &&L_x_masgn;
      jt[OpX_masgn1] = &&L_x_masgn1;
      jt[OpX_masgn2] = &&L_x_masgn2;
      jt[OpX_paug] = &&L_x_paug;
      jt[OpX_dup] = &&L_dup;
      jt[OpX_daug] = &&L_x_daug;
      fuse_on = !fusion_off();
      if (fuse_on) {
        jt[Op_pnull] = &&L_pnull_first;
        jt[Op_mark0] = &&L_mark0_first;
        jt[Op_unmark] = &&L_unmark_first;
        jt[Op_dup] = &&L_dup_first;
      }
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
  if constexpr (Ev) {
    EV_INT(E_InterpEnter, fsig);
    EV_INT(E_Stack, stack_depth(sp, ts->stackfirst ? ts->stackfirst : ce->stack_base));
    if (fsig == GenCsusp || fsig == GenFsusp || fsig == GenOsusp) {
      int code = fsig == GenCsusp ? E_Csusp : fsig == GenFsusp ? E_Fsusp : E_Osusp;
      EV_POST_DEREF(code, cargp[0]);
    }
  }

  // The dispatch trusts the opcode: the loader's code checker refuses an
  // image with an opcode the linker does not write, and the table has an
  // entry (the unimplemented-opcode report at worst) for every opcode the
  // checker lets through and for the loop's internal ones.
  // ev_interp reports the line events and the opcode before each
  // instruction.
#define DISPATCH()                                                                               \
  do {                                                                                           \
    if constexpr (Ev) {                                                                          \
      if (ev_wanted(prog, E_Line) || ev_wanted(prog, E_Loc)) {                                   \
        SYNC_OUT();                                                                              \
        ev_line_step(prog, ts, ipc);                                                             \
        SYNC_IN();                                                                               \
      }                                                                                          \
    }                                                                                            \
    op = static_cast<int>(__atomic_load_n(reinterpret_cast<uint32_t *>(ipc), __ATOMIC_ACQUIRE)); \
    ipc += 4;                                                                                    \
    if constexpr (Ev) EV_INT(E_Opcode, reported_opcode(op));                                     \
    goto *jt[op];                                                                                \
  } while (0)

L_looptop:
  // The program's status: a trapped signal came (its handler runs between
  // two instructions), a signal event is due, or the event-reporting loop
  // is installed (this activation continues as ev_interp).
  if (__atomic_load_n(&prog->status, __ATOMIC_RELAXED)) [[unlikely]] {
    if (__atomic_load_n(&prog->status, __ATOMIC_RELAXED) & 5) {
      SYNC_OUT();
      status_step(prog);
      SYNC_IN();
    }
    if constexpr (!Ev) {
      if (prog->routines.interp == ev_interp) {
        ce->ilevel--;
        SYNC_OUT();
        return ev_interp(0, nullptr);
      }
    }
  }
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
L_colm:
  // (ev_interp only: the column instruction carries its column)
  GETWORD();
  if constexpr (Ev) {
    ts->cur_column = w;
    EV_INT(E_Loc, static_cast<word>(static_cast<uword>(ts->cur_column) << 32) + ts->cur_line);
  }
  DISPATCH();

L_unimpl : {
  SYNC_OUT();
  char msg[64];
  snprintf(msg, sizeof msg, "unimplemented opcode: %ld (0x%08x)\n", static_cast<long>(op),
           static_cast<unsigned>(op));
  syserr(msg);
}

  // --- Operators ------------------------------------------------------------
L_op_no:
L_operator : {
  const opinfo &oi = opinfos[op];
  rargp = TOP() - oi.arity;
  if (oi.deref)
    for (int i = 1; i <= oi.arity; i++) DEREF(&rargp[i]);
  if (oi.spare) PUSHNULL();
  if constexpr (Ev) {
    ev_callee = mk_blk(D_Proc, reinterpret_cast<union block *>(&op_tbl[op - 1]));
    ts->op_value = ev_callee;
    EV_POST(E_Ocall, ev_callee);
    ev_call = 1;
  }
  ts->op_argp = rargp;
  ts->op_nargs = oi.arity;
  SYNC_OUT();
  rc = op_routines[op](rargp);
  SYNC_IN();
  if (oi.gen) goto L_result;
  if constexpr (Ev) {
    ev_call = 0;
    ts->op_value = nulldesc;
    if (rc == A_Resume)
      EV_POST(E_Ofail, ev_callee);
    else
      EV_POST_DEREF(E_Oret, rargp[0]);
  }
  if (rc == A_Resume) goto L_fail;
  sp = reinterpret_cast<word *>(rargp) + 1;
  goto L_looptop;
}

L_op_asgn : {
  rargp = TOP() - 2;
  if (is_null(prog->eventmask) && is_plainvar(rargp[1]) && var_offset(rargp[1]) == 0) {
    DEREF(&rargp[2]);
    *rargp[1].vword.descptr = rargp[2];
    rargp[0] = rargp[1];
    sp = reinterpret_cast<word *>(rargp) + 1;
    DISPATCH();
  }
  goto L_operator;
}

L_op_arith : {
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
        if (y == 0 || (y == -1 && x == INT64_MIN))
          ovf = true;
        else
          r = x / y;
        break;
      case Op_mod:
        if (y == 0 || y == -1)
          ovf = true;
        else
          r = x % y;
        break;
    }
    if (ovf) goto L_operator;
    rargp[0] = mk_int(r);
  } else if ((is_integer(*a) || is_real(*a)) && (is_integer(*b) || is_real(*b)) && op != Op_mod) {
    double x = is_real(*a) ? a->vword.realval : static_cast<double>(a->vword.integr);
    double y = is_real(*b) ? b->vword.realval : static_cast<double>(b->vword.integr);
    double r;
    if (op == Op_plus)
      r = x + y;
    else if (op == Op_minus)
      r = x - y;
    else if (op == Op_mult)
      r = x * y;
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

L_op_numcmp : {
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

L_op_subsc : {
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
    v = mk_blkvar(
        b, static_cast<uword>(
               (reinterpret_cast<char *>(&e->slots[slot]) - reinterpret_cast<char *>(e)) / 8));
  }
  rargp[0] = v;
  sp = reinterpret_cast<word *>(rargp) + 1;
  DISPATCH();
}

L_op_toby : {
  // i to j by k over words: the loop produces the values itself, each
  // suspended in a generator frame of kind GenRange that failure resumes
  // (below); every other case, and a zero step, is the routine's.
  if (!is_null(prog->eventmask)) goto L_operator;
  rargp = TOP() - 3;
  DEREF(&rargp[1]);
  DEREF(&rargp[2]);
  DEREF(&rargp[3]);
  if (!is_integer(rargp[1]) || !is_integer(rargp[2]) || !is_integer(rargp[3]) ||
      rargp[3].vword.integr == 0)
    goto L_operator;
  ts->op_argp = rargp;
  ts->op_nargs = 3;
  int64_t by = rargp[3].vword.integr, i = rargp[1].vword.integr;
  if (by > 0 ? i > rargp[2].vword.integr : i < rargp[2].vword.integr) goto L_fail;
  rargp[0] = mk_int(i);
  range_asgn = false;
}
L_range_suspend : {
  // The value in slot 0 of rargp, whose last operand ends at sp, is
  // suspended as a routine's would be: the region since the newest frame
  // up to the value is copied above the new frame.
  word *from = region_floor(ce, gfp, efp, pfp, ts->glbl_argp);
  word *to = reinterpret_cast<word *>(rargp) + 1;
  word n = to >= from ? to - from + 1 : 0;
  // (limit is the boundary less two words)
  if (sp + GenFrameWords + n + 64 > limit) OVERFLOW();
  gen_frame *nf = gframe(sp + 1);
  nf->efp = efp;
  nf->gfp = gfp;
  nf->ipc = ipc;
  gfp = nf;
  sp += GenFrameWords;
  if (range_asgn || (fuse_on && n >= 6 && code_op(ipc) == Op_asgn && code_op(ipc + 4) == Op_pop &&
                     is_plainvar(rargp[-1]) && var_offset(rargp[-1]) == 0)) {
    // every v := i to j by k: the assignment and pop that follow are done
    // here, on the copy's behalf (the copy ends below the assignment's
    // operands, which it would pop). A resumption finds the same region and
    // continuation again: the frame's kind remembers them.
    nf->kind = GenRangeAsgn;
    if (!is_null(prog->eventmask)) goto L_range_copy;
    n -= 6;
    if (n > 0) memcpy(sp + 1, from, static_cast<size_t>(n) * sizeof(word));
    sp += n;
    *rargp[-1].vword.descptr = rargp[0];
    ipc += 8;
    goto L_looptop;
  }
  nf->kind = GenRange;
L_range_copy:
  if (n > 0) memcpy(sp + 1, from, static_cast<size_t>(n) * sizeof(word));
  sp += n;
  goto L_looptop;
}
L_loop_suspend : {
  // The result in slot 0 of rargp, whose arguments end at sp, suspended
  // by the loop in a generator frame of kind w, as the routine's
  // suspension would: the region since the newest frame up to the result
  // is copied above the frame.
  word *from = region_floor(ce, gfp, efp, pfp, ts->glbl_argp);
  word *to = reinterpret_cast<word *>(rargp) + 1;
  word n = to >= from ? to - from + 1 : 0;
  if (sp + GenFrameWords + n + 64 > limit) OVERFLOW();
  gen_frame *nf = gframe(sp + 1);
  nf->kind = w;
  nf->efp = efp;
  nf->gfp = gfp;
  nf->ipc = ipc;
  gfp = nf;
  sp += GenFrameWords;
  if (n > 0) memcpy(sp + 1, from, static_cast<size_t>(n) * sizeof(word));
  sp += n;
  goto L_looptop;
}

  // --- Result handling after a call that may suspend --------------------------
L_result:
  if constexpr (Ev) {
    if (ev_call) {
      // The answer of an operator (1) or a function (2) the loop called.
      bool fn = ev_call == 2;
      ev_call = 0;
      ts->op_value = nulldesc;
      if (rc == A_Resume) {
        EV_POST(fn ? E_Ffail : E_Ofail, ev_callee);
      } else if (rc >= U_Return && rc <= U_Eret) {
        EV_POST(fn ? E_Fremove : E_Oremove, ev_callee);
      } else {
        EV_POST_DEREF(fn ? E_Fret : E_Oret, rargp[0]);
      }
    }
  }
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
L_dup : {
  descrip top = *TOP();
  PUSHNULL();
  PUSHD(top);
  DISPATCH();
}
L_sdup : {
  descrip top = *TOP();
  PUSHD(top);
  DISPATCH();
}
L_int:
  GETWORD();
  PUSHD(mk_int(w));
  EV_POST(E_Literal, *TOP());
  DISPATCH();
L_pnull:
  PUSHNULL();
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
L_pushdesc : {
  GETWORD();
  descrip d = *reinterpret_cast<dptr>(reinterpret_cast<char *>(efp) + 16 * w);
  PUSHD(d);
  DISPATCH();
}
L_ccase : {
  descrip d = *efp->below();
  PUSHNULL();
  PUSHD(d);
  DISPATCH();
}
L_chfail : {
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
L_str : {
  REWRITE_BEGIN(0, Op_astr, L_astr);
  GETWORD();
  word *opnd = OPERAND_PTR();
  program_state *cp = code_prog(prog, ipc);
  word ssize = cp ? strings_size(cp) : -1;
  if (opnd[0] < 0 || opnd[1] < 0 || opnd[1] > ssize || opnd[0] > ssize - opnd[1]) {
    SYNC_OUT();
    bad_operand();
  }
  opnd[1] += reinterpret_cast<word>(cp->strcons);
  REWRITE_OPCODE(opnd, 0, Op_astr);
  ipc = reinterpret_cast<char *>(opnd);
  goto L_astr;
}
L_astr : {
  GETWORD();
  word len = w;
  word addr = *reinterpret_cast<word *>(ipc);
  ipc += 8;
  PUSHD(mk_str(reinterpret_cast<char *>(addr), len));
  EV_POST(E_Literal, *TOP());
  DISPATCH();
}
L_real : {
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
L_areal_have : {
  descrip d;
  d.dword = D_Real;
  d.vword.integr = w;
  PUSHD(d);
  EV_POST(E_Literal, *TOP());
  DISPATCH();
}
L_cset : {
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
  EV_POST(E_Literal, *TOP());
  DISPATCH();
}
L_acset:
  GETWORD();
  PUSHD(mk_blk(D_Cset, reinterpret_cast<union block *>(w)));
  EV_POST(E_Literal, *TOP());
  DISPATCH();
L_global : {
  REWRITE_BEGIN(4, Op_aglobal, L_avar);
  GETWORD();
  word *opnd = OPERAND_PTR();
  program_state *cp = code_prog(prog, ipc);
  if (cp == nullptr || w < 0 || w >= cp->n_globals) {
    SYNC_OUT();
    bad_operand();
  }
  w = reinterpret_cast<word>(cp->globals + w);
  *opnd = w;
  REWRITE_OPCODE(opnd, 4, Op_aglobal);
  PUSHD(mk_var(reinterpret_cast<dptr>(w)));
  DISPATCH();
}
L_static : {
  REWRITE_BEGIN(3, Op_astatic, L_avar);
  GETWORD();
  word *opnd = OPERAND_PTR();
  program_state *cp = code_prog(prog, ipc);
  if (cp == nullptr || w < 0 || w >= cp->n_statics) {
    SYNC_OUT();
    bad_operand();
  }
  w = reinterpret_cast<word>(cp->statics + w);
  *opnd = w;
  REWRITE_OPCODE(opnd, 3, Op_astatic);
  PUSHD(mk_var(reinterpret_cast<dptr>(w)));
  DISPATCH();
}
L_avar:
  GETWORD();
  PUSHD(mk_var(reinterpret_cast<dptr>(w)));
  DISPATCH();
  // Argument and local indexes are trusted: the code checker has held each
  // against its procedure's parameter and local counts at load.
L_arg:
  GETWORD();
  PUSHD(mk_var(ts->glbl_argp + w + 1));
  DISPATCH();
L_local:
  GETWORD();
  PUSHD(mk_var(pfp->locals() + w));
  DISPATCH();
L_goto : {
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
L_mark : {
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
  REWRITE_OPCODE(opnd, 5, fuse_on ? examine_mark(ipc) : Op_amark);
  goto L_mark_have;
}
L_amark:
  GETWORD();
  goto L_mark_have;
L_mark0:
  w = 0;
L_mark_have : {
  if (sp + ExprFrameWords >= limit) OVERFLOW();
  expr_frame *f = eframe(sp + 1);
  f->on_fail = reinterpret_cast<char *>(w);
  f->efp = efp;
  f->gfp = gfp;
  f->ilevel = ce->ilevel;
  sp += ExprFrameWords;
  efp = f;
  gfp = nullptr;
  if constexpr (Ev) {
    if (op != Op_limit) {
      if (ev_wanted(prog, E_Syntax)) {
        word sc = ipc_syntax_exact(reinterpret_cast<word *>(ipc));
        if (sc) EV_INT(E_Syntax, sc);
      }
      EV_INT(E_Mark, w);
    }
  }
  DISPATCH();
}

// --- Superinstructions (see OpX_aug above) --------------------------------------
// The operand instruction at pc (local, arg or int): od is the
// descriptor it designates (for int, imm_ holding the integer).
#define FUSED_OPND(pc, od, imm_)    \
  do {                              \
    uint32_t fo_ = code_op(pc);     \
    word fw_;                       \
    pc = operand_after(pc, &fw_);   \
    if (fo_ == Op_local)            \
      od = pfp->locals() + fw_;     \
    else if (fo_ == Op_arg)         \
      od = ts->glbl_argp + fw_ + 1; \
    else {                          \
      imm_ = mk_int(fw_);           \
      od = &imm_;                   \
    }                               \
  } while (0)
// The room the original instructions of a sequence would take at most.
#define FUSED_ROOM (sp + ExprFrameWords + 8 >= limit)

// Installs the opcode that choose (given ipc) answers in place of the
// instruction just read, under the label-rewriting mutex when threads
// run, and goes on with it.
#define INSTALL_FUSED(choose)                                                          \
  do {                                                                                 \
    if (threads_used) {                                                                \
      SYNC_OUT();                                                                      \
      mutex_lock(MtxOperandFirst + 5);                                                 \
    }                                                                                  \
    int x_ = (choose);                                                                 \
    __atomic_store_n(reinterpret_cast<uint32_t *>(ipc - 4), static_cast<uint32_t>(x_), \
                     __ATOMIC_RELEASE);                                                \
    if (threads_used) mutex_unlock(MtxOperandFirst + 5);                               \
    goto *jt[x_];                                                                      \
  } while (0)
L_mark0_first:
  // First execution of a mark0: which sequence it begins.
  INSTALL_FUSED(examine_mark0(ipc));
L_unmark_first : {
  // First execution of an unmark: followed by an absolute goto? A relative
  // one is rewritten on its own first execution; it is looked at again then.
  uint32_t next = code_op(ipc);
  if (next == Op_goto) goto L_unmark;
  INSTALL_FUSED(next == Op_agoto ? OpX_ungo : OpX_unmark);
}

  // fseq: the sequence's first instruction, the pnull (after a mark0 it is
  // ipc; after a mark with a label, the word after its operand).
  const char *fseq;
L_x_aug:
  fseq = ipc;
L_x_aug_seq : {
  // mark0 pnull V dup O plus|minus asgn unmark on integers.
  if (!is_null(prog->eventmask) || FUSED_ROOM) goto L_x_mark0;
  const char *pc = fseq + 4;
  dptr v, o;
  descrip imm;
  FUSED_OPND(pc, v, imm);
  pc += 4;  // dup
  FUSED_OPND(pc, o, imm);
  if (v->dword != D_Integer || o->dword != D_Integer) goto L_x_mark0;
  int64_t r;
  if (code_op(pc) == Op_plus ? __builtin_add_overflow(v->vword.integr, o->vword.integr, &r)
                             : __builtin_sub_overflow(v->vword.integr, o->vword.integr, &r))
    goto L_x_mark0;
  v->vword.integr = r;
  ipc = const_cast<char *>(pc) + 12;
  DISPATCH();
}
L_x_asgn:
  fseq = ipc;
L_x_asgn_seq : {
  // mark0 pnull V O asgn unmark.
  if (!is_null(prog->eventmask) || FUSED_ROOM) goto L_x_mark0;
  const char *pc = fseq + 4;
  dptr v, o;
  descrip imm;
  FUSED_OPND(pc, v, imm);
  FUSED_OPND(pc, o, imm);
  *v = *o;
  ipc = const_cast<char *>(pc) + 8;
  DISPATCH();
}
L_x_asgn1:
  fseq = ipc;
L_x_asgn1_seq : {
  // mark0 pnull V pnull O O A asgn unmark on integers.
  if (!is_null(prog->eventmask) || sp + 16 >= limit) goto L_x_mark0;
  const char *pc = fseq + 4;
  dptr v, a, b;
  descrip imm, imma, immb;
  FUSED_OPND(pc, v, imm);
  pc += 4;
  FUSED_OPND(pc, a, imma);
  FUSED_OPND(pc, b, immb);
  int64_t r;
  if (a->dword != D_Integer || b->dword != D_Integer ||
      !int_arith(code_op(pc), a->vword.integr, b->vword.integr, &r))
    goto L_x_mark0;
  *v = mk_int(r);
  ipc = const_cast<char *>(pc) + 12;
  DISPATCH();
}
L_x_asgn2:
  fseq = ipc;
L_x_asgn2_seq : {
  // mark0 pnull V pnull O pnull O O A A asgn unmark on integers.
  if (!is_null(prog->eventmask) || sp + 20 >= limit) goto L_x_mark0;
  const char *pc = fseq + 4;
  dptr v, a, b, c;
  descrip imm, imma, immb, immc;
  FUSED_OPND(pc, v, imm);
  pc += 4;
  FUSED_OPND(pc, a, imma);
  pc += 4;
  FUSED_OPND(pc, b, immb);
  FUSED_OPND(pc, c, immc);
  int64_t t, r;
  if (a->dword != D_Integer || b->dword != D_Integer || c->dword != D_Integer ||
      !int_arith(code_op(pc), b->vword.integr, c->vword.integr, &t) ||
      !int_arith(code_op(pc + 4), a->vword.integr, t, &r))
    goto L_x_mark0;
  *v = mk_int(r);
  ipc = const_cast<char *>(pc) + 16;
  DISPATCH();
}
L_x_cmp : {
  // mark0 pnull O O numcmp unmark on integers; a failing comparison fails
  // as the removal of the mark0 frame would (fail_ipc: just after the
  // comparison).
  if (!is_null(prog->eventmask) || FUSED_ROOM) goto L_x_mark0;
  const char *pc = ipc + 4;
  dptr a, b;
  descrip imma, immb;
  FUSED_OPND(pc, a, imma);
  FUSED_OPND(pc, b, immb);
  if (a->dword != D_Integer || b->dword != D_Integer) goto L_x_mark0;
  uint32_t c = code_op(pc);
  if (numcmp(c, a->vword.integr, b->vword.integr)) {
    ipc = const_cast<char *>(pc) + 8;
    DISPATCH();
  }
  op = static_cast<int>(c);
  ce->fail_ipc = reinterpret_cast<word *>(const_cast<char *>(pc) + 4);
  ipc = nullptr;
  goto L_fail;
}
L_pnull_first:
  INSTALL_FUSED(examine_pnull(ipc));
L_x_arith : {
  // pnull O O plus|minus|mult|mod on integers: the value is pushed.
  if (!is_null(prog->eventmask) || sp + 6 >= limit) goto L_x_pnull;
  const char *pc = ipc;
  dptr a, b;
  descrip imma, immb;
  FUSED_OPND(pc, a, imma);
  FUSED_OPND(pc, b, immb);
  if (a->dword != D_Integer || b->dword != D_Integer) goto L_x_pnull;
  int64_t x = a->vword.integr, y = b->vword.integr, r;
  switch (code_op(pc)) {
    case Op_plus:
      if (__builtin_add_overflow(x, y, &r)) goto L_x_pnull;
      break;
    case Op_minus:
      if (__builtin_sub_overflow(x, y, &r)) goto L_x_pnull;
      break;
    case Op_mult:
      if (__builtin_mul_overflow(x, y, &r)) goto L_x_pnull;
      break;
    default:
      if (y == 0 || y == -1) goto L_x_pnull;
      r = x % y;
      break;
  }
  sp[1] = static_cast<word>(D_Integer);
  sp[2] = r;
  sp += 2;
  ipc = const_cast<char *>(pc) + 4;
  DISPATCH();
}
L_x_paug : {
  // pnull V dup O plus|minus asgn on integers: the assignment's result,
  // the variable, is pushed. The room is that of the original instructions.
  if (!is_null(prog->eventmask) || sp + 10 >= limit) goto L_x_pnull;
  const char *pc = ipc;
  dptr v, o;
  descrip imm;
  FUSED_OPND(pc, v, imm);
  pc += 4;  // dup
  FUSED_OPND(pc, o, imm);
  if (v->dword != D_Integer || o->dword != D_Integer) goto L_x_pnull;
  int64_t r;
  if (code_op(pc) == Op_plus ? __builtin_add_overflow(v->vword.integr, o->vword.integr, &r)
                             : __builtin_sub_overflow(v->vword.integr, o->vword.integr, &r))
    goto L_x_pnull;
  v->vword.integr = r;
  sp[1] = static_cast<word>(D_Var);
  sp[2] = reinterpret_cast<word>(v);
  sp += 2;
  ipc = const_cast<char *>(pc) + 8;
  DISPATCH();
}
  // The sequences after a mark with a label (out of the mark0 forms' way,
  // which fall into their handlers).
L_x_maug:
  fseq = operand_after(ipc - 4, &w);
  goto L_x_aug_seq;
L_x_masgn:
  fseq = operand_after(ipc - 4, &w);
  goto L_x_asgn_seq;
L_x_masgn1:
  fseq = operand_after(ipc - 4, &w);
  goto L_x_asgn1_seq;
L_x_masgn2:
  fseq = operand_after(ipc - 4, &w);
  goto L_x_asgn2_seq;
L_dup_first:
  INSTALL_FUSED(examine_dup(ipc));
L_x_daug : {
  // dup O plus|minus asgn on a table element variable whose value is an
  // integer: the element is looked up once (the variable keeps where), the
  // sum or difference stored through the variable by the assignment's
  // routine, whose result the variable is.
  if (!is_null(prog->eventmask) || sp + 8 >= limit) goto L_x_dup;
  dptr v = TOP();
  if (v->dword != D_Tvtbl || v->vword.bptr->tvtbl.tv_table->title == T_File) goto L_x_dup;
  const char *pc = ipc;
  dptr o;
  descrip imm, cur;
  FUSED_OPND(pc, o, imm);
  if (o->dword != D_Integer) goto L_x_dup;
  deref(v, &cur);
  int64_t r;
  if (cur.dword != D_Integer ||
      (code_op(pc) == Op_plus ? __builtin_add_overflow(cur.vword.integr, o->vword.integr, &r)
                              : __builtin_sub_overflow(cur.vword.integr, o->vword.integr, &r)))
    goto L_x_dup;
  rargp = v - 1;
  rargp[2] = mk_int(r);
  sp += 2;
  ipc = const_cast<char *>(pc) + 8;
  op = Op_asgn;
  ts->op_argp = rargp;
  ts->op_nargs = 2;
  SYNC_OUT();
  rc = o_asgn(rargp);
  SYNC_IN();
  if (rc == A_Resume) goto L_fail;
  sp = reinterpret_cast<word *>(rargp) + 1;
  goto L_looptop;
}
L_x_dup:
  op = Op_dup;
  goto L_dup;
L_x_pnull:
  op = Op_pnull;
  goto L_pnull;
L_x_mark0:
  // A sequence's other cases: the original instructions (the absolute mark
  // after a mark with a label, whose opcode word is just before ipc).
  if (is_markfused(code_op(ipc - 4))) {
    op = Op_amark;
    goto L_amark;
  }
  op = Op_mark0;
  goto L_mark0;
L_x_ungo:
  // unmark agoto, unless the frame belongs to an outer activation (or a
  // monitor watches the unmark).
  if (efp->ilevel < ce->ilevel || (Ev && !is_null(prog->eventmask))) {
    op = Op_unmark;
    goto L_unmark;
  }
  gfp = efp->gfp;
  sp = frame_words(efp) - 1;
  efp = efp->efp;
  ipc = *reinterpret_cast<char **>((reinterpret_cast<uintptr_t>(ipc) + 4 + 7) & ~uintptr_t(7));
  goto L_looptop;
#undef FUSED_OPND
#undef FUSED_ROOM

  // --- Expression frames ---------------------------------------------------------
L_unmark:
  EV_UNWIND(unwind_report(efp, gfp));
  gfp = efp->gfp;
  sp = frame_words(efp) - 1;
L_unmark_unwind:
  if (efp->ilevel < ce->ilevel) {
    EV_LEAVE(U_Unmark);
    ce->ilevel--;
    SYNC_OUT();
    return U_Unmark;
  }
  efp = efp->efp;
  DISPATCH();

L_eret:
  ts->eret_value = *TOP();
  gfp = efp->gfp;
L_eret_unwind : {
  if (efp->ilevel < ce->ilevel) {
    EV_LEAVE(U_Eret);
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
  EV_INT(E_Efail, -1);
  goto L_fail;

L_esusp : {
  // An expression's generator frame; the region between the enclosing
  // frame and the current expression frame is copied, then the value on top.
  descrip val = *TOP();
  gen_frame *eg = efp->gfp;
  expr_frame *ee = efp->efp;
  word *from = eg   ? frame_end(eg)
               : ee ? frame_end(ee)
                    : region_floor(ce, nullptr, nullptr, pfp, ts->glbl_argp);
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

L_limit : {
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

L_lsusp : {
  dptr counter = efp->below();
  counter->vword.integr--;
  if (counter->vword.integr > 0) {
    descrip val = *TOP();
    gen_frame *eg = efp->gfp;
    expr_frame *ee = efp->efp;
    word *from = eg   ? frame_end(eg)
                 : ee ? frame_end(ee)
                      : region_floor(ce, nullptr, nullptr, pfp, ts->glbl_argp);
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
  EV_UNWIND(unwind_report(efp, gfp));
  *counter = *TOP();
  gfp = efp->gfp;
}
L_lsusp_unwind:
  if (efp->ilevel < ce->ilevel) {
    EV_LEAVE(U_Lsusp);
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
      if constexpr (Ev) {
        if (pfp->scan_env) EV_POST(E_ScanResume, ts->k_subject);
        EV_POST(E_Presume, *ts->glbl_argp);
      }
      goto L_looptop;
    }
    efp = gfp->efp;
    ipc = gfp->ipc;
    gfp = gfp->gfp;
    sp = s;
    if constexpr (Ev) {
      if (kind == GenCsusp || kind == GenEsusp)
        EV_INT(E_Resume, 0);
      else if (kind == GenFsusp || kind == GenScanPos || kind == GenUpto)
        EV_INT(E_Fresume, 0);
      else if (kind == GenOsusp)
        EV_INT(E_Oresume, 0);
    }
    if (kind == GenRange || kind == GenRangeAsgn) {
      // The next value of a range, unless it passes the limit or the
      // word's range; then the range fails.
      range_asgn = kind == GenRangeAsgn;
      rargp = reinterpret_cast<dptr>(s + 1) - 4;
      int64_t by = rargp[3].vword.integr, i;
      if (__builtin_add_overflow(rargp[0].vword.integr, by, &i) ||
          (by > 0 ? i > rargp[2].vword.integr : i < rargp[2].vword.integr))
        goto L_fail;
      rargp[0].vword.integr = i;
      goto L_range_suspend;
    }
    if (kind == GenScanPos) {
      // tab or move resumed: &pos goes back, and the failure goes on.
      word old = (reinterpret_cast<dptr>(s + 1) - 1)->vword.integr;
      if (old > str_len(ts->k_subject) + 1) {
        SYNC_OUT();
        err_msg(205, &ts->k_pos);
        SYNC_IN();
        goto L_fail;
      }
      ts->k_pos = mk_int(old);
      if constexpr (Ev) {
        if (ev_wanted(prog, E_ScanPos)) {
          SYNC_OUT();
          ev_report_int(prog, E_ScanPos, old);
          SYNC_IN();
        }
      }
      goto L_fail;
    }
    if (kind == GenUpto) {
      // upto resumed: its next position suspended, else the failure goes on
      SYNC_OUT();
      bool more = upto_resume(ce, ts);
      SYNC_IN();
      if (more) goto L_looptop;
      goto L_fail;
    }
    if (kind == GenEsusp) goto L_fail;
    EV_LEAVE(A_Resume);
    ce->ilevel--;
    SYNC_OUT();
    return A_Resume;
  }
  if (efp == nullptr) goto L_looptop;
  if constexpr (Ev) ev_left = pfp != nullptr && sp >= frame_end(efp);
  ce->fail_ipc = reinterpret_cast<word *>(ipc);
  ipc = efp->on_fail;
  gfp = efp->gfp;
  sp = frame_words(efp) - 1;
  efp = efp->efp;
  if constexpr (Ev) {
    if (ev_left && ipc != nullptr && ev_wanted(prog, E_Syntax)) {
      word sc = ipc_syntax_exact(reinterpret_cast<word *>(ipc - 8));
      if (sc) EV_INT(E_Syntax, sc);
    }
  }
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
  {
    // The common calls, done here: a procedure value, directly or in a
    // plain variable, whose arguments are values or plain variables, with
    // no monitor listening. A Velmar procedure (not traced, with a fixed
    // parameter count of at least w) gets its frame pushed here; a built-in
    // function, operator or record constructor is called here. Missing
    // arguments are nulls. Anything else, and a call whose pushes would
    // come near the stack's end, is do_invoke's.
    dptr cargp = TOP() - w;
    const descrip *cv = cargp;
    if (is_plainvar(*cv) && var_offset(*cv) == 0) cv = cv->vword.descptr;
    if (cv->dword != D_Proc || !is_null(prog->eventmask)) goto L_invoke_n;
    b_proc *bp = &cv->vword.bptr->proc;
    word p = bp->param_count, nl = bp->local_count, n = p;
    if (nl >= 0) {
      if (p < w || prog->kywd_trc.vword.integr != 0 ||
          sp + 2 * (p - w) + 2 * nl + ProcFrameWords + 64 > ce->boundary)
        goto L_invoke_n;
    } else {
      if (p < 0)
        n = w > -p - 1 ? w : -p - 1;
      else if (p < w)
        goto L_invoke_n;
      if (sp + 2 * (n - w) + 64 > ce->boundary) goto L_invoke_n;
    }
    // (a plain variable read here and an argument that do_invoke then
    // takes are read alike: reading a plain variable has no effect)
    if (bp->static_count >= 0)
      for (word i = 1; i <= w; i++)
        if (is_var(cargp[i])) {
          if (!is_plainvar(cargp[i]) || var_offset(cargp[i]) != 0) goto L_invoke_n;
          cargp[i] = *cargp[i].vword.descptr;
        }
    *cargp = *cv;
    for (word i = w; i < n; i++) {
      sp[1] = static_cast<word>(D_Null);
      sp[2] = 0;
      sp += 2;
    }
    ts->op_nargs = static_cast<int32_t>(n);
    ts->op_argp = cargp;
    if (nl < 0) {
      rargp = cargp;
      SYNC_OUT();
      if (fuse_on && (bp->entry.ccode == f_tab || bp->entry.ccode == f_move)) {
        // (the monitor's reports are the routine's: the mask is null here)
        word old;
        if (!scan_move_step(rargp, bp->entry.ccode == f_tab, &old)) goto L_fail;
        rargp[1] = mk_int(old);
        w = GenScanPos;
        goto L_loop_suspend;
      }
      if (fuse_on && bp->entry.ccode == f_upto && w == 1 && rargp[1].dword == D_Cset) {
        // upto(c): its range is &subject from &pos, as the routine takes it
        word i = ts->k_pos.vword.integr, j = str_len(ts->k_subject) + 1;
        if (j < i) std::swap(i, j);
        word k = upto_next(rargp[1].vword.bptr->cset, str_loc(ts->k_subject), i, j);
        if (k == 0) goto L_fail;
        rargp[2] = ts->k_subject;
        rargp[3] = mk_int(k);
        rargp[4] = mk_int(j);
        rargp[0] = mk_int(k);
        w = GenUpto;
        goto L_loop_suspend;
      }
      if (p < 0 || nl == -2 || nl == -3)
        rc = reinterpret_cast<var_routine>(bp->entry.ptr)(static_cast<int>(n), rargp);
      else
        rc = bp->entry.ccode(rargp);
      SYNC_IN();
      goto L_result;
    }
    proc_frame *f = pframe(sp + 1);
    f->nargs = n;
    f->pfp = pfp;
    f->efp = efp;
    f->gfp = gfp;
    f->argp = ts->glbl_argp;
    f->ipc = reinterpret_cast<word *>(ipc);
    f->ilevel = ce->ilevel;
    f->scan_env = nullptr;
    f->pattern_cache = nullptr;
    sp += ProcFrameWords;
    ts->glbl_argp = cargp;
    pfp = f;
    efp = nullptr;
    gfp = nullptr;
    ipc = reinterpret_cast<char *>(bp->entry.icode);
    for (word i = 0; i < nl; i++) {
      sp[1] = static_cast<word>(D_Null);
      sp[2] = 0;
      sp += 2;
    }
    ts->k_level++;
    goto L_looptop;
  }
L_invoke_n : {
  int32_t n2 = 0;
  EV_INT(E_Invoke, stack_depth(sp, ce->stack_base));
  SYNC_OUT();
  rc = do_invoke(static_cast<int>(w), &rargp, &n2, ts);
  SYNC_IN();
  if (rc == I_Fail) goto L_fail;
  if (rc == I_Continue) goto L_looptop;
  if constexpr (Ev) {
    ev_callee = *rargp;
    EV_POST(E_Fcall, ev_callee);
    ev_call = 2;
  }
  b_proc *bp = &rargp->vword.bptr->proc;
  if (rc == I_CallEntry)
    rc = bp->entry.ccode(rargp);
  else
    rc = reinterpret_cast<var_routine>(bp->entry.ptr)(n2, rargp);
  SYNC_IN();
  goto L_result;
}

L_apply : {
  ts->op_value = *TOP();
  DEREF(&ts->op_value);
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
    list_elements(h, reinterpret_cast<dptr>(sp + 1));
    sp += 2 * count;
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

L_keywd : {
  GETWORD();
  if (static_cast<uword>(w) <= static_cast<uword>(NKEYWORDS) && cset_keywords[w]) {
    PUSHD(mk_blk(D_Cset, reinterpret_cast<union block *>(cset_keywords[w])));
    DISPATCH();
  }
  PUSHNULL();
  rargp = TOP();
  ts->op_argp = rargp;
  ts->op_nargs = 0;
  SYNC_OUT();
  if (w < 0 || w > NKEYWORDS) bad_operand();
  rc = kw_routines[w](rargp);
  SYNC_IN();
  goto L_result;
}

L_llist : {
  GETWORD();
  if (!stack_holds(ce, sp, w)) {
    SYNC_OUT();
    bad_operand();
  }
  ts->op_value = mk_blk(D_Proc, reinterpret_cast<union block *>(&llist_blk));
  rargp = TOP() - w;
  for (word i = 1; i <= w; i++) DEREF(&rargp[i]);
  ts->op_argp = rargp;
  ts->op_nargs = static_cast<int32_t>(w);
  SYNC_OUT();
  rc = llist(static_cast<int>(w), rargp);
  SYNC_IN();
  ts->op_value = nulldesc;
  goto L_result;
}

L_field : {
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

L_bscan : {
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

L_escan : {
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
L_create : {
  GETWORD();
  char *body = label_target(prog, ipc, w);
  if (body == nullptr) {
    SYNC_OUT();
    bad_operand();
  }
  PUSHNULL();
  rargp = TOP();
  ts->op_argp = rargp;
  ts->op_nargs = 0;
  SYNC_OUT();
  rc = create_coexpr(reinterpret_cast<word *>(body), rargp);
  SYNC_IN();
  goto L_result;
}

L_coact : {
  rargp = TOP() - 1;  // the transmitted value; it receives the result
  DEREF(TOP());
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

L_coret : {
  SYNC_OUT();
  b_coexpr *act = popact(ce);
  ce->size++;
  co_chng(act, TOP(), nullptr, A_Coret, 1);
  SYNC_IN();
  goto L_looptop;
}

L_cofail : {
  SYNC_OUT();
  b_coexpr *act = popact(ce);
  if (prog->parent && act->program == prog->parent && vm_seams.signal_monitor &&
      ev_wanted(prog, E_Exit))
    ev_report_int(prog, E_Exit, 0);
  co_chng(act, nullptr, nullptr, A_Cofail, 1);
  // Back on a thread: the failure could not be handed to an activator that
  // runs elsewhere. The thread ends (a loaded program's main one would
  // otherwise fail to its loader without end), and whoever waits for it
  // sees it fail.
  if (ce->flags & CoThread) coexpr_teardown(ce);
  SYNC_IN();
  goto L_looptop;
}

  // --- Procedure return, failure and suspension -----------------------------------
L_pret : {
  EV_UNWIND(unwind_report_call(efp, gfp));
  if (init_clause_count) {
    SYNC_OUT();
    leave_initial_clause(ts, pfp);
  }
  dptr argp = ts->glbl_argp;
  ts->op_value = argp[0];
  argp[0] = *TOP();
  if (is_var(argp[0])) {
    // A plain variable among the call's own arguments and locals is read
    // here; any other variable is retderef's.
    dptr v = argp[0].vword.descptr;
    if (is_plainvar(argp[0]) && var_offset(argp[0]) == 0 &&
        reinterpret_cast<word *>(v) >= reinterpret_cast<word *>(argp) &&
        reinterpret_cast<word *>(v) < sp + 1)
      argp[0] = *v;
    else
      RETDEREF(&argp[0], argp, sp + 1);
  }
  EV_POST(E_Pret, argp[0]);
  ts->k_level--;
  if (prog->kywd_trc.vword.integr != 0) {
    if (prog->kywd_trc.vword.integr > 0) prog->kywd_trc.vword.integr--;
    SYNC_OUT();
    rtrace(&ts->op_value, &argp[0]);
  }
}
L_pret_unwind : {
  if (pfp->ilevel < ce->ilevel) {
    EV_LEAVE(U_Return);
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
  EV_UNWIND(unwind_report_call(efp, gfp));
  EV_POST(E_Pfail, *ts->glbl_argp);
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
L_pfail_unwind : {
  if (pfp->ilevel < ce->ilevel) {
    EV_LEAVE(U_Pfail);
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

L_psusp : {
  if (init_clause_count) {
    SYNC_OUT();
    leave_initial_clause(ts, pfp);
  }
  dptr argp = ts->glbl_argp;
  descrip val = *TOP();
  if (is_var(val)) {
    RETDEREF(&val, argp, sp + 1);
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
  if constexpr (Ev) {
    EV_POST(E_Psusp, *TOP());
    if (pfp->scan_env) EV_POST(E_ScanSusp, ts->k_subject);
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
L_init : {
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

#undef INSTALL_FUSED
#undef EV_POST
#undef EV_INT
#undef EV_POST_DEREF
#undef EV_LEAVE
#undef EV_UNWIND
#undef SYNC_OUT
#undef SYNC_IN
#undef OVERFLOW
#undef PUSHD
#undef PUSHNULL
#undef TOP
#undef DEREF
#undef RETDEREF
#undef GETWORD
#undef OPERAND_PTR
#undef REWRITE_BEGIN
#undef REWRITE_OPCODE
#undef DISPATCH
}

}  // namespace

extern "C" int interp(int fsig, dptr cargp) { return interp_loop<false>(fsig, cargp); }
extern "C" int ev_interp(int fsig, dptr cargp) { return interp_loop<true>(fsig, cargp); }
