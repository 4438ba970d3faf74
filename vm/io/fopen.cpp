// open and close: plain files, directories, wildcard listings, one-way and
// two-way pipes and gzip files; sockets and messaging files through their
// seams (fileio.h).
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/tempfiles.h"
#include "vm/builtins/routines.h"
#include "vm/io/dbmfile.h"
#include "vm/io/fileio.h"
#include "vm/io/odbcfile.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/mutexes.h"
#include "vm/values/rtentry.h"

namespace {

// Letters that need a layer of their own.
int absent(dptr mode) { return rt_raise(121, mode); }

// Makes the file value of handle in a[0] under the name (a string,
// tended in the argument area): A_Continue, or A_Resume with the pending
// allocation error.
int make_file(dptr a, void *handle, word status, dptr name) {
  b_fileblk *f = rt().new_file(handle, status, name);
  if (f == nullptr) return rt_raise(0, nullptr);
  a[0] = mk_blk(D_File, reinterpret_cast<union block *>(f));
  return A_Continue;
}

// The two-way pipe to a command run by /bin/sh -c.
vmio::child_pipe *child_start(const char *command) {
  auto *c = static_cast<vmio::child_pipe *>(malloc(sizeof(vmio::child_pipe)));
  if (!c) return nullptr;
  char sh[] = "/bin/sh", dash_c[] = "-c";
  char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
  platform::child_process p;
  if (!platform::child_start(argv, p)) {
    int e = errno;
    free(c);
    errno = e;
    return nullptr;
  }
  c->pid = p.pid;
  c->read_fd = p.read_fd;
  c->write_fd = p.write_fd;
  c->pos = c->len = 0;
  return c;
}

// Closes the parent's ends and waits for the child: its exit status.
int child_close(vmio::child_pipe *c) {
  platform::child_process p;
  p.pid = c->pid;
  p.read_fd = c->read_fd;
  p.write_fd = c->write_fd;
  free(c);
  return platform::child_finish(p);
}

// The program name of a command: up to its first blank.
std::string program_of(const std::string &cmd) { return cmd.substr(0, cmd.find(' ')); }

// A wildcard listing: the names of the matching entries, one a line, in a
// new temporary file, rewound. 0 with the stream, or the &errornumber.
int make_listing(const char *pattern, FILE **out) {
  auto found = platform::glob_sorted(pattern);
  if (found.empty()) return 218;
  std::string path;
  FILE *f = platform::create_scratch("vel", path);
  if (f == nullptr) return 1051;
  for (auto &p : found) {
    size_t slash = p.find_last_of('/');
    const char *entry = slash == std::string::npos ? p.c_str() : p.c_str() + slash + 1;
    fputs(entry, f);
    putc('\n', f);
  }
  if (fflush(f) != 0 || !vmio::tmpfile_add(f, path.c_str())) {
    fclose(f);
    unlink(path.c_str());
    return 1051;
  }
  rewind(f);
  *out = f;
  return 0;
}

// A dbm database: "d" alone reads and writes, creating it; then an
// optional lock-wait time-out and the lock arguments.
int open_dbm(int nargs, dptr a, word f, const char *name, dptr name_arg) {
  int flags = vmio::DBM_ReadOnly;
  if ((f & FS_READ) && (f & FS_WRITE)) {
    flags = vmio::DBM_ReadWriteCreate;
  } else if (f == FS_DBM) {
    flags = vmio::DBM_ReadWriteCreate;
    f |= FS_READ | FS_WRITE;
  } else if (f & FS_WRITE) {
    flags = vmio::DBM_WriteCreate;
  }
  int64_t timeout = 0;
  for (int i = 3; i <= nargs; i++) {
    if (is_null(a[i])) continue;
    int64_t t;
    if (i == 3 && cnv_c_int(&a[i], &t)) {
      timeout = t < 0 ? 0 : t > 2147483647 ? 2147483647 : t;
      continue;
    }
    char buf[MaxCvtLen];
    descrip s;
    if (!rt().cnv_tstr(buf, &a[i], &s)) return rt_raise(103, &a[i]);
    std::string arg(str_loc(s), static_cast<size_t>(str_len(s)));
    if (arg == "lock=no") {
      f |= FS_NOLOCK;
    } else if (arg == "lock=yes") {
      f &= ~word(FS_NOLOCK);
    } else {
      set_errnum(205);
      return A_Resume;
    }
  }
  vmio::dbopen_set_wait((f & FS_NOLOCK) ? 0 : 1, static_cast<int>(timeout));
  vmio::dbm_file *db = vmio::dbm_open(name, flags, 0666);
  if (db == nullptr) {
    set_errnum(191);
    return A_Resume;
  }
  int rc = make_file(a, db, f, name_arg);
  if (rc != A_Continue) vmio::dbm_close(db);
  return rc;
}

// An ODBC data source: open(dsn, "o", user, password) or
// open(dsn, "o", table, user, password). The password is taken off the
// argument area at once, so that no traceback or offending value shows it.
int open_odbc(int nargs, dptr a, word f, const char *dsn, dptr name_arg) {
  static const descrip hidden = mk_str("***", 3);
  if (nargs < 4) return rt_raise(103, nullptr);
  int pw = nargs >= 5 ? 5 : 4;
  int user = pw - 1, table = nargs >= 5 ? 3 : 0;
  bool pw_ok = is_qual(a[pw]);
  std::string password =
      pw_ok ? std::string(str_loc(a[pw]), static_cast<size_t>(str_len(a[pw]))) : "";
  a[pw] = hidden;
  if (table && !is_qual(a[table])) return rt_raise(103, &a[table]);
  if (!is_qual(a[user])) return rt_raise(103, &a[user]);
  if (!pw_ok) return rt_raise(103, const_cast<dptr>(&hidden));
  std::string tbl =
      table ? std::string(str_loc(a[table]), static_cast<size_t>(str_len(a[table]))) : "";
  std::string usr(str_loc(a[user]), static_cast<size_t>(str_len(a[user])));
  // Without a reading or writing letter the connection is open both ways,
  // so that close disconnects it.
  if (!(f & (FS_READ | FS_WRITE))) f |= FS_READ | FS_WRITE;
  vmio::odbc_conn *c = vmio::odbc_connect(dsn, table ? &tbl : nullptr, usr, password);
  std::fill(password.begin(), password.end(), '\0');
  if (c == nullptr) return A_Resume;
  int rc = make_file(a, c, f, name_arg);
  if (rc != A_Continue) vmio::odbc_disconnect(c);
  return rc;
}

// What the steps of open do when they do not finish it: go on.
constexpr int Proceed = -1;

// The name with "~/..." expanded from HOME, in the argument area and in
// name: Proceed, or A_Resume after an allocation error.
int expand_home(dptr name_arg, std::string &name) {
  if (name.size() < 2 || name[0] != '~' || name[1] != '/') return Proceed;
  char *home = vm_getenv_copy("HOME");
  if (home == nullptr) return Proceed;
  std::string full = std::string(home) + name.substr(1);
  free(home);
  char *s = rt().new_string(full.data(), static_cast<word>(full.size()));
  if (!s) return rt_raise(0, nullptr);
  *name_arg = mk_str(s, static_cast<word>(full.size()));
  name = full;
  return Proceed;
}

// The status bits of the mode letters in *f: Proceed, or A_Resume after an
// error.
int mode_flags(const descrip &mode, dptr mode_arg, word *status) {
  word f = 0;
  bool after_n = false, after_m = false;
  const char *m = str_loc(mode);
  for (word i = 0; i < str_len(mode); i++) {
    switch (m[i]) {
      case 'r':
      case 'R':
        if (!after_n) f |= FS_READ;
        break;
      case 'w':
      case 'W': f |= FS_WRITE; break;
      case 'b':
      case 'B': f |= FS_READ | FS_WRITE; break;
      case 'a':
      case 'A': f |= FS_APPEND | FS_WRITE; break;
      case 'c':
      case 'C': f |= FS_CREATE | FS_WRITE; break;
      case 'p':
      case 'P': f |= FS_PIPE; break;
      case 'd':
      case 'D': f |= FS_DBM; break;
      case 'n':
      case 'N':
        f |= FS_SOCKET | FS_NET | FS_READ | FS_WRITE;
        after_n = true;
        break;
      case 'l':
      case 'L':
        if (!after_n) {
          set_errnum(1045);
          return A_Resume;
        }
        f |= FS_LISTEN | FS_APPEND;
        break;
      case 'u':
      case 'U':
        if (!after_n) f |= FS_UNTRANS;
        break;
      case 't':
      case 'T': f &= ~word(FS_UNTRANS); break;
      case 'm':
      case 'M':
        f |= FS_MESSAGE | FS_READ | FS_WRITE;
        after_m = true;
        break;
      case 'v':
      case 'V':
        if (!after_m) {
          set_errnum(1045);
          return A_Resume;
        }
        f |= 0x80000;
        break;
      case 'o':
      case 'O': f |= FS_ODBC; break;
      case 'z':
      case 'Z': f |= FS_GZIP; break;
      case 's':
      case 'S':
      case '4':
      case '6':
      case '-':
      case 'e':
      case 'E':
      case 'h':
      case 'H': break;
      case 'g':
      case 'G':
      case 'x':
      case 'X': set_errnum(148); return A_Resume;
      default: return rt_raise(209, mode_arg);
    }
  }
  if (f & (FS_DBM | FS_ODBC)) {
    if ((f & (FS_PIPE | FS_SOCKET | FS_LISTEN | FS_MESSAGE | FS_GZIP | FS_CHILD)) ||
        ((f & FS_DBM) && (f & FS_ODBC)))
      return rt_raise(209, mode_arg);
  } else if (!(f & (FS_READ | FS_WRITE))) {
    f |= FS_READ;
  }
  *status = f;
  return Proceed;
}

// A two-way pipe to the command.
int open_child(dptr a, const std::string &name, dptr name_arg) {
  vmio::child_pipe *c = child_start(name.c_str());
  if (c == nullptr) {
    set_errnum(1052);
    return A_Resume;
  }
  int rc = make_file(a, c, FS_CHILD | FS_READ | FS_WRITE, name_arg);
  if (rc != A_Continue) {
    leave_running();
    child_close(c);
    rejoin_running();
  }
  return rc;
}

// A one-way pipe from or to the command.
int open_pipe(dptr a, word f, const std::string &name, dptr name_arg, dptr mode_arg) {
  if (f != (FS_PIPE | FS_READ) && f != (FS_PIPE | FS_WRITE)) return rt_raise(209, mode_arg);
  // The look-up only decides whether the command exists; the shell gets
  // the command as it was written.
  std::string found;
  if (!platform::find_program(program_of(name).c_str(), found)) {
    set_errnum(1050);
    return A_Resume;
  }
  FILE *p = platform::pipe_open(name.c_str(), (f & FS_WRITE) != 0);
  if (p == nullptr) {
    set_errnum(1052);
    return A_Resume;
  }
  int rc = make_file(a, p, f, name_arg);
  if (rc != A_Continue) {
    leave_running();
    platform::pipe_close(p);
    rejoin_running();
  }
  return rc;
}

// A gzip file, read or written.
int open_gzip(dptr a, word f, const std::string &name, dptr name_arg, dptr mode_arg) {
  if (f & FS_SOCKET) return rt_raise(209, mode_arg);
  std::string gmode = (f & FS_CREATE) ? "w" : (f & FS_APPEND) ? "a" : (f & FS_READ) ? "r" : "w";
  // A gzip stream goes one way: reading and writing at once cannot open.
  gzFile gz = nullptr;
  errno = EINVAL;
  if (!((f & FS_READ) && (f & FS_WRITE))) {
    gmode += 'e';
    errno = 0;
    gz = gzopen(name.c_str(), gmode.c_str());
  }
  if (gz == nullptr) {
    set_syserror(errno ? errno : ENOMEM);
    return A_Resume;
  }
  if (!vmio::gzfile_add(gz)) {
    gzclose(gz);
    set_syserror(ENOMEM);
    return A_Resume;
  }
  int rc = make_file(a, gz, f, name_arg);
  if (rc != A_Continue) {
    vmio::gzfile_closed(gz);
    gzclose(gz);
  }
  return rc;
}

// A plain file, a directory or a wildcard listing.
int open_path(dptr a, word f, const std::string &name, dptr name_arg) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      if (f & FS_WRITE) return rt_raise(173, name_arg);
      platform::dir_stream *d = platform::dir_open(name.c_str());
      if (d == nullptr) {
        set_syserror(errno);
        return A_Resume;
      }
      int rc = make_file(a, d, f | FS_DIR, name_arg);
      if (rc != A_Continue) platform::dir_close(d);
      return rc;
    }
  } else if (!(f & FS_WRITE) && name.find_first_of("*?") != std::string::npos) {
    FILE *lf = nullptr;
    if (int e = make_listing(name.c_str(), &lf)) {
      set_errnum(e);
      return A_Resume;
    }
    // The listing stays registered for the exit clean-up even when no
    // file value can be made for it.
    return make_file(a, lf, f, name_arg);
  } else if (errno == ENOENT && (f & FS_READ) && !(f & FS_CREATE)) {
    // A missing file opened for reading fails; with c it is made.
    set_syserror(errno);
    return A_Resume;
  }
  // The C mode of the stream.
  std::string cmode = (f & FS_CREATE) ? "w" : (f & FS_APPEND) ? "a" : (f & FS_READ) ? "r" : "w";
  if ((f & FS_READ) && (f & FS_WRITE)) cmode += '+';
  cmode += 'e';  // close-on-exec; a stream is never translated by the system
  FILE *fp = fopen(name.c_str(), cmode.c_str());
  if (fp == nullptr) {
    set_syserror(errno);
    return A_Resume;
  }
  int rc = make_file(a, fp, f, name_arg);
  if (rc != A_Continue) fclose(fp);
  return rc;
}

}  // namespace

