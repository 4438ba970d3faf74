// The shared readers of every kind of file, the low-level read, and the exit
// clean-ups of listing files and gzip streams.
#include "vm/io/fileio.h"
#include "vm/io/msgfile.h"
#include "vm/io/sockfile.h"
#include "vm/io/sysargs.h"

#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "vm/io/signals.h"
#include "platform/process.h"
#include "vm/values/errors.h"
#include "vm/values/hooks.h"
#include "vm/values/mutexes.h"
#include "vm/values/rtentry.h"

namespace vmio {

bytes::~bytes() { free(p); }

bool bytes::reserve(size_t more) {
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

bool bytes::append(const char *s, size_t k) {
  if (!reserve(k)) return false;
  if (k) memcpy(p + n, s, k);
  n += k;
  return true;
}

bool is_stdfile(const b_fileblk *f) {
  return !(f->status & (FS_DIR | FS_DBM | FS_SOCKET | FS_ODBC | FS_MESSAGE | FS_GZIP | FS_CHILD));
}

bool to_string(const bytes &b, dptr out) {
  char *s = rt().new_string(b.p ? b.p : "", static_cast<word>(b.n));
  if (!s && b.n) return false;
  *out = mk_str(s, static_cast<word>(b.n));
  return true;
}

void await_stream(FILE *fp) {
  if (fp->_IO_read_ptr < fp->_IO_read_end) return;  // buffered bytes first
  await_fd(fileno(fp));
}

void await_fd(int fd) {
  if (fd >= 0) wait_fd_signals(fd, false);
}

namespace {

// One line of a C stream. A newline ends it; translated, so does a carriage
// return (with a newline right after it consumed too).
line_rc stream_line(FILE *fp, bool untrans, bytes &b, int *err) {
  bool any = false;
  line_rc rc = LR_Line;
  flockfile(fp);
  for (;;) {
    await_stream(fp);
    // The stream's buffered bytes up to the next line end go in one piece;
    // the end itself (and a refill) take the byte-at-a-time path below.
    char *at = fp->_IO_read_ptr, *end = fp->_IO_read_end;
    if (at < end) {
      char *stop = static_cast<char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
      if (!stop) stop = end;
      if (!untrans) {
        if (char *cr = static_cast<char *>(memchr(at, '\r', static_cast<size_t>(stop - at))))
          stop = cr;
      }
      if (stop > at && b.append(at, static_cast<size_t>(stop - at))) {
        any = true;
        fp->_IO_read_ptr = stop;
        continue;
      }
    }
    int c = getc_unlocked(fp);
    if (c == EOF) break;
    any = true;
    if (c == '\n') break;
    if (c == '\r' && !untrans) {
      int d = getc_unlocked(fp);
      if (d != '\n' && d != EOF) ungetc(d, fp);
      break;
    }
    if (!b.push(static_cast<char>(c))) {
      rc = LR_NoRoom;
      break;
    }
  }
  if (rc == LR_Line && !any) {
    rc = LR_End;
    if (ferror(fp) && errno != EAGAIN) {
      rc = LR_Error;
      *err = errno;
    }
    clearerr(fp);
  }
  funlockfile(fp);
  return rc;
}

// One line of a gzip stream: pieces of at most 512 bytes until one ends in
// a newline (dropped) or the stream ends. A carriage return is data. What
// came before damage or a cut is a line; the read after it meets the error.
line_rc gz_line(gzFile gz, bytes &b, int *err) {
  char piece[513];
  bool any = false;
  for (;;) {
    if (!gzgets(gz, piece, sizeof piece)) {
      if (any) return LR_Line;
      *err = 0;
      return gz_damaged(gz) ? LR_Error : LR_End;
    }
    size_t k = strlen(piece);
    any = true;
    bool done = k > 0 && piece[k - 1] == '\n';
    if (!b.append(piece, done ? k - 1 : k)) return LR_NoRoom;
    if (done || gzeof(gz)) return LR_Line;
  }
}

// Refills a two-way pipe's read-ahead: true when bytes came.
bool child_fill(child_pipe *c, int *err) {
  for (;;) {
    await_fd(c->read_fd);
    ssize_t got = read(c->read_fd, c->buf, sizeof c->buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) *err = errno;
    if (got <= 0) return false;
    c->pos = 0;
    c->len = static_cast<size_t>(got);
    return true;
  }
}

// One line of a two-way pipe: up to a newline (dropped, with a carriage
// return before it), or what came before the child's output ended.
line_rc child_line(child_pipe *c, bytes &b, int *err) {
  bool any = false;
  for (;;) {
    if (c->pos == c->len && !child_fill(c, err)) return any ? LR_Line : (*err ? LR_Error : LR_End);
    char *s = c->buf + c->pos;
    size_t k = c->len - c->pos;
    char *nl = static_cast<char *>(memchr(s, '\n', k));
    size_t take = nl ? static_cast<size_t>(nl - s) : k;
    any = true;
    if (!b.append(s, take)) return LR_NoRoom;
    c->pos += nl ? take + 1 : take;
    if (nl) {
      if (b.n > 0 && b.p[b.n - 1] == '\r') b.n--;
      return LR_Line;
    }
  }
}

}  // namespace

line_rc read_line(dptr d, bytes &b, int *err) {
  *err = 0;
  b_fileblk *f = file_of(d);
  word status = f->status;
  void *handle = f->fd.ptr;
  if (handle == nullptr) return LR_End;
  line_rc rc;
  bool pipe_ended = false;
  word pipe_status = 0;
  leave_running();
  if (status & FS_DIR) {
    errno = 0;
    const char *name = platform::dir_next(static_cast<platform::dir_stream *>(handle));
    if (name == nullptr) {
      rc = LR_End;
      *err = errno;
    } else {
      rc = b.append(name, strlen(name)) ? LR_Line : LR_NoRoom;
    }
  } else if (status & FS_GZIP) {
    rc = gz_line(static_cast<gzFile>(handle), b, err);
  } else if (status & FS_CHILD) {
    rc = child_line(static_cast<child_pipe *>(handle), b, err);
  } else {
    FILE *fp = static_cast<FILE *>(handle);
    bool is_pipe = status & FS_PIPE;
    rc = stream_line(fp, is_pipe ? false : (status & FS_UNTRANS) != 0, b, err);
    if (is_pipe && rc != LR_NoRoom) {
      // A reading pipe is done once its output ends: the command is waited
      // for now, and the pipe reads as closed from then on.
      // (a last line without a newline has already met the end).
      if (rc == LR_End || feof(fp)) {
        int code = platform::pipe_close(fp);
        pipe_status = code >= 0 ? code + 1 : -(errno ? errno : ECHILD);
        pipe_ended = true;
      }
    }
  }
  rejoin_running();
  if (pipe_ended) {
    f = file_of(d);
    f->status = FS_PIPE;
    f->fd.ptr = nullptr;
    f->token = pipe_status;
  }
  return rc;
}

bool gz_damaged(void *gz) {
  int zerr = Z_OK;
  gzerror(static_cast<gzFile>(gz), &zerr);
  return zerr != Z_OK;
}

int gz_failed(dptr fd) {
  rt_raise(214, fd);
  // The error became failure: &errortext tells what the stream met.
  if (void *gz = file_of(fd)->fd.ptr) set_file_error(gz);
  return A_Resume;
}

namespace {
constexpr size_t RawChunk = 1536;

// The descriptor of a file for a low-level read, or -1.
int raw_fd(const b_fileblk *f) {
  if (f->fd.ptr == nullptr) return -1;
  if (f->status & FS_CHILD) return static_cast<child_pipe *>(f->fd.ptr)->read_fd;
  if (f->status & (FS_DIR | FS_GZIP | FS_DBM | FS_ODBC | FS_MESSAGE | FS_SOCKET)) return -1;
  return fileno(f->fd.fp);
}
}  // namespace

int raw_read(dptr fd, int64_t n, dptr result) {
  b_fileblk *f = file_of(fd);
  if ((f->status & FS_SOCKET) && f->fd.ptr) return sock_raw_read(fd, n, result);
  // A messaging file is read on its connection's socket.
  int desc = (f->status & FS_MESSAGE) ? file_fd(fd, 0) : raw_fd(f);
  if (desc < 0) {
    set_pending(174, fd);
    return -1;
  }
  set_syserror(0);
  bytes b;
  // A two-way pipe's read-ahead, or a connection's, comes first.
  child_pipe *c = (f->status & FS_CHILD) ? static_cast<child_pipe *>(f->fd.ptr) : nullptr;
  if (c && c->pos < c->len) {
    size_t k = c->len - c->pos;
    if (n > 0 && static_cast<uint64_t>(n) < k) k = static_cast<size_t>(n);
    if (!b.append(c->buf + c->pos, k)) {
      set_pending(306, nullptr);
      return -1;
    }
    c->pos += k;
    if (n > 0) {
      return to_string(b, result) ? 1 : -1;
    }
  }
  if (f->status & FS_MESSAGE) {
    char ahead[64];
    size_t room =
        n > 0 && static_cast<uint64_t>(n) < sizeof ahead ? static_cast<size_t>(n) : sizeof ahead;
    size_t k = msg_take_readahead(f, ahead, room);
    if (k > 0 && !b.append(ahead, k)) {
      set_pending(306, nullptr);
      return -1;
    }
    if (n > 0 && k > 0) return to_string(b, result) ? 1 : -1;
  }
  int read_errno = 0;
  bool failed = false, ended = false;
  if (n > 0) {
    if (!b.reserve(static_cast<size_t>(n))) {
      set_pending(306, nullptr);
      return -1;
    }
    leave_running();
    ssize_t got;
    do got = read(desc, b.p, static_cast<size_t>(n));
    while (got < 0 && errno == EINTR);
    read_errno = errno;
    rejoin_running();
    if (got <= 0) {
      if (got < 0) set_syserror(read_errno);
      return 0;
    }
    b.n = static_cast<size_t>(got);
  } else {
    for (;;) {
      pollfd pf{desc, POLLIN, 0};
      int ready = poll(&pf, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        if (ready < 0) {
          failed = true;
          read_errno = errno;
        }
        break;
      }
      if (!b.reserve(RawChunk)) {
        set_pending(306, nullptr);
        return -1;
      }
      ssize_t got = read(desc, b.p + b.n, RawChunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) {
          failed = true;
          read_errno = errno;
        } else if (b.n == 0) {
          ended = true;
        }
        break;
      }
      b.n += static_cast<size_t>(got);
      if (static_cast<size_t>(got) < RawChunk) break;
    }
    if (failed) {
      set_syserror(read_errno);
      return 0;
    }
    if (ended) return 0;
  }
  return to_string(b, result) ? 1 : -1;
}

namespace {
struct listing {
  FILE *f;  // null once the program closed it
  char *path;
};
std::mutex registry_lock;
std::vector<listing> &listings() {
  static std::vector<listing> v;
  return v;
}
std::vector<void *> &gz_open() {
  static std::vector<void *> v;
  return v;
}
}  // namespace

bool tmpfile_add(FILE *f, const char *path) {
  char *copy = strdup(path);
  if (!copy) return false;
  std::lock_guard<std::mutex> hold(registry_lock);
  listings().push_back({f, copy});
  vm_at_exit(tmpfiles_cleanup);
  return true;
}

void tmpfile_closed(FILE *f) {
  std::lock_guard<std::mutex> hold(registry_lock);
  for (auto &l : listings())
    if (l.f == f) l.f = nullptr;
}

bool gzfile_add(void *gz) {
  std::lock_guard<std::mutex> hold(registry_lock);
  gz_open().push_back(gz);
  vm_at_exit(tmpfiles_cleanup);
  return true;
}

void gzfile_closed(void *gz) {
  std::lock_guard<std::mutex> hold(registry_lock);
  auto &v = gz_open();
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] == gz) {
      v.erase(v.begin() + static_cast<long>(i));
      return;
    }
  }
}

}  // namespace vmio

