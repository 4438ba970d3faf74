// rtgen's last steps: the archive of the run-time library and the compile
// of the C files the run wrote (a precompiled header for many files, one
// compiler through the shell or up to 32 in parallel).
#pragma once
#include <string>
#include <vector>

namespace rtgen {

// A growable argument vector of string copies, ended by a null entry.
struct arg_vec {
  char **v = nullptr;
  int n = 0;
  int cap = 0;
};
void arglist_push(arg_vec &a, const char *text);
// Words split at white space; a double quote switches quoting on and off
// and is dropped; empty words are skipped.
void arglist_split(arg_vec &a, const char *text);
void arglist_free(arg_vec &a);

// Runs "compiler args" through the shell with its output in the log;
// answers 0 on success, when the log is copied to standard error.
int run_quiet(const char *compiler, const std::string &args);
void drop_pch();
// "   [CC] file", except for the operation files (f_, o_, k_ and more).
void show_cc_tag(const char *file);

// The job count: -j, RTGEN_JOBS, MAKEFLAGS, the processors; at most 32.
int compile_job_count();
// Builds rt.a from the objects, and the files the -O text names, under a
// temporary name and renames it over rt.a on success; answers 0, or 1 on
// failure (rt.a then untouched).
int build_archive(const std::vector<std::string> &objects);
// Compiles the files; answers the exit status (0 or 1). On success, and
// without -K, the files are removed.
int compile_files(const std::vector<std::string> &files);

constexpr int MaxCompilers = 32;

}  // namespace rtgen
