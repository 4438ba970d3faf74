// Raw and cooked input on a terminal (termios): line input, echo and the
// signal keys off in raw mode; the saved mode is put back on the cooked
// switch and at exit.
#pragma once

namespace platform {

// raw true: puts the terminal behind fd into raw input (saving its mode the
// first time); raw false: restores the saved mode of fd. 0, or -1 on failure
// (fd not a terminal, or the mode could not be read or set).
int console_raw(int fd, bool raw);

}  // namespace platform
