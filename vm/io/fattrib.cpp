// Attrib: the translation and console mode of a file (a generator of the
// values applied), and the queue lengths and limits of co-expressions and
// of lists used as queues.
#include <cstring>

#include "platform/terminal.h"
#include "vm/builtins/routines.h"
#include "vm/io/fileio.h"
#include "vm/io/sockfile.h"
#include "vm/io/sysargs.h"
#include "vm/services/queues.h"
#include "vm/values/cnv.h"
#include "vm/values/coblock.h"
#include "vm/values/errors.h"
#include "vm/values/hooks.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

namespace {

// The name part of a name=value text: its length, or -1 without "=".
word name_length(const descrip &s) {
  const char *p = str_loc(s);
  for (word i = 0; i < str_len(s); i++)
    if (p[i] == '=') return i;
  return -1;
}

bool text_is(const char *p, word n, const char *want) {
  return static_cast<size_t>(n) == strlen(want) && memcmp(p, want, static_cast<size_t>(n)) == 0;
}

// The terminal modes that tty=raw saved are put back at exit.
void restore_terminals() { platform::term_restore_all(); }

// Switches the terminal behind fd to raw or back to the saved mode: 0, or -1.
int console_raw(int fd, bool raw) {
  if (raw && !vm_at_exit(restore_terminals)) return -1;
  return platform::term_set_raw(fd, raw);
}

bool is_std_stream(const b_fileblk *f) {
  return (f->status & (FS_READ | FS_WRITE)) && f->fd.ptr &&
         !(f->status & (FS_GZIP | FS_CHILD | FS_DIR | FS_DBM | FS_ODBC | FS_MESSAGE | FS_SOCKET)) &&
         (f->fd.fp == stdin || f->fd.fp == stdout || f->fd.fp == stderr);
}

// The file attributes "binary" and "tty": suspends each value applied.
int file_attrib(int nargs, dptr a) {
  b_fileblk *f = &a[1].vword.bptr->file;
  if (!(f->status & (FS_READ | FS_WRITE))) return rt_raise(174, &a[1]);
  bool standard = is_std_stream(f);
  if (!standard && (f->status & (FS_ODBC | FS_MESSAGE | FS_GZIP))) return rt_raise(174, &a[1]);
  int fd = file_fd(&a[1], 0);
  if (fd < 0) return rt_raise(174, &a[1]);
  for (int i = 2; i <= nargs; i++) {
    if (is_null(a[i])) continue;
    if (!rt().cnv_str(&a[i], &a[i])) return rt_raise(109, &a[i]);
    word n = name_length(a[i]);
    if (n < 0) return rt_raise(1310, &a[i]);
    const char *p = str_loc(a[i]);
    const char *v = p + n + 1;
    word vn = str_len(a[i]) - n - 1;
    f = &a[1].vword.bptr->file;
    if (text_is(p, n, "binary")) {
      if (!standard && (f->status & FS_CHILD)) return rt_raise(174, &a[1]);
      bool yes = text_is(v, vn, "yes");
      if (!yes && !text_is(v, vn, "no")) return rt_raise(205, &a[i]);
      if ((f->status & FS_WRITE) && vmio::is_stdfile(f)) fflush(f->fd.fp);
      if (yes)
        f->status |= FS_UNTRANS;
      else
        f->status &= ~word(FS_UNTRANS);
    } else if (text_is(p, n, "tty")) {
      bool raw = text_is(v, vn, "raw");
      if (!raw && !text_is(v, vn, "sane") && !text_is(v, vn, "cooked")) return rt_raise(205, &a[i]);
      if (console_raw(fd, raw) != 0) return A_Resume;
    } else {
      return rt_raise(1310, &a[i]);
    }
    char *s = rt().new_string(str_loc(a[i]) + n + 1, vn);
    if (!s && vn) return rt_raise(0, nullptr);
    a[0] = mk_str(s, vn);
    int sig = rt_suspend(a, G_Fsusp);
    if (sig != A_Resume) return sig;
  }
  return A_Resume;
}

// The queue codes of co-expression c (slot t[0]) from a[first] on.
int coexpr_attrib(int nargs, dptr a, int first, b_coexpr *c) {
  tended<1> t;
  t[0] = mk_blk(D_Coexpr, reinterpret_cast<union block *>(c));
  if (coexpr_queues_ensure(c) != RC_OK) return rt_raise(307, nullptr);
  c = reinterpret_cast<b_coexpr *>(t[0].vword.bptr);
  int count = nargs - first + 1;
  if (count == 1) {
    int64_t code;
    if (!is_integer(a[first]) || !cnv_c_int(&a[first], &code)) return rt_raise(101, &a[first]);
    b_listhdr *in = &c->inbox.vword.bptr->list, *out = &c->outbox.vword.bptr->list;
    switch (code) {
      case 1002: a[0] = mk_int(in->elem_count); break;
      case 1003: a[0] = mk_int(out->elem_count); break;
      case 1004: a[0] = mk_int(in->capacity); break;
      case 1005: a[0] = mk_int(out->capacity); break;
      default: return rt_raise(101, &a[first]);
    }
    return A_Continue;
  }
  if (count % 2 != 0) return rt_raise(130, nullptr);
  for (int i = first; i < nargs; i += 2) {
    int64_t code, value;
    if (!cnv_c_int(&a[i], &code)) return rt_raise(101, &a[i]);
    if (!cnv_c_int(&a[i + 1], &value)) return rt_raise(101, &a[i + 1]);
    if (code != 1004 && code != 1005) return rt_raise(101, &a[i]);
    c = reinterpret_cast<b_coexpr *>(t[0].vword.bptr);
    set_guarded_field(code == 1004 ? &c->inbox : &c->outbox, static_cast<word>(value));
    a[0] = mk_int(value);
  }
  return A_Continue;
}

// The list codes: 1010 the size, 1011 the capacity (which may be set).
int list_attrib(int nargs, dptr a) {
  if (nargs >= 4) return rt_raise(130, nullptr);
  int64_t code;
  if (!cnv_c_int(&a[2], &code)) return rt_raise(101, &a[2]);
  b_listhdr *h = &a[1].vword.bptr->list;
  if (nargs == 2) {
    if (code == 1010)
      a[0] = mk_int(h->elem_count);
    else if (code == 1011)
      a[0] = mk_int(h->capacity);
    else
      return rt_raise(101, &a[2]);
    return A_Continue;
  }
  int64_t value;
  if (!cnv_c_int(&a[3], &value)) return rt_raise(101, &a[3]);
  if (code != 1011) return rt_raise(101, &a[2]);
  a[0] = mk_int(set_guarded_field(&a[1], static_cast<word>(value)));
  return A_Continue;
}

// True when the second argument is a file attribute text (tty=... or
// binary=...).
bool names_file_attribute(int nargs, dptr a) {
  if (nargs < 2 || is_null(a[2])) return false;
  char buf[MaxCvtLen];
  descrip s;
  if (!rt().cnv_tstr(buf, &a[2], &s)) return false;
  word n = name_length(s);
  return n >= 0 && (text_is(str_loc(s), n, "tty") || text_is(str_loc(s), n, "binary"));
}

}  // namespace

extern "C" {

// Attrib(x, a...)
int f_Attrib(int nargs, dptr a) {
  if (nargs < 1) return rt_raise(130, nullptr);
  if (a[1].dword == D_File) {
    if (a[1].vword.bptr->file.status & FS_SOCKET) return sock_attrib(nargs, a);
    if (names_file_attribute(nargs, a)) return file_attrib(nargs, a);
  }
  if (a[1].dword == D_Coexpr) {
    if (nargs == 1) return rt_raise(130, nullptr);
    return coexpr_attrib(nargs, a, 2, reinterpret_cast<b_coexpr *>(a[1].vword.bptr));
  }
  if (a[1].dword == D_List) {
    if (nargs == 1) return rt_raise(130, nullptr);
    return list_attrib(nargs, a);
  }
  return coexpr_attrib(nargs, a, 1, cur_coexpr());
}

}  // extern "C"
