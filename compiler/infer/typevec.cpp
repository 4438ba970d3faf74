// The type-vector store: interning of type-bit vectors, their operations and
// memos (the idea and the invariants are in typevec.h).
#include "compiler/infer/typevec.h"
#include "compiler/driver/ccontext.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace tarkc {

namespace {

// Must stay equal to the range of bit_memo_index, whose 0xFFFF mask yields 0 to 65535; a smaller
// memo would be indexed past its end.
constexpr unsigned BitMemoSize = 65536;
constexpr uint64_t HashMultiplier = 0x20C49BA5E353F7CFull;
// Blocks of handles, vector records and word arrays hold at most this many
// bytes (a word array of a large layout times 2B would not fit in memory).
constexpr size_t MaxBlockBytes = size_t(4) << 20;

[[noreturn]] void fault(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void fault(const char *fmt, ...) {
  // Flushes the reports printed on stdout first, so that they are not overtaken by the message on
  // the unbuffered stderr.
  fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  exit(1);
}

// Zeroed memory from the allocation service, whose sizes are unsigned.
void *checked_alloc(size_t bytes) {
  // Without this test the cast below would wrap: a request of 2^32 + 16 bytes would come back as a
  // block of 16.
  if (bytes > UINT_MAX) {
    fprintf(stderr, "alloc(%zu): out of memory\n", bytes);
    exit(1);
  }
  return support::alloc(static_cast<unsigned>(bytes));
}

// A block of the store, kept until tv_release.
void *store_alloc(context &ctx, size_t bytes) {
  void *p = checked_alloc(bytes);
  // Recording the block is what lets tv_release free it. The bucket array is not allocated here,
  // because double_table frees it by itself.
  ctx.tv.S.blocks.push_back(p);
  return p;
}

unsigned per_block(size_t elem_bytes, unsigned wanted) {
  size_t most = MaxBlockBytes / elem_bytes;
  // An element larger than a whole block still gets a block of its own, so the count is never 0
  // and the take functions can count down from it.
  if (most < 1) most = 1;
  return wanted < most ? wanted : static_cast<unsigned>(most);
}

type_handle *take_handle(context &ctx) {
  if (ctx.tv.S.handles_left == 0) {
    ctx.tv.S.handles = static_cast<type_handle *>(
        store_alloc(ctx, sizeof(type_handle) * ctx.tv.S.handles_per_block));
    ctx.tv.S.handles_left = ctx.tv.S.handles_per_block;
  }
  // The handle's vec is still null here; both callers set it before handing the handle out.
  return &ctx.tv.S.handles[--ctx.tv.S.handles_left];
}

uint32_t *take_words(context &ctx) {
  if (ctx.tv.S.arrays_left == 0) {
    ctx.tv.S.word_arrays = static_cast<uint32_t *>(
        store_alloc(ctx, sizeof(uint32_t) * size_t(ctx.tv.S.nwords) * ctx.tv.S.arrays_per_block));
    ctx.tv.S.arrays_left = ctx.tv.S.arrays_per_block;
  }
  --ctx.tv.S.arrays_left;
  return ctx.tv.S.word_arrays + size_t(ctx.tv.S.arrays_left) * ctx.tv.S.nwords;
}

// A zeroed vector record with its own zeroed words.
type_vector *take_vector(context &ctx) {
  if (ctx.tv.S.recs_left == 0) {
    ctx.tv.S.recs =
        static_cast<type_vector *>(store_alloc(ctx, sizeof(type_vector) * ctx.tv.S.recs_per_block));
    ctx.tv.S.recs_left = ctx.tv.S.recs_per_block;
  }
  type_vector *v = &ctx.tv.S.recs[--ctx.tv.S.recs_left];
  // The zeroes matter: null un_other and clr_result mark the memos as unset, so a fresh record can
  // match no earlier union or clear.
  v->words = take_words(ctx);
  return v;
}

// Word 0 weighs 1 because a weight of 0 would drop it from the key. Words {5, 3, 2} give 5 + 3 + 2
// * 2 = 12. Words 0 and 1 weigh the same, so swapping them keeps the key, and equal keys do not
// prove equal vectors.
uint64_t weight(int i) { return i == 0 ? 1 : uint64_t(i); }

uint64_t key_of(context &ctx, const type_vector *v) {
  uint64_t k = 0;
  for (int i = 0; i < ctx.tv.S.nwords; i++) k += weight(i) * v->words[i];
  return k;
}

uint32_t first_word_of(context &ctx, const type_vector *v) {
  for (int i = 0; i < ctx.tv.S.nwords; i++)
    if (v->words[i] != 0) return static_cast<uint32_t>(i);
  // Also 0 for an all-zero vector, so words[first_word] can be read in every case; emptiness needs
  // a look at word 0 as well.
  return 0;
}

int words_of_bits(context &ctx, int nb) {
  if (nb <= 0) return 0;
  // Rounds up to whole words: 33 bits give 2 words. Callers therefore also touch the bits beyond
  // nb in the last word.
  int k = (nb - 1) / 32 + 1;
  return k < ctx.tv.S.nwords ? k : ctx.tv.S.nwords;
}

int clamp_words(context &ctx, int nw) {
  return nw < 0 ? 0 : (nw < ctx.tv.S.nwords ? nw : ctx.tv.S.nwords);
}

void check_bit(context &ctx, int bit) {
  if (bit < 0 || bit >= ctx.tv.S.nbits) fault("compiler error: type bit %d out of range\n", bit);
}

bool bit_set(const type_vector *v, int bit) { return (v->words[bit >> 5] >> (bit & 31)) & 1u; }

// The bits of [a, e) that fall into word i.
uint32_t range_mask(int i, int a, int e) {
  // For word 1 and the range [40, 70), lo becomes 40 and hi 64, so 24 ones are shifted up by 8:
  // 0xFFFFFF00.
  int lo = i * 32, hi = lo + 32;
  if (a > lo) lo = a;
  if (e < hi) hi = e;
  if (lo >= hi) return 0;
  int n = hi - lo;
  // A full word is handled apart because shifting a 32-bit value by 32 is undefined.
  uint32_t m = n == 32 ? ~0u : ((1u << n) - 1);
  return m << (lo - i * 32);
}

// The bit group [*a, *e) of a type code.
void code_range(context &ctx, int code, int *a, int *e) {
  if (code >= 0) {
    if (static_cast<size_t>(code) >= ctx.tv.S.groups.size())
      fault("compiler error: type code %d unknown\n", code);
    *a = ctx.tv.S.groups[code].first;
    *e = ctx.tv.S.groups[code].first + ctx.tv.S.groups[code].count;
    // Callers index words straight from these bounds, so a group must lie inside the vector. An
    // empty group (*a == *e) is allowed, and they test for it.
    if (*a < 0 || *e > ctx.tv.S.nbits || *a > *e)
      fault("compiler error: bits of type code %d out of range\n", code);
    return;
  }
  switch (code) {
    case TvAnyValue:
      *a = 0;
      *e = ctx.tv.S.value_bits;
      return;
    case TvEmpty:
      *a = 0;
      *e = 0;
      return;
    case TvVariable:
      *a = ctx.tv.S.value_bits;
      *e = ctx.tv.S.full_bits;
      return;
    default: fault("compiler error: type code %d unknown\n", code);
  }
}

// ---- the table ----

unsigned bucket_index(uint64_t key, unsigned shift, unsigned rounds, unsigned nbuckets) {
  // The product spreads the key over 64 bits and the loop folds its upper bits into the low ones
  // that the mask keeps. With 256 buckets, shift is 8 and rounds 5, so h >> 8 to h >> 40 are
  // folded in. The mask needs a power of two for nbuckets.
  uint64_t h = key * HashMultiplier;
  uint64_t x = h;
  for (unsigned j = 1; j <= rounds; j++) x ^= h >> (j * shift);
  return static_cast<unsigned>(x & (nbuckets - 1));
}

void set_sizes(context &ctx, unsigned nbuckets) {
  ctx.tv.S.nbuckets = nbuckets;
  unsigned s = 0;
  while ((1u << s) < nbuckets) s++;
  ctx.tv.S.shift = s;
  // The largest shift in bucket_index is rounds * s, at most 32 + s. As s is at most 31, it stays
  // below 64, where a shift of a 64-bit value would be undefined.
  ctx.tv.S.rounds = 32 / s + 1;
}

// True when a sorts after b by (first_word, first nonzero word).
bool sorts_after(const type_vector *a, const type_vector *b) {
  // A cheap partial order that reads one word of each vector. Different vectors can tie, so a tie
  // still needs the full comparison made in tv_intern.
  if (a->first_word != b->first_word) return a->first_word > b->first_word;
  return a->words[a->first_word] > b->words[b->first_word];
}

void insert_sorted(context &ctx, type_vector **link, type_vector *v) {
  while (*link != nullptr && !sorts_after(*link, v)) link = &(*link)->next;
  // No search for an equal vector: the records come from the old table, where they were already
  // distinct.
  v->next = *link;
  *link = v;
  ctx.tv.S.count++;
}

void double_table(context &ctx) {
  type_vector **old = ctx.tv.S.buckets;
  unsigned old_n = ctx.tv.S.nbuckets;
  set_sizes(ctx, old_n * 2);
  ctx.tv.S.buckets =
      static_cast<type_vector **>(checked_alloc(sizeof(type_vector *) * size_t(ctx.tv.S.nbuckets)));
  // insert_sorted counts each vector again as it is relinked.
  ctx.tv.S.count = 0;
  for (unsigned b = 0; b < old_n; b++) {
    for (type_vector *v = old[b]; v != nullptr;) {
      // Read before the insertion, which overwrites v->next. The records themselves do not move,
      // so handles and memos pointing at them stay valid.
      type_vector *next = v->next;
      insert_sorted(
          ctx,
          &ctx.tv.S
               .buckets[bucket_index(v->key, ctx.tv.S.shift, ctx.tv.S.rounds, ctx.tv.S.nbuckets)],
          v);
      v = next;
    }
  }
  free(old);
}

// The table's vector with the candidate's words: the candidate itself when it
// is new (it then belongs to the table).
type_vector *tv_intern(context &ctx, type_vector *c) {
  // Doubling comes before the bucket is looked up, since it replaces the array that link points
  // into and changes every index. It starts once chains average more than one vector, and chains
  // simply grow once max_buckets is reached.
  if (ctx.tv.S.count > ctx.tv.S.nbuckets && ctx.tv.S.nbuckets < ctx.tv.S.max_buckets)
    double_table(ctx);
  type_vector **link =
      &ctx.tv.S.buckets[bucket_index(c->key, ctx.tv.S.shift, ctx.tv.S.rounds, ctx.tv.S.nbuckets)];
  const uint32_t cw = c->words[c->first_word];
  for (type_vector *v = *link; v != nullptr; link = &v->next, v = v->next) {
    if (v == c) return v;
    // The chain is sorted, so no equal vector can follow, and link already stands at the place
    // where c belongs.
    if (sorts_after(v, c)) break;
    // The cheap tests run first, so memcmp is reached mostly for real matches; it alone decides
    // equality.
    if (v->first_word == c->first_word && v->words[v->first_word] == cw && v->key == c->key &&
        memcmp(v->words, c->words, sizeof(uint32_t) * ctx.tv.S.nwords) == 0)
      return v;
  }
  c->next = *link;
  *link = c;
  ctx.tv.S.count++;
  return c;
}

// ---- building results ----

type_vector *begin_build(context &ctx, const type_vector *src) {
  // There is one scratch vector, so a build must reach finish_build before the next one begins.
  // Working on a copy keeps src, which other handles may share, unchanged.
  type_vector *t = ctx.tv.S.scratch;
  memcpy(t->words, src->words, sizeof(uint32_t) * ctx.tv.S.nwords);
  t->key = src->key;
  t->first_word = src->first_word;
  return t;
}

void put_word(type_vector *t, int i, uint32_t w) {
  uint32_t old = t->words[i];
  if (old == w) return;
  // Updates the key without rereading the vector: changing word 2 from 1 to 4 adds 2 * 4 - 2 * 1 =
  // 6. Unsigned wraparound keeps this equal to key_of's sum.
  t->key = t->key - weight(i) * old + weight(i) * w;
  t->words[i] = w;
}

type_vector *finish_build(context &ctx) {
  type_vector *t = ctx.tv.S.scratch;
  // The changed words may have moved the first nonzero one, and tv_intern sorts and compares by
  // it.
  t->first_word = first_word_of(ctx, t);
  type_vector *r = tv_intern(ctx, t);
  // A new vector now belongs to the table and must not be written again, so scratch gets a fresh
  // record. When an equal vector existed, scratch is reused and nothing is allocated.
  if (r == t) ctx.tv.S.scratch = take_vector(ctx);
  return r;
}

unsigned bit_memo_index(const type_vector *v, int bit) {
  // Different pairs may share an entry and then displace each other; flip_bit checks both vector
  // and bit, so a collision costs only a rebuild.
  return ((unsigned(bit) * 31153u) ^ unsigned(reinterpret_cast<uintptr_t>(v) >> 4)) & 0xFFFFu;
}

type_vector *fixed_vector(context &ctx, uint32_t fill) {
  type_vector *v = take_vector(ctx);
  // With all ones, the bits from nbits up to the end of the last word are set too, so readers must
  // bound their ranges. These vectors bypass tv_intern, which keeps them outside the table.
  for (int i = 0; i < ctx.tv.S.nwords; i++) v->words[i] = fill;
  v->key = key_of(ctx, v);
  v->first_word = first_word_of(ctx, v);
  return v;
}

void report_sizes_start(context &ctx) {
  fprintf(stderr, "tv-init: nrttyp: %d n-tvtbl-bkts: %u\n", ctx.tv.S.nbits, ctx.tv.S.nbuckets);
  printf("tv-init: hash-mask: %08x hash-upper: %08x hash-shifts: %u hash-upper-shift: %u\n",
         ctx.tv.S.nbuckets - 1, 0u - ctx.tv.S.nbuckets, ctx.tv.S.rounds, ctx.tv.S.shift);
  printf("n-tvs-per-pool: %u n-ents-per-pool: %u n-vects-per-pool: %u n-auras-per-pool: %u\n",
         ctx.tv.S.handles_per_block, ctx.tv.S.recs_per_block, ctx.tv.S.arrays_per_block,
         ctx.tv.S.recs_per_block);
  printf("n-rttyp-bits: %d n-rttyp-vords: %d\nn-vect-bytes: %d sizeof-vord: %d\n", ctx.tv.S.nbits,
         ctx.tv.S.nwords, 4 * ctx.tv.S.nwords, 4);
}

}  // namespace

// ---- set-up ----

void tv_init(context &ctx, bool infer_on, int value_bits, int nbits, const tv_config &cfg) {
  if (nbits < 1 || value_bits < 1 || value_bits > nbits)
    fault("compiler error: type vectors of %d bits with %d value bits\n", nbits, value_bits);
  // double_table can no longer free this array once it is replaced, so it joins the blocks and
  // goes with tv_release.
  if (ctx.tv.S.buckets != nullptr)
    ctx.tv.S.blocks.push_back(ctx.tv.S.buckets);  // the old store is abandoned
  ctx.tv.S.ready = true;
  ctx.tv.S.infer_on = infer_on;
  ctx.tv.S.nbits = nbits;
  ctx.tv.S.nwords = (nbits - 1) / 32 + 1;
  ctx.tv.S.value_bits = value_bits;
  ctx.tv.S.value_words = (value_bits - 1) / 32 + 1;
  // With 70 value bits there are 3 value words, rest is 70 - 64 = 6 and the mask is 0x3F.
  int rest = value_bits - 32 * (ctx.tv.S.value_words - 1);
  ctx.tv.S.value_mask = rest == 32 ? ~0u : ((1u << rest) - 1);
  ctx.tv.S.full_bits = cfg.full_bits < 0 ? nbits : cfg.full_bits;
  if (ctx.tv.S.full_bits < value_bits || ctx.tv.S.full_bits > nbits)
    fault("compiler error: variable bits end at %d of %d\n", ctx.tv.S.full_bits, nbits);
  ctx.tv.S.verbosity = cfg.verbosity;
  ctx.tv.S.changes = cfg.changes;
  ctx.tv.S.groups = cfg.groups;
  // 2^31 is the largest power of two an unsigned holds; doubling past it would give 0 buckets.
  ctx.tv.S.max_buckets = cfg.max_buckets < (1u << 31) ? cfg.max_buckets : (1u << 31);

  // Eight buckets per type bit, rounded up to a power of two and at least 256: 100 bits ask for
  // 800 and get 1024.
  uint64_t want = uint64_t(8) * uint64_t(nbits);
  unsigned b = 256;
  while (b < want && b < (1u << 31)) b <<= 1;
  set_sizes(ctx, b);
  ctx.tv.S.handles_per_block = per_block(sizeof(type_handle), b);
  ctx.tv.S.recs_per_block = per_block(sizeof(type_vector), 2 * b);
  ctx.tv.S.arrays_per_block = per_block(sizeof(uint32_t) * size_t(ctx.tv.S.nwords), 2 * b);
  if (ctx.tv.S.verbosity > 3) report_sizes_start(ctx);

  // One int per type bit, enough for tv_rng_get to list a full vector.
  ctx.tv.S.range_buf = static_cast<int *>(store_alloc(ctx, sizeof(int) * size_t(nbits)));
  ctx.tv.S.buckets =
      static_cast<type_vector **>(checked_alloc(sizeof(type_vector *) * size_t(ctx.tv.S.nbuckets)));
  ctx.tv.S.count = 0;
  // Makes the next take start new blocks. After a restart the old word arrays may have another
  // length, so their remainder cannot be used.
  ctx.tv.S.handles_left = ctx.tv.S.recs_left = ctx.tv.S.arrays_left = 0;

  ctx.tv.S.initial = fixed_vector(ctx, infer_on ? 0u : ~0u);
  if (ctx.tv.S.verbosity > 3)
    printf("tv-init: nrttyp: %d nints(nrttyp): %d\n", ctx.tv.S.nbits, ctx.tv.S.nwords);
  // With inference off, empty needs its own all-zero object. Initial and universal then hold the
  // same words but remain two objects, so pointer tests tell them apart.
  ctx.tv.S.empty = infer_on ? ctx.tv.S.initial : fixed_vector(ctx, 0u);
  ctx.tv.S.universal = fixed_vector(ctx, ~0u);
  ctx.tv.S.scratch = take_vector(ctx);

  ctx.tv.S.bit_memo =
      static_cast<bit_memo_entry *>(store_alloc(ctx, sizeof(bit_memo_entry) * BitMemoSize));
  ctx.tv.S.alc_calls = 0;
}

void tv_release(context &ctx) {
  for (void *p : ctx.tv.S.blocks) free(p);
  ctx.tv.S.blocks.clear();
  // The current bucket array is not among the blocks, so it is freed separately. The reset below
  // also clears ready, so a later tv_new_handle faults.
  free(ctx.tv.S.buckets);
  ctx.tv.S = tv_state();
}

tv_info tv_get_info(context &ctx) {
  return {ctx.tv.S.nbits,     ctx.tv.S.nwords,     ctx.tv.S.value_bits, ctx.tv.S.value_words,
          ctx.tv.S.full_bits, ctx.tv.S.value_mask, ctx.tv.S.nbuckets,   ctx.tv.S.count};
}

type_vector *tv_initial(context &ctx) { return ctx.tv.S.initial; }
type_vector *tv_empty(context &ctx) { return ctx.tv.S.empty; }
type_vector *tv_universal(context &ctx) { return ctx.tv.S.universal; }

type_handle *tv_new_handle(context &ctx) {
  if (!ctx.tv.S.ready) fault("compiler error: type vectors used before they are set up\n");
  type_handle *h = take_handle(ctx);
  h->vec = ctx.tv.S.initial;
  return h;
}

type_handle *tv_alc_set(context &ctx) {
  if (!ctx.tv.S.ready) fault("compiler error: type vectors used before they are set up\n");
  if (++ctx.tv.S.alc_calls > 1)
    fault("Internal compiler error: tv-alc-set: ncalls: %d.\n", ctx.tv.S.alc_calls);
  type_handle *h = take_handle(ctx);
  h->vec = ctx.tv.S.universal;
  return h;
}

// ---- single bits and type codes ----

void tv_set_empty(context &ctx, type_handle *h) { h->vec = ctx.tv.S.empty; }

namespace {

// h's vector v with bit turned over (set when clear, clear when set),
// through the memo of single-bit changes.
void flip_bit(context &ctx, type_handle *h, type_vector *v, int bit) {
  bit_memo_entry *e = &ctx.tv.S.bit_memo[bit_memo_index(v, bit)];
  // A hit needs no check of the words, because neither the source vector nor the remembered result
  // ever changes.
  if (e->vec == v && e->bit == bit && e->result != nullptr) {
    h->vec = e->result;
    return;
  }
  e->vec = v;
  e->bit = bit;
  e->result = nullptr;
  type_vector *t = begin_build(ctx, v);
  put_word(t, bit >> 5, t->words[bit >> 5] ^ (1u << (bit & 31)));
  e->result = h->vec = finish_build(ctx);
}

}  // namespace

void tv_set_bit(context &ctx, type_handle *h, int bit) {
  check_bit(ctx, bit);
  type_vector *v = h->vec;
  // The pointer test spares reading the words of the universal vector; other vectors with the bit
  // set stop at bit_set.
  if (v == ctx.tv.S.universal || bit_set(v, bit)) return;
  flip_bit(ctx, h, v, bit);
}

void tv_clr_bit(context &ctx, type_handle *h, int bit) {
  check_bit(ctx, bit);
  type_vector *v = h->vec;
  if (!bit_set(v, bit)) return;
  flip_bit(ctx, h, v, bit);
}

void tv_add_type(context &ctx, type_handle *h, int code) {
  if (code == TvEmpty) return;
  type_vector *v = h->vec;
  if (code == TvAnyValue) {
    // Builds without first testing for a change. An h on a fixed vector thus ends on a table
    // vector even when no bit is added, and tv_is_initial then answers false.
    type_vector *t = begin_build(ctx, v);
    int last = ctx.tv.S.value_words - 1;
    for (int i = 0; i < last; i++) put_word(t, i, ~0u);
    // Only the value bits of the last word are added; variable bits sharing that word keep their
    // state.
    put_word(t, last, t->words[last] | ctx.tv.S.value_mask);
    h->vec = finish_build(ctx);
    return;
  }
  int a, e;
  code_range(ctx, code, &a, &e);
  if (v == ctx.tv.S.universal || a >= e) return;
  int w0 = a >> 5, w1 = (e - 1) >> 5;
  int i = w0;
  while (i <= w1) {
    uint32_t m = range_mask(i, a, e);
    // Skips words that already hold their part of the group, so the build below starts at the
    // first one lacking a bit.
    if ((v->words[i] & m) != m) break;
    i++;
  }
  if (i > w1) return;  // every bit is there
  type_vector *t = begin_build(ctx, v);
  for (; i <= w1; i++) put_word(t, i, t->words[i] | range_mask(i, a, e));
  h->vec = finish_build(ctx);
}

int tv_has_type(context &ctx, type_handle *h, int code, bool clear) {
  int a, e;
  code_range(ctx, code, &a, &e);
  int found = 0;
  for (int i = a >> 5; a < e && i <= (e - 1) >> 5; i++) {
    uint32_t w = h->vec->words[i] & range_mask(i, a, e);
    while (w != 0) {
      int bit = i * 32 + __builtin_ctz(w);
      w &= w - 1;
      found = 1;
      if (!clear) return 1;
      // Replaces h->vec once per bit, interning each step. The loop stays correct because w is a
      // copy and clearing touches only the current word, not those read later.
      tv_clr_bit(ctx, h, bit);
    }
  }
  return found;
}

int tv_has_other(context &ctx, type_handle *h, int code) {
  int a, e;
  code_range(ctx, code, &a, &e);
  const uint32_t *w = h->vec->words;
  // Looks below the group, then from its end to full_bits. For a group [32, 40) and full_bits 100
  // that is word 0, then words 1 to 3. TvEmpty gives a = e = 0, so any bit below full_bits counts.
  for (int i = 0; a > 0 && i <= (a - 1) >> 5; i++)
    if (w[i] & range_mask(i, 0, a)) return 1;
  for (int i = e >> 5; e < ctx.tv.S.full_bits && i <= (ctx.tv.S.full_bits - 1) >> 5; i++)
    if (w[i] & range_mask(i, e, ctx.tv.S.full_bits)) return 1;
  return 0;
}

// Compares content, so it also recognizes an empty set that was computed and lives in the table.
// first_word alone is not enough: it is 0 as well when word 0 holds bits.
int tv_is_empty(const type_handle *h) { return h->vec->first_word == 0 && h->vec->words[0] == 0; }

int tv_is_initial(context &ctx, const type_handle *h) { return h->vec == ctx.tv.S.initial; }

// ---- unions and the like ----

uint32_t tv_union(context &ctx, type_handle *h, type_handle *g, int nw) {
  nw = clamp_words(ctx, nw);
  type_vector *v = h->vec, *w = g->vec;
  // The memo sits on h's vector and remembers only its latest partner. Both vectors are immutable,
  // so it cannot go stale, but the word count must match too.
  if (v->un_other == w && v->un_words == nw) {
    h->vec = v->un_result;
    return v->un_changes;
  }
  v->un_other = w;
  v->un_words = nw;
  // Records "no change" in advance, so the early return below leaves a correct memo; a real change
  // overwrites it after the build.
  v->un_result = v;
  v->un_changes = 0;
  int i = 0;
  while (i < nw && (w->words[i] & ~v->words[i]) == 0) i++;
  if (i == nw) return 0;
  type_vector *t = begin_build(ctx, v);
  uint32_t changed = 0;
  for (; i < nw; i++) {
    uint32_t x = v->words[i] | w->words[i];
    if (x != v->words[i]) {
      put_word(t, i, x);
      // Counts words, not bits: gaining bits 3 and 7 of the same word adds 1.
      changed++;
    }
  }
  type_vector *r = finish_build(ctx);
  v->un_result = r;
  v->un_changes = changed;
  h->vec = r;
  return changed;
}

void tv_merge_words(context &ctx, type_handle *h, type_handle *g, int nw) {
  type_vector *v = h->vec, *w = g->vec;
  if (w == v || w == ctx.tv.S.initial || w == ctx.tv.S.empty) return;
  if (v == ctx.tv.S.empty || v == ctx.tv.S.initial) {
    // Shares g's whole vector, including words at and above nw, where tv_union would have left h
    // as it was.
    h->vec = w;
    return;
  }
  tv_union(ctx, h, g, nw);
}

uint32_t tv_merge_words_count(context &ctx, type_handle *h, type_handle *g, int nw) {
  type_vector *w = g->vec;
  if (w == h->vec || w == ctx.tv.S.initial || w == ctx.tv.S.empty) return 0;
  // An empty h goes through the union as well, since the caller needs the number of changed words.
  uint32_t n = tv_union(ctx, h, g, nw);
  if (ctx.tv.S.changes != nullptr) *ctx.tv.S.changes += n;
  return n;
}

void tv_merge(context &ctx, type_handle *h, type_handle *g, int nb) {
  tv_merge_words(ctx, h, g, words_of_bits(ctx, nb));
}

uint32_t tv_merge_count(context &ctx, type_handle *h, type_handle *g, int nb) {
  return tv_merge_words_count(ctx, h, g, words_of_bits(ctx, nb));
}

uint32_t tv_union_values(context &ctx, type_handle *h, type_handle *g) {
  type_vector *v = h->vec, *w = g->vec;
  // The last word is compared whole, so a difference in its non-value bits alone passes this test;
  // the masked loop then finds nothing and answers 0.
  if (v == w || memcmp(v->words, w->words, sizeof(uint32_t) * ctx.tv.S.value_words) == 0) return 0;
  type_vector *t = begin_build(ctx, v);
  uint32_t changed = 0;
  int last = ctx.tv.S.value_words - 1;
  for (int i = 0; i <= last; i++) {
    uint32_t add = i == last ? (w->words[i] & ctx.tv.S.value_mask) : w->words[i];
    uint32_t x = v->words[i] | add;
    if (x != v->words[i]) {
      put_word(t, i, x);
      changed++;
    }
  }
  h->vec = finish_build(ctx);
  return changed;
}

void tv_intersect(context &ctx, type_handle *h, type_handle *g, int nw) {
  nw = clamp_words(ctx, nw);
  type_vector *v = h->vec, *w = g->vec;
  type_vector *t = begin_build(ctx, v);
  // Neither memo nor shortcut: each call interns its result, even when no word changes.
  for (int i = 0; i < nw; i++) put_word(t, i, v->words[i] & w->words[i]);
  h->vec = finish_build(ctx);
}

void tv_copy_low(context &ctx, type_handle *h, type_handle *g, int nb) {
  int k = words_of_bits(ctx, nb);
  type_vector *w = g->vec;
  type_vector *t = begin_build(ctx, h->vec);
  // Copies whole words: nb = 40 also takes bits 40 to 63 from g.
  for (int i = 0; i < k; i++) put_word(t, i, w->words[i]);
  h->vec = finish_build(ctx);
}

void tv_clr_range(context &ctx, type_handle *h, int nb) {
  int k = nb <= 0 ? 0 : (nb - 1) / 32 + 1;
  if (k >= ctx.tv.S.nwords) {
    // Uses the fixed object rather than an equal table vector, so tv_is_initial holds afterwards.
    h->vec = ctx.tv.S.initial;
    return;
  }
  type_vector *v = h->vec;
  // The null test is needed because a fresh record has clr_words 0, which would match k = 0 and
  // put a null vector into h.
  if (v->clr_result != nullptr && v->clr_words == k) {
    h->vec = v->clr_result;
    return;
  }
  if (memcmp(v->words, ctx.tv.S.initial->words, sizeof(uint32_t) * k) == 0) return;
  // The cleared words take the initial vector's words: all 0 with inference
  // on, all ones with it off, so that a cleared slot still reads as any type.
  type_vector *t = begin_build(ctx, v);
  for (int i = 0; i < k; i++) put_word(t, i, ctx.tv.S.initial->words[i]);
  type_vector *r = finish_build(ctx);
  v->clr_result = r;
  v->clr_words = k;
  h->vec = r;
}

const int *tv_rng_get(context &ctx, const type_handle *h, int lo, int hi, int *count) {
  if (lo < 0) lo = 0;
  // Keeps out the bits above nbits - 1 that the all-ones vectors carry, and bounds the results by
  // the buffer's length.
  if (hi > ctx.tv.S.nbits - 1) hi = ctx.tv.S.nbits - 1;
  *count = 0;
  if (hi < lo) return nullptr;
  const uint32_t *w = h->vec->words;
  int n = 0;
  for (int i = lo >> 5; i <= hi >> 5; i++) {
    uint32_t x = w[i] & range_mask(i, lo, hi + 1);
    while (x != 0) {
      if (n >= ctx.tv.S.nbits) fault("tv-rng-get: max (%d) exceeded\n", ctx.tv.S.nbits);
      // Taking the lowest bit each time gives ascending order: 0b1010 in word 1 yields 33, then
      // 35.
      ctx.tv.S.range_buf[n++] = i * 32 + __builtin_ctz(x);
      x &= x - 1;
    }
  }
  *count = n;
  // A valid range without set bits also ends here, with a non-null buffer and *count 0, so callers
  // should go by the count.
  return ctx.tv.S.range_buf;
}

uint32_t tv_word(context &ctx, const type_handle *h, int i) {
  if (i < 0 || i >= ctx.tv.S.nwords) fault("compiler error: type word %d out of range\n", i);
  return h->vec->words[i];
}

void store_union(context &ctx, type_handle *const *dst, type_handle *const *src, int lo, int hi) {
  for (int i = lo; i <= hi; i++) {
    type_vector *w = src[i]->vec;
    // Covers whole value words: with 70 value bits, bits 70 to 95 are merged too, unlike in
    // tv_union_values, which masks them off.
    if (w != dst[i]->vec && w != ctx.tv.S.initial && w != ctx.tv.S.empty)
      tv_union(ctx, dst[i], src[i], ctx.tv.S.value_words);
  }
}

// ---- the table, for checks and statistics ----

void tv_stats(context &ctx, int first, int bound, FILE *out) {
  int *len = static_cast<int *>(calloc(ctx.tv.S.nbuckets, sizeof(int)));
  // Statistics are optional, so failing here gives up the report and lets the run go on.
  if (len == nullptr) {
    fprintf(stderr, "tv_stats cannot allocate %u buckets\n", ctx.tv.S.nbuckets);
    return;
  }
  long total = 0;
  for (unsigned b = 0; b < ctx.tv.S.nbuckets; b++) {
    for (type_vector *v = ctx.tv.S.buckets[b]; v != nullptr; v = v->next) len[b]++;
    total += len[b];
  }
  fprintf(out, "tv-stats:  total-vects: %ld\n", total);
  if (first >= 0) {
    // A negative or too large bound means the whole table; a first at or past the end prints no
    // chain.
    unsigned end =
        bound < 0 || unsigned(bound) > ctx.tv.S.nbuckets ? ctx.tv.S.nbuckets : unsigned(bound);
    for (unsigned b = unsigned(first); b < end; b++) {
      if (len[b] == 0) continue;
      fprintf(out, "bkt %u <%d>:\n", b, len[b]);
      for (type_vector *v = ctx.tv.S.buckets[b]; v != nullptr; v = v->next) {
        fprintf(out, "%u %016llx [ ", v->first_word, static_cast<unsigned long long>(v->key));
        for (int i = 0; i < ctx.tv.S.nwords; i++) fprintf(out, "%x ", v->words[i]);
        fprintf(out, "]\n");
      }
    }
  }
  fprintf(out, "n-tvtbl-bkts: %u\nend tv-stats\n", ctx.tv.S.nbuckets);
  free(len);
}

type_vector *tv_chain(context &ctx, unsigned bucket) {
  return bucket < ctx.tv.S.nbuckets ? ctx.tv.S.buckets[bucket] : nullptr;
}

unsigned tv_bucket_of(uint64_t key, unsigned buckets) {
  // Derives shift and rounds as set_sizes does, so the answer matches the store's own placement
  // when given its bucket count.
  unsigned s = 0;
  while ((1u << s) < buckets) s++;
  return bucket_index(key, s, 32 / s + 1, buckets);
}

}  // namespace tarkc
