// Pattern graphs (numbering, copies, concatenation, alternation, Arbno) and
// the matcher's elements, through the constructor built-ins and the
// matcher itself on a running value model whose collector may move every
// block at every allocation (the stress build).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/vm/values/gc/gcfixture.h"
#include "vm/builtins/routines.h"
#include "vm/patterns/pattern.h"
#include "vm/values/tend.h"

namespace {

// x converted to a pattern (a literal for a string).
int to_lit(dptr a) {
  a[0] = a[1];
  return to_pattern(&a[0], &a[0]) ? A_Continue : A_Resume;
}

class Patterns : public GcTest {
 protected:
  // The kept values are tended on the main co-expression of each test's
  // own machine, so they are made after it starts and go before it stops.
  void SetUp() override {
    GcTest::SetUp();
    patterns_install(root_program);
    kept = new tended<6>;
  }
  void TearDown() override {
    delete kept;
    GcTest::TearDown();
  }
  static descrip lit(const char *s) {
    return mk_str(const_cast<char *>(s), static_cast<word>(strlen(s)));
  }

  // A built-in of one or two arguments; the result is kept in keep[slot].
  void call(int (*f)(dptr), const std::vector<descrip> &args, int slot) {
    tended<3> a;
    int i = 1;
    for (const descrip &d : args) a[i++] = d;
    ASSERT_EQ(f(a.d), A_Continue);
    keep[slot] = a[0];
  }
  static b_patelem *first(const descrip &p) { return p.vword.bptr->pattern.first_elem; }

  // The elements reachable from e, by number.
  static std::vector<b_patelem *> elements(b_patelem *e) {
    std::vector<b_patelem *> refs(static_cast<size_t>(e->elem_index + 1), nullptr);
    EXPECT_EQ(pat_collect(e, refs.data(), e->elem_index), 1);
    return refs;
  }
  // Numbers 1..n each used once, the first element carrying n.
  static void expect_numbered(b_patelem *e) {
    auto refs = elements(e);
    for (size_t i = 1; i < refs.size(); i++) {
      ASSERT_NE(refs[i], nullptr) << "element " << i;
      EXPECT_EQ(refs[i]->elem_index, static_cast<word>(i));
    }
  }

  // Matches subject against the pattern in keep[slot]: the span, or "-".
  std::string match(const char *subject, int slot, bool anchored, word from = 1) {
    tended<1> s;
    s[0] = lit(subject);
    cur_tstate()->k_pos = mk_int(from);
    word start = -1, stop = -1;
    int ok = internal_match(str_loc(s[0]), str_len(s[0]), keep[slot].vword.bptr->pattern.pat_size,
                            &keep[slot], first(keep[slot]), &start, &stop, from, anchored ? 1 : 0);
    // The event-reporting twin gives the same answer.
    cur_tstate()->k_pos = mk_int(from);
    word start2 = -1, stop2 = -1;
    int ok2 =
        ev_internal_match(str_loc(s[0]), str_len(s[0]), keep[slot].vword.bptr->pattern.pat_size,
                          &keep[slot], first(keep[slot]), &start2, &stop2, from, anchored ? 1 : 0);
    EXPECT_EQ(ok, ok2);
    EXPECT_EQ(start, start2);
    EXPECT_EQ(stop, stop2);
    if (!ok) return "-";
    return std::to_string(start) + ":" + std::to_string(stop);
  }

