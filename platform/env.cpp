// Environment access under one process-wide lock.
#include "platform/env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

}  // namespace platform
