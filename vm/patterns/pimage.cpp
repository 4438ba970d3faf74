// Pattern images: a pattern written back as the source-like text of the
// constructors, operators and unevaluated expressions it was built from.
//
// The walk keeps the graph's elements in a tend record indexed by element
// number and refers to them by number only, so the images of argument
// values (which allocate) cannot leave it holding a moved element.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "vm/patterns/pattern.h"
#include "vm/values/deref.h"
#include "vm/values/errors.h"
#include "vm/values/image.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

// How a param is to be written: as a quoted literal, in backquotes as an expression, or in
// backquotes as a function or method call.
enum arg_kind { K_Method = 25, K_Call = 26, K_Uneval = 27, K_Literal = 28 };

const char *const func_names[] = {"Any(", "Break(", "Breakx(", "NotAny(", "NSpan(", "Span(",
                                  "Len(", "Rpos(",  "Pos(",    "Rtab(",   "Tab("};

// The position of a code's group of 16 gives the name: 18 gives (18 - 2) / 16 = 1, "Break(", and
// 117 gives 6 + (117 - 101) / 16 = 7, "Rpos(". Holds only for codes that pcode_form places in one
// of the argument forms. text() adds the closing parenthesis.
const char *func_name(word pc) {
  if (pc < 100) return func_names[(pc - 2) / 16];
  return func_names[6 + (pc - 101) / 16];
}

arg_kind kind_of(word pc) {
  switch (pcode_form(pc)) {
    case PF_Var: return K_Uneval;
    case PF_Value: return K_Literal;
    case PF_Call: return K_Call;
    default: return K_Method;
  }
}

std::string str_of(const descrip &d) {
  // The characters are copied out of the heap, so the text outlives later allocations.
  return std::string(str_loc(d), static_cast<size_t>(str_len(d)));
}

// Shared state of one image. The methods refer to elements by number through refs. A failure sets
// failed and returns an empty text, and walk stops at its next step, so callers need to test
// failed only at the end.
struct walker {
  tended_n *refs;
  word n;
  bool failed = false;

  // The address holds only until the next allocation; methods read what they need from it first,
  // or ask again by number.
  b_patelem *elem(word i) { return &(*refs)[static_cast<int>(i)].vword.bptr->patelem; }
  word index_of(const b_patelem *p) const {
    // 0 stands for the end of the pattern; real elements start at 1.
    if (p == nullptr || p == end_of_pattern()) return 0;
    return p->elem_index;
  }

  // The text of a value that stands for a name or an argument.
  std::string value_text(const descrip &v) {
    // A string is written without quotes because here it is a name or an argument already in
    // source form. A variable is written by its name, not its value, and a list is taken as a
    // nested call.
    tended<2> t;
    t[0] = v;
    if (is_qual(t[0])) return str_of(t[0]);
    if (t[0].dword == D_Integer) return std::to_string(t[0].vword.integr);
    if (t[0].dword == D_Proc) return str_of(t[0].vword.bptr->proc.proc_name);
    if (is_var(t[0])) {
      if (get_name(&t[0], &t[1]) == RC_ERROR) {
        failed = true;
        return "";
      }
      return str_of(t[1]);
    }
    if (t[0].dword == D_List) return call_text(t[0], K_Call);
    if (image_of_value(&t[0], &t[1]) != RC_OK) {
      failed = true;
      return "";
    }
    return str_of(t[1]);
  }

  // [function, args...] or [object, method, args...] as name(args).
  std::string call_text(const descrip &l, arg_kind kind) {
    tended<1> t;
    t[0] = l;
    word cnt = t[0].vword.bptr->list.elem_count;
    // Without a first element there is no function name to write.
    if (cnt < 1) return "()";
    tended_n el(static_cast<int>(cnt));
    if (!el.ok()) {
      failed = true;
      return "";
    }
    cpslots(&t[0], &el[0], 1, cnt + 1);
    std::string s = value_text(el[0]);
    word from = 1;
    // The first two elements name the object and the method, so the arguments start at the third:
    // [o, m, 1] gives o.m(1), and [f, 1, 2] as a plain call gives f(1, 2).
    if (kind == K_Method) {
      s += ".";
      if (cnt > 1) s += value_text(el[1]);
      from = 2;
    }
    s += "(";
    for (word i = from; i < cnt; i++) {
      if (i > from) s += ", ";
      s += value_text(el[static_cast<int>(i)]);
    }
    return s + ")";
  }