  tended<6> *kept = nullptr;
  struct keeper {
    Patterns *t;
    descrip &operator[](int i) { return (*t->kept)[i]; }
  } keep{this};
};

TEST_F(Patterns, ConcatenatingAPatternWithItselfNumbersBothCopies) {
  call(f_pBreakx, {lit("x")}, 0);
  EXPECT_EQ(first(keep[0])->elem_index, 3);
  call(o_cat, {keep[0], keep[0]}, 1);
  EXPECT_EQ(first(keep[1])->elem_index, 6);
  EXPECT_EQ(keep[1].vword.bptr->pattern.pat_size, 4);
  expect_numbered(first(keep[1]));
  // The operand is unchanged and shares no element with the result.
  expect_numbered(first(keep[0]));
  auto a = elements(first(keep[0])), b = elements(first(keep[1]));
  std::set<b_patelem *> left(a.begin() + 1, a.end());
  for (size_t i = 1; i < b.size(); i++) EXPECT_EQ(left.count(b[i]), 0u);
}

TEST_F(Patterns, AlternationNumbersRightThenLeftThenTheAlternative) {
  call(f_pBreakx, {lit("x")}, 0);  // 3 elements
  call(f_pArb, {}, 1);             // 2 elements
  call(f_pattern_alternate, {keep[0], keep[1]}, 2);
  b_patelem *alt = first(keep[2]);
  EXPECT_EQ(alt->pcode, PC_Alt);
  EXPECT_EQ(alt->elem_index, 6);
  EXPECT_EQ(alt->next_elem->elem_index, 5);  // the left graph: 3 to 5
  EXPECT_EQ(alt_of(alt)->elem_index, 2);     // the right graph: 1 to 2
  EXPECT_EQ(keep[2].vword.bptr->pattern.pat_size, 2);
  expect_numbered(alt);
}

TEST_F(Patterns, ArbnoRepeatCountGrowsByTheRightOperandsNeed) {
  call(f_pLen, {mk_int(1)}, 0);
  call(f_pArb, {}, 1);
  call(o_cat, {keep[0], keep[1]}, 2);
  call(f_pArbno, {keep[2]}, 3);  // the general form, need 1
  EXPECT_EQ(first(keep[3])->pcode, PC_Arbno_X);
  EXPECT_EQ(keep[3].vword.bptr->pattern.pat_size, 1);
  auto repeat_count = [](b_patelem *e) {
    for (b_patelem *x : elements(e))
      if (x && x->pcode == PC_Arbno_Repeat) return x->param.vword.integr;
    return word(-1);
  };
  EXPECT_EQ(repeat_count(first(keep[3])), 4);
  call(o_cat, {keep[3], keep[1]}, 4);  // || Arb(): need 1 more
  EXPECT_EQ(repeat_count(first(keep[4])), 5);
  expect_numbered(first(keep[4]));
  // Arbno of a string is the simple loop with need 0.
  call(f_pArbno, {lit("ab")}, 5);
  EXPECT_EQ(first(keep[5])->pcode, PC_Arbno_Simple);
  EXPECT_EQ(keep[5].vword.bptr->pattern.pat_size, 0);
}

TEST_F(Patterns, SetSuccessorRedirectsOnlyEndAlternatives) {
  call(f_pArb, {}, 0);
  b_patelem *x = first(keep[0]), *y = alt_of(first(keep[0]));
  b_patelem *s = &pat_abort_elem;
  set_successor(x, s);
  EXPECT_EQ(x->next_elem, s);
  EXPECT_EQ(alt_of(x), y);  // already an element: unchanged
  EXPECT_EQ(y->next_elem, s);
}

TEST_F(Patterns, PositionsAndCountsFromTheConstructors) {
  struct row {
    int (*ctor)(dptr);
    descrip arg;
    word pcode, count;
  } rows[] = {
      {f_pPos, mk_int(0), PC_Rpos_Int, 0},  {f_pPos, mk_int(-2), PC_Rpos_Int, 2},
      {f_pTab, mk_int(0), PC_Rtab_Int, 0},  {f_pTab, mk_int(3), PC_Tab_Int, 3},
      {f_pLen, mk_int(-4), PC_Len_Int, -4}, {f_pPos, mk_int(INT64_MIN), PC_Rpos_Int, INT64_MAX},
  };
  for (const row &r : rows) {
    call(r.ctor, {r.arg}, 0);
    EXPECT_EQ(first(keep[0])->pcode, r.pcode);
    EXPECT_EQ(first(keep[0])->param.vword.integr, r.count);
  }
}

// The matcher over one subject and one pattern each: anchored or not, the
// span of the first match.
TEST_F(Patterns, MatcherElements) {
  struct row {
    const char *subject;
    std::function<void()> build;  // leaves the pattern in keep[0]
    bool anchored;
    const char *span;
  };
  auto p = [&](int (*f)(dptr), std::vector<descrip> a) { return [=, this] { call(f, a, 0); }; };
  auto cat2 = [&](std::function<void()> l, std::function<void()> r) {
    return [=, this] {
      l();
      keep[4] = keep[0];
      r();
      call(o_cat, {keep[4], keep[0]}, 0);
    };
  };
  row rows[] = {
      {"abc", p(f_pRpos, {mk_int(0)}), false, "-"},
      {"", p(f_pRpos, {mk_int(0)}), false, "0:0"},
      {"abc", cat2(p(f_pLen, {mk_int(2)}), p(f_pTab, {mk_int(1)})), true, "0:0"},
      {"abc", p(f_pRtab, {mk_int(0)}), true, "0:3"},
      {"(a)b", p(f_pBal, {}), false, "0:3"},
      {"(a)b", cat2(p(f_pBal, {}), p(f_pRpos, {mk_int(0)})), false, "0:4"},
      {"abc", p(f_pSpan, {lit("x")}), true, "-"},
      {"abc", p(f_pNspan, {lit("x")}), true, "0:0"},
      {"abc", p(f_pBreak, {lit("x")}), false, "-"},
      {"a-b-c", cat2(p(f_pBreakx, {lit("-")}), p(to_lit, {lit("-c")})), false, "0:5"},
      {"ab", cat2(p(f_pLen, {mk_int(1)}), p(f_pLen, {mk_int(-2)})), false, "1:0"},
      {"a", cat2(p(f_pLen, {mk_int(1)}), p(f_pLen, {mk_int(-2)})), false, "-"},
  };
  for (const row &r : rows) {
    r.build();
    EXPECT_EQ(match(r.subject, 0, r.anchored), r.span) << r.subject;
  }
  // NUL characters in subject and literal.
  tended<1> s;
  s[0] = mk_str(const_cast<char *>("a\0b"), 3);
  call(to_lit, {mk_str(const_cast<char *>("\0b"), 2)}, 0);
  word start, stop;
  ASSERT_EQ(internal_match(str_loc(s[0]), 3, 0, &keep[0], first(keep[0]), &start, &stop, 1, 0), 1);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(stop, 3);
}

TEST_F(Patterns, TwinsAreInstalledForTheirEvents) {
  EXPECT_EQ(root_program->routines.to_pattern, to_pattern);
  EXPECT_EQ(matcher_of(root_program->routines.internal_match), internal_match);
  b_cset mask{};
  mask.title = T_Cset;
  mask.member_count = -1;
  auto select_with = [&](std::initializer_list<int> codes) {
    memset(mask.member_bits, 0, sizeof mask.member_bits);
    for (int c : codes) mask.member_bits[c >> 5] |= 1u << (c & 31);
    root_program->eventmask = mk_blk(D_Cset, reinterpret_cast<union block *>(&mask));
    patterns_select(root_program);
  };
  select_with({50});
  EXPECT_EQ(root_program->routines.to_pattern, ev_to_pattern);
  EXPECT_EQ(matcher_of(root_program->routines.internal_match), internal_match);
  select_with({231});
  EXPECT_EQ(root_program->routines.to_pattern, to_pattern);
  EXPECT_EQ(matcher_of(root_program->routines.internal_match), ev_internal_match);
  root_program->eventmask = nulldesc;
  patterns_select(root_program);
  EXPECT_EQ(matcher_of(root_program->routines.internal_match), internal_match);
}

}  // namespace
