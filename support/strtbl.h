// The string table (interned names that compare by address) and the growing
// character buffers in which token texts are built.
#pragma once

namespace support {

// Makes the 149-bucket table unless it exists; free_stbl forgets it (the
// strings themselves stay).
void init_str();
void free_stbl();

// Interns a NUL-terminated string: the interned string equal to s, or s itself
// when it is new (s is entered, not copied).
char *spec_str(char *s);

struct str_chunk;

// A growing buffer; chunks are never moved, so interned texts stay put.
struct str_buf {
  int size;         // current chunk size, 1024 at first
  char *strtimage;  // start of the string being built
  char *endimage;   // end of the text so far
  char *end;        // end of the current chunk
  str_chunk *chunks;
};

void init_sbuf(str_buf *sb);
void clear_sbuf(str_buf *sb);
void new_sbuf(str_buf *sb);
// Ends the string under construction with a NUL and interns it.
char *str_install(str_buf *sb);

inline void AppChar(str_buf *sb, int c) {
  if (sb->endimage >= sb->end) new_sbuf(sb);
  *sb->endimage++ = static_cast<char>(c);
}

}  // namespace support
