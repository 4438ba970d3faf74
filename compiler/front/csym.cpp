// The symbol tables, literals, string invocation and the operator table of
// the generated C.
#include "compiler/front/csym.h"
#include "compiler/driver/ccontext.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/coptab.h"
#include "compiler/front/ctree.h"
#include "support/alloc.h"
#include "support/strtbl.h"

namespace tarkc {

namespace {

// Holds the names, literals, procedures and records of a run in chained hash tables and writes the
// operator table of the generated C from them. A procedure or record is opened first and becomes
// the current one; install then files each declared name under it, so declarations outside a
// procedure or record have nowhere to go. Lookups compare addresses, which means a name has to be
// interned before it gets here. Once the declarations are in, resolve_undeclared binds the names
// still open in a procedure to a global, a built-in function or a new local. gen_op_tbl comes
// after that, because it reads those bindings to tell which globals the procedures use.
template <class T>
T *zalloc() {
  // No constructor runs, and callers leave many fields unset: begin_proc does not clear lhash, yet
  // local_lookup walks it. The memory must therefore arrive zeroed.
  return static_cast<T *>(support::alloc(sizeof(T)));
}

// The mask must be a table size that is a power of two, less one. With 128 buckets the mask is
// 127, so an address ending in 0x1234 falls in bucket 0x34, which is 52.
unsigned hash_of(const void *p, unsigned mask) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & mask);
}

bool ends_with(const char *s, const char *suffix) {
  // The length test comes first because s + n - m would point before the string when the suffix is
  // the longer one.
  size_t n = std::strlen(s), m = std::strlen(suffix);
  return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

// Keeps the largest argument count seen so far; field counts of records go through it as well,
// since a record is constructed with one argument per field.
void note_args(context &ctx, int n) {
  if (n > ctx.sym.max_args) ctx.sym.max_args = n;
}

// Outside a procedure there is no local table, so the answer is null, the same as for an unknown
// name.
lsym_entry *local_lookup(context &ctx, char *name) {
  if (ctx.sym.cur_proc == nullptr) return nullptr;
  for (lsym_entry *l = ctx.sym.cur_proc->lhash[hash_of(name, LHSize - 1)]; l; l = l->blink)
    if (l->name == name) return l;
  return nullptr;
}

}  // namespace

// out needs room for four bytes: three characters of the prefix and the terminating NUL.
void new_prefix(context &ctx, char *out) {
  rtdb::next_prefix(out, ctx.sym.pre, 3);
  out[3] = '\0';
}

char *intern(const char *s) {
  // Called here as well as in init_tables, so that a text can be interned before the tables are
  // set up.
  support::init_str();
  return support::spec_str(support::salloc(s));
}

void init_tables(context &ctx) {
  support::init_str();
  // The fresh value also empties the function, operator and keyword tables and the operator rows,
  // so the databases have to be read after this call. The prefix counter goes back to "000".
  ctx.sym = symbol_tables{};
  ctx.front.n_constructors = 0;
}

gsym_entry *gbl_lookup(context &ctx, char *name) {
  for (gsym_entry *g = ctx.sym.ghash[hash_of(name, GHSize - 1)]; g; g = g->blink)
    if (g->name == name) return g;
  return nullptr;
}

gsym_entry *gbl_enter(context &ctx, char *name, int flags) {
  // An existing entry comes back with its flags untouched; a caller that needs the new flags on it
  // must add them itself, as install does for F_Global.
  if (gsym_entry *g = gbl_lookup(ctx, name)) return g;
  gsym_entry *g = zalloc<gsym_entry>();
  unsigned h = hash_of(name, GHSize - 1);
  g->blink = ctx.sym.ghash[h];
  g->name = name;
  g->flags = flags;
  ctx.sym.ghash[h] = g;
  return g;
}

gsym_entry *instl_p(context &ctx, char *name, int flags) {
  gsym_entry *g = gbl_lookup(ctx, name);
  if (g != nullptr) {
    // Flags above F_Global mean that the name already has a kind, such as procedure or record, and
    // a second one is an error. A name that was merely declared global may still take its kind
    // here. Either way the existing entry is returned.
    if (g->flags > F_Global)
      tfatal("instl_p: inconsistent redeclaration", name);
    else
      g->flags |= flags | F_Global;
    return g;
  }
  return gbl_enter(ctx, name, flags | F_Global);
}

