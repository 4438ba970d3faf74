// Signal dispositions: the ones the virtual machine starts with (SIGPIPE and
// SIGXFSZ ignored, the rest as inherited), catching a signal with a handler
// of the caller's, putting a signal back as it was at start, and sending
// signals.
#pragma once

namespace platform {

// The highest signal number this layer handles.
constexpr int MaxSignal = 64;

// Ignores SIGPIPE (a write to a closed pipe or socket then fails with
// EPIPE) and SIGXFSZ, and records every signal's disposition as the start
// disposition. Called once, early, before any other thread exists.
void signals_start();
// Ignores SIGXFSZ: a write beyond the file-size limit (ulimit -f) then fails
// with EFBIG and the writer's own failure handling runs, so that no program
// dies half-way through an output file. Every tool calls it first thing.
void ignore_file_size_signal();

// Around an exec: SIGPIPE and SIGXFSZ at their default actions for the
// program that replaces this one, as a shell would start it, and the
// calling thread's saved actions back when the exec failed.
void exec_signals_default();
void exec_signals_back();

// Catches sig with catcher (sigaction; interrupted reads and writes are
// restarted, sleeps, semaphore waits and poll fail with EINTR, as they do
// whatever the flags). 0, or -1 (errno;
// EINVAL for a signal that cannot be caught or that the thread library
// keeps for itself).
int signal_catch(int sig, void (*catcher)(int));
// Puts sig back to its start disposition. 0, or -1 (errno).
int signal_restore_start(int sig);
// The default action for sig, then sig raised again on the calling thread
// (for a catcher that cannot go on). Async-signal-safe.
void signal_default_and_raise(int sig);
// 1 for the numbers that the thread library keeps for itself (between the
// last ordinary signal and the first real-time one it hands out).
int signal_reserved(int sig);
// Blocks every signal on the calling thread, so that signals sent to the
// process reach the threads that run the program (for a thread that only
// waits for them).
void signals_block_here();
// Sends sig to pid (kill(2)): 0, or -1 (errno).
int signal_send(int pid, int sig);

}  // namespace platform
