// The Linux layer: environment, files, processes and pipes, machine facts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Checks the platform calls against the real system, using temporary folders, small sh scripts and
// the machine's own figures. argv_of turns words into the vector the process calls take, and a
// script's exit code, or 128 plus the number of the signal that killed it, comes back as the
// status. Tests may share one process, so those that change the environment, umask, limits, signal
// actions or current folder put them back. Children must be reaped as well, because some tests
// expect to find none left.
struct scratch {
  std::string path;
  scratch() {
    std::string tmpl = (fs::temp_directory_path() / "velmar-plat-XXXXXX").string();
    // mkdtemp fills in the X characters inside the string's own buffer, hence the non-const
    // data().
    char *p = mkdtemp(tmpl.data());
    path = p ? p : "";
  }
  ~scratch() {
    std::error_code ec;
    // The overload with an error code does not throw for a failed removal, which a destructor
    // could not let out.
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string &rel) const { return path + "/" + rel; }
  std::string file(const std::string &rel, const std::string &text = "x") const {
    std::string full = *this / rel;
    // Creates missing parent folders, so that a name such as "a/tool" works directly.
    fs::create_directories(fs::path(full).parent_path());
    // The stream is a temporary and closes at the end of this statement, so the text is in the
    // file before the path is returned.
    std::ofstream(full) << text;
    return full;
  }
};

// The pointers lead into the strings of words, which must stay alive and unchanged while the
// vector is used. The closing null marks the end for exec.
std::vector<char *> argv_of(std::vector<std::string> &words) {
  std::vector<char *> v;
  for (auto &w : words) v.push_back(w.data());
  v.push_back(nullptr);
  return v;
}

}  // namespace

TEST(Env, GetSetUnset) {
  const char *name = "VELMAR_PLATFORM_TEST";
  // Clears a value the test may have inherited; removing a name that is not set also counts as
  // success.
  ASSERT_EQ(platform::env_unset(name), 0);
  EXPECT_FALSE(platform::env_get(name).has_value());
  // An empty value is still a set variable, distinct from a missing one.
  ASSERT_EQ(platform::env_set(name, ""), 0);
  ASSERT_TRUE(platform::env_get(name).has_value());
  EXPECT_EQ(*platform::env_get(name), "");
  // An = is fine in a value, since an entry's name ends at the first one; in a name it is refused
  // below.
  ASSERT_EQ(platform::env_set(name, "a=b c"), 0);
  EXPECT_EQ(*platform::env_get(name), "a=b c");
  EXPECT_EQ(platform::env_unset(name), 0);
  EXPECT_FALSE(platform::env_get(name).has_value());
  EXPECT_EQ(platform::env_set("BAD=NAME", "x"), -1);
  EXPECT_EQ(platform::env_set("", "x"), -1);
  EXPECT_FALSE(platform::env_get(nullptr).has_value());
}

TEST(Env, ConcurrentReadersAndWriters) {
  const char *name = "VELMAR_PLATFORM_RACE";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t, name] {
      for (int i = 0; i < 2000; i++) {
        // Threads 1 and 3 write, 0 and 2 read. A reader may come before the first write and find
        // nothing, which is allowed.
        if (t % 2) {
          platform::env_set(name, i % 2 ? "odd-value" : "even");
        } else if (auto v = platform::env_get(name)) {
          // The two values differ in length and letters, so a read caught in the middle of a write
          // would match neither.
          ASSERT_TRUE(*v == "odd-value" || *v == "even");
        }
      }
    });
  }
  // The variable is removed only after the writers are done, or one of them could set it again.
  for (auto &th : threads) th.join();
  platform::env_unset(name);
}

TEST(Files, GlobIsSortedAndEmptyWithoutMatches) {
  scratch s;
  s.file("b.trk");
  s.file("a.trk");
  s.file("c.u");
  s.file("ab.trk");
  // The files were made out of order, so the sorting has to come from the call.
  auto m = platform::glob_sorted((s / "*.trk").c_str());
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], s / "a.trk");
  // The names part at their second character, where '.' comes before 'b', so a.trk precedes
  // ab.trk.
  EXPECT_EQ(m[1], s / "ab.trk");
  EXPECT_EQ(m[2], s / "b.trk");
  // Without a match the list is empty; the pattern itself is not handed back as a shell would do.
  EXPECT_TRUE(platform::glob_sorted((s / "*.none").c_str()).empty());
}

