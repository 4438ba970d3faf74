// Processes: replacing the running program, detached starts, the running
// program's own file.
#pragma once
#include <string>

namespace platform {

constexpr const char *EXE_SUFFIX = "";

// Replaces the process image with path, argument vector argv (null-terminated).
// Returns only on failure (errno set).
int exec_replace(const char *path, char *const argv[]);
// Starts argv[0] (searched on PATH) with argv, detached and not waited for;
// no shell, nothing re-split. Answers 0 when started, -1 otherwise.
int spawn_detached(char *const argv[]);
// Runs argv (searched on PATH) and waits; answers its exit status (128 plus
// the signal number when a signal ended it), or -1 when it could not start.
int spawn_wait(char *const argv[]);
// Full path of the running executable (/proc/self/exe), or "" when unknown.
std::string self_exe_path();

}  // namespace platform
