// rtgen's lexer: token codes of words, numbers and characters, the two
// modes, pass-through lines, and each fatal message in its form.
#include "rtgen/rlex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtgen/symtab.h"
#include "support/rttypes.h"
#include "tests/unit/rtgen/pp_fixture.h"

namespace rtgen_test {
namespace {

class RlexTest : public PpTest {
 protected:
  // Sets up a source as do_rfile does for a parse: the table reset, a
  // typedef name, the reserved words.
  void begin(const std::string &src, const char *tdef = "FILE") {
    // The lexer's state is global, so every case sets it up afresh. The table is reset before the
    // typedef name and reserved words go in, or names from an earlier source would remain, and
    // lex_mode returns to 0 in case the last case changed it.
    pp_run r;
    r.mode = 0;
    start(src, r);
    rtgen::symtab_reset();
    rtgen::sym_enter(rtgen::TkTypedefName, rtgen::intern(tdef, strlen(tdef)), rtgen::DeclOrdinary,
                     1);
    rtgen::add_reserved();
    rtgen::lex_mode = 0;
  }
  // "code:text" of each token to the end.
  std::vector<std::string> lex(const std::string &src, int mode = 0) {
    begin(src);
    // Must follow begin, which sets the mode to 0.
    rtgen::lex_mode = mode;
    std::vector<std::string> out;
    // Code 0 marks the end of the source. The text is copied out before the token is freed.
    while (int c = rtgen::rlex()) {
      out.push_back(std::to_string(c) + ":" + rtgen::cur_tok->text);
      rtgen::tok_free(rtgen::cur_tok);
    }
    return out;
  }
  int code_of(const std::string &src) {
    std::vector<std::string> t = lex(src);
    // Anything but exactly one token gives -1, so a word or operator that splits cannot pass by
    // its first part. stoi stops at the colon: "257:x" gives 257.
    return t.size() == 1 ? std::stoi(t[0]) : -1;
  }
};

// The suffix picks the code of a constant: 10 is 265, 10u 266, 10L 267, and 10UL or 10lu 268;
// likewise 1.5 is 261, 1.5f 260 and 1e10L 262. Some words share a code, such as "integer" and
// "kywdstr" at 333, and differ only in their table entry's value.
TEST_F(RlexTest, CodesOfWordsAndConstants) {
  const std::pair<const char *, int> cases[] = {
      {"x", 257},          {"\"s\"", 258},     {"L\"s\"", 259},
      {"'c'", 263},        {"L'c'", 264},      {"1.5", 261},
      {"1.5f", 260},       {"1e10L", 262},     {"1E+5", 261},
      {".5F", 260},        {"10", 265},        {"10u", 266},
      {"10L", 267},        {"10UL", 268},      {"10lu", 268},
      {"0x1fUL", 268},     {"017", 265},       {"0", 265},
      {"->", 269},         {"|=", 289},        {"...", 314},
      {"sizeof", 290},     {"typedef", 293},   {"void", 309},
      {"FILE", 310},       {"struct", 311},    {"enum", 313},
      {"case", 315},       {"return", 326},    {"runerr", 327},
      {"empty_type", 332}, {"integer", 333},   {"kywdstr", 333},
      {"tbl_val", 334},    {"str_var", 334},   {"variable", 335},
      {"C_integer", 339},  {"end", 346},       {"function", 347},
      {"then", 360},       {"type_case", 361}, {"B_IProc", 367},
      {"offsetof", 369},   {"__thread", 370},  {"_Thread_local", 370},
      {"result", 257},
  };
  for (auto [src, code] : cases) EXPECT_EQ(code_of(src), code) << src;
  // A single-character token has its own character as code, so "!" gives 33.
  for (const char *c : {"!", "%", "&", "(", ")", "*", "+",  ",", "-", ".", "/", ":", ";",
                        "<", "=", ">", "?", "@", "[", "\\", "]", "^", "{", "|", "}", "~"})
    EXPECT_EQ(code_of(c), c[0]) << c;
}

TEST_F(RlexTest, TypeAndComponentNamesCarryTheirRows) {
  // No tokens are read here; the empty source is there only to get the table filled.
  begin("");
  for (int i = 0; i < support::NumTypes; i++) {
    rtgen::sym_entry *e = rtgen::sym_find(
        rtgen::intern(support::type_spec[i].name, strlen(support::type_spec[i].name)));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tok, 333);
    // All type names share token 333, so this index is what tells one from another.
    EXPECT_EQ(e->value, i);
    // Compares addresses, not characters.
    EXPECT_EQ(e->name, support::type_spec[i].name);  // interned in place
  }
  // 8 is the length of "tbl_dflt", and must change with the name.
  rtgen::sym_entry *e = rtgen::sym_find(rtgen::intern("tbl_dflt", 8));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value, support::CompTblDflt);
}

