// Machine facts on Linux: /proc/meminfo with the cgroup limit and the
// address-space limit, the processor
// count, getrandom(2), CLOCK_MONOTONIC.
#include "platform/machine.h"

#include <sys/random.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/env.h"

namespace platform {

namespace {

// A field of /proc/meminfo in bytes, or 0.
uint64_t meminfo_field(const char *field) {
  FILE *f = fopen("/proc/meminfo", "re");
  if (f == nullptr) return 0;
  size_t len = strlen(field);
  char line[256];
  uint64_t value = 0;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, field, len) == 0 && line[len] == ':') {
      value = strtoull(line + len + 1, nullptr, 10) * 1024;
      break;
    }
  }
  fclose(f);
  return value;
}

// The first line of a small file, without its newline; false when unreadable.
bool read_line(const std::string &path, std::string &out) {
  FILE *f = fopen(path.c_str(), "re");
  if (f == nullptr) return false;
  char line[4096];
  bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  out = line;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return true;
}

// The directory of this process's cgroup (version 2), or "" when none.
std::string cgroup_dir() {
  FILE *f = fopen("/proc/self/cgroup", "re");
  if (f == nullptr) return std::string();
  char line[4096];
  std::string dir;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "0::", 3) == 0) {
      dir = line + 3;
      while (!dir.empty() && dir.back() == '\n') dir.pop_back();
      break;
    }
  }
  fclose(f);
  if (dir.empty()) return std::string();
  return "/sys/fs/cgroup" + (dir == "/" ? std::string() : dir);
}

// A cgroup counter in bytes; false when absent or "max".
bool cgroup_value(const char *file, uint64_t &out) {
  std::string dir = cgroup_dir();
  if (dir.empty()) return false;
  std::string text;
  if (!read_line(dir + "/" + file, text) || text.empty() || text == "max") return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str()) return false;
  out = v;
  return true;
}

}  // namespace

uint64_t available_memory() {
  uint64_t avail = meminfo_field("MemAvailable");
  uint64_t limit;
  if (cgroup_value("memory.max", limit)) {
    uint64_t used = 0;
    cgroup_value("memory.current", used);
    uint64_t room = limit > used ? limit - used : 0;
    if (avail == 0 || room < avail) avail = room;
  }
  // Under an address-space limit no more than the limit can be mapped.
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY &&
      (avail == 0 || as.rlim_cur < avail))
    avail = as.rlim_cur;
  return avail;
}

uint64_t total_memory() {
  uint64_t total = meminfo_field("MemTotal");
  uint64_t limit;
  if (cgroup_value("memory.max", limit) && (total == 0 || limit < total)) total = limit;
  return total;
}

int cpu_count() {
  if (auto v = env_get("NUMBER_OF_PROCESSORS")) {
    char *end = nullptr;
    long n = strtol(v->c_str(), &end, 10);
    if (end != v->c_str() && *end == '\0' && n > 0 && n < 1000000) return static_cast<int>(n);
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

int random_bytes(void *buf, size_t n) {
  unsigned char *p = static_cast<unsigned char *>(buf);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return 0;
}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace platform
