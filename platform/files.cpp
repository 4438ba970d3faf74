// File-system services on Linux.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/env.h"

namespace platform {

// Wraps file-system calls so that callers get strings, small integers or streams, with failure
// shown as an empty, zero, false, null or -1 result. Tests made through stat follow symbolic
// links, so a link is judged by its target. find_program and temp_file read PATH and TMPDIR
// through env_get, and find_program turns to default_path when PATH is unset. A dir_stream belongs
// to the caller from dir_open until dir_close frees it.
std::vector<std::string> glob_sorted(const char *pattern) {
  std::vector<std::string> out;
  if (pattern == nullptr) return out;
  glob_t g;
  memset(&g, 0, sizeof g);
  if (glob(pattern, 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; i++) out.emplace_back(g.gl_pathv[i]);
  }
  globfree(&g);
  return out;
}

std::string default_path() {
  // confstr counts the terminating NUL: for "/bin:/usr/bin" n is 14, and the resize below leaves
  // 13 characters.
  size_t n = confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return std::string("/bin:/usr/bin");
  std::string s(n, '\0');
  confstr(_CS_PATH, s.data(), n);
  s.resize(n - 1);
  return s;
}

int is_directory(const char *path) { return path_kind(path) == 2 ? 1 : 0; }

mode_t current_umask() {
  FILE *f = fopen("/proc/self/status", "re");
  if (f) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      if (strncmp(line, "Umask:", 6) == 0) {
        fclose(f);
        return static_cast<mode_t>(strtoul(line + 6, nullptr, 8)) & 0777;
      }
    }
    fclose(f);
  }
  // umask can report the mask only by replacing it, so this fallback installs 022 for a moment and
  // then restores the old value. Reading /proc first avoids that process-wide change.
  mode_t m = umask(022);
  umask(m);
  return m;
}

int set_executable(const char *path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return -1;
  // For a file of mode 0644, a umask of 022 gives 0755 and a umask of 077 gives 0744.
  mode_t mode = (st.st_mode & 07777) | (0111 & ~current_umask());
  return chmod(path, mode) == 0 ? 0 : -1;
}

int path_kind(const char *path) {
  struct stat st;
  if (path == nullptr || *path == '\0' || stat(path, &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 2 : 1;
}

int file_exists(const char *path) {
  return path != nullptr && *path != '\0' && access(path, F_OK) == 0 ? 1 : 0;
}

int can_read_file(const char *path) {
  if (path == nullptr || *path == '\0') return 0;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. A directory also opens
  // read-only, hence the fstat.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st;
  int ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return ok ? 1 : 0;
}

bool current_dir(std::string &out) {
  char *p = getcwd(nullptr, 0);
  if (p == nullptr) return false;
  out = p;
  free(p);
  return true;
}

int open_existing(const char *path, open_mode mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case open_mode::read: flags |= O_RDONLY; break;
    case open_mode::write: flags |= O_WRONLY; break;
    case open_mode::read_write: flags |= O_RDWR; break;
  }
  int fd;
  do {
    fd = open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct dir_stream {
  DIR *dir;
};

dir_stream *dir_open(const char *path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  DIR *d = opendir(path);  // close-on-exec in the C library
  if (d == nullptr) return nullptr;
  dir_stream *s = new (std::nothrow) dir_stream{d};
  if (s == nullptr) {
    closedir(d);
    errno = ENOMEM;
  }
  return s;
}

const char *dir_next(dir_stream *d) {
  // readdir returns null both at the end and on failure; clearing errno first lets the caller tell
  // the two apart.
  errno = 0;
  struct dirent *e = readdir(d->dir);
  return e ? e->d_name : nullptr;
}

int dir_close(dir_stream *d) {
  int rc = closedir(d->dir);
  delete d;
  return rc;
}

bool find_program(const char *name, std::string &out) {
  if (name == nullptr || *name == '\0') return false;
  auto runnable = [](const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  };
  if (strchr(name, '/') != nullptr) {
    out = name;
    return runnable(out);
  }
  auto path = env_get("PATH");
  std::string list = path ? *path : default_path();
  size_t at = 0;
  for (;;) {
    // A PATH of "/a::/b" gives the entries "/a", "" and "/b"; the empty one leaves the bare name,
    // which resolves against the current directory.
    size_t end = list.find(':', at);
    std::string dir = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string p = dir.empty() ? std::string(name) : dir + "/" + name;
    if (runnable(p)) {
      out = p;
      return true;
    }
    if (end == std::string::npos) return false;
    at = end + 1;
  }
}

FILE *temp_file(const char *prefix, std::string &path) {
  std::string dir = "/tmp";
  if (auto t = env_get("TMPDIR"); t && !t->empty() && is_directory(t->c_str())) dir = *t;
  std::string name = dir + "/" + (prefix ? prefix : "") + "XXXXXX";
  // mkostemp replaces the X's inside name itself, so afterwards name holds the path of the file it
  // made.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w+b");
  if (f == nullptr) {
    // close and unlink may change errno, so the fdopen error is kept aside.
    int e = errno;
    close(fd);
    unlink(name.c_str());
    errno = e;
    return nullptr;
  }
  path = name;
  return f;
}

}  // namespace platform
