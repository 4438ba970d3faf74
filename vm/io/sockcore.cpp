// The socket layer's tables and low-level steps (see sockcore.h).
#include "vm/io/sockcore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vm/io/fileio.h"
#include "vm/values/errors.h"
#include "vm/values/mutexes.h"

namespace vmsock {

namespace {

// Everything below is reached under MtxSockets.
struct dest_row {
  // One destination per descriptor. Rows are unordered and filled from index 0 to ndests - 1, so
  // removal may move the last row into a gap.
  int s;
  platform::sock_address a;
};
dest_row *dests = nullptr;
size_t ndests = 0, capdests = 0;

// Unread bytes are buf[off] to buf[off + count - 1]. The space before off has already been
// consumed, and pushback_unread reuses it.
struct pushback {
  int s;
  size_t off, count;
  char *buf;
  pushback *next;
};
pushback *pushbacks = nullptr;

constexpr int MaxRows = 64;
// A listener's row. busy counts the calls now accepting on the socket, holders the open files that
// own it. A row with name null can't be found by address. closed means the last file is gone but a
// busy call still needs the socket, so release closes it later.
struct row {
  char *name;
  int s;
  // Tells this row from a later one that got the same descriptor number.
  uint64_t token;
  int busy, holders;
  bool closed;
  int64_t mutex;
};
row rows[MaxRows];
int nrows = 0;
// Starts at 1 because token 0 means "no registered listener" to select_accept and
// accept_hand_over.
uint64_t token_counter = 1;

// Holds MtxSockets for a scope, so early returns unlock too. remove_row and row_of don't lock;
// their callers must already hold it.
struct locked {
  locked() { mutex_lock(MtxSockets); }
  ~locked() { mutex_unlock(MtxSockets); }
};

// Later rows shift down by one, so indexes and references to them go stale. The socket itself
// stays open; closing it is the caller's job.
void remove_row(int i) {
  free(rows[i].name);
  for (int j = i + 1; j < nrows; j++) rows[j - 1] = rows[j];
  nrows--;
}

int row_of(int s) {
  for (int i = 0; i < nrows; i++)
    if (rows[i].s == s) return i;
  return -1;
}

int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int lift(int s) {
  if (s < 0 || s > 2) return s;
  // The duplicate gets the lowest free number from 3 up. The original is closed even when
  // duplication fails, so the caller never has to clean it up.
  int t = fcntl(s, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  close(s);
  errno = e;
  return t;
}

int split_address(const char *text, size_t len, bool need_port, address_parts &out) {
  out.host[0] = out.port[0] = out.prefix[0] = '\0';
  if (len > 511) return EINVAL;
  char buf[512];
  memcpy(buf, text, len);
  buf[len] = '\0';
  // A NUL byte inside the text makes strlen stop short of len, and the text is refused rather than
  // silently cut.
  if (strlen(buf) != len) return EINVAL;
  // The last colon separates the port, so a host may contain colons itself: "::1:80" gives host
  // "::1" and port "80".
  char *colon = strrchr(buf, ':');
  if (colon == nullptr) {
    if (need_port) return -1;
    snprintf(out.host, sizeof out.host, "%s", buf);
    return 0;
  }
  *colon = '\0';
  const char *port = colon + 1;
  char *host = buf;
  // The port is already cut off here, so only the host part is searched. "a@b:80" gives prefix
  // "a", host "b" and port "80".
  if (char *at = strchr(host, '@')) {
    size_t pl = static_cast<size_t>(at - host);
    if (pl < 1 || pl > 64 || at[1] == '\0') return EINVAL;
    memcpy(out.prefix, host, pl);
    out.prefix[pl] = '\0';
    host = at + 1;
  }
  snprintf(out.host, sizeof out.host, "%s", host);
  size_t n = strlen(port);
  // At most five digits reach strtol, so it can't overflow. The port is then rewritten from its
  // number, which drops leading zeros: "00080" becomes "80".
  if (n == 0 || n > 5 || strspn(port, "0123456789") != n) return ENXIO;
  long p = strtol(port, nullptr, 10);
  if (p < 1 || p > 65535) return ENXIO;
  snprintf(out.port, sizeof out.port, "%ld", p);
  return 0;
}

int resolve(const char *host, const char *port, platform::sock_kind kind,
            platform::sock_family family, std::vector<platform::sock_address> &out) {
  leave_running();
  int rc = platform::resolve(host && *host ? host : nullptr, port, kind, family, out);
  rejoin_running();
  if (rc != 0) {
    set_resolver_error(rc);
    return -1;
  }
  // An empty list counts as failure, so after a 0 the caller has at least one address to try.
  if (out.empty()) {
    set_syserror(ENXIO);
    return -1;
  }
  return 0;
}

int wait_readable(int s, int timeout_ms) {
  // The deadline is fixed once, so interruptions don't extend the wait. With 500 ms asked and a
  // signal after 200, the next poll gets 300.
  int64_t end = timeout_ms >= 0 ? now_ms() + timeout_ms : 0;
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      int64_t d = end - now_ms();
      left = d > 0 ? static_cast<int>(d) : 0;
    }
    pollfd p{s, POLLIN, 0};
    leave_running();
    int rc = poll(&p, 1, left);
    int e = errno;
    rejoin_running();
    // The errno of poll is put back after rejoining, because the EINTR test below decides on it.
    errno = e;
    // poll also reports hang-ups and errors this way, so 1 means a read won't block, not that data
    // is there.
    if (rc > 0) return 1;
    if (rc == 0) {
      errno = ETIMEDOUT;
      return 0;
    }
    if (errno != EINTR) return -1;
  }
}

void dest_set(int s, const platform::sock_address &a) {
  locked l;
  for (size_t i = 0; i < ndests; i++)
    if (dests[i].s == s) {
      dests[i].a = a;
      return;
    }
  if (ndests == capdests) {
    // Capacity goes 8, 16, 32 and so on. The new size is stored only after realloc succeeds, so a
    // failure leaves the table as it was.
    size_t nc = capdests ? 2 * capdests : 8;
    auto *nd = static_cast<dest_row *>(realloc(dests, nc * sizeof(dest_row)));
    if (nd == nullptr) return;
    dests = nd;
    capdests = nc;
  }
  dests[ndests].s = s;
  dests[ndests].a = a;
  ndests++;
}

bool dest_get(int s, platform::sock_address &a) {
  locked l;
  for (size_t i = 0; i < ndests; i++)
    if (dests[i].s == s) {
      a = dests[i].a;
      return true;
    }
  return false;
}

// Takes at most n held bytes and never touches the socket; 0 means nothing was held. In line mode
// it stops just after the first newline: with "ab\ncd" held and n = 10 it returns 3 and leaves
// "cd".
size_t pushback_read(int s, char *dst, size_t n, bool line) {
  if (n == 0) return 0;
  locked l;
  pushback **pp = &pushbacks;
  while (*pp && (*pp)->s != s) pp = &(*pp)->next;
  pushback *p = *pp;
  if (p == nullptr) return 0;
  size_t k = p->count < n ? p->count : n;
  if (line) {
    if (const void *nl = memchr(p->buf + p->off, '\n', k))
      k = static_cast<size_t>(static_cast<const char *>(nl) - (p->buf + p->off)) + 1;
  }
  memcpy(dst, p->buf + p->off, k);
  p->off += k;
  p->count -= k;
  // A drained entry is unlinked at once; pp points at the link that led to it, so the list head
  // needs no special case.
  if (p->count == 0) {
    *pp = p->next;
    free(p->buf);
    free(p);
  }
  return k;
}

// Puts bytes back in front of those still held, so the next pushback_read returns them first.
// False means memory ran out and the bytes were not stored.
bool pushback_unread(int s, const char *src, size_t n) {
  if (n == 0) return true;
  locked l;
  pushback *p = pushbacks;
  while (p && p->s != s) p = p->next;
  if (p == nullptr) {
    p = static_cast<pushback *>(calloc(1, sizeof(pushback)));
    if (p == nullptr) return false;
    p->s = s;
    p->next = pushbacks;
    pushbacks = p;
  }
  // Enough consumed space in front lets the bytes go back in place. After reading 4 of 10 bytes,
  // off is 4 and count 6; putting back 3 makes them 1 and 9.
  if (p->buf && p->off >= n) {
    p->off -= n;
    memcpy(p->buf + p->off, src, n);
  } else {
    // Otherwise a new buffer takes the returned bytes followed by the remaining ones, and off
    // starts again at 0.
    char *nb = static_cast<char *>(malloc(n + p->count));
    if (nb == nullptr) return false;
    memcpy(nb, src, n);
    if (p->count) memcpy(nb + n, p->buf + p->off, p->count);
    free(p->buf);
    p->buf = nb;
    p->off = 0;
  }
  p->count += n;
  return true;
}

bool pushback_pending(int s) {
  locked l;
  for (pushback *p = pushbacks; p; p = p->next)
    if (p->s == s) return p->count > 0;
  return false;
}

int send_all(int s, const char *p, size_t n) {
  int type = 0;
  socklen_t tl = sizeof type;
  // The socket's own type picks the path: datagram and raw sockets need a stored destination,
  // others are sent to as a stream.
  if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &tl) != 0) return errno;
  if (type == SOCK_DGRAM || type == SOCK_RAW) {
    platform::sock_address a;
    if (!dest_get(s, a)) return EDESTADDRREQ;
    leave_running();
    long r = platform::sock_send(s, p, n, &a);
    int e = errno;
    rejoin_running();
    return r < 0 ? e : 0;
  }
  size_t done = 0;
  int err = 0;
  leave_running();
  while (done < n) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    ssize_t r = send(s, p + done, n - done, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(r);
  }
  rejoin_running();
  return err;
}