void begin_proc(context &ctx, char *name) {
  proc_entry *p = zalloc<proc_entry>();
  p->name = name;
  new_prefix(ctx, p->prefix);
  // 7 is 1 + 2 + 4: the procedure starts out as one that may return, fail and suspend.
  p->ret_flags = 7;
  p->next = ctx.sym.proc_lst;
  ctx.sym.proc_lst = p;
  ctx.sym.cur_proc = p;
  // The clash has to be worked out before instl_p, which adds F_Proc to the entry and so makes its
  // flags look like an earlier declaration.
  gsym_entry *old = gbl_lookup(ctx, name);
  bool clash = old != nullptr && old->flags > F_Global;
  gsym_entry *g = instl_p(ctx, name, F_Proc);
  if (!clash) g->val.proc = p;  // a clash keeps the first declaration's value
}

void begin_record(context &ctx, char *name) {
  rec_entry *r = zalloc<rec_entry>();
  r->name = name;
  new_prefix(ctx, r->prefix);
  r->rec_num = ctx.sym.next_rec_num++;
  r->next = ctx.sym.rec_lst;
  ctx.sym.rec_lst = r;
  ctx.sym.cur_rec = r;
  int flags = F_Record;
  // "__state" has seven characters, so the length of at least 8 demands a class name before it:
  // "a__state" counts as a class state, "__state" alone does not.
  if (std::strlen(name) >= 8 && ends_with(name, "__state")) flags |= F_ClassState;
  gsym_entry *old = gbl_lookup(ctx, name);
  bool clash = old != nullptr && old->flags > F_Global;
  gsym_entry *g = instl_p(ctx, name, flags);
  if (!clash) g->val.rec = r;
}

// Files a name by its kind. Locals and fields are dropped silently when no procedure or record is
// current.
void install(context &ctx, char *name, int kind) {
  switch (kind) {
    case F_Global: {
      // The global must be entered before vtbl_add, which looks the name up and fails when it is
      // not there.
      gsym_entry *g = gbl_enter(ctx, name, F_Global);
      g->flags |= F_Global;
      if (is_oprec_name(name) && vtbl_add(ctx, name) != 0) {
        std::fputs("install: vtbl_add failure.\n", stdout);
      }
      break;
    }
    case F_Dynamic:
      if (!ctx.sym.cur_proc) break;
      dcl_loc(ctx, name, F_Dynamic, &ctx.sym.cur_proc->dynams);
      break;
    case F_Static:
      if (!ctx.sym.cur_proc) break;
      dcl_loc(ctx, name, F_Static, &ctx.sym.cur_proc->statics);
      break;
    case F_Argument:
      if (!ctx.sym.cur_proc) break;
      dcl_loc(ctx, name, F_Argument, &ctx.sym.cur_proc->args);
      break;
    case F_Field: {
      rec_entry *r = ctx.sym.cur_rec;
      if (r == nullptr) break;
      // One entry per field name serves all records; its rlist holds a record and an index for
      // each record that has the field.
      fld_entry *f = fld_lookup(ctx, name);
      if (f == nullptr) {
        f = zalloc<fld_entry>();
        unsigned h = hash_of(name, FHSize - 1);
        f->blink = ctx.sym.fhash[h];
        f->name = name;
        ctx.sym.fhash[h] = f;
      }
      // Checked before anything is added to the record, so a duplicate uses up no index and
      // nfields still matches the list.
      for (fld_rec_pos *p = f->rlist; p; p = p->next)
        if (p->rec == r) {
          tfatal("duplicate field name", name);
          return;
        }
      fldname *fn = zalloc<fldname>();
      fn->name = name;
      fn->next = r->fields;
      r->fields = fn;
      // Indexes count from 0 in order of declaration: for fields x and y, x gets 0, y gets 1 and
      // nfields ends at 2.
      int index = r->nfields++;
      note_args(ctx, r->nfields);
      fld_rec_pos *np = zalloc<fld_rec_pos>();
      np->rec = r;
      np->index = index;
      // Keeps rlist ascending by index, with equal indexes in order of arrival. If the list holds
      // index 0 of record a and index 2 of record b, index 0 of record c goes between them.
      fld_rec_pos **pp = &f->rlist;
      while (*pp && (*pp)->index <= index) pp = &(*pp)->next;
      np->next = *pp;
      *pp = np;
      break;
    }
    default: tsyserr("install: unrecognized symbol table flag.");
  }
}

