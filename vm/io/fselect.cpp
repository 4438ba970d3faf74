// select, ready and syswrite: waiting for input on several files at once
// (poll over every descriptor given), reading what is available past the C
// stream, and writing past it.
//
// select walks its arguments twice per pass: once to check them and gather
// the descriptors (nothing allocates meanwhile), and, after the wait, which
// runs outside the running count so that a collection may move every block,
// once more from the argument area to pick the files that have input.
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/io.h"
#include "platform/streamstate.h"
#include "vm/builtins/flist.h"
#include "vm/builtins/routines.h"
#include "vm/io/fileio.h"
#include "vm/io/msgfile.h"
#include "vm/io/sockfile.h"
#include "vm/io/sysargs.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hash.h"
#include "vm/values/lrgint.h"
#include "vm/values/mutexes.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

using vmsys::set_errno;

namespace {

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A plain readable file: open for reading, and none of the kinds with a
// reader of their own.
bool is_plain_readable(word st) {
  return (st & (FS_READ | FS_DIR | FS_DBM | FS_SOCKET | FS_ODBC | FS_MESSAGE | FS_GZIP |
                FS_CHILD)) == FS_READ;
}

// What one pass watches: the descriptors, and those whose input waits
// already in a buffer (a stream's or a two-way pipe's read-ahead).
struct watch {
  std::vector<platform::poll_item> items;
  std::unordered_map<int, size_t> at;  // descriptor -> item
  std::unordered_map<int, bool> buffered;
  void add(int fd, bool has_buffered) {
    if (at.find(fd) == at.end()) {
      at[fd] = items.size();
      items.push_back({fd, platform::poll_read, 0});
    }
    if (has_buffered) buffered[fd] = true;
  }
};

// The descriptor select watches for file f, or -1.
int watched_fd(b_fileblk *f, bool *has_buffered) {
  *has_buffered = false;
  if (f->status & FS_CHILD) {
    auto *c = static_cast<vmio::child_pipe *>(f->fd.ptr);
    if (!c) return -1;
    *has_buffered = c->pos < c->len;
    return c->read_fd;
  }
  if (f->fd.ptr == nullptr) return -1;
  if (f->status & FS_MESSAGE) return msg_file_fd(f, has_buffered);
  if (f->status & FS_SOCKET) return sock_file_fd(f, has_buffered);
  if (is_plain_readable(f->status)) *has_buffered = platform::stream_has_input(f->fd.fp);
  return fileno(f->fd.fp);
}

// Checks file d and adds its descriptor: 0, or the error number to raise.
int fdset_add(dptr d, watch &w) {
  b_fileblk *f = &d->vword.bptr->file;
  bool buffered;
  if (f->status & FS_CHILD) {
    int fd = watched_fd(f, &buffered);
    if (fd < 0) return 174;
    w.add(fd, buffered);
    return 0;
  }
  if (f->status & FS_SOCKET) {
    if (!(f->status & FS_READ) || f->fd.ptr == nullptr) return 212;
    int fd = watched_fd(f, &buffered);
    if (fd < 0) return 174;
    w.add(fd, buffered);
    return 0;
  }
  if (is_plain_readable(f->status)) {
    if (f->status & FS_BUFREAD) return 1048;
    f->status |= FS_NET;  // from now on it is read unbuffered
    int fd = watched_fd(f, &buffered);
    if (fd < 0) return 174;
    w.add(fd, buffered);
    return 0;
  }
  int fd = file_fd(d, FS_MESSAGE | FS_SOCKET | FS_READ);
  if (fd == -2) return 212;
  if (fd < 0) return 174;
  w.add(fd, false);
  return 0;
}

// True when file d has input after the wait.
bool has_input(dptr d, const watch &w) {
  bool buffered;
  int fd = watched_fd(&d->vword.bptr->file, &buffered);
  if (fd < 0) return false;
  if (buffered || w.buffered.count(fd)) return true;
  auto it = w.at.find(fd);
  return it != w.at.end() && (w.items[it->second].ready & platform::poll_read);
}

// Calls visit(element slot) for each element of the list, set or file in
// slot d: stops at the first non-zero answer and answers it. visit must
// not allocate.
template <typename F>
int each_file(dptr d, F visit) {
  if (d->dword == D_List) {
    b_listhdr *h = &d->vword.bptr->list;
    if (h->last_blk == nullptr) {
      if (h->elem_count == 0) return 0;
      descrip v = *d;  // an array of numbers: not files
      return visit(&v);
    }
    for (union block *b = h->first_blk; b; b = b->lelem.next_blk) {
      b_listelem *e = &b->lelem;
      for (word i = 0; i < e->used_count; i++) {
        int r = visit(&e->slots[(e->first_used + i) % e->slot_count]);
        if (r) return r;
      }
    }
    return 0;
  }
  if (d->dword == D_Set) {
    hgen_state st;
    for (union block *e = htab_genfirst(d->vword.bptr, &st); e;
         e = htab_gennext(d->vword.bptr, &st, e)) {
      int r = visit(&e->selem.set_member);
      if (r) return r;
    }
    return 0;
  }
  return visit(d);
}

}  // namespace

