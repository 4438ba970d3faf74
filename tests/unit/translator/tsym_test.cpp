// The translator's symbol tables: the install rules and their messages,
// locals and constants, the link and invocable lists, keyword look-up, and
// the declaration records they write.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "front_fixture.h"
#include "support/keytab.h"
#include "support/strtbl.h"
#include "support/toolopts.h"
#include "translator/tsym.h"

namespace {

using namespace translator;

// An interned name, as the lexer hands them out.
char *N(const char *s) {
  static support::str_buf *sb = [] {
    auto *b = new support::str_buf{};
    support::init_sbuf(b);
    return b;
  }();
  for (; *s; ++s) support::AppChar(sb, *s);
  return support::str_install(sb);
}

// Fresh tables (and a current file for the messages).
void fresh() { front_test::open_source(""); }

std::string written(void (*out)(FILE *)) {
  FILE *f = std::tmpfile();
  out(f);
  std::string s = front_test::section_text(f);
  std::fclose(f);
  return s;
}

// The global entries as gout writes them, without the records before them.
std::string globals() {
  std::string s = written(gout);
  return s.substr(s.find("global\t"));
}

struct decl {
  const char *name;
  int flags;
  int nargs;
};

struct install_case {
  std::vector<decl> decls;
  const char *globals;  // the global record and its entries
  const char *err;      // messages, the current file name removed
};

TEST(SymbolTables, InstallRulesForGlobals) {
  const int P = F_Proc | F_Global, R = F_Record | F_Global, G = F_Global, B = F_Builtin | F_Global;
  const install_case cases[] = {
      // a global declaration and a procedure of one name, in either order
      {{{"x", G, 0}, {"x", P, 2}}, "global\t1\n\t0,000005,x,2\n", ""},
      {{{"x", P, -1}, {"x", G, 0}}, "global\t1\n\t0,000005,x,-1\n", ""},
      {{{"r", G, 0}, {"r", R, 2}}, "global\t1\n\t0,000011,r,2\n", ""},
      {{{"g", G, 0}, {"g", G, 0}}, "global\t1\n\t0,000001,g,0\n", ""},
      {{{"b", B, 1}}, "global\t1\n\t0,000101,b,1\n", ""},
      // a second procedure or record of one name changes nothing
      {{{"p", P, 0}, {"p", P, 3}},
       "global\t1\n\t0,000005,p,0\n",
       "File t.trk; Line 0 # \"p\": inconsistent redeclaration\n"},
      {{{"p", P, 1}, {"p", R, 2}},
       "global\t1\n\t0,000005,p,1\n",
       "File t.trk; Line 0 # \"p\": inconsistent redeclaration\n"},
      {{{"r", R, 2}, {"r", P, 0}, {"r", G, 0}},
       "global\t1\n\t0,000011,r,2\n",
       "File t.trk; Line 0 # \"r\": inconsistent redeclaration\n"},
      // indexes in order of first declaration
      {{{"a", G, 0}, {"b", P, 0}, {"a", P, 1}, {"c", R, 0}},
       "global\t3\n\t0,000005,a,1\n\t1,000005,b,0\n\t2,000011,c,0\n",
       ""},
      {{}, "global\t0\n", ""},
  };
  for (const install_case &c : cases) {
    fresh();
    testing::internal::CaptureStderr();
    for (const decl &d : c.decls) install(N(d.name), d.flags, d.nargs);
    std::string err = front_test::strip_dir(testing::internal::GetCapturedStderr());
    EXPECT_EQ(globals(), c.globals) << c.decls.size() << " declarations, first " << c.decls[0].name;
    EXPECT_EQ(err, c.err);
  }
}

TEST(SymbolTables, InstallRulesForLocals) {
  const int A = F_Argument, D = F_Dynamic, S = F_Static;
  const install_case cases[] = {
      {{{"x", D, 0}, {"x", D, 0}},
       "\tlocal\t0,000020,x\n",
       "File t.trk; Line 0 # \"x\": redeclared identifier\n"},
      {{{"x", A, 0}, {"x", D, 0}},
       "\tlocal\t0,001000,x\n",
       "File t.trk; Line 0 # \"x\": inconsistent redeclaration\n"},
      {{{"s", S, 0}, {"s", S, 0}},
       "\tlocal\t0,000040,s\n",
       "File t.trk; Line 0 # \"s\": redeclared identifier\n"},
      {{{"s", D, 0}, {"s", S, 0}},
       "\tlocal\t0,000020,s\n",
       "File t.trk; Line 0 # \"s\": inconsistent redeclaration\n"},
      {{{"a", A, 0}, {"b", A, 0}, {"l", D, 0}, {"s", S, 0}},
       "\tlocal\t0,001000,a\n\tlocal\t1,001000,b\n\tlocal\t2,000020,l\n\tlocal\t3,000040,s\n",
       ""},
  };
  for (const install_case &c : cases) {
    fresh();
    testing::internal::CaptureStderr();
    for (const decl &d : c.decls) install(N(d.name), d.flags, d.nargs);
    std::string err = front_test::strip_dir(testing::internal::GetCapturedStderr());
    EXPECT_EQ(written(lout), c.globals) << c.decls[0].name;
    EXPECT_EQ(err, c.err) << c.decls[0].name;
  }
}

TEST(SymbolTables, UnknownFlagIsAnInternalError) {
  EXPECT_EXIT(
      {
        fresh();
        install(N("x"), F_IntLit, 0);
      },
      testing::ExitedWithCode(1), "install: unrecognized symbol table flag.\n$");
}

TEST(SymbolTables, IdentifiersAndLiterals) {
  fresh();
  install(N("a"), F_Argument, 0);
  EXPECT_EQ(putloc(N("y"), 0), 1);  // used without declaration
  EXPECT_EQ(putloc(N("a"), 0), 0);  // the parameter, whatever the flags asked
  EXPECT_EQ(putloc(N("y"), F_Dynamic), 1);
  char *abc = N("abc");
  EXPECT_EQ(putlit(abc, F_StrLit, 3), 0);
  EXPECT_EQ(putlit(abc, F_CsetLit, 3), 1);  // the same text as a cset is another constant
  EXPECT_EQ(putlit(abc, F_StrLit, 3), 0);
  EXPECT_EQ(putlit(N("12"), F_IntLit, 0), 2);
  EXPECT_EQ(putlit(N("12"), F_RealLit, 0), 3);
  EXPECT_EQ(written(lout), "\tlocal\t0,001000,a\n\tlocal\t1,000000,y\n");
  EXPECT_EQ(written(constout),
            "\tcon\t0,010000,3,141,142,143\n"
            "\tcon\t1,020000,3,141,142,143\n"
            "\tcon\t2,002000,2,12\n"
            "\tcon\t3,004000,12\n");
  // the next declaration starts again at 0; globals run on
  install(N("p"), F_Proc | F_Global, 1);
  loc_init();
  EXPECT_EQ(written(lout), "");
  EXPECT_EQ(written(constout), "");
  EXPECT_EQ(putloc(N("z"), 0), 0);
  EXPECT_EQ(putlit(abc, F_StrLit, 3), 0);
  install(N("q"), F_Proc | F_Global, 0);
  EXPECT_EQ(globals(), "global\t2\n\t0,000005,p,1\n\t1,000005,q,0\n");
}

TEST(SymbolTables, StringConstantsAreWrittenByteForByte) {
  fresh();
  // every byte value, NUL and bytes above 127 included; the empty string
  std::string bytes;
  for (int b = 0; b < 256; b++) bytes += static_cast<char>(b);
  support::str_buf sb{};
  support::init_sbuf(&sb);
  for (char c : bytes) support::AppChar(&sb, c);
  char *all = support::str_install(&sb);
  EXPECT_EQ(putlit(all, F_StrLit, 256), 0);
  EXPECT_EQ(putlit(N(""), F_StrLit, 0), 1);
  std::string want = "\tcon\t0,010000,256";
  for (int b = 0; b < 256; b++) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ",%03o", b);
    want += buf;
  }
  want += "\n\tcon\t1,010000,0\n";
  EXPECT_EQ(written(constout), want);
}

