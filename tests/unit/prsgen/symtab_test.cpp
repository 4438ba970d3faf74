// The symbol table: hashing, chains, the creation list and "error".
#include <gtest/gtest.h>

#include "prsgen/symtab.h"

using prsgen::grammar_symbol;
using prsgen::symbol_table;

TEST(Symtab, HashOfNames) {
  EXPECT_EQ(symbol_table::symbol_hash("a"), 'a');
  EXPECT_EQ(symbol_table::symbol_hash("ab"), ('a' * 31 + 'b') & 1023);
  EXPECT_EQ(symbol_table::symbol_hash("abc"), ((('a' * 31 + 'b') & 1023) * 31 + 'c') & 1023);
  // Characters count as signed bytes.
  EXPECT_EQ(symbol_table::symbol_hash("a\xe9"), ('a' * 31 - 23) & 1023);
}

TEST(Symtab, ErrorFirstSameRecordAndCreationOrder) {
  symbol_table t;
  grammar_symbol *e = t.first();
  EXPECT_EQ(e->name, "error");
  EXPECT_EQ(e->sym_class, prsgen::class_token);
  EXPECT_EQ(e->index, 1);
  grammar_symbol *x = t.find_symbol("x");
  grammar_symbol *lit = t.find_symbol("'+'");
  EXPECT_EQ(t.find_symbol("x"), x);
  EXPECT_EQ(t.find_symbol("error"), e);
  grammar_symbol *gen = t.append_unhashed("$$1");
  EXPECT_EQ(e->next, x);
  EXPECT_EQ(x->next, lit);
  EXPECT_EQ(lit->next, gen);
  EXPECT_EQ(x->value, -1);
  EXPECT_EQ(x->sym_class, prsgen::class_unknown);
  // A generated name is outside the hash table: looking it up makes another.
  EXPECT_NE(t.find_symbol("$$1"), gen);
}

// "b@" and "a_" share a bucket ('b'*31+'@' = 'a'*31+'_'): the later one
// follows the earlier in the chain and both stay reachable.
TEST(Symtab, NamesWithTheSameHash) {
  ASSERT_EQ(symbol_table::symbol_hash("b@"), symbol_table::symbol_hash("a_"));
  symbol_table t;
  grammar_symbol *first = t.find_symbol("a_");
  grammar_symbol *second = t.find_symbol("b@");
  EXPECT_NE(first, second);
  EXPECT_EQ(t.bucket(symbol_table::symbol_hash("a_")), first);
  EXPECT_EQ(first->link, second);
  EXPECT_EQ(t.find_symbol("a_"), first);
  EXPECT_EQ(t.find_symbol("b@"), second);
}
