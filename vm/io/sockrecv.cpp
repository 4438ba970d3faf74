// Socket branches of receive(), ready() and the low-level read, select's
// accepting step, gethost(f) and Attrib(f, ...).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "vm/io/fileio.h"
#include "vm/io/precords.h"
#include "vm/io/sockcore.h"
#include "vm/io/sockfile.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/mutexes.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

namespace {

// Serves the built-ins that act on socket file values. Receiving, reading, accepting and naming
// take the descriptor out of the file block, leave the socket work to vmsock or to system calls,
// and turn the outcome into an A_ code or a small integer. The blocking receives made here stand
// between leave_running and rejoin_running, with errno saved before the rejoin. Storage failures
// are left pending, to be raised by rt_raise(0, nullptr) or by the caller. Attrib goes over its
// arguments twice: settings are applied first, then values are generated one at a time.
int sock_of(dptr f) { return static_cast<int>(f->vword.bptr->file.fd.w); }

// The monotonic clock keeps a timeout measured from it unaffected when the wall clock is set.
int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void set_errno_kw(int e) { cur_tstate()->k_errno = mk_int(e); }

std::string dotted(const unsigned char *p) {
  char b[32];
  snprintf(b, sizeof b, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
  return b;
}

// Takes one datagram of a datagram or raw socket into a posix_message
// record: 1, 0 with errno set, -1 on room failure (pending). wait: block
// until one comes. The receive runs outside the running count into a C
// buffer sized by the datagram's true length.
int take_datagram(int s, int type, bool wait, dptr out) {
  char peek[1];
  sockaddr_storage from{};
  socklen_t fl = sizeof from;
  int flags = wait ? 0 : MSG_DONTWAIT;
  leave_running();
  ssize_t len;
  // With MSG_PEEK and MSG_TRUNC together a one-byte buffer is enough: the call returns the
  // datagram's full length and leaves it queued for the receive below.
  do len = recv(s, peek, 1, MSG_PEEK | MSG_TRUNC | flags);
  while (len < 0 && errno == EINTR);
  int e = errno;
  char *buf = nullptr;
  ssize_t r = -1;
  if (len >= 0) {
    // The extra byte keeps the request above zero for an empty datagram, so a null result can only
    // mean that memory ran out.
    buf = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (buf == nullptr) {
      e = ENOMEM;
    } else {
      do
        r = recvfrom(s, buf, static_cast<size_t>(len) + 1, flags,
                     reinterpret_cast<sockaddr *>(&from), &fl);
      while (r < 0 && errno == EINTR);
      // Rejoining may change errno, so the value that belongs to the receive is kept in e and put
      // back before returning 0.
      e = errno;
      // The buffer is one byte longer than the peeked length; a count that reaches into that byte
      // is cut back.
      if (r > len) r = len;
    }
  }
  rejoin_running();
  if (r < 0) {
    free(buf);
    errno = e;
    return 0;
  }
  std::string msg(buf, static_cast<size_t>(r));
  free(buf);
  // addr, msg, saddr, daddr, ttl, proto, sport, dport, type
  prec_field f[9];
  f[1] = prec_field::str(msg);
  f[8] = prec_field::str("data");
  const auto *u = reinterpret_cast<const unsigned char *>(msg.data());
  char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
  int port = 0;
  if (from.ss_family == AF_INET) {
    auto *in = reinterpret_cast<sockaddr_in *>(&from);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (from.ss_family == AF_INET6) {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&from);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  // A raw IPv4 socket delivers the IP header with the data. The high four bits of the first byte
  // are the version (0x45 >> 4 is 4), and 20 bytes is the shortest header, so bytes 8 to 19 can be
  // read: time to live, protocol, then source and destination address. Other messages take the
  // source from the address that recvfrom filled in.
  if (type == SOCK_RAW && r >= 20 && (u[0] >> 4) == 4) {
    f[4] = prec_field::num(u[8]);
    f[5] = prec_field::num(u[9]);
    f[2] = prec_field::str(dotted(u + 12));
    f[3] = prec_field::str(dotted(u + 16));
  } else {
    f[2] = prec_field::str(host);
  }
  // A raw socket has no ports of its own, so sport is set for datagram sockets only.
  if (type == SOCK_DGRAM) f[6] = prec_field::num(port);
  std::string addr;
  if (getnameinfo(reinterpret_cast<sockaddr *>(&from), fl, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    addr = std::string(host) + ":" + serv;
  } else if (host[0]) {
    addr = std::string(host) + ":" + std::to_string(port);
  } else {
    errno = EAFNOSUPPORT;
    return 0;
  }
  f[0] = prec_field::str(addr);
  if (!make_posix_record(PR_Message, f, 9, out)) {
    set_pending(306, nullptr);
    return -1;
  }
  return 1;
}

int socket_type(int s) {
  int type = 0;
  socklen_t tl = sizeof type;
  // The -1 of a failed query equals no socket type, so the callers' comparisons reject the file
  // without a separate check.
  if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &tl) != 0) return -1;
  return type;
}

}  // namespace

extern "C" {

// Waits for one datagram: without limit when t is negative, with a single look when t is 0,
// otherwise for up to t milliseconds. Success is A_Continue with the record in out; a timeout or
// system error sets the error and resumes, and only a wrong socket type or a storage failure
// raises.
int sock_file_receive(dptr f, int64_t t, dptr out) {
  int s = sock_of(f);
  int type = socket_type(s);
  if (type != SOCK_DGRAM && type != SOCK_RAW) return rt_raise(171, f);
  set_errno_kw(0);
  int64_t start = now_ms();
  for (int pass = 0;; pass++) {
    if (t >= 0) {
      // The time left is worked out anew on each pass, so retries don't extend the deadline: with
      // t = 500 and 200 ms gone, the next wait is at most 300. When t is 0 the first pass still
      // polls once, and a second one counts as a timeout.
      int64_t left = start + t - now_ms();
      if ((t > 0 && left <= 0) || (t == 0 && pass > 0)) {
        set_syserror(ETIMEDOUT);
        return A_Resume;
      }
      int w = vmsock::wait_readable(s, static_cast<int>(left > 0 ? left : 0));
      if (w <= 0) {
        set_syserror(w == 0 ? ETIMEDOUT : errno);
        return A_Resume;
      }
    }
    int rc;
    if (t < 0) {
      rc = take_datagram(s, type, true, out);
    } else {
      // A timed receive tries the file's mutex and holds it until the
      // datagram is taken; when another thread has it, wait a millisecond
      // and count the pass as a would-block.
      word m = f->vword.bptr->file.mutex_id;
      if (mutex_trylock(m) != 0) {
        leave_running();
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
        rejoin_running();
        errno = EWOULDBLOCK;
        rc = 0;
      } else {
        rc = take_datagram(s, type, false, out);
        // Unlocking may change errno, which the test after this block uses to choose between
        // another pass and failure.
        int e = errno;
        mutex_unlock(m);
        errno = e;
      }
    }
    if (rc < 0) return rt_raise(0, nullptr);
    if (rc == 1) return A_Continue;
    // A readable socket can be empty again by the time of the receive, for instance when another
    // reader took the datagram. A timed call then goes round again; an untimed one has already
    // blocked, so its failure is final.
    if (t < 0 || !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      set_syserror(errno);
      return A_Resume;
    }
  }
}

// Returns 1 with a string, 0 at end of data or on an error, -1 with a storage error pending. A
// positive n asks for up to n bytes and waits for the first of them; otherwise whatever is there
// is taken, possibly an empty string.
int sock_raw_read(dptr f, int64_t n, dptr result) {
  int s = sock_of(f);
  vmio::bytes b;
  char buf[65536];
  // One call delivers at most the buffer: n = 100 gives room for 100 bytes, n = 100000 for 65536.
  size_t room = n > 0 && n < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(n) : sizeof buf;
  // Pushed-back bytes come before anything still in the socket, so they are taken first. If there
  // are some they are the whole answer, and the socket isn't touched.
  size_t k = vmsock::pushback_read(s, buf, room, false);
  if (k > 0 || n > 0) {
    if (k == 0) {
      leave_running();
      vmio::await_fd(s);
      ssize_t r;
      do r = recv(s, buf, room, 0);
      while (r < 0 && errno == EINTR);
      int e = errno;
      rejoin_running();
      if (r <= 0) {
        if (r < 0) set_syserror(e);
        return 0;
      }
      k = static_cast<size_t>(r);
    }
    if (!b.append(buf, k)) {
      set_pending(306, nullptr);
      return -1;
    }
  } else {
    // All that can be read now without waiting.
    for (;;) {
      // End of data, an error and an empty queue all end the loop alike; what was gathered before
      // is still returned.
      ssize_t r = recv(s, buf, sizeof buf, MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      if (!b.append(buf, static_cast<size_t>(r))) {
        set_pending(306, nullptr);
        return -1;
      }
    }
  }
  if (!vmio::to_string(b, result)) {
    set_pending(306, nullptr);
    return -1;
  }
  return 1;
}

int sock_file_fd(const b_fileblk *f, bool *buffered) {
  int s = static_cast<int>(f->fd.w);
  *buffered = s > 0 && vmsock::pushback_pending(s);
  return s > 0 ? s : -1;
}

// Turns a listening file into the connection it accepted, in place. 0 means the file is no stream
// listener, -1 that no connection was taken over, 1 that f is now the connection.
int sock_select_accept(dptr f) {
  b_fileblk *fb = &f->vword.bptr->file;
  if (!(fb->status & FS_LISTEN) || socket_type(static_cast<int>(fb->fd.w)) != SOCK_STREAM) return 0;
  int s = static_cast<int>(fb->fd.w);
  uint64_t token = static_cast<uint64_t>(fb->token);
  int c = vmsock::select_accept(s, token);
  if (c < 0) return -1;
  // The block is reached through f again and compared with the descriptor noted before the accept.
  // If the file was closed or changed meanwhile, the new connection must not be stored in it.
  fb = &f->vword.bptr->file;
  if (!(fb->status & FS_LISTEN) || static_cast<int>(fb->fd.w) != s) {
    vmsock::forget(c);
    return -1;
  }
  vmsock::accept_hand_over(s, token);
  fb->fd.w = c;
  // The status is replaced as a whole: with FS_LISTEN gone, a later call returns 0 instead of
  // accepting on a connected socket.
  fb->status = FS_SOCKET | FS_READ | FS_WRITE;
  fb->token = static_cast<word>(vmsock::next_token());
  return 1;
}

int sock_file_gethost(dptr f, dptr out) {
  char buf[128];
  int n = vmsock::local_name(sock_of(f), buf, sizeof buf);
  if (n <= 0) {
    set_syserror(errno);
    return A_Resume;
  }
  char *p = rt().new_string(buf, n);
  if (p == nullptr) return rt_raise(0, nullptr);
  *out = mk_str(p, n);
  return A_Continue;
}

}  // extern "C"

namespace {

// The setting pass of Attrib on sockets: A_Continue, or the answer.
int attrib_settings(int nargs, dptr a) {
  tended<2> cur;
  cur[0] = a[1];
  // At most 64 settings are gathered for one file, which leaves a slot to spare.
  tended_n held(65);
  if (!held.rec) return rt_raise(305, nullptr);
  int count = 0;
  // Applies the settings gathered so far to the current file in two rounds. It runs when another
  // file argument appears and once at the end: for f, "a=1", g, "b=2" the first setting goes to f
  // and the second to g.
  auto apply = [&]() -> int {
    if (count == 0) return A_Continue;
    int s = sock_of(&cur[0]);
    // Cleared first, so that a 1310 found afterwards comes from these calls and not from an
    // earlier error.
    cur_tstate()->k_errornumber = 0;
    if (vmsock::apply_attrs(s, true, held.rec->d, count, nullptr, nullptr) &&
        vmsock::apply_attrs(s, false, held.rec->d, count, nullptr, nullptr)) {
      count = 0;
      return A_Continue;
    }
    if (cur_tstate()->k_errornumber == 1310) return rt_raise(1310, &held.rec->d[0]);
    return A_Resume;
  };
  for (int i = 2; i <= nargs; i++) {
    if (is_null(a[i])) return rt_raise(109, &a[i]);
    if (a[i].dword == D_File) {
      if (int rc = apply(); rc != A_Continue) return rc;
      if (!(a[i].vword.bptr->file.status & FS_SOCKET)) return rt_raise(174, &a[i]);
      cur[0] = a[i];
      continue;
    }
    char buf[MaxCvtLen];
    // This conversion goes through a local buffer and serves only to look for '='. A string that
    // is kept is converted again into held, which outlasts this turn of the loop.
    if (!rt().cnv_tstr(buf, &a[i], &cur[1])) return rt_raise(109, &a[i]);
    if (!memchr(str_loc(cur[1]), '=', static_cast<size_t>(str_len(cur[1])))) continue;
    if (count == 64) return rt_raise(1310, &a[i]);
    if (!rt().cnv_str(&a[i], &held.rec->d[count])) return rt_raise(109, &a[i]);
    count++;
  }
  return apply();
}

}  // namespace

extern "C" {

int sock_attrib(int nargs, dptr a) {
  if (nargs < 2) return rt_raise(130, nullptr);
  if (int rc = attrib_settings(nargs, a); rc != A_Continue) return rc;
  tended<2> cur;
  // Reading pass.
  cur[0] = a[1];
  for (int i = 2; i <= nargs; i++) {
    if (is_null(a[i])) continue;
    if (a[i].dword == D_File) {
      if (!(a[i].vword.bptr->file.status & FS_SOCKET)) return rt_raise(174, &a[i]);
      cur[0] = a[i];
      continue;
    }
    if (!rt().cnv_str(&a[i], &cur[1])) return rt_raise(109, &a[i]);
    const char *p = str_loc(cur[1]);
    size_t n = static_cast<size_t>(str_len(cur[1]));
    const char *eq = static_cast<const char *>(memchr(p, '=', n));
    if (!eq) continue;
    char name[257];
    size_t nl = static_cast<size_t>(eq - p);
    // The limit leaves room in name for the terminating NUL.
    if (nl > 255) return rt_raise(1310, &a[i]);
    memcpy(name, p, nl);
    name[nl] = '\0';
    char vb[64];
    descrip v;
    int rc = vmsock::attr_value(sock_of(&cur[0]), name, &v, vb);
    if (rc == -8) return rt_raise(1310, &a[i]);
    // For this answer the result is the text after '=': "name=abc" has n = 8 and nl = 4, so 3
    // characters are copied.
    if (rc == -5) {
      char *sp = rt().new_string(eq + 1, static_cast<word>(n - nl - 1));
      if (!sp) return rt_raise(0, nullptr);
      a[0] = mk_str(sp, static_cast<word>(n - nl - 1));
    } else if (v.dword == D_Integer) {
      a[0] = v;
    } else {
      word vl = str_len(v);
      // The characters lie in vb, which ends with this turn of the loop, so they are copied into
      // string storage before the result is handed out.
      char *sp = rt().new_string(vb, vl);
      if (!sp) return rt_raise(0, nullptr);
      a[0] = mk_str(sp, vl);
    }
    int sr = rt_suspend(a, G_Fsusp);
    // A_Resume asks for the next value and the loop goes on; any other answer ends the generator
    // and is passed up.
    if (sr != A_Resume) return sr;
  }
  return A_Resume;
}

}  // extern "C"
