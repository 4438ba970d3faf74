// The class usage analysis: its reader, the parser's notes and the walk.
#include "compiler/front/cclass.h"
#include "compiler/driver/ccontext.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/front/cparse.h"
#include "tests/unit/compiler/fixture.h"
#include "translator/tlex.h"

using namespace tarkc;

namespace {

class ClassUsage : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    char tmpl[] = "/tmp/cclass-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ctx.sw.verbosity = 0;
  }
  void TearDown() override {
    ca_reset(ctx);
    ctx.sym.cur_proc = nullptr;
    translator::lex_reset(nullptr);  // no file or line of the parsed sources stays behind
    std::system(("rm -rf " + dir).c_str());
  }
  std::string write(const std::string &file, const std::string &text) {
    std::string path = dir + "/" + file;
    FILE *f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  }
  // Reads an analysis file; argv holds the program name first.
  int read(const std::string &text, std::vector<std::string> args = {}) {
    std::string path = write("ana.txt", text);
    args.insert(args.begin(), "tarkc");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return read_bndl_class(ctx, path.c_str(), static_cast<int>(args.size()), argv.data());
  }
  ca_file *file_named(const char *path) {
    for (ca_file *f = ca_files(ctx); f; f = f->next)
      if (f->path == path) return f;
    return nullptr;
  }
  std::vector<std::string> uses_of(const char *proc) {
    std::vector<std::string> v;
    ca_proc *p = ca_sym_lookup(ctx, proc, nullptr);
    for (ca_use *u = p ? p->uses : nullptr; u; u = u->next)
      v.push_back(u->name + "/" + std::to_string(u->kind));
    return v;
  }
  std::string dir;
};

TEST_F(ClassUsage, ReadsEntriesClassesAndBundles) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(read("firstperi:lib/a.trk\n"
                 "f:own.trk own.trk\n"
                 "P:pkg\n"
                 "i:imp\n"
                 "l:lnk\n"
                 "p:main\n"
                 "p:Win_show\n"
                 "C:Win\n"
                 "s:Base\n"
                 "s:Other\n"
                 "f:lib/a.trk \t  parsed/a.trk\n"
                 "p:pa\n"
                 "f:lib/b.trk\n"  // no parsed-as name: known by its path
                 "p:pa\n"         // a second procedure of that name: the newest entry wins
                 "f:lib/c.trk lib/c.trk\n"
                 "b:gui more\n"
                 "c:gui__Button :x\n"
                 "skipped: this line\n"
                 "class gui__Button : gui__Component :gui__Widget (label, x , y)\n"
                 "   method show()\n"
                 "   end\n"
                 "end\n"
                 "e\n"
                 "x:never read\n",
                 {"-A", "ana.txt", "own.trk", "lib/a.trk", "lib/c.trk"}),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_STREQ(ca_first_perifile(ctx), "lib/a.trk");
  std::vector<std::string> paths;
  for (ca_file *f = ca_files(ctx); f; f = f->next)
    paths.push_back(f->path + "=" + f->parsed_as + ":" + std::to_string(f->flags));
  // Newest first; the first peripheral file and a later command-line file
  // are peripheral, b.trk (not on the command line) is not.
  EXPECT_EQ(paths, (std::vector<std::string>{"lib/c.trk=lib/c.trk:1", "lib/b.trk=lib/b.trk:0",
                                             "lib/a.trk=parsed/a.trk:1", "own.trk=own.trk:0"}));
  ca_file *own = file_named("own.trk");
  EXPECT_EQ(own->package, "pkg");
  EXPECT_EQ(own->imports, std::vector<std::string>{"imp"});
  EXPECT_EQ(own->links, std::vector<std::string>{"lnk"});
  ASSERT_NE(own->procs, nullptr);
  EXPECT_EQ(own->procs->name, "main");
  EXPECT_EQ(own->procs->next->name, "Win_show");
  ASSERT_NE(own->classes, nullptr);
  EXPECT_EQ(own->classes->name, "Win");
  EXPECT_EQ(own->classes->supers, (std::vector<std::string>{"Base", "Other"}));
  ca_file *in = nullptr;
  ASSERT_NE(ca_sym_lookup(ctx, "pa", &in), nullptr);
  EXPECT_EQ(in->path, "lib/b.trk");
  EXPECT_EQ(ca_sym_lookup(ctx, "nothing", &in), nullptr);
  ca_bundle *b = ca_bundles(ctx);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, "gui");
  ASSERT_EQ(b->classes.size(), 1u);
  EXPECT_EQ(b->classes[0].name, "gui__Button");
  EXPECT_EQ(b->classes[0].supers, (std::vector<std::string>{"gui__Component", "gui__Widget"}));
  EXPECT_EQ(b->classes[0].fields, (std::vector<std::string>{"label", "x", "y"}));
  EXPECT_EQ(b->classes[0].members, (std::vector<std::string>{"   method show()", "   end"}));
}

