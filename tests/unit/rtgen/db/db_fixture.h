// Reading run-time databases in the tests: texts of small databases, a read
// through rtgen's loader that gives back the reader's message instead of
// ending the process, and the hand-written database of the round-trip case.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "rtgen/db/dbread.h"
#include "rtgen/rtdb.h"
#include "rtgen/rtgen.h"
#include "support/fatal.h"
#include "support/rttypes.h"
#include "support/strtbl.h"

namespace dbtest {

// Thrown by the reader's fatal hook: the read is abandoned.
struct read_failed {};

// While it lives, the reader's messages are gathered here and its fatal end
// throws read_failed.
class capture {
 public:
  capture() {
    f_ = open_memstream(&buf_, &len_);
    rtdb::rdb_errout = f_;
    rtdb::rdb_fatal_hook = [] { throw read_failed{}; };
  }
  ~capture() {
    rtdb::rdb_errout = nullptr;
    rtdb::rdb_fatal_hook = nullptr;
    fclose(f_);
    free(buf_);
  }
  std::string text() {
    fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char *buf_ = nullptr;
  size_t len_ = 0;
  FILE *f_ = nullptr;
};

// The version line and the two table sections as the writer writes them.
inline std::string tables_text() {
  std::string s = "12.1.00 LargeInts\n\n\ntypes\n\n";
  for (int t = 0; t < support::NumTypes; t++)
    s += "   T" + std::to_string(t) + ": " + support::type_spec[t].name + "\n";
  s += "\n$endsect\n\n\ncomponents\n\n";
  for (int c = 0; c < support::NumComps; c++)
    s += "   C" + std::to_string(c) + ": " + support::comp_spec[c].name + "\n";
  return s + "\n$endsect\n\n";
}

// A whole database of the given section bodies.
inline std::string db_text(const std::string &functions, const std::string &operators = "",
                           const std::string &keywords = "", const std::string &deps = "") {
  return tables_text() + "functions\n\n" + functions + "$endsect\n\n\noperators\n\n" + operators +
         "$endsect\n\n\nkeywords\n\n" + keywords + "$endsect\n\n\ndependencies\n\n" + deps +
         "\n$endsect\n";
}

// A function record of the given head line, storage and tree.
inline std::string record(const std::string &head, const std::string &tree,
                          const std::string &storage = "0 \n0 ") {
  return head + "\n\"d\"\n" + storage + "\n" + tree + "\n$end\n\n";
}

inline void write_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

inline std::string read_file(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Loads the file as rtgen does; answers "" or the reader's message.
inline std::string load(const std::string &path) {
  support::progname = "rtgen";
  support::init_str();
  rtgen::rt.interp = false;
  capture cap;
  try {
    rtgen::read_rtdb(path.c_str());
  } catch (const read_failed &) {
    std::string t = cap.text();
    return t.empty() ? "(no message)" : t;
  }
  return cap.text();
}

// The same for a text in memory, named name in the messages.
inline std::string load_text(const std::string &text, const std::string &name) {
  support::progname = "rtgen";
  support::init_str();
  rtgen::rt.interp = false;
  capture cap;
  try {
    FILE *f = text.empty() ? fopen("/dev/null", "r")
                           : fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    rtgen::rt.interp = true;  // the tables emptied, nothing read
    rtgen::read_rtdb(name.c_str());
    rtgen::rt.interp = false;
    rtgen::read_rtdb_stream(f, name.c_str());
  } catch (const read_failed &) {
    std::string t = cap.text();
    return t.empty() ? "(no message)" : t;
  }
  return cap.text();
}

// Empty tables, every next prefix 00: the state the parser's tests and
// the rest of the binary's tests expect.
inline void reset_tables() {
  bool interp = rtgen::rt.interp;
  rtgen::rt.interp = true;
  rtgen::read_rtdb("");
  rtgen::rt.interp = interp;
  rtgen::rt.large_ints = nullptr;
}

// Tests that load databases leave the tables as they found them.
class db_test : public ::testing::Test {
 protected:
  void TearDown() override { reset_tables(); }
};

inline std::string fixture_path() {
  return std::string(VELMAR_SOURCE_DIR) + "/tests/e2e/rtdb/fixtures/full.db";
}

}  // namespace dbtest