// Table entries go before the close. Once closed, the number can be handed to a new socket in
// another thread, whose entries would otherwise be deleted here. Listener rows are not touched;
// callers remove those first.
void forget(int s) {
  int e = errno;
  if (s >= 0) {
    locked l;
    for (size_t i = 0; i < ndests; i++)
      if (dests[i].s == s) {
        dests[i] = dests[--ndests];
        break;
      }
    for (pushback **pp = &pushbacks; *pp; pp = &(*pp)->next)
      if ((*pp)->s == s) {
        pushback *p = *pp;
        *pp = p->next;
        free(p->buf);
        free(p);
        break;
      }
  }
  if (s >= 0) {
    forget_attrs(s);
    close(s);
  }
  errno = e;
}

namespace {
int name_text(const platform::sock_address &a, const char *prefix, char *buf, int size) {
  std::string host;
  int port = 0;
  if (platform::address_text(a, host, port) != 0) {
    set_syserror(errno);
    return 0;
  }
  int n = prefix ? snprintf(buf, static_cast<size_t>(size), "%s:%s:%d", prefix, host.c_str(), port)
                 : snprintf(buf, static_cast<size_t>(size), "%s:%d", host.c_str(), port);
  if (n < 0) return 0;
  // snprintf returns the length the full text would need, so a cut text is reported as what fits:
  // size 16 and a 20-character text give 15.
  return n >= size ? size - 1 : n;
}
}  // namespace

