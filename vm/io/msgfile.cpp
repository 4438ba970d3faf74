// Messaging files: the layer between the file value and the
// transfer-protocol client. It opens the stream for a parsed URL, builds
// the HTTP request headers and runs the SMTP dialogue up to the message
// body, reads the pending response on demand, keeps the POP message list,
// and closes the stream.
//
// Every failure of a dialogue step reaches the connection's exception
// operation, which keeps the first failing code in the stream it belongs to
// (never in a shared place) while a step is under way; each layer answers
// its failure up to the step, and the step's code becomes the error that
// open raises or the failure that a read reports.
//
// Threads: a stream is used by one thread at a time, under its own lock,
// and every step that talks to the server runs outside the count of
// running threads, on C data only. The file block's hold on the stream and
// the count of users are guarded by one short lock, so that a close while
// another thread reads leaves that thread a closed stream, never a freed
// one.
#include "vm/io/msgfile.h"

#include <pthread.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "vm/io/fileio.h"
#include "vm/io/tproto.h"
#include "vm/io/url.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hooks.h"
#include "vm/values/mutexes.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

namespace {

// Stream state bits.
enum : uint32_t {
  MS_Open = 1,     // open, nothing sent
  MS_Sent = 2,     // a request was sent
  MS_Pending = 4,  // its response has not been read
  MS_Reply = 8,    // a response is there
};

enum protocol { P_Http, P_Finger, P_Smtp, P_Pop };

struct msg_stream {
  int32_t mode;  // the s flag: HEAD in place of GET
  uint32_t state = MS_Open;
  tp_conn *conn = nullptr;
  tp_reply *reply = nullptr;
  // POP: messages 1 to count, less those deleted (ascending); positions
  // count over the messages not yet deleted.
  uint32_t count = 0;
  std::vector<uint32_t> deleted;
  protocol proto;
  // The failure code of the step under way (0: none) while armed.
  int code = 0;
  bool armed = false;
  // SMTP body: where the bytes written so far have left the line.
  bool line_start = true, after_cr = false;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  int users = 1;  // the file block's hold and the calls under way
  bool closed = false;
  // A failed receive that a read met after bytes it delivered: the next
  // read reports it (its errno; 0: none).
  int failed_errno = 0;
};

std::mutex streams_mutex;  // the file blocks' stream words and users

// The exception operation of every connection of this layer: the default
// policy decides; a failure is kept as the code of the step under way.
int msg_exception_hook(int code, const void *arg, tp_transport *t) {
  int a = default_transport.exception(code, arg, t);
  auto *s = static_cast<msg_stream *>(t->owner);
  if (a == -1 && s && s->armed && s->code == 0) s->code = code;
  return a;
}

void arm(msg_stream *s) {
  s->code = 0;
  s->armed = true;
}

// --- The steps of the dialogue (outside the running count) -------------

const char *const UserAgent = "User-Agent: Velmar Messaging/13.0\r\n";
constexpr size_t HeaderRoom = 8191;

enum header_code { H_None, H_ContentType, H_From, H_Host, H_Location, H_To, H_UserAgent };

header_code header_named(const std::string &name) {
  static const struct {
    const char *name;
    header_code code;
  } rows[] = {{"content-type", H_ContentType}, {"from", H_From}, {"host", H_Host},
              {"location", H_Location},        {"to", H_To},     {"user-agent", H_UserAgent}};
  for (auto &r : rows)
    if (strcasecmp(r.name, name.c_str()) == 0) return r.code;
  return H_None;
}

struct header_text {
  std::string text;
  bool host = false, agent = false, from = false;
  int32_t kind = 0;  // POST or PUT by a Content-Type, else 0
};

// The header lines of the arguments "Name: value": 0, or 1207 for an
// argument without ':' or with a line end or NUL of its own.
int add_headers(const std::vector<std::string> &args, header_text &h) {
  for (const std::string &a : args) {
    size_t colon = a.find(':');
    if (colon == std::string::npos ||
        a.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return 1207;
    size_t v = colon + 1;
    while (v < a.size() && (a[v] == ' ' || a[v] == '\t')) v++;
    h.text.append(a, 0, colon).append(": ").append(a, v, std::string::npos).append("\r\n");
    std::string name;
    for (size_t i = 0; i < colon && name.size() < 4095; i++)
      if (a[i] != ' ' && a[i] != '\t') name += a[i];
    switch (header_named(name)) {
      case H_Host: h.host = true; break;
      case H_UserAgent: h.agent = true; break;
      case H_From: h.from = true; break;
      case H_ContentType: h.kind = a.find("form", v) != std::string::npos ? TP_Post : TP_Put; break;
      default: break;
    }
  }
  return 0;
}

int http_open(msg_stream *s, const std::vector<std::string> &args) {
  header_text h;
  if (int e = add_headers(args, h)) return e;
  int32_t kind = h.kind ? h.kind : s->mode ? TP_Head : TP_Get;
  if (!h.agent) h.text += UserAgent;
  if (!h.host) {
    h.text.append("Host: ").append(s->conn->url.host ? s->conn->url.host : "");
    if (s->conn->url.port_given) h.text.append(":").append(std::to_string(s->conn->url.port));
    h.text += "\r\n";
  }
  // Headers that do not fit are refused rather than sent cut.
  if (h.text.size() > HeaderRoom) return 1207;
  tp_request r{kind, h.text.c_str(), nullptr};
  arm(s);
  tp_send_request(s->conn, &r);
  s->state = MS_Sent | MS_Pending;
  return s->code;
}

int finger_open(msg_stream *s) {
  tp_request r{TP_Get, nullptr, nullptr};
  arm(s);
  tp_reply *reply = tp_transact(s->conn, &r);
  if (s->code) return s->code;
  s->reply = reply;
  s->state = MS_Open | MS_Reply;
  return 0;
}

// What the mail dialogue needs from the environment, read by open.
struct mail_env {
  bool have_server = false, have_sender = false;
  std::string server, sender;
};

bool has_line_end(const std::string &s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// One step of the mail dialogue: 0 to go on, or the code.
int smtp_step(msg_stream *s, int32_t kind, const char *arg, const int *ok, const int *refused,
              const char *what) {
  tp_request r{kind, nullptr, arg};
  arm(s);
  tp_reply *reply = tp_transact(s->conn, &r);
  if (s->code) {
    tp_free_reply(s->conn, reply);
    return s->code;
  }
  if (!reply) return 1200;
  int code = reply->code;
  tp_free_reply(s->conn, reply);
  for (const int *p = ok; *p; p++)
    if (code == *p) return 0;
  for (const int *p = refused; *p; p++)
    if (code == *p) return 1212;
  if (what) fprintf(stderr, "Msmtp: unrecognized response to %s: %d\n", what, code);
  return 0;
}

int smtp_open(msg_stream *s, const std::vector<std::string> &args, const mail_env &env) {
  if (!env.have_server || env.server.size() >= 255 || has_line_end(env.server)) return 1209;
  if (!env.have_sender || env.sender.size() >= 255 || has_line_end(env.sender)) return 1210;
  tp_conn *c = s->conn;
  tp_transport *t = c->transport;
  t->free(c->url.host, t);
  c->url.host = tp_strdup(env.server.c_str(), t);
  if (!c->url.host) return 1200;
  c->url.port = 25;
  size_t at = env.sender.find('@');
  if (at == std::string::npos) return 1210;
  static const int helo_ok[] = {250, 0}, helo_no[] = {421, 501, 502, 504, 0};
  static const int mail_ok[] = {250, 0}, mail_no[] = {421, 451, 452, 500, 501, 552, 0};
  static const int rcpt_ok[] = {250, 251, 0},
                   rcpt_no[] = {421, 450, 451, 452, 500, 501, 503, 550, 551, 552, 553, 0};
  std::string domain = env.sender.substr(at + 1);
  if (int e = smtp_step(s, TP_Helo, domain.c_str(), helo_ok, helo_no, "HELO")) return e;
  if (int e = smtp_step(s, TP_MailFrom, env.sender.c_str(), mail_ok, mail_no, "MAIL")) return e;
  if (int e = smtp_step(s, TP_RcptTo, c->url.path ? c->url.path : "", rcpt_ok, rcpt_no, nullptr))
    return e;
  header_text h;
  if (int e = add_headers(args, h)) return e;
  if (!h.from) h.text.append("From: ").append(env.sender).append("\r\n");
  h.text += "\r\n";
  if (h.text.size() > HeaderRoom) return 1207;
  tp_request r{TP_Data, h.text.c_str(), nullptr};
  arm(s);
  tp_send_request(c, &r);
  s->state = MS_Sent | MS_Pending;
  return s->code;
}

int pop_stat(msg_stream *s) {
  tp_request r{TP_Stat, nullptr, nullptr};
  arm(s);
  tp_reply *reply = tp_transact(s->conn, &r);
  if (s->code) {
    tp_free_reply(s->conn, reply);
    return s->code;
  }
  unsigned count = 0;
  if (!reply || reply->code != 200 || !reply->text ||
      sscanf(reply->text, "%*s %u %*d", &count) != 1) {
    tp_free_reply(s->conn, reply);
    return 1212;
  }
  s->reply = reply;
  s->count = count;
  s->state = count == 0 ? MS_Open : MS_Open | MS_Reply;
  return 0;
}

size_t messages_left(const msg_stream *s) { return s->count - s->deleted.size(); }

// The number of the message at position pos (1 = the first not deleted).
uint32_t message_at(const msg_stream *s, size_t pos) {
  uint64_t n = pos;
  for (uint32_t d : s->deleted) {
    if (d > n) break;
    n++;
  }
  return static_cast<uint32_t>(n);
}

void msg_read_response(msg_stream *s) {
  if (s->state & MS_Reply) return;
  arm(s);
  tp_reply *reply = tp_get_reply(s->conn);
  s->armed = false;
  if (s->code) {
    tp_free_reply(s->conn, reply);
    return;
  }
  tp_free_reply(s->conn, s->reply);
  s->reply = reply;
  s->state = (s->state & ~uint32_t(MS_Pending)) | MS_Reply;
}

// Ends the dialogue and frees the connection: true, or false when a mail
// was not accepted at its end (or its answer did not come).
bool msg_close(msg_stream *s) {
  bool ok = true;
  if (s->state != 0 && s->conn) {
    if (s->state & MS_Pending) {
      msg_read_response(s);
      if (s->proto == P_Smtp) ok = s->reply && s->reply->code == 250;
    }
    s->count = 0;
    s->deleted.clear();
    tp_free_reply(s->conn, s->reply);
    s->reply = nullptr;
    s->armed = false;
    tp_free(s->conn);
    s->conn = nullptr;
  }
  s->state = 0;
  return ok;
}

// Opens the stream for a parsed URL (header arguments as texts): the stream,
// or null with *code: 0 (no protocol for the scheme), a transport code, or
// a run-time error number.
msg_stream *msg_open(const url_parts *u, const std::vector<std::string> &args, int mode,
                     const mail_env &env, int *code) {
  *code = 0;
  const tp_methods *methods;
  protocol proto;
  if (strcasecmp(u->scheme, "http") == 0) {
    methods = &http_methods, proto = P_Http;
  } else if (strcasecmp(u->scheme, "https") == 0) {
    // There is no secure transport: plain HTTP to port 443 would send the
    // request in clear.
    *code = 1203;
    return nullptr;
  } else if (strcasecmp(u->scheme, "finger") == 0) {
    methods = &finger_methods, proto = P_Finger;
  } else if (strcasecmp(u->scheme, "mailto") == 0) {
    methods = &smtp_methods, proto = P_Smtp;
  } else if (strcasecmp(u->scheme, "pop") == 0) {
    methods = &pop_methods, proto = P_Pop;
  } else {
    return nullptr;
  }
  auto *s = new (std::nothrow) msg_stream;
  if (!s) {
    *code = 1200;
    return nullptr;
  }
  s->mode = mode;
  s->proto = proto;
  tp_transport t = default_transport;
  t.exception = msg_exception_hook;
  t.owner = s;
  s->conn = tp_new(u, methods, &t);
  int e = 1200;
  if (s->conn) {
    switch (proto) {
      case P_Http: e = http_open(s, args); break;
      case P_Finger: e = finger_open(s); break;
      case P_Smtp: e = smtp_open(s, args, env); break;
      case P_Pop: e = pop_stat(s); break;
    }
  }
  s->armed = false;
  if (e) {
    // A refused dialogue leaves no connection behind.
    s->state &= ~uint32_t(MS_Pending);
    msg_close(s);
    delete s;
    *code = e;
    return nullptr;
  }
  return s;
}

// The start of a read of the reply: the failed receive an earlier read
// left, which this one reports (its errno), or 0 with the stream armed.
int read_begins(msg_stream *s) {
  int e = s->failed_errno;
  s->failed_errno = 0;
  if (!e) arm(s);
  return e;
}

// The end of a read of the reply: 0, or the errno of a receive that failed
// during it. A read that has bytes to deliver delivers them and leaves the
// failure to the next read.
int read_ends(msg_stream *s, bool delivering) {
  s->armed = false;
  if (s->code != TPX_Read) return 0;
  s->code = 0;
  int e = s->conn->transport->last_error ? s->conn->transport->last_error : EIO;
  if (!delivering) return e;
  s->failed_errno = e;
  return 0;
}

// One line of the reply into b, its newline dropped (and, translated, a
// carriage return before it): 1 a line, 0 none, -1 no room, -2 a failed
// receive (its errno in *err).
int msg_line(msg_stream *s, vmio::bytes &b, bool untranslated, int *err) {
  if (s->proto == P_Pop || !s->conn) return 0;
  if (s->state & MS_Pending) msg_read_response(s);
  if (!(s->state & MS_Reply)) return 0;
  if ((*err = read_begins(s))) return -2;
  char buf[512];
  int rc = 1;
  for (;;) {
    long r = tp_readline(s->conn, buf, sizeof buf);
    if (r <= 0) {
      rc = b.n ? 1 : 0;
      break;
    }
    size_t k = r == static_cast<long>(sizeof buf) ? sizeof buf - 1 : static_cast<size_t>(r);
    if (!b.append(buf, k)) {
      rc = -1;
      break;
    }
    if (k && buf[k - 1] == '\n') {
      b.n--;
      if (!untranslated && b.n && b.p[b.n - 1] == '\r') b.n--;
      break;
    }
    if (r != static_cast<long>(sizeof buf)) break;  // the data ended
  }
  if ((*err = read_ends(s, rc == 1))) return -2;
  return rc;
}

// Up to i bytes of the reply (i < 0: all that come) into b: 1, 0 none, -1
// no room, -2 a failed receive (its errno in *err).
int msg_bytes(msg_stream *s, vmio::bytes &b, int64_t i, int *err) {
  if (s->state & MS_Pending) msg_read_response(s);
  if (!(s->state & MS_Reply)) return 0;
  if ((*err = read_begins(s))) return -2;
  char buf[4096];
  int rc = 1;
  while (i < 0 || b.n < static_cast<uint64_t>(i)) {
    size_t want = sizeof buf;
    if (i > 0 && static_cast<uint64_t>(i) - b.n < want)
      want = static_cast<size_t>(static_cast<uint64_t>(i) - b.n);
    long r = tp_read(s->conn, buf, want);
    if (r <= 0) break;
    if (!b.append(buf, static_cast<size_t>(r))) {
      rc = -1;
      break;
    }
    if (static_cast<size_t>(r) < want) break;  // the data ended, or failed
  }
  if (rc == 1 && b.n == 0) rc = 0;
  if ((*err = read_ends(s, rc == 1))) return -2;
  return rc;
}

// Fetches POP message number (a text) into b: 1 fetched, 0 not a number or
// LIST refused, -1 protocol failure, -2 no memory. The message is read to
// its lone "." line and unstuffed; the LIST size is only a hint.
int msg_pop_fetch(msg_stream *s, const std::string &number, vmio::bytes &b) {
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return 0;
  if (!s->conn) return -1;
  tp_free_reply(s->conn, s->reply);
  s->reply = nullptr;
  tp_request list{TP_List, nullptr, number.c_str()};
  arm(s);
  tp_reply *reply = tp_transact(s->conn, &list);
  s->armed = false;
  if (!reply || reply->code != 200) {
    s->reply = reply;
    return 0;
  }
  long size = -1;
  if (!reply->text || sscanf(reply->text, "%*s %*d %ld", &size) != 1 || size < 0) size = -1;
  tp_free_reply(s->conn, reply);
  if (size < 0) return -1;
  if (!b.reserve(static_cast<size_t>(size < (1 << 20) ? size : (1 << 20)) + 1)) return -2;
  tp_request retr{TP_Retr, nullptr, number.c_str()};
  arm(s);
  reply = tp_transact(s->conn, &retr);
  s->armed = false;
  if (!reply || reply->code != 200) {
    tp_free_reply(s->conn, reply);
    return -1;
  }
  s->reply = reply;
  char line[4096];
  bool at_start = true;
  for (;;) {
    long r = tp_readline(s->conn, line, sizeof line);
    if (r <= 0) return -1;
    size_t k = r == static_cast<long>(sizeof line) ? sizeof line - 1 : static_cast<size_t>(r);
    const char *p = line;
    if (at_start && line[0] == '.') {
      if (strcmp(line, ".\r\n") == 0 || strcmp(line, ".\n") == 0) return 1;
      p++, k--;
    }
    if (!b.append(p, k)) return -2;
    at_start = k > 0 ? p[k - 1] == '\n' : at_start;
  }
}

// Deletes the message at position pos (1 = the first not yet deleted):
// 1 deleted, -1 failure (no such position: no command is sent).
int msg_pop_delete(msg_stream *s, int64_t pos) {
  if (s->proto != P_Pop || !s->conn || pos < 1 || static_cast<uint64_t>(pos) > messages_left(s))
    return -1;
  tp_free_reply(s->conn, s->reply);
  s->reply = nullptr;
  uint32_t n = message_at(s, static_cast<size_t>(pos));
  std::string number = std::to_string(n);
  tp_request r{TP_Dele, nullptr, number.c_str()};
  arm(s);
  s->reply = tp_transact(s->conn, &r);
  s->armed = false;
  if (!s->reply || s->reply->code >= 300) return -1;
  auto at = s->deleted.begin();
  while (at != s->deleted.end() && *at < n) at++;
  s->deleted.insert(at, n);
  return 1;
}

// SMTP body bytes: CR LF line ends, and a '.' that starts a line doubled,
// whatever the pieces the program writes them in.
std::string smtp_body(msg_stream *s, const std::string &in) {
  std::string out;
  out.reserve(in.size() + in.size() / 8 + 2);
  for (char ch : in) {
    if (s->line_start && ch == '.') out += '.';
    if (ch == '\n' && !s->after_cr) out += '\r';
    out += ch;
    s->after_cr = ch == '\r';
    s->line_start = ch == '\n';
  }
  return out;
}

// --- The file block's hold on its stream -----------------------------------

void release(msg_stream *s) {
  bool last;
  {
    std::lock_guard<std::mutex> g(streams_mutex);
    last = --s->users == 0;
  }
  if (last) {
    pthread_mutex_destroy(&s->lock);
    delete s;
  }
}

// A call's use of the stream of file f (none when f is closed).
struct stream_use {
  msg_stream *s = nullptr;
  explicit stream_use(const b_fileblk *f) {
    std::lock_guard<std::mutex> g(streams_mutex);
    if ((f->status & FS_MESSAGE) && f->fd.ptr) {
      s = static_cast<msg_stream *>(f->fd.ptr);
      s->users++;
    }
  }
  ~stream_use() {
    if (s) release(s);
  }
  stream_use(const stream_use &) = delete;
  stream_use &operator=(const stream_use &) = delete;
};

// The talk with the server: outside the running count, under the stream's
// lock. Nothing of the virtual machine may be touched meanwhile.
struct stream_work {
  msg_stream *s;
  explicit stream_work(msg_stream *st) : s(st) {
    leave_running();
    pthread_mutex_lock(&s->lock);
  }
  ~stream_work() {
    pthread_mutex_unlock(&s->lock);
    rejoin_running();
  }
  bool usable() const { return !s->closed && s->conn; }
  stream_work(const stream_work &) = delete;
  stream_work &operator=(const stream_work &) = delete;
};

b_fileblk *file_of_arg(dptr f) { return &f->vword.bptr->file; }

int no_room() { return rt_raise(306, nullptr); }

// A read that met a failed receive fails as a socket read does: &errornumber
// 1040 and &errno the system's error.
int receive_failed(int err) {
  set_errnum(1040);
  cur_tstate()->k_errno = mk_int(err);
  return A_Resume;
}

// --- The seams of open, close, read, reads and write ---------------------------

constexpr word MessageBits = FS_READ | FS_WRITE | FS_UNTRANS | FS_MESSAGE | 0x80000;

// A copy of name with the password of a pop URL shown as "***".
std::string masked_name(const std::string &name, const url_parts *u) {
  if (!u || u->password_len == 0 || u->password_at + u->password_len > name.size()) return name;
  return name.substr(0, u->password_at) + "***" + name.substr(u->password_at + u->password_len);
}

std::string env_value(const char *name, bool *have) {
  char *v = vm_getenv_copy(name);
  *have = v != nullptr;
  std::string s = v ? v : "";
  free(v);
  return s;
}

int msg_open_seam(int nargs, dptr a, word f) {
  if (f & ~MessageBits) return rt_raise(209, &a[2]);
  bool s_flag = false, after_m = false, plain = false, four = false, six = false;
  {
    char buf[MaxCvtLen];
    descrip md;
    if (!rt().cnv_tstr(buf, &a[2], &md)) return rt_raise(103, &a[2]);
    for (word i = 0; i < str_len(md); i++) {
      switch (str_loc(md)[i]) {
        case 'm':
        case 'M': after_m = true; break;
        case 's':
        case 'S':
          if (after_m) s_flag = true;
          break;
        case '-': plain = true; break;
        case '4': four = true; break;
        case '6': six = true; break;
        default: break;
      }
    }
  }
  if (!plain) f |= 0x80000;
  int family = four == six ? 0 : six ? 23 : 2;
  int first = 3;
  int64_t timeout;
  if (nargs >= 3 && cnv_c_int(&a[3], &timeout)) first = 4;
  std::vector<std::string> headers;
  for (int i = first; i <= nargs; i++) {
    if (is_null(a[i])) {
      headers.emplace_back();
      continue;
    }
    if (!is_qual(a[i])) return rt_raise(109, &a[i]);
    headers.emplace_back(str_loc(a[i]), static_cast<size_t>(str_len(a[i])));
  }
  std::string name(str_loc(a[1]), static_cast<size_t>(str_len(a[1])));
  url_parts *u = url_parse(name.c_str(), family);
  if (!u) {
    set_syserror(ENOMEM);
    return rt_raise(1204, &a[1]);
  }
  // From here on the name shows no password: in the file's image, in the
  // errors raised on it and in tracebacks.
  if (u->password_len) {
    std::string shown = masked_name(name, u);
    char *p = rt().new_string(shown.data(), static_cast<word>(shown.size()));
    if (!p) {
      url_free(u);
      return rt_raise(0, nullptr);
    }
    a[1] = mk_str(p, static_cast<word>(shown.size()));
  }
  if (u->status != URL_Ok) {
    int st = u->status;
    url_free(u);
    if (st == URL_Malformed) return rt_raise(1201, &a[1]);
    if (st == URL_NoUser) return rt_raise(1202, &a[1]);
    if (st == URL_NoScheme) return rt_raise(1203, &a[1]);
    set_syserror(ENOMEM);
    return rt_raise(1204, &a[1]);
  }
  mail_env env;
  if (strcasecmp(u->scheme, "mailto") == 0) {
    env.server = env_value("VELMAR_SMTPSERVER", &env.have_server);
    env.sender = env_value("VELMAR_USERADDRESS", &env.have_sender);
  }
  int code = 0;
  leave_running();
  msg_stream *s = msg_open(u, headers, s_flag ? 1 : 0, env, &code);
  rejoin_running();
  url_free(u);
  if (code >= 1200) return rt_raise(code, &a[1]);
  switch (code) {
    case 0:
      if (!s) {
        set_syserror(errno ? errno : EPROTONOSUPPORT);
        return A_Resume;
      }
      break;
    case TPX_Connect: set_errnum(1205); return A_Resume;
    case TPX_Resolve: set_errnum(1206); return A_Resume;
    case 14: set_errnum(1214); return A_Resume;
    case 15: set_errnum(1215); return A_Resume;
    case TPX_Login: return rt_raise(1212, &a[1]);
    default: return rt_raise(1200, &a[1]);
  }
  b_fileblk *fb = rt().new_file(s, f, &a[1]);
  if (!fb) {
    leave_running();
    msg_close(s);
    rejoin_running();
    delete s;
    return rt_raise(0, nullptr);
  }
  a[0] = mk_blk(D_File, reinterpret_cast<union block *>(fb));
  return A_Continue;
}

int msg_close_seam(dptr a) {
  b_fileblk *f = file_of_arg(&a[1]);
  msg_stream *s = nullptr;
  {
    std::lock_guard<std::mutex> g(streams_mutex);
    if (f->status & FS_MESSAGE) s = static_cast<msg_stream *>(f->fd.ptr);
    f->status = 0;
    f->fd.ptr = nullptr;
  }
  a[0] = mk_int(1);
  if (!s) return A_Continue;
  bool ok;
  {
    stream_work w(s);
    ok = msg_close(s);
    s->closed = true;
  }
  release(s);  // the file block's hold
  if (!ok) {
    // The mail was not taken: the close must not report it sent.
    set_errnum(1212);
    return A_Resume;
  }
  return A_Continue;
}

int msg_read_seam(dptr a) {
  stream_use u(file_of_arg(&a[1]));
  if (!u.s) return A_Resume;
  bool untranslated = file_of_arg(&a[1])->status & FS_UNTRANS;
  vmio::bytes b;
  int rc, err = 0;
  {
    stream_work w(u.s);
    rc = w.usable() ? msg_line(u.s, b, untranslated, &err) : 0;
  }
  if (rc == -2) return receive_failed(err);
  if (rc < 0) return no_room();
  if (rc == 0) return A_Resume;
  if (!vmio::to_string(b, &a[0])) return rt_raise(0, nullptr);
  return A_Continue;
}

int msg_reads_seam(dptr a, int64_t i) {
  stream_use u(file_of_arg(&a[1]));
  if (!u.s || i == 0) return A_Resume;
  vmio::bytes b;
  int rc = 0, err = 0;
  {
    stream_work w(u.s);
    if (w.usable()) rc = msg_bytes(u.s, b, i, &err);
  }
  if (rc == -2) return receive_failed(err);
  if (rc < 0) return no_room();
  if (rc == 0) return A_Resume;
  if (!vmio::to_string(b, &a[0])) return rt_raise(0, nullptr);
  return A_Continue;
}

// Writes the bytes (p null: the line end) into the body of the request.
int msg_write_seam(b_fileblk *f, const char *p, size_t n) {
  stream_use u(f);
  if (!u.s) return rt_raise(213, nullptr);
  std::string data = p ? std::string(p, n) : std::string("\n");
  int e = 0;
  {
    stream_work w(u.s);
    msg_stream *s = u.s;
    if (!w.usable() || !(s->state & MS_Pending)) {
      e = 213;
    } else if (!data.empty()) {
      if (s->proto == P_Smtp) data = smtp_body(s, data);
      arm(s);
      long r = tp_write(s->conn, data.data(), data.size());
      s->armed = false;
      if (r < 0) e = 214;
    }
  }
  if (e == 213) return rt_raise(213, nullptr);
  if (e == 214) {
    set_errnum(214);
    return A_Resume;
  }
  return A_Continue;
}

// The last response {code, text} of the file, for its image.
int msg_status_hook(b_fileblk *f, int *code, const char **text) {
  static thread_local char buf[256];
  std::lock_guard<std::mutex> g(streams_mutex);
  if (!(f->status & FS_MESSAGE) || !f->fd.ptr) return 0;
  auto *s = static_cast<msg_stream *>(f->fd.ptr);
  // A stream that is talking to its server is shown without its status.
  if (pthread_mutex_trylock(&s->lock) != 0) return 0;
  int found = 0;
  if (s->reply) {
    *code = s->reply->code;
    snprintf(buf, sizeof buf, "%s", s->reply->text ? s->reply->text : "");
    chomp_crlf(buf);
    *text = buf;
    found = 1;
  }
  pthread_mutex_unlock(&s->lock);
  return found;
}

const io_kind_seam message_seam = {msg_open_seam, msg_close_seam, msg_read_seam, msg_reads_seam,
                                   msg_write_seam};
const vm_file_ops message_ops = {nullptr, msg_status_hook, nullptr};

struct registrar {
  registrar() {
    io_set_kind_seam(IO_Message, &message_seam);
    vm_set_file_ops(FK_Message, &message_ops);
  }
} registered;

// A fetched message (rc of msg_pop_fetch) as the result: A_Continue,
// A_Resume, or the error raised on the file.
int fetched(int rc, vmio::bytes &b, dptr f, dptr out) {
  if (rc == 1) {
    if (!vmio::to_string(b, out)) return rt_raise(0, nullptr);
    return A_Continue;
  }
  if (rc == 0) return A_Resume;
  if (rc == -2) return no_room();
  return rt_raise(1212, f);
}

}  // namespace

extern "C" {

bool msg_file_is_pop(const b_fileblk *f) {
  std::lock_guard<std::mutex> g(streams_mutex);
  return (f->status & FS_MESSAGE) && f->fd.ptr &&
         static_cast<msg_stream *>(f->fd.ptr)->proto == P_Pop;
}

int msg_file_subscript(dptr f, const char *name, dptr out) {
  stream_use u(file_of_arg(f));
  if (!u.s) return A_Resume;
  std::string key = name;
  enum { R_Fail, R_Int, R_Text, R_Message } kind = R_Fail;
  int64_t code = 0;
  std::string text;
  vmio::bytes b;
  int rc = 0;
  {
    stream_work w(u.s);
    msg_stream *s = u.s;
    if (w.usable() && s->state != 0) {
      if (!s->reply && !(s->state & MS_Reply)) msg_read_response(s);
      if (s->reply) {
        if (key == "Status-Code" || key == "code") {
          kind = R_Int, code = s->reply->code;
        } else if (key == "Reason-Phrase" || key == "message") {
          if (s->reply->text && *s->reply->text) kind = R_Text, text = s->reply->text;
        } else if (!key.empty() && isdigit(static_cast<unsigned char>(key[0])) &&
                   s->proto == P_Pop) {
          kind = R_Message, rc = msg_pop_fetch(s, key, b);
        } else if (const char *v = tp_header_value(s->reply->headers, key.c_str())) {
          const char *end = strchr(v, '\r');
          if (!end) end = strchr(v, '\n');
          text.assign(v, end ? static_cast<size_t>(end - v) : strlen(v));
          kind = R_Text;
        }
      }
    }
  }
  switch (kind) {
    case R_Int: *out = mk_int(code); return A_Continue;
    case R_Text: {
      char *p = rt().new_string(text.data(), static_cast<word>(text.size()));
      if (!p && !text.empty()) return rt_raise(0, nullptr);
      *out = text.empty() ? emptystr : mk_str(p, static_cast<word>(text.size()));
      return A_Continue;
    }
    case R_Message: return fetched(rc, b, f, out);
    default: return A_Resume;
  }
}

int msg_file_elements(dptr a, dptr fd) {
  bool pop = msg_file_is_pop(file_of_arg(fd));
  for (uint32_t n = 1;; n++) {
    int rc;
    {
      stream_use u(file_of_arg(fd));
      if (!u.s) return A_Resume;
      bool untranslated = file_of_arg(fd)->status & FS_UNTRANS;
      vmio::bytes b;
      int got, err = 0;
      {
        stream_work w(u.s);
        if (!w.usable())
          got = 0;
        else if (pop)
          got = msg_pop_fetch(u.s, std::to_string(n), b);
        else
          got = msg_line(u.s, b, untranslated, &err);
      }
      if (pop) {
        rc = fetched(got, b, fd, &a[0]);
      } else if (got == -2) {
        rc = receive_failed(err);
      } else if (got < 0) {
        rc = no_room();
      } else if (got == 0) {
        rc = A_Resume;
      } else {
        rc = vmio::to_string(b, &a[0]) ? A_Continue : rt_raise(0, nullptr);
      }
    }
    // Nothing of this layer is held while the generator is suspended.
    if (rc != A_Continue) return rc;
    rc = rt_suspend(a, G_Osusp);
    if (rc != A_Resume) return rc;
  }
}

int msg_file_get(dptr a) {
  if (!msg_file_is_pop(file_of_arg(&a[1]))) return rt_raise(1213, &a[1]);
  stream_use u(file_of_arg(&a[1]));
  if (!u.s) return rt_raise(1213, &a[1]);
  vmio::bytes b;
  int rc = 0, del = 1;
  {
    stream_work w(u.s);
    msg_stream *s = u.s;
    if (w.usable() && messages_left(s) > 0) {
      rc = msg_pop_fetch(s, std::to_string(message_at(s, 1)), b);
      if (rc == 1) del = msg_pop_delete(s, 1);
    }
  }
  // A message that could not be deleted was not taken.
  if (rc == 1 && del < 0) return rt_raise(1212, &a[1]);
  return fetched(rc, b, &a[1], &a[0]);
}

int msg_file_delete(int nargs, dptr a) {
  b_fileblk *f = file_of_arg(&a[1]);
  if (!(f->status & FS_MESSAGE)) return rt_raise(1208, &a[1]);
  if (!msg_file_is_pop(f)) return rt_raise(1213, &a[1]);
  for (int i = 2; i <= nargs; i++) {
    int64_t k;
    if (!cnv_c_int(&a[i], &k)) return rt_raise(101, &a[i]);
    stream_use u(file_of_arg(&a[1]));
    int rc = -1;
    if (u.s) {
      stream_work w(u.s);
      if (w.usable()) rc = msg_pop_delete(u.s, k);
    }
    if (rc < 0) return rt_raise(1212, &a[1]);
  }
  a[0] = a[1];
  return A_Continue;
}

int msg_file_key(dptr a) {
  bool have = false, reason = false;
  std::string headers;
  {
    stream_use u(file_of_arg(&a[1]));
    if (!u.s) return A_Resume;
    stream_work w(u.s);
    msg_stream *s = u.s;
    if (w.usable()) {
      if (!s->reply && !(s->state & MS_Reply)) msg_read_response(s);
      if (s->reply) {
        have = true;
        reason = s->reply->text && *s->reply->text;
        if (s->reply->headers) headers = s->reply->headers;
      }
    }
  }
  if (!have) return A_Resume;
  tended<1> copy;  // the header text, in the string region
  if (!headers.empty()) {
    char *p = rt().new_string(headers.data(), static_cast<word>(headers.size()));
    if (!p) return rt_raise(0, nullptr);
    copy[0] = mk_str(p, static_cast<word>(headers.size()));
  }
  headers.clear();
  headers.shrink_to_fit();
  static const descrip status_code = mk_str(const_cast<char *>("Status-Code"), 11);
  static const descrip reason_phrase = mk_str(const_cast<char *>("Reason-Phrase"), 13);
  a[0] = status_code;
  int rc = rt_suspend(a, G_Fsusp);
  if (rc != A_Resume) return rc;
  if (reason) {
    a[0] = reason_phrase;
    rc = rt_suspend(a, G_Fsusp);
    if (rc != A_Resume) return rc;
  }
  word n = is_qual(copy[0]) ? str_len(copy[0]) : 0;
  for (word at = 0; at < n;) {
    const char *t = str_loc(copy[0]);
    while (at < n && (t[at] == '\n' || t[at] == '\r' || t[at] == ' ')) at++;
    word end = at;
    while (end < n && t[end] != '\r' && t[end] != '\n') end++;
    word colon = at;
    while (colon < end && t[colon] != ':') colon++;
    if (colon < end && colon > at) {
      a[0] = mk_str(const_cast<char *>(t + at), colon - at);
      rc = rt_suspend(a, G_Fsusp);
      if (rc != A_Resume) return rc;
    }
    at = end;
  }
  return A_Resume;
}

int msg_file_fd(const b_fileblk *f, bool *buffered) {
  *buffered = false;
  stream_use u(f);
  if (!u.s) return -1;
  // Only a stream that is idle is looked at; one in use is not ready.
  if (pthread_mutex_trylock(&u.s->lock) != 0) return -1;
  int fd = u.s->conn ? tp_fd(u.s->conn) : -1;
  if (u.s->conn) *buffered = u.s->conn->ra_count > 0;
  pthread_mutex_unlock(&u.s->lock);
  return fd;
}

size_t msg_take_readahead(const b_fileblk *f, char *buf, size_t n) {
  stream_use u(f);
  if (!u.s || pthread_mutex_trylock(&u.s->lock) != 0) return 0;
  size_t k = 0;
  tp_conn *c = u.s->conn;
  if (c && c->ra_count > 0) {
    k = c->ra_count < n ? c->ra_count : n;
    memcpy(buf, c->ra_ptr, k);
    c->ra_ptr += k;
    c->ra_count -= k;
  }
  pthread_mutex_unlock(&u.s->lock);
  return k;
}

}  // extern "C"
