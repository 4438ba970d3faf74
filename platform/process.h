// Processes: replacing the running program, detached and waited starts,
// commands joined to the running program by pipes, waiting for children,
// the running program's own file.
#pragma once
#include <cstdio>
#include <string>

namespace platform {

constexpr const char *EXE_SUFFIX = "";

// Replaces the process image with path, argument vector argv (null-terminated).
// Returns only on failure (errno set).
int exec_replace(const char *path, char *const argv[]);

// Descriptors that a started program gets as its standard input, output and
// error; -1 leaves the one it inherits.
struct std_fds {
  int in = -1, out = -1, err = -1;
};
// Starts argv[0] (searched on PATH) with argv, detached and not waited for;
// no shell, nothing re-split. Answers 0 when started, -1 otherwise.
int spawn_detached(char *const argv[], const std_fds *redirect = nullptr);
// Runs argv (searched on PATH) and waits; answers its exit status (128 plus
// the signal number when a signal ended it), or -1 when it could not start.
int spawn_wait(char *const argv[], const std_fds *redirect = nullptr);
// Starts argv (searched on PATH) without waiting; answers the child's id,
// which the caller waits for with wait_process, or -1 when it could not start.
int spawn_start(char *const argv[], const std_fds *redirect = nullptr);
// Waits for the child pid (-1: any child) to end. Answers the id of the
// child that ended, with its exit status (as spawn_wait's) in status, or -1
// (errno ECHILD when there is no such child).
int wait_process(int pid, int &status);

// A command run by /bin/sh -c whose output is read (write false) or whose
// input is written (write true) through the stream; null when it could not
// be started.
FILE *pipe_open(const char *command, bool write);
// Closes the stream and waits for the command: its exit status (as
// spawn_wait's), or -1.
int pipe_close(FILE *f);

// A program joined by two pipes: the parent writes its standard input
// through write_fd and reads its standard output and error through read_fd.
struct child_process {
  int pid = -1;
  int read_fd = -1;
  int write_fd = -1;
};
// Starts argv (searched on PATH); the child's ends of the pipes are closed
// in the parent, so read_fd reaches its end when the child has ended. false
// when it could not be started.
bool child_start(char *const argv[], child_process &out);
// Closes the parent's ends and waits for the child: its exit status (as
// spawn_wait's), or -1.
int child_finish(child_process &c);
// Full path of the running executable (/proc/self/exe), or "" when unknown.
std::string self_exe_path();

}  // namespace platform
