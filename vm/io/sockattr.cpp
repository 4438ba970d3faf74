// Socket attributes: name=value settings given to open, read back by
// f[name] and key(f); multicast joins and leaves and the record of the
// groups each socket joined; the protocol of raw sockets.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/builtins/ftables.h"
#include "vm/io/sockcore.h"
#include "vm/io/sockfile.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hash.h"
#include "vm/values/mutexes.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

namespace vmsock {

namespace {

// The protocol and the joined groups of a socket; under MtxSockets.
struct attr_node {
  // The socket descriptor, which is the key of the node; node_of adds a node only after finding
  // none for s.
  int s;
  // The protocol number stored by note_proto, or -1 while none is noted; get reports -1 as no
  // value.
  int proto;
  // A malloc'd, comma-separated list owned by the node, with items "group" or "source@group"; null
  // until the first join is noted, and possibly empty after leaves.
  char *groups;
  attr_node *next;
};
attr_node *attr_nodes = nullptr;

// Holds MtxSockets for the enclosing scope, so the early returns in the functions below release it
// too.
struct locked {
  locked() { mutex_lock(MtxSockets); }
  ~locked() { mutex_unlock(MtxSockets); }
};

// The caller must hold MtxSockets, and may use the node only while holding it, since forget_attrs
// frees nodes. Null means no node, or with make that memory ran out.
attr_node *node_of(int s, bool make) {
  for (attr_node *n = attr_nodes; n; n = n->next)
    if (n->s == s) return n;
  if (!make) return nullptr;
  auto *n = static_cast<attr_node *>(calloc(1, sizeof(attr_node)));
  if (n == nullptr) return nullptr;
  n->s = s;
  n->proto = -1;
  n->next = attr_nodes;
  attr_nodes = n;
  return n;
}

// The names that may be set. join, leave and source are actions with no value to read back, while
// "groups" is missing here because it can only be read (see getters).
const char *const settable[] = {"reuseaddr", "reuseport", "broadcast", "rcvbuf", "sndbuf",
                                "join",      "leave",     "source",    "ttl",    "mcastloop",
                                "iface",     "proto",     "hdrincl",   "pktinfo"};

// Takes a length because has_settable passes the name still followed by "=value", without a
// terminator.
bool is_settable(const char *name, size_t n) {
  for (const char *s : settable)
    if (strlen(s) == n && memcmp(s, name, n) == 0) return true;
  return false;
}

// These settings accept exactly "yes" or "no" in apply_attrs, and get turns their "no" into null.
bool is_boolean(const char *name) {
  for (const char *s : {"reuseaddr", "reuseport", "broadcast", "mcastloop", "hdrincl", "pktinfo"})
    if (strcmp(s, name) == 0) return true;
  return false;
}

// The argument i of the extra arguments of open: the first is the
// time-out's place when it is null or an integer.
bool looked_at(dptr args, int i) {
  if (is_null(args[i])) return false;
  if (i == 0) {
    int64_t v;
    descrip d = args[0];
    if (cnv_c_int(&d, &v)) return false;
  }
  return true;
}

// The text of an attribute argument into buf: its length, or -1.
int attr_text(dptr arg, char *buf) {
  // The conversion writes into a tended copy, which leaves the caller's argument as it was.
  tended<1> t;
  t[0] = *arg;
  if (!cnv_c_str(&t[0], &t[0])) return -1;
  size_t n = strlen(str_loc(t[0]));
  // An over-long text is cut to 256 bytes, one more than callers accept, so they see the length
  // and refuse it instead of using a shortened value. With the terminator, buf needs 257 bytes.
  if (n > 255) n = 256;
  memcpy(buf, str_loc(t[0]), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

// Decides by the family of the local address; when that cannot be read, the socket counts as not
// IPv6.
bool is_ipv6_socket(int s) {
  platform::sock_address a;
  return platform::sock_local_address(s, a) == 0 && a.family == AF_INET6;
}

void note_group(int s, const char *group, const char *source) {
  if (group == nullptr || *group == '\0') return;
  char item[256];
  if (source)
    snprintf(item, sizeof item, "%s@%s", source, group);
  else
    snprintf(item, sizeof item, "%s", group);
  locked l;
  attr_node *n = node_of(s, true);
  if (n == nullptr) return;
  size_t il = strlen(item);
  if (n->groups) {
    for (const char *p = n->groups; *p;) {
      const char *e = strchr(p, ',');
      size_t k = e ? static_cast<size_t>(e - p) : strlen(p);
      if (k == il && memcmp(p, item, k) == 0) return;
      if (!e) break;
      p = e + 1;
    }
  }
  size_t old = n->groups ? strlen(n->groups) : 0;
  // The two extra bytes are for the comma and the terminator.
  char *g = static_cast<char *>(malloc(old + il + 2));
  if (g == nullptr) return;
  if (old) {
    memcpy(g, n->groups, old);
    g[old] = ',';
    memcpy(g + old + 1, item, il + 1);
  } else {
    memcpy(g, item, il + 1);
  }
  free(n->groups);
  n->groups = g;
}

// Removes the item in place by copying the kept ones down: with "a,b,c" and item "b", w is 1 after
// "a", then the comma and "c" follow, giving "a,c". The item must be spelled as note_group spelled
// it.
void unnote_group(int s, const char *item) {
  locked l;
  attr_node *n = node_of(s, false);
  if (n == nullptr || n->groups == nullptr) return;
  size_t il = strlen(item), w = 0;
  char *g = n->groups;
  for (char *p = g; *p;) {
    char *e = strchr(p, ',');
    size_t k = e ? static_cast<size_t>(e - p) : strlen(p);
    if (!(k == il && memcmp(p, item, k) == 0)) {
      if (w) g[w++] = ',';
      // Source and destination may overlap, hence memmove and not memcpy.
      memmove(g + w, p, k);
      w += k;
    }
    if (!e) break;
    p = e + 1;
  }
  g[w] = '\0';
}

// The interface used for the next membership call: an address for IPv4 groups, an index for IPv6
// ones. apply_attrs updates it as it meets iface settings.
struct iface_state {
  in_addr v4;
  unsigned v6;
};

// Joins (join) or leaves the group, with a source when given: 0, or -1
// with errno.
int membership(int s, bool join, const char *group, const char *source, const iface_state &ifs) {
  in_addr g4, s4;
  in6_addr g6, s6;
  // The form of the group text picks the protocol family, and a source must then be an address of
  // the same family, or the call ends with EINVAL.
  if (inet_pton(AF_INET, group, &g4) == 1) {
    if (source) {
      if (inet_pton(AF_INET, source, &s4) != 1) {
        errno = EINVAL;
        return -1;
      }
      ip_mreq_source m{};
      m.imr_multiaddr = g4;
      m.imr_sourceaddr = s4;
      m.imr_interface = ifs.v4;
      return setsockopt(s, IPPROTO_IP, join ? IP_ADD_SOURCE_MEMBERSHIP : IP_DROP_SOURCE_MEMBERSHIP,
                        &m, sizeof m);
    }
    ip_mreq m{};
    m.imr_multiaddr = g4;
    m.imr_interface = ifs.v4;
    return setsockopt(s, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m, sizeof m);
  }
  if (inet_pton(AF_INET6, group, &g6) == 1) {
    if (source) {
      if (inet_pton(AF_INET6, source, &s6) != 1) {
        errno = EINVAL;
        return -1;
      }
      group_source_req r{};
      r.gsr_interface = ifs.v6;
      auto *gp = reinterpret_cast<sockaddr_in6 *>(&r.gsr_group);
      auto *sp = reinterpret_cast<sockaddr_in6 *>(&r.gsr_source);
      gp->sin6_family = sp->sin6_family = AF_INET6;
      gp->sin6_addr = g6;
      sp->sin6_addr = s6;
      return setsockopt(s, IPPROTO_IPV6, join ? MCAST_JOIN_SOURCE_GROUP : MCAST_LEAVE_SOURCE_GROUP,
                        &r, sizeof r);
    }
    ipv6_mreq m{};
    m.ipv6mr_multiaddr = g6;
    m.ipv6mr_interface = ifs.v6;
    return setsockopt(s, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &m, sizeof m);
  }
  errno = EINVAL;
  return -1;
}

// EADDRINUSE means the socket already belongs to the group, so it counts as success and the group
// is noted; note_group drops the duplicate.
int join(int s, const char *group, const char *source, const iface_state &ifs) {
  if (membership(s, true, group, source, ifs) == 0 || errno == EADDRINUSE) {
    note_group(s, group, source);
    return 0;
  }
  return -1;
}

// Raises error number 1310, with the offending text as its value when there is one. The 0 it
// answers is the failure result of apply_attrs.
int fail_attr(const char *text) {
  errno = 0;
  if (text)
    set_errnum_val(1310, text);
  else
    set_errnum(1310);
  return 0;
}

// Must run before another call changes errno; EINVAL stands in when errno is 0.
int fail_sys() {
  set_syserror(errno ? errno : EINVAL);
  return 0;
}

int set_int(int s, int level, int name, int v) { return setsockopt(s, level, name, &v, sizeof v); }
// For the IPv4 multicast TTL and loop options, which are set and read here as a single byte rather
// than an int.
int set_byte(int s, int level, int name, int v) {
  unsigned char c = static_cast<unsigned char>(v);
  return setsockopt(s, level, name, &c, sizeof c);
}

}  // namespace

// Only asks whether some argument is a usable name=value with a known name. Malformed ones are
// passed over without an error here; apply_attrs is what reports them.
bool has_settable(dptr args, int n) {
  for (int i = 0; i < n; i++) {
    if (!looked_at(args, i)) continue;
    char t[257];
    int k = attr_text(&args[i], t);
    // The shortest possible setting has three characters, as in "a=b".
    if (k < 3 || k > 255) continue;
    const char *eq = strchr(t, '=');
    if (eq == nullptr || eq == t || eq[1] == '\0') continue;
    if (is_settable(t, static_cast<size_t>(eq - t))) return true;
  }
  return false;
}

// Finds the protocol before a socket is needed: 1 with *proto set, 0 when no proto setting is
// given, -1 with error 1310 set for a bad value. The first proto setting decides.
int opt_proto(dptr args, int n, int *proto) {
  for (int i = 0; i < n; i++) {
    if (!looked_at(args, i)) continue;
    char t[257];
    int k = attr_text(&args[i], t);
    if (k < 3 || k > 255 || t[0] == '=') continue;
    const char *eq = strchr(t, '=');
    if (eq == nullptr || eq - t != 5 || memcmp(t, "proto", 5) != 0) continue;
    const char *v = eq + 1;
    static const struct {
      const char *name;
      int number;
    } protos[] = {{"icmp", 1}, {"icmpv6", 58}, {"icmp6", 58}, {"igmp", 2},  {"tcp", 6},
                  {"udp", 17}, {"gre", 47},    {"ospf", 89},  {"pim", 103}, {"raw", 255}};
    for (const auto &p : protos)
      if (strcasecmp(p.name, v) == 0) {
        *proto = p.number;
        return 1;
      }
    size_t vl = strlen(v);
    // A number must be one to three digits and at most 255, the largest value of the 8-bit IP
    // protocol field: "89" gives 89, while "256" and "1x" are refused.
    if (vl > 0 && vl <= 3 && strspn(v, "0123456789") == vl && atoi(v) <= 255) {
      *proto = atoi(v);
      return 1;
    }
    fail_attr(t);
    return -1;
  }
  return 0;
}

// Remembers the number so that f["proto"] can answer it; without memory for a node the note is
// dropped.
void note_proto(int s, int proto) {
  locked l;
  if (attr_node *n = node_of(s, true)) n->proto = proto;
}

// Descriptor numbers are reused by the system, so a node left behind after a close would give the
// next socket with that number the old protocol and groups.
void forget_attrs(int s) {
  locked l;
  for (attr_node **pp = &attr_nodes; *pp; pp = &(*pp)->next)
    if ((*pp)->s == s) {
      attr_node *n = *pp;
      *pp = n->next;
      free(n->groups);
      free(n);
      return;
    }
}

// Applies one of two passes over the settings: with first true only reuseaddr and reuseport, which
// must be set before the socket is bound to affect that bind, otherwise the rest. Answers 1, or 0
// with the error set. Settings made before a failure stay in force.
int apply_attrs(int s, bool first, dptr args, int n, const char *group, const char *source) {
  iface_state ifs{};
  socklen_t l4 = sizeof ifs.v4;
  // Starts from the socket's current multicast interfaces. If they cannot be read, the any-address
  // and index 0 leave the choice to the system.
  if (getsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &ifs.v4, &l4) != 0)
    ifs.v4.s_addr = htonl(INADDR_ANY);
  int idx = 0;
  socklen_t l6 = sizeof idx;
  if (getsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &idx, &l6) == 0)
    ifs.v6 = static_cast<unsigned>(idx);
  bool joined = false, sourced = false;
  bool six = is_ipv6_socket(s);
  for (int i = 0; i < n; i++) {
    if (!looked_at(args, i)) continue;
    char t[257];
    int k = attr_text(&args[i], t);
    if (k < 0) return fail_attr(nullptr);
    // The form and name are checked in both passes, so a malformed or unknown setting already
    // fails the first one, before the later settings take effect.
    if (k < 3 || k > 255 || t[0] == '=' || t[k - 1] == '=' || strchr(t, '=') == nullptr)
      return fail_attr(t);
    char name[257];
    char *eq = strchr(t, '=');
    size_t nl = static_cast<size_t>(eq - t);
    memcpy(name, t, nl);
    name[nl] = '\0';
    const char *v = eq + 1;
    if (!is_settable(name, nl)) return fail_attr(t);
    bool early = !strcmp(name, "reuseaddr") || !strcmp(name, "reuseport");
    // Everything below this line sees only settings of the current pass, including the yes/no
    // check.
    if (early != first) continue;
    int b = 0;
    if (is_boolean(name)) {
      if (!strcmp(v, "yes"))
        b = 1;
      else if (strcmp(v, "no") != 0)
        return fail_attr(t);
    }
    // Cleared so that fail_sys cannot report an error left over from an earlier call.
    errno = 0;
    int rc = 0;
    // In this chain proto succeeds without doing anything, as opt_proto is what reads it, and
    // pktinfo is refused with EINVAL whether yes or no.
    if (!strcmp(name, "reuseaddr"))
      rc = set_int(s, SOL_SOCKET, SO_REUSEADDR, b);
    else if (!strcmp(name, "reuseport"))
      rc = set_int(s, SOL_SOCKET, SO_REUSEPORT, b);
    else if (!strcmp(name, "broadcast"))
      rc = set_int(s, SOL_SOCKET, SO_BROADCAST, b);
    else if (!strcmp(name, "hdrincl"))
      rc = set_int(s, IPPROTO_IP, IP_HDRINCL, b);
    else if (!strcmp(name, "pktinfo"))
      errno = EINVAL, rc = -1;
    else if (!strcmp(name, "proto"))
      rc = 0;
    else if (!strcmp(name, "rcvbuf"))
      rc = set_int(s, SOL_SOCKET, SO_RCVBUF, static_cast<int>(atol(v)));
    else if (!strcmp(name, "sndbuf"))
      rc = set_int(s, SOL_SOCKET, SO_SNDBUF, static_cast<int>(atol(v)));
    else if (!strcmp(name, "ttl")) {
      int x = static_cast<int>(atol(v));
      // One ttl setting covers both unicast and multicast, which are separate options; the
      // multicast one is tried only if the first succeeded.
      if (six) {
        rc = set_int(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, x);
        if (rc == 0) rc = set_int(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, x);
      } else {
        rc = set_int(s, IPPROTO_IP, IP_TTL, x);
        if (rc == 0) rc = set_byte(s, IPPROTO_IP, IP_MULTICAST_TTL, x);
      }
    } else if (!strcmp(name, "mcastloop")) {
      rc = six ? set_int(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, b)
               : set_byte(s, IPPROTO_IP, IP_MULTICAST_LOOP, b);
    } else if (!strcmp(name, "iface")) {
      // A dotted address selects an IPv4 interface and is refused on an IPv6 socket. Other text is
      // an interface index or name. The choice is kept in ifs, so iface affects only the joins
      // that come after it in the argument list.
      in_addr a4;
      if (inet_pton(AF_INET, v, &a4) == 1) {
        if (six)
          errno = EINVAL, rc = -1;
        else {
          ifs.v4 = a4;
          rc = setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &a4, sizeof a4);
        }
      } else {
        size_t vl = strlen(v);
        unsigned x =
            strspn(v, "0123456789") == vl ? static_cast<unsigned>(atol(v)) : if_nametoindex(v);
        // if_nametoindex answers 0 for an unknown name, and a written "0" is refused the same way.
        if (x == 0)
          errno = EINVAL, rc = -1;
        else {
          ifs.v6 = x;
          int xi = static_cast<int>(x);
          rc = set_int(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, xi);
        }
      }
    } else if (!strcmp(name, "join") || !strcmp(name, "leave")) {
      char g[256];
      snprintf(g, sizeof g, "%s", v);
      char *src = strchr(g, ',');
      if (src) *src++ = '\0';
      if (name[0] == 'j') {
        rc = join(s, g, src, ifs);
        if (rc == 0) joined = true;
      } else {
        rc = membership(s, false, g, src, ifs);
        if (rc == 0) {
          // Rebuilds the source@group spelling of note_group, without which unnote_group would not
          // find the item.
          std::string item = src ? std::string(src) + "@" + g : std::string(g);
          unnote_group(s, item.c_str());
        }
      }
    } else if (!strcmp(name, "source")) {
      // A source setting names no group itself, so it needs the one passed in by the caller.
      if (group == nullptr) return fail_attr(t);
      rc = join(s, group, v, ifs);
      if (rc == 0) sourced = true;
    }
    if (rc != 0) return fail_sys();
  }
  // Joins the caller's group unless a join setting already chose the groups. With no source
  // parameter, a successful source setting has joined this group already, and a plain join would
  // then ask for traffic from other senders too.
  if (!first && !joined && group && *group && (source || !sourced)) {
    if (join(s, group, source, ifs) != 0) return fail_sys();
  }
  return 1;
}

