// The ucode reader: token readers over the open ucode stream `infile`.
#pragma once
#include <cstdint>
#include <cstdio>

namespace linker {

extern FILE *infile;
extern int nlflag;  // 1 when the last reader consumed the record's line feed

int64_t getstr();                      // offset of a token in the scratch area, -1 at a section end
int getopc(const char **name);         // opcode, 0 unknown, -1 at a section end
int64_t getid();                       // offset of an interned token, -1 at a section end
int64_t getrest();                     // the interned rest of the line
int getdec();                          // a signed decimal, saturating
unsigned getoct();                     // an octal number, wrapping
int64_t getint(int n, int64_t *text);  // value, or -1 with the interned text when too large
double getreal();                      // a real literal
int getlab();                          // label number, 0 when the line ends first
int64_t getstrlit(int n);              // interned bytes of a string literal
int newline();                         // skips the rest of the record
int skipblank();                       // skips blanks and line ends; answers the next character
int getsynt(const char **name);        // -1 at a section end, else 0
// True when n is more items than the ucode stream can describe: every item
// that a count or an index of the file stands for (a local, a constant, a
// label, a parameter, a field, a byte of a literal) takes at least one byte
// of the file, so a larger number is damage and must not size a table. A
// stream of unknown size (a pipe) holds at most 2^24 items. Numbers up to
// 4096 always pass.
bool beyond_infile(int64_t n);
// Frees the reader's private buffer.
void llex_free();

}  // namespace linker
