// Where patterns meet the rest of the machine: pattern_match, the
// conversion of a value to a pattern, the per-activation instances of
// patterns, the pattern branches of || and of tab match, pindex_image, the
// image of a pattern value, and the layer's start-up.
#include <cctype>
#include <initializer_list>
#include <cstring>

#include "vm/builtins/bitable.h"
#include "vm/builtins/routines.h"
#include "vm/patterns/pattern.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/events.h"
#include "vm/values/hash.h"
#include "vm/values/hooks.h"
#include "vm/values/rtentry.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/stackframes.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

// Reads the first element straight from the block of p, so p must already be a pattern value; the
// pointer is stale once an allocation moves the graph.
b_patelem *first_of(const descrip &p) { return p.vword.bptr->pattern.first_elem; }
word need_of(const descrip &p) { return p.vword.bptr->pattern.pat_size; }
descrip pat_desc(b_patblk *b) { return mk_blk(D_Pattern, reinterpret_cast<union block *>(b)); }

// Picks the elements whose param names a variable. pat_from_record hands that param to bind_var,
// so the name is resolved when an instance is made and not when the pattern is built.
bool is_var_form(word pc) {
  switch (pc) {
    case PC_Any_Var:
    case PC_Break_Var:
    case PC_Breakx_Var:
    case PC_NotAny_Var:
    case PC_Nspan_Var:
    case PC_Span_Var:
    case PC_Len_Var:
    case PC_Rpos_Var:
    case PC_Pos_Var:
    case PC_Rtab_Var:
    case PC_Tab_Var:
    case PC_Uneval:
    case PC_Assign_Now:
    case PC_Assign_On_Match: return true;
    default: return false;
  }
}

// A match whose cursor moved back (Len or Tab) may end before it began:
// its text is then the characters between the two offsets.
word span_from(word start, word stop) { return start < stop ? start : stop; }
// For example, start 5 and stop 2 give offset 2 and length 3, the same text as start 2 and stop 5.
word span_len(word start, word stop) { return start < stop ? stop - start : start - stop; }

// Picks the elements whose param may be a [function, args...] list, which pat_from_record turns
// into callable form with pat_evalargs. Method forms are not among them, so an instance keeps
// their param as it was copied.
bool is_call_form(word pc) {
  return pcode_form(pc) == PF_Call || pc == PC_String_Call || pc == PC_Bool_Call;
}

// The variable of name d (a string) into *out: 1, or 0 with error 160
// pending.
int lookup_var(const descrip &d, dptr out) {
  // t[1] is overwritten by the C string conversion; t[0] keeps the name as given, for the error
  // value.
  tended<2> t;
  t[0] = d;
  t[1] = d;
  if (!cnv_c_str(&t[1], &t[1]) || var_byname(str_loc(t[1]), out) == RC_FAIL) {
    set_pending(160, &t[0]);
    return 0;
  }
  return 1;
}

// Slot i of list l's single element block.
dptr list_slot(const descrip &l, word i) {
  // The index is not wrapped or carried into a further block, so this fits only lists just made by
  // new_list or new_list_nulls. The address points into a heap block: take it after the last
  // allocation before the store.
  b_listelem *b = &l.vword.bptr->list.first_blk->lelem;
  return &b->slots[b->first_used + i];
}

// A new cset: the complement of cset cs. 0 with a pending error.
int complement(dptr cs) {
  // The source cset is held in t across new_cset, and its address is taken only afterwards,
  // because the allocation may move it.
  tended<1> t;
  t[0] = *cs;
  b_cset *n = rt().new_cset();
  if (n == nullptr) return 0;
  const b_cset *o = &t[0].vword.bptr->cset;
  for (int k = 0; k < 8; k++) n->member_bits[k] = ~o->member_bits[k];
  // The number of members is not worked out here; -1 stands in its place.
  n->member_count = -1;
  *cs = mk_blk(D_Cset, reinterpret_cast<union block *>(n));
  return 1;
}