// Reads one setting from the socket: -7 with *out set, -5 when there is no value to read, -8 for
// an unknown name. Text results point into buf, which must hold 64 bytes, so the caller has to
// copy them before buf goes away.
int attr_value(int s, const char *name, dptr out, char *buf) {
  size_t nl = strlen(name);
  if (nl == 0 || nl > 255) return -8;
  if (!is_settable(name, nl)) return -8;
  if (!strcmp(name, "join") || !strcmp(name, "leave") || !strcmp(name, "source") ||
      !strcmp(name, "proto") || !strcmp(name, "pktinfo"))
    return -5;
  bool six = is_ipv6_socket(s);
  int v = 0;
  socklen_t l = sizeof v;
  unsigned char c = 0;
  socklen_t lc = sizeof c;
  auto yes_no = [&](int x) {
    strcpy(buf, x ? "yes" : "no");
    *out = mk_str(buf, static_cast<word>(strlen(buf)));
    return -7;
  };
  if (!strcmp(name, "reuseaddr"))
    return getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &v, &l) ? -5 : yes_no(v);
  if (!strcmp(name, "reuseport"))
    return getsockopt(s, SOL_SOCKET, SO_REUSEPORT, &v, &l) ? -5 : yes_no(v);
  if (!strcmp(name, "broadcast"))
    return getsockopt(s, SOL_SOCKET, SO_BROADCAST, &v, &l) ? -5 : yes_no(v);
  if (!strcmp(name, "hdrincl"))
    return getsockopt(s, IPPROTO_IP, IP_HDRINCL, &v, &l) ? -5 : yes_no(v);
  if (!strcmp(name, "rcvbuf") || !strcmp(name, "sndbuf")) {
    if (getsockopt(s, SOL_SOCKET, name[0] == 'r' ? SO_RCVBUF : SO_SNDBUF, &v, &l)) return -5;
    *out = mk_int(v);
    return -7;
  }
  // Reports the multicast limit only; the unicast one that the ttl setting also changes is not
  // looked at.
  if (!strcmp(name, "ttl")) {
    if (six) {
      if (getsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &v, &l)) return -5;
    } else {
      if (getsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &c, &lc)) return -5;
      v = c;
    }
    *out = mk_int(v);
    return -7;
  }
  if (!strcmp(name, "mcastloop")) {
    if (six) return getsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &v, &l) ? -5 : yes_no(v);
    return getsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &c, &lc) ? -5 : yes_no(c);
  }
  // The type depends on the family: an integer index for IPv6, a dotted address as text for IPv4.
  if (!strcmp(name, "iface")) {
    if (six) {
      if (getsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &v, &l)) return -5;
      *out = mk_int(v);
      return -7;
    }
    in_addr a;
    socklen_t la = sizeof a;
    if (getsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &a, &la) || !inet_ntop(AF_INET, &a, buf, 64))
      return -5;
    *out = mk_str(buf, static_cast<word>(strlen(buf)));
    return -7;
  }
  return -5;
}

