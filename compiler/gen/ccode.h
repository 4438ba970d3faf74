// tarkc's code lists: each procedure becomes a chain of blocks (its own C
// function and its continuations), each a doubly linked list of elements —
// C text with typed operands, labels, jumps, calls with their signal cases,
// line changes and fixed statements. The builders append at the cursor of
// the current block; nothing here writes output. Also the frame's work areas
// (descriptor, integer and double temporaries, string and cset buffers) and
// the restoration records that give their slots back.
#pragma once

#include <cstdint>

namespace tarkc {

struct context;

struct ast_node;
struct lsym_entry;
struct lit_entry;
struct proc_entry;
struct rec_entry;
struct code_block;
struct code_elem;
struct value_loc;
struct sig_use;

// Element kinds.
enum : int {
  cd_head = 0,
  cd_named_var = 1,
  cd_call = 2,
  cd_ret_signal = 3,
  cd_goto = 4,
  cd_label = 5,
  cd_literal = 6,
  cd_resume = 7,
  cd_continue = 8,
  cd_fall_thru = 9,
  cd_proc_fail = 10,
  cd_proc_return = 11,
  cd_proc_suspend = 12,
  cd_break = 13,
  cd_open_brace = 14,
  cd_close_brace = 15,
  cd_create = 16,
  cd_if = 17,
  cd_src_loc = 18,
  cd_text = 19,
};

// Operand kinds of a text element.
enum : int {
  ta_str = 0,
  ta_loc = 1,
  ta_int = 2,
  ta_succ_cont = 3,
  ta_sbuf = 4,
  ta_cbuf = 5,
  ta_text = 6,
  ta_end = 7
};

// Location kinds and access modes.
enum : int {
  vl_named_var = 1,
  vl_tmp = 2,
  vl_itmp = 3,
  vl_dtmp = 4,
  vl_proc_result = 5,
  vl_int_const = 6,
  vl_c_var = 7,
  vl_ignore = 8,
};
enum : int { acc_desc = 0, acc_sptr = 1, acc_bptr = 2, acc_integr = 3, acc_addr = 4 };

// Return flags of an operation or procedure.
enum : int { RF_Return = 1, RF_Fail = 2, RF_Suspend = 4, RF_Error = 8, RF_FallThru = 16 };

// Block flags and label flags.
enum : uint32_t { BF_SigFunc = 1, BF_Suspends = 2, BF_Visited = 4, BF_CoexprBody = 8 };
enum : int { LF_SigWritten = 1, LF_BoundEnd = 2 };

struct value_loc {
  int kind;
  int access;
  const char *bstruct;  // for acc_bptr: the block structure's name, or none
  union {
    lsym_entry *var;    // vl_named_var
    int ival;           // vl_tmp, vl_itmp, vl_dtmp, vl_int_const
    const char *cname;  // vl_c_var
  } u;
};

struct text_operand {
  int kind;
  union {
    const char *str;  // ta_str
    value_loc *loc;   // ta_loc
    int ival;         // ta_int, ta_sbuf, ta_cbuf
    code_elem *text;  // ta_text
  } u;
};

struct sig_case {
  code_elem *signal;      // a label, or the resume, continue or fall-through element
  code_elem *action;      // outside any list
  sig_case *same_action;  // next case over the same action (C output)
  sig_case *next;
};

struct sig_use {
  code_elem *target;  // a label of another block, or the resume element
  int count;
  sig_use *next;
};

// One element; the fields in use depend on the kind.
struct code_elem {
  int kind;
  code_elem *next;
  code_elem *prev;
  // cd_named_var, cd_literal, cd_create
  value_loc *dest;
  lsym_entry *var;
  lit_entry *lit;
  // cd_call
  const char *fname;  // none: call the continuation itself
  code_block *cont;
  int call_flags;   // 1 takes a continuation; 2 check the frame afterwards
  code_elem *args;  // a text element outside any list, or none
  code_elem *fail;  // continuation calls: where failure goes
  sig_case *cases;
  code_elem *next_call;
  // cd_ret_signal
  sig_use *sig;
  // cd_goto
  code_elem *target;
  // cd_label
  code_block *owner;
  uint32_t label_num;
  const char *comment;
  int refs;
  int label_flags;
  int label_serial;  // creation order within the procedure, from 1 (dumps name labels by it)
  // cd_create
  code_block *body;
  int body_ntend;
  int body_nitmp;
  code_elem *next_create;
  // cd_if
  code_elem *cond;
  code_elem *then;
  // cd_src_loc
  const char *file;
  int line;
  // cd_text: nops operands and the end slot
  int nops;
  text_operand *ops;
};

struct code_block {
  char own_prefix[4];
  char frame_prefix[4];
  uint32_t flags;
  code_elem head;
  code_elem *cursor;
  code_elem *calls;    // newest first
  code_elem *creates;  // newest first
  sig_use *sig_uses;
  int call_count;
  code_block *next;
};

// The generation state of the procedure being generated.
extern code_block *first_block;  // the chain, in creation order
extern code_block *cur_block;
extern code_elem *on_failure;
extern char cur_prefix[4];
extern const char *last_file;
extern int last_line;
extern int meth_arg_flag;
extern int label_count;  // labels made for the procedure so far
// The shared elements and locations.
extern code_elem resume_elem, continue_elem, fallthru_elem;
extern value_loc proc_result_loc, ignore_loc;

// Work areas: the restoration kinds number the tables.
enum : int { WA_Tend = 1, WA_Itmp = 2, WA_Dtmp = 3, WA_Sbuf = 4, WA_Cbuf = 5 };
constexpr int WA_Kinds = 5;
constexpr int WA_StartSize = 20;

struct work_table {
  int *status;  // none until first needed
  int size;     // kept from procedure to procedure
  int hwm;      // cleared for each procedure
};
extern work_table work_areas[WA_Kinds + 1];  // indexed by restoration kind

struct restore_rec {
  int kind;
  int slot;
  int old;
  restore_rec *next;
};

// A descriptor-temporary request: the slot's status and the node at whose
// end it is released.
struct tend_life {
  int status;
  ast_node *node;
};

// Starts generating a procedure's code: the tables made at their sizes and
// cleared, the marks cleared, the chain emptied and a first block made
// current, with the prefix and procedure given.
void begin_proc_code(context &ctx, proc_entry *proc, const char *prefix);
// Puts back the slots recorded on the node and frees the records.
void release_temps(ast_node *node);
// The records on the free list.
int free_restore_count();

// Lists and elements.
code_block *new_code_block();
void cd_add(code_elem *e);
code_elem *new_elem(int kind);
code_elem *new_c_text(int n);
code_elem *new_label(const char *comment, int flags);
code_elem *new_goto(code_elem *label);
sig_use *note_sig_use(code_elem *target, code_block *block);
code_elem *new_jump(code_elem *target, code_block *block);
sig_case *new_sig_case(code_elem *signal, code_elem *action, sig_case *next);

// Calls.
code_elem *add_call(context &ctx, const char *fname, int ret_flags, code_block *cont,
                    int takes_cont, code_elem *args, code_elem *succ_action);
code_elem *call_cont(code_block *block);
void gen_op_call(context &ctx, const char *fname, int ret_flags, value_loc *args, int nargs,
                 value_loc *result, int proc_form);

// Ready-made lines.
code_elem *gen_deref(value_loc *src, value_loc *dest, int type_class);
code_elem *gen_plain_deref(value_loc *loc);
// Whether a value of this type class is always a plain variable (a named
// variable or a list element), so that gen_plain_deref may take it.
bool plain_var_kind(int type_class);
int wopt_on(context &ctx, int n);
code_elem *gen_if_not_var(value_loc *loc, code_elem *label);
void gen_result_deref(context &ctx, value_loc *src, value_loc *dest, int range_bits);
void gen_line(context &ctx, ast_node *node);
code_elem *save_scan_state(value_loc *subject, value_loc *pos);
code_elem *restore_scan_state(value_loc *subject, value_loc *pos);
code_elem *record_field_ptr(int global, int field);

// Queries and locations.
int method_field_info(context &ctx, rec_entry *rec, char *field, int *vec_global, int *field_index);
value_loc *loc_itmp(int n);
value_loc *loc_dtmp(int n);
value_loc *loc_c_var(const char *ident);
value_loc *target_loc(value_loc *target, ast_node *life);
tend_life *arg_lifetimes(int n, ast_node **nodes);

// Work-area allocators.
int alloc_tend(int n, const tend_life *lives);
int alloc_itmp(ast_node *node);
int alloc_dtmp(ast_node *node);
int alloc_sbuf(int n, ast_node *node);
int alloc_cbuf(int n, ast_node *node);

// Result lifetimes (clife.cpp): the run-wide position count (the last number
// given) and the walks.
extern int last_position;
void mark_lifetimes(context &ctx, ast_node *node, ast_node *bound, ast_node **resume,
                    int *resumable);
void mark_children(context &ctx, ast_node *node, long least, long most, int resumable_op, int first,
                   int count, ast_node *bound, ast_node **resume, int *resumable);

}  // namespace tarkc
