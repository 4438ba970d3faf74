// The operations the interpreter calls directly: the field reference, the
// record constructor, the start and end of string scanning, and the
// limitation check.
#include <cstring>

#include "vm/services/opprocs.h"
#include "vm/services/runner.h"
#include "vm/services/upcalls.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/rtentry.h"
#include "vm/values/stackframes.h"
#include "vm/values/tend.h"

namespace {

inline void do_deref(dptr d) {
  if (is_var(*d)) rt().deref(d, d);
}

bool same_name(const descrip &a, const descrip &b) {
  return str_len(a) == str_len(b) &&
         memcmp(str_loc(a), str_loc(b), static_cast<size_t>(str_len(a))) == 0;
}

// The position of the field called name in ctor's record type, or -1.
word field_by_name(b_proc *ctor, const descrip &name) {
  for (word k = 0; k < ctor->param_count; k++)
    if (same_name(ctor->local_names[k], name)) return k;
  return -1;
}

// The position of field n in record type r through the program's tables,
// or -1 when the type has no such field.
word field_by_table(program_state *p, word n, word r) {
  word nrec = *reinterpret_cast<word *>(p->records);
  if (n < 0 || r < 1 || r > nrec) return -1;
  if (n >= loaded_field_count(p)) return -1;
  word rowbytes = (nrec + 7) / 8;
  unsigned char *bm = reinterpret_cast<unsigned char *>(p->bm);
  if (!(bm[n * rowbytes + (r - 1) / 8] & (0x80 >> ((r - 1) % 8)))) return -1;
  word index;
  switch (p->fo_width) {
    case 1: index = p->focp[n]; break;
    case 2: index = static_cast<uint16_t>(p->fosp[n]); break;
    default: index = static_cast<uint32_t>(p->fo[n]); break;
  }
  word at = index + r - 1;
  word entries =
      (reinterpret_cast<char *>(p->fnames) - reinterpret_cast<char *>(p->ftabp)) / p->ftab_width;
  if (at < 0 || at >= entries) return -1;
  word k;
  switch (p->ftab_width) {
    case 1:
      k = p->ftabcp[at];
      k = k == 0xff ? -1 : k;
      break;
    case 2:
      k = static_cast<uint16_t>(p->ftabsp[at]);
      k = k == 0xffff ? -1 : k;
      break;
    default:
      k = static_cast<uint32_t>(p->ftabp[at]);
      k = k == 0xffffffffLL ? -1 : k;
      break;
  }
  return k;
}

// The name of field number n (negative: a name no record declares).
const descrip *field_name(program_state *p, word n) {
  if (n < 0) return p->efnames + n;
  return p->fnames + n;
}

// 1 when ctor is a record constructor of p's image (its records section),
// whose record number p's field tables know.
bool own_ctor(program_state *p, const b_proc *ctor) {
  const char *c = reinterpret_cast<const char *>(ctor);
  return c >= p->records && c < reinterpret_cast<const char *>(p->fo);
}

// The position of field n in a record of type ctor, by name or by table.
// A record type of another program (one program handed a record to
// another) is searched by name.
word find_field(program_state *p, b_proc *ctor, word n) {
  if (n < 0 || ctor->static_count == -1 || !own_ctor(p, ctor))
    return field_by_name(ctor, *field_name(p, n));
  return field_by_table(p, n, ctor->static_count);
}

// The program whose code the running co-expression executes: the running
// program, except in a procedure that another program handed to it.
program_state *code_program(program_state *p) {
  const char *ipc = reinterpret_cast<const char *>(cur_coexpr()->ipc);
  if (ipc >= p->code && ipc < p->ecode) [[likely]]
    return p;
  program_state *o = program_of_code(ipc);
  return o ? o : p;
}

}  // namespace

