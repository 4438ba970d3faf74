// File-system services: wildcard expansion, the default search path, the
// small file tests and opens of the support library, directory listings and
// temporary files.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Sorted matches of a wildcard pattern (glob(3)); empty when none match.
std::vector<std::string> glob_sorted(const char *pattern);
// The system's default PATH (confstr(_CS_PATH)), used when PATH is empty.
std::string default_path();
// 1 when path exists and is a directory.
int is_directory(const char *path);
// The process's file-creation mask, read without changing it where the
// system allows.
mode_t current_umask();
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

// A directory listing, read one entry at a time (close-on-exec).
struct dir_stream;
dir_stream *dir_open(const char *path);
// The next entry's name ("." and ".." included, in the system's order),
// valid until the next call; null at the end (errno 0) or on failure.
const char *dir_next(dir_stream *d);
int dir_close(dir_stream *d);

// The program a command names, looked up as the shell would: a name with a
// slash is taken as it is; otherwise the first executable regular file of
// that name in a directory of PATH (the system's default PATH when PATH is
// unset; an empty entry is the current directory). false when none is found.
bool find_program(const char *name, std::string &out);

// A new empty file in the temporary directory ($TMPDIR when it names a
// directory, else /tmp) whose name begins with prefix, open for reading and
// writing ("w+b"), close-on-exec; its path is stored in path. Null when no
// file could be made.
FILE *temp_file(const char *prefix, std::string &path);

}  // namespace platform
