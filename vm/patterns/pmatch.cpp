// The pattern matcher: a backtracking state machine over an element graph
// with a history stack of 200 entries, regions for assignments, Fence,
// Arbno and recursive patterns, and the match-time operands (unevaluated
// variables, deferred calls and assignments).
//
// Everything the matcher holds across a call that may allocate lives in
// tend records: the subject, the pattern, the current element, and every
// entry of the history stack as a whole element descriptor (set on every
// push, nulled on every pop), so a collection during a deferred call sees
// them all and moves them safely.
#include <cassert>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "vm/builtins/routines.h"
#include "vm/patterns/pattern.h"
#include "vm/services/runner.h"
#include "vm/values/cnv.h"
#include "vm/values/deref.h"
#include "vm/values/errors.h"
#include "vm/values/rtentry.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {
// run() sets this to the index of each element as it is tried, so afterwards it names the last
// element tried, whether the match succeeded or failed.
thread_local word patindex = 0;
}

namespace {

constexpr int StackSize = 200;  // entries 1 .. 199; entry 0 is never used

// The set is an array of 32-bit groups: the high bits of ch choose the group, the low five the
// bit. For 'A' (65) that is bit 1 of group 2.
bool in_cset(const descrip &cs, unsigned char ch) {
  return (cs.vword.bptr->cset.member_bits[ch >> 5] >> (ch & 31)) & 1;
}

// A large integer lies outside the 64-bit range, so only its sign matters. The extreme value
// returned then falls outside every range the integer elements accept.
word clamp_count(const descrip &d) {
  if (is_integer(d)) return d.vword.integr;
  return d.vword.bptr->lrgint.negative ? INT64_MIN : INT64_MAX;
}

// The variable and the value of a Var argument (fatal errors for bad ones),
// with event 58 for the value.
void resolve_var(const descrip &param, dptr target, dptr value) {
  tended<2> t;
  t[0] = param;
  // A list stands for a field reference: slot 1 gives the record and slot 2 the field name.
  // cpslots takes a half-open range, so 1, 3 copies exactly these two slots.
  if (t[0].dword == D_List) {
    b_listhdr *l = &t[0].vword.bptr->list;
    if (l->elem_count < 2) fatalerr(107, nullptr);
    tended<2> slot;
    cpslots(&t[0], &slot[0], 1, 3);
    rt().deref(&slot[0], &slot[0]);
    if (slot[0].dword != D_Record) fatalerr(107, &slot[0]);
    if (!is_qual(slot[1])) fatalerr(103, &slot[1]);
    // r and ctor are raw pointers. They may be used here because nothing between this line and the
    // making of *target runs a conversion or a deferred call.
    b_record *r = &slot[0].vword.bptr->record;
    b_proc *ctor = r->recdesc;
    word k = 0;
    // The loop leaves k at the field's index, and the variable made from it carries its offset in
    // words from the start of the block, so the reference still holds when the record moves.
    for (; k < ctor->param_count; k++)
      if (qual_equal(&ctor->local_names[k], &slot[1])) break;
    if (k >= ctor->param_count) fatalerr(160, &slot[1]);
    *target = mk_blkvar(
        slot[0].vword.bptr,
        static_cast<uword>((offsetof(b_record, fields) + static_cast<size_t>(k) * sizeof(descrip)) /
                           sizeof(word)));
  } else if (is_qual(t[0])) {
    // The conversion works on a copy, so that t[0] still has the name as it was written for the
    // error report.
    t[1] = t[0];
    if (!cnv_c_str(&t[1], &t[1])) fatalerr(160, &t[0]);
    if (var_byname(str_loc(t[1]), target) == RC_FAIL) fatalerr(160, &t[0]);
  } else if (is_var(t[0])) {
    *target = t[0];
  } else if (is_null(t[0])) {
    fatalerr(165, nullptr);
  } else {
    fprintf(stderr, "parameter\n\n\t%16lx\n\t%16lx\n",
            static_cast<unsigned long>(t[0].dword & 0xffffffffu),
            static_cast<unsigned long>(t[0].vword.raw & 0xffffffffu));
    syserr("bad descriptor in .> or some such");
  }
  // Only the copy is dereferenced: *target stays a variable that can be assigned to, while *value
  // gets what it holds at this moment of the match.
  t[1] = *target;
  rt().deref(&t[1], value);
  rt_report(E_PatValue, value);
}

// The method vector's field or the procedure's parameter named "__m" in
// the first element of list l: its index, or -1.
word method_field(const descrip &l) {
  // The first element is examined as stored, without dereferencing. A variable there gives -1, and
  // nested_call then takes the pat_evalcall route.
  if (l.vword.bptr->list.elem_count < 1) return -1;
  tended<1> s;
  cpslots(const_cast<dptr>(&l), &s[0], 1, 2);
  if (s[0].dword == D_Record) {
    b_proc *c = s[0].vword.bptr->record.recdesc;
    for (word k = 0; k < c->param_count; k++)
      if (str_len(c->local_names[k]) == 3 && memcmp(str_loc(c->local_names[k]), "__m", 3) == 0)
        return k;
    return -1;
  }
  if (s[0].dword == D_Proc) {
    b_proc *p = &s[0].vword.bptr->proc;
    for (word k = 0; k < p->param_count; k++)
      if (str_len(p->local_names[k]) == 3 && memcmp(str_loc(p->local_names[k]), "__m", 3) == 0)
        return k;
    return -1;
  }
  return -1;
}

// Runs a nested call (slot value l, a list) into *out: 1, or 0 when it failed.
int nested_call(const descrip &l, dptr out) {
  // This function and the two call evaluators recurse into each other, so lists may nest to any
  // depth. The result is copied to *out at once, because the next call overwrites the place r
  // points to.
  tended<1> t;
  t[0] = l;
  dptr r = method_field(t[0]) >= 0 ? pat_methodcall(&t[0].vword.bptr->list)
                                   : pat_evalcall(&t[0].vword.bptr->list);
  if (r == nullptr) return 0;
  *out = *r;
  return 1;
}

// The result of the last deferred call, copied out of the stack.
thread_local descrip call_result;

// The pointer returned is to one slot per thread, which the next deferred call overwrites. Callers
// must copy the value into a tended slot before they start another call. Null means that the call
// failed.
dptr invoke_and_keep(dptr proc, dptr args, int n) {
  dptr r = invoke_procedure_value(proc, args, n);
  if (r == nullptr) return nullptr;
  tended<1> t;
  t[0] = *r;
  if (is_var(t[0])) rt().deref(&t[0], &t[0]);  // a procedure may answer a variable
  call_result = t[0];
  return &call_result;
}

}  // namespace

