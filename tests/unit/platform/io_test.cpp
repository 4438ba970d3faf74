// Descriptors over real pipes, socket pairs, files and terminals: their
// kinds, reads and writes (also interrupted ones), copies, blocking mode,
// the bytes waiting, and waiting for readiness.
#include "platform/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Exercises the descriptor calls on real kernel objects, checking results together with errno.
// Small scope types hold pipe ends and signal actions and release or restore them on leaving.
// Where a call has to block, a second thread reads, writes or sends signals meanwhile, and it is
// joined before the pipe it uses goes away.
struct pipe_ends {
  int r = -1, w = -1;
  pipe_ends() {
    int f[2];
    // If the pipe cannot be made, both ends stay -1 and the destructor skips them.
    if (platform::pipe_create(f) == 0) r = f[0], w = f[1];
  }
  ~pipe_ends() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
  // Setting the end to -1 keeps the destructor from closing the same number again, when it might
  // already belong to another descriptor.
  void close_write() {
    close(w);
    w = -1;
  }
  void close_read() {
    close(r);
    r = -1;
  }
};

bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// SIGPIPE ignored for the scope, as the virtual machine has it.
struct no_sigpipe {
  struct sigaction old;
  no_sigpipe() {
    struct sigaction ign = {};
    // With the signal ignored, a write to a pipe without a reader fails with EPIPE; the default
    // action would end the test process.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
  }
  ~no_sigpipe() { sigaction(SIGPIPE, &old, nullptr); }
};

// A SIGUSR1 handler installed without SA_RESTART, so that a blocked call
// that the signal reaches answers EINTR.
std::atomic<int> interrupts{0};
// A real handler is needed: the default action of SIGUSR1 ends the process, and an ignored signal
// interrupts nothing. The count is atomic because it is read outside the handler.
void on_usr1(int) { interrupts++; }
struct interrupting_signal {
  struct sigaction old;
  interrupting_signal() {
    // The empty initializer leaves sa_flags at 0, which is what keeps SA_RESTART out.
    struct sigaction sa = {};
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
  }
  ~interrupting_signal() { sigaction(SIGUSR1, &old, nullptr); }
};

// Interrupts the thread t a few times, then runs then().
template <class F>
std::thread interrupt_then(pthread_t t, F then) {
  // Both values are copied into the thread, but whatever then() captured by reference must live
  // until the caller has joined it.
  return std::thread([t, then] {
    for (int i = 0; i < 3; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // pthread_kill aims at the one blocked thread. The signals go out at about 20, 40 and 60 ms,
      // the first pause giving that thread time to enter its call.
      pthread_kill(t, SIGUSR1);
    }
    then();
  });
}

// Answers the path of a new file holding the text, or an empty string on failure; the caller
// unlinks the file.
std::string scratch_file(const std::string &text) {
  char path[] = "/tmp/velmar-io-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  close(fd);
  return path;
}

}  // namespace

TEST(Descriptors, InfoNamesEachKind) {
  std::string file = scratch_file("hello");
  ASSERT_FALSE(file.empty());
  int reg = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int dir = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // May fail where no terminal can be had; the loop below then skips the row with the negative
  // descriptor.
  int pty = posix_openpt(O_RDWR | O_NOCTTY);
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
  pipe_ends p;
  struct {
    int fd;
    platform::fd_type type;
    // Only the regular file is expected to have a size, the five bytes of "hello"; the other kinds
    // answer 0.
    int64_t size;
  } cases[] = {
      {reg, platform::fd_type::regular, 5},  {dir, platform::fd_type::directory, 0},
      {null, platform::fd_type::device, 0},  {p.r, platform::fd_type::pipe, 0},
      {p.w, platform::fd_type::pipe, 0},     {sp[0], platform::fd_type::socket, 0},
      {pty, platform::fd_type::terminal, 0},
  };
  for (const auto &c : cases) {
    if (c.fd < 0) continue;  // no terminals here
    platform::fd_facts f;
    ASSERT_TRUE(platform::fd_info(c.fd, f)) << c.fd;
    EXPECT_EQ(f.type, c.type) << c.fd;
    EXPECT_EQ(f.size, c.size) << c.fd;
  }
  for (int fd : {reg, dir, null, pty, sp[0], sp[1]})
    if (fd >= 0) close(fd);
  platform::fd_facts f;
  errno = 0;
  // reg was closed just above and nothing has been opened since, so its number is surely unused.
  EXPECT_FALSE(platform::fd_info(reg, f));
  EXPECT_EQ(errno, EBADF);
  unlink(file.c_str());
}

