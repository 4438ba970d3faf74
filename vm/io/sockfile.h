// What the message operators and send() use of socket files.
#pragma once
#include <cstddef>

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
// True when the socket file is a stream (connection or listener).
bool sock_file_is_stream(const b_fileblk *f);
}

extern "C" {
// f[name] of a socket file: A_Continue with the value, A_Resume when it has
// none, or an error raised (1310 for an unknown name).
int sock_attr_lookup(dptr f, dptr name, dptr out);
// key(f): from position pos, the next attribute name with a value into
// *out and its position + 1; 0 at the end, -1 without room.
int sock_attr_next(dptr f, int pos, dptr out);
}
