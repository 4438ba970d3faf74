// The one saved terminal mode of the process, restored by console_raw's
// cooked switch or at exit.
#include "platform/console_mode.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

// Switches a terminal between raw and cooked input, holding one saved mode that console_raw and
// the exit hook share. Going raw on another descriptor first restores the earlier terminal; the
// cooked switch clears the record, so restore_at_exit acts only while raw mode is still on.
struct saved_mode {
  bool raw = false;
  int fd = -1;
  termios input{};
};
saved_mode saved;

void restore_at_exit() {
  if (saved.raw && saved.fd >= 0) tcsetattr(saved.fd, TCSANOW, &saved.input);
}

}  // namespace

int console_raw(int fd, bool raw) {
  if (fd < 0 || !isatty(fd)) return -1;
  if (raw) {
    termios now{};
    if (tcgetattr(fd, &now) != 0) return -1;
    if (saved.raw && saved.fd == fd) {
      // The mode just read is already raw here, so the saved one is the base.
      now = saved.input;
    } else {
      static bool hooked = false;
      if (saved.raw && saved.fd >= 0) tcsetattr(saved.fd, TCSANOW, &saved.input);
      saved.input = now;
      saved.fd = fd;
      saved.raw = true;
      if (!hooked) {
        hooked = true;
        atexit(restore_at_exit);
      }
    }
    termios r = now;
    r.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    // read waits for one byte, with no timer.
    r.c_cc[VMIN] = 1;
    r.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &r) != 0) return -1;
    return 0;
  }
  if (!saved.raw || saved.fd != fd) return 0;
  if (tcsetattr(fd, TCSANOW, &saved.input) != 0) return -1;
  saved.raw = false;
  saved.fd = -1;
  return 0;
}

}  // namespace platform