// Declares a local of the current procedure, which must exist. Repeating a name with the same kind
// gives a warning, with another kind an error; in both cases the first declaration stands and no
// count changes.
void dcl_loc(context &ctx, char *name, int kind, lsym_entry **list) {
  if (lsym_entry *l = local_lookup(ctx, name)) {
    if (l->flags == kind)
      twarn(ctx, "redeclared identifier", name);
    else
      tfatal("dcl_loc: inconsistent redeclaration", name);
    return;
  }
  // Besides the kind's own list, which is built newest first, the entry joins the procedure's hash
  // table and its idents list through loc_enter.
  lsym_entry *l = loc_enter(ctx, name, kind);
  l->next = *list;
  *list = l;
  switch (kind) {
    case F_Dynamic: ctx.sym.cur_proc->ndynam++; break;
    case F_Static: ctx.sym.cur_proc->nstatics++; break;
    case F_Argument:
      ctx.sym.cur_proc->nargs++;
      note_args(ctx, ctx.sym.cur_proc->nargs);
      break;
  }
}

// A known name keeps its first entry and flags. An entry made with flags 0 stays open until
// resolve_undeclared gives it a meaning.
lsym_entry *loc_enter(context &ctx, char *name, int flags) {
  if (ctx.sym.cur_proc == nullptr) return nullptr;
  if (lsym_entry *l = local_lookup(ctx, name)) return l;
  lsym_entry *l = zalloc<lsym_entry>();
  unsigned h = hash_of(name, LHSize - 1);
  l->blink = ctx.sym.cur_proc->lhash[h];
  l->name = name;
  l->flags = flags;
  ctx.sym.cur_proc->lhash[h] = l;
  l->used_before = ctx.sym.cur_proc->idents;
  ctx.sym.cur_proc->idents = l;
  return l;
}

int is_local(context &ctx, char *name) {
  lsym_entry *l = local_lookup(ctx, name);
  // A name still open (flags 0) or bound to a global answers 0, so the result for an undeclared
  // name can change from 0 to 1 once resolve_undeclared has made it a dynamic local.
  return l && (l->flags & (F_Dynamic | F_Static | F_Argument)) ? 1 : 0;
}

// The key is the image's address together with the kind, so the same text can stand once as a
// string and once as a cset. The length is not compared.
lit_entry *lit_enter(context &ctx, char *image, int kind, int length) {
  unsigned h = hash_of(image, LitHSize - 1);
  for (lit_entry *l = ctx.sym.lhash[h]; l; l = l->blink)
    if (l->image == image && l->kind == kind) return l;
  lit_entry *l = zalloc<lit_entry>();
  l->blink = ctx.sym.lhash[h];
  l->image = image;
  l->kind = kind;
  l->length = (kind == F_StrLit || kind == F_CsetLit) ? length : 0;
  // Converted once per distinct literal, since a repeated one returns above; a message about a
  // literal that is too large is thus not repeated either.
  if (kind == F_IntLit) l->intval = int_literal_value(ctx, image);
  if (kind == F_CsetLit) l->cset = support::cset_of_bytes(image, length);
  ctx.sym.lhash[h] = l;
  return l;
}

fld_entry *fld_lookup(context &ctx, char *name) {
  for (fld_entry *f = ctx.sym.fhash[hash_of(name, FHSize - 1)]; f; f = f->blink)
    if (f->name == name) return f;
  return nullptr;
}

// A parameter wanted both with and without dereferencing counts twice: one with both flags and one
// with just ParamDeref give 3.
int param_flag_count(const rtdb::impl_record *impl) {
  int n = 0;
  for (int i = 0; i < impl->nparams; i++) {
    if (impl->param_flags[i] & rtdb::ParamUnderef) n++;
    if (impl->param_flags[i] & rtdb::ParamDeref) n++;
  }
  return n;
}

gsym_entry *bind_builtin(context &ctx, char *name) {
  rtdb::impl_record *f = rtdb::impl_lookup(name, ctx.sym.bhash);
  if (f == nullptr) return nullptr;
  if (f->inline_tree == nullptr) nfatal(nullptr, "built-in function not installed", name);
  // Callers look the name up first and come here when it is not a global yet. For an existing
  // entry gbl_enter would ignore these flags, while the next line would still overwrite its value.
  gsym_entry *g = gbl_enter(ctx, name, F_Global | F_Builtin);
  g->val.builtin = f;
  int n = param_flag_count(f);
  if (n > ctx.sym.max_param_flags) ctx.sym.max_param_flags = n;
  return g;
}

