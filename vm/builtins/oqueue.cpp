// The message operators x @> C, x @>> C, <@ C, n <@ C and t <<@ C, and the
// send() and receive() built-ins over the queues of vm/services/queues.cpp.
//
// The target C picks the queue: null is the running co-expression's own
// queue (its outbox for a send, its inbox for a receive), a co-expression
// is the other end (its inbox for a send, its outbox for a receive), a list
// is used as it is. A socket file takes messages as bytes (x @> f, x @>> f
// with a line end), gives what is waiting (<@ f) or a line (t <<@ f), and
// sends and receives datagrams (send, receive); any other file is a target
// only for the plain read of `<@`.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/builtins/routines.h"
#include "vm/io/fileio.h"
#include "vm/io/sockfile.h"
#include "vm/services/queues.h"
#include "vm/services/threads.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/tend.h"

namespace {

b_coexpr *coexpr_of(const descrip &d) { return reinterpret_cast<b_coexpr *>(d.vword.bptr); }

// The co-expression a null or co-expression operand names, its queues
// made: null after error 307.
b_coexpr *queues_of(dptr c) {
  b_coexpr *ce = is_null(*c) ? cur_coexpr() : coexpr_of(*c);
  if (coexpr_queues_ensure(ce) != RC_OK) {
    descrip cd = mk_blk(D_Coexpr, reinterpret_cast<union block *>(ce));
    err_msg(307, &cd);
    return nullptr;
  }
  return ce;
}

// The queue of a send to C (inbox of a co-expression, own outbox for null)
// or of a receive from C (outbox of a co-expression, own inbox for null).
// C must be null, a co-expression or a list. Null after error 307.
dptr queue_of(dptr c, bool sending, b_coexpr **other) {
  *other = nullptr;
  if (c->dword == D_List) return c;
  b_coexpr *ce = queues_of(c);
  if (ce == nullptr) return nullptr;
  if (is_null(*c)) return sending ? &ce->outbox : &ce->inbox;
  *other = ce;
  return sending ? &ce->inbox : &ce->outbox;
}

bool queue_target(const descrip &c) {
  return is_null(c) || c.dword == D_Coexpr || c.dword == D_List;
}

// <@ f: what the file holds now, read past its C stream; on a two-way pipe
// the bytes waiting, failing when there are none.
int receive_file(dptr a) {
  b_fileblk &f = a[2].vword.bptr->file;
  if (!(f.status & FS_READ)) return rt_raise(212, &a[2]);
  if (f.status & FS_SOCKET) return sock_file_waiting(&a[2], &a[0]);
  bool child = f.status & FS_CHILD;
  if (!child && (f.status & FS_BUFREAD)) return rt_raise(1048, &a[2]);
  int rc = vmio::raw_read(&a[2], 0, &a[0]);
  if (rc < 0) return rt_raise(0, nullptr);
  if (rc == 0 || (child && str_len(a[0]) == 0)) return A_Resume;
  return A_Continue;
}

// x @> C and x @>> C.
int send_op(dptr a, int wait) {
  if (!queue_target(a[2])) {
    if (a[2].dword == D_File) {
      tended<1> s;
      if (!rt().cnv_str(&a[1], &s[0])) return rt_raise(109, &a[1]);
      // Only a socket takes a message: x, then with @>> a line end.
      b_fileblk *f = &a[2].vword.bptr->file;
      if (!(f->status & FS_SOCKET)) return rt_raise(118, &a[2]);
      if (!(f->status & FS_WRITE)) return rt_raise(213, &a[2]);
      word m = f->mutex_id;
      mutex_lock(m);
      int rc = sock_file_write(&a[2].vword.bptr->file, str_loc(s[0]),
                               static_cast<size_t>(str_len(s[0])));
      if (rc == A_Continue && wait) rc = sock_file_write(&a[2].vword.bptr->file, nullptr, 0);
      mutex_unlock(m);
      if (rc != A_Continue) return rc;
      a[0] = mk_int(1);
      return A_Continue;
    }
    return rt_raise(wait ? 106 : 118, &a[2]);
  }
  b_coexpr *receiver;
  dptr q = queue_of(&a[2], true, &receiver);
  if (q == nullptr) return A_Resume;
  word n = 0;
  if (queue_put(q, &a[1], wait, receiver, &n) != A_Continue) return A_Resume;
  a[0] = mk_int(n);
  return A_Continue;
}

// n <@ C: the capacities of C's queues.
int queue_limits(dptr a) {
  int64_t n;
  if (!cnv_c_int(&a[1], &n)) return rt_raise(101, &a[1]);
  if (a[2].dword == D_List) {
    if (n != 0) set_guarded_field(&a[2], n);
    a[0] = mk_int(queue_count(&a[2]));
    return A_Continue;
  }
  if (!is_null(a[2]) && a[2].dword != D_Coexpr) return rt_raise(106, &a[2]);
  b_coexpr *ce = queues_of(&a[2]);
  if (ce == nullptr) return A_Resume;
  dptr q = &ce->inbox;
  if (n > 0) {
    q = &ce->outbox;
    set_guarded_field(q, n);
  } else if (n < 0) {
    set_guarded_field(q, n == INT64_MIN ? INT64_MAX : -n);
  }
  a[0] = mk_int(queue_count(q));
  return A_Continue;
}

}  // namespace

