// The parser writer: table packing and the generated parser's sections.
#pragma once
#include <string>
#include <vector>

#include "prsgen/context.h"

namespace prsgen {

// The packed tables of one automaton.
struct packed_tables {
  std::vector<int> dgoto;           // default goto per nonterminal value
  std::vector<int> sindex, rindex;  // bases per state
  std::vector<int> gindex;          // bases per nonterminal value
  std::vector<int> table, check;    // locations 0 .. high
  int high = 0;                     // YYTABLESIZE
};

// Builds the rows of shifts, reductions and gotos and packs them into one
// comb vector; fatal when a row cannot be placed below location 32500.
packed_tables pack_tables(context &ctx);

// Writes every section of the parser (after the automaton and the report).
void write_parser(context &ctx);

// True when the name, or for a name in double quotes the text between them,
// is a letter, '_' or '$' followed by letters, digits, '_' and '$'.
bool is_plain_identifier(const std::string &name);

// Writes an integer table: the header (a printf format whose %s is the symbol
// prefix and whose wide field takes the first value), the other values ten to
// a line, and the closing text. Tark tables of more than 5000 values are
// lists of at most 5000 joined by "|||".
void write_int_table(context &ctx, out_file &out, const char *header,
                     const std::vector<int> &values, const char *closing);

}  // namespace prsgen
