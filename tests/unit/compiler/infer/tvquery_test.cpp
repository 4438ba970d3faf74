// The type questions: argument conversions, type tests, arithmetic forms,
// the dereferencing form of a value and type cases, over a layout whose
// cset, real and null bits lie in the second word.
#include "compiler/infer/tvquery.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "compiler/driver/ccontext.h"
#include "rtgen/db/dbformat.h"
#include "support/rttypes.h"

namespace {

using namespace tarkc;

// string 0, integer 1, records 2-4, procs 5-40, coexpr 41, null 42, cset 43,
// real 44, lists 45-46, table 47, file 48, pattern 49, set 50; tvsubs 51,
// tvtbl 52, tvmonitored 53, keywords 54-59; list elements 60-61, table
// values 62; fields 63-64, globals 65-68, locals 69-72; components 73-80.
constexpr int Str = 0, Int = 1, Rec = 2, Null = 42, Cset = 43, Real = 44, Kywd = 55, LstElem = 60,
              TblVal = 62, Field = 63, Local = 69;

const std::vector<tv_group> Groups = {
    {0, 1},  {1, 1},  {2, 3},  {5, 36}, {41, 1}, {51, 1}, {52, 1}, {53, 1},
    {42, 1}, {43, 1}, {44, 1}, {45, 2}, {47, 1}, {48, 1}, {49, 1}, {50, 1},
    {54, 1}, {55, 1}, {56, 1}, {57, 1}, {58, 1}, {59, 1},
};

std::vector<uint32_t> words_t_of(tarkc::context &ctx, const type_handle *h) {
  std::vector<uint32_t> w;
  for (int i = 0; i < tv_get_info(ctx).nwords; i++) w.push_back(tv_word(ctx, h, i));
  return w;
}

class TypeQuery : public ::testing::Test {
 protected:
  tarkc::context ctx;  // the run's state that the store lives in
  std::vector<type_handle *> slots;
  void SetUp() override { start(true, false); }
  void TearDown() override {
    tq_set_args(ctx, nullptr, 0);
    tv_release(ctx);
  }
  void start(bool infer_on, bool large_ints) {
    tv_release(ctx);
    tv_config cfg;
    cfg.full_bits = 73;
    cfg.groups = Groups;
    tv_init(ctx, infer_on, 51, 81, cfg);
    tq_bits b;
    b.string_bit = Str, b.integer_bit = Int, b.real_bit = Real, b.cset_bit = Cset,
    b.null_bit = Null;
    b.value_bits = 51, b.elem_start = 60, b.tbl_val_start = 62, b.field_start = 63,
    b.full_bits = 73;
    b.infer_on = infer_on;
    b.large_ints = large_ints;
    tq_set_bits(ctx, b);
  }
  type_handle *type(std::initializer_list<int> bits) {
    type_handle *h = tv_new_handle(ctx);
    tv_set_empty(ctx, h);
    for (int b : bits) tv_set_bit(ctx, h, b);
    return h;
  }
  // Slot 0 holds the given type.
  void arg(std::initializer_list<int> bits) {
    slots = {type(bits)};
    tq_set_args(ctx, slots.data(), 1);
  }
};

TEST_F(TypeQuery, ArgumentConversions) {
  struct {
    const char *what;
    std::vector<int> bits;
    int target;
    bool deflt, large;
    int answer, out;
  } cases[] = {
      {"string or integer to cset", {Str, Int}, support::TypeCset, false, false, 1, CnvNeeded},
      {"string or integer to C integer, large integers",
       {Str, Int},
       rtdb::TypCInt,
       false,
       true,
       3,
       CnvAlready | CnvNeeded},
      {"integer to C integer", {Int}, rtdb::TypCInt, false, false, 1, CnvAlready},
      {"integer to exact C integer, large integers",
       {Int},
       rtdb::TypECInt,
       false,
       true,
       3,
       CnvAlready},
      {"record in word 0, real in word 1, to integer",
       {Rec, Real},
       support::TypeInteger,
       false,
       false,
       3,
       CnvNeeded},
      {"cset to cset", {Cset}, support::TypeCset, false, false, 1, CnvAlready},
      {"cset to a temporary cset",
       {Cset, Str},
       rtdb::TypTmpCset,
       false,
       false,
       1,
       CnvAlready | CnvNeeded},
      {"integer or real to C double", {Int, Real}, rtdb::TypCDbl, false, false, 1, CnvNeeded},
      {"string to C double", {Str}, rtdb::TypCDbl, false, false, 3, CnvNeeded},
      {"null to string", {Null}, support::TypeString, false, false, 2, 0},
      {"null to string with a default",
       {Null},
       support::TypeString,
       true,
       false,
       1,
       CnvNeeded | CnvDefault},
      {"a local variable to string", {Local}, support::TypeString, false, false, 2, 0},
      {"string to a list", {Str}, support::TypeList, false, false, 2, 0},
      {"no type to string", {}, support::TypeString, false, false, 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    start(true, c.large);
    slots = {tv_new_handle(ctx)};
    tv_set_empty(ctx, slots[0]);
    for (int b : c.bits) tv_set_bit(ctx, slots[0], b);
    tq_set_args(ctx, slots.data(), 1);
    int out = -1;
    EXPECT_EQ(arg_cnv_check(ctx, c.target, 0, c.deflt, &out), c.answer);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(arg_cnv_check(ctx, c.target, 0, c.deflt), c.answer);
  }
  // A slot beyond the operation's: anything is possible.
  int out = 0;
  EXPECT_EQ(arg_cnv_check(ctx, support::TypeString, 1, true, &out), 3);
  EXPECT_EQ(out, CnvAlready | CnvNeeded | CnvDefault);
}

TEST_F(TypeQuery, TypeTests) {
  arg({Str, Local + 1});
  EXPECT_EQ(arg_is_type(ctx, support::TypeString, 0), 3);
  EXPECT_EQ(arg_is_type(ctx, TvVariable, 0), 3);
  EXPECT_EQ(arg_is_type(ctx, support::TypeReal, 0), 2);
  EXPECT_EQ(arg_is_type(ctx, support::TypeString, 1), 3);
  arg({Str, 75});  // a component bit counts for nothing
  EXPECT_EQ(arg_is_type(ctx, support::TypeString, 0), 1);
  EXPECT_EQ(arg_is_type(ctx, TvVariable, 0), 2);
  arg({Rec + 2});
  EXPECT_EQ(arg_is_type(ctx, support::TypeRecord, 0), 1);
}

TEST_F(TypeQuery, ArithmeticForms) {
  struct {
    std::vector<int> x1, x2;
    bool int_form, real_form;
  } cases[] = {
      {{Int}, {Int}, true, false},   {{Int}, {Real}, false, true},
      {{Real}, {Int}, false, true},  {{Real}, {Real}, false, true},
      {{Str}, {Int}, true, true},    {{Cset}, {Cset}, true, true},
      {{Null}, {Int}, false, false}, {{Int, Real}, {Null}, false, false},
  };
  for (auto &c : cases) {
    slots = {type({}), type({})};
    for (int b : c.x1) tv_set_bit(ctx, slots[0], b);
    for (int b : c.x2) tv_set_bit(ctx, slots[1], b);
    tq_set_args(ctx, slots.data(), 2);
    bool i = false, r = false;
    arith_case_check(ctx, 0, 1, &i, &r);
    EXPECT_EQ(i, c.int_form);
    EXPECT_EQ(r, c.real_form);
  }
  slots = {type({Int})};
  tq_set_args(ctx, slots.data(), 1);
  bool i = false, r = false;
  arith_case_check(ctx, 0, 1, &i, &r);  // the second slot is beyond: any type
  EXPECT_TRUE(i);
  EXPECT_TRUE(r);
}

TEST_F(TypeQuery, DereferencingForm) {
  EXPECT_EQ(type_class(ctx, nullptr), ClsOtherVar);
  EXPECT_EQ(type_class(ctx, type({})), 0);
  EXPECT_EQ(type_class(ctx, type({Str})), ClsValue);
  EXPECT_EQ(type_class(ctx, type({Local})), ClsNamedVar);
  EXPECT_EQ(type_class(ctx, type({Field, 66, Str})), ClsNamedVar | ClsValue);
  // A list element may sit in an array of raw words: never the plain form.
  EXPECT_EQ(type_class(ctx, type({LstElem + 1})), ClsListElem | ClsOtherVar);
  EXPECT_EQ(type_class(ctx, type({TblVal})), ClsOtherVar);
  EXPECT_EQ(type_class(ctx, type({Kywd, Null})), ClsOtherVar | ClsValue);
  EXPECT_EQ(type_class(ctx, type({75})), 0);
  start(false, false);
  EXPECT_EQ(type_class(ctx, type({Str})), ClsOtherVar);
}

TEST_F(TypeQuery, WhatAResultMayBe) {
  // Two parameters (slots 0, 1) and two locals (slots 2, 3); one tvsubs site.
  int names[8];
  void *table[8];
  for (int i = 0; i < 8; i++) table[i] = &names[i];
  type_handle *str_var[1] = {type({Local + 2})};
  tq_vars v;
  v.tvsubs_start = 51, v.tvsubs_count = 1, v.str_var = str_var;
  v.global_start = 65, v.nglobals = 4, v.local_start = Local, v.nparams = 2;
  v.slot_table = table;
  tq_set_vars(ctx, v);
  struct {
    std::vector<int> bits;
    int answer;
    void *symbol;
  } cases[] = {
      {{Local + 2}, RngLocal, table[4 + 2]},
      {{Local + 1}, RngParam, table[4 + 1]},
      {{Str}, RngValue, nullptr},
      {{66}, RngOtherVar, table[1]},
      {{Field}, RngOtherVar, nullptr},
      {{52}, RngOtherVar, nullptr},
      {{Str, Local}, RngValue | RngParam, nullptr},
      {{Local, Local + 3}, RngParam | RngLocal, nullptr},
      {{51}, RngLocal, table[4 + 2]},  // a substring of the local in slot 2
      {{51, Str}, RngLocal | RngValue, nullptr},
      {{75}, 0, nullptr},
  };
  for (auto &c : cases) {
    type_handle *h = type({});
    for (int b : c.bits) tv_set_bit(ctx, h, b);
    void *sym = &sym;
    EXPECT_EQ(type_range_of(ctx, h, &sym), c.answer) << c.bits[0];
    EXPECT_EQ(sym, c.symbol) << c.bits[0];
  }
  // A substring of a substring is asked about once only.
  tv_set_bit(ctx, str_var[0], 51);
  EXPECT_EQ(type_range_of(ctx, type({51})), RngLocal | RngParam | RngOtherVar);
  start(false, false);
  tq_set_vars(ctx, v);
  EXPECT_EQ(type_range_of(ctx, tv_alc_set(ctx)), RngValue | RngLocal | RngParam | RngOtherVar);
}

// A type case over slot 0 with the given arms (lists of type codes).
struct tcase {
  rtdb::il_node var{rtdb::IlVar, 1, nullptr}, node{rtdb::IlTcase2, 0, nullptr};
  std::vector<rtdb::il_node> trees;
  std::vector<std::vector<int>> codes;
  std::vector<rtdb::il_operand> ops;
  rtdb::il_operand var_op[1];
  tcase(int slot, std::vector<std::vector<int>> arms) : codes(std::move(arms)) {
    var_op[0].n = slot;
    var.u = var_op;
    trees.resize(codes.size(), rtdb::il_node{rtdb::IlConst, 0, nullptr});
    ops.resize(3 * codes.size() + 3);
    ops[0].node = &var;
    ops[1].n = int(codes.size());
    for (size_t i = 0; i < codes.size(); i++) {
      ops[2 + 3 * i].n = int(codes[i].size());
      ops[3 + 3 * i].ints = codes[i].data();
      ops[4 + 3 * i].node = &trees[i];
    }
    node.nslots = int(ops.size());
    node.u = ops.data();
  }
  // The arms handed to the action, by number.
  std::vector<int> taken;
  int select(tarkc::context &ctx, tcase_choice *choice) {
    taken.clear();
    return il_typecase_select(
        ctx, &node,
        [](const rtdb::il_node *t, void *arg) {
          auto *self = static_cast<tcase *>(arg);
          self->taken.push_back(int(t - self->trees.data()));
        },
        this, choice);
  }
};

TEST_F(TypeQuery, TypeCases) {
  using support::TypeString, support::TypeInteger, support::TypeReal, support::TypeCset;
  arg({Str, Real});
  {
    // The first arm takes the string; real is left for the later arm.
    tcase tc(0, {{TypeString, TypeInteger}, {TypeReal}});
    tcase_choice ch;
    EXPECT_EQ(tc.select(ctx, &ch), -1);
    EXPECT_EQ(tc.taken, (std::vector<int>{0, 1}));
    EXPECT_EQ(ch.count, 2);
    EXPECT_EQ(ch.test_arm, &tc.trees[0]);
    EXPECT_EQ(ch.test_type, TypeString);
    EXPECT_EQ(ch.plain_arm, &tc.trees[1]);
    EXPECT_EQ(words_t_of(ctx, slots[0]),
              words_t_of(ctx, type({Str, Real})));  // the slot is untouched
  }
  {
    // ... and for the default when no later arm takes it.
    tcase tc(0, {{TypeString, TypeInteger}, {TypeCset}});
    tcase_choice ch;
    EXPECT_EQ(tc.select(ctx, &ch), 3 * 2 + 2);
    EXPECT_EQ(tc.taken, (std::vector<int>{0}));
    EXPECT_EQ(ch.count, 1);
    EXPECT_EQ(ch.plain_arm, nullptr);
    EXPECT_EQ(tc.select(ctx, nullptr), 8);
  }
  arg({Str, Int, Real, Cset});
  {
    // An arm that takes several types is the plain arm; a second such arm
    // makes the count 3.
    tcase tc(0, {{TypeString, TypeInteger}, {TypeString}, {TypeReal, TypeCset}});
    tcase_choice ch;
    EXPECT_EQ(tc.select(ctx, &ch), -1);
    EXPECT_EQ(tc.taken, (std::vector<int>{0, 2}));
    EXPECT_EQ(ch.count, 3);
    EXPECT_EQ(ch.plain_arm, &tc.trees[0]);
    EXPECT_EQ(ch.test_arm, nullptr);
  }
  {
    // A selector beyond the operation's slots may be of any type.
    tcase tc(3, {{TypeString}});
    EXPECT_EQ(tc.select(ctx, nullptr), 5);
    EXPECT_EQ(tc.taken, (std::vector<int>{0}));
  }
}

// The whole conversion table over fixture types: for each target code, the
// answer for a string, integer, real, cset, null and list, then for string
// or integer, string or real, a record (word 0) or real (word 1), a string
// (word 0) or list (word 1), a local variable and no type at all; then the
// out flags for the first five. With a default null converts for every
// target, even one that takes nothing else.
TEST_F(TypeQuery, ConversionTable) {
  constexpr int List = 45;
  const std::vector<std::vector<int>> types = {{Str},       {Int},       {Real},     {Cset},
                                               {Null},      {List},      {Str, Int}, {Str, Real},
                                               {Rec, Real}, {Str, List}, {Local},    {}};
  struct {
    const char *what;
    int target;
    bool large;
    const char *answers;  // one digit per type above
    const char *outs;     // out flags of the first five types
  } rows[] = {
      {"cset", support::TypeCset, false,
       "111122"
       "113320",
       "11140"},
      {"tc", rtdb::TypTmpCset, false,
       "111122"
       "113320",
       "11140"},
      {"string", support::TypeString, false,
       "111122"
       "113320",
       "41110"},
      {"ts", rtdb::TypTmpStr, false,
       "111122"
       "113320",
       "41110"},
      {"cs", rtdb::TypCStr, false,
       "111122"
       "113320",
       "11110"},
      {"real", support::TypeReal, false,
       "311322"
       "333320",
       "11410"},
      {"cd", rtdb::TypCDbl, false,
       "311322"
       "333320",
       "11110"},
      {"integer", support::TypeInteger, false,
       "313322"
       "333320",
       "14110"},
      {"ci", rtdb::TypCInt, false,
       "313322"
       "333320",
       "14110"},
      {"ci, large integers", rtdb::TypCInt, true,
       "333322"
       "333320",
       "14110"},
      {"integer, large integers", support::TypeInteger, true,
       "313322"
       "333320",
       "14110"},
      {"ei", rtdb::TypEInt, false,
       "312322"
       "332320",
       "14010"},
      {"ei, large integers", rtdb::TypEInt, true,
       "312322"
       "332320",
       "14010"},
      {"eci", rtdb::TypECInt, false,
       "312322"
       "332320",
       "14010"},
      {"eci, large integers", rtdb::TypECInt, true,
       "332322"
       "332320",
       "14010"},
      {"list", support::TypeList, false,
       "222222"
       "222220",
       "00000"},
      {"any value", rtdb::TypAny, false,
       "222222"
       "222220",
       "00000"},
  };
  for (auto &r : rows) {
    start(true, r.large);
    for (size_t i = 0; i < types.size(); i++) {
      SCOPED_TRACE(std::string(r.what) + ", type " + std::to_string(i));
      slots = {type({})};
      for (int b : types[i]) tv_set_bit(ctx, slots[0], b);
      tq_set_args(ctx, slots.data(), 1);
      int out = -1;
      EXPECT_EQ(arg_cnv_check(ctx, r.target, 0, false, &out), r.answers[i] - '0');
      if (i < 5) {
        EXPECT_EQ(out, r.outs[i] - '0');
      }
      if (types[i] == std::vector<int>{Null}) {
        EXPECT_EQ(arg_cnv_check(ctx, r.target, 0, true, &out), 1);
        EXPECT_EQ(out, CnvNeeded | CnvDefault);
      }
    }
  }
}

// The edge cases of the type questions, one row each, over named fixture
// types.
TEST_F(TypeQuery, EdgeCases) {
  using support::TypeString, support::TypeInteger, support::TypeReal;
  const std::vector<int> str_or_int = {Str, Int}, str_or_real = {Str, Real},
                         rec_or_real = {Rec, Real}, str = {Str}, local = {Local + 2},
                         param = {Local + 1};
  // Two parameters (local slots 0, 1) and two locals (2, 3) after four globals.
  int entries[8];
  void *table[8];
  for (int i = 0; i < 8; i++) table[i] = &entries[i];
  tq_vars v;
  v.global_start = 65, v.nglobals = 4, v.local_start = Local, v.nparams = 2;
  v.slot_table = table;
  struct row {
    const char *what;
    const std::vector<int> &type;
    bool large;
    std::function<int(void **)> ask;  // may name a variable through its argument
    int answer;
    void *named;
  };
  const row rows[] = {
      {"string or integer converted to cset: converts, always", str_or_int, false,
       [&](void **) { return arg_cnv_check(ctx, support::TypeCset, 0, false); }, 1, nullptr},
      {"... its out flags: needs a conversion, not already a cset", str_or_int, false,
       [&](void **) {
         int out = 0;
         arg_cnv_check(ctx, support::TypeCset, 0, false, &out);
         return out;
       },
       CnvNeeded, nullptr},
      {"string or integer converted to ci with large integers", str_or_int, true,
       [&](void **) { return arg_cnv_check(ctx, rtdb::TypCInt, 0, false); }, 3, nullptr},
      {"a convertible bit in a later word than one that does not convert", rec_or_real, false,
       [&](void **) { return arg_cnv_check(ctx, support::TypeInteger, 0, false); }, 3, nullptr},
      {"type case: the arm of string and integer takes the string; real goes to the later arm",
       str_or_real, false,
       [&](void **) {
         tcase tc(0, {{TypeString, TypeInteger}, {TypeReal}});
         int pos = tc.select(ctx, nullptr);
         return tc.taken == std::vector<int>{0, 1} ? pos : -100;
       },
       -1, nullptr},
      {"type case: ... and to the default without a later arm", str_or_real, false,
       [&](void **) {
         tcase tc(0, {{TypeString, TypeInteger}});
         int pos = tc.select(ctx, nullptr);
         return tc.taken == std::vector<int>{0} ? pos : -100;
       },
       5, nullptr},
      {"range of one local variable", local, false,
       [&](void **named) { return type_range_of(ctx, slots[0], named); }, RngLocal, table[4 + 2]},
      {"range of one parameter", param, false,
       [&](void **named) { return type_range_of(ctx, slots[0], named); }, RngParam, table[4 + 1]},
      {"range of a string", str, false,
       [&](void **named) { return type_range_of(ctx, slots[0], named); }, RngValue, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    start(true, r.large);
    tq_set_vars(ctx, v);
    slots = {type({})};
    for (int b : r.type) tv_set_bit(ctx, slots[0], b);
    tq_set_args(ctx, slots.data(), 1);
    void *named = &named;
    EXPECT_EQ(r.ask(&named), r.answer);
    if (std::string(r.what).rfind("range", 0) == 0) {
      EXPECT_EQ(named, r.named);  // the one variable, or none
    }
  }
}

}  // namespace