extern "C" {

word set_guarded_field(dptr q, word n) {
  tended<1> t;
  t[0] = *q;
  word m = t[0].vword.bptr->list.shared ? t[0].vword.bptr->list.mutex_id : -1;
  if (m >= 0) mutex_lock(m);
  b_listhdr *h = &t[0].vword.bptr->list;
  h->capacity = n;
  if (h->put_waiting && h->put_cv != h->take_cv) pthread_cond_broadcast(cv_of(h->put_cv));
  if (m >= 0) mutex_unlock(m);
  return n;
}

int o_snd(dptr a) { return send_op(a, 0); }
int o_sndbk(dptr a) { return send_op(a, 1); }

int o_rcv(dptr a) {
  if (!is_null(a[1])) return queue_limits(a);
  if (a[2].dword == D_File) return receive_file(a);
  if (!queue_target(a[2])) return rt_raise(118, &a[2]);
  b_coexpr *source;
  dptr q = queue_of(&a[2], false, &source);
  if (q == nullptr) return A_Resume;
  return queue_take(q, &a[0], 0, source);
}

int o_rcvbk(dptr a) {
  int64_t t;
  if (!def_c_int(&a[1], -1, &t)) return rt_raise(101, &a[1]);
  if (a[2].dword == D_File && (a[2].vword.bptr->file.status & FS_SOCKET)) {
    if (!(a[2].vword.bptr->file.status & FS_READ)) return rt_raise(212, &a[2]);
    // A line; t >= 0 bounds the wait.
    return sock_file_line(&a[2], &a[0],
                          t < 0 ? -1 : (t > INT32_MAX ? INT32_MAX : static_cast<int>(t)));
  }
  if (!queue_target(a[2])) return rt_raise(118, &a[2]);
  b_coexpr *source;
  dptr q = queue_of(&a[2], false, &source);
  if (q == nullptr) return A_Resume;
  return queue_take(q, &a[0], t, source);
}

// send(x, v, n, opt)
int f_send(dptr a) {
  int64_t n;
  if (!def_c_int(&a[3], 0, &n)) return rt_raise(101, &a[3]);
  if (is_null(a[1]) || a[1].dword == D_Coexpr) {
    descrip self = mk_blk(D_Coexpr, reinterpret_cast<union block *>(cur_coexpr()));
    a[0] = a[2];
    if (queue_send(&self, is_null(a[1]) ? nullptr : &a[1], &a[0], n != 0) != A_Continue)
      return A_Resume;
    a[0] = a[2];
    return A_Continue;
  }
  tended<1> s;
  if (!cnv_c_str(&a[1], &s[0])) return rt_raise(103, &a[1]);
  if (!rt().cnv_str(&a[2], &a[2])) return rt_raise(103, &a[2]);
  if (!is_null(a[4]) && !is_qual(a[4])) return rt_raise(103, &a[4]);
  // One datagram to host:port; the bytes leave the regions first.
  size_t len = static_cast<size_t>(str_len(a[2]));
  char *copy = static_cast<char *>(malloc(len ? len : 1));
  if (copy == nullptr) return rt_raise(306, nullptr);
  memcpy(copy, str_loc(a[2]), len);
  int ok = sock_datagram_send(str_loc(s[0]), strlen(str_loc(s[0])), copy, len);
  free(copy);
  if (!ok) return A_Resume;
  a[0] = nulldesc;
  return A_Continue;
}

// receive(x, t)
int f_receive(dptr a) {
  if (is_null(a[1]) || a[1].dword == D_Coexpr) {
    int64_t t;
    if (!def_c_int(&a[2], 0, &t)) return rt_raise(101, &a[2]);
    descrip self = mk_blk(D_Coexpr, reinterpret_cast<union block *>(cur_coexpr()));
    return queue_receive(&self, is_null(a[1]) ? nullptr : &a[1], &a[0], t < 0 ? -1 : t);
  }
  if (a[1].dword == D_File) {
    b_fileblk &f = a[1].vword.bptr->file;
    if (!(f.status & FS_SOCKET)) return rt_raise(175, &a[1]);
    int64_t t;
    if (!def_c_int(&a[2], -1, &t)) return rt_raise(101, &a[2]);
    return sock_file_receive(&a[1], t, &a[0]);
  }
  return rt_raise(105, &a[1]);
}

}  // extern "C"
