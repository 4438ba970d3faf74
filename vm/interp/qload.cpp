// Loading: the image is found, read whole, checked, copied into the code
// area and relocated. Nothing in the image is trusted: every section, name
// and block is checked against the image's size before it is used.
#include "vm/interp/qload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "qcode/codecheck.h"
#include "qcode/qreader.h"
#include "support/pathfind.h"
#include "vm/builtins/bitable.h"
#include "vm/interp/interp.h"
#include "vm/patterns/pattern.h"
#include "vm/services/coexpr.h"
#include "vm/values/errors.h"
#include "vm/values/gc.h"
#include "vm/values/mutexes.h"
#include "vm/values/region.h"
#include "vm/values/rtsupport.h"
#include "vm/values/vmexit.h"

extern "C" {

int version_check_only = 0;
}

namespace {

bool ends_with_ci(const char *s, const char *suffix) {
  size_t n = strlen(s), m = strlen(suffix);
  if (n < m) return false;
  for (size_t i = 0; i < m; i++)
    if (tolower(static_cast<unsigned char>(s[n - m + i])) !=
        tolower(static_cast<unsigned char>(suffix[i])))
      return false;
  return true;
}

// Opens a candidate name: directly when it has a directory part, else in
// the current directory or along PATH.
FILE *open_candidate(const char *name) {
  if (strchr(name, '/')) return fopen(name, "rb");
  char *path = static_cast<char *>(malloc(strlen(name) + 4096));
  if (!path) return nullptr;
  FILE *f = nullptr;
  if (support::pathFind(name, path, static_cast<int>(strlen(name) + 4096))) f = fopen(path, "rb");
  free(path);
  return f;
}

[[noreturn]] void damaged(const char *name) {
  startup_error(name, "bad qcode file: damaged header");
}

// The code checker over every procedure of p, relocated: each one's code
// runs from its entry to the next procedure's block (or the end of the
// code); its constants lie before its block.
void check_code(program_state *p, const char *name, word strings) {
  char *B = p->code;
  word code_end = p->ecode - B;
  std::vector<qcode::code_proc> procs;
  for (int32_t i = 0; i < p->n_globals; i++) {
    const descrip &g = p->globals[i];
    if (g.dword != D_Proc) continue;
    char *at = reinterpret_cast<char *>(g.vword.bptr);
    if (!in_code_area(p, at, 1)) continue;  // a built-in or a record constructor
    b_proc *b = &g.vword.bptr->proc;
    if (b->local_count < 0) continue;
    qcode::code_proc c;
    c.block = at - B;
    c.size = b->bsize;
    c.entry = reinterpret_cast<char *>(b->entry.icode) - B;
    c.nparams = b->param_count < 0 ? -b->param_count : b->param_count;
    c.nlocals = b->local_count;
    procs.push_back(c);
  }
  std::sort(procs.begin(), procs.end(),
            [](const qcode::code_proc &a, const qcode::code_proc &b) { return a.block < b.block; });
  qcode::code_limits lim;
  lim.nglobals = p->n_globals;
  lim.nstatics = p->n_statics;
  lim.nfields = loaded_field_count(p);
  lim.nunknown = (p->efnames - p->fnames) - lim.nfields;
  lim.strings = strings;
  qcode::code_checker ck(reinterpret_cast<const unsigned char *>(B), 0, code_end, lim);
  for (size_t k = 0; k < procs.size(); k++) {
    procs[k].end = k + 1 < procs.size() ? procs[k + 1].block : code_end;
    if (ck.check(procs[k]).fault != qcode::CK_OK)
      startup_error(name, "bad qcode file: damaged code");
  }
}

// The record count the records section starts with (0 when it has no room
// for one).
word record_count(program_state *p) {
  if (p->ecode + 8 <= reinterpret_cast<char *>(p->fo)) return *reinterpret_cast<word *>(p->records);
  return 0;
}

// A name {length, offset} that lies inside the strings, of ssize bytes.
bool name_in_strings(const descrip &d, word ssize) {
  word len = static_cast<word>(d.dword), off = d.vword.integr;
  return len >= 0 && off >= 0 && off <= ssize && len <= ssize - off;
}

// The sections' shapes: whole descriptors and aligned starts; the record
// count, the field tables' widths and the bit map inside their room; every
// file name a text that ends inside the strings.
void check_sections(program_state *p, const char *name) {
  char *B = p->code;
  word size = static_cast<word>(p->code_size);
  word ssize = size - (p->strcons - B);
  if ((reinterpret_cast<char *>(p->eglobals) - reinterpret_cast<char *>(p->globals)) % 16 ||
      (reinterpret_cast<char *>(p->estatics) - reinterpret_cast<char *>(p->statics)) % 16 ||
      (reinterpret_cast<char *>(p->egnames) - reinterpret_cast<char *>(p->gnames)) <
          16 * p->n_globals ||
      (reinterpret_cast<char *>(p->efnames) - reinterpret_cast<char *>(p->fnames)) % 16 ||
      (p->efilenms - p->filenms) % 16 || (p->elines - p->ilines) % 16)
    damaged(name);
  for (char *q : {reinterpret_cast<char *>(p->fnames), reinterpret_cast<char *>(p->globals),
                  reinterpret_cast<char *>(p->gnames), reinterpret_cast<char *>(p->statics),
                  p->filenms, p->ilines, p->records})
    if ((q - B) % 8) damaged(name);
  int fw = p->fo_width, tw = p->ftab_width;
  if (fw != 1 && fw != 2 && fw != 4) damaged(name);
  word nrec = record_count(p);
  word fcount = loaded_field_count(p);
  word nfnames = p->efnames - p->fnames;
  // The reader has placed the index and its entries before the field table;
  // the bit map's rows follow them (compared by division: no product can
  // overflow).
  word bm_room = reinterpret_cast<char *>(p->ftabp) - p->bm;
  if (nrec < 0 || nrec > size || fcount < 0 || fcount > nfnames ||
      (fw != 1 && fw != 2 && fw != 4) || (tw != 1 && tw != 2 && tw != 4) ||
      reinterpret_cast<char *>(p->fo) < p->records ||
      reinterpret_cast<char *>(p->fo) > reinterpret_cast<char *>(p->ftabp) || bm_room < 0 ||
      (fcount > 0 && (nrec + 7) / 8 > bm_room / fcount) || p->bm < reinterpret_cast<char *>(p->fo))
    damaged(name);
  for (char *e = p->filenms; e < p->efilenms; e += 16) {
    word off = *reinterpret_cast<word *>(e + 8);
    if (off < 0 || off >= ssize ||
        memchr(p->strcons + off, 0, static_cast<size_t>(ssize - off)) == nullptr)
      damaged(name);
  }
}

// The globals and what they name, before anything is relocated: every
// global null or a procedure; the names of the globals and the fields
// inside the strings; each block a procedure block of the image with its
// counts, names and entry in range. A procedure's block lies in the code
// and a record constructor's in the records section, and no two blocks
// share a byte: relocating one block (or a name section) never touches
// what another relocation reads. The statics are all null.
void check_globals(program_state *p, const char *name) {
  char *B = p->code;
  word size = static_cast<word>(p->code_size);
  word code_end = p->ecode - B;
  word ssize = size - (p->strcons - B);
  word nrec = record_count(p);
  word records_lo = p->records - B + 8, records_hi = reinterpret_cast<char *>(p->fo) - B;
  for (dptr g = p->gnames; g < p->gnames + p->n_globals; g++)
    if (!name_in_strings(*g, ssize)) damaged(name);
  std::vector<std::pair<word, word>> blocks;  // [start, end) of each block
  for (int32_t i = 0; i < p->n_globals; i++) {
    dptr g = p->globals + i;
    if (g->dword != D_Proc) {
      if (g->dword != D_Null) damaged(name);
      continue;
    }
    word pos = g->vword.integr;
    if (pos < 0) continue;  // a built-in, bound by name
    if (pos % 8 || pos > size - 72) damaged(name);
    b_proc *b = reinterpret_cast<b_proc *>(B + pos);
    if (b->title != T_Proc) damaged(name);
    word nnames;
    bool ctor = b->local_count == -2 || b->local_count == -3;
    if (ctor) {
      nnames = b->param_count;
      if (nnames < 0 || b->static_count < 1 || b->static_count > nrec) damaged(name);
    } else {
      if (b->local_count < 0 || b->local_count > size || b->static_count < 0 ||
          b->static_count > size || b->param_count < -size || b->param_count > size)
        damaged(name);
      nnames = b->local_count + (b->param_count < 0 ? -b->param_count : b->param_count) +
               b->static_count;
      if (b->first_static < 0 || b->first_static > p->n_statics - b->static_count) damaged(name);
    }
    if (nnames < 0 || nnames > (size - pos - 72) / 16 || b->bsize != 72 + 16 * nnames)
      damaged(name);
    word end = pos + b->bsize;
    if (ctor ? pos < records_lo || end > records_hi : end > code_end) damaged(name);
    if (!name_in_strings(b->proc_name, ssize)) damaged(name);
    for (word k = 0; k < nnames; k++)
      if (!name_in_strings(b->local_names[k], ssize)) damaged(name);
    if (!ctor) {
      word entry = b->entry.ptr ? reinterpret_cast<word>(b->entry.ptr) : 0;
      if (entry < 0 || entry % 4 || entry >= code_end) damaged(name);
    }
    blocks.emplace_back(pos, end);
  }
  std::sort(blocks.begin(), blocks.end());
  for (size_t k = 1; k < blocks.size(); k++)
    if (blocks[k].first < blocks[k - 1].second) damaged(name);
  for (dptr f = p->fnames; f < p->efnames; f++)
    if (!name_in_strings(*f, ssize)) damaged(name);
  for (dptr s = p->statics; s < p->estatics; s++)
    if (s->dword != D_Null) damaged(name);
}

// Offsets to addresses, after check_globals: the names of the globals, the
// blocks and the fields point into the strings, procedure entries into the
// code, constructors at mkrec; built-ins are bound by name (null when this
// build has none of that name).
void relocate(program_state *p) {
  char *B = p->code;
  auto reloc_name = [p](dptr d) { d->vword.sptr = p->strcons + d->vword.integr; };
  for (dptr g = p->gnames; g < p->gnames + p->n_globals; g++) reloc_name(g);
  for (int32_t i = 0; i < p->n_globals; i++) {
    dptr g = p->globals + i;
    if (g->dword != D_Proc) continue;
    word pos = g->vword.integr;
    if (pos < 0) {
      b_proc *b = find_builtin(str_loc(p->gnames[i]), str_len(p->gnames[i]), 0);
      if (b)
        g->vword.bptr = reinterpret_cast<union block *>(b);
      else
        *g = nulldesc;
      continue;
    }
    b_proc *b = reinterpret_cast<b_proc *>(B + pos);
    word nnames = (b->bsize - 72) / 16;
    reloc_name(&b->proc_name);
    for (word k = 0; k < nnames; k++) reloc_name(&b->local_names[k]);
    if (b->local_count == -2 || b->local_count == -3) {
      b->entry.ptr = reinterpret_cast<void *>(mkrec);
    } else {
      word entry = b->entry.ptr ? reinterpret_cast<word>(b->entry.ptr) : 0;
      b->entry.icode = reinterpret_cast<word *>(B + entry);
    }
    g->vword.bptr = reinterpret_cast<union block *>(b);
  }
  for (dptr f = p->fnames; f < p->efnames; f++) reloc_name(f);
}

}  // namespace

