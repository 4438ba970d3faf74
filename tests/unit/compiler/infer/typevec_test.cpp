// The type-vector store: interning, the operations and their shortcuts,
// doubling, and a randomized run against a plain bit-set model.
#include "compiler/infer/typevec.h"

#include <gtest/gtest.h>

#include "compiler/driver/ccontext.h"

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tarkc;
using words_t = std::vector<uint32_t>;

// Reads through tv_word, so tests can compare vectors by content, apart from the pointer
// comparisons that check for a shared object.
words_t words_of(tarkc::context &ctx, const type_handle *h) {
  words_t w;
  for (int i = 0; i < tv_get_info(ctx).nwords; i++) w.push_back(tv_word(ctx, h, i));
  return w;
}

// The key is a weighted sum: word 0 weighs 1 and word i weighs i, so words 0 and 1 weigh the same.
// {1, 0} and {0, 1} both have key 1, which means equal keys do not prove equal vectors.
uint64_t expect_key(const type_vector *v, int nwords) {
  uint64_t k = 0;
  for (int i = 0; i < nwords; i++) k += (i == 0 ? 1 : uint64_t(i)) * v->words[i];
  return k;
}

// An all-0 vector gives 0 as well, so a first_word of 0 does not promise that word 0 has a bit
// set.
uint32_t expect_first(const type_vector *v, int nwords) {
  for (int i = 0; i < nwords; i++)
    if (v->words[i]) return i;
  return 0;
}

// The bucket of a key, worked out from the hashing rule on its own.
unsigned bucket_by_rule(uint64_t key, unsigned buckets) {
  // Needs a power of two above 1, since s is its base-2 logarithm and the next line divides by it.
  // 512 buckets give s = 9 and r = 32 / 9 + 1 = 4.
  unsigned s = __builtin_ctz(buckets);
  unsigned r = 32 / s + 1;
  uint64_t h = key * 0x20C49BA5E353F7CFull, x = 0;
  // The bound is inclusive, so r + 1 shifted copies are folded together: for 512 buckets the
  // shifts are 0, 9, 18, 27 and 36. The mask then keeps the low s bits.
  for (unsigned j = 0; j <= r; j++) x ^= h >> (j * s);
  return x & (buckets - 1);
}

// Compares addresses, not bits. These three vectors stand outside the table, and their bits may
// equal those of a table vector or of each other, so the one-object rule is not applied to them.
bool is_fixed(tarkc::context &ctx, const type_vector *v) {
  return v == tv_initial(ctx) || v == tv_empty(ctx) || v == tv_universal(ctx);
}

// Every chain: its vectors in their bucket, sorted, with key and first_word
// in step with the words; no two vectors with equal words; the count right.
void check_table(tarkc::context &ctx) {
  tv_info in = tv_get_info(ctx);
  // Shared by all chains, so a duplicate is found even if its twin hangs in another bucket.
  std::set<words_t> seen;
  unsigned total = 0;
  for (unsigned b = 0; b < in.buckets; b++) {
    const type_vector *prev = nullptr;
    for (const type_vector *v = tv_chain(ctx, b); v; v = v->next) {
      total++;
      ASSERT_EQ(v->key, expect_key(v, in.nwords));
      ASSERT_EQ(v->first_word, expect_first(v, in.nwords));
      ASSERT_EQ(bucket_by_rule(v->key, in.buckets), b);
      if (prev) {
        // Chains are ordered by first_word, then by the value of that word. Ties are allowed,
        // because vectors may differ only in later words.
        ASSERT_LE(prev->first_word, v->first_word);
        if (prev->first_word == v->first_word) {
          ASSERT_LE(prev->words[prev->first_word], v->words[v->first_word]);
        }
      }
      words_t w(v->words, v->words + in.nwords);
      ASSERT_TRUE(seen.insert(w).second) << "two table vectors with equal words";
      prev = v;
    }
  }
  // The count covers chained vectors only; the fixed vectors are not part of it.
  ASSERT_EQ(total, in.count);
}

// Each test calls init itself, because the layouts differ. TearDown releases the store while ctx
// and changes are still alive.
class TypeVec : public ::testing::Test {
 protected:
  tarkc::context ctx;  // the run's state that the store lives in
  // The store gets the address of this counter through the config. Counted merges add their
  // changed words to it, and init does not reset it.
  long changes = 0;
  void TearDown() override { tv_release(ctx); }
  // A store whose type rows 0 .. 4 own the given groups.
  void init(bool on, int value_bits, int nbits, int full_bits = -1,
            std::vector<tv_group> groups = {}, unsigned cap = 1u << 24, int verbosity = 0) {
    tv_config cfg;
    cfg.changes = &changes;
    cfg.full_bits = full_bits;
    cfg.groups = std::move(groups);
    cfg.max_buckets = cap;
    cfg.verbosity = verbosity;
    tv_init(ctx, on, value_bits, nbits, cfg);
  }
  type_handle *with_bits(std::initializer_list<int> bits) {
    type_handle *h = tv_new_handle(ctx);
    // A new handle holds the initial vector, which is all ones when inference is off. Without this
    // step the listed bits would be lost among the others.
    tv_set_empty(ctx, h);
    for (int b : bits) tv_set_bit(ctx, h, b);
    return h;
  }
};

