// What the message operators and send() use of socket files.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vm/values/descrip.h"

struct b_fileblk;

extern "C" {

// Writes n bytes (p null: a newline) to the socket file, all of them:
// A_Continue, or A_Resume with &errno set.
int sock_file_write(b_fileblk *f, const char *p, size_t n);
// The next line of the socket file f into *out; timeout_ms >= 0 waits at
// most that long, after which the partial line goes back and it fails with
// &errno ETIMEDOUT. A_Continue or A_Resume (or a raised error).
int sock_file_line(dptr f, dptr out, int timeout_ms);
// All the bytes waiting on the socket file now (read-ahead first); fails
// when there are none.
int sock_file_waiting(dptr f, dptr out);
// Sends one datagram to host:port (an empty host is localhost): 1, or 0
// with &errno set.
int sock_datagram_send(const char *addr, size_t len, const char *p, size_t n);

}  // extern "C"

extern "C" {
// f[name] of a socket file: A_Continue with the value, A_Resume when it has
// none, or an error raised (1310 for an unknown name).
int sock_attr_lookup(dptr f, dptr name, dptr out);
// key(f): from position pos, the next attribute name with a value into
// *out and its position + 1; 0 at the end, -1 without room.
int sock_attr_next(dptr f, int pos, dptr out);
}

extern "C" {
// receive(f, t) of a datagram or raw socket: a posix_message record in
// *out; t < 0 waits, t >= 0 waits at most t ms (then &errno ETIMEDOUT).
// Raises 171 on a stream socket.
int sock_file_receive(dptr f, int64_t t, dptr out);
// The low-level read of a socket (raw_read's answers).
int sock_raw_read(dptr f, int64_t n, dptr result);
// The descriptor select watches for a socket file (buffered: read-ahead
// is waiting), or -1.
int sock_file_fd(const b_fileblk *f, bool *buffered);
// select's accepting step: 1 when the listening file f became the accepted
// connection, 0 when f is no listener, -1 when it is to be left out.
int sock_select_accept(dptr f);
// gethost(f): the local end "host:port" of the socket.
int sock_file_gethost(dptr f, dptr out);
// Attrib(f, a...) of a socket file (a generator).
int sock_attrib(int nargs, dptr a);
}
