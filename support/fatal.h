// Fatal ends of a tool run: the program-name prefix, removal of what the run
// was writing, status 1.
#pragma once

namespace support {

extern const char *progname;  // program name in messages ("tarkt", "rtgen", ...)
extern const char *ofile;     // output file removed by quit and quitf, or null

// Files being written that a fatal end must remove (partial ucode and the like).
void add_partial_file(const char *path);
void drop_partial_file(const char *path);
void remove_partial_files();

// progname, ": ", the formatted text and a newline on standard error; removes
// ofile and every partial file; exit status 1.
[[noreturn]] void quitf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void quit(const char *msg);

// From now on a failed allocation by operator new (std containers, strings)
// ends the run as quit("out of memory") does, instead of throwing.
void quit_on_failed_new();

}  // namespace support