  // Writes a param with the quoting its kind calls for. pc matters only for calls, where the
  // string forms get double backquotes.
  std::string arg_text(const descrip &param, arg_kind kind, word pc) {
    tended<2> t;
    t[0] = param;
    switch (kind) {
      case K_Literal:
        if (is_qual(t[0])) return "\"" + str_of(t[0]) + "\"";
        if (t[0].dword == D_Integer || t[0].dword == D_Lrgint || t[0].dword == D_Cset) {
          if (image_of_value(&t[0], &t[1]) != RC_OK) {
            failed = true;
            return "";
          }
          return str_of(t[1]);
        }
        // syserr ends the program, so control does not run on into the next case.
        syserr("unexpected type in a PT_EVAL");
      case K_Uneval: {
        // A list here is an object with its field, joined by dots: [o, fld] gives `o.fld`.
        if (t[0].dword == D_List) {
          word cnt = t[0].vword.bptr->list.elem_count;
          // At least one slot is asked for, so that el[0] exists even for an empty list.
          tended_n el(static_cast<int>(cnt > 0 ? cnt : 1));
          if (!el.ok()) {
            failed = true;
            return "";
          }
          cpslots(&t[0], &el[0], 1, cnt + 1);
          std::string s;
          for (word i = 0; i < cnt; i++) {
            if (i > 0) s += ".";
            s += value_text(el[static_cast<int>(i)]);
          }
          return "`" + s + "`";
        }
        return "`" + value_text(t[0]) + "`";
      }
      case K_Call:
      case K_Method: {
        std::string s = t[0].dword == D_List ? call_text(t[0], kind) : value_text(t[0]);
        if (pc == PC_String_Call || pc == PC_String_Method) return "``" + s + "``";
        return "`" + s + "`";
      }
    }
    syserr("unknown pcode in arg_image()");
  }

  static std::string bracket(const std::string &s, bool marked) {
    return marked ? "[" + s + "]" : s;
  }

  // The index where the chains from a and b meet, or -1.
  word join_of(word a, word b) {
    // Flags every element on the successor chain of b, then follows a until it reaches a flagged
    // one. With a running 5, 4, 1 and b running 3, 2, 1 the answer is 1. The end of the pattern is
    // not flagged, so branches that meet only there give -1. The step limit ends chains that loop.
    std::string flags(static_cast<size_t>(n + 1), '\0');
    for (word i = b, steps = 0; i != 0 && steps <= n; steps++) {
      flags[static_cast<size_t>(i)] = 1;
      i = index_of(elem(i)->next_elem);
    }
    for (word i = a, steps = 0; i != 0 && steps <= n; steps++) {
      if (flags[static_cast<size_t>(i)]) return i;
      i = index_of(elem(i)->next_elem);
    }
    return -1;
  }

