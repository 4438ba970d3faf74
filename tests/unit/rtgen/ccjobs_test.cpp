// The compile step and the archive: argument words, the job count, at most
// 32 compilers at once, the shell for one job, the precompiled header with
// the real gcc, what stays after a failure, and an archive that is replaced
// only when ar succeeded.
#include "rtgen/ccjobs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtgen/rtgen.h"
#include "tests/unit/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, not an error, so a comparison with expected
// text then fails in the test itself.
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CcJobsTest : public ::testing::Test {
 protected:
  // Declared before cwd, so the directory outlives the guard that works inside it.
  testutil::scratch_dir dir;
  std::unique_ptr<testutil::cwd_guard> cwd;
  testutil::env_guard pch{"RTGEN_PCH"}, jobs{"RTGEN_JOBS"}, mf{"MAKEFLAGS"},
      np{"NUMBER_OF_PROCESSORS"};

  void SetUp() override {
    cwd = std::make_unique<testutil::cwd_guard>(dir.path());
    // The settings are one global shared by all tests of the process; starting from defaults keeps
    // the options of one test out of the next.
    rtgen::rt = rtgen::rt_settings();
    rtgen::rt.silent = true;
    rtgen::rt.build_line = "#define COMPILER 1\n";
    // The include guard lets the header come in twice, once through the precompiled header and
    // once through the #include line that each C file has.
    rtgen::rt.rt_header =
        dir.file("h/rt.h", "#ifndef RT_H\n#define RT_H\ntypedef int word;\n#endif\n");
    // These variables steer the precompiled header and the job count. Without clearing them, a run
    // under make -j would change the results.
    pch.unset();
    jobs.unset();
    mf.unset();
    np.unset();
  }
  void TearDown() override { cwd.reset(); }

  // A compiler that logs its arguments and the number of compilers running
  // beside it, and fails on any file named bad*.c.
  std::string fake_cc() {
    // Each running script leaves a marker named by its process id, counts the markers, its own
    // included, and removes it before exiting, also when it then fails with 3. The short sleep
    // makes parallel runs overlap, so that the counts can rise above 1. No object file is written.
    std::string path = dir.file("cc.sh",
                                "#!/bin/sh\n"
                                "d=" +
                                    dir.path() +
                                    "/running\n"
                                    "mkdir -p $d\n"
                                    "touch $d/$$\n"
                                    "echo \"$*\" >> " +
                                    dir.path() +
                                    "/args.log\n"
                                    "ls $d | wc -l >> " +
                                    dir.path() +
                                    "/counts.log\n"
                                    "sleep 0.05\n"
                                    "rm -f $d/$$\n"
                                    "case \"$*\" in *bad*) exit 3;; esac\n"
                                    "exit 0\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // Writes prefix0.c, prefix1.c and so on, each defining a variable of its own. The names returned
  // are relative and work because SetUp made the scratch directory current.
  std::vector<std::string> c_files(int n, const std::string &prefix = "s") {
    std::vector<std::string> files;
    for (int i = 0; i < n; i++) {
      std::string name = prefix + std::to_string(i) + ".c";
      dir.file(name,
               "#include \"" + rtgen::rt.rt_header + "\"\nword v" + std::to_string(i) + ";\n");
      files.push_back(name);
    }
    return files;
  }
  // The highest count that any compiler logged, or 0 if none ran.
  int max_running() {
    std::istringstream in(slurp(dir / "counts.log"));
    int m = 0, v;
    while (in >> v) m = std::max(m, v);
    return m;
  }
};

TEST_F(CcJobsTest, ArgumentWords) {
  // Quotes hold blanks together and are dropped, even in mid-word: -I"a b" becomes the one word
  // -Ia b. An empty pair of quotes gives no word at all.
  const std::pair<const char *, std::vector<std::string>> cases[] = {
      {"gcc -O2  -g", {"gcc", "-O2", "-g"}}, {"  \t", {}},         {"-I\"a b\" c", {"-Ia b", "c"}},
      {"\"\" x \"y z\"", {"x", "y z"}},      {"a\"b\"c", {"abc"}},
  };
  for (const auto &[text, want] : cases) {
    rtgen::arg_vec a;
    rtgen::arglist_split(a, text);
    std::vector<std::string> got(a.v, a.v + a.n);
    EXPECT_EQ(got, want) << text;
    // The words must be followed by a null pointer, as the exec functions expect of an argument
    // vector. An empty list is exempt.
    EXPECT_EQ(a.n == 0 || a.v[a.n] == nullptr, true);
    rtgen::arglist_free(a);
  }
  rtgen::arg_vec a;
  // Twenty pushes make the vector grow from empty; the null pointer must still follow the last
  // word.
  for (int i = 0; i < 20; i++) rtgen::arglist_push(a, std::to_string(i).c_str());
  EXPECT_EQ(a.n, 20);
  EXPECT_STREQ(a.v[19], "19");
  EXPECT_EQ(a.v[20], nullptr);
  rtgen::arglist_free(a);
}

TEST_F(CcJobsTest, JobCount) {
  struct jc {
    int opt;
    const char *jobs, *makeflags, *cpus;
    int want;
  };
  // The option wins over RTGEN_JOBS, which wins over MAKEFLAGS; without any of them the count is
  // 1. An option of 40 is cut to 32, but RTGEN_JOBS values of 0, 12x or 1025 are ignored, so the
  // last gives 1 and not 32. In MAKEFLAGS the last -j counts, --jobs=6 is not read, and a bare -j
  // takes the processor count, again at most 32.
  const jc cases[] = {
      {0, nullptr, nullptr, nullptr, 1},
      {5, "7", "-j9", nullptr, 5},
      {40, nullptr, nullptr, nullptr, 32},
      {0, "7", "-j9", nullptr, 7},
      {0, "0", "-j9", nullptr, 9},
      {0, "12x", "-j9", nullptr, 9},
      {0, "1025", nullptr, nullptr, 1},
      {0, nullptr, "-j8", nullptr, 8},
      {0, nullptr, " -j2 -k -j8 --jobserver-auth=3,4", nullptr, 8},
      {0, nullptr, "--jobs=6 -k", nullptr, 1},
      {0, nullptr, "-j", "6", 6},
      {0, nullptr, "-j", "64", 32},
      {0, nullptr, "-j0", nullptr, 1},
  };
  for (const jc &c : cases) {
    rtgen::rt.jobs = c.opt;
    // Every case sets or clears all three variables, so no value is left over from the case
    // before.
    c.jobs ? jobs.set(c.jobs) : jobs.unset();
    c.makeflags ? mf.set(c.makeflags) : mf.unset();
    c.cpus ? np.set(c.cpus) : np.unset();
    EXPECT_EQ(rtgen::compile_job_count(), c.want)
        << c.opt << " " << (c.jobs ? c.jobs : "-") << " " << (c.makeflags ? c.makeflags : "-");
  }
}

TEST_F(CcJobsTest, FortyJobsRunAtMostThirtyTwo) {
  std::string cc = fake_cc();
  rtgen::rt.ccomp = cc.c_str();
  rtgen::rt.jobs = 40;
  // Forty files would be enough for a precompiled header, and the fake compiler makes none.
  pch.set("0");
  std::vector<std::string> files = c_files(40);
  EXPECT_EQ(rtgen::compile_files(files), 0);
  EXPECT_LE(max_running(), 32);
  // A limit alone would also hold if the files were compiled one by one; this shows that they do
  // run side by side.
  EXPECT_GT(max_running(), 1);
  for (const std::string &f : files) EXPECT_FALSE(fs::exists(f)) << f;
  int st;
  // With WNOHANG, 0 would mean a child still running and a process id one that nobody had waited
  // for; -1 means there are no children left.
  EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1);  // every child reaped
}

TEST_F(CcJobsTest, FailedCompileKeepsTheFilesAndReapsEveryChild) {
  std::string cc = fake_cc();
  rtgen::rt.ccomp = cc.c_str();
  // One job goes through the shell and four do not, so both ways of starting a compiler are
  // checked for the same behaviour on failure.
  for (int j : {1, 4}) {
    rtgen::rt.jobs = j;
    std::vector<std::string> files = c_files(6);
    // The failing file is third of seven, so files that compiled before it are also checked to be
    // kept. The result is 1 although the compiler exits with 3.
    files.insert(files.begin() + 2, c_files(1, "bad")[0]);
    EXPECT_EQ(rtgen::compile_files(files), 1) << j;
    for (const std::string &f : files) EXPECT_TRUE(fs::exists(f)) << f;
    int st;
    EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1);
  }
}

