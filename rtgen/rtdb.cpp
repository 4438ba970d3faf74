// The run-time database in rtgen: the three tables of operations and the
// dependency table, loaded through the database library before the first
// source, changed by each operation definition, and written anew at the end.
// A record keeps the prefix it first received; a new one gets the prefix
// after the greatest of its section.
#include "rtgen/rtdb.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/tempfiles.h"
#include "rtgen/db/dbread.h"
#include "rtgen/pptok.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtgen.h"
#include "rtgen/symtab.h"
#include "rtgen/tree.h"
#include "support/alloc.h"
#include "support/fatal.h"
#include "support/filepart.h"
#include "support/rttypes.h"
#include "support/strtbl.h"

namespace rtgen {

using rtdb::il_code;
using rtdb::il_elem;
using rtdb::il_node;
using rtdb::impl_record;

// Keeps hash tables of operation records and of the C files made from each source, and moves them
// between memory and a text database. read_rtdb must come first, since it empties the tables and
// sets where new prefixes start. During parsing, a result sequence and a description wait in
// pending variables until one of the begin calls finds or adds the record, moves them in and sets
// cur_impl for the later stages. write_rtdb checks the records and prints them through put_rtdb,
// whose sections and notation must stay in step with what the reading functions expect.
impl_record *cur_impl = nullptr;

namespace {

constexpr int DepBuckets = 47;

// Bucket heads, with the first index from table_index: 0 functions, 1 operators, 2 keywords.
// Records are chained through their next field.
impl_record *tables[3][rtdb::ImplBuckets];
int counts[3];
// Each entry is the prefix the next new record will get, not the last one given out.
char next_pfx[3][3] = {"00", "00", "00"};  // as after reading an empty database
// Only decides whether write_rtdb announces a new data base; a successful open or a finished write
// clears it.
bool new_db = false;
dep_entry_rec *deps[DepBuckets];

// Result sequence and description of a definition whose record has not been begun yet. A minimum
// of -1 means that no sequence was given.
long pend_min = -1, pend_max = -1;
int pend_resumable = 0;
pp_token *pend_desc = nullptr;

// Any kind other than 'F' and 'O' lands in the keyword table, so callers must pass a valid letter.
int table_index(int kind) { return kind == 'F' ? 0 : kind == 'O' ? 1 : 2; }

// Answers the string table's pointer for a text, which lets keys made from equal texts be compared
// by address.
char *intern_copy(const char *s) { return support::spec_str(support::salloc(s)); }

// Adds at the head of the bucket without looking for a duplicate; callers search first.
void push_record(int k, impl_record *r, const char *key) {
  int b = rtdb::impl_bucket(key);
  r->next = tables[k][b];
  tables[k][b] = r;
  counts[k]++;
}

// Symbols are compared by address, so the argument must be an interned string. The parameter count
// separates the unary and the binary form of one symbol.
impl_record *op_lookup(const char *symbol, int nparams) {
  for (impl_record *r = tables[1][rtdb::impl_bucket(symbol)]; r; r = r->next)
    if (r->op_symbol == symbol && r->nparams == nparams) return r;
  return nullptr;
}

// The entry of an interned source key, made empty when absent.
dep_entry_rec *dep_entry_of(char *key) {
  // Both the bucket and the match use the key's address. A copy of the same name that was not
  // interned would get a second entry.
  int b = static_cast<int>(reinterpret_cast<uintptr_t>(key) % DepBuckets);
  for (dep_entry_rec *e = deps[b]; e; e = e->next)
    if (e->source == key) return e;
  dep_entry_rec *e = new dep_entry_rec{key, {}, deps[b]};
  deps[b] = e;
  return e;
}

// A source's key: its bare name.
char *dep_key(const char *source) {
  // The directory is dropped, so sources of the same name in two directories share one entry.
  support::fileparts *fp = support::fparse(source);
  std::string bare = std::string(fp->name) + fp->ext;
  return intern_copy(bare.c_str());
}

// ---- Reading ------------------------------------------------------------

// Operators are keyed by symbol and number of parameters.
void read_operators() {
  rtdb::rdb_expect("", "operators");
  while (char *symbol = rtdb::rdb_word()) {
    // The head must be read before the duplicate test, because the parameter count that completes
    // the key comes from it.
    impl_record *r = rtdb::rdb_impl_head('O');
    if (r == nullptr) rtdb::rdb_fatal2("no implementation information for operator", symbol);
    r->op_symbol = symbol;
    // The first record of a symbol and count wins. A later one is skipped, and since the check for
    // "$end" below is bypassed, the skip has to consume that mark too.
    if (op_lookup(symbol, r->nparams)) {
      rtdb::rdb_skip_impl(r);
      continue;
    }
    rtdb::rdb_impl_body(r);
    push_record(1, r, symbol);
    rtdb::rdb_expect("$", "end");
  }
  rtdb::rdb_expect("$", "endsect");
}

// Each entry is a source name followed by its files up to "$end". Files are appended as read, so
// their order survives reading and writing.
void read_dependencies() {
  rtdb::rdb_expect("", "dependencies");
  while (char *source = rtdb::rdb_word()) {
    dep_entry_rec *e = dep_entry_of(source);
    while (char *file = rtdb::rdb_word()) e->files.push_back(file);
    rtdb::rdb_expect("$", "end");
  }
  rtdb::rdb_expect("$", "endsect");
}

// The prefix after the greatest of a table; "00" for an empty one.
void max_prefix(int k) {
  // Scans every chain, since records lie in hash order and the greatest prefix can be in any
  // bucket.
  const char *best = nullptr;
  for (impl_record *chain : tables[k])
    for (impl_record *r = chain; r; r = r->next)
      if (best == nullptr || rtdb::prefix_order(r->impl_prefix, best) > 0) best = r->impl_prefix;
  // Also supplies the terminator: the memcpy below replaces just the two characters before it. An
  // empty table keeps "00" as its first prefix to give out.
  strcpy(next_pfx[k], "00");
  if (best == nullptr) return;
  char out[3];
  memcpy(next_pfx[k], best, 2);
  // Steps next_pfx past the greatest prefix in use; what lands in out is not needed.
  rtdb::next_prefix(out, next_pfx[k], 2);
}

// ---- Beginning a record -------------------------------------------------

// nparams and the flags from the operation's declared parameters.
void impl_param_flags(impl_record *r) {
  // The count is the highest parameter index plus one, whatever the order of the list: indexes 2,
  // 0 and 1 give 3. Entries with a negative index do not raise it.
  int n = 0;
  for (sym_entry *p = op_params; p; p = p->param_prev)
    if (p->value + 1 > n) n = p->value + 1;
  r->nparams = n;
  r->param_flags =
      n ? static_cast<int *>(support::alloc(static_cast<unsigned>(n) * sizeof(int))) : nullptr;
  // Entries that share an index have their flags merged. The Decl bits are stored unchanged and
  // put_impl_record tests them as Param bits, so the two sets of constants must agree.
  for (sym_entry *p = op_params; p; p = p->param_prev)
    if (p->value >= 0)
      r->param_flags[p->value] |= p->kind & (DeclUnderef | DeclDeref | DeclVarArgs);
}

// Fills a new or reused record from the parameters and the pending values, and clears what the old
// definition left in its storage, declarations and in-line tree. The prefix is not touched, so a
// redefined operation keeps the one it had.
void reset_record(impl_record *r) {
  impl_param_flags(r);
  r->min_result = pend_min;
  r->max_result = pend_max;
  r->resumable = pend_resumable;
  // Back to "no clause", or the next definition without a result sequence would inherit this one.
  pend_min = pend_max = -1;
  pend_resumable = 0;
  r->return_flags = 0;
  // The text is taken from the token before the token is freed.
  r->description = pend_desc ? pend_desc->text : intern_copy("");
  if (pend_desc) tok_free(pend_desc);
  pend_desc = nullptr;
  r->ntended = r->ndecls = 0;
  r->tended_bufs = nullptr;
  r->declarations = nullptr;
  r->inline_tree = nullptr;
  cur_impl = r;
}

// Gives the record its permanent prefix and moves the table's next prefix on. The caller still has
// to link it with push_record and fill it with reset_record.
impl_record *new_record(int kind, char *name) {
  int k = table_index(kind);
  impl_record *r = static_cast<impl_record *>(support::alloc(sizeof(impl_record)));
  r->impl_kind = static_cast<char>(kind);
  r->impl_name = name;
  rtdb::next_prefix(r->impl_prefix, next_pfx[k], 2);
  return r;
}

// Serves functions and keywords, which are keyed by name alone; operators need
// begin_operator_impl. The text pointer is saved first because the token is freed before the
// lookup.
void impl_begin(int kind, pp_token *name) {
  char *nm = name->text;
  tok_free(name);
  int k = table_index(kind);
  impl_record *r = rtdb::impl_lookup(nm, tables[k]);
  if (r == nullptr) {
    r = new_record(kind, nm);
    push_record(k, r, nm);
  }
  reset_record(r);
}

// ---- Writing ------------------------------------------------------------

void put_type(FILE *f, int t) {
  // Types from 0 up are written by number, as in the types section of put_rtdb. Negative ones
  // index the letters from the top: -1 takes entry 0 and -2 entry 1. Anything below TypMin writes
  // nothing.
  if (t >= 0)
    fprintf(f, "T%d ", t);
  else if (t >= rtdb::TypMin)
    fprintf(f, "%s ", rtdb::il_type_letters[-1 - t]);
}

// An absent code becomes "nil", so the reader still finds one item for each operand.
void put_code(FILE *f, const il_code *c) {
  if (c == nullptr) {
    fputs("nil ", f);
    return;
  }
  fputs("$c ", f);
  put_il_code(f, c);
}

// Each position has a fixed letter or an underscore: fail plus suspend gives "f_s_". Calls in the
// in-line tree add a fifth position for falling through, while a record's own flags have four.
void put_ret_flags(FILE *f, int flags, bool fifth) {
  fprintf(f, "%c%c%c%c%s ", flags & rtdb::RetFail ? 'f' : '_', flags & rtdb::RetReturn ? 'r' : '_',
          flags & rtdb::RetSuspend ? 's' : '_', flags & rtdb::RetError ? 'e' : '_',
          !fifth                      ? ""
          : flags & rtdb::RetFallThru ? "t"
                                      : "_");
}

// A reference to parameter 2 is written "$r2" and with the flag set "$rd2"; the result location
// has "r" in place of the number.
void put_il_var(FILE *f, const il_elem &e) {
  fprintf(f, "$%c%s", e.kind == rtdb::IcVarRef ? 'r' : 'm', e.flag ? "d" : "");
  if (e.n == rtdb::ResultLoc)
    fputs("r ", f);
  else
    fprintf(f, "%d ", e.n);
}

void put_ret_operands(FILE *f, const il_elem &e) {
  put_type(f, e.n);
  // The operands are packed from the front, so the first null ends the count, which is at most 3.
  int n = 0;
  while (n < 3 && e.code[n]) n++;
  fprintf(f, "%d ", n);
  for (int i = 0; i < n; i++) put_code(f, e.code[i]);
}

const char *const tend_words[] = {"", "desc ", "str ", "blkptr "};

// Kinds outside 1 to 3 give an empty word, so they never index beyond the table.
const char *tend_word(int kind) { return kind >= 1 && kind <= 3 ? tend_words[kind] : ""; }

// The selector, the arm count and the arms; answers the slot of the default.
int put_tcase(FILE *f, const il_node *t) {
  // Slot 0 is the selector, slot 1 the arm count, then each arm takes three slots: number of
  // types, the types, the action. With two arms these are slots 2 to 4 and 5 to 7, and the
  // default, if the kind has one, is slot 8.
  put_il_tree(f, t->u[0].node);
  int n = t->u[1].n;
  fprintf(f, "%d ", n);
  for (int i = 0; i < n; i++) {
    fprintf(f, "\n%d ", t->u[2 + 3 * i].n);
    for (int j = 0; j < t->u[2 + 3 * i].n; j++) put_type(f, t->u[3 + 3 * i].ints[j]);
    put_il_tree(f, t->u[4 + 3 * i].node);
  }
  return 2 + 3 * n;
}

// The texts of C code that the reader would take for escapes: a "$"
// outside quotes.
bool code_holds_dollar(const il_code *c) {
  // Recurses into the operand codes of each element, because returns and conditional gotos carry C
  // code of their own. Only text elements are scanned, as the marks of the others are written by
  // put_il_code itself.
  if (c == nullptr) return false;
  for (int i = 0; i < c->nelems; i++) {
    const il_elem &e = c->elems[i];
    for (const il_code *sub : e.code)
      if (code_holds_dollar(sub)) return true;
    if (e.kind != rtdb::IcText || e.text == nullptr) continue;
    for (const char *p = e.text; *p; p++) {
      if (*p == '$') return true;
      if (*p != '"' && *p != '\'') continue;
      // Skips a quoted literal by looking one character ahead. A backslash takes the next
      // character with it, so an escaped quote does not close the literal, and an unclosed literal
      // stops at the end of the text.
      char q = *p;
      while (p[1] && p[1] != q) p += p[1] == '\\' && p[2] ? 2 : 1;
      if (p[1]) p++;
    }
  }
  return false;
}

// Walks with its own stack, so a long chain of statements cannot exhaust the call stack. Null
// children are pushed freely and dropped when popped. The slot numbers repeat the layout used by
// put_il_tree: a new node kind holding C code needs a case in both.
bool tree_holds_dollar(const il_node *root) {
  std::vector<const il_node *> todo{root};
  while (!todo.empty()) {
    const il_node *t = todo.back();
    todo.pop_back();
    if (t == nullptr) continue;
    // The slots that hold codes and nodes, by kind.
    auto code_at = [&](int i) { return code_holds_dollar(t->u[i].code); };
    switch (t->kind) {
      case rtdb::IlCnv2:
      case rtdb::IlDef1:
        if (code_at(2)) return true;
        break;
      case rtdb::IlDef2:
        if (code_at(2) || code_at(3)) return true;
        break;
      case rtdb::IlBlock:
        if (code_at(3)) return true;
        break;
      case rtdb::IlCall:
        // The slots before 7 hold the call's letters, flags and numbers; its codes start here.
        for (int i = 7; i < t->nslots; i++)
          if (code_at(i)) return true;
        break;
      case rtdb::IlIf1:
      case rtdb::IlIf2:
      case rtdb::IlLst:
      case rtdb::IlBang:
      case rtdb::IlAnd:
      case rtdb::IlAcase:
        for (int i = t->kind == rtdb::IlAcase ? 2 : 0; i < t->nslots; i++)
          todo.push_back(t->u[i].node);
        break;
      case rtdb::IlTcase1:
      case rtdb::IlTcase2:
        // The actions are the third slot of each arm, hence 4, 7, 10 and so on.
        for (int i = 0; i < t->u[1].n; i++) todo.push_back(t->u[4 + 3 * i].node);
        if (t->kind == rtdb::IlTcase2) todo.push_back(t->u[t->nslots - 1].node);
        break;
      case rtdb::IlLcase:
        // The arms are pairs of a count value and an action after the arm number, so the actions
        // are in slots 2, 4, 6 and so on, and the default comes last.
        for (int i = 0; i < t->u[0].n; i++) todo.push_back(t->u[2 + 2 * i].node);
        todo.push_back(t->u[t->nslots - 1].node);
        break;
      default: break;
    }
  }
  return false;
}

// Covers the places where a record carries C code: initial values of tended storage, declarations
// and the in-line tree.
bool record_holds_dollar(const impl_record *r) {
  for (int i = 0; i < r->ntended; i++)
    if (code_holds_dollar(r->tended_bufs[i].init)) return true;
  for (int i = 0; i < r->ndecls; i++)
    if (code_holds_dollar(r->declarations[i].code)) return true;
  return tree_holds_dollar(r->inline_tree);
}

// The order is that of the buckets; put_impl_section sorts the result before printing.
std::vector<impl_record *> section_records(int k) {
  std::vector<impl_record *> v;
  for (impl_record *chain : tables[k])
    for (impl_record *r = chain; r; r = r->next) v.push_back(r);
  return v;
}

bool name_order(const impl_record *a, const impl_record *b) {
  return strcmp(a->impl_name, b->impl_name) < 0;
}

// Orders by symbol and then by parameter count, so the one-operand form of a symbol comes before
// its two-operand form.
bool op_order(const impl_record *a, const impl_record *b) {
  int c = strcmp(a->op_symbol, b->op_symbol);
  return c != 0 ? c < 0 : a->nparams < b->nparams;
}

void put_impl_section(FILE *f, const char *word, int k) {
  std::vector<impl_record *> v = section_records(k);
  // Sorting keeps the file independent of hash order, so unchanged records come out in the same
  // place from run to run.
  std::stable_sort(v.begin(), v.end(), k == 1 ? op_order : name_order);
  fprintf(f, "%s\n\n", word);
  for (const impl_record *r : v) put_impl_record(f, r);
  fputs("$endsect\n\n", f);
}

}  // namespace

// Writes the sections in the order read_rtdb_stream takes them. The type and component lists give
// the numbers that "T" and "C" refer to in the in-line trees.
void put_rtdb(FILE *f) {
  fprintf(f, "%s %s\n\n", "12.1.00", rt.large_ints);
  fputs("\ntypes\n\n", f);
  for (int t = 0; t < support::NumTypes; t++)
    fprintf(f, "   T%d: %s\n", t, support::type_spec[t].name);
  fputs("\n$endsect\n\n", f);
  fputs("\ncomponents\n\n", f);
  for (int c = 0; c < support::NumComps; c++)
    fprintf(f, "   C%d: %s\n", c, support::comp_spec[c].name);
  fputs("\n$endsect\n\n", f);
  put_impl_section(f, "functions", 0);
  put_impl_section(f, "\noperators", 1);
  put_impl_section(f, "\nkeywords", 2);
  fputs("\ndependencies\n\n", f);
  // A source that was reset and then produced no C file has an empty list and is left out.
  for (const dep_entry_rec *e : dep_entries())
    if (!e->files.empty()) put_dep_list(f, e);
  fputs("\n$endsect\n", f);
}

// ---- The interface --------------------------------------------------------

rtdb::impl_record **impl_table(int kind) { return tables[table_index(kind)]; }

// Shows the next prefix without using it up; the text changes when a record is added.
const char *next_free_prefix(int kind) { return next_pfx[table_index(kind)]; }

void read_rtdb(const char *name) {
  memset(tables, 0, sizeof tables);
  memset(counts, 0, sizeof counts);
  for (dep_entry_rec *&chain : deps) {
    // The bucket head moves to the next entry before the current one is deleted, so each bucket
    // ends up null.
    while (dep_entry_rec *e = chain) {
      chain = e->next;
      delete e;
    }
  }
  // It pointed into the tables just emptied.
  cur_impl = nullptr;
  new_db = true;
  // Mode "e" asks for close-on-exec, so programs started by this run do not inherit the file. A
  // failed open passes a null stream on, which counts as nothing to read.
  if (!rt.interp) read_rtdb_stream(fopen(name, "re"), name);
  // Runs even when nothing was read; the empty tables then start at "00".
  for (int k = 0; k < 3; k++) max_prefix(k);
}

void read_rtdb_stream(FILE *f, const char *name) {
  char *word = nullptr;
  if (rtdb::rdb_open_stream(f, name, &word)) {
    new_db = false;
    if (word) rt.large_ints = word;
    // The calls follow the order of the sections in the file and cannot be rearranged. Operators
    // have a reader of their own because their key includes the parameter count.
    counts[0] = rtdb::rdb_section("functions", tables[0]);
    read_operators();
    counts[2] = rtdb::rdb_section("keywords", tables[2]);
    read_dependencies();
    rtdb::rdb_close();
  }
}

void write_rtdb(const char *name) {
  // put_rtdb prints this word in the first line, so it cannot be null.
  if (rt.large_ints == nullptr)
    fatal_msg2("large-integer setting unknown, data base not written: ", name);
  // Checked before any file is created, so a refused record leaves no partial output. A bare "$"
  // in C text would be read back as one of the marks of put_il_code.
  for (int k = 0; k < 3; k++)
    for (const impl_record *r : section_records(k))
      if (record_holds_dollar(r)) fatal_msg2("C code holds $: ", r->impl_name);
  std::string temp;
  FILE *f = platform::create_beside(name, temp);
  if (f == nullptr) fatal_msg2("cannot open data base for output:", name);
  // Stays listed as partial until the rename is done, then is taken off the list because the
  // temporary name no longer exists.
  support::add_partial_file(temp.c_str());
  if (new_db) {
    printf("creating new data base: %s\n", name);
    fflush(stdout);
  }
  put_rtdb(f);
  // The stream's error state has to be read before fclose, and fclose is called in either case,
  // since buffered data can still fail to reach the disk there.
  bool failed = ferror(f) != 0;
  if (fclose(f) != 0 || failed) fatal_msg2("cannot close ", name);
  // Until this call succeeds the old data base is untouched under its own name.
  if (platform::replace_file(temp.c_str(), name) != 0) fatal_msg2("cannot close ", name);
  support::drop_partial_file(temp.c_str());
  new_db = false;
}

// The entries in the order of their source names (the order of the
// table's chains would follow the addresses of the names, so that one
// archive could list its members in another order from run to run).
std::vector<std::string> collect_objects() {
  std::vector<std::string> objs;
  for (const dep_entry_rec *e : dep_entries())
    for (auto it = e->files.rbegin(); it != e->files.rend(); ++it)
      objs.push_back(std::string(support::fparse(*it)->name) + ".o");
  return objs;
}

// Creates the entry when the source has none, so even a lookup can add an empty one.
dep_entry_rec *dep_entry(const char *source) { return dep_entry_of(dep_key(source)); }

// The chains follow name addresses, so callers that need a stable order must use this list and not
// the buckets.
std::vector<dep_entry_rec *> dep_entries() {
  std::vector<dep_entry_rec *> v;
  for (dep_entry_rec *chain : deps)
    for (dep_entry_rec *e = chain; e; e = e->next) v.push_back(e);
  std::stable_sort(v.begin(), v.end(), [](const dep_entry_rec *a, const dep_entry_rec *b) {
    return strcmp(a->source, b->source) < 0;
  });
  return v;
}

// Empties the list but keeps the entry, so pointers to it stay valid.
void dep_reset(const char *source) { dep_entry(source)->files.clear(); }

// Appends without looking for an earlier mention, so dep_reset has to clear the files of a
// previous run first. The name is interned because the list stores just the pointer.
void dep_add(const char *source, const char *cfile) {
  dep_entry(source)->files.push_back(intern_copy(cfile));
}

void set_result_seq(long min, long max, int resumable) {
  // As a bound, -2 stands for "*". As a minimum it becomes 0, so a sequence given as -2, -2 is
  // printed as "{0,*}".
  pend_min = min == -2 ? 0 : min;
  pend_max = max;
  pend_resumable = resumable;
}

// Takes over the token. One still waiting from before is freed, so at most one is pending.
void set_impl_description(pp_token *description) {
  if (pend_desc) tok_free(pend_desc);
  pend_desc = description;
}

void begin_function_impl(pp_token *name) { impl_begin('F', name); }

void begin_keyword_impl(pp_token *name) { impl_begin('K', name); }

void begin_operator_impl(pp_token *symbol, pp_token *name) {
  char *sym = symbol->text;
  tok_free(symbol);
  // The parameter count is needed here already, as part of the lookup key; impl_param_flags works
  // it out the same way when the record is filled.
  int n = 0;
  for (sym_entry *p = op_params; p; p = p->param_prev)
    if (p->value + 1 > n) n = p->value + 1;
  impl_record *r = op_lookup(sym, n);
  if (r == nullptr) {
    r = new_record('O', name->text);
    r->op_symbol = sym;
    push_record(1, r, sym);
  }
  // A redefined operator may come with another name; the record takes the new one and keeps its
  // prefix.
  r->impl_name = name->text;
  tok_free(name);
  reset_record(r);
}

// Writes the elements in order, with text as it stands and everything else as a "$" mark. The code
// must not be null; put_code handles that case.
void put_il_code(FILE *f, const il_code *c) {
  for (int i = 0; i < c->nelems; i++) {
    const il_elem &e = c->elems[i];
    switch (e.kind) {
      case rtdb::IcVarRef:
      case rtdb::IcVarMod: put_il_var(f, e); break;
      case rtdb::IcTendRef: fprintf(f, "$t%d ", e.n); break;
      case rtdb::IcStrBuf: fputs("$sb ", f); break;
      case rtdb::IcCsetBuf: fputs("$cb ", f); break;
      case rtdb::IcRet:
      case rtdb::IcSusp:
        fputs(e.kind == rtdb::IcRet ? "$ret " : "$susp ", f);
        put_ret_operands(f, e);
        break;
      case rtdb::IcFail: fputs("$fail ", f); break;
      case rtdb::IcEFail: fputs("$efail ", f); break;
      case rtdb::IcGoto: fprintf(f, "$goto %d ", e.n); break;
      case rtdb::IcCGoto:
        fputs("$cgoto ", f);
        // The condition comes before the label number, and as a nested code it closes with its own
        // "$e".
        put_code(f, e.code[0]);
        fprintf(f, "%d ", e.n);
        break;
      case rtdb::IcLbl: fprintf(f, "$lbl %d ", e.n); break;
      case rtdb::IcLBrace: fputs("${ ", f); break;
      case rtdb::IcRBrace: fputs("$} ", f); break;
      case rtdb::IcText: fputs(e.text, f); break;
      default: break;
    }
  }
  // Ends every code, nested ones included, so the reader can tell where C text stops.
  fputs(" $e ", f);
}

// A node's last child is written by the same loop, so long chains of
// sequences and else-branches take no stack.
void put_il_tree(FILE *f, const il_node *t) {
  for (;;) {
    // A missing child is written out as "nil", since a parent's children are known by position
    // alone.
    if (t == nullptr) {
      fputs("nil ", f);
      return;
    }
    const rtdb::il_operand *u = t->u;
    switch (t->kind) {
      case rtdb::IlIf1:
        fputs("if1 ", f);
        put_il_tree(f, u[0].node);
        fputs("\n", f);
        t = u[1].node;
        continue;
      case rtdb::IlIf2:
        fputs("if2 ", f);
        put_il_tree(f, u[0].node);
        fputs("\n", f);
        put_il_tree(f, u[1].node);
        fputs("\n", f);
        t = u[2].node;
        continue;
      case rtdb::IlTcase1:
        fputs("tcase1 ", f);
        put_tcase(f, t);
        return;
      case rtdb::IlTcase2: {
        fputs("tcase2 ", f);
        int d = put_tcase(f, t);
        fputs("\n", f);
        t = u[d].node;
        continue;
      }
      case rtdb::IlLcase: {
        int n = u[0].n;
        // The count of arms comes first, then a number and an action for each, then the default.
        // With two arms the default is in slot 5.
        fprintf(f, "lcase %d ", n);
        for (int i = 0; i < n; i++) {
          fprintf(f, "\n%d ", u[1 + 2 * i].n);
          put_il_tree(f, u[2 + 2 * i].node);
        }
        fputs("\n", f);
        t = u[1 + 2 * n].node;
        continue;
      }
      case rtdb::IlErr1: fprintf(f, "runerr1 %d ", u[0].n); return;
      case rtdb::IlErr2:
        fprintf(f, "runerr2 %d ", u[0].n);
        t = u[1].node;
        continue;
      case rtdb::IlLst:
        fputs("lst ", f);
        put_il_tree(f, u[0].node);
        fputs("\n", f);
        t = u[1].node;
        continue;
      case rtdb::IlConst:
        fputs("const ", f);
        put_type(f, u[0].n);
        fprintf(f, "%s ", u[1].text);
        return;
      case rtdb::IlBang:
        fputs("! ", f);
        t = u[0].node;
        continue;
      case rtdb::IlAnd:
        fputs("&& ", f);
        put_il_tree(f, u[0].node);
        t = u[1].node;
        continue;
      case rtdb::IlCnv1:
      case rtdb::IlCnv2:
      case rtdb::IlDef1:
      case rtdb::IlDef2:
      case rtdb::IlIs: {
        static const char *const words[] = {"cnv1 ", "cnv2 ", "def1 ", "def2 ", "is "};
        // The words are chosen by distance from IlCnv1, so these five kinds must keep consecutive
        // values in this order.
        fputs(words[t->kind - rtdb::IlCnv1], f);
        put_type(f, u[0].n);
        put_il_tree(f, u[1].node);
        // The slot count decides how many codes follow: the forms without a destination or default
        // have fewer.
        for (int i = 2; i < t->nslots; i++) put_code(f, u[i].code);
        return;
      }
      case rtdb::IlVar: fprintf(f, "%d ", u[0].n); return;
      case rtdb::IlSubscr: fprintf(f, "[ %d %d ", u[0].n, u[1].n); return;
      case rtdb::IlBlock:
        fprintf(f, "block %s%d ", u[0].n ? "t " : "_ ", u[1].n);
        // One word for each tended variable of the block; a kind without a word prints nothing.
        for (int i = 0; i < u[1].n; i++) fputs(tend_word(u[2].ints[i]), f);
        put_code(f, u[3].code);
        return;
      case rtdb::IlCall:
        fprintf(f, "call %c %c ", u[0].n, u[1].n);
        put_ret_flags(f, u[2].n, true);
        fprintf(f, "%s%d %d %d ", u[3].n ? "t " : "f ", u[4].n, u[5].n, u[6].n);
        for (int i = 7; i < t->nslots; i++) put_code(f, u[i].code);
        return;
      case rtdb::IlAbstr:
        fputs("abstr ", f);
        put_il_tree(f, u[0].node);
        t = u[1].node;
        continue;
      case rtdb::IlVartyp:
        fputs("vartyp ", f);
        t = u[0].node;
        continue;
      case rtdb::IlStore:
        fputs("store ", f);
        t = u[0].node;
        continue;
      case rtdb::IlCompnt:
        fputs(". ", f);
        put_il_tree(f, u[0].node);
        // A negative component number is written as the letter "f"; others refer to the components
        // list of put_rtdb.
        if (u[1].n < 0)
          fputs("f ", f);
        else
          fprintf(f, "C%d ", u[1].n);
        return;
      case rtdb::IlTpAsgn:
      case rtdb::IlUnion:
      case rtdb::IlInter:
      case rtdb::IlGuard:
        fputs(t->kind == rtdb::IlTpAsgn  ? "= "
              : t->kind == rtdb::IlUnion ? "++ "
              : t->kind == rtdb::IlInter ? "** "
                                         : "?? ",
              f);
        put_il_tree(f, u[0].node);
        t = u[1].node;
        continue;
      case rtdb::IlNew:
        fputs("new ", f);
        put_type(f, u[0].n);
        fprintf(f, "%d ", u[1].n);
        // The argument trees start in slot 2, after the type and their count.
        for (int i = 0; i < u[1].n; i++) put_il_tree(f, u[2 + i].node);
        return;
      case rtdb::IlIcnTyp:
        fputs("typ ", f);
        put_type(f, u[0].n);
        return;
      case rtdb::IlAcase:
        fputs("acase ", f);
        put_il_tree(f, u[0].node);
        put_il_tree(f, u[1].node);
        fputs("\n", f);
        put_il_tree(f, u[2].node);
        fputs("\n", f);
        put_il_tree(f, u[3].node);
        fputs("\n", f);
        t = u[4].node;
        continue;
      default: return;
    }
  }
}

void put_impl_record(FILE *f, const impl_record *r) {
  // Operators start with their symbol, which read_operators takes before the common head.
  if (r->impl_kind == 'O') fprintf(f, "%s\t", r->op_symbol);
  fprintf(f, "%s\t%c%c %d(", r->impl_name, r->impl_prefix[0], r->impl_prefix[1], r->nparams);
  for (int i = 0; i < r->nparams; i++) {
    int fl = r->param_flags[i];
    if (i > 0) fputs(",", f);
    if (fl & rtdb::ParamUnderef) fputs("u", f);
    if (fl & rtdb::ParamDeref) fputs("d", f);
    // The variable-argument mark is written for the last parameter only. Two dereferenced
    // parameters, the last one variable, give "2(d,dv)".
    if (i == r->nparams - 1 && (fl & rtdb::ParamVarArgs)) fputs("v", f);
  }
  fputs(")\t{", f);
  // Without a result sequence the braces stay empty. A minimum of 0, a maximum of 1 and resumption
  // give "{0,1+}".
  if (r->min_result != -1) {
    fprintf(f, "%ld,", r->min_result);
    if (r->max_result == -2)
      fputs("*", f);
    else
      fprintf(f, "%ld", r->max_result);
    if (r->resumable) fputs("+", f);
  }
  fputs("} ", f);
  put_ret_flags(f, r->return_flags, false);
  fputs(r->result_used ? "t " : "f ", f);
  fprintf(f, "\n\"%s\"\n", r->description ? r->description : "");
  fprintf(f, "%d ", r->ntended);
  for (int i = 0; i < r->ntended; i++) {
    const rtdb::tended_buf &b = r->tended_bufs[i];
    fputs(tend_word(b.kind), f);
    // A block pointer is followed by the name of its block, or "*" when it has none; the initial
    // value comes after that.
    if (b.kind == rtdb::TendBlkPtr) fprintf(f, "%s ", b.blk_name ? b.blk_name : "*");
    put_code(f, b.init);
  }
  fprintf(f, "\n%d ", r->ndecls);
  for (int i = 0; i < r->ndecls; i++) {
    fprintf(f, "%s ", r->declarations[i].name);
    put_code(f, r->declarations[i].code);
  }
  fputs("\n", f);
  put_il_tree(f, r->inline_tree);
  fputs("\n$end\n\n", f);
}

void put_dep_list(FILE *f, const dep_entry_rec *e) {
  fprintf(f, "%-12s  ", e->source);
  // The source name is padded to 12 columns plus two blanks, which leaves 66 of an 80-column line.
  int left = 66;
  for (const char *name : e->files) {
    // The blank after the name counts too. Nine names of six characters use 63 columns, so a tenth
    // would start a new line.
    int len = static_cast<int>(strlen(name)) + 1;
    if (len > left) {
      fputs("\n              ", f);
      left = 66;
    }
    fprintf(f, "%s ", name);
    left -= len;
  }
  // "$end" needs four columns, so with three or fewer left it moves to a line of its own.
  if (left <= 3) fputs("\n            ", f);
  fputs("$end\n", f);
}

}  // namespace rtgen
