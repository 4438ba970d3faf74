// The reader's checks of a qcode image.
#include "qcode/qreader.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace qcode {

// Takes a qcode image from a byte buffer to a checked header and an uncompressed body. read_qcode
// runs the steps in order: find the sentinel, check the end of the prefix, decode and check the
// header, then inflate or copy the body. Each later step relies on the bounds the earlier ones
// proved, and the first result with a nonzero status ends the work. Failures travel back as a
// status with texts.
static qread_result fail(int status, const char *msg) {
  qread_result r;
  r.status = status;
  r.message = msg;
  return r;
}

int64_t find_sentinel(const unsigned char *buf, size_t len) {
  const size_t n = qcode_sentinel_len;
  // The match needs the LF, 36 sentinel bytes and the CR, 38 bytes in all; the bound keeps memcmp
  // and the CR test inside the buffer, and a shorter buffer gives -1.
  for (size_t i = 0; i + n + 2 <= len; ++i) {
    if (buf[i] != '\n') continue;
    if (memcmp(buf + i + 1, qcode_sentinel, n) == 0 && buf[i + 1 + n] == '\r')
      return static_cast<int64_t>(i);
  }
  return -1;
}

qread_result check_prefix(const unsigned char *buf, size_t len, int64_t sent, size_t *header_at) {
  // For sent = 40 the sentinel fills 41 to 76, the CR is at 77 and p starts at 78.
  size_t p = static_cast<size_t>(sent) + 1 + qcode_sentinel_len + 1;  // after the CR
  while (p < len && (buf[p] == '\n' || buf[p] == '\r' || buf[p] == ' ')) ++p;
  // The number of blanks is not checked, but FF, LF and NUL must follow one another exactly.
  if (p >= len || buf[p] != '\f')
    return fail(QR_BAD_PREFIX, "bad file format (unexpected chars) after sentinel string");
  ++p;
  if (p >= len || buf[p] != '\n')
    return fail(QR_BAD_PREFIX, "bad file format (missing newline) after sentinel string");
  ++p;
  if (p >= len || buf[p] != 0)
    return fail(QR_BAD_PREFIX, "bad file format (missing NUL) after sentinel string");
  *header_at = p + 1;
  return qread_result{};
}

qread_result check_header(const qcode_header &h, const unsigned char *raw, size_t body_len,
                          const char *filename) {
  // Tested before the offsets, since another version may lay out the header differently.
  bool version_ok = memcmp(h.version, qcode_version, qcode_version_len) == 0 ||
                    memcmp(h.version, qcode_version_old, qcode_version_len) == 0;
  bool flag_ok =
      raw[QH_compressed] == 0 || (raw[QH_compressed] == 'Z' && raw[QH_compressed + 1] == 0);
  if (!version_ok || !flag_ok) {
    qread_result r = fail(QR_VERSION, "cannot run");
    // The version has no NUL of its own, so the scan is bounded by the header's end, 160 bytes on,
    // and the text is then cut to 128.
    size_t vlen =
        strnlen(reinterpret_cast<const char *>(raw + QH_version), qcode_header_size - QH_version);
    if (vlen > 128) vlen = 128;
    r.report = "qcode version mismatch in " + std::string(filename) + "\n" + "\tqcode version: " +
               std::string(reinterpret_cast<const char *>(raw + QH_version), vlen) + "\n" +
               "\texpected version: " + qcode_version + "\n";
    return r;
  }
  // The sections in their order within the image, where the strings come after the line table.
  // Equal neighbours pass, so a section may be empty.
  const int64_t order[] = {
      h.records_off, h.field_table_off, h.field_names_off, h.globals_off, h.global_names_off,
      h.statics_off, h.file_table_off,  h.line_table_off,  h.strings_off, h.image_size};
  bool ok = h.image_size > 0 && h.records_off >= 0;
  for (size_t i = 1; ok && i < sizeof order / sizeof order[0]; ++i)
    if (order[i - 1] > order[i]) ok = false;
  // Bytes beyond image_size are allowed. A compressed body cannot be measured here; inflate_body
  // does it.
  if (ok && h.compressed != 'Z' && static_cast<uint64_t>(h.image_size) > body_len) ok = false;
  // The field index and its entries lie between the records and the field
  // table (divided, so that no product can overflow), and both tables are
  // aligned to their entries.
  auto width_ok = [](int w) { return w == 1 || w == 2 || w == 4; };
  // The order of the tests matters: the widths are proved to be 1, 2 or 4 before they divide. With
  // the index at 1000, the field table at 1100 and width 2, at most 50 entries fit.
  if (ok &&
      (h.field_index_off < h.records_off || h.field_index_off > h.field_table_off ||
       !width_ok(h.field_index_width) || !width_ok(h.field_table_width) || h.field_count < 0 ||
       h.field_count > (h.field_table_off - h.field_index_off) / h.field_index_width ||
       h.field_index_off % h.field_index_width || h.field_table_off % h.field_table_width))
    ok = false;
  if (!ok) return fail(QR_DAMAGED, "bad qcode file: damaged header");
  return qread_result{};
}

