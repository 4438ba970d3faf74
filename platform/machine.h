// Machine facts: memory, processors, random bytes, the steady clock.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Available and total physical memory in bytes (/proc/meminfo, capped by the
// cgroup's memory.max when one is set; the available memory also by the
// address-space limit); 0 when unknown.
uint64_t available_memory();
uint64_t total_memory();
// NUMBER_OF_PROCESSORS when set, else the online processor count.
int cpu_count();
// Fills buf with n random bytes from the system; answers 0, or -1 on failure.
int random_bytes(void *buf, size_t n);
// Milliseconds of a clock that only moves forward (for time-outs).
int64_t monotonic_ms();

}  // namespace platform
