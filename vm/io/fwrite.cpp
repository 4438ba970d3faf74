// write, writes and stop on the standard streams and other plain streams.
#include <cstdio>

#include "vm/builtins/routines.h"
#include "vm/interp/pstate.h"
#include "vm/interp/vmexit.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"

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

// Ends the line on f: 0, or the error raised (after which the caller fails).
int end_line(b_fileblk *f, bool newline) {
  if (!is_plain(f)) return 0;  // only plain streams exist so far
  if (newline) putc('\n', f->fd.fp);
  if (ferror(f->fd.fp)) {
    err_msg(214, nullptr);
    return 1;
  }
  fflush(f->fd.fp);
  return 0;
}

// The common body: lines = true for write and stop.
int do_write(int nargs, dptr args, b_fileblk *start, bool lines) {
  b_fileblk *f = start;
  if (nargs == 0 || args[1].dword != D_File) {
    if (!(f->status & FS_WRITE)) {
      err_msg(213, nullptr);
      return A_Resume;
    }
  }
  for (int i = 1; i <= nargs; i++) {
    dptr a = &args[i];
    if (a->dword == D_File) {
      b_fileblk *nf = &a->vword.bptr->file;
      if (i > 1 && lines && end_line(f, true)) return A_Resume;
      if (!(nf->status & FS_WRITE)) {
        err_msg(213, a);
        return A_Resume;
      }
      if (nf->status & (FS_DBM | FS_ODBC)) {
        err_msg(174, a);
        return A_Resume;
      }
      f = nf;
      continue;
    }
    char buf[MaxCvtLen];
    descrip s;
    if (!def_tstr(buf, a, const_cast<dptr>(&emptystr), &s)) {
      err_msg(109, a);
      return A_Resume;
    }
    if (!is_plain(f)) {
      err_msg(174, a);
      return A_Resume;
    }
    if (write_qual(f->fd.fp, s) != RC_OK) {
      err_msg(214, a);
      return A_Resume;
    }
  }
  if (end_line(f, lines)) return A_Resume;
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
