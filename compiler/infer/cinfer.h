// Type inference: what tarkc learns, before it writes any C, about the
// types each expression can produce and each variable can hold, so that
// code generation can drop run-time type tests, pick in-line forms of
// operations and keep values unboxed.
//
// The store. Every possible type is a bit: one per value type that has no
// creation sites (integer, string, ...), one per creation site of the types
// that do (each list, table, set or co-expression that the program can make
// is told apart by the node that makes it), one per variable that a value
// can name (globals, locals, fields, components of the structures), and the
// procedures as values (clayout.h lays the bits out). A set of types is a
// bit vector kept once in the type-vector store (typevec.h), and a
// type_handle is a cell that points at the current set. A type_store holds
// one handle per variable slot: the globals' slots, then the running
// procedure's locals. The evaluation of a tree carries such a store along
// the flow of control: the store at each point is what the variables may
// hold there. Procedures keep the store at their entry and exits and the
// types they return (proc_infer); each co-expression site keeps its own
// (create_infer); structures keep one handle per component and site.
//
// The passes. infer_types evaluates the program abstractly, from the call
// of main, over and over: each pass walks the trees (cinfer.cpp: control
// flow, assignment, loops and scanning; cinfercall.cpp: invocations of run-
// time operations through their in-line descriptions, procedure calls,
// record constructors and co-expressions), and every union of new bits
// into a set that lives across passes counts as a change. A called
// procedure's body is walked once per pass with the union of its callers'
// entry stores. Sets only grow, so the passes reach a fixed point: the
// first pass with no change ends inference, and every node's type and
// argument types are then final for code generation and the type
// questions (tvquery.h).
//
// Giving up. A program whose types keep changing for too long (the changes
// of all passes above the run's change limit, inference_limits in
// ccontext.h) is not worth the wait: inference gives up, switches itself off, lays the bits out anew with the fixed
// sites only, and every node gets the universal type, so code generation
// writes the general, fully checked C. The driver switches inference off
// before it starts where it cannot see the program's calls and stores
// (spawn, trap, patterns that name variables or procedures), and -nt does
// so by hand; the program then behaves the same, only slower.
#pragma once

#include <vector>

#include "compiler/infer/clayout.h"
#include "support/rttypes.h"

namespace tarkc {

struct context;

struct ast_node;
struct gsym_entry;
struct lsym_entry;
struct proc_entry;
struct type_handle;

// The types of all variables at one point of control: the global slots,
// then the local slots.
struct type_store {
  type_store *link;  // the free list; a loop store's second (resume) store
  int persistent;    // lives across passes: unions into it count as changes
  type_handle **slots;
};

// The argument types of one operation a node invokes; a node that invokes
// two links the second array from the first.
struct arg_types {
  int n;
  arg_types *next;
  type_handle **slots;
};

// The state that the allocation walk works in (made by begin_inference).
struct infer_state {
  bool on = true;  // inference on
  type_handle *universal = nullptr;
  int nslots = 0;  // nglobals + nlocals
};
// Lays out the bits, starts the type-vector store and makes the universal
// handle; with on false every node type will be the universal handle.
const infer_state &begin_inference(context &ctx, bool on);

// A persistent store with fresh handles in every slot.
type_store *new_store();
// A temporary store from the free list (with clear, every slot emptied over
// the value bits) or a new one; release_store puts it back.
type_store *store_get(bool clear);
void release_store(type_store *s);
// dst |= src over every slot and the value bits: counted when dst is
// persistent.
void store_merge(type_store *dst, const type_store *src);

// The store of the point being evaluated, and the procedure running.
extern type_store *cur_store;
extern proc_entry *cur_infer_proc;
// The changes counted so far in this pass.
long pass_changes();
// The component stores (by component row, one handle per site of the
// owning type), the field store (one handle per field) and the keyword
// vectors (by type row); made by begin_inference with inference on.
type_handle *comp_store(int comp_row, int site);
type_handle *field_store(int field);
type_handle *keyword_vector(int type_row);

// Adds to `to` the value types that `from` may denote: its value bits, and
// the types held by the keywords, substrings, table elements, list
// elements, fields and variables it names (a monitored variable: any
// value); counted or not.
void deref_type(type_handle *from, type_handle *to, bool counted);
// Merges `from` into `to` with the running procedure's locals replaced by
// their types in the current store (a substring of a local becomes a
// string).
void deref_locals(type_handle *from, type_handle *to);
// At return, suspension and failure of the running procedure: the value's
// types go to its result; the globals to its exit store.
void record_exit(type_handle *value);
// n fresh handles, or null when n is 0.
arg_types *new_arg_types(int n);

// What inference keeps for each procedure: the pass that last evaluated its
// body, the types it returns or suspends, the co-expressions it can run
// in, the store at entry (globals at every call, the parameters' types;
// locals null), the globals where callers resume it (procedures that can
// suspend) and at its exits, and which symbol each slot stands for.
struct proc_infer {
  int last_pass = 0;
  type_handle *result = nullptr;
  type_handle *contexts = nullptr;
  type_store *entry = nullptr;
  type_store *resume_globals = nullptr;
  type_store *exit = nullptr;
  // From variable slot (the global slots, then nglobals + local slot) to
  // the procedure's symbol entry (lsym_entry) of that variable; null for a
  // global the procedure does not name.
  std::vector<void *> slot_table;
};
// Null before infer_types has run or with inference off.
const proc_infer *proc_info(const proc_entry *p);

// The root call of main (null without main, or with inference off).
ast_node *root_call();

struct fld_entry;
struct fld_rec_pos;
// The records a record expression of the type may be that have the field:
// each such {record, index} pair is marked; count: the number of distinct
// field indexes among them, index: the last one (-1 for none); other:
// whether the type also holds a record without the field.
void record_summary(fld_entry *field, type_handle *type, int *count, int *index, int *other);
// The mark of a pair, cleared by reading it.
bool take_record_mark(fld_rec_pos *pos);
// 1 when every argument-type slot of the node's operation holds a type (an
// empty one: the invocation is never reached with a value), or when the
// node has no argument types.
int args_typed(const ast_node *node);

// Gives the node and its subtree their result types, argument arrays,
// resumption stores and may-fail marks; r: whether something after the node
// (in the same bounded expression) may fail; shared: the result handle to
// use, or null for a new one. Answers the node's may-fail mark.
int alloc_node_types(context &ctx, ast_node *node, int r, type_handle *shared);

}  // namespace tarkc

