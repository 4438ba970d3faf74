// The four protocols of the transfer-protocol client: the finger query, one
// HTTP/1.0 request per connection, a POP3 dialogue with USER and PASS, and
// the SMTP commands up to and including the message body.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/io/tproto.h"

namespace {

// Speaks four protocols over a transport, each as a request, a reply and a close function gathered
// in a table at the end. A request connects when needed, writes its command and sets bits in the
// connection's state word; the reply function reads the answer and adjusts those bits. TPS_Reply
// lets the caller read data, TPS_Body lets it write a body, TPS_Greeted marks an open dialogue and
// TPS_Done a finished one. Problems are reported through the transport's exception operation,
// while replies are allocated and freed with the transport's own functions.
constexpr size_t LineSize = 4096;
constexpr size_t TextRoom = 8192;  // at most 8191 characters

tp_transport *tr(tp_conn *c) { return c->transport; }
// The word lives in the connection's own copy of the method table, so the constant tables below
// are never changed through it.
uint32_t &state(tp_conn *c) { return c->methods->state; }

long put(tp_conn *c, const char *s) { return tr(c)->write(s, strlen(s), tr(c)); }
long readline(tp_conn *c, char *buf, size_t size = LineSize) {
  return tr(c)->readline(buf, size, tr(c));
}
// The callers here ignore the answer of the exception operation and fail in any case.
int raise(tp_conn *c, int code, const void *arg) { return tr(c)->exception(code, arg, tr(c)); }

// The text pointers start as null, so a reply abandoned halfway can still go to free_reply.
tp_reply *new_reply(tp_conn *c, int32_t code) {
  auto *r = static_cast<tp_reply *>(tr(c)->alloc(sizeof(tp_reply), tr(c)));
  if (r) {
    r->code = code;
    r->text = r->headers = nullptr;
  }
  return r;
}

int free_reply(tp_conn *c, tp_reply *r) {
  tr(c)->free(r->text, tr(c));
  tr(c)->free(r->headers, tr(c));
  tr(c)->free(r, tr(c));
  return 1;
}

// A count of zero or less means that no line was read, and then the buffer is not looked at.
bool begins_ok(const char *line, long n) { return n > 0 && strncasecmp(line, "+OK", 3) == 0; }

// --- finger ----------------------------------------------------------------------

tp_reply finger_answer = {200, const_cast<char *>("OK"), nullptr};

// Connects on the first request only. A null path sends just the newline.
int finger_request(tp_conn *c, const tp_request *) {
  if (!(state(c) & TPS_Greeted)) {
    if (tr(c)->connect(&c->url, tr(c)) < 0) return -1;
    state(c) = TPS_Greeted;
  }
  if (c->url.path && put(c, c->url.path) < 0) return -1;
  return put(c, "\n") < 0 ? -1 : 1;
}

// Finger has no status of its own, so every connection gets the same static reply. TPS_Reply is
// set because the text that follows is the answer.
tp_reply *finger_reply(tp_conn *c) {
  state(c) |= TPS_Reply;
  return &finger_answer;
}

int finger_close(tp_conn *c) {
  tr(c)->close(tr(c));
  state(c) = 0;
  return 1;
}

// The reply is static and its text a literal, so neither may reach the transport's free.
int finger_free_reply(tp_conn *, tp_reply *) { return 1; }

// --- HTTP/1.0 ----------------------------------------------------------------------

const char *const HttpVersion = "1.0";

// Sends the request line, the caller's header text and the empty line that ends the headers. After
// GET or HEAD the answer can be read at once; after POST or PUT TPS_Body is set, and the body is
// written before the reply is fetched.
int http_request(tp_conn *c, const tp_request *r) {
  const char *method = r->kind == TP_Get    ? "GET"
                       : r->kind == TP_Head ? "HEAD"
                       : r->kind == TP_Post ? "POST"
                       : r->kind == TP_Put  ? "PUT"
                                            : nullptr;
  if (!method) {
    raise(c, TPX_Kind, r);
    return -1;
  }
  if (tr(c)->connect(&c->url, tr(c)) < 0) return -1;
  if (tp_printf(tr(c), "%s %s HTTP/%s\r\n", method, c->url.path ? c->url.path : "/", HttpVersion) <
      0)
    return -1;
  // The text goes out as it stands, so each header line in it must bring its own line end, as in
  // "Accept: text/plain\r\n".
  if (r->text && *r->text && put(c, r->text) < 0) return -1;
  if (put(c, "\r\n") < 0) return -1;
  state(c) |= (r->kind == TP_Get || r->kind == TP_Head) ? TPS_Reply : TPS_Body;
  return 1;
}

// The status code of a status line after its "HTTP/": version digits, a
// point, version digits, blanks, then a code of one to three digits. The
// code, and in *reason where the text after it begins; -1 when the line is
// no status line.
int status_code(const char *line, size_t *reason) {
  // For "1.1 200 OK" the version takes three characters, the code is 200 and *reason becomes 8,
  // the index of the O. "1.1 2000" has four digits in the code and gives -1.
  const char *p = line;
  auto digits = [&p] {
    const char *from = p;
    while (isdigit(static_cast<unsigned char>(*p))) p++;
    return static_cast<size_t>(p - from);
  };
  if (digits() == 0 || *p++ != '.' || digits() == 0) return -1;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  const char *code = p;
  size_t n = digits();
  if (n == 0 || n > 3) return -1;
  int value = atoi(code);
  while (isspace(static_cast<unsigned char>(*p))) p++;
  *reason = static_cast<size_t>(p - line);
  return value;
}

tp_reply *http_reply(tp_conn *c) {
  state(c) &= ~uint32_t(TPS_Body);
  // The code 907 stays in the reply when reading fails or the status line can't be understood.
  tp_reply *r = new_reply(c, 907);
  if (!r) return nullptr;
  char head[5];
  // The first five bytes decide between a status line and a bare document, so they are read by
  // count and not as a line.
  long a = tr(c)->read(head, 5, tr(c));
  if (a < 0) return r;
  if (a == 0) {
    // Not a byte came: there is no answer at all.
    state(c) = TPS_Done;
    return r;
  }
  if (a < 5 || memcmp(head, "HTTP/", 5) != 0) {
    // No status line: the answer is the document itself, whose first bytes
    // are already here.
    memcpy(c->ra_area, head, static_cast<size_t>(a));
    // The bytes already taken are offered again through ra_ptr and ra_count, which tp_read and
    // tp_readline empty before they turn to the transport.
    c->ra_ptr = c->ra_area;
    c->ra_count = static_cast<size_t>(a);
    state(c) |= TPS_Reply;
    r->code = 200;
    r->text = tp_strdup("OK (HTTP/0.9)", tr(c));
    return r;
  }
  char line[LineSize];
  a = readline(c, line);
  size_t at = 0;
  int code = a > 0 ? status_code(line, &at) : -1;
  if (code < 0) {
    state(c) = TPS_Done;
    return r;
  }
  r->code = code;
  r->text = tp_strdup(line + at, tr(c));
  if (r->text) chomp_crlf(r->text);
  // The header lines, each read in pieces up to its newline whatever its
  // length; a line keeps what comes before a NUL in it, and its line end.
  char text[TextRoom];
  size_t n = 0;
  auto keep = [&](const char *p, size_t k) {
    // Text beyond the room is dropped, with a byte kept for the final NUL: when 8000 characters
    // are held, 191 of the next 500 are copied. The loop still reads every header line, so the
    // body starts at the right place.
    if (k > TextRoom - 1 - n) k = TextRoom - 1 - n;
    memcpy(text + n, p, k);
    n += k;
  };
  // line_start tells whether the next piece opens a line, cut whether a NUL was met in the line
  // being read.
  bool line_start = true, cut = false;
  for (;;) {
    a = readline(c, line);
    if (a < 0) {
      state(c) = TPS_Done;
      return r;
    }
    if (a == 0) break;
    // readline returns the full buffer size when it ran out of room before a newline; the piece
    // then holds one byte less, 4095.
    size_t k = a == static_cast<long>(LineSize) ? LineSize - 1 : static_cast<size_t>(a);
    bool ends = line[k - 1] == '\n';
    // The empty line counts only at the start of a line. Without that test the "\r\n" left over
    // from a line of exactly 4095 characters would be taken for the end of the headers.
    if (line_start && ((k == 2 && line[0] == '\r' && ends) || (k == 1 && ends))) break;
    size_t kept = cut ? 0 : k;
    if (const void *nul = memchr(line, '\0', kept)) {
      kept = static_cast<size_t>(static_cast<const char *>(nul) - line);
      cut = true;
    }
    keep(line, kept);
    // The NUL cut off the line end as well, so it is added again; otherwise the next header would
    // run into this one.
    if (ends && cut) {
      bool crlf = k >= 2 && line[k - 2] == '\r';
      keep(crlf ? "\r\n" : "\n", crlf ? 2 : 1);
    }
    line_start = ends;
    if (ends) cut = false;
    if (!ends && a != static_cast<long>(LineSize)) break;  // the data ended within the line
  }
  text[n] = '\0';
  chomp_crlf(text);
  r->headers = tp_strdup(text, tr(c));
  state(c) |= TPS_Reply;
  return r;
}

int http_close(tp_conn *c) {
  tr(c)->close(tr(c));
  state(c) = 0;
  return 1;
}

// --- POP3 ----------------------------------------------------------------------

int pop_quit(tp_conn *c) {
  if (state(c) & TPS_Done) return 1;
  if (state(c) & TPS_Greeted) {
    char line[LineSize];
    // The server's answer is read before closing but not examined.
    if (put(c, "QUIT\r\n") >= 0) readline(c, line);
  }
  tr(c)->close(tr(c));
  state(c) = TPS_Done;
  return 1;
}

// The login: greeting, USER and PASS, each answered +OK.
int pop_login(tp_conn *c, const char *name) {
  if (tr(c)->connect(&c->url, tr(c)) < 0) return -1;
  char line[LineSize];
  // Gives the login exception a valid string even when no greeting arrives. Later reads reuse the
  // buffer, so the exception carries the last answer.
  line[0] = '\0';
  bool ok = begins_ok(line, readline(c, line));
  if (ok) {
    state(c) = TPS_Greeted;
    ok = tp_printf(tr(c), "USER %s\r\n", name) >= 0 && begins_ok(line, readline(c, line));
  }
  if (ok) {
    const char *pw = c->url.password ? c->url.password : "";
    ok = tp_printf(tr(c), "PASS %s\r\n", pw) >= 0 && begins_ok(line, readline(c, line));
  }
  if (ok) return 1;
  state(c) |= TPS_Greeted;
  pop_quit(c);
  raise(c, TPX_Login, line);
  return -1;
}

int pop_request(tp_conn *c, const tp_request *r) {
  const char *user = c->url.user;
  if (!user) {
    raise(c, TPX_Missing, nullptr);
    return -1;
  }
  char name[LineSize];
  // Works on a copy because the part after ';' is cut off, while the url must keep the full user
  // for later requests.
  snprintf(name, sizeof name, "%s", user);
  if (char *semi = strchr(name, ';')) {
    *semi = '\0';
    // Only the method "USER" may follow the semicolon: "box;USER" logs in as box, while "box;X"
    // raises TPX_Auth with "X".
    if (strcmp(semi + 1, "USER") != 0) {
      raise(c, TPX_Auth, semi + 1);
      return -1;
    }
  }
  if (!(state(c) & TPS_Greeted) && pop_login(c, name) < 0) return -1;
  long w = 0;
  switch (r->kind) {
    case TP_Dele:
      if (!r->arg) {
        raise(c, TPX_Missing, nullptr);
        return -1;
      }
      w = tp_printf(tr(c), "DELE %s\r\n", r->arg);
      // The answer to DELE is a single line, so the permission to read data is withdrawn here;
      // LIST and RETR grant it.
      state(c) = TPS_Greeted;
      break;
    case TP_List:
      w = r->arg ? tp_printf(tr(c), "LIST %s\r\n", r->arg) : put(c, "LIST\r\n");
      state(c) |= TPS_Reply;
      break;
    case TP_Quit: pop_quit(c); break;
    case TP_Retr:
      if (!r->arg) {
        raise(c, TPX_Missing, nullptr);
        return -1;
      }
      w = tp_printf(tr(c), "RETR %s\r\n", r->arg);
      state(c) |= TPS_Reply;
      break;
    case TP_Stat: w = put(c, "STAT\r\n"); break;
    default: raise(c, TPX_Kind, r); return -1;
  }
  return w < 0 ? -1 : 1;
}

// Maps the answer to 200 for +OK and 500 for anything else, a failed read included. The text keeps
// the whole line with its +OK and line end.
tp_reply *pop_reply(tp_conn *c) {
  char line[LineSize];
  line[0] = '\0';
  long a = readline(c, line);
  tp_reply *r = new_reply(c, 500);
  if (!r) return nullptr;
  if (begins_ok(line, a)) {
    r->code = 200;
  } else if (state(c) & TPS_Reply) {
    state(c) = TPS_Greeted;  // no data follows
  }
  r->text = tp_strdup(a > 0 ? line : "", tr(c));
  return r;
}

// --- SMTP ----------------------------------------------------------------------

// One reply line into buf (LineSize): 1 when more lines of the reply
// follow, 0 for its last line, -1 when nothing could be read.
int smtp_read_line(tp_conn *c, char *buf) {
  long a = readline(c, buf);
  if (a < 1) {
    buf[0] = '\0';
    return -1;
  }
  size_t n = strlen(buf);
  // A line longer than the buffer is read on to its newline and the rest dropped, so the next call
  // starts at a new reply line.
  if (n && buf[n - 1] != '\n') {
    char rest[256];
    long b;
    do b = readline(c, rest, sizeof rest);
    while (b > 0 && rest[strlen(rest) - 1] != '\n');
  }
  // A hyphen after the three-digit code announces more lines: "250-SIZE" gives 1, "250 OK" gives
  // 0.
  return n > 3 && buf[3] == '-' ? 1 : 0;
}

int smtp_request(tp_conn *c, const tp_request *r) {
  char line[LineSize];
  if (!(state(c) & TPS_Greeted)) {
    if (tr(c)->connect(&c->url, tr(c)) < 0) {
      state(c) = TPS_Done;
      return -1;
    }
    int more = smtp_read_line(c, line);
    // The first line's code counts; it is taken before the following lines overwrite the buffer.
    int code = atoi(line);
    while (more == 1) more = smtp_read_line(c, line);
    if (code == 421 || more < 0) {
      tr(c)->close(tr(c));
      state(c) = TPS_Done;
      raise(c, TPX_Connect, c->url.host);
      return -1;
    }
    state(c) = TPS_Greeted;
  }
  long w = 0;
  switch (r->kind) {
    case TP_Data: {
      if (put(c, "DATA\r\n") < 0) return -1;
      int more = smtp_read_line(c, line);
      // The body may be sent only after the server answers 354.
      if (atoi(line) != 354) {
        raise(c, TPX_Connect, "DATA");
        return -1;
      }
      while (more == 1) more = smtp_read_line(c, line);
      // The added line end closes the given text. If that text is a set of header lines, each with
      // its line end, this makes the empty line before the body.
      w = tp_printf(tr(c), "%s\r\n", r->text ? r->text : "");
      state(c) |= TPS_Body;
      break;
    }
    case TP_Helo: w = tp_printf(tr(c), "HELO %s\r\n", r->arg); break;
    case TP_MailFrom: w = tp_printf(tr(c), "MAIL FROM:<%s>\r\n", r->arg); break;
    case TP_RcptTo: w = tp_printf(tr(c), "RCPT TO:<%s>\r\n", r->arg); break;
    default: break;
  }
  return w < 0 ? -1 : 1;
}

tp_reply *smtp_reply(tp_conn *c) {
  tp_reply *r = new_reply(c, 0);
  if (!r) return nullptr;
  // Fetching the reply is what ends a message, so the caller must have written the whole body by
  // now.
  if (state(c) & TPS_Body) {
    // The end of the message body; a second reply read sends it no more.
    put(c, "\r\n.\r\n");
    state(c) &= ~uint32_t(TPS_Body);
  }
  char line[LineSize];
  int more = smtp_read_line(c, line);
  // When nothing could be read the line is empty, which gives code 0 and an empty text.
  r->code = atoi(line);
  char text[TextRoom];
  size_t n = 0;
  for (;;) {
    size_t k = strlen(line);
    // Drops the code and its separator from each line and joins the rest: "250-one" and "250 two"
    // give code 250 and the text one, two on separate lines.
    if (k > 4) {
      k -= 4;
      if (k > TextRoom - 1 - n) k = TextRoom - 1 - n;
      memcpy(text + n, line + 4, k);
      n += k;
    }
    if (more != 1) break;
    more = smtp_read_line(c, line);
  }
  text[n] = '\0';
  r->text = tp_strdup(text, tr(c));
  return r;
}

int smtp_close(tp_conn *c) {
  // QUIT is sent without waiting for the answer, unlike in pop_quit.
  if (state(c) & TPS_Greeted) put(c, "QUIT\r\n");
  tr(c)->close(tr(c));
  state(c) = 0;
  return 1;
}

}  // namespace

extern "C" {
// Each table lists request, reply, close and free-reply functions, then the starting state. tp_new
// copies a table into each connection.
const tp_methods finger_methods = {finger_request, finger_reply, finger_close, finger_free_reply,
                                   0};
const tp_methods http_methods = {http_request, http_reply, http_close, free_reply, 0};
const tp_methods pop_methods = {pop_request, pop_reply, pop_quit, free_reply, 0};
const tp_methods smtp_methods = {smtp_request, smtp_reply, smtp_close, free_reply, 0};
}
