// The process, identity, database and time built-ins: ids of the process,
// its user and group, fork and exec, the file-creation mask, password,
// group, service and host entries, resource usage, password hashes, times
// and error texts. A failed system call puts errno into &errno and fails.
#include <netdb.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/procctl.h"
#include "platform/sysdb.h"
#include "vm/builtins/routines.h"
#include "vm/io/precords.h"
#include "vm/io/sysargs.h"
#include "vm/io/sockfile.h"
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

int answer_int(dptr a, int64_t v) {
  a[0] = mk_int(v);
  return A_Continue;
}

int done_null(dptr a) {
  a[0] = nulldesc;
  return A_Continue;
}

int sys_fail() {
  set_errno(errno);
  return A_Resume;
}

int answer_text(dptr a, const std::string &s) {
  if (!vmsys::new_text(s, &a[0])) return rt_raise(0, nullptr);
  return A_Continue;
}

int record_answer(dptr a, int type, const prec_field *f, int n) {
  if (!make_posix_record(type, f, n, &a[0])) return rt_raise(0, nullptr);
  return A_Continue;
}

constexpr const char *PermTemplate = "rwxrwxrwx";

// The nine-character text of a mask: "-" where a bit is set.
std::string mask_text(mode_t m) {
  std::string s = PermTemplate;
  for (int i = 0; i < 9; i++)
    if (m & (1u << (8 - i))) s[static_cast<size_t>(i)] = '-';
  return s;
}

// The 24-character text of a broken-down time.
std::string time_text(const tm &t) {
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &t);
  return std::string(buf, n);
}

int convert_time(dptr a, bool local) {
  int64_t i;
  if (!arg_int(&a[1], i)) return rt_raise(101, &a[1]);
  time_t t = static_cast<time_t>(i);
  tm parts{};
  if ((local ? localtime_r(&t, &parts) : gmtime_r(&t, &parts)) == nullptr) {
    set_errno(EOVERFLOW);
    return A_Resume;
  }
  return answer_text(a, time_text(parts));
}

int group_answer(dptr a, const platform::group_entry &g) {
  prec_field f[4] = {prec_field::str(g.name), prec_field::str(g.passwd), prec_field::num(g.gid),
                     prec_field::str(g.members)};
  return record_answer(a, PR_Group, f, 4);
}

// A failed database look-up: errno, or EINVAL when there was no entry.
int lookup_fail() {
  set_errno(errno ? errno : EINVAL);
  return A_Resume;
}

}  // namespace

extern "C" {

int f_getpid(dptr a) {
  set_errno(0);
  return answer_int(a, getpid());
}

int f_getppid(dptr a) {
  set_errno(0);
  return answer_int(a, getppid());
}

int f_getuid(dptr a) { return answer_int(a, getuid()); }
int f_geteuid(dptr a) { return answer_int(a, geteuid()); }
int f_getgid(dptr a) { return answer_int(a, getgid()); }
int f_getegid(dptr a) { return answer_int(a, getegid()); }
int f_getpgrp(dptr a) { return answer_int(a, getpgrp()); }

int f_setuid(dptr a) {
  int64_t i;
  if (!arg_int(&a[1], i)) return rt_raise(101, &a[1]);
  set_errno(0);
  if (setuid(static_cast<uid_t>(i)) != 0) return sys_fail();
  return done_null(a);
}

int f_setgid(dptr a) {
  int64_t i;
  if (!arg_int(&a[1], i)) return rt_raise(101, &a[1]);
  set_errno(0);
  if (setgid(static_cast<gid_t>(i)) != 0) return sys_fail();
  return done_null(a);
}

int f_setpgrp(dptr a) {
  set_errno(0);
  if (setpgid(0, 0) != 0) return sys_fail();
  return done_null(a);
}

// fork(): the child's id, 0 in the child. Refused with EAGAIN while other
// threads run: the child would wait for ever on threads it does not have.
int f_fork(dptr a) {
  set_errno(0);
  if (running_threads.load() > 1 || platform::other_threads() > 0) {
    set_errno(EAGAIN);
    return A_Resume;
  }
  int pid = platform::fork_flushed();
  if (pid < 0) return sys_fail();
  return answer_int(a, pid);
}

int f_setenv(dptr a) {
  std::string name, value;
  if (!arg_string(&a[1], name)) return rt_raise(103, &a[1]);
  if (!arg_string(&a[2], value)) return rt_raise(103, &a[2]);
  if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
    set_errno(EINVAL);
    return A_Resume;
  }
  if (platform::env_set(name.c_str(), value.c_str()) != 0) return sys_fail();
  return done_null(a);
}

