// system, exit, remove, rename, chdir, getenv, delay and the console keys.
//
// system: a string is a command line for /bin/sh -c (redirection, quoting,
// wildcards, built-ins and a trailing & are the shell's); a list is the
// argument vector itself, each element one argument, never joined or split
// again. Every text is copied out of the string region before the command
// starts, and the wait for it runs outside the running threads, so that a
// collection does not wait for the command. A command started without
// waiting is reaped by the system.
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/env.h"
#include "platform/terminal.h"
#include "vm/builtins/onechar.h"
#include "vm/builtins/routines.h"
#include "vm/io/signals.h"
#include "vm/services/threads.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

// The bytes of a string value, or false when it is no string.
bool text_of(dptr a, std::string &out) {
  if (!is_qual(*a)) return false;
  out.assign(str_loc(*a), static_cast<size_t>(str_len(*a)));
  return true;
}

// Element i (from 0) of the ordinary list *l.
bool list_elem(dptr l, word i, descrip &out) {
  b_listhdr *h = &l->vword.bptr->list;
  for (union block *b = h->first_blk; b && b != reinterpret_cast<union block *>(h);
       b = b->lelem.next_blk) {
    b_listelem &e = b->lelem;
    if (i < e.used_count) {
      word k = e.first_used + i;
      if (k >= e.slot_count) k -= e.slot_count;
      out = e.slots[k];
      return true;
    }
    i -= e.used_count;
  }
  return false;
}

// The argument vector of the list in *l, each element converted to a
// string: false after the error was raised.
bool list_argv(dptr l, std::vector<std::string> &argv) {
  if (l->vword.bptr->list.last_blk == nullptr && l->vword.bptr->list.first_blk != nullptr) {
    if (array_unpack(l) != RC_OK) {
      rt_raise(0, nullptr);
      return false;
    }
  }
  word n = l->vword.bptr->list.elem_count;
  tended<2> t;
  for (word i = 0; i < n; i++) {
    if (!list_elem(l, i, t[0])) break;  // the list was changed meanwhile
    if (!cnv_str(&t[0], &t[1])) {
      rt_raise(103, &t[0]);
      return false;
    }
    std::string s(str_loc(t[1]), static_cast<size_t>(str_len(t[1])));
    if (s.find('\0') != std::string::npos) {
      rt_raise(103, &t[0]);
      return false;
    }
    argv.push_back(std::move(s));
  }
  return true;
}

// A file value that serves as a redirection: its descriptor (its stream
// flushed first), or -1 when it is no open plain stream.
int file_descriptor(dptr a) {
  b_fileblk *f = &a->vword.bptr->file;
  const word other = FS_GZIP | FS_SOCKET | FS_MESSAGE | FS_CHILD | FS_DBM | FS_ODBC | FS_DIR;
  if (!(f->status & (FS_READ | FS_WRITE)) || (f->status & other) || f->fd.fp == nullptr) return -1;
  fflush(f->fd.fp);
  return fileno(f->fd.fp);
}

// The descriptors of system's three redirections.
struct redirections {
  int opened[3] = {-1, -1, -1};
  platform::std_fds fds;
  ~redirections() {
    for (int fd : opened) platform::command_close_redirect(fd);
  }
};

// Sets up redirection k (0 input, 1 output, 2 error) from a[k]: false after
// an error was raised (105) or a system failure was recorded (*failed).
bool redirect(dptr a, int k, const std::string *same_as_out, redirections &r, bool *failed) {
  int *slot = k == 0 ? &r.fds.in : k == 1 ? &r.fds.out : &r.fds.err;
  if (is_null(*a)) return true;
  if (a->dword == D_File) {
    int fd = file_descriptor(a);
    if (fd < 0) {
      rt_raise(105, a);
      return false;
    }
    *slot = fd;
    return true;
  }
  std::string path;
  text_of(a, path);
  if (k == 2 && same_as_out && *same_as_out == path && r.opened[1] >= 0) {
    *slot = r.opened[1];
    return true;
  }
  if (path.find('\0') != std::string::npos) {
    set_syserror(EINVAL);
    *failed = true;
    return false;
  }
  int fd = platform::command_open_redirect(path.c_str(), k != 0);
  if (fd < 0) {
    set_syserror(errno);
    *failed = true;
    return false;
  }
  r.opened[k] = fd;
  *slot = fd;
  return true;
}

