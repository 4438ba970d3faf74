// The transfer-protocol client of messaging files: a transport (how bytes
// move; the default one is a TCP socket), a protocol (how a request is
// written and its reply read: finger, HTTP/1.0, POP3, SMTP) and the
// connection that joins a parsed URL to one protocol and a private copy of
// one transport.
//
// Failures are not returned through every layer: the transport reports each
// to its exception operation, whose answer (1 retry, 0 end of data, -1 fail)
// decides what the failing operation does, and the operation answers -1 (or
// null, or a short count) after it. An owner that needs to know what went
// wrong puts its own exception operation into its copy of the transport and
// keeps the code there; nothing jumps.
//
// Nothing here touches the values of the virtual machine: a connection and
// its buffers live on the C heap, so that the messaging layer runs whole
// dialogues outside the count of running threads and a slow server never
// holds up a collection.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vm/io/url.h"

extern "C" {

struct tp_transport;
struct tp_conn;

// The URL fields that a connection copies, in the order of url_parts.
struct tp_url {
  int32_t status;
  char *scheme, *user, *password, *host, *port_text;
  int32_t family;
  uint16_t port;
  uint8_t port_given;
  char *path;
};

// Exception codes.
enum tp_exception : int {
  TPX_Connect = 2,  // no address could be connected; SMTP greeting or DATA refused
  TPX_Resolve = 3,  // the host name did not resolve
  TPX_Missing = 4,  // POP3: a user name or message number is missing
  TPX_Memory = 5,
  TPX_Read = 7,      // recv answered 0 or less
  TPX_Login = 8,     // POP3 login refused
  TPX_Write = 10,    // send answered 0 or less
  TPX_NoReply = 12,  // reading before the reply was read
  TPX_NoBody = 13,   // writing while no body may be written
  TPX_Auth = 16,     // POP3: an authentication other than USER
  TPX_Kind = 17,     // a request kind that the protocol lacks
};

struct tp_transport {
  int (*connect)(const tp_url *url, tp_transport *t);
  int (*close)(tp_transport *t);
  long (*read)(char *buf, size_t n, tp_transport *t);
  long (*readline)(char *buf, size_t size, tp_transport *t);
  long (*write)(const char *p, size_t n, tp_transport *t);
  void *(*alloc)(size_t n, tp_transport *t);
  int (*free)(void *p, tp_transport *t);
  int (*exception)(int code, const void *arg, tp_transport *t);
  tp_transport *(*clone)(tp_transport *t);
  void *owner;       // the owner's record (for its exception operation)
  int sock;          // -1 when not connected
  int last_error;    // errno (or the resolver's code) of the last failing call
  long last_answer;  // the answer of the last failing recv
};
extern const tp_transport default_transport;

// Request kinds.
enum tp_kind : int32_t {
  TP_Get = 2,
  TP_Head = 3,
  TP_Post = 4,
  TP_Put = 5,
  TP_Dele = 6,
  TP_List = 7,
  TP_Quit = 8,
  TP_Retr = 9,
  TP_Stat = 10,
  TP_Data = 11,
  TP_Helo = 12,
  TP_MailFrom = 13,
  TP_RcptTo = 14,
};
struct tp_request {
  int32_t kind;
  const char *text;  // header lines (HTTP, DATA)
  const char *arg;   // message number, HELO domain, addresses
};
struct tp_reply {
  int32_t code;
  char *text;
  char *headers;
};

// State word bits.
enum : uint32_t {
  TPS_Greeted = 2,  // connected and greeted (POP3, SMTP), connected (finger)
  TPS_Body = 4,     // the body of a request may be written
  TPS_Reply = 8,    // the reply has been read and its body may be read
  TPS_Done = 32,    // closed after QUIT or a broken reply
};

struct tp_methods {
  int (*request)(tp_conn *c, const tp_request *r);
  tp_reply *(*reply)(tp_conn *c);
  int (*close)(tp_conn *c);
  int (*free_reply)(tp_conn *c, tp_reply *r);
  uint32_t state;
};
extern const tp_methods finger_methods, http_methods, pop_methods, smtp_methods;

struct tp_conn {
  tp_methods *methods;
  tp_transport *transport;
  tp_url url;
  char *ra_ptr;  // bytes read ahead of the body (an HTTP/0.9 answer)
  size_t ra_count;
  char ra_area[8];
};

tp_conn *tp_new(const url_parts *u, const tp_methods *protocol, tp_transport *t);
void tp_free(tp_conn *c);
int tp_send_request(tp_conn *c, const tp_request *r);
tp_reply *tp_get_reply(tp_conn *c);
tp_reply *tp_transact(tp_conn *c, const tp_request *r);
void tp_free_reply(tp_conn *c, tp_reply *r);
// Counts of bytes; -1 on failure. tp_readline answers the count stored (a
// newline included), size when the buffer filled up without a newline (its
// last byte the NUL), 0 when the data ended before anything was read. The
// bytes that came before a failed receive are answered as a short count;
// the failure has gone to the exception operation.
long tp_read(tp_conn *c, char *buf, size_t n);
long tp_readline(tp_conn *c, char *buf, size_t size);
long tp_write(tp_conn *c, const char *p, size_t n);
int tp_fd(const tp_conn *c);

// The value of header name in a header text (a pointer into it), or null;
// the value runs to the end of the text.
const char *tp_header_value(const char *headers, const char *name);
// Formats to the transport: %s, %d, %u, %c and %%; answers the sum of the
// write answers.
long tp_printf(tp_transport *t, const char *format, ...);
char *tp_strdup(const char *s, tp_transport *t);
// Removes a final "\n" and then a final "\r" in place.
char *chomp_crlf(char *s);
// The first place where pattern occurs in s, ignoring case.
const char *find_nocase(const char *s, const char *pattern);

}  // extern "C"
