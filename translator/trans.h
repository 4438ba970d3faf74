// The translation pass: each source file of the driver's list is preprocessed
// and translated into one ucode file, and the errors of all files are totalled.
#pragma once
#include <cstdio>

namespace translator {

// The open code (".u1") and global (".u2") sections of the file being translated.
extern FILE *codefile;
extern FILE *globfile;
// Errors of all files of one trans call.
extern int afatals;

// Translates every file of the NULL-terminated list; answers the error total.
int trans(char *const *list);
// Translates one file.
void trans1(const char *name);

// Ends the run with "cannot write to ucode file" when n is negative.
void writecheck(int n);
// Writes the record "uid\t%s-%d-%d\n" (name, the time in seconds, 0).
void writeUID(const char *name, FILE *stream);

}  // namespace translator
