// File-system services: wildcard expansion, the default search path.
#pragma once
#include <string>
#include <vector>

namespace platform {

// Sorted matches of a wildcard pattern (glob(3)); empty when none match.
std::vector<std::string> glob_sorted(const char *pattern);
// The system's default PATH (confstr(_CS_PATH)), used when PATH is empty.
std::string default_path();
// 1 when path exists and is a directory.
int is_directory(const char *path);
// Marks a file executable for everyone the umask allows.
int set_executable(const char *path);

}  // namespace platform