extern "C" {

// Slot 1 of the list is the procedure and the others are its arguments. Null comes back for an
// empty list, a failed nested call or a failed call, and the element being matched then fails.
dptr pat_evalcall(b_listhdr *lh) {
  tended<1> l;
  // The raw pointer goes into a tended descriptor before anything can allocate; from here on the
  // list is reached only through l.
  l[0] = mk_blk(D_List, reinterpret_cast<union block *>(lh));
  word n = lh->elem_count;
  if (n < 1) return nullptr;
  tended_n el(static_cast<int>(n));
  if (!el.ok()) fatalerr(307, nullptr);
  cpslots(&l[0], &el[0], 1, n + 1);
  for (word i = 1; i < n; i++) {
    descrip &d = el[static_cast<int>(i)];
    // Only a list in the first argument's place is run as a nested call. A list further on is
    // passed to the procedure as a plain value.
    if (i == 1 && d.dword == D_List) {
      tended<1> r;
      if (!nested_call(d, &r[0])) return nullptr;
      el[1] = r[0];
    } else if (is_var(d)) {
      rt().deref(&d, &d);
    }
  }
  return invoke_and_keep(&el[0], &el[1], static_cast<int>(n - 1));
}

// Slot 1 holds the object's variable name, slot 2 the method name and the rest the arguments. Some
// bad operands set a pending error and return null, so that the caller sees a failure; others are
// fatal on the spot.
dptr pat_methodcall(b_listhdr *lh) {
  tended<4> t;  // 0 the list, 1 name / scratch, 2 obj, 3 method vector
  t[0] = mk_blk(D_List, reinterpret_cast<union block *>(lh));
  word n = lh->elem_count;
  if (n < 2) {
    set_pending(163, nullptr);
    return nullptr;
  }
  tended_n el(static_cast<int>(n));
  if (!el.ok()) fatalerr(307, nullptr);
  cpslots(&t[0], &el[0], 1, n + 1);
  t[1] = el[0];
  if (!cnv_c_str(&t[1], &t[1])) {
    set_pending(103, &el[0]);
    return nullptr;
  }
  if (var_byname(str_loc(t[1]), &t[2]) == RC_FAIL) {
    // The converted name's length is taken to include the closing zero byte, so one is subtracted
    // to show the bare name in the error.
    descrip nm = mk_str(str_loc(t[1]), str_len(t[1]) - 1);
    set_pending(160, &nm);
    return nullptr;
  }
  rt().deref(&t[2], &t[2]);
  if (t[2].dword != D_Record) {
    set_pending(107, &t[2]);
    return nullptr;
  }
  if (!is_qual(el[1])) {
    set_pending(103, &el[1]);
    return nullptr;
  }
  {
    b_record *obj = &t[2].vword.bptr->record;
    b_proc *ctor = obj->recdesc;
    word k = 0;
    // The method vector is looked for in two ways: first as a field of the object itself, then, if
    // the constructor has no such field, as a global variable found by name.
    for (; k < ctor->param_count; k++)
      if (str_len(ctor->local_names[k]) == 3 &&
          memcmp(str_loc(ctor->local_names[k]), "__m", 3) == 0)
        break;
    if (k < ctor->param_count) {
      t[3] = obj->fields[k];
    } else {
      const descrip &rn = ctor->proc_name;
      word len = str_len(rn);
      // The constructor's name must be a non-empty stem followed by "__state". The stem length cl
      // is used below to look for the same stem followed by "__oprec".
      if (len <= 7 || memcmp(str_loc(rn) + len - 7, "__state", 7) != 0) fatalerr(163, nullptr);
      word cl = len - 7;
      program_state *p = cur_program;
      bool found = false;
      // gnames and globals run in parallel, so v is the value of the name at g. Both suffixes have
      // seven characters, so equal total length is a valid first test: "Stack__state" and
      // "Stack__oprec" both have 12, with cl = 5.
      for (dptr g = p->gnames, v = p->globals; g && g < p->egnames; g++, v++) {
        if (str_len(*g) == len && memcmp(str_loc(*g), str_loc(rn), static_cast<size_t>(cl)) == 0 &&
            memcmp(str_loc(*g) + cl, "__oprec", 7) == 0) {
          t[3] = *v;
          found = true;
          break;
        }
      }
      if (!found) fatalerr(163, nullptr);
    }
  }
  if (t[3].dword != D_Record) {
    set_pending(107, &t[3]);
    return nullptr;
  }
  {
    b_record *m = &t[3].vword.bptr->record;
    b_proc *mc = m->recdesc;
    word k = 0;
    // A method's index among the vector constructor's names is also the index of its value in the
    // record's fields.
    for (; k < mc->param_count; k++)
      if (qual_equal(&mc->local_names[k], &el[1])) break;
    if (k >= mc->param_count) fatalerr(207, &el[1]);
    t[3] = m->fields[k];  // the method
  }
  // Arguments: the object, then slots 2 on.
  tended_n args(static_cast<int>(n));
  if (!args.ok()) fatalerr(307, nullptr);
  // The object takes the place of the two name slots, so there is one argument fewer than list
  // slots. A list of 4 gives args 0 to 2 and a call with n - 1 = 3.
  args[0] = t[2];
  for (word j = 2; j < n; j++) {
    descrip &d = el[static_cast<int>(j)];
    descrip &out = args[static_cast<int>(j - 1)];
    tended<1> v;
    // Unlike pat_evalcall, this runs a nested list in any argument position.
    if (d.dword == D_List) {
      if (!nested_call(d, &v[0])) return nullptr;
      out = v[0];
    } else if (is_var(d)) {
      rt().deref(&d, &out);
    } else if (!is_qual(d)) {
      if (rt().cnv_int(&d, &v[0]))
        out = v[0];
      else
        out = d;
    } else if (rt().cnv_int(&d, &v[0])) {
      out = v[0];
    } else if (str_len(d) >= 1 && str_loc(d)[0] == '"') {
      // Both quotes are cut off: a text of 5 characters with its quotes gives 3. A lone quote
      // gives the empty string instead of a negative length.
      out = mk_str(str_loc(d) + 1, str_len(d) >= 2 ? str_len(d) - 2 : 0);
    } else if (str_len(d) >= 1 && str_loc(d)[0] == '\'') {
      v[0] = mk_str(str_loc(d) + 1, str_len(d) >= 2 ? str_len(d) - 2 : 0);
      if (!rt().cnv_cset(&v[0], &out)) out = v[0];
    } else {
      // The name is converted in v, leaving d unchanged for the error. The variable found is then
      // replaced by its value, so the method gets values and not references.
      v[0] = d;
      if (!cnv_c_str(&v[0], &v[0])) {
        set_pending(160, &d);
        return nullptr;
      }
      if (var_byname(str_loc(v[0]), &out) == RC_FAIL) {
        set_pending(160, &d);
        return nullptr;
      }
      rt().deref(&out, &out);
    }
  }
  return invoke_and_keep(&t[3], &args[0], static_cast<int>(n - 1));
}

}  // extern "C"

