// The translation driver.
#include "compiler/driver/ctrans.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/driver/ccontext.h"
#include "compiler/driver/cdiag.h"
#include "compiler/driver/cpasses.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/cclass.h"
#include "compiler/front/coptab.h"
#include "compiler/front/cparse.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "rtgen/db/dbread.h"
#include "support/alloc.h"
#include "support/fatal.h"
#include "support/filepart.h"
#include "support/ipp.h"
#include "support/pathfind.h"
#include "translator/tlex.h"

namespace tarkc {

namespace {

// Every operation of a table that may raise a run-time error may fail.
void errors_may_fail(rtdb::impl_record **table) {
  for (int b = 0; b < rtdb::ImplBuckets; b++)
    for (rtdb::impl_record *r = table[b]; r; r = r->next)
      if (r->return_flags & rtdb::RetError) r->min_result = 0;
}

void read_operators(context &ctx) {
  rtdb::rdb_expect("", "operators");
  while (char *sym = rtdb::rdb_word()) {
    rtdb::impl_record *r = rtdb::rdb_impl_head('O');
    if (r == nullptr) rtdb::rdb_fatal2("no implementation information for operator", sym);
    r->op_symbol = sym;
    int row = op_row_of(sym);
    rtdb::impl_record **slot = nullptr;
    if (row >= 0) {
      if (r->nparams == 1 && (op_arity[row] & Unary))
        slot = &ctx.sym.op_unary[row];
      else if (r->nparams == 2 && (op_arity[row] & Binary))
        slot = &ctx.sym.op_binary[row];
    }
    if (slot != nullptr) {
      if (*slot != nullptr) {  // the first database's record wins
        rtdb::rdb_skip_impl(r);
        continue;
      }
      *slot = r;
    } else if (!note_implicit_op(ctx, r)) {
      rtdb::rdb_skip_impl(r);
      continue;
    }
    rtdb::rdb_impl_body(r);
    int b = rtdb::impl_bucket(sym);
    r->next = ctx.sym.ohash[b];
    ctx.sym.ohash[b] = r;
    rtdb::rdb_expect("$", "end");
  }
  rtdb::rdb_expect("$", "endsect");
}

const char *const undefined_symbols[] = {"_MULTITASKING", "_EVENT_MONITOR", "_OVLD",
                                         "_MEMORY_MONITOR", "_VISUALIZATION"};

}  // namespace

srcfile *add_srcfile(const char *name, srcfile **list) {
  srcfile **pp = list;
  for (; *pp; pp = &(*pp)->next)
    if (std::strcmp((*pp)->name, name) == 0) return nullptr;
  srcfile *s = static_cast<srcfile *>(support::alloc(sizeof(srcfile)));
  s->name = support::salloc(name);
  *pp = s;
  return s;
}

void resolve_link(context &ctx, const char *name) {
  char buf[1024];
  if (support::pathfind(buf, ctx.drv.incl_path, name, ".trk"))
    add_srcfile(buf, &ctx.drv.srclst);
  else
    tfatal("cannot resolve reference to file name", name);
}

void parse_file(context &ctx, const char *name) {
  translator::lex_reset(nullptr);
  if (!support::ppinit(name, ctx.drv.incl_path, ctx.sw.opt_m4)) {
    tfatal(name, "cannot open source file");
    return;
  }
  if (!ctx.sw.opt_large_ints) support::ppdef("_LARGE_INTEGERS", nullptr);
  for (const char *sym : undefined_symbols) support::ppdef(sym, nullptr);
  const char *shown = name;
  bool announce = ctx.sw.verbosity > 0;
  if (std::strcmp(name, "-") == 0)
    shown = "stdin";
  else if (std::strstr(name, "/vel") && std::strstr(name, "-tarkc"))
    announce = ctx.sw.verbosity > 1;
  if (announce) std::fprintf(stderr, "%s:\n", shown);
  translator::lex_set_file(shown);
  if (ctx.sw.opt_preproc_only)
    support::ppecho();
  else
    yyparse(ctx);
}

int note_implicit_op(context &ctx, rtdb::impl_record *impl) {
  const char *sym = impl->op_symbol;
  int slot = -1;
  if (std::strcmp(sym, "...") == 0)
    slot = impl->nparams == 2 ? IopToBy2 : IopToBy3;
  else if (std::strcmp(sym, "[:]") == 0)
    slot = IopSect;
  else if (std::strcmp(sym, "[]") == 0)
    slot = IopSubsc;
  else if (std::strcmp(sym, "[...]") == 0)
    slot = IopList;
  if (slot < 0) {
    rtdb::rdb_report2(0, "unexpected operator (or arity),", sym);
    return 0;
  }
  if (ctx.sym.implicit_ops[slot] != nullptr) return 0;
  ctx.sym.implicit_ops[slot] = impl;
  return 1;
}

void load_database(context &ctx, const char *name) {
  char buf[1024];
  support::fileparts *fp = support::fparse(name);
  if (fp->ext[0] == '\0') {
    support::makename(buf, nullptr, name, ".db");
  } else {
    if (!support::smatch(fp->ext, ".db")) support::quitf("bad data base name: %s", name);
    support::makename(buf, nullptr, name, nullptr);
  }
  char *word = nullptr;
  if (!rtdb::rdb_open(buf, &word)) rtdb::rdb_fatal("cannot open data base");
  if (ctx.sw.opt_large_ints && word && std::strcmp(word, "NoLargeInts") == 0) {
    twarn(ctx, "Warning, run-time system does not support large integers", nullptr);
    ctx.sw.opt_large_ints = 0;
  }
  rtdb::rdb_section("functions", ctx.sym.bhash);
  read_operators(ctx);
  rtdb::rdb_section("keywords", ctx.sym.khash);
  rtdb::rdb_close();
  if (ctx.sw.opt_err_conv) {
    errors_may_fail(ctx.sym.bhash);
    errors_may_fail(ctx.sym.ohash);
    errors_may_fail(ctx.sym.khash);
    for (rtdb::impl_record *r : ctx.sym.implicit_ops)
      if (r && (r->return_flags & rtdb::RetError)) r->min_result = 0;
  }
}

int uses_global(proc_entry *procs, const char *name) {
  for (proc_entry *p = procs; p; p = p->next)
    for (lsym_entry *chain : p->lhash)
      for (lsym_entry *l = chain; l; l = l->blink)
        if (l->flags == F_Global && l->val.global && (l->val.global->flags & F_Builtin) &&
            std::strcmp(l->val.global->name, name) == 0)
          return 1;
  return 0;
}

// Whether a procedure refers to a pattern function whose pattern names a
// variable or a procedure (by string, or calls a procedure value) that the
// matcher reaches at run time.
static int uses_named_deferral(proc_entry *procs) {
  static const char *const names[] = {"pattern_assign_immediate", "pattern_assign_onmatch",
                                      "pattern_setcur",           "pattern_unevalvar",
                                      "pattern_stringfunccall",   "pattern_boolfunccall",
                                      "pattern_stringmethodcall", "pattern_boolmethodcall"};
  for (const char *n : names)
    if (uses_global(procs, n)) return 1;
  return 0;
}

void trim_class_states(context &ctx) {
  for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next) {
    const char *at = std::strstr(r->name, "__state");
    if (at == nullptr) continue;
    size_t pre = static_cast<size_t>(at - r->name);
    rec_entry *m = r->next;
    for (; m; m = m->next) {
      const char *mat = std::strstr(m->name, "__methods");
      if (mat && static_cast<size_t>(mat - m->name) == pre &&
          std::strncmp(m->name, r->name, pre) == 0)
        break;
    }
    if (m == nullptr || m->nfields <= 0) continue;
    int target = r->nfields - m->nfields;
    // A method record longer than its state record stops at no fields.
    while (r->nfields > target && r->nfields > 0 && r->fields) {
      r->fields = r->fields->next;
      r->nfields--;
    }
  }
}

