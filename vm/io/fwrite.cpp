// write, writes and stop on every kind of file: C streams (the standard
// files, plain files and one-way pipes), two-way pipes and gzip files;
// sockets and messaging files through their seams.
//
// A write may block (a pipe whose reader is slow, a terminal). When threads
// are in use it runs outside the count of running threads, so that a
// collection can go on meanwhile; the bytes are first copied out of the
// string region (which that collection may compact) in pieces, and the file
// block is read again from the argument area after every piece.
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vm/builtins/routines.h"
#include "vm/io/fileio.h"
#include "vm/services/threads.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

// The mutex of a file, when it has one of its own and threads are in use
// (files made before the thread layer started have none): -1 otherwise.
word file_mutex(const b_fileblk *f) {
  if (!threads_used || f->mutex_id < NumVmMutexes) return -1;
  return f->mutex_id;
}

// The file a write is on: the starting file (a standard file, which lives
// in the program state and never moves) or the file argument at index idx,
// read again after every lock, since the wait for a busy mutex may let
// another thread's collection move the block.
struct current_file {
  b_fileblk *start;
  dptr args;
  int idx = 0;  // 0: the starting file
  word mutex = -1;
  b_fileblk *get() const { return idx == 0 ? start : &args[idx].vword.bptr->file; }
  void lock() {
    mutex = file_mutex(get());
    if (mutex >= 0) mutex_lock(mutex);
  }
  void unlock() {
    if (mutex >= 0) mutex_unlock(mutex);
    mutex = -1;
  }
};