namespace {

// The history stack's element descriptors: a tend record whose count is
// kept at the stack top + 1, so that the collector sees exactly the entries
// in use (each a whole descriptor) and a match starts without clearing 200
// slots.
struct history {
  // The first three members mirror tend_desc, because the record is linked into the tend chain by
  // a cast. The entries of d above num are uninitialised, so num must never cover a slot that has
  // not been written.
  tend_desc *previous = nullptr;
  int32_t num = 1;
  descrip d[StackSize];
  b_coexpr *owner;

  // Without a current thread state or co-expression there is no chain to join; owner stays null
  // and the destructor does nothing.
  history() : owner(cur_tstate() ? cur_tstate()->c : nullptr) {
    d[0] = nulldesc;
    if (owner) {
      previous = owner->tend;
      owner->tend = reinterpret_cast<tend_desc *>(this);
    }
  }
  ~history() {
    if (!owner) return;
    // The chain is strictly last in, first out: each tended record made after this one must be
    // gone before this one is unlinked.
    assert(owner->tend == reinterpret_cast<tend_desc *>(this) &&
           "tend records popped out of order");
    owner->tend = previous;
  }
  history(const history &) = delete;
  history &operator=(const history &) = delete;
  descrip &operator[](int i) { return d[i]; }
};
// The collector reads num and d through a tend_desc pointer, so a change of layout on either side
// has to stop the build here.
static_assert(offsetof(history, num) == offsetof(tend_desc, num));
static_assert(offsetof(history, d) == offsetof(tend_desc, d));

// Entry i of the history is the pair cur[i] and stk[i]: the cursor to go back to and the element
// to resume with. For some special elements cur[i] holds a base index instead. Ev selects at
// compile time whether element events are reported.
template <bool Ev>
struct matcher {
  // 0 the subject, 1 the pattern, 2 the current element, 3 the unanchored
  // element, 4 an operand value, 5 &subject when the match started, 6 the
  // element last restored by a failure, 7 a scratch value.
  tended<8> t;
  // Declared after t, so it is linked after t and unlinked before it, as the order of the tend
  // chain demands. Keep the two in this order.
  history stk;
  word cur[StackSize];
  // base is the index of the current region's opening entry, and base - 1 that of its special
  // entry. With top at 5, a new region puts the special entry at 6 and the opening entry at 7, and
  // base and top become 7. Outside all regions base is 1.
  int top = 1, base = 1;
  // c counts the characters before the cursor, so &pos is c + 1. popped_cursor is the cursor last
  // restored by a failure, with -1 for none at this starting position.
  word c = 0, popped_cursor = -1;
  bool pending = false;
  threadstate *ts;

