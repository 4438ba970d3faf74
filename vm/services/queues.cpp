// Message queues.
//
// A queue is an ordinary list whose header also carries a capacity, the
// numbers of senders and receivers waiting, and two condition variables:
// `put_cv` (room: senders wait on it while the list holds `capacity`
// elements) and `take_cv` (an element: receivers wait on it while the list
// is empty). Both are bound to the list's mutex. queue_new makes such a list
// from scratch; a co-expression gets three of them (outbox, inbox and the
// waiter queue) on first use.
//
// Any list can also be the target of the message operators. A list that
// never became a queue has no condition variables (two distinct numbers are
// always given out, so `put_cv == take_cv` means "none") and capacity 0:
// its first use as a queue gives it the default capacity, and in threaded
// mode an operation that may wait first gives it a mutex (when it has none)
// and its two condition variables, under mutex 36.
//
// Locking: the queue's mutex, when the list is `shared`, is held around
// every look at the count and every change. The blocking acquisition and
// every condition wait are safe points where another thread's collection may
// move the list header (it lives in the region of the thread that made it),
// so the header is always read afresh from a tended descriptor after them.
//
// Without threads (`threads_used` 0) nothing else can ever add to or take
// from a queue while this thread waits: a wait without time-out that would
// block fails at once instead of hanging, and a wait with a time-out sleeps
// out its time and then fails, as it would have with nobody sending.
#include "vm/services/queues.h"

#include <cerrno>
#include <ctime>

#include "vm/services/threads.h"
#include "vm/services/upcalls.h"
#include "vm/values/errors.h"
#include "vm/values/region.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

inline b_listhdr *hdr(const descrip &d) { return &d.vword.bptr->list; }

bool ended(b_coexpr *c) {
  return c && std::atomic_ref<int32_t>(c->state).load(std::memory_order_acquire) < 0;
}

bool has_cvs(const b_listhdr *h) { return h->put_cv != h->take_cv; }

void signal_cv(word k) { pthread_cond_signal(cv_of(k)); }
void broadcast_cv(word k) { pthread_cond_broadcast(cv_of(k)); }

// A list used as a queue for the first time takes the default capacity.
void default_capacity(b_listhdr *h) {
  if (!has_cvs(h) && h->capacity == 0) h->capacity = QueueCapacity;
}

// Gives the list in *q what it needs to be waited on: a mutex (when it has
// none) and the two condition variables bound to it.
void make_waitable(dptr q) {
  mutex_lock(MtxQueues);
  if (!has_cvs(hdr(*q))) {
    word m = hdr(*q)->shared ? hdr(*q)->mutex_id : get_mutex(nullptr);
    word room = get_cv(m);
    word elem = get_cv(m);
    b_listhdr *h = hdr(*q);  // growing the table may have stopped the world
    h->put_waiting = h->take_waiting = 0;
    h->put_cv = room;
    h->take_cv = elem;
    if (h->capacity == 0) h->capacity = QueueCapacity;
    if (!h->shared) {
      h->mutex_id = m;
      h->shared = 1;
    }
  }
  mutex_unlock(MtxQueues);
}

// Locks the queue when it has a mutex: the number locked, or -1.
word lock_queue(dptr q) {
  if (!hdr(*q)->shared) return -1;
  word m = hdr(*q)->mutex_id;
  mutex_lock(m);
  return m;
}

void unlock_queue(word m) {
  if (m >= 0) mutex_unlock(m);
}

// A condition wait is possible only between threads, on a queue locked by m
// that has its condition variables.
bool can_wait(const b_listhdr *h, word m) { return threads_used && m >= 0 && has_cvs(h); }

// Array-backed lists become ordinary ones before elements move in or out.
bool unpack(dptr q) { return hdr(*q)->last_blk != nullptr || array_unpack(q) == RC_OK; }

// The take step, with the queue locked and not empty.
void take_first(dptr q, dptr result) {
  b_listhdr *h = hdr(*q);
  list_take_first(h, result);
  if (h->put_waiting && h->elem_count <= h->capacity / 50 + 1) signal_cv(h->put_cv);
}

