// Sockets over the loopback interface: a listener with its clients,
// connections with and without a time-out, datagrams, the names of the two
// ends, options, and lookups that fail.
#include "platform/sockets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/io.h"

using platform::sock_address;
using platform::sock_family;
using platform::sock_kind;
using platform::sock_option;

namespace {

// The first address of a numeric lookup.
sock_address lookup(const char *host, const std::string &port, sock_kind kind,
                    sock_family family = sock_family::ipv4) {
  std::vector<sock_address> v;
  int rc = platform::resolve(host, port.c_str(), kind, family, v);
  // A value-returning function cannot use ASSERT, so a failed lookup is recorded and the test goes
  // on with a default address. The error text is asked for only when there is an error.
  EXPECT_EQ(rc, 0) << host << " " << port << ": " << (rc ? platform::resolver_error_text(rc) : "");
  return v.empty() ? sock_address{} : v[0];
}

std::string text_of(const sock_address &a, int *port = nullptr) {
  std::string host;
  int p = -1;
  if (platform::address_text(a, host, p) != 0) return "?";
  if (port) *port = p;
  return host + ":" + std::to_string(p);
}

int port_of(int s) {
  sock_address a;
  // Stays -1 if either the address query or its conversion to text fails, so callers can test for
  // a port above 0.
  int port = -1;
  if (platform::sock_local_address(s, a) == 0) text_of(a, &port);
  return port;
}

bool nonblocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A listening socket on 127.0.0.1 at a port the system chooses.
struct listener {
  int s = -1;
  int port = -1;
  // A constructor cannot report failure through ASSERT, so any failed step leaves port at -1 and
  // the tests check for a port above 0. Pass false to bind without listening.
  explicit listener(bool listen = true) {
    sock_address a = lookup("127.0.0.1", "0", sock_kind::stream);
    s = platform::sock_open(a);
    if (s < 0) return;
    // Must come before the bind, since that is the call the option influences.
    platform::sock_set_option(s, sock_option::reuse_addr, 1);
    if (platform::sock_bind(s, a) != 0 || (listen && platform::sock_listen(s) != 0)) return;
    // The bind asked for port 0, so the number the system picked has to be read back from the
    // socket.
    port = port_of(s);
  }
  ~listener() {
    if (s >= 0) close(s);
  }
};

}  // namespace

