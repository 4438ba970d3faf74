// write, writes and stop on the standard streams and other plain streams.
#include <cstdio>

#include "vm/builtins/routines.h"
#include "vm/interp/threads.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/vmexit.h"

namespace {

// Writes the string's bytes: RC_OK, or RC_FAIL when the write failed.
int write_qual(FILE *f, const descrip &d) {
  word n = str_len(d);
  if (n <= 0) return RC_OK;
  return fwrite(str_loc(d), 1, static_cast<size_t>(n), f) == static_cast<size_t>(n) ? RC_OK : RC_FAIL;
}

bool is_plain(const b_fileblk *f) {
  return !(f->status & (FS_GZIP | FS_SOCKET | FS_MESSAGE | FS_CHILD | FS_DBM | FS_ODBC));
}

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
  int idx = 0;   // 0: the starting file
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

// Ends the line on f: 0, or the error number to raise (after releasing).
int end_line(b_fileblk *f, bool newline) {
  if (!is_plain(f)) return 0;  // only plain streams exist so far
  if (newline) putc('\n', f->fd.fp);
  if (ferror(f->fd.fp)) return 214;
  fflush(f->fd.fp);
  return 0;
}

// Releases the current file's mutex, then raises error n on value v.
int fail_with(current_file &cf, int n, dptr v) {
  cf.unlock();
  return rt_raise(n, v);
}

// The common body: lines = true for write and stop. The current file's
// mutex is held from the moment the file becomes current until the call
// moves to another file or ends, and released on every path.
int do_write(int nargs, dptr args, b_fileblk *start, bool lines) {
  current_file cf{start, args};
  if (nargs == 0 || args[1].dword != D_File) {
    cf.lock();
    if (!(cf.get()->status & FS_WRITE)) return fail_with(cf, 213, nullptr);
  }
  for (int i = 1; i <= nargs; i++) {
    dptr a = &args[i];
    if (a->dword == D_File) {
      if (i > 1 && lines) {
        if (int e = end_line(cf.get(), true)) return fail_with(cf, e, nullptr);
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
    descrip s;
    if (!def_tstr(buf, a, const_cast<dptr>(&emptystr), &s)) return fail_with(cf, 109, a);
    b_fileblk *f = cf.get();
    if (!is_plain(f)) return fail_with(cf, 174, a);
    if (write_qual(f->fd.fp, s) != RC_OK) return fail_with(cf, 214, a);
  }
  if (int e = end_line(cf.get(), lines)) return fail_with(cf, e, nullptr);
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
  if (do_write(nargs, args, &cur_program->k_errout, true) != A_Continue) return A_Resume;
  c_exit(1);
}

}  // extern "C"