extern "C" {

// open(s1, s2, x...): the name and mode made ready, then the kind of file
// the mode letters choose.
int f_open(int nargs, dptr a) {
  descrip null_arg = nulldesc;
  dptr name_arg = nargs >= 1 ? &a[1] : &null_arg;
  dptr mode_arg = nargs >= 2 ? &a[2] : &null_arg;
  if (!rt().cnv_str(name_arg, name_arg)) return rt_raise(103, name_arg);
  char mbuf[MaxCvtLen];
  descrip mode;
  static const descrip r_mode = mk_str(const_cast<char *>("r"), 1);
  if (!def_tstr(mbuf, mode_arg, const_cast<dptr>(&r_mode), &mode)) return rt_raise(103, mode_arg);
  set_syserror(0);
  std::string name(str_loc(*name_arg), static_cast<size_t>(str_len(*name_arg)));
  if (name.find('\0') != std::string::npos) {
    set_errnum(218);
    return A_Resume;
  }
  if (int rc = expand_home(name_arg, name); rc != Proceed) return rc;
  word f = 0;
  if (int rc = mode_flags(mode, mode_arg, &f); rc != Proceed) return rc;

  if (f & FS_MESSAGE) {
    const io_kind_seam *s = io_kind_seam_of(IO_Message);
    return s->open ? s->open(nargs, a, f) : absent(mode_arg);
  }
  if (f & FS_DBM) return open_dbm(nargs, a, f, name.c_str(), name_arg);
  if (f & FS_ODBC) return open_odbc(nargs, a, f, name.c_str(), name_arg);
  if (f == (FS_PIPE | FS_READ | FS_WRITE)) return open_child(a, name, name_arg);
  if (f & FS_PIPE) return open_pipe(a, f, name, name_arg, mode_arg);
  if (f & FS_GZIP) return open_gzip(a, f, name, name_arg, mode_arg);
  if (f & FS_SOCKET) {
    const io_kind_seam *s = io_kind_seam_of(IO_Socket);
    return s->open ? s->open(nargs, a, f) : absent(mode_arg);
  }
  return open_path(a, f, name, name_arg);
}

// close(f)
int f_close(dptr a) {
  if (a[1].dword != D_File) return rt_raise(105, &a[1]);
  b_fileblk *f = &a[1].vword.bptr->file;
  word st = f->status;
  void *h = f->fd.ptr;
  a[0] = a[1];
  if (st == FS_PIPE && f->token != 0) {
    // A reading pipe that its last read closed: the command's status.
    word kept = f->token;
    f->status = 0;
    f->token = 0;
    if (kept < 0) {
      set_syserror(static_cast<int>(-kept));
      return A_Resume;
    }
    a[0] = mk_int(kept - 1);
    return A_Continue;
  }
  if (!(st & (FS_READ | FS_WRITE))) return A_Continue;
  if (st & FS_MESSAGE) {
    const io_kind_seam *s = io_kind_seam_of(IO_Message);
    return s->close ? s->close(a) : rt_raise(121, &a[1]);
  }
  if (st & FS_SOCKET) {
    const io_kind_seam *s = io_kind_seam_of(IO_Socket);
    return s->close ? s->close(a) : rt_raise(121, &a[1]);
  }
  // Every other kind: closed from now on, whatever the close answers.
  f->status = 0;
  f->fd.ptr = nullptr;
  if (st & FS_DIR) {
    if (h) platform::dir_close(static_cast<platform::dir_stream *>(h));
    return A_Continue;
  }
  if (st & FS_GZIP) {
    vmio::gzfile_closed(h);
    // What the stream met is told before the close frees its account.
    bool damaged = vmio::gz_damaged(h);
    int zerr = Z_OK;
    std::string why = damaged ? gzerror(static_cast<gzFile>(h), &zerr) : "";
    errno = 0;
    int rc = gzclose(static_cast<gzFile>(h));
    if (rc == Z_OK && !damaged) {
      a[0] = mk_int(0);
      return A_Continue;
    }
    if (rc == Z_ERRNO && !damaged) {
      set_syserror(errno);
      return A_Resume;
    }
    set_errnum(214);
    if (!why.empty()) {
      if (char *p = rt().new_string(why.data(), static_cast<word>(why.size())))
        cur_tstate()->k_errortext = mk_str(p, static_cast<word>(why.size()));
    }
    return A_Resume;
  }
  if (st & FS_DBM) {
    vmio::dbm_close(static_cast<vmio::dbm_file *>(h));
    return A_Continue;
  }
  if (st & FS_ODBC) {
    if (vmio::odbc_disconnect(static_cast<vmio::odbc_conn *>(h)) != 0) return A_Resume;
    a[0] = mk_int(0);
    return A_Continue;
  }
  if (st & FS_CHILD) {
    leave_running();
    int code = child_close(static_cast<vmio::child_pipe *>(h));
    int e = errno;
    rejoin_running();
    if (code < 0) {
      set_syserror(e);
      return A_Resume;
    }
    a[0] = mk_int(code);
    return A_Continue;
  }
  if (st & FS_PIPE) {
    leave_running();
    int code = platform::pipe_close(static_cast<FILE *>(h));
    int e = errno;
    rejoin_running();
    if (code < 0) {
      set_syserror(e);
      return A_Resume;
    }
    a[0] = mk_int(code);
    return A_Continue;
  }
  FILE *fp = static_cast<FILE *>(h);
  vmio::tmpfile_closed(fp);
  if (fp == stdin || fp == stdout || fp == stderr) {
    // A standard stream is flushed and left open for the rest of the run.
    if (fflush(fp) != 0) {
      set_syserror(errno);
      return A_Resume;
    }
    return A_Continue;
  }
  if (fclose(fp) != 0) {
    set_syserror(errno);
    return A_Resume;
  }
  return A_Continue;
}

}  // extern "C"