TEST_F(RlexTest, TypedefNameGivenBeforeTheParse) {
  // "word" takes the place of the default typedef name FILE.
  begin("word FILE", "word");
  EXPECT_EQ(rtgen::rlex(), 310);
  // Only the names of this source's list: FILE is an identifier here.
  EXPECT_EQ(rtgen::rlex(), 257);
}

// In mode 1 a run of symbol characters is one 292 token, even where C would split it: "->=" is not
// "->" and "=". The mode lasts beyond the first symbol, as "+ +" gives 292 twice. Names are still
// 257, and a lone "}" keeps its own code.
TEST_F(RlexTest, OperatorSymbolMode) {
  const std::pair<const char *, std::vector<std::string>> cases[] = {
      {"<<^ name", {"292:<<^", "257:name"}}, {"[:=:] x", {"292:[:=:]", "257:x"}},
      {"} x", {"125:}", "257:x"}},           {"+ + y", {"292:+", "292:+", "257:y"}},
      {"->= z", {"292:->=", "257:z"}},
  };
  for (const auto &[src, want] : cases) EXPECT_EQ(lex(src, 1), want) << src;
}

// Only mode 2 joins "**" into 291, and only when the stars touch; with a blank between them, or in
// mode 0, they are two 42 tokens.
TEST_F(RlexTest, AbstractTypeMode) {
  EXPECT_EQ(lex("a ** b * c", 2),
            (std::vector<std::string>{"257:a", "291:**", "257:b", "42:*", "257:c"}));
  EXPECT_EQ(lex("a * * b", 2), (std::vector<std::string>{"257:a", "42:*", "42:*", "257:b"}));
  EXPECT_EQ(lex("a ** b", 0), (std::vector<std::string>{"257:a", "42:*", "42:*", "257:b"}));
}

// Of the three kinds of line only #host gives a token, a 371 holding the whole line; the #passthru
// and #rawc lines yield none.
TEST_F(RlexTest, PassThroughLines) {
  EXPECT_EQ(lex("a\n#passthru int q;\n#host stuff\nb\n#rawc z\n"),
            (std::vector<std::string>{"257:a", "371:#host stuff", "257:b"}));
}

// The first row's newline shows that the line number is counted. "10ll" fails because one L is the
// most allowed, "09" because the leading 0 makes it octal. The "#" is reported since it stands
// after "a" and so starts no directive.
TEST_F(RlexTest, FatalMessages) {
  const std::pair<const char *, const char *> cases[] = {
      {"\n1.5x", "File s.r; Line 2: invalid float constant: 1.5x"},
      {"10ll", "File s.r; Line 1: invalid integer constant: 10ll"},
      {"09", "File s.r; Line 1: invalid integer constant: 09"},
      {"0x1g", "File s.r; Line 1: invalid integer constant: 0x1g"},
      {"a $", "File s.r; Line 1: invalid character: $"},
      {"a # b", "File s.r; Line 1: invalid character: #"},
      {"`", "File s.r; Line 1: invalid character: `"},
  };
  // Each source is lexed in its own child process, because the message ends the run.
  for (auto [src, line] : cases)
    EXPECT_EXIT(lex(src), ::testing::ExitedWithCode(1),
                stderr_is(std::string("rtgen: ") + line + "\n"))
        << src;
}

}  // namespace
}  // namespace rtgen_test
