// Socket files: open and close of clients, listeners and datagram sockets,
// reading lines and blocks, writing, and the name of the peer in images.
// The socket number lives in the file block's handle word.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vm/io/fileio.h"
#include "vm/io/sockcore.h"
#include "vm/io/sockfile.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hooks.h"
#include "vm/values/mutexes.h"
#include "vm/values/rtentry.h"

using platform::sock_family;
using platform::sock_kind;

namespace {

// Implements socket files behind the file layer's tables: a static object registers the open,
// close, read, write and peer-name functions before main runs. Opening turns a name and mode
// letters into a connected, listening or datagram socket, and stores its number as the handle of a
// new file block. Line and block reads share one loop, which takes pushed-back bytes before it
// calls recv, so surplus or unfinished input is kept for the next read. Calls that may block are
// bracketed by leave_running and rejoin_running, and errno is saved before rejoining. Socket
// number 0 means failure throughout, so callers test for it.
constexpr word SocketBits = FS_READ | FS_WRITE | FS_APPEND | FS_SOCKET | FS_NET | FS_LISTEN;

int sock_of(const b_fileblk *f) { return static_cast<int>(f->fd.w); }

// Milliseconds on the monotonic clock, so setting the system time cannot stretch or shorten a
// time-out. Only differences between two results mean anything.
int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Connects a stream socket to each address in turn, the time-out shared.
int client_stream(const std::vector<platform::sock_address> &list, int timeout_ms, dptr args,
                  int nargs, bool *recorded) {
  // The budget starts once, before the first address. With timeout_ms 5000 and 1200 ms spent on
  // the first address, the second gets 3800. A timeout_ms of 0 or less skips the arithmetic and
  // passes 0 to each connect.
  int64_t start = now_ms();
  for (const platform::sock_address &a : list) {
    int left = 0;
    if (timeout_ms > 0) {
      int64_t used = now_ms() - start;
      if (used < 0) used = 0;
      if (used >= timeout_ms) {
        errno = ETIMEDOUT;
        return 0;
      }
      left = static_cast<int>(timeout_ms - used);
    }
    int s = vmsock::lift(platform::sock_open(a));
    if (s < 0) continue;
    // Attributes are applied in two passes, the flag true and then false, both before the connect.
    // A failure ends the whole open instead of trying the next address, and *recorded keeps the
    // caller from setting an error of its own.
    if (!vmsock::apply_attrs(s, true, args, nargs, nullptr, nullptr) ||
        !vmsock::apply_attrs(s, false, args, nargs, nullptr, nullptr)) {
      vmsock::forget(s);
      *recorded = true;
      return 0;
    }
    leave_running();
    int rc = platform::sock_connect(s, a, left);
    // Saved at once, since rejoining and forgetting the socket may change errno. It is put back
    // below, so that after the last address the caller reports why that connect failed.
    int e = errno;
    rejoin_running();
    if (rc == 0) return s;
    vmsock::forget(s);
    errno = e;
  }
  return 0;
}

// The client socket of an address text: the socket, or 0 with errno (or a
// recorded error).
int client_open(const char *name, size_t len, sock_kind kind, int timeout_ms, sock_family family,
                dptr args, int nargs, bool *recorded) {
  // Cleared so that a non-zero errno after a failure stems from this open; the caller sets a
  // system error only in that case.
  errno = 0;
  int proto = -1;
  if (kind == sock_kind::raw) {
    int r = vmsock::opt_proto(args, nargs, &proto);
    if (r == 0) set_errnum_val(1310, "proto");
    if (r <= 0) {
      *recorded = true;
      return 0;
    }
  }
  vmsock::address_parts parts;
  int rc = vmsock::split_address(name, len, kind != sock_kind::raw, parts);
  // A negative result fails with errno 0 and nothing recorded, so the open fails without a system
  // error. A positive result is itself the errno value.
  if (rc < 0) {
    errno = 0;
    return 0;
  }
  if (rc > 0) {
    errno = rc;
    return 0;
  }
  std::vector<platform::sock_address> list;
  if (vmsock::resolve(parts.host, kind == sock_kind::raw && !parts.port[0] ? nullptr : parts.port,
                      kind, family, list) != 0) {
    *recorded = true;
    return 0;
  }
  if (kind == sock_kind::stream) return client_stream(list, timeout_ms, args, nargs, recorded);
  // Datagram and raw sockets are not connected here: the first address whose socket opens is
  // taken, and dest_set notes it as the destination.
  for (const platform::sock_address &a : list) {
    int s = vmsock::lift(platform::sock_open(a, proto));
    if (s < 0) continue;
    if (proto >= 0) vmsock::note_proto(s, proto);
    if (a.family == AF_INET) {
      const auto *in = reinterpret_cast<const sockaddr_in *>(a.bytes);
      uint32_t v = ntohl(in->sin_addr.s_addr);
      int one = 1;
      if (v == 0xffffffffu) setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
      if ((v >> 28) == 14) {
        in_addr lo{};
        lo.s_addr = htonl(INADDR_LOOPBACK);
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
      }
    }
    if (!vmsock::apply_attrs(s, true, args, nargs, nullptr, nullptr) ||
        !vmsock::apply_attrs(s, false, args, nargs, nullptr, nullptr)) {
      vmsock::forget(s);
      *recorded = true;
      return 0;
    }
    vmsock::dest_set(s, a);
    return s;
  }
  return 0;
}

// The mode letters a socket open adds: the kind and the family.
void socket_mode(dptr mode, sock_kind *kind, sock_family *family) {
  // The letters u and r count only after an n, so "nu" gives a datagram socket but "un" a stream;
  // with both, the later one wins. Giving both 4 and 6 is the same as giving neither: any family.
  bool after_n = false, four = false, six = false;
  *kind = sock_kind::stream;
  if (is_qual(*mode)) {
    const char *m = str_loc(*mode);
    for (word i = 0; i < str_len(*mode); i++) {
      switch (m[i]) {
        case 'n':
        case 'N': after_n = true; break;
        case 'u':
        case 'U':
          if (after_n) *kind = sock_kind::datagram;
          break;
        case 'r':
        case 'R':
          if (after_n) *kind = sock_kind::raw;
          break;
        case '4': four = true; break;
        case '6': six = true; break;
        default: break;
      }
    }
  }
  *family = four == six ? sock_family::any : six ? sock_family::ipv6 : sock_family::ipv4;
}

int sock_open_seam(int nargs, dptr a, word f) {
  if (f & ~SocketBits) return rt_raise(209, &a[2]);
  sock_kind kind;
  sock_family family;
  socket_mode(&a[2], &kind, &family);
  const char *name = str_loc(a[1]);
  size_t len = static_cast<size_t>(str_len(a[1]));
  char buf[513];
  // At most 511 bytes, so that the name and its NUL fit in buf. The copy also keeps the text in
  // place while the open runs outside the running threads.
  if (len > 511) {
    set_syserror(EINVAL);
    return A_Resume;
  }
  memcpy(buf, name, len);
  buf[len] = '\0';
  int s = 0;
  bool recorded = false;
  errno = 0;
  if (f & FS_APPEND) {
    s = vmsock::server_open(buf, len, kind, (f & FS_LISTEN) != 0, family, &a[3], nargs - 2);
    if (s == 0) {
      return A_Resume;
    }
  } else {
    int64_t t = 0;
    // The first argument after the mode doubles as the time-out. If it does not convert to an
    // integer the time-out is 0, and it is still handed on with the attribute arguments.
    if (nargs >= 3 && !cnv_c_int(&a[3], &t)) t = 0;
    if (t > INT32_MAX) t = INT32_MAX;
    s = client_open(buf, len, kind, static_cast<int>(t), family, &a[3], nargs - 2, &recorded);
    if (s == 0) {
      if (!recorded && errno) set_syserror(errno);
      return A_Resume;
    }
  }
  // The name as the program gave it, with its terminating NUL counted.
  char *ns = rt().new_string(buf, static_cast<word>(len + 1));
  if (ns == nullptr) {
    // No file block owns the socket yet, so it has to be released here or its descriptor would
    // leak.
    if (vmsock::close_check(s)) vmsock::forget(s);
    return rt_raise(0, nullptr);
  }
  descrip nd = mk_str(ns, static_cast<word>(len + 1));
  // The number travels as a pointer value and is read back from the handle word by sock_of.
  b_fileblk *fb = rt().new_file(reinterpret_cast<void *>(static_cast<intptr_t>(s)), f, &nd);
  if (fb == nullptr) {
    if (vmsock::close_check(s)) vmsock::forget(s);
    return rt_raise(0, nullptr);
  }
  fb->mutex_id = static_cast<word>(vmsock::shared_mutex(s, fb->mutex_id));
  fb->token = static_cast<word>((f & FS_LISTEN) ? vmsock::listener_token(s) : vmsock::next_token());
  a[0] = mk_blk(D_File, reinterpret_cast<union block *>(fb));
  return A_Continue;
}

int sock_close_seam(dptr a) {
  b_fileblk *f = &a[1].vword.bptr->file;
  word m = f->mutex_id;
  mutex_lock(m);
  // Fetched again through a[1], because the block may have moved while this thread waited for the
  // mutex.
  f = &a[1].vword.bptr->file;
  a[0] = mk_int(0);
  // A second close finds the status already cleared and just returns 0, so the socket number is
  // released only once.
  if (!(f->status & FS_SOCKET)) {
    mutex_unlock(m);
    return A_Continue;
  }
  int s = sock_of(f);
  f->status = 0;
  f->token = 0;
  f->fd.ptr = nullptr;
  mutex_unlock(m);
  if (vmsock::close_check(s)) vmsock::forget(s);
  return A_Continue;
}

// Reads from s: a line (line, the newline dropped) or want bytes (want
// -1: to the end); timeout_ms >= 0 bounds the whole wait.
vmio::line_rc read_chunked(int s, vmio::bytes &b, int64_t want, bool line, int timeout_ms,
                           int *err) {
  *err = 0;
  int64_t deadline = timeout_ms >= 0 ? now_ms() + timeout_ms : 0;
  int type = SOCK_STREAM;
  socklen_t tl = sizeof type;
  getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &tl);
  bool datagram = type != SOCK_STREAM;
  bool strip = line;
  // A datagram is answered whole, so line mode is switched off and strip remembers to drop a final
  // newline. A want of -1 becomes 65536, the size of buf.
  if (datagram) line = false, want = want > 0 ? want : 65536;
  char buf[65536];
  for (;;) {
    size_t room = sizeof buf;
    // Never asks for more than is still missing: a want of 100000 reads at most 65536 bytes, and
    // after a full first block at most 34464.
    if (want > 0) {
      size_t left = static_cast<size_t>(want) - b.n;
      if (left < room) room = left;
    }
    size_t k = vmsock::pushback_read(s, buf, room, line);
    if (k == 0) {
      // The wait is needed only when no pushed-back bytes were found. Each round gets what is left
      // until the deadline; once that has passed, a wait of 0 still accepts data that is already
      // there.
      if (timeout_ms >= 0) {
        int64_t left = deadline - now_ms();
        int w = vmsock::wait_readable(s, left > 0 ? static_cast<int>(left) : 0);
        if (w <= 0) {
          *err = w == 0 ? ETIMEDOUT : errno;
          return vmio::LR_Error;
        }
      }
      leave_running();
      vmio::await_fd(s);
      ssize_t r;
      if (datagram) {
        // One datagram is one answer; its true length first, so that a
        // datagram longer than the room is never cut silently.
        do r = recv(s, buf, 1, MSG_PEEK | MSG_TRUNC);
        while (r < 0 && errno == EINTR);
        if (r > static_cast<ssize_t>(room)) {
          // Receiving a single byte discards the rest of the datagram, so the next read does not
          // meet the same oversized one again.
          recv(s, buf, 1, 0);
          rejoin_running();
          *err = EMSGSIZE;
          return vmio::LR_Error;
        }
      }
      do r = recv(s, buf, room, 0);
      while (r < 0 && errno == EINTR);
      int e = errno;
      rejoin_running();
      if (r < 0) {
        *err = e;
        return vmio::LR_Error;
      }
      // At the end of the stream, bytes already gathered still count as a result, such as a last
      // line without a newline; LR_End means nothing was read.
      if (r == 0) return b.n > 0 ? vmio::LR_Line : vmio::LR_End;
      k = static_cast<size_t>(r);
      if (line) {
        if (const void *nl = memchr(buf, '\n', k)) {
          // Bytes after the newline go back for the next read. For "ab\ncd", upto is 3, "cd" is
          // pushed back and "ab\n" is kept; the newline is dropped after the append.
          size_t upto = static_cast<size_t>(static_cast<const char *>(nl) - buf) + 1;
          if (!vmsock::pushback_unread(s, buf + upto, k - upto)) return vmio::LR_NoRoom;
          k = upto;
        }
      }
    }
    if (!b.append(buf, k)) return vmio::LR_NoRoom;
    if (datagram) {
      if (strip && b.n > 0 && b.p[b.n - 1] == '\n') b.n--;
      return vmio::LR_Line;
    }
    if (line && b.n > 0 && b.p[b.n - 1] == '\n') {
      b.n--;
      return vmio::LR_Line;
    }
    if (want > 0 && b.n >= static_cast<size_t>(want)) return vmio::LR_Line;
  }
}

