// ODBC connections as file values: the connect and disconnect steps that
// open and close use. The SQL built-ins are in fodbc.cpp.
#pragma once
#include <string>

#include "vm/values/blocks.h"

namespace vmio {

struct odbc_conn;

// Connects to the data source: the new connection, linked into the chain
// that the exit clean-up disconnects, or null with &errornumber and
// &errortext set.
odbc_conn *odbc_connect(const char *dsn, const std::string *table, const std::string &user,
                        const std::string &password);
// The row count the driver reports for the statement of ODBC file f (-1
// when it cannot tell); false when f is no open ODBC file.
bool odbc_row_count(const b_fileblk *f, word *n);
// Disconnects and frees c: 0, or -1 with &errornumber set (c stays linked).
int odbc_disconnect(odbc_conn *c);

}  // namespace vmio
