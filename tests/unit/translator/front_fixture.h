// Shared helpers of the front-end tests: source text through the real
// preprocessor into the lexer and parser, with stderr captured.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fatal.h"
#include "support/ipp.h"
#include "support/toolopts.h"
#include "translator/tcode.h"
#include "translator/tdump.h"
#include "translator/tlex.h"
#include "translator/tparse.h"
#include "translator/trans.h"
#include "translator/tsym.h"

namespace front_test {

// The directory of the test sources, removed at exit by the process that
// made it (not by death-test children); messages are compared with it removed.
inline const std::string &scratch_dir() {
  static pid_t owner = getpid();
  static const std::string *dir = [] {  // never destroyed: the exit handler reads it
    char tmpl[] = "/tmp/velmar-front-XXXXXX";
    const char *d = mkdtemp(tmpl);
    auto *name = new std::string(d ? d : "/tmp/velmar-front");
    std::atexit([] {
      if (getpid() == owner) {
        std::error_code ec;
        std::filesystem::remove_all(*dir, ec);
      }
    });
    return name;
  }();
  return *dir;
}

inline std::string strip_dir(std::string s) {
  std::string prefix = scratch_dir() + "/";
  for (size_t at; (at = s.find(prefix)) != std::string::npos;) s.erase(at, prefix.size());
  return s;
}

// Writes text to name in the scratch directory and starts reading it.
inline void open_source(const std::string &text, const char *name = "t.trk") {
  static bool tables = false;
  if (!tables) {
    translator::tmalloc();
    tables = true;
  }
  std::string path = scratch_dir() + "/" + name;
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  support::__merr_errors = 0;
  support::nocode = 0;
  support::silent = 1;  // no progress lines of the generator among the messages
  translator::tminit();
  translator::codegen_reset();  // each source starts with its file name
  // fresh sections for the parser's declarations and the generator's code
  if (translator::codefile) std::fclose(translator::codefile);
  if (translator::globfile) std::fclose(translator::globfile);
  translator::codefile = std::tmpfile();
  translator::globfile = std::tmpfile();
  ASSERT_NE(translator::codefile, nullptr);
  ASSERT_NE(translator::globfile, nullptr);
  ASSERT_EQ(support::ppinit(path.c_str(), "", 0), 1);
  translator::lex_reset(name);
}

// A token as text: identifiers and reserved words as written, literals with
// a kind prefix (i: r: s: c:), operators as spelled, EOF for end-of-file.
inline std::string describe(int tok) {
  using namespace translator;
  switch (tok) {
    case IDENT: return yytext;
    case INTLIT: return std::string("i:") + yytext;
    case REALLIT: return std::string("r:") + yytext;
    case STRINGLIT: return std::string("s:") + yytext;
    case CSETLIT: return std::string("c:") + yytext;
    case EOFX: return "EOF";
    default: break;
  }
  for (toktab_entry *e = toktab; e->t_type; ++e)
    if (e->t_type == tok) return e->t_word;
  for (toktab_entry *e = optab; e->t_word; ++e)
    if (e->t_type == tok) return e->t_word;
  return "?" + std::to_string(tok);
}

struct lexed {
  std::string tokens;  // separated by blanks
  std::string err;     // stderr, scratch directory removed
};

inline lexed lex_all(const std::string &text) {
  lexed r;
  open_source(text);
  testing::internal::CaptureStderr();
  for (int n = 0; n < 100000; ++n) {
    int t = translator::yylex();
    if (t == 0) break;
    if (!r.tokens.empty()) r.tokens += " ";
    r.tokens += describe(t);
  }
  r.err = strip_dir(testing::internal::GetCapturedStderr());
  return r;
}

struct parsed {
  std::vector<std::string> procs;  // dumps of the trees given to codegen
  std::string glob;                // the global section written (records, gout)
  std::string code;                // the code section written (codegen)
  std::string err;
  int answer = -1;
  int errors = 0;
};

inline std::vector<std::string> *proc_dumps = nullptr;
inline bool dump_locations = false;

inline void keep_tree(translator::node *t) {
  proc_dumps->push_back(translator::tree_dump(t, dump_locations));
}

// Everything written to a section stream so far.
inline std::string section_text(FILE *f) {
  std::string s;
  std::fflush(f);
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

inline parsed parse(const std::string &text) {
  parsed r;
  open_source(text);
  proc_dumps = &r.procs;
  translator::codegen_hook = keep_tree;
  testing::internal::CaptureStderr();
  r.answer = translator::yyparse();
  r.err = strip_dir(testing::internal::GetCapturedStderr());
  r.errors = support::__merr_errors;
  translator::codegen_hook = nullptr;
  r.glob = section_text(translator::globfile);
  r.code = section_text(translator::codefile);
  return r;
}

// The tree of a procedure whose body is the single expression e.
inline std::string expr_tree(const std::string &e) {
  parsed r = parse("procedure p()\n" + e + "\nend\n");
  EXPECT_EQ(r.err, "") << e;
  if (r.procs.size() != 1) return "no procedure";
  // (Proc p _ (Slist E _) end): cut out E
  const std::string &d = r.procs[0];
  const std::string head = "(Proc p _ (Slist ";
  const std::string tail = " _) end)";
  if (d.compare(0, head.size(), head) != 0 || d.size() < head.size() + tail.size() ||
      d.compare(d.size() - tail.size(), tail.size(), tail) != 0)
    return d;
  return d.substr(head.size(), d.size() - head.size() - tail.size());
}

}  // namespace front_test
