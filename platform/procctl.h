// The running process as the system built-ins see it: replacing it with a
// program found on PATH, forking it, and how many threads it runs.
#pragma once

namespace platform {

// Replaces the process with file (searched on PATH) and argv; returns only
// on failure (errno set). Output streams are flushed first.
int exec_search(const char *file, char *const argv[]);

// The number of threads of the process besides the calling one and the
// process's first thread when that only waits for the calling one (0 when
// it cannot be read).
int other_threads();

// Forks after flushing every output stream: the child's id in the parent,
// 0 in the child, -1 with errno.
int fork_flushed();

}  // namespace platform
