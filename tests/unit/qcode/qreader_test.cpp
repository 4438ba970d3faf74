// The reader's checks of an image: the sentinel, the prefix's end, the
// header, the section bounds and a compressed body; damaged images give the
// reader's messages, never a crash.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "qcode/qcode.h"
#include "qcode/qreader.h"
#include "tests/unit/linker/link_util.h"

using namespace linktest;

namespace {

// Links one small program the first time and keeps the image in a static, so the linker runs once
// for all the tests here. The result is a copy, which a test may damage freely. If the link leaves
// no output, the cached string stays empty and the next call links again.
std::string hello_image() {
  static std::string image;
  if (image.empty()) {
    scratch s;
    std::string u = s.put("hello.u", ufile(hello_globals(), hello_code()));
    EXPECT_EQ(run_link({u}, s.path("hello")).status, 0);
    image = slurp(s.path("hello"));
  }
  return image;
}

// Gives the reader the bytes under the name "prog", which comes back in the text of its version
// report. A test that looks only at the result leaves img null, and the decoded image goes into a
// local that is dropped.
qcode::qread_result read(const std::string &bytes, qcode::qimage *img = nullptr) {
  qcode::qimage local;
  return qcode::read_qcode(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                           "prog", img ? img : &local);
}

// The prefix ends with a form feed, a line feed and a NUL, so the header starts three bytes after
// the form feed. The damage cases rely on this: h - 2 is the line feed and h - 1 the NUL.
size_t header_at(const std::string &image) { return image.find('\f') + 3; }

// Overwrites eight bytes in place with put64's encoding, so nothing behind them moves. The string
// must reach at least to at + 8.
void set64(std::string &s, size_t at, int64_t v) {
  unsigned char b[8];
  qcode::put64(b, v);
  memcpy(&s[at], b, 8);
}

}  // namespace

TEST(ImageReader, GoodImage) {
  std::string img = hello_image();
  qcode::qimage q;
  qcode::qread_result r = read(img, &q);
  EXPECT_EQ(r.status, qcode::QR_OK) << r.message;
  EXPECT_EQ(q.header_at, header_at(img));
  // In an uncompressed image the bytes behind the header are the body itself, so their number must
  // equal the size the header states.
  EXPECT_EQ(static_cast<int64_t>(q.body.size()), q.h.image_size);
}

