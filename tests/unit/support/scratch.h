// A scratch directory for one test, removed with everything in it; and a
// guard that restores an environment variable.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/env.h"

namespace testutil {

class scratch_dir {
 public:
  // mkdtemp writes the final name into its argument, hence the changeable string. The path is then
  // resolved through symbolic links, because tests compare it with canonical paths. If creation
  // fails, path_ stays empty and the destructor removes nothing.
  scratch_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
    char *p = mkdtemp(tmpl.data());
    path_ = p ? p : "";
    if (char *real = p ? realpath(p, nullptr) : nullptr) {
      path_ = real;
      free(real);
    }
  }
  ~scratch_dir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }
  // In C++ "/" binds tighter than "+", so t / "a" + ":" + t / "b" joins two complete paths without
  // parentheses.
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }
  // Makes the directories of rel and a file rel holding text; answers its path.
  std::string file(const std::string &rel, const std::string &text = "x") const {
    std::string full = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    FILE *f = fopen(full.c_str(), "w");
    if (f) {
      fputs(text.c_str(), f);
      fclose(f);
    }
    return full;
  }
  std::string dir(const std::string &rel) const {
    std::string full = *this / rel;
    std::filesystem::create_directories(full);
    return full;
  }

 private:
  std::string path_;
};

class env_guard {
 public:
  // The optional keeps "unset" apart from "set to nothing", so the destructor can restore either.
  explicit env_guard(const char *name) : name_(name), old_(platform::env_get(name)) {}
  ~env_guard() {
    if (old_)
      platform::env_set(name_.c_str(), old_->c_str());
    else
      platform::env_unset(name_.c_str());
  }
  void set(const std::string &v) { platform::env_set(name_.c_str(), v.c_str()); }
  void unset() { platform::env_unset(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class cwd_guard {
 public:
  // Declare it after the scratch_dir it enters: it is then destroyed first and leaves the
  // directory before that is removed.
  explicit cwd_guard(const std::string &to) {
    char *p = getcwd(nullptr, 0);
    old_ = p ? p : "/";
    free(p);
    if (chdir(to.c_str()) != 0) perror("chdir");
  }
  ~cwd_guard() {
    if (chdir(old_.c_str()) != 0) perror("chdir");
  }

 private:
  std::string old_;
};

}  // namespace testutil
