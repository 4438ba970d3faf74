// The database's place in the run while rtgen keeps no database: nothing is
// read or written, and the objects are those of the C files of this run.
#include "rtgen/rtdb.h"

#include "rtgen/pptok.h"
#include "rtgen/rtgen.h"

namespace rtgen {

void read_rtdb(const char *) {}

void write_rtdb(const char *) {}

std::vector<std::string> collect_objects() {
  std::vector<std::string> objs;
  for (const std::string &c : rt.cfiles) objs.push_back(c.substr(0, c.size() - 2) + ".o");
  return objs;
}

void dep_reset(const char *) {}

void dep_add(const char *, const char *) {}

void set_result_seq(long, long, int) {}

void begin_function_impl(pp_token *name) { tok_free(name); }

void begin_keyword_impl(pp_token *name) { tok_free(name); }

void begin_operator_impl(pp_token *symbol, pp_token *name) {
  tok_free(symbol);
  tok_free(name);
}

}  // namespace rtgen
