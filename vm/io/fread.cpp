// read and reads on every kind of file. The bytes are gathered in a growing
// C buffer and copied into the string region in one allocation, so no
// partial result has to be kept across a collection.
//
// Reading may block (a terminal, a pipe): the reads run inside the
// blocking-call bracket, outside the count of running threads, so that
// another thread can collect meanwhile. Inside the bracket nothing of the
// virtual machine is touched: the stream and the C buffer are all the loop
// uses; the file block (which a collection may move) is read before it and
// again after it from the argument area. Reads take no file mutex.
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/io.h"
#include "vm/builtins/routines.h"
#include "vm/io/fileio.h"
#include "vm/services/threads.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"

namespace {

using vmio::bytes;

// The file argument: null means &input. nullptr after an error.
b_fileblk *file_arg(dptr a) {
  if (is_null(*a)) return &cur_program->k_input;
  if (a->dword != D_File) {
    err_msg(105, a);
    return nullptr;
  }
  return &a->vword.bptr->file;
}

int answer(dptr a, const bytes &b) {
  if (!vmio::to_string(b, &a[0])) return rt_raise(0, nullptr);
  return A_Continue;
}

int no_room() { return rt_raise(306, nullptr); }

// The name "pipe" (the files of the pipe function), which reads never mark.
bool named_pipe(const b_fileblk *f) {
  return str_len(f->open_name) == 4 && memcmp(str_loc(f->open_name), "pipe", 4) == 0;
}

// reads on a two-way pipe: i bytes, or fewer when the child's output ends.
int child_reads(dptr a, int64_t i) {
  auto *c = static_cast<vmio::child_pipe *>(vmio::file_of(&a[1])->fd.ptr);
  bytes b;
  if (!b.reserve(static_cast<size_t>(i))) return no_room();
  bool failed = false;
  leave_running();
  while (b.n < static_cast<size_t>(i)) {
    if (c->pos == c->len) {
      vmio::await_fd(c->read_fd);
      ssize_t got = read(c->read_fd, c->buf, sizeof c->buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        failed = got < 0;
        break;
      }
      c->pos = 0;
      c->len = static_cast<size_t>(got);
    }
    size_t k = c->len - c->pos;
    if (k > static_cast<size_t>(i) - b.n) k = static_cast<size_t>(i) - b.n;
    b.append(c->buf + c->pos, k);
    c->pos += k;
  }
  rejoin_running();
  if (b.n == 0 || failed) {
    set_errnum(214);
    return A_Resume;
  }
  return answer(a, b);
}

// reads on a gzip stream: at most i bytes.
int gz_reads(dptr a, int64_t i) {
  gzFile gz = static_cast<gzFile>(vmio::file_of(&a[1])->fd.ptr);
  if (vmio::gz_damaged(gz)) return vmio::gz_failed(&a[1]);
  if (gzeof(gz)) return A_Resume;
  bytes b;
  if (!b.reserve(static_cast<size_t>(i))) return no_room();
  leave_running();
  // gzread takes an unsigned count: larger requests go in pieces.
  int got = 0;
  while (b.n < static_cast<size_t>(i)) {
    size_t want = static_cast<size_t>(i) - b.n;
    if (want > (1u << 30)) want = 1u << 30;
    got = gzread(gz, b.p + b.n, static_cast<unsigned>(want));
    if (got <= 0) break;
    b.n += static_cast<size_t>(got);
  }
  rejoin_running();
  if (b.n == 0) return got < 0 || vmio::gz_damaged(gz) ? vmio::gz_failed(&a[1]) : A_Resume;
  return answer(a, b);
}

// reads on a C stream: at most want bytes, -1 to the end.
int stream_reads(dptr a, int64_t want) {
  FILE *fp = vmio::file_of(&a[1])->fd.fp;
  bytes b;
  // For a regular file the buffer is sized from what remains of it, so that
  // a large count does not reserve room that cannot be filled.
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
    vmio::await_stream(fp);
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

}  // namespace

extern "C" {

// read(f): the next line without its terminator (a newline; in translated
// mode also a carriage return, with a newline right after it); a last line
// without a newline is still a line; fails at the end of the file.
int f_read(dptr a) {
  b_fileblk *f = file_arg(&a[1]);
  if (!f) return A_Resume;
  threadstate *ts = cur_tstate();
  ts->k_errornumber = 0;
  ts->k_errno = mk_int(0);
  if (!(f->status & FS_READ)) {
    if (f->status == FS_PIPE) return A_Resume;
    return rt_raise(212, &a[1]);
  }
  if (f->status & (FS_DBM | FS_ODBC)) return rt_raise(174, &a[1]);
  if (f->status & (FS_SOCKET | FS_MESSAGE)) {
    const io_kind_seam *s = io_kind_seam_of((f->status & FS_SOCKET) ? IO_Socket : IO_Message);
    if (f->status & FS_MESSAGE) f->status &= ~word(FS_NET);
    return s->read ? s->read(a) : rt_raise(121, &a[1]);
  }
  if (f->status & FS_NET) f->status = (f->status & ~word(FS_NET)) | FS_BUFREAD;
  bytes b;
  int err = 0;
  switch (vmio::read_line(&a[1], b, &err)) {
    case vmio::LR_Line: return answer(a, b);
    case vmio::LR_NoRoom: return no_room();
    case vmio::LR_Error:
      if (vmio::file_of(&a[1])->status & FS_GZIP) return vmio::gz_failed(&a[1]);
      if (vmio::file_of(&a[1])->status & FS_CHILD) {
        set_errnum(214);
        return A_Resume;
      }
      set_syserror(err);
      return A_Resume;
    case vmio::LR_End:
    default:
      if (vmio::file_of(&a[1])->status & FS_CHILD) {
        set_errnum(214);
        return A_Resume;
      }
      if (err) set_syserror(err);
      return A_Resume;
  }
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
  if (f->status & (FS_SOCKET | FS_MESSAGE)) {
    const io_kind_seam *s = io_kind_seam_of((f->status & FS_SOCKET) ? IO_Socket : IO_Message);
    return s->reads ? s->reads(a, i) : rt_raise(121, &a[1]);
  }
  if (f->status & FS_CHILD) {
    if (i < 1) return rt_raise(205, &a[2]);
    return child_reads(a, i);
  }
  if (f->status & FS_DIR) {
    if (i < 1) return rt_raise(205, &a[2]);
    bytes b;
    int err = 0;
    vmio::line_rc rc = vmio::read_line(&a[1], b, &err);
    if (rc == vmio::LR_NoRoom) return no_room();
    if (rc != vmio::LR_Line) {
      set_syserror(err);
      return A_Resume;
    }
    if (b.n > static_cast<uint64_t>(i)) b.n = static_cast<size_t>(i);
    return answer(a, b);
  }
  if (!(f->status & FS_NET) && !named_pipe(f)) f->status |= FS_BUFREAD;
  bool read_only = (f->status & ~word(FS_UNTRANS | FS_BUFREAD)) == FS_READ;
  if (i == 0 || i < -1 || (i == -1 && !read_only)) return rt_raise(205, &a[2]);
  if ((f->status & FS_NET) && !(f->status & FS_PIPEEND)) {
    int rc = vmio::raw_read(&a[1], i, &a[0]);
    if (rc < 0) return rt_raise(0, nullptr);
    return rc ? A_Continue : A_Resume;
  }
  if (!f->fd.ptr) return A_Resume;
  if (f->status & FS_GZIP) return gz_reads(a, i);
  return stream_reads(a, i);
}

}  // extern "C"
