// The nine record types of the system built-ins: their field lists, their
// constructors (one process-wide cell each, made on first use under the
// record-constructor mutex, outside it the constructor itself), and the
// filling of a record from plain C++ values.
#include "vm/io/precords.h"

#include <cstring>

#include "vm/values/errors.h"
#include "vm/values/mutexes.h"
#include "vm/values/pstate.h"
#include "vm/values/vmexit.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"

namespace {

struct record_type {
  const char *name;
  int count;
  const char *fields[14];
};

const record_type types[PR_NumTypes] = {
    {"posix_lock", 2, {"value", "pid"}},
    {"posix_message",
     9,
     {"addr", "msg", "saddr", "daddr", "ttl", "proto", "sport", "dport", "type"}},
    {"posix_servent", 4, {"name", "aliases", "port", "proto"}},
    {"posix_hostent", 3, {"name", "aliases", "addresses"}},
    {"posix_timeval", 2, {"sec", "usec"}},
    {"posix_rusage",
     9,
     {"utime", "stime", "maxrss", "minflt", "majflt", "inblock", "oublock", "nvcsw", "nivcsw"}},
    {"posix_group", 4, {"name", "passwd", "gid", "members"}},
    {"posix_passwd", 7, {"name", "passwd", "uid", "gid", "gecos", "dir", "shell"}},
    {"posix_stat",
     14,
     {"dev", "ino", "mode", "nlink", "uid", "gid", "rdev", "size", "atime", "mtime", "ctime",
      "blksize", "blocks", "symlink"}},
};

b_proc *cells[PR_NumTypes];

descrip static_text(const char *s) {
  return mk_str(const_cast<char *>(s), static_cast<word>(strlen(s)));
}

// Makes the constructor of one type once: the cell, or null.
b_proc *recctor_once(b_proc **cell, const record_type &t) {
  mutex_lock(MtxRecCtors);
  b_proc *have = *cell;
  mutex_unlock(MtxRecCtors);
  if (have) return have;
  descrip name = static_text(t.name);
  descrip fields[14];
  for (int i = 0; i < t.count; i++) fields[i] = static_text(t.fields[i]);
  b_proc *made = recctor_byfields(&name, fields, t.count);
  mutex_lock(MtxRecCtors);
  if (*cell == nullptr && made) *cell = made;
  have = *cell;
  mutex_unlock(MtxRecCtors);
  return have;
}

}  // namespace

extern "C" b_proc *posix_record_ctor(int t) {
  b_proc *c = recctor_once(&cells[t], types[t]);
  if (!c) syserr("failed to create posix record constructor");
  return c;
}

bool make_posix_record(int t, const prec_field *fields, int n, dptr result) {
  b_proc *ctor = posix_record_ctor(t);
  int count = types[t].count;
  b_record *r = rt().alcrecd(count, ctor);
  if (!r) return false;
  *result = mk_blk(D_Record, reinterpret_cast<union block *>(r));
  for (int i = 0; i < n && i < count; i++) {
    descrip v = nulldesc;
    switch (fields[i].kind) {
      case prec_field::Null: break;
      case prec_field::Int: v = mk_int(fields[i].i); break;
      case prec_field::Str: {
        const std::string &s = fields[i].s;
        char *p = s.empty() ? const_cast<char *>("")
                            : rt().new_string(s.data(), static_cast<word>(s.size()));
        if (!p) return false;
        v = mk_str(p, static_cast<word>(s.size()));
        break;
      }
    }
    // The record may have moved while the string was made.
    result->vword.bptr->record.fields[i] = v;
  }
  return true;
}
