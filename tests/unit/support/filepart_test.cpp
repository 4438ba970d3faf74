// Splitting, building and comparing file names; the canonical form.
#include "support/filepart.h"

#include <gtest/gtest.h>

#include <string>

using namespace support;

// The directory runs through the last slash and the extension starts at the last period after it,
// so "/src/prog.old.trk" splits into "/src/", "prog.old" and ".trk", while the period in
// "dir.d/file" starts no extension. A missing part is an empty string, not null.
TEST(Fparse, Table) {
  struct {
    const char *path, *dir, *name, *ext;
  } cases[] = {
      {"/src/prog.old.trk", "/src/", "prog.old", ".trk"},
      {".profile", "", "", ".profile"},
      {"noext", "", "noext", ""},
      {"dir.d/file", "dir.d/", "file", ""},
      {"a/b/", "a/b/", "", ""},
      {"/x", "/", "x", ""},
      {"", "", "", ""},
      {"a:b.trk", "", "a:b", ".trk"},    // ":" is part of a Linux name
      {"c\\d.trk", "", "c\\d", ".trk"},  // so is "\\"
      {"rel/x.", "rel/", "x", "."},
  };
  for (auto &c : cases) {
    fileparts *fp = fparse(c.path);
    EXPECT_STREQ(fp->dir, c.dir) << c.path;
    EXPECT_STREQ(fp->name, c.name) << c.path;
    EXPECT_STREQ(fp->ext, c.ext) << c.path;
  }
  // This compares pointers, not text: "keep/here" is nine characters, so the extension must be the
  // period at p + 9. The path therefore has to outlive the use of ext.
  const char *p = "keep/here.u";
  EXPECT_EQ(fparse(p)->ext, p + 9);  // the extension points into the path
}

TEST(Fparse, LongPathsAndEarlierRecords) {
  fileparts *first = fparse("short/one.trk");
  // The directory pointer is saved before the second call, so the last check reads the old text
  // even if that call refills the record itself.
  char *olddir = first->dir;
  std::string longpath = std::string(3000, 'd') + "/" + std::string(3000, 'n') + ".trk";
  fileparts *fp = fparse(longpath.c_str());
  EXPECT_EQ(std::string(fp->dir), std::string(3000, 'd') + "/");
  EXPECT_EQ(std::string(fp->name), std::string(3000, 'n'));
  EXPECT_STREQ(fp->ext, ".trk");
  // The earlier record is out of date but still readable memory.
  EXPECT_STREQ(olddir, "short/");
}

// Null and empty differ: a null dir or ext keeps that part of the name, an empty one removes it,
// and other text replaces it. So "dir/x.trk" with ".u" becomes "x.u" under an empty dir, but "y"
// with ".u1" under a null dir becomes "y.u1".
TEST(Makename, Table) {
  struct {
    const char *dir, *name, *ext, *out;
  } cases[] = {
      {"", "dir/x.trk", ".u", "x.u"},
      {nullptr, "dir/x.trk", "", "dir/x"},
      {nullptr, "dir/x.trk", nullptr, "dir/x.trk"},
      {"out/", "dir/x.trk", nullptr, "out/x.trk"},
      {nullptr, "y", ".u1", "y.u1"},
      {"/lib/", ".profile", nullptr, "/lib/.profile"},
  };
  char dest[1024];
  for (auto &c : cases) {
    EXPECT_EQ(makename(dest, c.dir, c.name, c.ext), dest);
    EXPECT_STREQ(dest, c.out) << c.name;
  }
}

TEST(Makename, PartsMayAliasTheResultOrTheRecord) {
  // Here the name is also the destination, so it has to be taken apart before the result is
  // written over it. The second call passes parts of an fparse record, which must stay intact
  // until they are copied.
  char dest[1024] = "d/y.trk";
  makename(dest, nullptr, dest, ".u");
  EXPECT_STREQ(dest, "d/y.u");
  fileparts *fp = fparse("other/dir/z.trk");
  char out[1024];
  makename(out, fp->dir, "w.u2", fp->ext);
  EXPECT_STREQ(out, "other/dir/w.trk");
}

TEST(MakenameDeath, TooLongForTheBuffer) {
  char dest[1024];
  // A name of 1022 characters needs 1023 bytes with its terminator and fits. The next name has
  // 1020 characters plus 4 for ".trk", which makes 1025 bytes with the terminator and ends the
  // run.
  std::string ok(1022, 'n');
  makename(dest, nullptr, ok.c_str(), nullptr);
  EXPECT_EQ(std::string(dest), ok);
  std::string longer(1020, 'n');
  EXPECT_EXIT(makename(dest, "", longer.c_str(), ".trk"), testing::ExitedWithCode(1),
              "^file name too long\n$");
  std::string huge(5000, 'h');
  EXPECT_EXIT(makename(dest, nullptr, huge.c_str(), nullptr), testing::ExitedWithCode(1),
              "^file name too long\n$");
}

TEST(Smatch, Table) {
  EXPECT_EQ(smatch("ABC.TRK", "abc.trk"), 1);
  EXPECT_EQ(smatch(".U", ".u"), 1);
  EXPECT_EQ(smatch("", ""), 1);
  EXPECT_EQ(smatch("abc", "abcd"), 0);
  EXPECT_EQ(smatch("abcd", "abc"), 0);
  EXPECT_EQ(smatch(".trk", ".trx"), 0);
}

TEST(Canonize, Table) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"/a/./b/../c/", "/a/c"},
      {"a/../..", ".."},
      {"./", "."},
      {".", "."},
      {"a/..", "."},
      {"//server/share/x/..", "//server/share"},
      {"a//b///c", "a/b/c"},
      {"../../a", "../../a"},
      {"a/b/../../..", ".."},
      {"x/../../y/./z/..", "../y"},
      {"/", "/"},
      {"/..", "/.."},
      {"/v/bin/tarkt/../velmarkx", "/v/bin/velmarkx"},
      {"/v/bin/tarkt/../../qlib/lib", "/v/qlib/lib"},
      {"a\\b/./c", "a\\b/c"},
      {"...", "..."},
      {"a/.hidden/..x", "a/.hidden/..x"},
      {"", ""},
  };
  for (auto &c : cases) {
    // The name is edited in place, so the literal is copied into a writable buffer first. Reading
    // back through c_str() stops at the first null, so a shortened name compares correctly
    // although the string keeps its old size.
    std::string buf = c.in;
    buf.push_back('\0');
    canonize(buf.data());
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
  }
}
