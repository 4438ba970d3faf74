// Type questions over the type-vector store (tvquery.h).
#include "compiler/infer/tvquery.h"
#include "compiler/driver/ccontext.h"

#include "rtgen/db/dbformat.h"
#include "support/rttypes.h"

namespace tarkc {

namespace {

// The named bits a conversion looks at.
enum : unsigned { NS = 1, NC = 2, NI = 4, NR = 8, NN = 16 };

// Reads type vectors to tell which conversions, type tests, dereferences and type-case arms are
// possible for an expression. The bit layout, the variable layout and the argument slots are set
// first with the tq_set functions and stay in ctx.tq for later questions. The two argument checks
// answer in bits: 1 when the test can succeed, 2 when it can fail, so 3 leaves it to run time. An
// argument index outside the slots is treated as possibly of any type.
struct cnv_sets {
  unsigned none, convert, always;
};

// none lists the types that already are the target, convert those that may be converted, and
// always those for which success is certain. A string to a real is in convert but not in always,
// because its text may not be a number.
cnv_sets sets_for(context &ctx, int target) {
  const unsigned all = NS | NC | NI | NR;
  switch (target) {
    case support::TypeCset:
    case rtdb::TypTmpCset: return {NC, NS | NI | NR, all};
    case support::TypeString:
    case rtdb::TypTmpStr: return {NS, NC | NI | NR, all};
    case rtdb::TypCStr: return {0, all, all};
    case support::TypeReal: return {NR, NS | NC | NI, NI | NR};
    case rtdb::TypCDbl: return {0, all, NI | NR};
    case support::TypeInteger: return {NI, NS | NC | NR, NI};
    // With large integers an integer may not fit a C integer, so nothing is certain to succeed and
    // even a plain integer argument answers 3.
    case rtdb::TypCInt: return {NI, NS | NC | NR, ctx.tq.B.large_ints ? 0u : NI};
    case rtdb::TypEInt: return {NI, NS | NC, NI};
    case rtdb::TypECInt: return {NI, NS | NC, ctx.tq.B.large_ints ? 0u : NI};
    // Empty sets make the conversion impossible: a non-empty type answers 2.
    default: return {0, 0, 0};
  }
}

// The words of the named bits of a set, one bit at a time.
bool meets(context &ctx, const type_handle *h, unsigned set) {
  // The order must match the enum, as entry i is tested by bit i of the set: NI is 4, so it picks
  // entry 2, integer_bit.
  const int bits[] = {ctx.tq.B.string_bit, ctx.tq.B.cset_bit, ctx.tq.B.integer_bit,
                      ctx.tq.B.real_bit, ctx.tq.B.null_bit};
  for (int i = 0; i < 5; i++) {
    int b = bits[i];
    // Bit b is in word b >> 5 at position b & 31: bit 37 is in word 1 at position 5.
    if ((set >> i & 1) && b >= 0 && b < ctx.tq.B.full_bits &&
        (tv_word(ctx, h, b >> 5) >> (b & 31) & 1))
      return true;
  }
  return false;
}

// A bit below full_bits outside the named bits of the set.
bool outside(context &ctx, const type_handle *h, unsigned set) {
  const int bits[] = {ctx.tq.B.string_bit, ctx.tq.B.cset_bit, ctx.tq.B.integer_bit,
                      ctx.tq.B.real_bit, ctx.tq.B.null_bit};
  int nw = ctx.tq.B.full_bits <= 0 ? 0 : (ctx.tq.B.full_bits - 1) / 32 + 1;
  for (int i = 0; i < nw; i++) {
    uint32_t w = tv_word(ctx, h, i);
    // Drops bits at or past full_bits in the last word: with 70 bits there are 3 words and the
    // last keeps its low 6.
    if (i == nw - 1 && ctx.tq.B.full_bits % 32 != 0) w &= (1u << (ctx.tq.B.full_bits % 32)) - 1;
    for (int j = 0; j < 5; j++) {
      int b = bits[j];
      if ((set >> j & 1) && b >= 0 && (b >> 5) == i) w &= ~(1u << (b & 31));
    }
    if (w != 0) return true;
  }
  return false;
}

bool has_bit(context &ctx, const type_handle *h, int b) {
  return b >= 0 && b < ctx.tq.B.full_bits && (tv_word(ctx, h, b >> 5) >> (b & 31) & 1);
}

// Any bit of [a, e).
bool has_range(context &ctx, const type_handle *h, int a, int e) {
  for (int b = a; b < e; b++) {
    uint32_t w = tv_word(ctx, h, b >> 5);
    if (w == 0) {
      // Jumps to the last bit of an empty word, and the loop's increment moves to the next: from
      // 35 to 63, then 64.
      b |= 31;
      continue;
    }
    if (w >> (b & 31) & 1) return true;
  }
  return false;
}

// The possibilities of a type, counted into *count; *slot is the slot-table
// index of the last one when it was a variable, else -1. A substring
// trapped variable is asked about the variable it is a substring of, once.
int range_of(context &ctx, const type_handle *h, bool nested, int *count, int *slot) {
  int answer = 0;
  const int full = ctx.tq.B.full_bits;
  for (int i = 0; full > 0 && i <= (full - 1) / 32; i++) {
    uint32_t w = tv_word(ctx, h, i);
    while (w != 0) {
      int b = i * 32 + __builtin_ctz(w);
      // Clears the lowest set bit, the one just taken, so the inner loop runs once per set bit.
      w &= w - 1;
      if (b >= full) break;
      if (b < ctx.tq.B.value_bits) {
        answer |= RngValue, ++*count, *slot = -1;
      } else if (b >= ctx.tq.V.tvsubs_start && b < ctx.tq.V.tvsubs_start + ctx.tq.V.tvsubs_count) {
        // Without inference, or at the second level, the underlying variable is not looked up and
        // may be of several kinds. nested thus also bounds the recursion.
        if (!ctx.tq.B.infer_on || nested || ctx.tq.V.str_var == nullptr)
          answer |= RngLocal | RngParam | RngOtherVar, ++*count, *slot = -1;
        else
          answer |= range_of(ctx, ctx.tq.V.str_var[b - ctx.tq.V.tvsubs_start], true, count, slot);
      } else if (b >= ctx.tq.V.local_start) {
        // Parameters come first among the local slots, and the slot table holds the globals before
        // them. With 10 globals and 2 parameters, k = 3 is a local at index 13.
        int k = b - ctx.tq.V.local_start;
        answer |= k < ctx.tq.V.nparams ? RngParam : RngLocal, ++*count,
            *slot = ctx.tq.V.nglobals + k;
      } else if (b >= ctx.tq.V.global_start && b < ctx.tq.V.global_start + ctx.tq.V.nglobals) {
        answer |= RngOtherVar, ++*count, *slot = b - ctx.tq.V.global_start;
      } else {
        answer |= RngOtherVar, ++*count, *slot = -1;
      }
    }
  }
  return answer;
}

}  // namespace

void tq_set_vars(context &ctx, const tq_vars &vars) { ctx.tq.V = vars; }

int type_range_of(context &ctx, const type_handle *type, void **symbol) {
  int count = 0, slot = -1;
  int answer = range_of(ctx, type, false, &count, &slot);
  // A symbol is given only if the type has exactly one possibility and that one is a global or
  // local slot; otherwise the answer is null.
  if (symbol)
    *symbol = count == 1 && slot >= 0 && ctx.tq.V.slot_table != nullptr ? ctx.tq.V.slot_table[slot]
                                                                        : nullptr;
  return answer;
}

void tq_set_bits(context &ctx, const tq_bits &bits) { ctx.tq.B = bits; }

void tq_set_args(context &ctx, type_handle *const *slots, int count) {
  // Keeps the pointer, not the slots, so the array must outlive the questions asked about it.
  ctx.tq.arg_slots = slots;
  ctx.tq.arg_count = count;
}

int arg_cnv_check(context &ctx, int target, int k, bool deflt, int *out) {
  if (k < 0 || k >= ctx.tq.arg_count) {
    if (out) *out = CnvAlready | CnvNeeded | (deflt ? CnvDefault : 0);
    return 3;
  }
  cnv_sets s = sets_for(ctx, target);
  // With a default, null is taken care of as well, so it counts as a conversion that succeeds.
  if (deflt) {
    s.convert |= NN;
    s.always |= NN;
  }
  const type_handle *h = ctx.tq.arg_slots[k];
  // For target integer and an argument that is integer or string, the first test gives 1, and the
  // string, outside always, gives 2. The answer is 3 and *out gets CnvAlready and CnvNeeded.
  int answer = (meets(ctx, h, s.none | s.convert) ? 1 : 0) | (outside(ctx, h, s.always) ? 2 : 0);
  if (out) {
    *out = 0;
    if (meets(ctx, h, s.none)) *out |= CnvAlready;
    if (meets(ctx, h, s.convert)) *out |= CnvNeeded;
    if (deflt && has_bit(ctx, h, ctx.tq.B.null_bit)) *out |= CnvDefault;
  }
  return answer;
}

int arg_is_type(context &ctx, int code, int k) {
  if (k < 0 || k >= ctx.tq.arg_count) return 3;
  return (tv_has_type(ctx, ctx.tq.arg_slots[k], code, false) ? 1 : 0) |
         (tv_has_other(ctx, ctx.tq.arg_slots[k], code) ? 2 : 0);
}

void arith_case_check(context &ctx, int k1, int k2, bool *int_form, bool *real_form) {
  auto forms = [&](int k, bool *xi, bool *xr) {
    if (k < 0 || k >= ctx.tq.arg_count) {
      *xi = *xr = true;
      return;
    }
    const type_handle *h = ctx.tq.arg_slots[k];
    // A string or cset may turn into either kind of number, so it allows both forms.
    bool sc = has_bit(ctx, h, ctx.tq.B.string_bit) || has_bit(ctx, h, ctx.tq.B.cset_bit);
    *xi = sc || has_bit(ctx, h, ctx.tq.B.integer_bit);
    *xr = sc || has_bit(ctx, h, ctx.tq.B.real_bit);
  };
  bool i1, r1, i2, r2;
  forms(k1, &i1, &r1);
  // The integer form needs both sides to be possibly integer; the real form needs a possible real
  // on one side and any number on the other. Integer with real gives only the real form.
  forms(k2, &i2, &r2);
  *int_form = i1 && i2;
  *real_form = (r1 && (i2 || r2)) || (i1 && r2);
}

int type_class(context &ctx, const type_handle *type) {
  // Without type information the class is the general variable.
  if (!ctx.tq.B.infer_on || type == nullptr) return ClsOtherVar;
  int c = 0;
  // The ranges follow the order of the layout, with bounds from layout_query_bits; an empty range
  // adds nothing.
  if (has_range(ctx, type, 0, ctx.tq.B.value_bits)) c |= ClsValue;
  if (has_range(ctx, type, ctx.tq.B.value_bits, ctx.tq.B.elem_start)) c |= ClsOtherVar;
  // A list element may sit in an array of raw words, which only the full
  // dereference reads.
  if (has_range(ctx, type, ctx.tq.B.elem_start, ctx.tq.B.tbl_val_start))
    c |= ClsListElem | ClsOtherVar;
  if (has_range(ctx, type, ctx.tq.B.tbl_val_start, ctx.tq.B.field_start)) c |= ClsOtherVar;
  if (has_range(ctx, type, ctx.tq.B.field_start, ctx.tq.B.full_bits)) c |= ClsNamedVar;
  return c;
}

int il_typecase_select(context &ctx, const rtdb::il_node *node,
                       void (*action)(const rtdb::il_node *, void *), void *arg,
                       tcase_choice *choice) {
  // The selector names an argument slot; one beyond them stands for any type.
  int k = node->u[0].node->u[0].n;
  type_handle t{(k >= 0 && k < ctx.tq.arg_count) ? ctx.tq.arg_slots[k]->vec : tv_universal(ctx)};
  int narms = node->u[1].n;
  for (int i = 0; i < narms; i++) {
    int ncodes = node->u[2 + 3 * i].n;
    const int *codes = node->u[3 + 3 * i].ints;
    int met = 0, code = -1;
    for (int j = 0; j < ncodes; j++)
      if (tv_has_type(ctx, &t, codes[j], true)) met++, code = codes[j];
    if (met == 0) continue;
    const rtdb::il_node *tree = node->u[4 + 3 * i].node;
    if (choice) {
      choice->count++;
      // The first arm met by a single code becomes the tested one, and another becomes the plain
      // one. The caller has to pass choice with count 0 and null arms.
      if (met == 1 && choice->test_arm == nullptr) {
        choice->test_arm = tree;
        choice->test_type = code;
      } else if (choice->plain_arm == nullptr) {
        choice->plain_arm = tree;
      } else if (met > 1) {
        // Two arms met by several codes each leave no arm for a single test, so the count is
        // raised to 3, as if there were too many arms.
        choice->count = 3;
      }
    }
    action(tree, arg);
  }
  const int full = tv_get_info(ctx).full_bits;
  for (int i = 0; i <= (full - 1) / 32; i++) {
    uint32_t w = tv_word(ctx, &t, i);
    if (i == (full - 1) / 32 && full % 32 != 0) w &= (1u << (full % 32)) - 1;
    // Types left over after the arms need the default, whose slot follows the arms: with 2 arms,
    // slot 8. With nothing left the answer is -1.
    if (w != 0) return 3 * narms + 2;
  }
  return -1;
}

}  // namespace tarkc
