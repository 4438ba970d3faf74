// The driver of tarkt and wtarkt: options, the lists of files to translate
// and to link, the translation pass, and (later) linking, the executable and
// running it. wtarkt is this file built with VELMAR_WINDOWED=1.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fatal.h"
#include "support/filepart.h"
#include "support/getopt.h"
#include "support/log.h"
#include "support/markers.h"
#include "support/pathfind.h"
#include "support/alloc.h"
#include "support/toolopts.h"
#include "translator/trans.h"

#ifndef VELMAR_WINDOWED
#define VELMAR_WINDOWED 0
#endif

namespace translator {

using namespace support;

namespace {

constexpr const char OPTIONS[] = "cBe:f:l:o:O:stuGv:ELKZ";
constexpr const char USAGE_OPTIONS[] = "[-cBstuEGK] [-f s] [-l logfile] [-o ofile] [-v i]";
// The virtual machine beside the running program.
constexpr const char *VM_NAME = VELMAR_WINDOWED ? "wvelmarkx" : "velmarkx";

// What the command line asks for besides the shared settings.
struct driver_state {
  const char *efile = nullptr;  // -e: standard error of the program that -x runs
  const char *oname = nullptr;  // -o: the output file
  bool keep = false;            // -K: keep the ucode files
  bool transonly = false;       // -c or -E
  std::vector<std::string> srclist;   // sources to translate
  std::vector<std::string> linklist;  // ucode files to link, in command-line order
  std::vector<std::string> rmlist;    // ucode files this run makes
  std::map<std::string, std::string> made;  // ucode name -> the source that makes it
  int xarg = 0;                 // index of "-x", or argc
};

[[noreturn]] void usage() {
  fprintf(stderr, "usage: %s %s file ... [-x args]\n", progname, USAGE_OPTIONS);
  closelog();
  exit(1);
}

[[noreturn]] void finish(int status) {
  fflush(stdout);
  closelog();
  exit(status);
}

// A NULL-terminated vector over a list (the strings stay owned by the list).
std::vector<char *> cvector(std::vector<std::string> &list) {
  std::vector<char *> v;
  for (std::string &s : list) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

// The -v operand: a decimal number and nothing after it.
bool int_operand(const char *s, int *out) {
  errno = 0;
  char *end;
  long v = strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Step 1: the virtual machine's executable, stamped or beside the program.
void locate_vm(const char *argv0) {
  const char *stamped = stamped_value(patchpath);
  if (stamped) {
    tarkxloc = salloc(stamped);
    return;
  }
  std::string rel = std::string("/../") + VM_NAME + platform::EXE_SUFFIX;
  tarkxloc = relfile(argv0, rel.c_str());
}

// Step 2: the options.
void scan_options(int argc, char **argv, driver_state &st) {
  int c;
  while ((c = getopt(argc, argv, OPTIONS)) != -1) {
    switch (c) {
      case 'c': st.transonly = true; break;
      case 'B': bundletarkx = 1; break;
      case 'e': st.efile = optarg; break;
      case 'f':
        if (strchr(optarg, 's') || strchr(optarg, 'a')) strinv = 1;
        break;
      case 'l': openlog(optarg); break;
      case 'o': st.oname = optarg; break;
      case 'O': pofile = optarg; break;
      case 's':
        silent = 1;
        verbose = 0;
        break;
      case 't': trace = -1; break;
      case 'u': uwarn = 1; break;
      case 'G': Gflag = 1; break;
      case 'v':
        if (!int_operand(optarg, &verbose)) quitf("bad operand to -v option: %s", optarg);
        if (verbose == 0) silent = 1;
        break;
      case 'E':
        pponly = 1;
        st.transonly = true;
        break;
      case 'L': break;
      case 'K': st.keep = true; break;
      case 'Z': Zflag = 0; break;
      default: usage();
    }
  }
}

// Enters a source and the ucode file it makes. Two sources that would make
// the same ucode file are refused before anything is translated: the second
// would silently replace the first one's ucode (-E writes no ucode).
void add_source(driver_state &st, const std::string &src, const std::string &ucode) {
  auto seen = st.made.find(ucode);
  if (seen != st.made.end() && !pponly)
    quitf("%s and %s would both be translated to %s", seen->second.c_str(), src.c_str(),
          ucode.c_str());
  st.made.emplace(ucode, src);
  st.srclist.push_back(src);
  st.linklist.push_back(ucode);
  st.rmlist.push_back(ucode);
}

// Sorts one file name into the lists by its extension.
void classify(driver_state &st, const char *name, const char *argument) {
  char buf[1024], ubuf[1024];
  std::string ext = fparse(name)->ext;
  if (ext.empty() || smatch(ext.c_str(), ".trk")) {
    makename(buf, nullptr, name, ".trk");  // the source in its own directory
    makename(ubuf, "", name, ".u");        // ucode always in the current directory
    add_source(st, buf, ubuf);
  } else if (smatch(ext.c_str(), ".u1") || smatch(ext.c_str(), ".u2") || smatch(ext.c_str(), ".u")) {
    makename(buf, nullptr, name, ".u1");
    st.linklist.push_back(buf);
  } else {
    quitf("bad argument %s", argument);
  }
}

// Step 3: the file arguments up to "-x".
void build_lists(int argc, char **argv, driver_state &st) {
  char buf[1024];
  bool po_pending = pofile != nullptr;  // -O names the ucode of the first file argument only
  int i = optind;
  for (; i < argc && strcmp(argv[i], "-x") != 0; i++) {
    const char *arg = argv[i];
    if (strcmp(arg, "-") == 0) {  // standard input
      std::string ucode = "stdin.u";
      if (po_pending) ucode = makename(buf, "", pofile, ".u");
      po_pending = false;
      add_source(st, "-", ucode);
      continue;
    }
    if (po_pending) {
      po_pending = false;
      // -O names the ucode of the first source; the file itself is read
      // under the name given (it may have no extension at all).
      std::string ucode = makename(buf, "", pofile, ".u");
      std::string ext = fparse(pofile)->ext;
      if (ext.empty() || smatch(ext.c_str(), ".trk")) {
        add_source(st, arg, ucode);
      } else {  // another extension: link that ucode file, translate nothing
        st.linklist.push_back(ucode);
        pofile = nullptr;
      }
      continue;
    }
    std::string candidate = arg;
    if (fparse(arg)->ext[0] == '\0') candidate += ".trk";
    if (strpbrk(candidate.c_str(), "*?")) {
      std::vector<std::string> matches = platform::glob_sorted(candidate.c_str());
      if (matches.empty()) {
        fprintf(stderr, "File %s: no match\n", candidate.c_str());
        classify(st, arg, arg);
      }
      for (const std::string &m : matches) classify(st, m.c_str(), arg);
      continue;
    }
    classify(st, candidate.c_str(), arg);
  }
  st.xarg = i;
  optind = i;  // stays on "-x"
}

// Step 8: the output name.
std::string output_name(const driver_state &st) {
  char buf[1024];
  if (!st.oname) return std::string(makename(buf, "", st.linklist[0].c_str(), "")) + platform::EXE_SUFFIX;
  if (fparse(st.oname)->ext[0] == '\0') return std::string(st.oname) + platform::EXE_SUFFIX;
  return st.oname;
}

// Steps 8-16: linking (linker::ilink over st.linklist), compression
// (file_comp), the executable (the virtual machine in front of the image),
// removal of st.rmlist unless st.keep, the error total, and running the
// result with the arguments after st.xarg. The output name is handed to the
// fatal path (support::ofile, removed by quitf) only from linking on, so that
// a failed translation never removes the output of an earlier run.
// The linker is not part of this build yet, so the run stops here with a
// message instead of pretending to have built anything.
[[noreturn]] void link_and_run(driver_state &st) {
  std::string out = output_name(st);
  quitf("cannot build %s: the linker is not available yet", out.c_str());
}

}  // namespace

int tarkt(int argc, char **argv) {
  progname = "tarkt";
  driver_state st;
  locate_vm(argc > 0 ? argv[0] : "tarkt");  // 1. the virtual machine
  scan_options(argc, argv, st);             // 2. options
  build_lists(argc, argv, st);              // 3. files to translate and to link
  if (st.linklist.empty()) usage();         // 4. nothing to do
  initglob();                               // 5. table sizes, search lists
  // The lists are split where they are searched (pathfind): on blanks, ";"
  // and ":", a quoted entry kept whole.
  ipath = libpath(argv[0], "IPATH");
  lpath = libpath(argv[0], "LPATH");
  if (!st.srclist.empty()) {                // 6. translation
    if (!pponly) report("Translating");
    std::vector<char *> list = cvector(st.srclist);
    if (trans(list.data()) > 0) finish(1);
  }
  if (st.transonly) finish(0);              // 7. -c, -E
  link_and_run(st);                         // 8-16. link, build, run
}

}  // namespace translator

#if VELMAR_WINDOWED
// The windowed build starts through tarkx, which only forwards to the driver.
static int tarkx(int argc, char **argv) { return translator::tarkt(argc, argv); }
int main(int argc, char **argv) { return tarkx(argc, argv); }
#else
int main(int argc, char **argv) { return translator::tarkt(argc, argv); }
#endif
