// &features: the feature lines of this build, then its compiler, memory,
// revision, architecture, processors and the directories of the binaries
// and libraries.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/process.h"
#include "support/filepart.h"
#include "support/markers.h"
#include "support/pathfind.h"
#include "vm/builtins/routines.h"
#include "vm/values/errors.h"
#include "vm/values/gc.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

#ifndef VELMAR_REVISION
#define VELMAR_REVISION "0000000"
#endif

namespace {

// Guards the "%BinstampingHere->" buffer while &features reads or fills it.
std::mutex patchpath_lock;

// The directory of the virtual machine with its final separator, or "" when
// none is known. An unstamped buffer is filled once with the directory of a
// velmarkx found in the parent of the program's directory.
std::string binaries_dir() {
  std::lock_guard<std::mutex> hold(patchpath_lock);
  const char *stamped = support::stamped_value(support::patchpath);
  std::string dir;
  if (stamped != nullptr) {
    dir = stamped;
  } else {
    // The program's own file: its &progname on PATH, else the running
    // executable. Failing to find it means only that there is no directory.
    std::string prog(str_loc(cur_program->kywd_prog),
                     static_cast<size_t>(str_len(cur_program->kywd_prog)));
    std::vector<char> buf(4096);
    std::string base;
    if (support::findexe(prog.c_str(), buf.data(), static_cast<int>(buf.size())) != nullptr)
      base = buf.data();
    else
      base = platform::self_exe_path();
    if (base.empty()) return "";
    std::string path = base + "/../velmarkx";
    std::vector<char> cbuf(path.begin(), path.end());
    cbuf.push_back('\0');
    support::canonize(cbuf.data());
    path = cbuf.data();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "";
    std::string::size_type slash = path.rfind('/');
    dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    // A bounded copy behind the marker: a directory too long for the buffer
    // is reported but not stored.
    if (dir.size() < static_cast<size_t>(support::MARKER_BUFSIZE - support::MARKER_LEN)) {
      memset(support::patchpath + support::MARKER_LEN, 0,
             support::MARKER_BUFSIZE - support::MARKER_LEN);
      memcpy(support::patchpath + support::MARKER_LEN, dir.data(), dir.size());
    }
  }
  // A path ending in the VM's own name (or a windowed variant) leaves its
  // directory.
  const char vm[] = "velmarkx";
  if (dir.size() >= sizeof vm - 1 &&
      dir.compare(dir.size() - (sizeof vm - 1), sizeof vm - 1, vm) == 0) {
    dir.resize(dir.size() - (sizeof vm - 1));
    while (!dir.empty() &&
           ((dir.back() >= 'a' && dir.back() <= 'z') || (dir.back() >= 'A' && dir.back() <= 'Z')))
      dir.pop_back();
  }
  return dir;
}

// The lines about this build (compiler, memory, revision, architecture,
// processors, directories) as strings in the string region, in t[0] on;
// answers their count, or -1 with the pending error set when the region is
// full. They are made before the first is suspended: nothing that owns
// memory lives in the routine's frame across a suspension.
constexpr int max_lines = 8;

int build_lines(tended<max_lines> &t) {
  std::vector<std::string> lines;
  char buf[128];
  snprintf(buf, sizeof buf, "CCompiler gcc %d.%d.%d", __GNUC__, __GNUC_MINOR__,
           __GNUC_PATCHLEVEL__);
  lines.push_back(buf);
  unsigned long long mem = mem_total();
  if (mem != 0) {
    snprintf(buf, sizeof buf, "Physical memory: %llu bytes", mem);
    lines.push_back(buf);
  }
  lines.push_back(std::string("Revision 1_") + VELMAR_REVISION);
  lines.push_back("Arch x86_64");
  int cores = platform::cpu_count();
  if (cores > 0) {
    snprintf(buf, sizeof buf, "CPU cores %d", cores);
    lines.push_back(buf);
  }
  std::string bin = binaries_dir();
  if (!bin.empty()) lines.push_back("Binaries at " + bin);
  const char *lib = support::stamped_value(support::velroot);
  if (lib != nullptr) lines.push_back(std::string("Libraries at ") + lib);
  for (size_t i = 0; i < lines.size(); i++) {
    char *p = rt().new_string(lines[i].data(), static_cast<word>(lines[i].size()));
    if (p == nullptr) return -1;
    t[static_cast<int>(i)] = mk_str(p, static_cast<word>(lines[i].size()));
  }
  return static_cast<int>(lines.size());
}

}  // namespace

extern "C" {

int kw_features(dptr a) {
  static const char *const fixed[] = {"UNIX",
                                      "POSIX",
                                      "DBM",
                                      "ASCII",
                                      "co-expressions",
                                      "native coswitch",
                                      "concurrent threads",
                                      "dynamic loading",
                                      "environment variables",
                                      "event monitoring",
                                      "external functions",
                                      "keyboard functions",
                                      "large integers",
                                      "multiple programs",
                                      "pattern type",
                                      "pseudo terminals",
                                      "system function",
                                      "messaging",
                                      "libz file compression",
                                      "SQL via ODBC"};
  for (const char *f : fixed) {
    a[0] = mk_str(const_cast<char *>(f), static_cast<word>(strlen(f)));
    int rc = rt_suspend(a, G_Osusp);
    if (rc != A_Resume) return rc;
  }
  tended<max_lines> t;
  int n = build_lines(t);
  if (n < 0) return rt_raise(0, nullptr);
  for (int i = 0; i < n; i++) {
    a[0] = t[i];
    if (i + 1 == n) return A_Continue;
    int rc = rt_suspend(a, G_Osusp);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

}  // extern "C"
