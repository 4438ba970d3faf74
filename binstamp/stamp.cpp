// Finding marker buffers in a file and listing or stamping their text.
//
// A buffer is a marker followed by NUL bytes; a program reads it as one
// NUL-terminated string whose tail behind the marker is the stamped text.
// Stamping writes in place and never past the NULs that directly follow the
// text already there, so the byte that ends the string stays NUL and whatever
// lies behind the buffer is never touched, and the file never grows.
#include "binstamp/stamp.h"

#include <cerrno>
#include <cstring>

namespace binstamp {

stamp_state::stamp_state() { set_marker(marker_for(default_word())); }

// The border table of the marker, so that the search never misses an
// occurrence that begins inside a partial match, whatever the marker holds.
void stamp_state::set_marker(const std::string &m) {
  marker = m;
  border.assign(m.size() + 1, 0);
  size_t k = 0;
  for (size_t i = 1; i < m.size(); i++) {
    while (k > 0 && m[i] != m[k]) k = border[k];
    if (m[i] == m[k]) k++;
    border[i + 1] = k;
  }
}

std::string marker_for(const std::string &word) { return "%" + word + "->"; }

std::string default_word() {
  std::string word = "Binstamping";
  word += "Here";
  return word;
}

int seek_marker(stamp_state &st, FILE *f) {
  const std::string &m = st.marker;
  if (m.empty()) return 0;
  size_t k = 0;
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    while (k > 0 && static_cast<char>(c) != m[k]) k = st.border[k];
    if (static_cast<char>(c) == m[k]) k++;
    if (k == m.size()) return 1;
  }
  return ferror(f) ? -1 : 0;
}

int probe_buffer(FILE *f, char *window) {
  long at = ftell(f);
  if (at < 0) return -1;
  memset(window, 0, WINDOW);
  size_t n = fread(window, 1, WINDOW, f);
  if (n < static_cast<size_t>(WINDOW) && ferror(f)) return -1;
  if (fseek(f, at, SEEK_SET) != 0) return -1;
  size_t len = strnlen(window, n);
  if (len == n) return WINDOW;  // no terminator in what was read
  size_t end = len + 1;
  while (end < n && window[end] == '\0') end++;
  return static_cast<int>(end - 1);
}

namespace {

// perror's message, on the run's error stream.
int io_failure(stamp_state &st, const char *name) {
  fprintf(st.err, "%s: %s\n", name, strerror(errno));
  st.error = 1;
  return -1;
}

// The next marker: 1 with its end in at, 0 when there is none, -1 reported.
int next_marker(stamp_state &st, FILE *f, const char *name, long &at) {
  int r = seek_marker(st, f);
  if (r < 0) return io_failure(st, name);
  if (r == 0) return 0;
  st.found++;
  at = ftell(f);
  if (at < 0) return io_failure(st, name);
  return 1;
}

void not_found(stamp_state &st) {
  fputs("flag pattern not found\n", st.err);
  st.error = 1;
}

// The text and the NULs that fill the rest of the capacity, then a seek that
// lets the next read follow the write.
bool write_buffer(FILE *f, const char *text, size_t len, int capacity) {
  static const char zeros[WINDOW] = {};
  if (len > 0 && fwrite(text, 1, len, f) != len) return false;
  size_t fill = static_cast<size_t>(capacity) - len;
  if (fill > 0 && fwrite(zeros, 1, fill, f) != fill) return false;
  return fseek(f, 0, SEEK_CUR) == 0;
}

}  // namespace

int list_stream(stamp_state &st, FILE *f, const char *name) {
  char window[WINDOW];
  long at = 0;
  int r;
  while ((r = next_marker(st, f, name, at)) > 0) {
    int capacity = probe_buffer(f, window);
    if (capacity < 0) return io_failure(st, name);
    if (capacity > TEXT_MAX) {
      fprintf(st.out, "at byte %ld:\t%.40s...  [unterminated]\n", at, window);
      st.error = 1;
    } else {
      fprintf(st.out, "at byte %ld:\t%s\n", at, window);
    }
  }
  if (r < 0) return -1;
  if (st.found == 0) not_found(st);
  return 0;
}

int patch_stream(stamp_state &st, FILE *f, const char *name, const char *text) {
  char window[WINDOW];
  size_t len = strlen(text);
  long at = 0;
  int r;
  while ((r = next_marker(st, f, name, at)) > 0) {
    int capacity = probe_buffer(f, window);
    if (capacity < 0) return io_failure(st, name);
    if (capacity > TEXT_MAX) {
      fprintf(st.err, "at byte %ld: unterminated string\n", at);
      st.error = 1;
    } else if (static_cast<size_t>(capacity) < len) {
      fprintf(st.err, "at byte %ld: buffer only holds %d characters\n", at, capacity);
      st.error = 1;
    } else {
      if (!write_buffer(f, text, len, capacity)) return io_failure(st, name);
      st.replaced++;
    }
  }
  if (r < 0) return -1;
  if (st.found == 0) {
    not_found(st);
  } else {
    fprintf(st.err, "replaced %d occurrence%s\n", st.replaced, st.replaced == 1 ? "" : "s");
  }
  return 0;
}

int close_stream(stamp_state &st, FILE *f, const char *name) {
  if (fclose(f) != 0) return io_failure(st, name);
  return 0;
}

int list_markers(stamp_state &st, const char *name) {
  FILE *f = fopen(name, "rbe");
  if (f == nullptr) return io_failure(st, name);
  int r = list_stream(st, f, name);
  if (r < 0) {
    fclose(f);
    return r;
  }
  return close_stream(st, f, name);
}

int patch_markers(stamp_state &st, const char *name, const char *text) {
  // Update in place: the file keeps its inode, owner and mode, and a running
  // executable refuses the open (ETXTBSY) before anything is written.
  FILE *f = fopen(name, "r+be");
  if (f == nullptr) return io_failure(st, name);
  int r = patch_stream(st, f, name, text);
  if (r < 0) {
    fclose(f);
    return r;
  }
  return close_stream(st, f, name);
}

}  // namespace binstamp
