// The system's databases through the reentrant C library calls, the
// password hash through crypt_r, and the permission texts of modes.
#include "platform/sysdb.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Runs a reentrant look-up with a buffer that grows while the call asks
// for more room; answers the call's result code.
template <typename F>
int with_buffer(F call) {
  // The sizes tried are 1024, 4096, 16384 and so on. The limit is tested before growing, so a call
  // that still wants more at 2^24 gets one last try with 2^26 bytes, and then ERANGE is returned.
  // The buffer is freed on each turn, so call must copy out what it needs before it returns.
  size_t n = 1024;
  for (;;) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[n]);
    if (!buf) return ENOMEM;
    int rc = call(buf.get(), n);
    if (rc != ERANGE || n > (size_t(1) << 24)) return rc;
    n *= 4;
  }
}

void fill_user(const passwd &p, user_entry &out) {
  // The passwd fields point into the look-up's buffer, so each is copied into a string here. A
  // null field becomes an empty string, since a std::string cannot be built from null.
  out.name = p.pw_name ? p.pw_name : "";
  out.passwd = p.pw_passwd ? p.pw_passwd : "";
  out.gecos = p.pw_gecos ? p.pw_gecos : "";
  out.dir = p.pw_dir ? p.pw_dir : "";
  out.shell = p.pw_shell ? p.pw_shell : "";
  out.uid = p.pw_uid;
  out.gid = p.pw_gid;
}

void fill_group(const group &g, group_entry &out) {
  out.name = g.gr_name ? g.gr_name : "";
  out.passwd = g.gr_passwd ? g.gr_passwd : "";
  out.gid = g.gr_gid;
  out.members.clear();
  // gr_mem ends with a null pointer. The comma goes before each member but the first, so members
  // alice and bob give "alice,bob" and a group without members gives an empty string.
  for (char **m = g.gr_mem; m && *m; m++) {
    if (m != g.gr_mem) out.members += ',';
    out.members += *m;
  }
}

// The answer of a look-up (the entry was filled inside the call, while its
// buffer lived): true, or false with errno (0: none).
bool found(int rc, const void *result) {
  // The reentrant calls return their error code and report a missing entry as code 0 with a null
  // result. Copying rc to errno therefore gives 0 for "no such entry". The result is only compared
  // with null, as the strings behind it are gone by now.
  if (rc == 0 && result) return true;
  errno = rc;
  return false;
}

void fill_service(const servent &s, service_entry &out) {
  out.name = s.s_name ? s.s_name : "";
  out.aliases.clear();
  for (char **a = s.s_aliases; a && *a; a++) {
    if (a != s.s_aliases) out.aliases += ',';
    out.aliases += *a;
  }
  // The database holds the port in network byte order inside an int; the cast keeps the 16 bits
  // that ntohs swaps.
  out.port = ntohs(static_cast<uint16_t>(s.s_port));
  out.proto = s.s_proto ? s.s_proto : "";
}

}  // namespace

bool user_by_name(const char *name, user_entry &out) {
  passwd p{}, *res = nullptr;
  int rc = with_buffer([&](char *b, size_t n) {
    int r = getpwnam_r(name, &p, b, n, &res);
    // The copy has to happen inside the lambda, while the buffer b that p points into still
    // exists.
    if (r == 0 && res) fill_user(p, out);
    return r;
  });
  return found(rc, res);
}

bool group_by_name(const char *name, group_entry &out) {
  group g{}, *res = nullptr;
  int rc = with_buffer([&](char *b, size_t n) {
    int r = getgrnam_r(name, &g, b, n, &res);
    if (r == 0 && res) fill_group(g, out);
    return r;
  });
  return found(rc, res);
}

bool group_by_id(int64_t gid, group_entry &out) {
  group g{}, *res = nullptr;
  int rc = with_buffer([&](char *b, size_t n) {
    int r = getgrgid_r(static_cast<gid_t>(gid), &g, b, n, &res);
    if (r == 0 && res) fill_group(g, out);
    return r;
  });
  return found(rc, res);
}

std::string user_name_of(uid_t uid) {
  passwd p{}, *res = nullptr;
  std::string name;
  int rc = with_buffer([&](char *b, size_t n) {
    int r = getpwuid_r(uid, &p, b, n, &res);
    if (r == 0 && res) name = p.pw_name;
    return r;
  });
  // A failed look-up is treated like a missing entry: either way the caller gets the number as
  // text, such as "1000", and no error.
  return rc == 0 && res ? name : std::to_string(uid);
}

std::string group_name_of(gid_t gid) {
  group g{}, *res = nullptr;
  std::string name;
  int rc = with_buffer([&](char *b, size_t n) {
    int r = getgrgid_r(gid, &g, b, n, &res);
    if (r == 0 && res) name = g.gr_name;
    return r;
  });
  return rc == 0 && res ? name : std::to_string(gid);
}

