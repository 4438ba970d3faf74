// The URL parser: a table of texts and the parts they give, the statuses of
// malformed ones, and where a pop URL's password lies.
#include <gtest/gtest.h>

#include <string>

#include "vm/io/url.h"

namespace {

struct row {
  const char *text;
  int status;
  const char *scheme, *user, *password, *host, *port_text;
  int port, given;
  const char *path;
};

std::string or_null(const char *s) { return s ? s : "(null)"; }

TEST(UrlParse, Table) {
  // Status 0 means accepted. The rows expect 1 for malformed text, 2 for a user that is missing
  // (pop) or empty before a password (ftp), and 3 for an unknown scheme, which includes "HTTP"
  // because case counts. A port is read from its leading digits, so "80x" gives 80 and keeps its
  // whole text, while 0 is refused.
  const row rows[] = {
      {"http://h", 0, "http", nullptr, nullptr, "h", nullptr, 80, 0, "/"},
      {"http://h/a/b.html", 0, "http", nullptr, nullptr, "h", nullptr, 80, 0, "/a/b.html"},
      {"http://h:8080/a", 0, "http", nullptr, nullptr, "h", "8080", 8080, 1, "/a"},
      {"http://h:80x/", 0, "http", nullptr, nullptr, "h", "80x", 80, 1, "/"},
      {"URL:URL:http://h/x", 0, "http", nullptr, nullptr, "h", nullptr, 80, 0, "/x"},
      {"https://h", 0, "https", nullptr, nullptr, "h", nullptr, 443, 0, "/"},
      {"http://h:99999/", 1, "http", nullptr, nullptr, nullptr, nullptr, 80, 0, nullptr},
      {"http://:80/", 1, "http", nullptr, nullptr, "", "80", 80, 1, "/"},
      {"http://h:0/", 1, "http", nullptr, nullptr, "h", "0", 0, 1, "/"},
      {"http://h:/", 1, "http", nullptr, nullptr, nullptr, nullptr, 80, 0, nullptr},
      {"http:h", 1, "http", nullptr, nullptr, nullptr, nullptr, 80, 0, nullptr},
      {"HTTP://h/", 3, "HTTP", nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
      {"gopher://h/", 3, "gopher", nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
      {"no colon", 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
      {"pop://u:pw@h:1100", 0, "pop", "u", "pw", "h", "1100", 1100, 0, nullptr},
      {"pop://u;USER@h", 0, "pop", "u;USER", nullptr, "h", nullptr, 110, 0, nullptr},
      {"pop://@h", 0, "pop", "", nullptr, "h", nullptr, 110, 0, nullptr},
      {"pop://h", 2, "pop", nullptr, nullptr, nullptr, nullptr, 110, 0, nullptr},
      {"pop://u@h/x", 1, "pop", nullptr, nullptr, nullptr, nullptr, 110, 0, nullptr},
      {"pop://u@h:99999", 1, "pop", "u", nullptr, "h", nullptr, 110, 0, nullptr},
      {"finger://h/user", 0, "finger", nullptr, nullptr, "h", nullptr, 79, 0, "user"},
      {"finger://h:7979", 0, "finger", nullptr, nullptr, "h", "7979", 7979, 0, nullptr},
      {"finger:h", 1, "finger", nullptr, nullptr, nullptr, nullptr, 79, 0, nullptr},
      {"ftp://h", 0, "ftp", nullptr, nullptr, "h", nullptr, 21, 0, "/"},
      {"ftp://u:p@h/d/f", 0, "ftp", "u", "p", "h", nullptr, 21, 0, "/d/f"},
      {"ftp://:p@h", 2, "ftp", nullptr, nullptr, nullptr, nullptr, 21, 0, nullptr},
      {"mailto:someone", 0, "mailto", nullptr, nullptr, nullptr, nullptr, 25, 0, "someone"},
      // A part that would break a request line is malformed; so is a blank
      // in an HTTP path (a finger user or a mail address may hold one).
      {"http://h/a b", 1, "http", nullptr, nullptr, "h", nullptr, 80, 0, "/a b"},
      {"http://h/a\tb", 1, "http", nullptr, nullptr, "h", nullptr, 80, 0, "/a\tb"},
      {"http://h/a\r\nX: y", 1, "http", nullptr, nullptr, "h", nullptr, 80, 0, "/a\r\nX: y"},
      {"http://h\n/", 1, "http", nullptr, nullptr, "h\n", nullptr, 80, 0, "/"},
      {"pop://u\r\n:p@h", 1, "pop", "u\r\n", "p", "h", nullptr, 110, 0, nullptr},
      {"pop://u:p\n@h", 1, "pop", "u", "p\n", "h", nullptr, 110, 0, nullptr},
      {"finger://h/a\nb", 1, "finger", nullptr, nullptr, "h", nullptr, 79, 0, "a\nb"},
      {"finger://h/a b", 0, "finger", nullptr, nullptr, "h", nullptr, 79, 0, "a b"},
      {"mailto:a@b\r\nRCPT TO:<c>", 1, "mailto", nullptr, nullptr, nullptr, nullptr, 25, 0,
       "a@b\r\nRCPT TO:<c>"},
      // An angle bracket would end the address of RCPT TO:<...> early.
      {"mailto:a@b> NOTIFY=NEVER", 1, "mailto", nullptr, nullptr, nullptr, nullptr, 25, 0, nullptr},
      {"mailto:<a@b>", 1, "mailto", nullptr, nullptr, nullptr, nullptr, 25, 0, nullptr},
      {"mailto:a<b@c", 1, "mailto", nullptr, nullptr, nullptr, nullptr, 25, 0, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    // The family passed in must come back unchanged, whatever the status.
    url_parts *u = url_parse(r.text, 2);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->status, r.status);
    EXPECT_EQ(u->family, 2);
    EXPECT_EQ(or_null(u->scheme), or_null(r.scheme));
    // Parts are compared for accepted rows and for refused ones that list a host. In the other
    // refused rows only status, family and scheme count, so the port or path written there is not
    // compared.
    if (r.status == 0 || r.host) {
      EXPECT_EQ(or_null(u->user), or_null(r.user));
      EXPECT_EQ(or_null(u->password), or_null(r.password));
      EXPECT_EQ(or_null(u->host), or_null(r.host));
      EXPECT_EQ(or_null(u->port_text), or_null(r.port_text));
      EXPECT_EQ(u->port, r.port);
      EXPECT_EQ(u->port_given, r.given);
      EXPECT_EQ(or_null(u->path), or_null(r.path));
    }
    url_free(u);
  }
}

TEST(UrlParse, Port) {
  url_parts u{};
  // The port ends at the slash, and 65535 is the largest accepted; 65536 and a number too long for
  // 64 bits are both refused.
  EXPECT_EQ(url_parse_port(&u, "65535/x"), 1);
  EXPECT_EQ(u.port, 65535);
  EXPECT_STREQ(u.port_text, "65535");
  EXPECT_EQ(url_parse_port(&u, "65536"), 0);
  EXPECT_EQ(url_parse_port(&u, "/x"), 0);
  EXPECT_EQ(url_parse_port(&u, ""), 0);
  EXPECT_EQ(url_parse_port(&u, "99999999999999999999999"), 0);
  EXPECT_EQ(url_parse_port(&u, "abc"), 1);
  EXPECT_EQ(u.port, 0);
  EXPECT_STREQ(u.port_text, "abc");
  // port_text is heap memory of its own, while u is a local.
  free(u.port_text);
}

// The password's place in the text given, prefixes included, so that open
// can show the name as "pop://u:***@h"; also when the URL is refused.
TEST(UrlParse, PasswordPlace) {
  const struct {
    const char *text;
    size_t at, len;
  } rows[] = {
      {"pop://u:secret@h:110", 8, 6}, {"URL:pop://u:pw@h", 12, 2},
      {"pop://u:pw@h/x", 8, 2},       {"pop://u@h", 0, 0},
      {"pop://u:@h", 8, 0},           {"http://u:pw@h/", 0, 0},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.text);
    url_parts *u = url_parse(r.text, 0);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->password_len, r.len);
    if (r.len) {
      EXPECT_EQ(u->password_at, r.at);
    }
    url_free(u);
  }
}

}  // namespace
