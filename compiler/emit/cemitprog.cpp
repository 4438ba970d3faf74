// C output of the program as a whole: the globals array with its names and
// built-in table, the procedure, record and built-in blocks, prototypes,
// statics, real and cset constants, the record constructors with the object
// helpers, and the C main. The functions of procedures are cemit.cpp's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "compiler/driver/ccontext.h"
#include "compiler/driver/cdiag.h"
#include "compiler/driver/cpasses.h"
#include "compiler/driver/cswitch.h"
#include "compiler/emit/cemit.h"
#include "compiler/emit/cemitprog.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "rtgen/db/dbformat.h"
#include "support/clit.h"

namespace tarkc {

namespace {

// Turns the compiler's symbol tables into the C that belongs to the program as a whole, split
// between the C file and its header. emit_globals works in one fixed order: emit_global writes
// each global's initial value and block while handing out slots and static numbers, then come the
// tables that run parallel to those slots, then program_main, and last the counts, which are known
// only by then. The vector in program_globals and ctx.out.static_counter carry the numbering from
// step to step. emit_constants and the record writers are separate entry points; the constructors
// refer to the record blocks that emit_global puts in the header.
FILE *cfile(context &ctx) { return ctx.out.codefile; }
FILE *hfile(context &ctx) { return ctx.out.inclfile; }

// A list of symbols (newest first) in declaration order.
std::vector<lsym_entry *> in_order(lsym_entry *list) {
  // Copies the pointers and returns them through reverse iterators, so the linked list itself
  // stays newest first. An empty list gives an empty vector.
  std::vector<lsym_entry *> v;
  for (lsym_entry *l = list; l; l = l->next) v.push_back(l);
  return {v.rbegin(), v.rend()};
}

// The length written is that of the raw name, which is what the compiled string holds, and not
// that of its escaped text. A name "size" becomes {4, "size"}.
void write_name(context &ctx, lsym_entry *l) {
  out_fmt(ctx, hfile(ctx), "   {%d, \"", static_cast<int>(std::strlen(l->name)));
  out_c_chars(ctx, hfile(ctx), l->name);
  out_str(ctx, hfile(ctx), "\"},\n");
}

// fmt_head must take exactly one int and leave a C string open, since the name and the closing
// quotation mark and brace are written after it. Callers vary only what comes before the length,
// such as the line break after a block's opening brace.
void put_name_line(context &ctx, FILE *f, const char *fmt_head, const char *name) {
  out_fmt(ctx, f, fmt_head, static_cast<int>(std::strlen(name)));
  out_c_chars(ctx, f, name);
  out_str(ctx, f, "\"},\n");
}

// Parameters, locals and statics of a procedure numbered, their names
// written when asked.
void number_proc(context &ctx, proc_entry *p, bool write) {
  // Marks the procedure as done, so that the sweep at the end of emit_global_values does not
  // number it again. A second pass would move its statics to new indexes.
  ctx.out.numbered.insert(p);
  // Temporaries start right after the locals: with 3 locals they hold indexes 0 to 2 and the first
  // temporary is 3.
  p->tnd_loc = p->ndynam;
  // Parameters and locals are each numbered from 0, so an index means something only together with
  // the kind of variable. Statics share one numbering across all procedures.
  number_vars(ctx, p->args, write);
  number_vars(ctx, p->dynams, write);
  number_statics(ctx, p->statics, write);
}

int field_count(const rec_entry *r) {
  int n = 0;
  for (fldname *f = r->fields; f; f = f->next) n++;
  return n;
}

// A record type with a field "__m" is an object type: its block says so,
// as the linker's does, and size and subscripts then skip the hidden fields.
bool has_methods_field(const rec_entry *r) {
  for (fldname *f = r->fields; f; f = f->next)
    if (strcmp(f->name, "__m") == 0) return true;
  return false;
}

void record_block(context &ctx, rec_entry *r) {
  int nf = field_count(r);
  // One name for the record itself and one for each field. This must equal the number of name
  // lines written below, because it sizes the B_IProc initializer.
  int n = nf + 1;
  // The kind stands where a procedure's block has its count of locals, which is not negative, and
  // where a built-in's has -1. The negative values keep the block types apart.
  int kind = has_methods_field(r) ? -3 : -2;
  out_fmt(ctx, hfile(ctx), "B_IProc(%d) BR%s_%s = ", n, r->prefix, r->name);
  // The size grows by two for each name. A record with 2 fields has n = 3 and a size of 2 * 3 + 9
  // = 15.
  out_fmt(ctx, hfile(ctx), "{T_Proc, %d, R%s_%s, %d, %d, %d, %d, {", 2 * n + 9, r->prefix, r->name,
          nf, kind, r->rec_num, 1);
  put_name_line(ctx, hfile(ctx), "\n   {%d, \"", r->name);
  write_field_names(ctx, r->fields);
  out_str(ctx, hfile(ctx), "   }};\n");
}

void proc_block(context &ctx, proc_entry *p) {
  // nargs can be negative, so its absolute value is counted. With nargs -2, 3 locals and 1 static,
  // n is 2 + 3 + 1 + 1 = 7 and the size below is 23, while the block still gets the signed -2.
  int n = std::abs(p->nargs) + p->ndynam + p->nstatics + 1;
  out_fmt(ctx, hfile(ctx), "B_IProc(%d) BP%s_%s = ", n, p->prefix, p->name);
  // static_counter still holds the last index given out, so adding 1 names this procedure's first
  // static. The line must therefore run before number_statics below moves the counter.
  out_fmt(ctx, hfile(ctx), "{T_Proc, %d, P%s_%s, %d, %d, %d, %d, {", 2 * n + 9, p->prefix, p->name,
          p->nargs, p->ndynam, p->nstatics, ctx.out.static_counter + 1);
  put_name_line(ctx, hfile(ctx), "\n   {%d, \"", p->name);
  // The same numbering as number_proc, but here the names go into the open initializer. Their
  // order is the procedure, parameters, locals, statics, and their total must match n.
  ctx.out.numbered.insert(p);
  p->tnd_loc = p->ndynam;
  number_vars(ctx, p->args, true);
  number_vars(ctx, p->dynams, true);
  number_statics(ctx, p->statics, true);
  out_str(ctx, hfile(ctx), "   }};\n");
}

// Looks for any flag beyond these three. A global marked as procedure, record, built-in or simply
// invoked is not plain, while a variable open to string invocation still is.
bool is_plain_variable(int flags) { return (flags & ~(F_Global | F_StrInv | F_ClassState)) == 0; }

int bproc_nparams(const rtdb::impl_record *r) {
  int n = r->nparams;
  // A variable argument list is shown by a negative count: 3 parameters with the last one variable
  // give -3. Testing n > 0 first keeps the index n - 1 within the array.
  if (n > 0 && r->param_flags && (r->param_flags[n - 1] & rtdb::ParamVarArgs)) n = -n;
  return n;
}

// Where each procedure that a global holds begins (keyword("line", p)).
void proc_positions(context &ctx, FILE *c, const std::vector<gsym_entry *> &slots) {
  out_str(ctx, c, "\nstruct proc_pos proc_positions[] = {\n");
  for (gsym_entry *g : slots) {
    // Each entry takes the address of a BP block, so a procedure that is only invoked directly,
    // and has no such block, must be left out. One without a tree has no file or line to give.
    if (!(g->flags & F_Proc) || (g->flags & F_SmplInv) || !g->val.proc || !g->val.proc->tree)
      continue;
    proc_entry *p = g->val.proc;
    out_fmt(ctx, c, "   {(struct b_proc *)&BP%s_%s, \"", p->prefix, p->name);
    out_c_chars(ctx, c, p->tree->file ? p->tree->file : "");
    out_fmt(ctx, c, "\", %d},\n", p->tree->line);
  }
  // An entry of zeros ends the table, which carries no count.
  out_str(ctx, c, "   {0, 0, 0}\n");
  out_str(ctx, c, "   };\n");
}

}  // namespace

int number_vars(context &ctx, lsym_entry *list, bool write) {
  int i = 0;
  for (lsym_entry *l : in_order(list)) {
    // The first declared variable gets 0 whether or not names are written, so numbering with and
    // without output gives the same indexes.
    l->val.index = i++;
    if (write) write_name(ctx, l);
  }
  return i;
}

void number_statics(context &ctx, lsym_entry *list, bool write) {
  for (lsym_entry *l : in_order(list)) {
    // The counter is raised before use, so it always holds the last index given out. emit_globals
    // relies on this when it takes the counter plus 1 as the number of statics.
    l->val.index = ++ctx.out.static_counter;
    if (write) write_name(ctx, l);
  }
}

void write_field_names(context &ctx, fldname *fields) {
  std::vector<fldname *> v;
  for (fldname *f = fields; f; f = f->next) v.push_back(f);
  // The test lowers i before the body runs, so the walk goes from the last element to 0 and stops
  // cleanly on an empty list.
  for (size_t i = v.size(); i-- > 0;) put_name_line(ctx, hfile(ctx), "   {%d, \"", v[i]->name);
}

void emit_bproc(context &ctx, const char *name, rtdb::impl_record *r) {
  out_str(ctx, hfile(ctx), "\n");
  emit_op_proto(ctx, r);
  out_check(ctx, hfile(ctx));
  // The block has one name, the function's own, which gives the size 2 * 1 + 9 = 11. The -1 marks
  // a built-in where a procedure would have its count of locals.
  out_fmt(ctx, hfile(ctx), "B_IProc(%d) BF%s_%s = ", 1, r->impl_prefix, name);
  out_fmt(ctx, hfile(ctx), "{T_Proc, %d, F%s_%s, %d, %d, %d, %d, {", 11, r->impl_prefix, name,
          bproc_nparams(r), -1, 0, 0);
  out_fmt(ctx, hfile(ctx), "{%d, \"", static_cast<int>(std::strlen(name)));
  out_c_chars(ctx, hfile(ctx), name);
  out_str(ctx, hfile(ctx), "\"}}};\n");
}

namespace {

// What the globals' pass finds: the globals that have a slot, in slot order
// (those of string invocation only after the first ndisp), and main.
struct program_globals {
  // A global's index is its position here. The initial values, the names and the built-in table
  // are all written in this order, so the same index fits all three.
  std::vector<gsym_entry *> slots;
  proc_entry *main_proc = nullptr;
  gsym_entry *main_global = nullptr;
  int ndisp = 0;
};

// One global: its slot's initial value in the C file (a plain variable, a
// procedure, a record constructor or a built-in function), the prototype
// and block of what it holds in the header; a global that is only ever
// invoked gets no slot.
void emit_global(context &ctx, gsym_entry *g, program_globals &pg, FILE *c, FILE *h) {
  // Each branch that adds a slot must also write exactly one line into init_globals. A slot
  // without its line would shift the value of every later global against its index and name.
  int fl = g->flags;
  // Noted before the branches, so main is found even when it is only invoked directly and gets no
  // slot.
  if ((fl & F_Proc) && std::strcmp(g->name, "main") == 0) {
    pg.main_proc = g->val.proc;
    pg.main_global = g;
  }
  if (is_plain_variable(fl)) {
    g->index = static_cast<int>(pg.slots.size());
    pg.slots.push_back(g);
    out_str(ctx, c, "   {D_Null, 0},\n");
  } else if (fl & F_SmplInv) {
    if ((fl & F_Proc) && g->val.proc) {
      // Without a block there is nowhere to put names, but the code written for the body still
      // needs the indexes.
      number_proc(ctx, g->val.proc, false);
    } else if ((fl & F_Record) && g->val.rec) {
      rec_entry *r = g->val.rec;
      out_str(ctx, h, "\n");
      // A directly invoked constructor takes no continuation. emit_record_function tests the same
      // flag, and prototype and definition must agree on it.
      out_fmt(ctx, h, "static int R%s_%s (int r_nargs, dptr r_args, dptr r_rslt", r->prefix,
              r->name);
      out_str(ctx, h, ");\n");
      // The block is needed even without a slot, because the constructor hands its address to
      // alcrecd for each new record.
      record_block(ctx, r);
    }
  } else if (fl & F_Proc) {
    proc_entry *p = g->val.proc;
    // Returns before a slot is taken, so a global without a procedure leaves the numbering
    // untouched. The record and built-in branches do the same.
    if (!p) return;
    g->index = static_cast<int>(pg.slots.size());
    pg.slots.push_back(g);
    out_str(ctx, c, "   {D_Proc, ");
    out_fmt(ctx, c, "(union block *)&BP%s_%s},\n", p->prefix, p->name);
    out_str(ctx, h, "\n");
    out_fmt(ctx, h, "static int P%s_%s (int r_nargs, dptr r_args,", p->prefix, p->name);
    out_str(ctx, h, "dptr r_rslt, continuation r_s_cont) __attribute__((unused));\n");
    proc_block(ctx, p);
  } else if (fl & F_Record) {
    rec_entry *r = g->val.rec;
    if (!r) return;
    g->index = static_cast<int>(pg.slots.size());
    pg.slots.push_back(g);
    out_str(ctx, c, "   {D_Proc, ");
    out_fmt(ctx, c, "(union block *)&BR%s_%s},\n", r->prefix, r->name);
    out_str(ctx, h, "\n");
    out_fmt(ctx, h, "static int R%s_%s (int r_nargs, dptr r_args, dptr r_rslt", r->prefix, r->name);
    out_str(ctx, h, ", continuation r_s_cont");
    out_str(ctx, h, ");\n");
    record_block(ctx, r);
  } else if (fl & F_Builtin) {
    rtdb::impl_record *f = g->val.builtin;
    if (!f) return;
    g->index = static_cast<int>(pg.slots.size());
    pg.slots.push_back(g);
    emit_bproc(ctx, g->name, f);
    out_str(ctx, c, "   {D_Proc, ");
    out_fmt(ctx, c, "(union block *)&BF%s_%s}, \n", f->impl_prefix, g->name);
  }
}

// The initial values of the globals: the program's globals, then those of
// string invocation only; procedures that no global entry holds still get
// their numbers.
void emit_global_values(context &ctx, program_globals &pg, FILE *c, FILE *h) {
  // The array is sized by NGlobals, which emit_global_counts defines in the header only after all
  // slots have been counted.
  out_str(ctx, c, "\nstatic struct {word dword; union block *vword;}");
  out_str(ctx, c, " init_globals[NGlobals] = {\n");
  for (int pass = 0; pass < 2; pass++) {
    // Taken between the passes, when just the ordinary globals have slots. With 10 of those and 2
    // for string invocation only, ndisp is 10 and the last two hold slots 10 and 11.
    if (pass == 1) pg.ndisp = static_cast<int>(pg.slots.size());
    for (int b = 0; b < GHSize; b++)
      for (gsym_entry *g = ctx.sym.ghash[b]; g; g = g->blink)
        if ((g->strinv_only != 0) == (pass == 1)) emit_global(ctx, g, pg, c, h);
  }
  std::vector<proc_entry *> rest;
  for (proc_entry *p = ctx.sym.proc_lst; p; p = p->next)
    if (!ctx.out.numbered.count(p)) rest.push_back(p);
  // Walks the collected procedures from the back, so those later in proc_lst get the lower static
  // numbers. This has to happen before emit_globals reads the static count.
  for (size_t k = rest.size(); k-- > 0;) number_proc(ctx, rest[k], false);
}

// The end of the initial values, the globals' names, the built-in functions
// that string invocation reaches and (line numbers on) where procedures
// begin; false, with the error reported, when there is no main.
bool emit_global_tables(context &ctx, const program_globals &pg, FILE *c) {
  const std::vector<gsym_entry *> &slots = pg.slots;
  // With no slots NGlobals is defined as 1, and this single null value fills the array.
  if (slots.empty()) out_str(ctx, c, "   {D_Null, 0} /* place holder */\n");
  out_str(ctx, c, "   };\n");
  // The initializer is closed before this test. On failure emit_globals stops too, so neither
  // program_main, which reads main_proc, nor the counts are written.
  if (!pg.main_proc) {
    nfatal(nullptr, "main procedure missing", nullptr);
    return false;
  }
  // Reached when main is invoked directly and no other global took a slot. The tables still need
  // one element each, as standard C has no arrays of length zero.
  if (slots.empty()) {
    out_str(ctx, c, "\nstruct sdescrip init_gnames[1];\n");
    out_str(ctx, c, "\nstruct b_proc *builtins[1];\n");
    return true;
  }
  out_str(ctx, c, "\nstruct sdescrip init_gnames[NGlobals] = {\n");
  for (gsym_entry *g : slots) put_name_line(ctx, c, "   {%d, \"", g->name);
  out_str(ctx, c, "   };\n");
  out_str(ctx, c, "\nstruct b_proc *builtins[NGlobals] = {\n");
  for (gsym_entry *g : slots) {
    rtdb::impl_record *f = nullptr;
    // The block of such a built-in was already written when emit_global gave it a slot, so only
    // its address is needed here.
    if ((g->flags & F_StrInv) && (g->flags & F_Builtin)) {
      f = g->val.builtin;
    } else if (g->flags & F_StrInv) {
      // The global is something other than a built-in but open to string invocation, and a
      // built-in may share its name. emit_global wrote no block for that built-in, so it is
      // written now.
      f = rtdb::impl_lookup(g->name, ctx.sym.bhash);
      if (f) emit_bproc(ctx, g->name, f);
    }
    if (f)
      out_fmt(ctx, c, "   (struct b_proc *)&BF%s_%s,\n", f->impl_prefix, g->name);
    else
      out_str(ctx, c, "   0,\n");
  }
  out_str(ctx, c, "   };\n");
  if (ctx.sw.opt_line_nums) proc_positions(ctx, c, slots);
  return true;
}

// program_main, which sets the run-time system up and calls main, and the
// C main that runs it.
void emit_program_main(context &ctx, const options &opt, const program_globals &pg, int nstatics,
                       FILE *c) {
  int n = static_cast<int>(pg.slots.size());
  proc_entry *main_proc = pg.main_proc;
  bool main_smpl = pg.main_global && (pg.main_global->flags & F_SmplInv);
  bool main_params = main_proc->nargs != 0;
  // The argument descriptor is needed when main has parameters, and also when main is called
  // through its general form, which is always passed an argument pointer.
  bool frame = main_params || !main_smpl;
  out_str(ctx, c, "\n");
  // The program runs on a stack of the main-stack size, which kit_main
  // gives it.
  out_str(ctx, c, "static int program_main(argc, argv)\n");
  out_str(ctx, c, "int argc;\n");
  out_str(ctx, c, "char **argv;\n");
  out_str(ctx, c, "   {\n");
  if (frame) {
    out_str(ctx, c, "   struct {\n");
    out_str(ctx, c, "      struct tend_desc *previous;\n");
    out_str(ctx, c, "      int num;\n");
    out_str(ctx, c, "      struct descrip arg_lst;\n");
    out_str(ctx, c, "      } t;\n");
    out_str(ctx, c, "\n");
  }
  out_str(ctx, c, "   dynrec_start_set(DYNREC_START);\n");
  out_str(ctx, c, "   op_tbl = (struct b_proc *)init_op_tbl;\n");
  out_str(ctx, c, "   globals = (dptr)init_globals;\n");
  // The end pointers stand one past the last element, so with 5 slots eglobals is &globals[5]. n
  // comes from the slots and not from NGlobals, which is 1 even when there are none.
  out_fmt(ctx, c, "   eglobals = &globals[%d];\n", n);
  out_str(ctx, c, "   gnames = (dptr)init_gnames;\n");
  out_fmt(ctx, c, "   egnames = &gnames[%d];\n", n);
  out_fmt(ctx, c, "   estatics = &statics[%d];\n", nstatics);
  out_str(ctx, c, ctx.sw.opt_debug ? "   debug_info = 1;\n" : "   debug_info = 0;\n");
  if (ctx.sw.opt_line_nums) {
    out_str(ctx, c, "   line_info = 1;\n");
    out_str(ctx, c, "   file_name = \"\";\n");
    out_str(ctx, c, "   line_num = 0;\n");
  } else {
    out_str(ctx, c, "   line_info = 0;\n");
  }
  out_str(ctx, c, ctx.sw.opt_err_conv ? "   err_conv = 1;\n" : "   err_conv = 0;\n");
  out_str(ctx, c, ctx.sw.opt_large_ints ? "   largeints = 1;\n" : "   largeints = 0;\n");
  out_fmt(ctx, c, "   typinfer = %d;\n", ctx.sw.opt_type_infer ? 1 : 0);
  out_str(ctx, c, "   struct b_coexpr *curtstate_ce;\n");
  out_str(ctx, c, "   struct threadstate *curtstate;\n");
  out_str(ctx, c, "   pthread_key_create(&tstate_key, NULL);\n");
  out_str(ctx, c, "   init_threads();\n");
  out_str(ctx, c, "   global_curtstate = &roottstate;\n");
  out_str(ctx, c, "\n");
  out_str(ctx, c,
          opt.trace ? "   init(*argv, &argc, argv, -1);\n" : "   init(*argv, &argc, argv, 0);\n");
  if (opt.rt_root && opt.rt_root[0]) {
    out_str(ctx, c, "#if UNIX\n");
    out_str(ctx, c, "   fpath_add(\"");
    out_c_chars(ctx, c, opt.rt_root);
    // Adds the separator only when the directory does not end in one, so "/a" and "/a/" both give
    // "/a/bin".
    if (opt.rt_root[std::strlen(opt.rt_root) - 1] != '/') out_str(ctx, c, "/");
    out_str(ctx, c, "bin\");\n");
    out_str(ctx, c, "#endif\t\t\t\t\t/* UNIX */\n");
  }
  out_str(ctx, c, "   curtstate = &roottstate;\n");
  out_str(ctx, c, "   curtstate_ce = curtstate->c;\n");
  out_str(ctx, c, "\n");
  if (frame) {
    out_str(ctx, c, "   t.arg_lst = nulldesc;\n");
    // The frame holds a single descriptor, arg_lst, and has no predecessor because it is the first
    // one.
    out_str(ctx, c, "   t.num = 1;\n");
    out_str(ctx, c, "   t.previous = NULL;\n");
    out_str(ctx, c, "   tend = (struct tend_desc *)&t;\n");
    out_str(ctx, c,
            main_params ? "   cmd_line(argc, argv, &t.arg_lst);\n"
                        : "   /* main() takes no arguments: construct no list */\n");
    out_str(ctx, c, "\n");
  } else {
    out_str(ctx, c, "   tend = NULL;\n");
  }
  if (!main_smpl) {
    // The general form is told of one argument even when main takes none; arg_lst is then still
    // the null descriptor set above.
    out_fmt(ctx, c, "   P%s_main(1, &t.arg_lst, &trashcan, (continuation)NULL);\n",
            main_proc->prefix);
  } else {
    out_fmt(ctx, c, "   P%s_main(", main_proc->prefix);
    if (main_params) out_str(ctx, c, "&t.arg_lst");
    int rf = main_proc->ret_flags;
    // Bit 1 or 4 of ret_flags adds a place for the result, and bit 4 a continuation as well. With
    // parameters and flag 4 the call is (&t.arg_lst, &trashcan, (continuation)NULL); with neither
    // parameters nor flags it is ().
    if (rf & (1 | 4)) {
      if (main_params) out_str(ctx, c, ", ");
      out_str(ctx, c, "&trashcan");
      if (rf & 4) out_str(ctx, c, ", (continuation)NULL");
    }
    out_str(ctx, c, ");\n");
  }
  out_str(ctx, c, "   \n");
  out_str(ctx, c, "   c_exit(EXIT_SUCCESS);\n");
  out_str(ctx, c, "   }\n");
  out_str(ctx, c,
          "\nint main(int argc, char **argv) { return kit_main(program_main, argc, argv); }\n");
}

// The header's counts of globals and statics, and the statics.
void emit_global_counts(context &ctx, program_output &out, int n, int ndisp, int nstatics,
                        FILE *h) {
  out_str(ctx, h, "\n");
  if (n > 0) {
    out_fmt(ctx, h, "#define NGlobals %d\n", n);
    out_str(ctx, h, "int n_globals = NGlobals;\n");
  } else {
    // Matches the one-element arrays written for an empty slot list, while n_globals still reports
    // 0 to the run-time system.
    out_str(ctx, h, "#define NGlobals 1\n");
    out_str(ctx, h, "int n_globals = 0;\n");
  }
  out.n_dispglobals_written = ndisp;
  out_fmt(ctx, h, "int n_dispglobals = %d;\n", ndisp);
  out_str(ctx, h, "\n");
  out_fmt(ctx, h, "int n_statics = %d;\n", nstatics);
  // Without statics the array still gets one element, and being a file-scope object it starts out
  // as zeros with no initializer.
  out_fmt(ctx, h, "struct descrip statics[%d]", nstatics > 0 ? nstatics : 1);
  if (nstatics > 0) {
    out_str(ctx, h, " = {\n");
    for (int k = 0; k < nstatics; k++) out_str(ctx, h, "   {D_Null, {0}},\n");
    out_str(ctx, h, "   };\n");
  } else {
    out_str(ctx, h, ";\n");
  }
}

}  // namespace

void emit_globals(context &ctx) {
  FILE *c = cfile(ctx), *h = hfile(ctx);
  program_globals pg;
  emit_global_values(ctx, pg, c, h);            // the globals' initial values and blocks
  if (!emit_global_tables(ctx, pg, c)) return;  // names, built-ins, positions
  // Read only after emit_global_values, which numbers the statics of all procedures. If the last
  // index is 4, there are 5 statics.
  int nstatics = ctx.out.static_counter + 1;
  emit_program_main(ctx, ctx.opt, pg, nstatics, c);  // program_main and main
  emit_global_counts(ctx, ctx.out, static_cast<int>(pg.slots.size()), pg.ndisp, nstatics, h);
}

void emit_constants(context &ctx) {
  FILE *h = hfile(ctx);
  out_str(ctx, h, "\n");
  for (int b = 0; b < LitHSize; b++) {
    for (lit_entry *l = ctx.sym.lhash[b]; l; l = l->blink) {
      char pre[4];
      if (l->kind == F_RealLit) {
        take_prefix(ctx, pre);
        // Kept with the literal so that code written later can name the constant; lit_const_prefix
        // reads it back.
        set_lit_const_prefix(ctx, l, pre);
        // The literal's own text becomes the C initializer, so the value is converted by the C
        // compiler and not here.
        out_fmt(ctx, h, "double BDR%s = %s;\n", pre, l->image);
      } else if (l->kind == F_CsetLit) {
        take_prefix(ctx, pre);
        set_lit_const_prefix(ctx, l, pre);
        out_fmt(ctx, h, "struct b_cset BDC%s = ", pre);
        support::put_cset_block(h, l->cset.w);
        // put_cset_block gets only the stream and no context, so it cannot end the run itself. The
        // check after it catches a failed write.
        out_check(ctx, h);
      }
    }
  }
}

namespace {

void emit_object_helpers(context &ctx) {
  FILE *c = cfile(ctx), *h = hfile(ctx);
  out_str(ctx, h, "\n");
  out_str(ctx, h, "static int is_obj(struct descrip d) __attribute__((unused));\n");
  // An object is a record whose type name ends in "__state" with at least one character before it.
  // "Queue__state" has length 12, so the comparison starts at offset 5; a record named just
  // "__state" is refused by the length test.
  static const char *const is_obj_text[] = {
      "\n",
      "static\nint\nis_obj(d)\n   struct descrip d;\n",
      "{\n",
      "   int len;\n\n",
      "   if (d.dword != D_Record)\n",
      "      return 0;\n",
      "   d = ((struct b_record *)BlkLoc(d))->recdesc->Proc.recname;\n",
      "   if ((len = StrLen(d)) <= 7)\n",
      "      return 0;\n",
      "   return strncmp(StrLoc(d) + len - 7, \"__state\", 7) == 0;\n",
      "}\n"};
  for (const char *s : is_obj_text) out_str(ctx, c, s);
  out_str(ctx, h, "static int is_self(dptr dp) __attribute__((unused));\n");
  // Calls is_obj on the dereferenced value, then falls back on view_self with the original
  // pointer.
  static const char *const is_self_text[] = {"\n",
                                             "static\nint\nis_self(dp)\n   dptr dp;\n",
                                             "{\n",
                                             "   struct descrip v;\n\n",
                                             "   deref(dp, &v);\n",
                                             "   return is_obj(v) || view_self(dp);\n",
                                             "}\n"};
  for (const char *s : is_self_text) out_str(ctx, c, s);
  out_str(ctx, h, "static struct b_record *vtbl_of(struct descrip d) __attribute__((unused));\n");
  // Finds a class's method record by name: "Queue__state" loses its last 7 characters and the
  // globals are searched for "Queue__oprec". Both endings are 7 long, hence the test against len +
  // 7. gnames and globals run parallel, so the index of the name gives the value; NULL comes back
  // if the name is not found or its global holds no record.
  static const char *const vtbl_text[] = {
      "\n",
      "static\nstruct b_record *\nvtbl_of(d)\n   struct descrip d;\n",
      "{\n",
      "   char *s;\n",
      "   word len, i, n;\n",
      "   CURTSTATE();\n",
      "   (void)curtstate;\n\n",
      "   if (!is_obj(d))\n",
      "      return NULL;\n",
      "   d = ((struct b_record *)BlkLoc(d))->recdesc->Proc.recname;\n",
      "   s = StrLoc(d);\n",
      "   len = StrLen(d) - 7;\n",
      "   n = egnames - gnames;\n",
      "   for (i = 0; i < n; i++) {\n",
      "      if (StrLen(gnames[i]) != len + 7 ||\n",
      "          strncmp(StrLoc(gnames[i]), s, len) != 0 ||\n",
      "          strncmp(StrLoc(gnames[i]) + len, \"__oprec\", 7) != 0)\n",
      "         continue;\n",
      "      if (globals[i].dword != D_Record)\n",
      "         return NULL;\n",
      "      return (struct b_record *)BlkLoc(globals[i]);\n",
      "      }\n",
      "   return NULL;\n",
      "}\n"};
  for (const char *s : vtbl_text) out_str(ctx, c, s);
}

void emit_record_function(context &ctx, rec_entry *r) {
  FILE *c = cfile(ctx);
  int n = field_count(r);
  gsym_entry *g = gbl_lookup(ctx, r->name);
  // A record with no global entry gets the general form with a continuation.
  bool smpl = g && (g->flags & F_SmplInv);
  out_str(ctx, c, "\n");
  out_fmt(ctx, c, "static int R%s_%s(r_nargs, r_args, r_rslt", r->prefix, r->name);
  if (smpl) {
    out_str(ctx, c, ")\n");
    out_str(ctx, c, "int r_nargs;\n");
    out_str(ctx, c, "dptr r_args;\n");
    out_str(ctx, c, "dptr r_rslt;\n");
  } else {
    out_str(ctx, c, ", r_s_cont");
    out_str(ctx, c, ")\n");
    out_str(ctx, c, "int r_nargs;\n");
    out_str(ctx, c, "dptr r_args;\n");
    out_str(ctx, c, "dptr r_rslt;\n");
    out_str(ctx, c, "continuation r_s_cont;\n");
  }
  out_str(ctx, c, "   {\n");
  out_str(ctx, c, "   register int i;\n");
  out_str(ctx, c, "   register struct b_record *rp;\n");
  out_str(ctx, c, "   CURTSTATE();\n");
  out_str(ctx, c, smpl ? "   (void)curtstate;\n" : "   (void)curtstate; (void)r_s_cont;\n");
  out_str(ctx, c, "\n");
  out_fmt(ctx, c, "   rp = alcrecd(%d, (union block *)&BR%s_%s);\n", n, r->prefix, r->name);
  out_str(ctx, c, "   if (rp == NULL) {\n");
  out_str(ctx, c, "      err_msg(307, NULL);\n");
  // With error conversion on, a failed allocation makes the constructor return A_Resume after the
  // message instead of going on to fill the fields.
  if (ctx.sw.opt_err_conv) out_str(ctx, c, "      return A_Resume;\n");
  out_str(ctx, c, "      }\n");
  // Runs from the last field down to 0. With 3 fields and 2 arguments, field 2 becomes null and
  // fields 1 and 0 get the dereferenced arguments; arguments beyond the fields are ignored. A
  // record without fields starts at -1 and skips the loop.
  out_fmt(ctx, c, "   for (i = %d; i >= 0; i--)\n", n - 1);
  out_str(ctx, c, "      if (i < r_nargs)\n");
  out_str(ctx, c, "         DerefAny(&r_args[i], &rp->fields[i]);\n");
  out_str(ctx, c, "      else\n");
  out_str(ctx, c, "         rp->fields[i] = nulldesc;\n");
  out_str(ctx, c, "   r_rslt->vword.bptr = (union block *)rp;\n");
  out_str(ctx, c, "   r_rslt->dword = D_Record;\n");
  out_str(ctx, c, "   return A_Continue;\n");
  out_str(ctx, c, "   }\n");
}

}  // namespace

void emit_records_of(context &ctx, rec_entry *records) {
  // The flag lives in the context because this function can be called for several lists in a run,
  // and the helpers are static C functions that may be defined only once.
  if (!ctx.out.records_begun) {
    ctx.out.records_begun = true;
    if (ctx.sw.lang_mode == LM_Ambig) emit_object_helpers(ctx);
  }
  std::vector<rec_entry *> v;
  for (rec_entry *r = records; r; r = r->next) v.push_back(r);
  for (size_t i = v.size(); i-- > 0;) emit_record_function(ctx, v[i]);
}

void emit_records(context &ctx) { emit_records_of(ctx, ctx.sym.rec_lst); }

}  // namespace tarkc