qread_result inflate_body(const unsigned char *gz, size_t len, int64_t image_size,
                          std::vector<unsigned char> *out) {
  // The output grows with what the stream yields, so a header that claims
  // more than the stream holds costs no memory.
  out->clear();
  z_stream zs{};
  int64_t got = 0;
  bool ended = false;  // the member's trailer was read and its check passed
  // Adding 16 to the window bits makes zlib expect a gzip wrapper.
  if (inflateInit2(&zs, 15 + 16) == Z_OK) {
    size_t in_left = len;
    zs.next_in = const_cast<unsigned char *>(gz);
    unsigned char chunk[65536];
    int rc = Z_OK;
    // Runs on when got equals image_size, because the trailer may still be unread. A stream that
    // yields too much stops after at most one chunk of excess.
    while (rc == Z_OK && got <= image_size) {
      if (zs.avail_in == 0) {
        if (in_left == 0) break;
        // avail_in is an unsigned int, so long input is handed over in pieces of up to 1 GiB;
        // inflate itself moves next_in along.
        unsigned n = in_left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(in_left);
        zs.avail_in = n;
        in_left -= n;
      }
      zs.next_out = chunk;
      zs.avail_out = sizeof chunk;
      rc = inflate(&zs, Z_NO_FLUSH);
      size_t produced = sizeof chunk - zs.avail_out;
      out->insert(out->end(), chunk, chunk + produced);
      got += static_cast<int64_t>(produced);
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0) break;
    }
    ended = rc == Z_STREAM_END;
    inflateEnd(&zs);
  }
  // The right number of bytes without a verified trailer fails too, as does a failed inflateInit2,
  // which reports 0 bytes.
  if (got != image_size || !ended) {
    qread_result r = fail(QR_SHORT_CODE, "bad qcode file");
    char line[128];
    snprintf(line, sizeof line, "Tried to read %ld bytes of code, got %ld\n",
             static_cast<long>(image_size), static_cast<long>(got));
    r.report = line;
    out->clear();
    return r;
  }
  return qread_result{};
}

qread_result read_qcode(const unsigned char *buf, size_t len, const char *filename, qimage *img) {
  int64_t sent = find_sentinel(buf, len);
  if (sent < 0) return fail(QR_NO_HEADER, "can't read interpreter file header");
  size_t at = 0;
  qread_result r = check_prefix(buf, len, sent, &at);
  if (r.status) return r;
  // check_prefix leaves at no greater than len, so the subtraction cannot wrap.
  if (len - at < qcode_header_size) return fail(QR_NO_HEADER, "can't read interpreter file header");
  img->header_at = at;
  // Decoded straight into img, so after a failure img->h may hold values that did not pass the
  // checks.
  header_decode(buf + at, &img->h);
  size_t body_at = at + qcode_header_size;
  r = check_header(img->h, buf + at, len - body_at, filename);
  if (r.status) return r;
  if (img->h.compressed == 'Z')
    return inflate_body(buf + body_at, len - body_at, img->h.image_size, &img->body);
  // check_header has made sure that image_size bytes are present; anything after them is left out.
  img->body.assign(buf + body_at, buf + body_at + img->h.image_size);
  return qread_result{};
}

}  // namespace qcode
