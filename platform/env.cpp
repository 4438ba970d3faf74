// Environment access under one process-wide lock.
#include "platform/env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Reads and changes the process environment through the C library while holding a single mutex.
// Values leave as strings or as bytes in the caller's buffer, copied before the lock is released,
// so no pointer into the environment escapes. The lock orders only callers that come through these
// functions; a direct setenv elsewhere does not wait for it.
extern char **environ;

namespace platform {

namespace {
std::mutex &env_lock() {
  static std::mutex m;
  return m;
}

bool bad_name(const char *name) {
  return name == nullptr || *name == '\0' || strchr(name, '=') != nullptr;
}
}  // namespace

std::optional<std::string> env_get(const char *name) {
  if (bad_name(name)) return std::nullopt;
  std::lock_guard<std::mutex> hold(env_lock());
  const char *v = getenv(name);
  if (v == nullptr) return std::nullopt;
  // A later setenv may free or overwrite what v points at, so the copy has to be made under the
  // lock.
  return std::string(v);
}

int env_set(const char *name, const char *value) {
  if (bad_name(name) || value == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> hold(env_lock());
  return setenv(name, value, 1) == 0 ? 0 : -1;
}

int env_unset(const char *name) {
  if (bad_name(name)) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> hold(env_lock());
  return unsetenv(name) == 0 ? 0 : -1;
}

int env_copy(const char *name, char *buf, size_t size) {
  if (bad_name(name)) {
    errno = ENOENT;
    return -1;
  }
  std::lock_guard<std::mutex> hold(env_lock());
  const char *v = getenv(name);
  if (v == nullptr) {
    errno = ENOENT;
    return -1;
  }
  size_t n = strlen(v);
  // The NUL needs room too: a four-character value fits in size 5 but gives ERANGE in size 4.
  if (buf == nullptr || n >= size) {
    errno = ERANGE;
    return -1;
  }
  memcpy(buf, v, n + 1);
  return 0;
}

std::optional<std::string> env_lookup(const char *name, long &index) {
  index = 0;
  if (name == nullptr) return std::nullopt;
  size_t len = strcspn(name, "=");
  std::lock_guard<std::mutex> hold(env_lock());
  if (environ == nullptr) return std::nullopt;
  long i = 0;
  for (; environ[i]; i++) {
    const char *e = environ[i];
    // The '=' test keeps PATH from matching a PATHEXT entry. It reads within the entry, because
    // equal prefixes mean that e has at least len characters.
    if (strncmp(e, name, len) == 0 && e[len] == '=') {
      index = i;
      return std::string(e + len + 1);
    }
  }
  index = i;
  return std::nullopt;
}

}  // namespace platform
