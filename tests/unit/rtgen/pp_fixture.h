// Runs rtgen's preprocessor in the test process on sources written to a
// scratch directory, which is the current directory meanwhile: the -E text
// of a source, or its unexpanded tokens.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rtgen/pp.h"
#include "tests/unit/support/scratch.h"

namespace rtgen_test {

struct pp_run {
  std::vector<std::string> opts;  // "-DX=1", "-Iinc", "-UY", in order
  int mode = 1;                   // 0 translate, 1 -E, 2 -E -C
  bool lines = false;             // line directives (off: -P)
  std::string header;             // the text of the header read first
};

// White space runs as one blank, none at the ends.
inline std::string squash(const std::string &s) {
  std::string out;
  bool white = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t') {
      white = !out.empty();
      continue;
    }
    if (white) out += ' ';
    white = false;
    out += c;
  }
  return out;
}

class PpTest : public ::testing::Test {
 protected:
  testutil::scratch_dir dir;
  std::unique_ptr<testutil::cwd_guard> cwd;

  void SetUp() override { cwd = std::make_unique<testutil::cwd_guard>(dir.path()); }
  void TearDown() override { cwd.reset(); }

  // Sets up the preprocessor as for a source: options, header (drained),
  // then the source s.r as the main source.
  void start(const std::string &src, const pp_run &r) {
    dir.file("s.r", src);
    dir.file("h.h", r.header);
    rtgen::pp_mode = r.mode;
    rtgen::pp_line_directives = r.lines;
    letters_.clear();
    args_.clear();
    for (const std::string &o : r.opts) {
      letters_ += o[1];
      args_.push_back(o.substr(2));
    }
    argv_.clear();
    for (const std::string &a : args_) argv_.push_back(a.c_str());
    argv_.push_back(nullptr);
    rtgen::init_pp("h.h", letters_.c_str(), argv_.data());
    while (rtgen::pp_token *t = rtgen::next_pp_token()) rtgen::tok_free(t);
    rtgen::push_main_src("s.r");
  }

  // The -E text of the source.
  std::string run(const std::string &src, const pp_run &r = pp_run()) {
    start(src, r);
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    rtgen::print_tokens(out);
    fclose(out);
    std::string text(buf, len);
    free(buf);
    return text;
  }

  // The -E text with white space squashed.
  std::string flat(const std::string &src, const pp_run &r = pp_run()) {
    return squash(run(src, r));
  }

  // The unexpanded tokens of the source as "kind:text" (white space "ws",
  // directive ends "end").
  std::vector<std::string> scan(const std::string &src, int mode = 1) {
    pp_run r;
    r.mode = mode;
    start(src, r);
    std::vector<std::string> toks;
    while (rtgen::pp_token *t = rtgen::raw_token()) {
      std::string k = t->kind == rtgen::PpWhite    ? "ws"
                      : t->kind == rtgen::PpDirEnd ? "end"
                                                   : std::to_string(t->kind);
      toks.push_back(k + ":" + t->text);
      rtgen::tok_free(t);
    }
    return toks;
  }

 private:
  std::string letters_;
  std::vector<std::string> args_;
  std::vector<const char *> argv_;
};

// A death-test matcher for the whole of standard error.
inline ::testing::Matcher<const std::string &> stderr_is(const std::string &s) {
  return ::testing::Matcher<const std::string &>(s);
}

}  // namespace rtgen_test