// The empty-queue step (the lock is released by the caller).
void empty_step(dptr q) {
  b_listhdr *h = hdr(*q);
  if (h->put_waiting && has_cvs(h)) signal_cv(h->put_cv);
}

void sleep_until(const timespec &deadline) {
  leave_running();
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    run_signals_in_wait();  // a trapped signal's handler runs at once
  rejoin_running();
}

// Publishes the waiter queue of c: its presence tells every reader that the
// other two exist.
void publish_waiters(b_coexpr *c, const descrip &w) {
  c->waiters.vword = w.vword;
  std::atomic_ref<uword>(c->waiters.dword).store(w.dword, std::memory_order_release);
}

bool queues_made(b_coexpr *c) {
  return std::atomic_ref<uword>(c->waiters.dword).load(std::memory_order_acquire) == D_List;
}

b_coexpr *coexpr_of(dptr d) { return reinterpret_cast<b_coexpr *>(d->vword.bptr); }

}  // namespace

extern "C" {

int queue_new(dptr d, word capacity) {
  word m = get_mutex(nullptr);
  word room = get_cv(m);
  word elem = get_cv(m);
  b_listhdr *h = rt().new_list_nulls(-1, 8);
  if (h == nullptr) return RC_FAIL;
  h->shared = 1;
  h->mutex_id = m;
  h->capacity = capacity;
  h->put_waiting = h->take_waiting = 0;
  h->put_cv = room;
  h->take_cv = elem;
  *d = mk_blk(D_List, reinterpret_cast<union block *>(h));
  return RC_OK;
}

int coexpr_queues_ensure(b_coexpr *c) {
  if (queues_made(c)) return RC_OK;
  mutex_lock(MtxQueues);
  int rc = RC_OK;
  if (!queues_made(c)) {
    tended<1> t;
    if (rt().region_reserve(Blocks, 888) == nullptr ||
        (c->outbox.dword != D_List && queue_new(&c->outbox, QueueCapacity) != RC_OK) ||
        (c->inbox.dword != D_List && queue_new(&c->inbox, QueueCapacity) != RC_OK) ||
        queue_new(&t[0], WaiterCapacity) != RC_OK)
      rc = RC_FAIL;
    else
      publish_waiters(c, t[0]);
  }
  mutex_unlock(MtxQueues);
  return rc;
}

int coexpr_queues_init(b_coexpr *c) {
  c->waiters = c->inbox = c->outbox = nulldesc;
  c->handover = nullptr;
  c->shared = 0;
  return coexpr_queues_ensure(c);
}

int queue_put(dptr q, dptr value, int wait, b_coexpr *receiver, word *count) {
  if (q->dword != D_List) syserr("queue_put: not a list");
  tended<2> t;
  t[0] = *q;
  t[1] = *value;
  if (wait && threads_used && !has_cvs(hdr(t[0]))) make_waitable(&t[0]);
  word m = lock_queue(&t[0]);
  if (!unpack(&t[0])) {
    unlock_queue(m);
    return rt_raise(0, nullptr);
  }
  b_listhdr *h = hdr(t[0]);
  default_capacity(h);
  if (h->elem_count >= h->capacity) {
    if (!wait || (!can_wait(h, m) && !ended(receiver))) {
      if (h->take_waiting && has_cvs(h)) signal_cv(h->take_cv);
      unlock_queue(m);
      return A_Resume;
    }
    if (can_wait(h, m)) {
      h->put_waiting++;
      do {
        if (ended(receiver)) break;
        if (h->take_waiting) signal_cv(h->take_cv);
        cv_wait(cv_of(h->put_cv), mutex_of(m), nullptr);
        h = hdr(t[0]);
      } while (h->elem_count >= h->capacity);
      h->put_waiting--;
    }
  }
  h = list_append(&t[0], &t[1]);
  if (h->take_waiting && has_cvs(h)) signal_cv(h->take_cv);
  if (count) *count = h->elem_count;
  unlock_queue(m);
  return A_Continue;
}

int queue_take(dptr q, dptr result, word timeout, b_coexpr *source) {
  if (q->dword != D_List) syserr("queue_take: not a list");
  if (timeout < -1) timeout = 0;  // a deadline already past
  timespec deadline{};
  if (timeout > 0) deadline = deadline_after_ms(timeout);
  tended<1> t;
  t[0] = *q;
  if (timeout != 0 && threads_used && !has_cvs(hdr(t[0]))) make_waitable(&t[0]);
  word m = lock_queue(&t[0]);
  if (!unpack(&t[0])) {
    unlock_queue(m);
    return rt_raise(0, nullptr);
  }
  b_listhdr *h = hdr(t[0]);
  default_capacity(h);
  if (h->elem_count == 0 && timeout != 0 && !ended(source)) {
    if (!can_wait(h, m)) {
      if (timeout > 0) {
        unlock_queue(m);
        sleep_until(deadline);
        m = lock_queue(&t[0]);
      }
    } else {
      h->take_waiting++;
      signals_wake_register(cv_of(h->take_cv), mutex_of(m));
      do {
        if (ended(source)) break;
        if (h->put_waiting) signal_cv(h->put_cv);
        if (signals_pending(cur_program)) {  // a trapped signal's handler runs at once
          unlock_queue(m);
          run_signals_now();
          m = lock_queue(&t[0]);
          h = hdr(t[0]);
          continue;
        }
        int rc = cv_wait(cv_of(h->take_cv), mutex_of(m), timeout > 0 ? &deadline : nullptr);
        h = hdr(t[0]);
        if (rc == ETIMEDOUT) break;
      } while (h->elem_count == 0);
      signals_wake_unregister(cv_of(h->take_cv));
      h->take_waiting--;
    }
  }
  if (hdr(t[0])->elem_count > 0) {
    take_first(&t[0], result);
    unlock_queue(m);
    return A_Continue;
  }
  empty_step(&t[0]);
  unlock_queue(m);
  return A_Resume;
}

word queue_count(dptr q) {
  tended<1> t;
  t[0] = *q;
  word m = lock_queue(&t[0]);
  word n = hdr(t[0])->elem_count;
  unlock_queue(m);
  return n;
}

void coexpr_queues_wake(b_coexpr *c) {
  if (!threads_used || !queues_made(c)) return;
  for (int i = 0; i < 2; i++) {
    dptr q = i == 0 ? &c->outbox : &c->inbox;
    word m = lock_queue(q);
    b_listhdr *h = hdr(*q);
    if (has_cvs(h)) broadcast_cv(i == 0 ? h->take_cv : h->put_cv);
    unlock_queue(m);
  }
}

// The queue a send or receive uses: the peer co-expression's inbox (send) or
// outbox (receive) when a peer is given, else the caller's own outbox (send)
// or inbox (receive); its queues are made first. Null after error 307.
static dptr coexpr_queue(dptr self, dptr peer, bool sending, b_coexpr **owner) {
  b_coexpr *c;
  dptr q;
  *owner = nullptr;
  if (peer && peer->dword == D_Coexpr) {
    c = coexpr_of(peer);
    q = sending ? &c->inbox : &c->outbox;
    *owner = c;
  } else {
    c = coexpr_of(self);
    q = sending ? &c->outbox : &c->inbox;
  }
  if (coexpr_queues_ensure(c) != RC_OK) {
    descrip cd = mk_blk(D_Coexpr, reinterpret_cast<union block *>(c));
    err_msg(307, &cd);
    return nullptr;
  }
  return q;
}

int queue_send(dptr sender, dptr target, dptr value, int wait) {
  b_coexpr *receiver;
  dptr q = coexpr_queue(sender, target, true, &receiver);
  if (q == nullptr) return A_Resume;
  word n = 0;
  if (queue_put(q, value, wait, receiver, &n) != A_Continue) return A_Resume;
  *value = mk_int(n);
  return A_Continue;
}

int queue_receive(dptr receiver, dptr source, dptr result, word timeout) {
  b_coexpr *from;
  dptr q = coexpr_queue(receiver, source, false, &from);
  if (q == nullptr) return A_Resume;
  if (timeout < 0) timeout = -1;
  if (queue_take(q, result, timeout, from) == A_Continue) return A_Continue;
  if (timeout == 0) *result = nulldesc;
  return A_Resume;
}

}  // extern "C"