TEST(Files, DefaultPathAndKinds) {
  std::string p = platform::default_path();
  EXPECT_NE(p.find("/bin"), std::string::npos);
  // A terminator counted into the string would cut off whatever is appended to it when it is used
  // as a C string.
  EXPECT_EQ(p.find('\0'), std::string::npos);
  scratch s;
  std::string f = s.file("f");
  // The kinds are 1 for a regular file, 2 for a folder and 0 for a path that does not exist.
  EXPECT_EQ(platform::path_kind(f.c_str()), 1);
  EXPECT_EQ(platform::path_kind(s.path.c_str()), 2);
  EXPECT_EQ(platform::path_kind((s / "none").c_str()), 0);
  EXPECT_EQ(platform::is_directory(s.path.c_str()), 1);
  EXPECT_EQ(platform::is_directory(f.c_str()), 0);
  EXPECT_EQ(platform::file_exists(f.c_str()), 1);
  EXPECT_EQ(platform::file_exists((s / "none").c_str()), 0);
  EXPECT_EQ(platform::can_read_file(f.c_str()), 1);
  // Linux lets a folder be opened for reading, so a successful open alone would not prove a
  // readable file.
  EXPECT_EQ(platform::can_read_file(s.path.c_str()), 0);
  std::string cwd;
  ASSERT_TRUE(platform::current_dir(cwd));
  EXPECT_EQ(cwd, fs::current_path().string());
}

TEST(Files, SetExecutableHonoursTheUmask) {
  scratch s;
  std::string f = s.file("prog");
  chmod(f.c_str(), 0640);
  // Of the execute bits 0111 this mask leaves 0110, and 0640 with those added is 0750.
  mode_t old = umask(027);
  EXPECT_EQ(platform::set_executable(f.c_str()), 0);
  // Restored before the next assertion, which could leave the test early.
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(platform::set_executable((s / "none").c_str()), -1);
}

TEST(Files, OpenExistingNeverCreatesAndClosesOnExec) {
  scratch s;
  std::string f = s.file("data", "abc");
  int fd = platform::open_existing(f.c_str(), platform::open_mode::read);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // The access mode is a small number and not a set of bits, with O_RDONLY being 0, so it has to
  // be masked out and compared.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  close(fd);
  fd = platform::open_existing(f.c_str(), platform::open_mode::read_write);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  close(fd);
  // Writing is where a new file might be created by mistake, so the missing path is tried with
  // this mode.
  EXPECT_EQ(platform::open_existing((s / "new").c_str(), platform::open_mode::write), -1);
  EXPECT_FALSE(fs::exists(s / "new"));
}

TEST(Process, SpawnWaitAnswersTheStatus) {
  std::vector<std::string> w = {"sh", "-c", "exit 3"};
  EXPECT_EQ(platform::spawn_wait(argv_of(w).data()), 3);
  std::vector<std::string> k = {"sh", "-c", "kill -9 $$"};
  EXPECT_EQ(platform::spawn_wait(argv_of(k).data()), 128 + 9);
  std::vector<std::string> n = {"velmar-no-such-program-xyz"};
  // A program that cannot be started gives -1, not the 127 a shell would report, so it differs
  // from every exit code.
  EXPECT_EQ(platform::spawn_wait(argv_of(n).data()), -1);
}

TEST(Process, SpawnStartThenWaitForThatChild) {
  // The later child ends first; each is waited for by its own id.
  std::vector<std::string> slow = {"sh", "-c", "sleep 0.2; exit 4"};
  std::vector<std::string> fast = {"sh", "-c", "exit 5"};
  // a sleeps for 0.2 s and b ends at once, so waiting for a must leave the status of b untouched
  // for the second wait.
  int a = platform::spawn_start(argv_of(slow).data());
  int b = platform::spawn_start(argv_of(fast).data());
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  int status = -1;
  EXPECT_EQ(platform::wait_process(a, status), a);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(platform::wait_process(b, status), b);
  EXPECT_EQ(status, 5);
  std::vector<std::string> n = {"velmar-no-such-program-xyz"};
  EXPECT_EQ(platform::spawn_start(argv_of(n).data()), -1);
  // Also covers the failed start just above: had it left a dead child, its id would be answered
  // here.
  EXPECT_EQ(platform::wait_process(-1, status), -1);  // nothing left to reap
}

