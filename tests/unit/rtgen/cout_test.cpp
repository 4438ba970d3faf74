// rtgen's C output for the interpreter build, checked on the C it writes:
// line synchronisation with and without line directives, frames and
// returns, type_case, len_case, in-place conversions, conversion buffers,
// procedure blocks, and a very long operation.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "rtgen/cfile.h"
#include "rtgen/cout.h"
#include "rtgen/opfile.h"
#include "rtgen/pp.h"
#include "rtgen/pptok.h"
#include "rtgen/rlex.h"
#include "rtgen/rparse.h"
#include "rtgen/rtdb.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtgen.h"
#include "rtgen/symtab.h"
#include "tests/unit/support/scratch.h"

namespace {

using namespace rtgen;

const char header[] =
    "typedef long word;\n"
    "union block { word title; };\n"
    "struct descrip { word dword; union { word integr; char *sptr; union block *bptr; } vword; };\n"
    "typedef struct descrip *dptr;\n"
    "struct b_list { word title; word size; };\n"
    "extern int use(word w);\n";

// The text with every run of white space made one blank: the layout of
// generated lines follows the source, the tests look at the C.
std::string flat(const std::string &s) {
  std::string r;
  for (char c : s) {
    bool white = c == ' ' || c == '\n' || c == '\t';
    if (white) {
      if (r.empty() || r.back() != ' ') r += ' ';
    } else {
      r += c;
    }
  }
  return r;
}

class CoutTest : public ::testing::Test {
 protected:
  testutil::scratch_dir dir;
  std::unique_ptr<testutil::cwd_guard> cwd;
  void SetUp() override {
    cwd = std::make_unique<testutil::cwd_guard>(dir.path());
    rt.errors = 0;
  }
  void TearDown() override {
    rt.interp = false;
    pp_line_directives = true;
    cwd.reset();
  }
  // Translates src (as the file name) with -x; answers the C after the
  // file's head.
  std::string translate(const std::string &src, bool directives = true,
                        const std::string &name = "s.r") {
    dir.file("h.h", header);
    dir.file(name, src);
    pp_mode = 0;
    pp_line_directives = directives;
    rt.interp = true;
    const char *args[] = {nullptr};
    init_pp("h.h", "", args);
    symtab_reset();
    add_reserved();
    lex_mode = 0;
    file_output = false;
    rparse();
    push_main_src(intern(name));
    FILE *f = fopen("out.c", "w");
    c_out = f;
    printer_reset();
    file_output = true;
    holds_defs = false;
    int status = rparse();
    EXPECT_EQ(status, 0);
    file_output = false;
    c_out = nullptr;
    fclose(f);
    std::ifstream in("out.c");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// Same line, two lines on (one blank line), three lines on and a step back
// (directives); the first token at line 1 gets a directive without its
// own newline.
TEST_F(CoutTest, LineDirectivesFollowTheSource) {
  EXPECT_EQ(translate("int a; int b;\nint c;\n\nint d;\n\n\nint e;\n#line 2\nint f;\n"),
            "\n#line 1 \"s.r\"\n"
            "int a;int b;\n"
            "int c;\n"
            "\n"
            "int d;\n"
            "\n"
            "#line 6 \"s.r\"\n"
            "\n"
            "int e;\n"
            "\n"
            "#line 1 \"s.r\"\n"
            "\n"
            "int f;");
}

TEST_F(CoutTest, FirstTokenAtLineTenAndABackslashInTheName) {
  EXPECT_EQ(translate("\n\n\n\n\n\n\n\n\nint x;\n"), "\n#line 9 \"s.r\"\n\nint x;");
  EXPECT_EQ(translate("int y;\n", true, "d\\s.r"), "\n#line 1 \"d\\\\s.r\"\nint y;");
}

// -P: no directive anywhere; a later line of the file starts a new line,
// and a step back continues the line.
TEST_F(CoutTest, WithoutDirectivesLinesAreBridged) {
  EXPECT_EQ(translate("int a; int b;\nint c;\n\nint d;\n\n\nint e;\n#line 2\nint f;\n", false),
            "int a;int b;\nint c;\n\nint d;\n\nint e;int f;");
}

// A C function with a tended frame: a return whose value calls a function
// keeps it in r_retval of the function's own type before the frame is
// restored; without a call the frame is restored first.
TEST_F(CoutTest, FramesAndReturnsOfCFunctions) {
  std::string c =
      flat(translate("static char *f(dptr d) { tended struct descrip t; t = *d; if (t.dword) "
                     " return (char *)use(t.dword); return t.vword.sptr; } ",
                     false));
  EXPECT_NE(c.find("struct descrip d[1]; } r_tend; r_tend.d[0].dword = D_Null; "
                   "r_tend.num = 1; r_tend.previous = tend; tend = (struct tend_desc *)&r_tend;"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("register char * r_retval; r_retval = (char * )use(r_tend.d[0].dword); "
                   "tend = r_tend.previous; return r_retval;"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("tend = r_tend.previous; return r_tend.d[0].vword.sptr;"), std::string::npos)
      << c;
  // Without a frame nothing of it is written.
  std::string plain = flat(translate("int g(int n) { return use(n); } ", false));
  EXPECT_EQ(plain.find("tend"), std::string::npos) << plain;
  EXPECT_NE(plain.find("return use(n);"), std::string::npos) << plain;
}

// Procedure blocks: plain parameters, an undereferenced one, a variable
// part after two; a symbol's every backslash doubled.
TEST_F(CoutTest, ProcedureBlocks) {
  std::string c =
      flat(translate("function{1} p(x) inline { return x; } end "
                     "function{1} u(underef v -> w) inline { return w; } end "
                     "function{1} v(a, b, c[n]) inline { return a; } end "
                     "operator{1} \\ bs(x) inline { return x; } end "
                     "operator{1} \\\\= bq(x, y) inline { return x; } end ",
                     false));
  EXPECT_NE(c.find("int Zp (dptr r_args); FncBlock(p, 1, 0)"), std::string::npos) << c;
  EXPECT_NE(c.find("FncBlock(u, 1, -1)"), std::string::npos) << c;
  EXPECT_NE(c.find("deref(&r_args[1], &r_tend.d[0]);"), std::string::npos) << c;
  EXPECT_NE(c.find("int Zv (int r_nargs, dptr r_args); FncBlock(v, -3, 0)"), std::string::npos)
      << c;
  EXPECT_NE(c.find("OpBlock(bs, 1, \"\\\\\", 0)"), std::string::npos) << c;
  EXPECT_NE(c.find("OpBlock(bq, 2, \"\\\\\\\\=\", 0)"), std::string::npos) << c;
}

// Names are not cut: an operation named by 600 characters keeps them all.
TEST_F(CoutTest, LongNamesAreWrittenWhole) {
  std::string name(600, 'n');
  std::string c = flat(translate("function{1} " + name + "(x) inline { return x; } end ", false));
  EXPECT_NE(c.find("int Z" + name + " (dptr r_args); FncBlock(" + name + ", 1, 0)"),
            std::string::npos)
      << c;
}

// Arms testing only typed types get the guard and its label; a string
// and list arm is written twice: after the string test and as case list.
TEST_F(CoutTest, TypeCaseGuardAndAnArmWrittenTwice) {
  std::string c =
      flat(translate("function{1} k(x) inline { tended struct descrip d; d = x; "
                     " type_case d of { list: table: return C_integer 1; "
                     " default: return C_integer 0; } } end ",
                     false));
  EXPECT_NE(c.find("{ if (((r_tend.d[0]).dword & D_Typecode) != D_Typecode) "
                   "goto L1; /* default */ switch (Type(r_tend.d[0])) {"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("case T_List: case T_Table: "), std::string::npos) << c;
  EXPECT_NE(c.find("default: L1: ; /* default */"), std::string::npos) << c;
  std::string two = flat(
      translate("function{1} k(x) type_case x of { string: list: inline { return C_integer 7; } "
                " default: inline { return C_integer 0; } } end ",
                false));
  EXPECT_NE(two.find("{ if ((!((r_args[1]).dword & F_Nqual))) {"), std::string::npos) << two;
  EXPECT_NE(two.find("}else switch (Type(r_args[1])) { case T_List: "), std::string::npos) << two;
  EXPECT_EQ(two.find("goto"), std::string::npos) << two;  // a parameter is never a variable
  size_t first = two.find("integr = 7;");
  ASSERT_NE(first, std::string::npos) << two;
  EXPECT_NE(two.find("integr = 7;", first + 1), std::string::npos) << two;
}

TEST_F(CoutTest, LenCaseArmsLastToFirst) {
  std::string c =
      flat(translate("function{1} l(a[n]) len_case n of { 1: inline { return C_integer 1; } "
                     " 2: inline { return C_integer 2; } 3: inline { return C_integer 3; } "
                     " default: inline { return C_integer 0; } } end ",
                     false));
  size_t p3 = c.find("case 3:"), p2 = c.find("case 2:"), p1 = c.find("case 1:"),
         d = c.find("default:");
  ASSERT_NE(p1, std::string::npos) << c;
  EXPECT_LT(p3, p2);
  EXPECT_LT(p2, p1);
  EXPECT_LT(p1, d);
  EXPECT_NE(c.find("switch ((r_nargs - 0)) {"), std::string::npos) << c;
}

// A negated in-place conversion whose then-part is a runerr leaves the
// parameter in its C integer temporary for what follows; conversions to
// tmp_string take the buffers in order.
TEST_F(CoutTest, InPlaceConversionAndBuffers) {
  std::string c = flat(translate(
      "function{1} c(x, s, t) if !cnv:C_integer(x) then runerr(101, x) "
      " if !cnv:tmp_string(s) then runerr(103, s) if !cnv:tmp_string(t) then runerr(103, t) "
      " inline { return C_integer x + 1; } end ",
      false));
  EXPECT_NE(c.find("char r_sbuf[2][MaxCvtLen]; C_integer r_i0;"), std::string::npos) << c;
  EXPECT_NE(c.find("if (!CnvCInt(&(r_args[1]), &(r_i0))) {"), std::string::npos) << c;
  EXPECT_NE(c.find("err_msg(101, &(r_args[1]));"), std::string::npos) << c;
  EXPECT_NE(c.find("cnv_tstr(r_sbuf[0], &(r_args[2]), &(r_args[2]))"), std::string::npos) << c;
  EXPECT_NE(c.find("cnv_tstr(r_sbuf[1], &(r_args[3]), &(r_args[3]))"), std::string::npos) << c;
  EXPECT_NE(c.find("r_args[0].vword.integr = r_i0 + 1;"), std::string::npos) << c;
}

// Keyword constants: a string's decoded length, an integer, a real.
TEST_F(CoutTest, KeywordConstants) {
  std::string c =
      flat(translate("keyword{1} s constant \"a\\nb\\\\\" end keyword{1} i constant 42 end "
                     "keyword{1} r constant 2.5 end ",
                     false));
  EXPECT_NE(
      c.find("int Ks(dptr r_args) { r_args[0].vword.sptr = \"a\\nb\\\\\"; r_args[0].dword = 4;"),
      std::string::npos)
      << c;
  EXPECT_NE(c.find("r_args[0].dword = D_Integer; r_args[0].vword.integr = 42;"), std::string::npos)
      << c;
  EXPECT_NE(c.find("r_args[0].dword = D_Real; r_args[0].vword.realval = 2.5;"), std::string::npos)
      << c;
}

// Statement chains are written without recursion per statement.
TEST_F(CoutTest, AnOperationOfManyStatements) {
  std::string src = "function{1} big(x)\n   inline {\n      word n = 0;\n";
  for (int i = 0; i < 100000; i++) src += "      n++;\n";
  src += "      return C_integer n;\n      }\nend\n";
  std::string c = translate(src, false);
  EXPECT_NE(c.find("r_args[0].vword.integr = n;"), std::string::npos);
  size_t count = 0;
  for (size_t p = c.find("n++;"); p != std::string::npos; p = c.find("n++;", p + 1)) count++;
  EXPECT_EQ(count, 100000u);
  // And as many actions in a row.
  std::string acts = "function{1} many(x)\n";
  for (int i = 0; i < 100000; i++) acts += "   inline { use(1); }\n";
  acts += "   inline { return x; }\nend\n";
  std::string m = translate(acts, false);
  count = 0;
  for (size_t p = m.find("use(1);"); p != std::string::npos; p = m.find("use(1);", p + 1)) count++;
  EXPECT_EQ(count, 100000u);
}

}  // namespace

namespace {

using namespace rtgen;

TEST(IntLitValue, BasesAndWrapping) {
  const struct {
    const char *text;
    long value;
  } cases[] = {{"0x1F", 31},       {"0X1F", 31},
               {"017", 15},        {"17", 17},
               {"0", 0},           {"12L", 12},
               {"4294967297", 1},  {"2147483648", -2147483647L - 1},
               {"0xffffffff", -1}, {"99999999999999999999", 1661992959}};
  for (const auto &c : cases) EXPECT_EQ(int_lit_value(c.text), c.value) << c.text;
}

// 36 suffixes, then the refusal with the operation's name.
TEST(BodySuffix, ThirtySixThenRefused) {
  std::string seen;
  int s = ' ';
  for (int i = 0; i < 36; i++) seen += static_cast<char>(s = next_body_suffix(s, nullptr, "op"));
  EXPECT_EQ(seen, "0123456789abcdefghijklmnopqrstuvwxyz");
  pp_token t = {PpIdent, const_cast<char *>("body"), "s.r", 7, 0};
  EXPECT_EXIT(next_body_suffix(s, &t, "op"), ::testing::ExitedWithCode(1),
              "rtgen: File s.r; Line 7: more than 36 body statements in op");
}

}  // namespace

namespace {

using namespace rtgen;

const char *test_prefix() { return "ab"; }

class OpFileTest : public CoutTest {
 protected:
  void SetUp() override {
    CoutTest::SetUp();
    op_prefix = test_prefix;
  }
  void TearDown() override {
    drop_outputs();  // the operation files were registered
    op_prefix = saved;
    CoutTest::TearDown();
  }
  const char *(*saved)() = op_prefix;
  // The compiler build of src; answers the operation file's C.
  std::string op_file(const std::string &src, const std::string &file) {
    translate_c(src);
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return flat(ss.str());
  }
  void translate_c(const std::string &src) {
    translate(src, false);
    rt.interp = false;
    // translate runs the interpreter build; run again for the compiler's.
    dir.file("h.h", header);
    dir.file("s.r", src);
    pp_line_directives = false;
    const char *args[] = {nullptr};
    init_pp("h.h", "", args);
    symtab_reset();
    add_reserved();
    lex_mode = 0;
    file_output = false;
    rparse();
    push_main_src(intern("s.r"));
    FILE *f = fopen("out.c", "w");
    c_out = f;
    printer_reset();
    file_output = true;
    EXPECT_EQ(rparse(), 0);
    file_output = false;
    c_out = nullptr;
    fclose(f);
  }
};

// The operation's own function: its head, the heap frame of a variable
// part (two more descriptors, malloc beyond three arguments of it), err_op
// with the operator's symbol, every backslash doubled.
TEST_F(OpFileTest, OperationFileHeapFrameAndErrOp) {
  std::string c = op_file(
      "function{1} vf(a, b[n])\n   if !cnv:C_integer(a) then runerr(101, a)\n"
      "   abstract { return integer }\n   inline { return C_integer a + n; }\nend\n",
      "f_ab.c");
  EXPECT_NE(c.find("int Fab_vf(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont) {"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("struct descrip d[4]; } r_tend;"), std::string::npos) << c;
  EXPECT_NE(
      c.find(
          "if (r_nargs <= 4) r_tendp = (struct tend_desc *)&r_tend; else { r_tendp = (struct "
          "tend_desc "
          "*)malloc((msize)(sizeof(struct tend_desc) + (r_nargs + -1) * sizeof(struct descrip)));"),
      std::string::npos)
      << c;
  EXPECT_NE(
      c.find("for (r_n = 1; r_n < r_nargs; ++r_n) deref(&r_args[r_n], &(*r_tendp).d[r_n + 0]);"),
      std::string::npos)
      << c;
  EXPECT_NE(c.find("(*r_tendp).num = 1 + Max(r_nargs - 1, 0);"), std::string::npos) << c;
  EXPECT_NE(c.find("err_op(101, &((*r_tendp).d[0]), \"vf\", 'F', r_nargs, r_args);"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("if (r_tendp != (struct tend_desc *)&r_tend) free((pointer)r_tendp);"),
            std::string::npos)
      << c;
  std::string o = op_file("operator{0} \\\\= bq(x)\n   runerr(102, x)\nend\n", "o_ab.c");
  EXPECT_NE(o.find("err_op(102, &(r_tend.d[0]), \"\\\\\\\\=\", 'O', r_nargs, r_args);"),
            std::string::npos)
      << o;
}

// The records of the compiler build, as the database writer prints them,
// and the body functions' C.
class RecordTest : public OpFileTest {
 protected:
  void SetUp() override {
    OpFileTest::SetUp();
    rt.build_line = "#define COMPILER 1\n";
  }
  // The record of the last operation of src named name.
  std::string record(const std::string &src, const char *name, int kind = 'F') {
    translate_c(src);
    rtdb::impl_record **t = impl_table(kind);
    for (int b = 0; b < rtdb::ImplBuckets; b++)
      for (rtdb::impl_record *r = t[b]; r; r = r->next)
        if (strcmp(r->impl_name, name) == 0) {
          char *buf = nullptr;
          size_t len = 0;
          FILE *f = open_memstream(&buf, &len);
          put_impl_record(f, r);
          fclose(f);
          std::string out(buf, len);
          free(buf);
          return out;
        }
    return "(no record)";
  }
  std::string file(const char *name) {
    std::ifstream in(name);
    std::stringstream ss;
    ss << in.rdbuf();
    return flat(ss.str());
  }
  // Runs of blanks as one: the writer puts a blank after each reference.
  static std::string squeeze(const std::string &s) {
    std::string r;
    for (char c : s)
      if (!(c == ' ' && !r.empty() && r.back() == ' ')) r += c;
    return r;
  }
  static bool has(const std::string &s, const std::string &part) {
    return squeeze(s).find(squeeze(part)) != std::string::npos;
  }
  // Without blanks: the heads of body functions, whose lines follow the
  // source.
  static std::string tight(const std::string &s) {
    std::string r;
    for (char c : s)
      if (c != ' ') r += c;
    return r;
  }
};

TEST_F(RecordTest, BodyFunctionsByReturnConvention) {
  const struct {
    const char *what, *seq, *body, *head, *call;
  } cases[] = {
      {"only C_integer returns, no continuing: C_integer without r_rslt", "{0,1}",
       "body { if (n > 0) return C_integer n; return C_integer 0; }",
       "C_integer Fab0_f(C_integer n) {", "call 0 i _r___ f 0 0 1 "},
      {"only C_double returns", "{0,1}", "body { return C_double 1.5; }", "double Fab0_f() {",
       "call 0 d _r___ f 0 0 0 "},
      {"a suspend: an int, r_rslt and r_s_cont", "{*}", "body { suspend C_integer n; fail; }",
       "int Fab0_f(C_integer n, dptr r_rslt, continuation r_s_cont) {", "call 0 s f_s__ t 0 0 1 "},
      {"falling through with a tmp_string: the caller's buffers", "{0}",
       "body { struct descrip s; if (!cnv:tmp_string(x, s)) fail; }",
       "int Fab0_f(dptr x, char (*r_sbuf)[MaxCvtLen]) {", "call 0 s f___t f 1 0 1 "},
      {"a tmp_string without continuing declares its own buffer", "{0,1}",
       "body { struct descrip s; if (!cnv:tmp_string(x, s)) fail; return s; }",
       "int Fab0_f(dptr x, dptr r_rslt) { struct descrip s; char r_sbuf[1][MaxCvtLen];",
       "call 0 s fr___ t 0 0 1 "},
      {"nothing returned: void", "{}", "body { x = nulldesc; }", "void Fab0_f(dptr x) {",
       "call 0 n ____t f 0 0 1 "},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    std::string src = std::string("function") + k.seq + " f(x)\n   declare { C_integer n; }\n" +
                      "   abstract { return integer ++ real }\n   " + k.body + "\nend\n";
    std::string rec = record(src, "f");
    EXPECT_TRUE(has(rec, k.call)) << rec;
    std::string c = file("f_ab0.c");
    EXPECT_TRUE(has(tight(c), tight(k.head))) << c;
  }
}

TEST_F(RecordTest, ParametersWhereThePathLeftThem) {
  // A negated in-place conversion whose then-part is a runerr leaves x at
  // location 4: the body receives a C_integer; y, untouched, by address.
  std::string rec = record(
      "function{1} f(x, y)\n   if !cnv:C_integer(x) then runerr(101, x)\n   abstract { return "
      "integer }\n"
      "   body { return C_integer x + y.dword; }\nend\n",
      "f");
  EXPECT_TRUE(
      has(rec, "call 0 i _r___ f 0 0 2 $c dptr y $e $c &($r1 ) $e $c C_integer x $e $c $r0 $e"))
      << rec;
  EXPECT_TRUE(has(tight(file("f_ab0.c")), "C_integerFab0_f(dptry,C_integerx){returnx+(*y).dword;}"))
      << file("f_ab0.c");
  // A C_integer changed by a statement that continues goes by address, a
  // declared struct always; a variable used twice is one parameter.
  rec = record(
      "function{1} g(x)\n   declare { struct b_list l; word w; }\n   if !cnv:C_integer(x) then "
      "runerr(101, x)\n"
      "   abstract { return integer }\n   body { x++; x += l.size; w = 1; }\n"
      "   inline { return C_integer x + w; }\nend\n",
      "g");
  EXPECT_TRUE(has(
      rec,
      "call 0 n ____t f 0 0 3 $c word (*w) $e $c &($m2 ) $e $c struct b_list (*l) $e $c &($r1 ) $e "
      "$c C_integer *x $e $c &($m0 ) $e"))
      << rec;
}

TEST_F(RecordTest, AddressesAndModification) {
  // Under a cast to a const pointer the address does not modify; elsewhere
  // it does, as do ++ and assignment; the variable alone does not.
  std::string rec = record(
      "function{1} f(x)\n   declare { word a; word b; word c; word d; word e; }\n"
      "   abstract { return integer }\n"
      "   body { use((word)(const word *)&a); use((word)&b); c++; d = 1; e; }\n"
      "   inline { return C_integer a + b + c + d + e; }\nend\n",
      "f");
  for (const char *p :
       {"$c word a $e $c $r1 $e", "$c word (*b) $e $c &($m2 ) $e", "$c word (*c) $e $c &($m3 ) $e",
        "$c word (*d) $e $c &($m4 ) $e", "$c word e $e $c $r5 $e"})
    EXPECT_TRUE(has(rec, p)) << p << rec;
}

TEST_F(RecordTest, EnumerationConstantsAreNoParameters) {
  // The declare clause's enumeration makes constants at the operation's
  // level; only the variable is passed (by address: an enumeration is no
  // scalar word).
  std::string rec = record(
      "function{1} en(x)\n   declare { enum {A, B} e; }\n   abstract { return integer }\n"
      "   body { e = B; return C_integer e + A; }\nend\n",
      "en");
  EXPECT_TRUE(has(rec, "call 0 i _r___ f 0 0 1 $c enum {A, B} (*e) $e $c &($m1 ) $e")) << rec;
}

TEST_F(RecordTest, CaseArmsAndTheirBodySuffixes) {
  // The default of a type_case is translated first: its body gets suffix 0
  // though its tree comes last. A len_case stores its arms in source order
  // but translates the last first.
  std::string rec = record(
      "function{1} f(x)\n   abstract { return integer }\n   type_case x of {\n"
      "      string: body { return C_integer 1; }\n      default: body { return C_integer 2; }\n   "
      "   }\nend\n",
      "f");
  EXPECT_TRUE(has(rec, "tcase2 0 1 \n1 T0 call 1 i")) << rec;
  EXPECT_TRUE(has(rec, "\ncall 0 i")) << rec;
  rec = record(
      "function{1} g(a, b[n])\n   abstract { return integer }\n   len_case n of {\n"
      "      1: body { return C_integer 1; }\n      2: body { return C_integer 2; }\n"
      "      3: body { return C_integer 3; }\n      default: body { return C_integer 0; }\n      "
      "}\nend\n",
      "g");
  EXPECT_TRUE(has(rec,
                  "lcase 3 \n1 call 2 i _r___ f 0 0 0 \n2 call 1 i _r___ f 0 0 0 \n3 call 0 i "
                  "_r___ f 0 0 0 \ncall 3 i"))
      << rec;
}

TEST_F(RecordTest, ConversionsAndDefaults) {
  // def with a destination stores the default's code before the
  // destination's; in-line C converts with the routine, not the macro.
  std::string rec = record(
      "function{1} f(x)\n   declare { C_integer i; }\n   abstract { return integer }\n"
      "   if def:C_integer(x, 7, i) then inline { return C_integer i + cnv:C_integer(x, i); "
      "}\nend\n",
      "f");
  EXPECT_TRUE(has(rec, "def2 ci 0 $c 7 $e $c $m1  $e")) << rec;
  EXPECT_TRUE(has(rec, "cnv_c_int(&($r0 ), &($m1 ))")) << rec;
}

TEST_F(RecordTest, InLineControlAsElements) {
  std::string rec = record(
      "function{1} f(x)\n   declare { C_integer i; }\n   abstract { return integer }\n   inline {\n"
      "      while (i < 3) { if (i == 1) continue; i++; }\n"
      "      do { i--; continue; } while (i > 0);\n"
      "      for (i = 0; i < 2; i++) continue;\n"
      "      if (i) i = 1; else i = 2;\n"
      "      result = x;\n"
      "      return result;\n      }\nend\n",
      "f");
  // while: T=1, B=2, the if's label 3; continue goes to the test.
  EXPECT_TRUE(has(
      rec, "$lbl 1 \n$cgoto $c !($r1 < 3) $e 2 \n$cgoto $c !($r1 == 1) $e 3 \n$goto 1 \n$lbl 3 "))
      << rec;
  // do: T=4, C=5, B=6; continue goes to the test after the body.
  EXPECT_TRUE(has(rec, "$lbl 4 \n$m1 --;\n$goto 5 \n$lbl 5 \n$cgoto $c $r1 > 0 $e 4 \n$lbl 6 "))
      << rec;
  // for: T=7, C=8, B=9; continue goes to the step.
  EXPECT_TRUE(has(
      rec,
      "$m1 = 0;$lbl 7 \n$cgoto $c !($r1 < 2) $e 9 \n$goto 8 \n$lbl 8 \n$m1 ++;$goto 7 \n$lbl 9 "))
      << rec;
  // if with an else: the else part first.
  EXPECT_TRUE(has(rec, "$cgoto $c $r1 $e 10 \n$m1 = 2;\n$goto 11 \n$lbl 10 \n$m1 = 1;\n$lbl 11 "))
      << rec;
  // The result location assigned is a modified reference with index -1.
  EXPECT_TRUE(has(rec, "$mr = $r0 ;\n$ret rn 0 ")) << rec;
}

TEST_F(RecordTest, AbstractReturnsPerPath) {
  // One abstract return in each arm of an if: accepted, and unknown after
  // it, so any return passes.
  std::string rec = record(
      "function{1} f(x)\n   if is:null(x) then abstract { return integer } else abstract { return "
      "string }\n"
      "   inline { return C_double 1.0; }\nend\n",
      "f");
  EXPECT_TRUE(has(rec, "$ret cd 1")) << rec;
  // A new list makes a list return consistent; the type of a variable
  // leaves every return accepted; tvsubs is a variable type.
  record(
      "function{1} g(x)\n   abstract { return new list(type(x)) }\n   inline { return "
      "list(x.vword.bptr); }\nend\n",
      "g");
  record(
      "function{1} h(x)\n   abstract { return type(x) }\n   inline { return C_integer 1; }\nend\n",
      "h");
  rec = record(
      "function{1} t(x)\n   abstract { return variable }\n   inline { return tvsubs(&x, 1, 2); "
      "}\nend\n",
      "t");
  EXPECT_TRUE(has(rec, "abstr nil typ v")) << rec;
}

TEST_F(RecordTest, Refusals) {
  const struct {
    const char *src, *msg;
  } cases[] = {
      {"function{1} f(x)\n   abstract { return integer }\n   abstract { return integer }\n   "
       "inline { return x; }\nend\n",
       "only one abstract return may be on any execution path"},
      {"function{1} f(x)\n   abstract { return new list(type(x)) }\n   inline { return C_string "
       "\"a\"; }\nend\n",
       "return is inconsistent with abstract return"},
      {"function{1} f(x)\n   abstract { return variable }\n   inline { return C_string \"a\"; "
       "}\nend\n",
       "return is inconsistent with abstract return"},
      {"function{1} f(x)\n   inline { fail; }\nend\n", "fail with no preceding abstract return"},
      {"function{1} f(x)\n   body { return C_integer 1; }\nend\n",
       "return with no preceding abstract return"},
      {"function{1} f(x)\n   abstract { return new table(type(x), type(x)) }\n   inline { return "
       "x; }\nend\n",
       "too few arguments for new"},
      {"function{1} f(x)\n   abstract { return new list(type(x), type(x)) }\n   inline { return x; "
       "}\nend\n",
       "too many arguments for new"},
      {"function{1} f(x)\n   abstract { return new string(type(x)) }\n   inline { return x; "
       "}\nend\n",
       "string is not an aggregate type."},
      {"function{1} f(x)\n   abstract { store[type(x)] = string }\n   inline { return x; }\nend\n",
       "return with no preceding abstract return"},
      {"function{1} f(x)\n   abstract { store[string] = type(x) }\n   inline { return x; }\nend\n",
       "string is not a variable type"},
      {"function{1} f(x)\n   abstract { return type(x).tbl_key }\n   inline { return x; }\nend\n",
       "tbl_key component is an internal reference type."},
      {"function{1} f(x)\n   abstract { return integer }\n   inline { switch (1) { default: return "
       "x; } }\nend\n",
       "switch statement not supported in in-line code"},
      {"function{1} f(x)\n   abstract { return integer }\n   inline { type_case x of { string: "
       "return x; default: return x; } }\nend\n",
       "type case statement not supported in in-line code"},
      {"function{1} f(x)\n   declare { register struct b_list l; }\n   abstract { return integer "
       "}\n"
       "   body { return C_integer l.size; }\nend\n",
       "l may not be declared 'register'"},
  };
  for (const auto &k : cases)
    EXPECT_EXIT(translate_c(k.src), ::testing::ExitedWithCode(1),
                std::string("rtgen: File s.r; Line [0-9]+: ") + k.msg)
        << k.src;
}

TEST_F(RecordTest, ManyStatementsAndActions) {
  // 100,000 actions in a row, a body statement and an inline block of
  // 100,000 statements each: built, analysed and written in loops.
  std::string acts = "function{1} many(x)\n   abstract { return integer }\n";
  for (int i = 0; i < 100000; i++) acts += "   inline { use(1); }\n";
  acts += "   inline { return C_integer 1; }\nend\n";
  std::string rec = record(acts, "many");
  size_t count = 0;
  for (size_t p = rec.find("use(1);"); p != std::string::npos; p = rec.find("use(1);", p + 1))
    count++;
  EXPECT_EQ(count, 100000u);
  std::string body =
      "function{1} big(x)\n   declare { word n; }\n   abstract { return integer }\n   body {\n";
  for (int i = 0; i < 100000; i++) body += "      n++;\n";
  body += "      return C_integer n;\n      }\n   inline {\n";
  for (int i = 0; i < 100000; i++) body += "      n--;\n";
  body += "      return C_integer n;\n      }\nend\n";
  rec = record(body, "big");
  count = 0;
  for (size_t p = rec.find("$m1 --;"); p != std::string::npos; p = rec.find("$m1 --;", p + 1))
    count++;
  EXPECT_EQ(count, 100000u);
  EXPECT_TRUE(has(rec, "call 0 i _r___ f 0 0 1 $c word n $e $c $m1 $e")) << rec.substr(0, 400);
  std::string c = file("f_ab0.c");
  count = 0;
  for (size_t p = c.find("(n)++;"); p != std::string::npos; p = c.find("(n)++;", p + 1)) count++;
  size_t plain = 0;
  for (size_t p = c.find(" n++;"); p != std::string::npos; p = c.find(" n++;", p + 1)) plain++;
  EXPECT_EQ(count + plain, 100000u) << c.substr(0, 300);
}

TEST_F(OpFileTest, ResultSequenceChecks) {
  const struct {
    const char *src;
    const char *msg;
  } cases[] = {
      {"function{} f(x) abstract { return any_value } inline { return x; } end\n",
       "f: result sequence of \\{\\}, but fail, return, or suspend"},
      {"function{1} f(x) abstract { return any_value } inline { suspend x; return x; } end\n",
       "f: result sequence indicates no suspension, but suspend present"},
      {"function{1+} f(x) abstract { return any_value } inline { return x; } end\n",
       "f: result sequence indicates suspension, but no suspend"},
      {"function{0} f(x) abstract { return any_value } inline { return x; } end\n",
       "f: result sequence of 0 length, but return or suspend"},
      {"function{2,1} f(x) abstract { return any_value } inline { return x; } end\n",
       "f: minimum result sequence length greater than maximum"},
  };
  for (const auto &k : cases)
    EXPECT_EXIT(translate_c(k.src), ::testing::ExitedWithCode(1), std::string("rtgen: ") + k.msg)
        << k.src;
  translate_c(
      "function{*} f(x) abstract { return any_value } inline { suspend x; fail; } end\n");  // {*}: no minimum check
}

}  // namespace
