// The process environment, read and written under one lock so that threads
// that look up variables never see a half-changed environment.
#pragma once
#include <optional>
#include <string>

namespace platform {

// The value of the variable, or nothing when it is unset (an empty value is
// answered as an empty string).
std::optional<std::string> env_get(const char *name);
// Sets (overwriting) or removes a variable; answers 0, or -1 with errno set.
int env_set(const char *name, const char *value);
int env_unset(const char *name);

}  // namespace platform
