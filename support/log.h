// The log file of -l.
#pragma once
#include <cstdio>

namespace support {
extern FILE *flog;
extern const char *lognam;
void openlog(const char *name);
void closelog();
}  // namespace support
