// The socket layer's shared pieces: the destinations of datagram sockets,
// the bytes read ahead of a line (pushback), the address texts, the waits,
// and the registry of listening sockets. Every table here is guarded by the
// sockets mutex (MtxSockets) while threads are in use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/sockets.h"
#include "vm/values/descrip.h"

namespace vmsock {

// Moves a socket that landed on a standard descriptor (0-2) above 2, so
// that 0 never stands for a socket; answers the socket, or -1.
int lift(int s);

// The parts of an address text host:port (with an optional user@ prefix
// before the host). Answers 0, or an errno value: EINVAL for a text over
// 511 characters or a bad prefix, ENXIO for a port that is not all digits
// in 1-65535; -1 when there is no ':' at all.
struct address_parts {
  char host[512];
  char port[16];
  char prefix[65];
};
int split_address(const char *text, size_t len, bool need_port, address_parts &out);

// Resolves outside the running count; 0, or records the resolver's error
// (or ENXIO) and answers -1.
int resolve(const char *host, const char *port, platform::sock_kind kind,
            platform::sock_family family, std::vector<platform::sock_address> &out);

// Waits until s can be read: 1 readable, 0 after timeout_ms (errno
// ETIMEDOUT; negative: no limit), -1 on error. Outside the running count.
int wait_readable(int s, int timeout_ms);

// The destination of a datagram or raw client socket.
void dest_set(int s, const platform::sock_address &a);
bool dest_get(int s, platform::sock_address &a);

// Pushback: bytes read ahead of a socket's next read.
size_t pushback_read(int s, char *dst, size_t n, bool line);
bool pushback_unread(int s, const char *p, size_t n);
bool pushback_pending(int s);

// Sends all n bytes (copied out of the regions by the caller), retrying
// after EINTR and short counts; a datagram socket sends one datagram to its
// destination (EDESTADDRREQ without one). 0, or an errno value.
int send_all(int s, const char *p, size_t n);

// Closes s and forgets what the layer keeps for it (errno is kept).
void forget(int s);

// Numeric texts of the two ends: "prefix:host:port" and "host:port".
int peer_name(int s, const char *prefix, char *buf, int size);
int local_name(int s, char *buf, int size);

// The listener registry.
uint64_t next_token();
int close_check(int s);
int64_t shared_mutex(int s, int64_t mutex_id);
uint64_t listener_token(int s);
// Opens a server socket: the accepted connection (accept mode: stream
// without listen_only), else the listening or datagram socket; 0 on
// failure with errno (or the pending error) recorded.
int server_open(const char *addr, size_t len, platform::sock_kind kind, bool listen_only,
                platform::sock_family family, dptr args, int nargs);
// select's accepting step on a listening file: the accepted connection, or
// -1.
int accept_on(int listener);
// select's accepting step with the listening file's token: the accepted
// connection, or -1 (the row is gone, or accept failed); then the file
// gives up its hold with accept_hand_over.
int select_accept(int listener, uint64_t token);
void accept_hand_over(int listener, uint64_t token);

// Attributes (name=value texts among the extra arguments of open, args[0]
// the time-out's place).
// True when one of them names a settable attribute.
bool has_settable(dptr args, int n);
// The protocol of a raw socket: 1 found, 0 none, -1 a bad value (recorded).
int opt_proto(dptr args, int n, int *proto);
void note_proto(int s, int proto);
// Applies the attributes of one pass (first: before binding or
// connecting), joining the default group (with its source) in the second
// pass; 1, or 0 with the cause recorded.
int apply_attrs(int s, bool first, dptr args, int n, const char *group, const char *source);
// The value of one attribute into *out (a text in buf, 64 bytes): -7 a
// value, -5 none, -8 a bad name.
int attr_value(int s, const char *name, dptr out, char *buf);
void forget_attrs(int s);

}  // namespace vmsock
