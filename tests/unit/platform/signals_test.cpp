// Signal dispositions: the start dispositions and putting them back,
// catching, the numbers the thread library keeps, the default action raised
// again, blocking on a waiting thread, sending.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <climits>
#include <thread>

namespace {

// Exercises the signal layer by changing real dispositions in the test process and reading them
// back with sigaction. The catcher stores the signal's number in a volatile sig_atomic_t, which a
// handler may write, and a test that expects a delivery zeroes it first. Dispositions belong to
// the whole process, so the tests set a known state before relying on one and put SIGUSR1 back
// after catching it. Cases in which a signal ends the program run in the child process of a death
// test.
volatile sig_atomic_t caught = 0;
void catcher(int sig) { caught = sig; }

void (*handler_of(int sig))(int) {
  struct sigaction now = {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

TEST(Signals, StartIgnoresPipeAndRestoreGivesTheStartBack) {
  struct sigaction def = {};
  def.sa_handler = SIG_DFL;
  // Explicit defaults make the result independent of what the test runner inherited: SIGPIPE and
  // SIGXFSZ can then be ignored only because signals_start made them so.
  sigaction(SIGPIPE, &def, nullptr);
  sigaction(SIGXFSZ, &def, nullptr);
  sigaction(SIGUSR1, &def, nullptr);
  platform::signals_start();
  EXPECT_EQ(handler_of(SIGPIPE), SIG_IGN);
  EXPECT_EQ(handler_of(SIGXFSZ), SIG_IGN);
  // Restoring without an earlier catch still gives SIG_IGN, not the SIG_DFL in force before
  // signals_start.
  ASSERT_EQ(platform::signal_restore_start(SIGXFSZ), 0);
  EXPECT_EQ(handler_of(SIGXFSZ), SIG_IGN);
  ASSERT_EQ(platform::signal_catch(SIGPIPE, catcher), 0);
  ASSERT_EQ(platform::signal_catch(SIGUSR1, catcher), 0);
  EXPECT_EQ(handler_of(SIGPIPE), catcher);
  ASSERT_EQ(platform::signal_restore_start(SIGPIPE), 0);
  ASSERT_EQ(platform::signal_restore_start(SIGUSR1), 0);
  EXPECT_EQ(handler_of(SIGPIPE), SIG_IGN);  // stays ignored
  EXPECT_EQ(handler_of(SIGUSR1), SIG_DFL);
}

// A write past the file-size limit: the signal ends the program unless it
// is ignored, and then the write fails with EFBIG and the file holds what
// fitted.
TEST(SignalsDeathTest, WritePastTheFileSizeLimit) {
  char dir[] = "/tmp/velmar-xfsz-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/f";
  // Runs in the death test's child, so the lowered limit never reaches the test process. Exit
  // codes 2, 3 and 4 tell a failed limit, a failed open and a wrong write result apart.
  auto write_past = [&path](bool ignore) {
    if (ignore) platform::ignore_file_size_signal();
    struct rlimit lim = {1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(3);
    char buf[1500] = {};
    ssize_t first = write(fd, buf, sizeof buf);  // a short write up to the limit
    // The first write stored 1000 of the 1500 bytes, so this one starts at the limit with no room
    // for even one byte; that is what raises SIGXFSZ or gives EFBIG.
    ssize_t second = write(fd, buf, sizeof buf);
    _exit(first == 1000 && second == -1 && errno == EFBIG ? 0 : 4);
  };
  EXPECT_EXIT(write_past(false), testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_EXIT(write_past(true), testing::ExitedWithCode(0), "");
  unlink(path.c_str());
  rmdir(dir);
}

TEST(Signals, CatchRunsTheCatcherAndPollSeesIt) {
  platform::signals_start();
  ASSERT_EQ(platform::signal_catch(SIGUSR1, catcher), 0);
  caught = 0;
  raise(SIGUSR1);
  EXPECT_EQ(caught, SIGUSR1);
  struct sigaction now = {};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_TRUE(now.sa_flags & SA_RESTART);
  // poll is never restarted: a wait on a descriptor sees the signal.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pthread_t self = pthread_self();
  std::thread t([self] {
    // The pause gives the main thread time to enter poll before the signal comes.
    usleep(50000);
    pthread_kill(self, SIGUSR1);
  });
  struct pollfd pf = {p[0], POLLIN, 0};
  caught = 0;
  int n = poll(&pf, 1, 10000);
  // Saved at once, because join and the calls after it may change errno.
  int e = errno;
  t.join();
  EXPECT_EQ(n, -1);
  EXPECT_EQ(e, EINTR);
  EXPECT_EQ(caught, SIGUSR1);
  close(p[0]);
  close(p[1]);
  platform::signal_restore_start(SIGUSR1);
}

TEST(Signals, RefusedNumbers) {
  struct {
    int sig;
    int reserved;
  } cases[] = {{SIGINT, 0}, {SIGUSR1, 0}, {31, 0}, {32, 1}, {33, 1}, {SIGRTMIN, 0}};
  for (auto c : cases) EXPECT_EQ(platform::signal_reserved(c.sig), c.reserved) << c.sig;
  for (int sig : {0, -1, 32, 33, SIGKILL, SIGSTOP, platform::MaxSignal + 1}) {
    errno = 0;
    EXPECT_EQ(platform::signal_catch(sig, catcher), -1) << sig;
    EXPECT_EQ(errno, EINVAL) << sig;
  }
  errno = 0;
  EXPECT_EQ(platform::signal_restore_start(0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(SignalsDeathTest, DefaultAndRaiseEndsByTheSignal) {
  // Catching first proves that the default action is put back before the raise; if the call
  // returned, the exit with 0 would fail the expectation.
  EXPECT_EXIT(
      {
        platform::signal_catch(SIGUSR2, catcher);
        platform::signal_default_and_raise(SIGUSR2);
        _exit(0);
      },
      testing::KilledBySignal(SIGUSR2), "");
}

TEST(Signals, BlockedThreadLeavesSignalsToTheOthers) {
  sigset_t set;
  // The thread writes its mask into the outer set, which is read only after the join.
  std::thread t([&set] {
    platform::signals_block_here();
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
  });
  t.join();
  EXPECT_TRUE(sigismember(&set, SIGINT));
  EXPECT_TRUE(sigismember(&set, SIGUSR1));
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_FALSE(sigismember(&mine, SIGUSR1));
}

TEST(Signals, Send) {
  // Signal 0 delivers nothing and only checks that the process can be signalled.
  EXPECT_EQ(platform::signal_send(getpid(), 0), 0);
  errno = 0;
  EXPECT_EQ(platform::signal_send(INT_MAX, SIGTERM), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
