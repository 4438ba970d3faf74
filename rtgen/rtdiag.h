// rtgen's fatal reporters: one line on standard error in rtgen's form, after
// standard output has been flushed; what the run has written is removed and
// the run ends with status 1.
#pragma once
#include <cstdio>

namespace rtgen {

struct pp_token;

// "rtgen: File %s; Line %d: %s" and the two- and three-text forms, whose
// texts are joined with nothing between them.
[[noreturn]] void fatal_at(const char *file, int line, const char *msg);
[[noreturn]] void fatal_at2(const char *file, int line, const char *s1, const char *s2);
[[noreturn]] void fatal_at3(const char *file, int line, const char *s1, const char *s2,
                            const char *s3);
// The same at a token's file and line.
[[noreturn]] void fatal_tok(const pp_token *t, const char *msg);
[[noreturn]] void fatal_tok2(const pp_token *t, const char *s1, const char *s2);
[[noreturn]] void fatal_tok3(const pp_token *t, const char *s1, const char *s2, const char *s3);
// "rtgen: %s" with no position.
[[noreturn]] void fatal_msg(const char *msg);
[[noreturn]] void fatal_msg2(const char *s1, const char *s2);

// The registry of the C files the run has created, newest first. An entry
// stays for the rest of the run; closing a file only clears its stream.
// The path is copied, and mirrored in support's partial-file list, so an
// out-of-memory end removes the files too.
void track_output(const char *path, FILE *stream);
// Clears the stream of every entry that holds it.
void output_closed(FILE *stream);
// Closes a registered C file: output_closed, then the close; a write that
// failed on the way (a full disk, the file-size limit) or a failed close is
// the fatal "cannot close " followed by the path.
void close_output(FILE *stream, const char *path);
bool no_outputs();
// Newest to oldest: closes a still open stream, removes the file, drops the
// entry; the registry is empty afterwards. Failures are not reported.
void drop_outputs();

}  // namespace rtgen
