// Terminal modes over pseudo-terminals: the raw switch and its saved mode,
// putting every terminal back, single keys with and without echo, and
// asking whether a key is waiting.
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/io.h"

namespace {

// A pseudo-terminal: the program's end (slave) and the keyboard's (master).
struct pty {
  int master = -1, slave = -1;
  pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const char *name = ptsname(master);
    if (name) slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool ok() const { return slave >= 0; }
  struct termios mode() const {
    struct termios t;
    memset(&t, 0, sizeof t);
    tcgetattr(slave, &t);
    return t;
  }
  void type(const char *keys) const { platform::fd_write(master, keys, strlen(keys)); }
  // Types once the terminal has left line mode (a key read has begun), so
  // that the key meets the key read's own echo setting.
  void type_once_keys_are_read(const char *keys) const {
    for (int i = 0; i < 500 && (mode().c_lflag & ICANON); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    type(keys);
  }
  // Reads away what the terminal echoed so far.
  void drain_echo() const {
    char buf[64];
    while (platform::wait_ready(master, platform::poll_read, 100) == 1 &&
           platform::fd_read(master, buf, sizeof buf) > 0) {}
  }
};

bool same_mode(const struct termios &a, const struct termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Typed keys reach the terminal's input a moment after they are written;
// asks until the answer is 1 (or gives up after a few seconds).
int key_waiting_soon(int fd) {
  for (int i = 0; i < 500; i++) {
    int r = platform::term_key_waiting(fd);
    if (r != 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace

#define NEED_PTY(p) \
  if (!(p).ok()) GTEST_SKIP() << "no pseudo-terminals here"

TEST(Terminal, RawSwitchSavesTheFirstModeAndPutsItBack) {
  pty p;
  NEED_PTY(p);
  EXPECT_EQ(platform::is_terminal(p.slave), 1);
  struct termios before = p.mode();
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_EQ(platform::term_set_raw(p.slave, true), 0);
  struct termios raw = p.mode();
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_TRUE(raw.c_oflag & OPOST);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  ASSERT_EQ(platform::term_set_raw(p.slave, true), 0) << "raw twice";
  EXPECT_TRUE(same_mode(p.mode(), raw));
  ASSERT_EQ(platform::term_set_raw(p.slave, false), 0);
  EXPECT_TRUE(same_mode(p.mode(), before)) << "the mode before the first switch";
  // Nothing saved any more: a cooked switch changes nothing.
  struct termios odd = before;
  odd.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(p.slave, TCSANOW, &odd);
  EXPECT_EQ(platform::term_set_raw(p.slave, false), 0);
  EXPECT_TRUE(same_mode(p.mode(), odd));
}

TEST(Terminal, RestoreAllPutsBackEveryTerminal) {
  pty a, b;
  NEED_PTY(a);
  NEED_PTY(b);
  struct termios a0 = a.mode(), b0 = b.mode();
  ASSERT_EQ(platform::term_set_raw(a.slave, true), 0);
  ASSERT_EQ(platform::term_set_raw(b.slave, true), 0);
  EXPECT_FALSE(same_mode(a.mode(), a0));
  platform::term_restore_all();
  EXPECT_TRUE(same_mode(a.mode(), a0));
  EXPECT_TRUE(same_mode(b.mode(), b0));
  EXPECT_EQ(platform::term_set_raw(a.slave, false), 0) << "forgotten after the restore";
}

TEST(Terminal, SingleKeysWithAndWithoutEcho) {
  pty p;
  NEED_PTY(p);
  struct termios before = p.mode();
  ASSERT_TRUE(before.c_lflag & ECHO);
  EXPECT_EQ(platform::term_key_waiting(p.slave), 0);
  p.type("k");  // no line end: a line read would still wait
  EXPECT_EQ(key_waiting_soon(p.slave), 1);
  EXPECT_TRUE(same_mode(p.mode(), before));
  EXPECT_EQ(platform::term_read_key(p.slave, false), 'k');
  EXPECT_TRUE(same_mode(p.mode(), before));
  p.drain_echo();

  for (bool echo : {false, true}) {
    SCOPED_TRACE(echo);
    std::thread typist([&] { p.type_once_keys_are_read(echo ? "e" : "n"); });
    EXPECT_EQ(platform::term_read_key(p.slave, echo), echo ? 'e' : 'n');
    typist.join();
    EXPECT_TRUE(same_mode(p.mode(), before));
    if (echo) {
      ASSERT_EQ(platform::wait_ready(p.master, platform::poll_read, 2000), 1);
      char c = 0;
      EXPECT_EQ(platform::fd_read(p.master, &c, 1), 1);
      EXPECT_EQ(c, 'e') << "echoed";
    } else {
      EXPECT_EQ(platform::wait_ready(p.master, platform::poll_read, 100), 0) << "nothing echoed";
    }
  }

  p.type("\xe9");
  EXPECT_EQ(platform::term_read_key(p.slave, false), 0xe9) << "a byte above 127 is not negative";
}

TEST(Terminal, OtherDescriptorsAreRefused) {
  int fds[2];
  ASSERT_EQ(platform::pipe_create(fds), 0);
  platform::fd_write(fds[1], "x", 1);
  EXPECT_EQ(platform::is_terminal(fds[0]), 0);
  for (int raw : {1, 0}) {
    errno = 0;
    EXPECT_EQ(platform::term_set_raw(fds[0], raw), -1);
    EXPECT_EQ(errno, ENOTTY);
  }
  errno = 0;
  EXPECT_EQ(platform::term_read_key(fds[0], false), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(platform::term_key_waiting(fds[0]), -1);
  char c;
  EXPECT_EQ(platform::fd_read(fds[0], &c, 1), 1) << "the byte was left alone";
  close(fds[0]);
  close(fds[1]);
}
