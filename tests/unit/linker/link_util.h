// Helpers of the linker's tests: a scratch directory, ucode fixtures, a link
// run in a child process (fatal ends exit the process), and the image checks.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "linker/link.h"
#include "qcode/qreader.h"
#include "support/fatal.h"
#include "support/toolopts.h"
#include "tests/tools/qverify.h"

namespace linktest {

inline std::string slurp(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

inline void spill(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
  fclose(f);
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A scratch directory removed with its files at the end of the test.
struct scratch {
  std::string dir;
  scratch() {
    const char *t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/linktest.XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back(0);
    if (mkdtemp(b.data())) dir = b.data();
  }
  ~scratch() {
    if (!dir.empty()) {
      std::string cmd = "rm -rf '" + dir + "'";
      if (system(cmd.c_str()) != 0) {}
    }
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  std::string put(const std::string &name, const std::string &text) const {
    spill(path(name), text);
    return path(name);
  }
};

struct link_run {
  bool exited = false;  // ended normally (not by a signal)
  int status = -1;      // exit status: ilink's answer, or 1 after a fatal end
  std::string err;      // standard error
  std::string out;      // standard output
};

// Runs fn in a child process with standard error and output captured; the
// child's exit status is fn's answer.
inline link_run in_child(const std::function<int()> &fn) {
  link_run r;
  char errname[] = "/tmp/linkerr.XXXXXX";
  char outname[] = "/tmp/linkout.XXXXXX";
  int efd = mkstemp(errname), ofd = mkstemp(outname);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(efd, 2);
    dup2(ofd, 1);
    int rc = fn();
    fflush(stdout);
    fflush(stderr);
    _exit(rc);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.exited = WIFEXITED(st);
  r.status = r.exited ? WEXITSTATUS(st) : -1;
  r.err = slurp(errname);
  r.out = slurp(outname);
  close(efd);
  close(ofd);
  unlink(errname);
  unlink(outname);
  return r;
}

// Default settings of a link as the driver makes them.
inline void default_settings() {
  support::progname = "tarkt";
  support::ofile = nullptr;
  support::verbose = 1;
  support::silent = 0;
  support::strinv = 0;
  support::trace = 0;
  support::tarkxloc = const_cast<char *>("/opt/velmar/bin/velmarkx");
  support::ipath = const_cast<char *>(".");
  support::initglob();
}

// Links files into ofile in a child process.
inline link_run run_link(const std::vector<std::string> &files, const std::string &ofile,
                         const std::function<void()> &setup = {}) {
  return in_child([&]() {
    default_settings();
    if (setup) setup();
    std::vector<char *> argv;
    for (auto &f : files) argv.push_back(const_cast<char *>(f.c_str()));
    argv.push_back(nullptr);
    return linker::ilink(argv.data(), ofile.c_str());
  });
}

// An image read with the reader's checks and verified section by section.
struct checked_image {
  std::string bytes;
  qcode::qimage img;
  qcode::qread_result rr;
  std::vector<std::string> problems;
  std::string dump;
};

inline checked_image check_image(const std::string &path) {
  checked_image c;
  c.bytes = slurp(path);
  c.rr = qcode::read_qcode(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(),
                           path.c_str(), &c.img);
  if (c.rr.status) return c;
  qverify::image_view v(c.img);
  v.verify();
  c.problems = v.problems;
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  v.dump(f);
  fclose(f);
  c.dump.assign(buf, len);
  free(buf);
  return c;
}

// The hello example: main writes "hi".
inline std::string hello_globals(const char *uid = "hello.u1-1700000000-0") {
  return std::string("version\tU12.1.00\nuid\t") + uid +
         "\nimpl\tlocal\nglobal\t1\n\t0,000005,main,0\n";
}
inline std::string hello_code() {
  return "proc main\n"
         "\tlocal\t0,000000,write\n"
         "\tcon\t0,010000,2,150,151\n"
         "\tdeclend\n"
         "\tfilen\thello.trk\n"
         "\tline\t1\n"
         "\tcolm\t11\n"
         "\tsynt\tany\n"
         "\tmark\tL1\n"
         "\tline\t2\n"
         "\tcolm\t3\n"
         "\tsynt\tany\n"
         "\tvar\t0\n"
         "\tstr\t0\n"
         "\tinvoke\t1\n"
         "\tunmark\n"
         "lab L1\n"
         "\tline\t3\n"
         "\tcolm\t1\n"
         "\tsynt\tany\n"
         "\tpfail\n"
         "\tend\n";
}
// A joined ".u" file: globals, form feed, line end, code.
inline std::string ufile(const std::string &globals, const std::string &code) {
  return globals + "\f\n" + code;
}

}  // namespace linktest