// An argument text of a deferred call, read as its value into *out: 1, or
// 0 with a pending error.
int argument_text(const descrip &text, dptr out) {
  // After an optional '~', the first character decides how the rest is read: a double quote gives
  // a string, a single quote a cset, '&' a keyword, a digit a number, and anything else a variable
  // name. For "~'abc'" the length is 6, from is 1 and n is 5, so the three characters abc become a
  // cset, which is then complemented.
  tended<2> t;
  t[0] = text;
  word len = str_len(t[0]);
  if (len == 0) {
    set_pending(164, nullptr);
    return 0;
  }
  word from = 0;
  bool comp = false;
  if (str_loc(t[0])[0] == '~') {
    comp = true;
    from = 1;
  }
  const char *s = str_loc(t[0]) + from;
  word n = len - from;
  // A lone '~' has nothing left to read and is refused like an empty text.
  if (n == 0) {
    set_pending(164, nullptr);
    return 0;
  }
  // The result shares the characters between the quotes with the argument text. A text of a single
  // quote mark gives the empty string, not a negative length.
  if (s[0] == '"') {
    *out = mk_str(const_cast<char *>(s) + 1, n >= 2 ? n - 2 : 0);
    return 1;
  }
  if (s[0] == '\'') {
    t[1] = mk_str(const_cast<char *>(s) + 1, n >= 2 ? n - 2 : 0);
    if (!rt().cnv_cset(&t[1], out)) return 0;
    return comp ? complement(out) : 1;
  }
  if (s[0] == '&') {
    t[1] = mk_str(const_cast<char *>(s), n);
    // csetkw_byname needs a terminated name, hence the C string conversion first. What it yields
    // is then dereferenced and converted, so *out ends as a cset value and not as a keyword
    // variable.
    if (!cnv_c_str(&t[1], &t[1]) || csetkw_byname(str_loc(t[1]), out) != RC_OK) {
      descrip v = mk_str(const_cast<char *>(s), n);
      set_pending(160, &v);
      return 0;
    }
    rt().deref(out, out);
    if (!rt().cnv_cset(out, out)) return 0;
    return comp ? complement(out) : 1;
  }
  // A text that begins with a digit but is no integer is not an error: it is passed on as the
  // string itself.
  if (isdigit(static_cast<unsigned char>(s[0]))) {
    t[1] = mk_str(const_cast<char *>(s), n);
    if (rt().cnv_int(&t[1], out)) return 1;
    *out = t[1];
    return 1;
  }
  t[1] = mk_str(const_cast<char *>(s), n);
  // Without '~' the variable itself goes into *out, not its value, so nothing is read from it
  // here.
  if (!lookup_var(t[1], out)) return 0;
  if (comp) {
    // The complement of the variable's value as a cset.
    rt().deref(out, out);
    if (!rt().cnv_cset(out, out)) {
      set_pending(104, out);
      return 0;
    }
    return complement(out);
  }
  return 1;
}

// The instance of a Var param: the variable of a name, or a new list
// [variable, field name]; 1, or 0 with a pending error.
int bind_var(dptr param) {
  // A plain string is a variable's name and is replaced by the variable. A param that is neither a
  // string nor a two-element list is left alone and counts as success.
  if (is_qual(*param)) {
    tended<1> v;
    if (!lookup_var(*param, &v[0])) return 0;
    *param = v[0];
    return 1;
  }
  if (param->dword == D_List && param->vword.bptr->list.elem_count == 2) {
    tended<3> t;
    t[0] = *param;
    cpslots(&t[0], &t[1], 1, 3);  // t[1] object name, t[2] field name
    // The object is already something other than a name, so there is nothing to look up and the
    // list can stay shared.
    if (!is_qual(t[1])) return 1;
    tended<1> v;
    if (!lookup_var(t[1], &v[0])) return 0;
    t[1] = v[0];
    // The pair goes into a new list because pat_copy_elem copies only the descriptor: the old list
    // still belongs to the pattern value, and writing the variable into it would bind the name for
    // every later instance as well.
    b_listhdr *nl = rt().new_list(2, 2);
    if (nl == nullptr) return 0;
    t[0] = mk_blk(D_List, reinterpret_cast<union block *>(nl));
    *list_slot(t[0], 0) = t[1];
    *list_slot(t[0], 1) = t[2];
    *param = t[0];
  }
  return 1;
}