TEST(SymbolTables, RecordsAndTheGlobalSection) {
  fresh();
  install(N("x"), F_Argument, 0);
  install(N("y"), F_Argument, 0);
  install(N("point"), F_Record | F_Global, 2);
  FILE *f = std::tmpfile();
  rout(f, N("point"));
  EXPECT_EQ(front_test::section_text(f), "record\tpoint,2\n\t0,x\n\t1,y\n");
  std::fclose(f);
  loc_init();
  f = std::tmpfile();
  rout(f, N("empty"));
  EXPECT_EQ(front_test::section_text(f), "record\tempty,0\n");
  std::fclose(f);

  addlfile(N("lib one"));
  addlfile(N("b"));
  testing::internal::CaptureStderr();
  addinvk(N("all"), 1);
  addinvk(N("p"), 2);
  addinvk(N("+"), 3);  // an operator: dropped
  addinvk(N("_q"), 3);
  addinvk(N("write"), 1);  // only "all" may stand alone
  addinvk(N("1x"), 2);     // no name: dropped
  std::string err = front_test::strip_dir(testing::internal::GetCapturedStderr());
  EXPECT_EQ(err, "File t.trk; Line 0 # \"write\": invalid operand to invocable\n");
  support::uwarn = 1;
  support::trace = -1;
  std::string g = written(gout);
  support::uwarn = 0;
  support::trace = 0;
  EXPECT_EQ(g,
            "impl\terror\n"
            "trace\n"
            "link\tlib one.u\nlink\tb.u\n"
            "invocable\t_q\ninvocable\tp\ninvocable\t0\n"
            "global\t1\n\t0,000011,point,2\n");
  // the lists belong to one file
  EXPECT_EQ(written(gout), "impl\tlocal\nglobal\t1\n\t0,000011,point,2\n");
}

