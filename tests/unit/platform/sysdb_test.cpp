// Permission texts, mode texts and the system databases of the Linux layer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/sysdb.h"

namespace {

// Checks permission parsing and mode texts against tables of inputs and wanted results, then looks
// up entries that the system's own databases must hold, such as root and the echo service. In the
// permission rows, the current mode matters to symbolic changes, the mask to changes that name no
// class, and -2 marks a text that cannot be parsed. The last two tests cover input already
// buffered in a stdio stream and the count of other threads in the process.
struct perm_case {
  const char *text;
  int mode;     // the current mode
  mode_t mask;  // the umask
  int want;
};

TEST(PermParse, AbsoluteAndSymbolicForms) {
  // Without a class letter the umask filters the change: "=r" under 044 keeps only 0400 of 0444,
  // and "+x" under 011 adds only 0100, so 0600 becomes 0700. Capital X adds execute only if some
  // class already has it: 0644 stays, 0744 becomes 0755. Capital S or T sets the special bit
  // without execute, so "rw-r-Sr-T" is 0644 plus 02000 and 01000, or 03644.
  const perm_case cases[] = {
      {"rwxr-xr-x", 0, 022, 0755}, {"rwxr-xr-x", 07777, 0, 0755},
      {"-rwxr-xr-x", 0, 0, 0755},  {"drwxr-xr-x", 0644, 0, 0755},
      {"rwsr-sr-t", 0, 0, 07755},  {"rwSr--r--", 0, 0, 04644},
      {"rw-r-Sr-T", 0, 0, 03644},  {"---------", 0777, 0, 0},
      {"u+x", 0644, 0, 0744},      {"go-w", 0666, 0, 0644},
      {"=r", 0777, 022, 0444},     {"=r", 0777, 044, 0400},
      {"a=", 0777, 0, 0},          {"a=", 07777, 0, 0},
      {"+x", 0600, 011, 0700},     {"o=rx", 01777, 0, 0775},
      {"g=u", 0700, 0, 0770},      {"u+s", 0755, 0, 04755},
      {"g+s", 0755, 0, 02755},     {"o+t", 0777, 0, 01777},
      {"u+t", 0777, 0, 0777},      {"a+X", 0644, 0, 0644},
      {"a+X", 0744, 0, 0755},      {"u-rwx", 0777, 0, 077},
      {"u+q", 0644, 0, -2},        {"abc", 0644, 0, -2},
      {"", 0644, 0, -2},           {"u", 0644, 0, -2},
      {"rwxr-xr-", 0, 0, -2},      {"rwxr-xr-xx", 0, 0, -2},
      {"xrwxr-xr-x", 0, 0, -2},
  };
  for (const auto &c : cases)
    EXPECT_EQ(platform::perm_parse(c.text, c.mode, c.mask), c.want)
        << c.text << " on 0" << std::oct << c.mode << " umask 0" << c.mask;
}

TEST(ModeText, TypeLettersAndSpecialBits) {
  // A special bit takes the place of the execute letter, and its case tells whether execute is set
  // as well: 02710 shows "s" for the group, 02700 shows "S".
  const struct {
    mode_t mode;
    const char *want;
  } cases[] = {
      {S_IFREG | 0644, "-rw-r--r--"},  {S_IFDIR | 0777, "drwxrwxrwx"},
      {S_IFDIR | 0555, "dr-xr-xr-x"},  {S_IFCHR, "c---------"},
      {S_IFBLK | 0660, "brw-rw----"},  {S_IFIFO | 0600, "|rw-------"},
      {S_IFLNK | 0777, "lrwxrwxrwx"},  {S_IFSOCK | 0755, "srwxr-xr-x"},
      {S_IFREG | 04755, "-rwsr-xr-x"}, {S_IFREG | 04644, "-rwSr--r--"},
      {S_IFREG | 02710, "-rwx--s---"}, {S_IFREG | 02700, "-rwx--S---"},
      {S_IFDIR | 01777, "drwxrwxrwt"}, {S_IFDIR | 01776, "drwxrwxrwT"},
  };
  for (const auto &c : cases) EXPECT_EQ(platform::mode_text(c.mode), c.want) << std::oct << c.mode;
  // Every text the mode text gives reads back as its own permission bits.
  for (int m = 0; m < 07777; m += 0111)
    EXPECT_EQ(
        platform::perm_parse(platform::mode_text(S_IFREG | static_cast<mode_t>(m)).c_str(), 0, 0),
        m);
}

TEST(SysDb, RootUserAndGroup) {
  platform::user_entry u;
  ASSERT_TRUE(platform::user_by_name("root", u));
  EXPECT_EQ(u.name, "root");
  EXPECT_EQ(u.uid, 0);
  EXPECT_EQ(platform::user_name_of(0), "root");
  platform::group_entry g;
  ASSERT_TRUE(platform::group_by_id(0, g));
  EXPECT_EQ(g.name, "root");
  EXPECT_FALSE(platform::user_by_name("Root", u));  // the name matches exactly
  // An id without an entry comes back as its decimal text, so a caller can print the result either
  // way.
  EXPECT_EQ(platform::user_name_of(987654), "987654");
  EXPECT_EQ(platform::group_name_of(987654), "987654");
  uid_t id = 1;
  EXPECT_FALSE(platform::uid_of_name("no-such-user-here", id));
}

TEST(SysDb, ServicesAndHosts) {
  platform::service_entry s;
  ASSERT_TRUE(platform::service_by_name("echo", "udp", s));
  // The port is in host byte order; left in network order, 7 would read as 1792 on a little-endian
  // machine.
  EXPECT_EQ(s.port, 7);
  EXPECT_EQ(s.proto, "udp");
  EXPECT_TRUE(platform::protocol_known("tcp"));
  EXPECT_FALSE(platform::protocol_known("nosuch"));
  EXPECT_FALSE(platform::service_by_name("no-such-service-here", nullptr, s));
  platform::host_entry h;
  ASSERT_EQ(platform::host_lookup("127.0.0.1", platform::Host_IPv4, h), 0);
  ASSERT_FALSE(h.addresses.empty());
  EXPECT_EQ(h.addresses[0], "127.0.0.1");
}

TEST(SysDb, CryptKnownHash) {
  std::string h;
  ASSERT_TRUE(platform::crypt_text("pw", "$6$salt$", h));
  // The result begins with the setting it was made from, and the same password and setting must
  // give the same text again.
  EXPECT_EQ(h.rfind("$6$salt$", 0), 0u);
  std::string again;
  ASSERT_TRUE(platform::crypt_text("pw", "$6$salt$", again));
  EXPECT_EQ(h, again);
  EXPECT_FALSE(platform::crypt_text("pw", "$9$", h));
}

}  // namespace

