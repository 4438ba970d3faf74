// Commands of the system built-in: shell lines and argument vectors,
// waited for and detached, with files for their standard streams; the
// environment copies and look-ups.
#include "platform/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"

// Runs real programs through the command calls and checks their status, errno and effect on files
// in a temporary folder. A shell line first becomes an argument vector, and command_run then
// starts it, its last argument choosing between waiting and detaching. The test opens the
// redirection descriptors, passes them in std_fds and closes them itself after the runs.
extern char **environ;

namespace fs = std::filesystem;

namespace {

struct scratch {
  fs::path dir;
  scratch() {
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array.
    char t[] = "/tmp/velmar-cmd-XXXXXX";
    dir = mkdtemp(t);
  }
  ~scratch() { fs::remove_all(dir); }
  std::string file(const char *n) const { return (dir / n).string(); }
};

// A file that does not exist yet reads as an empty string, which lets the detached test poll for
// it.
std::string content(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Command, WaitedStatuses) {
  EXPECT_EQ(platform::command_run(platform::shell_argv("exit 3"), nullptr, true), 3);
  // Death by a signal answers 128 plus its number: the shell sends itself SIGTERM, 15, so 143.
  EXPECT_EQ(platform::command_run(platform::shell_argv("kill -TERM $$"), nullptr, true), 128 + 15);
  EXPECT_EQ(platform::command_run({"no-such-program-zq"}, nullptr, true), -1);
  errno = 0;
  EXPECT_EQ(platform::command_run({}, nullptr, true), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Command, VectorIsNeverSplitAndRedirectionsWork) {
  scratch s;
  std::string in = s.file("in"), out = s.file("out");
  { std::ofstream(in) << "x y\n"; }
  int ofd = platform::command_open_redirect(out.c_str(), true);
  ASSERT_GE(ofd, 0);
  EXPECT_TRUE(fcntl(ofd, F_GETFD) & FD_CLOEXEC);
  platform::std_fds r;
  r.out = ofd;
  // printf repeats its format for the second word, giving [a b][*]; a split at the blank or an
  // expanded * would show here.
  EXPECT_EQ(platform::command_run({"printf", "[%s]", "a b", "*"}, &r, true), 0);
  int ifd = platform::command_open_redirect(in.c_str(), false);
  ASSERT_GE(ifd, 0);
  r.in = ifd;
  // r.out is still ofd, so cat writes on from the shared file offset, right after the eight
  // characters of printf.
  EXPECT_EQ(platform::command_run({"cat"}, &r, true), 0);
  platform::command_close_redirect(ofd);
  platform::command_close_redirect(ifd);
  EXPECT_EQ(content(out), "[a b][*]x y\n");
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Opened again for output, the file is truncated.
  ofd = platform::command_open_redirect(out.c_str(), true);
  platform::command_close_redirect(ofd);
  EXPECT_EQ(content(out), "");
  EXPECT_EQ(platform::command_open_redirect(s.file("none/x").c_str(), false), -1);
}

TEST(Command, DetachedLeavesNoChildToWaitFor) {
  scratch s;
  std::string mark = s.file("mark");
  ASSERT_EQ(
      platform::command_run(platform::shell_argv("echo done > '" + mark + "'"), nullptr, false), 0);
  int status;
  errno = 0;
  // With WNOHANG a running child would give 0 and a finished one its pid; only having no child at
  // all gives ECHILD.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Waits at most 500 times 10 ms, five seconds. It compares the text because the shell creates
  // the file before echo fills it.
  for (int i = 0; i < 500 && content(mark) != "done\n"; i++) usleep(10000);
  EXPECT_EQ(content(mark), "done\n");
  EXPECT_EQ(platform::command_run({"no-such-program-zq"}, nullptr, false), -1);
}

TEST(Command, PlainLinesNeedNoShell) {
  using v = std::vector<std::string>;
  struct row {
    const char *line;
    v direct;  // empty: the shell runs the line
  };
  // The second row splits at blanks and the tab into three words, its punctuation meaning nothing
  // to a shell. Words such as cd, exit and if hold no special character, yet only a shell can run
  // them.
  const row rows[] = {
      {"/nonexistent/prog", {"/nonexistent/prog"}},
      {"  prog\t-x  a,b:c@d%e+f  ", {"prog", "-x", "a,b:c@d%e+f"}},
      {"-oevil", {"-oevil"}},
      {"", {}},
      {"   ", {}},
      {"a | b", {}},
      {"a > f", {}},
      {"a; b", {}},
      {"a & ", {}},
      {"echo $HOME", {}},
      {"echo 'x y'", {}},
      {"echo \"x\"", {}},
      {"echo a\\ b", {}},
      {"ls *.c", {}},
      {"ls ~", {}},
      {"X=1 prog", {}},
      {"echo `id`", {}},
      {"prog # note", {}},
      {"a\nb", {}},
      {"cd /tmp", {}},
      {"exit 3", {}},
      {"export A", {}},
      {". ./env", {}},
      {"if", {}},
  };
  for (const row &r : rows) {
    v got = platform::command_argv(r.line);
    v want = r.direct.empty() ? platform::shell_argv(r.line) : r.direct;
    EXPECT_EQ(got, want) << "line [" << r.line << "]";
  }
}

TEST(Command, DetachedStartFailureKeepsItsErrno) {
  scratch s;
  std::string plain = s.file("plain");
  { std::ofstream(plain) << "not a program\n"; }
  // Without an execute bit even root gets EACCES from exec.
  chmod(plain.c_str(), 0644);
  errno = 0;
  EXPECT_EQ(platform::command_run({"/nonexistent/prog"}, nullptr, false), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(platform::command_run({plain}, nullptr, false), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST(Env, CopyAndLookup) {
  ASSERT_EQ(platform::env_set("VELMAR_CMD_TEST", "abc"), 0);
  char buf[8];
  EXPECT_EQ(platform::env_copy("VELMAR_CMD_TEST", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "abc");
  errno = 0;
  // "abc" needs four bytes with its terminator, so a size of 3 is one short and must fail.
  EXPECT_EQ(platform::env_copy("VELMAR_CMD_TEST", buf, 3), -1);
  EXPECT_EQ(errno, ERANGE);
  platform::env_unset("VELMAR_CMD_NONE");
  errno = 0;
  EXPECT_EQ(platform::env_copy("VELMAR_CMD_NONE", buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENOENT);
  long index = -1;
  // Only the part before the = is the name looked for; "ignored" plays no role.
  auto v = platform::env_lookup("VELMAR_CMD_TEST=ignored", index);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, "abc");
  EXPECT_EQ(std::string(environ[index]), "VELMAR_CMD_TEST=abc");
  // After a miss, index is expected to be the number of entries, the place of the closing null
  // pointer.
  long count = 0;
  while (environ[count]) count++;
  EXPECT_FALSE(platform::env_lookup("VELMAR_CMD_NONE", index).has_value());
  EXPECT_EQ(index, count);
  // A mere prefix of a name that is set must not match.
  EXPECT_FALSE(platform::env_lookup("VELMAR_CMD_TES", index).has_value());
  platform::env_unset("VELMAR_CMD_TEST");
}

}  // namespace
