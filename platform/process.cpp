// Processes on Linux: exec, detached and waited starts through posix_spawnp,
// and the running program's own file.
#include "platform/process.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char **environ;

namespace platform {

namespace {
// waitpid that survives interrupted calls.
int wait_for(pid_t pid, int *status) {
  for (;;) {
    if (waitpid(pid, status, 0) == pid) return 0;
    if (errno != EINTR) return -1;
  }
}
}  // namespace

int exec_replace(const char *path, char *const argv[]) {
  if (path == nullptr || argv == nullptr) {
    errno = EINVAL;
    return -1;
  }
  execv(path, argv);
  return -1;
}

// The program is started by an intermediate child that exits at once; the
// intermediate child is reaped here, and the program itself, now an orphan,
// is reaped by the system. The intermediate child's status tells whether the
// start succeeded.
int spawn_detached(char *const argv[]) {
  if (argv == nullptr || argv[0] == nullptr) {
    errno = EINVAL;
    return -1;
  }
  pid_t mid = fork();
  if (mid < 0) return -1;
  if (mid == 0) {
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
    _exit(rc == 0 ? 0 : 127);
  }
  int status = 0;
  if (wait_for(mid, &status) != 0) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  errno = ENOENT;
  return -1;
}

int spawn_wait(char *const argv[]) {
  if (argv == nullptr || argv[0] == nullptr) {
    errno = EINVAL;
    return -1;
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  int status = 0;
  if (wait_for(pid, &status) != 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string self_exe_path() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

}  // namespace platform
