// The operator table's arity and operation columns and its sorted index.
#include "compiler/front/coptab.h"
#include "compiler/driver/ccontext.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "translator/tlex.h"

namespace tarkc {

const int op_arity[optab_rows] = {
#define TOKCLASS(name, number, text, flags)
#define OPERATOR(name, number, text, flags, arity) arity,
#define SPELLING(text, name, flags) 0,
#include "translator/ttoken.def"
#undef TOKCLASS
#undef OPERATOR
};
static_assert(sizeof op_arity / sizeof op_arity[0] == optab_rows);

namespace {

// The rows with an arity, sorted by text (the table's own order is not the
// text order: the message operators follow "@:=").
const std::vector<int> &sorted_rows() {
  static const std::vector<int> rows = [] {
    std::vector<int> r;
    for (int i = 0; i < optab_rows; i++)
      if (op_arity[i] != 0) r.push_back(i);
    std::stable_sort(r.begin(), r.end(),
                     [](int a, int b) { return std::strcmp(op_text(a), op_text(b)) < 0; });
    return r;
  }();
  return rows;
}

}  // namespace

const char *op_text(int row) { return translator::optab[row].t_word; }

int op_row_of(const char *text) {
  const std::vector<int> &rows = sorted_rows();
  auto it = std::lower_bound(rows.begin(), rows.end(), text,
                             [](int r, const char *t) { return std::strcmp(op_text(r), t) < 0; });
  if (it == rows.end() || std::strcmp(op_text(*it), text) != 0) return -1;
  return *it;
}

}  // namespace tarkc