extern "C" {

int open_qcode(const char *name, qcode_file *qf) {
  if (name == nullptr || *name == 0) startup_error(nullptr, "No interpreter file supplied");
  FILE *f = nullptr;
  if (ends_with_ci(name, ".exe")) {
    f = open_candidate(name);
  } else {
    size_t n = strlen(name);
    if (n + 5 > 1024) startup_error(name, "qcode file name too long");
    char cand[1030];
    const char *exts[] = {".exe", ".bat", ".cmd", ""};
    for (const char *e : exts) {
      if (*e && strcmp(e, ".exe") != 0 && ends_with_ci(name, e)) continue;
      snprintf(cand, sizeof cand, "%s%s", name, e);
      f = open_candidate(cand);
      if (f) break;
    }
  }
  if (f == nullptr) return 0;

  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    startup_error(name, "can't read interpreter file header");
  }
  size_t len = static_cast<size_t>(st.st_size);
  unsigned char *buf = static_cast<unsigned char *>(malloc(len ? len : 1));
  if (buf == nullptr || fread(buf, 1, len, f) != len) {
    fclose(f);
    free(buf);
    startup_error(name, "can't read interpreter file header");
  }
  fclose(f);

  int64_t sent = qcode::find_sentinel(buf, len);
  if (sent < 0) startup_error(name, "can't read interpreter file header");
  size_t at = 0;
  qcode::qread_result r = qcode::check_prefix(buf, len, sent, &at);
  if (r.status) startup_error(name, r.message.c_str());
  if (len - at < qcode::qcode_header_size)
    startup_error(name, "can't read interpreter file header");
  qcode::header_decode(buf + at, &qf->h);
  size_t body_at = at + qcode::qcode_header_size;
  r = qcode::check_header(qf->h, buf + at, len - body_at, name);
  if (r.status == qcode::QR_VERSION) {
    fputs(r.report.c_str(), stderr);
    if (version_check_only) exit(-1);
    startup_error(name, r.message.c_str());
  }
  if (version_check_only) exit(0);
  if (r.status) startup_error(name, r.message.c_str());
  qf->buf = buf;
  qf->len = len;
  qf->body_at = body_at;
  return 1;
}