void print_summary(context &ctx) {
  int errors = error_count();
  if (errors == 1)
    std::fputs("1 error; ", stderr);
  else if (errors > 1)
    std::fprintf(stderr, "%d errors; ", errors);
  else if (ctx.sw.verbosity > 0)
    std::fputs("No errors; ", stderr);
  if (ctx.drv.warning_count == 1)
    std::fputs("1 warning\n", stderr);
  else if (ctx.drv.warning_count > 1)
    std::fprintf(stderr, "%d warnings\n", ctx.drv.warning_count);
  else if (ctx.sw.verbosity > 0)
    std::fputs("no warnings\n", stderr);
  else if (errors > 0)
    std::fputc('\n', stderr);
}

namespace {

// Parsing: every source file, or, with the class usage analysis, the
// program's own files and then what the analysis finds main needs.
void parse_program(context &ctx) {
  if (first_peripheral_file(ctx) && ctx.opt.class_usage) {
    const char *peri = first_peripheral_file(ctx);
    for (srcfile *s = ctx.drv.srclst; s && std::strcmp(s->name, peri) != 0; s = s->next) {
      ca_parse_own(ctx, s->name);
      ca_mark_parsed(ctx, s->name);
    }
    ca_resolve(ctx);
  } else {
    ca_free(ctx);  // -nA: nothing to note while parsing
    for (srcfile *s = ctx.drv.srclst; s; s = s->next) parse_file(ctx, s->name);
  }
}

// Binding: the names that parsing left open; then inference is switched
// off where it cannot see the program's calls and stores.
void bind_program(context &ctx) {
  for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next) resolve_undeclared(ctx, p);
  if (ctx.sw.opt_type_infer &&
      (uses_global(ctx.sym.proc_lst, "spawn") || uses_global(ctx.sym.proc_lst, "trap"))) {
    ctx.sw.opt_type_infer = 0;
    if (ctx.sw.verbosity > 1)
      std::fputs("spawn() or trap() is used: type inference is off\n", stderr);
  }
  if (ctx.sw.opt_type_infer && uses_named_deferral(ctx.sym.proc_lst)) {
    // The pattern matcher calls procedures and assigns variables that a
    // pattern names: calls and stores that inference cannot see.
    ctx.sw.opt_type_infer = 0;
    if (ctx.sw.verbosity > 1)
      std::fputs("a pattern names variables or procedures: type inference is off\n", stderr);
  }
}

