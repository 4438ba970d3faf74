// Qcode generation: the output routines, the code of each procedure, and the
// tables and header written after the last one.
#pragma once
#include <cstdint>
#include <cstdio>

namespace linker {

extern FILE *outfile;
extern int64_t hdrsize;  // length of the text prefix with its NUL
extern int64_t pc;       // position of the next byte, from the start of the body

void lcode_init();
void lcode_free();

void intout(int32_t v);
void wordout(int64_t v);
void shortout(int v);
void charout(unsigned char c);
void outblock(const void *p, int64_t n);
void flushcode();

// Reads the code section of infile and appends its procedures' code.
void gencode();
// Appends the records, fields, globals, statics, file and line tables and
// strings, then writes the header.
void gentables();

}  // namespace linker
