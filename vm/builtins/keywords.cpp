// The keyword routines built so far (listed in keywords.def); every other
// keyword slot holds the routine of empty slots.
#include "support/keytab.h"
#include "vm/builtins/bitable.h"
#include "vm/builtins/routines.h"
#include "vm/values/pstate.h"
#include "vm/values/vmexit.h"

extern "C" {

// Answers keyword references by filling a[0] and returning A_Continue, or A_Resume to fail.
// Keywords that stand for a cell get a descriptor whose dword gives the keyword kind and whose
// vword points at the live cell, so no value is copied out. The cells live in the current thread
// state, in the current program or, for k_dump, outside both.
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
// Zero means that no error is recorded, which is also the state f_errorclear leaves, so the
// keyword fails rather than giving 0.
int kw_errornumber(dptr a) {
  threadstate *ts = cur_tstate();
  if (ts->k_errornumber == 0) return A_Resume;
  a[0] = mk_int(ts->k_errornumber);
  return A_Continue;
}
// The text of the recorded error or system error; null when there is none.
int kw_errortext(dptr a) {
  threadstate *ts = cur_tstate();
  bool recorded =
      ts->k_errornumber != 0 || (is_integer(ts->k_errno) && ts->k_errno.vword.integr != 0);
  a[0] = recorded && is_qual(ts->k_errortext) ? ts->k_errortext : nulldesc;
  return A_Continue;
}
int kw_progname(dptr a) {
  a[0] = mk_blk(D_Kywdstr, nullptr);
  a[0].vword.descptr = &cur_program->kywd_prog;
  return A_Continue;
}
// The file block is part of the program state, so its address is handed out directly and nothing
// is allocated.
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

}  // extern "C"