bool uid_of_name(const char *name, uid_t &out) {
  user_entry u;
  // out is written only after the name was found, so a caller's preset value survives a failure.
  if (!user_by_name(name, u)) return false;
  out = static_cast<uid_t>(u.uid);
  return true;
}

bool gid_of_name(const char *name, gid_t &out) {
  group_entry g;
  if (!group_by_name(name, g)) return false;
  out = static_cast<gid_t>(g.gid);
  return true;
}

bool crypt_text(const char *key, const char *salt, std::string &out) {
  // crypt_data is too large to put comfortably on a thread's stack, and crypt_r requires it to be
  // zeroed before first use, hence calloc.
  auto *data = static_cast<crypt_data *>(calloc(1, sizeof(crypt_data)));
  if (!data) {
    errno = ENOMEM;
    return false;
  }
  errno = 0;
  const char *h = crypt_r(key, salt, data);
  // crypt_r reports failure either by null or by a text that starts with '*', which no valid hash
  // does.
  bool ok = h && h[0] != '*';
  // h may point into data, so the hash is copied before data is freed.
  if (ok) out = h;
  // errno was cleared before the call, so 0 here means that crypt_r gave no reason, and EINVAL
  // takes its place. The value is saved because free may change errno.
  int e = errno ? errno : EINVAL;
  free(data);
  if (!ok) errno = e;
  return ok;
}

bool protocol_known(const char *name) {
  protoent p{}, *res = nullptr;
  int rc = with_buffer([&](char *b, size_t n) { return getprotobyname_r(name, &p, b, n, &res); });
  return rc == 0 && res;
}

bool service_by_name(const char *name, const char *proto, service_entry &out) {
  servent s{}, *res = nullptr;
  bool ok = false;
  // The look-up's code is not needed: ok is set only when an entry was found and copied, so a
  // missing service and a failed look-up both answer false.
  with_buffer([&](char *b, size_t n) {
    int r = getservbyname_r(name, proto, &s, b, n, &res);
    if (r == 0 && res) {
      fill_service(s, out);
      ok = true;
    }
    return r;
  });
  return ok;
}

bool service_by_port(int port, const char *proto, service_entry &out) {
  servent s{}, *res = nullptr;
  bool ok = false;
  with_buffer([&](char *b, size_t n) {
    // The look-up compares ports in network byte order, the reverse of the conversion in
    // fill_service.
    int r = getservbyport_r(htons(static_cast<uint16_t>(port)), proto, &s, b, n, &res);
    if (r == 0 && res) {
      fill_service(s, out);
      ok = true;
    }
    return r;
  });
  return ok;
}

int host_lookup(const char *host, host_family family, host_entry &out) {
  addrinfo hints{};
  hints.ai_family = family == Host_IPv4 ? AF_INET : family == Host_IPv6 ? AF_INET6 : AF_UNSPEC;
  char own[257];
  if (host) {
    hints.ai_flags = AI_CANONNAME;
    // Fixing one socket type yields one entry per address instead of one for each type.
    hints.ai_socktype = SOCK_DGRAM;
  } else {
    if (gethostname(own, 256) != 0) return EAI_SYSTEM;
    // gethostname need not terminate a name that it had to cut, so the extra last byte is set by
    // hand.
    own[256] = '\0';
    host = own;
  }
  addrinfo *list = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &list);
  if (rc != 0) return rc;
  // The canonical name is used when the resolver supplied one, else the name that was looked up.
  // aliases always holds the name asked for, so the two can differ.
  out.name = list && list->ai_canonname ? list->ai_canonname : host;
  out.aliases = host;
  out.addresses.clear();
  for (addrinfo *a = list; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, text, sizeof text);
    } else if (a->ai_family == AF_INET6) {
      if (!inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr, text,
                     sizeof text))
        text[0] = '\0';
    } else {
      continue;
    }
    out.addresses.push_back(text);
  }
  freeaddrinfo(list);
  return 0;
}

mode_t umask_now() {
  // umask reveals the old mask only while setting a new one, so a temporary mask is set and the
  // old one put back at once. The mask belongs to the whole process, not to the calling thread.
  mode_t m = umask(022);
  umask(m);
  return m;
}

