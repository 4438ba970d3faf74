// Signal dispositions on Linux: sigaction, with the start dispositions kept
// in a table filled once at start.
#include "platform/signals.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>

namespace platform {

namespace {
struct sigaction start_action[MaxSignal + 1];
bool started = false;

bool in_range(int sig) { return sig >= 1 && sig <= MaxSignal; }
}  // namespace

int signal_reserved(int sig) {
  // glibc keeps 32 and 33 for thread cancellation and set-id broadcasts;
  // SIGRTMIN is the first number it hands out.
  return sig > 31 && sig < SIGRTMIN ? 1 : 0;
}

void ignore_file_size_signal() {
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGXFSZ, &ign, nullptr);
}

namespace {
constexpr int ExecDefault[] = {SIGPIPE, SIGXFSZ};
thread_local struct sigaction exec_saved[2];
}  // namespace

void exec_signals_default() {
  struct sigaction def = {};
  def.sa_handler = SIG_DFL;
  sigemptyset(&def.sa_mask);
  for (int i = 0; i < 2; i++) sigaction(ExecDefault[i], &def, &exec_saved[i]);
}

void exec_signals_back() {
  for (int i = 0; i < 2; i++) sigaction(ExecDefault[i], &exec_saved[i], nullptr);
}

void signals_start() {
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
  ignore_file_size_signal();
  for (int sig = 1; sig <= MaxSignal; sig++) {
    start_action[sig] = {};
    start_action[sig].sa_handler = SIG_DFL;
    sigaction(sig, nullptr, &start_action[sig]);
  }
  started = true;
}

int signal_catch(int sig, void (*catcher)(int)) {
  if (!in_range(sig) || signal_reserved(sig) || catcher == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct sigaction act = {};
  act.sa_handler = catcher;
  sigemptyset(&act.sa_mask);
  // Reads and writes go on after the catcher (a stream's read never fails
  // half-way because of a signal); sleeps, semaphore waits and poll are
  // never restarted, so the waits that must notice a signal see EINTR.
  act.sa_flags = SA_RESTART;
  return sigaction(sig, &act, nullptr) == 0 ? 0 : -1;
}

int signal_restore_start(int sig) {
  if (!in_range(sig) || signal_reserved(sig)) {
    errno = EINVAL;
    return -1;
  }
  struct sigaction act = {};
  if (started) {
    act = start_action[sig];
  } else {
    act.sa_handler = sig == SIGPIPE || sig == SIGXFSZ ? SIG_IGN : SIG_DFL;
    sigemptyset(&act.sa_mask);
  }
  return sigaction(sig, &act, nullptr) == 0 ? 0 : -1;
}

void signal_default_and_raise(int sig) {
  struct sigaction def = {};
  def.sa_handler = SIG_DFL;
  sigemptyset(&def.sa_mask);
  sigaction(sig, &def, nullptr);
  // Unblock it, so that the raise takes effect as soon as the catcher
  // returns (at once when raised outside a catcher).
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
}

void signals_block_here() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

int signal_send(int pid, int sig) { return kill(static_cast<pid_t>(pid), sig) == 0 ? 0 : -1; }

}  // namespace platform
