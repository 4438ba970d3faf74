// The socket layer's address texts, read-ahead bytes and the names of the
// two ends, without the interpreter.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/unit/vm/values/vmfixture.h"
#include "vm/io/sockcore.h"

namespace {

class SockCore : public VmTest {};

TEST_F(SockCore, AddressTexts) {
  // The last colon divides host from port, so ::1:443 gives host ::1, and text before an @ becomes
  // the prefix. A bad port gives ENXIO, a bad host or prefix gives EINVAL, and a required port
  // that is absent gives -1. An empty host is accepted only without a prefix.
  struct row {
    std::string text;
    bool need_port;
    int rc;
    const char *host, *port, *prefix;
  } rows[] = {
      {"127.0.0.1:80", true, 0, "127.0.0.1", "80", ""},
      {":8080", true, 0, "", "8080", ""},
      {"::1:443", true, 0, "::1", "443", ""},
      {"10.0.0.1@239.1.2.3:5000", true, 0, "239.1.2.3", "5000", "10.0.0.1"},
      {"host:0", true, ENXIO, nullptr, nullptr, nullptr},
      {"host:http", true, ENXIO, nullptr, nullptr, nullptr},
      {"host:65536", true, ENXIO, nullptr, nullptr, nullptr},
      {"host:12a", true, ENXIO, nullptr, nullptr, nullptr},
      {"host:", true, ENXIO, nullptr, nullptr, nullptr},
      {"@host:80", true, EINVAL, nullptr, nullptr, nullptr},
      {"u@:80", true, EINVAL, nullptr, nullptr, nullptr},
      {std::string(65, 'u') + "@h:80", true, EINVAL, nullptr, nullptr, nullptr},
      {"localhost", true, -1, nullptr, nullptr, nullptr},
      {"127.0.0.1", false, 0, "127.0.0.1", "", ""},
      {std::string(600, 'a') + ":80", true, EINVAL, nullptr, nullptr, nullptr},
      {std::string("a\0b:80", 6), true, EINVAL, nullptr, nullptr, nullptr},
  };
  for (const row &r : rows) {
    vmsock::address_parts p;
    // The length is passed along with the text so that the row with a NUL inside is seen whole and
    // refused, not cut to its first letter.
    int rc = vmsock::split_address(r.text.data(), r.text.size(), r.need_port, p);
    EXPECT_EQ(rc, r.rc) << r.text.substr(0, 40);
    // The parts are compared only on success; the failing rows hold null pointers there.
    if (rc == 0) {
      EXPECT_STREQ(p.host, r.host) << r.text;
      EXPECT_STREQ(p.port, r.port) << r.text;
      EXPECT_STREQ(p.prefix, r.prefix) << r.text;
    }
  }
}

TEST_F(SockCore, PushbackGoesBackInFront) {
  const int s = 1000001;  // a number no socket has; only the table is used
  ASSERT_TRUE(vmsock::pushback_unread(s, "ab", 2));
  // The later push goes ahead of the earlier one, so c followed by ab reads back as cab.
  ASSERT_TRUE(vmsock::pushback_unread(s, "c", 1));
  char buf[16];
  size_t k = vmsock::pushback_read(s, buf, 10, false);
  EXPECT_EQ(std::string(buf, k), "cab");
  EXPECT_FALSE(vmsock::pushback_pending(s));
  EXPECT_EQ(vmsock::pushback_read(s, buf, 10, false), 0u);

  ASSERT_TRUE(vmsock::pushback_unread(s, "x\ny", 3));
  // With the last argument true a read stops just after a newline, leaving y for the next call,
  // which returns it although no newline follows.
  k = vmsock::pushback_read(s, buf, 10, true);
  EXPECT_EQ(std::string(buf, k), "x\n");
  k = vmsock::pushback_read(s, buf, 10, true);
  EXPECT_EQ(std::string(buf, k), "y");
}

TEST_F(SockCore, NamesOfTheEndsAreCutToTheBuffer) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  char buf[100];
  // Only IPv4 and IPv6 ends have names.
  EXPECT_EQ(vmsock::local_name(sv[0], buf, sizeof buf), 0);
  close(sv[0]);
  close(sv[1]);

  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one; getsockname below puts it into a for
  // the connect and the expected text.
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 1), 0);
  socklen_t al = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr *>(&a), &al);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  // No accept is needed: the system completes the connection from the listen queue.
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  std::string want = "peer:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  int n = vmsock::peer_name(c, "peer", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), want);
  // Ten bytes hold nine characters and the closing NUL, so the name is cut to "peer:127." and the
  // result is the length after the cut.
  n = vmsock::peer_name(c, "peer", buf, 10);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(std::string(buf), want.substr(0, 9));
  close(c);
  close(l);
}

TEST_F(SockCore, SocketsNeverLandOnStandardDescriptors) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  // A new descriptor takes the lowest free number, so closing 0 makes the next socket land there.
  close(0);
  int t = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(t, 0);
  int u = vmsock::lift(t);
  // This check does not stop the test, so standard input is put back from the saved copy even when
  // it fails.
  EXPECT_GT(u, 2);
  dup2(saved, 0);
  close(saved);
  close(u);
  close(s);
}

}  // namespace