// Must wait until the program's globals have been declared, otherwise a name declared later would
// be taken for a built-in function or a local.
void resolve_undeclared(context &ctx, proc_entry *proc) {
  // In the order of declaration and first use, so that the locals that
  // binding adds (and its messages) do not follow the names' addresses.
  std::vector<lsym_entry *> ids;
  for (lsym_entry *l = proc->idents; l; l = l->used_before) ids.push_back(l);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    lsym_entry *l = *it;
    // Names that were declared, or resolved by an earlier call, have nonzero flags and are left
    // alone.
    if (l->flags != 0) continue;
    gsym_entry *g = gbl_lookup(ctx, l->name);
    if (g == nullptr) g = bind_builtin(ctx, l->name);
    if (g != nullptr) {
      l->flags = F_Global;
      l->val.global = g;
      continue;
    }
    if (ctx.sw.opt_warn_undecl) {
      std::fprintf(stderr, "%s undeclared identifier, procedure %s\n", l->name, proc->name);
      ctx.drv.warning_count++;
    }
    // Linked in by hand: dcl_loc would find this very entry with flags 0 and report an
    // inconsistent redeclaration.
    l->flags = F_Dynamic;
    l->next = proc->dynams;
    proc->dynams = l;
    proc->ndynam++;
  }
}

void invocable_all(context &ctx, char *operand) {
  if (std::strcmp(operand, "all") == 0)
    ctx.sw.opt_str_invoke = 1;
  else
    tfatal("invalid operand to invocable", operand);
}

void note_strinv(context &ctx, ast_node *tok, int arity) {
  strinv_site *s = zalloc<strinv_site>();
  s->tok = tok;
  s->arity = arity;
  // The list is newest first, so gen_op_tbl handles the last site of the program before the
  // others.
  s->next = ctx.sym.strinvlst;
  ctx.sym.strinvlst = s;
}

void take_prefix(context &ctx, char *out) { new_prefix(ctx, out); }

bool proto_written(context &ctx, const rtdb::impl_record *impl) {
  return ctx.sym.protos_done.count(impl) != 0;
}
bool entry_written(context &ctx, const rtdb::impl_record *impl) {
  return ctx.sym.entries_done.count(impl) != 0;
}

void emit_op_proto(context &ctx, rtdb::impl_record *impl) {
  // insert both tests and marks the operation; second is false when its prototype has been written
  // before.
  if (!ctx.sym.protos_done.insert(impl).second) return;
  std::fprintf(ctx.out.inclfile, "int %c%c%c_%s ", impl->impl_kind, impl->impl_prefix[0],
               impl->impl_prefix[1], impl->impl_name);
  std::fputs("(int r_nargs, dptr r_args, dptr r_rslt, ", ctx.out.inclfile);
  std::fputs("continuation r_s_cont);\n", ctx.out.inclfile);
}

// Adds one row to the operator table. It does not check for an earlier row of the same operation,
// so callers go through emit_unless_written or test entry_written themselves.
void emit_op_entry(context &ctx, rtdb::impl_record *impl) {
  int n = param_flag_count(impl);
  if (n > ctx.sym.max_param_flags) ctx.sym.max_param_flags = n;
  // gen_op_tbl leaves its array declaration open. The first row opens the initializer and later
  // ones just put a comma before themselves.
  if (ctx.sym.first_entry) {
    std::fputc('\n', ctx.out.inclfile);
    std::fputs(" = {\n", ctx.out.codefile);
    ctx.sym.first_entry = false;
  } else {
    std::fputs(",\n", ctx.out.codefile);
  }
  emit_op_proto(ctx, impl);
  int nparams = impl->nparams;
  // A negative count tells that the last parameter takes the rest: two parameters, the last with
  // ParamVarArgs, are written as -2.
  if (nparams > 0 && (impl->param_flags[nparams - 1] & rtdb::ParamVarArgs)) nparams = -nparams;
  const char *sym = impl->op_symbol ? impl->op_symbol : "";
  std::fprintf(ctx.out.codefile, "   {T_Proc, 11, O%c%c_%s, %d, -1, 0, 0, {{%d, \"",
               impl->impl_prefix[0], impl->impl_prefix[1], impl->impl_name, nparams,
               static_cast<int>(std::strlen(sym)));
  // The length written above is that of the symbol itself. A backslash is doubled here for the C
  // string, so a symbol of one backslash has length 1 but takes two characters in the output.
  for (const char *p = sym; *p; p++) {
    if (*p == '\\') std::fputc('\\', ctx.out.codefile);
    std::fputc(*p, ctx.out.codefile);
  }
  std::fputs("\"}}}", ctx.out.codefile);
  ctx.sym.entries_done.insert(impl);
  ctx.sym.op_entries++;
}

