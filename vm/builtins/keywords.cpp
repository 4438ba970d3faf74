// The keyword routines built so far; every other keyword slot holds the
// routine of empty slots.
#include "support/keytab.h"
#include "vm/builtins/bitable.h"
#include "vm/builtins/routines.h"
#include "vm/interp/pstate.h"
#include "vm/interp/vmexit.h"

namespace {

int kw_err(dptr) { err(); }

int kw_null(dptr a) {
  a[0] = nulldesc;
  return A_Continue;
}
int kw_fail(dptr) { return A_Resume; }
int kw_pos(dptr a) {
  a[0] = mk_blk(D_Kywdpos, nullptr);
  a[0].vword.descptr = &cur_tstate()->k_pos;
  return A_Continue;
}
int kw_subject(dptr a) {
  a[0] = mk_blk(D_Kywdsubj, nullptr);
  a[0].vword.descptr = &cur_tstate()->k_subject;
  return A_Continue;
}
int kw_error(dptr a) {
  a[0] = mk_blk(D_Kywdint, nullptr);
  a[0].vword.descptr = &cur_program->kywd_err;
  return A_Continue;
}
int kw_trace(dptr a) {
  a[0] = mk_blk(D_Kywdint, nullptr);
  a[0].vword.descptr = &cur_program->kywd_trc;
  return A_Continue;
}
int kw_dump(dptr a) {
  a[0] = mk_blk(D_Kywdint, nullptr);
  a[0].vword.descptr = &k_dump;
  return A_Continue;
}
int kw_level(dptr a) {
  a[0] = mk_int(cur_tstate()->k_level);
  return A_Continue;
}
int kw_errornumber(dptr a) {
  threadstate *ts = cur_tstate();
  if (ts->k_errornumber <= 0) return A_Resume;
  a[0] = mk_int(ts->k_errornumber);
  return A_Continue;
}
int kw_errortext(dptr a) {
  threadstate *ts = cur_tstate();
  if (ts->k_errornumber <= 0) return A_Resume;
  a[0] = ts->k_errortext;
  return A_Continue;
}
int kw_progname(dptr a) {
  a[0] = mk_blk(D_Kywdstr, nullptr);
  a[0].vword.descptr = &cur_program->kywd_prog;
  return A_Continue;
}
int kw_output(dptr a) {
  a[0] = mk_blk(D_File, reinterpret_cast<union block *>(&cur_program->k_output));
  return A_Continue;
}
int kw_errout(dptr a) {
  a[0] = mk_blk(D_File, reinterpret_cast<union block *>(&cur_program->k_errout));
  return A_Continue;
}
int kw_input(dptr a) {
  a[0] = mk_blk(D_File, reinterpret_cast<union block *>(&cur_program->k_input));
  return A_Continue;
}

}  // namespace

extern "C" void install_keywords() {
  for (op_routine &r : kw_routines) r = kw_err;
  kw_routines[43] = kw_null;
  kw_routines[24] = kw_fail;
  kw_routines[48] = kw_pos;
  kw_routines[60] = kw_subject;
  kw_routines[16] = kw_error;
  kw_routines[62] = kw_trace;
  kw_routines[33] = kw_level;
  kw_routines[13] = kw_dump;
  kw_routines[17] = kw_errornumber;
  kw_routines[18] = kw_errortext;
  kw_routines[49] = kw_progname;
  kw_routines[44] = kw_output;
  kw_routines[20] = kw_errout;
  kw_routines[28] = kw_input;
}
