// Process control through execvp, fork and /proc/self/task.
#include "platform/procctl.h"
#include "platform/signals.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

int exec_search(const char *file, char *const argv[]) {
  fflush(nullptr);
  exec_signals_default();
  execvp(file, argv);
  int e = errno;
  exec_signals_back();
  errno = e;
  return -1;
}

namespace {
int thread_count() {
  DIR *d = opendir("/proc/self/task");
  if (!d) return 1;
  int n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n > 0 ? n : 1;
}
}  // namespace

int other_threads() {
  int n = thread_count() - 1;
  if (static_cast<pid_t>(gettid()) != getpid()) n--;  // the first thread waits for this one
  return n > 0 ? n : 0;
}

int fork_flushed() {
  fflush(nullptr);
  return fork();
}

}  // namespace platform