// The end of a failed socket read: the bytes go back, and the failure is
// recorded.
int read_failed(int s, vmio::line_rc rc, vmio::bytes &b, int err) {
  if (rc == vmio::LR_NoRoom) return rt_raise(306, nullptr);
  if (b.n) vmsock::pushback_unread(s, b.p, b.n);
  // LR_End skips this, so the end of the stream is a plain failure with no error set.
  if (rc == vmio::LR_Error) {
    set_errnum(1040);
    cur_tstate()->k_errno = mk_int(err);
  }
  return A_Resume;
}

int sock_read_seam(dptr a) {
  int s = sock_of(&a[1].vword.bptr->file);
  vmio::bytes b;
  int err = 0;
  vmio::line_rc rc = read_chunked(s, b, -1, true, -1, &err);
  if (rc != vmio::LR_Line) return read_failed(s, rc, b, err);
  if (!vmio::to_string(b, &a[0])) return rt_raise(0, nullptr);
  return A_Continue;
}

int sock_reads_seam(dptr a, int64_t i) {
  // Only -1, meaning to the end, or a positive count is accepted. If the stream ends early the
  // shorter text is returned: with i 10 and 4 bytes received, the result has 4.
  if (i == 0 || i < -1) return rt_raise(205, &a[2]);
  int s = sock_of(&a[1].vword.bptr->file);
  vmio::bytes b;
  int err = 0;
  vmio::line_rc rc = read_chunked(s, b, i, false, -1, &err);
  if (rc != vmio::LR_Line) return read_failed(s, rc, b, err);
  if (!vmio::to_string(b, &a[0])) return rt_raise(0, nullptr);
  return A_Continue;
}