  // The address is taken from the tended subject on each use. Don't keep the pointer across a call
  // that may allocate.
  const char *S() { return str_loc(t[0]); }
  word L() { return str_len(t[0]); }
  b_patelem *E() { return &t[2].vword.bptr->patelem; }
  void set_elem(b_patelem *e) { t[2] = elem_desc(e); }

  void setc(word nc) {
    c = nc;
    ts->k_pos = mk_int(c + 1);
    if constexpr (Ev) rt_report_int(E_ScanPos, c + 1);
  }
  // The last usable entry is 199: with top at 198 one more fits, with top at 199 the match ends
  // with a fatal error.
  void overflow_check(int more) {
    if (top + more > StackSize - 1) fatalerr(309, nullptr);
  }
  // num is one more than top because entry 0 counts too. Changing top without num would hide live
  // entries from the collector or show it dead ones.
  void set_top(int t) {
    top = t;
    stk.num = t + 1;
  }
  // Both halves of the entry are written before the count rises, so the collector can't meet a
  // half-made entry.
  void push_entry(word cursor, b_patelem *e) {
    overflow_check(1);
    cur[top + 1] = cursor;
    stk[top + 1] = elem_desc(e);
    set_top(top + 1);
  }
  void push(b_patelem *e) {
    rt_report_int(E_PatPush, 0);
    push_entry(c, e);
  }
  // The special entry of a region about to be opened (seen by the
  // collector from here on), then the region's opening entry.
  void set_special(word cursor, const descrip &elem) {
    // Only num is raised, not top: the special entry is protected while events are reported before
    // open_region. The null in the second slot keeps the counted range fully initialised.
    overflow_check(2);
    cur[top + 1] = cursor;
    stk[top + 1] = elem;
    stk[top + 2] = nulldesc;
    stk.num = top + 3;
  }
  // set_special must have been called first with the same top, since it fills entry top + 1. The
  // old base is saved in the opening entry, which links the open regions into a chain.
  void open_region() {
    overflow_check(2);
    cur[top + 2] = base;
    stk[top + 2] = elem_desc(&pat_rexit_elem);
    set_top(top + 2);
    base = top;
  }
  void drop_to(int ntop) { set_top(ntop); }
  void close_region() {
    // With nothing pushed inside, there is no alternative to return to and both region entries go:
    // base 7 and top 7 give top 5. Otherwise the entries stay, and a reopen entry holding the old
    // base lets a later failure back into the region.
    if (top == base) {
      rt_report_int(E_PatPop, 0);
      int old = base;
      base = static_cast<int>(cur[old]);
      drop_to(old - 2);
    } else {
      rt_report_int(E_PatPop, 1);
      int old = base;
      push_entry(old, &pat_rreopen_elem);
      base = static_cast<int>(cur[old]);
    }
  }

  // Matches a literal of n characters at p: 1 and the cursor moved, or 0.
  bool literal(const char *p, word n) {
    // Comparing with the characters left avoids adding n to the cursor. An empty literal matches
    // anywhere and leaves the cursor where it is.
    if (L() - c < n) return false;
    if (n > 0 && memcmp(S() + c, p, static_cast<size_t>(n)) != 0) return false;
    setc(c + n);
    return true;
  }

  // A cset or integer operand of family element e into t[4]: 1, or 0 when a
  // deferred call failed (the element fails).
  bool operand(b_patelem *e, pform form, bool cset) {
    // A stored value is used as it is, while the other forms are fetched now and converted below.
    // A failed call only fails the element, but a result of the wrong type is a fatal error.
    switch (form) {
      case PF_Value: t[4] = e->param; return true;
      case PF_Var: {
        tended<1> tv;
        resolve_var(e->param, &tv[0], &t[4]);
        break;
      }
      case PF_Call: {
        if (e->param.dword != D_List) fatalerr(163, nullptr);
        dptr r = deferred(e, false);
        if (r == nullptr) return false;
        t[4] = *r;
        rt_report(E_PatValue, &t[4]);
        break;
      }
      case PF_Method: {
        if (e->param.dword != D_List) fatalerr(163, nullptr);
        dptr r = deferred(e, true);
        if (r == nullptr) return false;
        t[4] = *r;
        rt_report(E_PatValue, &t[4]);
        break;
      }
      default: return false;
    }
    if (cset) {
      if (!rt().cnv_cset(&t[4], &t[4])) fatalerr(104, &t[4]);
    } else {
      if (!rt().cnv_int(&t[4], &t[4])) fatalerr(101, &t[4]);
    }
    return true;
  }

