// Code generation of procedures: the per-procedure state, the initial
// clause run once between InitBegin and InitEnd, the body as a bounded
// expression, and the procedure's failure and return ends.
#include <cstdio>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/cpasses.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/cgen.h"

namespace tarkc {

void (*proc_code_writer)(context &ctx, proc_entry *proc, int reachable) = nullptr;
void (*coexpr_frame_writer)(context &ctx, const char *prefix, int ntend, int nitmp, int ndtmp,
                            int nsbuf, int ncbuf) = nullptr;

namespace {

const char *with_prefix(const char *fmt, const char *prefix) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, prefix);
  return intern(buf);
}

// Lifetimes over a clause or body; false once any error has been reported
// in the run (nothing more is generated then).
bool marked(context &ctx, ast_node *tree) {
  tree->result_life = nullptr;
  ast_node *resume;
  int resumable;
  mark_lifetimes(ctx, tree, nullptr, &resume, &resumable);
  return error_count() == 0;
}

}  // namespace

void gen_proc(context &ctx, proc_entry *proc) {
  begin_proc_code(ctx, proc, proc->prefix);
  // The frame's temporaries follow its locals (the same number the C
  // output of the globals gives; set here so generation never reads 0).
  proc->tnd_loc = proc->ndynam;
  loop_stack = nullptr;
  create_depth = 0;
  cur_scan = &proc_scan_level;
  cur_apply = apply_state{};
  proc_fail_label = proc_return_label = shared_bound_label = nullptr;
  set_query_state(ctx, proc);
  if (!proc->reachable) {
    // A procedure whose every invocation is bound directly and which is
    // never called needs no C at all; any other gets its stub function.
    gsym_entry *g = gbl_lookup(ctx, proc->name);
    if (g && (g->flags & F_SmplInv)) return;
    if (proc_code_writer && error_count() == 0) proc_code_writer(ctx, proc, 0);
    return;
  }
  proc_fail_label = new_label("proc fail", 0);
  proc_return_label = new_label("proc return", 0);
  shared_bound_label = new_label("bound", 0);
  ast_node *tree = proc->tree;
  gen_line(ctx, tree);
  ast_node *init = child(tree, 1), *body = child(tree, 2), *end = child(tree, 3);
  if (init->kind != N_Empty) {
    if (!marked(ctx, init)) return;
    code_elem *end_init = new_label("end initial", 0);
    place_before(end_init);
    add_if_jump(make_text({T_str(with_prefix("!InitBegin(IC%s)", proc->prefix))}), end_init);
    gen_bound(ctx, init, &ignore_loc, 1);
    add_text({T_str(with_prefix("InitEnd(IC%s);", proc->prefix))});
    cursor_after(end_init);
  }
  if (!marked(ctx, body)) return;
  gen_bound(ctx, body, &ignore_loc, 1);
  gen_line(ctx, end);
  cd_add(proc_fail_label);
  cd_add(new_elem(cd_proc_fail));
  cd_add(proc_return_label);
  cd_add(new_elem(cd_proc_return));
  // Errors found while generating (return in a create body, ...) leave the
  // chain unwritten: the run ends with the summary and no C file.
  if (proc_code_writer && error_count() == 0) proc_code_writer(ctx, proc, 1);
}

}  // namespace tarkc