int sock_write_seam(b_fileblk *f, const char *p, size_t n) {
  int s = sock_of(f);
  // A null p stands for a lone newline.
  if (p == nullptr) {
    p = "\n";
    n = 1;
  }
  // The bytes leave the regions before the send runs outside the running
  // count.
  char *copy = static_cast<char *>(malloc(n ? n : 1));
  if (copy == nullptr) return rt_raise(306, nullptr);
  memcpy(copy, p, n);
  int e = vmsock::send_all(s, copy, n);
  free(copy);
  if (e) {
    set_syserror(e);
    return A_Resume;
  }
  return A_Continue;
}

int sock_peer_hook(b_fileblk *f, char *buf, int size) {
  const char *prefix = "";
  char name[512];
  if (is_qual(f->open_name)) {
    size_t n = static_cast<size_t>(str_len(f->open_name));
    // A longer name is cut to 511 bytes to leave room for the NUL.
    if (n >= sizeof name) n = sizeof name - 1;
    memcpy(name, str_loc(f->open_name), n);
    name[n] = '\0';
    prefix = name;
  }
  return vmsock::peer_name(sock_of(f), prefix, buf, size);
}

const io_kind_seam socket_seam = {sock_open_seam, sock_close_seam, sock_read_seam, sock_reads_seam,
                                  sock_write_seam};
