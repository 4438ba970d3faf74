// The transfer-protocol client: connections, the default transport over
// TCP sockets, and the helpers the protocols share. The protocols
// themselves are in tpmethods.cpp.
#include "vm/io/tproto.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/io/sockcore.h"

namespace {

// connect(2), finished by a wait when a signal interrupted it.
int connect_fully(int s, const sockaddr *a, socklen_t n) {
  if (connect(s, a, n) == 0) return 0;
  // An interrupted connect goes on in the background, and calling it again would not give its
  // outcome. So the code waits until the socket is writable.
  if (errno != EINTR && errno != EINPROGRESS) return -1;
  pollfd p{s, POLLOUT, 0};
  for (;;) {
    int r = poll(&p, 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  // A socket also becomes writable when its connection failed; SO_ERROR tells the two apart, and
  // its value goes to errno for the caller.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err) {
    errno = err;
    return -1;
  }
  return 0;
}

int net_connect(const tp_url *u, tp_transport *t) {
  addrinfo hints{};
  // The url has its own family numbers, 2 for IPv4 and 23 for IPv6; any other number leaves the
  // choice to the resolver.
  hints.ai_family = u->family == 2 ? AF_INET : u->family == 23 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // Without a port text the scheme is looked up as a service name. If that fails and the url has a
  // port number, the number is tried instead: first "http", then "80".
  const char *service = u->port_text ? u->port_text : u->scheme;
  const char *host = u->host ? u->host : "";
  addrinfo *list = nullptr;
  for (int tries = 1;; tries++) {
    int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0 && !u->port_text && u->port != 0) {
      char num[8];
      snprintf(num, sizeof num, "%u", static_cast<unsigned>(u->port));
      rc = getaddrinfo(host, num, &hints, &list);
    }
    if (rc == 0) break;
    // A resolver that asks to try again is tried three times in all.
    list = nullptr;
    // On the third EAI_AGAIN the exception operation is shown EAI_FAIL, for which net_exception
    // answers -1 and not 1. The resolver's own code is put back afterwards for the caller.
    t->last_error = rc == EAI_AGAIN && tries >= 3 ? EAI_FAIL : rc;
    if (t->exception(TPX_Resolve, nullptr, t) != 1) {
      t->last_error = rc;
      return -1;
    }
  }
  int s = -1, e = 0;
  // The addresses are tried in the resolver's order until one connects. When all of them fail, e
  // holds the error of the last attempt.
  for (addrinfo *a = list; a; a = a->ai_next) {
    s = vmsock::lift(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (s < 0) {
      e = errno;
      continue;
    }
    if (connect_fully(s, a->ai_addr, a->ai_addrlen) == 0) break;
    // Saved before close, which may change errno.
    e = errno;
    close(s);
    s = -1;
  }
  freeaddrinfo(list);
  t->sock = s;
  if (s < 0) {
    t->last_error = e;
    t->exception(TPX_Connect, nullptr, t);
    return -1;
  }
  return 1;
}

int net_close(tp_transport *t) {
  if (t->sock >= 0) {
    close(t->sock);
    // The number may soon belong to another descriptor, so it is forgotten at once and a second
    // close does nothing.
    t->sock = -1;
  }
  return 1;
}

// One failing recv: what the exception operation says (1 retry, 0 end, -1).
int recv_failed(tp_transport *t, long r) {
  t->last_error = r < 0 ? errno : 0;
  // The count is kept in the transport and passed by address, which lets the exception operation
  // tell an orderly end (0) from an error (-1).
  t->last_answer = r;
  return t->exception(TPX_Read, &t->last_answer, t);
}

// Keeps reading until n bytes are there, so a short count means that the data ended or failed.
long net_read(char *buf, size_t n, tp_transport *t) {
  if (n == 0) return 0;
  size_t got = 0;
  while (got < n) {
    long r = recv(t->sock, buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    int a = recv_failed(t, r);
    if (a == 1) continue;
    // Bytes that came before a failure are delivered; the failure is in
    // the exception operation's hands (and in last_error) meanwhile.
    if (got > 0) return static_cast<long>(got);
    // Zero is returned only for an orderly end that the exception operation accepted.
    return a == 0 && r == 0 ? 0 : -1;
  }
  return static_cast<long>(got);
}

// A line: the bytes up to and including the next newline are looked at
// first and then taken, so that nothing after the line leaves the socket.
long net_readline(char *buf, size_t size, tp_transport *t) {
  if (size == 0) return -1;
  size_t got = 0;
  buf[0] = '\0';
  while (got < size - 1) {
    // With size 8 and "abc\ndef" waiting, the peek sees 7 bytes, 4 are taken and "def" stays in
    // the socket.
    long r = recv(t->sock, buf + got, size - 1 - got, MSG_PEEK);
    if (r > 0) {
      size_t k = static_cast<size_t>(r);
      if (const void *nl = memchr(buf + got, '\n', k))
        k = static_cast<size_t>(static_cast<const char *>(nl) - (buf + got)) + 1;
      r = recv(t->sock, buf + got, k, 0);
    }
    if (r <= 0) {
      int a = recv_failed(t, r);
      if (a == 1) continue;
      buf[got] = '\0';
      // As in net_read: what came before a failure is delivered.
      if (a == 0 || got > 0) return static_cast<long>(got);
      return -1;
    }
    // The second recv may take fewer bytes than asked, so the newline is looked for in what really
    // arrived.
    got += static_cast<size_t>(r);
    buf[got] = '\0';
    if (buf[got - 1] == '\n') return static_cast<long>(got);
  }
  buf[got] = '\0';
  // Returning size, one more than the characters stored, says that the buffer filled up before a
  // newline. A caller must not use this value as a length.
  return static_cast<long>(size);
}

long net_write(const char *p, size_t n, tp_transport *t) {
  if (n == 0) return 0;
  size_t done = 0;
  while (done < n) {
    // MSG_NOSIGNAL makes a broken connection an error return; otherwise SIGPIPE could end the
    // process.
    long r = send(t->sock, p + done, n - done, MSG_NOSIGNAL);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    t->last_error = r < 0 ? errno : 0;
    // A positive answer resumes after the bytes already sent. The caller gets either n or -1, not
    // a partial count.
    if (t->exception(TPX_Write, nullptr, t) <= 0) return -1;
  }
  return static_cast<long>(n);
}

void *net_alloc(size_t n, tp_transport *t) {
  // A request for nothing gives null without raising the memory exception.
  if (n == 0) return nullptr;
  void *p = malloc(n);
  if (!p) t->exception(TPX_Memory, nullptr, t);
  return p;
}

int net_free(void *p, tp_transport *) {
  free(p);
  return 1;
}

int net_exception(int code, const void *arg, tp_transport *t) {
  switch (code) {
    case TPX_Resolve: return t->last_error == EAI_AGAIN ? 1 : -1;
    case TPX_Read:
      if (t->last_error == EINTR) return 1;
      // An end of data gives 0, which the read functions take as a normal finish; other errors
      // give -1.
      return arg && *static_cast<const long *>(arg) == 0 ? 0 : -1;
    case TPX_Write: return t->last_error == EINTR ? 1 : -1;
    default: return -1;
  }
}

tp_transport *net_clone(tp_transport *t) {
  auto *c = static_cast<tp_transport *>(t->alloc(sizeof(tp_transport), t));
  // A plain copy of the members, the socket number included, so tp_new resets that number in the
  // clone.
  if (c) *c = *t;
  return c;
}

}  // namespace

extern "C" {

const tp_transport default_transport = {
    net_connect,   net_close, net_read, net_readline, net_write, net_alloc, net_free,
    net_exception, net_clone, nullptr,  -1,           0,         0};

// Null comes back both for a null source and when memory runs out; a caller that cares must
// compare with the source, as tp_new does.
char *tp_strdup(const char *s, tp_transport *t) {
  if (!s) return nullptr;
  size_t n = strlen(s);
  auto *p = static_cast<char *>(t->alloc(n + 1, t));
  if (p) memcpy(p, s, n + 1);
  return p;
}

// Builds a connection that owns copies of the url texts, the method table and the transport.
// Nothing is connected yet; the protocol's request function does that.
tp_conn *tp_new(const url_parts *u, const tp_methods *protocol, tp_transport *t) {
  auto *c = static_cast<tp_conn *>(t->alloc(sizeof(tp_conn), t));
  if (!c) return nullptr;
  // Clears the read-ahead count too, so the first read goes straight to the transport.
  memset(c, 0, sizeof *c);
  tp_url &v = c->url;
  v.status = u->status;
  v.family = u->family;
  v.port = u->port;
  v.port_given = u->port_given;
  v.scheme = tp_strdup(u->scheme, t);
  v.user = tp_strdup(u->user, t);
  v.password = tp_strdup(u->password, t);
  v.host = tp_strdup(u->host, t);
  v.port_text = tp_strdup(u->port_text, t);
  v.path = tp_strdup(u->path, t);
  // A copy may be null only where its source is null.
  bool ok = (!u->scheme || v.scheme) && (!u->user || v.user) && (!u->password || v.password) &&
            (!u->host || v.host) && (!u->port_text || v.port_text) && (!u->path || v.path);
  c->methods = static_cast<tp_methods *>(t->alloc(sizeof(tp_methods), t));
  if (c->methods) {
    *c->methods = *protocol;
    c->methods->state = 0;
  }
  c->transport = t->clone(t);
  if (!ok || !c->methods || !c->transport) {
    // All allocations are attempted before this single check, so some of these pointers may be
    // null; the transport's free must accept that.
    for (char *p : {v.scheme, v.user, v.password, v.host, v.port_text, v.path}) t->free(p, t);
    t->free(c->methods, t);
    t->free(c->transport, t);
    t->free(c, t);
    return nullptr;
  }
  c->transport->sock = -1;
  return c;
}

void tp_free(tp_conn *c) {
  if (!c) return;
  // Closing comes first because the protocol may still send its farewell and needs the transport
  // and the state for it.
  c->methods->close(c);
  tp_transport *t = c->transport;
  tp_url &v = c->url;
  // The password is overwritten with zeros before its memory is given back.
  if (v.password) memset(v.password, 0, strlen(v.password));
  for (char *p : {v.scheme, v.user, v.password, v.host, v.port_text, v.path}) t->free(p, t);
  t->free(c->methods, t);
  t->free(c, t);
  // The transport goes last, since its own free function releases everything else.
  t->free(t, t);
}

int tp_send_request(tp_conn *c, const tp_request *r) { return c->methods->request(c, r); }

tp_reply *tp_get_reply(tp_conn *c) { return c->methods->reply(c); }

// A request that failed has no reply to wait for.
tp_reply *tp_transact(tp_conn *c, const tp_request *r) {
  if (tp_send_request(c, r) < 0) return nullptr;
  return tp_get_reply(c);
}

void tp_free_reply(tp_conn *c, tp_reply *r) {
  if (r) c->methods->free_reply(c, r);
}

namespace {
bool reply_read(tp_conn *c) {
  if (c->methods->state & TPS_Reply) return true;
  // The exception operation may repair the situation, for example by fetching the reply. Its
  // answer of 1 counts only if TPS_Reply is set afterwards; net_exception answers -1 here.
  return c->transport->exception(TPX_NoReply, c, c->transport) == 1 &&
         (c->methods->state & TPS_Reply);
}
}  // namespace

long tp_read(tp_conn *c, char *buf, size_t n) {
  if (!reply_read(c)) return -1;
  size_t took = 0;
  if (c->ra_count) {
    // Read-ahead bytes come first: with 5 of them and n = 100, those 5 are copied and 95 are asked
    // of the transport.
    took = n < c->ra_count ? n : c->ra_count;
    memcpy(buf, c->ra_ptr, took);
    c->ra_ptr += took;
    c->ra_count -= took;
    if (took == n) return static_cast<long>(n);
  }
  if (n == took) return static_cast<long>(took);
  long a = c->transport->read(buf + took, n - took, c->transport);
  if (a >= 0) return static_cast<long>(took) + a;
  // Bytes already copied are delivered even though the transport failed.
  return took ? static_cast<long>(took) : -1;
}

long tp_readline(tp_conn *c, char *buf, size_t size) {
  if (!reply_read(c) || size == 0) return -1;
  if (!c->ra_count) return c->transport->readline(buf, size, c->transport);
  size_t k = 0;
  bool nl = false;
  while (k < size - 1 && c->ra_count && !nl) {
    buf[k] = *c->ra_ptr++;
    c->ra_count--;
    nl = buf[k++] == '\n';
  }
  buf[k] = '\0';
  if (nl) return static_cast<long>(k);
  if (k == size - 1) return static_cast<long>(size);
  // The transport continues the same line behind the read-ahead bytes. If it fills the rest it
  // returns size - k, and adding k gives size again, so the sign for a full buffer still holds.
  long a = c->transport->readline(buf + k, size - k, c->transport);
  if (a >= 0) return static_cast<long>(k) + a;
  // A failed read may have written into the buffer, so the string is ended again after the
  // read-ahead bytes.
  buf[k] = '\0';
  return k ? static_cast<long>(k) : -1;
}

long tp_write(tp_conn *c, const char *p, size_t n) {
  // Writing needs TPS_Body, which a request such as POST or DATA sets; the exception operation
  // gets one chance to bring it about.
  if (!(c->methods->state & TPS_Body) &&
      !(c->transport->exception(TPX_NoBody, c, c->transport) == 1 &&
        (c->methods->state & TPS_Body)))
    return -1;
  return c->transport->write(p, n, c->transport);
}

int tp_fd(const tp_conn *c) { return c && c->transport ? c->transport->sock : -1; }

char *chomp_crlf(char *s) {
  size_t n = strlen(s);
  // Removes at most one line end, in place: "a\r\n" and "a\r" become "a", while "a\n\n" keeps one
  // newline.
  if (n && s[n - 1] == '\n') s[--n] = '\0';
  if (n && s[n - 1] == '\r') s[--n] = '\0';
  return s;
}

const char *find_nocase(const char *s, const char *pattern) {
  if (!*pattern) return s;
  if (!*s) return nullptr;
  size_t m = strlen(pattern);
  for (; *s; s++)
    if (strncasecmp(s, pattern, m) == 0) return s;
  return nullptr;
}

// Returns a pointer into headers, not a copy, and the string doesn't stop at the end of the
// value's line. The name may be given with or without its colon.
const char *tp_header_value(const char *headers, const char *name) {
  if (!headers || !name) return nullptr;
  size_t n = strlen(name);
  while (n && name[n - 1] == ':') n--;
  auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
  for (const char *line = headers; *line;) {
    if (strncasecmp(line, name, n) == 0) {
      const char *p = line + n;
      while (blank(*p)) p++;
      // Requiring the colon keeps "Content" from matching the line "Content-Length: 5" in this
      // pass.
      if (*p == ':') {
        p++;
        while (blank(*p)) p++;
        return p;
      }
    }
    const char *nl = strchr(line, '\n');
    if (!nl) break;
    line = nl + 1;
  }
  std::string key(name, n);
  // If no line starts with the name, it is searched for anywhere, and the value after the next
  // colon on that line is taken: "Length" finds the 5 of "Content-Length: 5".
  const char *at = find_nocase(headers, key.c_str());
  if (!at) return nullptr;
  const char *p = at + strcspn(at, ":\r\n");
  if (*p != ':') return nullptr;
  while (*p == ':' || blank(*p)) p++;
  return p;
}

// A small formatter that knows s, d, u, c and the percent sign, without widths. The text is built
// whole and sent with one write, so its length has no fixed limit and the result is that of the
// write.
long tp_printf(tp_transport *t, const char *format, ...) {
  std::string out;
  va_list ap;
  va_start(ap, format);
  char num[32];
  for (const char *f = format; *f; f++) {
    if (*f != '%') {
      out += *f;
      continue;
    }
    switch (*++f) {
      case 's':
        // A null string adds nothing.
        if (const char *s = va_arg(ap, const char *)) out += s;
        break;
      case 'd':
        snprintf(num, sizeof num, "%d", va_arg(ap, int));
        out += num;
        break;
      case 'u':
        snprintf(num, sizeof num, "%u", va_arg(ap, unsigned));
        out += num;
        break;
      case 'c': out += static_cast<char>(va_arg(ap, int)); break;
      case '%': out += '%'; break;
      case '\0':
        out += '%';
        // Steps back so that the loop's increment lands on the terminating NUL; otherwise it would
        // read past the end of the format.
        f--;
        break;
      default:
        // An unknown letter is written out as it stands and takes no argument.
        out += '%';
        out += *f;
        break;
    }
  }
  va_end(ap);
  return t->write(out.data(), out.size(), t);
}

}  // extern "C"
