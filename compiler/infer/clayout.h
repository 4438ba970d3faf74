// The layout of the type bits of type inference: which bits stand for which
// run-time types, creation sites, variables and components, worked out from
// the records, globals and procedures of the program (clayout.cpp).
#pragma once

#include <unordered_map>
#include <vector>

#include "support/rttypes.h"

namespace rtdb {
struct impl_record;
}

namespace tarkc {

struct context;

struct ast_node;
struct gsym_entry;
struct lsym_entry;
struct proc_entry;
struct type_handle;

// A group of bits: [first, first + count).
struct bit_group {
  int first = -1;
  int count = 0;
};

struct type_layout {
  bit_group types[support::NumTypes];  // by type row
  bit_group comps[support::NumComps];  // by component row
  int value_bits = 0, full_bits = 0, nbits = 0;
  int field_start = 0, global_start = 0, local_start = 0;
  int nfields = 0, nglobals = 0, nlocals = 0;
  int string_bit = 0, integer_bit = 0, real_bit = 0, cset_bit = 0, null_bit = 0;
  int sites[support::NumTypes];         // sites of each type (creation points)
  std::vector<gsym_entry *> proc_bits;  // proc bit -> global (bit 0: none)
};

// Lays out the bits for the program in the tables. The sites are the fixed
// ones and, with inference on, the list site of transmitted values, one list
// site per procedure with a variable number of parameters, then those of the
// trees (count_sites).
const type_layout &layout_type_bits(context &ctx);
// The layout made last (code generation asks it; no new layout).
const type_layout &current_type_layout();
struct tq_bits;
// The binary ":=" (the assignment of "@:=" and "?:="), or none; whether the
// operator leaf is an augmented form ("+:=" and the like).
rtdb::impl_record *assign_op(context &ctx);
bool augmented(const ast_node *tok);
// What the type questions know of the layout (the list elements, table
// values, fields and variables as groups of bits).
void layout_query_bits(context &ctx, const type_layout &L, bool infer_on, tq_bits *b);

// The serial of each per-site type (tvsubs, tvtbl, tvmonitored, list,
// table, pattern, set: 0 to 6), -1 for the others.
int site_serial(int type_row);
constexpr int NumSiteTypes = 7;
// Numbers the creation sites of the trees: each create node takes the next
// co-expression site, and each node invoking an operation whose in-line
// description makes values of a per-site type with new takes the next site
// of that type (one per node and type). A description with a condition
// where a type or statement belongs ends the run ("unknown info in data
// base"). sites: the site counts by type row, advanced.
void count_sites(context &ctx, int *sites);
// The create nodes, by co-expression site (site 0, the main co-expression,
// has none).
const std::vector<ast_node *> &create_sites();

// After layout_type_bits: the global slot of a global entry, or -1 (one
// that is only ever invoked has none); the slot of a static.
int global_slot(const gsym_entry *g);
int static_slot(const lsym_entry *l);
// The slot of a parameter or local among the running procedure's slots.
int local_slot(const lsym_entry *l);
// The proc bit of a global entry (within the proc group), or -1.
int proc_bit(const gsym_entry *g);
// The list site of a procedure's extra arguments, or -1.
int varargs_site(const proc_entry *p);
// The first field's index among all fields of a record (0 for none).
struct rec_entry;
int record_first_field(const rec_entry *r);
// The global slots by global entry.
const std::unordered_map<const gsym_entry *, int> &global_slots();

}  // namespace tarkc
