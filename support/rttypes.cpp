// The run-time type and component tables.
#include "support/rttypes.h"

namespace support {

type_spec_row type_spec[NumTypes] = {
    {"string", 0, 0, 5, nullptr, 0, 0, "s", "String"},
    {"integer", 0, 0, 0, nullptr, 0, 0, "i", "Integer"},
    {"record", 0, 0, 1, nullptr, 0, 0, "R", "Record"},
    {"proc", 0, 0, 1, nullptr, 0, 0, "proc", "Proc"},
    {"coexpr", 0, 0, 1, nullptr, 0, 0, "C", "Coexpr"},
    {"tvsubs", 1, 3, 5, nullptr, 1, 0, "sstv", "Tvsubs"},
    {"tvtbl", 1, 3, 1, nullptr, 1, 1, "tetv", "Tvtbl"},
    {"tvmonitored", 1, 3, 1, nullptr, 1, 2, "monitoredtv", "Tvmonitored"},
    {"null", 0, 0, 0, nullptr, 0, 0, "n", "Null"},
    {"cset", 0, 0, 1, nullptr, 0, 0, "c", "Cset"},
    {"real", 0, 0, 1, nullptr, 0, 0, "r", "Real"},
    {"list", 1, 0, 1, nullptr, 1, 3, "L", "List"},
    {"table", 1, 0, 1, nullptr, 3, 4, "T", "Table"},
    {"file", 0, 0, 1, nullptr, 0, 0, "f", "File"},
    {"pattern", 1, 0, 1, nullptr, 1, 7, "p", "Pattern"},
    {"set", 1, 0, 1, nullptr, 1, 8, "S", "Set"},
    {"kywdint", 0, 2, 2, ".i....................", 0, 0, "kywdint", "Kywdint"},
    {"kywdsubj", 0, 2, 2, "s.....................", 0, 0, "kywdsubj", "Kywdsubj"},
    {"kywdpos", 0, 2, 2, ".i....................", 0, 0, "kywdpos", "Kywdpos"},
    {"kywdevent", 0, 2, 2, "siRpC...ncrLTfpS......", 0, 0, "kywdevent", "Kywdevent"},
    {"kywdwin", 0, 2, 2, "........n....f........", 0, 0, "kywdwin", "Kywdwin"},
    {"kywdstr", 0, 2, 2, "s.....................", 0, 0, "kywdstr", "Kywdstr"},
};

comp_spec_row comp_spec[NumComps] = {
    {"str_var", 0, 0, TypeTvsubs, nullptr},      {"trpd_tbl", 0, 0, TypeTvtbl, nullptr},
    {"trpd_monitored", 0, 0, TypeTvmonitored, nullptr},
    {"lst_elem", 0, 1, TypeList, "LE"},          {"tbl_key", 0, 0, TypeTable, nullptr},
    {"tbl_val", 1, 1, TypeTable, "TV"},          {"tbl_dflt", 2, 0, TypeTable, nullptr},
    {"pat_elem", 0, 0, 14, nullptr},             {"set_elem", 0, 0, 15, nullptr},
};

}  // namespace support
