// seek, where and flush: positions and flushing of C streams and gzip files.
#include <zlib.h>

#include <cerrno>
#include <cstdio>

#include "vm/builtins/routines.h"
#include "vm/io/fileio.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/mutexes.h"

extern "C" {

// seek(f, i): i > 0 is byte i - 1 from the start; i <= 0 is i bytes from
// the end (0: the end). Answers f.
int f_seek(dptr a) {
  if (a[1].dword != D_File) return rt_raise(105, &a[1]);
  int64_t i;
  if (!def_c_int(&a[2], 1, &i)) return rt_raise(101, &a[2]);
  b_fileblk *f = &a[1].vword.bptr->file;
  if (!(f->status & (FS_READ | FS_WRITE)) || f->fd.ptr == nullptr) {
    set_errnum(214);
    return A_Resume;
  }
  if (f->status & FS_DIR) {
    set_errnum(174);
    return A_Resume;
  }
  a[0] = a[1];
  if (f->status & FS_GZIP) {
    if (i < 1) {
      set_errnum(214);
      return A_Resume;
    }
    gzFile gz = static_cast<gzFile>(f->fd.ptr);
    if (gzseek(gz, static_cast<z_off_t>(i - 1), SEEK_SET) < 0) {
      if (!gzeof(gz)) set_file_error(gz);
      return A_Resume;
    }
    return A_Continue;
  }
  if (!vmio::is_stdfile(f)) {
    set_errnum(174);
    return A_Resume;
  }
  int rc = i > 0 ? fseeko(f->fd.fp, static_cast<off_t>(i - 1), SEEK_SET)
                 : fseeko(f->fd.fp, static_cast<off_t>(i), SEEK_END);
  if (rc != 0) {
    set_syserror(errno);
    return A_Resume;
  }
  return A_Continue;
}

// where(f): the position of the next byte, counting from 1.
int f_where(dptr a) {
  if (a[1].dword != D_File) return rt_raise(105, &a[1]);
  b_fileblk *f = &a[1].vword.bptr->file;
  if (!(f->status & (FS_READ | FS_WRITE)) || f->fd.ptr == nullptr) {
    set_errnum(212);
    return A_Resume;
  }
  if (!vmio::is_stdfile(f)) {
    set_errnum(174);
    return A_Resume;
  }
  off_t at = ftello(f->fd.fp);
  if (at < 0) {
    set_syserror(errno);
    return A_Resume;
  }
  a[0] = mk_int(static_cast<int64_t>(at) + 1);
  return A_Continue;
}

// flush(f): writes out what the stream holds. Answers f.
int f_flush(dptr a) {
  if (a[1].dword != D_File) return rt_raise(105, &a[1]);
  b_fileblk *f = &a[1].vword.bptr->file;
  a[0] = a[1];
  if ((f->status & (FS_READ | FS_WRITE)) && f->fd.ptr != nullptr && vmio::is_stdfile(f)) {
    FILE *fp = f->fd.fp;
    leave_running();
    fflush(fp);
    rejoin_running();
  }
  return A_Continue;
}

}  // extern "C"