TEST_F(ClassUsage, RefusedFilesLeaveNoFirstPeripheralFile) {
  struct refusal {
    const char *text;
    const char *err;
  };
  const refusal cases[] = {
      {"firstperifile:a.trk\nf:a.trk\ne\n", "ca-init: nak 1.\n"},
      {"firstper:a.trk\ne\n", "ca-init: nak 1.\n"},
      {"firstperi a.trk\ne\n", "ca-init: nak 1.\n"},
      {"", "ca-init: fgets error in "},
  };
  for (const refusal &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(c.text), -1) << c.text;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, std::string(c.err).size()), c.err) << c.text;
    EXPECT_EQ(ca_first_perifile(ctx), nullptr) << c.text;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_bndl_class(ctx, (dir + "/none.txt").c_str(), 0, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), dir + "/none.txt: No such file or directory\n");
}

TEST_F(ClassUsage, LinesThatCannotBeTakenStopTheReading) {
  const char *const cases[][2] = {
      {"firstperi:a.trk\nf:a.trk\nq:what\np:p\ne\n", "ca-init: nak buf: \"q:what\"\n"},
      {"firstperi:a.trk\n\nf:a.trk\ne\n", "ca-init: nak buf: \"\"\n"},
      {"firstperi:a.trk\np:p\ne\n", "ca-init: nak buf: \"p:p\"\n"},           // no file yet
      {"firstperi:a.trk\nf:a.trk\ns:S\ne\n", "ca-init: nak buf: \"s:S\"\n"},  // no class yet
      {"firstperi:a.trk\nf:a.trk\nc:K\n", "ca-init: nak buf: \"c:K\"\n"},     // no bundle yet
      {"firstperi:a.trk\nf:a.trk\np:p", "ca-init: premature eof?\n"},
  };
  for (auto &c : cases) {
    testing::internal::CaptureStdout();
    int answer = read(c[0]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c[1]) << c[0];
    EXPECT_EQ(answer, std::string(c[1]).find("eof") != std::string::npos ? 0 : -1) << c[0];
    EXPECT_STREQ(ca_first_perifile(ctx), "a.trk");
  }
  // What came before the line stays; a last line without its newline keeps
  // its last character.
  ASSERT_NE(ca_sym_lookup(ctx, "p", nullptr), nullptr);
}

TEST_F(ClassUsage, AClassBlockThatEndsEarlyEndsTheRun) {
  const std::string head = "firstperi:a.trk\nb:gui\nc:K\n";
  EXPECT_EXIT(read(head), ::testing::ExitedWithCode(1), "^fgets fail in read_bndl_class\n$");
  EXPECT_EXIT(read(head + "skip\n"), ::testing::ExitedWithCode(1),
              "^fgets fail#2 in read_bndl_class\n$");
  EXPECT_EXIT(read(head + "skip\nclass K\n  m\n"), ::testing::ExitedWithCode(1),
              "^fgets fail#3 in read_bndl_class\n$");
}

TEST_F(ClassUsage, ASecondReadReplacesTheFirst) {
  ASSERT_EQ(read("firstperi:a.trk\nf:a.trk\np:p\ne\n"), 0);
  ASSERT_EQ(read("firstperi:b.trk\nf:b.trk\np:q\ne\n"), 0);
  EXPECT_STREQ(ca_first_perifile(ctx), "b.trk");
  EXPECT_EQ(ca_sym_lookup(ctx, "p", nullptr), nullptr);
  EXPECT_NE(ca_sym_lookup(ctx, "q", nullptr), nullptr);
  EXPECT_EQ(file_named("a.trk"), nullptr);
}

// The notes while parsing, with the real parser and a database's operators.
TEST_F(ClassUsage, NotesFromTheParser) {
  use_tarkc_leaves();
  load_database(ctx, VELMAR_SOURCE_DIR "/tests/e2e/tarkc-classusage/fixtures/root/rt/lib/rt.db");
  std::string own = write("own.trk",
                          "procedure main(a)\n"
                          "   local l\n"
                          "   static s\n"
                          "   l := a + s + g\n"  // only g: a, l, s are the procedure's own
                          "   write(l)\n"        // a database function: not noted
                          "   p(l)\n"
                          "   l.m(1)\n"  // a method call: its field name
                          "   q ! [1]\n"
                          "   l.n ! []\n"
                          "   (p | q)(1)\n"  // another callee: not noted as a call
                          "end\n"
                          "procedure other()\n"  // no entry in the analysis: nothing noted
                          "   zz()\n"
                          "end\n");
  ASSERT_EQ(read("firstperi:lib.trk\nf:" + own + "\np:main\nf:lib.trk\ne\n"), 0);
  ca_parse_own(ctx, own.c_str());
  EXPECT_EQ(uses_of("main"), (std::vector<std::string>{"g/8", "p/8", "p/0", "m/0", "q/8", "q/0",
                                                       "n/0", "p/8", "q/8"}));
  EXPECT_EQ(ca_parse_count(ctx), 0);  // the program's own files are not counted
  // Without the analysis nothing is recorded.
  ca_reset(ctx);
  testing::internal::CaptureStderr();  // the second parse redeclares main and other
  ca_parse_own(ctx, own.c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ca_files(ctx), nullptr);
}

