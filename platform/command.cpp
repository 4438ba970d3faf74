// Commands for the system built-in on Linux: /bin/sh -c for a command line,
// posix_spawnp for an argument vector (platform/process).
#include "platform/command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Characters that never mean anything to the shell inside a word.
bool plain_char(char c) {
  // The NUL test is needed because strchr also finds the string's terminator. '=' is left out, so
  // a line with an assignment goes to the shell.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && strchr("_./,:@%+-", c) != nullptr);
}

// Words the shell itself acts on when they come first.
bool shell_word(const std::string &w) {
  static const char *const words[] = {
      "!",      ".",        ":",        "[",      "alias",    "bg",     "break",  "case",
      "cd",     "command",  "continue", "do",     "done",     "elif",   "else",   "esac",
      "eval",   "exec",     "exit",     "export", "false",    "fc",     "fg",     "fi",
      "for",    "function", "getopts",  "hash",   "if",       "in",     "jobs",   "kill",
      "local",  "newgrp",   "pwd",      "read",   "readonly", "return", "select", "set",
      "shift",  "source",   "then",     "time",   "times",    "trap",   "true",   "type",
      "ulimit", "umask",    "unalias",  "unset",  "until",    "wait",   "while"};
  // Whole words are compared, so "cd" needs the shell but "./cd" does not.
  for (const char *s : words)
    if (w == s) return true;
  return false;
}

}  // namespace

std::vector<std::string> shell_argv(const std::string &command) {
  return {"/bin/sh", "-c", command};
}

std::vector<std::string> command_argv(const std::string &command) {
  std::vector<std::string> words;
  std::string w;
  // A run of blanks adds no empty word: "ls -l  /tmp" gives "ls", "-l", "/tmp". A single character
  // outside plain_char, as in "ls *.c", hands the whole line to the shell.
  for (char c : command) {
    if (c == ' ' || c == '\t') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else if (plain_char(c)) {
      w += c;
    } else {
      return shell_argv(command);
    }
  }
  if (!w.empty()) words.push_back(w);
  // A blank line yields no words, so the empty test must come before words[0] is read.
  if (words.empty() || shell_word(words[0])) return shell_argv(command);
  return words;
}

int command_run(const std::vector<std::string> &argv, const std_fds *redirect, bool wait) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char *> v;
  v.reserve(argv.size() + 1);
  // The pointers borrow argv's characters, so argv must stay unchanged during the spawn call; the
  // null pushed next ends the vector.
  for (const std::string &s : argv) v.push_back(const_cast<char *>(s.c_str()));
  v.push_back(nullptr);
  return wait ? spawn_wait(v.data(), redirect) : spawn_detached(v.data(), redirect);
}

int command_open_redirect(const char *path, bool output) {
  int flags = output ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
  for (;;) {
    // A signal can interrupt open before it yields a descriptor; only EINTR is retried, other
    // errors return with errno set.
    int fd = open(path, flags | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

void command_close_redirect(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace platform