TEST(Process, SpawnDetachedLeavesNoChildBehind) {
  scratch s;
  std::string marker = s / "started";
  std::vector<std::string> w = {"sh", "-c", "echo started > '" + marker + "'"};
  ASSERT_EQ(platform::spawn_detached(argv_of(w).data()), 0);
  // Nothing is left for this process to reap.
  int status;
  // A child still running would give 0 here, so -1 rules out living and finished children alike.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The detached program runs in its own time; it gets up to 500 times 10 ms, five seconds, to
  // leave its mark.
  for (int i = 0; i < 500 && !fs::exists(marker); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
  std::vector<std::string> n = {"velmar-no-such-program-xyz"};
  EXPECT_EQ(platform::spawn_detached(argv_of(n).data()), -1);
}

TEST(ProcessDeath, ExecReplaceRunsTheProgram) {
  std::vector<std::string> w = {"sh", "-c", "exit 7"};
  // The death test runs the call in a process of its own, since a successful exec replaces the
  // caller and never returns.
  EXPECT_EXIT(platform::exec_replace("/bin/sh", argv_of(w).data()), testing::ExitedWithCode(7), "");
  std::vector<std::string> n = {"none"};
  // Only a failed exec comes back, so this one can run in the test process itself.
  EXPECT_EQ(platform::exec_replace("/no/such/program", argv_of(n).data()), -1);
}

TEST(Process, SelfExePath) {
  std::string self = platform::self_exe_path();
  // Ties the test to the file name of its executable; renaming the build target needs a change
  // here.
  EXPECT_EQ(fs::path(self).filename(), "unit_platform");
  EXPECT_EQ(self[0], '/');
  EXPECT_STREQ(platform::EXE_SUFFIX, "");
}

TEST(Machine, MemoryProcessorsRandom) {
  uint64_t total = platform::total_memory();
  uint64_t avail = platform::available_memory();
  EXPECT_GT(total, 0u);
  EXPECT_GT(avail, 0u);
  EXPECT_LE(avail, total);

  // An address-space limit bounds what is available.
  rlimit as{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &as), 0);
  rlimit lower = as;
  // Only the soft limit is lowered, to 1 GiB. With the hard limit kept, it can be raised again
  // without privileges.
  lower.rlim_cur = rlim_t(1) << 30;
  // The check makes sense only if the new limit is lower than the old one and also below the
  // memory available; no limit at all counts as the largest value.
  if (as.rlim_cur > lower.rlim_cur && avail > lower.rlim_cur) {
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lower), 0);
    uint64_t bounded = platform::available_memory();
    // The old limit returns before the result is judged, so nothing but the call itself runs under
    // the lower one.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &as), 0);
    EXPECT_EQ(bounded, uint64_t(1) << 30);
  }

  const char *var = "NUMBER_OF_PROCESSORS";
  auto old = platform::env_get(var);
  // A number in this variable takes the place of the real processor count.
  platform::env_set(var, "3");
  EXPECT_EQ(platform::cpu_count(), 3);
  // A value that is not a number is passed over and the count of online processors is used.
  platform::env_set(var, "lots");
  int n = platform::cpu_count();
  EXPECT_EQ(n, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  platform::env_unset(var);
  EXPECT_EQ(platform::cpu_count(), n);
  // If the variable was not set before, the removal above has already restored that state.
  if (old) platform::env_set(var, old->c_str());

  unsigned char a[64] = {}, b[64] = {};
  ASSERT_EQ(platform::random_bytes(a, sizeof a), 0);
  ASSERT_EQ(platform::random_bytes(b, sizeof b), 0);
  // Two honest draws of 64 bytes agree with a chance of 1 in 2 to the power 512, while buffers
  // left at zero would be equal.
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(platform::random_bytes(a, 0), 0);
}

