// The printer of rtgen's C output, the frames, temporaries and references
// of a generated function, and the parameter locations.
#include "rtgen/cout.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "rtgen/cfile.h"
#include "rtgen/pp.h"
#include "rtgen/pptok.h"
#include "rtgen/rlex.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtgen.h"
#include "rtgen/symtab.h"
#include "rtgen/tree.h"
#include "support/rttypes.h"

namespace rtgen {

// Counts the newlines the printer writes. Text that carries its own newline has to be counted by
// the caller, as put_tend_frame does with ++out_line, or later tokens are synchronised to the
// wrong line.
int out_line = 0;
// Compared by pointer in sync_line and put_line_dir, so two equal names at different addresses
// count as different sources.
const char *out_fname = nullptr;
bool nl_pending = false;
bool sync_off = false;
func_state fs;
op_state cur_op;

namespace {

// Formatted text of any length (names are not bounded).
void vput(int ind, const char *fmt, va_list ap) {
  char buf[256];
  // The first vsnprintf uses up ap, so the copy is kept for a second pass. Text of up to 255
  // characters fits buf with its terminator; 256 or more goes through the string.
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
    va_end(again);
    put_text(buf, ind);
    return;
  }
  // A negative n, a formatting error, gives an empty string, yet put_text still runs and a pending
  // newline is still written.
  std::string big(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  vsnprintf(big.data(), big.size() + 1, fmt, again);
  va_end(again);
  put_text(big.c_str(), ind);
}

}  // namespace

void printer_reset() {
  out_line = 0;
  out_fname = nullptr;
  nl_pending = false;
  sync_off = false;
}

// The one place that turns nl_pending into a real newline, so a line break and its indent are held
// back until there is text to follow. When no newline is pending, ind has no effect.
void put_text(const char *text, int ind) {
  if (nl_pending) {
    fputc('\n', c_out);
    ++out_line;
    for (int i = 0; i < ind; i++) fputc(' ', c_out);
    nl_pending = false;
  }
  fputs(text, c_out);
}

void put_textf(int ind, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vput(ind, fmt, ap);
  va_end(ap);
}

void put_line(const char *text, int ind) {
  nl_pending = true;
  put_text(text, ind);
}

void put_linef(int ind, const char *fmt, ...) {
  nl_pending = true;
  va_list ap;
  va_start(ap, fmt);
  vput(ind, fmt, ap);
  va_end(ap);
}

void put_literal(const pp_token *t, int ind) {
  // The synchronisation comes first because it may write newlines or a #line, which must stand
  // before the token. With sync_off on, a pending newline is not written here; it waits for the
  // next put_text.
  if (!sync_off) sync_line(t->fname, t->line, t->flags, ind);
  switch (t->kind) {
    case PpStr: fprintf(c_out, "\"%s\"", t->text); break;
    case PpLStr: fprintf(c_out, "L\"%s\"", t->text); break;
    case PpChar: fprintf(c_out, "'%s'", t->text); break;
    case PpLChar: fprintf(c_out, "L'%s'", t->text); break;
    default: fputs(t->text, c_out);
  }
}

void put_line_dir(int line, const char *fname) {
  if (pp_line_directives) {
    fputc('\n', c_out);
    // The second newline ends the line in progress and leaves a blank one; at out_line 0 there is
    // no such line to end.
    if (out_line != 0) fputc('\n', c_out);
    fprintf(c_out, "#line %d \"", line == 1 ? 1 : line - 1);
    for (const char *s = fname ? fname : ""; *s; s++) {
      if (*s == '"' || *s == '\\') fputc('\\', c_out);
      fputc(*s, c_out);
    }
    fputs(line == 1 ? "\"" : "\"\n", c_out);
    out_line = line == 1 ? 0 : line - 1;
  } else {
    bool same = fname == out_fname;
    if (out_line == 0 || (out_line >= line && same)) {
      // The source is noted here too: else the next token of a new file
      // would break its line.
      out_line = line;
      out_fname = fname;
      return;
    }
    // Without directives the numbers need not match exactly: a jump shows as one blank line, and
    // the direct successor in the same source gets no blank line.
    if (!(line == out_line + 1 && same)) fputc('\n', c_out);
    out_line = line - 1;
  }
  nl_pending = true;
  out_fname = fname;
}

// Brings the output to the source line of a token. Tokens without TokExact have no position to
// keep, so they only release a pending newline.
void sync_line(const char *fname, int line, int flags, int ind) {
  if (!(flags & TokExact)) {
    if (nl_pending) put_text("", ind);
    return;
  }
  if (fname != out_fname) {
    put_line_dir(line, fname);
    if (nl_pending) put_text("", ind);
    return;
  }
  int c = out_line;
  // Gaps of up to two lines are padded with newlines, larger gaps and steps back take
  // put_line_dir. A pending newline with line == c also counts as a step back, since writing it
  // would move the output to c + 1.
  if (line < c || line > c + 2 || (nl_pending && line == c)) {
    put_line_dir(line, fname);
    if (nl_pending) put_text("", ind);
    return;
  }
  if (line == c) return;
  nl_pending = true;
  while (out_line < line - 1) {
    fputc('\n', c_out);
    ++out_line;
  }
  put_text("", ind);
}

// ---- the operation as the parser reads it

void op_begin(int kind, const pp_token *symbol, const pp_token *name) {
  cur_op.kind = kind;
  cur_op.name = intern(name->text, strlen(name->text));
  cur_op.symbol = symbol ? intern(symbol->text, strlen(symbol->text)) : nullptr;
  cur_op.compiler = !rt.interp;
}

void note_result_seq(long min, long max, int resumable) {
  cur_op.min_result = min;
  cur_op.max_result = max;
  cur_op.resumable = resumable;
}

// Counts the buffers that put_buf_decls declares. put_cnv later hands them out one by one through
// next_sbuf and next_cbuf, so the counts must cover the conversions written.
void note_tmp_buffer(bool cset) {
  if (cset)
    fs.n_cbuf++;
  else
    fs.n_sbuf++;
}

// ---- frames and temporaries

namespace {

// The parameters from the first to the last.
std::vector<sym_entry *> params_in_order(sym_entry *params) {
  std::vector<sym_entry *> v;
  for (sym_entry *e = params; e; e = e->param_prev) v.insert(v.begin(), e);
  return v;
}

// The mask drops the variable-part bit and the 0x100 bit, so a dereferenced variable part also
// counts.
bool is_deref(const sym_entry *p) { return (p->kind & ~DeclVarArgs & 0xff) == DeclDeref; }

// Parameter locations and their modified flags, by parameter number.
std::vector<loc_pair> plocs;

}  // namespace

void put_buf_decls(sym_entry *params) {
  if (fs.n_sbuf > 0) put_linef(3, "char r_sbuf[%d][MaxCvtLen];", fs.n_sbuf);
  if (fs.n_cbuf > 0) put_linef(3, "struct b_cset r_cbuf[%d];", fs.n_cbuf);
  std::vector<tended_info> tl = tended_list();
  // One more than the highest slot in use, whatever the order of the list. put_cvar_decls goes on
  // numbering from here, so this has to be set before it is called.
  fs.tend_slots = tl.empty() ? 0 : tl.front().slot + 1;
  for (const tended_info &ti : tl)
    if (ti.slot + 1 > fs.tend_slots) fs.tend_slots = ti.slot + 1;
  put_cvar_decls(params);
}

void put_cvar_decls(sym_entry *params) {
  std::vector<sym_entry *> ps = params_in_order(params);
  for (size_t i = 0; i < ps.size(); i++) {
    sym_entry *p = ps[i];
    // Two neighbours with the same number are one argument seen both undereferenced and
    // dereferenced. Outside the compiler's library only the dereferenced one of such a pair needs
    // a slot, as r_args has room for a single form; the others get -1 and stay in r_args. For
    // numbers 0, 1, 1 that is one slot.
    bool pair = (i > 0 && ps[i - 1]->value == p->value) ||
                (i + 1 < ps.size() && ps[i + 1]->value == p->value);
    if (cur_op.compiler || (pair && is_deref(p)))
      p->slot = fs.tend_slots++;
    else
      p->slot = -1;
  }
  for (sym_entry *p : ps) {
    // Bits 4 and 8 match the locations 4 and 8 in put_param, which refers to these same variables.
    if (p->cnv_flags & 4) put_linef(3, "C_integer r_i%d;", p->value);
    if (p->cnv_flags & 8) put_linef(3, "double r_d%d;", p->value);
  }
}

void put_tend_frame(int n) {
  put_line("CURTSTATE_AND_CE();", 3);
  put_line("struct {", 3);
  put_line("struct tend_desc *previous;", 6);
  put_line("int num;", 6);
  put_linef(6, "struct descrip d[%d];", n);
  put_line("} r_tend;\n", 3);
  // Accounts for the newline inside the text just written.
  ++out_line;
}

void put_tend_init() {
  for (const tended_info &ti : tended_list()) {
    const char *f = fs.frame;
    switch (ti.kind) {
      case DeclTendDesc:
        if (ti.init) {
          put_linef(3, "%s.d[%d] = ", f, ti.slot);
          put_stmt(ti.init, 6, false);
          put_text(";", 6);
        } else {
          put_linef(3, "%s.d[%d].dword = D_Null;", f, ti.slot);
        }
        break;
      case DeclTendStr:
        if (ti.init) {
          // The descriptor gets a plain qualifier's dword before the pointer, so it has a defined
          // form while the initialiser is evaluated.
          put_linef(3, "%s.d[%d].dword = 0;", f, ti.slot);
          put_linef(3, "%s.d[%d].vword.sptr = ", f, ti.slot);
          put_stmt(ti.init, 6, false);
          put_text(";", 6);
        } else {
          put_linef(3, "%s.d[%d] = emptystr;", f, ti.slot);
        }
        break;
      default:
        if (ti.init) {
          put_linef(3, "%s.d[%d].dword = F_Ptr | F_Nqual;", f, ti.slot);
          put_linef(3, "%s.d[%d].vword.bptr = (union block *)", f, ti.slot);
          put_stmt(ti.init, 6, false);
          put_text(";", 6);
        } else {
          put_linef(3, "%s.d[%d] = nullptr;", f, ti.slot);
        }
    }
  }
}

// Arguments are numbered from r_args[0] here, while put_arg_ref adds one for parameters left in
// r_args.
void put_arg_tend_init(sym_entry *p) {
  if (is_deref(p))
    put_linef(6, "deref(&r_args[%d], &%s.d[%d]);", p->value, fs.frame, p->slot);
  else
    put_linef(6, "%s.d[%d] = r_args[%d];", fs.frame, p->slot, p->value);
}

// Writes the frame and the code that fills and links it. Parameters are stored by slot, so each
// fixed one needs a slot, which put_cvar_decls gives when cur_op.compiler is set.
void put_tend_decls(sym_entry *params) {
  put_buf_decls(params);
  int n = fs.tend_slots;
  bool var = params && (params->kind & DeclVarArgs);
  sym_entry *vp = var ? params : nullptr;  // the variable part
  if (var) {
    int p = vp->value;
    fs.heap_frame = true;
    put_tend_frame(n + 2);
    fs.ret_flags |= RetFlagError;
    put_line("struct tend_desc *r_tendp;", 3);
    put_line("int r_n;\n", 3);
    ++out_line;
    // The frame on the stack has n + 2 descriptors and the call needs n - 1 + (r_nargs - p). With
    // n = 3 and p = 1, four arguments need 5 and just fit; a fifth moves the frame to the heap.
    put_linef(3, "if (r_nargs <= %d)", p + 3);
    put_line("r_tendp = (struct tend_desc *)&r_tend;", 6);
    put_line("else {", 3);
    put_line("r_tendp = (struct tend_desc *)malloc((msize)(sizeof(struct tend_desc)", 6);
    put_line("", 9);
    // One descriptor fewer than num counts, so struct tend_desc itself must supply one. With n =
    // 3, p = 1 and six arguments, num is 7 and 6 are added.
    put_textf(9, "+ (r_nargs + %d) * sizeof(struct descrip)));", n - 2 - p);
    put_line("if (r_tendp == NULL) {", 6);
    put_line("err_msg(305, NULL);", 9);
    put_line("return A_Resume;", 9);
    put_line("}", 9);
    put_line("}", 6);
    // From here on references go through the pointer, so the same text serves the stack and the
    // heap frame.
    fs.frame = "(*r_tendp)";
  } else {
    fs.heap_frame = false;
    if (n != 0) put_tend_frame(n);
    fs.frame = "r_tend";
  }
  put_tend_init();
  std::vector<sym_entry *> rest;
  for (sym_entry *e = var ? vp : params; e; e = e->param_prev) rest.push_back(e);  // last to first
  size_t i = 0;
  if (var) {
    // The first variable argument, r_n equal to the number of the part, lands in d[n - 1], the
    // last slot given out, and the rest follow it.
    put_linef(3, "for (r_n = %d; r_n < r_nargs; ++r_n)", vp->value);
    if (is_deref(vp))
      put_linef(6, "deref(&r_args[r_n], &%s.d[r_n + %d]);", fs.frame, n - 1 - vp->value);
    else
      put_linef(6, "%s.d[r_n + %d] = r_args[r_n];", fs.frame, n - 1 - vp->value);
    i = 1;
  }
  while (i < rest.size()) {
    sym_entry *p = rest[i];
    // The entries of a pair depend on the same argument, so one test of r_nargs covers both; a
    // missing argument makes both null.
    sym_entry *nb = i + 1 < rest.size() && rest[i + 1]->value == p->value ? rest[i + 1] : nullptr;
    put_linef(3, "if (r_nargs > %d) {", p->value);
    put_arg_tend_init(p);
    if (nb) put_arg_tend_init(nb);
    put_line("} else {", 3);
    put_linef(6, "%s.d[%d] = nulldesc;", fs.frame, p->slot);
    if (nb) put_linef(6, "%s.d[%d] = nulldesc;", fs.frame, nb->slot);
    put_line("}", 6);
    i += nb ? 2 : 1;
  }
  // The frame is linked into tend only after its descriptors are filled and num is set, so the
  // chain does not lead to unset descriptors.
  if (n != 0 || var) {
    if (fs.heap_frame)
      put_linef(3, "%s.num = %d + Max(r_nargs - %d, 0);", fs.frame, n - 1, vp->value);
    else
      put_linef(3, "%s.num = %d;", fs.frame, n);
    put_linef(3, "%s.previous = tend;", fs.frame);
    put_linef(3, "tend = (struct tend_desc *)&%s;", fs.frame);
  }
  if (var) fs.tend_slots = n + 2;
}

// The link is read out of the frame before the frame is freed. A frame is freed only when r_tendp
// was moved off r_tend.
void put_tend_restore(int ind) {
  put_linef(ind, "tend = %s.previous;", fs.frame);
  if (fs.heap_frame) {
    put_line("if (r_tendp != (struct tend_desc *)&r_tend)", ind);
    put_line("free((pointer)r_tendp);", 2 * ind);
  }
}

// Writes the exit used for failure and errors. Restoring takes several statements, so braces are
// added unless the caller already stands inside a block; otherwise an enclosing if would guard
// only the first.
void put_return(int ind, bool in_block) {
  const char *ret = fs.ret_conv == RetSignal ? "return A_Resume;" : "return;";
  if (fs.tend_slots > 0) {
    if (!in_block) put_text("{", ind);
    put_tend_restore(ind);
    put_line(ret, ind);
    if (!in_block) put_line("}", ind);
  } else {
    put_line(ret, ind);
  }
}

// ---- references

void put_arg_ref(sym_entry *e, const char *struct_name, const char *suffix, int ind) {
  if (struct_name) put_textf(ind, "(*(struct %s**)&", struct_name);
  if (e->kind & 0x100)
    put_textf(ind, "(*%s)", e->name);
  else if (e->slot < 0)
    put_textf(ind, "r_args[%d]", e->value + 1);
  else
    put_textf(ind, "%s.d[%d]", fs.frame, e->slot);
  put_text(suffix, ind);
  if (struct_name) put_text(")", ind);
}

namespace {

void put_param(tree_node *n, sym_entry *p, int ind) {
  int loc = is_deref(p) ? param_loc(p) : 1;
  switch (loc) {
    case 1: put_arg_ref(p, nullptr, "", ind); break;
    case 3: put_arg_ref(p, nullptr, ".vword.sptr", ind); break;
    case 4: put_textf(ind, "r_i%d", p->value); break;
    case 8: put_textf(ind, "r_d%d", p->value); break;
    // Reached by 0, the cleared state, and by mixtures from loc_merge: 1 on one path and 4 on
    // another give 5, so no single C reference is right.
    default: fatal_tok2(n->tok, "Conflicting conversions for: ", p->name);
  }
}

}  // namespace

void put_cnv_target(tree_node *n, int ind) {
  if (!sync_off && n->tok)
    sync_line(n->tok->fname, n->tok->line, n->tok->flags, ind);
  else if (nl_pending)
    put_text("", ind);
  sym_entry *e = n->sym;
  int k = e->kind & ~0x100;
  switch (k) {
    case DeclTendDesc: put_arg_ref(e, nullptr, "", ind); break;
    case DeclTendStr: put_arg_ref(e, nullptr, ".vword.sptr", ind); break;
    case DeclTendBlk: put_arg_ref(e, e->struct_name, ".vword.bptr", ind); break;
    case DeclOrdinary:
      if (e->kind & 0x100)
        put_textf(ind, "(*%s)", e->name);
      else
        put_text(e->name, ind);
      break;
    // op_params is the last parameter, whose number is that of the first variable argument: number
    // 2 with r_nargs 5 gives 3.
    case DeclVarArgCnt: put_textf(ind, "(r_nargs - %d)", op_params ? op_params->value : 0); break;
    case DeclResult: put_text(fs.result, ind); break;
    case DeclLabel: put_text(e->name, ind); break;
    case DeclUnderef:
    case DeclDeref: put_param(n, e, ind); break;
    // The variable part is referred to by the address of its first descriptor, so it can be
    // indexed.
    case DeclUnderef + DeclVarArgs:
    case DeclDeref + DeclVarArgs:
      if (e->slot < 0)
        put_textf(ind, "(&r_args[%d])", e->value + 1);
      else
        put_textf(ind, "(&%s.d[%d])", fs.frame, e->slot);
      break;
    default: break;
  }
}

const char *type_cap_name(int code, const pp_token *t) {
  // These two codes are negative, so they must be tested before the range check returns null for
  // them.
  if (code == TcEmpty) fatal_tok(t, "it is meaningless to assert a type of empty_type");
  if (code == TcAnyValue) fatal_tok(t, "it is useless to assert a type of any_value");
  if (code < 0 || code == support::TypeString || code >= support::NumTypes) return nullptr;
  return support::type_spec[code].cap_name;
}

// The result lies in a static buffer that the next call overwrites, so a caller that keeps it must
// copy it. by_address tells whether the default value is passed by address, and may be null.
const char *cnv_routine_name(int code, bool with_default, bool *by_address) {
  static char buf[16];
  const char *suffix = "";
  bool addr = false;
  switch (code) {
    case TcCInt: suffix = "c_int"; break;
    case TcCDbl: suffix = "c_dbl"; break;
    case TcCStr: suffix = "c_str"; break;
    case TcExactInt: suffix = "eint"; break;
    case TcExactCInt: suffix = "ec_int"; break;
    case TcTmpStr: suffix = "tstr", addr = true; break;
    case TcTmpCset: suffix = "tcset", addr = true; break;
    case support::TypeCset: suffix = "cset", addr = true; break;
    case support::TypeInteger: suffix = "int"; break;
    case support::TypeReal: suffix = "real"; break;
    case support::TypeString: suffix = "str", addr = true; break;
    default: break;
  }
  snprintf(buf, sizeof buf, "%s%s", with_default ? "def_" : "cnv_", suffix);
  if (by_address) *by_address = addr;
  return buf;
}

// Lets put_binary report that control does not come back from the call. A callee that is not a
// plain name counts as returning.
bool no_return_call(tree_node *callee) {
  if (callee == nullptr || callee->tok == nullptr) return false;
  if (callee->kind != NLeaf && callee->kind != NSymbol) return false;
  const char *s = callee->tok->text;
  return strcmp(s, "c_exit") == 0 || strcmp(s, "fatalerr") == 0 || strcmp(s, "syserr") == 0;
}

int type_designator_code(const tree_node *n) {
  if (n == nullptr || n->tok == nullptr) return TcNone;
  const char *s = n->tok->text;
  // An exact designator is C_integer or, for any other word, integer.
  if (n->kind == NExact) return strcmp(s, "C_integer") == 0 ? TcExactCInt : TcExactInt;
  static const struct {
    const char *name;
    int code;
  } words[] = {{"any_value", TcAnyValue}, {"empty_type", TcEmpty}, {"variable", TcVariable},
               {"C_integer", TcCInt},     {"C_double", TcCDbl},    {"C_string", TcCStr},
               {"tmp_string", TcTmpStr},  {"tmp_cset", TcTmpCset}};
  for (const auto &w : words)
    if (strcmp(s, w.name) == 0) return w.code;
  // The index of the row is the code itself. The special codes are negative, so code >= 0 is
  // enough to tell a row.
  for (int i = 0; i < support::NumTypes; i++)
    if (strcmp(s, support::type_spec[i].name) == 0) return i;
  return TcNone;
}

// ---- parameter locations

void params_begin() {
  // With no parameters hi stays -1 and the table is empty; the accessors below then fall back to
  // the descriptor and to unmodified.
  int hi = -1;
  for (sym_entry *e = op_params; e; e = e->param_prev)
    if (e->value > hi) hi = e->value;
  plocs.assign(hi + 1, loc_pair{1, 0});
}

int param_loc(const sym_entry *p) {
  if (p->value < 0 || static_cast<size_t>(p->value) >= plocs.size()) return 1;
  return plocs[p->value].loc;
}

void set_param_loc(const sym_entry *p, int loc) {
  if (p->value < 0 || static_cast<size_t>(p->value) >= plocs.size()) return;
  plocs[p->value].loc = loc;
  plocs[p->value].mod = 1;
}

int param_mod(const sym_entry *p) {
  if (p->value < 0 || static_cast<size_t>(p->value) >= plocs.size()) return 0;
  return plocs[p->value].mod;
}

void set_param_mod(const sym_entry *p, int mod) {
  if (p->value < 0 || static_cast<size_t>(p->value) >= plocs.size()) return;
  plocs[p->value].mod = mod;
}

// Returns zeros, not the current locations: it is the starting value for loc_merge, and loc_save
// fills it where a copy is wanted.
loc_array loc_snapshot() {
  if (plocs.empty()) return loc_array();
  return loc_array(plocs.size(), loc_pair{0, 0});
}

void loc_save(loc_array &a) {
  if (a.size() == plocs.size()) a = plocs;
}

// An array of another size belongs to other parameters and is ignored.
void loc_restore(const loc_array &a) {
  if (a.size() == plocs.size()) plocs = a;
}

// The values are bits to be joined over paths: equal locations stay as they are, while 4 and 8
// become 12, which put_param rejects.
void loc_merge(loc_array &a) {
  if (a.size() != plocs.size()) return;
  for (size_t i = 0; i < a.size(); i++) {
    a[i].loc |= plocs[i].loc;
    a[i].mod |= plocs[i].mod;
  }
}

// Zero adds nothing in loc_merge, so a path cleared this way leaves the joined locations alone.
void loc_clear() {
  for (loc_pair &l : plocs) l = loc_pair{0, 0};
}

}  // namespace rtgen