  // The text of element i; *next gets the element the chain goes on with.
  std::string text(word i, word stop, word mark, word *next) {
    // e is a plain address, so its links and param are read before anything that can allocate.
    b_patelem *e = elem(i);
    word pc = e->pcode;
    bool marked = i == mark;
    *next = index_of(e->next_elem);
    if (pcode_form(pc) != PF_None) {
      bool extra_mark = false;
      // A Breakx argument element is followed by the Alt and extend elements that pat_breakx_make
      // added. The Alt is stepped over so that it is not written as an alternation. The extend
      // element has the number after the Alt's, so a mark on it brackets the whole Breakx text.
      if (pcode_base(pc) == PC_Breakx_Var && *next != 0) {
        word comp = *next;
        *next = index_of(elem(comp)->next_elem);
        extra_mark = mark == comp + 1;
      }
      tended<1> p;
      p[0] = e->param;
      std::string s = std::string(func_name(pc)) + arg_text(p[0], kind_of(pc), pc) + ")";
      return bracket(s, marked || extra_mark);
    }
    switch (pc) {
      case PC_Breakx_Extend:
      case PC_End: return "";
      case PC_Arbno_Simple: {
        // The body loops back to this element, so its own number is the stop for the inner walk.
        word g = index_of(alt_of(e));
        return bracket("Arbno(" + walk(g, i, -1, mark) + ")", marked);
      }
      case PC_Arbno_X: {
        // The body begins after the R_Enter element, and the inner walk ends at the Arbno_Repeat.
        b_patelem *en = alt_of(e);
        if (en->pcode != PC_R_Enter) syserr("PC_Arbno_X whose param is not a PC_R_Enter");
        return bracket("Arbno(" + walk(index_of(en->next_elem), stop, -1, mark) + ")", marked);
      }
      case PC_Literal: {
        tended<1> p;
        p[0] = e->param;
        return bracket(arg_text(p[0], K_Literal, pc), marked);
      }
      case PC_String_Call:
      case PC_Bool_Call:
      case PC_String_Method:
      case PC_Bool_Method:
      case PC_Uneval: {
        tended<1> p;
        p[0] = e->param;
        arg_kind k = pc == PC_Uneval                                ? K_Uneval
                     : (pc == PC_String_Call || pc == PC_Bool_Call) ? K_Call
                                                                    : K_Method;
        return bracket(arg_text(p[0], k, pc), marked);
      }
      case PC_Bal: return bracket("Bal()", marked);
      case PC_Abort: return bracket("Abort()", marked);
      case PC_Fail: return bracket("Fail()", marked);
      case PC_Fence: return bracket("Fence()", marked);
      case PC_Rem: return bracket("Rem()", marked);
      case PC_Succeed: return bracket("Succeed()", marked);
      // Arb consists of two elements but is written once, so a mark on either one brackets it.
      case PC_Arb_Start: return bracket("Arb()", marked || mark == index_of(alt_of(e)));
      // The matching ")" comes from a later assignment or fence end.
      case PC_R_Enter: return "(";
      case PC_Fence_Close: return ")";
      case PC_Alt: {
        // Both branches are written up to the element where they meet, and the outer walk goes on
        // from there, so the shared tail appears once. For ("a" .| "b") || "c" the numbers are Alt
        // 4, "a" 3, "b" 2 and "c" 1: the join is 1 and "c" follows the closing parenthesis.
        // Without a join both branches ran to the end, and 0 stops the outer walk.
        word a = *next, b = index_of(alt_of(e));
        word j = join_of(a, b);
        std::string s = "(" + walk(a, stop, j, mark) + " .| " + walk(b, stop, j, mark) + ")";
        *next = j < 0 ? 0 : j;
        return s;
      }
      case PC_Assign_Now:
      case PC_Assign_On_Match: {
        tended<1> p;
        p[0] = e->param;
        std::string name = target_text(p[0]);
        const char *op = pc == PC_Assign_Now ? "=> " : "-> ";
        // The ")" closes the "(" written for an earlier R_Enter, so a mark encloses only the
        // operator and the name.
        return marked ? ") [" + std::string(op) + name + "]" : ") " + std::string(op) + name;
      }
      case PC_Setcur: {
        tended<1> p;
        p[0] = e->param;
        return bracket(" .> " + target_text(p[0]), marked);
      }
      default: {
        char msg[80];
        snprintf(msg, sizeof msg, "pattern_image: bad pattern element code %" PRId64 "\n", pc);
        syserr(msg);
      }
    }
  }

  // An object and field pair is written by arg_text in backquotes, which are cut off again because
  // an assignment target is written bare.
  std::string target_text(const descrip &v) {
    if (v.dword == D_List) {
      tended<1> t;
      t[0] = v;
      std::string s = arg_text(t[0], K_Uneval, PC_Assign_Now);
      return s.size() >= 2 ? s.substr(1, s.size() - 2) : s;
    }
    return value_text(v);
  }