namespace {

// The names that can be read, in the order that key(f) produces them; sock_attr_next uses the row
// index as its position.
const char *const getters[] = {"proto",     "ttl",       "hdrincl",   "pktinfo",
                               "iface",     "groups",    "mcastloop", "reuseaddr",
                               "reuseport", "broadcast", "rcvbuf",    "sndbuf"};
constexpr int NGetters = sizeof getters / sizeof getters[0];

// Getter i of socket s into *out: 1 a value, 0 none, -1 no room.
int get(int s, int i, dptr out) {
  const char *name = getters[i];
  if (!strcmp(name, "proto")) {
    locked l;
    attr_node *n = node_of(s, false);
    if (n == nullptr || n->proto < 0) return 0;
    *out = mk_int(n->proto);
    return 1;
  }
  if (!strcmp(name, "groups")) {
    char *copy = nullptr;
    {
      // Only the copy is made under the mutex; the list and its strings are allocated after it is
      // released.
      locked l;
      attr_node *n = node_of(s, false);
      if (n && n->groups && *n->groups) copy = strdup(n->groups);
    }
    if (copy == nullptr) return 0;
    int count = 0;
    // Counts the non-empty items first, because the list is made at its final size; the filling
    // loop below skips empty items by the same test.
    for (char *p = copy; *p;) {
      char *e = strchr(p, ',');
      if ((e ? e - p : static_cast<long>(strlen(p))) > 0) count++;
      if (!e) break;
      p = e + 1;
    }
    if (count == 0) {
      free(copy);
      return 0;
    }
    b_listhdr *h = rt().new_list(count, static_cast<uword>(count));
    if (h == nullptr) {
      free(copy);
      return -1;
    }
    // Each slot gets a valid value before new_string runs, since an allocation may collect storage
    // and would then scan the list.
    for (int j = 0; j < count; j++) h->first_blk->lelem.slots[j] = nulldesc;
    *out = mk_blk(D_List, reinterpret_cast<union block *>(h));
    int j = 0;
    for (char *p = copy; *p;) {
      char *e = strchr(p, ',');
      size_t k = e ? static_cast<size_t>(e - p) : strlen(p);
      if (k > 0) {
        char *sp = rt().new_string(p, static_cast<word>(k));
        if (sp == nullptr) {
          free(copy);
          return -1;
        }
        // Goes through out again because new_string may have moved the list. The caller's slot
        // must therefore be tended.
        out->vword.bptr->list.first_blk->lelem.slots[j++] = mk_str(sp, static_cast<word>(k));
      }
      if (!e) break;
      p = e + 1;
    }
    free(copy);
    return 1;
  }
  char buf[64];
  descrip v;
  // A setting that the system cannot report counts as having no value and raises no error.
  if (attr_value(s, name, &v, buf) != -7) return 0;
  if (v.dword == D_Integer) {
    *out = v;
    return 1;
  }
  // A boolean that is off gives null but still counts as a value, so key(f) and f["*"] include it;
  // one that is on gives "yes".
  bool boolean = is_boolean(name);
  if (boolean && !strcmp(buf, "no")) {
    *out = nulldesc;
    return 1;
  }
  // buf is local, so the text has to be moved into string storage.
  char *sp = rt().new_string(buf, static_cast<word>(strlen(buf)));
  if (sp == nullptr) return -1;
  *out = mk_str(sp, static_cast<word>(strlen(buf)));
  return 1;
}

}  // namespace

}  // namespace vmsock

