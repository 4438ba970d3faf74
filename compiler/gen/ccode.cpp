// Code lists, their builders and the frame's work areas.
#include "compiler/gen/ccode.h"
#include "compiler/driver/ccontext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/driver/cswitch.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/infer/tvquery.h"
#include "support/alloc.h"

namespace tarkc {

// Blocks form a chain in creation order, starting here. cur_block is the one that receives code,
// and it need not be the newest.
code_block *first_block = nullptr;
code_block *cur_block = nullptr;
// Where a failing operation goes: a label, or one of the shared signal elements below. It is null
// when a procedure starts, and new_jump dereferences it, so it must be set before a call that can
// fail is generated.
code_elem *on_failure = nullptr;
char cur_prefix[4] = "";
const char *last_file = nullptr;
int last_line = 0;
int meth_arg_flag = 0;
int label_count = 0;
// Their kinds are set for each procedure.
code_elem resume_elem;
// These signals are recognised by address. As their kind is not cd_label, new_jump turns a jump to
// one of them into a returned signal, not a goto.
code_elem continue_elem;
code_elem fallthru_elem;
value_loc proc_result_loc;
value_loc ignore_loc;
// Indexed by area kind from 1; entry 0 is not used.
work_table work_areas[WA_Kinds + 1];

namespace {

code_block *last_block = nullptr;
// Records given back by release_temps, reused across nodes and procedures; begin_proc_code leaves
// this list alone.
restore_rec *free_restores = nullptr;

template <typename T>
T *zeroed() {
  // The builders set only the fields they need and count on the rest, such as next links and case
  // lists, starting at zero.
  return static_cast<T *>(support::alloc(sizeof(T)));
}

// A recycled record still holds its old values, so push_restore overwrites every field that
// release_temps reads.
restore_rec *take_restore() {
  restore_rec *r = free_restores;
  if (r)
    free_restores = r->next;
  else
    r = zeroed<restore_rec>();
  return r;
}

// Pushes on the front of the node's list, so that a slot saved twice for one node is undone newest
// first and ends with its oldest status.
void push_restore(ast_node *node, int kind, int slot, int old) {
  restore_rec *r = take_restore();
  r->kind = kind;
  r->slot = slot;
  r->old = old;
  r->next = node->restores;
  node->restores = r;
}

// The table at a new size: old statuses copied, the new slots `fill`.
void grow(work_table &t, int size, int fill) {
  int *s = static_cast<int *>(support::tcalloc(static_cast<unsigned>(size), sizeof(int)));
  for (int i = 0; i < size; i++) s[i] = i < t.size ? t.status[i] : fill;
  std::free(t.status);
  t.status = s;
  t.size = size;
}

// A table keeps the size it has grown to. The size must not be zero, because alloc_single grows by
// doubling.
void make_table(work_table &t) {
  if (t.size == 0) t.size = WA_StartSize;
  if (!t.status)
    t.status = static_cast<int *>(support::tcalloc(static_cast<unsigned>(t.size), sizeof(int)));
}

void raise_hwm(work_table &t, int end) {
  // The mark is one past the highest slot used, hence a slot count: taking slot 4 raises it to at
  // least 5.
  if (end > t.hwm) t.hwm = end;
}

// One slot for a node: the first whose status is not 1, else the first of a
// doubled table.
int alloc_single(int kind, ast_node *node) {
  work_table &t = work_areas[kind];
  make_table(t);
  int slot = 0;
  while (slot < t.size && t.status[slot] == 1) slot++;
  if (slot == t.size) grow(t, t.size * 2, 0);
  // The status to put back is 0, so the slot is free again once release_temps runs on this node.
  push_restore(node, kind, slot, 0);
  t.status[slot] = 1;
  raise_hwm(t, slot + 1);
  return slot;
}

// The first run of n free buffers for a node.
int alloc_run(int kind, int n, ast_node *node) {
  if (n <= 0) return 0;
  work_table &t = work_areas[kind];
  make_table(t);
  for (int s = 0;; s++) {
    // Adding the larger of the old size and n is enough for a run starting at s, as s is at most
    // the old size. With size 16 and n 20 the table becomes 36.
    if (s + n > t.size) grow(t, t.size + (t.size > n ? t.size : n), 0);
    int i = 0;
    while (i < n && t.status[s + i] == 0) i++;
    if (i < n) continue;
    for (i = n - 1; i >= 0; i--) {
      push_restore(node, kind, s + i, t.status[s + i]);
      t.status[s + i] = 1;
    }
    raise_hwm(t, s + n);
    return s;
  }
}

void set_op(code_elem *t, int i, int kind) { t->ops[i].kind = kind; }
void op_str(code_elem *t, int i, const char *s) {
  set_op(t, i, ta_str);
  t->ops[i].u.str = s;
}
void op_loc(code_elem *t, int i, value_loc *l) {
  set_op(t, i, ta_loc);
  t->ops[i].u.loc = l;
}
void op_int(code_elem *t, int i, int v) {
  set_op(t, i, ta_int);
  t->ops[i].u.ival = v;
}

// "<a>", loc, "<b>" appended.
code_elem *add_text3(const char *a, value_loc *loc, const char *b) {
  code_elem *t = new_c_text(3);
  op_str(t, 0, a);
  op_loc(t, 1, loc);
  op_str(t, 2, b);
  cd_add(t);
  return t;
}

// The macro text must end in "(&", as the source location follows it directly: "DerefAny(&", src,
// ", &", dest, ");".
code_elem *add_deref_text(const char *macro, value_loc *src, value_loc *dest) {
  code_elem *t = new_c_text(5);
  op_str(t, 0, macro);
  op_loc(t, 1, src);
  op_str(t, 2, ", &");
  op_loc(t, 3, dest);
  op_str(t, 4, ");");
  cd_add(t);
  return t;
}

value_loc *new_loc(int kind) {
  value_loc *l = zeroed<value_loc>();
  l->kind = kind;
  return l;
}

}  // namespace

// Must run before any code of a procedure is built. Slot statuses and high-water marks start
// afresh, while the tables keep their memory.
void begin_proc_code(context &ctx, proc_entry *proc, const char *prefix) {
  for (int k = 1; k <= WA_Kinds; k++) {
    work_table &t = work_areas[k];
    make_table(t);
    std::memset(t.status, 0, sizeof(int) * static_cast<size_t>(t.size));
    t.hwm = 0;
  }
  // At most three characters of the prefix fit. It has to be set before new_code_block below,
  // which copies it into the block.
  std::snprintf(cur_prefix, sizeof cur_prefix, "%s", prefix ? prefix : "");
  resume_elem.kind = cd_resume;
  continue_elem.kind = cd_continue;
  fallthru_elem.kind = cd_fall_thru;
  proc_result_loc.kind = vl_proc_result;
  ignore_loc.kind = vl_ignore;
  ctx.sym.cur_proc = proc;
  last_file = nullptr;
  last_line = 0;
  meth_arg_flag = 0;
  label_count = 0;
  on_failure = nullptr;
  // Both ends are cleared first; otherwise the new block would be linked behind the previous
  // procedure's last block and first_block would stay null.
  first_block = last_block = nullptr;
  cur_block = new_code_block();
}

// Puts each slot back to what it was before the node took it, which may be an earlier holder's
// status and not free: a tended slot at -5 that was shared goes back to -5.
void release_temps(ast_node *node) {
  while (restore_rec *r = node->restores) {
    node->restores = r->next;
    work_table &t = work_areas[r->kind];
    if (r->slot < t.size) t.status[r->slot] = r->old;
    r->next = free_restores;
    free_restores = r;
  }
}

int free_restore_count() {
  int n = 0;
  for (restore_rec *r = free_restores; r; r = r->next) n++;
  return n;
}

// Appends the block to the chain but does not make it current; the caller does that when code
// should go there. The cursor starts on the head element, so cd_add has an element to insert after
// even in an empty block.
code_block *new_code_block() {
  code_block *b = zeroed<code_block>();
  std::memcpy(b->frame_prefix, cur_prefix, sizeof b->frame_prefix);
  b->head.kind = cd_head;
  b->cursor = &b->head;
  if (last_block)
    last_block->next = b;
  else
    first_block = b;
  last_block = b;
  return b;
}

// Inserts after the cursor, not at the block's end, and moves the cursor to the new element.
// Moving the cursor before a label therefore makes later code land ahead of that label.
void cd_add(code_elem *e) {
  code_elem *at = cur_block->cursor;
  e->prev = at;
  e->next = at->next;
  if (at->next) at->next->prev = e;
  at->next = e;
  cur_block->cursor = e;
}

code_elem *new_elem(int kind) {
  code_elem *e = zeroed<code_elem>();
  e->kind = kind;
  return e;
}

// Allocates one operand more than asked for the ta_end mark. A caller that fills fewer than n must
// lower nops and set its own ta_end.
code_elem *new_c_text(int n) {
  code_elem *e = new_elem(cd_text);
  e->nops = n;
  e->ops = static_cast<text_operand *>(
      support::tcalloc(static_cast<unsigned>(n + 1), sizeof(text_operand)));
  e->ops[n].kind = ta_end;
  return e;
}

// The label belongs to the block current at this moment, which new_jump later checks, but it is
// not placed in the code until cd_add is called.
code_elem *new_label(const char *comment, int flags) {
  code_elem *e = new_elem(cd_label);
  e->owner = cur_block;
  e->comment = comment;
  e->label_flags = flags;
  e->label_serial = ++label_count;
  return e;
}

code_elem *new_goto(code_elem *label) {
  code_elem *e = new_elem(cd_goto);
  e->target = label;
  label->refs++;
  return e;
}

// Keeps one record per target in a block and counts its uses, so two jumps to the same target
// share a record with count 2.
sig_use *note_sig_use(code_elem *target, code_block *block) {
  for (sig_use *u = block->sig_uses; u; u = u->next)
    if (u->target == target) {
      u->count++;
      return u;
    }
  sig_use *u = zeroed<sig_use>();
  u->target = target;
  u->count = 1;
  u->next = block->sig_uses;
  block->sig_uses = u;
  return u;
}

// A goto works only for a label owned by the same block. Any other target is reached by returning
// a signal, which is noted in the block's sig_uses.
code_elem *new_jump(code_elem *target, code_block *block) {
  if (target->kind == cd_label && target->owner == block) return new_goto(target);
  code_elem *e = new_elem(cd_ret_signal);
  e->sig = note_sig_use(target, block);
  return e;
}

sig_case *new_sig_case(code_elem *signal, code_elem *action, sig_case *next) {
  sig_case *c = zeroed<sig_case>();
  c->signal = signal;
  c->action = action;
  c->next = next;
  return c;
}

code_elem *add_call(context &ctx, const char *fname, int ret_flags, code_block *cont,
                    int takes_cont, code_elem *args, code_elem *succ_action) {
  code_elem *c = new_elem(cd_call);
  c->fname = fname;
  c->cont = cont;
  c->call_flags = takes_cont ? 1 : 0;
  c->args = args;
  cd_add(c);
  c->next_call = cur_block->calls;
  cur_block->calls = c;
  // An error exit counts as failure only when error conversion is on. Cases are put on the front
  // of the list, so they end up in the order fall-through, continue, resume.
  if ((ret_flags & RF_Fail) || ((ret_flags & RF_Error) && ctx.sw.opt_err_conv))
    c->cases = new_sig_case(&resume_elem, new_jump(on_failure, cur_block), c->cases);
  if (ret_flags & RF_Return) c->cases = new_sig_case(&continue_elem, succ_action, c->cases);
  if (ret_flags & RF_FallThru)
    c->cases = new_sig_case(&fallthru_elem, new_elem(cd_break), c->cases);
  if (cont) cont->call_count++;
  return c;
}

// A direct call of a continuation, with no function name. It records the present on_failure, so it
// must come before the caller changes that.
code_elem *call_cont(code_block *block) {
  code_elem *c = new_elem(cd_call);
  c->cont = block;
  c->fail = on_failure;
  cd_add(c);
  c->next_call = cur_block->calls;
  cur_block->calls = c;
  block->call_count++;
  return c;
}

// Builds the argument text, then the call. An operation that can suspend gets a new block as its
// continuation, and generation goes on inside that block when this returns.
void gen_op_call(context &ctx, const char *fname, int ret_flags, value_loc *args, int nargs,
                 value_loc *result, int proc_form) {
  code_elem *succ = (ret_flags & RF_Return) ? new_elem(cd_break) : nullptr;
  // A result is always written somewhere: without one, the ignore location.
  if (!result) result = &ignore_loc;
  code_elem *text = nullptr;
  if (!proc_form) {
    // Eight operands are the most this form needs. Without meth_arg_flag, two arguments give "2,
    // &args, &result".
    text = new_c_text(8);
    int i = 0;
    if (meth_arg_flag) {
      char buf[32];
      // The count drops by r_signal and the argument address below advances by the same amount, so
      // the two must change together. The text outlives buf, hence salloc.
      std::snprintf(buf, sizeof buf, "%d - r_signal", nargs);
      op_str(text, i++, support::salloc(buf));
    } else {
      op_int(text, i++, nargs);
    }
    op_str(text, i++, ", ");
    if (args) {
      op_str(text, i++, "&");
      op_loc(text, i++, args);
      if (meth_arg_flag) op_str(text, i++, " + r_signal");
    } else {
      op_str(text, i++, "NULL");
    }
    op_str(text, i++, ", ");
    op_str(text, i++, "&");
    op_loc(text, i++, result);
    text->nops = i;
    text->ops[i].kind = ta_end;
  } else {
    // The procedure form passes no count, and passes a result address only if the procedure can
    // return or suspend; with neither arguments nor result, text stays null.
    bool has_res = (ret_flags & (RF_Return | RF_Suspend)) != 0;
    if (args || has_res) {
      text = new_c_text(6);
      int i = 0;
      if (args) {
        op_str(text, i++, "&");
        op_loc(text, i++, args);
        if (meth_arg_flag) op_str(text, i++, " + r_signal");
      }
      if (args && has_res) op_str(text, i++, ", ");
      if (has_res) {
        op_str(text, i++, "&");
        op_loc(text, i++, result);
      }
      text->nops = i;
      text->ops[i].kind = ta_end;
    }
  }
  if (!(ret_flags & RF_Suspend)) {
    add_call(ctx, fname, ret_flags, nullptr, proc_form ? 0 : 1, text, succ);
    return;
  }
  code_block *b = new_code_block();
  add_call(ctx, fname, ret_flags, b, 1, text, succ);
  // If the operation may also return, its continue case breaks out and this direct call runs the
  // same continuation. It must precede the switch to b, since it is added to the current block and
  // records the outer on_failure.
  if (ret_flags & RF_Return) call_cont(b);
  cur_block = b;
  // Failure inside the continuation now returns the resume signal to the suspended operation.
  on_failure = &resume_elem;
}

// A class of 0 or one with bit 8 takes the general macro, even if other bits are set: 12 gives
// DerefAny, 4 or 5 gives DerefElem, 1 gives DerefPlain.
code_elem *gen_deref(value_loc *src, value_loc *dest, int type_class) {
  const char *macro = "DerefAny(&";
  if (type_class != 0 && !(type_class & 8))
    macro = (type_class & 4) ? "DerefElem(&" : "DerefPlain(&";
  return add_deref_text(macro, src, dest);
}

// Dereferences in place: the descriptor is read from the variable's base address plus its offset
// in words and written over the variable itself.
code_elem *gen_plain_deref(value_loc *loc) {
  code_elem *t = new_c_text(6);
  op_loc(t, 0, loc);
  op_str(t, 1, " = *(dptr)((word *)VarLoc(");
  op_loc(t, 2, loc);
  op_str(t, 3, ") + Offset(");
  op_loc(t, 4, loc);
  op_str(t, 5, "));");
  cd_add(t);
  return t;
}

// True if at least one of the two class bits is set and no other; an empty class gives false.
bool plain_var_kind(int type_class) {
  return type_class != 0 && (type_class & ~(ClsNamedVar | ClsListElem)) == 0;
}

// Only bits 0 to 2 can be asked for, and n must not be negative. With wopt_bits 5, n of 0, 1 and 2
// gives 1, 0 and 1; a larger n gives -1.
int wopt_on(context &ctx, int n) {
  if (n > 2) return -1;
  return (ctx.sw.wopt_bits >> n) & 1;
}

code_elem *gen_if_not_var(value_loc *loc, code_elem *label) {
  if (!label) {
    label = new_label("not variable", 0);
    cd_add(label);
    // Steps back before the new label, so that the test and the code it skips go ahead of it. The
    // caller must move the cursor to the label when that code is complete.
    cur_block->cursor = label->prev;
  }
  code_elem *cond = new_c_text(3);
  op_str(cond, 0, "!Var(");
  op_loc(cond, 1, loc);
  op_str(cond, 2, ")");
  code_elem *e = new_elem(cd_if);
  e->cond = cond;
  e->then = new_goto(label);
  cd_add(e);
  return label;
}

// Bits 1 and 8 need a copy and bits 2 and 4 a dereference. Thus 2 alone gives one DerefAny from
// src to dest, 1 alone a plain copy, and 3 a copy, a jump past the dereference if dest is not a
// variable, then DerefAny on dest.
void gen_result_deref(context &ctx, value_loc *src, value_loc *dest, int range_bits) {
  if (!src) return;
  if (!(range_bits & (1 | 8))) {
    if (range_bits & (2 | 4)) add_deref_text("DerefAny(&", src, dest);
    return;
  }
  if (src != dest) {
    code_elem *t = new_c_text(4);
    op_loc(t, 0, dest);
    op_str(t, 1, " = ");
    op_loc(t, 2, src);
    op_str(t, 3, ";");
    cd_add(t);
  }
  if (!(range_bits & (2 | 4))) return;
  code_elem *label = nullptr;
  if (range_bits & 1) label = gen_if_not_var(dest, nullptr);
  if (!(range_bits & 8)) {
    add_deref_text("DerefAny(&", dest, dest);
  } else {
    if (range_bits & 2) {
      add_text3("retderef(&", dest, ", (word *)pfp->t.d, (word *)(pfp->t.d + pfp->t.num));");
      // The first retderef may already have replaced the variable by its value, so the argument
      // range is tried only if dest is still a variable.
      label = gen_if_not_var(dest, label);
    }
    if (range_bits & 4) {
      // The argument count can be negative, and only its size matters for the end of the range.
      int n = ctx.sym.cur_proc ? std::abs(ctx.sym.cur_proc->nargs) : 0;
      code_elem *t = new_c_text(5);
      op_str(t, 0, "retderef(&");
      op_loc(t, 1, dest);
      op_str(t, 2, ", (word *)glbl_argp, (word *)(glbl_argp + ");
      op_int(t, 3, n);
      op_str(t, 4, "));");
      cd_add(t);
    }
  }
  // Later code must follow the label, or the jump would skip it too.
  if (label) cur_block->cursor = label;
}

// Files are compared by pointer. Without opt_line_nums the last position is not recorded, so each
// node with a position gets a Poll.
void gen_line(context &ctx, ast_node *node) {
  if (!node || !node->file || node->line == 0) return;
  if (node->file == last_file && node->line == last_line) return;
  code_elem *poll = new_c_text(1);
  op_str(poll, 0, "Poll();");
  cd_add(poll);
  if (!ctx.sw.opt_line_nums) return;
  code_elem *loc = new_elem(cd_src_loc);
  // Only what changed is filled in: a new line in the same file leaves the element's file null.
  if (node->file != last_file) {
    loc->file = node->file;
    last_file = node->file;
  }
  if (node->line != last_line) {
    loc->line = node->line;
    last_line = node->line;
  }
  cd_add(loc);
}

// Adds two elements and returns the second, as restore_scan_state does; the two locations must be
// passed to both in the same roles.
code_elem *save_scan_state(value_loc *subject, value_loc *pos) {
  add_text3("", subject, " = k_subject;");
  return add_text3("", pos, " = k_pos;");
}

code_elem *restore_scan_state(value_loc *subject, value_loc *pos) {
  add_text3("k_subject = ", subject, ";");
  return add_text3("k_pos = ", pos, ";");
}

// The second statement reads the r_rp set by the first, so the two must stay together, in a place
// where r_rp and r_dp are declared.
code_elem *record_field_ptr(int global, int field) {
  code_elem *a = new_c_text(3);
  op_str(a, 0, "      r_rp = (struct b_record *)BlkLoc(globals[");
  op_int(a, 1, global);
  op_str(a, 2, "]);");
  cd_add(a);
  code_elem *b = new_c_text(3);
  op_str(b, 0, "      r_dp = &r_rp->fields[");
  op_int(b, 1, field);
  op_str(b, 2, "];");
  cd_add(b);
  return b;
}

// The result is 1 in every case, so a caller tells a method from its absence by the outputs: both
// stay -1 if there is no record, no method vector or no such method.
int method_field_info(context &ctx, rec_entry *rec, char *field, int *vec_global,
                      int *field_index) {
  *vec_global = -1;
  *field_index = -1;
  gsym_entry *g = rec ? gbl_lookup(ctx, rec->name) : nullptr;
  gsym_entry *vec = g ? method_vector_of(ctx, g) : nullptr;
  if (!vec) return 1;
  *field_index = method_index(ctx, vec, field);
  if (*field_index >= 0) *vec_global = method_vector_index(vec);
  return 1;
}

value_loc *loc_itmp(int n) {
  value_loc *l = new_loc(vl_itmp);
  l->u.ival = n;
  return l;
}

value_loc *loc_dtmp(int n) {
  value_loc *l = new_loc(vl_dtmp);
  l->u.ival = n;
  return l;
}

// Keeps the pointer, so the name must live as long as the location.
value_loc *loc_c_var(const char *ident) {
  value_loc *l = new_loc(vl_c_var);
  l->u.cname = ident;
  return l;
}

value_loc *target_loc(value_loc *target, ast_node *life) {
  if (target) {
    // A slot reserved under a negative status becomes fully taken, so alloc_tend no longer shares
    // it. No restore is pushed here.
    if (target->kind == vl_tmp) work_areas[WA_Tend].status[target->u.ival] = 1;
    return target;
  }
  if (!life) return &ignore_loc;
  tend_life one{1, life};
  value_loc *l = new_loc(vl_tmp);
  l->u.ival = alloc_tend(1, &one);
  return l;
}

// Turns operands into a request for alloc_tend: each slot is marked with its operand's negative
// position, which leaves it open to sharing, and is held until the operand's result_life node
// ends.
tend_life *arg_lifetimes(int n, ast_node **nodes) {
  tend_life *a = static_cast<tend_life *>(
      support::tcalloc(static_cast<unsigned>(n > 0 ? n : 1), sizeof(tend_life)));
  for (int i = 0; i < n; i++) {
    a[i].status = nodes[i]->position;
    a[i].node = nodes[i]->result_life;
  }
  return a;
}

int alloc_tend(int n, const tend_life *lives) {
  if (n <= 0) return 0;
  work_table &t = work_areas[WA_Tend];
  make_table(t);
  for (int s = 0;; s++) {
    if (s + n > t.size) grow(t, t.size + (t.size > n ? t.size : n), 0);
    int i = 0;
    for (; i < n; i++) {
      int st = t.status[s + i];
      if (st == 0) continue;
      // A slot whose holder's result dies before this request's lifetime
      // node is entered may be shared; a request without a lifetime node
      // takes free slots only.
      if (st != 1 && lives[i].node && lives[i].node->position < st) continue;
      break;
    }
    if (i < n) continue;
    for (i = n - 1; i >= 0; i--) {
      // The old status is saved before it is overwritten. Without a lifetime node nothing is
      // saved, and the slot keeps its status until something else resets it.
      if (lives[i].node) push_restore(lives[i].node, WA_Tend, s + i, t.status[s + i]);
      t.status[s + i] = lives[i].status;
    }
    raise_hwm(t, s + n);
    return s;
  }
}

// These four hand out slots that release_temps(node) gives back; the buffer forms return the first
// index of n adjacent ones.
int alloc_itmp(ast_node *node) { return alloc_single(WA_Itmp, node); }
int alloc_dtmp(ast_node *node) { return alloc_single(WA_Dtmp, node); }
int alloc_sbuf(int n, ast_node *node) { return alloc_run(WA_Sbuf, n, node); }
int alloc_cbuf(int n, ast_node *node) { return alloc_run(WA_Cbuf, n, node); }

}  // namespace tarkc