extern "C" {

void tmpfiles_cleanup() {
  std::lock_guard<std::mutex> hold(vmio::registry_lock);
  auto &v = vmio::listings();
  for (size_t i = v.size(); i-- > 0;) {
    if (v[i].f) fclose(v[i].f);
    unlink(v[i].path);
    free(v[i].path);
  }
  v.clear();
  for (void *gz : vmio::gz_open()) gzclose(static_cast<gzFile>(gz));
  vmio::gz_open().clear();
}

uword gz_readlong(void *dest, uword item, uword count, void *gz) {
  if (item == 0 || count == 0) return 0;
  if (count > UINT64_MAX / item) return 0;
  uword want = item * count, got = 0;
  char *p = static_cast<char *>(dest);
  while (got < want) {
    uword k = want - got;
    if (k > (1u << 30)) k = 1u << 30;
    int n = gzread(static_cast<gzFile>(gz), p + got, static_cast<unsigned>(k));
    if (n <= 0) break;
    got += static_cast<uword>(n);
  }
  return got / item;
}

namespace {
const io_kind_seam *kind_seams[IO_NumSeams];
}

void io_set_kind_seam(io_seam_kind k, const io_kind_seam *s) {
  if (k >= 0 && k < IO_NumSeams) kind_seams[k] = s;
}

const io_kind_seam *io_kind_seam_of(io_seam_kind k) {
  static const io_kind_seam none{};
  if (k < 0 || k >= IO_NumSeams || kind_seams[k] == nullptr) return &none;
  return kind_seams[k];
}

}  // extern "C"
