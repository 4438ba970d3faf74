// Scratch and prepared output files, and the termination signals, on Linux.
#include "platform/tempfiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace platform {

namespace {
// Opens the file that mkostemp made from tmpl in mode; on failure the file is
// removed again and errno kept.
FILE *open_made(int fd, const char *path, const char *mode) {
  // A failed mkostemp passes through here with its errno, so create_scratch needs no test of its
  // own.
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, mode);
  if (f == nullptr) {
    // close and unlink may overwrite errno, and the caller is to see why fdopen failed.
    int e = errno;
    close(fd);
    unlink(path);
    errno = e;
  }
  return f;
}
}  // namespace

std::string temp_dir() {
  const char *t = getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return t;
  return "/tmp";
}

FILE *create_scratch(const char *prefix, std::string &name) {
  name = temp_dir();
  // temp_dir never answers an empty string, so back() is valid. "/var/tmp/" keeps its one slash.
  if (name.back() != '/') name += '/';
  name += prefix;
  name += "XXXXXX";
  // mkostemp overwrites the six X in place, so name holds the real path afterwards.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  return open_made(fd, name.c_str(), "w+b");
}

FILE *create_beside(const std::string &final, std::string &temp) {
  temp = final + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // mkostemp creates the file with mode 0600, so the wanted mode is set by hand. Without an old
  // file, a umask of 022 gives 0644.
  mode_t mode = stat(final.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~current_umask());
  if (fchmod(fd, mode) != 0) {
    int e = errno;
    close(fd);
    unlink(temp.c_str());
    errno = e;
    return nullptr;
  }
  return open_made(fd, temp.c_str(), "w");
}

bool replaceable(const char *path) {
  struct stat st;
  // ENOTDIR means a leading part of the path is no directory, so nothing of that name exists.
  if (lstat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
  return false;
}

int replace_file(const char *temp, const char *final) {
  // rename by itself would replace a fifo or device node, so this test comes first.
  if (!replaceable(final)) return -1;
  return rename(temp, final);
}

void on_termination_signals(void (*handler)(int)) {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // sa_handler is meaningful only while SA_SIGINFO is clear.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}

}  // namespace platform