// exec(s, s1, ..., sn): replaces the program with s (searched on PATH),
// whose argument vector is s1 to sn. Fails when s cannot be run.
int f_exec(int nargs, dptr a) {
  std::string file;
  if (nargs < 1 || !arg_string(&a[1], file)) return rt_raise(103, nargs < 1 ? nullptr : &a[1]);
  set_errno(0);
  std::vector<std::string> args;
  for (int i = 2; i <= nargs; i++) {
    std::string s;
    if (!arg_string(&a[i], s)) return rt_raise(103, &a[i]);
    args.push_back(std::move(s));
  }
  std::vector<char *> argv;
  for (auto &s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  platform::exec_search(file.c_str(), argv.data());
  return sys_fail();
}

// umask(x): x an integer sets the mask and answers the old one; a text of
// nine permission letters sets the mask bits of its "-" positions and
// answers the old mask as such a text; null reads the mask as text.
int f_umask(dptr a) {
  if (is_null(a[1])) return answer_text(a, mask_text(platform::umask_now()));
  int64_t i;
  if (cnv_c_int(&a[1], &i)) return answer_int(a, umask(static_cast<mode_t>(i & 0777)));
  if (!rt().cnv_str(&a[1], &a[1])) return rt_raise(170, &a[1]);
  std::string t(str_loc(a[1]), static_cast<size_t>(str_len(a[1])));
  if (t.size() < 9) return rt_raise(1046, &a[1]);
  mode_t m = 0;
  for (int k = 0; k < 9; k++) {
    char c = t[static_cast<size_t>(k)];
    if (c == '-')
      m |= 1u << (8 - k);
    else if (c != PermTemplate[k])
      return rt_raise(1046, &a[1]);
  }
  return answer_text(a, mask_text(umask(m)));
}

// getpw(s): the password entry of the user named exactly s.
int f_getpw(dptr a) {
  if (is_null(a[1]) || is_intlike(a[1])) return A_Resume;
  std::string name;
  if (!is_qual(a[1]) || !arg_string(&a[1], name)) return rt_raise(170, &a[1]);
  set_errno(0);
  platform::user_entry u;
  if (name.find('\0') != std::string::npos || !platform::user_by_name(name.c_str(), u))
    return lookup_fail();
  prec_field f[7] = {prec_field::str(u.name), prec_field::str(u.passwd), prec_field::num(u.uid),
                     prec_field::num(u.gid),  prec_field::str(u.gecos),  prec_field::str(u.dir),
                     prec_field::str(u.shell)};
  return record_answer(a, PR_Passwd, f, 7);
}

// getgr(x): the group entry of a name or of a group id.
int f_getgr(dptr a) {
  platform::group_entry g;
  if (is_null(a[1])) return A_Resume;
  if (is_qual(a[1])) {
    std::string name(str_loc(a[1]), static_cast<size_t>(str_len(a[1])));
    set_errno(0);
    if (name.find('\0') != std::string::npos || !platform::group_by_name(name.c_str(), g))
      return lookup_fail();
    return group_answer(a, g);
  }
  if (!is_intlike(a[1])) return rt_raise(170, &a[1]);
  int64_t gid;
  if (!arg_int(&a[1], gid)) return rt_raise(101, &a[1]);
  set_errno(0);
  if (!platform::group_by_id(gid, g)) return lookup_fail();
  return group_answer(a, g);
}

// getrusage(s): "self" (the default) or "children"; utime and stime are
// time-of-day records.
int f_getrusage(dptr a) {
  std::string who = "self";
  if (!is_null(a[1]) && !arg_string(&a[1], who)) return rt_raise(103, &a[1]);
  int which;
  if (who == "self")
    which = RUSAGE_SELF;
  else if (who == "children")
    which = RUSAGE_CHILDREN;
  else {
    set_errno(EINVAL);
    return A_Resume;
  }
  set_errno(0);
  rusage u{};
  if (getrusage(which, &u) != 0) return sys_fail();
  tended<2> t;
  prec_field tv[2] = {prec_field::num(u.ru_utime.tv_sec), prec_field::num(u.ru_utime.tv_usec)};
  if (!make_posix_record(PR_Timeval, tv, 2, &t[0])) return rt_raise(0, nullptr);
  tv[0] = prec_field::num(u.ru_stime.tv_sec);
  tv[1] = prec_field::num(u.ru_stime.tv_usec);
  if (!make_posix_record(PR_Timeval, tv, 2, &t[1])) return rt_raise(0, nullptr);
  prec_field f[9] = {prec_field::null(),
                     prec_field::null(),
                     prec_field::num(u.ru_maxrss),
                     prec_field::num(u.ru_minflt),
                     prec_field::num(u.ru_majflt),
                     prec_field::num(u.ru_inblock),
                     prec_field::num(u.ru_oublock),
                     prec_field::num(u.ru_nvcsw),
                     prec_field::num(u.ru_nivcsw)};
  if (!make_posix_record(PR_Rusage, f, 9, &a[0])) return rt_raise(0, nullptr);
  a[0].vword.bptr->record.fields[0] = t[0];
  a[0].vword.bptr->record.fields[1] = t[1];
  return A_Continue;
}

// crypt(key, salt): the hash of key under salt.
int f_crypt(dptr a) {
  std::string key, salt;
  if (!arg_string(&a[1], key)) return rt_raise(103, &a[1]);
  if (!arg_string(&a[2], salt)) return rt_raise(103, &a[2]);
  set_errno(0);
  std::string h;
  if (!platform::crypt_text(key.c_str(), salt.c_str(), h)) return sys_fail();
  return answer_text(a, h);
}

// gettimeofday(): the time now in seconds and microseconds.
int f_gettimeofday(dptr a) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  prec_field f[2] = {prec_field::num(ts.tv_sec), prec_field::num(ts.tv_nsec / 1000)};
  return record_answer(a, PR_Timeval, f, 2);
}

