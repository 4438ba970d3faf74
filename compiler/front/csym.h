// tarkc's symbol tables: globals, the locals of each procedure, fields,
// literals, the procedure and record lists, the run-time operations read
// from the databases, the implicit operations, string-invocation sites and
// class method vectors. Names are interned, so a name's address is its
// identity and its hash.
#pragma once
#include <cstddef>
#include <unordered_set>

#include "compiler/front/coptab.h"
#include "rtgen/db/dbformat.h"
#include "support/clit.h"
#include "support/ucflags.h"

namespace tarkc {

struct context;

struct ast_node;

// Symbol flags: those of ucode declarations, and the class state of a record.
using namespace support::ucflags;
enum : int { F_ClassState = 0x10000 };

constexpr int GHSize = 128, LHSize = 128, FHSize = 32, LitHSize = 128;

struct proc_entry;
struct rec_entry;

struct gsym_entry {
  gsym_entry *blink;
  char *name;
  int flags;
  union {
    proc_entry *proc;
    rec_entry *rec;
    rtdb::impl_record *builtin;
    void *any;
  } val;
  int index;        // place in the generated globals array (C output)
  int strinv_only;  // exists only for string invocation; placed last
};

struct lsym_entry {
  lsym_entry *blink;
  char *name;
  int flags;
  union {
    gsym_entry *global;
    long index;
  } val;
  lsym_entry *next;         // the parameter, local or static list
  lsym_entry *used_before;  // the procedure's identifiers, newest first
};

struct proc_entry {
  char *name;
  char prefix[4];
  lsym_entry *lhash[LHSize];
  int nargs;  // negative: the last parameter takes the rest
  lsym_entry *args;
  int ndynam;
  lsym_entry *dynams;
  int nstatics;
  lsym_entry *statics;
  ast_node *tree;
  int has_create;
  int ret_flags;  // 1 return, 2 fail, 4 suspend
  int reachable;
  int tnd_loc;  // the frame's first temporary: the number of locals (set when the globals are written)
  proc_entry *next;
  // Every identifier of the local table, newest first: the order in which
  // the procedure declared or first used them, free of hash placement.
  lsym_entry *idents;
};

struct fldname {
  char *name;
  fldname *next;
};

struct rec_entry {
  char *name;
  char prefix[4];
  int nfields;
  fldname *fields;  // newest first
  int rec_num;
  rec_entry *next;
};

struct fld_rec_pos {
  rec_entry *rec;
  int index;
  fld_rec_pos *next;
};

struct fld_entry {
  fld_entry *blink;
  char *name;
  fld_rec_pos *rlist;
};

struct lit_entry {
  lit_entry *blink;
  char *image;
  int length;
  int kind;  // F_IntLit, F_RealLit, F_StrLit, F_CsetLit
  long intval;
  support::cset_bits cset;
};

struct strinv_site {
  ast_node *tok;  // the string literal of the invocable declaration
  int arity;      // -1 when not given
  strinv_site *next;
};

struct mvec_entry {
  gsym_entry *global;
  mvec_entry *next;
};

// Implicit operations: 0 "..." (2 operands), 1 "..." (3), 2 "[:]", 3 "[]", 4 "[...]".
enum { IopToBy2 = 0, IopToBy3 = 1, IopSect = 2, IopSubsc = 3, IopList = 4, NumImplicit = 5 };

// The tables and lists of a run (the context's sym).
struct symbol_tables {
  gsym_entry *ghash[GHSize] = {};
  fld_entry *fhash[FHSize] = {};
  lit_entry *lhash[LitHSize] = {};
  rtdb::impl_record *bhash[rtdb::ImplBuckets] = {};  // functions
  rtdb::impl_record *ohash[rtdb::ImplBuckets] = {};  // operators, by symbol
  rtdb::impl_record *khash[rtdb::ImplBuckets] = {};  // keywords
  rtdb::impl_record *implicit_ops[NumImplicit] = {};
  // The operator table's operation columns (coptab.h), per row.
  rtdb::impl_record *op_unary[optab_rows] = {};
  rtdb::impl_record *op_binary[optab_rows] = {};
  proc_entry *proc_lst = nullptr;  // newest first
  rec_entry *rec_lst = nullptr;    // newest first
  proc_entry *cur_proc = nullptr;
  rec_entry *cur_rec = nullptr;
  strinv_site *strinvlst = nullptr;
  mvec_entry *mvec_lst = nullptr;
  int max_args = 1;
  int max_param_flags = 0;
  int next_rec_num = 0;
  char pre[4] = "000";  // the shared counter of procedure and record prefixes
  // The kit entries whose prototypes and entry tables are written.
  std::unordered_set<const rtdb::impl_record *> protos_done, entries_done;
  bool first_entry = true;
  int op_entries = 0;
};

// The next three-character prefix of the sequence that names procedures,
// records and co-expression bodies, NUL-terminated into out.
void new_prefix(context &ctx, char *out);
// The tables of a new program (empty); the string table is made on the
// first call.
void init_tables(context &ctx);
// The interned copy of a text.
char *intern(const char *s);

gsym_entry *gbl_enter(context &ctx, char *name, int flags);
gsym_entry *gbl_lookup(context &ctx, char *name);
gsym_entry *instl_p(context &ctx, char *name, int flags);
void begin_proc(context &ctx, char *name);
void begin_record(context &ctx, char *name);
void install(context &ctx, char *name, int kind);
void dcl_loc(context &ctx, char *name, int kind, lsym_entry **list);
lsym_entry *loc_enter(context &ctx, char *name, int flags);
int is_local(context &ctx, char *name);
lit_entry *lit_enter(context &ctx, char *image, int kind, int length);
fld_entry *fld_lookup(context &ctx, char *name);
gsym_entry *bind_builtin(context &ctx, char *name);
int param_flag_count(const rtdb::impl_record *impl);
void resolve_undeclared(context &ctx, proc_entry *proc);
void invocable_all(context &ctx, char *operand);
void note_strinv(context &ctx, ast_node *tok, int arity);
void gen_op_tbl(context &ctx);
void emit_op_entry(context &ctx, rtdb::impl_record *impl);
// The run-time operation's prototype in the header, once per operation.
void emit_op_proto(context &ctx, rtdb::impl_record *impl);

int vtbl_add(context &ctx, char *name);
gsym_entry *method_vector_of(context &ctx, gsym_entry *global);
int method_vector_index(gsym_entry *vector);
int method_index(context &ctx, gsym_entry *vector, char *field);
const char *vtbl_name(gsym_entry *vector);
int is_oprec_name(const char *name);

// The names of the set flags into buf; 0, or the negated length needed so
// far when the next name would not fit.
int flag_names(int flags, char *buf, size_t size);

// The next three-character prefix of the run's one counter (procedures,
// records, constants and code blocks share it).
void take_prefix(context &ctx, char *out);

// Marks of the operations already written into the header.
bool proto_written(context &ctx, const rtdb::impl_record *impl);
bool entry_written(context &ctx, const rtdb::impl_record *impl);

}  // namespace tarkc
