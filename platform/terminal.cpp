// Terminal modes on Linux: termios, with the saved modes in a small table.
#include "platform/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/io.h"

namespace platform {

namespace {
struct saved_mode {
  int fd;
  struct termios mode;
};
std::mutex saved_lock;
std::vector<saved_mode> &saved() {
  static std::vector<saved_mode> v;
  return v;
}

int get_mode(int fd, struct termios &t) {
  if (tcgetattr(fd, &t) == 0) return 0;
  if (errno == EINVAL) errno = ENOTTY;
  return -1;
}

int set_mode(int fd, const struct termios &t) {
  for (;;) {
    if (tcsetattr(fd, TCSANOW, &t) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Single keys: no line editing, each byte as it comes. The signal keys
// keep working.
void key_mode(struct termios &t, bool echo) {
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  if (echo) t.c_lflag |= ECHO;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}
}  // namespace

int is_terminal(int fd) { return isatty(fd) ? 1 : 0; }

int term_set_raw(int fd, bool raw) {
  struct termios now;
  if (get_mode(fd, now) != 0) return -1;
  std::lock_guard<std::mutex> hold(saved_lock);
  auto &v = saved();
  size_t i = 0;
  while (i < v.size() && v[i].fd != fd) i++;
  if (!raw) {
    if (i == v.size()) return 0;
    if (set_mode(fd, v[i].mode) != 0) return -1;
    v.erase(v.begin() + static_cast<long>(i));
    return 0;
  }
  struct termios t = i < v.size() ? v[i].mode : now;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_oflag |= OPOST;
  if (set_mode(fd, t) != 0) return -1;
  if (i == v.size()) v.push_back({fd, now});
  return 0;
}

void term_restore_all() {
  std::lock_guard<std::mutex> hold(saved_lock);
  for (const saved_mode &s : saved()) set_mode(s.fd, s.mode);
  saved().clear();
}

int term_read_key(int fd, bool echo, void (*interrupted)()) {
  struct termios now;
  if (get_mode(fd, now) != 0) return -1;
  struct termios t = now;
  key_mode(t, echo);
  if (set_mode(fd, t) != 0) return -1;
  if (interrupted) {
    // poll, unlike a read, is not restarted after a catcher has run.
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) interrupted();
  }
  unsigned char c;
  long got = fd_read(fd, &c, 1);
  int e = errno;
  set_mode(fd, now);
  errno = e;
  return got == 1 ? c : -1;
}

int term_key_waiting(int fd) {
  struct termios now;
  if (get_mode(fd, now) != 0) return -1;
  // With line editing on, a key typed without its line's end is not yet
  // readable; look with it off for a moment.
  bool line = now.c_lflag & ICANON;
  if (line) {
    struct termios t = now;
    key_mode(t, now.c_lflag & ECHO);
    t.c_cc[VMIN] = 0;
    if (set_mode(fd, t) != 0) return -1;
  }
  long n = fd_bytes_waiting(fd);
  if (line) set_mode(fd, now);
  return n > 0 ? 1 : 0;
}

}  // namespace platform