int peer_name(int s, const char *prefix, char *buf, int size) {
  platform::sock_address a;
  if (platform::sock_peer_address(s, a) != 0) return 0;
  // A null prefix becomes an empty one, so the text still starts with a colon, unlike that of
  // local_name.
  return name_text(a, prefix ? prefix : "", buf, size);
}

int local_name(int s, char *buf, int size) {
  platform::sock_address a;
  if (platform::sock_local_address(s, a) != 0) return 0;
  return name_text(a, nullptr, buf, size);
}

uint64_t next_token() {
  locked l;
  return token_counter++;
}

// Gives up one file's hold on s. 1 tells the caller to close the socket, also when s has no row; 0
// means other holders remain or a busy call will close it through release.
int close_check(int s) {
  int to_close = 1;
  locked l;
  for (int i = 0; i < nrows;) {
    row &r = rows[i];
    if (r.s != s) {
      i++;
      continue;
    }
    if (r.holders > 1) {
      r.holders--;
      to_close = 0;
      i++;
      continue;
    }
    r.holders = 0;
    if (r.busy <= 0) {
      // i stays put, since the next row has just moved into this place.
      remove_row(i);
    } else {
      // Dropping the name stops new opens from finding a listener that is about to go, while the
      // busy call finishes its accept.
      free(r.name);
      r.name = nullptr;
      r.closed = true;
      to_close = 0;
      i++;
    }
  }
  return to_close;
}