void read_code(const char *name, qcode_file *qf, program_state *p) {
  int64_t size = qf->h.image_size;
  if (qf->h.compressed == 'Z') {
    std::vector<unsigned char> body;
    qcode::qread_result r =
        qcode::inflate_body(qf->buf + qf->body_at, qf->len - qf->body_at, size, &body);
    if (r.status) {
      fputs(r.report.c_str(), stderr);
      free(qf->buf);
      qf->buf = nullptr;
      startup_error(name, p == root_program ? "bad qcode file" : "can't read interpreter code");
    }
    memcpy(p->code, body.data(), static_cast<size_t>(size));
  } else {
    memcpy(p->code, qf->buf + qf->body_at, static_cast<size_t>(size));
  }
  free(qf->buf);
  qf->buf = nullptr;
}

void set_sections(program_state *p, const qcode::qcode_header &h) {
  char *B = p->code;
  p->code_size = static_cast<uword>(h.image_size);
  p->ecode = B + h.records_off;
  p->records = B + h.records_off;
  p->ftabp = reinterpret_cast<int32_t *>(B + h.field_table_off);
  p->ftabcp = reinterpret_cast<unsigned char *>(B + h.field_table_off);
  p->ftabsp = reinterpret_cast<int16_t *>(B + h.field_table_off);
  p->ftab_width = static_cast<int16_t>(h.field_table_width);
  p->fo_width = static_cast<int16_t>(h.field_index_width);
  p->fo = reinterpret_cast<int32_t *>(B + h.field_index_off);
  p->focp = reinterpret_cast<unsigned char *>(B + h.field_index_off);
  p->fosp = reinterpret_cast<int16_t *>(B + h.field_index_off);
  p->bm = B + h.field_index_off + h.field_count * h.field_index_width;
  p->fnames = reinterpret_cast<dptr>(B + h.field_names_off);
  p->efnames = reinterpret_cast<dptr>(B + h.globals_off);
  p->globals = reinterpret_cast<dptr>(B + h.globals_off);
  p->eglobals = reinterpret_cast<dptr>(B + h.global_names_off);
  p->gnames = reinterpret_cast<dptr>(B + h.global_names_off);
  p->egnames = reinterpret_cast<dptr>(B + h.statics_off);
  p->statics = reinterpret_cast<dptr>(B + h.statics_off);
  p->estatics = reinterpret_cast<dptr>(B + h.file_table_off);
  p->n_globals = static_cast<int32_t>((h.global_names_off - h.globals_off) / 16);
  p->n_statics = static_cast<int32_t>((h.file_table_off - h.statics_off) / 16);
  p->strcons = B + h.strings_off;
  p->filenms = B + h.file_table_off;
  p->efilenms = B + h.line_table_off;
  p->ilines = B + h.line_table_off;
  p->elines = B + h.strings_off;
  p->current_line_ptr = nullptr;  // the line cursor: no entry found yet
}

