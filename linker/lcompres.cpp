// Compression of a finished qcode image: the prefix and header stay as they
// are, the header is marked "Z", and the body becomes one gzip member.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "linker/link.h"
#include "platform/tempfiles.h"
#include "qcode/qcode.h"

namespace linker {

namespace {

// Copies the text prefix from in to out: lines up to the sentinel line, then
// the bytes through the form feed and the LF and NUL after it.
bool copy_prefix(FILE *in, FILE *out, bool *write_failed) {
  char line[199];
  bool at_line_start = true;
  bool found = false;
  while (!found && fgets(line, sizeof line, in)) {
    size_t n = strlen(line);
    if (at_line_start && strncmp(line, qcode::qcode_sentinel, qcode::qcode_sentinel_len) == 0)
      found = true;
    if (fwrite(line, 1, n, out) != n) *write_failed = true;
    at_line_start = n > 0 && line[n - 1] == '\n';
  }
  if (!found) return false;
  int c;
  while ((c = getc(in)) != EOF) {
    if (putc(c, out) == EOF) *write_failed = true;
    if (c == '\f') break;
  }
  if (c != '\f') return false;
  for (int k = 0; k < 2; ++k) {
    if ((c = getc(in)) == EOF) return false;
    if (putc(c, out) == EOF) *write_failed = true;
  }
  return true;
}

}  // namespace

int file_comp(const char *path) {
  FILE *in = fopen(path, "rb");
  if (!in) {
    printf("Can't open the file: %s\n", path);
    return 1;
  }
  std::string tmp = std::string(path) + "~z";
  FILE *out = fopen(tmp.c_str(), "wb");
  if (!out) {
    printf("Can't open/write the file: %s\n", tmp.c_str());
    fclose(in);
    return 1;
  }
  auto fail = [&](FILE *o) {
    if (o) fclose(o);
    fclose(in);
    remove(tmp.c_str());
    return 1;
  };

  bool write_failed = false;
  if (!copy_prefix(in, out, &write_failed)) {
    fprintf(stderr, "read error: gz compressor can't grok the qcode\n");
    return fail(out);
  }
  unsigned char hdr[qcode::qcode_header_size];
  if (fread(hdr, 1, sizeof hdr, in) != sizeof hdr) {
    fprintf(stderr, "gz compressor can't read the header, compression\n");
    return fail(out);
  }
  // Already compressed: nothing to do.
  size_t vlen = strnlen(reinterpret_cast<char *>(hdr + qcode::QH_version),
                        qcode::qcode_header_size - qcode::QH_version);
  if (memchr(hdr + qcode::QH_version, 'Z', vlen)) {
    fail(out);
    return 0;
  }
  hdr[qcode::QH_compressed] = 'Z';
  hdr[qcode::QH_compressed + 1] = 0;
  if (fwrite(hdr, 1, sizeof hdr, out) != sizeof hdr) write_failed = true;
  if (fclose(out) != 0) write_failed = true;
  if (write_failed) {
    printf("Can't open/write the file: %s\n", tmp.c_str());
    return fail(nullptr);
  }

  // One gzip member after the header, at zlib's default level.
  gzFile gz = gzopen(tmp.c_str(), "ab");
  if (!gz) {
    printf("Error: can not open file!");
    return fail(nullptr);
  }
  char buf[65536];
  size_t n;
  bool gz_failed = false;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
    if (gzwrite(gz, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
      gz_failed = true;
      break;
    }
  }
  bool read_failed = ferror(in) != 0;
  if (gzclose(gz) != Z_OK) gz_failed = true;
  if (read_failed) {
    printf("Error occurs while reading!\n");
    return fail(nullptr);
  }
  if (gz_failed) {
    printf("Can't open/write the file: %s\n", tmp.c_str());
    return fail(nullptr);
  }
  fclose(in);

  // The compressed copy keeps the original's permissions and replaces it in
  // one step.
  struct stat st;
  if (stat(path, &st) == 0) chmod(tmp.c_str(), st.st_mode & 07777);
  if (platform::replace_file(tmp.c_str(), path) != 0) {
    fprintf(stderr, "can't rename compressed %s back to %s\n", tmp.c_str(), path);
    remove(tmp.c_str());
    return 1;
  }
  setexe(path);
  return 0;
}

}  // namespace linker
