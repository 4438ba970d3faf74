// The system's databases of users, groups, services, protocols and hosts,
// the password hash, and the permission texts of file modes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct user_entry {
  std::string name, passwd, gecos, dir, shell;
  int64_t uid = 0, gid = 0;
};
// The entry of the user whose name is exactly `name`: true, or false with
// errno set (0 when there is no such user).
bool user_by_name(const char *name, user_entry &out);

struct group_entry {
  std::string name, passwd, members;  // members joined by commas
  int64_t gid = 0;
};
bool group_by_name(const char *name, group_entry &out);
bool group_by_id(int64_t gid, group_entry &out);

// The name of user uid or group gid; the number as text when none exists.
std::string user_name_of(uid_t uid);
std::string group_name_of(gid_t gid);
// The id of a user or group name: false when the name is unknown.
bool uid_of_name(const char *name, uid_t &out);
bool gid_of_name(const char *name, gid_t &out);

// The hash of key under the salt (which also names the method): false with
// errno set when the salt is not understood.
bool crypt_text(const char *key, const char *salt, std::string &out);

struct service_entry {
  std::string name, aliases, proto;  // aliases joined by commas
  int port = 0;                      // host byte order
};
// True when the protocol database knows the name.
bool protocol_known(const char *name);
// A service by name or by port, optionally for one protocol (null: any).
bool service_by_name(const char *name, const char *proto, service_entry &out);
bool service_by_port(int port, const char *proto, service_entry &out);

enum host_family { Host_IPv4, Host_IPv6, Host_Any };
struct host_entry {
  std::string name, aliases;
  std::vector<std::string> addresses;
};
// The addresses of host (null: this machine's own name). 0 on success, else
// the resolver's code (for gai_strerror).
int host_lookup(const char *host, host_family family, host_entry &out);

// The current file-creation mask (read and set back at once).
mode_t umask_now();

// The permission mode that text describes, given the current mode: the
// absolute form ("rwxr-xr-x", with an optional type letter first, s/S/t/T
// for the special bits) or one symbolic clause ("u+x", "go-w", "=r"); -2
// for a text of neither form. umask limits a clause without who letters.
int perm_parse(const char *text, int mode, mode_t umask);
// The ten-character text of a mode: a type letter (-, d, c, b, |, l, s)
// and the nine permission letters, with s/S/t/T for the special bits.
std::string mode_text(mode_t mode);

}  // namespace platform
