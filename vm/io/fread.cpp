// read and reads on plain streams (the standard files and other files held
// as a C stream). The bytes are gathered in a growing C buffer and copied
// into the string region in one allocation, so no partial result has to be
// kept across a collection.
//
// Reading may block (a terminal, a pipe): the reads run inside the
// blocking-call bracket, outside the count of running threads, so that
// another thread can collect meanwhile. Inside the bracket nothing of the
// virtual machine is touched: the stream and the C buffer are all the loop
// uses; the file block (which a collection may move) is read before it and
// the arguments stay in the argument area. Reads take no file mutex.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/io.h"
#include "vm/builtins/routines.h"
#include "vm/interp/threads.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"

namespace {

// A growing byte buffer on the C heap.
struct bytes {
  char *p = nullptr;
  size_t n = 0, cap = 0;
  ~bytes() { free(p); }
  bool reserve(size_t more) {
    if (cap - n >= more) return true;
    size_t want = cap ? cap : 512;
    while (want - n < more) {
      if (want > SIZE_MAX / 2) return false;
      want *= 2;
    }
    char *q = static_cast<char *>(realloc(p, want));
    if (!q) return false;
    p = q;
    cap = want;
    return true;
  }
  bool push(char c) {
    if (!reserve(1)) return false;
    p[n++] = c;
    return true;
  }
};

// The file argument: null means &input. nullptr after an error.
b_fileblk *file_arg(dptr a) {
  if (is_null(*a)) return &cur_program->k_input;
  if (a->dword != D_File) {
    err_msg(105, a);
    return nullptr;
  }
  return &a->vword.bptr->file;
}

bool not_plain(const b_fileblk *f) {
  return f->status & (FS_GZIP | FS_SOCKET | FS_MESSAGE | FS_CHILD | FS_DBM | FS_ODBC | FS_DIR);
}

// Makes a[0] the string of the gathered bytes: A_Continue, or A_Resume after
// the pending storage error.
int answer(dptr a, const bytes &b) {
  char *s = rt().new_string(b.p, static_cast<word>(b.n));
  if (!s && b.n) return rt_raise(0, nullptr);
  a[0] = mk_str(s, static_cast<word>(b.n));
  return A_Continue;
}

int no_room() {
  return rt_raise(306, nullptr);
}

}  // namespace

extern "C" {

// read(f): the next line without its terminator (a newline; in translated
// mode also a carriage return, with a newline right after it); a last line
// without a newline is still a line; fails at the end of the file.
int f_read(dptr a) {
  b_fileblk *f = file_arg(&a[1]);
  if (!f) return A_Resume;
  if (!(f->status & FS_READ)) {
    if (f->status == FS_PIPE) return A_Resume;
    return rt_raise(212, &a[1]);
  }
  if (f->status & (FS_DBM | FS_ODBC)) return rt_raise(174, &a[1]);
  if (not_plain(f) || !f->fd.fp) {
    return rt_raise(174, &a[1]);  // only plain streams are read in this build
  }
  FILE *fp = f->fd.fp;
  bool untrans = f->status & FS_UNTRANS;
  bytes b;
  bool any = false, full = false;
  leave_running();
  for (;;) {
    int c = getc(fp);
    if (c == EOF) break;
    any = true;
    if (c == '\n') break;
    if (c == '\r' && !untrans) {
      int d = getc(fp);
      if (d != '\n' && d != EOF) ungetc(d, fp);
      break;
    }
    if (!b.push(static_cast<char>(c))) {
      full = true;
      break;
    }
  }
  int read_errno = errno;  // before rejoining, which may wait
  rejoin_running();
  if (full) return no_room();
  if (!any) {
    if (ferror(fp)) set_syserror(read_errno);
    clearerr(fp);
    return A_Resume;
  }
  return answer(a, b);
}

// reads(f, i): at most i bytes (default 1); -1 reads all that remains.
// Fails at the end of the file.
int f_reads(dptr a) {
  b_fileblk *f = file_arg(&a[1]);
  if (!f) return A_Resume;
  int64_t i;
  if (!def_c_int(&a[2], 1, &i)) return rt_raise(101, &a[2]);
  if (!(f->status & FS_READ)) return rt_raise(212, &a[1]);
  if (f->status & (FS_DBM | FS_ODBC)) return rt_raise(174, &a[1]);
  if (not_plain(f) || !f->fd.fp) return rt_raise(174, &a[1]);
  if (i == 0 || i < -1) return rt_raise(205, &a[2]);
  bool read_only = (f->status & ~FS_UNTRANS) == FS_READ;
  if (i == -1 && !read_only) return rt_raise(205, &a[2]);
  FILE *fp = f->fd.fp;
  bytes b;
  // At most this many bytes are read; -1: to the end of the file. For a
  // regular file the buffer is sized from what remains of it, so that a
  // large count does not reserve room that cannot be filled.
  int64_t want = i;
  size_t first = 512;
  platform::fd_facts st;
  if (platform::fd_info(fileno(fp), st) && st.type == platform::fd_type::regular) {
    long at = ftell(fp);
    int64_t left = st.size - (at > 0 ? at : 0);
    if (left < 0) left = 0;
    first = static_cast<size_t>(left) + 1;
  }
  if (want > 0 && static_cast<uint64_t>(want) < first) first = static_cast<size_t>(want);
  if (!b.reserve(first)) return no_room();
  bool full = false;
  leave_running();
  while (want < 0 || b.n < static_cast<size_t>(want)) {
    size_t room = b.cap - b.n;
    if (room == 0) {
      if (!b.reserve(b.cap)) {
        full = true;
        break;
      }
      room = b.cap - b.n;
    }
    if (want > 0 && room > static_cast<size_t>(want) - b.n) room = static_cast<size_t>(want) - b.n;
    size_t got = fread(b.p + b.n, 1, room, fp);
    b.n += got;
    if (got < room) break;
  }
  int read_errno = errno;  // before rejoining, which may wait
  rejoin_running();
  if (full) return no_room();
  if (b.n == 0) {
    if (ferror(fp)) set_syserror(read_errno);
    clearerr(fp);
    return A_Resume;
  }
  return answer(a, b);
}

}  // extern "C"
