// Sockets on Linux: BSD sockets with SOCK_CLOEXEC and MSG_NOSIGNAL,
// getaddrinfo, and poll(2) for connections with a time-out.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/io.h"

namespace platform {

// accept4, recvfrom and getsockname write an address of whatever family straight into
// sock_address::bytes, so the array must hold the largest one the system defines. Shrinking it
// below sockaddr_storage stops the build here.
static_assert(sizeof(sockaddr_storage) <= sizeof(sock_address::bytes));

namespace {

// The cast relies on bytes being declared alignas(8), which gives the sockaddr structures the
// alignment they need. The const overload serves the calls that only read an address.
sockaddr *addr_of(sock_address &a) { return reinterpret_cast<sockaddr *>(a.bytes); }
const sockaddr *addr_of(const sock_address &a) {
  return reinterpret_cast<const sockaddr *>(a.bytes);
}

// Fills a from an address the system wrote into a's bytes.
void took_address(sock_address &a, socklen_t len) {
  a.len = len;
  // The family is taken from the bytes themselves, so they must have been filled before this runs.
  a.family = addr_of(a)->sa_family;
  a.socktype = a.protocol = 0;
}

// The family of the socket's own addresses (AF_INET, AF_INET6, ...), or -1.
int domain_of(int s) {
  int d = 0;
  socklen_t len = sizeof d;
  return getsockopt(s, SOL_SOCKET, SO_DOMAIN, &d, &len) == 0 ? d : -1;
}

// The level and name of an option on socket s; false (errno set) when the
// option has none there.
bool option_of(int s, sock_option o, int &level, int &name) {
  // Only these three options have separate IPv4 and IPv6 forms, so only they cost an extra system
  // call to learn the socket's family. A failure there keeps the errno that getsockopt set.
  bool v6 = false;
  if (o == sock_option::hops || o == sock_option::multicast_hops ||
      o == sock_option::multicast_loop) {
    int d = domain_of(s);
    if (d < 0) return false;
    v6 = d == AF_INET6;
  }
  switch (o) {
    case sock_option::reuse_addr: level = SOL_SOCKET, name = SO_REUSEADDR; return true;
    case sock_option::broadcast: level = SOL_SOCKET, name = SO_BROADCAST; return true;
    case sock_option::recv_buffer: level = SOL_SOCKET, name = SO_RCVBUF; return true;
    case sock_option::send_buffer: level = SOL_SOCKET, name = SO_SNDBUF; return true;
    case sock_option::type: level = SOL_SOCKET, name = SO_TYPE; return true;
    case sock_option::error: level = SOL_SOCKET, name = SO_ERROR; return true;
    case sock_option::header_included: level = IPPROTO_IP, name = IP_HDRINCL; return true;
    case sock_option::hops:
      if (v6)
        level = IPPROTO_IPV6, name = IPV6_UNICAST_HOPS;
      else
        level = IPPROTO_IP, name = IP_TTL;
      return true;
    case sock_option::multicast_hops:
      if (v6)
        level = IPPROTO_IPV6, name = IPV6_MULTICAST_HOPS;
      else
        level = IPPROTO_IP, name = IP_MULTICAST_TTL;
      return true;
    case sock_option::multicast_loop:
      if (v6)
        level = IPPROTO_IPV6, name = IPV6_MULTICAST_LOOP;
      else
        level = IPPROTO_IP, name = IP_MULTICAST_LOOP;
      return true;
  }
  // Every enumerator returns from the switch, so this is reached only by a value outside the
  // enumeration.
  errno = ENOPROTOOPT;
  return false;
}

// The end of a connect that is under way: waits up to timeout_ms
// (negative: no limit) and reads the outcome.
int finish_connect(int s, int timeout_ms) {
  // A socket turns writable when its connect ends, whether it succeeded or failed. Readiness alone
  // therefore proves nothing, and SO_ERROR has to be read for the outcome.
  int r = wait_ready(s, poll_write, timeout_ms);
  if (r == 0) errno = ETIMEDOUT;
  if (r <= 0) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  // SO_ERROR delivers the connect's failure as a value, not through errno. It is moved into errno
  // so that callers see a refused connection just as a blocking connect would report it.
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

}  // namespace

bool sock_address::is_ipv6() const { return family == AF_INET6; }

int resolve(const char *host, const char *port, sock_kind kind, sock_family family,
            std::vector<sock_address> &out) {
  // Cleared before the lookup, so a failed call leaves an empty list and not the addresses of an
  // earlier one.
  out.clear();
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = family == sock_family::ipv4   ? AF_INET
                    : family == sock_family::ipv6 ? AF_INET6
                                                  : AF_UNSPEC;
  switch (kind) {
    // Naming both type and protocol keeps getaddrinfo from listing the same address once for each
    // socket type.
    case sock_kind::stream: hints.ai_socktype = SOCK_STREAM, hints.ai_protocol = IPPROTO_TCP; break;
    case sock_kind::datagram:
      hints.ai_socktype = SOCK_DGRAM, hints.ai_protocol = IPPROTO_UDP;
      break;
    // The protocol stays 0 for raw sockets; the caller chooses it through the protocol argument of
    // sock_open.
    case sock_kind::raw: hints.ai_socktype = SOCK_RAW; break;
  }
  // An empty host is folded into null first, so that both spellings get AI_PASSIVE and thus the
  // wildcard address. With a host given, the flag would have no effect.
  if (host != nullptr && *host == '\0') host = nullptr;
  if (host == nullptr) hints.ai_flags = AI_PASSIVE;
  struct addrinfo *list = nullptr;
  int rc = getaddrinfo(host, port, &hints, &list);
  if (rc != 0) return rc;
  for (struct addrinfo *ai = list; ai; ai = ai->ai_next) {
    // Guards the memcpy below: an address longer than bytes is left out, and the rest of the list
    // is still used.
    if (ai->ai_addrlen > sizeof(sock_address::bytes)) continue;
    sock_address a;
    a.family = ai->ai_family;
    a.socktype = ai->ai_socktype;
    a.protocol = ai->ai_protocol;
    a.len = static_cast<unsigned>(ai->ai_addrlen);
    memcpy(a.bytes, ai->ai_addr, ai->ai_addrlen);
    out.push_back(a);
  }
  freeaddrinfo(list);
  return 0;
}

const char *resolver_error_text(int code) { return gai_strerror(code); }

int sock_open(const sock_address &a, int protocol) {
  // SOCK_CLOEXEC sets the flag as the socket is created, leaving no gap in which another thread's
  // fork and exec could inherit it. A protocol of 0 is passed on as given; only a negative one
  // selects the address's own.
  return socket(a.family, a.socktype | SOCK_CLOEXEC, protocol < 0 ? a.protocol : protocol);
}

int sock_connect(int s, const sock_address &a, int timeout_ms) {
  // Zero and negative time-outs both mean a plain blocking connect with no limit of its own.
  if (timeout_ms <= 0) {
    if (connect(s, addr_of(a), a.len) == 0) return 0;
    // An interrupted connect goes on in the background; wait for its end.
    return errno == EINTR ? finish_connect(s, -1) : -1;
  }
  // A blocking connect cannot be cut short at a chosen time, so the socket is made non-blocking,
  // the connect is started, and finish_connect does the timed wait.
  if (fd_set_blocking(s, false) != 0) return -1;
  int rc = connect(s, addr_of(a), a.len);
  if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) rc = finish_connect(s, timeout_ms);
  // Switching back to blocking may overwrite errno, so the connect's own error is kept and put
  // back. If the connect succeeded but the switch fails, the answer is -1 with the switch's errno,
  // because the caller is promised a blocking socket.
  int e = errno;
  if (fd_set_blocking(s, true) != 0 && rc == 0) return -1;
  errno = e;
  return rc;
}

int sock_bind(int s, const sock_address &a) { return bind(s, addr_of(a), a.len); }

int sock_listen(int s) { return listen(s, SOMAXCONN); }

int sock_accept(int s, sock_address *peer) {
  for (;;) {
    sock_address a;
    // Set afresh on every attempt, because accept4 uses len both as the room available and as the
    // size it wrote.
    socklen_t len = sizeof a.bytes;
    int c = accept4(s, addr_of(a), &len, SOCK_CLOEXEC);
    if (c >= 0) {
      if (peer) {
        took_address(a, len);
        *peer = a;
      }
      return c;
    }
    // A signal before a connection arrives only restarts the wait; any other error goes to the
    // caller.
    if (errno != EINTR) return -1;
  }
}

long sock_send(int s, const void *buf, size_t n, const sock_address *to) {
  for (;;) {
    ssize_t r =
        to ? sendto(s, buf, n, MSG_NOSIGNAL, addr_of(*to), to->len) : send(s, buf, n, MSG_NOSIGNAL);
    // Only an interruption before any byte was sent is retried. A short count is returned as it
    // is, so a caller with more to send must loop.
    if (r >= 0 || errno != EINTR) return static_cast<long>(r);
  }
}

long sock_recv(int s, void *buf, size_t n, bool peek, sock_address *from) {
  int flags = peek ? MSG_PEEK : 0;
  for (;;) {
    sock_address a;
    socklen_t len = sizeof a.bytes;
    ssize_t r = from ? recvfrom(s, buf, n, flags, addr_of(a), &len) : recv(s, buf, n, flags);
    // A result of 0 is returned like any other count and not retried, since on a stream it marks
    // the peer's orderly end.
    if (r >= 0) {
      if (from) {
        took_address(a, len);
        *from = a;
      }
      return static_cast<long>(r);
    }
    if (errno != EINTR) return -1;
  }
}

namespace {
// One end's address of socket s, asked of the system through get.
int end_address(int s, sock_address &out, int (*get)(int, sockaddr *, socklen_t *)) {
  // The address is built in a local, so out keeps its old value when the call fails.
  sock_address a;
  socklen_t len = sizeof a.bytes;
  if (get(s, addr_of(a), &len) != 0) return -1;
  took_address(a, len);
  out = a;
  return 0;
}
}  // namespace

int sock_local_address(int s, sock_address &out) { return end_address(s, out, getsockname); }

int sock_peer_address(int s, sock_address &out) { return end_address(s, out, getpeername); }

int address_text(const sock_address &a, std::string &host, int &port) {
  // INET6_ADDRSTRLEN is room for the longest IPv6 text and its terminator, and so for IPv4 text as
  // well.
  char text[INET6_ADDRSTRLEN];
  const void *where;
  int p;
  if (a.family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(a.bytes);
    where = &in->sin_addr;
    // Ports are stored in network byte order: the bytes 0x1F 0x90 become 8080 on any host.
    p = ntohs(in->sin_port);
  } else if (a.family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(a.bytes);
    where = &in6->sin6_addr;
    p = ntohs(in6->sin6_port);
  } else {
    errno = EAFNOSUPPORT;
    return -1;
  }
  // Only the address bytes are converted, so an IPv6 scope does not appear in the text. host and
  // port are assigned after this succeeds and stay untouched on failure.
  if (inet_ntop(a.family, where, text, sizeof text) == nullptr) return -1;
  host = text;
  port = p;
  return 0;
}

int sock_set_option(int s, sock_option o, int value) {
  // option_of knows a name for these two because reading needs it, so setting them has to be
  // refused before it is asked.
  if (o == sock_option::type || o == sock_option::error) {
    errno = ENOPROTOOPT;
    return -1;
  }
  int level, name;
  if (!option_of(s, o, level, name)) return -1;
  return setsockopt(s, level, name, &value, sizeof value);
}

int sock_get_option(int s, sock_option o, int &value) {
  int level, name;
  if (!option_of(s, o, level, name)) return -1;
  int v = 0;
  socklen_t len = sizeof v;
  if (getsockopt(s, level, name, &v, &len) != 0) return -1;
  // The system's SOCK_ numbers are turned into sock_kind values, so callers never depend on them.
  // A socket of another type, such as SOCK_SEQPACKET, fails with EPROTOTYPE.
  if (o == sock_option::type) {
    switch (v) {
      case SOCK_STREAM: v = static_cast<int>(sock_kind::stream); break;
      case SOCK_DGRAM: v = static_cast<int>(sock_kind::datagram); break;
      case SOCK_RAW: v = static_cast<int>(sock_kind::raw); break;
      default: errno = EPROTOTYPE; return -1;
    }
  }
  value = v;
  return 0;
}

}  // namespace platform
