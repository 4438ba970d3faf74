// binstamp's components on small files: the marker search, the capacity of
// a buffer, listing and stamping, and every failing read, write, seek and
// close reported.
#include "binstamp/stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/markers.h"
#include "tests/unit/support/scratch.h"

using namespace binstamp;

namespace {

// The markers as the programs carry them, read from their buffers, so that
// this file spells neither.
std::string pp() { return std::string(support::patchpath, support::MARKER_LEN); }
// The marker that a fresh stamp_state does not search for; the listing test uses a whole buffer of
// it to show that such a buffer counts as no match.
std::string vr() { return std::string(support::velroot, support::MARKER_LEN); }

std::string nuls(size_t n) { return std::string(n, '\0'); }
std::string rep(char c, size_t n) { return std::string(n, c); }
// A 1056-byte buffer: the marker, the text and NULs.
std::string buffer(const std::string &marker, const std::string &text = "") {
  // Marker and text together must fit in MARKER_BUFSIZE, because the unsigned subtraction below
  // would wrap and ask for a huge string. An 18-byte marker with 500 characters leaves 538 NULs.
  std::string b = marker + text;
  return b + nuls(static_cast<size_t>(support::MARKER_BUFSIZE) - b.size());
}

// Standard output and error of a run, kept in memory.
struct captured {
  // These four come before the streams because members are initialized in declaration order:
  // open_memstream keeps their addresses, and initializers that ran after it could wipe what it
  // had stored.
  char *out_buf = nullptr, *err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  FILE *out = open_memstream(&out_buf, &out_len);
  FILE *err = open_memstream(&err_buf, &err_len);
  // The state only borrows the streams. It still holds the pointers after this object has closed
  // them, so nothing may print through the state once the capture is gone.
  explicit captured(stamp_state &st) {
    st.out = out;
    st.err = err;
  }
  ~captured() {
    // Closing comes before freeing: fclose flushes, which may still move the memory and update the
    // pointer that free needs.
    fclose(out);
    fclose(err);
    free(out_buf);
    free(err_buf);
  }
  std::string stdout_text() {
    // The buffer pointer and length are only brought up to date by a flush or close, so reading
    // them without this could give old values. Using the length also keeps NULs in the output.
    fflush(out);
    return std::string(out_buf, out_len);
  }
  std::string stderr_text() {
    fflush(err);
    return std::string(err_buf, err_len);
  }
};

// The stream reads the string's own bytes, so the string must outlive it and stay unchanged; each
// caller keeps it in a named variable or table row. Read mode is what makes the const_cast
// harmless. No caller passes an empty string, a size that fmemopen may refuse.
FILE *memory_stream(const std::string &data) {
  return fmemopen(const_cast<char *>(data.data()), data.size(), "rb");
}

std::string read_file(const std::string &path) {
  // Binary mode and stream-buffer iterators keep each byte, blanks and NULs included. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &data) {
  // The temporary stream is destroyed at the end of the statement, so the data is flushed and the
  // file closed before the code under test opens it. Opening also truncates, which lets the table
  // tests reuse one path for every row.
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace

TEST(StampMarker, DefaultAndDWordMarkersAreTheBuffersOwn) {
  stamp_state st;
  EXPECT_EQ(st.marker, pp());
  EXPECT_EQ(marker_for("PatchVelrotHere"), vr());
  EXPECT_EQ(marker_for(default_word()), pp());
}

TEST(SeekMarker, FindsEveryOccurrence) {
  struct row {
    const char *name;
    std::string marker, data;
    std::vector<long> ends;  // positions just after each occurrence
  };
  const std::string p = pp();
  // The marker is 18 bytes, so two with one byte between end at 18 and 18 + 1 + 18 = 37. In the
  // rows with markers of their own, a mismatch must not throw away all that was read: looking for
  // %a%b-> in %a%a%b->, the search has %a% when it meets a instead of b, and the last two
  // characters are already the start of the real match, which ends at 2 + 6 = 8.
  const row rows[] = {
      {"at the start", p, p + "x", {18}},
      {"after other bytes", p, "ab" + p, {20}},
      {"twice", p, p + "q" + p, {18, 37}},
      {"back to back", p, p + p, {18, 36}},
      {"none", p, "nothing to see", {}},
      {"cut short at the end", p, "xx" + p.substr(0, 10), {}},
      {"first character doubled before it", p, "%%" + p, {20}},
      {"after bytes above 127 and NULs", p, std::string("\xff\x80\0", 3) + p, {21}},
      // The marker begins inside a partial match of itself.
      {"a%b in %a%a%b->", "%a%b->", "%a%a%b->", {8}},
      {"a%a%b in %a%a%a%b->", "%a%a%b->", "x%a%a%a%b->yy", {11}},
      {"a%a in %a%a%a->", "%a%a->", "%a%a%a->", {8}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    stamp_state st;
    st.set_marker(r.marker);
    FILE *f = memory_stream(r.data);
    ASSERT_NE(f, nullptr);
    std::vector<long> ends;
    // Each successful call leaves the stream just behind its match. That gives ftell the end
    // position, and it is where the next call goes on, so back to back markers are both found.
    int found;
    while ((found = seek_marker(st, f)) == 1) ends.push_back(ftell(f));
    // The loop stops at whatever is not 1, so this makes sure that it stopped for lack of another
    // match and not for some other result.
    EXPECT_EQ(found, 0);
    EXPECT_EQ(ends, r.ends);
    fclose(f);
  }
}

TEST(ProbeBuffer, CapacityKeepsATerminatorAndStopsAtOtherBytes) {
  struct row {
    const char *name;
    std::string behind;  // the bytes behind the marker, to the end of the file
    int capacity;
    std::string text;
  };
  // The capacity is the text's length plus the NULs directly behind it, less one for the
  // terminator, and at most 500: abc with three NULs gives 3 + 3 - 1 = 5, and ten NULs give 9. A
  // lone NUL gives 0, which is still a valid buffer for the empty text. WINDOW is the answer when
  // the text is over 500 characters or the file ends before a NUL.
  const row rows[] = {
      {"fresh buffer", nuls(1038), 500, ""},
      {"stamped", "abc" + nuls(1035), 500, "abc"},
      {"full", rep('x', 500) + nuls(538), 500, rep('x', 500)},
      {"501 characters", rep('x', 501) + nuls(537), WINDOW, ""},
      {"600 characters", rep('x', 600) + nuls(438), WINDOW, ""},
      {"three NULs then other bytes", "abc" + nuls(3) + "XYZ" + nuls(100), 5, "abc"},
      {"one NUL then other bytes", std::string("abc\0XYZ", 7) + nuls(100), 3, "abc"},
      {"ten NULs to the end", nuls(10), 9, ""},
      {"text and three NULs to the end", "ab" + nuls(3), 4, "ab"},
      {"one NUL to the end", nuls(1), 0, ""},
      {"text without a NUL to the end", "abc", WINDOW, ""},
      {"nothing to the end", "", WINDOW, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Two bytes in front put the probe's starting point at 2, so a probe that went back to the
    // start of the file instead of to where it began would be noticed.
    const std::string data = "hd" + r.behind;
    FILE *f = memory_stream(data);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, 2, SEEK_SET), 0);
    // Exactly the window's size, so that a read past it is caught.
    std::vector<char> window(WINDOW);
    EXPECT_EQ(probe_buffer(f, window.data()), r.capacity);
    // With a result of WINDOW the bytes may hold no NUL, and building a string from the bare
    // pointer could run off the end of the vector.
    if (r.capacity <= TEXT_MAX) {
      EXPECT_EQ(std::string(window.data()), r.text);
    }
    EXPECT_EQ(ftell(f), 2) << "the position is restored";
    // Reading on shows that the stream is still usable after a probe that reached the end of the
    // file. The cast matches getc, which returns bytes as unsigned char values; a plain char above
    // 127 could compare as negative.
    EXPECT_EQ(getc(f), r.behind.empty() ? EOF : static_cast<unsigned char>(r.behind[0]));
    fclose(f);
  }
}

TEST(ListMarkers, PrintsTheTextBehindEachMarker) {
  struct row {
    const char *name;
    std::string data;
    std::string out, err;
    // The expected st.error. The function itself returns 0 for every row, so a bad buffer or a
    // missing marker shows only here and in the text.
    int error;
  };
  const std::string p = pp();
  // Forty characters, as many as a listing shows of an unterminated text before the dots; the row
  // below holds them twice to show that the second forty are cut.
  const std::string digits = "0123456789012345678901234567890123456789";
  // The positions printed are those just behind the marker. In the second row that is 2 + 18 = 20,
  // and one buffer further 20 + 1056 = 1076. In the row with 600 characters the next marker ends
  // at 18 + 600 + 1 + 18 = 637, so the scan goes on after a bad buffer.
  const row rows[] = {
      {"fresh", buffer(p), "at byte 18:\t\n", "", 0},
      {"two, one stamped", "h\n" + buffer(p) + buffer(p, "/opt/velmar"),
       "at byte 20:\t\nat byte 1076:\t/opt/velmar\n", "", 0},
      {"unterminated", p + digits + digits + rep('x', 500),
       "at byte 18:\t" + digits + "...  [unterminated]\n", "", 1},
      {"unterminated at the end of the file", p + "abc", "at byte 18:\tabc...  [unterminated]\n",
       "", 1},
      {"unterminated, then a good buffer", p + rep('y', 600) + nuls(1) + buffer(p, "ok"),
       "at byte 18:\t" + rep('y', 40) + "...  [unterminated]\nat byte 637:\tok\n", "", 1},
      {"no marker", "nothing here", "", "flag pattern not found\n", 1},
      {"only the other marker", buffer(vr()), "", "flag pattern not found\n", 1},
  };
  testutil::scratch_dir dir;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = dir / "f";
    write_file(path, r.data);
    stamp_state st;
    captured cap(st);
    EXPECT_EQ(list_markers(st, path.c_str()), 0);
    EXPECT_EQ(cap.stdout_text(), r.out);
    EXPECT_EQ(cap.stderr_text(), r.err);
    EXPECT_EQ(st.error, r.error);
    // Listing must leave the file byte for byte as it was.
    EXPECT_EQ(read_file(path), r.data);
  }
}

TEST(PatchMarkers, StampsEveryBufferThatHoldsTheText) {
  struct row {
    const char *name;
    std::string data, text, after, err;
    int error;
  };
  const std::string p = pp();
  // Three characters and three NULs before XYZ: room for 3 + 3 - 1 = 5 characters, so 12345 fits
  // with one NUL left and 123456 is refused.
  const std::string gap = "abc" + nuls(3) + "XYZ" + nuls(3);
  // A refused buffer keeps its old bytes, sets the error and is left out of the count, while later
  // buffers are still stamped. A stamped one has NULs from the end of the new text to the end of
  // the old, so no tail of a longer path stays behind.
  const row rows[] = {
      {"500 characters", buffer(p), rep('L', 500), buffer(p, rep('L', 500)),
       "replaced 1 occurrence\n", 0},
      {"501 characters", buffer(p), rep('L', 501), buffer(p),
       "at byte 18: buffer only holds 500 characters\nreplaced 0 occurrences\n", 1},
      {"two buffers", "h\n" + buffer(p) + buffer(p, "old"), "new",
       "h\n" + buffer(p, "new") + buffer(p, "new"), "replaced 2 occurrences\n", 0},
      {"a shorter text leaves no trace", buffer(p, "/a/much/longer/old/path"), "/new",
       buffer(p, "/new"), "replaced 1 occurrence\n", 0},
      {"the empty text", buffer(p, "old"), "", buffer(p), "replaced 1 occurrence\n", 0},
      {"no marker", "nothing here", "x", "nothing here", "flag pattern not found\n", 1},
      {"unterminated", p + rep('x', 600), "x", p + rep('x', 600),
       "at byte 18: unterminated string\nreplaced 0 occurrences\n", 1},
      {"unterminated, then a good buffer", p + rep('y', 600) + nuls(1) + buffer(p), "ok",
       p + rep('y', 600) + nuls(1) + buffer(p, "ok"),
       "at byte 18: unterminated string\nreplaced 1 occurrence\n", 1},
      // Only the NULs right after the text count: XYZ is never overwritten.
      {"bytes behind the NULs kept", p + gap, "12345", p + "12345" + nuls(1) + "XYZ" + nuls(3),
       "replaced 1 occurrence\n", 0},
      {"bytes behind the NULs protect", p + gap, "123456", p + gap,
       "at byte 18: buffer only holds 5 characters\nreplaced 0 occurrences\n", 1},
      // Near the end of the file only the bytes there count.
      {"near the end", p + nuls(10), "123456789", p + "123456789" + nuls(1),
       "replaced 1 occurrence\n", 0},
      {"near the end, too long", p + nuls(10), "1234567890", p + nuls(10),
       "at byte 18: buffer only holds 9 characters\nreplaced 0 occurrences\n", 1},
      {"at the very end", "h" + p, "", "h" + p,
       "at byte 19: unterminated string\nreplaced 0 occurrences\n", 1},
  };
  testutil::scratch_dir dir;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = dir / "f";
    write_file(path, r.data);
    stamp_state st;
    captured cap(st);
    // The result is 0 even for rows that refuse a buffer or find no marker; -1 is what the failure
    // tests further down expect when the file cannot be opened, read, sought or written.
    EXPECT_EQ(patch_markers(st, path.c_str(), r.text.c_str()), 0);
    EXPECT_EQ(cap.stdout_text(), "");
    EXPECT_EQ(cap.stderr_text(), r.err);
    EXPECT_EQ(st.error, r.error);
    EXPECT_EQ(read_file(path), r.after);
  }
}

