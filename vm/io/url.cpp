// The URL parser: one row per scheme, each with its parser and default
// port. The schemes are compared exactly, so "HTTP" is not "http".
#include "vm/io/url.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

char *copy_n(const char *s, size_t n) {
  char *p = static_cast<char *>(malloc(n + 1));
  if (p) {
    memcpy(p, s, n);
    p[n] = '\0';
  }
  return p;
}

// Sets *field to a copy: false when the copy failed.
bool take(char **field, const char *s, size_t n) {
  free(*field);
  *field = copy_n(s, n);
  return *field != nullptr;
}
bool take(char **field, const char *s) { return take(field, s, strlen(s)); }

bool starts_slashes(const char *s) { return s[0] == '/' && s[1] == '/'; }

// host[:port][/rest] after the "//": the host, and the port when a ':' comes
// before any '/'. The answer is a status.
int host_and_port(url_parts *u, const char *s) {
  const char *colon = strchr(s, ':');
  const char *slash = strchr(s, '/');
  if (colon && (!slash || colon < slash)) {
    if (!url_parse_port(u, colon + 1)) return URL_Malformed;
    return take(&u->host, s, static_cast<size_t>(colon - s)) ? URL_Ok : URL_NoMemory;
  }
  size_t n = slash ? static_cast<size_t>(slash - s) : strlen(s);
  return take(&u->host, s, n) ? URL_Ok : URL_NoMemory;
}

// finger://host[:port][/user]
int parse_host_path(url_parts *u, const char *s) {
  if (!starts_slashes(s)) return URL_Malformed;
  s += 2;
  if (int st = host_and_port(u, s)) return st;
  if (const char *slash = strchr(s, '/'))
    if (!take(&u->path, slash + 1)) return URL_NoMemory;
  return URL_Ok;
}

// ftp://[user[:password]@]host[:port][/path]
int parse_user_host(url_parts *u, const char *s) {
  if (!starts_slashes(s)) return URL_Malformed;
  s += 2;
  if (const char *at = strchr(s, '@')) {
    const char *colon = strchr(s, ':');
    if (colon && colon < at) {
      if (colon == s) return URL_NoUser;
      if (!take(&u->user, s, static_cast<size_t>(colon - s)) ||
          !take(&u->password, colon + 1, static_cast<size_t>(at - colon - 1)))
        return URL_NoMemory;
    } else if (!take(&u->user, s, static_cast<size_t>(at - s))) {
      return URL_NoMemory;
    }
    s = at + 1;
  }
  if (int st = host_and_port(u, s)) return st;
  const char *slash = strchr(s, '/');
  if (!take(&u->path, slash ? slash : "/")) return URL_NoMemory;
  return u->host[0] && u->port != 0 ? URL_Ok : URL_Malformed;
}

bool host_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }

// http://host[:port][/path] and https://...
int parse_http(url_parts *u, const char *s) {
  if (!starts_slashes(s)) return URL_Malformed;
  s += 2;
  const char *p = s;
  while (host_char(*p)) p++;
  if (*p == ':') {
    if (!url_parse_port(u, p + 1)) return URL_Malformed;
    if (!take(&u->host, s, static_cast<size_t>(p - s))) return URL_NoMemory;
    u->port_given = 1;
    const char *slash = strchr(p, '/');
    if (!take(&u->path, slash ? slash : "/")) return URL_NoMemory;
  } else if (const char *slash = strchr(p, '/')) {
    if (!take(&u->host, s, static_cast<size_t>(slash - s)) || !take(&u->path, slash))
      return URL_NoMemory;
  } else if (!take(&u->host, s) || !take(&u->path, "/")) {
    return URL_NoMemory;
  }
  return u->host[0] && u->port != 0 ? URL_Ok : URL_Malformed;
}

