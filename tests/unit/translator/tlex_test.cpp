// The lexer: tokens, semicolon insertion, literals, escapes, line markers and
// lexical errors, read through the real preprocessor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front_fixture.h"

using namespace translator;
using front_test::lex_all;

namespace {

// One source text and the dump expected for it. The tokens are joined by single spaces; literals
// carry a prefix for their kind (i: integer, r: real, s: string, c: cset), and the list closes
// with EOF.
struct lex_case {
  const char *src;
  const char *tokens;
};

TEST(Lexer, TablesAreConsistent) {
  int ops = 0;
  // The operator table has no stored length here: a null t_word ends it, and that last entry is
  // not counted among the 84.
  for (toktab_entry *e = optab; e->t_word; ++e) ++ops;
  EXPECT_EQ(ops, 84);
  EXPECT_STREQ(toktab[35].t_word, "end-of-file");
  EXPECT_EQ(toktab[35].t_type, 0);
  // restab is indexed by a word's first letter and points into the reserved words of that letter.
  // A letter that begins no reserved word holds null, so a lookup has to test the pointer before
  // it reads t_word.
  EXPECT_STREQ(restab['b' - 'a']->t_word, "break");
  EXPECT_STREQ(restab['e' - 'a']->t_word, "else");
  EXPECT_STREQ(restab['w' - 'a']->t_word, "while");
  for (char c : std::string("ahjkmqvxyz")) EXPECT_EQ(restab[c - 'a'], nullptr) << c;
  // esctab gives the byte for the character after a backslash. Case makes no difference to d, a
  // letter without a meaning stands for itself, and 8 and 9, which are not octal digits, give the
  // values 8 and 9.
  EXPECT_EQ(esctab['n'], 10);
  EXPECT_EQ(esctab['D'], 127);
  EXPECT_EQ(esctab['q'], 'q');
  EXPECT_EQ(esctab['8'], 8);
  EXPECT_EQ(esctab['9'], 9);
}

// A newline becomes a semicolon when the token before it can end an expression and the token after
// it can begin one. In "x := y +\nz" the plus cannot end one, and in "x\nelse y" else cannot begin
// one, so neither gets a semicolon. In "f(a)\n-1" both hold, so the minus starts a new expression
// instead of continuing the old one. Blank lines, comments and line markers between the two tokens
// still give a single semicolon.
TEST(Lexer, TokensAndSemicolonInsertion) {
  const lex_case cases[] = {
      {"x := y\nz := 1\n", "x := y ; z := i:1 EOF"},
      {"x := y +\nz\n", "x := y + z EOF"},
      {"x\nelse y\n", "x else y EOF"},
      {"f(a)\n-1\n", "f ( a ) ; - i:1 EOF"},
      {"x\n# a comment\ny\n", "x ; y EOF"},
      {"x\n#line 7 \"other.trk\"\ny\n", "x ; y EOF"},
      {"x y\n", "x y EOF"},
      {"return\nx\n", "return ; x EOF"},
      {"x\n\n\n(y)\n", "x ; ( y ) EOF"},
      {"a[1]\n{b}\n", "a [ i:1 ] ; { b } EOF"},
      {"x\n:= y\n", "x := y EOF"},
      {"end\nx\n", "end x EOF"},
      {"x\n@> y\n", "x ; @> y EOF"},
      {"procedure p(a, b[])\n", "procedure p ( a , b [ ] ) EOF"},
      {"if x then y else z\n", "if x then y else z EOF"},
      {"$( a $) $< 1 $>\n", "{ a } [ i:1 ] EOF"},
      {"x.y\n", "x . y EOF"},
  };
  for (const auto &c : cases) {
    auto r = lex_all(c.src);
    EXPECT_EQ(r.tokens, c.tokens) << c.src;
    EXPECT_EQ(r.err, "") << c.src;
  }
}

// The lexer takes the longest operator that the characters allow, then starts afresh. "a---b"
// gives "--" and "-", while "a:=-1" stops after ":=" because no operator continues with the minus.
// "+:" is an operator itself, so "a+:=b" shows that the scan goes on past a shorter match.
TEST(Lexer, OperatorsLongestMatch) {
  const lex_case cases[] = {
      {"a+:=b\n", "a +:= b EOF"},
      {"a<-b\n", "a <- b EOF"},
      {"a<->b\n", "a <-> b EOF"},
      {"a %:= b\n", "a %:= b EOF"},
      {"a[i+:2]\n", "a [ i +: i:2 ] EOF"},
      {"a ~===:= b\n", "a ~===:= b EOF"},
      {"a ~=== b\n", "a ~=== b EOF"},
      {"a <<=:= b\n", "a <<=:= b EOF"},
      {"a :=: b\n", "a :=: b EOF"},
      {"a|||b||c|d\n", "a ||| b || c | d EOF"},
      {"x @>> y <<@ z\n", "x @>> y <<@ z EOF"},
      {"!x\\1\n", "! x \\ i:1 EOF"},
      {"a---b\n", "a -- - b EOF"},
      {"a:=-1\n", "a := - i:1 EOF"},
  };
  for (const auto &c : cases) {
    auto r = lex_all(c.src);
    EXPECT_EQ(r.tokens, c.tokens) << c.src;
    EXPECT_EQ(r.err, "") << c.src;
  }
}

TEST(Lexer, InsertedSemicolonIsOnThePreviousLine) {
  front_test::open_source("x := y\n\nz := 1\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(yylex(), IDENT);
  EXPECT_EQ(yylex(), ASSIGN);
  EXPECT_EQ(yylex(), IDENT);
  EXPECT_EQ(yylineno, 1);
  EXPECT_EQ(yylex(), SEMICOL);
  EXPECT_EQ(yylineno, 1);
  EXPECT_STREQ(yytext, ";");
  ASSERT_NE(yylval, nullptr);
  EXPECT_EQ(yylval->kind, N_Op);
  // An inserted semicolon gets a full operator leaf with its token code, just as a typed one
  // would, so the parser needs no special case.
  EXPECT_EQ(leaf_int(yylval), SEMICOL);
  EXPECT_EQ(yylex(), IDENT);
  EXPECT_STREQ(yytext, "z");
  EXPECT_EQ(yylineno, 3);
  EXPECT_EQ(yylval->column, 1);
  EXPECT_EQ(yylex(), ASSIGN);
  EXPECT_STREQ(yytext, "z");  // operators leave the text alone
  EXPECT_EQ(yylex(), INTLIT);
  // The end comes in two steps: EOFX, which has no leaf, and then 0, the end mark that a yacc
  // parser expects.
  EXPECT_EQ(yylex(), EOFX);
  EXPECT_EQ(yylval, nullptr);
  EXPECT_EQ(yylineno, 3);  // the end of input stands on the last line
  EXPECT_EQ(yylex(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Lexer, LineMarkersSetLineAndFile) {
  // The number in the marker belongs to the marker's own line, so b on the next line is at 42. The
  // semicolon is delivered before b.
  front_test::open_source("a\n#line 41 \"other.trk\"\nb\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(yylex(), IDENT);
  EXPECT_EQ(yylineno, 1);
  EXPECT_EQ(front_test::strip_dir(yyfilename), "t.trk");
  EXPECT_EQ(yylex(), SEMICOL);
  EXPECT_EQ(yylex(), IDENT);
  EXPECT_STREQ(yytext, "b");
  EXPECT_EQ(yylineno, 42);
  EXPECT_STREQ(yyfilename, "other.trk");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A size suffix multiplies by a power of 1024 and the product becomes the text: 007k is 7 * 1024 =
// 7168 and 2m is 2 * 1048576 = 2097152. The 30-digit case shows that the product is not limited to
// a machine word. Without a suffix the spelling is kept, leading zeros and radix included. A
// suffix letter followed by another identifier character is no suffix, so "3km" is 3 and then km.
TEST(Lexer, Numbers) {
  const lex_case cases[] = {
      {"1K\n", "i:1024 EOF"},
      {"2m\n", "i:2097152 EOF"},
      {"1P\n", "i:1125899906842624 EOF"},
      {"3km\n", "i:3 km EOF"},
      {"007\n", "i:007 EOF"},
      {"007k\n", "i:7168 EOF"},
      {"0K\n", "i:0 EOF"},
      {"5k_\n", "i:5 k_ EOF"},
      {"123456789012345678901234567890T\n", "i:135742175046962388768696238876733881712640 EOF"},
      {"2r101\n", "i:2r101 EOF"},
      {"16rFF\n", "i:16rFF EOF"},
      {"36rZz\n", "i:36rZz EOF"},
      {"1.\n", "r:1. EOF"},
      {".5\n", "r:.5 EOF"},
      {"1e10\n", "r:1e10 EOF"},
      {"1E+3\n", "r:1E+3 EOF"},
      {"2.5e-3\n", "r:2.5e-3 EOF"},
      {"x.5\n", "x r:.5 EOF"},
  };
  for (const auto &c : cases) {
    auto r = lex_all(c.src);
    EXPECT_EQ(r.tokens, c.tokens) << c.src;
    EXPECT_EQ(r.err, "") << c.src;
  }
}

struct error_case {
  const char *src;
  const char *tokens;
  const char *err;
};

// A malformed literal is reported but still returned as a token, so the parser can go on. The
// first character after the r decides the form of a radix error: in "8r9" the 9 does not fit, so
// the literal stops at "8r" and 9 is read as a new one. Once a valid digit has been seen, later
// bad digits stay in the literal and each is reported, twice for "16r1GZ". Invalid characters are
// dropped without a token.
TEST(Lexer, LexicalErrors) {
  const error_case cases[] = {
      {"37r1\n", "i:37r1 EOF", "File t.trk; Line 1 # invalid radix for integer literal\n"},
      {"1r0\n", "i:1r0 EOF", "File t.trk; Line 1 # invalid radix for integer literal\n"},
      // the radix saturates instead of wrapping round to 2
      {"4294967298r1\n", "i:4294967298r1 EOF",
       "File t.trk; Line 1 # invalid radix for integer literal\n"},
      {"99999999999999999999r1\n", "i:99999999999999999999r1 EOF",
       "File t.trk; Line 1 # invalid radix for integer literal\n"},
      {"8r9\n", "i:8r i:9 EOF", "File t.trk; Line 1 # invalid integer literal\n"},
      {"8r\n", "i:8r EOF", "File t.trk; Line 1 # invalid integer literal\n"},
      {"16r1G\n", "i:16r1G EOF", "File t.trk; Line 1 # invalid digit in integer literal\n"},
      {"16r1GZ\n", "i:16r1GZ EOF",
       "File t.trk; Line 1 # invalid digit in integer literal\n"
       "File t.trk; Line 1 # invalid digit in integer literal\n"},
      {"1e\n", "r:1e EOF", "File t.trk; Line 1 # invalid real literal\n"},
      {"1e+\n", "r:1e+ EOF", "File t.trk; Line 1 # invalid real literal\n"},
      {"x %:y\n", "x y EOF", "File t.trk; Line 1 # invalid character\n"},
      {"a $ b\n", "a b EOF", "File t.trk; Line 1 # invalid character\n"},
      {"a ` b\n", "a b EOF", "File t.trk; Line 1 # invalid character\n"},
      // the literal still ends its line, so a semicolon follows it
      {"\"abc\nx\n", "s:abc ; x EOF", "File t.trk; Line 1 # unclosed quote\n"},
      {"'abc\n", "c:abc EOF", "File t.trk; Line 1 # unclosed quote\n"},
      // "#line " lines are the preprocessor's; other spellings reach the lexer
      {"x\n#line\ny\n", "x ; y EOF",
       "File t.trk; Line 1 # \"\": no line number in #line directive\n"},
      {"x\n#line\t5 other\ny\n", "x ; y EOF",
       "File t.trk; Line 1 # \"\": '\"' missing from file name in #line directive\n"},
      {"x\n#line\t5 \"other\ny\n", "x ; y EOF",
       "File t.trk; Line 1 # \"\": '\"' missing from file name in #line directive\n"},
      {"x\n#lines\ny\n", "x ; y EOF",
       "File t.trk; Line 1 # \"\": no line number in #line directive\n"},
      {"x\n#lin\ny\n", "x ; y EOF", ""},
  };
  for (const auto &c : cases) {
    auto r = lex_all(c.src);
    EXPECT_EQ(r.tokens, c.tokens) << c.src;
    EXPECT_EQ(r.err, c.err) << c.src;
  }
}

// The bytes of the string or cset literal src.
std::string literal_of(const std::string &src, int kind = STRINGLIT) {
  front_test::open_source(src);
  testing::internal::CaptureStderr();
  int t = yylex();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t, kind) << src;
  EXPECT_EQ(err, "") << src;
  // EXPECT_EQ does not stop the function, so a wrong token or a missing leaf has to leave here
  // before the leaf is read.
  if (t != kind || !yylval) return "?";
  EXPECT_EQ(yylval->kind, kind == STRINGLIT ? N_Str : N_Cset);
  // The length comes from the leaf because the bytes may include zeros: "a\0b" has length 3, where
  // a C string would end after a.
  return std::string(leaf_str(yylval), static_cast<size_t>(leaf_int(yylval, 1)));
}

// Octal escapes take at most three digits, so \1018 is A followed by 8, and \777 (511) keeps its
// low byte, 255. Hex escapes stop at the first character that is not a hex digit; with no digit at
// all, \xg gives a zero byte and then g. An underscore at the end of a line joins lines, skipping
// blanks after it, empty lines and leading blanks; elsewhere it is an ordinary character.
TEST(Lexer, Escapes) {
  struct {
    const char *src;
    std::string bytes;
  } cases[] = {
      {"\"\\101\"", "A"},
      {"\"\\x41\"", "A"},
      {"\"\\^a\"", std::string(1, '\1')},
      {"\"\\n\"", "\n"},
      {"\"\\q\"", "q"},
      {"\"\\777\"", "\xff"},
      {"\"\\0\"", std::string(1, '\0')},
      {"\"a\\0b\"", std::string("a\0b", 3)},
      {"\"\\1018\"", "A8"},
      {"\"\\x4g\"", "\x04g"},
      {"\"\\xg\"", std::string("\0g", 2)},
      {"\"\\b\\d\\e\\f\\l\\r\\t\\v\"", "\b\x7f\x1b\f\n\r\t\v"},
      {"\"\\B\\D\\E\\F\\L\\N\\R\\T\\V\"", "\b\x7f\x1b\f\n\n\r\t\v"},
      {"\"\\\"\\\\\\'\"", "\"\\'"},
      {"\"\\_\"", "_"},
      {"\"\\8\\9\"", "\b\t"},
      {"\"ab_\n   cd\"", "abcd"},
      {"\"ab_  \t\n\n   cd\"", "abcd"},
      {"\"ab_\n   \"", "ab"},
      {"\"a_b _ c\"", "a_b _ c"},
      {"\"\\^\\\"", std::string(1, '\\' & 31)},
  };
  for (const auto &c : cases) EXPECT_EQ(literal_of(c.src), c.bytes) << c.src;
  // A cset literal keeps its bytes in source order: a (97) stays before B (66).
  EXPECT_EQ(literal_of("'a\\x42'", CSETLIT), "aB");
}

TEST(Lexer, EqualTextsShareOneInternedString) {
  front_test::open_source("abc \"abc\" abc\n");
  ASSERT_EQ(yylex(), IDENT);
  // The checks below compare pointers, not contents: an identifier and a string literal with the
  // same text share one copy.
  char *first = leaf_str(yylval);
  ASSERT_EQ(yylex(), STRINGLIT);
  EXPECT_EQ(leaf_str(yylval), first);
  ASSERT_EQ(yylex(), IDENT);
  EXPECT_EQ(leaf_str(yylval), first);
}

TEST(Lexer, ReservedWordLeaves) {
  // A reserved word must match in full and in lower case, so whilex and While are identifiers.
  front_test::open_source("while whilex While\n");
  ASSERT_EQ(yylex(), WHILE);
  EXPECT_EQ(yylval->kind, N_Res);
  EXPECT_EQ(leaf_int(yylval), WHILE);
  EXPECT_STREQ(yytext, "while");
  ASSERT_EQ(yylex(), IDENT);
  EXPECT_EQ(yylval->kind, N_Id);
  EXPECT_STREQ(yytext, "whilex");
  ASSERT_EQ(yylex(), IDENT);
  EXPECT_STREQ(yytext, "While");
}

TEST(Lexer, ColumnsFollowTabs) {
  // Tab stops are eight columns apart and columns count from 1: the tab leads to column 9, and two
  // blanks after x put y at 12.
  front_test::open_source("\tx  y\n");
  ASSERT_EQ(yylex(), IDENT);
  EXPECT_EQ(yylval->column, 9);
  ASSERT_EQ(yylex(), IDENT);
  EXPECT_EQ(yylval->column, 12);
  EXPECT_EQ(yylval->line, 1);
}

TEST(Lexer, LongTokensGrowTheTextBuffer) {
  std::string name(5000, 'a');
  std::string lit(3000, 'q');
  auto r = lex_all(name + " \"" + lit + "\"\n");
  EXPECT_EQ(r.tokens, name + " s:" + lit + " EOF");
  // 5000 characters and the closing zero need 5001 bytes.
  EXPECT_GE(yytextsize, 5001);
}

TEST(Lexer, ManyInvalidCharactersDoNotStopTheLexer) {
  std::string junk(200, '`');
  auto r = lex_all("a " + junk + " b\n");
  EXPECT_EQ(r.tokens, "a b EOF");
  // The lexer counts errors without a limit of its own; giving up is left to the parser.
  EXPECT_EQ(support::__merr_errors, 200);
}

TEST(Diagnostics, MessageForms) {
  front_test::open_source("x\n");
  ASSERT_EQ(yylex(), IDENT);
  node at{};
  at.line = 9;
  testing::internal::CaptureStderr();
  // An empty text still prints its quotes, while a null text leaves the quoted part out.
  tfatal("bad thing", "x");
  tfatal("bad thing", "");
  tfatal("bad thing", nullptr);
  nfatal(&at, "node thing", "y");
  nfatal(nullptr, "no node", nullptr);
  twarn("just a warning", "z");
  std::string err = front_test::strip_dir(testing::internal::GetCapturedStderr());
  EXPECT_EQ(err,
            "File t.trk; Line 1 # \"x\": bad thing\n"
            "File t.trk; Line 1 # \"\": bad thing\n"
            "File t.trk; Line 1 # bad thing\n"
            "Line 9 # \"y\": node thing\n"
            "no node\n"
            "File t.trk; Line 1 # \"z\": just a warning\n");
  // Three tfatal and two nfatal calls make 5; twarn prints in the same form but adds to neither
  // counter.
  EXPECT_EQ(support::__merr_errors, 5);
  EXPECT_EQ(support::nocode, 5);
}

TEST(Diagnostics, InternalErrorEndsTheRun) {
  // The statement runs in a child process, so its exit leaves the test program alive. Three calls
  // are needed to reach y, as the inserted semicolon is a token too.
  EXPECT_EXIT(
      {
        front_test::open_source("x\ny\n");
        yylex();
        yylex();
        yylex();
        tsyserr("something broke");
      },
      // the line of the last character read: the newline after y
      testing::ExitedWithCode(1), "File .*t.trk; Line 3 # something broke\n$");
}

}  // namespace
