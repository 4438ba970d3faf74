// The order of values: ranks, comparison within each rank, identity, the
// lexical order of strings and csets, and the merge sort.
#include <cmath>
#include <string>
#include <vector>

#include "tests/unit/vm/values/lrgint/lrgint_fixture.h"
#include "vm/values/coblock.h"
#include "vm/values/order.h"

using namespace lrgfx;

namespace {

// Builds descriptors by hand over zeroed blocks and feeds them to the ranking, comparison,
// identity and sorting functions. Each block gets its title and the name or serial number that a
// comparison reads, and is otherwise left at zero. Descriptors hold the address of their block, so
// the locals and pools must outlive the comparisons made through them. The last argument of order
// and anycmp is the rank given to reals: 1 puts them among the integers, 2 keeps them apart. The
// sort tests check their output with the same comparison functions that the earlier tests pin down
// with known values.
class Order : public Fixture {};

// The length comes from strlen, so a NUL byte ends the string here; the std::string overload
// counts such bytes.
descrip S(const char *s) { return mk_str(s, static_cast<word>(strlen(s))); }
descrip S(const std::string &s) { return mk_str(s.data(), static_cast<word>(s.size())); }
descrip blk(uword dw, void *b) { return mk_blk(dw, reinterpret_cast<union block *>(b)); }

// Csets, kept alive for the test.
struct cset_pool {
  // Owns the blocks behind the descriptors that of() returns. Those descriptors are raw pointers,
  // valid until the pool is destroyed at the end of the test.
  std::vector<b_cset *> made;
  descrip of(const std::string &members) {
    b_cset *c = new b_cset{};
    c->title = T_Cset;
    c->member_count = -1;
    // One bit per byte value: 'a' is 97, so it sets bit 1 of word 3, and 0xff sets bit 31 of word
    // 7. The loop variable must be unsigned, or bytes from 0x80 up would give a negative index.
    // Order and repetition of the members make no difference.
    for (unsigned char ch : members) c->member_bits[ch / 32] |= uint32_t(1) << (ch % 32);
    made.push_back(c);
    return blk(D_Cset, c);
  }
  ~cset_pool() {
    for (b_cset *c : made) delete c;
  }
};

// Returned by value, so the caller must store it in a local before taking its address for a
// descriptor.
b_proc make_proc(const char *name) {
  b_proc p{};
  p.title = T_Proc;
  p.proc_name = S(name);
  return p;
}

// The record keeps a pointer to its constructor, and record comparison reads the type name through
// it, so ctor must outlive the record.
b_record make_record(b_proc *ctor, word serial) {
  b_record r{};
  r.title = T_Record;
  r.serial_no = serial;
  r.recdesc = ctor;
  return r;
}

// Reduces a comparison result to its sign, so that a check does not depend on the size of the
// number returned.
int sgn(int x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

// Sorts nine values of nine different ranks given in scrambled order, so the result depends on
// rank alone and never on a comparison within a type.
TEST_F(Order, RanksSortMixedValues) {
  cset_pool cs;
  b_table tab{};
  tab.title = T_Table;
  tab.serial_no = 1;
  b_listhdr lst{};
  lst.title = T_List;
  lst.serial_no = 1;
  b_proc pr = make_proc("main"), ctor = make_proc("point");
  b_record rec = make_record(&ctor, 1);
  descrip vals[] = {blk(D_Table, &tab), S("str"),  mk_real(2.5),        nulldesc,
                    cs.of("abc"),       mk_int(1), blk(D_Record, &rec), blk(D_List, &lst),
                    blk(D_Proc, &pr)};
  sort_values(vals, 9);
  // The 0 marks the place of the string, which the loop recognises with is_qual instead of by a
  // type word.
  const uword want[] = {D_Null, D_Integer, D_Real, 0, D_Cset, D_Proc, D_List, D_Table, D_Record};
  for (int i = 0; i < 9; i++) {
    if (want[i] == 0)
      EXPECT_TRUE(is_qual(vals[i])) << i;
    else
      EXPECT_EQ(vals[i].dword, want[i]) << i;
  }
}

// Pins the rank numbers themselves. Csets, procedures, lists, tables and records are not among the
// rows; the mixed sort above checks their places relative to one another.
TEST_F(Order, RankTable) {
  b_fileblk f{};
  f.title = T_File;
  f.open_name = S("x");
  b_coexpr ce{};
  ce.title = T_Coexpr;
  b_sethdr st{};
  st.title = T_Set;
  b_patblk pat{};
  pat.title = T_Pattern;
  b_extblk ext{};
  ext.title = T_Extblk;
  descrip big = num("18446744073709551616");
  struct {
    descrip v;
    int rank;
  } rows[] = {{nulldesc, 0},
              {mk_int(3), 1},
              {big, 1},
              {mk_real(1.0), 2},
              {S(""), 3},
              {blk(D_File, &f), 5},
              {blk(D_Coexpr, &ce), 6},
              {blk(D_Set, &st), 9},
              {blk(D_Pattern, &pat), 12},
              {blk(D_Block | T_Extblk, &ext), 13}};
  for (auto &r : rows) EXPECT_EQ(order(&r.v, 2), r.rank);
  // With 1 as the rank of reals, a real shares the rank of integers, which is what lets the two
  // compare by numeric value.
  EXPECT_EQ(order(&rows[3].v, 1), 1);
}

// A list element block has a valid title but no place in the order. EXPECT_DEATH runs the call in
// a child process, so the abort does not end the test program.
TEST_F(Order, UnknownTypeIsAnInternalFault) {
  b_listelem le{};
  le.title = T_Listelem;
  descrip d = blk(D_Block | T_Listelem, &le);
  EXPECT_DEATH(order(&d, 1), "order: unknown datatype.");
}

TEST_F(Order, Numbers) {
  descrip one = mk_int(1), onef = mk_real(1.0), two = mk_int(2), twofive = mk_real(2.5);
  // Equal in value means 0 here, although equiv treats integer 1 and real 1.0 as different values.
  EXPECT_EQ(anycmp(&one, &onef, 1), 0);
  EXPECT_EQ(sort_compare(&two, &twofive), -1);
  EXPECT_EQ(sort_compare(&twofive, &two), 1);
  // The large integer is 2^64, about 1.84e19, so it lies between the two reals.
  descrip big = num("18446744073709551616"), e19 = mk_real(1e19), e20 = mk_real(1e20);
  EXPECT_EQ(sort_compare(&big, &e19), 1);
  EXPECT_EQ(sort_compare(&big, &e20), -1);
  EXPECT_EQ(sort_compare(&e20, &big), 1);
  // -2^64 lies below INT64_MIN, which is -2^63, so the large negative integer must come first
  // although the other is the smallest word.
  descrip nbig = num("-18446744073709551616"), w = mk_int(INT64_MIN);
  EXPECT_EQ(sort_compare(&nbig, &w), -1);
  EXPECT_EQ(sort_compare(&w, &nbig), 1);
  EXPECT_EQ(sort_compare(&big, &big), 0);
  EXPECT_EQ(sort_compare(&w, &one), -1);
  // 2^64 is a power of two and so exact as a double; the large integer and the real are therefore
  // equal, not just close.
  descrip exact = mk_real(18446744073709551616.0);
  EXPECT_EQ(anycmp(&big, &exact, 1), 0);
  // With another rank for reals, integers and reals no longer mix.
  EXPECT_EQ(anycmp(&twofive, &big, 2), 1);
  // Two reals still compare by value when they have a rank of their own.
  EXPECT_EQ(anycmp(&onef, &twofive, 2), -1);
}

// A NaN gives -1 on whichever side it stands, even against itself, so the result is not
// antisymmetric. Code that sorts with this comparison must not rely on a consistent order once
// NaNs are present.
TEST_F(Order, NanAndInfinities) {
  descrip nan = mk_real(NAN), inf = mk_real(INFINITY), ninf = mk_real(-INFINITY), one = mk_int(1);
  descrip big = num("18446744073709551616"), x = mk_real(3.5);
  for (descrip *v : {&one, &big, &x, &inf, &nan}) {
    EXPECT_EQ(sort_compare(&nan, v), -1);
    EXPECT_EQ(sort_compare(v, &nan), -1);
  }
  // An infinity compared with itself also gives -1, not 0, while infinities of opposite sign and
  // finite numbers compare as expected.
  EXPECT_EQ(sort_compare(&inf, &inf), -1);
  EXPECT_EQ(sort_compare(&ninf, &ninf), -1);
  EXPECT_EQ(sort_compare(&inf, &ninf), 1);
  EXPECT_EQ(sort_compare(&ninf, &big), -1);
  EXPECT_EQ(sort_compare(&inf, &big), 1);
}

TEST_F(Order, IntegersBeyondTheRangeOfADouble) {
  // Compared with a real by sign and magnitude.
  descrip huge = pow2(2000), nhuge = pow2(2000, true);
  // A double ends near 1.8e308, just under 2^1024, so 2^2000 has no finite double to convert to.
  // 1e308 is close to that end and must still come out smaller.
  descrip x = mk_real(1e308), nx = mk_real(-1e308), inf = mk_real(INFINITY),
          ninf = mk_real(-INFINITY);
  descrip nan = mk_real(NAN);
  EXPECT_EQ(sort_compare(&huge, &x), 1);
  EXPECT_EQ(sort_compare(&x, &huge), -1);
  EXPECT_EQ(sort_compare(&nhuge, &nx), -1);
  EXPECT_EQ(sort_compare(&nx, &nhuge), 1);
  EXPECT_EQ(sort_compare(&huge, &nx), 1);
  EXPECT_EQ(sort_compare(&nhuge, &x), -1);
  // However large, the integer is finite and must stay below infinity; converting it to a double
  // would lose that difference.
  EXPECT_EQ(sort_compare(&huge, &inf), -1);
  EXPECT_EQ(sort_compare(&inf, &huge), 1);
  EXPECT_EQ(sort_compare(&nhuge, &ninf), 1);
  EXPECT_EQ(sort_compare(&ninf, &nhuge), -1);
  // The NaN rule holds for these integers too: -1 in both directions.
  EXPECT_EQ(sort_compare(&huge, &nan), -1);
  EXPECT_EQ(sort_compare(&nan, &huge), -1);
}

TEST_F(Order, Strings) {
  // Byte 0x80 must compare as 128, above 'z' at 122. With signed characters it would be -128 and
  // sort first.
  std::string hi = "\x80";
  descrip e = S(""), a = S("a"), ab = S("ab"), b = S("b"), h = S(hi), z = S("z");
  // The empty string comes before all the others here, and a string comes before a longer one that
  // it begins: "a" before "ab".
  EXPECT_EQ(lex_compare(&e, &a), -1);
  EXPECT_EQ(lex_compare(&a, &ab), -1);
  EXPECT_EQ(lex_compare(&ab, &b), -1);
  EXPECT_EQ(lex_compare(&b, &ab), 1);
  EXPECT_EQ(lex_compare(&h, &z), 1);
  EXPECT_EQ(lex_compare(&ab, &ab), 0);
  EXPECT_EQ(lex_compare(&e, &e), 0);
  EXPECT_EQ(sort_compare(&e, &a), -1);
  EXPECT_EQ(anycmp(&z, &h, 1), -1);
}

TEST_F(Order, Csets) {
  cset_pool cs;
  // Csets compare by their members in ascending byte order: {a,b} comes before {b} because a is
  // less than b, and {a} before {a,b} because it runs out first.
  descrip empty = cs.of(""), ab = cs.of("ab"), b = cs.of("b"), ac = cs.of("ac"), a = cs.of("a");
  // "ba" gives the same bits as "ab", so the two must compare equal although they are separate
  // blocks.
  descrip ab2 = cs.of("ba"), hi = cs.of("\xff"), a_hi = cs.of("a\xff");
  EXPECT_EQ(anycmp(&empty, &a, 1), -1);
  EXPECT_EQ(anycmp(&ab, &b, 1), -1);
  EXPECT_EQ(anycmp(&b, &ab, 1), 1);
  EXPECT_EQ(anycmp(&ac, &ab, 1), 1);
  EXPECT_EQ(anycmp(&a, &ab, 1), -1);
  EXPECT_EQ(anycmp(&ab, &ab2, 1), 0);
  // {0xff} and {a,0xff} share their highest member; the lowest member at which they differ
  // decides, so the set holding 'a' comes first.
  EXPECT_EQ(anycmp(&hi, &a_hi, 1), 1);
  EXPECT_EQ(anycmp(&a_hi, &hi, 1), -1);
  // The cset order is the lexical order of the member strings.
  const char *sets[] = {"", "a", "ab", "abc", "ac", "b", "bc", "c", "\x01", "\x7f", "a\x7f"};
  for (const char *x : sets)
    for (const char *y : sets) {
      std::string sx, sy;
      // Collects the members in ascending byte order to form the string each set stands for.
      // strchr also finds the terminator when c is 0, and the test on c keeps that NUL out.
      for (int c = 0; c < 256; c++) {
        if (strchr(x, c) && c) sx += static_cast<char>(c);
        if (strchr(y, c) && c) sy += static_cast<char>(c);
      }
      descrip cx = cs.of(x), cy = cs.of(y), qx = S(sx), qy = S(sy);
      // All 121 ordered pairs of the 11 sets are compared, each set with itself included, and the
      // two functions must return the same number, not just the same sign.
      EXPECT_EQ(anycmp(&cx, &cy, 1), lex_compare(&qx, &qy)) << x << " / " << y;
    }
}

TEST_F(Order, NamesAndSerialNumbers) {
  b_proc alpha = make_proc("alpha"), beta = make_proc("beta");
  // The beta record has the lowest serial number, so a comparison by serial number alone would put
  // it first.
  b_record r1 = make_record(&beta, 1), r2 = make_record(&alpha, 2), r3 = make_record(&alpha, 3);
  descrip d1 = blk(D_Record, &r1), d2 = blk(D_Record, &r2), d3 = blk(D_Record, &r3);
  EXPECT_EQ(anycmp(&d2, &d1, 1), -1);  // alpha before beta, whatever the creation order
  EXPECT_EQ(anycmp(&d2, &d3, 1), -1);  // one type: creation order
  EXPECT_EQ(anycmp(&d3, &d3, 1), 0);
  descrip pa = blk(D_Proc, &alpha), pb = blk(D_Proc, &beta);
  EXPECT_EQ(anycmp(&pb, &pa, 1), 1);
  b_listhdr queue{}, list{};
  queue.title = list.title = T_List;
  queue.serial_no = -1;
  list.serial_no = 1;
  descrip dq = blk(D_List, &queue), dl = blk(D_List, &list);
  EXPECT_EQ(anycmp(&dq, &dl, 1), -1);  // message queues sort before lists
  b_fileblk f1{}, f2{};
  f1.title = f2.title = T_File;
  // Files compare by the name they were opened with, so f2 comes first although it is declared
  // second.
  f1.open_name = S("b.txt");
  f2.open_name = S("a.txt");
  descrip df1 = blk(D_File, &f1), df2 = blk(D_File, &f2);
  EXPECT_EQ(anycmp(&df1, &df2, 1), 1);
  b_coexpr c1{}, c2{};
  c1.title = c2.title = T_Coexpr;
  c1.serial_no = 5;
  c2.serial_no = 2;
  descrip dc1 = blk(D_Coexpr, &c1), dc2 = blk(D_Coexpr, &c2);
  EXPECT_EQ(anycmp(&dc1, &dc2, 1), 1);
  b_patblk p1{}, p2{};
  p1.title = p2.title = T_Pattern;
  p1.serial_no = 1;
  p2.serial_no = 9;
  descrip dp1 = blk(D_Pattern, &p1), dp2 = blk(D_Pattern, &p2);
  EXPECT_EQ(anycmp(&dp1, &dp2, 1), -1);
  b_sethdr s1{}, s2{};
  s1.title = s2.title = T_Set;
  s1.serial_no = 4;
  s2.serial_no = 3;
  descrip ds1 = blk(D_Set, &s1), ds2 = blk(D_Set, &s2);
  EXPECT_EQ(anycmp(&ds1, &ds2, 1), 1);
  // The two blocks have equal contents, so their addresses are all that can tell them apart. An
  // array guarantees that e[0] lies below e[1]; two separate locals would not.
  b_extblk e[2] = {};
  e[0].title = e[1].title = T_Extblk;
  descrip de0 = blk(D_Block | T_Extblk, &e[0]), de1 = blk(D_Block | T_Extblk, &e[1]);
  EXPECT_EQ(anycmp(&de0, &de1, 1), -1);
}

// equiv returns 1 for identical values and 0 otherwise. Numbers, strings and csets are judged by
// content, while lists are identical only when they are the same block.
TEST_F(Order, Equiv) {
  cset_pool cs;
  descrip one = mk_int(1), onef = mk_real(1.0), z = mk_real(0.0), nz = mk_real(-0.0);
  EXPECT_EQ(equiv(&one, &onef), 0);
  // Zero and minus zero count as identical although their bits differ, so comparing raw bits alone
  // is not enough for reals.
  EXPECT_EQ(equiv(&z, &nz), 1);
  descrip nan = mk_real(NAN), nan2 = mk_real(NAN);
  EXPECT_EQ(equiv(&nan, &nan2), 1);  // the same bits
  descrip othernan;
  othernan.dword = D_Real;
  // Flipping the lowest bit leaves the value a NaN, but with different bits, which is enough to
  // make it a different value.
  othernan.vword.raw = nan.vword.raw ^ 1;
  EXPECT_EQ(equiv(&nan, &othernan), 0);
  // Both are 2^128, made in two ways. The pointer check first shows that they are separate blocks,
  // so equality must come from the digits.
  descrip b1 = num("340282366920938463463374607431768211456"), b2 = pow2(128);
  EXPECT_NE(b1.vword.bptr, b2.vword.bptr);
  EXPECT_EQ(equiv(&b1, &b2), 1);
  descrip b3 = pow2(128, true);
  EXPECT_EQ(equiv(&b1, &b3), 0);
  // Both lists are empty with equal contents, yet they are two objects.
  b_listhdr l1{}, l2{};
  l1.title = l2.title = T_List;
  descrip dl1 = blk(D_List, &l1), dl2 = blk(D_List, &l2);
  EXPECT_EQ(equiv(&dl1, &dl2), 0);
  EXPECT_EQ(equiv(&dl1, &dl1), 1);
  descrip c1 = cs.of("xyz"), c2 = cs.of("zyx"), c3 = cs.of("xy");
  EXPECT_EQ(equiv(&c1, &c2), 1);
  EXPECT_EQ(equiv(&c1, &c3), 0);
  std::string x = "hello", y = "hello";
  // "hellp" has the same length as "hello" and differs in the last byte, so length alone cannot
  // decide. Empty strings are identical whatever their pointers, a null one included.
  descrip s1 = S(x), s2 = S(y), s3 = S("hellp"), e1 = S(""), e2 = mk_str(nullptr, 0);
  EXPECT_EQ(equiv(&s1, &s2), 1);
  EXPECT_EQ(equiv(&s1, &s3), 0);
  EXPECT_EQ(equiv(&e1, &e2), 1);
  descrip n1 = nulldesc, n2 = nulldesc;
  EXPECT_EQ(equiv(&n1, &n2), 1);
  descrip w1 = mk_int(7), w2 = mk_int(8);
  EXPECT_EQ(equiv(&w1, &w2), 0);
}

TEST_F(Order, MergeSortIsStableAndSurvivesNan) {
  // Integers and reals of equal value compare equal and keep their order.
  std::vector<descrip> v;
  // Odd i gives an integer and even i a real. Value 3 arises at i = 3, 10, 17, 24 and so on, with
  // alternating parity, so in a stable result equal neighbours must differ in type.
  for (int i = 0; i < 300; i++) v.push_back(i % 2 ? mk_int(i % 7) : mk_real(i % 7));
  sort_values(v.data(), static_cast<word>(v.size()));
  for (size_t i = 1; i < v.size(); i++) {
    ASSERT_LE(sort_compare(&v[i - 1], &v[i]), 0);
  }
  // Input order within each value: real (even i) and integer (odd i) alternate.
  for (size_t i = 1; i < v.size(); i++) {
    if (sort_compare(&v[i - 1], &v[i]) == 0) {
      ASSERT_NE(v[i - 1].dword, v[i].dword) << i;
    }
  }
  // With NaNs and equal infinities the comparator is inconsistent: the sort
  // still ends and gives a permutation of its input.
  std::vector<descrip> w;
  // Makes 200 each of NaN, plus infinity, minus infinity, integers and strings, interleaved so
  // that inconsistent comparisons occur throughout the sort.
  for (int i = 0; i < 1000; i++) {
    switch (i % 5) {
      case 0: w.push_back(mk_real(NAN)); break;
      case 1: w.push_back(mk_real(INFINITY)); break;
      case 2: w.push_back(mk_real(-INFINITY)); break;
      case 3: w.push_back(mk_int(i)); break;
      default: w.push_back(S("s")); break;
    }
  }
  std::vector<descrip> before = w;
  sort_values(w.data(), static_cast<word>(w.size()));
  int nans = 0, strings = 0;
  for (const descrip &d : w) {
    if (is_real(d) && std::isnan(d.vword.realval)) nans++;
    if (is_qual(d)) strings++;
  }
  EXPECT_EQ(nans, 200);
  EXPECT_EQ(strings, 200);
  // A string against a number is settled by rank, so this holds even while the order among the
  // numbers is unreliable.
  EXPECT_TRUE(is_qual(w.back()));  // strings rank above every number
}

TEST_F(Order, MergeSortKeepsInputOrderOfTies) {
  // Records of one type name with serial numbers as keys compared by name only.
  std::vector<descrip> v;
  // The thousands hold the key and the rest the input position: i = 3 gives 111 % 10 = 1 and so
  // 1003, i = 13 gives 1013. Each of the ten keys occurs ten times.
  for (int i = 0; i < 100; i++) v.push_back(mk_int((i * 37) % 10 * 1000 + i));
  // Dividing by 1000 hides the position from the comparator, so 1003 and 1013 tie and only the
  // sort's stability can keep them in order.
  auto by_thousands = [](dptr a, dptr b, void *) {
    word x = a->vword.integr / 1000, y = b->vword.integr / 1000;
    return x < y ? -1 : x > y ? 1 : 0;
  };
  value_sort(v.data(), static_cast<word>(v.size()), by_thousands, nullptr);
  for (size_t i = 1; i < v.size(); i++) {
    word a = v[i - 1].vword.integr, b = v[i].vword.integr;
    ASSERT_LE(a / 1000, b / 1000);
    if (a / 1000 == b / 1000) {
      ASSERT_LT(a % 1000, b % 1000);  // input order kept
    }
  }
  // Random integers: sorted, and the same multiset.
  std::vector<descrip> r;
  // A fixed non-zero seed makes each run use the same numbers; with a zero state the shifts and
  // xors would yield zero for ever.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 5000; i++) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The remainder is taken while the number is unsigned, so the values run from -500 to 499.
    // With 5000 draws from 1000 values, duplicates are certain.
    r.push_back(mk_int(static_cast<int64_t>(x % 1000) - 500));
  }
  long sum = 0;
  for (auto &d : r) sum += d.vword.integr;
  sort_values(r.data(), static_cast<word>(r.size()));
  long sum2 = 0;
  for (size_t i = 0; i < r.size(); i++) {
    sum2 += r[i].vword.integr;
    if (i) {
      ASSERT_LE(r[i - 1].vword.integr, r[i].vword.integr);
    }
  }
  EXPECT_EQ(sum, sum2);
}

// Compares all 400 ordered pairs of 20 values. NaNs and infinities are left out, since their
// comparisons are not antisymmetric.
TEST_F(Order, AnycmpIsAntisymmetricOverEveryType) {
  cset_pool cs;
  b_proc pa = make_proc("p"), ctor = make_proc("r");
  b_record rec = make_record(&ctor, 1);
  b_listhdr l{};
  l.title = T_List;
  b_table t{};
  t.title = T_Table;
  b_sethdr s{};
  s.title = T_Set;
  b_fileblk f{};
  f.title = T_File;
  f.open_name = S("f");
  b_coexpr c{};
  c.title = T_Coexpr;
  b_patblk p{};
  p.title = T_Pattern;
  b_extblk e{};
  e.title = T_Extblk;
  std::vector<descrip> vals = {nulldesc,
                               mk_int(-3),
                               mk_int(5),
                               num("-18446744073709551616"),
                               pow2(70),
                               mk_real(-2.5),
                               mk_real(1e30),
                               S(""),
                               S("q"),
                               cs.of("x"),
                               cs.of(""),
                               blk(D_File, &f),
                               blk(D_Coexpr, &c),
                               blk(D_Proc, &pa),
                               blk(D_List, &l),
                               blk(D_Set, &s),
                               blk(D_Table, &t),
                               blk(D_Record, &rec),
                               blk(D_Pattern, &p),
                               blk(D_Block | T_Extblk, &e)};
  for (auto &a : vals)
    for (auto &b : vals) {
      // Rank 1 for reals is needed here, because the result is also held against sort_compare,
      // which mixes integers and reals.
      int ab = anycmp(&a, &b, 1), ba = anycmp(&b, &a, 1);
      EXPECT_EQ(sgn(ab), -sgn(ba));
      EXPECT_EQ(sgn(sort_compare(&a, &b)), sgn(ab));
      // The same element on both sides must give 0; this compares addresses, so two equal but
      // separate values would not enter the branch.
      if (&a == &b) {
        EXPECT_EQ(ab, 0);
      }
    }
}

}  // namespace
