// The transfer-protocol client's helpers and its readers over a transport
// that serves bytes from a string: read-ahead, lines longer than the
// buffer, the end of the data, and the state checks.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vm/io/tproto.h"

namespace {

// A transport over a fixed text; exceptions are counted and answered as
// the default policy would for a peer that closed.
struct fake {
  // SetUp points owner back at this struct, which is how the callbacks find data and at.
  tp_transport t;
  std::string data;
  size_t at = 0;
  int last_code = 0;
};

fake *of(tp_transport *t) { return static_cast<fake *>(t->owner); }

long fake_read(char *buf, size_t n, tp_transport *t) {
  fake *f = of(t);
  size_t k = std::min(n, f->data.size() - f->at);
  memcpy(buf, f->data.data() + f->at, k);
  f->at += k;
  return static_cast<long>(k);
}

// A line that fits comes back with its length, newline included. A line cut by the buffer comes
// back as size, one more than the characters stored: for "abcdef" and a size of 4 it stores "abc"
// and returns 4, so a caller can tell a cut line from a whole one.
long fake_readline(char *buf, size_t size, tp_transport *t) {
  fake *f = of(t);
  size_t k = 0;
  while (k < size - 1 && f->at < f->data.size()) {
    buf[k] = f->data[f->at++];
    if (buf[k++] == '\n') break;
  }
  buf[k] = '\0';
  if (k == size - 1 && buf[k - 1] != '\n') return static_cast<long>(size);
  return static_cast<long>(k);
}

// Collects output from all tests of the fixture, because fake_write ignores its transport; SetUp
// empties it so that one test's bytes don't reach the next.
std::string written;
long fake_write(const char *p, size_t n, tp_transport *) {
  written.append(p, n);
  return static_cast<long>(n);
}

int fake_exception(int code, const void *, tp_transport *t) {
  of(t)->last_code = code;
  return -1;
}

// The connection points into f and m, so all three live together in the fixture. m is a copy of
// the method table, which lets a test set its state or replace it whole while c.methods stays
// valid.
struct TpConn : ::testing::Test {
  fake f;
  tp_conn c{};
  tp_methods m = http_methods;
  void SetUp() override {
    // The defaults come first because this assignment overwrites the whole struct; the fakes then
    // replace just the operations a test needs to control.
    f.t = default_transport;
    f.t.read = fake_read;
    f.t.readline = fake_readline;
    f.t.write = fake_write;
    f.t.exception = fake_exception;
    f.t.owner = &f;
    c.transport = &f.t;
    c.methods = &m;
    m.state = TPS_Reply;
    written.clear();
  }
  // Replaces the read-ahead with bytes, leaving out the terminating NUL. The text must fit in
  // ra_area, as no length is checked here.
  void ahead(const char *bytes) {
    size_t n = strlen(bytes);
    memcpy(c.ra_area, bytes, n);
    c.ra_ptr = c.ra_area;
    c.ra_count = n;
  }
};

TEST_F(TpConn, ReadTakesReadAheadFirst) {
  ahead("abc");
  f.data = "defg";
  char buf[16];
  EXPECT_EQ(tp_read(&c, buf, 10), 7);  // the peer closed after 4 more bytes
  EXPECT_EQ(std::string(buf, 7), "abcdefg");
  EXPECT_EQ(c.ra_count, 0u);
  ahead("xyz");
  EXPECT_EQ(tp_read(&c, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "xy");
  EXPECT_EQ(tp_read(&c, buf, 1), 1);
  EXPECT_EQ(buf[0], 'z');
  EXPECT_EQ(tp_read(&c, buf, 5), 0);
}

TEST_F(TpConn, ReadlineAcrossReadAhead) {
  ahead("ab\ncd");
  f.data = "ef\nrest";
  char buf[64];
  EXPECT_EQ(tp_readline(&c, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "ab\n");
  // The line starts in the read-ahead ("cd") and ends in the transport ("ef\n"), so 2 + 3 bytes
  // are joined.
  EXPECT_EQ(tp_readline(&c, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "cdef\n");
  EXPECT_EQ(tp_readline(&c, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "rest");
  EXPECT_EQ(tp_readline(&c, buf, sizeof buf), 0);
  EXPECT_EQ(tp_readline(&c, buf, 0), -1);
}

TEST_F(TpConn, LongLineFillsTheBuffer) {
  f.data = std::string(5000, 'x') + "\n";
  char buf[4096];
  // Of the 5001 bytes, 4095 and a terminator fill the buffer, and the result equal to its size
  // marks the cut. The next call gets the remaining 906, newline included.
  EXPECT_EQ(tp_readline(&c, buf, sizeof buf), 4096);
  EXPECT_EQ(strlen(buf), 4095u);
  EXPECT_EQ(tp_readline(&c, buf, sizeof buf), 906);
  EXPECT_EQ(strlen(buf), 906u);
  // A buffer that the read-ahead fills.
  ahead("abcdef");
  char small[4];
  EXPECT_EQ(tp_readline(&c, small, sizeof small), 4);
  EXPECT_STREQ(small, "abc");
}

TEST_F(TpConn, StateChecks) {
  char buf[8];
  m.state = 0;
  EXPECT_EQ(tp_read(&c, buf, 4), -1);
  EXPECT_EQ(f.last_code, TPX_NoReply);
  EXPECT_EQ(tp_readline(&c, buf, sizeof buf), -1);
  EXPECT_EQ(tp_write(&c, "x", 1), -1);  // a GET takes no body
  EXPECT_EQ(f.last_code, TPX_NoBody);
  EXPECT_EQ(written, "");
  m.state = TPS_Body;
  EXPECT_EQ(tp_write(&c, "xy", 2), 2);
  EXPECT_EQ(written, "xy");
  EXPECT_EQ(tp_fd(&c), -1);
  EXPECT_EQ(tp_fd(nullptr), -1);
}

TEST_F(TpConn, Printf) {
  // %q is no known conversion: it is copied as it stands and takes no argument, so the null
  // pointer goes to the last %s, which prints nothing for it.
  EXPECT_GT(tp_printf(&f.t, "%s %d %u %c%% %q [%s]", "GET", -5, 7u, 'z', nullptr), 0);
  EXPECT_EQ(written, "GET -5 7 z% %q []");
}

// Replies read by the protocols from the bytes the peer sent.
TEST_F(TpConn, HttpReplies) {
  // A null text, headers or body means that the row does not check that part. The code 4294967496
  // is 2^32 + 200, so a parser that wrapped at 32 bits would take it for a valid 200.
  const struct {
    const char *sent;
    int code;
    const char *text, *headers, *body;
    uint32_t state;
  } rows[] = {
      {"HTTP/1.1 404 Not Found\r\nA: 1\r\nB: 2\r\n\r\nbody", 404, "Not Found", "A: 1\r\nB: 2",
       "body", TPS_Reply},
      {"HTTP/1.0 200\r\n\r\n", 200, "", "", "", TPS_Reply},
      {"<html>old</html>", 200, "OK (HTTP/0.9)", nullptr, "<html>old</html>", TPS_Reply},
      {"ab", 200, "OK (HTTP/0.9)", nullptr, "ab", TPS_Reply},
      {"HTTP/x.1 200 OK\r\n\r\n", 907, nullptr, nullptr, nullptr, TPS_Done},
      {"HTTP/1.0\r\n", 907, nullptr, nullptr, nullptr, TPS_Done},
      // No byte at all is no answer; a code is one to three digits.
      {"", 907, nullptr, nullptr, nullptr, TPS_Done},
      {"HTTP/1.0 4294967496 Wrapped\r\n\r\nbody", 907, nullptr, nullptr, nullptr, TPS_Done},
      {"HTTP/1.0 2000 OK\r\n\r\n", 907, nullptr, nullptr, nullptr, TPS_Done},
      {"HTTP/1.0 -200 OK\r\n\r\n", 907, nullptr, nullptr, nullptr, TPS_Done},
      {"HTTP/1.0 99 Odd\r\n\r\n", 99, "Odd", "", "", TPS_Reply},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.sent);
    f.data = r.sent;
    f.at = 0;
    // Bytes the previous row left in the read-ahead would otherwise be read before this row's
    // text.
    c.ra_count = 0;
    // Starting from another state shows that tp_get_reply itself sets TPS_Reply or TPS_Done.
    m.state = TPS_Body;
    tp_reply *rep = tp_get_reply(&c);
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(rep->code, r.code);
    EXPECT_EQ(m.state, r.state);
    if (r.text) {
      ASSERT_NE(rep->text, nullptr);
      EXPECT_STREQ(rep->text, r.text);
    }
    if (r.headers) {
      ASSERT_NE(rep->headers, nullptr);
      EXPECT_STREQ(rep->headers, r.headers);
    }
    if (r.body) {
      char buf[64];
      long n = tp_read(&c, buf, sizeof buf);
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), r.body);
    }
    tp_free_reply(&c, rep);
  }
}

TEST_F(TpConn, HttpHeadersBeyondTheRoomAreDropped) {
  std::string h;
  for (int i = 0; i < 200; i++)
    h += "X-" + std::to_string(i) + ": " + std::string(50, 'v') + "\r\n";
  // The 200 lines come to 11690 bytes, more than the 8191 characters of headers that are kept at
  // most. The surplus must still be read up to the blank line, or the body would not start at
  // "after".
  f.data = "HTTP/1.0 200 OK\r\n" + h + "\r\nafter";
  tp_reply *rep = tp_get_reply(&c);
  ASSERT_NE(rep, nullptr);
  ASSERT_NE(rep->headers, nullptr);
  EXPECT_LE(strlen(rep->headers), 8191u);
  EXPECT_EQ(strncmp(rep->headers, h.c_str(), strlen(rep->headers)), 0);
  char buf[16];
  EXPECT_EQ(tp_read(&c, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "after");
  tp_free_reply(&c, rep);
}

// A header line ends at its newline whatever its length, also where the
// reader's buffer ends just before its CR or its LF; a NUL cuts the line
// there, and the line still ends where it ends.
TEST_F(TpConn, HttpHeaderLinesOfAnyLength) {
  const std::string after = "X-After: 1\r\nContent-Type: text/secret";
  for (size_t len : {4093u, 4094u, 4095u, 4096u, 5000u, 8000u}) {
    SCOPED_TRACE(len);
    // The name, its colon and the blank take 7 characters, so the line is exactly len long before
    // its CRLF.
    std::string pad = "X-Pad: " + std::string(len - 7, 'a');
    f.data = "HTTP/1.0 200 OK\r\n" + pad + "\r\n" + after + "\r\n\r\nbody";
    f.at = 0;
    tp_reply *rep = tp_get_reply(&c);
    ASSERT_NE(rep, nullptr);
    ASSERT_NE(rep->headers, nullptr);
    EXPECT_EQ(rep->headers, pad + "\r\n" + after);
    EXPECT_STREQ(tp_header_value(rep->headers, "Content-Type"), "text/secret");
    char buf[16];
    EXPECT_EQ(tp_read(&c, buf, sizeof buf), 4);
    tp_free_reply(&c, rep);
  }
  const struct {
    // Explicit lengths are needed because a literal with a NUL in it would otherwise end there.
    // kept retains the line ending as sent, so a bare LF gains no CR.
    std::string line, kept;
  } nuls[] = {
      {std::string("X-N\0ul: a\r\n", 11), "X-N\r\n"},
      {std::string("X-Long: ab\0", 11) + std::string(6000, 'c') + "\r\n", "X-Long: ab\r\n"},
      {std::string("X-Lf: \0x\n", 9), "X-Lf: \n"},
  };
  for (auto &r : nuls) {
    SCOPED_TRACE(r.kept);
    f.data = "HTTP/1.0 200 OK\r\n" + r.line + "Content-Type: text/plain\r\n\r\nbody";
    f.at = 0;
    tp_reply *rep = tp_get_reply(&c);
    ASSERT_NE(rep, nullptr);
    ASSERT_NE(rep->headers, nullptr);
    EXPECT_EQ(rep->headers, r.kept + "Content-Type: text/plain");
    tp_free_reply(&c, rep);
  }
}

// The default transport over a socket whose peer went away with data of
// ours unread (a reset): the bytes that came before it are delivered, and
// the exception operation hears of the failure with its errno.
TEST_F(TpConn, BytesBeforeAResetAreDelivered) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "partial\nrest", 12), 12);
  // This byte is never read by the peer, and closing a Unix stream socket with unread data resets
  // the connection for the other end.
  ASSERT_EQ(write(sv[0], "x", 1), 1);
  close(sv[1]);
  // Only the readers go back to the defaults; fake_exception stays, so the failure can still be
  // observed.
  f.t.read = default_transport.read;
  f.t.readline = default_transport.readline;
  f.t.sock = sv[0];
  char buf[64];
  EXPECT_EQ(tp_readline(&c, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "partial\n");
  EXPECT_EQ(tp_read(&c, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "rest");
  EXPECT_EQ(f.last_code, TPX_Read);
  EXPECT_EQ(f.t.last_error, ECONNRESET);
  EXPECT_EQ(tp_read(&c, buf, sizeof buf), -1);  // this policy fails the end too
  close(sv[0]);
}

TEST_F(TpConn, SmtpContinuationLines) {
  m = smtp_methods;
  m.state = TPS_Greeted;
  // The dash after 250 announces a further line and the blank ends the reply, so both texts are
  // joined without their codes and the 354 line waits for the next call.
  f.data = "250-first\r\n250 second\r\n354 next";
  tp_reply *rep = tp_get_reply(&c);
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->code, 250);
  EXPECT_STREQ(rep->text, "first\r\nsecond\r\n");
  tp_free_reply(&c, rep);
  // With a body open the reply first ends it.
  m.state = TPS_Greeted | TPS_Body;
  rep = tp_get_reply(&c);
  EXPECT_EQ(written, "\r\n.\r\n");
  EXPECT_EQ(rep->code, 354);
  EXPECT_EQ(m.state & TPS_Body, 0u);
  tp_free_reply(&c, rep);
}

TEST_F(TpConn, PopRefusalInTheDataPhase) {
  m = pop_methods;
  m.state = TPS_Greeted | TPS_Reply;
  f.data = "-ERR no such message\r\n+ok 2 octets\r\n";
  tp_reply *rep = tp_get_reply(&c);
  EXPECT_EQ(rep->code, 500);
  EXPECT_EQ(m.state, uint32_t(TPS_Greeted));  // no data follows
  tp_free_reply(&c, rep);
  rep = tp_get_reply(&c);
  EXPECT_EQ(rep->code, 200);
  EXPECT_STREQ(rep->text, "+ok 2 octets\r\n");
  tp_free_reply(&c, rep);
}

TEST(TpHelpers, HeaderValue) {
  // The block holds a blank before a colon, a tab after one and a last line without CRLF. "Type"
  // matches the tail of "Content-Type", while "html" stands only in a value, with no colon after
  // it, and isn't found.
  const char *h = "Content-Type : text/html\r\nX-Long:\t  a b\r\nLocation: http://h/x";
  const struct {
    const char *name, *want;
  } rows[] = {
      {"content-type:", "text/html\r\nX-Long:"},
      {"CONTENT-TYPE", "text/html\r\n"},
      {"x-long", "a b\r\n"},
      {"Location", "http://h/x"},
      {"Missing", nullptr},
      {"Type", "text/html\r\n"},
      {"html", nullptr},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.name);
    const char *v = tp_header_value(h, r.name);
    if (!r.want) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(strncmp(v, r.want, strlen(r.want)), 0) << v;
    }
  }
  EXPECT_EQ(tp_header_value(nullptr, "x"), nullptr);
  EXPECT_EQ(tp_header_value(h, nullptr), nullptr);
}

TEST(TpHelpers, ChompAndFind) {
  // At most one line ending is removed: CRLF goes as a pair, while in "line\n\r" only the final CR
  // goes.
  char a[] = "line\r\n", b[] = "line\n", c[] = "line\r", d[] = "line\n\r", e[] = "";
  EXPECT_STREQ(chomp_crlf(a), "line");
  EXPECT_STREQ(chomp_crlf(b), "line");
  EXPECT_STREQ(chomp_crlf(c), "line");
  EXPECT_STREQ(chomp_crlf(d), "line\n");
  EXPECT_STREQ(chomp_crlf(e), "");
  const char *t = "Hello World";
  EXPECT_EQ(find_nocase(t, "world"), t + 6);
  EXPECT_EQ(find_nocase(t, ""), t);
  EXPECT_EQ(find_nocase("", "x"), nullptr);
  EXPECT_EQ(find_nocase(t, "worlds"), nullptr);
}

}  // namespace
