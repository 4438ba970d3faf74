// What the input/output routines share: the kinds of file values, the
// gathering buffer, the two-way pipe record, the line reader of every kind,
// the low-level read, the exit clean-ups of temporary listings and gzip
// streams, and the seams through which sockets and messaging files plug in.
//
// The line and block readers block (terminals, pipes, directories): they run
// outside the count of running threads and touch nothing of the virtual
// machine meanwhile (only the stream and the C buffer). A caller that needs
// the file block afterwards reads it again from its descriptor, which a
// collection keeps up to date.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vm/values/descrip.h"
#include "vm/values/pstate.h"

struct b_fileblk;

namespace vmio {

// Before a read from fp that may block: when its buffer holds nothing,
// waits until the descriptor can be read, so that the handlers of signals
// that come meanwhile run at once rather than after the read. Inside the
// blocking-call bracket.
void await_stream(FILE *fp);
// The same for a descriptor read without a C stream.
void await_fd(int fd);

// A growing byte buffer on the C heap; never lives across a suspension.
struct bytes {
  char *p = nullptr;
  size_t n = 0, cap = 0;
  bytes() = default;
  bytes(const bytes &) = delete;
  bytes &operator=(const bytes &) = delete;
  ~bytes();
  bool reserve(size_t more);
  bool push(char c) {
    if (n == cap && !reserve(1)) return false;
    p[n++] = c;
    return true;
  }
  bool append(const char *s, size_t k);
};

// The parent's side of a two-way pipe: the child's id, the descriptor its
// output and error are read from, the one its input is written to, and the
// bytes read from the child but not yet taken.
struct child_pipe {
  int pid;
  int read_fd;
  int write_fd;
  size_t pos, len;
  char buf[4096];
};

// The file block a descriptor stands for: null means &input.
inline b_fileblk *file_of(dptr d) {
  if (is_null(*d)) return &cur_program->k_input;
  return &d->vword.bptr->file;
}

// True for the three standard files and for every file held as a C stream
// (plain files, one-way pipes, listings).
bool is_stdfile(const b_fileblk *f);

// The answer of the line reader.
enum line_rc : int {
  LR_Line,    // a line is in the buffer (without its end)
  LR_End,     // the end: no line
  LR_Error,   // a read error (errno value in *err)
  LR_NoRoom,  // the buffer could not grow
};
// Reads the next line of the file that d stands for (a plain file, a
// one-way pipe, a listing, a directory, a gzip file or a two-way pipe) into
// b. Runs outside the running count. A reading pipe that reaches its end is
// closed, and its status becomes FS_PIPE alone; its token word keeps what
// close will answer: the command's exit status + 1, or minus the errno of a
// failed wait.
line_rc read_line(dptr d, bytes &b, int *err);

// Makes *out a new string of the bytes: true, or false with the pending
// storage error.
bool to_string(const bytes &b, dptr out);

// Reads from f past its C stream: n > 0 at most n bytes (waiting for them);
// n <= 0 all that can be read now without waiting (a two-way pipe's
// read-ahead first). Answers 1 with the string in *result; 0 at the end
// (before any byte) or after a failed read (&errno set); -1 with error 174
// (a file without a descriptor) or 306 pending.
int raw_read(dptr f, int64_t n, dptr result);

// Registers a new listing file for the exit clean-up (false: no memory).
bool tmpfile_add(FILE *f, const char *path);
// The program closed a stream: when it is a listing, the clean-up only
// removes the file.
void tmpfile_closed(FILE *f);
// The same for gzip streams, which the exit clean-up closes (a gzip stream
// left open would lose its last block).
bool gzfile_add(void *gz);
void gzfile_closed(void *gz);
// True when a gzip stream met damaged data, a cut-short end or a failed
// read.
bool gz_damaged(void *gz);
// Raises 214 on the gzip file fd that gz_damaged finds; when the error
// becomes failure, &errortext is the compression library's account of it.
// Answers A_Resume.
int gz_failed(dptr fd);

}  // namespace vmio

extern "C" {

// Deletes the temporary listing files (closing those still open) and
// closes the gzip streams still open; run once by c_exit.
void tmpfiles_cleanup();

// The kinds that other layers build: sockets and messaging files. A null
// row, or a null operation, means the layer is absent, and the operation
// raises 121 on the file.
struct io_kind_seam {
  // open(name, mode, more...): args[1..nargs] as open got them, flags the
  // status bits of the mode letters; A_Continue with the file in args[0],
  // or A_Resume.
  int (*open)(int nargs, dptr args, word flags);
  // close(f): A_Continue with the result in args[0], or A_Resume.
  int (*close)(dptr args);
  // read(f) and reads(f, i): A_Continue with the string in args[0], or A_Resume.
  int (*read)(dptr args);
  int (*reads)(dptr args, int64_t i);
  // Writes n bytes of s to the file; with s null, the line end. A_Continue,
  // or A_Resume after raising or failing.
  int (*write)(b_fileblk *f, const char *s, size_t n);
};
enum io_seam_kind : int { IO_Socket, IO_Message, IO_NumSeams };
void io_set_kind_seam(io_seam_kind k, const io_kind_seam *s);
const io_kind_seam *io_kind_seam_of(io_seam_kind k);

// Reads count items of item bytes from a gzip stream into dest, in pieces,
// until all are read or the stream ends; answers the number of whole items
// read (loading a compressed program image).
uword gz_readlong(void *dest, uword item, uword count, void *gz);

// The element generator over a file (its lines, or a directory's entries):
// a[0] the result slot, fd the file (tended by the caller).
int file_elements(dptr a, dptr fd);

}  // extern "C"
