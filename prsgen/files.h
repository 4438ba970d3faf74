// The files prsgen writes: checked writes that count lines, scratch files in
// the temporary directory, and outputs written under a temporary name beside
// their final name and renamed into place when the run succeeds.
#pragma once
#include <cstdio>
#include <string>

namespace prsgen {

struct context;

// One file being written. Every write is checked; a failure is fatal and
// names the file.
class out_file {
 public:
  std::string name;  // the name in messages and line directives
  std::string path;  // the file actually written (a temporary name for outputs)
  FILE *fp = nullptr;
  long lines = 0;    // newlines written so far
  size_t bytes = 0;  // bytes written so far
  context *ctx = nullptr;
  int registry_slot = -1;  // slot among the names removed on failure or signal
  int last_char = '\n';

  bool is_open() const { return fp != nullptr; }
  void put(char c);
  void put(const char *s);
  void put(const std::string &s) { write(s.data(), s.size()); }
  void write(const char *s, size_t n);
  void print(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  // Copies a scratch file (rewound and read whole) into this file.
  void copy_from(out_file &scratch);
  void fail() const;  // fatal: the write failed
};

// Creates a scratch file ("vel" prefix) and registers it for removal; answers
// false after writing the open_temp_file message.
bool open_temp_file(context &ctx, out_file &f, const char *shown);
// Opens an output under a temporary name beside final; fatal when it fails.
void open_output(context &ctx, out_file &f, const std::string &final);
// Closes every output, checked, then renames each into place.
void commit_outputs(context &ctx);
// Closes what is open and removes every scratch file and every output that
// was not renamed.
void remove_run_files(context &ctx);
// The signal handler's part: unlinks every prepared name (async-signal-safe).
void unlink_prepared_names();

}  // namespace prsgen
