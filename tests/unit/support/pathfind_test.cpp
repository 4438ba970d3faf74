// Searches: search lists, PATH, the running program, the installation root.
#include "support/pathfind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "scratch.h"
#include "support/fatal.h"
#include "support/filepart.h"
#include "support/markers.h"

using namespace support;
using testutil::cwd_guard;
using testutil::env_guard;
using testutil::scratch_dir;

TEST(Pathfind, BlankSeparatedListTriesEveryDirectory) {
  scratch_dir t;
  t.dir("d1");
  std::string want = t.file("d2/lib.u", "ucode");
  char dest[1024];
  std::string list = t / "d1" + " " + t / "d2";
  // The suffix is appended to the name, so "lib" with ".u" is looked for as lib.u in d1, which is
  // empty, and then in d2. Success is answered by returning dest itself.
  ASSERT_EQ(pathfind(dest, list.c_str(), "lib", ".u"), dest);
  EXPECT_EQ(std::string(dest), want);
  // The same with colons, and with a trailing "/" already on the entry.
  list = t / "d1" + ":" + t / "d2/";
  ASSERT_EQ(pathfind(dest, list.c_str(), "lib.u", nullptr), dest);
  EXPECT_EQ(std::string(dest), want);
  // The name's own directory is replaced by the entry's.
  ASSERT_EQ(pathfind(dest, list.c_str(), "elsewhere/lib.u1", ".u"), dest);
  EXPECT_EQ(std::string(dest), want);
  // A miss is answered with null, not with an empty dest.
  EXPECT_EQ(pathfind(dest, list.c_str(), "nosuch", ".u"), nullptr);
}

TEST(Pathfind, QuotedEntriesAndSemicolonLists) {
  scratch_dir t;
  std::string want = t.file("with blank/inc.trk");
  char dest[1024];
  // A quoted entry holding a blank is not split.
  std::string list = t / "none \"" + t / "with blank" + "\"";
  // The blank before the quote ends the first entry; the blank inside the quotes belongs to the
  // second one.
  ASSERT_EQ(pathfind(dest, list.c_str(), "inc", ".trk"), dest);
  EXPECT_EQ(std::string(dest), want);
  // Semicolons, colons and blanks all separate, so an unquoted name with a
  // blank is two wrong entries, whatever else the list holds.
  list = t / "none;" + t / "with blank";
  EXPECT_EQ(pathfind(dest, list.c_str(), "inc.trk", nullptr), nullptr);
  // Pins the separator set, which the lists in these tests and the values joined by libpath depend
  // on.
  EXPECT_STREQ(vetted_PathSep, " ;:");
  // The closing quote is followed directly by a semicolon, and a further entry comes after it, so
  // the quote has to end exactly where it closes.
  list = t / "none;\"" + t / "with blank\";" + t / "other";
  ASSERT_EQ(pathfind(dest, list.c_str(), "inc.trk", nullptr), dest);
  EXPECT_EQ(std::string(dest), want);
  // A quote left open runs to the end of the list.
  list = "\"" + t / "with blank";
  EXPECT_EQ(pathfind(dest, list.c_str(), "inc.trk", nullptr), dest);
}

TEST(Pathfind, NameAsGivenFirstAndDirectoriesAreNotFiles) {
  scratch_dir t;
  std::string here = t.file("local.u");
  t.dir("d/lib.u");  // a directory with the file's name
  std::string want = t.file("e/lib.u");
  char dest[1024];
  // With no list only the name as given is tried. The absolute path is found; the bare "local.u"
  // below is not, because the file lies in the scratch directory and the test has not changed into
  // it.
  ASSERT_EQ(pathfind(dest, nullptr, here.c_str(), nullptr), dest);
  EXPECT_EQ(std::string(dest), here);
  EXPECT_EQ(pathfind(dest, nullptr, "local.u", nullptr), nullptr);
  // d comes first and does hold the name, but as a directory, so the search has to go on to e.
  std::string list = t / "d" + ";" + t / "e";
  ASSERT_EQ(pathfind(dest, list.c_str(), "lib.u", nullptr), dest);
  EXPECT_EQ(std::string(dest), want);
}

TEST(Pathfind, OverLongEntriesAreSkipped) {
  scratch_dir t;
  std::string want = t.file("ok/f.u");
  // 1101 characters cannot fit the 1024 bytes of dest, so this entry has to be dropped before
  // anything is copied, and the next one still tried.
  std::string longdir = "/" + std::string(1100, 'L');
  char dest[1024];
  std::string list = longdir + ";" + t / "ok";
  ASSERT_EQ(pathfind(dest, list.c_str(), "f", ".u"), dest);
  EXPECT_EQ(std::string(dest), want);
}

