// Scratch files in the temporary directory, output files prepared under a
// temporary name beside their final name, and the termination signals.
#pragma once
#include <cstdio>
#include <string>

namespace platform {

// The temporary directory: $TMPDIR when set and not empty, else /tmp.
std::string temp_dir();
// Creates a unique file "PREFIXxxxxxx" in the temporary directory, close-on-exec,
// opened for writing and reading back ("w+b"). Sets name to the file's path
// (also on failure, as far as it is known) and answers the stream, or null with
// errno set.
FILE *create_scratch(const char *prefix, std::string &name);
// Creates a unique file beside final (final followed by ".xxxxxx"),
// close-on-exec, opened for writing, with the permissions a new file of that
// name would get (those of final when it exists). Sets temp to its path and
// answers the stream, or null with errno set.
FILE *create_beside(const std::string &final, std::string &temp);
// True when path may be replaced or removed as an output: it is absent, a
// regular file or a symbolic link (a rename replaces the link, never its
// target). Otherwise false with errno EISDIR for a directory, EEXIST for
// anything else: a name that stands for a device such as /dev/null or a
// fifo is never taken over, so a run as root cannot replace a system file.
bool replaceable(const char *path);
// Moves temp over final in one step when final is replaceable; answers 0, or
// -1 with errno set (temp is then left where it is).
int replace_file(const char *temp, const char *final);
// Installs handler for SIGINT and SIGTERM, except for a signal that was ignored
// when the program started, which stays ignored.
void on_termination_signals(void (*handler)(int));

}  // namespace platform