TEST_F(ClassUsage, NotesGoToTheFileParsedUnderThatName) {
  ASSERT_EQ(read("firstperi:x\nf:a.trk shown-a\np:f\nf:b.trk\np:f\ne\n"), 0);
  proc_entry proc{};
  proc.name = name("f");
  ctx.sym.cur_proc = &proc;
  note_ident(ctx, "shown-a", "g1");
  note_ident(ctx, "b.trk", "g2");
  note_ident(ctx, "a.trk", "g3");  // no file is parsed as that, and none is being parsed
  note_ident(ctx, nullptr, "g4");
  proc.name = name("h");  // no such procedure in the file
  note_ident(ctx, "shown-a", "g5");
  std::vector<std::string> a, b;
  for (ca_use *u = file_named("a.trk")->procs->uses; u; u = u->next) a.push_back(u->name);
  for (ca_use *u = file_named("b.trk")->procs->uses; u; u = u->next) b.push_back(u->name);
  EXPECT_EQ(a, std::vector<std::string>{"g1"});
  EXPECT_EQ(b, std::vector<std::string>{"g2"});
  ctx.sym.cur_proc = nullptr;
  note_ident(ctx, "shown-a", "g6");  // outside a procedure
  EXPECT_EQ(file_named("a.trk")->procs->uses->next, nullptr);
}

TEST_F(ClassUsage, MarkingAFileWithoutAnEntry) {
  ASSERT_EQ(read("firstperi:x\nf:a.trk\ne\n"), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ca_mark_parsed(ctx, "b.trk"), -1);
  EXPECT_EQ(ca_mark_parsed(ctx, "a.trk"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ca-mark-parsed: caf-get-by-name(b.trk) failure\n");
  EXPECT_EQ(file_named("a.trk")->flags, CA_Parsed);
}

TEST_F(ClassUsage, TheGuiBundleTurnsInLineExpansionOff) {
  for (bool gui : {false, true}) {
    std::string text = "firstperi:x\nf:own.trk\np:main\n";
    if (gui) text += "b:gui\n";
    ASSERT_EQ(read(text + "e\n"), 0);
    ASSERT_EQ(ca_mark_parsed(ctx, "own.trk"), 0);
    ctx.sw.opt_inline = 1;
    EXPECT_EQ(ca_resolve(ctx), 0);
    EXPECT_EQ(ctx.sw.opt_inline, gui ? 0 : 1);
    EXPECT_EQ(ca_files(ctx), nullptr);  // released
  }
  ASSERT_EQ(read("firstperi:x\nf:own.trk\np:notmain\nb:gui\ne\n"), 0);
  ctx.sw.opt_inline = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ca_resolve(ctx), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ca-resolve: procedure \"main\" not found\n");
  EXPECT_EQ(ctx.sw.opt_inline, 1);
}

// A chain of calls as long as the program: each procedure calls the next,
// and the last calls the first. The walk follows all of them without
// running out of stack and visits every use once.
TEST_F(ClassUsage, LongCallChains) {
  const int n = 100000;
  std::string text = "firstperi:x\nf:chain.trk\n";
  for (int i = 0; i < n; i++) text += "p:p" + std::to_string(i) + "\n";
  ASSERT_EQ(read(text + "e\n"), 0);
  ASSERT_EQ(ca_mark_parsed(ctx, "chain.trk"), 0);
  proc_entry proc{};
  ctx.sym.cur_proc = &proc;
  for (int i = 0; i < n; i++) {
    proc.name = name(("p" + std::to_string(i)).c_str());
    note_ident(ctx, "chain.trk", ("p" + std::to_string((i + 1) % n)).c_str());
  }
  ctx.sym.cur_proc = nullptr;
  ca_file *f = nullptr;
  ca_proc *first = ca_sym_lookup(ctx, "p0", &f);
  ASSERT_NE(first, nullptr);
  ca_visit(ctx, f, first->uses);
  int visited = 0;
  for (ca_proc *p = f->procs; p; p = p->next)
    for (ca_use *u = p->uses; u; u = u->next) visited += (u->visited & CA_Visited) ? 1 : 0;
  EXPECT_EQ(visited, n);
}

}  // namespace
