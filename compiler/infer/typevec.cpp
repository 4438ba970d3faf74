// The type-vector store: interning of type-bit vectors, their operations and
// memos (the idea and the invariants are in typevec.h).
#include "compiler/infer/typevec.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace tarkc {

namespace {

struct bit_memo_entry {
  type_vector *vec;
  type_vector *result;
  int bit;
};

constexpr unsigned BitMemoSize = 65536;
constexpr uint64_t HashMultiplier = 0x20C49BA5E353F7CFull;
// Blocks of handles, vector records and word arrays hold at most this many
// bytes (a word array of a large layout times 2B would not fit in memory).
constexpr size_t MaxBlockBytes = size_t(4) << 20;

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

tv_state S;

[[noreturn]] void fault(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void fault(const char *fmt, ...) {
  fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  exit(1);
}

// Zeroed memory from the allocation service, whose sizes are unsigned.
void *checked_alloc(size_t bytes) {
  if (bytes > UINT_MAX) {
    fprintf(stderr, "alloc(%zu): out of memory\n", bytes);
    exit(1);
  }
  return support::alloc(static_cast<unsigned>(bytes));
}

// A block of the store, kept until tv_release.
void *store_alloc(size_t bytes) {
  void *p = checked_alloc(bytes);
  S.blocks.push_back(p);
  return p;
}

unsigned per_block(size_t elem_bytes, unsigned wanted) {
  size_t most = MaxBlockBytes / elem_bytes;
  if (most < 1) most = 1;
  return wanted < most ? wanted : static_cast<unsigned>(most);
}

type_handle *take_handle() {
  if (S.handles_left == 0) {
    S.handles = static_cast<type_handle *>(store_alloc(sizeof(type_handle) * S.handles_per_block));
    S.handles_left = S.handles_per_block;
  }
  return &S.handles[--S.handles_left];
}

uint32_t *take_words() {
  if (S.arrays_left == 0) {
    S.word_arrays = static_cast<uint32_t *>(
        store_alloc(sizeof(uint32_t) * size_t(S.nwords) * S.arrays_per_block));
    S.arrays_left = S.arrays_per_block;
  }
  --S.arrays_left;
  return S.word_arrays + size_t(S.arrays_left) * S.nwords;
}

// A zeroed vector record with its own zeroed words.
type_vector *take_vector() {
  if (S.recs_left == 0) {
    S.recs = static_cast<type_vector *>(store_alloc(sizeof(type_vector) * S.recs_per_block));
    S.recs_left = S.recs_per_block;
  }
  type_vector *v = &S.recs[--S.recs_left];
  v->words = take_words();
  return v;
}

uint64_t weight(int i) { return i == 0 ? 1 : uint64_t(i); }

uint64_t key_of(const type_vector *v) {
  uint64_t k = 0;
  for (int i = 0; i < S.nwords; i++) k += weight(i) * v->words[i];
  return k;
}

uint32_t first_word_of(const type_vector *v) {
  for (int i = 0; i < S.nwords; i++)
    if (v->words[i] != 0) return static_cast<uint32_t>(i);
  return 0;
}

int words_of_bits(int nb) {
  if (nb <= 0) return 0;
  int k = (nb - 1) / 32 + 1;
  return k < S.nwords ? k : S.nwords;
}

int clamp_words(int nw) { return nw < 0 ? 0 : (nw < S.nwords ? nw : S.nwords); }

void check_bit(int bit) {
  if (bit < 0 || bit >= S.nbits) fault("compiler error: type bit %d out of range\n", bit);
}

bool bit_set(const type_vector *v, int bit) { return (v->words[bit >> 5] >> (bit & 31)) & 1u; }

// The bits of [a, e) that fall into word i.
uint32_t range_mask(int i, int a, int e) {
  int lo = i * 32, hi = lo + 32;
  if (a > lo) lo = a;
  if (e < hi) hi = e;
  if (lo >= hi) return 0;
  int n = hi - lo;
  uint32_t m = n == 32 ? ~0u : ((1u << n) - 1);
  return m << (lo - i * 32);
}

// The bit group [*a, *e) of a type code.
void code_range(int code, int *a, int *e) {
  if (code >= 0) {
    if (static_cast<size_t>(code) >= S.groups.size())
      fault("compiler error: type code %d unknown\n", code);
    *a = S.groups[code].first;
    *e = S.groups[code].first + S.groups[code].count;
    if (*a < 0 || *e > S.nbits || *a > *e)
      fault("compiler error: bits of type code %d out of range\n", code);
    return;
  }
  switch (code) {
    case TvAnyValue:
      *a = 0;
      *e = S.value_bits;
      return;
    case TvEmpty:
      *a = 0;
      *e = 0;
      return;
    case TvVariable:
      *a = S.value_bits;
      *e = S.full_bits;
      return;
    default: fault("compiler error: type code %d unknown\n", code);
  }
}

// ---- the table ----

unsigned bucket_index(uint64_t key, unsigned shift, unsigned rounds, unsigned nbuckets) {
  uint64_t h = key * HashMultiplier;
  uint64_t x = h;
  for (unsigned j = 1; j <= rounds; j++) x ^= h >> (j * shift);
  return static_cast<unsigned>(x & (nbuckets - 1));
}

void set_sizes(unsigned nbuckets) {
  S.nbuckets = nbuckets;
  unsigned s = 0;
  while ((1u << s) < nbuckets) s++;
  S.shift = s;
  S.rounds = 32 / s + 1;
}

// True when a sorts after b by (first_word, first nonzero word).
bool sorts_after(const type_vector *a, const type_vector *b) {
  if (a->first_word != b->first_word) return a->first_word > b->first_word;
  return a->words[a->first_word] > b->words[b->first_word];
}

void insert_sorted(type_vector **link, type_vector *v) {
  while (*link != nullptr && !sorts_after(*link, v)) link = &(*link)->next;
  v->next = *link;
  *link = v;
  S.count++;
}

void double_table() {
  type_vector **old = S.buckets;
  unsigned old_n = S.nbuckets;
  set_sizes(old_n * 2);
  S.buckets =
      static_cast<type_vector **>(checked_alloc(sizeof(type_vector *) * size_t(S.nbuckets)));
  S.count = 0;
  for (unsigned b = 0; b < old_n; b++) {
    for (type_vector *v = old[b]; v != nullptr;) {
      type_vector *next = v->next;
      insert_sorted(&S.buckets[bucket_index(v->key, S.shift, S.rounds, S.nbuckets)], v);
      v = next;
    }
  }
  free(old);
}

// The table's vector with the candidate's words: the candidate itself when it
// is new (it then belongs to the table).
type_vector *tv_intern(type_vector *c) {
  if (S.count > S.nbuckets && S.nbuckets < S.max_buckets) double_table();
  type_vector **link = &S.buckets[bucket_index(c->key, S.shift, S.rounds, S.nbuckets)];
  const uint32_t cw = c->words[c->first_word];
  for (type_vector *v = *link; v != nullptr; link = &v->next, v = v->next) {
    if (v == c) return v;
    if (sorts_after(v, c)) break;
    if (v->first_word == c->first_word && v->words[v->first_word] == cw && v->key == c->key &&
        memcmp(v->words, c->words, sizeof(uint32_t) * S.nwords) == 0)
      return v;
  }
  c->next = *link;
  *link = c;
  S.count++;
  return c;
}

// ---- building results ----

type_vector *begin_build(const type_vector *src) {
  type_vector *t = S.scratch;
  memcpy(t->words, src->words, sizeof(uint32_t) * S.nwords);
  t->key = src->key;
  t->first_word = src->first_word;
  return t;
}

void put_word(type_vector *t, int i, uint32_t w) {
  uint32_t old = t->words[i];
  if (old == w) return;
  t->key = t->key - weight(i) * old + weight(i) * w;
  t->words[i] = w;
}

type_vector *finish_build() {
  type_vector *t = S.scratch;
  t->first_word = first_word_of(t);
  type_vector *r = tv_intern(t);
  if (r == t) S.scratch = take_vector();
  return r;
}

unsigned bit_memo_index(const type_vector *v, int bit) {
  return ((unsigned(bit) * 31153u) ^ unsigned(reinterpret_cast<uintptr_t>(v) >> 4)) & 0xFFFFu;
}

type_vector *fixed_vector(uint32_t fill) {
  type_vector *v = take_vector();
  for (int i = 0; i < S.nwords; i++) v->words[i] = fill;
  v->key = key_of(v);
  v->first_word = first_word_of(v);
  return v;
}

void report_sizes_start() {
  fprintf(stderr, "tv-init: nrttyp: %d n-tvtbl-bkts: %u\n", S.nbits, S.nbuckets);
  printf("tv-init: hash-mask: %08x hash-upper: %08x hash-shifts: %u hash-upper-shift: %u\n",
         S.nbuckets - 1, 0u - S.nbuckets, S.rounds, S.shift);
  printf("n-tvs-per-pool: %u n-ents-per-pool: %u n-vects-per-pool: %u n-auras-per-pool: %u\n",
         S.handles_per_block, S.recs_per_block, S.arrays_per_block, S.recs_per_block);
  printf("n-rttyp-bits: %d n-rttyp-vords: %d\nn-vect-bytes: %d sizeof-vord: %d\n", S.nbits,
         S.nwords, 4 * S.nwords, 4);
}

}  // namespace

// ---- set-up ----

void tv_init(bool infer_on, int value_bits, int nbits, const tv_config &cfg) {
  if (nbits < 1 || value_bits < 1 || value_bits > nbits)
    fault("compiler error: type vectors of %d bits with %d value bits\n", nbits, value_bits);
  if (S.buckets != nullptr) S.blocks.push_back(S.buckets);  // the old store is abandoned
  S.ready = true;
  S.infer_on = infer_on;
  S.nbits = nbits;
  S.nwords = (nbits - 1) / 32 + 1;
  S.value_bits = value_bits;
  S.value_words = (value_bits - 1) / 32 + 1;
  int rest = value_bits - 32 * (S.value_words - 1);
  S.value_mask = rest == 32 ? ~0u : ((1u << rest) - 1);
  S.full_bits = cfg.full_bits < 0 ? nbits : cfg.full_bits;
  if (S.full_bits < value_bits || S.full_bits > nbits)
    fault("compiler error: variable bits end at %d of %d\n", S.full_bits, nbits);
  S.verbosity = cfg.verbosity;
  S.changes = cfg.changes;
  S.groups = cfg.groups;
  S.max_buckets = cfg.max_buckets < (1u << 31) ? cfg.max_buckets : (1u << 31);

  uint64_t want = uint64_t(8) * uint64_t(nbits);
  unsigned b = 256;
  while (b < want && b < (1u << 31)) b <<= 1;
  set_sizes(b);
  S.handles_per_block = per_block(sizeof(type_handle), b);
  S.recs_per_block = per_block(sizeof(type_vector), 2 * b);
  S.arrays_per_block = per_block(sizeof(uint32_t) * size_t(S.nwords), 2 * b);
  if (S.verbosity > 3) report_sizes_start();

  S.range_buf = static_cast<int *>(store_alloc(sizeof(int) * size_t(nbits)));
  S.buckets =
      static_cast<type_vector **>(checked_alloc(sizeof(type_vector *) * size_t(S.nbuckets)));
  S.count = 0;
  S.handles_left = S.recs_left = S.arrays_left = 0;

  S.initial = fixed_vector(infer_on ? 0u : ~0u);
  if (S.verbosity > 3) printf("tv-init: nrttyp: %d nints(nrttyp): %d\n", S.nbits, S.nwords);
  S.empty = infer_on ? S.initial : fixed_vector(0u);
  S.universal = fixed_vector(~0u);
  S.scratch = take_vector();

  S.bit_memo = static_cast<bit_memo_entry *>(store_alloc(sizeof(bit_memo_entry) * BitMemoSize));
  S.alc_calls = 0;
}

void tv_release() {
  for (void *p : S.blocks) free(p);
  S.blocks.clear();
  free(S.buckets);
  S = tv_state();
}

tv_info tv_get_info() {
  return {S.nbits,     S.nwords,     S.value_bits, S.value_words,
          S.full_bits, S.value_mask, S.nbuckets,   S.count};
}

type_vector *tv_initial() { return S.initial; }
type_vector *tv_empty() { return S.empty; }
type_vector *tv_universal() { return S.universal; }

type_handle *tv_new_handle() {
  if (!S.ready) fault("compiler error: type vectors used before they are set up\n");
  type_handle *h = take_handle();
  h->vec = S.initial;
  return h;
}

type_handle *tv_alc_set() {
  if (!S.ready) fault("compiler error: type vectors used before they are set up\n");
  if (++S.alc_calls > 1) fault("Internal compiler error: tv-alc-set: ncalls: %d.\n", S.alc_calls);
  type_handle *h = take_handle();
  h->vec = S.universal;
  return h;
}

// ---- single bits and type codes ----

void tv_set_empty(type_handle *h) { h->vec = S.empty; }

namespace {

// h's vector v with bit turned over (set when clear, clear when set),
// through the memo of single-bit changes.
void flip_bit(type_handle *h, type_vector *v, int bit) {
  bit_memo_entry *e = &S.bit_memo[bit_memo_index(v, bit)];
  if (e->vec == v && e->bit == bit && e->result != nullptr) {
    h->vec = e->result;
    return;
  }
  e->vec = v;
  e->bit = bit;
  e->result = nullptr;
  type_vector *t = begin_build(v);
  put_word(t, bit >> 5, t->words[bit >> 5] ^ (1u << (bit & 31)));
  e->result = h->vec = finish_build();
}

}  // namespace

void tv_set_bit(type_handle *h, int bit) {
  check_bit(bit);
  type_vector *v = h->vec;
  if (v == S.universal || bit_set(v, bit)) return;
  flip_bit(h, v, bit);
}

void tv_clr_bit(type_handle *h, int bit) {
  check_bit(bit);
  type_vector *v = h->vec;
  if (!bit_set(v, bit)) return;
  flip_bit(h, v, bit);
}

void tv_add_type(type_handle *h, int code) {
  if (code == TvEmpty) return;
  type_vector *v = h->vec;
  if (code == TvAnyValue) {
    type_vector *t = begin_build(v);
    int last = S.value_words - 1;
    for (int i = 0; i < last; i++) put_word(t, i, ~0u);
    put_word(t, last, t->words[last] | S.value_mask);
    h->vec = finish_build();
    return;
  }
  int a, e;
  code_range(code, &a, &e);
  if (v == S.universal || a >= e) return;
  int w0 = a >> 5, w1 = (e - 1) >> 5;
  int i = w0;
  while (i <= w1) {
    uint32_t m = range_mask(i, a, e);
    if ((v->words[i] & m) != m) break;
    i++;
  }
  if (i > w1) return;  // every bit is there
  type_vector *t = begin_build(v);
  for (; i <= w1; i++) put_word(t, i, t->words[i] | range_mask(i, a, e));
  h->vec = finish_build();
}

int tv_has_type(type_handle *h, int code, bool clear) {
  int a, e;
  code_range(code, &a, &e);
  int found = 0;
  for (int i = a >> 5; a < e && i <= (e - 1) >> 5; i++) {
    uint32_t w = h->vec->words[i] & range_mask(i, a, e);
    while (w != 0) {
      int bit = i * 32 + __builtin_ctz(w);
      w &= w - 1;
      found = 1;
      if (!clear) return 1;
      tv_clr_bit(h, bit);
    }
  }
  return found;
}

int tv_has_other(type_handle *h, int code) {
  int a, e;
  code_range(code, &a, &e);
  const uint32_t *w = h->vec->words;
  for (int i = 0; a > 0 && i <= (a - 1) >> 5; i++)
    if (w[i] & range_mask(i, 0, a)) return 1;
  for (int i = e >> 5; e < S.full_bits && i <= (S.full_bits - 1) >> 5; i++)
    if (w[i] & range_mask(i, e, S.full_bits)) return 1;
  return 0;
}

int tv_is_empty(const type_handle *h) { return h->vec->first_word == 0 && h->vec->words[0] == 0; }

int tv_is_initial(const type_handle *h) { return h->vec == S.initial; }

// ---- unions and the like ----

uint32_t tv_union(type_handle *h, type_handle *g, int nw) {
  nw = clamp_words(nw);
  type_vector *v = h->vec, *w = g->vec;
  if (v->un_other == w && v->un_words == nw) {
    h->vec = v->un_result;
    return v->un_changes;
  }
  v->un_other = w;
  v->un_words = nw;
  v->un_result = v;
  v->un_changes = 0;
  int i = 0;
  while (i < nw && (w->words[i] & ~v->words[i]) == 0) i++;
  if (i == nw) return 0;
  type_vector *t = begin_build(v);
  uint32_t changed = 0;
  for (; i < nw; i++) {
    uint32_t x = v->words[i] | w->words[i];
    if (x != v->words[i]) {
      put_word(t, i, x);
      changed++;
    }
  }
  type_vector *r = finish_build();
  v->un_result = r;
  v->un_changes = changed;
  h->vec = r;
  return changed;
}

void tv_merge_words(type_handle *h, type_handle *g, int nw) {
  type_vector *v = h->vec, *w = g->vec;
  if (w == v || w == S.initial || w == S.empty) return;
  if (v == S.empty || v == S.initial) {
    h->vec = w;
    return;
  }
  tv_union(h, g, nw);
}

uint32_t tv_merge_words_count(type_handle *h, type_handle *g, int nw) {
  type_vector *w = g->vec;
  if (w == h->vec || w == S.initial || w == S.empty) return 0;
  uint32_t n = tv_union(h, g, nw);
  if (S.changes != nullptr) *S.changes += n;
  return n;
}

void tv_merge(type_handle *h, type_handle *g, int nb) { tv_merge_words(h, g, words_of_bits(nb)); }

uint32_t tv_merge_count(type_handle *h, type_handle *g, int nb) {
  return tv_merge_words_count(h, g, words_of_bits(nb));
}

uint32_t tv_union_values(type_handle *h, type_handle *g) {
  type_vector *v = h->vec, *w = g->vec;
  if (v == w || memcmp(v->words, w->words, sizeof(uint32_t) * S.value_words) == 0) return 0;
  type_vector *t = begin_build(v);
  uint32_t changed = 0;
  int last = S.value_words - 1;
  for (int i = 0; i <= last; i++) {
    uint32_t add = i == last ? (w->words[i] & S.value_mask) : w->words[i];
    uint32_t x = v->words[i] | add;
    if (x != v->words[i]) {
      put_word(t, i, x);
      changed++;
    }
  }
  h->vec = finish_build();
  return changed;
}

void tv_intersect(type_handle *h, type_handle *g, int nw) {
  nw = clamp_words(nw);
  type_vector *v = h->vec, *w = g->vec;
  type_vector *t = begin_build(v);
  for (int i = 0; i < nw; i++) put_word(t, i, v->words[i] & w->words[i]);
  h->vec = finish_build();
}

void tv_copy_low(type_handle *h, type_handle *g, int nb) {
  int k = words_of_bits(nb);
  type_vector *w = g->vec;
  type_vector *t = begin_build(h->vec);
  for (int i = 0; i < k; i++) put_word(t, i, w->words[i]);
  h->vec = finish_build();
}

void tv_clr_range(type_handle *h, int nb) {
  int k = nb <= 0 ? 0 : (nb - 1) / 32 + 1;
  if (k >= S.nwords) {
    h->vec = S.initial;
    return;
  }
  type_vector *v = h->vec;
  if (v->clr_result != nullptr && v->clr_words == k) {
    h->vec = v->clr_result;
    return;
  }
  if (memcmp(v->words, S.initial->words, sizeof(uint32_t) * k) == 0) return;
  // The cleared words take the initial vector's words: all 0 with inference
  // on, all ones with it off, so that a cleared slot still reads as any type.
  type_vector *t = begin_build(v);
  for (int i = 0; i < k; i++) put_word(t, i, S.initial->words[i]);
  type_vector *r = finish_build();
  v->clr_result = r;
  v->clr_words = k;
  h->vec = r;
}

const int *tv_rng_get(const type_handle *h, int lo, int hi, int *count) {
  if (lo < 0) lo = 0;
  if (hi > S.nbits - 1) hi = S.nbits - 1;
  *count = 0;
  if (hi < lo) return nullptr;
  const uint32_t *w = h->vec->words;
  int n = 0;
  for (int i = lo >> 5; i <= hi >> 5; i++) {
    uint32_t x = w[i] & range_mask(i, lo, hi + 1);
    while (x != 0) {
      if (n >= S.nbits) fault("tv-rng-get: max (%d) exceeded\n", S.nbits);
      S.range_buf[n++] = i * 32 + __builtin_ctz(x);
      x &= x - 1;
    }
  }
  *count = n;
  return S.range_buf;
}

uint32_t tv_word(const type_handle *h, int i) {
  if (i < 0 || i >= S.nwords) fault("compiler error: type word %d out of range\n", i);
  return h->vec->words[i];
}

void store_union(type_handle *const *dst, type_handle *const *src, int lo, int hi) {
  for (int i = lo; i <= hi; i++) {
    type_vector *w = src[i]->vec;
    if (w != dst[i]->vec && w != S.initial && w != S.empty) tv_union(dst[i], src[i], S.value_words);
  }
}

// ---- the table, for checks and statistics ----

void tv_stats(int first, int bound, FILE *out) {
  int *len = static_cast<int *>(calloc(S.nbuckets, sizeof(int)));
  if (len == nullptr) {
    fprintf(stderr, "tv_stats cannot allocate %u buckets\n", S.nbuckets);
    return;
  }
  long total = 0;
  for (unsigned b = 0; b < S.nbuckets; b++) {
    for (type_vector *v = S.buckets[b]; v != nullptr; v = v->next) len[b]++;
    total += len[b];
  }
  fprintf(out, "tv-stats:  total-vects: %ld\n", total);
  if (first >= 0) {
    unsigned end = bound < 0 || unsigned(bound) > S.nbuckets ? S.nbuckets : unsigned(bound);
    for (unsigned b = unsigned(first); b < end; b++) {
      if (len[b] == 0) continue;
      fprintf(out, "bkt %u <%d>:\n", b, len[b]);
      for (type_vector *v = S.buckets[b]; v != nullptr; v = v->next) {
        fprintf(out, "%u %016llx [ ", v->first_word, static_cast<unsigned long long>(v->key));
        for (int i = 0; i < S.nwords; i++) fprintf(out, "%x ", v->words[i]);
        fprintf(out, "]\n");
      }
    }
  }
  fprintf(out, "n-tvtbl-bkts: %u\nend tv-stats\n", S.nbuckets);
  free(len);
}

type_vector *tv_chain(unsigned bucket) { return bucket < S.nbuckets ? S.buckets[bucket] : nullptr; }

unsigned tv_bucket_of(uint64_t key, unsigned buckets) {
  unsigned s = 0;
  while ((1u << s) < buckets) s++;
  return bucket_index(key, s, 32 / s + 1, buckets);
}

}  // namespace tarkc
