// Test dump of parse trees, written without recursion so that a tree of any
// depth can be shown.
#include "translator/tdump.h"

#include <cstdio>
#include <vector>

#include "translator/tlex.h"

namespace translator {

namespace {

// The number of node children of an inner node kind; -1 for a leaf.
int children_of(int kind) {
  switch (kind) {
    case N_Next: return 0;
    case N_Bar:
    case N_Break:
    case N_Create:
    case N_List:
    case N_Not: return 1;
    case N_Alt:
    case N_Case:
    case N_Ccls:
    case N_Clist:
    case N_Elist:
    case N_Field:
    case N_Invok:
    case N_Limit:
    case N_Ret:
    case N_Slist:
    case N_To:
    case N_Unop:
    case N_Apply: return 2;
    case N_Activat:
    case N_Augop:
    case N_Binop:
    case N_Conj:
    case N_If:
    case N_Loop:
    case N_Scan:
    case N_ToBy: return 3;
    case N_Proc:
    case N_Sect: return 4;
    // Any kind not listed above, known or not, counts as a leaf, so tree_dump never asks for its
    // children.
    default: return -1;
  }
}

const char *token_text(int tok) {
  // The two tables end differently: optab at a null text, toktab at a zero type. An operator
  // spelling wins because optab is searched first.
  for (toktab_entry *e = optab; e->t_word; ++e)
    if (e->t_type == tok) return e->t_word;
  for (toktab_entry *e = toktab; e->t_type; ++e)
    if (e->t_type == tok) return e->t_word;
  return "?";
}

// Goes by len, not by a terminator, so zero bytes inside a string are shown as \000. Bytes from
// 127 up are escaped too, but only the quote in use is: a " inside a cset stays as it is.
void quoted(std::string &out, const char *s, long len, char q) {
  out += q;
  for (long i = 0; i < len; ++i) {
    // Unsigned, so that bytes above 127 do not turn negative and print as more than three octal
    // digits; a newline gives \012.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 32 || c >= 127 || c == '\\' || c == static_cast<unsigned char>(q)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += q;
}

void leaf(std::string &out, node *t) {
  switch (t->kind) {
    case N_Empty: out += "_"; break;
    case N_Id:
    case N_Int:
    case N_Real: out += leaf_text(t); break;
    case N_Key:
      out += "&";
      out += leaf_text(t);
      break;
    case N_Str: quoted(out, leaf_text(t), leaf_int(t, 1), '"'); break;
    case N_Cset: quoted(out, leaf_text(t), leaf_int(t, 1), '\''); break;
    case N_Op:
    case N_Res: out += token_text(static_cast<int>(leaf_int(t))); break;
    default: out += "?" + std::to_string(t->kind); break;
  }
}

void location(std::string &out, node *t) {
  out += "@" + std::to_string(t->line) + ":" + std::to_string(t->column);
}

}  // namespace

std::string tree_dump(node *t, bool with_locations) {
  std::string out;
  struct frame {
    node *t;
    int next;
  };
  // Holds the inner nodes still open, innermost last; next is the index of the child to write
  // next. For a Not over x, open writes "(Not", the loop adds " x" and raises next to 1, and the
  // next round writes ")".
  std::vector<frame> stack;
  auto open = [&](node *n) {
    if (!n) {
      out += "null";
      return;
    }
    int k = children_of(n->kind);
    if (k < 0) {
      leaf(out, n);
      if (with_locations) location(out, n);
      return;
    }
    const char *name = node_kind_name(n->kind);
    out += "(";
    out += name + 2;
    if (with_locations) location(out, n);
    stack.push_back({n, 0});
  };
  open(t);
  while (!stack.empty()) {
    frame &f = stack.back();
    // A node without children, such as N_Next, closes here at once.
    if (f.next == children_of(f.t->kind)) {
      out += ")";
      stack.pop_back();
      continue;
    }
    // next must advance before open runs, since its push_back may move the frames and leave f
    // dangling.
    node *c = child(f.t, f.next++);
    out += " ";
    open(c);
  }
  return out;
}

}  // namespace translator
