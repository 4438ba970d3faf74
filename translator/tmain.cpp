// The driver of tarkt and wtarkt: options, the lists of files to translate
// and to link, the translation pass, linking, the executable (the virtual
// machine in front of the image) and running it. wtarkt is this file built
// with VELMAR_WINDOWED=1.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "linker/link.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "support/fatal.h"
#include "support/filepart.h"
#include "support/getopt.h"
#include "support/log.h"
#include "support/markers.h"
#include "platform/tempfiles.h"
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
  const char *efile = nullptr;              // -e: standard error of the program that -x runs
  const char *oname = nullptr;              // -o: the output file
  bool keep = false;                        // -K: keep the ucode files
  bool transonly = false;                   // -c or -E
  std::vector<std::string> srclist;         // sources to translate
  std::vector<std::string> linklist;        // ucode files to link, in command-line order
  std::vector<std::string> rmlist;          // ucode files this run makes
  std::map<std::string, std::string> made;  // ucode name -> the source that makes it
  int xarg = 0;                             // index of "-x", or argc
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
  while ((c = support::getopt(argc, argv, OPTIONS)) != -1) {
    switch (c) {
      case 'c': st.transonly = true; break;
      case 'B': bundletarkx = 1; break;
      case 'e': st.efile = support::optarg; break;
      case 'f':
        if (strchr(support::optarg, 's') || strchr(support::optarg, 'a')) strinv = 1;
        break;
      case 'l': openlog(support::optarg); break;
      case 'o': st.oname = support::optarg; break;
      case 'O': pofile = support::optarg; break;
      case 's':
        silent = 1;
        verbose = 0;
        break;
      case 't': trace = -1; break;
      case 'u': uwarn = 1; break;
      case 'G': Gflag = 1; break;
      case 'v':
        if (!int_operand(support::optarg, &verbose))
          quitf("bad operand to -v option: %s", support::optarg);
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
  } else if (smatch(ext.c_str(), ".u1") || smatch(ext.c_str(), ".u2") ||
             smatch(ext.c_str(), ".u")) {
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
  int i = support::optind;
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
  support::optind = i;  // stays on "-x"
}

// Step 8: the output name.
std::string output_name(const driver_state &st) {
  char buf[1024];
  if (!st.oname)
    return std::string(makename(buf, "", st.linklist[0].c_str(), "")) + platform::EXE_SUFFIX;
  if (fparse(st.oname)->ext[0] == '\0') return std::string(st.oname) + platform::EXE_SUFFIX;
  return st.oname;
}

// Step 11: the virtual machine goes in front of the image with -B, or when
// the output name ends in ".exe" (any case) or has no extension; any other
// extension gives a plain image (it runs as a script).
bool bundled_output(const std::string &out) {
  if (bundletarkx) return true;
  const char *ext = fparse(out.c_str())->ext;
  return ext[0] == '\0' || smatch(ext, ".exe");
}

enum copy_result { COPY_OK, COPY_READ_FAILED, COPY_WRITE_FAILED };

// Appends all of in to out.
copy_result copy_into(FILE *in, FILE *out) {
  std::vector<char> buf(65536);
  for (;;) {
    size_t n = fread(buf.data(), 1, buf.size(), in);
    if (n > 0 && fwrite(buf.data(), 1, n, out) != n) return COPY_WRITE_FAILED;
    if (n < buf.size()) return ferror(in) ? COPY_READ_FAILED : COPY_OK;
  }
}

// A new file beside out, created exclusively and close-on-exec; *f receives
// it (null on failure).
std::string temp_beside(const std::string &out, FILE **f) {
  for (int k = 0; k < 1000; k++) {
    std::string t = out + ".bx" + std::to_string(k) + "~";
    *f = fopen(t.c_str(), "wbxe");
    if (*f != nullptr || errno != EEXIST) return t;
  }
  *f = nullptr;
  return std::string();
}

// The executable copied in front of the image: tarkxloc; the console build
// with -G takes wvelmarkx from the same directory.
std::string vm_to_copy() {
  std::string vm = tarkxloc;
  if (!VELMAR_WINDOWED && Gflag) {
    size_t slash = vm.rfind('/');
    if (slash != std::string::npos)
      vm = vm.substr(0, slash + 1) + "wvelmarkx" + platform::EXE_SUFFIX;
  }
  return vm;
}

// The name the image is parked under: out + ".bat", or, when a file of that
// name exists already (it is not this run's to replace), out + ".N.bat".
std::string parking_name(const std::string &out) {
  std::string park = out + ".bat";
  for (int k = 1; k < 1000 && platform::path_kind(park.c_str()) != 0; k++)
    park = out + "." + std::to_string(k) + ".bat";
  return park;
}

// Step 12: the virtual machine's executable and then the image, as out. The
// image is parked meanwhile (parking_name); the executable is written
// under a temporary name beside out and renamed into place when complete.
// Any failure leaves the image parked (and says where), removes the partial
// executable, and counts as one error.
int build_executable(const std::string &out) {
  std::string park = parking_name(out);
  auto parked = [&park] {
    report("The image is left in %s\n", park.c_str());
    return 1;
  };
  if (rename(out.c_str(), park.c_str()) != 0) {
    report("Could not write to %s to build .exe\n", park.c_str());
    return 1;  // the image is still under out; step 14 removes it
  }

  std::string vm = vm_to_copy();
  FILE *vmf = pathOpen(vm.c_str(), "rb");
  if (vmf == nullptr) {
    // The name alone, found in the current directory or on PATH.
    vm = std::string(Gflag ? "wvelmarkx" : "velmarkx") + platform::EXE_SUFFIX;
    vmf = pathOpen(vm.c_str(), "rb");
    if (vmf == nullptr) {
      report("Tried to read %s to build .exe, but couldn't\n", vm.c_str());
      return parked();
    }
  }

  FILE *exe;
  std::string tmp = temp_beside(out, &exe);
  if (exe == nullptr) {
    fclose(vmf);
    report("Could not write to %s to build .exe\n", out.c_str());
    return parked();
  }
  add_partial_file(tmp.c_str());

  bool ok = false;
  copy_result r = copy_into(vmf, exe);
  fclose(vmf);
  if (r == COPY_READ_FAILED) {
    report("Tried to read %s to build .exe, but couldn't\n", vm.c_str());
  } else if (r == COPY_WRITE_FAILED) {
    report("Could not write to %s to build .exe\n", out.c_str());
  } else if (FILE *img = fopen(park.c_str(), "rbe"); img == nullptr) {
    report("Could not read %s in order to append to .exe\n", park.c_str());
  } else {
    r = copy_into(img, exe);
    fclose(img);
    if (r == COPY_READ_FAILED)
      report("Could not read %s in order to append to .exe\n", park.c_str());
    else if (r == COPY_WRITE_FAILED)
      report("Could not write to %s to build .exe\n", out.c_str());
    else
      ok = true;
  }
  if (fclose(exe) != 0 && ok) {
    report("Could not write to %s to build .exe\n", out.c_str());
    ok = false;
  }
  if (ok &&
      (linker::setexe(tmp.c_str()) != 0 || platform::replace_file(tmp.c_str(), out.c_str()) != 0)) {
    report("Could not write to %s to build .exe\n", out.c_str());
    ok = false;
  }
  if (!ok) remove(tmp.c_str());
  drop_partial_file(tmp.c_str());
  if (!ok) return parked();
  remove(park.c_str());
  return 0;
}

// Step 15: runs the output with the arguments after "-x". The output is good
// whatever happens here, so a failure to start it keeps the file (the fatal
// path has no ofile to remove).
[[noreturn]] void execute(const driver_state &st, const std::string &out, bool bundled, int argc,
                          char **argv) {
  report("Executing");
  std::string e = "-e";
  std::vector<char *> v;
  v.push_back(VELMAR_WINDOWED ? const_cast<char *>("wvelmarkx") : tarkxloc);
  if (st.efile) {
    v.push_back(e.data());
    v.push_back(const_cast<char *>(st.efile));
  }
  // A relative name that begins with "-" would be read as an option of the
  // machine.
  std::string image = out[0] == '-' ? "./" + out : out;
  v.push_back(image.data());
  for (int i = st.xarg + 1; i < argc; i++) v.push_back(argv[i]);
  v.push_back(nullptr);

  if (VELMAR_WINDOWED) {
    // wvelmarkx from PATH, detached and not waited for; every argument is
    // passed as it stands.
    if (platform::spawn_detached(v.data()) != 0) quitf("could not execute %s", v[0]);
    finish(0);
  }

  if (st.efile) {  // standard error of the program
    if (strcmp(st.efile, "-") == 0) {
      if (dup2(1, 2) < 0) {
        perror("execute(): could not dup stdout:");
        finish(1);
      }
    } else {
      // Opened first, so that a failure is still reported on the old
      // standard error.
      FILE *f = fopen(st.efile, "we");
      if (f == nullptr || dup2(fileno(f), 2) < 0) {
        if (f) fclose(f);
        quitf("could not redirect stderr to %s\n", st.efile);
      }
      fclose(f);
    }
  }
  fflush(stdout);
  closelog();
  // A bundle is the virtual machine itself and runs as it stands. A plain
  // image is a script that names the virtual machine; started through the
  // script, the vector would reach the machine behind the image's name a
  // second time, so the machine is started with the vector directly.
  const char *prog = bundled ? image.c_str() : tarkxloc;
  platform::exec_replace(prog, v.data());
  quitf("could not execute %s", prog);
}

// Steps 8-16: linking, compression, the executable, removal of the ucode
// this run made, the error total, and running the result. The output name is
// never handed to the fatal path (support::ofile): the linker protects an
// earlier output itself, and after linking the output is removed only for
// counted errors (step 14).
[[noreturn]] void link_and_run(driver_state &st, int argc, char **argv) {
  std::string out = output_name(st);  // 8
  report("Linking");                  // 9
  std::vector<char *> list = cvector(st.linklist);
  int errors = linker::ilink(list.data(), out.c_str());

  struct stat sb;  // 10. compression of a large image
  if (Zflag && stat(out.c_str(), &sb) == 0 && sb.st_size > 1000000 &&
      linker::file_comp(out.c_str()) != 0)
    report("error during qcode compression\n");

  bool bundled = bundled_output(out);  // 11
  if (bundled) bundletarkx = 1;
  if (errors == 0) {
    if (bundled)
      errors = build_executable(out);  // 12
    else if (linker::setexe(out.c_str()) != 0)
      report("Could not make %s executable\n", out.c_str());
  }

  if (!st.keep)  // 13
    for (const std::string &u : st.rmlist) remove(u.c_str());

  if (errors > 0) {  // 14
    if (platform::replaceable(out.c_str())) remove(out.c_str());
    report("%d errors\n", errors);
    finish(1);
  }

  if (st.xarg < argc) execute(st, out, bundled, argc, argv);  // 15
  finish(0);                                                  // 16
}

}  // namespace

