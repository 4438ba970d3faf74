// rtgen's symbol table.
#include "rtgen/symtab.h"

#include <cstdint>
#include <cstdlib>

#include "rtgen/pptok.h"
#include "rtgen/tree.h"
#include "support/alloc.h"

namespace rtgen {

scope_rec *cur_scope = nullptr;
char *str_block = nullptr, *str_descrip = nullptr;

namespace {

// Each bucket is ordered by falling level, so the first match in sym_find is the innermost
// declaration.
sym_entry *buckets[SymBuckets];
int label_count = 0;

// Equal interned names share one address, so the pointer serves for both hashing and comparing.
sym_entry **bucket_of(const char *name) {
  return &buckets[reinterpret_cast<uintptr_t>(name) % SymBuckets];
}

}  // namespace

// The table holds one reference and tree nodes hold more, so an entry can outlive its scope until
// the last tree naming it is freed.
void sym_release(sym_entry *e) {
  if (--e->refs > 0) return;
  if (e->decl) tree_free(e->decl);
  free(e);
}

void sym_drop_deeper(int level) {
  for (sym_entry *&b : buckets) {
    sym_entry **link = &b;
    while (sym_entry *e = *link) {
      if (e->level > level) {
        *link = e->next;
        sym_release(e);
      } else {
        link = &e->next;
      }
    }
  }
}

void symtab_reset() {
  if (cur_scope == nullptr) {
    for (sym_entry *&b : buckets) b = nullptr;
    str_block = intern("block", 5);
    str_descrip = intern("descrip", 7);
  } else {
    // Levels start at 1, so this empties the table; scopes left open by an earlier parse are then
    // freed down to the outermost.
    sym_drop_deeper(0);
    while (cur_scope->prev) {
      scope_rec *s = cur_scope;
      cur_scope = s->prev;
      free(s);
    }
  }
  if (cur_scope == nullptr) {
    cur_scope = static_cast<scope_rec *>(support::alloc(sizeof(scope_rec)));
    cur_scope->level = 1;
  }
  cur_scope->tended = nullptr;
  cur_scope->decl_kind = DeclOrdinary;
  cur_scope->pending_pop = false;
}

sym_entry *sym_find(const char *name) {
  for (sym_entry *e = *bucket_of(name); e; e = e->next)
    if (e->name == name) return e;
  return nullptr;
}

// Skips deeper entries, searches the run of equal level, then inserts behind that run. With levels
// 3, 2, 1 in a bucket, a new level 2 entry lands just before the 1. A repeat at level 1 answers
// the old entry unchanged.
sym_entry *sym_enter(int tok, char *name, int kind, int level) {
  sym_entry **link = bucket_of(name);
  while (*link && (*link)->level > level) link = &(*link)->next;
  for (sym_entry *e = *link; e && e->level == level; e = e->next) {
    if (e->name != name) continue;
    if ((tok == 310 && (e->tok == 339 || e->tok == 310)) ||
        (kind == DeclLabel && e->kind == DeclLabel) || level == 1)
      return e;
    return nullptr;
  }
  while (*link && (*link)->level == level) link = &(*link)->next;
  sym_entry *e = static_cast<sym_entry *>(support::alloc(sizeof(sym_entry)));
  e->tok = tok;
  e->name = name;
  e->kind = kind;
  e->level = level;
  e->refs = 1;
  e->number = -1;
  // Never reset between sources, so label numbers stay unique for the whole run.
  if (kind == DeclLabel) e->value = label_count++;
  e->next = *link;
  *link = e;
  return e;
}

int labels_made() { return label_count; }

}  // namespace rtgen
