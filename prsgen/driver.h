// prsgen's driver: the command line, the file names, opening the files in
// their order, the phases, the signals and the exit.
#pragma once
#include <cstddef>

#include "prsgen/context.h"

namespace prsgen {

// Runs prsgen with this command line; answers the exit status.
int run(int argc, char **argv, FILE *err = stderr);

// The steps of a run, for tests.
void parse_options(context &ctx, int argc, char **argv);
void make_file_names(context &ctx);
void open_all_files(context &ctx);
// Closes and removes the scratch files (and the outputs not yet renamed);
// answers status.
int cleanup_exit(context &ctx, int status);
// A zero-filled block of size bytes (null for 0); fatal when memory runs out.
void *checked_calloc(context &ctx, size_t size);
void catch_signals();

}  // namespace prsgen
