// The opening comment of generated C files and the literal helpers.
#include "support/clit.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "support/fatal.h"

namespace support {

const char *const GenVersion = "Velmar Version 13.3 (tarkc).  December 09, 2026";

namespace {

// Empty until put_gen_header first fills it; the text then ends in its own newline.
char stamp[64];

// Single-character escapes: every byte stands for itself except these.
struct esc_table {
  unsigned char v[256];
  esc_table() {
    for (int i = 0; i < 256; i++) v[i] = static_cast<unsigned char>(i);
    // Paired with to by position, so both must keep the same length and order. The digits 8 and 9
    // are listed because octal escapes stop at 7: \8 gives byte 8 and \9 gives byte 9.
    const char *from = "bBdDeEfFlLnNrRtTvV89";
    const unsigned char to[] = {8,  8,  127, 127, 27, 27, 12, 12, 10, 10,
                                10, 10, 13,  13,  9,  9,  11, 11, 8,  9};
    for (int i = 0; from[i]; i++) v[static_cast<unsigned char>(from[i])] = to[i];
  }
};
const esc_table esc;

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void put_gen_header(FILE *out) {
  if (stamp[0] == '\0') {
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    // The fallback newline still ends the stamp's line, and being non-empty it keeps later calls
    // from taking the time again.
    if (strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y\n", &tmv) == 0) strcpy(stamp, "\n");
  }
  fputs("/*\n", out);
  fprintf(out, " * %s", stamp);
  fputs(" * This file was produced by\n", out);
  fprintf(out, " *   %s: %s\n", progname ? progname : "", GenVersion);
  fputs(" */\n", out);
}

int lit_escape(const char **cur, int *count) {
  // A backslash that ends the literal decodes to 0 and moves nothing.
  if (*count <= 0) return 0;
  unsigned char c = static_cast<unsigned char>(*(*cur)++);
  --*count;
  if (c >= '0' && c <= '7') {
    int v = c - '0';
    // At most two more digits are taken, with the count tested before each read. \101 gives 65;
    // \777 gives 511, which the mask cuts to 255.
    for (int i = 0; i < 2 && *count > 0 && **cur >= '0' && **cur <= '7'; i++) {
      v = v * 8 + (*(*cur)++ - '0');
      --*count;
    }
    return v & 0xff;
  }
  // Up to two hex digits: \x4a gives 74, and x with no hex digit after it gives 0.
  if (c == 'x') {
    int v = 0;
    for (int i = 0; i < 2 && *count > 0 && hex_value(static_cast<unsigned char>(**cur)) >= 0; i++) {
      v = v * 16 + hex_value(static_cast<unsigned char>(*(*cur)++));
      --*count;
    }
    return v;
  }
  if (c == '^') {
    if (*count <= 0) return 0;
    --*count;
    // Keeps the low five bits: \^A turns 65 into 1.
    return static_cast<unsigned char>(*(*cur)++) & 0x1f;
  }
  return esc.v[c];
}

cset_bits lit_cset(const char *text, int len) {
  cset_bits s;
  memset(&s, 0, sizeof s);
  while (len > 0) {
    int c = static_cast<unsigned char>(*text++);
    --len;
    if (c == '\\') c = lit_escape(&text, &len);
    // 'A' is 65, so it sets bit 1 of word 4; a repeated character sets the same bit again.
    s.w[c >> 4] |= static_cast<uint16_t>(1u << (c & 15));
  }
  return s;
}

// Unlike in lit_cset, a backslash is an ordinary member here.
cset_bits cset_of_bytes(const char *bytes, int len) {
  cset_bits s;
  memset(&s, 0, sizeof s);
  for (int i = 0; i < len; i++) {
    int c = static_cast<unsigned char>(bytes[i]);
    s.w[c >> 4] |= static_cast<uint16_t>(1u << (c & 15));
  }
  return s;
}

void put_cset_block(FILE *out, const uint16_t words[16]) {
  int n = 0;
  for (int i = 0; i < 16; i++) n += __builtin_popcount(words[i]);
  fprintf(out, "{T_Cset, %d,\n", n);
  fprintf(out, "   cset_display(0x%x", words[0]);
  for (int i = 1; i < 16; i++) fprintf(out, ",0x%x", words[i]);
  fputs(")\n    };\n", out);
}

namespace {

// One character of a C string literal's body; *after_q tells whether the
// last one written was a question mark ("??" would start a trigraph for a C
// compiler that reads them).
void put_c_char(FILE *out, int c, bool *after_q) {
  bool q = false;
  switch (c) {
    case '\\': fputs("\\\\", out); break;
    case '\b': fputs("\\b", out); break;
    case '\t': fputs("\\t", out); break;
    case '\n': fputs("\\n", out); break;
    case '\v': fputs("\\v", out); break;
    case '\f': fputs("\\f", out); break;
    case '\r': fputs("\\r", out); break;
    case '"': fputs("\\\"", out); break;
    case '?':
      fputs(*after_q ? "\\?" : "?", out);
      q = true;
      break;
    // Other bytes take three octal digits, the most C reads, so a digit that follows stays
    // separate: byte 1 then '2' is written \0012.
    default:
      if (c >= 32 && c <= 126)
        putc(c, out);
      else
        fprintf(out, "\\%03o", c);
  }
  *after_q = q;
}

}  // namespace

int put_c_string(FILE *out, const char *text, int len) {
  int n = 0;
  bool after_q = false;
  while (len > 0) {
    int c = static_cast<unsigned char>(*text++);
    --len;
    if (c == '\\') c = lit_escape(&text, &len);
    // Counts decoded characters, so an escape such as \101 adds one.
    n++;
    put_c_char(out, c, &after_q);
  }
  return n;
}

void put_c_bytes(FILE *out, const char *bytes, int len) {
  bool after_q = false;
  for (int i = 0; i < len; i++) put_c_char(out, static_cast<unsigned char>(bytes[i]), &after_q);
}

}  // namespace support