// ---------------------------------------------------------------------------
// Between the expression evaluator (cinfer.cpp) and the evaluation of
// invocations (cinfercall.cpp): control passing into an operation, a
// procedure, a record constructor or a co-expression.
namespace rtdb {
struct impl_record;
struct il_node;
}  // namespace rtdb
namespace tarkc {

struct rec_entry;

// Provided by cinfercall.cpp. Each evaluates the node as a whole: its
// operands, then the invocation and the store flow after it.
void abs_eval_invok(context &ctx, ast_node *t);    // N_Invok (method calls through N_Field callees)
void abs_eval_invop(context &ctx, ast_node *t);    // N_InvOp
void abs_eval_invproc(context &ctx, ast_node *t);  // N_InvProc
void abs_eval_invrec(context &ctx, ast_node *t);   // N_InvRec
void abs_eval_apply(context &ctx, ast_node *t);    // N_Apply
void abs_eval_activat(context &ctx, ast_node *t);  // N_Activat
void abs_eval_create(ast_node *t);                 // N_Create (its body runs at activation)
// An operation of a node over the given argument types into result (the
// operations of N_Augop, N_Sect, N_SmplAug and the assignment of "?:=" and
// "@:="); array: the node's argument-type array for the operation.
void abs_eval_op(context &ctx, rtdb::impl_record *op, ast_node *node, arg_types *array,
                 const std::vector<type_handle *> &args, type_handle *result);
// The store after an operation or call, by its return flags (1 return, 2
// fail, 4 suspend) and the node's resumption store s (or null).
void op_flow(int flags, type_store *s);
// The parts: a callee known by its type; a procedure call and a record
// construction with the call arguments; an activation (transmitted type,
// co-expression type, result); an in-line description (nonzero when control
// can pass its end) and its conditions (1 may be true, 2 may be false), type
// expressions into a target of the width, and "=" side effects.
void abs_eval_call(context &ctx, type_handle *callee, ast_node *node,
                   const std::vector<type_handle *> &args);
void abs_eval_proc_call(context &ctx, proc_entry *p, ast_node *node,
                        const std::vector<type_handle *> &args);
void abs_eval_record(rec_entry *r, ast_node *node, const std::vector<type_handle *> &args);
void abs_eval_activate(context &ctx, type_handle *transmitted, type_handle *coexpr_type,
                       type_handle *result);
int abs_eval_il(context &ctx, const rtdb::il_node *tree);
int il_cond_eval(const rtdb::il_node *cond);
void abs_eval_type_expr(context &ctx, const rtdb::il_node *e, int width, type_handle *target);
void abs_eval_store_clause(context &ctx, const rtdb::il_node *target, const rtdb::il_node *source);
// What inference keeps for each co-expression site (site 0, the main
// co-expression, has no create node): the create node, the procedure that
// holds it, the store at the entry of its body (the creating procedure's
// locals, the activators' globals) and at its exits, the values transmitted
// to it by activation, the values its body produces, and the pass that last
// evaluated the body.
struct create_infer {
  ast_node *node = nullptr;
  int site = 0;
  proc_entry *owner = nullptr;
  type_store *entry = nullptr;
  type_store *exit = nullptr;
  type_handle *transmitted = nullptr;
  type_handle *result = nullptr;
  int last_pass = 0;
};
// The record of a site: null with inference off or outside the sites.
create_infer *create_state(int site);
inline const create_infer *create_info(int site) { return create_state(site); }
// The create site whose body is being evaluated directly (null inside a
// called procedure and outside co-expression bodies).
extern create_infer *cur_create;
// With inference off, the method-call rewriting of an N_Invok (no message).
void rewrite_method_call(context &ctx, ast_node *t);
// Starts the invocation state for a run of the passes (after begin_inference).
void begin_call_eval(context &ctx);

// Provided by cinfer.cpp.
void abs_eval_expr(context &ctx, ast_node *t);
// A sub-expression whose failure stays inside it (a clause or body).
void abs_eval_bounded(context &ctx, ast_node *e);
// The layout as laid out last (no new layout).
const type_layout &type_bits();
const infer_state &inference_state();
// Whether the passes stop (the give-up rule, tested here, or an end).
bool infer_stopped();
void count_changes(long n);
int infer_pass_no();
// The failure store; the dummy store, where nothing can fail.
extern type_store *fail_store;
extern type_store *dummy_store;
// Store helpers: a fresh (emptied) temporary; release (not the dummy or a
// persistent store); X |= Y (nothing for a missing store); a temporary copy;
// dead (nothing after this point is reachable).
type_store *fresh_store();
void rel_store(type_store *s);
void unite_stores(type_store *x, const type_store *y);
type_store *copy_of_store(const type_store *src);
void dead_point();
// The persistent state of a procedure (null with inference off).
proc_infer *proc_state(const proc_entry *p);
// The loop context of the evaluation, swapped around a procedure's body.
void *swap_eval_loop(void *loop);

}  // namespace tarkc
