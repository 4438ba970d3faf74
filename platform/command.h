// Commands run for the system built-in: a command line through /bin/sh -c,
// or an argument vector as it is; waited for, or started detached (and so
// reaped without anyone waiting for it), with files opened for their
// standard input, output and error.
#pragma once
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// The argument vector of a command line run by the shell.
std::vector<std::string> shell_argv(const std::string &command);
// The argument vector of a command line: its words as they are when the
// line is plain words (no quoting, expansion, redirection, separators or
// assignments, and no shell built-in or reserved word first), so that the
// program is started directly; otherwise the shell's.
std::vector<std::string> command_argv(const std::string &command);
// Runs argv (argv[0] searched on PATH; never joined or re-split): waited
// for, its exit status (128 plus the signal for a command a signal ended),
// or -1 (errno) when it could not start; detached, 0, or -1 (errno).
int command_run(const std::vector<std::string> &argv, const std_fds *redirect, bool wait);
// A file for a command's standard input (read-only) or for its output
// (write-only, created or truncated, mode 0600), close-on-exec in the
// running program: the descriptor, or -1 (errno).
int command_open_redirect(const char *path, bool output);
// Closes a descriptor of command_open_redirect (-1: nothing).
void command_close_redirect(int fd);

}  // namespace platform
