// Sockets: name lookup, client and listening sockets, datagrams, the names
// of a connection's two ends, and socket options. Sockets are descriptors
// (platform/io.h reads, waits for and closes them); every socket made here
// is close-on-exec, and writing to a connection the peer has closed answers
// -1 with EPIPE instead of raising a signal.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

enum class sock_family { any, ipv4, ipv6 };
enum class sock_kind { stream, datagram, raw };

// One socket address with the system's family number; an address from
// resolve also carries the socket type and protocol that a socket for it
// needs (the other calls leave them 0).
struct sock_address {
  int family = 0, socktype = 0, protocol = 0;
  unsigned len = 0;
  alignas(8) unsigned char bytes[128] = {};
  bool is_ipv6() const;
};

// Looks up host and port (a number or a service name; may be null for raw
// sockets) for sockets of the kind and family. A null or empty host gives
// the wildcard address for listening. Answers 0 with the addresses in the
// resolver's order, or the resolver's error code (resolver_error_text).
// This may wait for the network.
int resolve(const char *host, const char *port, sock_kind kind, sock_family family,
            std::vector<sock_address> &out);
// The text of a resolve error code.
const char *resolver_error_text(int code);

// A socket for the address (protocol -1: the address's own); -1 on failure.
int sock_open(const sock_address &a, int protocol = -1);
// Connects s to a. With timeout_ms > 0 the attempt gives up after that
// time (errno ETIMEDOUT); s is blocking again afterwards either way.
int sock_connect(int s, const sock_address &a, int timeout_ms);
int sock_bind(int s, const sock_address &a);
// Listens with the system's largest backlog.
int sock_listen(int s);
// The next connection on a listening socket (its peer in peer when given),
// or -1.
int sock_accept(int s, sock_address *peer);
// One send: to the connected peer, or to `to` when given. The byte count
// (it may be short), or -1.
long sock_send(int s, const void *buf, size_t n, const sock_address *to);
// One receive, leaving the bytes in place when peek; the sender in from
// when given. The byte count, 0 at an orderly end, or -1.
long sock_recv(int s, void *buf, size_t n, bool peek, sock_address *from);

// The addresses of the two ends of s.
int sock_local_address(int s, sock_address &out);
int sock_peer_address(int s, sock_address &out);
// The numeric host text and port of an IPv4 or IPv6 address; -1 (errno
// EAFNOSUPPORT) for another family.
int address_text(const sock_address &a, std::string &host, int &port);

// Socket options. hops, multicast_hops and multicast_loop act on the IPv4
// or the IPv6 option as the socket's own family asks. type reads the
// socket's kind (a sock_kind value) and error its pending error (an errno
// value, cleared by reading); neither can be set.
enum class sock_option {
  reuse_addr,
  broadcast,
  recv_buffer,
  send_buffer,
  hops,
  multicast_hops,
  multicast_loop,
  header_included,
  type,
  error
};
int sock_set_option(int s, sock_option o, int value);
int sock_get_option(int s, sock_option o, int &value);

}  // namespace platform