  // Assigns the subject's characters [from, to) to target param.
  // A match that moved the cursor back ends before it began: the text is
  // the characters between the two offsets.
  void assign_text(const descrip &param, word from, word to, bool immediate) {
    // With a start of 5 and an end of 3, after an element that moved left, the text is characters
    // 3 and 4.
    if (to < from) std::swap(from, to);
    tended<4> a;  // 0 result, 1 variable, 2 text, 3 old value
    // The variable is resolved before the text descriptor is made, so the subject's address is
    // read after any collection this causes.
    resolve_var(param, &a[1], &a[3]);
    a[2] = mk_str(const_cast<char *>(S()) + from, to - from);
    // When the target's value is a file, the text is written to it and the variable is left
    // unchanged. The flush is for plain files open for writing only, as the other kinds don't use
    // fp in this way.
    if (a[3].dword == D_File) {
      a[1] = a[3];
      f_write(2, a.d);
      b_fileblk *f = &a[1].vword.bptr->file;
      if ((f->status & FS_WRITE) &&
          !(f->status & (FS_SOCKET | FS_DBM | FS_ODBC | FS_MESSAGE | FS_GZIP)) && f->fd.fp)
        fflush(f->fd.fp);
      return;
    }
    if (immediate && vm_seams.ev_variable && !is_null(cur_program->eventmask))
      vm_seams.ev_variable(&a[1], E_Assign);
    o_asgn(a.d);
    if (immediate) rt_report(E_Value, &a[2]);
  }

  void report_fail_elem(word pc) {
    if constexpr (Ev) rt_report_int(E_PelemFail, pc);
  }

  // A deferred call may match patterns or scan itself: &subject and &pos
  // are the match's own again afterwards.
  dptr deferred(b_patelem *e, bool method) {
    dptr r = method ? pat_methodcall(&e->param.vword.bptr->list)
                    : pat_evalcall(&e->param.vword.bptr->list);
    // The thread state is read again after the call, not taken from the old pointer. The cursor c
    // was not touched by the call, so &pos can be rebuilt from it.
    ts = cur_tstate();
    ts->k_subject = t[5];
    ts->k_pos = mk_int(c + 1);
    return r;
  }

