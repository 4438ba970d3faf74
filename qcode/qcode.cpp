// The qcode header's byte layout and the text prefix of an image.
#include "qcode/qcode.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace qcode {

// Converts the image header between its struct and its 248 little-endian bytes, and builds the
// text that stands before it. Encoding and decoding go through the same QH_ offsets field by
// field, so a field added to one must be added to the other. The prefix is built apart from the
// header, and its length is a multiple of 8.
void header_encode(const qcode_header &h, unsigned char out[qcode_header_size]) {
  // Clears the bytes that no field covers (105 to 215, 220 to 223 and 240 to 247); check_header
  // wants byte 105 to be 0 after a 'Z'.
  memset(out, 0, qcode_header_size);
  put64(out + QH_image_size, h.image_size);
  put64(out + QH_initial_trace, h.initial_trace);
  put64(out + QH_records_off, h.records_off);
  put64(out + QH_field_table_off, h.field_table_off);
  put64(out + QH_field_names_off, h.field_names_off);
  put64(out + QH_globals_off, h.globals_off);
  put64(out + QH_global_names_off, h.global_names_off);
  put64(out + QH_statics_off, h.statics_off);
  put64(out + QH_strings_off, h.strings_off);
  put64(out + QH_file_table_off, h.file_table_off);
  put64(out + QH_line_table_off, h.line_table_off);
  // The version fills its 16 bytes with no NUL, so it must not be handled as a C string.
  memcpy(out + QH_version, h.version, qcode_version_len);
  out[QH_compressed] = h.compressed;
  out[QH_field_table_width] = static_cast<unsigned char>(h.field_table_width);
  out[QH_field_table_width + 1] = static_cast<unsigned char>(h.field_table_width >> 8);
  out[QH_field_index_width] = static_cast<unsigned char>(h.field_index_width);
  out[QH_field_index_width + 1] = static_cast<unsigned char>(h.field_index_width >> 8);
  put64(out + QH_field_count, h.field_count);
  put64(out + QH_field_index_off, h.field_index_off);
}

void header_decode(const unsigned char in[qcode_header_size], qcode_header *h) {
  h->image_size = get64(in + QH_image_size);
  h->initial_trace = get64(in + QH_initial_trace);
  h->records_off = get64(in + QH_records_off);
  h->field_table_off = get64(in + QH_field_table_off);
  h->field_names_off = get64(in + QH_field_names_off);
  h->globals_off = get64(in + QH_globals_off);
  h->global_names_off = get64(in + QH_global_names_off);
  h->statics_off = get64(in + QH_statics_off);
  h->strings_off = get64(in + QH_strings_off);
  h->file_table_off = get64(in + QH_file_table_off);
  h->line_table_off = get64(in + QH_line_table_off);
  memcpy(h->version, in + QH_version, qcode_version_len);
  h->compressed = in[QH_compressed];
  // The cast restores the sign: 0xffff becomes -1, which check_header refuses as a width.
  h->field_table_width = static_cast<int16_t>(get16(in + QH_field_table_width));
  h->field_index_width = static_cast<int16_t>(get16(in + QH_field_index_width));
  h->field_count = get64(in + QH_field_count);
  h->field_index_off = get64(in + QH_field_index_off);
}

char *qcode_prefix(const char *vmpath, size_t *len) {
  // exec replaces the shell, which therefore never goes on to read the binary part as script.
  std::string s = "#!/bin/sh\nexec '";
  for (const char *p = vmpath; *p; ++p) {
    // A quote closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
    if (*p == '\'')
      s += "'\\''";
    else
      s += *p;
  }
  s += "' \"$0\" \"$@\"\n";
  s += qcode_sentinel;
  s += "\r\n";
  // Blanks so that the prefix with its LF, FF, LF and NUL fills whole words.
  size_t blanks = 8 - (s.size() + 4) % 8;
  // With 100 characters so far, 8 blanks and the 4 closing bytes make 112; with 101, 7 blanks do.
  // The count is never 0.
  s.append(blanks, ' ');
  s += "\n\f\n";
  char *out = static_cast<char *>(malloc(s.size() + 1));
  if (!out) return nullptr;
  memcpy(out, s.c_str(), s.size() + 1);  // the NUL ends the prefix
  *len = s.size() + 1;
  return out;
}

}  // namespace qcode
