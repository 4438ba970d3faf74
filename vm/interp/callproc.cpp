// Calling a Velmar value from C: the pattern matcher's deferred calls and
// the signal handlers go through invoke_procedure_value, which runs a short
// instruction sequence of its own on the running co-expression.
#include <cstring>
#include <cstdlib>

#include "support/optable.h"
#include "vm/interp/interp.h"
#include "vm/values/coblock.h"
#include "vm/values/pstate.h"
#include "vm/values/vmexit.h"

namespace {

// The sequence for n arguments, in 32-bit units, operands on 8-byte
// boundaries (no-ops fill the gaps):
//   amark F; pushdesc -(n+1); pushdesc i-n (i = 0..n-1); invoke n; eret;
//   cret; F: cfail
// The mark's frame keeps the pushed value and arguments below it, each
// pushdesc copies one of them above it, and the absolute mark needs no
// rewriting, so each call owns its buffer and a nested call (a deferred
// call inside a deferred call, a handler run meanwhile) never disturbs an
// outer one.
constexpr size_t call_code_units(word n) { return size_t(18 + 4 * n); }

void fill_call_code(uint32_t *c, word n) {
  using namespace support;
  auto put_op = [&](size_t unit, uint32_t op) {
    c[unit] = Op_noop;
    c[unit + 1] = op;
  };
  auto put_word = [&](size_t unit, word w) { std::memcpy(c + unit, &w, sizeof w); };
  size_t fail_unit = size_t(16 + 4 * n);
  put_op(0, Op_amark);
  put_word(2, reinterpret_cast<word>(c + fail_unit));
  put_op(4, Op_pushdesc);
  put_word(6, -(n + 1));
  for (word i = 0; i < n; i++) {
    put_op(size_t(8 + 4 * i), Op_pushdesc);
    put_word(size_t(10 + 4 * i), i - n);
  }
  put_op(size_t(8 + 4 * n), Op_invoke);
  put_word(size_t(10 + 4 * n), n);
  c[12 + 4 * n] = Op_eret;
  c[13 + 4 * n] = Op_noop;
  c[14 + 4 * n] = Op_cret;
  c[15 + 4 * n] = Op_noop;
  c[fail_unit] = Op_cfail;
  c[fail_unit + 1] = Op_noop;
}

}  // namespace

extern "C" dptr invoke_procedure_value(dptr proc, dptr args, int n) {
  if (n < 0) return nullptr;
  threadstate *ts = cur_tstate();
  b_coexpr *ce = ts->c;
  word *saved_sp = ce->sp;
  word *saved_ipc = ce->ipc;

  // Small calls use a buffer on the C stack, larger ones their own from the
  // general heap (a plain pointer: nothing that owns a resource lives across
  // the activation).
  alignas(8) uint32_t local[call_code_units(6)];
  uint32_t *code = local;
  void *big = nullptr;
  if (call_code_units(n) > sizeof local / sizeof local[0]) {
    big = malloc(((call_code_units(n) + 1) / 2) * sizeof(uint64_t));
    if (big == nullptr) fatalerr(305, nullptr);
    code = static_cast<uint32_t *>(big);
  }
  fill_call_code(code, n);

  // The value and its arguments, then the sequence's own frame and copies.
  if (ce->boundary - ce->sp < 2 * (word(n) + 1) + 2) stack_overflow();
  dptr top = reinterpret_cast<dptr>(ce->sp + 1);
  top[0] = *proc;
  for (int i = 0; i < n; i++) top[i + 1] = args[i];
  ce->sp += 2 * (word(n) + 1);
  ce->ipc = reinterpret_cast<word *>(code);

  int rc = rt().interp(0, nullptr);
  dptr result = (rc == 1 || rc == 13) ? nullptr : reinterpret_cast<dptr>(ce->sp - 1);
  ce->sp = saved_sp;
  ce->ipc = saved_ipc;
  free(big);
  return result;
}
