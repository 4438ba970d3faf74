// Compression of large images: the prefix and header stay, byte 104 says
// "Z", and the body is one gzip member that inflates to the old body.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>

#include "qcode/qcode.h"
#include "tests/unit/linker/link_util.h"

using namespace linktest;

namespace {

// A program whose image is above 1,000,000 bytes: one long string literal.
std::string big_module(size_t n) {
  std::string code = "proc main\n\tcon\t0,010000," + std::to_string(n);
  char b[8];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, ",%03o", static_cast<unsigned>((i * 7 + i / 251) & 0xff));
    code += b;
  }
  code += "\n\tdeclend\n\tstr\t0\n\tpop\n\tpfail\n\tend\n";
  return ufile("version\tU12.1.00\nuid\tbig.u1-1-0\nimpl\tlocal\nglobal\t1\n\t0,000005,main,0\n",
               code);
}

link_run compress(const std::string &path) {
  return in_child([&] { return linker::file_comp(path.c_str()); });
}

std::string gunzip(const std::string &gz) {
  std::string out;
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef *>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

}  // namespace

TEST(Compress, LargeImage) {
  scratch s;
  std::string u = s.put("big.u", big_module(1100000));
  std::string out = s.path("big");
  // A long virtual-machine path makes a prefix line above 198 characters.
  std::string vm = "/" + std::string(230, 'd') + "/velmarkx";
  link_run r = run_link({u}, out, [&] { support::tarkxloc = const_cast<char *>(vm.c_str()); });
  ASSERT_EQ(r.status, 0) << r.err;
  std::string plain = slurp(out);
  ASSERT_GT(plain.size(), 1000000u);
  checked_image before = check_image(out);
  ASSERT_EQ(before.rr.status, 0);
  size_t hdr = before.img.header_at;

  link_run c = compress(out);
  EXPECT_EQ(c.status, 0) << c.err << c.out;
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.out, "");
  std::string packed = slurp(out);
  EXPECT_LT(packed.size(), plain.size());
  EXPECT_FALSE(exists(out + "~z"));

  // Prefix unchanged, header unchanged but for the flag.
  EXPECT_EQ(packed.substr(0, hdr), plain.substr(0, hdr));
  EXPECT_EQ(packed[hdr + 104], 'Z');
  EXPECT_EQ(packed[hdr + 105], 0);
  std::string h0 = plain.substr(hdr, 248), h1 = packed.substr(hdr, 248);
  h1[104] = 0;
  EXPECT_EQ(h0, h1);

  // The body inflates to exactly image_size bytes, equal to the old body.
  std::string body = gunzip(packed.substr(hdr + 248));
  EXPECT_EQ(static_cast<int64_t>(body.size()), before.img.h.image_size);
  EXPECT_TRUE(body == plain.substr(hdr + 248));

  // gzip itself reads the member.
  std::string gzfile = s.put("body.gz", packed.substr(hdr + 248));
  std::string cmd = "gzip -dc < '" + gzfile + "' > '" + s.path("body") + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_TRUE(slurp(s.path("body")) == plain.substr(hdr + 248));

  // The reader accepts it, and the image is executable.
  checked_image after = check_image(out);
  ASSERT_EQ(after.rr.status, 0) << after.rr.message;
  EXPECT_TRUE(after.img.body == before.img.body);
  EXPECT_TRUE(after.problems.empty());
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // Compressing again changes nothing.
  link_run again = compress(out);
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(slurp(out) == packed);
  EXPECT_FALSE(exists(out + "~z"));
}

TEST(Compress, Failures) {
  scratch s;
  std::string hello = s.put("hello.u", ufile(hello_globals(), hello_code()));
  ASSERT_EQ(run_link({hello}, s.path("hello")).status, 0);
  std::string image = slurp(s.path("hello"));
  size_t cut = image.find('\f') + 3;  // prefix with its NUL, no header

  struct {
    const char *name;
    std::string content;  // empty with missing: no file
    bool missing;
    const char *out, *err;
  } cases[] = {
      {"missing", "", true, "Can't open the file: @/x\n", ""},
      {"not an image", "just some text\n", false, "",
       "read error: gz compressor can't grok the qcode\n"},
      {"no form feed", "#!/bin/sh\nrem [executable Tark binary follows]\r\n   \n", false, "",
       "read error: gz compressor can't grok the qcode\n"},
      {"short header", image.substr(0, cut + 100), false, "",
       "gz compressor can't read the header, compression\n"},
  };
  for (auto &c : cases) {
    std::string path = s.path("x");
    unlink(path.c_str());
    if (!c.missing) s.put("x", c.content);
    link_run r = compress(path);
    EXPECT_EQ(r.status, 1) << c.name;
    auto strip = [&](std::string t) {
      for (size_t at; (at = t.find(s.dir)) != std::string::npos;) t.replace(at, s.dir.size(), "@");
      return t;
    };
    EXPECT_EQ(strip(r.out), c.out) << c.name;
    EXPECT_EQ(strip(r.err), c.err) << c.name;
    if (!c.missing) {
      EXPECT_TRUE(slurp(path) == c.content) << c.name;
    }
    EXPECT_FALSE(exists(path + "~z")) << c.name;
  }
}
