// Runs a tool's main on a thread of its own with a large stack, for the
// recursive walks whose depth the input decides (bounded by the tool's own
// nesting limits).
#pragma once

#include <cstddef>

namespace support {

// main(argc, argv) on a thread with a stack of `bytes`; where the address
// space is limited, on a quarter of that, down to 64 MB, and failing that
// on the calling thread. Answers main's status.
int run_on_big_stack(size_t bytes, int (*main)(int, char **), int argc, char **argv);

}  // namespace support