TEST(ImageReader, DamagedImages) {
  const std::string good = hello_image();
  const size_t h = header_at(good);
  // Points at the line feed before the sentinel. The sentinel's text has 36 characters, so its CR
  // is at sent + 37, its line feed at sent + 38, and sent + 39 is the first byte after the line.
  const size_t sent = good.find("\nrem [");
  // Each case damages one spot. Offsets count from the header start h: the image size is at 0, the
  // 16 version characters at 88 to 103, the compression flag at 104 with a NUL behind it, the
  // field index width at 218, the field count at 224 and the field index offset at 232. The
  // overflow case stores INT64_MAX / 2 + 1, which is 2^62; doubled it is 2^63, one more than an
  // int64_t holds.
  struct {
    const char *name;
    std::function<void(std::string &)> damage;
    int status;
    const char *message;
  } cases[] = {
      {"no sentinel", [&](std::string &s) { s[sent + 1] = 'R'; }, qcode::QR_NO_HEADER,
       "can't read interpreter file header"},
      {"sentinel without CR", [&](std::string &s) { s[sent + 37] = ' '; }, qcode::QR_NO_HEADER,
       "can't read interpreter file header"},
      {"unexpected chars", [&](std::string &s) { s[sent + 39] = 'x'; }, qcode::QR_BAD_PREFIX,
       "bad file format (unexpected chars) after sentinel string"},
      {"missing newline", [&](std::string &s) { s[h - 2] = ' '; }, qcode::QR_BAD_PREFIX,
       "bad file format (missing newline) after sentinel string"},
      {"missing NUL", [&](std::string &s) { s[h - 1] = 'x'; }, qcode::QR_BAD_PREFIX,
       "bad file format (missing NUL) after sentinel string"},
      {"short header", [&](std::string &s) { s.resize(h + 100); }, qcode::QR_NO_HEADER,
       "can't read interpreter file header"},
      {"version", [&](std::string &s) { s[h + 88 + 5] = '9'; }, qcode::QR_VERSION, "cannot run"},
      {"compressed flag", [&](std::string &s) { s[h + 104] = 'Y'; }, qcode::QR_VERSION,
       "cannot run"},
      {"Z without NUL", [&](std::string &s) { s[h + 104] = 'Z', s[h + 105] = 'x'; },
       qcode::QR_VERSION, "cannot run"},
      {"zero size", [&](std::string &s) { set64(s, h, 0); }, qcode::QR_DAMAGED,
       "bad qcode file: damaged header"},
      {"negative records", [&](std::string &s) { set64(s, h + 16, -8); }, qcode::QR_DAMAGED,
       "bad qcode file: damaged header"},
      {"offsets out of order", [&](std::string &s) { set64(s, h + 40, 1 << 20); },
       qcode::QR_DAMAGED, "bad qcode file: damaged header"},
      {"body shorter than the header says", [&](std::string &s) { s.resize(s.size() - 1); },
       qcode::QR_DAMAGED, "bad qcode file: damaged header"},
      {"field index far beyond the image",
       [&](std::string &s) { set64(s, h + 232, int64_t{1} << 62); }, qcode::QR_DAMAGED,
       "bad qcode file: damaged header"},
      {"field index before the records", [&](std::string &s) { set64(s, h + 232, -8); },
       qcode::QR_DAMAGED, "bad qcode file: damaged header"},
      {"more fields than the index holds", [&](std::string &s) { set64(s, h + 224, 1); },
       qcode::QR_DAMAGED, "bad qcode file: damaged header"},
      {"a field count whose index would overflow",
       [&](std::string &s) { set64(s, h + 224, INT64_MAX / 2 + 1); }, qcode::QR_DAMAGED,
       "bad qcode file: damaged header"},
      {"negative field count", [&](std::string &s) { set64(s, h + 224, -1); }, qcode::QR_DAMAGED,
       "bad qcode file: damaged header"},
      {"field index width 3", [&](std::string &s) { s[h + 218] = 3; }, qcode::QR_DAMAGED,
       "bad qcode file: damaged header"},
  };
  for (auto &c : cases) {
    // A fresh copy for every case, so that no damage carries over into the next one.
    std::string s = good;
    c.damage(s);
    qcode::qread_result r = read(s);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
}

TEST(ImageReader, OlderVersionIsAccepted) {
  std::string s = hello_image();
  // The replacement has the same 16 characters as the field, so the compression flag right behind
  // it is untouched. Only the number after "V." differs from the expected version, 30 instead of
  // 31, and that is no mismatch.
  memcpy(&s[header_at(s) + 88], "Q12.V.30FT/32/64", 16);
  EXPECT_EQ(read(s).status, qcode::QR_OK);
}

TEST(ImageReader, VersionMismatchLines) {
  std::string s = hello_image();
  // Only the first five characters change, so the report must show the rest of the old field too:
  // "Q11.X" followed by ".31FT/32/64".
  memcpy(&s[header_at(s) + 88], "Q11.X", 5);
  qcode::qread_result r = read(s);
  ASSERT_EQ(r.status, qcode::QR_VERSION);
  EXPECT_EQ(r.report,
            "qcode version mismatch in prog\n\tqcode version: Q11.X.31FT/32/64\n\texpected "
            "version: Q12.V.31FT/32/64\n");
}

TEST(ImageReader, FirstSentinelAfterALineFeedCounts) {
  std::string good = hello_image();
  size_t h = header_at(good);
  // A sentinel not preceded by a line feed, and one without its CR, come first.
  std::string s =
      "#x rem [executable Tark binary follows]\r\n\nrem [executable Tark binary follows] \n" +
      good.substr(good.find('\n') + 1);
  qcode::qimage q;
  EXPECT_EQ(read(s, &q).status, qcode::QR_OK);
  // The expected body is cut from the good image with its own offset h, because the decoy lines in
  // s shift everything behind them.
  EXPECT_EQ(q.body, std::vector<unsigned char>(good.begin() + h + 248, good.end()));
}

TEST(ImageReader, CompressedBodyMustInflateToImageSize) {
  std::string good = hello_image();
  size_t h = header_at(good);
  std::string body = good.substr(h + 248);
  // Compress the body into a gzip member.
  z_stream zs{};
  // Window bits of 15 + 16 make zlib write a gzip header and trailer instead of its own format.
  ASSERT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound gives room for the worst case, so the single deflate call with Z_FINISH below can
  // end the stream; total_out then trims the buffer to what was written.
  std::string gz(deflateBound(&zs, body.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef *>(body.data());
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef *>(gz.data());
  zs.avail_out = static_cast<uInt>(gz.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  gz.resize(zs.total_out);
  deflateEnd(&zs);
  std::string packed = good.substr(0, h + 248) + gz;
  // Only the body is compressed; prefix and header stay plain. The byte after the flag must be NUL
  // and already is, and the size in the header stays that of the inflated body.
  packed[h + 104] = 'Z';
  qcode::qimage q;
  EXPECT_EQ(read(packed, &q).status, qcode::QR_OK);
  EXPECT_EQ(q.body, std::vector<unsigned char>(body.begin(), body.end()));

  // A header that claims more, a stream cut short, garbage.
  std::string more = packed;
  set64(more, h, static_cast<int64_t>(body.size()) + 10);
  qcode::qread_result r = read(more);
  EXPECT_EQ(r.status, qcode::QR_SHORT_CODE);
  EXPECT_EQ(r.message, "bad qcode file");
  EXPECT_EQ(r.report, "Tried to read " + std::to_string(body.size() + 10) + " bytes of code, got " +
                          std::to_string(body.size()) + "\n");
  std::string huge = packed;
  // A claim of 2^50 bytes must end in the same status as the modest one, not in an exception from
  // an attempt to reserve that much.
  set64(huge, h, int64_t(1) << 50);
  EXPECT_EQ(read(huge).status, qcode::QR_SHORT_CODE);
  // The cuts run from no compressed byte to one byte missing. The last eight bytes of a gzip
  // member are its checksum and length, so a stream that lacks only part of these must be refused
  // too.
  for (size_t len = h + 248; len < packed.size(); ++len)
    EXPECT_EQ(read(packed.substr(0, len)).status, qcode::QR_SHORT_CODE) << len;
  std::string junk = good.substr(0, h + 248) + std::string(100, 'j');
  junk[h + 104] = 'Z';
  EXPECT_EQ(read(junk).status, qcode::QR_SHORT_CODE);
}

// Tries every proper prefix of the image, the empty one included. The status depends on where the
// cut falls, so the test asks only for some failure with a message.
TEST(ImageReader, ImageCutAtEveryLength) {
  std::string good = hello_image();
  for (size_t len = 0; len < good.size(); ++len) {
    qcode::qread_result r = read(good.substr(0, len));
    EXPECT_NE(r.status, qcode::QR_OK) << len;
    EXPECT_FALSE(r.message.empty()) << len;
  }
}