// pop://[user[:password]]@host[:port], no path. base is where the text
// given to url_parse starts, for the place of the password.
int parse_pop(url_parts *u, const char *s, const char *base) {
  if (!starts_slashes(s)) return URL_Malformed;
  s += 2;
  const char *at = strchr(s, '@');
  if (!at) return URL_NoUser;
  const char *colon = strchr(s, ':');
  if (colon && colon < at) {
    u->password_at = static_cast<size_t>(colon + 1 - base);
    u->password_len = static_cast<size_t>(at - colon - 1);
  }
  if (strchr(at, '/')) return URL_Malformed;
  if (colon && colon < at) {
    if (!take(&u->user, s, static_cast<size_t>(colon - s)) ||
        !take(&u->password, colon + 1, static_cast<size_t>(at - colon - 1)))
      return URL_NoMemory;
  } else if (!take(&u->user, s, static_cast<size_t>(at - s))) {
    return URL_NoMemory;
  }
  if (const char *hc = strchr(at + 1, ':')) {
    if (!take(&u->host, at + 1, static_cast<size_t>(hc - at - 1))) return URL_NoMemory;
    return url_parse_port(u, hc + 1) ? URL_Ok : URL_Malformed;
  }
  return take(&u->host, at + 1) ? URL_Ok : URL_NoMemory;
}

// mailto:address
// The address goes between the angle brackets of RCPT TO: one of its own
// would end the path there and let the rest add parameters to the command.
int parse_mailto(url_parts *u, const char *s) {
  if (strpbrk(s, "<>")) return URL_Malformed;
  return take(&u->path, s) ? URL_Ok : URL_NoMemory;
}

enum parser_kind { P_HostPath, P_UserHost, P_Http, P_Pop, P_Mailto };

struct scheme_row {
  const char *name;
  parser_kind parser;
  uint16_t port;
};
const scheme_row url_schemes[] = {
    {"finger", P_HostPath, 79}, {"ftp", P_UserHost, 21}, {"http", P_Http, 80},
    {"https", P_Http, 443},     {"pop", P_Pop, 110},     {"mailto", P_Mailto, 25},
};

// A part that would break the line of a request it goes into.
bool breaks_line(const char *s, bool blanks) {
  if (!s) return false;
  for (; *s; s++)
    if (*s == '\r' || *s == '\n' || (blanks && (*s == ' ' || *s == '\t'))) return true;
  return false;
}

}  // namespace

extern "C" {

int url_parse_port(url_parts *u, const char *text) {
  const char *end = strchr(text, '/');
  size_t n = end ? static_cast<size_t>(end - text) : strlen(text);
  if (n == 0) return 0;
  unsigned long v = 0;
  for (size_t i = 0; i < n && isdigit(static_cast<unsigned char>(text[i])); i++) {
    v = v * 10 + static_cast<unsigned long>(text[i] - '0');
    if (v > 65535) return 0;
  }
  if (!take(&u->port_text, text, n)) return 0;
  u->port = static_cast<uint16_t>(v);
  return 1;
}

url_parts *url_parse(const char *text, int family) {
  const char *base = text;
  for (;;) {
    auto *u = static_cast<url_parts *>(calloc(1, sizeof(url_parts)));
    if (!u) return nullptr;
    u->family = family;
    const char *colon = strchr(text, ':');
    if (!colon) {
      u->status = URL_Malformed;
      return u;
    }
    u->scheme = copy_n(text, static_cast<size_t>(colon - text));
    if (!u->scheme) {
      u->status = URL_NoMemory;
      return u;
    }
    if (strcmp(u->scheme, "URL") == 0) {
      url_free(u);
      text = colon + 1;
      continue;
    }
    const scheme_row *row = nullptr;
    for (const scheme_row &r : url_schemes)
      if (!row && strcmp(r.name, u->scheme) == 0) row = &r;
    if (!row) {
      u->status = URL_NoScheme;
      return u;
    }
    u->port = row->port;
    u->port_given = 0;
    const char *rest = colon + 1;
    switch (row->parser) {
      case P_HostPath: u->status = parse_host_path(u, rest); break;
      case P_UserHost: u->status = parse_user_host(u, rest); break;
      case P_Http: u->status = parse_http(u, rest); break;
      case P_Pop: u->status = parse_pop(u, rest, base); break;
      case P_Mailto: u->status = parse_mailto(u, rest); break;
    }
    // A line end in any part would let the URL write lines of its own into
    // the dialogue; an HTTP path cannot hold a blank either.
    if (u->status == URL_Ok &&
        (breaks_line(u->host, false) || breaks_line(u->user, false) ||
         breaks_line(u->password, false) || breaks_line(u->path, row->parser == P_Http) ||
         breaks_line(u->port_text, false)))
      u->status = URL_Malformed;
    return u;
  }
}

void url_free(url_parts *u) {
  if (!u) return;
  free(u->scheme);
  free(u->user);
  free(u->password);
  free(u->host);
  free(u->port_text);
  free(u->path);
  free(u);
}

}  // extern "C"