// The comment at the head of the C that lists the procedures no call can
// reach.
void note_unreachable(context &ctx) {
  long nprocs = 0, unreachable = 0;
  std::fputs("/*\n * unreachable functions:\n *\n", ctx.out.codefile);
  for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next) {
    nprocs++;
    if (!p->reachable) {
      unreachable++;
      std::fprintf(ctx.out.codefile, " *    %s\n", p->name);
    }
  }
  std::fprintf(ctx.out.codefile, " *\n * %ld of %ld functions are unreachable.\n", unreachable,
               nprocs);
  std::fputs(" */\n\n", ctx.out.codefile);
}

}  // namespace

// tarkc's pipeline: the passes in order. A pass after binding runs only
// while no error has been reported; -E stops after parsing, -T after
// inference (its trace is the output).
int compile_program(context &ctx, const char *argv0) {
  ctx.drv.incl_path = support::libpath(argv0, "LPATH");  // the include search list
  parse_program(ctx);                                    // parse
  if (ctx.sw.opt_preproc_only) {
    print_summary(ctx);
    return error_count();
  }
  bind_program(ctx);  // bind, and inference off where it cannot see
  if (ctx.hooks.after_binding) ctx.hooks.after_binding(ctx);
  bool bound = error_count() == 0;
  if (bound) gen_op_tbl(ctx);  // operator table
  if (bound) pre_infer(ctx);   // pre-inference
  if (bound && ctx.hooks.after_preinfer) ctx.hooks.after_preinfer(ctx);
  if (bound && error_count() == 0) {
    infer_types(ctx, ctx.limits);  // inference
    if (ctx.hooks.after_inference) ctx.hooks.after_inference(ctx);
  }
  if (ctx.opt.type_trace) return error_count();
  note_unreachable(ctx);  // the unreachable-procedure note
  if (error_count() == 0) {
    trim_class_states(ctx);  // class state records trimmed by their method records
    if (ctx.out.program_c_on) emit_globals(ctx);    // globals
    if (ctx.out.program_c_on) emit_constants(ctx);  // constants
    for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next)
      gen_proc(ctx, p);  // per procedure: lifetimes, code generation, optimisation, C output
    if (ctx.out.program_c_on) emit_records(ctx);  // records
  }
  print_summary(ctx);  // summary
  return error_count();
}

}  // namespace tarkc
