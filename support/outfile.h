// Output files are written under a temporary name beside their final name
// and put in place when complete. Only a regular file (or a symbolic link,
// which a rename replaces, never its target) is ever replaced or removed:
// a name that stands for a device such as /dev/null, a fifo or a directory
// is refused, so that a run as root cannot take the place of a system file.
#pragma once

namespace support {

// True when path is absent, a regular file or a symbolic link; otherwise
// false with errno EISDIR for a directory, EEXIST for anything else.
bool replaceable(const char *path);

// Renames the completed file tmp to path. False, with replaceable's errno
// or rename's; tmp is then left where it is.
bool put_in_place(const char *tmp, const char *path);

}  // namespace support
