// The shared line reader and the low-level read of the file layer, on file
// blocks over real streams: C streams (translated and not), gzip streams,
// reading pipes (closed at their end) and the raw read past the stream.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/unit/vm/values/vmfixture.h"
#include "vm/io/fileio.h"
#include "vm/values/cnv.h"

namespace {

class FileLines : public VmTest {
 protected:
  std::string dir;
  void SetUp() override {
    VmTest::SetUp();
    char tmpl[] = "/tmp/velmar-io-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
    VmTest::TearDown();
  }
  std::string make(const std::string &name, const std::string &bytes) {
    std::string p = dir + "/" + name;
    FILE *f = fopen(p.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return p;
  }
  descrip file(void *handle, word status) {
    descrip name = mk_str(const_cast<char *>("t"), 1);
    b_fileblk *f = new_file(handle, status, &name);
    EXPECT_NE(f, nullptr);
    return mk_blk(D_File, reinterpret_cast<union block *>(f));
  }
  // Every line the reader gives until its end.
  std::vector<std::string> lines(descrip &d) {
    std::vector<std::string> out;
    for (;;) {
      vmio::bytes b;
      int err = -1;
      vmio::line_rc rc = vmio::read_line(&d, b, &err);
      if (rc != vmio::LR_Line) {
        EXPECT_EQ(rc, vmio::LR_End);
        EXPECT_EQ(err, 0);
        return out;
      }
      out.emplace_back(b.p ? b.p : "", b.n);
    }
  }
};

using V = std::vector<std::string>;

TEST_F(FileLines, StreamsTranslatedAndNot) {
  std::string long_line(513, 'q');
  struct {
    std::string bytes;
    V translated, untranslated;
  } cases[] = {
      {"a\nb\n", {"a", "b"}, {"a", "b"}},
      {"a\nlast", {"a", "last"}, {"a", "last"}},
      {"a\r\nb\rc\n", {"a", "b", "c"}, {"a\r", "b\rc"}},
      {"\n\r\n", {"", ""}, {"", "\r"}},
      {"x\r", {"x"}, {"x\r"}},
      {long_line + "\n" + std::string(512, 'p'),
       {long_line, std::string(512, 'p')},
       {long_line, std::string(512, 'p')}},
      {"", {}, {}},
  };
  for (auto &c : cases) {
    std::string p = make("s", c.bytes);
    for (bool untrans : {false, true}) {
      FILE *fp = fopen(p.c_str(), "r");
      descrip d = file(fp, FS_READ | (untrans ? word(FS_UNTRANS) : word(0)));
      EXPECT_EQ(lines(d), untrans ? c.untranslated : c.translated)
          << testing::PrintToString(c.bytes);
      fclose(fp);
    }
  }
}

// gzip lines: a newline ends a line, a carriage return is data, a line
// longer than the 512-byte pieces comes whole.
TEST_F(FileLines, GzipLines) {
  std::string p = dir + "/g.gz";
  std::string big(1500, 'z');
  gzFile w = gzopen(p.c_str(), "w");
  std::string text = "one\r\n" + big + "\n\nlast";
  gzwrite(w, text.data(), static_cast<unsigned>(text.size()));
  gzclose(w);
  gzFile r = gzopen(p.c_str(), "r");
  descrip d = file(r, FS_READ | FS_GZIP);
  EXPECT_EQ(lines(d), (V{"one\r", big, "", "last"}));
  gzclose(r);
}

// The block reader of compressed images: whole items until the end.
TEST_F(FileLines, GzReadlongReadsWholeItems) {
  std::string p = dir + "/b.gz";
  std::string data(3 * 1000 * 1000 + 5, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  gzFile w = gzopen(p.c_str(), "w");
  gzwrite(w, data.data(), static_cast<unsigned>(data.size()));
  gzclose(w);
  gzFile r = gzopen(p.c_str(), "r");
  std::string back(data.size() + 100, 'x');
  EXPECT_EQ(gz_readlong(back.data(), 10, 400000, r), 300000u) << "whole items only";
  EXPECT_EQ(back.substr(0, 3000000), data.substr(0, 3000000));
  gzclose(r);
}

// A reading pipe is waited for once its output ends and reads as closed
// from then on; the last line is still given.
TEST_F(FileLines, ReadingPipeClosesAtItsEnd) {
  for (const char *cmd : {"printf 'a\\nb'", "printf 'a\\nb\\n'"}) {
    FILE *fp = platform::pipe_open(cmd, false);
    ASSERT_NE(fp, nullptr);
    descrip d = file(fp, FS_PIPE | FS_READ);
    EXPECT_EQ(lines(d), (V{"a", "b"})) << cmd;
    EXPECT_EQ(d.vword.bptr->file.status, word(FS_PIPE)) << cmd;
    EXPECT_EQ(d.vword.bptr->file.fd.ptr, nullptr) << cmd;
  }
}

// The raw read: n bytes at most, or all there is now; the end fails; a
// folder has no descriptor (174 pending).
TEST_F(FileLines, RawRead) {
  std::string p = make("r", "0123456789");
  FILE *fp = fopen(p.c_str(), "r");
  descrip d = file(fp, FS_READ);
  descrip out;
  ASSERT_EQ(vmio::raw_read(&d, 4, &out), 1);
  EXPECT_EQ(std::string(str_loc(out), str_len(out)), "0123");
  ASSERT_EQ(vmio::raw_read(&d, 0, &out), 1);
  EXPECT_EQ(std::string(str_loc(out), str_len(out)), "456789");
  EXPECT_EQ(vmio::raw_read(&d, 0, &out), 0);
  EXPECT_EQ(vmio::raw_read(&d, 3, &out), 0);
  fclose(fp);
  descrip none = file(nullptr, FS_READ | FS_DIR);
  EXPECT_EQ(vmio::raw_read(&none, 0, &out), -1);
}

}  // namespace
