// The linker: ucode files to one qcode image, its compression, and marking a
// finished image executable. The translator driver calls these.
#pragma once
#include <cstdint>

namespace linker {

// Links the null-terminated list of ucode files into the image ofile (written
// under a temporary name beside it and renamed into place when complete).
// Answers the number of counted errors; fatal conditions end the process with
// the linker's message and status 1, leaving any earlier ofile untouched.
int ilink(char **linklist, const char *ofile);

// Compresses the body of the finished image at path into one gzip member
// (header byte 104 becomes "Z"). Answers 0 when compressed or already
// compressed, 1 on failure (the original image is then left as it was).
int file_comp(const char *path);

// Marks a finished image or executable as executable (a+x under the umask).
// Answers 0 on success, -1 on failure.
int setexe(const char *name);

// Inside the linker.

extern int fatals;           // counted errors of this link
extern int lineno, colmno;   // current source position (code section)
extern const char *trkname;  // the ucode file's base name with ".trk"
extern const char *inname;   // the ucode file being read

// "<file>: [Line %d # : ]"<text>": <msg>" on standard error; counted.
void lfatal(const char *text, const char *msg);
// The same form with "Line %d # :" and msg followed by extra; not counted.
void lwarn(const char *text, const char *msg, const char *extra);
// A fatal "<what> <name>" with the reason for errno.
[[noreturn]] void cannotopen(const char *what, const char *name);

}  // namespace linker