// The console: standard input when it is a terminal, else the controlling
// terminal; -1 when there is none.
int keyboard_fd() {
  static int fd = -2;
  if (fd != -2) return fd;
  if (platform::is_terminal(0)) {
    fd = 0;
  } else {
    fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) fd = -1;
  }
  return fd;
}

// One key from the console, read outside the running threads.
int console_key(dptr a, bool echo) {
  int fd = keyboard_fd();
  if (fd < 0) return A_Resume;
  leave_running();
  int c = platform::term_read_key(fd, echo, [] { run_signals_in_wait(); });
  rejoin_running();
  if (c < 0 || c > 255) return A_Resume;
  a[0] = one_char(static_cast<unsigned char>(c));
  return A_Continue;
}

int string_result(dptr a, const std::string &s) {
  char *p = rt().new_string(s.data(), static_cast<word>(s.size()));
  if (p == nullptr && !s.empty()) return rt_raise(0, nullptr);
  a[0] = mk_str(p, static_cast<word>(s.size()));
  return A_Continue;
}

// A path argument as a C string: false after error 103.
bool path_arg(dptr a, std::string &out) {
  tended<1> t;
  if (!cnv_str(a, &t[0])) {
    rt_raise(103, a);
    return false;
  }
  out.assign(str_loc(t[0]), static_cast<size_t>(str_len(t[0])));
  if (out.find('\0') != std::string::npos) {
    rt_raise(103, a);
    return false;
  }
  return true;
}

