// The source preprocessor: substitution, conditionals, $include, $line,
// diagnostics, line reading and the limits that keep it from wrapping.
#include "support/ipp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace support;

namespace {

// Each test runs in a fresh scratch directory that holds its source files.
class Ipp : public testing::Test {
 protected:
  // The tests name their files relative to the scratch directory, so diagnostics and markers show
  // short fixed names such as "t.trk". The old directory is saved before the change because
  // TearDown has to go back to it.
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array
    // rather than a pointer to a literal.
    char tmpl[] = "/tmp/ipp-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // The process leaves the scratch directory before deleting it, so that the next test does not
    // start in a removed directory.
    ASSERT_EQ(chdir(old_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  static void write(const std::string &name, const std::string &text) {
    // Binary mode and an explicit size put the bytes in the file as given, which the CR LF cases
    // depend on.
    FILE *f = fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  struct result {
    int opened;
    std::string out;  // the preprocessed text
    std::string err;  // the diagnostics
    int errors;       // __merr_errors afterwards
  };

  // Preprocesses file (with the include search list lp) to its end.
  static result run(const char *file, const char *lp = nullptr, int m4 = 0) {
    result r;
    // Both counters are globals that outlive a file. Clearing them here makes the counts read
    // after a run belong to that run alone, even when one test preprocesses many sources.
    __merr_errors = 0;
    nocode = 0;
    // Capturing starts before ppinit so that a message given while the file is being opened lands
    // in err too.
    testing::internal::CaptureStderr();
    r.opened = ppinit(file, lp, m4);
    // ppch is called only after a successful ppinit. Its answer is held in an int so that the -1
    // at the end stays distinct from the characters.
    if (r.opened) {
      int c;
      while ((c = ppch()) != -1) r.out += static_cast<char>(c);
    }
    r.err = testing::internal::GetCapturedStderr();
    r.errors = __merr_errors;
    return r;
  }

  // Writes src as t.trk and preprocesses it.
  result text(const std::string &src) {
    // The file is rewritten on each call, so a table can run its cases one after another under the
    // same name, and the expected markers and messages can all say t.trk.
    write("t.trk", src);
    return run("t.trk");
  }

  std::string dir_;
  char old_[4096];
};

// A marker gives the number of the line before the text that follows it. Zero at the opening
// therefore makes the next line number 1.
const std::string M0 = "#line 0 \"t.trk\"\n";  // the marker that opens t.trk

// The tables leave the opening marker out of the expected text and the checks put M0 in front, so
// a case shows just what its own source produces.
struct pp_case {
  const char *name;
  const char *source;
  const char *out;  // after the opening marker
  const char *err;
};

}  // namespace

// ---------------------------------------------------------------------------
// Substitution: each source, the text that follows the opening marker, and
// the diagnostics.

TEST_F(Ipp, SubstitutionTable) {
  // A directive that is obeyed or refused leaves an empty line, which keeps later line numbers
  // right: "$define X 1" followed by "X+1" gives "\n1+1\n". Substitution works on whole names
  // outside literals and comments. In "3X" the number ends before the name, giving "31", but
  // "16rX1" is one radix literal and stays. A value is scanned again, except that a name is not
  // replaced inside its own expansion, so A defined as B and B as A leaves "A B" unchanged.
  const pp_case cases[] = {
      {"plain", "$define X 1\nX+1\n", "\n1+1\n", ""},
      {"in string literal", "$define X 1\n\"X\" X\n", "\n\"X\" 1\n", ""},
      {"in cset literal", "$define X 1\n'X' X\n", "\n'X' 1\n", ""},
      {"escaped quote in literal", "$define X 1\n\"a\\\"X\" X\n", "\n\"a\\\"X\" 1\n", ""},
      {"after number sign", "$define X 1\nX # X\n", "\n1 # X\n", ""},
      {"radix literal", "$define X 1\n16rX1 X\n", "\n16rX1 1\n", ""},
      {"longer name", "$define X 1\nX1 _X X_ X\n", "\nX1 _X X_ 1\n", ""},
      {"number then name", "$define X 1\n3X\n", "\n31\n", ""},
      {"real number", "$define e 9\n1.5e3 e\n", "\n1.5e3 9\n", ""},
      {"rescanned", "$define A B\n$define B 2\nA\n", "\n\n2\n", ""},
      {"no self substitution", "$define A B\n$define B A\nA B\n", "\n\nA B\n", ""},
      {"empty value", "$define N\naNa N;\n", "\naNa ;\n", ""},
      {"empty value redefined", "$define N\n$define N 2\nN;\n", "\n\n;\n",
       "File t.trk; Line 2 # \"N\": value redefined\n"},
      {"same value again", "$define X 1\n$define X 1\nX\n", "\n\n1\n", ""},
      {"trailing blanks dropped", "$define X  a b  \t\n(X)\n", "\n(a b)\n", ""},
      {"value up to comment", "$define X 1 # one\nX\n", "\n1\n", ""},
      {"number sign in literal", "$define S \"a#b\"   # note\nS\n", "\n\"a#b\"\n", ""},
      {"cset with number sign", "$define S '#'\nS\n", "\n'#'\n", ""},
      {"paren after name", "$define F(x) x\nF\n", "\nF\n",
       "File t.trk; Line 1 # $define: \"(\" after name requires preceding space\n"},
      {"paren after blank", "$define F (x) x\nF\n", "\n(x) x\n", ""},
      {"value joined to name", "$define P+1\nP\n", "\n+1\n", ""},
      {"unterminated literal", "$define S \"abc\nS\n", "\nS\n",
       "File t.trk; Line 1 # $define: unterminated literal\n"},
      {"missing name", "$define\n$define 1x\n", "\n\n",
       "File t.trk; Line 1 # $define: missing name\nFile t.trk; Line 2 # $define: missing name\n"},
      {"undef", "$define X 1\n$undef X\nX\n", "\n\nX\n", ""},
      {"undef missing name", "$undef\n", "\n", "File t.trk; Line 1 # $undef: missing name\n"},
      {"undef too many", "$define X 1\n$undef X Y\nX\n", "\n\n1\n",
       "File t.trk; Line 2 # $undef: too many arguments\n"},
      {"undef comment", "$define X 1\n$undef X # gone\nX\n", "\n\nX\n", ""},
      {"predefined", "_V9 _UNIX _POSIX _SQL _MS_WINDOWS_NT\n", "1 1 1 1 _MS_WINDOWS_NT\n", ""},
      {"dollar punctuation is text", "$(x) $<\n", "$(x) $<\n", ""},
      {"indented directive", "  \t$define X 1\nX\n", "\n1\n", ""},
      {"blank after dollar", "$ define X 1\nX\n", "\n1\n", ""},
      {"invalid directive", "$frob x\n$\n", "\n\n",
       "File t.trk; Line 1 # \"frob\": invalid preprocessing directive\n"
       "File t.trk; Line 2 # invalid preprocessing directive\n"},
      {"error text", "$error stop here\n", "\n",
       "File t.trk; Line 1 # \"stop here\": explicit $error\n"},
      {"error without text", "$error\n$error # why\n", "\n\n",
       "File t.trk; Line 1 # explicit $error\nFile t.trk; Line 2 # explicit $error\n"},
  };
  for (const pp_case &c : cases) {
    result r = text(c.source);
    EXPECT_EQ(r.out, M0 + c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST_F(Ipp, ErrorsAreCountedForTheFileAndStopItsCode) {
  result r = text("$undef\n$frob\nx\n");
  EXPECT_EQ(r.errors, 2);
  EXPECT_EQ(nocode, 2);
  EXPECT_EQ(r.out, M0 + "\n\nx\n");  // preprocessing goes on
}

TEST_F(Ipp, DefinitionsDoNotReachTheNextFile) {
  write("a.trk", "$define X 1\n");
  write("b.trk", "X\n");
  // The result of the first run is ignored; it is there to define X, which must be gone when b.trk
  // is opened.
  run("a.trk");
  result r = run("b.trk");
  EXPECT_EQ(r.out, "#line 0 \"b.trk\"\nX\n");
}

TEST_F(Ipp, PpdefAddsAndRemovesSymbols) {
  write("t.trk", "Y Z\n");
  ASSERT_EQ(ppinit("t.trk", nullptr, 0), 1);
  // Symbols are changed between ppinit and the first ppch, so they hold for the whole text. A null
  // value removes a symbol, and the call then returns null. With _V9 removed, the value of Z is
  // scanned again but stays "_V9" instead of turning into 1.
  ASSERT_NE(ppdef("Y", "2"), nullptr);
  EXPECT_EQ(ppdef("_V9", nullptr), nullptr);
  ppdef("Z", "_V9");
  std::string out;
  for (int c; (c = ppch()) != -1;) out += static_cast<char>(c);
  EXPECT_EQ(out, M0 + "2 _V9\n");
}

TEST_F(Ipp, DlookupQueriesRemovesAndKeepsTheFirstValue) {
  write("t.trk", "");
  ASSERT_EQ(ppinit("t.trk", nullptr, 0), 1);
  // Passing the name as its own value asks for the definition without changing it. One variable
  // serves for both arguments so that they are the same pointer.
  const char *name = "Q";
  EXPECT_EQ(dlookup(name, -1, name), nullptr);
  // With length 1 only the Q of "Qx" counts as the name, while -1 takes the whole string.
  pp_def *d = dlookup("Qx", 1, "v1");  // a length cuts the name
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlookup(name, -1, name), d);
  EXPECT_STREQ(pp_value(d), "v1");
  testing::internal::CaptureStderr();
  EXPECT_EQ(dlookup(name, -1, "v2"), d);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "File t.trk; Line 0 # \"Q\": value redefined\n");
  EXPECT_STREQ(pp_value(d), "v1");
  EXPECT_EQ(dlookup(name, 0, "x"), nullptr);  // an empty name is no name
  // A null value removes the definition, which the query that follows confirms.
  EXPECT_EQ(dlookup(name, -1, nullptr), nullptr);
  EXPECT_EQ(dlookup(name, -1, name), nullptr);
  // The text is read to its end so that no open file is left behind for the next test.
  while (ppch() != -1) {}
}

// Names and values are kept with 16-bit lengths: anything longer is refused
// with a message instead of being cut or wrapped.
TEST_F(Ipp, LongNamesAndValuesAreRefused) {
  // 32767 is the largest value of a signed 16-bit number, so each pair of strings stands on either
  // side of the limit.
  std::string n32767(32767, 'n'), n32768(32768, 'n');
  std::string v32767(32767, 'v'), v32768(32768, 'v');

  result ok = text("$define " + n32767 + " " + v32767 + "\n" + n32767 + "\n");
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.out, M0 + "\n" + v32767 + "\n");

  // A refused definition leaves no shortened entry behind: the line that uses the name comes out
  // as written, here and for the long value below.
  result longname = text("$define " + n32768 + " 1\n" + n32768 + "\n");
  EXPECT_EQ(longname.err, "File t.trk; Line 1 # $define: name longer than 32767 bytes\n");
  EXPECT_EQ(longname.out, M0 + "\n" + n32768 + "\n");

  result longvalue = text("$define V " + v32768 + "\nV\n");
  EXPECT_EQ(longvalue.err, "File t.trk; Line 1 # $define: value longer than 32767 bytes\n");
  EXPECT_EQ(longvalue.out, M0 + "\nV\n");

  write("t.trk", "");
  ASSERT_EQ(ppinit("t.trk", nullptr, 0), 1);
  // Called directly, ppdef shows the refusal by returning null, the same answer as for a removal.
  EXPECT_EQ(ppdef("V", v32768.c_str()), nullptr);
  while (ppch() != -1) {}
}

// A definition whose value holds itself many levels down is substituted
// without recursion and without looping.
TEST_F(Ipp, LongChainOfDefinitions) {
  // A0 becomes A1, then A2, and so on through 2000 replacements until A2000, which has no
  // definition. The 2000 newlines before it are the empty lines left by the directives.
  std::string src;
  for (int i = 0; i < 2000; i++)
    src += "$define A" + std::to_string(i) + " A" + std::to_string(i + 1) + "\n";
  src += "A0\n";
  result r = text(src);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, M0 + std::string(2000, '\n') + "A2000\n");
}

// Substitution adds at most PP_MAXEXPAND bytes to one line. Definitions
// that double at each level are stopped with a message naming the name of
// the line whose substitution grew too large; the rest of that line is dropped and the next
// lines are read as usual. Lines that stay below the bound pass whole, and
// the count starts again on every line.
TEST_F(Ipp, SubstitutionIsBoundedPerLine) {
  std::string src;
  for (int i = 0; i < 40; i++)
    src += "$define B" + std::to_string(i) + " B" + std::to_string(i + 1) + " B" +
           std::to_string(i + 1) + "\n";
  src += "x B0 y\nz\nB39\n";
  result r = text(src);
  EXPECT_EQ(r.err,
            "File t.trk; Line 41 # \"B0\": line longer than 16777216 bytes after substitution\n");
  EXPECT_EQ(r.errors, 1);
  // Expansion goes depth first, so finished B40 names come out from the start and the text before
  // the cut can be checked.
  std::string head = M0 + std::string(40, '\n') + "x B40 B40 B40";
  ASSERT_GT(r.out.size(), head.size());
  EXPECT_EQ(r.out.compare(0, head.size(), head), 0);
  EXPECT_LE(r.out.size(), head.size() + PP_MAXEXPAND);
  // B39 doubles just once and fits easily. It comes out whole because the count of added bytes
  // starts again after the cut line.
  std::string tail = "\nz\nB40 B40\n";  // the cut line ends with its newline
  EXPECT_EQ(r.out.compare(r.out.size() - tail.size(), tail.size(), tail), 0);
  // The y stands after B0 in the source, so its absence shows that the rest of the line was
  // dropped.
  EXPECT_EQ(r.out.find('y'), std::string::npos);

  // 500 values of 32000 bytes: 16,000,999 bytes on each of two lines.
  std::string v(32000, 'v'), w;
  // The value of W is 500 names and 499 blanks, 999 bytes. The values of V add 500 times 32000,
  // which gives 16,000,999, below the limit of 16,777,216. Two such lines together would pass it,
  // so the case also fails if the count is not restarted.
  for (int i = 0; i < 500; i++) w += i ? " V" : "V";
  result ok = text("$define V " + v + "\n$define W " + w + "\nW\nW\n");
  EXPECT_EQ(ok.err, "");
  std::string line;
  for (int i = 0; i < 500; i++) line += (i ? " " : "") + v;
  EXPECT_EQ(ok.out, M0 + "\n\n" + line + "\n" + line + "\n");
}

// ---------------------------------------------------------------------------
// Conditionals.

TEST_F(Ipp, ConditionalTable) {
  const pp_case cases[] = {
      {"ifdef true", "$ifdef _V9\na\n$endif\nb\n", "\na\n\nb\n", ""},
      {"ifdef false", "$ifdef Q\na\n$endif\nb\n", "#line 3 \"t.trk\"\nb\n", ""},
      {"ifndef", "$ifndef Q\na\n$else\nb\n$endif\nc\n", "\na\n#line 5 \"t.trk\"\nc\n", ""},
      {"else chosen", "$ifdef Q\na\n$else\nb\n$endif\nc\n", "#line 3 \"t.trk\"\nb\n\nc\n", ""},
      {"nested in skipped text", "$ifndef _V9\n$ifdef Q\n$else\n$endif\nx\n$endif\ny\n",
       "#line 6 \"t.trk\"\ny\n", ""},
      {"skipped lines ignore other directives",
       "$ifdef Q\n$frob\n$define Z 1\n$include nothing\n$endif\nZ\n", "#line 5 \"t.trk\"\nZ\n", ""},
      {"indented ifdef", "  $ifdef Q\na\n  $endif\nb\n", "#line 3 \"t.trk\"\nb\n", ""},
      {"two else, condition true", "$ifdef _V9\na\n$else\nb\n$else\nc\n$endif\nd\n",
       "\na\n#line 7 \"t.trk\"\nd\n", ""},
      {"two else, condition false", "$ifdef Q\na\n$else\nb\n$else\nc\n$endif\nd\n",
       "#line 3 \"t.trk\"\nb\n#line 7 \"t.trk\"\nd\n", ""},
      {"line in skipped text", "$ifdef Q\n$line 50\n$endif\nx\n", "#line 51 \"t.trk\"\nx\n", ""},
      {"hash line in skipped text", "$ifdef Q\n#line 20 \"s.trk\"\n$endif\nx\n",
       "#line 21 \"s.trk\"\nx\n", ""},
      {"unexpected else", "$else\nx\n", "\nx\n", "File t.trk; Line 1 # unexpected $else\n"},
      {"unexpected endif", "$endif\nx\n", "\nx\n", "File t.trk; Line 1 # unexpected $endif\n"},
      {"endif with argument", "$ifdef _V9\n$endif X\n", "\n\n",
       "File t.trk; Line 2 # \"X\": extraneous arguments on $else/$endif\n"},
      {"else with argument", "$ifdef _V9\n$else X\n$endif\n", "\n#line 3 \"t.trk\"\n",
       "File t.trk; Line 2 # \"X\": extraneous arguments on $else/$endif\n"},
      {"endif with argument in skip", "$ifdef Q\n$endif X\nz\n", "#line 2 \"t.trk\"\nz\n",
       "File t.trk; Line 2 # \"X\": extraneous arguments on $else/$endif\n"},
      {"endif with comment", "$ifdef _V9\n$endif # done\n", "\n\n", ""},
      {"ifdef missing name", "$ifdef\na\n$endif\n", "\na\n\n",
       "File t.trk; Line 1 # $ifdef/$ifndef: missing name\n"},
      {"ifndef too many", "$ifndef _V9 x\na\n$endif\n", "\na\n\n",
       "File t.trk; Line 1 # $ifdef/$ifndef: too many arguments\n"},
      {"unterminated, chosen", "$ifdef _V9\nx\n", "\nx\n",
       "File t.trk; Line 2 # unterminated $if\n"},
      {"unterminated, skipped", "$ifdef Q\nx\ny\n", "\n",
       "File t.trk; Line 3 # unterminated $if\n"},
      {"unterminated, nested", "$ifdef _V9\n$ifdef _V9\n$ifdef Q\n", "\n\n\n",
       "File t.trk; Line 3 # unterminated $if\n"},
  };
  for (const pp_case &c : cases) {
    result r = text(c.source);
    EXPECT_EQ(r.out, M0 + c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(ifdepth, 0) << c.name;  // balanced at the end of every file
  }
}

TEST_F(Ipp, UnterminatedConditionalLeavesTheNextFileAlone) {
  write("a.trk", "$ifdef _V9\n");
  write("b.trk", "$endif\n");
  // The level left open in a.trk is closed at the end of that file, so the $endif in b.trk has
  // nothing to match.
  result a = run("a.trk");
  EXPECT_EQ(a.err, "File a.trk; Line 1 # unterminated $if\n");
  result b = run("b.trk");
  EXPECT_EQ(b.err, "File b.trk; Line 1 # unexpected $endif\n");
}

// Skipped text is scanned without recursion: deep nesting is only counted.
TEST_F(Ipp, DeeplyNestedSkippedConditionals) {
  std::string src = "$ifdef Q\n";
  for (int i = 0; i < 200000; i++) src += "$ifdef Q\n";
  for (int i = 0; i < 200000; i++) src += "$endif\n";
  src += "$endif\nok\n";
  result r = text(src);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, M0 + "#line 400002 \"t.trk\"\nok\n");
}

// ---------------------------------------------------------------------------
// $include.

TEST_F(Ipp, IncludeMarksEntryAndReturn) {
  write("inc.trk", "$define I 7\ni\n");
  result r = text("a\n$include \"inc.trk\"\nI\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, M0 + "a\n#line 0 \"inc.trk\"\n\ni\n#line 2 \"t.trk\"\n7\n");
}

TEST_F(Ipp, IncludeSearchesTheCurrentDirectoryThenTheList) {
  ASSERT_EQ(mkdir("lib1", 0755), 0);
  ASSERT_EQ(mkdir("lib2", 0755), 0);
  write("lib2/deep.trk", "deep\n");
  write("lib2/bare", "bare\n");
  write("lib1/both.trk", "lib1\n");
  write("both.trk", "here\n");
  // The first two files exist in lib2 alone, so the search has to go on past lib1. The third
  // exists both here and in lib1, and the local one must win. The markers show the path under
  // which a file was found, such as "lib2/deep.trk".
  write("t.trk", "$include \"deep.trk\"\n$include bare\n$include \"both.trk\"\n");
  result r = run("t.trk", "lib1 lib2");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, M0 + "#line 0 \"lib2/deep.trk\"\ndeep\n#line 1 \"t.trk\"\n" +
                       "#line 0 \"lib2/bare\"\nbare\n#line 2 \"t.trk\"\n" +
                       "#line 0 \"both.trk\"\nhere\n#line 3 \"t.trk\"\n");
}

// An unquoted name ends at the period, so in "foo.trk" the rest counts as a second argument. A
// failed include gives no entry or return marker, just the empty line of a refused directive, and
// reading goes on after it.
TEST_F(Ipp, IncludeErrorTable) {
  ASSERT_EQ(mkdir("adir", 0755), 0);
  const pp_case cases[] = {
      {"bare name with period", "$include foo.trk\n", "\n",
       "File t.trk; Line 1 # $include: too many arguments\n"},
      {"missing", "$include \"nope.trk\"\n", "\n",
       "File t.trk; Line 1 # \"nope.trk\": cannot open\n"},
      {"directory", "$include \"adir\"\n", "\n", "File t.trk; Line 1 # \"adir\": cannot open\n"},
      {"empty name", "$include \"\"\n", "\n", "File t.trk; Line 1 # $include: invalid file name\n"},
      {"no name", "$include\n", "\n", "File t.trk; Line 1 # $include: invalid file name\n"},
      {"unterminated name", "$include \"abc\n", "\n",
       "File t.trk; Line 1 # $include: invalid file name\n"},
      {"circular", "$include \"t.trk\"\nx\n", "\nx\n",
       "File t.trk; Line 1 # \"t.trk\": circular include\n"},
  };
  for (const pp_case &c : cases) {
    result r = text(c.source);
    EXPECT_EQ(r.out, M0 + c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST_F(Ipp, QuotedFileNameBackslashes) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  write("sub/inc.trk", "s\n");
  write("back\\slash.trk", "b\n");
  // After the C++ escapes the source reads sub\/inc.trk and back\\slash.trk. A backslash in a
  // quoted file name makes the next character literal, so the first opens sub/inc.trk and the
  // second a file with one backslash in its name.
  result r = text("$include \"sub\\/inc.trk\"\n$include \"back\\\\slash.trk\"\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, M0 + "#line 0 \"sub/inc.trk\"\ns\n#line 1 \"t.trk\"\n" +
                       "#line 0 \"back\\slash.trk\"\nb\n#line 2 \"t.trk\"\n");
}

TEST_F(Ipp, IndirectCircularInclude) {
  write("a.trk", "$include \"b.trk\"\n");
  write("b.trk", "$include \"a.trk\"\n");
  // The test for a circle has to look at all the files that are open, not just the innermost:
  // b.trk is the current file when a.trk is refused. Refusing it there gives one message, placed
  // in b.trk.
  result r = run("a.trk");
  EXPECT_EQ(r.err, "File b.trk; Line 1 # \"a.trk\": circular include\n");
  EXPECT_EQ(r.errors, 1);
}

// A file that renames itself with $line before including itself escapes the
// circular-include test; the nesting limit stops it with one message.
TEST_F(Ipp, IncludeNestingIsLimited) {
  write("f.trk", "$line 1 \"renamed\"\n$include \"f.trk\"\n");
  result r = run("f.trk");
  // One error is expected for the whole chain: the levels already open end without adding messages
  // of their own.
  EXPECT_EQ(r.errors, 1);
  EXPECT_NE(r.err.find("# \"f.trk\": $include: files nested too deeply\n"), std::string::npos)
      << r.err;
  // The opening marker is 16 characters long with its newline, so this compares exactly the first
  // line.
  EXPECT_EQ(r.out.substr(0, 16), "#line 0 \"f.trk\"\n");
}

TEST_F(Ipp, IncludedFileSeesAndMakesDefinitions) {
  write("inc.trk", "$ifdef OUTER\nseen\n$endif\n$define INNER 2\n");
  // Definitions pass both ways: OUTER is known inside the included file, and INNER is known after
  // the return. The two empty lines after "seen" come from $endif and $define.
  result r = text("$define OUTER 1\n$include \"inc.trk\"\nINNER\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, M0 + "\n#line 0 \"inc.trk\"\n\nseen\n\n\n#line 2 \"t.trk\"\n2\n");
}

TEST_F(Ipp, UnterminatedConditionalInIncludedFile) {
  write("inc.trk", "$ifdef _V9\n");
  result r = text("$ifdef _V9\n$include \"inc.trk\"\n$endif\n");
  // The end of the included file closes the conditional opened there and no more, so the $endif in
  // t.trk still matches its own $ifdef and gives no message.
  EXPECT_EQ(r.err, "File inc.trk; Line 1 # unterminated $if\n");  // the outer level is intact
  EXPECT_EQ(ifdepth, 0);
}

// ---------------------------------------------------------------------------
// $line and #line.

TEST_F(Ipp, LineTable) {
  const pp_case cases[] = {
      {"number and file", "$line 100 \"x.trk\"\nz\n", "#line 100 \"x.trk\"\nz\n", ""},
      {"number only", "a\n$line 7\nz\n", "a\n#line 7 \"t.trk\"\nz\n", ""},
      {"bare file", "$line 9 x\n", "#line 9 \"x\"\n", ""},
      {"hash line column one", "#line 4 \"h.trk\"\nz\n", "#line 4 \"h.trk\"\nz\n", ""},
      {"hash line not a directive", "#line x\n#lines\n  #line 3\n", "\n#lines\n  #line 3\n", ""},
      {"no line number", "$line x\n", "\n", "File t.trk; Line 1 # $line: no line number\n"},
      {"bare file with period", "$line 5 bad.trk\n", "\n",
       "File t.trk; Line 1 # $line: too many arguments\n"},
      {"empty file name", "$line 5 \"\"\n", "\n",
       "File t.trk; Line 1 # $line: invalid file name\n"},
      {"unterminated file name", "$line 5 \"x\n", "\n",
       "File t.trk; Line 1 # $line: invalid file name\n"},
      {"largest", "$line 2147483647\n", "#line 2147483647 \"t.trk\"\n", ""},
      {"too large", "$line 2147483648\n$line 99999999999999999999999\n", "\n\n",
       "File t.trk; Line 1 # $line: line number too large\nFile t.trk; Line 2 # $line: line number "
       "too large\n"},
  };
  for (const pp_case &c : cases) {
    result r = text(c.source);
    EXPECT_EQ(r.out, M0 + c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST_F(Ipp, LineSetsThePlaceOfLaterDiagnostics) {
  result r = text("$line 100 \"x.trk\"\n$error here\n");
  EXPECT_EQ(r.err, "File x.trk; Line 101 # \"here\": explicit $error\n");
}

// ---------------------------------------------------------------------------
// Reading lines.

TEST_F(Ipp, LineEndTable) {
  // A carriage return at the end of a line is dropped, also on a last line without a newline, and
  // such a line gets its newline added. An empty file gives the opening marker and nothing else.
  // In the directive case the value of X must be "1", with neither the blank nor the carriage
  // return.
  const pp_case cases[] = {
      {"empty file", "", "", ""},
      {"last line without newline", "a\nb", "a\nb\n", ""},
      {"only blank lines", "\n\n", "\n\n", ""},
      {"CR LF", "a\r\nb\r\n\r\n", "a\nb\n\n", ""},
      {"CR LF directive", "$define X 1 \r\nX\r\n$ifdef Q\r\n$endif\r\n", "\n1\n#line 4 \"t.trk\"\n",
       ""},
      {"CR LF last line", "x\r", "x\n", ""},
  };
  for (const pp_case &c : cases) {
    result r = text(c.source);
    EXPECT_EQ(r.out, M0 + c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST_F(Ipp, EndOfTextStaysEnded) {
  result r = text("x\n");
  // The run has already read to -1, so these calls come after the end and must repeat it without
  // touching a closed file.
  EXPECT_EQ(ppch(), -1);
  EXPECT_EQ(ppch(), -1);
}

TEST_F(Ipp, LongLinePassesWhole) {
  // The X sits in the middle of 300000 name characters, so it is part of one long name. In the
  // second file 200000 blanks stand before an X of its own, which is replaced, so length alone
  // does not prevent substitution.
  std::string line(300000, 'a');
  line[150000] = 'X';
  write("t.trk", "$define X 1\n" + line + "\n");
  result r = run("t.trk");
  // The long line is one name up to the X: nothing is substituted in it.
  EXPECT_EQ(r.out, M0 + "\n" + line + "\n");
  write("u.trk", "$define X 1\n" + std::string(200000, ' ') + "X\n");
  result u = run("u.trk");
  EXPECT_EQ(u.out, "#line 0 \"u.trk\"\n\n" + std::string(200000, ' ') + "1\n");
}

TEST_F(Ipp, RlineReadsLines) {
  write("r.txt", "one\r\n\ntwo");
  FILE *f = fopen("r.txt", "r");
  ASSERT_NE(f, nullptr);
  // The length is that of the returned line with its newline and without the carriage return:
  // "one\r\n" comes back as "one\n", length 4. The last line has no newline in the file and gets
  // one, and null marks the end.
  size_t len = 0;
  EXPECT_STREQ(rline(f, &len), "one\n");
  EXPECT_EQ(len, 4u);
  EXPECT_STREQ(rline(f, &len), "\n");
  EXPECT_STREQ(rline(f, &len), "two\n");
  EXPECT_EQ(rline(f, &len), nullptr);
  fclose(f);
}

// A line is refused once it passes the limit while it is read: the file ends
// there (what follows the long line is never read), an including file goes
// on after its $include, and a line of exactly the limit is read whole.
TEST_F(Ipp, LinesPastTheLimitEndTheFile) {
  // The limit does not count the newline: this many blanks pass, and the one added x is too much.
  // Blanks are used so that there is nothing to substitute.
  const std::string at_limit(support::PP_MAXEXPAND, ' ');
  const std::string past = at_limit + "x";
  const std::string msg = "line longer than " + std::to_string(support::PP_MAXEXPAND) + " bytes\n";
  struct limit_case {
    const char *name;
    std::string src;       // t.trk; l.trk holds the long line
    std::string out_tail;  // the end of the preprocessed text
    std::string err;
  } cases[] = {
      {"at the limit", "a\n" + at_limit + "\nb\n", at_limit + "\nb\n", ""},
      {"past it", "a\n" + past + "\nb\n", "a\n", "File t.trk; Line 2 # " + msg},
      {"included", "$include \"l.trk\"\nb\n", "#line 1 \"t.trk\"\nb\n",
       "File l.trk; Line 1 # " + msg},
      {"skipped", "$ifdef NONE\n" + past + "\n$endif\nb\n", "#line 0 \"t.trk\"\n\n",
       "File t.trk; Line 2 # " + msg + "File t.trk; Line 2 # unterminated $if\n"},
  };
  // The included case reads this file; the others have their long line in t.trk itself.
  write("l.trk", past + "\n");
  for (const limit_case &c : cases) {
    SCOPED_TRACE(c.name);
    result r = text(c.src);
    ASSERT_GE(r.out.size(), c.out_tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail);
    // The allowance of 100 covers the markers and short lines around one line at the limit. More
    // output than that would mean that refused text had come through.
    EXPECT_LT(r.out.size(), support::PP_MAXEXPAND + 100);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Ipp, OpeningFails) {
  __merr_errors = 0;
  // Failure is shown by the result 0 alone. The error count stays at zero, so reporting it is left
  // to the caller.
  EXPECT_EQ(ppinit("absent.trk", nullptr, 0), 0);
  EXPECT_EQ(ppinit("absent.trk", nullptr, 1), 0);  // through m4 too
  mkdir("dir.trk", 0700);
  // A directory must be refused on the m4 path as well, where starting the m4 program would not in
  // itself show that the file cannot be read.
  EXPECT_EQ(ppinit("dir.trk", nullptr, 1), 0);
  EXPECT_EQ(__merr_errors, 0);
}

// With the m4 flag the file is read through m4 first: its macros are gone
// before the directives are obeyed, and a failing m4 is an error.
TEST_F(Ipp, ThroughM4) {
  // Two stages work on the last line: m4 turns GREET into "hi" with its quotes, and the
  // preprocessor then replaces N by 2. The dnl removes the rest of its line, newline included.
  write("t.trk", "define(`GREET', `\"hi\"')dnl\n$define N 2\nGREET N\n");
  result r = run("t.trk", nullptr, 1);
  EXPECT_EQ(r.opened, 1);
  // The line is searched for rather than compared with the whole output, so the test does not
  // depend on the markers around it.
  EXPECT_NE(r.out.find("\"hi\" 2\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("GREET"), std::string::npos) << r.out;
  EXPECT_EQ(r.errors, 0) << r.err;
  // m4 starts and delivers its text before it ends with status 3, so opening succeeds and the
  // failure is counted as one error by the time the text has been read.
  write("bad.trk", "x\nm4exit(3)\n");
  r = run("bad.trk", nullptr, 1);
  EXPECT_EQ(r.opened, 1);
  EXPECT_EQ(r.errors, 1);
  EXPECT_NE(r.err.find("m4 failed"), std::string::npos) << r.err;
}