// Both from the section pointers, so that each program answers for itself:
// the bit map follows the field index's field-count entries, and the
// strings run to the end of the image.
word loaded_field_count(program_state *p) {
  if (p->fo_width <= 0) return 0;
  return (p->bm - reinterpret_cast<char *>(p->fo)) / p->fo_width;
}

word strings_size(program_state *p) {
  return static_cast<word>(p->code_size) - (p->strcons - p->code);
}

int in_code_area(program_state *p, const char *at, word n) {
  // In integers: a wild address forms no pointer beyond the code.
  uintptr_t a = reinterpret_cast<uintptr_t>(at), lo = reinterpret_cast<uintptr_t>(p->code),
            hi = reinterpret_cast<uintptr_t>(p->ecode);
  return a >= lo && a <= hi && n >= 0 && static_cast<uword>(n) <= hi - a ? 1 : 0;
}

void relocate_program(program_state *p, const char *name) {
  program_state *saved = cur_program;
  cur_program = p;
  check_sections(p, name);  // the sections' shapes and tables
  check_globals(p, name);   // the globals, their blocks and all names
  relocate(p);              // offsets to addresses, built-ins bound
  check_code(p, name, static_cast<word>(p->code_size) - (p->strcons - p->code));  // every procedure
  cur_program = saved;
}

