// The checks a reader of a qcode image makes before it loads it: the
// sentinel, the prefix's end, the header and its version, the section
// bounds, and the inflation of a compressed body. Shared by the virtual
// machine's loader and the test tools; nothing here prints.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qcode/qcode.h"

namespace qcode {

enum qread_status {
  QR_OK = 0,
  QR_NO_HEADER,   // "can't read interpreter file header"
  QR_BAD_PREFIX,  // one of the "bad file format ..." messages
  QR_VERSION,     // version mismatch: lines in `report`, then "cannot run"
  QR_DAMAGED,     // "bad qcode file: damaged header"
  QR_SHORT_CODE,  // inflation: `report` "Tried to read ...", then "bad qcode file"
};

struct qread_result {
  int status = QR_OK;
  std::string message;  // the start-up error's text
  std::string report;   // lines for standard error before the message
};

// Offset of the first LF + sentinel + CR in buf, or -1.
int64_t find_sentinel(const unsigned char *buf, size_t len);

// Checks the prefix end after the sentinel at sent (as find_sentinel found
// it); *header_at receives the offset of the 248-byte header.
qread_result check_prefix(const unsigned char *buf, size_t len, int64_t sent, size_t *header_at);

// Checks the version and section bounds of the header. body_len is the
// number of bytes after the header in the file.
qread_result check_header(const qcode_header &h, const unsigned char *raw, size_t body_len,
                          const char *filename);

// Inflates a compressed body: exactly h.image_size bytes or QR_SHORT_CODE.
qread_result inflate_body(const unsigned char *gz, size_t len, int64_t image_size,
                          std::vector<unsigned char> *out);

// A whole image in memory, checked and with its body uncompressed.
struct qimage {
  size_t header_at = 0;  // offset of the header in the file (the prefix's length)
  qcode_header h{};
  std::vector<unsigned char> body;
};

qread_result read_qcode(const unsigned char *buf, size_t len, const char *filename, qimage *img);

}  // namespace qcode
