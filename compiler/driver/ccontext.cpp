// The reset of a run's context (ccontext.h).
#include "compiler/driver/ccontext.h"

#include "support/alloc.h"
#include "translator/tfront.h"

namespace tarkc {

void context::reset() {
  translator::reset_error_count();
  opt = options{};
  sw = switches{};
  drv = driver_state{};
  sym = symbol_tables{};
  front = front_state{};
  ca_reset(*this);  // frees the analysis's lists
  opt.c_opts = support::salloc("");
  limits = inference_limits{};
  hooks = pass_hooks{};
  link.libs = nullptr;
  link.libs_tail = &link.libs;
  link.c_name.clear();
  link.h_name.clear();
  out = program_output{};
}

}  // namespace tarkc
