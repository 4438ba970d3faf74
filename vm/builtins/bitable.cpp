// The built-in function table (one row per name of the shared built-in
// list, so the linker's numbering and this table cannot drift), the
// operator blocks and routine tables, the keyword routine table, and the
// lookups of string invocation.
#include "vm/builtins/bitable.h"

#include <algorithm>
#include <cstring>

#include "support/ftable.h"
#include "support/keytab.h"
#include "support/optable.h"
#include "vm/builtins/routines.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/vmexit.h"

namespace {

descrip cstr(const char *s) { return mk_str(s, static_cast<word>(strlen(s))); }

b_proc make_block(const char *name, void *entry, word nparams, word underef) {
  b_proc b{};
  b.title = T_Proc;
  b.bsize = 72;
  b.entry.ptr = entry;
  b.param_count = nparams;
  b.local_count = -1;
  b.static_count = underef ? -1 : 0;
  b.first_static = 0;
  b.proc_name = cstr(name);
  b.local_names[0] = emptystr;
  return b;
}

// The built-in functions this build has, from the routine lists.
struct builtin_impl {
  const char *name;
  void *entry;
  word nparams;
  word underef;
};
#define FUNCTION(name, routine, nparams, underef, kind) \
  {#name, reinterpret_cast<void *>(static_cast<op_routine>(routine)), nparams, underef},
#define FUNCTION_V(name, routine, nparams, underef, kind) \
  {#name, reinterpret_cast<void *>(static_cast<var_routine>(routine)), nparams, underef},
const builtin_impl builtin_impls[] = {
#include "vm/builtins/routine_lists.h"
    {nullptr, nullptr, 0, 0},
};

b_proc builtin_blocks[support::ftbsize];

b_proc op_blocks[op_tbl_sz];         // op_tbl
b_proc op_report_blocks[op_tbl_sz];  // the blocks that name operators in reports

int op_err(dptr) { err(); }

void fill_routine_tables() {
  for (op_routine &r : op_routines) r = op_err;
  for (op_routine &r : kw_routines) r = op_err;
#define OPERATOR(operation, routine, kind) op_routines[support::Op_##operation] = routine;
#define KEYWORD_ROUTINE(keyword, routine, kind) kw_routines[support::K_##keyword] = routine;
#include "vm/builtins/routine_lists.h"
}

// Every operator of the operator list has exactly one routine in the
// routine lists, and the lists name no other operation.
constexpr int operator_routines(int op) {
  int n = 0;
#define OPERATOR(operation, routine, kind) n += support::Op_##operation == op;
#include "vm/builtins/routine_lists.h"
  return n;
}
constexpr bool routines_are_operators() {
#define OPERATOR(operation, routine, kind) \
  if (!support::is_operator(support::Op_##operation)) return false;
#include "vm/builtins/routine_lists.h"
  return true;
}
static_assert(
    [] {
      for (const support::operator_row &o : support::operators)
        if (operator_routines(o.opcode) != 1) return false;
      return routines_are_operators();
    }(),
    "each operator has one routine in the routine lists");

// The operator blocks (op_tbl, marked underef where the operands are passed
// as variables) and the report blocks, from the operator list. Of the
// operations that the interpreter calls directly, scanning, the field
// reference, the limitation check and list construction have report blocks
// at their opcodes (the end of scanning has none: its report names no
// operation); every other opcode's slot is null.
struct tables_init {
  tables_init() {
    fill_routine_tables();
    for (const support::operator_row &o : support::operators) {
      int i = o.opcode;
      void *entry = reinterpret_cast<void *>(op_routines[i]);
      word underef = o.passed != support::op_passing::values;
      op_blocks[i - 1] = make_block(o.symbol, entry, o.operands, underef);
      op_report_blocks[i - 1] = make_block(o.symbol, entry, o.operands, 0);
      opblk_table[i] = &op_report_blocks[i - 1];
    }
    opblk_table[support::Op_bscan] = &bscan_blk;
    opblk_table[support::Op_field] = &field_blk;
    opblk_table[support::Op_limit] = &limit_blk;
    opblk_table[support::Op_llist] = &llist_blk;
  }
};

}  // namespace

extern "C" {

b_proc mkrec_blk = make_block("mkrec", reinterpret_cast<void *>(mkrec), -1, 0);
b_proc field_blk = make_block(".", reinterpret_cast<void *>(fieldref), 2, 0);
b_proc bscan_blk = make_block("?", reinterpret_cast<void *>(bscan), 2, 0);
b_proc escan_blk = make_block("escan", reinterpret_cast<void *>(escan), 1, 0);
b_proc limit_blk = make_block("\\", reinterpret_cast<void *>(limitchk), 2, 0);
b_proc llist_blk = make_block("[...]", reinterpret_cast<void *>(llist), 0, 0);

op_routine op_routines[op_tbl_sz + 1];
op_routine kw_routines[support::NKEYWORDS + 1];
b_proc *opblk_table[support::MAXOPCODE + 1];
b_proc *op_tbl = op_blocks;
b_proc *method_binding_ctor = nullptr;

#define BUILTIN(name) {#name, nullptr},
builtin_row builtin_table[] = {
#include "support/ftable.def"
};
#undef BUILTIN
const int builtin_count = static_cast<int>(sizeof builtin_table / sizeof builtin_table[0]);
static_assert(sizeof builtin_table / sizeof builtin_table[0] == support::ftbsize);

int builtin_unsupported(int, dptr) { return rt_raise(121, nullptr); }

void sort_builtins() {
  static tables_init once;
  for (int i = 0; i < builtin_count; i++) {
    const char *name = builtin_table[i].name;
    builtin_blocks[i] = make_block(name, reinterpret_cast<void *>(builtin_unsupported), -1, 0);
    for (const builtin_impl *b = builtin_impls; b->name; b++)
      if (strcmp(b->name, name) == 0)
        builtin_blocks[i] = make_block(name, b->entry, b->nparams, b->underef);
    builtin_table[i].block = &builtin_blocks[i];
  }
  std::sort(builtin_table, builtin_table + builtin_count,
            [](const builtin_row &a, const builtin_row &b) { return strcmp(a.name, b.name) < 0; });
}

b_proc *find_builtin(const char *name, word len, int arity) {
  if (len <= 0) return nullptr;
  unsigned char c = static_cast<unsigned char>(name[0]);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    int lo = 0, hi = builtin_count;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      const char *m = builtin_table[mid].name;
      size_t ml = strlen(m);
      int r = memcmp(m, name, std::min(ml, static_cast<size_t>(len)));
      if (r == 0) r = ml < static_cast<size_t>(len) ? -1 : ml > static_cast<size_t>(len) ? 1 : 0;
      if (r == 0) return builtin_table[mid].block;
      if (r < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return nullptr;
  }
  for (int i = 0; i < op_tbl_sz; i++) {
    const descrip &n = op_tbl[i].proc_name;
    if (str_len(n) == len && memcmp(str_loc(n), name, static_cast<size_t>(len)) == 0 &&
        op_tbl[i].param_count == arity)
      return &op_tbl[i];
  }
  return nullptr;
}

int vm_block_kind(const b_proc *bp) {
  if (bp >= builtin_blocks && bp < builtin_blocks + support::ftbsize) return 1;
  if (bp >= op_blocks && bp < op_blocks + op_tbl_sz) return 2;
  return 0;
}

b_proc *find_proc(dptr name, int arity) {
  program_state *p = cur_program;
  word len = str_len(*name);
  for (dptr g = p->gnames; g && g < p->egnames; g++) {
    if (str_len(*g) != len || memcmp(str_loc(*g), str_loc(*name), static_cast<size_t>(len)) != 0)
      continue;
    dptr v = p->globals + (g - p->gnames);
    if (v->dword == D_Proc) return &v->vword.bptr->proc;
    return nullptr;
  }
  return find_builtin(str_loc(*name), len, arity);
}

}  // extern "C"
