// The string table: interned strings in 149 buckets chosen by the byte sum,
// so that equal names share one address; and the growing character buffers
// whose chunks are the permanent home of interned token texts.
#include "support/strtbl.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/fatal.h"

namespace support {

namespace {

constexpr unsigned NBUCKETS = 149;

struct str_entry {
  char *s;       // the interned text itself, not a copy
  unsigned len;  // length with the NUL
  str_entry *next;
};

str_entry **str_tbl = nullptr;

unsigned bucket_of(const char *s, unsigned len) {
  unsigned sum = 0;
  for (unsigned i = 0; i < len; i++) sum += static_cast<unsigned char>(s[i]);
  return sum % NBUCKETS;
}

str_entry *lookup(unsigned bucket, const char *s, unsigned len) {
  for (str_entry *e = str_tbl[bucket]; e; e = e->next)
    if (e->len == len && memcmp(e->s, s, len) == 0) return e;
  return nullptr;
}

void enter(unsigned bucket, char *s, unsigned len) {
  str_entry *e = static_cast<str_entry *>(alloc(sizeof(str_entry)));
  e->s = s;
  e->len = len;
  e->next = str_tbl[bucket];
  str_tbl[bucket] = e;
}

}  // namespace

// A chunk of a string buffer: the link to the chunk made before it, then the
// text area.
struct str_chunk {
  str_chunk *prev;
  char text[1];
};

namespace {
constexpr size_t CHUNK_SLACK = 15;

str_chunk *new_chunk(int size, str_chunk *prev) {
  str_chunk *c = static_cast<str_chunk *>(alloc(static_cast<unsigned>(size) + CHUNK_SLACK));
  c->prev = prev;
  return c;
}
}  // namespace

void init_str() {
  if (str_tbl != nullptr) return;
  str_tbl = static_cast<str_entry **>(alloc(NBUCKETS * sizeof(str_entry *)));
}

void free_stbl() {
  if (str_tbl == nullptr) return;
  for (unsigned i = 0; i < NBUCKETS; i++) {
    str_entry *e = str_tbl[i];
    while (e) {
      str_entry *next = e->next;
      free(e);
      e = next;
    }
  }
  free(str_tbl);
  str_tbl = nullptr;
}

char *spec_str(char *s) {
  if (s == nullptr) return nullptr;
  init_str();
  size_t n = strlen(s) + 1;
  if (n > UINT_MAX) quit("out of memory");
  unsigned len = static_cast<unsigned>(n);
  unsigned b = bucket_of(s, len);
  if (str_entry *e = lookup(b, s, len)) return e->s;
  enter(b, s, len);
  return s;
}

void init_sbuf(str_buf *sb) {
  sb->size = 1024;
  sb->chunks = new_chunk(sb->size, nullptr);
  sb->strtimage = sb->endimage = sb->chunks->text;
  sb->end = sb->chunks->text + sb->size;
}

void clear_sbuf(str_buf *sb) {
  str_chunk *c = sb->chunks;
  while (c) {
    str_chunk *prev = c->prev;
    free(c);
    c = prev;
  }
  sb->chunks = nullptr;
  sb->strtimage = sb->endimage = sb->end = nullptr;
}

void new_sbuf(str_buf *sb) {
  if (sb->size <= 0) sb->size = 512;  // a buffer that was never set up
  if (sb->size > INT_MAX / 2 - static_cast<int>(CHUNK_SLACK)) quit("out of memory");
  int size = sb->size * 2;
  size_t used = static_cast<size_t>(sb->endimage - sb->strtimage);
  str_chunk *c = new_chunk(size, sb->chunks);
  if (used > 0) memcpy(c->text, sb->strtimage, used);
  sb->chunks = c;
  sb->size = size;
  sb->strtimage = c->text;
  sb->endimage = c->text + used;
  sb->end = c->text + size;
}

char *str_install(str_buf *sb) {
  if (sb->endimage >= sb->end) new_sbuf(sb);
  *sb->endimage++ = '\0';
  init_str();
  size_t n = static_cast<size_t>(sb->endimage - sb->strtimage);
  unsigned len = static_cast<unsigned>(n);
  unsigned b = bucket_of(sb->strtimage, len);
  if (str_entry *e = lookup(b, sb->strtimage, len)) {
    sb->endimage = sb->strtimage;
    return e->s;
  }
  char *s = sb->strtimage;
  enter(b, s, len);
  sb->strtimage = sb->endimage;
  return s;
}

}  // namespace support