extern "C" {

// select(x1, ..., xn): the files among x1 ... (files, lists or sets of
// files) that have input, waiting up to xn milliseconds when the last
// argument is an integer, else until one has input.
int f_select(int nargs, dptr a) {
  int64_t start = now_ms();
  int64_t timeout = -1;
  int nfile_args = nargs;
  if (nargs >= 1 && vmsys::is_intlike(a[nargs])) {
    if (!cnv_c_int(&a[nargs], &timeout)) return rt_raise(101, &a[nargs]);
    nfile_args = nargs - 1;
  }
  for (;;) {
    watch w;
    tended<1> held_bad;  // the offending value, kept while the error is raised
    descrip &bad = held_bad[0];
    int err = 0;
    for (int i = 1; i <= nfile_args && !err; i++) {
      bool container = a[i].dword == D_List || a[i].dword == D_Set;
      if (!container && a[i].dword != D_File) {
        bad = a[i];
        err = 105;
        break;
      }
      err = each_file(&a[i], [&](dptr e) {
        if (e->dword != D_File) {
          bad = *e;
          return 105;
        }
        int r = fdset_add(e, w);
        if (r) bad = *e;
        return r;
      });
    }
    if (err) return rt_raise(err, &bad);
    set_errno(0);
    int64_t remaining = timeout < 0 ? -1 : timeout - (now_ms() - start);
    if (remaining < 0 && timeout >= 0) remaining = 0;
    if (w.items.empty() && timeout < 0) {
      set_errno(EINVAL);  // nothing could ever become ready
      return A_Resume;
    }
    bool now = !w.buffered.empty();
    int wait_ms = now ? 0 : remaining > INT32_MAX ? INT32_MAX : static_cast<int>(remaining);
    int n = 0;
    if (!w.items.empty()) {
      leave_running();
      n = platform::poll_wait(w.items.data(), w.items.size(), wait_ms);
      int e = errno;
      rejoin_running();
      if (n < 0) {
        set_errno(e);
        return A_Resume;
      }
    } else if (wait_ms > 0) {
      leave_running();
      platform::wait_ready(-1, 0, wait_ms);
      rejoin_running();
    }
    // The files that have input, in the order of the arguments.
    int count = 0;
    for (int i = 1; i <= nfile_args; i++)
      each_file(&a[i], [&](dptr e) {
        if (has_input(e, w)) count++;
        return 0;
      });
    bool out_of_time = timeout >= 0 && now_ms() - start >= timeout;
    if (count > 0 || out_of_time) {
      tended_n held(count + 1);
      if (!held.rec) return rt_raise(305, nullptr);
      int k = 0;
      for (int i = 1; i <= nfile_args; i++)
        each_file(&a[i], [&](dptr e) {
          if (k < count && has_input(e, w)) held.rec->d[1 + k++] = *e;
          return 0;
        });
      // A ready listening socket is accepted: the file becomes the
      // connection; one whose connection went elsewhere is left out.
      int kept = 0;
      for (int j = 0; j < k; j++) {
        dptr e = &held.rec->d[1 + j];
        if ((e->vword.bptr->file.status & (FS_SOCKET | FS_LISTEN)) == (FS_SOCKET | FS_LISTEN) &&
            sock_select_accept(e) < 0)
          continue;
        held.rec->d[1 + kept++] = *e;
      }
      k = kept;
      b_listhdr *h = rt().new_list(0, static_cast<uword>(count > 8 ? count : 8));
      if (!h) return rt_raise(307, nullptr);
      held.rec->d[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
      for (int j = 0; j < k; j++) list_append(&held.rec->d[0], &held.rec->d[1 + j]);
      a[0] = held.rec->d[0];
      rt_report(E_Lcreate, &a[0]);
      return A_Continue;
    }
  }
}

// ready(f, n): at most n bytes (0 or null: all) of what can be read from f
// now, past its C stream; fails when nothing waits on a two-way pipe.
int f_ready(dptr a) {
  int64_t n;
  if (!def_c_int(&a[2], 0, &n)) return rt_raise(101, &a[2]);
  if (!is_null(a[1]) && a[1].dword != D_File) return rt_raise(105, &a[1]);
  b_fileblk *f = vmio::file_of(&a[1]);
  if (!(f->status & FS_READ)) return rt_raise(212, &a[1]);
  if (f->status & FS_SOCKET) {
    int rc = sock_raw_read(&a[1], n, &a[0]);
    if (rc < 0) return rt_raise(0, nullptr);
    return rc ? A_Continue : A_Resume;
  }
  if (f->status & FS_CHILD) {
    auto *c = static_cast<vmio::child_pipe *>(f->fd.ptr);
    if (!c || (c->pos == c->len && platform::fd_bytes_waiting(c->read_fd) <= 0)) return A_Resume;
  } else if (f->status & FS_BUFREAD) {
    return rt_raise(1048, &a[1]);
  }
  int rc = vmio::raw_read(&a[1], n, &a[0]);
  if (rc < 0) return rt_raise(0, nullptr);
  return rc ? A_Continue : A_Resume;
}

// syswrite(f, s): writes s to f's descriptor (after what its stream holds);
// the number of bytes written.
int f_syswrite(dptr a) {
  if (!rt().cnv_str(&a[2], &a[2])) return rt_raise(103, &a[2]);
  if (!is_null(a[1]) && a[1].dword != D_File) return rt_raise(105, &a[1]);
  descrip fv = is_null(a[1])
                   ? mk_blk(D_File, reinterpret_cast<union block *>(&cur_program->k_output))
                   : a[1];
  b_fileblk *f = &fv.vword.bptr->file;
  if (f->status == 0 || !(f->status & FS_WRITE)) return rt_raise(213, &a[1]);
  int fd = file_fd(&fv, 0);
  if (fd < 0) return rt_raise(174, &a[1]);
  if (f->status & FS_BUFREAD) return rt_raise(1048, &a[1]);
  set_errno(0);
  FILE *fp = vmio::is_stdfile(f)
                 ? f->fd.fp
                 : nullptr;  // a socket's or connection's bytes are never buffered here
  // The bytes are copied: a collection may move the string during the write.
  std::string s(str_loc(a[2]), static_cast<size_t>(str_len(a[2])));
  leave_running();
  if (fp) fflush(fp);
  long wrote = s.empty() ? 0 : platform::fd_write(fd, s.data(), s.size());
  int e = errno;
  rejoin_running();
  if (wrote < 0) {
    set_syserror(e);  // &errno and its text
    return A_Resume;
  }
  a[0] = mk_int(wrote);
  return A_Continue;
}

}  // extern "C"