// --- Programs added by load() -------------------------------------------------------

namespace {

constexpr uintptr_t align16(uintptr_t x) { return (x + 15) & ~uintptr_t(15); }

// The loaded programs' bootstrap, in words of 32 bits: no-op, invoke with
// its operand 1 on the next 8-byte boundary, coret, efail; then the
// failure point: cofail, and an absolute goto whose operand (again on an
// 8-byte boundary) is the cofail's address. Built once, by the first load,
// before any loaded program can run it, and never written again.
constexpr int BootCofail = 6;
struct loaded_boot {
  alignas(8) uint32_t w[10];
  loaded_boot() {
    w[0] = support::Op_noop;
    w[1] = support::Op_invoke;
    word one = 1;
    memcpy(&w[2], &one, sizeof one);
    w[4] = support::Op_coret;
    w[5] = support::Op_efail;
    w[BootCofail] = support::Op_cofail;
    w[7] = support::Op_agoto;
    word at = static_cast<word>(reinterpret_cast<uintptr_t>(&w[BootCofail]));
    memcpy(&w[8], &at, sizeof at);
  }
};

loaded_boot &boot() {
  static loaded_boot b;  // made once, under the language's guard for statics
  return b;
}

heap_region *region_header(word capacity) {
  auto *r = static_cast<heap_region *>(calloc(1, sizeof(heap_region)));
  if (r) r->capacity = static_cast<uword>(capacity < MinRegion ? MinRegion : capacity);
  return r;
}

}  // namespace

const uint32_t *loaded_bootstrap() { return boot().w; }
const uint32_t *loaded_bootstrap_fail() { return &boot().w[BootCofail]; }

b_coexpr *new_program_state(word codesize, word stacksize, word strsize, word blksize) {
  if (codesize < 0 || stacksize < 0) return nullptr;
  // The code area and the stack start on 16-byte boundaries.
  word code_room = static_cast<word>(align16(static_cast<uintptr_t>(codesize))) + 16;
  word stack_room = static_cast<word>(align16(static_cast<uintptr_t>(stacksize))) + 16;
  heap_region *sr = region_header(strsize), *br = region_header(blksize);
  if (sr == nullptr || br == nullptr) {
    free(sr);
    free(br);
    return nullptr;
  }
  b_coexpr *c = coexpr_block_new(code_room, stack_room);
  if (c == nullptr) {
    free(sr);
    free(br);
    return nullptr;
  }
  program_state *p = c->program;
  threadstate *t = p->own_tstate;
  char *code = reinterpret_cast<char *>(align16(reinterpret_cast<uintptr_t>(t + 1)));
  word *stack = reinterpret_cast<word *>(align16(reinterpret_cast<uintptr_t>(code + codesize)));

  init_program_state(p);
  p->routines.interp = interp;
  patterns_install(p);
  p->code = code;
  p->code_size = static_cast<uword>(codesize);
  reset_threadstate(t);
  t->c = c;
  t->stackfirst = stack;
  t->stacklast = stack + (stacksize / 8) / 2;
  c->stack_base = t->stackfirst;
  c->boundary = t->stacklast;
  c->sp = c->stack_base - 1;
  p->last_start_time = 0;
  p->k_main = mk_blk(D_Coexpr, reinterpret_cast<union block *>(c));
  p->start_time = cpu_millis();
  p->mainhead = c;
  p->rec_ctor_cap = 0;
  p->rec_ctors = nullptr;
  p->dead_strtotal = p->dead_blktotal = 0;
  p->colltot = p->collstat = p->collstr = p->collblk = 0;
  // The program's own regions, current for its own thread state.
  p->stringregion = sr;
  p->blockregion = br;
  region_init(0, p);
  t->str_region = sr;
  t->blk_region = br;
  // On the program list from here on (right after the started program), so
  // that a collection keeps the new program's block.
  p->next = root_program->next;
  __atomic_store_n(&root_program->next, p, __ATOMIC_RELEASE);
  // Its native stack: an area like an ordinary co-expression's, whose
  // guard page stops a runaway C stack.
  if (coexpr_native_area(c) != RC_OK) return nullptr;
  return c;
}

