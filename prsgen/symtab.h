// The grammar symbols met while reading: a hash table of 1024 buckets over
// the names, and the list of all symbols in order of creation ("error" first).
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace prsgen {

enum : int { class_unknown = 0, class_token = 1, class_nonterminal = 2 };

struct grammar_symbol {
  grammar_symbol *link = nullptr;  // next in the same bucket
  grammar_symbol *next = nullptr;  // next in order of creation
  std::string name;                // a literal's name includes its quotes
  const std::string *tag = nullptr;
  int value = -1;  // token value; -1 until given
  int index = 0;   // symbol number after numbering
  int prec = 0;
  int sym_class = class_unknown;
  int assoc = 0;
};

class symbol_table {
 public:
  static constexpr int bucket_count = 1024;
  // Creates the table with the predefined token "error".
  symbol_table();
  // The bucket of a non-empty name.
  static int symbol_hash(const std::string &name);
  // The symbol of that name, created (at the end of its chain and of the
  // creation list) when it is new.
  grammar_symbol *find_symbol(const std::string &name);
  // A symbol outside the hash table (generated names), appended to the list.
  grammar_symbol *append_unhashed(const std::string &name);
  grammar_symbol *first() const { return first_; }
  grammar_symbol *bucket(int i) const { return buckets_[i]; }
  // Releases the buckets; the creation list stays.
  void release_buckets();

 private:
  grammar_symbol *new_symbol(const std::string &name);
  std::vector<grammar_symbol *> buckets_;
  std::vector<std::unique_ptr<grammar_symbol>> owned_;
  grammar_symbol *first_ = nullptr, *last_ = nullptr;
};

}  // namespace prsgen
