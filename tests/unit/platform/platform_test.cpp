// The Linux layer: environment, files, processes, machine facts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

struct scratch {
  std::string path;
  scratch() {
    std::string tmpl = (fs::temp_directory_path() / "velmar-plat-XXXXXX").string();
    char *p = mkdtemp(tmpl.data());
    path = p ? p : "";
  }
  ~scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string &rel) const { return path + "/" + rel; }
  std::string file(const std::string &rel, const std::string &text = "x") const {
    std::string full = *this / rel;
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream(full) << text;
    return full;
  }
};

std::vector<char *> argv_of(std::vector<std::string> &words) {
  std::vector<char *> v;
  for (auto &w : words) v.push_back(w.data());
  v.push_back(nullptr);
  return v;
}

}  // namespace

TEST(Env, GetSetUnset) {
  const char *name = "VELMAR_PLATFORM_TEST";
  ASSERT_EQ(platform::env_unset(name), 0);
  EXPECT_FALSE(platform::env_get(name).has_value());
  ASSERT_EQ(platform::env_set(name, ""), 0);
  ASSERT_TRUE(platform::env_get(name).has_value());
  EXPECT_EQ(*platform::env_get(name), "");
  ASSERT_EQ(platform::env_set(name, "a=b c"), 0);
  EXPECT_EQ(*platform::env_get(name), "a=b c");
  EXPECT_EQ(platform::env_unset(name), 0);
  EXPECT_FALSE(platform::env_get(name).has_value());
  EXPECT_EQ(platform::env_set("BAD=NAME", "x"), -1);
  EXPECT_EQ(platform::env_set("", "x"), -1);
  EXPECT_FALSE(platform::env_get(nullptr).has_value());
}

TEST(Env, ConcurrentReadersAndWriters) {
  const char *name = "VELMAR_PLATFORM_RACE";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t, name] {
      for (int i = 0; i < 2000; i++) {
        if (t % 2) {
          platform::env_set(name, i % 2 ? "odd-value" : "even");
        } else if (auto v = platform::env_get(name)) {
          ASSERT_TRUE(*v == "odd-value" || *v == "even");
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  platform::env_unset(name);
}

TEST(Files, GlobIsSortedAndEmptyWithoutMatches) {
  scratch s;
  s.file("b.trk");
  s.file("a.trk");
  s.file("c.u");
  s.file("ab.trk");
  auto m = platform::glob_sorted((s / "*.trk").c_str());
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], s / "a.trk");
  EXPECT_EQ(m[1], s / "ab.trk");
  EXPECT_EQ(m[2], s / "b.trk");
  EXPECT_TRUE(platform::glob_sorted((s / "*.none").c_str()).empty());
}

TEST(Files, DefaultPathAndKinds) {
  std::string p = platform::default_path();
  EXPECT_NE(p.find("/bin"), std::string::npos);
  EXPECT_EQ(p.find('\0'), std::string::npos);
  scratch s;
  std::string f = s.file("f");
  EXPECT_EQ(platform::path_kind(f.c_str()), 1);
  EXPECT_EQ(platform::path_kind(s.path.c_str()), 2);
  EXPECT_EQ(platform::path_kind((s / "none").c_str()), 0);
  EXPECT_EQ(platform::is_directory(s.path.c_str()), 1);
  EXPECT_EQ(platform::is_directory(f.c_str()), 0);
  EXPECT_EQ(platform::file_exists(f.c_str()), 1);
  EXPECT_EQ(platform::file_exists((s / "none").c_str()), 0);
  EXPECT_EQ(platform::can_read_file(f.c_str()), 1);
  EXPECT_EQ(platform::can_read_file(s.path.c_str()), 0);
  std::string cwd;
  ASSERT_TRUE(platform::current_dir(cwd));
  EXPECT_EQ(cwd, fs::current_path().string());
}

TEST(Files, SetExecutableHonoursTheUmask) {
  scratch s;
  std::string f = s.file("prog");
  chmod(f.c_str(), 0640);
  mode_t old = umask(027);
  EXPECT_EQ(platform::set_executable(f.c_str()), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(platform::set_executable((s / "none").c_str()), -1);
}

TEST(Files, OpenExistingNeverCreatesAndClosesOnExec) {
  scratch s;
  std::string f = s.file("data", "abc");
  int fd = platform::open_existing(f.c_str(), platform::open_mode::read);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  close(fd);
  fd = platform::open_existing(f.c_str(), platform::open_mode::read_write);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  close(fd);
  EXPECT_EQ(platform::open_existing((s / "new").c_str(), platform::open_mode::write), -1);
  EXPECT_FALSE(fs::exists(s / "new"));
}

TEST(Process, SpawnWaitAnswersTheStatus) {
  std::vector<std::string> w = {"sh", "-c", "exit 3"};
  EXPECT_EQ(platform::spawn_wait(argv_of(w).data()), 3);
  std::vector<std::string> k = {"sh", "-c", "kill -9 $$"};
  EXPECT_EQ(platform::spawn_wait(argv_of(k).data()), 128 + 9);
  std::vector<std::string> n = {"velmar-no-such-program-xyz"};
  EXPECT_EQ(platform::spawn_wait(argv_of(n).data()), -1);
}

TEST(Process, SpawnDetachedLeavesNoChildBehind) {
  scratch s;
  std::string marker = s / "started";
  std::vector<std::string> w = {"sh", "-c", "echo started > '" + marker + "'"};
  ASSERT_EQ(platform::spawn_detached(argv_of(w).data()), 0);
  // Nothing is left for this process to reap.
  int status;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  for (int i = 0; i < 500 && !fs::exists(marker); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
  std::vector<std::string> n = {"velmar-no-such-program-xyz"};
  EXPECT_EQ(platform::spawn_detached(argv_of(n).data()), -1);
}

TEST(ProcessDeath, ExecReplaceRunsTheProgram) {
  std::vector<std::string> w = {"sh", "-c", "exit 7"};
  EXPECT_EXIT(platform::exec_replace("/bin/sh", argv_of(w).data()), testing::ExitedWithCode(7), "");
  std::vector<std::string> n = {"none"};
  EXPECT_EQ(platform::exec_replace("/no/such/program", argv_of(n).data()), -1);
}

TEST(Process, SelfExePath) {
  std::string self = platform::self_exe_path();
  EXPECT_EQ(fs::path(self).filename(), "unit_platform");
  EXPECT_EQ(self[0], '/');
  EXPECT_STREQ(platform::EXE_SUFFIX, "");
}

TEST(Machine, MemoryProcessorsRandom) {
  uint64_t total = platform::total_memory();
  uint64_t avail = platform::available_memory();
  EXPECT_GT(total, 0u);
  EXPECT_GT(avail, 0u);
  EXPECT_LE(avail, total);

  const char *var = "NUMBER_OF_PROCESSORS";
  auto old = platform::env_get(var);
  platform::env_set(var, "3");
  EXPECT_EQ(platform::cpu_count(), 3);
  platform::env_set(var, "lots");
  int n = platform::cpu_count();
  EXPECT_EQ(n, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  platform::env_unset(var);
  EXPECT_EQ(platform::cpu_count(), n);
  if (old) platform::env_set(var, old->c_str());

  unsigned char a[64] = {}, b[64] = {};
  ASSERT_EQ(platform::random_bytes(a, sizeof a), 0);
  ASSERT_EQ(platform::random_bytes(b, sizeof b), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(platform::random_bytes(a, 0), 0);
}
