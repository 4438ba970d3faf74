// The file-system built-ins: permissions, ownership, directories, sizes,
// times, links, status records, locks, descriptor duplication and pipes.
// Each sets &errno to 0 before its system call and, when the call fails,
// puts errno into &errno and fails.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/process.h"
#include "platform/sysdb.h"
#include "vm/builtins/routines.h"
#include "vm/io/fileio.h"
#include "vm/io/precords.h"
#include "vm/io/sysargs.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/mutexes.h"
#include "vm/values/pstate.h"
#include "vm/values/tend.h"

using vmsys::arg_int;
using vmsys::arg_string;
using vmsys::is_intlike;
using vmsys::set_errno;

namespace {

int sys_fail() {
  set_errno(errno);
  return A_Resume;
}

int done_null(dptr a) {
  a[0] = nulldesc;
  return A_Continue;
}

// A path argument (error 103 when it is not a string).
bool path_arg(dptr d, std::string &out) { return arg_string(d, out); }

// perm_parse against the mode of path (from stat) or of an open descriptor.
int path_mode_string(const char *path, const char *text) {
  int mode = 0;
  if (path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    mode = static_cast<int>(st.st_mode);
  }
  return platform::perm_parse(text, mode, platform::umask_now());
}
int fd_mode_string(int fd, const char *text) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return platform::perm_parse(text, static_cast<int>(st.st_mode), platform::umask_now());
}

// The mode argument of chmod: the mode, or -1 after an error or failure
// (answer in *rc).
bool mode_arg(dptr m, const char *path, int fd, int64_t &mode, int &rc) {
  if (is_qual(*m)) {
    std::string t(str_loc(*m), static_cast<size_t>(str_len(*m)));
    int r = path ? path_mode_string(path, t.c_str()) : fd_mode_string(fd, t.c_str());
    if (r == -1) {
      rc = sys_fail();
      return false;
    }
    if (r == -2) {
      rc = rt_raise(1045, m);
      return false;
    }
    mode = r;
    return true;
  }
  if (!arg_int(m, mode)) {
    rc = rt_raise(101, m);
    return false;
  }
  return true;
}

// An owner argument of chown: null -1, an integer, or a user or group name
// looked up. false after a raised error; *unknown when a name is not known.
bool owner_arg(dptr d, bool group, int64_t &id, bool &unknown, int &rc) {
  if (is_null(*d)) {
    id = -1;
    return true;
  }
  if (is_qual(*d)) {
    std::string name(str_loc(*d), static_cast<size_t>(str_len(*d)));
    if (group) {
      gid_t g;
      if (platform::gid_of_name(name.c_str(), g))
        id = g;
      else
        unknown = true;
    } else {
      uid_t u;
      if (platform::uid_of_name(name.c_str(), u))
        id = u;
      else
        unknown = true;
    }
    return true;
  }
  if (!is_intlike(*d)) {
    rc = rt_raise(170, d);
    return false;
  }
  if (!arg_int(d, id)) {
    rc = rt_raise(101, d);
    return false;
  }
  return true;
}

b_fileblk *file_blk(dptr d) { return &d->vword.bptr->file; }

// Fills a status record from st; link holds a symbolic link's target (for
// lstat of a link).
int stat_record(dptr a, const struct stat &st, const std::string *link) {
  prec_field f[14];
  f[0] = prec_field::num(static_cast<int64_t>(st.st_dev));
  f[1] = prec_field::num(static_cast<int64_t>(st.st_ino));
  f[2] = prec_field::str(platform::mode_text(st.st_mode));
  f[3] = prec_field::num(static_cast<int64_t>(st.st_nlink));
  f[4] = prec_field::str(platform::user_name_of(st.st_uid));
  f[5] = prec_field::str(platform::group_name_of(st.st_gid));
  f[6] = prec_field::num(static_cast<int64_t>(st.st_rdev));
  f[7] = prec_field::num(static_cast<int64_t>(st.st_size));
  f[8] = prec_field::num(static_cast<int64_t>(st.st_atime));
  f[9] = prec_field::num(static_cast<int64_t>(st.st_mtime));
  f[10] = prec_field::num(static_cast<int64_t>(st.st_ctime));
  f[11] = prec_field::num(static_cast<int64_t>(st.st_blksize));
  f[12] = prec_field::num(static_cast<int64_t>(st.st_blocks));
  if (link) f[13] = prec_field::str(*link);
  if (!make_posix_record(PR_Stat, f, 14, &a[0])) return rt_raise(0, nullptr);
  return A_Continue;
}

