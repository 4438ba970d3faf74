// Start-up of the virtual machine: options, environment, the main
// co-expression, and the call of the program's main procedure.
#pragma once
#include <cstdint>

extern "C" {

// Runs the whole virtual machine; never returns.
[[noreturn]] void vm_main(int argc, char **argv);

// Reads one numeric environment variable into *dest (unchanged when unset
// or empty); maximum 0 means no upper limit. A bad value is a start-up error.
void env_number(const char *name, int64_t *dest, int nonneg, int64_t maximum);

// 1 when the program name (lower-cased, a final ".exe" dropped) is longer
// than four characters and ends in "arkx": the interpreter proper.
int is_interpreter_name(const char *argv0);

// A fresh seed for &random: 31 random bits of the system, else a number
// made from the local time, the process and the CPU time.
int64_t make_seed();

extern char *qcode_file_name;
extern int64_t mstksize, coexpsize, strsize, blksize;

}  // extern "C"