  // The chain from i up to (not including) an element numbered stop or
  // join, an Arbno repetition's end or the end of the pattern. Each piece
  // is joined to the one before with " || ", except after an empty piece
  // or a lone "(", and before an assignment or the end of a fence.
  std::string walk(word i, word stop, word join, word mark) {
    std::string s, prev;
    bool first = true;
    // The step limit keeps a looping chain from being followed without end.
    for (word steps = 0; i != 0 && steps <= n && !failed; steps++) {
      b_patelem *e = elem(i);
      word pc = e->pcode;
      // An Arbno_Repeat ends a repetition's body. stop and join are -1 when unused, which equals
      // no element's number.
      if (pc == PC_Arbno_Repeat || pc == PC_End || i == stop || i == join) break;
      word next;
      // The next element comes from text() and not from the successor link, because an alternation
      // or a Breakx covers several elements at once.
      std::string piece = text(i, stop, mark, &next);
      if (first || prev.empty() || prev == "(" || pc == PC_Assign_Now || pc == PC_Assign_On_Match ||
          pc == PC_Setcur || pc == PC_Fence_Close)
        s += piece;
      else if (!piece.empty())
        s += " || " + piece;
      // An empty piece in mid-chain is not remembered, so the separator still depends on the last
      // visible text.
      if (!piece.empty() || first) prev = piece;
      first = false;
      i = next;
    }
    return s;
  }
};

}  // namespace

extern "C" {

// Writes the pattern that starts at e as a string in *out, with the element numbered mark in
// brackets. An empty pattern gives the empty string. On RC_ERROR *out is not written.
int pattern_image(b_patelem *e, dptr out, word mark) {
  if (e == nullptr) {
    set_pending(166, nullptr);
    return RC_ERROR;
  }
  if (e == end_of_pattern()) {
    *out = emptystr;
    return RC_OK;
  }
  // e must be the first element of its graph: its number sizes the record, and the walk starts
  // from it.
  word n = e->elem_index;
  tended_n refs(static_cast<int>(n + 1));
  if (!refs.ok()) {
    set_pending(305, nullptr);
    return RC_ERROR;
  }
  {
    b_patelem **raw =
        static_cast<b_patelem **>(calloc(static_cast<size_t>(n + 1), sizeof(b_patelem *)));
    if (raw == nullptr) {
      set_pending(305, nullptr);
      return RC_ERROR;
    }
    int ok = pat_collect(e, raw, n);
    for (word i = 1; ok && i <= n; i++)
      if (raw[i]) refs[static_cast<int>(i)] = elem_desc(raw[i]);
    free(raw);
    // An element numbered outside 1 to n means the graph cannot be indexed; this is reported as
    // error 166 instead of ending the program as pat_copy does.
    if (!ok) {
      set_pending(166, nullptr);
      return RC_ERROR;
    }
  }
  walker w{&refs, n};
  std::string s = w.walk(n, -1, -1, mark);
  if (w.failed) return RC_ERROR;
  // The text is assembled outside the heap and copied in once at the end, when its full length is
  // known.
  char *p = rt().new_string(s.data(), static_cast<word>(s.size()));
  if (p == nullptr) return RC_ERROR;
  *out = mk_str(p, static_cast<word>(s.size()));
  return RC_OK;
}

// Writes only the param of one element, without the function name around it. The walker gets no
// element record, which works because arg_text and the methods it calls do not use refs or n.
int pat_arg_image(b_patelem *e, dptr out) {
  tended<2> t;
  t[0] = elem_desc(e);
  walker w{nullptr, 0};
  word pc = e->pcode;
  t[1] = e->param;
  std::string s;
  if (pc == PC_Literal)
    s = w.arg_text(t[1], K_Literal, pc);
  else if (pc == PC_Uneval)
    s = w.arg_text(t[1], K_Uneval, pc);
  else
    s = w.arg_text(t[1], kind_of(pc), pc);
  if (w.failed) return RC_ERROR;
  char *p = rt().new_string(s.data(), static_cast<word>(s.size()));
  if (p == nullptr) return RC_ERROR;
  *out = mk_str(p, static_cast<word>(s.size()));
  return RC_OK;
}

}  // extern "C"
