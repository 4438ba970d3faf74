// Placeholder; replaced by the real implementation.
#include "vm/interp/threads.h"
#include "vm/interp/vmexit.h"

extern "C" {
// Starts at 1 rather than 0, so the initial thread is counted without having to register itself.
std::atomic<int32_t> running_threads{1};
std::atomic<int32_t> gc_requested{0};
int32_t world_state = -1;
std::atomic<word> gc_owner{0};
pthread_mutexattr_t recursive_attr;

void init_threads() {
  syserr("init_threads: not built");
}
void threads_switch_on() {
  syserr("threads_switch_on: not built");
}
pthread_mutex_t * mutex_of(word n) {
  syserr("mutex_of: not built");
}
word mutex_count() {
  syserr("mutex_count: not built");
}
// While threads_used is clear this returns before looking at n, so single-threaded callers need no
// mutex to exist; find_program makes the same test before it calls.
void mutex_lock(word n) {
  if (!threads_used) return;
  syserr("mutex_lock: not built");
}
// Without threads the result is 0, which is what pthread_mutex_trylock gives for a lock obtained,
// so a caller testing for 0 proceeds as the holder.
int mutex_trylock(word n) {
  if (!threads_used) return 0;
  syserr("mutex_trylock: not built");
}
// Tests the same flag as mutex_lock, so a pair is skipped together only if threads_used does not
// change between the two calls.
void mutex_unlock(word n) {
  if (!threads_used) return;
  syserr("mutex_unlock: not built");
}
int unlock_mutex_id(word i) {
  if (!threads_used) return 0;
  syserr("unlock_mutex_id: not built");
}
word get_mutex(const pthread_mutexattr_t *attr) {
  syserr("get_mutex: not built");
}
word get_cv(word m) {
  syserr("get_cv: not built");
}
pthread_cond_t * cv_of(word k) {
  syserr("cv_of: not built");
}
word cv_mutex(word k) {
  syserr("cv_mutex: not built");
}
word cv_count() {
  syserr("cv_count: not built");
}
int try_count_running() {
  syserr("try_count_running: not built");
}
void leave_running() {
  if (!threads_used) return;
  syserr("leave_running: not built");
}
// Mirrors the early return of leave_running: without threads, neither call changes
// running_threads.
void rejoin_running() {
  if (!threads_used) return;
  syserr("rejoin_running: not built");
}
int cv_wait(pthread_cond_t *cv, pthread_mutex_t *m, const struct timespec *deadline) {
  syserr("cv_wait: not built");
}
struct timespec deadline_after_ms(word ms) {
  syserr("deadline_after_ms: not built");
}
void sem_wait_vm(sem_t *s) {
  syserr("sem_wait_vm: not built");
}
void thread_control(int action) {
  syserr("thread_control: not built");
}
void thread_error(int err, int kind, const char *tag) {
  syserr("thread_error: not built");
}
}