namespace {

constexpr const char *Template = "rwxrwxrwx";

// The absolute form over nine characters: the mode, or -1 when a character
// is not of that form.
int perm_absolute(const char *t) {
  int mode = 0;
  for (int i = 0; i < 9; i++) {
    char c = t[i];
    // The first character is the highest bit: i = 0 gives 0400 and i = 8 gives 01, so "rwxr-xr-x"
    // adds up to 0755.
    int bit = 1 << (8 - i);
    // Positions 2 and 5 are the execute places of user and group, where s also stands for set-id.
    // A small s means set-id with execute, a capital S set-id without it: "rwsr-xr-x" is 04755 and
    // "rwSr-xr-x" is 04655.
    if (i == 2 || i == 5) {
      if (c == 's' || c == 'S') {
        mode |= i == 2 ? 04000 : 02000;
        if (c == 's') mode |= bit;
        continue;
      }
    } else if (i == 8 && (c == 't' || c == 'T')) {
      mode |= 01000;
      if (c == 't') mode |= bit;
      continue;
    }
    if (c == Template[i])
      mode |= bit;
    else if (c != '-')
      return -1;
  }
  return mode;
}

// The bits a class letter holds in mode, as a three-bit value.
int class_bits(int mode, char who) {
  switch (who) {
    case 'u': return (mode >> 6) & 7;
    case 'g': return (mode >> 3) & 7;
    default: return mode & 7;
  }
}

int perm_symbolic(const char *t, int mode, mode_t mask) {
  bool u = false, g = false, o = false;
  size_t i = 0;
  for (;; i++) {
    char c = t[i];
    if (c == 'u')
      u = true;
    else if (c == 'g')
      g = true;
    else if (c == 'o')
      o = true;
    else if (c == 'a')
      u = g = o = true;
    else
      break;
  }
  // A clause without who letters applies to all three classes but is limited by the mask further
  // down; "a+w" is not limited, though it names the same classes.
  bool limited = !u && !g && !o;
  if (limited) u = g = o = true;
  char op = t[i];
  if (op != '+' && op != '-' && op != '=') return -2;
  i++;
  // cur stays as it was throughout, so that R, W, X and the copying letters see the mode before
  // the clause. The file type bits are dropped here.
  int cur = mode & 07777;
  int result = cur;
  if (op == '=') {
    if (limited) {
      result = 0;
    } else {
      // '=' first clears the named classes, each with its special bit, and leaves the others
      // alone: "g=u" on 0740 clears to 0700, then copies the user's 7 to give 0770.
      if (o) result &= ~(07 | 01000);
      if (g) result &= ~(070 | 02000);
      if (u) result &= ~(0700 | 04000);
    }
  }
  int bits = 0, special = 0;
  for (; t[i]; i++) {
    switch (t[i]) {
      case 'r': bits |= 4; break;
      case 'w': bits |= 2; break;
      case 'x': bits |= 1; break;
      case 'R':
        // The capital letters grant a permission only if some class already has it: "a+X" turns
        // 0744 into 0755 but leaves 0644 as it is.
        if (cur & 0444) bits |= 4;
        break;
      case 'W':
        if (cur & 0222) bits |= 2;
        break;
      case 'X':
        if (cur & 0111) bits |= 1;
        break;
      case 'u':
      case 'g':
      case 'o': bits |= class_bits(cur, t[i]); break;
      case 's':
        if (u) special |= 04000;
        if (g) special |= 02000;
        break;
      case 't':
        if (o) special |= 01000;
        break;
      // A second operator or a comma ends up here too, so only a single clause is accepted.
      default: return -2;
    }
  }
  int add = special;
  // The three-bit value is shifted into each chosen class: "go-w" has bits 2, which gives 022 and
  // turns 0775 into 0755.
  if (u) add |= bits << 6;
  if (g) add |= bits << 3;
  if (o) add |= bits;
  // The mask holds back permission bits for every operator, but never the special bits. With mask
  // 022, "=rw" gives 0644, and "-w" on 0666 removes only 0200, leaving 0466.
  if (limited) add &= ~static_cast<int>(mask & 0777);
  if (op == '-')
    result &= ~add;
  else
    result |= add;
  return result;
}

}  // namespace

int perm_parse(const char *text, int mode, mode_t mask) {
  size_t n = strlen(text);
  const char *t = text;
  // A ten-character text may be a type letter and nine permissions, so the letter is skipped for
  // the absolute reading only.
  if (n == 10 && strchr("-ldcb|s", t[0])) t++, n--;
  if (n == 9) {
    int m = perm_absolute(t);
    if (m >= 0) return m;
  }
  // Nine characters can also be a clause, such as "ugo+rwxst", so a failed absolute reading falls
  // through. The whole text is passed, because a leading '-' is then the operator.
  return perm_symbolic(text, mode, mask);
}

std::string mode_text(mode_t mode) {
  std::string s = "----------";
  switch (mode & S_IFMT) {
    case S_IFDIR: s[0] = 'd'; break;
    case S_IFCHR: s[0] = 'c'; break;
    case S_IFBLK: s[0] = 'b'; break;
    case S_IFIFO: s[0] = '|'; break;
    case S_IFLNK: s[0] = 'l'; break;
    case S_IFSOCK: s[0] = 's'; break;
    default: break;
  }
  for (int i = 0; i < 9; i++)
    if (mode & (1 << (8 - i))) s[1 + i] = Template[i];
  // The special bits share the execute places and must be written after the loop, or it would
  // overwrite them. A capital letter shows that execute is off: a regular file of mode 04755 reads
  // "-rwsr-xr-x", and 04655 reads "-rwSr-xr-x".
  if (mode & 04000) s[3] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000) s[6] = (mode & 010) ? 's' : 'S';
  if (mode & 01000) s[9] = (mode & 01) ? 't' : 'T';
  return s;
}

}  // namespace platform