namespace {

void emit_unless_written(context &ctx, rtdb::impl_record *impl) {
  if (!entry_written(ctx, impl)) emit_op_entry(ctx, impl);
}

// A table's records in the order of their text (an operator's symbol, else
// the name), then of their operand counts.
std::vector<rtdb::impl_record *> by_text(rtdb::impl_record **table) {
  std::vector<rtdb::impl_record *> v;
  for (int b = 0; b < rtdb::ImplBuckets; b++)
    for (rtdb::impl_record *r = table[b]; r; r = r->next) v.push_back(r);
  // Symbols are ordered as text and then by operand count, so a one-operand "-" precedes the
  // two-operand "-".
  std::stable_sort(v.begin(), v.end(), [](const rtdb::impl_record *a, const rtdb::impl_record *b) {
    int c = std::strcmp(a->op_symbol ? a->op_symbol : a->impl_name,
                        b->op_symbol ? b->op_symbol : b->impl_name);
    return c != 0 ? c < 0 : a->nparams < b->nparams;
  });
  return v;
}

// Separates function names from operator symbols among the operands of invocable; a digit does not
// count as a start.
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

void gen_op_tbl(context &ctx) {
  // The row count is known only at the end, so the size is written as the macro OpTblSz, which
  // goes into the header file below. The line stays open for an initializer or a bare semicolon.
  std::fputs("\nstatic B_IProc(2) init_op_tbl[OpTblSz]", ctx.out.codefile);
  for (gsym_entry *chain : ctx.sym.ghash)
    for (gsym_entry *g = chain; g; g = g->blink)
      if ((g->flags & F_Record) && std::strncmp(g->name, "posix_", 6) == 0) g->strinv_only = 1;
  // Has to follow the marking above: a posix_ record that some procedure refers to loses the mark
  // again.
  for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next)
    for (lsym_entry *chain : p->lhash)
      for (lsym_entry *l = chain; l; l = l->blink)
        if (l->flags == F_Global && l->val.global) l->val.global->strinv_only = 0;
  if (ctx.sw.opt_str_invoke) {
    // The functions by name and the operators by symbol and operand count:
    // the generated C and the messages must not follow the buckets, which
    // the names' addresses choose.
    for (rtdb::impl_record *f : by_text(ctx.sym.bhash))
      if (gbl_lookup(ctx, f->impl_name) == nullptr) {
        if (gsym_entry *g = bind_builtin(ctx, f->impl_name)) g->strinv_only = 1;
      }
    // Runs after the functions have been bound, so the globals just added become available to
    // string invocation too.
    for (gsym_entry *chain : ctx.sym.ghash)
      for (gsym_entry *g = chain; g; g = g->blink) g->flags |= F_StrInv;
    for (rtdb::impl_record *o : by_text(ctx.sym.ohash)) emit_unless_written(ctx, o);
  } else {
    for (strinv_site *s = ctx.sym.strinvlst; s; s = s->next) {
      ast_node *tok = s->tok;
      char *name = tok->bound ? tok->u[0].lit->image : tok->u[0].str;
      if (is_name_start(name[0])) {
        gsym_entry *g = gbl_lookup(ctx, name);
        if (g == nullptr) g = bind_builtin(ctx, name);
        if (g != nullptr)
          g->flags |= F_StrInv;
        else
          nfatal(tok, "not available for string invocation", name);
      } else if (s->arity >= 0) {
        rtdb::impl_record *found = nullptr;
        // Symbols are compared by address, so the literal's text and the database's symbol must be
        // the same interned string.
        for (rtdb::impl_record *o = ctx.sym.ohash[rtdb::impl_bucket(name)]; o; o = o->next)
          if (o->op_symbol == name && o->nparams == s->arity) {
            found = o;
            break;
          }
        if (found)
          emit_unless_written(ctx, found);
        else
          nfatal(tok, "not available for string invocation", name);
      } else {
        // Every implementation of the symbol in its bucket, also those that
        // another symbol's records (of another database) separate.
        for (rtdb::impl_record *o = ctx.sym.ohash[rtdb::impl_bucket(name)]; o; o = o->next)
          if (o->op_symbol == name) emit_unless_written(ctx, o);
      }
    }
  }
  if (ctx.sym.op_entries > 0) {
    std::fprintf(ctx.out.inclfile, "#define OpTblSz %d\n", ctx.sym.op_entries);
    std::fputs("int op_tbl_sz = OpTblSz;\n", ctx.out.inclfile);
    std::fputs("\n   };\n", ctx.out.codefile);
  } else {
    // C has no arrays of length zero, so an empty table is declared with one element while
    // op_tbl_sz says 0.
    std::fputs("#define OpTblSz 1\n", ctx.out.inclfile);
    std::fputs("int op_tbl_sz = 0;\n", ctx.out.inclfile);
    std::fputs(";\n", ctx.out.codefile);
  }
}