int64_t shared_mutex(int s, int64_t mutex_id) {
  locked l;
  for (int i = 0; i < nrows; i++)
    if (rows[i].s == s && !rows[i].closed) {
      // The first caller's mutex id is kept and later callers get that one, so files sharing a
      // listener share a mutex. 0 marks a row without one.
      if (rows[i].mutex == 0) rows[i].mutex = mutex_id;
      return rows[i].mutex;
    }
  return mutex_id;
}

// Returns 0 for a socket that isn't a live registered listener.
uint64_t listener_token(int s) {
  locked l;
  for (int i = 0; i < nrows; i++)
    if (rows[i].s == s && !rows[i].closed) return rows[i].token;
  return 0;
}

namespace {

// Drops one busy count of the socket's row; the last count of a closed row
// closes the socket.
void release(int s) {
  bool close_it = false;
  {
    locked l;
    int i = row_of(s);
    if (i < 0) return;
    if (rows[i].busy > 0) rows[i].busy--;
    if (rows[i].busy == 0 && rows[i].closed) {
      remove_row(i);
      close_it = true;
    }
  }
  // forget takes MtxSockets itself, so it runs after the lock's scope has ended.
  if (close_it) forget(s);
}

// The socket of the row named addr (busy raised), or -1.
int lookup_counted(const char *addr) {
  locked l;
  for (int i = 0; i < nrows; i++)
    if (rows[i].name && strcmp(rows[i].name, addr) == 0) {
      // Raised under the same lock as the search, so the row can't be evicted before the caller
      // uses the socket. Each success must be paired with release or a successful take_holder.
      rows[i].busy++;
      return rows[i].s;
    }
  return -1;
}

// Takes a holder of the named row of s: true, or false when the row lost
// its name meanwhile.
bool take_holder(int s) {
  locked l;
  int i = row_of(s);
  if (i < 0 || rows[i].name == nullptr || rows[i].closed) return false;
  // The busy count turns into a holder in one locked step. With both at 0 in between, a full table
  // could evict the row. On false the busy count remains, and the caller must release it.
  rows[i].holders++;
  if (rows[i].busy > 0) rows[i].busy--;
  return true;
}

bool is_multicast(const platform::sock_address &a) {
  if (a.family == AF_INET) {
    uint32_t v = ntohl(reinterpret_cast<const sockaddr_in *>(a.bytes)->sin_addr.s_addr);
    // IPv4 multicast addresses have 1110, or 14, as their top four bits: first bytes 224 to 239.
    return (v >> 28) == 14;
  }
  if (a.family == AF_INET6)
    return reinterpret_cast<const sockaddr_in6 *>(a.bytes)->sin6_addr.s6_addr[0] == 0xff;
  return false;
}

// Binds a new socket on the address: the socket, or 0 (errno set).
int make_server(const char *addr, platform::sock_kind kind, platform::sock_family family, dptr args,
                int nargs) {
  int proto = -1;
  if (kind == platform::sock_kind::raw) {
    int r = opt_proto(args, nargs, &proto);
    if (r < 0) return 0;
    if (r == 0) {
      set_errnum_val(1310, "proto");
      return 0;
    }
  }
  address_parts parts;
  int rc = split_address(addr, strlen(addr), kind != platform::sock_kind::raw, parts);
  if (rc != 0) {
    if (rc > 0) set_syserror(rc);
    // A missing port (-1) records no system error and leaves errno at 0.
    errno = rc > 0 ? rc : 0;
    return 0;
  }
  std::vector<platform::sock_address> list;
  if (vmsock::resolve(parts.host,
                      kind == platform::sock_kind::raw && !parts.port[0] ? nullptr : parts.port,
                      kind, family, list) != 0)
    return 0;
  int err = 0;
  // The first address that opens and binds wins. Open and bind failures move on to the next one;
  // an attribute or listen failure ends the search.
  for (platform::sock_address &a : list) {
    int s = lift(platform::sock_open(a, proto));
    if (s < 0) {
      err = errno;
      continue;
    }
    if (proto >= 0) note_proto(s, proto);
    bool mc = is_multicast(a);
    int one = 1;
    // Every listening socket may bind over the closed connections of an
    // earlier one on the same address (Linux refuses the address while they
    // wait out their time otherwise; this is not the sharing of a live
    // listener, which Linux never allows without reuseport).
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!apply_attrs(s, true, args, nargs, nullptr, nullptr)) {
      forget(s);
      return 0;
    }
    // A multicast socket binds to the wildcard address with the same port; the group's text goes
    // to the second apply_attrs pass, which joins it.
    platform::sock_address b = a;
    if (mc) {
      if (a.family == AF_INET)
        reinterpret_cast<sockaddr_in *>(b.bytes)->sin_addr.s_addr = htonl(INADDR_ANY);
      else
        memset(&reinterpret_cast<sockaddr_in6 *>(b.bytes)->sin6_addr, 0, 16);
    }
    if (platform::sock_bind(s, b) != 0) {
      err = errno;
      forget(s);
      continue;
    }
    char group[64] = "";
    if (mc) {
      std::string h;
      int port = 0;
      if (platform::address_text(a, h, port) == 0) snprintf(group, sizeof group, "%s", h.c_str());
    }
    if (!apply_attrs(s, false, args, nargs, mc ? group : nullptr,
                     mc && parts.prefix[0] ? parts.prefix : nullptr)) {
      forget(s);
      return 0;
    }
    if (kind == platform::sock_kind::stream && platform::sock_listen(s) != 0) {
      err = errno;
      forget(s);
      return 0;
    }
    return s;
  }
  if (err) set_syserror(err);
  errno = err;
  return 0;
}

}  // namespace