#include <cstdio>
#include <thread>

#include "platform/procctl.h"
#include "platform/streamstate.h"

namespace {

TEST(StreamState, ReadAheadIsSeen) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "ab\ncd\n", 6), 6);
  // With the write end closed, reading meets the end of input after the six bytes instead of
  // waiting for more.
  close(fds[1]);
  FILE *f = fdopen(fds[0], "r");
  ASSERT_NE(f, nullptr);
  // Six bytes wait in the pipe, yet the answer is false: only what stdio has already read into its
  // buffer counts.
  EXPECT_FALSE(platform::stream_has_input(f));
  EXPECT_EQ(fgetc(f), 'a');
  EXPECT_TRUE(platform::stream_has_input(f));  // the rest waits in the buffer, not in the pipe
  char line[8];
  // The two reads take "b\n" and "cd\n", which empties the buffer.
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_FALSE(platform::stream_has_input(f));
  fclose(f);
}

TEST(ProcCtl, OtherThreadsAreCounted) {
  // Counts are compared with this one, since the test process may already have other threads.
  int before = platform::other_threads();
  bool go = false;
  std::thread t([&] {
    while (!__atomic_load_n(&go, __ATOMIC_ACQUIRE)) usleep(1000);
  });
  EXPECT_EQ(platform::other_threads(), before + 1);
  // The thread spins on this flag so that it is sure to be alive while counted; the release store
  // pairs with its acquire load.
  __atomic_store_n(&go, true, __ATOMIC_RELEASE);
  t.join();
  EXPECT_EQ(platform::other_threads(), before);
}

}  // namespace
