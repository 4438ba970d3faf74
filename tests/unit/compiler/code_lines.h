// The elements of a code block as lines of text, for the tests of the code
// generators.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/gen/ccode.h"

namespace tarkc {

struct context;

// The work areas as a fresh run finds them, with a first block made current.
inline void fresh_code_state(tarkc::context &ctx, const char *prefix) {
  for (int k = 1; k <= WA_Kinds; k++) {
    std::free(work_areas[k].status);
    work_areas[k] = work_table{};
  }
  begin_proc_code(ctx, nullptr, prefix);
}

// A descriptor temporary.
inline value_loc *desc_tmp(int n) {
  value_loc *l = loc_itmp(n);
  l->kind = vl_tmp;
  return l;
}

// A location or text written as the tests read it: descriptor temporaries
// as "d<n>" (with a word other than the descriptor as ".sptr" and the like),
// integer and double temporaries as "i<n>" and "f<n>", buffers as "sb<n>"
// and "cb<n>".
inline std::string access_of(const value_loc *l) {
  static const char *const words[] = {"", ".sptr", ".bptr", ".integr", ".addr"};
  return l->access >= 0 && l->access <= 4 ? words[l->access] : ".?";
}

inline std::string show_loc(const value_loc *l) {
  switch (l->kind) {
    case vl_tmp: return "d" + std::to_string(l->u.ival) + access_of(l);
    case vl_itmp: return "i" + std::to_string(l->u.ival);
    case vl_dtmp: return "f" + std::to_string(l->u.ival);
    case vl_int_const: return std::to_string(l->u.ival);
    case vl_c_var: return l->u.cname;
    case vl_ignore: return "trashcan";
    default: return "?";
  }
}

inline std::string show_text(const code_elem *t) {
  std::string s;
  for (const text_operand *o = t->ops; o->kind != ta_end; o++) {
    switch (o->kind) {
      case ta_str: s += o->u.str; break;
      case ta_loc: s += show_loc(o->u.loc); break;
      case ta_int: s += std::to_string(o->u.ival); break;
      case ta_text: s += show_text(o->u.text); break;
      case ta_sbuf: s += "sb" + std::to_string(o->u.ival); break;
      case ta_cbuf: s += "cb" + std::to_string(o->u.ival); break;
      default: s += "?";
    }
  }
  return s;
}

// The block's elements, one line each; labels as "L<k>:" by first appearance.
inline std::vector<std::string> lines(code_block *b) {
  std::vector<std::string> out;
  std::vector<const code_elem *> labels;
  auto name = [&](const code_elem *l) {
    for (size_t i = 0; i < labels.size(); i++)
      if (labels[i] == l) return "L" + std::to_string(i + 1);
    labels.push_back(l);
    return "L" + std::to_string(labels.size());
  };
  for (code_elem *e = b->head.next; e; e = e->next) {
    switch (e->kind) {
      case cd_text: out.push_back(show_text(e)); break;
      case cd_label: out.push_back(name(e) + ":"); break;
      case cd_if:
        out.push_back("if (" + show_text(e->cond) + ") goto " + name(e->then->target));
        break;
      case cd_src_loc:
        out.push_back("loc " + std::string(e->file ? e->file : "-") + " " +
                      std::to_string(e->line));
        break;
      case cd_goto: out.push_back("goto " + name(e->target)); break;
      case cd_open_brace: out.push_back("{"); break;
      case cd_close_brace: out.push_back("}"); break;
      case cd_call:
        out.push_back(std::string("call ") + (e->fname ? e->fname : "continuation") +
                      (e->args ? "(" + show_text(e->args) + ")" : "") +
                      (e->fail ? std::string(" fail ") +
                                     (e->fail->kind == cd_label ? name(e->fail) : "resume")
                               : ""));
        break;
      default: out.push_back("kind " + std::to_string(e->kind));
    }
  }
  return out;
}

}  // namespace tarkc
