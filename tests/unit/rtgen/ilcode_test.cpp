// The in-line C code builder: the elements built for given calls, as the
// database writer prints them, and read back through the database library
// to the same print.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "rtgen/cout.h"
#include "rtgen/db/dbread.h"
#include "rtgen/ilcode.h"
#include "rtgen/pptok.h"
#include "rtgen/rtdb.h"
#include "support/alloc.h"
#include "support/fatal.h"
#include "support/rttypes.h"
#include "support/strtbl.h"
#include "tests/unit/rtgen/db/db_fixture.h"

namespace rtgen {
// Declared here so that the tests can set the counter themselves and know which labels
// new_code_label will answer: from 4, the next two are 5 and 6.
extern int label_counter;
}

namespace {

using namespace rtgen;

// A null code prints as "nil", the word the database uses where a record has no code; a code that
// is there is printed by put_il_code into memory.
std::string print_code(const rtdb::il_code *c) {
  if (c == nullptr) return "nil";
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  put_il_code(f, c);
  // The stream must be closed before buf and len are used, since open_memstream brings them up to
  // date only on a flush or a close. The buffer is then the caller's to free.
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

// The printed code read back by the library and printed again.
std::string round_trip(const std::string &printed) {
  // The printed code ends in "$e" but has no "$c" in front, as a nested code would, so it is added
  // here. The tables come first so that the text opens as a database.
  std::string text = dbtest::tables_text() + "$c " + printed + "\n";
  dbtest::capture cap;
  std::string out;
  // A refused read arrives as an exception, with its message held by cap. The answers in
  // parentheses differ from every printed code expected here, so a failure shows up in the
  // caller's comparison.
  try {
    // The stream reads directly from the string's own bytes, so text must stay alive and unchanged
    // until the database is closed.
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    char *word = nullptr;
    if (rtdb::rdb_open_stream(f, "code.db", &word) == 0) return "(not opened)";
    out = print_code(rtdb::rdb_c_code());
    rtdb::rdb_close();

  } catch (const dbtest::read_failed &) {
    return "(failed) " + cap.text();
  }
  return out;
}

// Hands out tokens from a fixed array that never moves, so earlier pointers stay good while more
// are made. They last as long as the maker, and one maker has room for 64.
struct tok_maker {
  const char *file = nullptr;
  pp_token toks[64];
  int n = 0;
  const pp_token *tok(const char *text, int line, int kind = PpIdent, const char *fname = nullptr) {
    pp_token &t = toks[n++];
    t.kind = kind;
    t.text = support::spec_str(support::salloc(text));
    // A name given here counts for this token alone; the others take the maker's file, which must
    // therefore be set before the first call.
    t.fname = fname ? support::spec_str(support::salloc(fname)) : file;
    t.line = line;
    t.flags = 0;
    return &t;
  }
};

// A small code of one text.
rtdb::il_code *text_code(const char *s) {
  // The cases build such operands before they add anything to their own code, so none relies on
  // what code_begin does to elements already gathered. Keep new cases to that order.
  code_begin();
  code_text(s);
  return code_end();
}

// One case: build adds elements to a code that the loop has already begun and will end itself, and
// expect is the whole print, with the closing "$e " and its blank.
struct ilcase {
  const char *name;
  std::function<void(tok_maker &)> build;
  std::string expect;
};

class IlCode : public ::testing::Test {
 protected:
  void SetUp() override {
    support::progname = "rtgen";
    support::init_str();
    // The counter and the parameter-list mode outlast a test, so both are put back here; otherwise
    // the results would depend on which test ran before.
    label_counter = 0;
    param_list_mode(false);
  }
};

TEST_F(IlCode, ElementsPrintAndReadBack) {
  const ilcase cases[] = {
      {"two tokens of one line stay on it",
       [](tok_maker &m) {
         code_token(m.tok("a", 3));
         code_text(" ");
         code_token(m.tok("b", 3));
       },
       "a b $e "},
      {"a token of a new line starts one",
       [](tok_maker &m) {
         code_token(m.tok("a", 3));
         code_token(m.tok("b", 4));
       },
       "a\nb $e "},
      {"the same line of another file is a new line",
       [](tok_maker &m) {
         code_token(m.tok("a", 3));
         code_token(m.tok("b", 3, PpIdent, "other.r"));
       },
       "a\nb $e "},
      {"a statement boundary before text that ends with a newline adds none",
       [](tok_maker &) {
         code_text("x;\n");
         code_newline();
         code_text("y;");
       },
       "x;\ny; $e "},
      {"literals get their quotes, wide ones an L",
       [](tok_maker &m) {
         // The token texts carry no quotes; the kind alone decides which quotes and prefix are
         // printed.
         code_token(m.tok("s", 1, PpStr));
         code_token(m.tok("w", 1, PpLStr));
         code_token(m.tok("c", 1, PpChar));
         code_token(m.tok("d", 1, PpLChar));
       },
       "\"s\"L\"w\"'c'L'd' $e "},
      {"control elements are flushed and leave a newline pending",
       [](tok_maker &) {
         // The newline owed after a control element comes out before whatever follows, be it text,
         // another control element or the end of the code, hence the last "\n" before "$e".
         code_text("a = 1;");
         code_label(7);
         code_text("b = 2;");
         code_goto(7);
         code_control(rtdb::IcFail);
         code_control(rtdb::IcLBrace);
         code_control(rtdb::IcRBrace);
         code_control(rtdb::IcEFail);
       },
       "a = 1;$lbl 7 \nb = 2;$goto 7 \n$fail \n${ \n$} \n$efail \n $e "},
      {"a negated conditional goto",
       [](tok_maker &) {
         // With true the condition is wrapped as "!(x > 0)", the parentheses keeping the negation
         // over the whole expression; with false, in the next case, "k" stays as it is. The target
         // label follows the condition's "$e".
         rtdb::il_code *c = text_code("x > 0");
         code_text("y;");
         cond_goto_code(true, c, 3);
         code_text("z;");
       },
       "y;$cgoto $c !(x > 0) $e 3 \nz; $e "},
      {"a plain conditional goto", [](tok_maker &) { cond_goto_code(false, text_code("k"), 1); },
       "$cgoto $c k $e 1 \n $e "},
      {"C_integer uses the routine, not the macro",
       [](tok_maker &) { cnv_code(TcCInt, text_code("d"), nullptr, text_code("i")); },
       "cnv_c_int(&(d), &(i)) $e "},
      {"a tmp_cset conversion takes a cset buffer",
       [](tok_maker &) { cnv_code(TcTmpCset, text_code("d"), nullptr, text_code("c")); },
       "cnv_tcset($cb , &(d), &(c)) $e "},
      {"a tmp_string conversion takes a string buffer",
       [](tok_maker &) { cnv_code(TcTmpStr, text_code("d"), nullptr, text_code("s")); },
       "cnv_tstr($sb , &(d), &(s)) $e "},
      {"an integer default goes by value",
       [](tok_maker &) {
         // A code in the third place selects a def_ routine instead of a cnv_ one and is passed
         // between the source and the destination.
         cnv_code(support::TypeInteger, text_code("d"), text_code("5"), text_code("i"));
       },
       "def_int(&(d), 5, &(i)) $e "},
      {"a string default goes by address",
       [](tok_maker &) {
         cnv_code(support::TypeString, text_code("d"), text_code("e"), text_code("s"));
       },
       "def_str(&(d), &(e), &(s)) $e "},
      {"references inside operands survive",
       [](tok_maker &) {
         // These operands hold a reference element instead of text, so they come through only if
         // the builder copies elements and not just characters.
         code_begin();
         new_code_elem(rtdb::IcVarRef).n = 2;
         rtdb::il_code *src = code_end();
         code_begin();
         rtdb::il_elem &e = new_code_elem(rtdb::IcVarMod);
         e.n = rtdb::ResultLoc;
         rtdb::il_code *dst = code_end();
         code_begin();
         cnv_code(support::TypeReal, src, nullptr, dst);
       },
       "cnv_real(&($r2 ), &($mr )) $e "},
      {"a return of the result location starts a line and has no codes",
       [](tok_maker &) {
         code_text("x = 1;");
         // The number printed after the type is the count of codes that follow: 0 here, 3 for the
         // tvsubs case and 1 for the C_integer case.
         ret_elem(rtdb::IcRet, rtdb::TypRsltLoc, nullptr);
         code_text("y;");
       },
       "x = 1;\n$ret rn 0 \ny; $e "},
      {"a suspend of tvsubs keeps its three codes in order",
       [](tok_maker &) {
         rtdb::il_code *d = text_code("dp"), *i = text_code("i"), *j = text_code("j");
         ret_elem(rtdb::IcSusp, support::TypeTvsubs, d, i, j);
       },
       "$susp T" + std::to_string(support::TypeTvsubs) + " 3 $c dp $e $c i $e $c j $e \n $e "},
      {"a return of a C_integer",
       [](tok_maker &) { ret_elem(rtdb::IcRet, rtdb::TypCInt, text_code("n + 1")); },
       "$ret ci 1 $c n + 1 $e \n $e "},
      {"a string test",
       [](tok_maker &m) { is_code(support::TypeString, text_code("x"), m.tok("string", 1)); },
       "(!((x).dword & F_Nqual)) $e "},
      {"a test of the variable designator",
       [](tok_maker &m) { is_code(TcVariable, text_code("x"), m.tok("variable", 1)); },
       "(((x).dword & D_Var) == D_Var) $e "},
      {"a list test uses the row's capitalised name",
       [](tok_maker &m) { is_code(support::TypeList, text_code("x"), m.tok("list", 1)); },
       "((x).dword == D_List) $e "},
      {"an integer test puts each part on a line of its own",
       [](tok_maker &m) {
         // The test contains preprocessor directives, which C accepts only on lines of their own,
         // so a newline is needed after "if " and again before " y;".
         rtdb::il_code *x = text_code("x");
         code_text("if ");
         is_code(support::TypeInteger, x, m.tok("integer", 1));
         code_text(" y;");
       },
       "if \n#ifdef LargeInts\n(((x).dword == D_Integer) || ((x).dword == D_Lrgint))\n"
       "#else /* LargeInts */\n((x).dword == D_Integer)\n#endif /* LargeInts */\n y; $e "},
      {"a preprocessor line starts a line also at the start of a code",
       [](tok_maker &m) { is_code(support::TypeInteger, text_code("x"), m.tok("integer", 1)); },
       "\n#ifdef LargeInts\n(((x).dword == D_Integer) || ((x).dword == D_Lrgint))\n"
       "#else /* LargeInts */\n((x).dword == D_Integer)\n#endif /* LargeInts */\n $e "},
      {"a reference keeps the line end before a preprocessor line",
       [](tok_maker &m) {
         // The same code x is used four times, once by code_append and three times inside the
         // test, so appending must leave its source intact. As "$r1" is no text, the newline after
         // it has to be kept as text of its own.
         code_begin();
         new_code_elem(rtdb::IcVarRef).n = 1;
         rtdb::il_code *x = code_end();
         code_begin();
         code_text("k = ");
         code_append(x);
         is_code(support::TypeInteger, x, m.tok("integer", 1));
       },
       "k = $r1 \n#ifdef LargeInts\n((($r1 ).dword == D_Integer) || (($r1 ).dword == D_Lrgint))\n"
       "#else /* LargeInts */\n(($r1 ).dword == D_Integer)\n#endif /* LargeInts */\n $e "},
  };
  for (const ilcase &c : cases) {
    SCOPED_TRACE(c.name);
    tok_maker m;
    m.file = support::spec_str(support::salloc("f.r"));
    // Some builders call code_begin again for their final code; the code_end below then takes the
    // one begun last.
    code_begin();
    c.build(m);
    std::string printed = print_code(code_end());
    EXPECT_EQ(printed, c.expect);
    // What the builder makes reads back to the same bytes.
    EXPECT_EQ(round_trip(printed), printed);
  }
}

// A text element holds at most 255 characters, so 300 become 255 and 45. The reference closes the
// second piece, which keeps "y" from joining it and gives four elements.
TEST_F(IlCode, LongTextSplitsAt255) {
  std::string s(300, 'x');
  code_begin();
  code_text(s.c_str());
  new_code_elem(rtdb::IcTendRef).n = 1;
  code_text("y");
  rtdb::il_code *c = code_end();
  ASSERT_EQ(c->nelems, 4);
  EXPECT_EQ(std::string(c->elems[0].text), std::string(255, 'x'));
  EXPECT_EQ(std::string(c->elems[1].text), std::string(45, 'x'));
  EXPECT_EQ(c->elems[2].kind, rtdb::IcTendRef);
  EXPECT_EQ(std::string(c->elems[3].text), "y");
  // The split leaves no mark in the print: the two pieces come out as 300 characters in a row.
  std::string printed = print_code(c);
  EXPECT_EQ(printed, s + "$t1 y $e ");
  EXPECT_EQ(round_trip(printed), printed);
}

TEST_F(IlCode, EmptyChainIsNone) {
  code_begin();
  EXPECT_EQ(code_end(), nullptr);
}

TEST_F(IlCode, LabelsAndLoopsNest) {
  label_counter = 4;  // goto targets of the source took 1 to 4
  int t = new_code_label(), b = new_code_label();
  EXPECT_EQ(t, 5);
  EXPECT_EQ(b, 6);
  // enter_loop answers the labels of the enclosing loop, and the caller must keep them and give
  // them back to leave_loop, innermost first. Here cont goes 0, 5, 7, then back to 5 and 0; zero
  // means no loop.
  loop_labels outer = enter_loop(t, b);
  EXPECT_EQ(outer.cont, 0);
  int t2 = new_code_label(), b2 = new_code_label();
  loop_labels mid = enter_loop(t2, b2);
  EXPECT_EQ(cur_loop().cont, 7);
  EXPECT_EQ(cur_loop().brk, 8);
  leave_loop(mid);
  EXPECT_EQ(cur_loop().cont, 5);
  EXPECT_EQ(cur_loop().brk, 6);
  leave_loop(outer);
  EXPECT_EQ(cur_loop().cont, 0);
}

// The setter answers the old mode so that a caller can restore it afterwards; the first answer is
// false because SetUp cleared the mode.
TEST_F(IlCode, ParamListModeAnswersThePrevious) {
  EXPECT_FALSE(param_list_mode(true));
  EXPECT_TRUE(in_param_list());
  EXPECT_TRUE(param_list_mode(false));
  EXPECT_FALSE(in_param_list());
}

}  // namespace

namespace {

// A refused test ends the process with status 1, so each call runs in a child and the loop can go
// on to the next type. The token serves to place the message at its file and line, here f.r and 9.
TEST_F(IlCode, TypeTestsRefuseEmptyAndAnyValue) {
  struct refusal {
    int type;
    const char *msg;
  };
  const refusal cases[] = {
      {TcEmpty, "rtgen: File f.r; Line 9: it is meaningless to assert a type of empty_type"},
      {TcAnyValue, "rtgen: File f.r; Line 9: it is useless to assert a type of any_value"},
  };
  for (const refusal &c : cases) {
    tok_maker m;
    m.file = support::spec_str(support::salloc("f.r"));
    const pp_token *t = m.tok("is", 9);
    rtdb::il_code *x = text_code("x");
    EXPECT_EXIT(is_code(c.type, x, t), ::testing::ExitedWithCode(1), c.msg);
  }
}

}  // namespace
