// The log file of -l.
#include "support/log.h"

#include "platform/files.h"

namespace support {

FILE *flog = nullptr;
const char *lognam = nullptr;

void openlog(const char *name) {
  closelog();
  lognam = name;
  if (name == nullptr) return;
  // An existing log is added to; a new one is created.
  flog = fopen(name, platform::file_exists(name) ? "ae" : "we");
}

void closelog() {
  if (flog != nullptr) fclose(flog);
  flog = nullptr;
}

}  // namespace support
