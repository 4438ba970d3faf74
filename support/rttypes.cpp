// The run-time type and component tables, with the checks that keep their
// rows consistent made at compile time.
#include "support/rttypes.h"

#include <string_view>

namespace support {

namespace {

// The rows, once: they fill both the checked constant copy and the tables.
#define VELMAR_TYPE_ROWS                                                                \
  {"string", 0, 0, 5, nullptr, 0, 0, "s", "String"},                                    \
      {"integer", 0, 0, 0, nullptr, 0, 0, "i", "Integer"},                              \
      {"record", 0, 0, 1, nullptr, 0, 0, "R", "Record"},                                \
      {"proc", 0, 0, 1, nullptr, 0, 0, "proc", "Proc"},                                 \
      {"coexpr", 0, 0, 1, nullptr, 0, 0, "C", "Coexpr"},                                \
      {"tvsubs", 1, 3, 5, nullptr, 1, 0, "sstv", "Tvsubs"},                             \
      {"tvtbl", 1, 3, 1, nullptr, 1, 1, "tetv", "Tvtbl"},                               \
      {"tvmonitored", 1, 3, 1, nullptr, 1, 2, "monitoredtv", "Tvmonitored"},            \
      {"null", 0, 0, 0, nullptr, 0, 0, "n", "Null"},                                    \
      {"cset", 0, 0, 1, nullptr, 0, 0, "c", "Cset"},                                    \
      {"real", 0, 0, 1, nullptr, 0, 0, "r", "Real"},                                    \
      {"list", 1, 0, 1, nullptr, 1, 3, "L", "List"},                                    \
      {"table", 1, 0, 1, nullptr, 3, 4, "T", "Table"},                                  \
      {"file", 0, 0, 1, nullptr, 0, 0, "f", "File"},                                    \
      {"pattern", 1, 0, 1, nullptr, 1, 7, "p", "Pattern"},                              \
      {"set", 1, 0, 1, nullptr, 1, 8, "S", "Set"},                                      \
      {"kywdint", 0, 2, 2, ".i....................", 0, 0, "kywdint", "Kywdint"},       \
      {"kywdsubj", 0, 2, 2, "s.....................", 0, 0, "kywdsubj", "Kywdsubj"},    \
      {"kywdpos", 0, 2, 2, ".i....................", 0, 0, "kywdpos", "Kywdpos"},       \
      {"kywdevent", 0, 2, 2, "siRpC...ncrLTfpS......", 0, 0, "kywdevent", "Kywdevent"}, \
      {"kywdwin", 0, 2, 2, "........n....f........", 0, 0, "kywdwin", "Kywdwin"}, {     \
    "kywdstr", 0, 2, 2, "s.....................", 0, 0, "kywdstr", "Kywdstr"            \
  }

// Each row holds a name, the position within the owner, the variable flag, the owning type's row
// and an abbreviation. The plain 14 and 15 are the rows of pattern and set, so inserting a type
// row before them means changing both; the checks below stop the build otherwise.
#define VELMAR_COMP_ROWS                                                                      \
  {"str_var", 0, 0, TypeTvsubs, nullptr}, {"trpd_tbl", 0, 0, TypeTvtbl, nullptr},             \
      {"trpd_monitored", 0, 0, TypeTvmonitored, nullptr}, {"lst_elem", 0, 1, TypeList, "LE"}, \
      {"tbl_key", 0, 0, TypeTable, nullptr}, {"tbl_val", 1, 1, TypeTable, "TV"},              \
      {"tbl_dflt", 2, 0, TypeTable, nullptr}, {"pat_elem", 0, 0, 14, nullptr}, {              \
    "set_elem", 0, 0, 15, nullptr                                                             \
  }

// These constant copies exist because static_assert cannot read the writable tables. Their size
// comes from the rows, so the next check really counts them; an array declared with NumTypes would
// fill missing rows with zeros.
constexpr type_spec_row type_rows[] = {VELMAR_TYPE_ROWS};
constexpr comp_spec_row comp_rows[] = {VELMAR_COMP_ROWS};

static_assert(sizeof type_rows / sizeof type_rows[0] == NumTypes, "22 type rows");
static_assert(sizeof comp_rows / sizeof comp_rows[0] == NumComps, "9 component rows");

// Each type's components are consecutive rows that name it as their owner,
// at positions 0, 1, ...; together the types own every component once.
constexpr bool components_consistent() {
  int owned = 0;
  for (int t = 0; t < NumTypes; t++) {
    const type_spec_row &r = type_rows[t];
    // The range is checked before comp_rows is indexed. Table, for example, has three components
    // starting at row 4, so it covers rows 4 to 6, within the 9 rows.
    if (r.num_comps < 0 || r.first_comp < 0 || r.first_comp + r.num_comps > NumComps) return false;
    for (int i = 0; i < r.num_comps; i++) {
      const comp_spec_row &c = comp_rows[r.first_comp + i];
      // A row names a single owner, so passing this test also means that no two types claim the
      // same component row.
      if (c.aggr_type != t || c.position != i) return false;
    }
    owned += r.num_comps;
  }
  for (int c = 0; c < NumComps; c++) {
    int t = comp_rows[c].aggr_type;
    // The first loop does not look at a row that no type claims; this one rejects such a row when
    // its owner is out of range or has no components.
    if (t < 0 || t >= NumTypes || type_rows[t].num_comps == 0) return false;
  }
  // With no row claimed twice, a sum of 9 proves that none is left out: one each for tvsubs,
  // tvtbl, tvmonitored, list, pattern and set, and three for table.
  return owned == NumComps;
}
static_assert(components_consistent(), "components consecutive, owned and positioned");

// Keyword-variable types carry a 22-character mask; no other type has one.
constexpr bool masks_consistent() {
  for (const type_spec_row &r : type_rows) {
    // Comparing the two truth values fails both a keyword type without a mask and a mask on
    // another type.
    if ((r.var_kind == 2) != (r.kywd_types != nullptr)) return false;
    // The length is tied to the number of type rows, so a new type means one more character in
    // each of the six masks.
    if (r.kywd_types && std::string_view(r.kywd_types).size() != NumTypes) return false;
  }
  return true;
}
static_assert(masks_consistent(), "22-character keyword masks on keyword types only");

// Variable components have an abbreviation, the others none.
constexpr bool abbrevs_consistent() {
  // lst_elem with "LE" and tbl_val with "TV" are the two rows that have both the flag and an
  // abbreviation.
  for (const comp_spec_row &c : comp_rows)
    if ((c.is_var == 1) != (c.abbrev != nullptr)) return false;
  return true;
}
static_assert(abbrevs_consistent(), "abbreviations of the variable components");

// The named rows are the rows of those names.
constexpr bool type_named(int row, std::string_view name) { return name == type_rows[row].name; }
constexpr bool comp_named(int row, std::string_view name) { return name == comp_rows[row].name; }
// Moving a row in the macro without changing its constant stops the build here.
static_assert(type_named(TypeString, "string") && type_named(TypeInteger, "integer") &&
                  type_named(TypeRecord, "record") && type_named(TypeProc, "proc") &&
                  type_named(TypeCoexpr, "coexpr") && type_named(TypeTvsubs, "tvsubs") &&
                  type_named(TypeTvtbl, "tvtbl") && type_named(TypeTvmonitored, "tvmonitored") &&
                  type_named(TypeNull, "null") && type_named(TypeCset, "cset") &&
                  type_named(TypeReal, "real") && type_named(TypeList, "list") &&
                  type_named(TypeTable, "table"),
              "type row constants");
static_assert(comp_named(CompTrpdTbl, "trpd_tbl") && comp_named(CompLstElem, "lst_elem") &&
                  comp_named(CompTblVal, "tbl_val") && comp_named(CompTblDflt, "tbl_dflt"),
              "component row constants");

}  // namespace

// Made from the same rows as the checked copies, so the checks hold for the initial contents.
// These tables are writable, and a change at run time is not checked.
type_spec_row type_spec[NumTypes] = {VELMAR_TYPE_ROWS};
comp_spec_row comp_spec[NumComps] = {VELMAR_COMP_ROWS};

#undef VELMAR_TYPE_ROWS
#undef VELMAR_COMP_ROWS

}  // namespace support