int vtbl_add(context &ctx, char *name) {
  gsym_entry *g = gbl_lookup(ctx, name);
  if (g == nullptr) return -1;
  mvec_entry *m = zalloc<mvec_entry>();
  m->global = g;
  m->next = ctx.sym.mvec_lst;
  ctx.sym.mvec_lst = m;
  return 0;
}

namespace {

gsym_entry *vector_named(context &ctx, const char *name) {
  // Compared as text, because method_vector_of passes a name it has just put together, which is
  // not interned.
  for (mvec_entry *m = ctx.sym.mvec_lst; m; m = m->next)
    if (std::strcmp(m->global->name, name) == 0) return m->global;
  return nullptr;
}

}  // namespace

// Finds the method vector that belongs to a class's global: "Point__state" and "Point__methods"
// both lead to "Point__oprec", and a name containing "__oprec" is looked up as it is. Null when
// the name has none of these parts or no such vector was declared.
gsym_entry *method_vector_of(context &ctx, gsym_entry *global) {
  if (global == nullptr) return nullptr;
  const char *name = global->name;
  if (std::strstr(name, "__oprec")) return vector_named(ctx, name);
  const char *at = std::strstr(name, "__methods");
  if (at == nullptr) at = std::strstr(name, "__state");
  if (at == nullptr) return nullptr;
  std::string want(name, static_cast<size_t>(at - name));
  want += "__oprec";
  return vector_named(ctx, want.c_str());
}

int method_vector_index(gsym_entry *vector) { return vector ? vector->index : -1; }

// The class name is cut from the vector's name, and the field's index in that class's methods
// record is the answer: for "Point__oprec" the record sought is "Point__methods". The result is -1
// when the field or the record is unknown.
int method_index(context &ctx, gsym_entry *vector, char *field) {
  if (vector == nullptr) return -1;
  const char *at = std::strstr(vector->name, "__oprec");
  if (at == nullptr) return -1;
  fld_entry *f = fld_lookup(ctx, field);
  if (f == nullptr) return -1;
  std::string cls(vector->name, static_cast<size_t>(at - vector->name));
  std::string methods = cls + "__methods";
  for (fld_rec_pos *p = f->rlist; p; p = p->next)
    if (methods == p->rec->name) return p->index;
  return -1;
}

const char *vtbl_name(gsym_entry *vector) {
  return vector ? vector->name : "vtbl_name: invalid arg.";
}

int is_oprec_name(const char *name) {
  return std::strlen(name) >= 8 && ends_with(name, "__oprec") ? 1 : 0;
}

int flag_names(int flags, char *buf, size_t size) {
  static const struct {
    int flag;
    const char *name;
  } names[] = {{F_Global, "F_Global "},   {F_Proc, "F_Proc "},         {F_Record, "F_Record "},
               {F_Dynamic, "F_Dynamic "}, {F_Static, "F_Static "},     {F_Builtin, "F_Builtin "},
               {F_StrInv, "F_StrInv "},   {F_ImpError, "F_ImpError "}, {F_Argument, "F_Argument "},
               {F_IntLit, "F_IntLit "},   {F_RealLit, "F_RealLit "},   {F_StrLit, "F_StrLit "},
               {F_CsetLit, "F_CsetLit "}, {F_Field, "F_Field "},       {F_SmplInv, "F_SmplInv "}};
  size_t len = 0;
  if (size > 0) buf[0] = '\0';
  for (const auto &n : names) {
    if (!(flags & n.flag)) continue;
    size_t m = std::strlen(n.name);
    // The 1 is for the NUL, so buf holds whole names and stays terminated. With F_Global and
    // F_Proc set and a size of 10, "F_Global " takes 9 characters and fits; "F_Proc " would make
    // 16, and -16 is returned. F_ClassState has no name here and is passed over.
    if (len + m + 1 > size) return -static_cast<int>(len + m);
    std::memcpy(buf + len, n.name, m + 1);
    len += m;
  }
  return 0;
}

}  // namespace tarkc
