// Introspection built-ins: the names of globals, locals, statics and
// parameters, variables by name at a call level, the name of a variable,
// argument information, display, and keywords as another co-expression
// sees them.
#include <cstdio>
#include <cstring>

#include "vm/builtins/kwshared.h"
#include "vm/builtins/routines.h"
#include "vm/services/frames.h"
#include "vm/values/blocks.h"
#include "vm/values/coblock.h"
#include "vm/values/cnv.h"
#include "vm/values/deref.h"
#include "vm/values/errors.h"
#include "vm/values/region.h"
#include "vm/values/rtentry.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/stackframes.h"
#include "vm/values/tend.h"

namespace {

word nparams(const b_proc *b) { return b->param_count < 0 ? -b->param_count : b->param_count; }

b_coexpr *as_coexpr(const descrip &d) { return reinterpret_cast<b_coexpr *>(d.vword.bptr); }

// A view of a co-expression's procedure frames: the frame and the argument
// area of its running procedure. The running co-expression is read from the
// live registers, every other one from what it saved.
struct frame_view {
  proc_frame *pf;
  dptr argp;
};

frame_view view_of(b_coexpr *c) {
  threadstate *ts = cur_tstate();
  if (c == ts->c) return {pframe(c->pfp), ts->glbl_argp};
  return {pframe(c->pfp), c->saved_argp};
}

// A co-expression that runs on another thread is read with the world
// stopped.
struct world_stop {
  bool stopped = false;
  explicit world_stop(b_coexpr *c) {
    if (c != cur_tstate()->c && (c->flags & CoThread) && threads_used && vm_seams.thread_control) {
      vm_seams.thread_control(TC_Stop);
      stopped = true;
    }
  }
  ~world_stop() {
    if (stopped) vm_seams.thread_control(TC_Restart);
  }
};

// Moves the view n levels up; false when a level is missing. Frames that
// are not the interpreter's (a program compiled to C) are walked through
// their seam; their argument pointer is null when they have no parameters.
bool climb(frame_view *v, int64_t n) {
  if (vm_seams.frame_of) {
    if (v->pf == nullptr) return false;
    for (int64_t k = 0; k < n; k++) {
      frame_facts ff;
      vm_seams.frame_of(reinterpret_cast<word *>(v->pf), v->argp, &ff);
      v->pf = pframe(ff.caller);
      v->argp = ff.caller_argp;
      if (v->pf == nullptr) return false;
    }
    return true;
  }
  if (v->pf == nullptr || v->argp == nullptr) return false;
  for (int64_t k = 0; k < n; k++) {
    dptr up = v->pf->argp;
    v->pf = v->pf->pfp;
    v->argp = up;
    if (v->pf == nullptr || v->argp == nullptr) return false;
  }
  return true;
}

// The Velmar procedure of the frame that the view shows, or null.
b_proc *proc_of(const frame_view &v) {
  if (vm_seams.frame_of) {
    if (v.pf == nullptr) return nullptr;
    frame_facts ff;
    vm_seams.frame_of(reinterpret_cast<word *>(v.pf), v.argp, &ff);
    return ff.proc;
  }
  dptr argp = v.argp;
  if (argp == nullptr) return nullptr;
  if ((argp[0].dword & ~uword(0x40)) != D_Proc || argp[0].vword.bptr == nullptr) return nullptr;
  b_proc *b = &argp[0].vword.bptr->proc;
  return b->local_count >= 0 ? b : nullptr;
}

// Suspends names [from, from + n) of b's name list. Procedure blocks are
// static, so b stays put across the suspensions.
int gen_names(dptr a, b_proc *b, word from, word n) {
  for (word k = 0; k < n; k++) {
    a[0] = b->local_names[from + k];
    int rc = rt_suspend(a, G_Fsusp);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

enum class names_kind { locals, statics, params };

int gen_kind(dptr a, b_proc *b, names_kind kind) {
  word np = nparams(b);
  switch (kind) {
    case names_kind::locals:
      if (b->local_count < 1) return A_Resume;
      return gen_names(a, b, np, b->local_count);
    case names_kind::statics: return gen_names(a, b, np + b->local_count, b->static_count);
    case names_kind::params:
      if (b->local_count == -1) return A_Resume;
      return gen_names(a, b, 0, np);
  }
  return A_Resume;
}

// localnames, staticnames and paramnames: a procedure's names directly,
// else those of the procedure at level a[2] of a co-expression.
int names_of(dptr a, names_kind kind) {
  if (is_type(a[1], T_Proc)) {
    b_proc *b = &a[1].vword.bptr->proc;
    if (kind == names_kind::statics && b->local_count < 0) return rt_raise(118, &a[1]);
    return gen_kind(a, b, kind);
  }
  b_coexpr *c;
  if (is_null(a[1])) {
    if (kind == names_kind::params) {
      if (!is_type(cur_program->k_main, T_Coexpr)) return A_Resume;
      c = as_coexpr(cur_program->k_main);
    } else {
      c = cur_tstate()->c;
    }
  } else if (is_type(a[1], T_Coexpr)) {
    c = as_coexpr(a[1]);
  } else {
    return rt_raise(118, &a[1]);
  }
  int64_t level;
  if (!def_c_int(&a[2], 0, &level)) return rt_raise(101, &a[2]);
  if (level < 0) return rt_raise(205, &a[2]);
  b_proc *b = nullptr;
  {
    world_stop stop(c);
    frame_view v = view_of(c);
    if (climb(&v, level)) b = proc_of(v);
  }
  if (b == nullptr) return A_Resume;
  return gen_kind(a, b, kind);
}

}  // namespace

extern "C" int proc_at_level(dptr a) {
  int64_t level;
  if (!def_c_int(&a[2], 1, &level)) return rt_raise(101, &a[2]);
  if (level < 0) return A_Resume;
  b_coexpr *c = as_coexpr(a[1]);
  b_proc *b = nullptr;
  {
    world_stop stop(c);
    frame_view v = view_of(c);
    if (climb(&v, level)) b = proc_of(v);
  }
  if (b == nullptr) return A_Resume;
  a[0] = mk_blk(D_Proc, reinterpret_cast<union block *>(b));
  return A_Continue;
}

namespace {

// The program state of a co-expression argument (null: the current one),
// or null after error 118.
program_state *program_arg(dptr d) {
  if (is_null(*d)) return cur_program;
  if (is_type(*d, T_Coexpr)) return as_coexpr(*d)->program;
  rt_raise(118, d);
  return nullptr;
}

descrip kw_cell(uword kind, dptr cell) {
  descrip d = mk_blk(kind, nullptr);
  d.vword.descptr = cell;
  return d;
}

// Visits every block of the block regions on the chain through r, first r
// and those after it, then those before it; stops when visit answers false.
template <typename F>
void walk_blocks(heap_region *r, F visit) {
  auto walk_one = [&](heap_region *g) {
    for (char *b = g->start; b < g->avail;) {
      union block *blk = reinterpret_cast<union block *>(b);
      if (!visit(blk)) return false;
      b += block_size(blk);
    }
    return true;
  };
  for (heap_region *g = r; g; g = g->prog_next)
    if (!walk_one(g)) return;
  for (heap_region *g = r ? r->prog_prev : nullptr; g; g = g->prog_prev)
    if (!walk_one(g)) return;
}

bool structure_kind(word title) {
  return title == T_Record || title == T_List || title == T_Set || title == T_Table;
}

// keyword("line" | "file" | "column" | "syntax", c, n) of code without
// instruction positions (a program compiled to C): the line and file that
// its frames keep; such code knows no columns or syntax.
int compiled_position(dptr a, b_coexpr *c, b_proc *proc, int64_t n, const char *name) {
  word line = 0;
  const char *file = nullptr;
  if (proc) {
    if (vm_seams.proc_line) line = vm_seams.proc_line(proc, &file);
  } else if (n > 0) {
    world_stop stop(c);
    frame_view v = view_of(c);
    if (climb(&v, n - 1)) {
      frame_facts ff;
      vm_seams.frame_of(reinterpret_cast<word *>(v.pf), v.argp, &ff);
      line = ff.call_line;
      file = ff.call_file;
    }
  } else if (c == cur_tstate()->c) {
    if (vm_seams.source_line) line = vm_seams.source_line();
    if (vm_seams.source_file) file = vm_seams.source_file();
  } else if (vm_seams.coexpr_line) {
    world_stop stop(c);
    line = vm_seams.coexpr_line(c, &file);
  }
  if (line <= 0) return A_Resume;
  if (strcmp(name, "file") == 0) {
    if (file == nullptr || *file == 0 || strcmp(file, "?") == 0) return A_Resume;
    a[0] = mk_str(const_cast<char *>(file), static_cast<word>(strlen(file)));
    return A_Continue;
  }
  a[0] = mk_int(strcmp(name, "line") == 0 ? line : 0);
  return A_Continue;
}

}  // namespace

extern "C" {

// structure(C): every record, list, set and table in the block regions of
// C's program. They are gathered into a list first, so that a collection
// in the consumer (which moves blocks) cannot disturb the walk.
int f_structure(dptr a) {
  if (!is_type(a[1], T_Coexpr)) return rt_raise(118, &a[1]);
  tended<2> t;
  t[0] = a[1];
  auto region_of = [&t]() {
    b_coexpr *c = as_coexpr(t[0]);
    threadstate *ts = c->tstate ? c->tstate : cur_tstate();
    return ts->blk_region;
  };
  word n = 0;
  walk_blocks(region_of(), [&n](union block *b) {
    if (structure_kind(b->hdr.title)) n++;
    return true;
  });
  b_listhdr *h = rt().new_list_nulls(n, static_cast<uword>(n));
  if (h == nullptr) return rt_raise(0, nullptr);
  t[1] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  b_listelem *e = &h->first_blk->lelem;
  word k = 0;
  walk_blocks(region_of(), [&](union block *b) {
    if (k >= n) return false;
    if (!structure_kind(b->hdr.title) || b == reinterpret_cast<union block *>(h)) return true;
    e->slots[k++] = mk_blk(D_Block | static_cast<uword>(b->hdr.title), b);
    return true;
  });
  for (word i = 0; i < k; i++) {
    h = &t[1].vword.bptr->list;
    a[0] = h->first_blk->lelem.slots[i];
    int rc = rt_suspend(a, G_Fsusp);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

// globalnames(C): the global names of C's program.
int f_globalnames(dptr a) {
  program_state *p = program_arg(&a[1]);
  if (p == nullptr) return A_Resume;
  for (int32_t k = 0; k < p->n_globals; k++) {
    a[0] = p->gnames[k];
    int rc = rt_suspend(a, G_Fsusp);
    if (rc != A_Resume) return rc;
  }
  return A_Resume;
}

int f_localnames(dptr a) { return names_of(a, names_kind::locals); }
int f_staticnames(dptr a) { return names_of(a, names_kind::statics); }
int f_paramnames(dptr a) { return names_of(a, names_kind::params); }

// variable(s, C, i, j): the variable named s at level i of C; for another
// co-expression its value, or (j non-zero) a monitored trapped variable of
// a local or static.
int f_variable(dptr a) {
  tended<1> s;
  if (!cnv_c_str(&a[1], &s[0])) return rt_raise(103, &a[1]);
  int64_t level, j;
  if (!def_c_int(&a[3], 0, &level)) return rt_raise(101, &a[3]);
  if (!def_c_int(&a[4], 0, &j)) return rt_raise(101, &a[4]);
  if (level < 0) return rt_raise(205, &a[3]);
  threadstate *ts = cur_tstate();
  b_coexpr *c;
  if (is_null(a[2]))
    c = ts->c;
  else if (is_type(a[2], T_Coexpr))
    c = as_coexpr(a[2]);
  else
    return rt_raise(118, &a[2]);
  bool other = c != ts->c;
  descrip var = nulldesc;
  int kind;
  {
    world_stop stop(c);
    frame_view v = view_of(c);
    if (!climb(&v, level)) return A_Resume;
    // The lookup runs as if at the frame reached; everything is put back.
    word *save_pfp = ts->c->pfp;
    dptr save_argp = ts->glbl_argp;
    program_state *save_prog = cur_program;
    ts->c->pfp = reinterpret_cast<word *>(v.pf);
    ts->glbl_argp = v.argp;
    if (c->program) cur_program = c->program;
    kind = var_byname(s[0].vword.sptr, &var);
    ts->c->pfp = save_pfp;
    ts->glbl_argp = save_argp;
    cur_program = save_prog;
  }
  if (kind == RC_FAIL) return A_Resume;
  if ((kind == 1 || kind == 3) && j != 0) {
    b_monitoredtv *tv = new_tvmonitored(&var, 0);
    if (tv == nullptr) return rt_raise(0, nullptr);
    a[0] = mk_blk(D_Tvmonitored, reinterpret_cast<union block *>(tv));
    return A_Continue;
  }
  if ((kind == 1 || kind == 3) && other) {
    rt().deref(&var, &a[0]);
    return A_Continue;
  }
  a[0] = var;
  return A_Continue;
}

// name(v, C): the name of variable v (which arrives undereferenced).
int f_name(dptr a) {
  rt().deref(&a[2], &a[2]);
  if (!is_var(a[1])) return rt_raise(111, &a[1]);
  program_state *p = program_arg(&a[2]);
  if (p == nullptr) return A_Resume;
  program_state *save = cur_program;
  cur_program = p;
  int rc = get_name(&a[1], &a[0]);
  cur_program = save;
  if (rc == RC_ERROR) return rt_raise(0, nullptr);
  return A_Continue;
}

// args(x, i): a procedure's parameter count, or the last recorded
// invocation of a co-expression's program (its count, or argument i).
int f_args(dptr a) {
  if (is_type(a[1], T_Proc)) {
    a[0] = mk_int(a[1].vword.bptr->proc.param_count);
    return A_Continue;
  }
  if (!is_type(a[1], T_Coexpr)) return rt_raise(106, &a[1]);
  b_coexpr *c = as_coexpr(a[1]);
  threadstate *ts =
      c->tstate ? c->tstate
                : (c->program && c->program->own_tstate ? c->program->own_tstate : cur_tstate());
  if (is_null(a[2])) {
    a[0] = mk_int(ts->op_nargs);
    return A_Continue;
  }
  int64_t i;
  if (!cnv_c_int(&a[2], &i)) return rt_raise(101, &a[2]);
  if (i < 1 || i > ts->op_nargs || ts->op_argp == nullptr) return A_Resume;
  a[0] = ts->op_argp[i];
  return A_Continue;
}

// display(i, f, C): the variables of i levels of C and the globals, on f.
int f_display(dptr a) {
  threadstate *ts = cur_tstate();
  int64_t levels;
  if (!def_c_int(&a[1], ts->k_level, &levels)) return rt_raise(101, &a[1]);
  b_fileblk *f;
  if (is_null(a[2]))
    f = &cur_program->k_errout;
  else if (is_type(a[2], T_File))
    f = &a[2].vword.bptr->file;
  else
    return rt_raise(105, &a[2]);
  b_coexpr *c;
  if (is_null(a[3]))
    c = ts->c;
  else if (is_type(a[3], T_Coexpr))
    c = as_coexpr(a[3]);
  else
    return rt_raise(118, &a[3]);
  // A program compiled without debugging keeps no names in its frames.
  if (!debug_info) return rt_raise(402, nullptr);
  if (!(f->status & FS_WRITE)) return rt_raise(213, &a[2]);
  if (levels < 0) return rt_raise(205, &a[1]);
  if (levels > ts->k_level) levels = ts->k_level;
  // Only stdio streams take the listing; the others are not written.
  bool stdio =
      !(f->status & (FS_PIPE | FS_SOCKET | FS_DBM | FS_ODBC | FS_GZIP | FS_MESSAGE | FS_DIR)) ||
      (f->status & FS_PIPE);
  FILE *fp = stdio ? f->fd.fp : nullptr;
  if (fp == nullptr) return rt_raise(213, &a[2]);
  b_coexpr *cur = ts->c;
  fprintf(fp, (cur->flags & CoThread) ? "thread_%ld(%ld)\n\n" : "co-expression_%ld(%ld)\n\n",
          static_cast<long>(cur->serial_no), static_cast<long>(cur->size));
  fflush(fp);
  world_stop stop(c);
  frame_view v = view_of(c);
  if (c != cur && (v.pf == nullptr || (v.argp == nullptr && !vm_seams.frame_of))) return A_Resume;
  program_state *save = cur_program;
  if (c->program) cur_program = c->program;
  display_frames(reinterpret_cast<word *>(v.pf), v.argp, static_cast<int>(levels), fp);
  cur_program = save;
  a[0] = nulldesc;
  return A_Continue;
}

}  // extern "C"

namespace {

// What keyword(s, C, n) reads a keyword in: the co-expression C, the
// procedure when C names one, the level n, the program and thread state
// that C runs in, and the instruction position at that level.
struct keyword_query {
  dptr a;
  b_coexpr *c;
  b_proc *proc;
  int64_t n;
  const char *name;
  program_state *p;
  threadstate *ts;
  word *ipc;
};

// The position of a procedure's entry, or of the query's level: nullptr
// when there is none.
word *position_ipc(const keyword_query &q) { return q.proc ? q.proc->entry.icode : q.ipc; }

// The column at a position, found in the program that holds it.
word column_at(const keyword_query &q, word *ipc) {
  program_state *save = cur_program;
  cur_program = q.p;
  word col = ipc_column(ipc);
  cur_program = save;
  return col;
}

// A value that keyword() hands back as it is: A_Continue.
int give(dptr a, descrip v) {
  a[0] = v;
  return A_Continue;
}

int give_file(dptr a, b_fileblk *f) {
  return give(a, mk_blk(D_File, reinterpret_cast<union block *>(f)));
}

int region_words(const keyword_query &q, bool used) {
  word v[3] = {0, region_total(q.ts->str_region, used), region_total(q.ts->blk_region, used)};
  return suspend_words(q.a, v, 3, G_Fsusp);
}

// The keywords by name. A position keyword of compiled code is read from
// the C frames instead (compiled_position).
struct keyword_reader {
  const char *name;
  bool position;
  int (*read)(keyword_query &q);
};

const keyword_reader keyword_readers[] = {
    {"line", true,
     [](keyword_query &q) -> int {
       word *ipc = position_ipc(q);
       word l = ipc ? ipc_line_prog(ipc, q.p) : 0;
       return l == 0 ? A_Resume : give(q.a, mk_int(l));
     }},
    {"file", true,
     [](keyword_query &q) -> int {
       word *ipc = position_ipc(q);
       const char *f = ipc ? ipc_file_prog(ipc, q.p) : nullptr;
       if (f == nullptr || strcmp(f, "?") == 0) return A_Resume;
       return give(q.a, mk_str(const_cast<char *>(f), static_cast<word>(strlen(f))));
     }},
    {"column", true,
     [](keyword_query &q) -> int {
       word *ipc = position_ipc(q);
       return ipc ? give(q.a, mk_int(column_at(q, ipc))) : A_Resume;
     }},
    {"syntax", true,
     [](keyword_query &q) -> int { return position_ipc(q) ? give(q.a, mk_int(0)) : A_Resume; }},
    {"current", false, [](keyword_query &q) -> int { return give(q.a, q.ts->k_current); }},
    {"error", false,
     [](keyword_query &q) -> int { return give(q.a, kw_cell(D_Kywdint, &q.p->kywd_err)); }},
    {"errornumber", false,
     [](keyword_query &q) -> int { return give(q.a, mk_int(q.ts->k_errornumber)); }},
    {"errortext", false, [](keyword_query &q) -> int { return give(q.a, q.ts->k_errortext); }},
    {"errorvalue", false,
     [](keyword_query &q) -> int {
       return q.ts->have_errval ? give(q.a, q.ts->k_errorvalue) : A_Resume;
     }},
    {"errout", false, [](keyword_query &q) -> int { return give_file(q.a, &q.p->k_errout); }},
    {"input", false, [](keyword_query &q) -> int { return give_file(q.a, &q.p->k_input); }},
    {"output", false, [](keyword_query &q) -> int { return give_file(q.a, &q.p->k_output); }},
    {"eventcode", false,
     [](keyword_query &q) -> int { return give(q.a, kw_cell(D_Kywdevent, &q.p->eventcode)); }},
    {"eventsource", false,
     [](keyword_query &q) -> int { return give(q.a, kw_cell(D_Kywdevent, &q.p->eventsource)); }},
    {"eventvalue", false,
     [](keyword_query &q) -> int { return give(q.a, kw_cell(D_Kywdevent, &q.p->eventval)); }},
    {"eventcount", false,
     [](keyword_query &q) -> int { return give(q.a, kw_cell(D_Kywdevent, &q.p->eventcount)); }},
    {"level", false, [](keyword_query &q) -> int { return give(q.a, mk_int(q.ts->k_level)); }},
    {"main", false,
     [](keyword_query &q) -> int {
       return is_null(q.p->k_main) ? A_Resume : give(q.a, q.p->k_main);
     }},
    {"pos", false,
     [](keyword_query &q) -> int { return give(q.a, kw_cell(D_Kywdpos, &q.ts->k_pos)); }},
    {"subject", false,
     [](keyword_query &q) -> int { return give(q.a, kw_cell(D_Kywdsubj, &q.ts->k_subject)); }},
    {"random", false,
     [](keyword_query &q) -> int { return give(q.a, kw_cell(D_Kywdint, &q.ts->k_random)); }},
    {"progname", false,
     [](keyword_query &q) -> int { return give(q.a, kw_cell(D_Kywdstr, &q.p->kywd_prog)); }},
    {"trace", false,
     [](keyword_query &q) -> int { return give(q.a, kw_cell(D_Kywdint, &q.p->kywd_trc)); }},
    {"patindex", false, [](keyword_query &q) -> int { return give(q.a, mk_int(0)); }},
    {"source", false,
     [](keyword_query &q) -> int {
       b_coexpr *act =
           is_type(q.ts->k_current, T_Coexpr) ? act_top(as_coexpr(q.ts->k_current)) : nullptr;
       return act ? give(q.a, mk_blk(D_Coexpr, reinterpret_cast<union block *>(act))) : A_Resume;
     }},
    {"time", false,
     [](keyword_query &q) -> int {
       program_state *p = q.p;
       return give(q.a,
                   mk_int((p == cur_program ? cpu_millis() : p->last_start_time) - p->start_time));
     }},
    {"collections", false,
     [](keyword_query &q) -> int {
       program_state *p = q.p;
       word v[4] = {p->colltot, p->collstat, p->collstr, p->collblk};
       return suspend_words(q.a, v, 4, G_Fsusp);
     }},
    {"regions", false, [](keyword_query &q) -> int { return region_words(q, false); }},
    {"storage", false, [](keyword_query &q) -> int { return region_words(q, true); }},
    {"tallocated", false,
     [](keyword_query &q) -> int {
       threadstate *ts = q.ts;
       word sr = ts->str_region ? ts->str_region->avail - ts->str_region->start : 0;
       word br = ts->blk_region ? ts->blk_region->avail - ts->blk_region->start : 0;
       word v[3] = {sr + br, sr, br};
       return suspend_words(q.a, v, 3, G_Fsusp);
     }},
    {"allocated", false,
     [](keyword_query &q) -> int {
       word st = static_cast<word>(q.p->dead_strtotal + q.ts->strtotal);
       word bt = static_cast<word>(q.p->dead_blktotal + q.ts->blktotal);
       word v[4] = {st + bt, 0, st, bt};
       return suspend_words(q.a, v, 4, G_Fsusp);
     }},
};

}  // namespace

extern "C" {

// keyword(s, C, n): the keyword named s as C (or the program of procedure
// C) sees it.
int f_keyword(dptr a) {
  tended<1> s;
  if (!cnv_c_str(&a[1], &s[0])) return rt_raise(103, &a[1]);
  const char *name = s[0].vword.sptr;
  if (*name == '&') name++;
  threadstate *me = cur_tstate();
  b_coexpr *c;
  b_proc *proc = nullptr;
  if (is_null(a[2])) {
    c = me->c;
  } else if (is_type(a[2], T_Coexpr)) {
    c = as_coexpr(a[2]);
  } else if (is_type(a[2], T_Proc)) {
    proc = &a[2].vword.bptr->proc;
    if (proc->local_count < 0) return A_Resume;
    // The program holding the procedure's code, through one of its
    // co-expressions: the one that reported the last event when its
    // program holds it, &current when the current program does, else the
    // main co-expression of the loaded program that does.
    char *at = reinterpret_cast<char *>(proc->entry.icode);
    auto holds = [at](program_state *p) { return p && at >= p->code && at < p->ecode; };
    program_state *cp = cur_program;
    const descrip &src = cp->eventsource;
    if (vm_seams.frame_of) {
      // Compiled code: one program, whose procedures are C functions.
      c = me->c;
    } else if (is_type(src, T_Coexpr) && holds(as_coexpr(src)->program)) {
      c = as_coexpr(src);
    } else if (holds(cp)) {
      c = me->c;
    } else {
      program_state *p = program_of_code(at);
      if (!holds(p) || p->mainhead == nullptr) return rt_raise(118, &a[2]);
      c = p->mainhead;
    }
  } else {
    return rt_raise(118, &a[2]);
  }
  int64_t n;
  if (!def_c_int(&a[3], 0, &n)) return rt_raise(101, &a[3]);
  program_state *p = c->program ? c->program : cur_program;
  threadstate *ts =
      c == me->c ? me : (c->tstate ? c->tstate : (p->own_tstate ? p->own_tstate : me));
  // The instruction position: C's own, or for n > 0 where the procedure
  // at level n stands (the call that the frame below it records).
  word *ipc = c->ipc;
  if (n > 0) {
    world_stop stop(c);
    frame_view v = view_of(c);
    ipc = climb(&v, n - 1) ? v.pf->ipc : nullptr;
  }
  keyword_query q{a, c, proc, n, name, p, ts, ipc};
  for (const keyword_reader &k : keyword_readers) {
    if (strcmp(name, k.name) != 0) continue;
    if (k.position && vm_seams.frame_of) return compiled_position(a, c, proc, n, name);
    return k.read(q);
  }
  return rt_raise(205, &a[1]);
}

}  // extern "C"