b_coexpr *load_program(const char *name, dptr in, dptr out, dptr err, word blksize, word strsize,
                       word stacksize) {
  qcode_file qf{};
  if (!open_qcode(name, &qf)) return nullptr;
  b_coexpr *mc = new_program_state(static_cast<word>(qf.h.image_size), stacksize, strsize, blksize);
  if (mc == nullptr) {
    free(qf.buf);
    fputs("can't malloc new qcode region\n", stderr);
    c_exit(1);
  }
  program_state *p = mc->program;
  threadstate *t = p->own_tstate;
  t->k_current = mk_blk(D_Coexpr, reinterpret_cast<union block *>(mc));
  // &progname: the name as given, kept as long as the program (outside the
  // regions).
  size_t n = strlen(name);
  char *pn = static_cast<char *>(malloc(n + 1));
  if (pn == nullptr) {
    free(qf.buf);
    fputs("can't malloc new qcode region\n", stderr);
    c_exit(1);
  }
  memcpy(pn, name, n + 1);
  p->kywd_prog = mk_str(pn, static_cast<word>(n));
  p->kywd_trc = mk_int(qf.h.initial_trace);
  set_sections(p, qf.h);
  p->k_errout = err->vword.bptr->file;
  p->k_input = in->vword.bptr->file;
  p->k_output = out->vword.bptr->file;
  read_code(name, &qf, p);
  relocate_program(p, name);
  return mc;
}

void loaded_main_prepare(b_coexpr *mc, dptr args) {
  program_state *p = mc->program;
  threadstate *t = p->own_tstate;
  mc->ipc = reinterpret_cast<word *>(const_cast<uint32_t *>(loaded_bootstrap()));
  mc->gfp = mc->pfp = nullptr;
  mc->ilevel = 0;
  // The bottom expression frame: main's failure, and every resumption after
  // its return, reach the cofail.
  expr_frame *f = eframe(mc->stack_base);
  f->on_fail = reinterpret_cast<char *>(const_cast<uint32_t *>(loaded_bootstrap_fail()));
  f->efp = nullptr;
  f->gfp = nullptr;
  f->ilevel = 1;  // the first activation of the interpreter on this co-expression
  mc->efp = frame_words(f);
  mc->sp = frame_end(f) - 1;
  if (p->n_globals < 1 || p->globals[0].dword != D_Proc) fatalerr(117, nullptr);
  auto push = [mc](const descrip &d) {
    mc->sp[1] = static_cast<word>(d.dword);
    mc->sp[2] = d.vword.integr;
    mc->sp += 2;
  };
  push(p->globals[0]);
  push(*args);
  mc->saved_argp = nullptr;
  t->glbl_argp = nullptr;
}

program_state *find_program(const void *a) {
  const char *x = static_cast<const char *>(a);
  program_state *found = nullptr;
  if (threads_used) mutex_lock(MtxCoexprChain);
  for (b_coexpr *c = coexpr_chain; c; c = c->next) {
    program_state *p = c->program;
    if (p && p->code && x >= p->code && x < p->strcons) {
      found = p;
      break;
    }
  }
  if (threads_used) mutex_unlock(MtxCoexprChain);
  // Main co-expressions are on no chain: a program with no other
  // co-expression is found through the program list.
  if (found == nullptr) {
    found = program_of_code(a);
    if (found && x >= found->strcons) found = nullptr;
  }
  return found;
}

}  // extern "C"
