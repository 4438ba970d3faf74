// Settings of the translator and linker made from the command line, read by
// the driver, the translation pass and the linker.
#pragma once

namespace support {

extern char *tarkxloc;   // path of the virtual machine's executable
extern int bundletarkx;  // put the virtual machine in front of the image
extern int Gflag;        // prefer the windowed virtual machine
extern int Zflag;        // compress images above 1,000,000 bytes
extern int silent;       // progress lines go to the log file only
extern int verbose;      // verbosity of the linker
extern int pponly;       // preprocess only
extern int strinv;       // keep every global when linking
extern int uwarn;        // impl record says "error" instead of "local"
extern int trace;        // initial &trace of the program
extern char *pofile;     // -O: base name of the first source's ucode
extern int m4pre;        // always 0
extern char *ipath;      // IPATH search list
extern char *lpath;      // LPATH search list

// Hash-table sizes and masks of the translator and linker (initglob rounds
// each size to a power of two and sets its mask).
extern unsigned lhsize, ihsize, ghsize, fhsize, lchsize;
extern unsigned lmask, imask, gmask, fmask, cmask;
void initglob();

// Progress messages: text and ":\n" (nothing when text holds a newline), on
// standard error, or after -s / -v 0 only to the log file of -l.
void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace support