// The subject's restore after tab match: A_Resume to fail.
int restore_pos(word p) {
  // The subject may have changed while the tab match was suspended, so the old position is checked
  // against the present length. The highest position allowed is one past the last character: 4 for
  // a subject of length 3.
  threadstate *ts = cur_tstate();
  if (p > str_len(ts->k_subject) + 1) return rt_raise(205, &ts->k_pos);
  ts->k_pos = mk_int(p);
  rt_report_int(E_ScanPos, p);
  return A_Resume;
}

int image_body(dptr v, dptr out) {
  tended<1> t;
  t[0] = *v;
  // Elements are numbered from 1, so the mark -1 matches none and the image has no brackets.
  return pattern_image(first_of(t[0]), out, -1);
}
const vm_type_ops pattern_type_ops = {image_body};

// Body of both conversions. With Ev set it also reports the attempt, the target type and the
// outcome; without it those steps are not compiled in. A cset becomes a single Any element, and
// another value must convert to a string and becomes a single literal: the integer 12 gives a
// pattern matching "12".
template <bool Ev>
int convert(dptr src, dptr dst) {
  if constexpr (Ev) {
    rt_report(E_CnvAttempt, src);
    // An empty pattern that exists only so that the event can show a value of the target type.
    static b_patblk target = {T_Pattern, 0, 0, &pat_end_elem};
    descrip td = pat_desc(&target);
    rt_report(E_CnvTarget, &td);
  }
  // The callers here pass one slot as both src and dst, so an existing pattern is already in place
  // and dst is not written.
  if (src->dword == D_Pattern) {
    if constexpr (Ev) rt_report(E_CnvAlready, src);
    return 1;
  }
  word pc;
  tended<1> t;
  if (src->dword == D_Cset) {
    pc = PC_Any_Cset;
    t[0] = *src;
  } else {
    if (!rt().cnv_str(src, src)) {
      if constexpr (Ev) rt_report(E_CnvFail, src);
      return 0;
    }
    pc = PC_Literal;
    t[0] = *src;
  }
  // A graph of one element has number 1, is followed by the end of the pattern and needs no match
  // stack of its own.
  b_patblk *b = pat_single(0, end_of_pattern(), pc, 1, &t[0]);
  // Running out of memory ends the program, which leaves the result 0 to mean only that the value
  // has no string form; callers raise 127 for it.
  if (b == nullptr) fatalerr(0, nullptr);
  *dst = pat_desc(b);
  if constexpr (Ev) {
    // The new pattern is held in r across the two reports and stored again from there, in case its
    // block has moved.
    tended<1> r;
    r[0] = *dst;
    pat_report_build(pc);
    rt_report(E_CnvDone, &r[0]);
    *dst = r[0];
  }
  return 1;
}

}  // namespace

