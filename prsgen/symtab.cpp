// The grammar symbol table.
#include "prsgen/symtab.h"

#include <cassert>

namespace prsgen {

symbol_table::symbol_table() : buckets_(bucket_count, nullptr) {
  grammar_symbol *e = find_symbol("error");
  e->sym_class = class_token;
  e->index = 1;
}

int symbol_table::symbol_hash(const std::string &name) {
  assert(!name.empty());
  int h = static_cast<signed char>(name[0]);
  // Masking at each step keeps h small enough not to overflow; "ab" gives 97 * 31 + 98 = 3105,
  // masked to 33. The final mask covers one-byte names, whose byte may be negative.
  for (size_t i = 1; i < name.size(); i++) h = (h * 31 + static_cast<signed char>(name[i])) & 1023;
  return h & 1023;
}

grammar_symbol *symbol_table::new_symbol(const std::string &name) {
  owned_.push_back(std::make_unique<grammar_symbol>());
  grammar_symbol *s = owned_.back().get();
  s->name = name;
  if (last_ == nullptr)
    first_ = s;
  else
    last_->next = s;
  last_ = s;
  return s;
}

grammar_symbol *symbol_table::find_symbol(const std::string &name) {
  assert(!name.empty());
  grammar_symbol **p = &buckets_[symbol_hash(name)];
  // p addresses the link itself, so after a miss it is the null slot where the new symbol belongs,
  // even in an empty bucket.
  for (; *p != nullptr; p = &(*p)->link)
    if ((*p)->name == name) return *p;
  *p = new_symbol(name);
  return *p;
}

grammar_symbol *symbol_table::append_unhashed(const std::string &name) { return new_symbol(name); }

// find_symbol and bucket must not be called after this.
void symbol_table::release_buckets() { std::vector<grammar_symbol *>().swap(buckets_); }

}  // namespace prsgen