namespace {

// f["*"]: a new table from every attribute name that has a value to the
// value, in row order.
int all_attrs(int s, dptr out) {
  union block *tb = htab_make(T_Table, 0, static_cast<uword>(vmsock::NGetters));
  if (!tb) return rt_raise(0, nullptr);
  // Tended because the allocations in the loop may move the table and the value. t[1] and t[2] lie
  // side by side as the key and value that table_add_pairs takes.
  tended<3> t;
  t[0] = mk_blk(D_Table, tb);
  for (int i = 0; i < vmsock::NGetters; i++) {
    t[2] = nulldesc;
    int rc = vmsock::get(s, i, &t[2]);
    if (rc < 0) return rt_raise(0, nullptr);
    if (rc == 0) continue;
    const char *n = vmsock::getters[i];
    char *sp = rt().new_string(n, static_cast<word>(strlen(n)));
    if (sp == nullptr) return rt_raise(0, nullptr);
    t[1] = mk_str(sp, static_cast<word>(strlen(n)));
    if (table_add_pairs(&t[0], 2, &t[1]) != 0) return rt_raise(0, nullptr);
  }
  *out = t[0];
  return A_Continue;
}

}  // namespace

extern "C" {

// An unknown name raises 1310, whereas a known name without a value only fails. Names that can
// only be set, such as join, count as unknown here.
int sock_attr_lookup(dptr f, dptr name, dptr out) {
  tended<1> t;
  if (!cnv_c_str(name, &t[0])) return rt_raise(103, name);
  int s = static_cast<int>(f->vword.bptr->file.fd.w);
  if (!strcmp(str_loc(t[0]), "*")) return all_attrs(s, out);
  for (int i = 0; i < vmsock::NGetters; i++)
    if (!strcmp(vmsock::getters[i], str_loc(t[0]))) {
      int rc = vmsock::get(s, i, out);
      if (rc < 0) return rt_raise(0, nullptr);
      return rc ? A_Continue : A_Resume;
    }
  return rt_raise(1310, name);
}

// One step of key(f): looks from row pos on for a name that has a value and answers the position
// to go on from, 0 at the end, or -1 when storage runs out. If row 0 has no value and row 1 has
// one, the answer is 2.
int sock_attr_next(dptr f, int pos, dptr out) {
  int s = static_cast<int>(f->vword.bptr->file.fd.w);
  // A negative pos starts past the last row, so the answer is 0 at once.
  for (int i = pos < 0 ? vmsock::NGetters : pos; i < vmsock::NGetters; i++) {
    // The value is fetched only to learn whether there is one, and is then dropped; for groups
    // this builds the whole list.
    tended<1> v;
    int rc = vmsock::get(s, i, &v[0]);
    if (rc < 0) return -1;
    if (rc == 1) {
      const char *n = vmsock::getters[i];
      char *sp = rt().new_string(n, static_cast<word>(strlen(n)));
      if (sp == nullptr) return -1;
      *out = mk_str(sp, static_cast<word>(strlen(n)));
      return i + 1;
    }
  }
  return 0;
}

}  // extern "C"
