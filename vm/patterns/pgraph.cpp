// The graph operations every pattern builder shares: making elements,
// collecting, copying, setting successors, concatenation, alternation,
// bracketing, the Breakx structure and the simple Arbno loop.
#include <cstdlib>

#include "vm/patterns/pattern.h"
#include "vm/values/errors.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

// A constant element with number 0, no links and a null param, so it needs no heap allocation.
constexpr b_patelem static_elem(word pc) {
  return b_patelem{T_Patelem, pc, nullptr, 0, nullptr, {D_Null, {0}}};
}

// A malloc'd array of n element pointers, all null; the program ends when
// there is no memory for it.
b_patelem **pointer_array(word n) {
  auto **a = static_cast<b_patelem **>(calloc(static_cast<size_t>(n), sizeof(b_patelem *)));
  if (a == nullptr) fatalerr(305, nullptr);
  return a;
}

}  // namespace

extern "C" {

// One shared instance of each element that needs no data of its own. They lie outside the heap and
// can appear in many graphs at once, so what is stored in one of them would show in every graph
// that uses it.
b_patelem pat_end_elem = static_elem(PC_End);
b_patelem pat_abort_elem = static_elem(PC_Abort);
b_patelem pat_rexit_elem = static_elem(PC_R_Exit);
b_patelem pat_rreopen_elem = static_elem(PC_R_Reopen);
b_patelem pat_fencecut_elem = static_elem(PC_Fence_Cut);
b_patelem pat_assignmark_elem = static_elem(PC_Assign_Mark);

// Tells from the code alone how an element's param is given. Codes with arguments come in groups
// of 16, and the place in the group decides: 18 gives (18 - 2) % 16 = 0, a variable, while 103
// gives (103 - 101) % 16 = 2, also a variable, since the two ranges order their forms differently.
// New codes have to keep to this layout.
pform pcode_form(word pc) {
  // PC_Breakx_Extend is left out by name: it takes no argument, whatever its number would suggest.
  if (pc >= 2 && pc <= 89 && pc != PC_Breakx_Extend) {
    switch ((pc - 2) % 16) {
      case 0: return PF_Var;
      case 2: return PF_Value;
      case 6: return PF_Call;
      case 7: return PF_Method;
      default: return PF_None;
    }
  }
  if (pc >= 101 && pc <= 170) {
    switch ((pc - 101) % 16) {
      case 0: return PF_Value;
      case 1: return PF_Call;
      case 2: return PF_Var;
      case 5: return PF_Method;
      default: return PF_None;
    }
  }
  return PF_None;
}

void pat_report_build(word v) { rt_report_int(E_PatBuild, v); }

// Successor and param are held in tended slots across the allocation and read back afterwards, so
// callers may pass plain pointers. The element returned has no such protection. A null param
// pointer leaves the element's param null.
b_patelem *pat_make_elem(b_patelem *successor, word pc, word index, const descrip *param) {
  tended<2> t;
  t.tend_ptr(0, reinterpret_cast<union block *>(successor));
  if (param) t[1] = *param;
  // The current instruction is recorded as the element's origin; without a running co-expression
  // there is none.
  b_patelem *e = rt().new_patelem(pc, cur_coexpr() ? cur_coexpr()->ipc : nullptr);
  if (e == nullptr) return nullptr;
  e->next_elem = reinterpret_cast<b_patelem *>(t.ptr(0));
  e->elem_index = index;
  e->param = t[1];
  return e;
}

// Makes a pattern value around a finished graph. The first element is protected here, so a caller
// can pass it directly from the call that made it.
b_patblk *pat_wrap(word stack_need, b_patelem *first) {
  tended<1> t;
  t.tend_ptr(0, reinterpret_cast<union block *>(first));
  b_patblk *b = rt().new_pattern(stack_need);
  if (b == nullptr) return nullptr;
  b->first_elem = reinterpret_cast<b_patelem *>(t.ptr(0));
  return b;
}

b_patblk *pat_single(word stack_need, b_patelem *successor, word pc, word index,
                     const descrip *param) {
  b_patelem *e = pat_make_elem(successor, pc, index, param);
  if (e == nullptr) return nullptr;
  return pat_wrap(stack_need, e);
}

// A shallow copy: successor and param still point into the original graph until pat_copy redirects
// them. e is read again after the allocation because it may have moved.
b_patelem *pat_copy_elem(b_patelem *e) {
  tended<1> t;
  t.tend_ptr(0, reinterpret_cast<union block *>(e));
  b_patelem *c = rt().new_patelem(e->pcode, e->origin_ipc);
  if (c == nullptr) return nullptr;
  e = reinterpret_cast<b_patelem *>(t.ptr(0));
  c->next_elem = e->next_elem;
  c->elem_index = e->elem_index;
  c->param = e->param;
  return c;
}

// Files every element reachable from e in refs under its number. refs needs n + 1 slots, all null,
// and slot 0 stays unused. The result is 0 if a number lies outside 1 to n. No heap allocation
// happens here, so the plain addresses in refs hold until the caller makes one.
int pat_collect(b_patelem *e, b_patelem **refs, word n) {
  // Iterative: a work list of the alternatives still to walk.
  word cap = 16, count = 0;
  auto **work = static_cast<b_patelem **>(malloc(sizeof(b_patelem *) * static_cast<size_t>(cap)));
  if (work == nullptr) fatalerr(305, nullptr);
  work[count++] = e;
  int ok = 1;
  while (count > 0 && ok) {
    b_patelem *x = work[--count];
    while (x != nullptr && x != end_of_pattern()) {
      word i = x->elem_index;
      if (i < 1 || i > n) {
        ok = 0;
        break;
      }
      // A filled slot means this element and what follows it have been walked. This also ends the
      // walk in graphs with loops, such as those of Breakx and Arbno.
      if (refs[i] != nullptr) break;
      refs[i] = x;
      // The successor chain is followed at once, and the alternative is put on the work list for
      // later.
      if (pcode_has_alt(x->pcode) && x->param.dword == D_Patelem) {
        if (count == cap) {
          cap *= 2;
          auto **nw = static_cast<b_patelem **>(
              realloc(work, sizeof(b_patelem *) * static_cast<size_t>(cap)));
          if (nw == nullptr) fatalerr(305, nullptr);
          work = nw;
        }
        work[count++] = alt_of(x);
      }
      x = x->next_elem;
    }
  }
  free(work);
  return ok;
}

// Makes each open end of graph, whether a successor or an alternative, lead to s. graph must be
// the element with the highest number and must not be the empty pattern.
void set_successor(b_patelem *graph, b_patelem *s) {
  if (graph == nullptr) syserr("set_successor NULL pattern error");
  if (graph == end_of_pattern()) syserr("set_successor logic error");
  word n = graph->elem_index;
  b_patelem **refs = pointer_array(n + 1);
  // All elements are collected before the first link changes; a walk over links already changed
  // would run on into s, whose numbers do not belong to this graph.
  if (!pat_collect(graph, refs, n)) syserr("set_successor: malformed pattern");
  for (word i = 1; i <= n; i++) {
    b_patelem *p = refs[i];
    if (p == nullptr) continue;
    if (p->next_elem == end_of_pattern()) p->next_elem = s;
    // An alternative that is the end of the pattern stands for an empty branch, which must go on
    // to s as well.
    if (pcode_has_alt(p->pcode) && p->param.dword == D_Patelem && alt_of(p) == end_of_pattern())
      p->param = elem_desc(s);
  }
  free(refs);
}

// Copies a graph in two passes: first every element by itself, then the links. Copies keep their
// numbers, so shared elements stay shared and loops stay loops. An empty pattern is returned as it
// is, and null means that a copy could not be allocated.
b_patelem *pat_copy(b_patelem *e) {
  if (e == nullptr) fatalerr(162, nullptr);
  if (e == end_of_pattern()) return e;
  word n = e->elem_index;
  tended_n orig(static_cast<int>(n + 1)), copies(static_cast<int>(n + 1));
  if (!orig.ok() || !copies.ok()) fatalerr(305, nullptr);
  {
    // This array is gone before the copying starts, as the collector would not update the
    // addresses in it.
    b_patelem **refs = pointer_array(n + 1);
    if (!pat_collect(e, refs, n)) syserr("pat_copy: malformed pattern");
    for (word i = 1; i <= n; i++)
      if (refs[i]) orig[static_cast<int>(i)] = elem_desc(refs[i]);
    free(refs);
  }
  for (word i = 1; i <= n; i++) {
    if (is_null(orig[static_cast<int>(i)])) continue;
    b_patelem *c = pat_copy_elem(&orig[static_cast<int>(i)].vword.bptr->patelem);
    if (c == nullptr) return nullptr;
    copies[static_cast<int>(i)] = elem_desc(c);
  }
  // A link still points at an original element, whose number finds the matching copy.
  auto copy_of = [&](b_patelem *x) -> b_patelem * {
    if (x == end_of_pattern() || x == nullptr) return x;
    return &copies[static_cast<int>(x->elem_index)].vword.bptr->patelem;
  };
  for (word i = 1; i <= n; i++) {
    if (is_null(copies[static_cast<int>(i)])) continue;
    b_patelem *c = &copies[static_cast<int>(i)].vword.bptr->patelem;
    c->next_elem = copy_of(c->next_elem);
    if (pcode_has_alt(c->pcode) && c->param.dword == D_Patelem)
      c->param = elem_desc(copy_of(alt_of(c)));
  }
  // e had the highest number, so its copy is in the last slot.
  return &copies[static_cast<int>(n)].vword.bptr->patelem;
}

// Joins right to every open end of left and returns the new first element. left is changed in
// place, so the caller must own it; right is only linked to.
b_patelem *pat_concat_graph(b_patelem *left, b_patelem *right, word right_need) {
  {
    tended<2> t;
    t.tend_ptr(0, reinterpret_cast<union block *>(left));
    t.tend_ptr(1, reinterpret_cast<union block *>(right));
    // The event comes before any plain address is collected, with both graphs protected, because
    // they may move during the report.
    pat_report_build(241);
    left = reinterpret_cast<b_patelem *>(t.ptr(0));
    right = reinterpret_cast<b_patelem *>(t.ptr(1));
  }
  if (left == end_of_pattern()) return right;
  if (right == end_of_pattern()) return left;
  word n = left->elem_index;
  b_patelem **refs = pointer_array(n + 1);
  if (!pat_collect(left, refs, n)) syserr("pat_concat_graph: malformed pattern");
  // Numbers must stay unique and the first element must keep the highest. With left numbered 1 to
  // 3 and right 1 to 2, left becomes 3 to 5 and the result starts at 5.
  word add = right->elem_index;
  for (word i = 1; i <= n; i++) {
    b_patelem *p = refs[i];
    if (p == nullptr) continue;
    p->elem_index += add;
    // The integer param of an Arbno_Repeat grows by the stack need of right, which now follows it.
    if (p->pcode == PC_Arbno_Repeat) p->param.vword.integr += right_need;
    if (p->next_elem == end_of_pattern()) p->next_elem = right;
    if (pcode_has_alt(p->pcode) && p->param.dword == D_Patelem && alt_of(p) == end_of_pattern())
      p->param = elem_desc(right);
  }
  free(refs);
  return left;
}

// Builds an Alt element with left as its successor and right as its alternative. left is
// renumbered above right: with 2 elements on the left and 3 on the right, left becomes 4 and 5,
// and the Alt gets 6.
b_patelem *pat_alternate_graph(b_patelem *left, b_patelem *right) {
  tended<2> t;
  t.tend_ptr(0, reinterpret_cast<union block *>(left));
  t.tend_ptr(1, reinterpret_cast<union block *>(right));
  pat_report_build(PC_Alt);
  left = reinterpret_cast<b_patelem *>(t.ptr(0));
  right = reinterpret_cast<b_patelem *>(t.ptr(1));
  word a;
  // An empty left has no elements to renumber, and the shared end element must not be written to.
  if (left == end_of_pattern()) {
    a = right->elem_index;
  } else {
    word n = left->elem_index;
    b_patelem **refs = pointer_array(n + 1);
    if (!pat_collect(left, refs, n)) syserr("pat_alternate_graph: malformed pattern");
    for (word i = 1; i <= n; i++)
      if (refs[i]) refs[i]->elem_index += right->elem_index;
    free(refs);
    a = left->elem_index;
  }
  descrip alt = elem_desc(right);
  // pat_make_elem protects both the successor and the param, so the plain pointers can be passed
  // on here.
  return pat_make_elem(left, PC_Alt, a + 1, &alt);
}

// Puts p between an opening element e and a closing element c. With p numbered 1 to 4, c becomes 5
// and e becomes 6, so e is first and highest. Nothing is allocated, but p is changed in place; the
// successor of c is left as the caller set it.
b_patelem *pat_bracket(b_patelem *e, b_patelem *p, b_patelem *c) {
  if (p == end_of_pattern()) {
    e->next_elem = c;
    e->elem_index = 2;
    c->elem_index = 1;
  } else {
    word n = p->elem_index;
    e->next_elem = p;
    set_successor(p, c);
    e->elem_index = n + 2;
    c->elem_index = n + 1;
  }
  return e;
}

// Builds a loop: b leads to an Alt whose successor is the end and whose alternative is an extend
// element that leads back to b. The numbers 2 and 1 are given out here, so b has to come in with a
// higher one, 3.
b_patblk *pat_breakx_make(b_patelem *b) {
  tended<2> t;
  t.tend_ptr(0, reinterpret_cast<union block *>(b));
  b_patelem *x = pat_make_elem(b, PC_Breakx_Extend, 2, nullptr);
  if (x == nullptr) return nullptr;
  t.tend_ptr(1, reinterpret_cast<union block *>(x));
  descrip alt = elem_desc(x);
  b_patelem *a = pat_make_elem(end_of_pattern(), PC_Alt, 1, &alt);
  if (a == nullptr) return nullptr;
  b = reinterpret_cast<b_patelem *>(t.ptr(0));
  // Closes the loop last, with b read back from its tended slot after both allocations.
  b->next_elem = a;
  return pat_wrap(2, b);
}

// Builds a loop in which the new element has g as its alternative and every open end of g leads
// back to it. It gets the next number above g and becomes the first element. g must not be empty,
// since set_successor stops the program on that.
b_patelem *pat_arbno_simple(b_patelem *g) {
  descrip alt = elem_desc(g);
  b_patelem *a = pat_make_elem(end_of_pattern(), PC_Arbno_Simple, g->elem_index + 1, &alt);
  if (a == nullptr) return nullptr;
  tended<1> t;
  t.tend_ptr(0, reinterpret_cast<union block *>(a));
  pat_report_build(PC_Arbno_Simple);
  a = reinterpret_cast<b_patelem *>(t.ptr(0));
  // g is taken from the element's param and not from the argument, which may be stale after the
  // allocation and the report.
  set_successor(alt_of(a), a);
  return a;
}

}  // extern "C"
