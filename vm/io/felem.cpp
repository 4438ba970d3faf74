// The element generator over a file: its lines (a directory: its entries),
// read one at a time from the file's own position, so that a later read
// goes on after the lines produced.
#include <cerrno>

#include "vm/io/dbmfile.h"
#include "vm/io/fileio.h"
#include "vm/io/msgfile.h"
#include "vm/values/errors.h"
#include "vm/values/rtentry.h"

// The values of a dbm file, in the database's order of keys.
static int dbm_elements(dptr a, dptr fd) {
  std::string k;
  for (int r = vmio::dbm_nextkey(vmio::dbm_of(vmio::file_of(fd)), nullptr, &k); r == 1;) {
    {
      std::string v;
      vmio::dbm_file *db = vmio::dbm_of(vmio::file_of(fd));
      if (db == nullptr) return A_Resume;
      int got = vmio::dbm_fetch(db, k, &v);
      if (got < 0) return rt_raise(306, nullptr);
      if (got == 1 && !vmio::new_str(v, &a[0])) return rt_raise(0, nullptr);
      if (got == 1) {
        int rc = rt_suspend(a, G_Osusp);
        if (rc != A_Resume) return rc;
      }
    }
    vmio::dbm_file *db = vmio::dbm_of(vmio::file_of(fd));
    if (db == nullptr) return A_Resume;
    r = vmio::dbm_nextkey(db, &k, &k);
  }
  return A_Resume;
}

extern "C" int file_elements(dptr a, dptr fd) {
  if (vmio::file_of(fd)->status & FS_DBM) return dbm_elements(a, fd);
  if (!(vmio::file_of(fd)->status & FS_READ)) return rt_raise(212, fd);
  if (vmio::file_of(fd)->status & FS_MESSAGE) return msg_file_elements(a, fd);
  for (;;) {
    b_fileblk *f = vmio::file_of(fd);
    if (f->status & (FS_DBM | FS_ODBC | FS_SOCKET | FS_MESSAGE)) return rt_raise(121, fd);
    if (!(f->status & FS_READ)) return A_Resume;  // a pipe closed at its end
    int rc;
    {
      // The buffer is gone before the generator suspends.
      vmio::bytes b;
      int err = 0;
      switch (vmio::read_line(fd, b, &err)) {
        case vmio::LR_Line:
          if (!vmio::to_string(b, &a[0])) return rt_raise(0, nullptr);
          break;
        case vmio::LR_NoRoom: return rt_raise(306, nullptr);
        case vmio::LR_Error:
          if (vmio::file_of(fd)->status & FS_GZIP) return vmio::gz_failed(fd);
          set_syserror(err);
          return A_Resume;
        default: return A_Resume;
      }
    }
    rc = rt_suspend(a, G_Osusp);
    if (rc != A_Resume) return rc;
  }
}