TEST_F(TypeVec, OneBitStore) {
  init(true, 1, 1);
  tv_info in = tv_get_info(ctx);
  EXPECT_EQ(in.buckets, 256u);
  EXPECT_EQ(in.nwords, 1);
  EXPECT_EQ(in.value_words, 1);
  EXPECT_EQ(in.value_mask, 1u);
  type_handle *h = tv_new_handle(ctx);
  EXPECT_TRUE(tv_is_initial(ctx, h));
  EXPECT_TRUE(tv_is_empty(h));
  tv_add_type(ctx, h, TvAnyValue);
  EXPECT_EQ(words_of(ctx, h), words_t{1});
  int n;
  const int *list = tv_rng_get(ctx, h, 0, 0, &n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(list[0], 0);
  // Setting the only bit by number must reach the same object that adding all value types reached
  // on h.
  type_handle *g = tv_new_handle(ctx);
  tv_set_bit(ctx, g, 0);
  EXPECT_EQ(g->vec, h->vec);
  tv_clr_bit(ctx, g, 0);
  EXPECT_TRUE(tv_is_empty(g));
  EXPECT_FALSE(tv_is_initial(ctx, g));  // an all-0 result is a table vector
  // Clearing every word leads back to the fixed initial vector, not to the all-0 table vector that
  // tv_clr_bit gave g.
  tv_clr_range(ctx, h, 1);
  EXPECT_TRUE(tv_is_initial(ctx, h));
  check_table(ctx);
}

// An operation that finds its change already made keeps the object, makes no
// vector and counts nothing.
TEST_F(TypeVec, NothingToChangeKeepsTheObject) {
  // 40 value bits (two value words), variables up to 80, 100 bits in all.
  init(true, 40, 100, 80, {{0, 1}, {1, 1}, {2, 5}, {30, 10}, {36, 8}});
  // Bits 30 .. 43 cover row 3 (30 .. 39) and row 4 (36 .. 43) in full, so adding either type finds
  // nothing to set. Bits 44 and 99 are clear for the two clearing steps.
  type_handle *h = with_bits({0, 3, 5, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 70});
  type_handle *same =
      with_bits({0, 3, 5, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 70});
  // The steps below rely on this: a union of h with same is a union of a vector with itself, by
  // address.
  ASSERT_EQ(h->vec, same->vec);
  type_handle *empty = tv_new_handle(ctx);
  tv_set_empty(ctx, empty);
  type_handle *initial = tv_new_handle(ctx);
  type_handle *all_values = with_bits({});
  tv_add_type(ctx, all_values, TvAnyValue);
  // Ends up holding bits 0 .. 79: the value bits by union over all four words, then the variable
  // bits 40 .. 79.
  type_handle *full = with_bits({});
  tv_union(ctx, full, all_values, 4);
  tv_add_type(ctx, full, TvVariable);
  // Operations that report a number of changed words return it, the others return 0, so one loop
  // can expect 0 from each step.
  struct step {
    const char *what;
    std::function<uint32_t(type_handle *)> run;
  } steps[] = {
      {"set a set bit",
       [&](type_handle *x) {
         tv_set_bit(ctx, x, 41);
         return 0u;
       }},
      {"clear a clear bit",
       [&](type_handle *x) {
         tv_clr_bit(ctx, x, 44);
         return 0u;
       }},
      {"clear a clear bit of a later word",
       [&](type_handle *x) {
         tv_clr_bit(ctx, x, 99);
         return 0u;
       }},
      {"add a present type",
       [&](type_handle *x) {
         tv_add_type(ctx, x, 3);
         return 0u;
       }},
      {"add a present type across words",
       [&](type_handle *x) {
         tv_add_type(ctx, x, 4);
         return 0u;
       }},
      {"add the empty type",
       [&](type_handle *x) {
         tv_add_type(ctx, x, TvEmpty);
         return 0u;
       }},
      {"union with itself", [=, this](type_handle *x) { return tv_union(ctx, x, same, 4); }},
      {"union with the empty vector",
       [=, this](type_handle *x) { return tv_union(ctx, x, empty, 4); }},
      {"union with the initial vector",
       [=, this](type_handle *x) { return tv_union(ctx, x, initial, 4); }},
      {"counted merge with itself",
       [=, this](type_handle *x) { return tv_merge_count(ctx, x, same, 100); }},
      {"counted merge with empty",
       [=, this](type_handle *x) { return tv_merge_count(ctx, x, empty, 100); }},
      {"counted merge with initial",
       [=, this](type_handle *x) { return tv_merge_count(ctx, x, initial, 100); }},
      {"merge with the initial vector",
       [=, this](type_handle *x) {
         tv_merge(ctx, x, initial, 100);
         return 0u;
       }},
      {"value union with itself",
       [=, this](type_handle *x) { return tv_union_values(ctx, x, same); }},
      {"value union with empty",
       [=, this](type_handle *x) { return tv_union_values(ctx, x, empty); }},
      {"store union with itself",
       [=, this](type_handle *x) {
         type_handle *d[] = {x}, *s[] = {same};
         store_union(ctx, d, s, 0, 0);
         return 0u;
       }},
  };
  for (const step &s : steps) {
    SCOPED_TRACE(s.what);
    type_vector *before = h->vec;
    unsigned count = tv_get_info(ctx).count;
    long changes_before = changes;
    EXPECT_EQ(s.run(h), 0u);
    EXPECT_EQ(h->vec, before);
    // An unchanged count shows that no new vector was put in the table, even one that was then
    // dropped.
    EXPECT_EQ(tv_get_info(ctx).count, count);
    EXPECT_EQ(changes, changes_before);
  }
  // The same for vectors that already hold everything asked for.
  type_vector *before = all_values->vec;
  tv_add_type(ctx, all_values, TvAnyValue);
  EXPECT_EQ(all_values->vec, before);
  before = full->vec;
  tv_add_type(ctx, full, TvVariable);
  tv_add_type(ctx, full, 2);
  EXPECT_EQ(full->vec, before);
  // Adding to the universal vector must keep that fixed object and not replace it with a table
  // vector.
  type_handle *u = tv_alc_set(ctx);
  tv_add_type(ctx, u, 4);
  tv_set_bit(ctx, u, 50);
  EXPECT_EQ(u->vec, tv_universal(ctx));
  check_table(ctx);
}

// The bits {2 .. 6, 70} are reached by single bits, by a type plus a union and a clear, and by an
// intersection. All three routes must end at one object.
TEST_F(TypeVec, EqualBitsAreOneObject) {
  init(true, 40, 100, 80, {{0, 1}, {1, 1}, {2, 5}, {30, 10}, {36, 8}});
  type_handle *a = with_bits({2, 3, 4, 5, 6, 70});
  type_handle *b = tv_new_handle(ctx);
  tv_add_type(ctx, b, 2);
  type_handle *c = with_bits({70, 99});
  tv_union(ctx, b, c, 4);
  tv_clr_bit(ctx, b, 99);
  EXPECT_EQ(a->vec, b->vec);
  type_handle *d = with_bits({2, 3, 4, 5, 6, 7, 70});
  tv_intersect(ctx, d, a, 4);
  EXPECT_EQ(d->vec, a->vec);
}

TEST_F(TypeVec, CountsChangedWordsNotBits) {
  init(true, 40, 100, 80);
  type_handle *h = with_bits({1});
  // Adds six bits to h (2, 3, 4, 40, 41 and 99), but they lie in three words, and words are what
  // is counted.
  type_handle *g = with_bits({1, 2, 3, 4, 40, 41, 99});
  EXPECT_EQ(tv_merge_count(ctx, h, g, 100), 3u);  // words 0, 1 and 3
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(words_of(ctx, h), words_of(ctx, g));
  // The same question again is answered from the union memo.
  type_handle *h2 = with_bits({1});
  // The remembered answer has to include the number of changed words, not just the resulting
  // vector, or changes would stay at 3.
  EXPECT_EQ(tv_merge_count(ctx, h2, g, 100), 3u);
  EXPECT_EQ(h2->vec, h->vec);
  EXPECT_EQ(changes, 6);
  // A merge of fewer bits covers only their words.
  type_handle *h3 = with_bits({1});
  // 33 bits need (33 - 1) / 32 + 1 = 2 words, and whole words are merged. Bits 40 and 41 come
  // along although they are above 33; bit 99 in word 3 does not.
  EXPECT_EQ(tv_merge_count(ctx, h3, g, 33), 2u);
  EXPECT_EQ(words_of(ctx, h3), (words_t{0x1e, 0x300, 0, 0}));
}

TEST_F(TypeVec, MergeShortcuts) {
  init(true, 9, 64, 40);
  type_handle *g = with_bits({1, 20, 50});
  type_handle *h = tv_new_handle(ctx);  // the initial vector: it takes g's vector whole
  // Bit 50 arrives too, although 9 bits cover only word 0: the shortcut takes the vector and
  // ignores the bit count.
  tv_merge(ctx, h, g, 9);
  EXPECT_EQ(h->vec, g->vec);
  type_handle *e = with_bits({});
  tv_set_empty(ctx, e);
  tv_merge(ctx, e, g, 9);
  EXPECT_EQ(e->vec, g->vec);
  // The counted merge unions even into the empty vector, over its words only.
  type_handle *c = tv_new_handle(ctx);
  // Only word 0 is merged here, so bit 20 is taken with it and bit 50 is left out, unlike in the
  // plain merges above.
  EXPECT_EQ(tv_merge_count(ctx, c, g, 9), 1u);
  EXPECT_EQ(words_of(ctx, c), (words_t{(1u << 1) | (1u << 20), 0}));
  EXPECT_EQ(changes, 1);
}

TEST_F(TypeVec, NineValueBits) {
  init(true, 9, 40, 30);
  EXPECT_EQ(tv_get_info(ctx).value_mask, 0x1ffu);
  EXPECT_EQ(tv_get_info(ctx).value_words, 1);
  type_handle *g = with_bits({3, 9, 12, 29, 35});  // word 0 holds variable bits too
  type_handle *h = tv_new_handle(ctx);
  // The last value word is masked with value_mask, so of bits 3, 9, 12 and 29 in word 0 only bit 3
  // gets through.
  EXPECT_EQ(tv_union_values(ctx, h, g), 1u);
  EXPECT_EQ(words_of(ctx, h), (words_t{1u << 3, 0}));
  type_handle *v = tv_new_handle(ctx);
  tv_add_type(ctx, v, TvAnyValue);
  EXPECT_EQ(words_of(ctx, v), (words_t{0x1ff, 0}));
  EXPECT_EQ(tv_has_other(ctx, v, TvAnyValue), 0);
  EXPECT_EQ(tv_has_other(ctx, g, TvAnyValue), 1);  // bits 9, 12, 29; 35 is a component bit
  // Bit 3 is a value bit and 35 lies at or above full_bits (30), so neither counts as another
  // type.
  EXPECT_EQ(tv_has_other(ctx, with_bits({3, 35}), TvAnyValue), 0);
}

TEST_F(TypeVec, ValueBitsOverTwoWords) {
  init(true, 40, 70, 60);
  EXPECT_EQ(tv_get_info(ctx).value_mask, 0xffu);
  type_handle *g = with_bits({0, 31, 39, 40, 45, 65});
  type_handle *h = with_bits({2});
  // Word 0 gains bits 0 and 31 beside the old bit 2, giving 0x80000005. Word 1 gains bit 39 as
  // 0x80, while 40 and 45 fall to the mask 0xff. Word 2 is not a value word, so 65 stays out.
  EXPECT_EQ(tv_union_values(ctx, h, g), 2u);
  EXPECT_EQ(words_of(ctx, h), (words_t{0x80000005u, 0x80, 0}));
  type_handle *v = tv_new_handle(ctx);
  tv_add_type(ctx, v, TvAnyValue);
  EXPECT_EQ(words_of(ctx, v), (words_t{~0u, 0xff, 0}));
}

TEST_F(TypeVec, TypeCodes) {
  // Row 0: bit 0; row 1: bits 3 .. 7; row 2: no bits; row 3: bits 30 .. 37.
  init(true, 40, 100, 80, {{0, 1}, {3, 5}, {10, 0}, {30, 8}});
  type_handle *h = with_bits({4, 33, 50, 90});
  struct {
    int code;
    int has, other;
  } cases[] = {
      {0, 0, 1},          {1, 1, 1},          {2, 0, 1},       {3, 1, 1},
      {TvAnyValue, 1, 1}, {TvVariable, 1, 1}, {TvEmpty, 0, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.code);
    // Passing false only asks; clearing here would change h for the cases that follow.
    EXPECT_EQ(tv_has_type(ctx, h, c.code, false), c.has);
    EXPECT_EQ(tv_has_other(ctx, h, c.code), c.other);
  }
  // Bits 5 and 6 both belong to row 1 (3 .. 7), so nothing below full_bits is left over for that
  // code.
  type_handle *one = with_bits({5, 6, 90});  // 90 is above the variable bits
  EXPECT_EQ(tv_has_other(ctx, one, 1), 0);
  EXPECT_EQ(tv_has_type(ctx, one, TvVariable, false), 0);
  // Clearing takes the group's bits out and nothing else.
  EXPECT_EQ(tv_has_type(ctx, h, 3, true), 1);
  EXPECT_EQ(words_of(ctx, h), words_of(ctx, with_bits({4, 50, 90})));
  // The result tells whether the type was there before the clearing, so a second call answers 0.
  EXPECT_EQ(tv_has_type(ctx, h, 3, true), 0);
  // Adding a type sets its whole group, 30 .. 37, not just bit 33 that was there before.
  tv_add_type(ctx, h, 3);
  EXPECT_EQ(words_of(ctx, h),
            words_of(ctx, with_bits({4, 30, 31, 32, 33, 34, 35, 36, 37, 50, 90})));
  tv_add_type(ctx, h, TvVariable);
  int n;
  // Both ends of the range are included. Bits 38 and 39 belong to no row and are clear, so the
  // list starts at the first variable bit, 40.
  const int *l = tv_rng_get(ctx, h, 38, 99, &n);
  std::vector<int> got(l, l + n), want;
  for (int b = 40; b < 80; b++) want.push_back(b);
  want.push_back(90);
  EXPECT_EQ(got, want);
}

TEST_F(TypeVec, InferenceOff) {
  init(false, 9, 40, 30);
  type_handle *h = tv_new_handle(ctx);
  // All 64 bits of the two words are ones, beyond the 40 bits asked for.
  EXPECT_EQ(words_of(ctx, h), (words_t{~0u, ~0u}));
  EXPECT_TRUE(tv_is_initial(ctx, h));
  EXPECT_FALSE(tv_is_empty(h));
  EXPECT_NE(tv_empty(ctx), tv_initial(ctx));
  type_handle *u = tv_alc_set(ctx);
  EXPECT_NE(u->vec, h->vec);
  // A cleared slot reads as all types, whatever it held.
  type_handle *slot = with_bits({3, 35});
  tv_clr_range(ctx, slot, 40);
  EXPECT_TRUE(tv_is_initial(ctx, slot));
  type_handle *low = with_bits({3, 35});
  // Nine bits cover word 0, which is reset to the all-ones initial word. Bit 35 lives on as bit 3
  // of word 1.
  tv_clr_range(ctx, low, 9);
  EXPECT_EQ(words_of(ctx, low), (words_t{~0u, 1u << 3}));
  type_handle *kept = tv_new_handle(ctx);
  tv_clr_range(ctx, kept, 9);
  EXPECT_TRUE(tv_is_initial(ctx, kept));
  // The initial vector stands for no types in a merge.
  type_handle *x = with_bits({1});
  // If the words were simply combined, x would turn into all ones. The merge recognises the
  // initial vector by its address and leaves x alone.
  tv_merge(ctx, x, h, 40);
  EXPECT_EQ(words_of(ctx, x), (words_t{2, 0}));
  EXPECT_EQ(tv_merge_count(ctx, x, h, 40), 0u);
  EXPECT_EQ(changes, 0);
}

TEST_F(TypeVec, ClearRange) {
  init(true, 9, 100);
  type_handle *h = with_bits({1, 33, 64, 99});
  type_vector *v = h->vec;
  // (33 - 1) / 32 + 1 gives two words. Clearing 64 bits below gives (64 - 1) / 32 + 1, again two,
  // which is why both calls ask the same question.
  tv_clr_range(ctx, h, 33);  // whole words: bit 33 goes too
  EXPECT_EQ(words_of(ctx, h), (words_t{0, 0, 1, 1u << 3}));
  type_vector *r = h->vec;
  // Puts the old vector back in the handle, so that the next clear starts from the same input.
  h->vec = v;
  tv_clr_range(ctx, h, 64);  // the same two words: the memo's answer
  EXPECT_EQ(words_of(ctx, h), (words_t{0, 0, 1, 1u << 3}));
  EXPECT_EQ(h->vec, r);
  tv_clr_range(ctx, h, 100);
  EXPECT_TRUE(tv_is_initial(ctx, h));
  type_handle *z = with_bits({64});
  type_vector *zv = z->vec;
  // Words 0 and 1 are already zero, so the object stays as it is.
  tv_clr_range(ctx, z, 60);
  EXPECT_EQ(z->vec, zv);
}

TEST_F(TypeVec, RangeOfAFullVector) {
  // 64 bits end exactly on a word boundary, while 70 leave a last word with only six bits in use.
  for (int nbits : {64, 70}) {
    SCOPED_TRACE(nbits);
    init(true, nbits, nbits);
    type_handle *h = tv_new_handle(ctx);
    tv_add_type(ctx, h, TvAnyValue);
    int n;
    const int *l = tv_rng_get(ctx, h, 0, nbits - 1, &n);
    ASSERT_EQ(n, nbits);
    for (int i = 0; i < n; i++) ASSERT_EQ(l[i], i);
    l = tv_rng_get(ctx, tv_alc_set(ctx), 0, 100000, &n);  // past the end: clamped
    ASSERT_EQ(n, nbits);
    EXPECT_EQ(l[nbits - 1], nbits - 1);
    // An empty range gives a null list and a count of 0, so callers must go by the count.
    EXPECT_EQ(tv_rng_get(ctx, h, 10, 9, &n), nullptr);
    EXPECT_EQ(n, 0);
    l = tv_rng_get(ctx, with_bits({3, 31, 32, 63}), 4, 62, &n);
    EXPECT_EQ(std::vector<int>(l, l + n), (std::vector<int>{31, 32}));
    // Ends this layout's store before the next pass sets up another; after the last pass TearDown
    // releases once more.
    tv_release(ctx);
  }
}

TEST_F(TypeVec, SecondUniversalHandleIsAFault) {
  init(true, 9, 40);
  tv_alc_set(ctx);
  // The death test runs the call in a child process, so the exit does not end this one and the
  // parent's store still stands at one call.
  EXPECT_EXIT(tv_alc_set(ctx), ::testing::ExitedWithCode(1),
              "^Internal compiler error: tv-alc-set: ncalls: 2\\.\n$");
  // A new store counts afresh.
  init(true, 9, 40);
  EXPECT_EQ(tv_alc_set(ctx)->vec, tv_universal(ctx));
}

TEST_F(TypeVec, BitsOutsideTheVectorAreFaults) {
  init(true, 9, 40, 30, {{0, 1}});
  type_handle *h = tv_new_handle(ctx);
  // With 40 bits in two words and one row, the last valid bit is 39, the last word 1 and the last
  // type code 0. Each call goes just past one of these limits.
  EXPECT_EXIT(tv_set_bit(ctx, h, 40), ::testing::ExitedWithCode(1),
              "^compiler error: type bit 40 out of range\n$");
  EXPECT_EXIT(tv_clr_bit(ctx, h, -1), ::testing::ExitedWithCode(1), "type bit -1 out of range");
  EXPECT_EXIT(tv_add_type(ctx, h, 1), ::testing::ExitedWithCode(1), "type code 1 unknown");
  EXPECT_EXIT(tv_word(ctx, h, 2), ::testing::ExitedWithCode(1), "type word 2 out of range");
}

TEST_F(TypeVec, StoreUnionTakesValueWordsUncounted) {
  init(true, 9, 64, 40);
  type_handle *d[3] = {with_bits({1}), with_bits({2}), with_bits({3})};
  // One source for each case: the initial vector, a different vector, and the very vector the
  // destination holds.
  type_handle *s[3] = {tv_new_handle(ctx), with_bits({4, 20, 50}), d[2]};
  store_union(ctx, d, s, 0, 2);
  EXPECT_EQ(words_of(ctx, d[0]), (words_t{2, 0}));
  // Whole value words: bit 20 shares word 0 with the value bits.
  EXPECT_EQ(words_of(ctx, d[1]), (words_t{(1u << 2) | (1u << 4) | (1u << 20), 0}));
  EXPECT_EQ(words_of(ctx, d[2]), (words_t{8, 0}));
  EXPECT_EQ(changes, 0);
}

TEST_F(TypeVec, DoublingStopsAtTheCap) {
  init(true, 64, 64, -1, {}, 1024);  // 512 buckets at first
  ASSERT_EQ(tv_get_info(ctx).buckets, 512u);
  std::vector<type_vector *> made;
  // Spells i in the low bits, lowest first, so each step on the way is a smaller number made
  // earlier: 6 passes through 2. A pass therefore adds at most one vector, which the count check
  // below the cap relies on.
  for (uint32_t i = 1; tv_get_info(ctx).count < 3000; i++) {
    type_handle *h = with_bits({});
    for (int b = 0; b < 20; b++)
      if (i >> b & 1) tv_set_bit(ctx, h, b);
    made.push_back(h->vec);
    tv_info in = tv_get_info(ctx);
    if (in.buckets < 1024) {
      ASSERT_LE(in.count, in.buckets + 1);
    }
    ASSERT_LE(in.buckets, 1024u);
  }
  // At the cap the table stops growing but still takes vectors, so 3000 of them share 1024 buckets
  // in longer chains.
  EXPECT_EQ(tv_get_info(ctx).buckets, 1024u);
  check_table(ctx);
  // Vectors made before the table grew are found again.
  for (uint32_t i = 1; i <= made.size(); i++) {
    type_handle *h = with_bits({});
    for (int b = 0; b < 20; b++)
      if (i >> b & 1) tv_set_bit(ctx, h, b);
    // Handles point straight at vectors, so growing must keep each object where it is and move
    // only its place in the chains.
    ASSERT_EQ(h->vec, made[i - 1]);
  }
}

TEST_F(TypeVec, Stats) {
  init(true, 33, 33);  // two words, 512 buckets
  // The handle is dropped, yet the vector stays in the table and is counted below.
  with_bits({0});
  with_bits({32});  // the same key: word 1 weighs 1 like word 0
  testing::internal::CaptureStdout();
  // A start of 0 with an end of -1 lists the buckets to the last one; a start of -1, further down,
  // prints only the totals.
  tv_stats(ctx, 0, -1);
  std::string out = testing::internal::GetCapturedStdout();
  unsigned b = bucket_by_rule(1, 512);
  // Both vectors share a bucket because their keys are equal. The one with first_word 0 comes
  // before the one with first_word 1.
  EXPECT_EQ(out, "tv-stats:  total-vects: 2\nbkt " + std::to_string(b) +
                     " <2>:\n0 0000000000000001 [ 1 0 ]\n1 0000000000000001 [ 0 1 ]\n"
                     "n-tvtbl-bkts: 512\nend tv-stats\n");
  testing::internal::CaptureStdout();
  tv_stats(ctx, -1, -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tv-stats:  total-vects: 2\nn-tvtbl-bkts: 512\nend tv-stats\n");
  testing::internal::CaptureStdout();
  tv_stats(ctx, 0, int(b));  // the bound is not included
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tv-stats:  total-vects: 2\nn-tvtbl-bkts: 512\nend tv-stats\n");
}

TEST_F(TypeVec, InitReport) {
  // Capturing has to begin before init, which prints the report itself. The two streams are
  // checked apart because one line goes to stderr.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  init(true, 1, 40, -1, {}, 1u << 24, 4);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tv-init: nrttyp: 40 n-tvtbl-bkts: 512\n");
  // The numbers follow from the layout: 40 bits need 2 words, or 8 bytes. 512 buckets give mask
  // 0x1ff, upper shift 9 and 32 / 9 + 1 = 4 shifts, as in bucket_by_rule.
  EXPECT_EQ(
      out,
      "tv-init: hash-mask: 000001ff hash-upper: fffffe00 hash-shifts: 4 hash-upper-shift: 9\n"
      "n-tvs-per-pool: 512 n-ents-per-pool: 1024 n-vects-per-pool: 1024 n-auras-per-pool: 1024\n"
      "n-rttyp-bits: 40 n-rttyp-vords: 2\nn-vect-bytes: 8 sizeof-vord: 4\n"
      "tv-init: nrttyp: 40 nints(nrttyp): 2\n");
}

// ---- the randomized run ----

struct model_case {
  bool on;
  // Must satisfy value_bits <= full_bits <= nbits. Value bits come first, then variable bits, then
  // component bits from full_bits up.
  int value_bits, nbits, full_bits;
  unsigned cap;
};

class TypeVecModel : public TypeVec, public ::testing::WithParamInterface<model_case> {};

// Applies random operations to six handles and, in step, to plain word arrays, then compares bits,
// returned counts and object identity. The model also repeats the shortcuts that depend on which
// object a handle holds.
TEST_P(TypeVecModel, AgreesWithABitSet) {
  const model_case mc = GetParam();
  // Rows: a single bit, a group across a word boundary, an empty group, a
  // variable group.
  int mid = mc.value_bits / 2;
  // With 40 value bits row 1 is 20 .. 39 and crosses the boundary at 32. With one value bit mid is
  // 0, so row 1 repeats row 0, and row 3 is empty as full_bits equals value_bits.
  std::vector<tv_group> groups = {
      {0, 1}, {mid, mc.value_bits - mid}, {0, 0}, {mc.value_bits, mc.full_bits - mc.value_bits}};
  init(mc.on, mc.value_bits, mc.nbits, mc.full_bits, groups, mc.cap);
  tv_info in = tv_get_info(ctx);
  const int nw = in.nwords;
  const words_t initial(nw, mc.on ? 0u : ~0u), empty(nw, 0u);

  // Operation 15 splits the handles into two stores of three, so this number and its slot lists
  // belong together.
  constexpr int NH = 6;
  type_handle *h[NH];
  std::vector<words_t> m(NH);
  for (int i = 0; i < NH; i++) {
    h[i] = tv_new_handle(ctx);
    m[i] = initial;
  }
  auto bit_of = [](const words_t &w, int b) { return (w[b >> 5] >> (b & 31)) & 1u; };
  // Gives a half-open range, with *e just past the last bit, whereas tv_rng_get includes both
  // ends.
  auto range_of = [&](int code, int *a, int *e) {
    if (code >= 0) {
      *a = groups[code].first;
      *e = groups[code].first + groups[code].count;
    } else if (code == TvAnyValue) {
      *a = 0, *e = mc.value_bits;
    } else if (code == TvVariable) {
      *a = mc.value_bits, *e = mc.full_bits;
    } else {
      *a = *e = 0;
    }
  };
  // Returns the number of words that changed, the same measure the store reports.
  auto or_words = [&](words_t &d, const words_t &s, int k) {
    uint32_t n = 0;
    for (int i = 0; i < k && i < nw; i++)
      if ((d[i] | s[i]) != d[i]) d[i] |= s[i], n++;
    return n;
  };
  // The test for 0 is needed because (0 - 1) / 32 + 1 is 1 in C++, which would make zero bits
  // cover a word.
  auto words_for = [&](int nb) { return nb <= 0 ? 0 : std::min(nw, (nb - 1) / 32 + 1); };

  // A fixed seed makes a failing step repeatable.
  std::mt19937 rng(12345 + mc.nbits);
  // Remembers the first object seen for each bit pattern through the whole run, so a vector that
  // left all handles and is built again must still be that object.
  std::map<words_t, type_vector *> interned;
  // Bits kept low at times, so that vectors recur and the memos answer.
  auto pick_bit = [&]() {
    return rng() % 4 == 0 ? int(rng() % mc.nbits) : int(rng() % std::min(mc.nbits, 12));
  };
  const int codes[] = {0, 1, 2, 3, TvAnyValue, TvEmpty, TvVariable};
  for (int step = 0; step < 20000; step++) {
    int x = rng() % NH, y = rng() % NH;
    type_handle *hx = h[x], *hy = h[y];
    words_t &mx = m[x];
    // A copy, since x may equal y and the source must be the words as they stood before the
    // operation.
    const words_t my = m[y];
    long changes_before = changes;
    int op = rng() % 16;
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    switch (op) {
      case 0:
      case 1: {
        int b = pick_bit();
        tv_set_bit(ctx, hx, b);
        mx[b >> 5] |= 1u << (b & 31);
        break;
      }
      case 2:
      case 3: {
        int b = pick_bit();
        tv_clr_bit(ctx, hx, b);
        mx[b >> 5] &= ~(1u << (b & 31));
        break;
      }
      case 4: {
        int code = codes[rng() % 7], a, e;
        // Read before the call, which may give the handle another vector. The model expects the
        // universal vector to be left alone by every code but TvAnyValue.
        bool universal = hx->vec == tv_universal(ctx);
        tv_add_type(ctx, hx, code);
        range_of(code, &a, &e);
        if (code == TvAnyValue) {
          for (int i = 0; i < in.value_words - 1; i++) mx[i] = ~0u;
          // Uses OR because variable bits may share the last value word and must survive.
          mx[in.value_words - 1] |= in.value_mask;
        } else if (!universal) {
          for (int b = a; b < e; b++) mx[b >> 5] |= 1u << (b & 31);
        }
        break;
      }
      case 5: {
        int code = codes[rng() % 7], a, e;
        bool clear = rng() % 2;
        range_of(code, &a, &e);
        int want = 0;
        for (int b = a; b < e; b++)
          if (bit_of(mx, b)) {
            want = 1;
            if (clear) mx[b >> 5] &= ~(1u << (b & 31));
          }
        ASSERT_EQ(tv_has_type(ctx, hx, code, clear), want);
        int other = 0;
        // Runs after the clearing, as the call to tv_has_other does. It stops at full_bits because
        // component bits are not types.
        for (int b = 0; b < mc.full_bits; b++)
          if ((b < a || b >= e) && bit_of(mx, b)) other = 1;
        ASSERT_EQ(tv_has_other(ctx, hx, code), other);
        break;
      }
      case 6: {
        int k = rng() % (nw + 1);
        words_t want = mx;
        // No shortcut for the initial vector: with inference off its words are all ones and the
        // union takes them, unlike the merges below.
        uint32_t n = or_words(want, my, k);
        ASSERT_EQ(tv_union(ctx, hx, hy, k), n);
        mx = want;
        break;
      }
      case 7:
      case 8: {
        int nb = rng() % (mc.nbits + 1);
        // Both vectors are noted before the call, because the shortcuts depend on the objects and
        // not on their bits. With inference off, the initial vector is all ones yet adds nothing
        // to a merge.
        type_vector *v = hx->vec, *w = hy->vec;
        bool counted = op == 8;
        uint32_t n = 0;
        if (w == v || w == tv_initial(ctx) || w == tv_empty(ctx)) {
        } else if (!counted && (v == tv_empty(ctx) || v == tv_initial(ctx))) {
          // The whole source is taken whatever nb is, even 0.
          mx = my;
        } else {
          n = or_words(mx, my, words_for(nb));
        }
        if (counted) {
          ASSERT_EQ(tv_merge_count(ctx, hx, hy, nb), n);
          ASSERT_EQ(changes, changes_before + long(n));
        } else {
          tv_merge(ctx, hx, hy, nb);
        }
        break;
      }
      case 9: {
        words_t add = my;
        // Cuts the source down to its value bits. An all-ones initial vector does add them here,
        // since this operation has no exception for it.
        for (int i = in.value_words; i < nw; i++) add[i] = 0;
        add[in.value_words - 1] &= in.value_mask;
        uint32_t n = or_words(mx, add, nw);
        ASSERT_EQ(tv_union_values(ctx, hx, hy), n);
        break;
      }
      case 10: {
        int k = rng() % (nw + 1);
        tv_intersect(ctx, hx, hy, k);
        // Words from k up keep their old bits; they are not cleared.
        for (int i = 0; i < k; i++) mx[i] &= my[i];
        break;
      }
      case 11: {
        int nb = rng() % (mc.nbits + 1);
        tv_copy_low(ctx, hx, hy, nb);
        for (int i = 0; i < words_for(nb); i++) mx[i] = my[i];
        break;
      }
      case 12: {
        int nb = rng() % (mc.nbits + 1);
        tv_clr_range(ctx, hx, nb);
        int k = nb <= 0 ? 0 : (nb - 1) / 32 + 1;
        if (k >= nw) mx = initial;
        // Cleared words take the initial value, which is all ones with inference off.
        for (int i = 0; i < k && i < nw; i++) mx[i] = initial[i];
        break;
      }
      case 13:
        tv_set_empty(ctx, hx);
        mx = empty;
        break;
      case 14: {
        // lo runs from -1 to nbits and hi from -1 to nbits + 38, which covers negative starts,
        // ends past the vector and reversed ranges.
        int lo = int(rng() % (mc.nbits + 2)) - 1, hi = int(rng() % (mc.nbits + 40)) - 1, n;
        const int *l = tv_rng_get(ctx, hx, lo, hi, &n);
        std::vector<int> want;
        for (int b = std::max(lo, 0); b <= std::min(hi, mc.nbits - 1); b++)
          if (bit_of(mx, b)) want.push_back(b);
        ASSERT_EQ(std::vector<int>(l, l + n), want);
        break;
      }
      case 15: {
        // Two stores of three slots: handles 0-2 and 3-5.
        type_handle *d[3] = {h[0], h[1], h[2]}, *s[3] = {h[3], h[4], h[5]};
        for (int i = 0; i < 3; i++) {
          type_vector *w = s[i]->vec;
          // Same sources are skipped as in a merge. The rest add whole value words without
          // value_mask, so variable bits in the last one come along.
          if (w != d[i]->vec && w != tv_initial(ctx) && w != tv_empty(ctx))
            or_words(m[i], m[3 + i], in.value_words);
        }
        store_union(ctx, d, s, 0, 2);
        ASSERT_EQ(changes, changes_before);
        break;
      }
    }
    // All handles are checked, not just the one operated on, because they may share a vector and a
    // change made in place would show up in the others.
    for (int i = 0; i < NH; i++) {
      ASSERT_EQ(words_of(ctx, h[i]), m[i]) << "handle " << i;
      const type_vector *v = h[i]->vec;
      ASSERT_EQ(v->key, expect_key(v, nw));
      ASSERT_EQ(v->first_word, expect_first(v, nw));
      // With inference on, the initial and empty vectors have the same bits but are two objects,
      // so they would break the check below.
      if (is_fixed(ctx, v)) continue;
      // emplace keeps an existing entry, so the comparison is with the first object seen for these
      // bits.
      auto it = interned.emplace(m[i], h[i]->vec).first;
      ASSERT_EQ(it->second, h[i]->vec) << "equal bits, two objects";
    }
    // Walking the whole table at each step would be slow, so it is done at steps 0, 5000, 10000
    // and 15000 and once after the loop.
    if (step % 5000 == 0) check_table(ctx);
  }
  check_table(ctx);
  if (mc.cap < (1u << 24)) {
    EXPECT_LE(tv_get_info(ctx).buckets, mc.cap);
  }
}

// The layouts vary where value bits end: inside the first word (1, 9), inside the second (33, 40)
// and exactly on a boundary (64). Inference is off in two of them, and the caps of 1024 and 2048
// test the limit on growth.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TypeVecModel,
    ::testing::Values(model_case{true, 1, 1, 1, 1u << 24}, model_case{true, 9, 40, 30, 1u << 24},
                      model_case{false, 9, 40, 30, 1u << 24}, model_case{true, 40, 100, 80, 1024},
                      model_case{true, 33, 70, 70, 1u << 24}, model_case{false, 64, 200, 150, 2048},
                      model_case{true, 64, 200, 150, 2048}));

}  // namespace
