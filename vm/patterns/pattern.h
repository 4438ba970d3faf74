// Pattern values: the element codes, the static elements, and the graph
// operations that every builder shares; the matcher and its operands; the
// matching entry, the conversion to a pattern and instantiation.
//
// A pattern is a pattern block whose `first_elem` starts a graph of
// elements. Numbering: the elements of a graph are numbered 1 to n and the
// first element carries n, so a graph can be collected into an array of
// n + 1 entries by index. The last element's successor is the static
// end_of_pattern; Arbno and Breakx graphs hold cycles back to an earlier
// element. The alternative of the elements that offer one (PC_Alt,
// PC_Arb_Start, PC_Arbno_Simple, PC_Arbno_X) is a pattern-element
// descriptor in `param`.
//
// Builders answer null when the block region is full, with the error left
// pending; the built-ins raise it.
#pragma once
#include <cstdint>

#include "vm/services/upcalls.h"
#include "vm/values/blocks.h"
#include "vm/values/pstate.h"

extern "C" {

enum pcode : word {
  PC_Any_Var = 2,
  PC_Any_Cset = 4,
  PC_Any_Call = 8,
  PC_Any_Method = 9,
  PC_Break_Var = 18,
  PC_Break_Cset = 20,
  PC_Break_Call = 24,
  PC_Break_Method = 25,
  PC_Breakx_Var = 34,
  PC_Breakx_Cset = 36,
  PC_Breakx_Call = 40,
  PC_Breakx_Method = 41,
  PC_Breakx_Extend = 43,
  PC_NotAny_Var = 50,
  PC_NotAny_Cset = 52,
  PC_NotAny_Call = 56,
  PC_NotAny_Method = 57,
  PC_Nspan_Var = 66,
  PC_Nspan_Cset = 68,
  PC_Nspan_Call = 72,
  PC_Nspan_Method = 73,
  PC_Span_Var = 82,
  PC_Span_Cset = 84,
  PC_Span_Call = 88,
  PC_Span_Method = 89,
  PC_Len_Int = 101,
  PC_Len_Call = 102,
  PC_Len_Var = 103,
  PC_Len_Method = 106,
  PC_Rpos_Int = 117,
  PC_Rpos_Call = 118,
  PC_Rpos_Var = 119,
  PC_Rpos_Method = 122,
  PC_Pos_Int = 133,
  PC_Pos_Call = 134,
  PC_Pos_Var = 135,
  PC_Pos_Method = 138,
  PC_Rtab_Int = 149,
  PC_Rtab_Call = 150,
  PC_Rtab_Var = 151,
  PC_Rtab_Method = 154,
  PC_Tab_Int = 165,
  PC_Tab_Call = 166,
  PC_Tab_Var = 167,
  PC_Tab_Method = 170,
  PC_Arbno_Simple = 187,
  PC_Arbno_X = 188,
  PC_Arbno_Repeat = 189,
  PC_Literal = 192,
  PC_String_Call = 200,
  PC_String_Method = 201,
  PC_Arb_Extend = 208,
  PC_Assign_Mark = 209,
  PC_Bal = 210,
  PC_Abort = 211,
  PC_End = 212,
  PC_Fail = 213,
  PC_Fence = 214,
  PC_Fence_Close = 215,
  PC_Fence_Cut = 216,
  PC_R_Enter = 217,
  PC_R_Exit = 218,
  PC_R_Reopen = 219,
  PC_Rem = 220,
  PC_Succeed = 221,
  PC_Unanchored = 222,
  PC_Alt = 223,
  PC_Arb_Start = 224,
  PC_Uneval = 225,
  PC_Bool_Call = 226,
  PC_Assign_Now = 227,
  PC_Assign_On_Match = 228,
  PC_Setcur = 232,
  PC_Bool_Method = 240,
};

// The cset families (base 2 ... 82) and the integer families (base 101 ...
// 165): the form of a code within its family.
enum pform { PF_None, PF_Value, PF_Var, PF_Call, PF_Method };
pform pcode_form(word pc);
// The family base of a family code (the code of its Var or Int form).
inline word pcode_base(word pc) {
  return pc < 100 ? ((pc - 2) & ~word(15)) + 2 : ((pc - 101) & ~word(15)) + 101;
}
inline bool pcode_has_alt(word pc) {
  return pc == PC_Arbno_Simple || pc == PC_Arbno_X || pc == PC_Alt || pc == PC_Arb_Start;
}

// The static elements: the end of every graph, and those that only the
// matcher pushes on its history stack.
extern b_patelem pat_end_elem, pat_abort_elem, pat_rexit_elem, pat_rreopen_elem, pat_fencecut_elem,
    pat_assignmark_elem;
inline b_patelem *end_of_pattern() { return &pat_end_elem; }

inline descrip elem_desc(b_patelem *e) {
  descrip d;
  d.dword = D_Patelem;
  d.vword.bptr = reinterpret_cast<union block *>(e);
  return d;
}
inline b_patelem *alt_of(const b_patelem *e) { return &e->param.vword.bptr->patelem; }

// --- Graph operations ---------------------------------------------------------
b_patelem *pat_make_elem(b_patelem *successor, word pc, word index, const descrip *param);
b_patblk *pat_wrap(word stack_need, b_patelem *first);
b_patblk *pat_single(word stack_need, b_patelem *successor, word pc, word index,
                     const descrip *param);
b_patelem *pat_copy_elem(b_patelem *e);
b_patelem *pat_copy(b_patelem *e);
void set_successor(b_patelem *graph, b_patelem *s);
b_patelem *pat_concat_graph(b_patelem *left, b_patelem *right, word right_need);
b_patelem *pat_alternate_graph(b_patelem *left, b_patelem *right);
b_patblk *pat_breakx_make(b_patelem *b);
b_patelem *pat_arbno_simple(b_patelem *g);
// Puts opening element e before graph p and closing element c after it;
// answers e.
b_patelem *pat_bracket(b_patelem *e, b_patelem *p, b_patelem *c);
// Every element reachable from e into refs[elem_index] (refs has n + 1 slots,
// n = e's elem_index; they start null): 1, or 0 for a malformed graph.
int pat_collect(b_patelem *e, b_patelem **refs, word n);
// Reports construction event 50 with value v.
void pat_report_build(word v);

// --- Matching -----------------------------------------------------------------
// The matcher: 1 matched ([*start, *stop) the 0-based span), 0 not.
int internal_match(const char *s, word len, word stack_need, dptr pattern, b_patelem *first,
                   word *start, word *stop, word from, int anchored);
int ev_internal_match(const char *s, word len, word stack_need, dptr pattern, b_patelem *first,
                      word *start, word *stop, word from, int anchored);
typedef int (*internal_match_fn)(const char *, word, word, dptr, b_patelem *, word *, word *, word,
                                 int);
inline internal_match_fn matcher_of(routine_ptr slot) {
  return reinterpret_cast<internal_match_fn>(slot);
}

int to_pattern(dptr src, dptr dst);
int ev_to_pattern(dptr src, dptr dst);
b_patelem *pat_from_record(b_patblk *p);
b_listhdr *pat_evalargs(b_listhdr *l);
dptr pat_evalcall(b_listhdr *l);
dptr pat_methodcall(b_listhdr *l);

// The image of the graph from e, element number `mark` (-1: none)
// bracketed: RC_OK with a new string in *out, RC_ERROR when it cannot be
// made (the pending error stands).
int pattern_image(b_patelem *e, dptr out, word mark);
// The image of element e's argument (the matcher's event 57).
int pat_arg_image(b_patelem *e, dptr out);
// The number of the element being matched, per thread.
extern thread_local word patindex;

// The patterns layer's start-up (patterns_install) and its routine slots
// (patterns_select) are declared in vm/services/upcalls.h.

// The pattern branches of || and of tab match.
int pat_cat(dptr r_args);
int pat_tabmat(dptr r_args);

}  // extern "C"
