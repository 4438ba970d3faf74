// Type questions over the type-vector store (tvquery.h).
#include "compiler/infer/tvquery.h"

#include "rtgen/db/dbformat.h"
#include "support/rttypes.h"

namespace tarkc {

namespace {

tq_bits B;
tq_vars V;
type_handle *const *arg_slots = nullptr;
int arg_count = 0;

// The named bits a conversion looks at.
enum : unsigned { NS = 1, NC = 2, NI = 4, NR = 8, NN = 16 };

struct cnv_sets {
  unsigned none, convert, always;
};

cnv_sets sets_for(int target) {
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
    case rtdb::TypCInt: return {NI, NS | NC | NR, B.large_ints ? 0u : NI};
    case rtdb::TypEInt: return {NI, NS | NC, NI};
    case rtdb::TypECInt: return {NI, NS | NC, B.large_ints ? 0u : NI};
    default: return {0, 0, 0};
  }
}

// The words of the named bits of a set, one bit at a time.
bool meets(const type_handle *h, unsigned set) {
  const int bits[] = {B.string_bit, B.cset_bit, B.integer_bit, B.real_bit, B.null_bit};
  for (int i = 0; i < 5; i++) {
    int b = bits[i];
    if ((set >> i & 1) && b >= 0 && b < B.full_bits && (tv_word(h, b >> 5) >> (b & 31) & 1))
      return true;
  }
  return false;
}

// A bit below full_bits outside the named bits of the set.
bool outside(const type_handle *h, unsigned set) {
  const int bits[] = {B.string_bit, B.cset_bit, B.integer_bit, B.real_bit, B.null_bit};
  int nw = B.full_bits <= 0 ? 0 : (B.full_bits - 1) / 32 + 1;
  for (int i = 0; i < nw; i++) {
    uint32_t w = tv_word(h, i);
    if (i == nw - 1 && B.full_bits % 32 != 0) w &= (1u << (B.full_bits % 32)) - 1;
    for (int j = 0; j < 5; j++) {
      int b = bits[j];
      if ((set >> j & 1) && b >= 0 && (b >> 5) == i) w &= ~(1u << (b & 31));
    }
    if (w != 0) return true;
  }
  return false;
}

bool has_bit(const type_handle *h, int b) {
  return b >= 0 && b < B.full_bits && (tv_word(h, b >> 5) >> (b & 31) & 1);
}

// Any bit of [a, e).
bool has_range(const type_handle *h, int a, int e) {
  for (int b = a; b < e; b++) {
    uint32_t w = tv_word(h, b >> 5);
    if (w == 0) {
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
int range_of(const type_handle *h, bool nested, int *count, int *slot) {
  int answer = 0;
  const int full = B.full_bits;
  for (int i = 0; full > 0 && i <= (full - 1) / 32; i++) {
    uint32_t w = tv_word(h, i);
    while (w != 0) {
      int b = i * 32 + __builtin_ctz(w);
      w &= w - 1;
      if (b >= full) break;
      if (b < B.value_bits) {
        answer |= RngValue, ++*count, *slot = -1;
      } else if (b >= V.tvsubs_start && b < V.tvsubs_start + V.tvsubs_count) {
        if (!B.infer_on || nested || V.str_var == nullptr)
          answer |= RngLocal | RngParam | RngOtherVar, ++*count, *slot = -1;
        else
          answer |= range_of(V.str_var[b - V.tvsubs_start], true, count, slot);
      } else if (b >= V.local_start) {
        int k = b - V.local_start;
        answer |= k < V.nparams ? RngParam : RngLocal, ++*count, *slot = V.nglobals + k;
      } else if (b >= V.global_start && b < V.global_start + V.nglobals) {
        answer |= RngOtherVar, ++*count, *slot = b - V.global_start;
      } else {
        answer |= RngOtherVar, ++*count, *slot = -1;
      }
    }
  }
  return answer;
}

}  // namespace

void tq_set_vars(const tq_vars &vars) { V = vars; }

int type_range_of(const type_handle *type, void **symbol) {
  int count = 0, slot = -1;
  int answer = range_of(type, false, &count, &slot);
  if (symbol)
    *symbol = count == 1 && slot >= 0 && V.slot_table != nullptr ? V.slot_table[slot] : nullptr;
  return answer;
}

void tq_set_bits(const tq_bits &bits) { B = bits; }

void tq_set_args(type_handle *const *slots, int count) {
  arg_slots = slots;
  arg_count = count;
}

int arg_cnv_check(int target, int k, bool deflt, int *out) {
  if (k < 0 || k >= arg_count) {
    if (out) *out = CnvAlready | CnvNeeded | (deflt ? CnvDefault : 0);
    return 3;
  }
  cnv_sets s = sets_for(target);
  if (deflt) {
    s.convert |= NN;
    s.always |= NN;
  }
  const type_handle *h = arg_slots[k];
  int answer = (meets(h, s.none | s.convert) ? 1 : 0) | (outside(h, s.always) ? 2 : 0);
  if (out) {
    *out = 0;
    if (meets(h, s.none)) *out |= CnvAlready;
    if (meets(h, s.convert)) *out |= CnvNeeded;
    if (deflt && has_bit(h, B.null_bit)) *out |= CnvDefault;
  }
  return answer;
}

int arg_is_type(int code, int k) {
  if (k < 0 || k >= arg_count) return 3;
  return (tv_has_type(arg_slots[k], code, false) ? 1 : 0) |
         (tv_has_other(arg_slots[k], code) ? 2 : 0);
}

void arith_case_check(int k1, int k2, bool *int_form, bool *real_form) {
  auto forms = [](int k, bool *xi, bool *xr) {
    if (k < 0 || k >= arg_count) {
      *xi = *xr = true;
      return;
    }
    const type_handle *h = arg_slots[k];
    bool sc = has_bit(h, B.string_bit) || has_bit(h, B.cset_bit);
    *xi = sc || has_bit(h, B.integer_bit);
    *xr = sc || has_bit(h, B.real_bit);
  };
  bool i1, r1, i2, r2;
  forms(k1, &i1, &r1);
  forms(k2, &i2, &r2);
  *int_form = i1 && i2;
  *real_form = (r1 && (i2 || r2)) || (i1 && r2);
}

int type_class(const type_handle *type) {
  if (!B.infer_on || type == nullptr) return ClsOtherVar;
  int c = 0;
  if (has_range(type, 0, B.value_bits)) c |= ClsValue;
  if (has_range(type, B.value_bits, B.elem_start)) c |= ClsOtherVar;
  // A list element may sit in an array of raw words, which only the full
  // dereference reads.
  if (has_range(type, B.elem_start, B.tbl_val_start)) c |= ClsListElem | ClsOtherVar;
  if (has_range(type, B.tbl_val_start, B.field_start)) c |= ClsOtherVar;
  if (has_range(type, B.field_start, B.full_bits)) c |= ClsNamedVar;
  return c;
}

int il_typecase_select(const rtdb::il_node *node, void (*action)(const rtdb::il_node *, void *),
                       void *arg, tcase_choice *choice) {
  // The selector names an argument slot; one beyond them stands for any type.
  int k = node->u[0].node->u[0].n;
  type_handle t{(k >= 0 && k < arg_count) ? arg_slots[k]->vec : tv_universal()};
  int narms = node->u[1].n;
  for (int i = 0; i < narms; i++) {
    int ncodes = node->u[2 + 3 * i].n;
    const int *codes = node->u[3 + 3 * i].ints;
    int met = 0, code = -1;
    for (int j = 0; j < ncodes; j++)
      if (tv_has_type(&t, codes[j], true)) met++, code = codes[j];
    if (met == 0) continue;
    const rtdb::il_node *tree = node->u[4 + 3 * i].node;
    if (choice) {
      choice->count++;
      if (met == 1 && choice->test_arm == nullptr) {
        choice->test_arm = tree;
        choice->test_type = code;
      } else if (choice->plain_arm == nullptr) {
        choice->plain_arm = tree;
      } else if (met > 1) {
        choice->count = 3;
      }
    }
    action(tree, arg);
  }
  const int full = tv_get_info().full_bits;
  for (int i = 0; i <= (full - 1) / 32; i++) {
    uint32_t w = tv_word(&t, i);
    if (i == (full - 1) / 32 && full % 32 != 0) w &= (1u << (full % 32)) - 1;
    if (w != 0) return 3 * narms + 2;
  }
  return -1;
}

}  // namespace tarkc