int f_ctime(dptr a) { return convert_time(a, true); }
int f_gtime(dptr a) { return convert_time(a, false); }

// sys_errstr(i): the text of system error i (default &errno).
int f_sys_errstr(dptr a) {
  int64_t i;
  if (is_null(a[1])) {
    descrip e = cur_tstate()->k_errno;
    i = is_integer(e) ? e.vword.integr : 0;
  } else if (!arg_int(&a[1], i)) {
    return rt_raise(101, &a[1]);
  }
  char *t = errno_text(static_cast<int>(i));
  if (!t) return rt_raise(306, nullptr);
  a[0] = mk_str(t, static_cast<word>(strlen(t)));
  return A_Continue;
}

// Nothing here enumerates the databases: these check their argument and fail.
int f_setpwent(dptr) { return A_Resume; }
int f_setgrent(dptr) { return A_Resume; }
int f_filepair(dptr) { return A_Resume; }
int f_sethostent(dptr a) {
  int64_t i;
  if (!is_null(a[1]) && !arg_int(&a[1], i)) return rt_raise(101, &a[1]);
  return A_Resume;
}
int f_setservent(dptr a) { return f_sethostent(a); }

// gethost(x, s): the host entry of name x (null: this machine); s chooses
// the family ("ipv6", "ip", else IPv4).
int f_gethost(dptr a) {
  platform::host_family fam = platform::Host_IPv4;
  if (!is_null(a[2])) {
    std::string s;
    if (!is_qual(a[2]) || !arg_string(&a[2], s)) return rt_raise(103, &a[2]);
    if (s == "ipv6")
      fam = platform::Host_IPv6;
    else if (s == "ip")
      fam = platform::Host_Any;
  }
  std::string host;
  bool own = is_null(a[1]);
  if (a[1].dword == D_File && (a[1].vword.bptr->file.status & FS_SOCKET))
    return sock_file_gethost(&a[1], &a[0]);
  if (!own && (!is_qual(a[1]) || !arg_string(&a[1], host))) return rt_raise(103, &a[1]);
  if (host.find('\0') != std::string::npos) {
    set_resolver_error(EAI_NONAME);
    return A_Resume;
  }
  platform::host_entry h;
  leave_running();
  int rc = platform::host_lookup(own ? nullptr : host.c_str(), fam, h);
  rejoin_running();
  if (rc != 0) {
    set_resolver_error(rc);
    return A_Resume;
  }
  std::string addrs;
  for (size_t i = 0; i < h.addresses.size(); i++) {
    if (i) addrs += ',';
    addrs += h.addresses[i];
  }
  prec_field f[3] = {prec_field::str(h.name), prec_field::str(h.aliases), prec_field::str(addrs)};
  return record_answer(a, PR_Hostent, f, 3);
}

// getserv(x, s): the service named x, or at port x, for protocol s.
int f_getserv(dptr a) {
  std::string proto;
  bool have_proto = !is_null(a[2]);
  if (have_proto) {
    if (!arg_string(&a[2], proto)) return rt_raise(103, &a[2]);
    if (proto.find('\0') != std::string::npos || !platform::protocol_known(proto.c_str()))
      return rt_raise(1047, &a[2]);
  }
  const char *p = have_proto ? proto.c_str() : nullptr;
  platform::service_entry s;
  bool ok;
  if (is_null(a[1])) return A_Resume;
  if (is_qual(a[1])) {
    std::string name(str_loc(a[1]), static_cast<size_t>(str_len(a[1])));
    ok = name.find('\0') == std::string::npos && platform::service_by_name(name.c_str(), p, s);
  } else if (is_intlike(a[1])) {
    int64_t port;
    if (!arg_int(&a[1], port)) return rt_raise(101, &a[1]);
    ok = platform::service_by_port(static_cast<int>(port & 0xffff), p, s);
  } else {
    return rt_raise(170, &a[1]);
  }
  if (!ok) {
    set_errnum(1049);
    return A_Resume;
  }
  prec_field f[4] = {prec_field::str(s.name), prec_field::str(s.aliases), prec_field::num(s.port),
                     prec_field::str(s.proto)};
  return record_answer(a, PR_Servent, f, 4);
}

}  // extern "C"
