// Shared argument and descriptor helpers of the system built-ins.
#include "vm/io/sysargs.h"

#include <cstdio>

#include "vm/io/fileio.h"
#include "vm/io/msgfile.h"
#include "vm/io/sockfile.h"
#include "vm/values/blocks.h"
#include "vm/values/cnv.h"
#include "vm/values/pstate.h"

// Finds the descriptor behind a file value and moves strings and integers between descriptors and
// C++. Kinds without a descriptor are refused before the required bits are tested, so a directory
// gives -1 whatever was required. Message and socket files are passed to their own modules, and
// the remaining ones are read as stdio streams.
extern "C" int file_fd(dptr d, word required) {
  b_fileblk *f = &d->vword.bptr->file;
  word st = f->status;
  if (st & (FS_CHILD | FS_DIR | FS_DBM | FS_GZIP | FS_ODBC)) return -1;
  if (required != 0 && !(st & required)) return -2;
  if (st & FS_MESSAGE) {
    bool buffered;
    return msg_file_fd(f, &buffered);
  }
  if (st & FS_SOCKET) {
    bool buffered;
    return sock_file_fd(f, &buffered);
  }
  if (f->fd.ptr == nullptr || !(st & (FS_READ | FS_WRITE))) return -1;
  return fileno(f->fd.fp);
}

namespace vmsys {

void set_errno(int e) { cur_tstate()->k_errno = mk_int(e); }

bool arg_string(dptr d, std::string &out) {
  // The argument slot itself is overwritten with the converted string.
  if (!rt().cnv_str(d, d)) return false;
  out.assign(str_loc(*d), static_cast<size_t>(str_len(*d)));
  return true;
}

bool arg_int(dptr d, int64_t &out) { return cnv_c_int(d, &out) != 0; }

bool new_text(const std::string &s, dptr out) {
  // An empty string uses the shared constant and needs no storage, so it cannot fail.
  if (s.empty()) {
    *out = emptystr;
    return true;
  }
  char *p = rt().new_string(s.data(), static_cast<word>(s.size()));
  if (!p) return false;
  *out = mk_str(p, static_cast<word>(s.size()));
  return true;
}

}  // namespace vmsys
