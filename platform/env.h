// The process environment, read and written under one lock so that threads
// that look up variables never see a half-changed environment.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The value of the variable, or nothing when it is unset (an empty value is
// answered as an empty string).
std::optional<std::string> env_get(const char *name);
// Sets (overwriting) or removes a variable; answers 0, or -1 with errno set.
int env_set(const char *name, const char *value);
int env_unset(const char *name);
// Copies the value of name, with its terminating NUL, into buf when it fits
// in size bytes: 0, or -1 with errno ERANGE (too long) or ENOENT (unset).
int env_copy(const char *name, char *buf, size_t size);
// The entry "name=value" of the environment: its value, with the entry's
// position in index; nothing when it is absent, with the number of entries
// in index. A name is compared up to its first '=' or its end.
std::optional<std::string> env_lookup(const char *name, long &index);

}  // namespace platform
