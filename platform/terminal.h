// Terminal modes: raw input for a console, and single keys read without
// waiting for a line. The mode a terminal had before its first change is
// kept, so that it can be put back (and is put back at exit).
#pragma once

namespace platform {

// 1 when fd is a terminal.
int is_terminal(int fd);
// raw true: line editing, echo and the signal keys off, output processing
// on. The mode before the first raw switch of a descriptor is saved; a
// second raw switch keeps that first save. raw false puts the saved mode back
// and forgets it (nothing saved: nothing changes). Answers 0, or -1 (errno)
// when fd is no terminal or its mode cannot be set.
int term_set_raw(int fd, bool raw);
// Puts back every mode that term_set_raw saved (the exit clean-up).
void term_restore_all();
// One key from the terminal without waiting for a line, echoed when echo is
// true; the terminal's mode is the same afterwards. The byte, or -1 at the
// end of input, on failure, or when fd is no terminal (errno ENOTTY). When
// a signal's catcher interrupts the wait for the key, interrupted (when
// given) is called before the wait goes on.
int term_read_key(int fd, bool echo, void (*interrupted)() = nullptr);
// 1 when a key is waiting to be read on the terminal, 0 when none is, -1
// when fd is no terminal.
int term_key_waiting(int fd);

}  // namespace platform
