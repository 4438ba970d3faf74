// Processes on Linux: exec, detached and waited starts through posix_spawnp,
// commands on pipes, waiting for children, and the running program's own
// file.
//
// The virtual machine ignores SIGPIPE and SIGXFSZ; a started program gets
// the default actions back, so that a command in a pipeline ends quietly
// when its reader goes away, as it does when started from a shell.
#include "platform/process.h"
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

extern char **environ;

namespace platform {

namespace {
// waitpid that survives interrupted calls; answers the child's id or -1.
int wait_for(pid_t pid, int *status) {
  for (;;) {
    pid_t got = waitpid(pid, status, 0);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

// An exit status as the shell reports it: 128 plus the signal's number for a
// program that a signal ended.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The start-up settings of a program: standard descriptors and the default
// actions of SIGPIPE and SIGXFSZ.
struct spawn_setup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool made = false;  // actions and attr exist
  bool ok = false;    // and hold every setting

  explicit spawn_setup(const std_fds *fds) {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    made = ok = true;
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGXFSZ);
    if (posix_spawnattr_setsigdefault(&attr, &def) != 0 ||
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF) != 0)
      ok = false;
    if (fds) {
      const int from[3] = {fds->in, fds->out, fds->err};
      for (int target = 0; target < 3; target++)
        if (from[target] >= 0 &&
            posix_spawn_file_actions_adddup2(&actions, from[target], target) != 0)
          ok = false;
    }
  }
  ~spawn_setup() {
    if (!made) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  spawn_setup(const spawn_setup &) = delete;
  spawn_setup &operator=(const spawn_setup &) = delete;

  // Starts argv (path searched on PATH when search); answers 0 with the
  // child's id in pid, or an errno value.
  int start(const char *path, char *const argv[], pid_t &pid, bool search = true) {
    if (!ok) return ENOMEM;
    return search ? posix_spawnp(&pid, path, &actions, &attr, argv, environ)
                  : posix_spawn(&pid, path, &actions, &attr, argv, environ);
  }
};

// The processes behind the streams of pipe_open, for pipe_close.
struct pipe_child {
  FILE *f;
  pid_t pid;
};
std::mutex pipe_lock;
std::vector<pipe_child> &pipe_children() {
  static std::vector<pipe_child> v;
  return v;
}
}  // namespace

int exec_replace(const char *path, char *const argv[]) {
  if (path == nullptr || argv == nullptr) {
    errno = EINVAL;
    return -1;
  }
  exec_signals_default();
  execv(path, argv);
  int e = errno;
  exec_signals_back();
  errno = e;
  return -1;
}

// The program is started by an intermediate child that exits at once; the
// intermediate child is reaped here, and the program itself, now an orphan,
// is reaped by the system. The intermediate child's status tells whether the
// start succeeded.
int spawn_detached(char *const argv[], const std_fds *redirect) {
  if (argv == nullptr || argv[0] == nullptr) {
    errno = EINVAL;
    return -1;
  }
  spawn_setup setup(redirect);
  pid_t mid = fork();
  if (mid < 0) return -1;
  if (mid == 0) {
    pid_t pid;
    // The start's error number comes back as the exit status.
    int rc = setup.start(argv[0], argv, pid);
    _exit(rc == 0 ? 0 : rc > 0 && rc < 256 ? rc : ENOENT);
  }
  int status = 0;
  if (wait_for(mid, &status) < 0) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  errno = WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
  return -1;
}

int spawn_start(char *const argv[], const std_fds *redirect) {
  if (argv == nullptr || argv[0] == nullptr) {
    errno = EINVAL;
    return -1;
  }
  spawn_setup setup(redirect);
  pid_t pid;
  if (int rc = setup.start(argv[0], argv, pid); rc != 0) {
    errno = rc;
    return -1;
  }
  return static_cast<int>(pid);
}

int spawn_wait(char *const argv[], const std_fds *redirect) {
  int pid = spawn_start(argv, redirect);
  if (pid < 0) return -1;
  int status = 0;
  if (wait_for(pid, &status) < 0) return -1;
  return exit_status(status);
}

int wait_process(int pid, int &status) {
  int raw = 0;
  int got = wait_for(static_cast<pid_t>(pid), &raw);
  if (got < 0) return -1;
  status = exit_status(raw);
  return got;
}

FILE *pipe_open(const char *command, bool write) {
  if (command == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  int mine = write ? fds[1] : fds[0];
  int theirs = write ? fds[0] : fds[1];
  std_fds redirect;
  (write ? redirect.in : redirect.out) = theirs;
  char sh[] = "/bin/sh", dash_c[] = "-c";
  char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
  pid_t pid;
  int rc;
  {
    spawn_setup setup(&redirect);
    rc = setup.start(sh, argv, pid, false);
  }
  close(theirs);
  FILE *f = rc == 0 ? fdopen(mine, write ? "w" : "r") : nullptr;
  if (f == nullptr) {
    int e = rc ? rc : errno;
    close(mine);
    if (rc == 0) wait_for(pid, nullptr);
    errno = e;
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(pipe_lock);
  pipe_children().push_back({f, pid});
  return f;
}

int pipe_close(FILE *f) {
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> hold(pipe_lock);
    auto &v = pipe_children();
    for (size_t i = 0; i < v.size(); i++) {
      if (v[i].f == f) {
        pid = v[i].pid;
        v.erase(v.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  if (pid < 0) {
    errno = ECHILD;
    return -1;
  }
  fclose(f);
  int status = 0;
  if (wait_for(pid, &status) < 0) return -1;
  return exit_status(status);
}

bool child_start(char *const argv[], child_process &out) {
  if (argv == nullptr || argv[0] == nullptr) {
    errno = EINVAL;
    return false;
  }
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return false;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    int e = errno;
    close(to_child[0]);
    close(to_child[1]);
    errno = e;
    return false;
  }
  std_fds redirect{to_child[0], from_child[1], from_child[1]};
  pid_t pid;
  int rc;
  {
    spawn_setup setup(&redirect);
    rc = setup.start(argv[0], argv, pid);
  }
  close(to_child[0]);
  close(from_child[1]);
  if (rc != 0) {
    close(to_child[1]);
    close(from_child[0]);
    errno = rc;
    return false;
  }
  out.pid = pid;
  out.read_fd = from_child[0];
  out.write_fd = to_child[1];
  return true;
}

int child_finish(child_process &c) {
  if (c.write_fd >= 0) close(c.write_fd);
  if (c.read_fd >= 0) close(c.read_fd);
  c.write_fd = c.read_fd = -1;
  if (c.pid < 0) {
    errno = ECHILD;
    return -1;
  }
  int status = 0;
  int got = wait_for(c.pid, &status);
  c.pid = -1;
  return got < 0 ? -1 : exit_status(status);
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
