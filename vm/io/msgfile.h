// Messaging files: a file value opened on a URL with the mode letter m.
// Reading an http URL fetches the document, a finger URL the finger answer,
// a pop URL gives access to a mailbox, and writing to a mailto URL sends a
// mail. What the operators and built-ins of other files use of them.
#pragma once
#include "vm/values/descrip.h"

struct b_fileblk;

extern "C" {

// True for a messaging file on a pop URL.
bool msg_file_is_pop(const b_fileblk *f);
// f[name]: the reply's code ("code", "Status-Code"), its text ("message",
// "Reason-Phrase"), a POP message (a name starting with a digit), or a
// header value. name is a C string. A_Continue with *out, A_Resume, or an
// error raised.
int msg_file_subscript(dptr f, const char *name, dptr out);
// !f: the messages of a POP file, else the lines of the reply (a
// generator; a[0] the result slot, fd the file, tended by the caller).
int msg_file_elements(dptr a, dptr fd);
// get(f) and pop(f): takes message 1 of a POP file and deletes it.
int msg_file_get(dptr a);
// delete(f, k...): deletes the k-th message not yet deleted of a POP file.
int msg_file_delete(int nargs, dptr a);
// key(f): "Status-Code", "Reason-Phrase" and the header names (a
// generator).
int msg_file_key(dptr a);
// The descriptor of the file's connection, or -1; buffered: bytes read
// ahead wait for the program.
int msg_file_fd(const b_fileblk *f, bool *buffered);
// Moves up to n of the bytes that the file's connection read ahead into
// buf (they come before what waits on its socket); the count moved, 0 when
// none wait or the stream is in use.
size_t msg_take_readahead(const b_fileblk *f, char *buf, size_t n);

}  // extern "C"
