// The option scanner of the tools: groups of one-letter options after "-",
// option arguments joined to the letter or in the next argument.
#include "support/getopt.h"

#include <cstdio>
#include <cstring>

#include "support/fatal.h"

namespace support {

int optind = 1;
char *optarg = nullptr;
int optopt = 0;

namespace {

char empty_group[1] = {'\0'};
char *place = empty_group;  // scan position inside the current option group

void complain(const char *what, int c) {
  fprintf(stderr, "%s: %s -- %c\n", progname ? progname : "", what, c);
}

}  // namespace

void getopt_reset() {
  optind = 1;
  optarg = nullptr;
  optopt = 0;
  place = empty_group;
}

int getopt(int argc, char *const argv[], const char *optstring) {
  if (*place == '\0') {
    // Start of a new group; the scan ends at a non-option, "-" or "--".
    place = empty_group;
    if (optind >= argc || argv[optind] == nullptr || argv[optind][0] != '-') return -1;
    const char *arg = argv[optind];
    if (arg[1] == '\0') return -1;
    if (arg[1] == '-' && arg[2] == '\0') {
      optind++;
      return -1;
    }
    place = argv[optind] + 1;
  }
  optopt = static_cast<unsigned char>(*place++);
  const char *spec = optopt == ':' ? nullptr : strchr(optstring ? optstring : "", optopt);
  if (spec == nullptr) {
    if (*place == '\0') optind++;
    complain("illegal option", optopt);
    return '?';
  }
  if (spec[1] != ':') {
    optarg = nullptr;
    if (*place == '\0') optind++;
    return optopt;
  }
  if (*place != '\0') {
    optarg = place;
  } else if (++optind >= argc) {
    place = empty_group;
    complain("option requires an argument", optopt);
    return '?';
  } else {
    optarg = argv[optind];
  }
  place = empty_group;
  optind++;
  return optopt;
}

}  // namespace support
