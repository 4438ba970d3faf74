// The verbose report (-v): the states with their items and actions, the
// conflicts, the rules never reduced and the totals, after the grammar
// listing that the reader wrote.
#pragma once
#include "prsgen/context.h"

namespace prsgen {

// Writes the report after the grammar listing; does nothing without -v.
void write_verbose_report(context &ctx);

}  // namespace prsgen
