// The type-vector store of tarkc's type inference: sets of type bits, each
// distinct set kept once, so that equal sets are the same object.
//
// Inference describes every set of possible types as a bit vector over the
// type bits (value types, creation sites, variables, components; the layout
// belongs to inference). Millions of such sets are asked for, few thousand
// are distinct, and most questions are "did this union change anything".
// So a vector, once made, never changes and lives in one hash table
// (hash-consing); a slot holding a set is a type_handle, a cell whose
// pointer is replaced on update. Equality of sets is equality of pointers,
// and repeated questions are answered from small memos before any word is
// read.
//
// Invariants:
// - every table vector is immutable and no two table vectors have equal
//   words; key and first_word always agree with the words;
// - three fixed vectors stand outside the table: the initial vector, the
//   empty vector and the universal vector. With inference on the initial and
//   the empty vector are one object (all 0); with inference off the initial
//   vector is all ones. A computed result equal in content to a fixed vector
//   is a table object, so an identity test against a fixed vector matches
//   only the fixed object itself;
// - nothing is freed while a store lives (tv_release ends a whole store).
//
// What may go wrong: a bit number outside the vector, or a call before
// tv_init, is a fault of the compiler ("compiler error: ...", status 1).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tarkc {

struct context;

struct type_vector {
  uint64_t key;             // word 0 + sum of i * word i for i >= 1, modulo 2^64
  uint64_t deref_stamp;     // last dereference that merged this vector (0 when made)
  uint64_t tbl_stamp;       // the same for the table-element step of dereferencing
  uint32_t first_word;      // index of the first nonzero word; 0 when empty
  uint32_t *words;          // nwords words, bit b in word b / 32 at b % 32
  type_vector *next;        // hash chain
  type_vector *un_other;    // union memo: the vector last unioned into this one,
  type_vector *un_result;   //   its result (this vector when nothing changed),
  int un_words;             //   the words it covered
  uint32_t un_changes;      //   and the words it changed
  type_vector *clr_result;  // range-clear memo: the last tv_clr_range result, or null,
  int clr_words;            //   and the words it covered
};

// A slot that holds a type set: it points to the set's current vector.
// Handles are never freed while the store lives.
struct type_handle {
  type_vector *vec;
};

// Type codes of tv_add_type, tv_has_type and tv_has_other beside the rows of
// the type table (0 and up).
constexpr int TvAnyValue = -1;  // the value bits [0, value_bits)
constexpr int TvEmpty = -2;     // no bits
constexpr int TvVariable = -3;  // the variable bits [value_bits, full_bits)

// The bit group of one row of the type table: [first, first + count).
struct tv_group {
  int first;
  int count;
};

// What the store takes from the compiler beside its two sizes.
struct tv_config {
  int verbosity = 0;                // above 3: tv_init reports its sizes
  long *changes = nullptr;          // inference's change counter (the counting merges add to it)
  int full_bits = -1;               // end of the variable bits; -1: nbits
  std::vector<tv_group> groups;     // bit group of each type-table row, by row
  unsigned max_buckets = 1u << 24;  // the table stops doubling at this many buckets
};

// Sizes of the running store, and its table.
struct tv_info {
  int nbits, nwords, value_bits, value_words, full_bits;
  uint32_t value_mask;  // the value bits of the last value word
  unsigned buckets;     // B
  unsigned count;       // vectors in the table
};

// Creates the store. Calling it again starts a new store; the handles and
// vectors of the old one stay readable (they are abandoned, not freed).
void tv_init(context &ctx, bool infer_on, int value_bits, int nbits,
             const tv_config &cfg = tv_config());
// Frees every block of the store; its handles and vectors become invalid.
void tv_release(context &ctx);
tv_info tv_get_info(context &ctx);

// The fixed vectors.
type_vector *tv_initial(context &ctx);
type_vector *tv_empty(context &ctx);
type_vector *tv_universal(context &ctx);

type_handle *tv_new_handle(context &ctx);  // points to the initial vector
// Points to the universal vector; only one call per store (a second one is
// a fault of the compiler: "Internal compiler error: tv-alc-set: ncalls: 2.").
type_handle *tv_alc_set(context &ctx);

