// The option scanner of the tools ("%s: %s -- %c\n" messages).
#pragma once

namespace support {
extern int optind;    // next argument, 1 at first
extern char *optarg;  // argument of the option just scanned
extern int optopt;    // the option character just scanned
// Next option character; '?' after a message; -1 at the end of the options.
int getopt(int argc, char *const argv[], const char *optstring);
// Starts scanning anew (for tests and for programs that scan twice).
void getopt_reset();
}  // namespace support
