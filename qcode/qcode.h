// The layout of a qcode image: the text prefix, the 248-byte header and the
// constants that the linker, the compressor and the image reader share.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qcode {

// The line that ends the text prefix; it is followed by CR LF, 1 to 8 blanks,
// LF, FF, LF and NUL.
inline constexpr char qcode_sentinel[] = "rem [executable Tark binary follows]";
inline constexpr size_t qcode_sentinel_len = sizeof qcode_sentinel - 1;  // 36

inline constexpr char qcode_version[] = "Q12.V.31FT/32/64";
inline constexpr char qcode_version_old[] = "Q12.V.30FT/32/64";
inline constexpr size_t qcode_version_len = 16;
inline constexpr char ucode_version[] = "U12.1.00";

inline constexpr size_t qcode_header_size = 248;

// Byte offsets of the header's fields (all little-endian).
enum qcode_header_offset : size_t {
  QH_image_size = 0,
  QH_initial_trace = 8,
  QH_records_off = 16,
  QH_field_table_off = 24,
  QH_field_names_off = 32,
  QH_globals_off = 40,
  QH_global_names_off = 48,
  QH_statics_off = 56,
  QH_strings_off = 64,
  QH_file_table_off = 72,
  QH_line_table_off = 80,
  QH_version = 88,
  QH_compressed = 104,
  QH_field_table_width = 216,
  QH_field_index_width = 218,
  QH_field_count = 224,
  QH_field_index_off = 232,
};

// The header in memory.
struct qcode_header {
  int64_t image_size;
  int64_t initial_trace;
  int64_t records_off;
  int64_t field_table_off;
  int64_t field_names_off;
  int64_t globals_off;
  int64_t global_names_off;
  int64_t statics_off;
  int64_t strings_off;
  int64_t file_table_off;
  int64_t line_table_off;
  char version[16];
  unsigned char compressed;  // 0 or 'Z'
  int field_table_width;
  int field_index_width;
  int64_t field_count;
  int64_t field_index_off;
};

// The 248 bytes of a header.
void header_encode(const qcode_header &h, unsigned char out[qcode_header_size]);
void header_decode(const unsigned char in[qcode_header_size], qcode_header *h);

inline void put64(unsigned char *p, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}
inline int64_t get64(const unsigned char *p) {
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
  return static_cast<int64_t>(u);
}
inline uint32_t get32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline unsigned get16(const unsigned char *p) {
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

// Descriptor words of globals and statics.
inline constexpr uint64_t D_Null = 0xa000000000000000ull;
inline constexpr uint64_t D_Proc = 0xb000000000000006ull;

// Type codes of the blocks in the code and records sections.
inline constexpr int T_Real = 3;
inline constexpr int T_Cset = 4;
inline constexpr int T_Proc = 6;

// The text prefix for a virtual machine at vmpath: the script lines, the
// sentinel line and the pad, with its NUL. *len receives its length (a
// multiple of 8). The answer is a new string (free()), or null when out of
// memory.
char *qcode_prefix(const char *vmpath, size_t *len);

}  // namespace qcode