TEST_F(CcJobsTest, OneJobGoesThroughTheShellWithFileNamesQuoted) {
  std::string cc = fake_cc();
  rtgen::rt.ccomp = cc.c_str();
  rtgen::rt.jobs = 1;
  // Only a shell turns this into -Dvia_shell, so the log proves that the options were expanded,
  // while the blank and the quote in the file name had to survive.
  rtgen::rt.copts = "-Dvia_$(echo shell)";
  std::vector<std::string> files = {dir.file("it's a.c", "")};
  EXPECT_EQ(rtgen::compile_files(files), 0);
  EXPECT_EQ(slurp(dir / "args.log"), "-c -Dvia_shell " + files[0] + "\n");
}

TEST_F(CcJobsTest, TagsSkipOperationFiles) {
  // A name is skipped if, without its directory, it starts with f_, o_ or k_, has something after
  // that and ends in .c. So f_.c, g_x.c and f_x.h still get their tag.
  const std::pair<const char *, bool> cases[] = {
      {"io.c", true},   {"f_.c", true},       {"f_ab.c", false}, {"o_x.c", false},
      {"k_x.c", false}, {"dir/o_x.c", false}, {"g_x.c", true},   {"f_x.h", true},
  };
  for (auto [file, shown] : cases) {
    testing::internal::CaptureStdout();
    rtgen::show_cc_tag(file);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, shown ? std::string("   [CC] ") + file + "\n" : "") << file;
  }
}