extern "C" {

int to_pattern(dptr src, dptr dst) { return convert<false>(src, dst); }
int ev_to_pattern(dptr src, dptr dst) { return convert<true>(src, dst); }

// Turns a call written as [name, args...] into a new list [procedure, values...] without calling
// anything. For ["f", "12", "x"] n is 3, find_proc is asked for f with 2 arguments, and the result
// is [f, 12, variable x]. The given list is not changed, because the pattern value still uses it.
// Null means that an error is pending.
b_listhdr *pat_evalargs(b_listhdr *lh) {
  tended<3> t;  // 0 the list, 1 the new list, 2 scratch
  t[0] = mk_blk(D_List, reinterpret_cast<union block *>(lh));
  word n = lh->elem_count;
  if (n < 1) {
    set_pending(106, nullptr);
    return nullptr;
  }
  tended_n el(static_cast<int>(n));
  if (!el.ok()) {
    set_pending(305, nullptr);
    return nullptr;
  }
  // The elements are copied out first, since each argument may allocate and move the list they
  // came from.
  cpslots(&t[0], &el[0], 1, n + 1);
  b_listhdr *nl = rt().new_list_nulls(n, static_cast<uword>(n));
  if (nl == nullptr) return nullptr;
  t[1] = mk_blk(D_List, reinterpret_cast<union block *>(nl));
  if (!is_qual(el[0])) {
    set_pending(103, &el[0]);
    return nullptr;
  }
  b_proc *proc = find_proc(&el[0], static_cast<int>(n - 1));
  if (proc == nullptr) {
    set_pending(106, &el[0]);
    return nullptr;
  }
  *list_slot(t[1], 0) = mk_blk(D_Proc, reinterpret_cast<union block *>(proc));
  for (word i = 1; i < n; i++) {
    descrip &d = el[static_cast<int>(i)];
    // A nested list is a call used as an argument. It gets the same treatment by recursion, and
    // its new list becomes the argument.
    if (d.dword == D_List) {
      b_listhdr *sub = pat_evalargs(&d.vword.bptr->list);
      if (sub == nullptr) return nullptr;
      t[2] = mk_blk(D_List, reinterpret_cast<union block *>(sub));
    } else if (!is_qual(d)) {
      t[2] = d;
    } else if (!argument_text(d, &t[2])) {
      return nullptr;
    }
    *list_slot(t[1], i) = t[2];
  }
  return &t[1].vword.bptr->list;
}

// Where the running procedure call keeps its instances (a table, or null
// before its first match); null when no procedure runs. An allocation may
// move the slot: it is asked for again after each.
static union block **cache_slot() {
  // An installed seam decides alone: its answer is used even if it is null, and the procedure
  // frame is not consulted.
  if (vm_seams.pattern_cache_slot) return vm_seams.pattern_cache_slot();
  proc_frame *pf = reinterpret_cast<proc_frame *>(cur_coexpr()->pfp);
  return pf ? &pf->pattern_cache : nullptr;
}

// Gives the first element of the running procedure's own instance of the pattern, found by serial
// number. On a first use it copies the graph, binds names and call arguments in the copy, and
// files it, so the pattern value stays unbound and later matches in the same activation reuse the
// bindings. The pointer returned is not protected; callers put it in a tended slot before
// allocating again.
b_patelem *pat_from_record(b_patblk *pb) {
  tended<4> t;  // 0 the pattern, 1 the key, 2 the instance, 3 scratch
  t[0] = pat_desc(pb);
  t[1] = mk_int(pb->serial_no);
  // Both lookups below and the stored entry must use this same hash, or the instance would not be
  // found again.
  word h = static_cast<word>(desc_hash(&t[1]));
  union block **cache = cache_slot();
  if (cache != nullptr) {
    // The table is made at the first match of an activation.
    if (*cache == nullptr) {
      union block *tb = htab_make(T_Table, 0, 0);
      if (tb == nullptr) return nullptr;
      tb->table.default_value = nulldesc;
      cache = cache_slot();
      *cache = tb;
    } else if ((*cache)->title != T_Table) {
      syserr("corrupt pattern_cache\n");
    }
    int found = 0;
    union block **link = htab_lookup(*cache, &t[1], h, &found);
    if (found) return &(*link)->telem.entry_value.vword.bptr->patelem;
  }
  // Read again from t[0], since making the table may have moved the pattern block.
  pb = &t[0].vword.bptr->pattern;
  if (pb->first_elem == nullptr) {
    set_pending(163, nullptr);
    return nullptr;
  }
  // The first element carries the highest number in its graph, so n bounds the numbers of all
  // elements reachable from it.
  word n = pb->first_elem->elem_index;
  // Room for the whole copy is asked for in advance, so a shortage shows up here as error 307
  // before any element is copied.
  if (rt().region_reserve(3, static_cast<word>((n + 1) * sizeof(b_patelem))) == nullptr) {
    set_pending(307, nullptr);
    return nullptr;
  }
  b_patelem *first = pat_copy(t[0].vword.bptr->pattern.first_elem);
  if (first == nullptr) return nullptr;
  t[2] = elem_desc(first);
  // An empty pattern has no params to bind, yet it is still filed below.
  if (first != end_of_pattern()) {
    tended_n refs(static_cast<int>(n + 1));
    if (!refs.ok()) {
      set_pending(305, nullptr);
      return nullptr;
    }
    {
      // raw holds plain addresses, which a moving collection would not update. It is filled,
      // carried over into the tended refs and freed with no heap allocation in between.
      b_patelem **raw =
          static_cast<b_patelem **>(calloc(static_cast<size_t>(n + 1), sizeof(b_patelem *)));
      if (raw == nullptr) fatalerr(305, nullptr);
      pat_collect(first, raw, n);
      for (word i = 1; i <= n; i++)
        if (raw[i]) refs[static_cast<int>(i)] = elem_desc(raw[i]);
      free(raw);
    }
    for (word i = 1; i <= n; i++) {
      // Not every number has to be in use; an unused one leaves its slot null.
      if (is_null(refs[static_cast<int>(i)])) continue;
      word pc = refs[static_cast<int>(i)].vword.bptr->patelem.pcode;
      t[3] = refs[static_cast<int>(i)].vword.bptr->patelem.param;
      if (is_call_form(pc)) {
        // The param of a call form that is not a list needs no evaluation and stays.
        if (t[3].dword != D_List) continue;
        b_listhdr *l = pat_evalargs(&t[3].vword.bptr->list);
        if (l == nullptr) return nullptr;
        t[3] = mk_blk(D_List, reinterpret_cast<union block *>(l));
      } else if (is_var_form(pc)) {
        if (!bind_var(&t[3])) return nullptr;
      } else {
        continue;
      }
      // The element is reached through refs once more, because evaluating the param may have moved
      // it.
      refs[static_cast<int>(i)].vword.bptr->patelem.param = t[3];
    }
  }
  cache = cache_slot();
  // With no procedure running there is nowhere to keep the instance, and the next match builds
  // another.
  if (cache != nullptr && *cache != nullptr) {
    b_tblelem *te = rt().new_tblelem();
    if (te == nullptr) {
      set_pending(307, nullptr);
      return nullptr;
    }
    // The table is fetched and searched again after new_tblelem, because an insertion link from
    // before the allocations may point into a block that has since moved.
    union block *tb = *cache_slot();
    int found = 0;
    union block **link = htab_lookup(tb, &t[1], h, &found);
    te->hash = h;
    te->entry_key = t[1];
    te->entry_value = t[2];
    hbucket_insert(tb, reinterpret_cast<union block *>(te), link);
    if (htab_wants_growth(tb)) htab_grow(tb);
  }
  return &t[2].vword.bptr->patelem;
}

// A generator: each pass of the loop makes one match, suspends with the matched text in a[0], and
// on resumption tries again from k_pos. a[1] is the subject and a[2] the pattern.
int f_pattern_match(dptr a) {
  threadstate *ts = cur_tstate();
  tended<3> t;  // 0 the subject's value, 1 the instance's first element, 2 scratch
  if (is_var(a[2])) rt().deref(&a[2], &a[2]);
  rt().deref(&a[1], &t[0]);
  // A variable that holds a string is used as it stands, which allows a result that can be
  // assigned to. Anything else is converted to a string or raises 114.
  bool subject_var = is_var(a[1]) && is_qual(t[0]);
  if (!subject_var && !rt().cnv_str(&t[0], &t[0])) return rt_raise(114, &t[0]);
  ts = cur_tstate();
  ts->k_pos = mk_int(1);
  ts->k_subject = t[0];
  // Called through the routine table, so that the choice made by patterns_select, with or without
  // events, applies.
  if (!rt().to_pattern(&a[2], &a[2])) return rt_raise(127, &a[2]);
  b_patelem *first = pat_from_record(&a[2].vword.bptr->pattern);
  // The error is already pending, hence no number or value of its own; the same holds for the
  // other raises with 0.
  if (first == nullptr) return rt_raise(0, nullptr);
  t[1] = elem_desc(first);
  // Length of the subject as last matched, kept to correct k_pos if an assignment changes it
  // during the suspension.
  word len = str_len(cur_tstate()->k_subject);
  for (;;) {
    ts = cur_tstate();
    if (!is_integer(ts->k_pos) || ts->k_pos.vword.integr < 0) return A_Resume;
    word start, stop;
    // The offsets that come back refer to this string, so it is kept in t[2] even if the match
    // itself changes k_subject.
    t[2] = ts->k_subject;
    if (!matcher_of(rt().internal_match)(str_loc(t[2]), str_len(t[2]), need_of(a[2]), &a[2],
                                         &t[1].vword.bptr->patelem, &start, &stop,
                                         ts->k_pos.vword.integr, 0))
      return A_Resume;
    ts = cur_tstate();
    descrip now;
    if (subject_var) rt().deref(&a[1], &now);
    // An assignable substring is made only if the variable still holds the very text that was
    // matched; assignments during the match could have changed it, and the offsets would then cut
    // the wrong characters. Keyword subjects and variables that are themselves substrings get a
    // plain string instead.
    if (subject_var && is_qual(now) && str_len(now) == str_len(t[2]) &&
        (str_len(now) == 0 ||
         memcmp(str_loc(now), str_loc(t[2]), static_cast<size_t>(str_len(now))) == 0) &&
        !(a[1].dword == D_Kywdsubj) && a[1].dword != D_Tvsubs) {
      // Offsets count from 0 and substring positions from 1: a match from 2 to 5 becomes length 3
      // at position 3.
      b_sstv *sv = rt().new_tvsubs(span_len(start, stop), span_from(start, stop) + 1, &a[1]);
      if (sv == nullptr) return rt_raise(307, nullptr);
      a[0] = mk_blk(D_Tvsubs, reinterpret_cast<union block *>(sv));
    } else {
      a[0] = mk_str(str_loc(t[2]) + span_from(start, stop), span_len(start, stop));
    }
    int rc = rt_suspend(a, G_Fsusp);
    if (rc != A_Resume) return rc;
    ts = cur_tstate();
    // While suspended, the caller may have assigned to the result or the subject variable, so its
    // value is read again; if it is no longer a string the generator fails.
    if (subject_var) {
      rt().deref(&a[1], &t[2]);
      if (!is_qual(t[2])) return A_Resume;
      ts = cur_tstate();
      ts->k_subject = t[2];
      word nl = str_len(t[2]);
      if (nl != len) {
        // Keeps the position the same distance from the end of the subject. With length 6,
        // position 5 and a new length of 4, the next position is 5 + (4 - 6) = 3; a result below 1
        // becomes 1.
        word np = ts->k_pos.vword.integr + (nl - len);
        if (np < 1) np = 1;
        ts->k_pos = mk_int(np);
        len = nl;
        rt_report_int(E_ScanPos, np);
      }
    }
  }
}

// Needs at least one operand to be a pattern already. If the left one is, the right is converted;
// otherwise the left is converted and the right is taken to be the pattern.
int pat_cat(dptr a) {
  if (a[1].dword == D_Pattern) {
    if (!rt().to_pattern(&a[2], &a[2])) return rt_raise(127, &a[2]);
  } else if (!rt().to_pattern(&a[1], &a[1])) {
    return rt_raise(127, &a[1]);
  }
  tended<1> t;
  // Both graphs are copied because concatenation renumbers and relinks elements in place, which
  // would alter the operands. x sits in a tended slot while y is copied.
  b_patelem *x = pat_copy(first_of(a[1]));
  if (x == nullptr) return rt_raise(0, nullptr);
  t.tend_ptr(0, reinterpret_cast<union block *>(x));
  b_patelem *y = pat_copy(first_of(a[2]));
  if (y == nullptr) return rt_raise(0, nullptr);
  b_patelem *g = pat_concat_graph(reinterpret_cast<b_patelem *>(t.ptr(0)), y, need_of(a[2]));
  b_patblk *b = pat_wrap(need_of(a[1]) + need_of(a[2]), g);
  if (b == nullptr) return rt_raise(0, nullptr);
  a[0] = pat_desc(b);
  return A_Continue;
}

// Tab match with a pattern: moves k_pos past the match and suspends the matched text. A failed
// match and a resumption both go through restore_pos, so the old position p comes back before
// failure goes on.
int pat_tabmat(dptr a) {
  threadstate *ts = cur_tstate();
  word p = ts->k_pos.vword.integr;
  b_patelem *first = pat_from_record(&a[1].vword.bptr->pattern);
  if (first == nullptr) return rt_raise(0, nullptr);
  tended<2> t;
  t[0] = elem_desc(first);
  t[1] = ts->k_subject;
  word start, stop;
  if (!matcher_of(rt().internal_match)(str_loc(t[1]), str_len(t[1]), need_of(a[1]), &a[1],
                                       &t[0].vword.bptr->patelem, &start, &stop, p, 1))
    return restore_pos(p);
  ts = cur_tstate();
  // A stop offset of 4 means four characters lie before the cursor, which is position 5.
  ts->k_pos = mk_int(stop + 1);
  rt_report_int(E_ScanPos, stop + 1);
  a[0] = mk_str(str_loc(t[1]) + span_from(start, stop), span_len(start, stop));
  int rc = rt_suspend(a, G_Osusp);
  if (rc != A_Resume) return rc;
  return restore_pos(p);
}

// The image of a[1] with element number a[2] in square brackets. The number is checked before the
// value is converted to a pattern.
int f_pindex_image(dptr a) {
  int64_t i;
  if (!cnv_c_int(&a[2], &i)) return rt_raise(101, &a[2]);
  if (!rt().to_pattern(&a[1], &a[1])) return rt_raise(127, &a[1]);
  if (pattern_image(first_of(a[1]), &a[0], i) != RC_OK) return rt_raise(166, &a[1]);
  return A_Continue;
}

// Puts the plain or the event-reporting routines into the program's table. The choice holds until
// the next call, so a changed eventmask has no effect on these two slots until this runs again.
void patterns_select(program_state *p) {
  bool monitored = !is_null(p->eventmask);
  p->routines.to_pattern = monitored && ev_wanted(p, E_PatBuild) ? ev_to_pattern : to_pattern;
  bool match_events = false;
  // One wanted code out of the list is enough to select the reporting matcher.
  for (int code : {51, 52, 53, 54, 55, 56, 57, 230, 231, 232})
    if (monitored && ev_wanted(p, code)) match_events = true;
  // The slot has the general routine type; callers go through matcher_of to get back a pointer
  // they can call with the matcher's arguments.
  p->routines.internal_match =
      reinterpret_cast<routine_ptr>(match_events ? ev_internal_match : internal_match);
}

void patterns_install(program_state *p) {
  patterns_select(p);
  // From here on, images of values of type T_Pattern are made by image_body.
  vm_set_type_ops(T_Pattern, &pattern_type_ops);
}

}  // extern "C"