// The target of a symbolic link, or false.
bool link_target(const char *path, std::string &out) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink(path, buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      out = buf;
      return true;
    }
    buf.resize(buf.size() * 4);
  }
}

// Two string arguments (error 103 on the first that is not).
bool two_strings(dptr a, std::string &s1, std::string &s2, int &rc) {
  if (!arg_string(&a[1], s1)) {
    rc = rt_raise(103, &a[1]);
    return false;
  }
  if (!arg_string(&a[2], s2)) {
    rc = rt_raise(103, &a[2]);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

// chmod(f, mode): f a path or an open file; mode a permission text or an
// integer.
int f_chmod(dptr a) {
  if (!is_qual(a[2]) && !is_intlike(a[2])) return rt_raise(170, &a[2]);
  int rc = A_Resume;
  int64_t mode;
  if (is_qual(a[1])) {
    std::string path(str_loc(a[1]), static_cast<size_t>(str_len(a[1])));
    set_errno(0);
    if (!mode_arg(&a[2], path.c_str(), -1, mode, rc)) return rc;
    if (chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return sys_fail();
    return done_null(a);
  }
  if (a[1].dword != D_File) return rt_raise(109, &a[1]);
  set_errno(0);
  int fd = file_fd(&a[1], 0);
  if (fd < 0) return rt_raise(174, &a[1]);
  if (!mode_arg(&a[2], nullptr, fd, mode, rc)) return rc;
  if (fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return sys_fail();
  return done_null(a);
}

// chown(f, uid, gid): owner and group as numbers or names; null keeps one.
int f_chown(dptr a) {
  int rc = A_Resume;
  int64_t uid, gid;
  bool unknown = false;
  if (!owner_arg(&a[2], false, uid, unknown, rc)) return rc;
  if (!owner_arg(&a[3], true, gid, unknown, rc)) return rc;
  if (is_qual(a[1])) {
    std::string path(str_loc(a[1]), static_cast<size_t>(str_len(a[1])));
    set_errno(0);
    if (unknown) {
      set_errno(EINVAL);
      return A_Resume;
    }
    if (chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
      return sys_fail();
    return done_null(a);
  }
  if (a[1].dword != D_File) return rt_raise(109, &a[1]);
  set_errno(0);
  int fd = file_fd(&a[1], 0);
  if (fd < 0) return rt_raise(174, &a[1]);
  if (unknown) {
    set_errno(EINVAL);
    return A_Resume;
  }
  if (fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) return sys_fail();
  return done_null(a);
}

// mkdir(path, mode): the new directory gets mode (default 0o777) under the
// umask.
int f_mkdir(dptr a) {
  std::string path;
  if (!path_arg(&a[1], path)) return rt_raise(103, &a[1]);
  int64_t mode = 0777;
  if (is_qual(a[2])) {
    std::string t(str_loc(a[2]), static_cast<size_t>(str_len(a[2])));
    int r = path_mode_string(nullptr, t.c_str());
    if (r < 0) return rt_raise(1045, &a[2]);
    mode = r;
  } else if (is_intlike(a[2])) {
    if (!arg_int(&a[2], mode)) return rt_raise(101, &a[2]);
  } else if (!is_null(a[2])) {
    return rt_raise(170, &a[2]);
  }
  set_errno(0);
  if (mkdir(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return sys_fail();
  return done_null(a);
}

int f_rmdir(dptr a) {
  std::string path;
  if (!path_arg(&a[1], path)) return rt_raise(103, &a[1]);
  set_errno(0);
  if (rmdir(path.c_str()) != 0) return sys_fail();
  return done_null(a);
}

// truncate(f, n): the file (open, or a path, made when missing with 0o666
// under the umask) gets length n.
int f_truncate(dptr a) {
  int64_t n;
  if (!arg_int(&a[2], n)) return rt_raise(101, &a[2]);
  if (is_qual(a[1])) {
    std::string path(str_loc(a[1]), static_cast<size_t>(str_len(a[1])));
    set_errno(0);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return sys_fail();
    int r = ftruncate(fd, static_cast<off_t>(n));
    int e = errno;
    close(fd);
    if (r != 0) {
      set_errno(e);
      return A_Resume;
    }
    return done_null(a);
  }
  if (a[1].dword != D_File) return rt_raise(109, &a[1]);
  set_errno(0);
  if (file_blk(&a[1])->status & FS_GZIP) return A_Resume;
  int fd = file_fd(&a[1], 0);
  if (fd < 0) return rt_raise(174, &a[1]);
  b_fileblk *f = file_blk(&a[1]);
  if ((f->status & FS_WRITE) && vmio::is_stdfile(f)) fflush(f->fd.fp);
  if (ftruncate(fd, static_cast<off_t>(n)) != 0) return sys_fail();
  return done_null(a);
}

// utime(path, atime, mtime): the access and modification times in seconds.
int f_utime(dptr a) {
  std::string path;
  if (!path_arg(&a[1], path)) return rt_raise(103, &a[1]);
  int64_t at, mt;
  if (!arg_int(&a[3], mt)) return rt_raise(101, &a[3]);
  if (!arg_int(&a[2], at)) return rt_raise(101, &a[2]);
  set_errno(0);
  timeval tv[2] = {{static_cast<time_t>(at), 0}, {static_cast<time_t>(mt), 0}};
  if (utimes(path.c_str(), tv) != 0) return sys_fail();
  return done_null(a);
}

// readlink(path): the target of a symbolic link.
int f_readlink(dptr a) {
  std::string path, target;
  if (!path_arg(&a[1], path)) return rt_raise(103, &a[1]);
  set_errno(0);
  if (!link_target(path.c_str(), target)) return sys_fail();
  if (!vmsys::new_text(target, &a[0])) return rt_raise(0, nullptr);
  return A_Continue;
}

// symlink(s1, s2): s2 becomes a symbolic link to s1.
int f_symlink(dptr a) {
  std::string s1, s2;
  int rc = A_Resume;
  if (!two_strings(a, s1, s2, rc)) return rc;
  set_errno(0);
  if (symlink(s1.c_str(), s2.c_str()) != 0) return sys_fail();
  return done_null(a);
}

// hardlink(s1, s2): s2 becomes another name of s1.
int f_hardlink(dptr a) {
  std::string s1, s2;
  int rc = A_Resume;
  if (!two_strings(a, s1, s2, rc)) return rc;
  set_errno(0);
  if (link(s1.c_str(), s2.c_str()) != 0) return sys_fail();
  return done_null(a);
}

int f_chroot(dptr a) {
  std::string path;
  if (!path_arg(&a[1], path)) return rt_raise(103, &a[1]);
  set_errno(0);
  if (chroot(path.c_str()) != 0) return sys_fail();
  return done_null(a);
}

// stat(x): the status record of a path (a name in double quotes loses them)
// or of an open file.
int f_stat(dptr a) {
  struct stat st;
  if (is_qual(a[1])) {
    std::string path(str_loc(a[1]), static_cast<size_t>(str_len(a[1])));
    if (path.size() > 1 && path.front() == '"' && path.back() == '"')
      path = path.substr(1, path.size() - 2);
    set_errno(0);
    if (stat(path.c_str(), &st) != 0) {
      set_syserror(errno);
      return A_Resume;
    }
    return stat_record(a, st, nullptr);
  }
  if (a[1].dword != D_File) return rt_raise(109, &a[1]);
  b_fileblk *f = file_blk(&a[1]);
  if (f->status & FS_GZIP) return A_Resume;
  set_errno(0);
  int r;
  if (f->status & FS_DIR) {
    std::string path(str_loc(f->open_name), static_cast<size_t>(str_len(f->open_name)));
    r = stat(path.c_str(), &st);
  } else {
    int fd = file_fd(&a[1], 0);
    if (fd < 0) return rt_raise(174, &a[1]);
    r = fstat(fd, &st);
  }
  if (r != 0) {
    set_syserror(errno);
    return A_Resume;
  }
  return stat_record(a, st, nullptr);
}

// lstat(path): as stat, but a symbolic link describes itself and gives its
// target as "symlink".
int f_lstat(dptr a) {
  std::string path;
  if (!path_arg(&a[1], path)) return rt_raise(103, &a[1]);
  set_errno(0);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return sys_fail();
  std::string target;
  bool is_link = S_ISLNK(st.st_mode) && link_target(path.c_str(), target);
  return stat_record(a, st, is_link ? &target : nullptr);
}

// fcntl(f, cmd, arg): no commands are defined; fails with &errno 22.
int f_fcntl(dptr a) {
  if (!is_qual(a[2])) return rt_raise(103, &a[2]);
  if (a[1].dword != D_File) return rt_raise(105, &a[1]);
  if (!is_qual(a[3]) && !is_intlike(a[3])) return rt_raise(1044, &a[3]);
  if (file_blk(&a[1])->status & FS_GZIP) return A_Resume;
  set_errno(EINVAL);
  return A_Resume;
}

// ioctl(f, request, arg): checks its arguments and fails.
int f_ioctl(dptr a) {
  int64_t request;
  if (!arg_int(&a[2], request)) return rt_raise(103, &a[2]);
  if (a[1].dword != D_File) return rt_raise(105, &a[1]);
  set_errno(0);
  if (file_fd(&a[1], 0) < 0) return rt_raise(174, &a[1]);
  return A_Resume;
}

// flock(f, op): a whole-file lock; s shared, x exclusive, b without
// waiting, u unlock. A wait for the lock is made outside the running count.
int f_flock(dptr a) {
  std::string op;
  if (!arg_string(&a[2], op)) return rt_raise(101, &a[2]);
  if (a[1].dword != D_File) return rt_raise(105, &a[1]);
  if (file_blk(&a[1])->status & FS_GZIP) return A_Resume;
  bool sh = false, ex = false, nb = false, un = false;
  for (char c : op) {
    switch (c) {
      case 's': sh = true; break;
      case 'x': ex = true; break;
      case 'b': nb = true; break;
      case 'u': un = true; break;
      default: return rt_raise(1044, &a[2]);
    }
  }
  set_errno(0);
  int fd = file_fd(&a[1], 0);
  if (fd < 0) return rt_raise(174, &a[1]);
  int how = (un || (!sh && !ex && !nb)) ? LOCK_UN : ex || !sh ? LOCK_EX : LOCK_SH;
  if (nb && how != LOCK_UN) how |= LOCK_NB;
  int r, e;
  if (how & LOCK_NB || how == LOCK_UN) {
    r = flock(fd, how);
    e = errno;
  } else {
    leave_running();
    do r = flock(fd, how);
    while (r != 0 && errno == EINTR);
    e = errno;
    rejoin_running();
  }
  if (r != 0) {
    set_errno(e);
    return A_Resume;
  }
  return done_null(a);
}

// fdup(f1, f2): f2's descriptor becomes a duplicate of f1's; f2 takes f1's
// status and name.
int f_fdup(dptr a) {
  if (a[1].dword != D_File) return rt_raise(105, &a[1]);
  if (a[2].dword != D_File) return rt_raise(105, &a[2]);
  if (file_blk(&a[1])->status == 0) return rt_raise(1042, &a[1]);
  int fd1 = file_fd(&a[1], 0);
  if (fd1 < 0) return rt_raise(174, &a[1]);
  int fd2 = file_fd(&a[2], 0);
  if (fd2 < 0) return rt_raise(174, &a[2]);
  b_fileblk *f1 = file_blk(&a[1]);
  b_fileblk *f2 = file_blk(&a[2]);
  // A socket or a connection has no C stream to rebuild on the descriptor.
  if (!vmio::is_stdfile(f1)) return rt_raise(174, &a[1]);
  if (!vmio::is_stdfile(f2)) return rt_raise(174, &a[2]);
  word st = f1->status;
  const char *cmode = (st & FS_READ) && (st & FS_WRITE) ? "r+"
                      : (st & FS_READ)                  ? "r"
                      : (st & FS_WRITE)                 ? "w"
                                                        : nullptr;
  if (!cmode) return rt_raise(500, nullptr);
  if (f1->status & FS_WRITE) fflush(f1->fd.fp);
  if (fd1 == fd2) return done_null(a);  // one descriptor already: closing f2 would close f1
  FILE *old = f2->fd.fp;
  bool standard = old == stdin || old == stdout || old == stderr;
  set_errno(0);
  if (standard) {
    // The standard streams stay the same C streams on the new descriptor.
    fflush(old);
    if (dup2(fd1, fd2) < 0) return sys_fail();
  } else {
    if (f2->status & FS_PIPE) {
      leave_running();
      platform::pipe_close(old);
      rejoin_running();
      f2 = file_blk(&a[2]);
      f1 = file_blk(&a[1]);
    } else {
      fclose(old);
    }
    f2->fd.fp = nullptr;
    f2->status = 0;
    if (dup3(fd1, fd2, O_CLOEXEC) < 0) return sys_fail();
    FILE *fp = fdopen(fd2, cmode);
    if (!fp) {
      int e = errno;
      close(fd2);
      set_errno(e);
      return A_Resume;
    }
    f2->fd.fp = fp;
  }
  f2->status = f1->status;
  f2->open_name = f1->open_name;
  return done_null(a);
}

// pipe(): [read end, write end], both files named "pipe".
int f_pipe(dptr a) {
  set_errno(0);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    set_syserror(errno);
    return A_Resume;
  }
  FILE *r = fdopen(fds[0], "r");
  FILE *w = r ? fdopen(fds[1], "w") : nullptr;
  if (!w) {
    int e = errno;
    if (r)
      fclose(r);
    else
      close(fds[0]);
    close(fds[1]);
    set_syserror(e);
    return A_Resume;
  }
  tended<3> t;
  t[0] = mk_str(const_cast<char *>("pipe"), 4);
  b_fileblk *fr = rt().new_file(r, FS_PIPEEND | FS_READ, &t[0]);
  if (fr) t[1] = mk_blk(D_File, reinterpret_cast<union block *>(fr));
  b_fileblk *fw = fr ? rt().new_file(w, FS_PIPEEND | FS_WRITE, &t[0]) : nullptr;
  if (fw) t[2] = mk_blk(D_File, reinterpret_cast<union block *>(fw));
  b_listhdr *h = fw ? rt().new_list(2, 2) : nullptr;
  if (!h) {
    fclose(r);
    fclose(w);
    return rt_raise(0, nullptr);
  }
  b_listelem *e = &h->first_blk->lelem;
  e->slots[0] = t[1];
  e->slots[1] = t[2];
  a[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  return A_Continue;
}

}  // extern "C"