void tv_set_empty(context &ctx, type_handle *h);
void tv_set_bit(context &ctx, type_handle *h, int bit);
void tv_clr_bit(context &ctx, type_handle *h, int bit);
void tv_add_type(context &ctx, type_handle *h, int code);
// 1 when h holds a bit of the code's group; with clear, those bits are cleared.
int tv_has_type(context &ctx, type_handle *h, int code, bool clear);
// 1 when h holds a bit outside the code's group among the bits below full_bits.
int tv_has_other(context &ctx, type_handle *h, int code);
int tv_is_empty(const type_handle *h);
int tv_is_initial(context &ctx, const type_handle *h);

// h |= g over words 0 .. nw-1; the number of words that changed.
uint32_t tv_union(context &ctx, type_handle *h, type_handle *g, int nw);
// h |= g over the words of nb bits, skipping a g that is h's own vector, the
// initial or the empty vector; an empty or initial h simply takes g's vector.
void tv_merge(context &ctx, type_handle *h, type_handle *g, int nb);
// As tv_merge without the shortcut for h; the changed words are added to the
// change counter and answered.
uint32_t tv_merge_count(context &ctx, type_handle *h, type_handle *g, int nb);
void tv_merge_words(context &ctx, type_handle *h, type_handle *g, int nw);
uint32_t tv_merge_words_count(context &ctx, type_handle *h, type_handle *g, int nw);
// h |= g restricted to the value bits; the number of words that changed.
uint32_t tv_union_values(context &ctx, type_handle *h, type_handle *g);
// h &= g over words 0 .. nw-1; h's other words stay.
void tv_intersect(context &ctx, type_handle *h, type_handle *g, int nw);
// h's words of nb bits become g's.
void tv_copy_low(context &ctx, type_handle *h, type_handle *g, int nb);
// The words of nb bits take the initial vector's words (0 with inference on).
void tv_clr_range(context &ctx, type_handle *h, int nb);
// The ascending set bits of h in [lo, hi], hi clamped to nbits - 1, in a
// buffer shared by every call (valid until the next one); null and *count 0
// when the range is empty.
const int *tv_rng_get(context &ctx, const type_handle *h, int lo, int hi, int *count);
uint32_t tv_word(context &ctx, const type_handle *h, int i);

// For each slot i in [lo, hi]: dst[i] |= src[i] over the value words,
// uncounted (a src slot holding the initial or empty vector is skipped).
void store_union(context &ctx, type_handle *const *dst, type_handle *const *src, int lo, int hi);

// The table: chain lengths and, from bucket first (when >= 0) up to bound
// (B when negative), each chain's vectors.
void tv_stats(context &ctx, int first, int bound, FILE *out = stdout);
// Head of a bucket's chain (for checks of the table).
type_vector *tv_chain(context &ctx, unsigned bucket);
// Bucket of a key in a table of the given size.
unsigned tv_bucket_of(uint64_t key, unsigned buckets);

// The store's own state (the context's tv).
struct bit_memo_entry {
  type_vector *vec;
  type_vector *result;
  int bit;
};

struct tv_state {
  bool ready = false;
  bool infer_on = true;
  int nbits = 0, nwords = 0, value_bits = 0, value_words = 0, full_bits = 0;
  uint32_t value_mask = 0;
  int verbosity = 0;
  long *changes = nullptr;
  std::vector<tv_group> groups;
  unsigned max_buckets = 1u << 24;

  unsigned nbuckets = 0, shift = 0, rounds = 0;
  type_vector **buckets = nullptr;
  unsigned count = 0;

  int *range_buf = nullptr;
  type_vector *initial = nullptr, *empty = nullptr, *universal = nullptr, *scratch = nullptr;
  bit_memo_entry *bit_memo = nullptr;
  int alc_calls = 0;

  // The current blocks, handed out from the top index down.
  type_handle *handles = nullptr;
  unsigned handles_left = 0, handles_per_block = 0;
  type_vector *recs = nullptr;
  unsigned recs_left = 0, recs_per_block = 0;
  uint32_t *word_arrays = nullptr;
  unsigned arrays_left = 0, arrays_per_block = 0;

  std::vector<void *> blocks;  // every block of every store since the last release
};

struct typevec_state {
  tv_state S;
};

}  // namespace tarkc
