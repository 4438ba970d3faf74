// Conversions between values and to the plain machine values of C code, the
// string-to-number parser, the text forms of numbers and csets, and position
// normalisation.
//
// Every conversion answers 1 when it converted and 0 when not; none raises
// an error. Storage exhaustion inside a conversion is fatal (fatalerr with
// the pending error): a conversion never turns a full region into failure.
// The monitored ones (cnv_cset, cnv_int, cnv_real, cnv_str, cnv_tcset,
// cnv_tstr) are called through the program's routine slots.
#pragma once
#include <cstdint>

#include "vm/values/blocks.h"

extern "C" {

constexpr int MaxCvtLen = 257;

int cnv_c_dbl(dptr src, double *out);
int cnv_c_int(dptr src, int64_t *out);
int cnv_c_str(dptr src, dptr dst);
int cnv_cset(dptr src, dptr dst);
int cnv_ec_int(dptr src, int64_t *out);
int cnv_eint(dptr src, dptr dst);
int cnv_int(dptr src, dptr dst);
int cnv_real(dptr src, dptr dst);
int cnv_str(dptr src, dptr dst);
int cnv_tcset(b_cset *buf, dptr src, dptr dst);
int cnv_tstr(char *buf, dptr src, dptr dst);

// 1 integer, 2 large integer, 3 real (value in *out), RC_NOCNV not a number.
int parse_number(dptr src, vword_u *out);

int scalar_to_chars(char *buf, dptr src, dptr dst);
void int_to_chars(int64_t i, dptr dst, char *buf);
void real_to_chars(double x, dptr dst, char *buf);
void cset_to_chars(const b_cset *cs, dptr dst, char *buf);

// Event-reporting twins of the monitored conversions: E_CnvAttempt (the
// source) and E_CnvTarget (a descriptor of the target type) before, then
// E_CnvAlready (the source had the target type already), E_CnvDone (the
// result) or E_CnvFail (the source, not converted).
int ev_cnv_cset(dptr src, dptr dst);
int ev_cnv_int(dptr src, dptr dst);
int ev_cnv_real(dptr src, dptr dst);
int ev_cnv_str(dptr src, dptr dst);
int ev_cnv_tcset(b_cset *buf, dptr src, dptr dst);
int ev_cnv_tstr(char *buf, dptr src, dptr dst);

word norm_pos(word i, word n);
int set_to_list(dptr src, dptr dst);
double desc_real_value(dptr src);

int def_c_dbl(dptr src, double dflt, double *out);
int def_c_int(dptr src, int64_t dflt, int64_t *out);
int def_c_str(dptr src, const char *dflt, dptr dst);
int def_cset(dptr src, b_cset *dflt, dptr dst);
int def_ec_int(dptr src, int64_t dflt, int64_t *out);
int def_eint(dptr src, int64_t dflt, dptr dst);
int def_int(dptr src, int64_t dflt, dptr dst);
int def_real(dptr src, double dflt, dptr dst);
int def_str(dptr src, dptr dflt, dptr dst);
int def_tcset(b_cset *buf, dptr src, b_cset *dflt, dptr dst);
int def_tstr(char *buf, dptr src, dptr dflt, dptr dst);

}  // extern "C"
