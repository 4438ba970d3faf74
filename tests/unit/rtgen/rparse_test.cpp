// The parser of the dialect: a fixture with every dialect production,
// checked on the dumped trees; C declarations and scopes; each message of
// the situation table in its context; the stack limit.
#include "rtgen/rparse.h"

#include <gtest/gtest.h>

#include <string>

#include "rtgen/cfile.h"
#include "rtgen/pp.h"
#include "rtgen/rlex.h"
#include "rtgen/rperr.h"
#include "rtgen/rtgen.h"
#include "rtgen/symtab.h"
#include "rtgen/tree.h"
#include "tests/unit/support/scratch.h"

namespace {

using namespace rtgen;

// A self-contained header of the kind the run-time kit provides.
const char header[] =
    "typedef long word;\n"
    "typedef struct descrip { word dword; union { word integr; char *sptr; } vword; } *dptr;\n"
    "union block { word title; };\n"
    "struct b_list { word title; word size; };\n"
    "extern int errno_like;\n";

class RparseTest : public ::testing::Test {
 protected:
  testutil::scratch_dir dir;
  std::unique_ptr<testutil::cwd_guard> cwd;
  std::string out;
  void SetUp() override {
    cwd = std::make_unique<testutil::cwd_guard>(dir.path());
    rt.errors = 0;
  }
  void TearDown() override {
    parse_dump = nullptr;
    rt.errors = 0;
    cwd.reset();
  }
  // Parses the header, then src as s.r; answers rparse's status, the dump
  // of the source's items in out.
  int parse(const std::string &src) {
    dir.file("h.h", header);
    dir.file("s.r", src);
    pp_mode = 0;
    pp_line_directives = false;
    const char *args[] = {nullptr};
    init_pp("h.h", "", args);
    symtab_reset();
    add_reserved();
    lex_mode = 0;
    file_output = false;
    rparse();
    push_main_src("s.r");
    file_output = true;
    holds_defs = false;
    out.clear();
    parse_dump = &out;
    int status = rparse();
    parse_dump = nullptr;
    return status;
  }
  // The error line of a source that does not parse.
  std::string error_of(const std::string &src) {
    rt.errors = 0;  // each case far from the twelfth error
    testing::internal::CaptureStderr();
    int status = parse(src);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << src;
    return err;
  }
};

// Every production of the dialect, and the C additions, once or more.
const char dialect_fixture[] =
    "function{} f0() { } end\n"
    "function{1} f1(x) { } end\n"
    "function{*} f2(x, y) { } end\n"
    "function{0,1+} f3(x, underef y -> z) { } end\n"
    "function{1,*} f4(underef a, b[n]) { } end\n"
    "function{1+} f5() { } end\n"
    "\"desc\" keyword{1} fail constant \"str\" end\n"
    "keyword{1} if constant 'c' end\n"
    "keyword{1} pi constant 3.14 end\n"
    "keyword{1} ten constant 10 end\n"
    "keyword{0,1} pos abstract { return integer } inline { return C_integer 1; } end\n"
    "operator{1} <<^ lshift(a, b) abstract { return type(a) ++ new list(integer, string) ** "
    "store[type(b)] . lst_elem } body { return a; } end\n"
    "operator{1} + plus(a, b) declare { tended char *s; C_integer n = 2; } if "
    "cnv:(exact)C_integer(a) && def:C_integer(b, 1, n) then { runerr(101) } else runerr(102, b); "
    "end\n"
    "function{1} tc(x, y[n]) type_case x of { integer: string: { } null: inline { } default: body "
    "{ } } len_case n of { 1: { } 2: { } default: { } } end\n"
    "function{1} ac(x, y) arith_case (x, y) of { C_integer: { } integer: { } C_double: { } } end\n"
    "function{1} cv(x) if !is:null(x) then { } if cnv:string(x) then { } if cnv:C_double(x, d) "
    "then { } if cnv:tmp_string(x) then { } if cnv:tmp_cset(x) then { } if cnv:(exact)integer(x) "
    "then { } if cnv:C_string(x) then { } if def:integer(x, 1) then { } runerr(103, x[1]); "
    "runerr(104) end\n"
    "function{0} ab() abstract { store[type(x)] = integer; store[variable] = any_value return "
    "empty_type; } abstract { store[null] = null } end\n"
    "function{1} te() abstract { return integer ++ string ++ null ** cset ** real . str_var . "
    "lst_elem } end\n"
    "#host line at file level\n"
    "__thread int t1; _Thread_local int t2; static inline int h(void); __declspec(dllexport) int "
    "t3; B_IProc(2) t4;\n"
    "C_integer ci; C_double cd; C_string cs;\n"
    "int k(word x) {\n"
    "   tended struct descrip d;\n"
    "   tended char *s = \"a\";\n"
    "   tended struct b_list *lp;\n"
    "   tended union block *bp;\n"
    "   int i = is:null(d) + cnv:C_integer(d, i) + def:C_integer(d, 1, i) + offsetof(struct "
    "b_list, size);\n"
    "   i = i + 1;\n"
    "   int j;\n"
    "   #host in a block\n"
    "   word: C_integer: goto word;\n"
    "   type_case d of { integer: string: i = 1; null: break; default: i = 2; }\n"
    "   runerr(101);\n"
    "   runerr(101, d);\n"
    "   suspend; suspend i; suspend C_integer i; return C_double 1.0; fail; errorfail;\n"
    "   }\n"
    "word abstract, body, declare, end, exact, named_var, new, of, store, struct_var, then, "
    "tmp_cset, tmp_string, type, underef, variable, any_value, empty_type, integer, lst_elem, "
    "all_fields;\n";

// The dumped items of the fixture: operations with their header, result
// sequence (min,max,resumable), parameters (name:kind@position) and trees;
// C declarations and functions. Node kinds by number (tree.h).
const char dialect_dump[] =
    "op function f0 (-1,-1,0) params[] declare _ actions (2 { _)\n"
    "op function f1 (1,1,0) params[x:32@0] declare _ actions (2 { _)\n"
    "op function f2 (-2,-2,0) params[x:32@0 y:32@1] declare _ actions (2 { _)\n"
    "op function f3 (0,1,1) params[x:32@0 y:16@1 z:32@1] declare _ actions (2 { _)\n"
    "op function f4 (1,-2,0) params[a:16@0 b:96@1] declare _ actions (2 { _)\n"
    "op function f5 (1,1,1) params[] declare _ actions (2 { _)\n"
    "op keyword fail (1,1,0) params[] constant str\n"
    "op keyword if (1,1,0) params[] constant c\n"
    "op keyword pi (1,1,0) params[] constant 3.14\n"
    "op keyword ten (1,1,0) params[] constant 10\n"
    "op keyword pos (0,1,0) params[] declare _ actions (11 - (15 return _ (16 integer integer)) (2 "
    "inline (14 { _ (2 return (2 C_integer 1)))))\n"
    "op operator <<^ lshift (1,1,0) params[a:32@0 b:32@1] declare _ actions (11 - (15 return _ (4 "
    "++ (2 type $a) (4 ** (4 new list (8 , (16 integer integer) (16 string string))) (3 lst_elem "
    "(2 store (2 type $b)))))) (2 body (14 { _ (2 return $a))))\n"
    "op operator + plus (1,1,0) params[a:32@0 b:32@1] declare (7 - (4 ; (7 - tended char) _) (4 ; "
    "C_integer (4 = n 2))) actions (5 if (4 && (5 cnv (13 C_integer) $a _) (6 def C_integer $b 1 "
    "$n)) (2 { (4 runerr 101 _)) (4 runerr 102 $b))\n"
    "op function tc (1,1,0) params[x:32@0 y:96@1] declare _ actions (11 - (5 type_case $x (11 - (4 "
    "- (7 - integer string) (2 { _)) (4 - null (2 inline (14 { _ _)))) (2 body (14 { _ _))) (5 "
    "len_case $n (11 - (2 1 (2 { _)) (2 2 (2 { _))) (2 { _)))\n"
    "op function ac (1,1,0) params[x:32@0 y:32@1] declare _ actions (5 arith_case $x $y (5 - (2 { "
    "_) (2 { _) (2 { _)))\n"
    "op function cv (1,1,0) params[x:32@0] declare _ actions (11 - (11 - (11 - (11 - (11 - (11 - "
    "(11 - (11 - (11 - (5 if (2 ! (4 is null $x)) (2 { _) _) (5 if (5 cnv string $x _) (2 { _) _)) "
    "(5 if (5 cnv C_double $x d) (2 { _) _)) (5 if (5 cnv tmp_string $x _) (2 { _) _)) (5 if (5 "
    "cnv tmp_cset $x _) (2 { _) _)) (5 if (5 cnv (13 integer) $x _) (2 { _) _)) (5 if (5 cnv "
    "C_string $x _) (2 { _) _)) (5 if (6 def integer $x 1 _) (2 { _) _)) (4 runerr 103 (4 [ $x "
    "1))) (4 runerr 104 _)) buffers 1,1\n"
    "op function ab (0,0,0) params[] declare _ actions (11 - (15 return (11 - (4 = (2 type x) (16 "
    "integer integer)) (4 = (16 variable variable) (16 any_value any_value))) (16 empty_type "
    "empty_type)) (15 - (4 = (16 null null) (16 null null)) _))\n"
    "op function te (1,1,0) params[] declare _ actions (15 return _ (4 ++ (4 ++ (16 integer "
    "integer) (16 string string)) (4 ** (4 ** (16 null null) (16 cset cset)) (3 lst_elem (3 "
    "str_var (16 real real))))))\n"
    "decl (4 ; (7 - __thread int) t1)\n"
    "decl (4 ; (7 - _Thread_local int) t2)\n"
    "decl (4 ; (7 - (7 - static inline) int) (4 ) h void))\n"
    "decl (4 ; (7 - (4 __declspec dllexport _) int) t3)\n"
    "decl (4 ; (4 B_IProc 2 _) t4)\n"
    "decl (4 ; C_integer ci)\n"
    "decl (4 ; C_double cd)\n"
    "decl (4 ; C_string cs)\n"
    "func int (4 ) k (7 - word x)) _ (14 { (7 - (7 - (7 - (7 - (4 ; (7 - tended (4 struct descrip "
    "_)) _) (4 ; (7 - tended char) _)) (4 ; (7 - tended (4 struct b_list _)) _)) (4 ; (7 - tended "
    "(4 union block _)) _)) (4 ; int (4 = i (4 + (4 + (4 + (4 is null $d) (5 cnv C_integer $d i)) "
    "(6 def C_integer $d 1 i)) (2 offsetof (8 , (4 struct b_list _) size)))))) (11 - (11 - (11 - "
    "(11 - (11 - (11 - (11 - (11 - (11 - (11 - (11 - (11 - (3 ; (4 = $i (4 + $i 1))) (4 ; int j)) "
    "#host in a block) (4 : $word (4 : $C_integer (2 goto $word)))) (5 type_case $d (11 - (4 - (7 "
    "- integer string) (3 ; (4 = $i 1))) (4 - null break)) (3 ; (4 = $i 2)))) (4 runerr 101 _)) (4 "
    "runerr 101 $d)) (2 suspend _)) (2 suspend $i)) (2 suspend (2 C_integer $i))) (2 return (2 "
    "C_double 1.0))) fail) errorfail) tended:bp tended:lp tended:s tended:d)\n"
    "decl (4 ; word (8 , (8 , (8 , (8 , (8 , (8 , (8 , (8 , (8 , (8 , (8 , (8 , (8 , (8 , (8 , (8 "
    ", (8 , (8 , (8 , (8 , abstract body) declare) end) exact) named_var) new) of) store) "
    "struct_var) then) tmp_cset) tmp_string) type) underef) variable) any_value) empty_type) "
    "integer) lst_elem) all_fields))\n";

TEST_F(RparseTest, EveryDialectProduction) {
  ASSERT_EQ(parse(dialect_fixture), 0);
  EXPECT_EQ(out, dialect_dump);
  EXPECT_EQ(rt.errors, 0);
}

// The lines of the dump that begin with the given text.
std::string lines_with(const std::string &dump, const std::string &start) {
  std::string found;
  size_t pos = 0;
  while (pos < dump.size()) {
    size_t end = dump.find('\n', pos);
    std::string line = dump.substr(pos, end - pos);
    if (line.compare(0, start.size(), start) == 0) found += line + "\n";
    pos = end + 1;
  }
  return found;
}

TEST_F(RparseTest, ResultSequences) {
  const struct {
    const char *seq, *passed;
  } cases[] = {
      {"", "(-1,-1,0)"},   {"1", "(1,1,0)"},  {"*", "(-2,-2,0)"},    {"0,1+", "(0,1,1)"},
      {"1,*", "(1,-2,0)"}, {"1+", "(1,1,1)"}, {"*,*+", "(-2,-2,1)"}, {"0x10", "(16,16,0)"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(parse(std::string("function{") + c.seq + "} f() { } end\n"), 0) << c.seq;
    EXPECT_EQ(out,
              std::string("op function f ") + c.passed + " params[] declare _ actions (2 { _)\n")
        << c.seq;
  }
}

TEST_F(RparseTest, ParametersAndTheirNames) {
  // x and underef y -> z: three names for two positions, y undereferenced
  // (16) and z dereferenced (32) at the same position.
  ASSERT_EQ(parse("function{1} f(x, underef y -> z) { } end\n"), 0);
  EXPECT_EQ(out, "op function f (1,1,0) params[x:32@0 y:16@1 z:32@1] declare _ actions (2 { _)\n");
  // A variable list marks the last parameter (+64) and names its count.
  ASSERT_EQ(parse("function{1} g(a, b[n]) len_case n of { 1: { } default: { } } end\n"), 0);
  EXPECT_EQ(out,
            "op function g (1,1,0) params[a:32@0 b:96@1] declare _ actions "
            "(5 len_case $n (2 1 (2 { _)) (2 { _))\n");
  EXPECT_EXIT(parse("function{1} h(underef y -> z[n]) { } end\n"), ::testing::ExitedWithCode(1),
              "only one version of variable parameter list allowed");
}

TEST_F(RparseTest, KeywordWithAConstantHasNoActions) {
  const char *lits[] = {"\"text\"", "'c'", "2.5", "42"};
  for (const char *l : lits) {
    ASSERT_EQ(parse(std::string("keyword{1} k constant ") + l + " end\n"), 0) << l;
    std::string text = l[0] == '"' ? "text" : l[0] == '\'' ? "c" : l;
    EXPECT_EQ(out, "op keyword k (1,1,0) params[] constant " + text + "\n");
  }
  // A keyword or operator may be named by a reserved or statement word.
  ASSERT_EQ(parse("keyword{1} fail constant 1 end keyword{1} if constant 2 end "
                  "operator{1} = while(a) { } end\n"),
            0);
  EXPECT_EQ(lines_with(out, "op "),
            "op keyword fail (1,1,0) params[] constant 1\n"
            "op keyword if (1,1,0) params[] constant 2\n"
            "op operator = while (1,1,0) params[a:32@0] declare _ actions (2 { _)\n");
}

// A function may be named by any word as well: C words and dialect words
// name built-ins (char, function, keyword, runerr), and the name is its
// text, however it lexes.
TEST_F(RparseTest, FunctionNamedByAReservedWord) {
  const char *names[] = {"char", "function", "keyword", "operator", "runerr",   "fail",
                         "if",   "return",   "sizeof",  "word",     "abstract", "string"};
  for (const char *n : names) {
    ASSERT_EQ(parse(std::string("function{1} ") + n + "(x) { } end\n"), 0) << n;
    EXPECT_EQ(out, std::string("op function ") + n +
                       " (1,1,0) params[x:32@0] declare _ actions (2 { _)\n")
        << n;
  }
  // The parameters are still identifiers only.
  EXPECT_NE(error_of("function{1} f(char) { } end\n"), "");
}

TEST_F(RparseTest, TypeExpressionPrecedence) {
  // "." binds tighter than "**", "**" tighter than "++"; each is
  // left-associative; parentheses regroup.
  const struct {
    const char *expr, *tree;
  } cases[] = {
      {"integer ++ string ** null",
       "(4 ++ (16 integer integer) (4 ** (16 string string) (16 null null)))"},
      {"integer ** string ++ null",
       "(4 ++ (4 ** (16 integer integer) (16 string string)) (16 null null))"},
      {"integer ++ string ++ null",
       "(4 ++ (4 ++ (16 integer integer) (16 string string)) (16 null null))"},
      {"integer ** string ** null",
       "(4 ** (4 ** (16 integer integer) (16 string string)) (16 null null))"},
      {"integer ** list . lst_elem", "(4 ** (16 integer integer) (3 lst_elem (16 list list)))"},
      {"table . tbl_key . lst_elem", "(3 lst_elem (3 tbl_key (16 table table)))"},
      {"(integer ++ string) ** null",
       "(4 ** (2 ( (4 ++ (16 integer integer) (16 string string))) (16 null null))"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(parse(std::string("function{1} f() abstract { return ") + c.expr + " } end\n"), 0)
        << c.expr;
    EXPECT_EQ(out, std::string("op function f (1,1,0) params[] declare _ actions (15 return _ ") +
                       c.tree + ")\n")
        << c.expr;
  }
  // After the clause "**" is two pointer stars again.
  ASSERT_EQ(parse("function{1} f() abstract { return integer } inline { int **p; } end\n"), 0);
  EXPECT_NE(out.find("(11 - (10 * (10 * _)) p)"), std::string::npos) << out;
}

TEST_F(RparseTest, ScopesCloseBeforeTheNextToken) {
  // T is a typedef name inside g's body only: after the body's "}" it is an
  // identifier again, though the next token was not read when T was made.
  ASSERT_EQ(parse("void g(void) { typedef int T; T y; } int T = 1;\n"), 0);
  EXPECT_EQ(lines_with(out, "decl"), "decl (4 ; int (4 = T 1))\n");
  EXPECT_NE(out.find("(4 ; (7 - typedef int) T) (4 ; T y)"), std::string::npos) << out;
  // A prototype's parameter scope closes before the next item; a
  // definition's becomes its body's.
  ASSERT_EQ(parse("int f(int word); word w; int h(int v) { return v; } int v;\n"), 0);
  EXPECT_EQ(lines_with(out, "decl"),
            "decl (4 ; int (4 ) f (7 - int word)))\n"
            "decl (4 ; word w)\n"
            "decl (4 ; int v)\n");
  EXPECT_NE(out.find("(2 return $v)"), std::string::npos) << out;
  // Enumerators land in the enclosing scope; an old-style definition's
  // parameter declarations are its parameters.
  ASSERT_EQ(parse("enum e { A, B = 2 }; int kr(a, b) int a; char *b; { return a + B; }\n"), 0);
  EXPECT_NE(out.find("(2 return (4 + $a $B))"), std::string::npos) << out;
  // An operation's scope holds result and its parameters until "end".
  ASSERT_EQ(parse("function{1} f(x) inline { result = x; } end int x, result;\n"), 0);
  EXPECT_NE(out.find("(4 = $result $x)"), std::string::npos) << out;
  EXPECT_EQ(lines_with(out, "decl"), "decl (4 ; int (8 , x result))\n");
}

TEST_F(RparseTest, HoldsDefinitions) {
  const struct {
    const char *src;
    bool defines;
  } cases[] = {
      {"int x;", true},
      {"static int y = 1, z;", true},
      {"int f(void);", false},
      {"int f(void), *g(int);", false},
      {"int f(void), v;", true},
      {"int a[3];", true},
      {"typedef int T;", false},
      {"extern int e;", false},
      {"struct s { int a; };", false},
      {"int f(void) { return 0; }", true},
      {"function{1} f() { } end", false},
      {"", false},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(parse(c.src), 0) << c.src;
    EXPECT_EQ(holds_defs, c.defines) << c.src;
  }
}

// A long statement list is one deep chain of sequence nodes: built, dumped,
// searched and freed without a C stack frame per statement.
TEST_F(RparseTest, LongStatementLists) {
  std::string body;
  for (int i = 0; i < 100000; i++) body += "i = i + 1;\n";
  ASSERT_EQ(parse("int f(int i) {\n" + body + "return i; }\n"), 0);
  EXPECT_EQ(out.compare(0, 28, "func int (4 ) f (7 - int i))"), 0);
  EXPECT_TRUE(holds_defs);
  // Deep nesting grows the stacks.
  std::string open(3000, '('), close(3000, ')');
  ASSERT_EQ(parse("int x = " + open + "1" + close + ";\n"), 0);
}

TEST_F(RparseTest, StackLimit) {
  std::string open(12000, '('), close(12000, ')');
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse("int x = " + open + "1" + close + ";\n"), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "s.r:1: # \"(\": memory exhausted\n");
  EXPECT_EQ(rt.errors, 1);
}

// Each message of the situation table in its context; an unspecific one
// carries the state and the look-ahead's code.
TEST_F(RparseTest, SyntaxErrorMessages) {
  const struct {
    const char *src, *line;
  } cases[] = {
      {"int a, ;", "s.r:1: # \";\": bad declaration list\n"},
      {"struct s { int a, 3; };", "s.r:1: # \"3\": bad declaration list\n"},
      {"int a ];", "s.r:1: # \"]\": bad declaration list\n"},
      {"int *a ]", "s.r:1: # \"]\": bad declaration list\n"},
      {"struct s { 1 };", "s.r:1: # \"1\": illegal structure declaration\n"},
      {"struct { int a; 2 };", "s.r:1: # \"2\": illegal structure declaration\n"},
      {"enum 3;", "s.r:1: # \"3\": bad enumeration type\n"},
      {"enum e { 1 };", "s.r:1: # \"1\": bad enumeration\n"},
      {"enum { A, 1 };", "s.r:1: # \"1\": bad enumeration\n"},
      {"\"doc\" int x;", "s.r:1: # \"int\": global declaration expected\n"},
      {"\"doc\" x", "s.r:1: # \"x\": global declaration expected\n"},
      {"\"doc\" 1.5", "s.r:1: # \"1.5\": global declaration expected\n"},
      {"int a[->];", "s.r:1: # \"->\": illegal array declaration\n"},
      {"int a[;", "s.r:1: # \";\": illegal array declaration\n"},
      {"int f(\"x\");", "s.r:1: # \"x\": bad function prototype\n"},
      {"int f(3);", "s.r:1: # \"3\": bad function prototype\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(error_of(c.src), c.line) << c.src;
  // The paired look-aheads that stay unspecific, and contexts with no entry.
  const struct {
    const char *src, *text;
    int look;
    bool paired;  // the context's entry names the look-ahead
  } plain[] = {
      {"int a b;", "b", 257, true},
      {"int *a b;", "b", 257, true},
      {"void f(void) { int a word; }", "word", 310, true},
      {"int a[word];", "word", 310, true},
      {"int f(->);", "->", 269, true},
      {"int x = ;", ";", ';', false},
      {"function{1} f() end", "end", 346, false},
  };
  for (const auto &c : plain) {
    std::string err = error_of(c.src);
    int context = atoi(err.c_str() + err.rfind('(') + 1);
    const parse_msg *entry = nullptr;
    for (int i = 0; i < parse_msg_count; i++)
      if (parse_msgs[i].context == context) entry = &parse_msgs[i];
    if (c.paired) {
      ASSERT_NE(entry, nullptr) << c.src;
      EXPECT_TRUE(entry->tok1 == c.look || entry->tok2 == c.look) << c.src;
    } else {
      EXPECT_EQ(entry, nullptr) << c.src;
    }
    std::string head = std::string("s.r:1: # \"") + c.text + "\": syntax error (";
    EXPECT_EQ(err.compare(0, head.size(), head), 0) << c.src << ": " << err;
    std::string tail = ";" + std::to_string(c.look) + ")\n";
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << c.src << ": " << err;
  }
}

// A parse that ends inside an abstract clause, with a token read ahead
// after a "*", leaves neither that token nor the lexer's mode to the next
// source.
TEST_F(RparseTest, AnEndedParseLeavesNothingBehind) {
  std::string err = error_of("function{1} f() abstract { return integer *; } end");
  std::string head = "s.r:1: # \"*\": syntax error (";
  EXPECT_EQ(err.compare(0, head.size(), head), 0) << err;
  rt.errors = 0;
  EXPECT_EQ(parse("int *p; int x = 2**p;"), 0);
  EXPECT_EQ(out, "decl (4 ; int (11 - (10 * _) p))\ndecl (4 ; int (4 = x (4 * 2 (2 * $p))))\n");
}

TEST_F(RparseTest, ErrorsFoundByActions) {
  // Reported through the error printer, then the run ends with status 1.
  EXPECT_EXIT(parse("int x { }"), ::testing::ExitedWithCode(1),
              "s.r:1: # \"\\{\": invalid declaration\n");
  EXPECT_EXIT(parse("void f(void) { tended union other *p; }"), ::testing::ExitedWithCode(1),
              "unsupported tended type");
  // Counted, not fatal.
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse("typedef int f(void) { }"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "s.r:1: # \"{\": a typedef may not be a function definition\n");
  EXPECT_EQ(rt.errors, 1);
  // Fatal through the diagnostics.
  EXPECT_EXIT(parse("function{1} f(x) if cnv:null(x) then { } end"), ::testing::ExitedWithCode(1),
              "cannot convert to null");
  EXPECT_EXIT(parse("function{1} f(x, y) arith_case (x, y) of { C_double: { } integer: { } "
                    "C_double: { } } end"),
              ::testing::ExitedWithCode(1), "expected \"C_integer\", found \"C_double\"");
  EXPECT_EXIT(parse("void f(void) { int a; int a; }"), ::testing::ExitedWithCode(1),
              "redefinition of a");
}

}  // namespace