int accept_on(int listener) {
  leave_running();
  // The wait and accept run without MtxSockets, so other threads can use the tables meanwhile.
  // Callers keep a registered listener open with a busy count.
  vmio::await_fd(listener);
  int c = platform::sock_accept(listener, nullptr);
  int e = errno;
  rejoin_running();
  if (c < 0) {
    set_syserror(e);
    errno = e;
    return -1;
  }
  // Lifting keeps the connection above 2, so callers can turn -1 into 0 for failure without
  // ambiguity.
  return lift(c);
}

int select_accept(int listener, uint64_t token) {
  if (token != 0) {
    locked l;
    int i = 0;
    // Token and descriptor must both match, so a reused number isn't mistaken for the old
    // listener.
    for (; i < nrows; i++)
      if (rows[i].s == listener && !rows[i].closed && rows[i].token == token) break;
    if (i == nrows) return -1;
    rows[i].busy++;
  }
  int c = accept_on(listener);
  if (token != 0) release(listener);
  return c;
}

void accept_hand_over(int listener, uint64_t token) {
  if (token == 0) return;
  bool close_it = false;
  {
    locked l;
    int i = 0;
    for (; i < nrows; i++)
      if (rows[i].s == listener && rows[i].token == token) break;
    if (i == nrows) return;
    row &r = rows[i];
    // With other holders left the row stays as it is. After the last one, a named row is kept idle
    // for later opens, while an unnamed one is closed now or by the last busy call.
    if (r.holders > 0) {
      r.holders--;
      if (r.holders > 0) return;
    }
    if (r.busy > 0) {
      if (r.name == nullptr) r.closed = true;
    } else if (r.name == nullptr) {
      remove_row(i);
      close_it = true;
    }
  }
  if (close_it) forget(listener);
}

