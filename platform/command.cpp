// Commands for the system built-in on Linux: /bin/sh -c for a command line,
// posix_spawnp for an argument vector (platform/process).
#include "platform/command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::vector<std::string> shell_argv(const std::string &command) {
  return {"/bin/sh", "-c", command};
}

int command_run(const std::vector<std::string> &argv, const std_fds *redirect, bool wait) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char *> v;
  v.reserve(argv.size() + 1);
  for (const std::string &s : argv) v.push_back(const_cast<char *>(s.c_str()));
  v.push_back(nullptr);
  return wait ? spawn_wait(v.data(), redirect) : spawn_detached(v.data(), redirect);
}

int command_open_redirect(const char *path, bool output) {
  int flags = output ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
  for (;;) {
    int fd = open(path, flags | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

void command_close_redirect(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace platform
