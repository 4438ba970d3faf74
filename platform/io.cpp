// Descriptors on Linux: fstat, read/write with EINTR retries, dup3, pipe2,
// O_NONBLOCK, FIONREAD and poll(2).
#include "platform/io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/machine.h"

namespace platform {

// Wraps descriptor calls and repeats reads, writes, duplications and polls that a signal
// interrupts. fd_info sorts a descriptor by its stat mode, asks isatty to tell a terminal from
// another character device, and sets a size only for a regular file. Waiting runs through
// poll_wait, which measures its time limit with monotonic_ms and also serves wait_ready.
bool fd_info(int fd, fd_facts &out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  out = fd_facts{};
  if (S_ISREG(st.st_mode)) {
    out.type = fd_type::regular;
    out.size = st.st_size;
  } else if (S_ISDIR(st.st_mode)) {
    out.type = fd_type::directory;
  } else if (S_ISFIFO(st.st_mode)) {
    out.type = fd_type::pipe;
  } else if (S_ISSOCK(st.st_mode)) {
    out.type = fd_type::socket;
  } else if (S_ISCHR(st.st_mode)) {
    out.type = isatty(fd) ? fd_type::terminal : fd_type::device;
  } else if (S_ISBLK(st.st_mode)) {
    out.type = fd_type::device;
  }
  return true;
}

long fd_read(int fd, void *buf, size_t n) {
  for (;;) {
    ssize_t got = read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

long fd_write(int fd, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t put = write(fd, p + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      // Progress wins over the error: if 100 of 300 bytes went out before the failure, the answer
      // is 100, so callers must compare the count with n.
      return done > 0 ? static_cast<long>(done) : -1;
    }
    done += static_cast<size_t>(put);
  }
  return static_cast<long>(done);
}

int fd_close(int fd) {
  // Linux releases the descriptor even when close is interrupted, so it is
  // never retried (a retry could close a descriptor another thread opened).
  int rc = close(fd);
  if (rc != 0 && errno == EINTR) return 0;
  return rc;
}

int fd_duplicate(int from, int to) {
  if (from == to) {
    // dup3 refuses equal descriptors; the copy is the descriptor itself.
    return fcntl(from, F_GETFD) < 0 ? -1 : to;
  }
  for (;;) {
    // dup3 sets the flag in the same step as the copy, so a program started by another thread
    // cannot inherit the descriptor in between.
    int rc = dup3(from, to, to > 2 ? O_CLOEXEC : 0);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

int pipe_create(int fds[2]) { return pipe2(fds, O_CLOEXEC); }

int fd_set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  int want = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (want == flags) return 0;
  return fcntl(fd, F_SETFL, want) == 0 ? 0 : -1;
}

long fd_bytes_waiting(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

int poll_wait(poll_item *items, size_t n, int timeout_ms) {
  std::vector<struct pollfd> fds(n);
  for (size_t i = 0; i < n; i++) {
    items[i].ready = 0;
    fds[i].fd = items[i].fd;
    fds[i].events = static_cast<short>(((items[i].want & poll_read) ? POLLIN : 0) |
                                       ((items[i].want & poll_write) ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  // A fixed deadline keeps repeated signals from stretching the wait: with 500 ms asked and an
  // interruption after 200, the next poll gets 300. Zero and negative time-outs reach poll
  // unchanged.
  int64_t deadline = timeout_ms > 0 ? monotonic_ms() + timeout_ms : 0;
  int wait = timeout_ms;
  int rc;
  for (;;) {
    rc = poll(fds.data(), n, wait);
    if (rc >= 0 || errno != EINTR) break;
    if (timeout_ms > 0) {
      int64_t left = deadline - monotonic_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
  }
  if (rc <= 0) return rc;
  int count = 0;
  for (size_t i = 0; i < n; i++) {
    short r = fds[i].revents;
    if (r == 0 || items[i].fd < 0) continue;
    unsigned got = 0;
    if (r & POLLIN) got |= poll_read;
    if (r & POLLOUT) got |= poll_write;
    // poll reports these without being asked. An item that wants poll_read and sees a hang-up gets
    // poll_read and poll_error, so a caller that tests only for poll_read still goes on to read.
    if (r & (POLLERR | POLLHUP | POLLNVAL))
      got |= poll_error | (items[i].want & (poll_read | poll_write));
    items[i].ready = got;
    if (got) count++;
  }
  return count;
}

// The item's ready bits are dropped here, so an answer of 1 can also stand for a hang-up or an
// error.
int wait_ready(int fd, unsigned want, int timeout_ms) {
  poll_item it{fd, want, 0};
  return poll_wait(&it, 1, timeout_ms);
}

}  // namespace platform