TEST(PatchMarkers, StampingTwiceEqualsStampingTheSecondTextOnce) {
  testutil::scratch_dir dir;
  const std::string data = "head" + buffer(pp()) + "mid" + buffer(pp(), "x") + "tail";
  std::string twice = dir / "twice", once = dir / "once";
  write_file(twice, data);
  write_file(once, data);
  // One state per run, each with its own count. Both files hold two buffers, so three runs make
  // the 6 checked at the end.
  stamp_state a, b, c;
  captured ca(a), cb(b), cc(c);
  // The longest text goes first, so that the second stamp has 495 old characters to clear. The
  // buffer must also still be seen as holding 500 characters when it is full.
  ASSERT_EQ(patch_markers(a, twice.c_str(), rep('L', 500).c_str()), 0);
  ASSERT_EQ(patch_markers(b, twice.c_str(), "short"), 0);
  ASSERT_EQ(patch_markers(c, once.c_str(), "short"), 0);
  EXPECT_EQ(read_file(twice), read_file(once));
  EXPECT_EQ(a.replaced + b.replaced + c.replaced, 6);
}

TEST(OpenFailures, ReportedWithTheFileName) {
  testutil::scratch_dir dir;
  std::string missing = dir / "nofile";
  std::string folder = dir.dir("adir");
  struct row {
    const char *name;
    std::string path;
    bool patch;
    std::string err;
  };
  const row rows[] = {
      {"missing, listing", missing, false, missing + ": No such file or directory\n"},
      {"missing, stamping", missing, true, missing + ": No such file or directory\n"},
      {"a directory, listing (the read fails)", folder, false, folder + ": Is a directory\n"},
      {"a directory, stamping (the open fails)", folder, true, folder + ": Is a directory\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    stamp_state st;
    captured cap(st);
    int rc = r.patch ? patch_markers(st, r.path.c_str(), "x") : list_markers(st, r.path.c_str());
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(st.error, 1);
    EXPECT_EQ(cap.stderr_text(), r.err);
    EXPECT_EQ(cap.stdout_text(), "");
  }
}

namespace {

// A stream over memory whose read, write, seek or close can be made to fail.
struct faulty {
  std::string data;
  long pos = 0;
  long fail_read_at = -1;  // a read from this position on fails
  bool fail_write = false, fail_seek = false, fail_close = false;
  // Only seeks that succeed are counted. With fail_seek set, -1 makes every seek fail, and a
  // number n lets the first n through.
  int seeks = 0, seeks_allowed = -1;  // seeks that succeed before fail_seek applies

  // The callbacks are static because fopencookie takes plain function pointers; the object comes
  // back as the cookie in the first argument.
  static ssize_t read(void *c, char *buf, size_t n) {
    auto *s = static_cast<faulty *>(c);
    if (s->fail_read_at >= 0 && s->pos >= s->fail_read_at) {
      errno = EIO;
      return -1;
    }
    // The position must not lie beyond the data, or this unsigned difference would wrap. At the
    // very end it is 0, and the resulting count of 0 tells stdio that the file has ended.
    size_t avail = s->data.size() - static_cast<size_t>(s->pos);
    // A read that starts before the failing position is cut short there, so the bytes in front are
    // still delivered. With fail_read_at at 5, the first read gives at most 5 bytes and the read
    // at position 5 fails.
    if (s->fail_read_at >= 0)
      avail = std::min(avail, static_cast<size_t>(s->fail_read_at - s->pos));
    n = std::min(n, avail);
    memcpy(buf, s->data.data() + s->pos, n);
    s->pos += static_cast<long>(n);
    return static_cast<ssize_t>(n);
  }
  static ssize_t write(void *c, const char *buf, size_t n) {
    auto *s = static_cast<faulty *>(c);
    if (s->fail_write) {
      errno = ENOSPC;
      return -1;
    }
    // Bytes inside the data are overwritten, and a write that passes the end lengthens it.
    s->data.replace(static_cast<size_t>(s->pos), n, buf, n);
    s->pos += static_cast<long>(n);
    return static_cast<ssize_t>(n);
  }
  static int seek(void *c, off64_t *off, int whence) {
    auto *s = static_cast<faulty *>(c);
    if (s->fail_seek && (s->seeks_allowed < 0 || s->seeks >= s->seeks_allowed)) {
      errno = ESPIPE;
      return -1;
    }
    s->seeks++;
    // Whatever the base, the result is counted from the start of the data and stored back through
    // the pointer, which is where stdio looks for the new position.
    long to = whence == SEEK_SET   ? *off
              : whence == SEEK_CUR ? s->pos + *off
                                   : static_cast<long>(s->data.size()) + *off;
    s->pos = to;
    *off = to;
    return 0;
  }
  static int close(void *c) {
    auto *s = static_cast<faulty *>(c);
    if (s->fail_close) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  // The stream keeps a pointer to this object, so the object must stay in place and outlive the
  // stream. Closing the stream does not free it.
  FILE *open(const char *mode) { return fopencookie(this, mode, {read, write, seek, close}); }
};

}  // namespace

TEST(IoFailures, EveryFailingCallIsReportedWithTheFileName) {
  // The marker takes bytes 1 to 18 here. A read failing at 5 therefore stops the search in the
  // middle of the marker, and one failing at 100 comes after the marker is complete, inside the
  // buffer's own bytes.
  const std::string file = "h" + buffer(pp());
  struct row {
    const char *name;
    bool patch;
    long fail_read_at;
    bool fail_write, fail_seek;
    int seeks_allowed;
    std::string err;
  };
  const row rows[] = {
      {"read before the marker, listing", false, 5, false, false, -1, "f: Input/output error\n"},
      {"read before the marker, stamping", true, 5, false, false, -1, "f: Input/output error\n"},
      {"read of the buffer, listing", false, 100, false, false, -1, "f: Input/output error\n"},
      {"read of the buffer, stamping", true, 100, false, false, -1, "f: Input/output error\n"},
      {"write", true, -1, true, false, -1, "f: No space left on device\n"},
      {"seek, listing", false, -1, false, true, 0, "f: Illegal seek\n"},
      {"seek, stamping", true, -1, false, true, 0, "f: Illegal seek\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    faulty src;
    src.data = file;
    src.fail_read_at = r.fail_read_at;
    src.fail_write = r.fail_write;
    src.fail_seek = r.fail_seek;
    src.seeks_allowed = r.seeks_allowed;
    FILE *f = src.open(r.patch ? "r+" : "r");
    ASSERT_NE(f, nullptr);
    stamp_state st;
    captured cap(st);
    int rc = r.patch ? patch_stream(st, f, "f", "/opt/velmar") : list_stream(st, f, "f");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(st.error, 1);
    // The failure is the last word: no listing line or summary follows it.
    EXPECT_EQ(cap.stderr_text(), r.err);
    EXPECT_EQ(cap.stdout_text(), "");
    // A failed write can leave bytes in the stream's buffer, and fclose would try to write them
    // again. The stream functions leave closing to their caller, so the test does it here, while
    // src still exists.
    src.fail_write = false;
    fclose(f);
  }
}

TEST(IoFailures, AFailingCloseIsReported) {
  faulty src;
  src.data = buffer(pp());
  src.fail_close = true;
  FILE *f = src.open("r+");
  ASSERT_NE(f, nullptr);
  stamp_state st;
  captured cap(st);
  // The message can only come from the close callback, so close_stream closes the stream itself
  // and f must not be closed again afterwards.
  EXPECT_EQ(close_stream(st, f, "f"), -1);
  EXPECT_EQ(st.error, 1);
  EXPECT_EQ(cap.stderr_text(), "f: Input/output error\n");
}