const vm_file_ops socket_ops = {sock_peer_hook, nullptr, nullptr};

struct registrar {
  registrar() {
    io_set_kind_seam(IO_Socket, &socket_seam);
    vm_set_file_ops(FK_Socket, &socket_ops);
  }
} registered;

}  // namespace

extern "C" {

int sock_file_write(b_fileblk *f, const char *p, size_t n) { return sock_write_seam(f, p, n); }

int sock_file_line(dptr f, dptr out, int timeout_ms) {
  int s = sock_of(&f->vword.bptr->file);
  vmio::bytes b;
  int err = 0;
  vmio::line_rc rc = read_chunked(s, b, -1, true, timeout_ms, &err);
  // A time-out is taken out before read_failed, which would record error 1040; here it becomes the
  // system error ETIMEDOUT.
  if (rc == vmio::LR_Error && err == ETIMEDOUT) {
    // The partial line goes back for the next read.
    if (b.n) vmsock::pushback_unread(s, b.p, b.n);
    set_syserror(ETIMEDOUT);
    return A_Resume;
  }
  if (rc != vmio::LR_Line) return read_failed(s, rc, b, err);
  if (!vmio::to_string(b, out)) return rt_raise(0, nullptr);
  return A_Continue;
}

int sock_file_waiting(dptr f, dptr out) {
  int s = sock_of(&f->vword.bptr->file);
  vmio::bytes b;
  char buf[65536];
  size_t k;
  // Pushed-back bytes were received earlier, so they must come first in the result.
  while ((k = vmsock::pushback_read(s, buf, sizeof buf, false)) > 0)
    if (!b.append(buf, k)) return rt_raise(306, nullptr);
  for (;;) {
    ssize_t r = recv(s, buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A receive error is reported only when nothing was gathered; otherwise the bytes in hand
      // are returned. Having no data waiting is a plain failure without an error.
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && b.n == 0) {
        set_syserror(errno);
        return A_Resume;
      }
      break;
    }
    if (!b.append(buf, static_cast<size_t>(r))) return rt_raise(306, nullptr);
  }
  if (b.n == 0) return A_Resume;
  if (!vmio::to_string(b, out)) return rt_raise(0, nullptr);
  return A_Continue;
}

int sock_datagram_send(const char *addr, size_t len, const char *p, size_t n) {
  vmsock::address_parts parts;
  int rc = vmsock::split_address(addr, len, true, parts);
  // A negative result carries no errno value, so EINVAL stands in for it.
  if (rc != 0) {
    set_syserror(rc > 0 ? rc : EINVAL);
    return 0;
  }
  std::vector<platform::sock_address> list;
  if (vmsock::resolve(parts.host[0] ? parts.host : "localhost", parts.port, sock_kind::datagram,
                      sock_family::any, list) != 0)
    return 0;
  for (const platform::sock_address &a : list) {
    // Each call opens a socket for one datagram and gives it up after the send. Only a failed open
    // moves on to the next address; a failed send ends the call with 0.
    int s = vmsock::lift(platform::sock_open(a));
    if (s < 0) continue;
    leave_running();
    long r = platform::sock_send(s, p, n, &a);
    int e = errno;
    rejoin_running();
    vmsock::forget(s);
    if (r < 0) {
      set_syserror(e);
      return 0;
    }
    return 1;
  }
  set_syserror(errno ? errno : EADDRNOTAVAIL);
  return 0;
}

}  // extern "C"