int server_open(const char *addr, size_t len, platform::sock_kind kind, bool listen_only,
                platform::sock_family family, dptr args, int nargs) {
  // 511 characters plus the terminator exactly fill name.
  if (len > 511) {
    set_syserror(EINVAL);
    errno = EINVAL;
    return 0;
  }
  char name[512];
  memcpy(name, addr, len);
  name[len] = '\0';
  bool accept_mode = kind == platform::sock_kind::stream && !listen_only;
  // With attributes the open makes its own socket.
  bool replacement = has_settable(args, nargs);
  // A second round happens when the row vanished or lost its name before take_holder, or when
  // another thread registered the name first.
  for (int attempt = 0; attempt < 2; attempt++) {
    int s = replacement ? -1 : lookup_counted(name);
    if (s >= 0) {
      if (kind == platform::sock_kind::stream && platform::sock_listen(s) != 0) {
        set_syserror(errno);
        release(s);
        return 0;
      }
      if (accept_mode) {
        int c = accept_on(s);
        release(s);
        return c < 0 ? 0 : c;
      }
      if (take_holder(s)) return s;
      release(s);
      replacement = true;
      continue;
    }
    s = make_server(name, kind, family, args, nargs);
    if (s == 0) return 0;
    // Register: the row that appeared meanwhile wins.
    bool raced = false, full = false, unnamed_close = false;
    int freed = -1;
    {
      locked l;
      bool named = false;
      for (int i = 0; i < nrows; i++)
        if (rows[i].name && strcmp(rows[i].name, name) == 0) named = true;
      if (named && replacement) {
        // A socket of its own beside the registered one.
        if (accept_mode) {
          // The name is taken, so this socket stays unregistered: it accepts one connection and is
          // then closed.
          full = true;
        } else if (nrows < MaxRows) {
          // An unnamed row starts with one holder and its own token; lookups by address skip it.
          rows[nrows] = row{nullptr, s, token_counter++, 0, 1, false, 0};
          nrows++;
        } else {
          unnamed_close = true;
        }
      } else if (named) {
        raced = true;
      } else {
        if (nrows == MaxRows) {
          if (accept_mode) {
            full = true;
          } else {
            // A full table makes room by dropping the first idle named listener, one with no
            // holders and no busy call. Its socket is closed after the lock is released.
            for (int i = 0; i < nrows; i++)
              if (rows[i].name && rows[i].holders == 0 && rows[i].busy == 0 && !rows[i].closed) {
                freed = rows[i].s;
                remove_row(i);
                break;
              }
            if (freed < 0) unnamed_close = true;
          }
        }
        if (!full && !unnamed_close) {
          char *copy = strdup(name);
          // Accept mode starts with busy 1 for the accept below and no holder; otherwise the
          // opened file is the one holder.
          rows[nrows] =
              row{copy, s, token_counter++, accept_mode ? 1 : 0, accept_mode ? 0 : 1, false, 0};
          nrows++;
        }
      }
    }
    if (freed >= 0) forget(freed);
    if (unnamed_close) {
      forget(s);
      set_syserror(EMFILE);
      return 0;
    }
    if (raced) {
      // The other thread's listener wins: this socket is closed and the next round looks the name
      // up again.
      forget(s);
      continue;
    }
    if (full) {
      int c = accept_on(s);
      forget(s);
      return c < 0 ? 0 : c;
    }
    if (accept_mode) {
      int c = accept_on(s);
      // This drops the busy count but leaves the named row, so the next open of the same address
      // reuses the listener and its queued connections.
      release(s);
      return c < 0 ? 0 : c;
    }
    return s;
  }
  return 0;
}

}  // namespace vmsock