extern "C" {

int fieldref(int, dptr argp) {
  threadstate *ts = cur_tstate();
  program_state *prog = cur_program;
  program_state *p = code_program(prog);  // whose field numbers the code holds
  ts->field_argp = argp;
  do_deref(&argp[1]);
  if (argp[1].dword != D_Record) return rt_raise(107, &argp[1]);
  b_record *rec = &argp[1].vword.bptr->record;
  b_proc *ctor = rec->recdesc;
  word n = argp[2].vword.integr;
  word nf = p->efnames - p->fnames;
  if (n >= nf || n < -nf) return rt_raise(207, &argp[1]);
  word k = find_field(p, ctor, n);
  if (k < 0) {
    if (ctor->local_count != -3) return rt_raise(207, &argp[1]);
    if (ctor->param_count < 2 || rec->fields[1].dword != D_Record) return rt_raise(107, &argp[1]);
    if (n < 0) return rt_raise(207, &argp[1]);
    b_record *methods = &rec->fields[1].vword.bptr->record;
    word j = find_field(p, methods->recdesc, n);
    if (j < 0) return rt_raise(207, &argp[1]);
    descrip m = methods->fields[j];
    if (m.dword == D_Record) {
      if (method_binding_ctor == nullptr) return rt_raise(207, &argp[1]);
      b_record *b = rt().alcrecd(2, method_binding_ctor);
      if (b == nullptr) return rt_raise(0, nullptr);
      rec = &argp[1].vword.bptr->record;
      b->fields[0] = argp[1];
      b->fields[1] = rec->fields[1].vword.bptr->record.fields[j];
      argp[0] = mk_blk(D_Record, reinterpret_cast<union block *>(b));
      return A_Continue;
    }
    // Only a procedure value is marked as a method reference.
    if (m.dword == D_Proc) m.dword |= 0x40;
    argp[0] = m;
    const descrip &f0 = ctor->local_names[0];
    if (str_len(f0) == 3 && memcmp(str_loc(f0), "__s", 3) == 0) argp[1] = rec->fields[0];
    ts->field_argp = argp + 1;
    return A_Continue;
  }
  if (ev_wanted(prog, E_Rsub)) ev_report(prog, E_Rsub, &argp[1]);
  if (ev_wanted(prog, E_Rfield)) ev_report_int(prog, E_Rfield, k + 1);
  argp[0] = mk_blkvar(argp[1].vword.bptr, static_cast<uword>(2 * k + 6));
  return A_Continue;
}

int mkrec(int nargs, dptr argp) {
  b_proc *ctor = &argp[0].vword.bptr->proc;
  word f = ctor->param_count;
  word m = nargs < f ? nargs : f;
  for (word i = 1; i <= m; i++) do_deref(&argp[i]);
  b_record *r = rt().alcrecd(static_cast<int32_t>(f), ctor);
  if (r == nullptr) return rt_raise(0, nullptr);
  for (word i = 0; i < f; i++) r->fields[i] = i < m ? argp[i + 1] : nulldesc;
  argp[0] = mk_blk(D_Record, reinterpret_cast<union block *>(r));
  rt_report(E_Rcreate, &argp[0]);
  return A_Continue;
}

int bscan(int, dptr argp) {
  threadstate *ts = cur_tstate();
  do_deref(&argp[0]);
  if (!rt().cnv_str(&argp[0], &argp[0])) return rt_raise(103, &argp[0]);
  rt_report(E_ScanBegin, &argp[0]);
  ts->k_subject = argp[0];
  ts->k_pos.vword.integr = 1;
  proc_frame *pf = pframe(ts->c->pfp);
  if (pf && pf->scan_env == nullptr) pf->scan_env = &argp[1];
  argp[0] = mk_var(&argp[1]);
  int a = rt_suspend(argp, G_Csusp);
  ts = cur_tstate();
  rt_report(a == A_Resume ? E_ScanFail : E_ScanEnd, &argp[1]);
  if (pframe(ts->c->pfp) != pf) return a;
  ts->k_subject = argp[1];
  ts->k_pos.vword.integr = argp[2].vword.integr;
  if (pf && pf->scan_env == &argp[1]) pf->scan_env = nullptr;
  return a;
}

int escan(int, dptr argp) {
  threadstate *ts = cur_tstate();
  descrip t = argp[0];
  argp[0] = argp[1];
  argp[1] = t;
  dptr sv = argp[1].vword.descptr;
  descrip s = ts->k_subject;
  ts->k_subject = sv[0];
  sv[0] = s;
  word pv = ts->k_pos.vword.integr;
  ts->k_pos.vword.integr = sv[1].vword.integr;
  sv[1].vword.integr = pv;
  proc_frame *pf = pframe(ts->c->pfp);
  if (pf && pf->scan_env == sv) pf->scan_env = nullptr;
  rt_report(E_ScanSusp, &ts->k_subject);
  int a = rt_suspend(argp, G_Csusp);
  ts = cur_tstate();
  if (pframe(ts->c->pfp) != pf) return a;
  s = ts->k_subject;
  ts->k_subject = sv[0];
  sv[0] = s;
  if (a == A_Resume) rt_report(E_ScanResume, &ts->k_subject);
  pv = ts->k_pos.vword.integr;
  ts->k_pos.vword.integr = sv[1].vword.integr;
  sv[1].vword.integr = pv;
  if (pf && pf->scan_env == nullptr) pf->scan_env = sv;
  return a;
}

int limitchk(int, dptr argp) {
  do_deref(&argp[0]);
  int64_t i;
  if (argp[0].dword == D_Integer) {
    i = argp[0].vword.integr;
  } else if (!cnv_c_int(&argp[0], &i)) {
    return rt_raise(101, &argp[0]);
  }
  argp[0] = mk_int(i);
  if (i < 0) return rt_raise(205, &argp[0]);
  return i == 0 ? A_Resume : A_Continue;
}

}  // extern "C"