// With the real gcc: twelve files share a precompiled header of rt.h,
// eleven, or RTGEN_PCH=0, do not.
TEST_F(CcJobsTest, PrecompiledHeaderBeyondElevenFiles) {
  struct pc {
    int files;
    const char *env;
    bool used;
  };
  for (const pc &c : {pc{12, nullptr, true}, pc{11, nullptr, false}, pc{12, "0", false}}) {
    c.env ? pch.set(c.env) : pch.unset();
    // The command lines are printed only when not silent, and the checks below read them from the
    // captured output.
    rtgen::rt.silent = false;
    rtgen::rt.jobs = 4;
    std::vector<std::string> files = c_files(c.files);
    testing::internal::CaptureStdout();
    int rc = rtgen::compile_files(files);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.find("-include rtgen_pch.h") != std::string::npos, c.used) << out;
    // The two blanks after -c surround the place of the compiler options, which are empty here.
    EXPECT_EQ(out.find("gcc -c  -include rtgen_pch.h s0.c\n") != std::string::npos, c.used) << out;
    for (const std::string &f : files) {
      EXPECT_FALSE(fs::exists(f)) << f;
      EXPECT_TRUE(fs::exists(f.substr(0, f.size() - 2) + ".o")) << f;
    }
    EXPECT_FALSE(fs::exists("rtgen_pch.h.gch"));
    EXPECT_FALSE(fs::exists("rtgen_pch.h"));
    EXPECT_FALSE(fs::exists("rtgen_pch.log"));
  }
  // -K keeps the C files and the header files.
  pch.unset();
  rtgen::rt.keep = true;
  // Twelve files again, the smallest number for which the precompiled header is built; with fewer
  // there would be none to keep.
  std::vector<std::string> files = c_files(12);
  EXPECT_EQ(rtgen::compile_files(files), 0);
  EXPECT_TRUE(fs::exists("rtgen_pch.h.gch"));
  for (const std::string &f : files) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST_F(CcJobsTest, ArchiveReplacedOnlyOnSuccess) {
  rtgen::rt.jobs = 1;
  std::vector<std::string> files = c_files(2);
  rtgen::rt.keep = true;
  ASSERT_EQ(rtgen::compile_files(files), 0);
  rtgen::rt.copts = "-O2";  // never reaches ar
  testing::internal::CaptureStdout();
  EXPECT_EQ(rtgen::build_archive({"s0.o", "s1.o"}), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fs::exists("rt.a"));
  std::string good = slurp("rt.a");
  // ar stores short member names as plain text in the archive, so a search of its bytes shows
  // which objects it holds.
  EXPECT_NE(good.find("s1.o"), std::string::npos);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // An object that doesn't exist makes ar fail. The old archive must then be the same byte for
  // byte, and the new one, built as rt.a.new, must be gone.
  EXPECT_EQ(rtgen::build_archive({"s0.o", "missing.o"}), 1);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp("rt.a"), good);
  EXPECT_FALSE(fs::exists("rt.a.new"));
  // A rebuild holds only the objects named now.
  testing::internal::CaptureStdout();
  // Adding to the existing archive would leave s1.o in it, so a rebuild has to start from an empty
  // one.
  EXPECT_EQ(rtgen::build_archive({"s0.o"}), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(slurp("rt.a").find("s1.o"), std::string::npos);
}

}  // namespace
