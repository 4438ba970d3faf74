// The URL parser of messaging files: splits a URL text into its scheme,
// user, password, host, port and path by the parser of its scheme. It
// raises nothing: the record's status tells the outcome, and open raises
// the matching error.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

enum url_status : int32_t {
  URL_Ok = 0,
  URL_Malformed = 1,  // also a line end in a part, or a blank in an HTTP path
  URL_NoUser = 2,
  URL_NoScheme = 3,  // the scheme is not in the table (names are case-sensitive)
  URL_NoMemory = 4,
};

// Every text is a malloc'd copy of its own, or null.
struct url_parts {
  int32_t status;
  char *scheme;
  char *user;      // ftp and pop
  char *password;  // ftp and pop
  char *host;
  char *port_text;     // after the host's ':' up to the next '/' or the end
  int32_t family;      // given by the caller (0, 2 or 23)
  uint16_t port;       // the scheme's default, replaced by a given port
  uint8_t port_given;  // an http or https URL named its port
  char *path;          // for mailto the address; for finger the user asked about
  // Where a pop URL's password lies in the text given to url_parse (the
  // length is 0 when there is none), so that the name can be shown masked.
  size_t password_at, password_len;
};

// Parses text (a NUL-terminated URL) for the address family: the record,
// whose status tells the outcome, or null when the record itself cannot be
// allocated. Any number of "URL:" prefixes are skipped.
url_parts *url_parse(const char *text, int family);
// Takes the port from the text after a ':' (up to the next '/' or the
// end): 1 taken, 0 refused (empty, above 65535, or no memory).
int url_parse_port(url_parts *u, const char *text);
void url_free(url_parts *u);

}  // extern "C"
