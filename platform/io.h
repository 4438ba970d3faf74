// Descriptors: what they are, reading and writing them, copies, anonymous
// pipes, blocking mode, and waiting until one of several is ready.
//
// Every call survives interrupted system calls (EINTR): it goes on, and a
// wait goes on for the time that remains. Failures answer -1 (or false) with
// errno set, as the C library's own calls do.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// What an open descriptor is, and the size of a regular file (0 otherwise).
enum class fd_type { regular, directory, pipe, socket, terminal, device, other };
struct fd_facts {
  fd_type type = fd_type::other;
  int64_t size = 0;
};
// false (errno EBADF) when fd is not open.
bool fd_info(int fd, fd_facts &out);

// One read: the byte count, 0 at the end, -1 on failure.
long fd_read(int fd, void *buf, size_t n);
// Writes all n bytes unless a failure stops it: answers n, or the count
// written before the failure, or -1 when nothing could be written.
long fd_write(int fd, const void *buf, size_t n);
int fd_close(int fd);
// Makes `to` a copy of `from`, closing what `to` held. A copy onto a
// standard descriptor (0, 1, 2) is inherited by children; any other copy is
// close-on-exec. Answers to, or -1.
int fd_duplicate(int from, int to);
// An anonymous pipe, both ends close-on-exec: fds[0] reads, fds[1] writes.
int pipe_create(int fds[2]);
// Switches the descriptor between blocking and non-blocking use.
int fd_set_blocking(int fd, bool blocking);
// The bytes that can be read from fd now without waiting (a pipe, socket,
// terminal or regular file), or -1 when that cannot be asked.
long fd_bytes_waiting(int fd);

// Waiting for readiness. want and ready hold these bits.
enum : unsigned { poll_read = 1, poll_write = 2, poll_error = 4 };
struct poll_item {
  int fd;          // negative: the item is ignored
  unsigned want;   // poll_read and/or poll_write
  unsigned ready;  // set by poll_wait
};
// Waits until an item is ready for what it wants, or until timeout_ms has
// passed (negative: no limit; 0: only look). A hang-up or an error on a
// descriptor makes it ready for what it wants, with poll_error besides, so
// that the next read or write reports it. Answers the number of ready items,
// 0 when the time ran out, -1 on failure.
int poll_wait(poll_item *items, size_t n, int timeout_ms);
// The same for one descriptor: 1 ready, 0 time-out, -1 failure.
int wait_ready(int fd, unsigned want, int timeout_ms);

}  // namespace platform
