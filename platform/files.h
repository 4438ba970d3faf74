// File-system services: wildcard expansion, the default search path, and the
// small file tests and opens of the support library.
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

// What path names: 0 nothing (or it cannot be examined), 1 a file that is not
// a directory, 2 a directory.
int path_kind(const char *path);
// 1 when path exists (access F_OK).
int file_exists(const char *path);
// 1 when path is not a directory and opens for reading.
int can_read_file(const char *path);
// The current directory; false when it cannot be read.
bool current_dir(std::string &out);
// Opens an existing file (never creates it), close-on-exec: for reading, for
// writing, or for both; answers the descriptor or -1.
enum class open_mode { read, write, read_write };
int open_existing(const char *path, open_mode mode);

}  // namespace platform