// Writes n bytes to the file's handle (a C stream, a two-way pipe or a gzip
// stream); answers false when the write failed.
bool put_bytes(word status, void *h, const char *s, size_t n) {
  if (n == 0) return true;
  if (status & FS_CHILD) {
    int fd = static_cast<vmio::child_pipe *>(h)->write_fd;
    while (n > 0) {
      ssize_t w = write(fd, s, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      s += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  if (status & FS_GZIP) {
    while (n > 0) {
      unsigned k = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
      if (gzwrite(static_cast<gzFile>(h), s, k) != static_cast<int>(k)) return false;
      s += k;
      n -= k;
    }
    return true;
  }
  return fwrite(s, 1, n, static_cast<FILE *>(h)) == n;
}

// Writes the bytes of the string in *d (tended or in the argument area, so
// a collection keeps it up to date) to the current file. Without threads
// the bytes go straight from the region; with threads, in copied pieces
// outside the running count.
bool write_string(current_file &cf, dptr d) {
  size_t n = static_cast<size_t>(str_len(*d));
  if (n == 0) return true;
  if (!threads_used) {
    b_fileblk *f = cf.get();
    return put_bytes(f->status, f->fd.ptr, str_loc(*d), n);
  }
  char piece[4096];  // small: a co-expression stack may be small
  for (size_t at = 0; at < n;) {
    size_t k = n - at < sizeof piece ? n - at : sizeof piece;
    memcpy(piece, str_loc(*d) + at, k);
    b_fileblk *f = cf.get();
    word status = f->status;
    void *h = f->fd.ptr;
    leave_running();
    bool ok = put_bytes(status, h, piece, k);
    rejoin_running();
    if (!ok) return false;
    at += k;
  }
  return true;
}

// Flushes a C stream, outside the running count when threads are in use.
bool flush_stream(FILE *fp) {
  leave_running();
  int rc = fflush(fp);
  rejoin_running();
  return rc == 0;
}

bool is_seam_kind(const b_fileblk *f) { return f->status & (FS_SOCKET | FS_MESSAGE); }

const io_kind_seam *seam_of(const b_fileblk *f) {
  return io_kind_seam_of((f->status & FS_SOCKET) ? IO_Socket : IO_Message);
}

// Ends the line on f (newline false: only the flush of a C stream):
// 0, -1 after a seam raised or failed, or the error number to raise.
int end_line(b_fileblk *f, bool newline) {
  if (is_seam_kind(f)) {
    if (!newline) return 0;
    const io_kind_seam *s = seam_of(f);
    if (!s->write) return 121;
    return s->write(f, nullptr, 0) == A_Continue ? 0 : -1;
  }
  word status = f->status;
  void *h = f->fd.ptr;
  if (status & (FS_CHILD | FS_GZIP)) {
    if (!newline) return 0;
    leave_running();
    bool ok = put_bytes(status, h, "\n", 1);
    rejoin_running();
    return ok ? 0 : 214;
  }
  FILE *fp = static_cast<FILE *>(h);
  if (newline) putc('\n', fp);
  if (ferror(fp)) return 214;
  flush_stream(fp);
  return 0;
}

// Releases the current file's mutex, then raises error n on value v.
int fail_with(current_file &cf, int n, dptr v) {
  cf.unlock();
  if (n < 0) return A_Resume;
  return rt_raise(n, v);
}

// stop() cannot hand a failed write back to its caller: a socket write that
// fails anywhere, or a message write of the closing newline, ends the
// program here.
void stop_write_failed(const b_fileblk *f, bool last) {
  if (f->status & FS_SOCKET) syserr("sock_write failed in stop()");
  if (last && (f->status & FS_MESSAGE)) syserr("tp_write failed in stop()");
}

// The common body: lines = true for write and stop. The current file's
// mutex is held from the moment the file becomes current until the call
// moves to another file or ends, and released on every path.
int do_write(int nargs, dptr args, b_fileblk *start, bool lines, bool stop = false) {
  current_file cf{start, args};
  if (nargs == 0 || args[1].dword != D_File) {
    cf.lock();
    if (!(cf.get()->status & FS_WRITE)) return fail_with(cf, 213, nullptr);
  }
  for (int i = 1; i <= nargs; i++) {
    dptr a = &args[i];
    if (a->dword == D_File) {
      if (i > 1 && lines) {
        if (int e = end_line(cf.get(), true)) {
          if (stop && e < 0) stop_write_failed(cf.get(), false);
          return fail_with(cf, e, nullptr);
        }
      }
      cf.unlock();
      b_fileblk *nf = &a->vword.bptr->file;
      if (!(nf->status & FS_WRITE)) return rt_raise(213, a);
      if (nf->status & (FS_DBM | FS_ODBC)) return rt_raise(174, a);
      cf.idx = i;
      cf.lock();
      continue;
    }
    char buf[MaxCvtLen];
    tended<1> s;
    if (!def_tstr(buf, a, const_cast<dptr>(&emptystr), &s[0])) return fail_with(cf, 109, a);
    b_fileblk *f = cf.get();
    if (f->fd.ptr == nullptr) return fail_with(cf, 213, a);
    if (is_seam_kind(f)) {
      const io_kind_seam *k = seam_of(f);
      if (!k->write) return fail_with(cf, 121, a);
      if (k->write(f, str_loc(s[0]), static_cast<size_t>(str_len(s[0]))) != A_Continue) {
        if (stop) stop_write_failed(f, false);
        return fail_with(cf, -1, a);
      }
      continue;
    }
    if (!write_string(cf, &s[0])) return fail_with(cf, 214, a);
  }
  if (int e = end_line(cf.get(), lines)) {
    if (stop && e < 0) stop_write_failed(cf.get(), true);
    return fail_with(cf, e, nullptr);
  }
  cf.unlock();
  args[0] = nargs > 0 ? args[nargs] : nulldesc;
  return A_Continue;
}

}  // namespace

extern "C" {

int f_write(int nargs, dptr args) { return do_write(nargs, args, &cur_program->k_output, true); }

int f_writes(int nargs, dptr args) { return do_write(nargs, args, &cur_program->k_output, false); }

int f_stop(int nargs, dptr args) {
  fflush(stdout);
  if (do_write(nargs, args, &cur_program->k_errout, true, true) != A_Continue) return A_Resume;
  c_exit(1);
}

}  // extern "C"