namespace {

bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Reads until the end of the data, which on a pipe comes only when every write end is closed; a
// copy left open blocks it.
std::string slurp_fd(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string slurp_stream(FILE *f) {
  std::string out;
  // An int, so that EOF stays distinct from a byte of value 255.
  int c;
  while ((c = getc(f)) != EOF) out += static_cast<char>(c);
  return out;
}

std::string slurp_file(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// SIGPIPE and SIGXFSZ ignored for the scope, as the virtual machine has them.
struct sigpipe_ignored {
  static constexpr int sigs[2] = {SIGPIPE, SIGXFSZ};
  // old[i] keeps the former action of sigs[i], so both loops must use the same order.
  struct sigaction old[2];
  sigpipe_ignored() {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    for (int i = 0; i < 2; i++) sigaction(sigs[i], &ign, &old[i]);
  }
  ~sigpipe_ignored() {
    for (int i = 0; i < 2; i++) sigaction(sigs[i], &old[i], nullptr);
  }
};

// The signals this layer ignores and a started program gets back at their
// default actions, with a command that survives only an ignored one.
struct child_default {
  int sig;
  const char *cmd;
};
// Each shell sends the signal to itself. At the default action it dies, giving 128 + 13 = 141 for
// SIGPIPE; if the signal were still ignored, it would go on to exit 0. An ignored signal stays
// ignored across exec, so the reset has to be made on purpose.
const child_default child_defaults[] = {
    {SIGPIPE, "kill -PIPE $$; exit 0"},
    {SIGXFSZ, "kill -XFSZ $$; exit 0"},
};

}  // namespace

TEST(Files, DirectoryListingsNameEveryEntry) {
  scratch s;
  s.file("b");
  s.file("a");
  fs::create_directory(s / "sub");
  platform::dir_stream *d = platform::dir_open(s.path.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (const char *n = platform::dir_next(d)) names.emplace_back(n);
  // A null name means either the end or a failure, and errno tells them apart.
  EXPECT_EQ(errno, 0) << "the end is no failure";
  // A folder lists its entries in no fixed order, so they are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "b", "sub"}));
  EXPECT_EQ(platform::dir_close(d), 0);

  struct {
    std::string path;
    int err;
  } bad[] = {{s / "none", ENOENT}, {s / "a", ENOTDIR}};
  for (const auto &b : bad) {
    // Cleared for each path, so that the code found afterwards comes from this call.
    errno = 0;
    EXPECT_EQ(platform::dir_open(b.path.c_str()), nullptr) << b.path;
    EXPECT_EQ(errno, b.err) << b.path;
  }
}

TEST(Files, TempFilesAreFreshPrivateAndWhereTmpdirSays) {
  scratch s;
  auto old = platform::env_get("TMPDIR");
  // Sends the new files into the scratch folder, which also removes them at the end.
  platform::env_set("TMPDIR", s.path.c_str());
  std::string p1, p2;
  FILE *f1 = platform::temp_file("vel", p1);
  FILE *f2 = platform::temp_file("vel", p2);
  ASSERT_NE(f1, nullptr);
  ASSERT_NE(f2, nullptr);
  EXPECT_NE(p1, p2);
  for (const std::string &p : {p1, p2}) {
    EXPECT_EQ(fs::path(p).parent_path(), fs::path(s.path));
    EXPECT_EQ(fs::path(p).filename().string().rfind("vel", 0), 0u) << p;
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // Only the owner may read and write, whatever others could do in the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_TRUE(cloexec(fileno(f1)));
  fputs("a.trk\nb.trk\n", f1);
  // The text must leave the buffer and the position go back to the start before the same stream
  // can be read.
  fflush(f1);
  rewind(f1);
  EXPECT_EQ(slurp_stream(f1), "a.trk\nb.trk\n") << "open for reading and writing";
  fclose(f1);
  fclose(f2);

  platform::env_set("TMPDIR", (s / "none").c_str());
  std::string p3;
  FILE *f3 = platform::temp_file("vel", p3);
  ASSERT_NE(f3, nullptr);
  EXPECT_EQ(fs::path(p3).parent_path(), fs::path("/tmp")) << "a missing TMPDIR is passed over";
  fclose(f3);
  // This file lies in /tmp, outside the scratch folder, so it has to be removed by hand.
  unlink(p3.c_str());
  // A variable that was missing before is removed again; setting it to an empty value would not be
  // the same.
  if (old)
    platform::env_set("TMPDIR", old->c_str());
  else
    platform::env_unset("TMPDIR");
}

TEST(Process, PipesToCommands) {
  // With false the stream reads the command's output; with true, as below, it feeds the command's
  // input.
  FILE *r = platform::pipe_open("printf 'a\\nb'; exit 3", false);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(cloexec(fileno(r)));
  EXPECT_EQ(slurp_stream(r), "a\nb");
  EXPECT_EQ(platform::pipe_close(r), 3);

  scratch s;
  std::string out = s / "out";
  FILE *w = platform::pipe_open(("cat > '" + out + "'").c_str(), true);
  ASSERT_NE(w, nullptr);
  fputs("xyz", w);
  // The text may still sit in the stream's buffer. Closing sends it, gives cat the end of its
  // input and waits for it, so the file can be read straight away.
  EXPECT_EQ(platform::pipe_close(w), 0);
  EXPECT_EQ(slurp_file(out), "xyz");

  FILE *k = platform::pipe_open("kill -9 $$", false);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(platform::pipe_close(k), 128 + 9);

  FILE *other = fopen("/dev/null", "re");
  errno = 0;
  EXPECT_EQ(platform::pipe_close(other), -1) << "not a command's stream";
  EXPECT_EQ(errno, ECHILD);
  // The refused stream was left open and still belongs to the test.
  fclose(other);
}

TEST(Process, ChildJoinedByTwoPipes) {
  // The script writes to both output streams, and the check below expects both lines from the one
  // read end.
  std::vector<std::string> w = {"sh", "-c", "read x; echo got:$x; echo err >&2; exit 4"};
  platform::child_process c;
  ASSERT_TRUE(platform::child_start(argv_of(w).data(), c));
  EXPECT_TRUE(cloexec(c.read_fd));
  EXPECT_TRUE(cloexec(c.write_fd));
  // The newline is needed, since the shell's read waits for a whole line.
  ASSERT_EQ(write(c.write_fd, "abc\n", 4), 4);
  // The end comes when the child ends: the parent holds no child end.
  EXPECT_EQ(slurp_fd(c.read_fd), "got:abc\nerr\n");
  // Gives the exit status and sets the fields back to -1, so a finished child holds no stale id or
  // descriptor.
  EXPECT_EQ(platform::child_finish(c), 4);
  EXPECT_EQ(c.pid, -1);
  EXPECT_EQ(c.read_fd, -1);

  std::vector<std::string> n = {"velmar-no-such-program-xyz"};
  platform::child_process none;
  errno = 0;
  EXPECT_FALSE(platform::child_start(argv_of(n).data(), none));
  EXPECT_EQ(errno, ENOENT);
  // A child that never started has nothing to wait for, so finishing it answers -1.
  EXPECT_EQ(platform::child_finish(none), -1);
}

TEST(Process, StartedProgramsGetTheirRedirections) {
  scratch s;
  std::string in = s.file("in", "line\n"), out = s / "out";
  int ifd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  int ofd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(ifd, 0);
  ASSERT_GE(ofd, 0);
  std::vector<std::string> w = {"sh", "-c", "read l; echo in:$l; echo err >&2; exit 2"};
  // The order is input, output, error. Output and error are the same descriptor with one file
  // offset, so their lines follow each other and do not overwrite.
  platform::std_fds fds{ifd, ofd, ofd};
  EXPECT_EQ(platform::spawn_wait(argv_of(w).data(), &fds), 2);
  EXPECT_EQ(slurp_file(out), "in:line\nerr\n");
  // The call only borrowed the descriptors; closing them stays with the test.
  close(ifd);
  close(ofd);

  // Detached, with its output on a pipe: the pipe's end is the program's.
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  std::vector<std::string> d = {"sh", "-c", "echo out; echo err >&2"};
  // The -1 names no descriptor for standard input, while output and error both go to the pipe.
  platform::std_fds dfds{-1, p[1], p[1]};
  ASSERT_EQ(platform::spawn_detached(argv_of(d).data(), &dfds), 0);
  // The test's own write end has to go first, or the read below would never see the end.
  close(p[1]);
  EXPECT_EQ(slurp_fd(p[0]), "out\nerr\n");
  close(p[0]);
}

TEST(Process, StartedProgramsGetTheDefaultSigpipeAndSigxfsz) {
  // A started program would inherit these ignored signals, so the three ways of starting one below
  // must each undo that.
  sigpipe_ignored ignored;
  for (const child_default &d : child_defaults) {
    SCOPED_TRACE(d.cmd);
    std::vector<std::string> w = {"sh", "-c", d.cmd};
    EXPECT_EQ(platform::spawn_wait(argv_of(w).data()), 128 + d.sig);
    FILE *r = platform::pipe_open(d.cmd, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(platform::pipe_close(r), 128 + d.sig);
    platform::child_process c;
    ASSERT_TRUE(platform::child_start(argv_of(w).data(), c));
    EXPECT_EQ(platform::child_finish(c), 128 + d.sig);
    struct sigaction now;
    // A null new action changes nothing and only reads the current one.
    sigaction(d.sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "still ignored here";
  }
}

TEST(ProcessDeath, ExecReplaceGivesTheDefaultSigpipeAndSigxfszBack) {
  for (const child_default &d : child_defaults) {
    SCOPED_TRACE(d.cmd);
    std::vector<std::string> w = {"sh", "-c", d.cmd};
    // The signals are set to ignored inside the death test's process, so the test process keeps
    // its own actions.
    EXPECT_EXIT(
        {
          signal(SIGPIPE, SIG_IGN);
          signal(SIGXFSZ, SIG_IGN);
          platform::exec_replace("/bin/sh", argv_of(w).data());
        },
        testing::KilledBySignal(d.sig), "");
  }
  // The failing exec returns into this process, so the signals are ignored here through the guard,
  // which restores them at the end.
  sigpipe_ignored ignored;
  std::vector<std::string> n = {"none"};
  EXPECT_EQ(platform::exec_replace("/no/such/program", argv_of(n).data()), -1);
  EXPECT_EQ(errno, ENOENT);
  for (const child_default &d : child_defaults) {
    struct sigaction now;
    sigaction(d.sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << d.sig << ": a failed exec leaves it as it was";
  }
}

TEST(Process, WaitForAChild) {
  pid_t pid = fork();
  // _exit leaves the forked copy at once, without running the exit handlers or flushing the
  // buffers it shares in content with the test.
  if (pid == 0) _exit(5);
  ASSERT_GT(pid, 0);
  int status = -1;
  EXPECT_EQ(platform::wait_process(pid, status), pid);
  EXPECT_EQ(status, 5);
  pid = fork();
  if (pid == 0) {
    // SIGKILL cannot be caught or ignored, so the _exit after it is not reached.
    raise(SIGKILL);
    _exit(0);
  }
  // An id of -1 takes whichever child ends, so this holds only if no earlier child is left
  // unreaped.
  EXPECT_EQ(platform::wait_process(-1, status), pid) << "any child";
  EXPECT_EQ(status, 128 + SIGKILL);
  errno = 0;
  EXPECT_EQ(platform::wait_process(-1, status), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The look-up that decides whether a command exists: the first executable
// regular file of the name on PATH, skipping files that cannot run and
// folders of that name; a name with a slash is taken as it is.
TEST(Files, FindProgramLooksOnPathAsTheShellDoes) {
  scratch s;
  std::string plain = s.file("a/tool");  // not executable
  fs::create_directories(s / "b/tool");  // a folder
  std::string runnable = s.file("c/tool");
  chmod(runnable.c_str(), 0755);
  auto old = platform::env_get("PATH");
  // The file that cannot run and the folder come first on purpose, so only a search that passes
  // both reaches c.
  platform::env_set("PATH", ((s / "a") + ":" + (s / "b") + ":" + (s / "c")).c_str());
  std::string found;
  EXPECT_TRUE(platform::find_program("tool", found));
  EXPECT_EQ(found, runnable);
  EXPECT_FALSE(platform::find_program("no-such-tool", found));
  EXPECT_FALSE(platform::find_program("", found));
  EXPECT_TRUE(platform::find_program(runnable.c_str(), found)) << "a path is taken as it is";
  EXPECT_FALSE(platform::find_program(plain.c_str(), found));
  // An empty entry is the current folder.
  platform::env_set("PATH", (":" + (s / "a")).c_str());
  char here[4096];
  // The current folder is noted before the change, so that the test can return to it.
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir((s / "c").c_str()), 0);
  EXPECT_TRUE(platform::find_program("tool", found));
  // An empty entry puts nothing in front of the name, neither "./" nor a lone slash that would
  // point to the root.
  EXPECT_EQ(found, "tool");
  // Going back also matters for the scratch folder, which is deleted when the test ends.
  ASSERT_EQ(chdir(here), 0);
  if (old)
    platform::env_set("PATH", old->c_str());
  else
    platform::env_unset("PATH");
}