std::string current_dir() {
  std::vector<char> buf(512);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

extern "C" {

int vm_delay(int32_t ms) {
  if (ms == 0) return -7;
  if (ms < 0) {
    b_coexpr *ce = cur_coexpr();
    sem_t *s = ce->semp ? ce->semp : &ce->semaphore;
    leave_running();
    while (sem_wait(s) != 0) {
      if (errno != EINTR) break;
      run_signals_in_wait();
    }
    rejoin_running();
    return -7;
  }
  leave_running();
  sleep_signals(ms);
  rejoin_running();
  return -7;
}

// system(x, f0, f1, f2, s): runs the command x with the redirections f0,
// f1, f2 (files or file names); waits for it unless s is "nowait" or a
// non-zero integer. Its exit status, or null when not waited for.
int f_system(dptr a) {
  for (int k = 2; k <= 4; k++)
    if (!is_null(a[k]) && a[k].dword != D_File && !is_qual(a[k])) return rt_raise(105, &a[k]);
  if (!is_qual(a[1]) && a[1].dword != D_List) return rt_raise(110, &a[1]);
  dptr s = &a[5];
  if (!is_null(*s) && !is_qual(*s) && s->dword != D_Integer && s->dword != D_Lrgint &&
      s->dword != D_File)
    return rt_raise(170, s);
  cur_tstate()->k_errno = mk_int(0);
  bool wait = true;
  if (s->dword == D_Lrgint) return rt_raise(101, s);
  if (s->dword == D_Integer) wait = s->vword.integr == 0;
  if (is_qual(*s)) wait = !(str_len(*s) == 6 && memcmp(str_loc(*s), "nowait", 6) == 0);

  std::vector<std::string> argv;
  std::string line;
  bool direct = false;  // a line's words, started without the shell
  if (is_qual(a[1])) {
    text_of(&a[1], line);
    if (line.find('\0') != std::string::npos) return rt_raise(103, &a[1]);
    // Started without waiting, a program is started directly where the
    // line needs no shell, so that a failing start is seen here.
    argv = wait ? platform::shell_argv(line) : platform::command_argv(line);
    direct = argv != platform::shell_argv(line);
  } else if (!list_argv(&a[1], argv)) {
    return A_Resume;
  }

  redirections r;
  std::string out_name;
  bool out_named = is_qual(a[3]) && text_of(&a[3], out_name);
  bool failed = false;
  for (int k = 0; k < 3; k++)
    if (!redirect(&a[2 + k], k, out_named ? &out_name : nullptr, r, &failed)) return A_Resume;

  fflush(nullptr);
  if (!wait) {
    int rc = platform::command_run(argv, &r.fds, false);
    // A file the system cannot execute by itself (a script without "#!")
    // is the shell's to run.
    if (rc != 0 && direct && errno == ENOEXEC)
      rc = platform::command_run(platform::shell_argv(line), &r.fds, false);
    if (rc != 0) {
      set_syserror(errno);
      return A_Resume;
    }
    a[0] = nulldesc;
    return A_Continue;
  }
  leave_running();
  int status = argv.empty() ? -1 : platform::command_run(argv, &r.fds, true);
  rejoin_running();
  a[0] = mk_int(status);
  return A_Continue;
}

// exit(i): ends the program with status i (default 0).
int f_exit(dptr a) {
  int64_t i;
  if (!def_c_int(&a[1], 0, &i)) return rt_raise(101, &a[1]);
  c_exit(static_cast<int>(i));
}

// remove(s): removes a file or an empty directory.
int f_remove(dptr a) {
  std::string path;
  if (!path_arg(&a[1], path)) return A_Resume;
  if (remove(path.c_str()) != 0) {
    set_syserror(errno);
    return A_Resume;
  }
  a[0] = nulldesc;
  return A_Continue;
}

// rename(s1, s2): one rename(2); a failure leaves both names as they were.
int f_rename(dptr a) {
  std::string from, to;
  if (!path_arg(&a[1], from) || !path_arg(&a[2], to)) return A_Resume;
  if (rename(from.c_str(), to.c_str()) != 0) {
    set_syserror(errno);
    return A_Resume;
  }
  a[0] = nulldesc;
  return A_Continue;
}

// chdir(s): changes to the directory s (~/ standing for $HOME/); null only
// asks. The current directory afterwards.
int f_chdir(dptr a) {
  if (!is_null(a[1])) {
    std::string dir;
    if (!path_arg(&a[1], dir)) return A_Resume;
    if (dir.size() > 2 && dir.compare(0, 2, "~/") == 0) {
      if (auto home = platform::env_get("HOME")) dir = *home + dir.substr(1);
    }
    if (chdir(dir.c_str()) != 0) {
      set_syserror(errno);
      return A_Resume;
    }
  }
  std::string now = current_dir();
  if (now.empty()) {
    set_syserror(errno);
    return A_Resume;
  }
  return string_result(a, now);
}

// getenv(s): the value of the environment variable s; fails when unset.
int f_getenv(dptr a) {
  std::string name;
  if (!path_arg(&a[1], name)) return A_Resume;
  auto v = platform::env_get(name.c_str());
  if (!v) return A_Resume;
  return string_result(a, *v);
}

// delay(i): pauses i milliseconds.
int f_delay(dptr a) {
  int64_t i;
  if (!cnv_c_int(&a[1], &i)) return rt_raise(101, &a[1]);
  vm_delay(static_cast<int32_t>(i));
  a[0] = nulldesc;
  return A_Continue;
}

// getch(), getche(): the next key of the console, without and with echo.
int f_getch(dptr a) { return console_key(a, false); }
int f_getche(dptr a) { return console_key(a, true); }

// kbhit(): null when a key waits to be read, else failure.
int f_kbhit(dptr a) {
  int fd = keyboard_fd();
  if (fd < 0 || platform::term_key_waiting(fd) != 1) return A_Resume;
  a[0] = nulldesc;
  return A_Continue;
}

}  // extern "C"