TEST(Descriptors, WritesGoOnThroughAFullPipeAndReadsSeeTheEnd) {
  pipe_ends p;
  // One MiB is far more than a pipe holds by default, so the write has to go on in pieces. The
  // repeating alphabet makes lost or swapped pieces visible.
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  std::string got;
  // The reader must run beside the write, which would otherwise block for good once the pipe is
  // full.
  std::thread reader([&] {
    char buf[4096];
    long n;
    while ((n = platform::fd_read(p.r, buf, sizeof buf)) > 0)
      got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(platform::fd_write(p.w, big.data(), big.size()), static_cast<long>(big.size()));
  // Closing the only write end gives the reader its 0 and ends its loop; a join before this would
  // hang.
  p.close_write();
  reader.join();
  EXPECT_EQ(got, big);
}

TEST(Descriptors, AWriteThatStopsAnswersWhatWasWritten) {
  no_sigpipe guard;
  {
    // Non-blocking and full: the bytes that fitted, then EAGAIN stops it.
    pipe_ends p;
    ASSERT_EQ(platform::fd_set_blocking(p.w, false), 0);
    std::string big(1 << 20, 'x');
    long n = platform::fd_write(p.w, big.data(), big.size());
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<long>(big.size()));
    errno = 0;
    // This time not one byte is written, so there is no count to answer and the error itself comes
    // back.
    EXPECT_EQ(platform::fd_write(p.w, "y", 1), -1) << "nothing fits any more";
    EXPECT_EQ(errno, EAGAIN);
  }
  {
    // No reader: nothing written, EPIPE and no signal.
    pipe_ends p;
    p.close_read();
    errno = 0;
    EXPECT_EQ(platform::fd_write(p.w, "abc", 3), -1);
    EXPECT_EQ(errno, EPIPE);
  }
}

TEST(Descriptors, InterruptedReadsAndWaitsGoOn) {
  // Has to be in place before a thread sends SIGUSR1, whose default action would end the process.
  interrupting_signal sig;
  pipe_ends p;
  interrupts = 0;
  {
    // The bytes come only after the third signal, so a read that gave up at the first EINTR would
    // answer -1 and not 4.
    std::thread t = interrupt_then(pthread_self(), [&] { platform::fd_write(p.w, "late", 4); });
    char buf[8] = {};
    EXPECT_EQ(platform::fd_read(p.r, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "late");
    t.join();
  }
  {
    std::thread t = interrupt_then(pthread_self(), [&] { platform::fd_write(p.w, "z", 1); });
    EXPECT_EQ(platform::wait_ready(p.r, platform::poll_read, -1), 1) << "a wait without limit";
    t.join();
    char c;
    EXPECT_EQ(platform::fd_read(p.r, &c, 1), 1);
  }
  {
    std::thread t = interrupt_then(pthread_self(), [] {});
    // The signals are sent by about 60 ms, well inside the limit of 150 ms, and nothing is
    // written, so only the time-out can end the wait.
    EXPECT_EQ(platform::wait_ready(p.r, platform::poll_read, 150), 0)
        << "a time-out, not a failure";
    t.join();
  }
  // Proves that signals did arrive; without them the cases above would pass untested.
  EXPECT_GT(interrupts.load(), 0);
}

TEST(Descriptors, CopiesShareTheFileAndChooseInheritance) {
  pipe_ends p;
  ASSERT_EQ(platform::fd_duplicate(p.w, 100), 100);
  EXPECT_TRUE(cloexec(100));
  // 100 and p.w are one open pipe end, so what goes into the copy comes out at p.r.
  EXPECT_EQ(platform::fd_write(100, "via copy", 8), 8);
  char buf[16] = {};
  EXPECT_EQ(platform::fd_read(p.r, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "via copy");
  EXPECT_EQ(platform::fd_close(100), 0);

  // Onto a standard descriptor the copy stays inherited.
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  // This replaces the standard input of the test process itself, which is why it was saved first.
  ASSERT_EQ(platform::fd_duplicate(p.r, 0), 0);
  EXPECT_FALSE(cloexec(0));
  platform::fd_write(p.w, "q", 1);
  char c = 0;
  EXPECT_EQ(platform::fd_read(0, &c, 1), 1);
  EXPECT_EQ(c, 'q');
  // Brings the old standard input back and at the same time closes the copy of the pipe's read end
  // held at 0.
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);

  // dup3 refuses two equal numbers with EINVAL while dup2 answers them; the expected result is
  // that of dup2.
  EXPECT_EQ(platform::fd_duplicate(p.r, p.r), p.r) << "a descriptor onto itself";
  errno = 0;
  EXPECT_EQ(platform::fd_duplicate(999, 101), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(Descriptors, PipesAreCloseOnExecAndSwitchBlocking) {
  pipe_ends p;
  ASSERT_GE(p.r, 0);
  EXPECT_TRUE(cloexec(p.r));
  EXPECT_TRUE(cloexec(p.w));
  ASSERT_EQ(platform::fd_set_blocking(p.r, false), 0);
  EXPECT_TRUE(fcntl(p.r, F_GETFL) & O_NONBLOCK);
  char c;
  errno = 0;
  // The write end is still open, so an empty pipe must give EAGAIN; a 0 would mean the end of the
  // data.
  EXPECT_EQ(platform::fd_read(p.r, &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(platform::fd_set_blocking(p.r, true), 0);
  EXPECT_FALSE(fcntl(p.r, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(platform::fd_set_blocking(-1, true), -1);
}

TEST(Descriptors, BytesWaiting) {
  pipe_ends p;
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
  std::string file = scratch_file("12345");
  int reg = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(platform::fd_bytes_waiting(p.r), 0);
  platform::fd_write(p.w, "abc", 3);
  // What is written to one socket of the pair waits at the other, sp[0].
  platform::fd_write(sp[1], "abcd", 4);
  EXPECT_EQ(platform::fd_bytes_waiting(p.r), 3);
  EXPECT_EQ(platform::fd_bytes_waiting(sp[0]), 4);
  EXPECT_EQ(platform::fd_bytes_waiting(reg), 5);
  char c;
  platform::fd_read(reg, &c, 1);
  // One of the five bytes has been read, leaving 5 - 1 = 4.
  EXPECT_EQ(platform::fd_bytes_waiting(reg), 4) << "what remains after the position";
  EXPECT_EQ(platform::fd_bytes_waiting(-1), -1);
  close(sp[0]);
  close(sp[1]);
  close(reg);
  unlink(file.c_str());
}

TEST(Descriptors, PollReportsEachItem) {
  pipe_ends empty, full, hung, wr;
  platform::fd_write(full.w, "x", 1);
  hung.close_write();
  using platform::poll_error;
  using platform::poll_read;
  using platform::poll_write;
  // The 99 is a stale value that the call has to overwrite even though its item is not ready.
  platform::poll_item items[] = {
      {empty.r, poll_read, 99}, {full.r, poll_read, 0}, {hung.r, poll_read, 0},
      {wr.w, poll_write, 0},    {-1, poll_read, 0},     {full.w, poll_read, 0},
  };
  // Three items are ready: the filled pipe, the hung-up one and the writable end.
  EXPECT_EQ(platform::poll_wait(items, 6, 0), 3);
  EXPECT_EQ(items[0].ready, 0u) << "nothing to read, set back to 0";
  EXPECT_EQ(items[1].ready, poll_read);
  EXPECT_EQ(items[2].ready, poll_read | poll_error) << "a hang-up reads as the end";
  EXPECT_EQ(items[3].ready, poll_write);
  EXPECT_EQ(items[4].ready, 0u) << "a negative descriptor is ignored";
  EXPECT_EQ(items[5].ready, 0u) << "a write end never has input";

  platform::poll_item none[] = {{empty.r, poll_read, 0}};
  EXPECT_EQ(platform::poll_wait(none, 1, 0), 0);
  EXPECT_EQ(platform::poll_wait(none, 1, 30), 0);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    platform::fd_write(empty.w, "y", 1);
  });
  // A limit of -1 waits for as long as it takes; the other thread's byte ends it after about 30
  // ms.
  EXPECT_EQ(platform::poll_wait(none, 1, -1), 1);
  EXPECT_EQ(none[0].ready, poll_read);
  later.join();
  errno = 0;
  platform::poll_item closed[] = {{999, poll_read, 0}};
  // poll flags a descriptor that is not open in its item and does not fail as a whole, so it
  // counts as one ready item.
  EXPECT_EQ(platform::poll_wait(closed, 1, 0), 1);
  EXPECT_EQ(closed[0].ready, poll_read | poll_error) << "a descriptor that is not open";
}
