// rtgen's C writer: the printer that keeps generated lines in step with the
// source, the frames, temporaries and references of a generated function,
// the parameter locations, the statement writer and the operation writers.
#pragma once
#include <cstdio>
#include <vector>

#include "rtgen/tree.h"

namespace rtgen {

struct pp_token;
struct tree_node;
struct sym_entry;

// ---- printer
extern int out_line;           // the output line being written
extern const char *out_fname;  // the source the output lines follow
extern bool nl_pending;        // the next text starts a new line
extern bool sync_off;          // tokens are written without line synchronisation
// Resets the printer for a newly opened file.
void printer_reset();
void put_text(const char *text, int ind);
void put_textf(int ind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Text on a new line.
void put_line(const char *text, int ind);
void put_linef(int ind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void put_literal(const pp_token *t, int ind);
void sync_line(const char *fname, int line, int flags, int ind);
void put_line_dir(int line, const char *fname);

// ---- the generated function
enum ret_conv_kind : int { RetSignal, RetVoid, RetCInt, RetCDbl };
struct func_state {
  int tend_slots = 0;
  const char *frame = "r_tend";
  bool heap_frame = false;
  int n_sbuf = 0, n_cbuf = 0;  // conversion buffers of the operation
  int next_sbuf = 0, next_cbuf = 0;
  const char *result = "r_args[0]";
  int ret_conv = RetSignal;
  int ret_flags = 0;  // RetFlag* below
};
extern func_state fs;
constexpr int RetFlagFail = 1, RetFlagReturn = 2, RetFlagSuspend = 4, RetFlagError = 8;

// The operation being written: none (an ordinary C function), 'F', 'O' or 'K'.
struct op_state {
  int kind = 0;
  char *name = nullptr;         // interned
  char *symbol = nullptr;       // operators: the symbol, interned
  bool compiler = false;        // written for the compiler's library
  bool err_op = false;          // runerr writes err_op(
  tree_node *c_func = nullptr;  // an ordinary C function: specifiers, declarator
  tree_node *c_func_decl = nullptr;
  long min_result = -1, max_result = -1;  // the result sequence; -2 unbounded
  int resumable = 0;
};
extern op_state cur_op;

// The parser's notes on the operation it reads.
void op_begin(int kind, const pp_token *symbol, const pp_token *name);
void note_tmp_buffer(bool cset);
void note_result_seq(long min, long max, int resumable);

// Tended variables of the function, newest first.
struct tended_var {
  int slot;
  int kind;
  tree_node *init;
};

void put_buf_decls(sym_entry *params);
void put_cvar_decls(sym_entry *params);
void put_tend_frame(int n);
void put_tend_init();
void put_arg_tend_init(sym_entry *p);
void put_tend_decls(sym_entry *params);
void put_tend_restore(int ind);
void put_return(int ind, bool in_block);
void put_arg_ref(sym_entry *e, const char *struct_name, const char *suffix, int ind);
void put_cnv_target(tree_node *n, int ind);
const char *type_cap_name(int code, const pp_token *t);
const char *cnv_routine_name(int code, bool with_default, bool *by_address);
bool no_return_call(tree_node *callee);

// ---- parameter locations, by parameter number
struct loc_pair {
  int loc;
  int mod;
};
using loc_array = std::vector<loc_pair>;
void params_begin();  // every dereferenced parameter in its descriptor
int param_loc(const sym_entry *p);
void set_param_loc(const sym_entry *p, int loc);
int param_mod(const sym_entry *p);
void set_param_mod(const sym_entry *p, int mod);
loc_array loc_snapshot();
void loc_save(loc_array &a);
void loc_restore(const loc_array &a);
void loc_merge(loc_array &a);
void loc_clear();

// ---- type codes: a type row, or one of these
constexpr int TcAnyValue = -1, TcEmpty = -2, TcVariable = -3, TcCInt = -4, TcCDbl = -5, TcCStr = -6,
              TcExactInt = -7, TcExactCInt = -8, TcTmpStr = -9, TcTmpCset = -10, TcNone = -1000;
int type_designator_code(const tree_node *n);

// ---- statements
// The items of a chain of kind nodes (sequences: NSeq), in order; absent
// items dropped. Iterative, for chains of any length.
std::vector<tree_node *> seq_items(tree_node *n, int kind = NSeq);
// The declarations of the operation's declare clause, each on a line.
void put_declare_vars();
using arm_writer = int (*)(tree_node *, int, bool);
int put_stmt(tree_node *n, int ind, bool in_block);
void put_ret_value(pp_token *t, tree_node *e, int ind);
void put_runerr(pp_token *t, tree_node *num, tree_node *val, int ind);
void put_type_test(int code, tree_node *e, pp_token *t, int ind);
int put_type_case(tree_node *sel, tree_node *arms, tree_node *dflt, arm_writer w, bool may_be_var,
                  int ind);
void put_cnv(pp_token *t, int code, tree_node *src, tree_node *dflt, tree_node *dest, int ind);
int retval_dcltor(tree_node *d, int ind);
extern bool break_seen, label_seen;

// ---- operations
int put_op_body(tree_node *a, int ind, bool in_block);
const char *passthru_text(const pp_token *t);
void put_passthru_line(pp_token *t);
void op_reset();

}  // namespace rtgen
