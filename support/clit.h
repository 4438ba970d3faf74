// Helpers shared by the code generators that write C (rtgen and tarkc): the
// comment that opens each generated file, and the decoding and writing of
// string and cset literals.
#pragma once
#include <cstdint>
#include <cstdio>

namespace support {

// The version text in every generated file's opening comment.
extern const char *const GenVersion;

// A 256-member character set: member c is bit c % 16 of word c / 16.
struct cset_bits {
  uint16_t w[16];
};

// The five-line opening comment with the run's time stamp (taken at the
// first call, the same for every later file) and progname.
void put_gen_header(FILE *out);
// Decodes one escape whose backslash is already consumed; *cur and *count
// advance over the characters taken. Answers 0..255.
int lit_escape(const char **cur, int *count);
// The set of the characters of a cset literal, escapes decoded.
cset_bits lit_cset(const char *text, int len);
// The set of the bytes of an already decoded literal.
cset_bits cset_of_bytes(const char *bytes, int len);
// A static cset block initialiser of the sixteen words.
void put_cset_block(FILE *out, const uint16_t words[16]);
// The body of a C string literal for a string literal's text; answers the
// length of the decoded string.
int put_c_string(FILE *out, const char *text, int len);
// The body of a C string literal holding the len bytes as they are.
void put_c_bytes(FILE *out, const char *bytes, int len);

}  // namespace support
