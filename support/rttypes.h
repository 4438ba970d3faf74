// The built-in run-time types and the components aggregate types are made
// of: one data definition for rtgen and tarkc. A row's index is its number
// everywhere (database codes, in-line type codes, type-vector bits).
#pragma once

namespace support {

struct type_spec_row {
  const char *name;        // as written in run-time sources and databases
  int per_site;            // 1: values are blocks made by allocation
  int var_kind;            // 0 none, 2 keyword variable, 3 trapped variable
  int ret_form;            // 0 none, 1 block, 2 descriptor, 3 char pointer, 4 word, 5 string-like
  const char *kywd_types;  // keyword variables: one character per row, "." excludes it
  int num_comps;
  int first_comp;  // index in comp_spec of the first component
  const char *abbrev;
  const char *cap_name;  // "D_" and "T_" names are formed from it
};

struct comp_spec_row {
  const char *name;
  int position;   // among its type's components
  int is_var;     // 1: a variable in its own right
  int aggr_type;  // the owning type's row
  const char *abbrev;
};

constexpr int NumTypes = 22;
constexpr int NumComps = 9;

// The names are the only fields ever changed: rtgen replaces them by their
// interned copies so that they compare by address.
extern type_spec_row type_spec[NumTypes];
extern comp_spec_row comp_spec[NumComps];

enum type_row : int {
  TypeString = 0,
  TypeInteger = 1,
  TypeRecord = 2,
  TypeProc = 3,
  TypeCoexpr = 4,
  TypeTvsubs = 5,
  TypeTvtbl = 6,
  TypeTvmonitored = 7,
  TypeNull = 8,
  TypeCset = 9,
  TypeReal = 10,
  TypeList = 11,
  TypeTable = 12,
};

enum comp_row : int { CompTrpdTbl = 1, CompLstElem = 3, CompTblVal = 5, CompTblDflt = 6 };

}  // namespace support