TEST(SymbolTables, AFileThatNeverReachedItsEndLeavesNoListsBehind) {
  fresh();
  addlfile(N("lib"));
  addinvk(N("p"), 2);
  install(N("g"), F_Global, 0);
  tminit();  // the next file, after one that stopped at a syntax error
  EXPECT_EQ(written(gout), "impl\tlocal\nglobal\t0\n");
}

TEST(SymbolTables, KeywordLookup) {
  EXPECT_EQ(klookup("pos"), support::K_pos);
  EXPECT_EQ(klookup("allocated"), 1);
  EXPECT_EQ(klookup("y"), 67);
  EXPECT_EQ(klookup("fail"), 24);
  EXPECT_EQ(klookup("nokey"), 0);
  EXPECT_EQ(klookup(""), 0);
  EXPECT_EQ(klookup(nullptr), 0);
}

TEST(SymbolTables, ManyNamesInSmallTables) {
  fresh();
  std::vector<char *> names;
  for (int i = 0; i < 1000; i++) names.push_back(N(("v" + std::to_string(i)).c_str()));
  for (int i = 0; i < 1000; i++) EXPECT_EQ(putloc(names[i], 0), i);
  for (int i = 999; i >= 0; i--) EXPECT_EQ(putloc(names[i], F_Dynamic), i);
  for (int i = 0; i < 1000; i++) install(names[i], F_Global, 0);
  std::string g = globals();
  EXPECT_EQ(g.substr(0, 11), "global\t1000");
  EXPECT_NE(g.find("\t999,000001,v999,0\n"), std::string::npos);
}

}  // namespace
