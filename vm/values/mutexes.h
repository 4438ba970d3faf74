// The runtime mutex table, the condition-variable table, the accounting of
// running threads and the stop-the-world protocol (mutexes.cpp): what the
// regions and the collector lock and stop with. The thread start routine,
// thread states and thread regions are the services' (vm/services/threads.h).
//
// The rule of the whole virtual machine: while `threads_used` is 0 no mutex
// is touched at all; every lock, try-lock and unlock below returns at once.
#pragma once
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "vm/values/pstate.h"
#include "vm/values/seams.h"

extern "C" {

// Numbers of the runtime's own mutexes (0-42); programs see mutex n as n+1.
enum : int {
  MtxOperandFirst = 0,  // 0-6: first-execution rewriting, one per operand kind
  MtxStrChain = 12,
  MtxBlkChain = 13,
  MtxThreadList = 14,
  MtxDynload = 15,
  MtxRecCtors = 17,
  MtxSockets = 18,
  MtxGate = 19,    // the stop-the-world gate
  MtxCount = 20,   // joining the running count
  MtxGcCond = 21,  // with gc_cond
  MtxSignals = 22,
  MtxCoexprCount = 23,
  MtxStrSpare = 24,
  MtxBlkSpare = 25,
  MtxPatterns = 27,
  MtxCoexprChain = 28,
  MtxEvStrings = 31,
  MtxMutexTable = 32,
  MtxCvTable = 33,
  MtxStrTotal = 34,
  MtxBlkTotal = 35,
  MtxQueues = 36,
  MtxInitClause = 42,
  NumVmMutexes = 43
};

// --- State ---------------------------------------------------------------------
extern std::atomic<int32_t> running_threads;  // threads executing VM code (1 at start)
extern std::atomic<int32_t> gc_requested;     // 1 while a stop is requested or in force
extern int32_t world_state;                   // -1 normally, 4 once exiting
extern std::atomic<word> gc_owner;            // serial of the co-expression holding the world
extern pthread_mutexattr_t recursive_attr;
// Library calls that locked, tried or unlocked a table mutex (a program that
// never uses threads leaves it at 0).
extern std::atomic<uint64_t> mutex_op_count;

// Start-up: the tables and the 43 runtime mutexes.
void init_threads();

// Switches threaded mode on (spawn, mutex, condvar, file locks): sets
// threads_used, moves the calling thread's state into curtstate and clears
// global_curtstate. Idempotent.
void threads_switch_on();

// --- Mutexes -------------------------------------------------------------------
// Where mutex n lives: chunk n / 8192 of the table's directory, slot n % 8192.
constexpr word MutexChunkBits = 13;
constexpr word mutex_chunk(word n) { return n >> MutexChunkBits; }
constexpr word mutex_slot(word n) { return n & ((word(1) << MutexChunkBits) - 1); }
pthread_mutex_t *mutex_of(word n);  // null for a number never made
word mutex_count();
// The blocking acquisition: try-lock; when busy, leave the running count,
// lock, rejoin. Skipped when threads are not used.
void mutex_lock(word n);
// 0 when acquired (or threads unused), EBUSY when held elsewhere; other
// failures go to thread_error kind 2.
int mutex_trylock(word n);
void mutex_unlock(word n);
// The library's answer of an unlock (0 when threads are unused; EPERM,
// without touching the mutex, when the caller does not hold it); no report.
int unlock_mutex_id(word i);

// Makes a mutex (null attribute: the recursive one) and answers its number.
word get_mutex(const pthread_mutexattr_t *attr);
// Makes a condition variable bound to mutex m (negative: a new mutex) and
// answers its index. Condition variables use the monotonic clock.
word get_cv(word m);
pthread_cond_t *cv_of(word k);  // null for an index never made
// The number of threads waiting on condition variable k in wait().
std::atomic<word> *cv_waiters(word k);
word cv_mutex(word k);  // -1 for an index never made
word cv_count();

// --- The running count ---------------------------------------------------------
int try_count_running();
// The bracket around every call that may block (sleep, semaphore and
// condition waits, joins, reads, select, accept, connect, name lookups).
void leave_running();
void rejoin_running();
// Waits on condition variable cv with mutex m held (bracketed); deadline
// on CLOCK_MONOTONIC or null. Answers the library's code, EPERM at once
// when the calling thread does not hold m.
int cv_wait(pthread_cond_t *cv, pthread_mutex_t *m, const struct timespec *deadline);
// The monotonic clock now plus ms milliseconds.
struct timespec deadline_after_ms(word ms);

// Waits on a semaphore, retrying when interrupted; other failures end the
// program ("invalid semaphore" / "sem_wait error"). Not bracketed.
void sem_wait_vm(sem_t *s);

// Stop (TC_Stop), restart (TC_Restart), answer (TC_Answer) or stop for
// exit (TC_Exit); nothing while threads are unused. A stop asked for by the
// thread that holds the world returns at once, and its restart is counted
// off against it.
void thread_control(thread_action action);

// Reports a failed thread-library call; returns only where the table says so.
void thread_error(int err, int kind, const char *tag);

}  // extern "C"