namespace {

// The whole run, from the command line to the end of linking.
[[noreturn]] void run(int argc, char **argv) {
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
  if (!st.srclist.empty()) {  // 6. translation
    if (!pponly) report("Translating");
    std::vector<char *> list = cvector(st.srclist);
    if (trans(list.data()) > 0) finish(1);
  }
  if (st.transonly) finish(0);   // 7. -c, -E
  link_and_run(st, argc, argv);  // 8-16. link, build, run
}

}  // namespace

// Every failed allocation ends the run with "out of memory" through the
// fatal path, which removes the files still being written: operator new
// calls quit itself, and sizes that no allocation could serve (refused
// without asking it) are caught here.
int tarkt(int argc, char **argv) {
  progname = "tarkt";
  platform::ignore_file_size_signal();
  quit_on_failed_new();
  try {
    run(argc, argv);
  } catch (const std::bad_alloc &) {
    quit("out of memory");
  } catch (const std::length_error &) {
    quit("out of memory");
  }
}

}  // namespace translator

#if VELMAR_WINDOWED
// The windowed build starts through tarkx, which only forwards to the driver.
static int tarkx(int argc, char **argv) { return translator::tarkt(argc, argv); }
int main(int argc, char **argv) { return tarkx(argc, argv); }
#else
int main(int argc, char **argv) { return translator::tarkt(argc, argv); }
#endif