TEST(Sockets, ListenerAcceptsAndBothEndsAreNamed) {
  listener l;
  ASSERT_GT(l.port, 0);
  EXPECT_TRUE(fcntl(l.s, F_GETFD) & FD_CLOEXEC);
  int reuse = -1;
  EXPECT_EQ(platform::sock_get_option(l.s, sock_option::reuse_addr, reuse), 0);
  EXPECT_EQ(reuse, 1);

  // Runs the whole exchange twice, with no time-out and with one of 2000 ms, because a timed
  // connect must still hand back a blocking socket.
  for (int timeout : {0, 2000}) {
    SCOPED_TRACE(timeout);
    sock_address to = lookup("127.0.0.1", std::to_string(l.port), sock_kind::stream);
    int c = platform::sock_open(to);
    ASSERT_GE(c, 0);
    ASSERT_EQ(platform::sock_connect(c, to, timeout), 0);
    EXPECT_FALSE(nonblocking(c)) << "blocking again after the connect";
    sock_address peer;
    int a = platform::sock_accept(l.s, &peer);
    ASSERT_GE(a, 0);
    EXPECT_TRUE(fcntl(a, F_GETFD) & FD_CLOEXEC);

    sock_address mine, theirs;
    ASSERT_EQ(platform::sock_local_address(c, mine), 0);
    ASSERT_EQ(platform::sock_peer_address(c, theirs), 0);
    EXPECT_EQ(text_of(theirs), "127.0.0.1:" + std::to_string(l.port));
    // The client never bound a port, so its own local address is the only source for what accept
    // should report.
    EXPECT_EQ(text_of(peer), text_of(mine)) << "accept names the client's end";
    sock_address apeer;
    ASSERT_EQ(platform::sock_peer_address(a, apeer), 0);
    EXPECT_EQ(text_of(apeer), text_of(mine));

    EXPECT_EQ(platform::sock_send(c, "hello\nworld", 11, nullptr), 11);
    char buf[32] = {};
    ASSERT_EQ(platform::wait_ready(a, platform::poll_read, 2000), 1);
    // The fourth argument makes this a peek: the five bytes are copied out but stay queued for the
    // loop below.
    EXPECT_EQ(platform::sock_recv(a, buf, 5, true, nullptr), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    std::string got;
    // A stream may deliver the 11 bytes in several pieces, so reads are joined until all have
    // come. The peeked bytes are not added to got; had the peek consumed them, only 6 would remain
    // and the full text could not be rebuilt.
    while (got.size() < 11) {
      long n = platform::sock_recv(a, buf, sizeof buf, false, nullptr);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "hello\nworld") << "the peek left the bytes in place";
    int kind = -1;
    EXPECT_EQ(platform::sock_get_option(a, sock_option::type, kind), 0);
    EXPECT_EQ(kind, static_cast<int>(sock_kind::stream));
    close(c);
    // All sent data was read before the client closed, so the next read meets the end of the
    // stream and gives 0 rather than an error.
    EXPECT_EQ(platform::sock_recv(a, buf, sizeof buf, false, nullptr), 0) << "an orderly end";
    close(a);
  }
}

TEST(Sockets, RefusedConnectionsFailWithTheCause) {
  int port;
  {
    listener gone(false);  // bound, never listening: nothing answers there
    port = gone.port;
    ASSERT_GT(port, 0);
    close(gone.s);
    // Tells the destructor that the descriptor is already closed; a second close could hit an
    // unrelated descriptor that had been given the same number.
    gone.s = -1;
  }
  for (int timeout : {0, 2000}) {
    SCOPED_TRACE(timeout);
    sock_address to = lookup("127.0.0.1", std::to_string(port), sock_kind::stream);
    int c = platform::sock_open(to);
    ASSERT_GE(c, 0);
    errno = 0;
    EXPECT_EQ(platform::sock_connect(c, to, timeout), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    // The blocking mode has to come back after a failed connect too, not only after a good one.
    EXPECT_FALSE(nonblocking(c));
    close(c);
  }
}

TEST(Sockets, SendingToAClosedPeerFailsWithoutASignal) {
  struct sigaction def = {}, old;
  def.sa_handler = SIG_DFL;  // SIGPIPE would end this test program
  sigaction(SIGPIPE, &def, &old);
  listener l;
  ASSERT_GT(l.port, 0);
  sock_address to = lookup("127.0.0.1", std::to_string(l.port), sock_kind::stream);
  int c = platform::sock_open(to);
  ASSERT_EQ(platform::sock_connect(c, to, 0), 0);
  int a = platform::sock_accept(l.s, nullptr);
  ASSERT_GE(a, 0);
  close(a);
  long r = 0;
  // The first sends can succeed, because the closed peer's answer has not arrived yet. Up to 200
  // tries with 5 ms between them allow about a second for the failure to show. No sleep follows
  // the failing send, so its errno is still there for the check below.
  for (int i = 0; i < 200 && r >= 0; i++) {
    r = platform::sock_send(c, "data", 4, nullptr);
    if (r >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
  close(c);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(Sockets, DatagramsCarryTheirSender) {
  sock_address any = lookup("127.0.0.1", "0", sock_kind::datagram);
  int a = platform::sock_open(any), b = platform::sock_open(any);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(platform::sock_bind(a, any), 0);
  ASSERT_EQ(platform::sock_bind(b, any), 0);
  // Both sockets were bound to port 0, so b's real port must be asked for before a can address it.
  sock_address b_addr = lookup("127.0.0.1", std::to_string(port_of(b)), sock_kind::datagram);
  EXPECT_EQ(platform::sock_send(a, "ping", 4, &b_addr), 4);
  ASSERT_EQ(platform::wait_ready(b, platform::poll_read, 2000), 1);
  char buf[16] = {};
  sock_address from;
  // For datagrams the peek must report the sender as well as the bytes, and leave the whole
  // message for the next read.
  EXPECT_EQ(platform::sock_recv(b, buf, sizeof buf, true, &from), 4);
  EXPECT_EQ(platform::sock_recv(b, buf, sizeof buf, false, &from), 4)
      << "still there after the peek";
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(text_of(from), "127.0.0.1:" + std::to_string(port_of(a)));
  EXPECT_FALSE(from.is_ipv6());
  int kind = -1;
  EXPECT_EQ(platform::sock_get_option(b, sock_option::type, kind), 0);
  EXPECT_EQ(kind, static_cast<int>(sock_kind::datagram));
  close(a);
  close(b);
}

TEST(Sockets, OptionsFollowTheSocketsFamily) {
  struct fam {
    const char *host;
    sock_family family;
  };
  for (fam f : {fam{"127.0.0.1", sock_family::ipv4}, fam{"::1", sock_family::ipv6}}) {
    SCOPED_TRACE(f.host);
    std::vector<sock_address> v;
    // A family this machine cannot resolve or open is passed over, so the test also runs where
    // IPv6 is absent.
    if (platform::resolve(f.host, "0", sock_kind::datagram, f.family, v) != 0 || v.empty())
      continue;
    int s = platform::sock_open(v[0]);
    if (s < 0) continue;  // no IPv6 here
    EXPECT_EQ(v[0].is_ipv6(), f.family == sock_family::ipv6);
    struct setting {
      sock_option o;
      // The values differ from the usual Linux defaults, such as 64 hops and multicast loop on, so
      // a set that silently did nothing would be noticed by the read back.
      int value;
    } table[] = {{sock_option::broadcast, 1},
                 {sock_option::hops, 9},
                 {sock_option::multicast_hops, 3},
                 {sock_option::multicast_loop, 0},
                 {sock_option::reuse_addr, 1}};
    for (setting t : table) {
      // IPv6 has no broadcast, so this row applies to IPv4 only.
      if (f.family == sock_family::ipv6 && t.o == sock_option::broadcast) continue;
      EXPECT_EQ(platform::sock_set_option(s, t.o, t.value), 0) << static_cast<int>(t.o);
      int got = -1;
      EXPECT_EQ(platform::sock_get_option(s, t.o, got), 0);
      EXPECT_EQ(got, t.value) << static_cast<int>(t.o);
    }
    ASSERT_EQ(platform::sock_set_option(s, sock_option::recv_buffer, 8192), 0);
    int rcv = 0;
    EXPECT_EQ(platform::sock_get_option(s, sock_option::recv_buffer, rcv), 0);
    EXPECT_GE(rcv, 8192) << "the system may add room of its own";
    errno = 0;
    // The socket's type is fixed when it is opened; it can be read as an option but setting it is
    // refused.
    EXPECT_EQ(platform::sock_set_option(s, sock_option::type, 1), -1);
    EXPECT_EQ(errno, ENOPROTOOPT);
    if (f.family == sock_family::ipv4) {
      errno = 0;
      EXPECT_EQ(platform::sock_set_option(s, sock_option::header_included, 1), -1)
          << "only raw sockets";
      EXPECT_EQ(errno, ENOPROTOOPT);
    }
    // Starts at -1 so that the 0 checked below must have come from the call.
    int err = -1;
    EXPECT_EQ(platform::sock_get_option(s, sock_option::error, err), 0);
    EXPECT_EQ(err, 0);
    close(s);
  }
  int closed = -1;
  EXPECT_EQ(platform::sock_get_option(12345, sock_option::hops, closed), -1) << "no such socket";
}

TEST(Sockets, LookupsAndAddressTexts) {
  std::vector<sock_address> v;
  ASSERT_EQ(platform::resolve(nullptr, "80", sock_kind::stream, sock_family::ipv4, v), 0);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(text_of(v[0]), "0.0.0.0:80") << "no host: the wildcard address";
  // An empty host means the same as a null one. The vector is reused, and finding the new port in
  // v[0] shows that each lookup replaces the old results.
  ASSERT_EQ(platform::resolve("", "81", sock_kind::datagram, sock_family::ipv4, v), 0);
  EXPECT_EQ(text_of(v[0]), "0.0.0.0:81");
  ASSERT_EQ(platform::resolve("127.0.0.1", nullptr, sock_kind::raw, sock_family::ipv4, v), 0)
      << "a raw destination needs no port";
  EXPECT_EQ(text_of(v[0]), "127.0.0.1:0");

  struct bad {
    const char *host, *port;
    sock_family family;
  } table[] = {
      {"127.0.0.1", "no-such-service-velmar", sock_family::any},
      {"::1", "80", sock_family::ipv4},
  };
  for (bad b : table) {
    // The vector still holds the result of an earlier lookup here, so finding it empty afterwards
    // shows that a failed lookup clears it.
    int rc = platform::resolve(b.host, b.port, sock_kind::stream, b.family, v);
    EXPECT_NE(rc, 0) << b.host << " " << b.port;
    EXPECT_TRUE(v.empty());
    EXPECT_STRNE(platform::resolver_error_text(rc), "");
  }

  int sp[2];
  // A Unix-domain pair has a local address that can be read, but it holds no IP host or port to
  // turn into text.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
  sock_address local;
  ASSERT_EQ(platform::sock_local_address(sp[0], local), 0);
  std::string host;
  int port;
  errno = 0;
  EXPECT_EQ(platform::address_text(local, host, port), -1) << "not an IP address";
  EXPECT_EQ(errno, EAFNOSUPPORT);
  close(sp[0]);
  close(sp[1]);
}
