// Tending: keeping descriptors that C++ code holds alive and up to date
// across anything that may allocate (and so collect).
//
// The rule: every descriptor, block pointer or character pointer that a
// routine holds across a call that may allocate lives in a tend record on
// the running co-expression's `tend` chain. The collector marks everything
// reachable from the chain and rewrites each tended `vword` whose block or
// string moved.
//
// The idiom is the guard below: `tended<N> t;` pushes a record of N slots
// (all null) and pops it when the scope ends, on every path. Records are
// popped in LIFO order; a guard that finds another record on top when it
// pops is a fault (assert). A guard never lives across a co-expression
// switch (a co-expression freed by the collector drops its native frames
// without running destructors), which is why this owns nothing but the
// record in its own frame.
//
// A slot may hold a raw block pointer: tend_ptr() stores it with the word
// D_Tended (F_Ptr | F_Nqual), and the collector updates it like any
// descriptor's vword.
#pragma once
#include <cassert>
#include <cstdlib>

#include "vm/values/pstate.h"

template <int N>
struct tended {
  static_assert(N >= 1);
  tend_desc *previous;
  int32_t num;
  descrip d[N];
  b_coexpr *owner;

  // Before the main co-expression exists (early start-up) there is no chain
  // to push on; the guard then keeps its slots untended.
  tended() : previous(nullptr), num(N), owner(cur_tstate() ? cur_tstate()->c : nullptr) {
    for (int i = 0; i < N; i++) d[i] = nulldesc;
    if (owner) {
      previous = owner->tend;
      owner->tend = as_record();
    }
  }
  ~tended() {
    if (!owner) return;
    assert(owner->tend == as_record() && "tend records popped out of order");
    owner->tend = previous;
  }
  tended(const tended &) = delete;
  tended &operator=(const tended &) = delete;

  tend_desc *as_record() { return reinterpret_cast<tend_desc *>(this); }
  descrip &operator[](int i) { return d[i]; }
  // Keeps a raw block pointer in slot i.
  void tend_ptr(int i, union block *b) {
    d[i].dword = D_Tended;
    d[i].vword.bptr = b;
  }
  union block *ptr(int i) const {
    return d[i].vword.bptr;
  }
};

// The guard's frame has the tend record's layout.
static_assert(offsetof(tended<3>, previous) == offsetof(tend_desc, previous));
static_assert(offsetof(tended<3>, num) == offsetof(tend_desc, num));
static_assert(offsetof(tended<3>, d) == offsetof(tend_desc, d));

// A tend record whose size is known only at run time, from the general
// heap; popped and freed when the scope ends. ok() is false when no memory
// could be had (the caller raises 305).
struct tended_n {
  tend_desc *rec;
  b_coexpr *owner;

  explicit tended_n(int n) : rec(nullptr), owner(cur_tstate() ? cur_tstate()->c : nullptr) {
    if (n < 1) n = 1;
    rec = static_cast<tend_desc *>(
        malloc(offsetof(tend_desc, d) + sizeof(descrip) * static_cast<size_t>(n)));
    if (rec == nullptr) return;
    rec->num = n;
    for (int i = 0; i < n; i++) rec->d[i] = nulldesc;
    rec->previous = owner ? owner->tend : nullptr;
    if (owner) owner->tend = rec;
  }
  ~tended_n() {
    if (rec == nullptr) return;
    if (owner) {
      assert(owner->tend == rec && "tend records popped out of order");
      owner->tend = rec->previous;
    }
    free(rec);
  }
  tended_n(const tended_n &) = delete;
  tended_n &operator=(const tended_n &) = delete;

  bool ok() const { return rec != nullptr; }
  descrip &operator[](int i) { return rec->d[i]; }
};
