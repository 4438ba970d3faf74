// The reset of a run's context (ccontext.h).
#include "compiler/driver/ccontext.h"

#include "support/alloc.h"

namespace tarkc {

void context::reset() {
  opt = options{};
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