  int run(word from, int anchored, word *start, word *stop);
};

// Each turn tries the element in t[2]. Success goes on to its next element; failure pops the
// history until an entry supplies an element and cursor. from is a 1-based position, while *start
// and *stop are 0-based offsets, both 0 on failure.
template <bool Ev>
int matcher<Ev>::run(word from, int anchored, word *start, word *stop) {
  ts = cur_tstate();
  t[5] = ts->k_subject;
  c = from - 1;
  cur[1] = c;
  // The bottom entry decides what happens when all else is exhausted: the abort element ends an
  // anchored match, while the unanchored element moves the start one character on.
  stk[1] = anchored ? elem_desc(&pat_abort_elem) : t[3];
  set_top(1);
  base = 1;
  b_patelem *e;
  word pc = 0;

  for (;;) {
    e = E();
    pc = e->pcode;
    patindex = e->elem_index;
    if constexpr (Ev) {
      // Making the image may allocate, so e is fetched again through t[2] afterwards, and again
      // after the event below.
      if (pcode_form(pc) != PF_None || pc == PC_Literal || pc == PC_Uneval) {
        tended<1> img;
        if (pat_arg_image(e, &img[0]) == RC_OK) rt_report(E_PelemArg, &img[0]);
        e = E();
      }
      rt_report_int(E_PelemTry, pc);
      e = E();
    }
    switch (pc) {
      // --- cset families ---
      case PC_Any_Var:
      case PC_Any_Cset:
      case PC_Any_Call:
      case PC_Any_Method:
      case PC_NotAny_Var:
      case PC_NotAny_Cset:
      case PC_NotAny_Call:
      case PC_NotAny_Method:
      case PC_Break_Var:
      case PC_Break_Cset:
      case PC_Break_Call:
      case PC_Break_Method:
      case PC_Breakx_Var:
      case PC_Breakx_Cset:
      case PC_Breakx_Call:
      case PC_Breakx_Method:
      case PC_Span_Var:
      case PC_Span_Cset:
      case PC_Span_Call:
      case PC_Span_Method:
      case PC_Nspan_Var:
      case PC_Nspan_Cset:
      case PC_Nspan_Call:
      case PC_Nspan_Method: {
        if (!operand(e, pcode_form(pc), true)) goto fail;
        const descrip &cs = t[4];
        word base_pc = pcode_base(pc);
        word len = L();
        // len and s are taken after operand(), which may have run a deferred call and moved the
        // subject.
        const unsigned char *s = reinterpret_cast<const unsigned char *>(S());
        if (base_pc == PC_Any_Var || base_pc == PC_NotAny_Var) {
          // Any and NotAny differ only in the answer they want from the set. At the end of the
          // subject both fail.
          bool want = base_pc == PC_Any_Var;
          if (c < len && in_cset(cs, s[c]) == want) {
            setc(c + 1);
            goto succeed;
          }
          goto fail;
        }
        if (base_pc == PC_Break_Var || base_pc == PC_Breakx_Var) {
          // The cursor stops in front of the first character in the set, which may be at once. If
          // the subject ends before one is found, the element fails.
          word j = c;
          while (j < len && !in_cset(cs, s[j])) j++;
          if (j >= len) goto fail;
          setc(j);
          goto succeed;
        }
        word j = c;
        while (j < len && in_cset(cs, s[j])) j++;
        // Here the two families part: Span needs at least one character, Nspan also succeeds with
        // none.
        if (j == c && base_pc == PC_Span_Var) goto fail;
        setc(j);
        goto succeed;
      }
      // This steps over one character, such as the one at which a Breakx stopped; that stop is
      // always before the end of the subject.
      case PC_Breakx_Extend: setc(c + 1); goto succeed;
      // --- integer families ---
      case PC_Len_Int:
      case PC_Len_Call:
      case PC_Len_Var:
      case PC_Len_Method:
      case PC_Rpos_Int:
      case PC_Rpos_Call:
      case PC_Rpos_Var:
      case PC_Rpos_Method:
      case PC_Pos_Int:
      case PC_Pos_Call:
      case PC_Pos_Var:
      case PC_Pos_Method:
      case PC_Rtab_Int:
      case PC_Rtab_Call:
      case PC_Rtab_Var:
      case PC_Rtab_Method:
      case PC_Tab_Int:
      case PC_Tab_Call:
      case PC_Tab_Var:
      case PC_Tab_Method: {
        pform form = pcode_form(pc);
        if (!operand(e, form, false)) goto fail;
        word n = clamp_count(t[4]);
        word base_pc = pcode_base(pc);
        word len = L();
        // For a subject of 10 characters, a deferred Tab of -2 becomes Rtab 2 and moves the cursor
        // to 8. INT64_MIN has no positive counterpart, so it becomes INT64_MAX, which the range
        // tests below reject.
        if (form != PF_Value && n <= 0) {
          // A deferred position of 0 or less counts from the end.
          if (base_pc == PC_Pos_Int)
            base_pc = PC_Rpos_Int, n = n == INT64_MIN ? INT64_MAX : -n;
          else if (base_pc == PC_Tab_Int)
            base_pc = PC_Rtab_Int, n = n == INT64_MIN ? INT64_MAX : -n;
        }
        switch (base_pc) {
          case PC_Len_Int:
            // A negative count moves left, at most to the start. With length 10 and cursor 4,
            // counts from -4 to 6 are accepted; the test is made without computing c + n, which
            // could overflow.
            if (n > len - c || n < -c) goto fail;
            setc(c + n);
            goto succeed;
          case PC_Pos_Int:
            if (n - 1 == c) goto succeed;
            goto fail;
          case PC_Rpos_Int:
            if (n == len - c) goto succeed;
            goto fail;
          case PC_Tab_Int:
            // Positions are 1-based, so 1 is the start and len + 1 the end. The target may lie
            // left of the cursor.
            if (n >= 1 && n - 1 <= len) {
              setc(n - 1);
              goto succeed;
            }
            goto fail;
          default:  // Rtab
            if (n >= 0 && n <= len) {
              setc(len - n);
              goto succeed;
            }
            goto fail;
        }
      }
      case PC_Literal:
        if (literal(str_loc(e->param), str_len(e->param))) goto succeed;
        goto fail;
      case PC_Rem: setc(L()); goto succeed;
      case PC_Fail:
      case PC_Assign_Mark: goto fail;
      case PC_Abort: goto match_failed;
      // The element pushes itself, so each failure that comes back to it makes it succeed again at
      // the same cursor.
      case PC_Succeed: push(e); goto succeed;
      case PC_Arbno_Simple:
        // A turn that matched the empty string ends the loop.
        if (popped_cursor == c && t[6].dword == D_Patelem && t[6].vword.bptr == e->param.vword.bptr)
          goto fail;
        push(alt_of(e));
        goto succeed;
      case PC_Arbno_X:
      case PC_Alt:
      case PC_Arb_Start: push(alt_of(e)); goto succeed;
      case PC_Arb_Extend:
        // Each return by backtracking takes one more character and leaves an entry for the next,
        // until the subject's end makes the element fail.
        if (c < L()) {
          setc(c + 1);
          push(E());
          goto succeed;
        }
        goto fail;
      case PC_Bal: {
        const char *s = S();
        word len = L();
        if (c >= len || s[c] == ')') goto fail;
        if (s[c] != '(') {
          setc(c + 1);
        } else {
          // In "(a(b))c" from offset 0, depth goes 1, 2, 1, 0, reaching 0 at offset 5, so the
          // cursor becomes 6. The push afterwards lets a later failure extend the match by another
          // balanced piece.
          word depth = 1, j = c + 1;
          for (; j < len; j++) {
            if (s[j] == '(')
              depth++;
            else if (s[j] == ')' && --depth == 0)
              break;
          }
          if (j >= len) goto fail;
          setc(j + 1);
        }
        push(E());
        goto succeed;
      }
      // Matching passes freely, but a failure that backs up to this entry ends the whole match,
      // with no further starting position tried.
      case PC_Fence: push(&pat_abort_elem); goto succeed;
      case PC_Fence_Close: {
        int old = base;
        // The entry remembers the region's base, so that a later failure discards all alternatives
        // inside at once: with base 7, popping it sets top to 5.
        push_entry(old, &pat_fencecut_elem);
        base = static_cast<int>(cur[old]);
        goto succeed;
      }
      case PC_R_Enter:
        // The cursor saved here is read later as cur[base - 1], the start of the region's text, by
        // the repeat and assignment elements.
        set_special(c, nulldesc);
        rt_report_int(E_PatPush, 1);
        open_region();
        goto succeed;
      case PC_Arbno_Repeat: {
        // Both values must be read before close_region, which changes base and reports an event.
        // The region is closed even for an empty turn, so that the failure that follows finds the
        // history in order.
        bool null_turn = c == cur[base - 1];
        word more = e->param.vword.integr;
        close_region();
        if (null_turn) goto fail;
        if (more > StackSize - 1 - top) fatalerr(309, nullptr);
        goto succeed;
      }
      case PC_End:
        if (base == 1) goto match_succeeded;
        {
          // This ends a nested pattern, and its special entry holds the element that follows it in
          // the outer pattern. It is copied out first, because close_region may drop that entry.
          t[7] = stk[base - 1];
          close_region();
          t[2] = t[7];
          continue;
        }
      // This element is handled only when popped from the history, so reaching it as a current
      // element is an internal error.
      case PC_Unanchored: syserr("logic error in internal_match");
      case PC_Assign_Now: {
        // The text starts at the cursor in the special entry, so the assignment comes before
        // close_region changes base.
        assign_text(e->param, cur[base - 1], c, true);
        close_region();
        goto succeed;
      }
      case PC_Assign_On_Match:
        // The order matters for the scan at the end of the match. The special entry now names this
        // element, the mark records the end of the text, and because of the mark close_region
        // always puts a reopen entry directly above it.
        stk[base - 1] = t[2];
        push(&pat_assignmark_elem);
        close_region();
        pending = true;
        goto succeed;
      case PC_Setcur: {
        tended<3> a;
        resolve_var(e->param, &a[1], &a[0]);
        a[2] = mk_int(c + 1);
        // resolve_var needs a place for the old value, which is not used here, so the slot is
        // cleared to take the assignment's result. Backtracking restores no variables: the
        // assignment stays even if the match then fails.
        a[0] = nulldesc;
        o_asgn(a.d);
        goto succeed;
      }
      case PC_Uneval: {
        tended<2> a;
        resolve_var(e->param, &a[0], &t[4]);
        // The value found now decides the meaning: a string is matched as a literal, a cset as one
        // character from it, and a pattern is run as a nested region.
        if (is_qual(t[4])) {
          if (literal(str_loc(t[4]), str_len(t[4]))) goto succeed;
          goto fail;
        }
        if (t[4].dword == D_Cset) {
          if (c < L() && in_cset(t[4], static_cast<unsigned char>(S()[c]))) {
            setc(c + 1);
            goto succeed;
          }
          goto fail;
        }
        if (t[4].dword == D_Pattern) {
          b_patblk *p = &t[4].vword.bptr->pattern;
          if (p->first_elem == nullptr) fatalerr(162, nullptr);
          // The following element is kept in the special entry, where the nested pattern's end
          // element picks it up. This makes recursion possible without changing the element graph.
          set_special(c, elem_desc(E()->next_elem));
          rt_report_int(E_PatPush, 1);
          open_region();
          // The events above may have moved the block, so the pointer is taken again from the
          // tended slot.
          p = &t[4].vword.bptr->pattern;
          if (top + p->pat_size > StackSize - 1) fatalerr(309, nullptr);
          set_elem(p->first_elem);
          continue;
        }
        fatalerr(161, &t[4]);
      }
      case PC_String_Call:
      case PC_String_Method:
      case PC_Bool_Call:
      case PC_Bool_Method: {
        if (e->param.dword != D_List) {
          if (pc == PC_String_Method || pc == PC_Bool_Method) fatalerr(163, nullptr);
          fatalerr(108, &e->param);
        }
        bool method = pc == PC_String_Method || pc == PC_Bool_Method;
        dptr r = deferred(e, method);
        if (r == nullptr) goto fail;
        t[4] = *r;
        rt_report(E_PatValue, &t[4]);
        if (pc == PC_Bool_Call) goto succeed;
        if (pc == PC_Bool_Method) {
          // A string answer must also match as a literal at the cursor. An answer of another type
          // simply counts as success.
          if (is_qual(t[4]) && !literal(str_loc(t[4]), str_len(t[4]))) goto fail;
          goto succeed;
        }
        // A result that can't be converted to a string succeeds without moving the cursor.
        if (!rt().cnv_str(&t[4], &t[4])) goto succeed;
        if (literal(str_loc(t[4]), str_len(t[4]))) goto succeed;
        goto fail;
      }
      default: {
        char msg[80];
        snprintf(msg, sizeof msg, "Unrecognized pcode %" PRId64 " in internal match.", pc);
        syserr(msg);
      }
    }

  succeed:
    if constexpr (Ev) rt_report_int(E_PelemSucceed, pc);
    set_elem(E()->next_elem);
    continue;

  fail:
    report_fail_elem(pc);
    // Restore entries until one gives an element to go on with.
    for (;;) {
      if (top < 1) goto match_failed;
      word cursor = cur[top];
      // The entry is copied to a tended slot before it leaves the counted part of the history. The
      // special elements are recognised by address, and for the first three cursor is a base
      // index, which must not reach setc.
      t[7] = stk[top];
      set_top(top - 1);
      b_patelem *x = &t[7].vword.bptr->patelem;
      if (x == &pat_rexit_elem) {
        // Everything in the region has been tried: the outer base comes back, and the special
        // entry below is dropped as well.
        base = static_cast<int>(cursor);
        drop_to(top - 1);  // the special entry
        continue;
      }
      if (x == &pat_rreopen_elem) {
        // This goes back into a region that had been closed, and the next entries popped are its
        // remaining alternatives.
        base = static_cast<int>(cursor);
        continue;
      }
      if (x == &pat_fencecut_elem) {
        drop_to(static_cast<int>(cursor) - 2);
        continue;
      }
      if (x == &pat_assignmark_elem) {
        // Removing the mark cancels the assignment it stood for, since the final scan sees only
        // marks still in the history.
        setc(cursor);
        continue;
      }
      if (x == &pat_abort_elem) goto match_failed;
      setc(cursor);
      if (x->pcode == PC_Unanchored) {
        if (cursor + 1 >= L()) goto match_failed;
        // The new start is pushed again, so the next failure moves on from there, and entry 1
        // holds the start of the match when it succeeds.
        setc(cursor + 1);
        // What was restored at the old start is forgotten, so that the empty-turn test of Arbno
        // doesn't use it.
        t[6] = nulldesc;
        popped_cursor = -1;
        push(x);
        x = &t[7].vword.bptr->patelem;
        set_elem(x->next_elem);
        break;
      }
      // The cursor and element are kept for the empty-turn test in the simple Arbno loop.
      popped_cursor = cursor;
      t[6] = t[7];
      t[2] = t[7];
      break;
    }
    continue;
  }

match_succeeded:
  *start = cur[1];
  *stop = c;
  // pending only says that a mark was pushed at some time; backtracking may have removed it. Going
  // from the bottom up makes the assignments in the order in which their marks were pushed.
  if (pending) {
    for (int m = 1; m <= top; m++) {
      if (stk[m].vword.bptr != reinterpret_cast<union block *>(&pat_assignmark_elem)) continue;
      if (m + 1 > top) syserr("logic error in internal_match");
      // The reopen entry above the mark gives the region's base. With a mark at 8, entry 9 holds
      // 7, so the special entry is 6: cur[6] is the start of the text and cur[8] its end.
      int inner = static_cast<int>(cur[m + 1]);
      int special = inner - 1;
      if (special < 1 || stk[special].dword != D_Patelem ||
          stk[special].vword.bptr->patelem.pcode != PC_Assign_On_Match)
        syserr("logic error in internal_match");
      t[7] = stk[special].vword.bptr->patelem.param;
      assign_text(t[7], cur[special], cur[m], false);
    }
  }
  // Set again because the assignments above may have run code that changed &pos.
  ts->k_pos = mk_int(c + 1);
  if constexpr (Ev) {
    tended<1> s;
    s[0] = mk_str(const_cast<char *>(S()) + *start, *stop - *start);
    rt_report(E_PatSucceed, &s[0]);
  }
  return 1;

match_failed:
  *start = *stop = 0;
  if constexpr (Ev) rt_report_int(E_PatFail, pc);
  return 0;
}

template <bool Ev>
int match(const char *s, word len, word stack_need, dptr pattern, b_patelem *first, word *start,
          word *stop, word from, int anchored) {
  matcher<Ev> m;
  m.t[0] = mk_str(const_cast<char *>(s), len);
  m.t[1] = *pattern;
  // The first element is protected before the event and the allocation below, and then read back
  // from the slot, as either may move it.
  m.t.tend_ptr(2, reinterpret_cast<union block *>(first));
  rt_report(E_PatMatch, &m.t[1]);
  b_patelem *u = rt().new_patelem(PC_Unanchored, cur_coexpr() ? cur_coexpr()->ipc : nullptr);
  if (u == nullptr) fatalerr(0, nullptr);
  first = &m.t.ptr(2)->patelem;
  if (first == nullptr) fatalerr(162, nullptr);
  // A new unanchored element is made for each match, because its link to the first element belongs
  // to this match alone.
  u->next_elem = first;
  m.t[3] = elem_desc(u);
  m.t[2] = elem_desc(first);
  // The pattern's known need is compared with the stack before starting. Nested patterns and loops
  // are checked again as they run, since their need is not known here.
  if (stack_need > StackSize - 1) fatalerr(309, nullptr);
  return m.run(from, anchored, start, stop);
}

}  // namespace

extern "C" {

// Returns 1 for a match and 0 for none. Looking for the literal "b" in "abc" from position 1,
// unanchored, fails at offset 0, moves on and gives *start 1 and *stop 2.
int internal_match(const char *s, word len, word stack_need, dptr pattern, b_patelem *first,
                   word *start, word *stop, word from, int anchored) {
  return match<false>(s, len, stack_need, pattern, first, start, stop, from, anchored);
}

// The same matcher built with element events, which also makes an image of each element's argument
// before trying it.
int ev_internal_match(const char *s, word len, word stack_need, dptr pattern, b_patelem *first,
                      word *start, word *stop, word from, int anchored) {
  return match<true>(s, len, stack_need, pattern, first, start, stop, from, anchored);
}

}  // extern "C"
