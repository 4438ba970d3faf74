// binstamp's components: finding a marker in a file, measuring the buffer
// behind it, and listing or replacing the text stored there.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace binstamp {

// The longest text a buffer takes, and the window read behind a marker.
constexpr int TEXT_MAX = 500;
constexpr int WINDOW = TEXT_MAX + 1;

// One run: the marker searched for, what was found and done, and the error
// flag that becomes the exit status. Messages go to out and err.
struct stamp_state {
  std::string marker;
  std::vector<size_t> border;  // border[k]: longest proper border of marker[0, k)
  int found = 0;
  int replaced = 0;
  int error = 0;
  FILE *out = stdout;
  FILE *err = stderr;

  stamp_state();
  void set_marker(const std::string &m);
};

// "%", the word and "->"; default_word answers the word of the buffer that
// names the virtual machine, put together at run time so that binstamp's own
// file carries no marker.
std::string marker_for(const std::string &word);
std::string default_word();

// Reads on to just after the next occurrence of the marker: 1 there, 0 at the
// end of the file, -1 when reading fails (errno tells why).
int seek_marker(stamp_state &st, FILE *f);

// Fills window (WINDOW bytes) with what follows the current position and
// restores the position. Answers the capacity: the length of the string there
// plus the NUL bytes directly after its terminator, so that writing that many
// bytes keeps a terminator; more than TEXT_MAX when no NUL ends the string
// within the bytes read; -1 when reading or seeking fails.
int probe_buffer(FILE *f, char *window);

// Prints "at byte N:\t" and the text behind every marker of the stream.
// Answers -1 after a failed read or seek (reported with the name), else 0.
int list_stream(stamp_state &st, FILE *f, const char *name);
// Writes text behind every marker whose buffer holds it.
int patch_stream(stamp_state &st, FILE *f, const char *name, const char *text);
// fclose, a failure reported with the name: 0 or -1.
int close_stream(stamp_state &st, FILE *f, const char *name);

// The same on a file by name; it is opened for reading (list) or for update
// in place (patch), and one that cannot be opened is reported and answers -1.
int list_markers(stamp_state &st, const char *name);
int patch_markers(stamp_state &st, const char *name, const char *text);

}  // namespace binstamp