TEST(PathFindUpper, CurrentDirectoryThenPath) {
  scratch_dir t;
  t.file("cwd/prog.q");
  t.dir("cwd/sub");
  std::string onpath = t.file("bin2/tool");
  t.dir("bin1/tool");  // a directory on PATH does not count
  env_guard path("PATH");
  // The double colon leaves an empty entry between the two directories; the search has to get past
  // both it and the directory bin1/tool to reach bin2.
  path.set(t / "bin1" + "::" + t / "bin2");
  cwd_guard in(t / "cwd");
  char dest[4096];
  ASSERT_EQ(pathFind("prog.q", dest, sizeof dest), 1);
  // The answer for a name in the current directory is its full path, not the bare name.
  EXPECT_EQ(std::string(dest), t / "cwd/prog.q");
  ASSERT_EQ(pathFind("sub", dest, sizeof dest), 1);  // a directory here counts
  EXPECT_EQ(std::string(dest), t / "cwd/sub");
  ASSERT_EQ(pathFind("tool", dest, sizeof dest), 1);
  EXPECT_EQ(std::string(dest), onpath);
  ASSERT_EQ(pathFind(onpath.c_str(), dest, sizeof dest), 1);
  EXPECT_EQ(std::string(dest), onpath);

  // On failure dest is emptied, so the previous result, still in the buffer from the calls above,
  // cannot be taken for a new one.
  EXPECT_EQ(pathFind("absent", dest, sizeof dest), 0);
  EXPECT_STREQ(dest, "");
  EXPECT_EQ(pathFind((t / "absent").c_str(), dest, sizeof dest), 0);
  EXPECT_STREQ(dest, "");
  // A destination too small answers 0 and stays empty.
  char tiny[8] = "junk";
  EXPECT_EQ(pathFind(onpath.c_str(), tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(pathFind("tool", tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
  // With size 0 there is no room even for the terminating NUL, so nothing may be written.
  EXPECT_EQ(pathFind("tool", dest, 0), 0);
}

TEST(PathFindUpper, EmptyPathUsesTheSystemDefault) {
  scratch_dir t;
  env_guard path("PATH");
  // Unlike findonpath, which takes an empty PATH as ".", pathFind falls back to the system's own
  // list. The current directory is an empty scratch directory, so sh can only come from that list.
  path.set("");
  cwd_guard in(t.path());
  char dest[4096];
  ASSERT_EQ(pathFind("sh", dest, sizeof dest), 1);
  EXPECT_EQ(std::string(fparse(dest)->name), "sh");
  EXPECT_EQ(dest[0], '/');
}

TEST(Findonpath, SecondDirectoryAndEmptyEntries) {
  scratch_dir t;
  t.dir("first");
  std::string want = t.file("second/tool");
  env_guard path("PATH");
  path.set(t / "first" + ":" + t / "second");
  char dest[4096];
  // On success the buffer is returned; on failure null is returned and the buffer is emptied.
  ASSERT_EQ(findonpath("tool", dest, sizeof dest), dest);
  EXPECT_EQ(std::string(dest), want);
  EXPECT_EQ(findonpath("nosuch", dest, sizeof dest), nullptr);
  EXPECT_STREQ(dest, "");

  // An empty entry, an empty PATH and an unset PATH all mean ".".
  cwd_guard in(t / "second");
  // The trailing colon makes an empty last entry. The test stands in the directory that holds the
  // tool, so the relative answer "./tool" proves that the entry was read as ".".
  path.set(t / "first" + ":");
  ASSERT_NE(findonpath("tool", dest, sizeof dest), nullptr);
  EXPECT_STREQ(dest, "./tool");
  path.set("");
  ASSERT_NE(findonpath("tool", dest, sizeof dest), nullptr);
  EXPECT_STREQ(dest, "./tool");
  path.unset();
  ASSERT_NE(findonpath("tool", dest, sizeof dest), nullptr);
  EXPECT_STREQ(dest, "./tool");

  // A directory too long for dest is passed over, not the end of the search.
  path.set(std::string(5000, 'x') + ":" + t / "second");
  ASSERT_NE(findonpath("tool", dest, sizeof dest), nullptr);
  EXPECT_EQ(std::string(dest), want);
}

TEST(Findexe, AbsoluteCanonicalPaths) {
  scratch_dir t;
  std::string tool = t.file("bin/tool");
  env_guard path("PATH");
  path.set(t / "bin");
  cwd_guard in(t.path());
  char dest[4096];
  ASSERT_EQ(findexe("tool", dest, sizeof dest), dest);
  EXPECT_EQ(std::string(dest), tool);
  // A name with a slash is taken relative to the current directory rather than searched on PATH,
  // and "bin/.." cancels out, leaving the same path as above.
  ASSERT_EQ(findexe("./bin/../bin/tool", dest, sizeof dest), dest);
  EXPECT_EQ(std::string(dest), tool);
  // Not found on PATH: the name in the current directory.
  ASSERT_EQ(findexe("ghost", dest, sizeof dest), dest);
  EXPECT_EQ(std::string(dest), t / "ghost");
  // The path is tidied whether or not it exists: "." disappears and "b/.." cancels, which leaves
  // /a/c.
  ASSERT_EQ(findexe("/a/./b/../c", dest, sizeof dest), dest);
  EXPECT_STREQ(dest, "/a/c");
  EXPECT_EQ(findexe(nullptr, dest, sizeof dest), nullptr);
  // Eight characters need nine bytes with the NUL, one more than the size given.
  EXPECT_EQ(findexe("abcdefgh", dest, 8), nullptr);
  // The current directory does not fit in front.
  char small[12];
  EXPECT_EQ(findexe("bin/tool", small, sizeof small), nullptr);
}

TEST(PathOpen, OpensExistingFilesOnly) {
  scratch_dir t;
  std::string f = t.file("bin/data.txt", "contents");
  env_guard path("PATH");
  path.set(t / "bin");
  int fd = pathOpenHandle("data.txt", "r");
  ASSERT_GE(fd, 0);
  // The descriptor must not leak into programs started later, so it is opened close-on-exec.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  char buf[16] = {};
  // One byte is held back so that the zeroed buffer stays terminated; the file's text is eight
  // bytes long.
  EXPECT_EQ(read(fd, buf, sizeof buf - 1), 8);
  EXPECT_STREQ(buf, "contents");
  close(fd);

  EXPECT_EQ(pathOpenHandle("nosuch.txt", "r"), -1);
  EXPECT_EQ(pathOpenHandle((t / "new.txt").c_str(), "w"), -1);  // never created
  EXPECT_FALSE(std::filesystem::exists(t / "new.txt"));
  fd = pathOpenHandle(f.c_str(), "wb");
  ASSERT_GE(fd, 0);
  // The mode string has to become the matching access flag, here write only, with the "b" making
  // no difference.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  close(fd);
  // A long name is no trouble.
  std::string deep = t.file(std::string(200, 'd') + "/" + std::string(200, 'e') + "/f", "deep");
  // The two directory names alone make the path longer than 400 characters.
  fd = pathOpenHandle(deep.c_str(), "r");
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);

  FILE *s = pathOpen("data.txt", "r");
  ASSERT_NE(s, nullptr);
  char line[16] = {};
  ASSERT_NE(fgets(line, sizeof line, s), nullptr);
  EXPECT_STREQ(line, "contents");
  fclose(s);
  EXPECT_EQ(pathOpen("nosuch.txt", "r"), nullptr);
}

// relfile remembers the program's location for the rest of the run, so each
// of these runs in a child process of its own.
TEST(RelfileDeath, FilesBesideAndAboveTheProgram) {
  // The first call fixes the location /v/bin/tarkt, so "/ignored/later" in the second has no
  // effect. In "/../../qlib/lib" the first ".." takes off tarkt and the second bin, which gives
  // /v/qlib/lib. A trailing slash in the relative part is kept. The child prints its strings when
  // they differ, because the parent sees only the exit status.
  EXPECT_EXIT(
      {
        char *a = relfile("/v/bin/tarkt", "/../velmarkx");
        char *b = relfile("/ignored/later", "/../../qlib/lib");
        char *c = relfile("/v/bin/tarkt", "/../../qlib/lib/");
        bool ok = strcmp(a, "/v/bin/velmarkx") == 0 && strcmp(b, "/v/qlib/lib") == 0 &&
                  strcmp(c, "/v/qlib/lib/") == 0;
        if (!ok) fprintf(stderr, "%s|%s|%s\n", a, b, c);
        exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RelfileDeath, TooLongALocation) {
  std::string rel = "/" + std::string(5000, 'r');
  // An overlong result is fatal: the process ends with status 1 and one message naming the
  // program, rather than returning a shortened path.
  EXPECT_EXIT(relfile("/v/bin/tarkt", rel.c_str()), testing::ExitedWithCode(1),
              "^location of /v/bin/tarkt is too long\n$");
}

TEST(VelrootfileDeath, StampedRootOrBesideTheProgram) {
  // Without a stamp the path is worked out from the program, giving /v/vel/lib. With a stamp the
  // leading "/../.." is dropped and the rest goes behind the root: /opt/root/vel/lib. The stamp is
  // written in the child only, so the buffer in the parent stays empty for the other tests.
  EXPECT_EXIT(
      {
        char *plain = velrootfile("/v/bin/tarkt", "/../../vel/lib");
        strcpy(velroot + MARKER_LEN, "/opt/root");
        char *stamped = velrootfile("/v/bin/tarkt", "/../../vel/lib");
        bool ok = strcmp(plain, "/v/vel/lib") == 0 && strcmp(stamped, "/opt/root/vel/lib") == 0;
        if (!ok) fprintf(stderr, "%s|%s\n", plain, stamped);
        exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST(LibpathDeath, DefaultsQuotedWhenTheRootHasABlank) {
  scratch_dir t;
  std::string root = t.dir("Program Files/v");
  std::string prog = root + "/bin/tarkt";
  std::string found = t.file("Program Files/v/qlib/lib/mylib.u1");
  // The variable's value comes first, or "." when it is unset. IPATH then adds qlib/lib, LPATH
  // adds the three qlib include directories, and another name adds nothing of its own; the six
  // common directories follow in each case. Every directory is quoted by itself, because the root
  // holds a blank that would otherwise split it. The pathfind call shows that the search reads
  // these quotes back correctly.
  EXPECT_EXIT(
      {
        platform::env_unset("IPATH");
        platform::env_set("LPATH", "/my/inc");
        char *ip = libpath(prog.c_str(), "IPATH");
        char *lp = libpath(prog.c_str(), "LPATH");
        char *other = libpath(prog.c_str(), "OTHER_UNSET_LIST");
        std::string q = "\"" + root;
        std::string common = ";" + q + "/vel/lib\";" + q + "/vel/gui\";" + q + "/vel/xml\";" + q +
                             "/vel/parser\";" + q + "/vel/3d\";" + q + "/plugins/lib\"";
        std::string want_ip = ".;" + q + "/qlib/lib\"" + common;
        std::string want_lp =
            "/my/inc;" + q + "/qlib/mincl\";" + q + "/qlib/gincl\";" + q + "/qlib/incl\"" + common;
        std::string want_other = "." + common;
        char dest[1024];
        bool ok = want_ip == ip && want_lp == lp && want_other == other &&
                  pathfind(dest, ip, "mylib", ".u1") != nullptr && found == dest;
        if (!ok) fprintf(stderr, "%s\n%s\n%s\n", ip, lp, other);
        exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST(LibpathDeath, LongValuesAreKeptWhole) {
  // The default directories must still follow a value of 5000 characters, so neither part may be
  // cut. The root /v has no blank, hence no quotes.
  EXPECT_EXIT(
      {
        std::string big(5000, 'p');
        platform::env_set("IPATH", big.c_str());
        char *ip = libpath("/v/bin/tarkt", "IPATH");
        bool ok = strncmp(ip, big.c_str(), big.size()) == 0 &&
                  strstr(ip, ";/v/qlib/lib;/v/vel/lib;") != nullptr;
        exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Quotestrcat, QuotesOnlyWithABlank) {
  // The text is appended to what the buffer already holds, so the buffer must start as a valid
  // string and have room for two more characters when quotes are needed.
  char buf[64] = "x;";
  quotestrcat(buf, "/plain");
  quotestrcat(buf, ";");
  quotestrcat(buf, "/with blank");
  EXPECT_STREQ(buf, "x;/plain;\"/with blank\"");
}

TEST(GetenvVar, CopiesOrNull) {
  env_guard v("VELMAR_TEST_VAR");
  v.unset();
  EXPECT_EQ(getenv_var("VELMAR_TEST_VAR"), nullptr);
  // A variable set to nothing is answered like an unset one, so callers need only the null check.
  v.set("");
  EXPECT_EQ(getenv_var("VELMAR_TEST_VAR"), nullptr);
  v.set("some value");
  char *c = getenv_var("VELMAR_TEST_VAR");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "some value");
  // The copy belongs to the caller, who has to free it.
  free(c);
}

TEST(Features, CompilerAndArchitecture) {
  char buf[64];
  EXPECT_EQ(get_CCompiler(buf), 1);
  char want[64];
  // The expected text comes from the compiler of this test, so the library has to be built with
  // the same one. The architecture below is fixed text and holds only on x86_64.
  snprintf(want, sizeof want, "CCompiler gcc %d.%d.%d", __GNUC__, __GNUC_MINOR__,
           __GNUC_PATCHLEVEL__);
  EXPECT_STREQ(buf, want);
  EXPECT_EQ(get_arch(buf), 1);
  EXPECT_STREQ(buf, "Arch x86_64");
}
