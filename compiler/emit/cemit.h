// C output of code lists: a procedure's own function with its frame
// structure and prototypes, its continuations and shared signal functions,
// and the C of every element kind, into the driver's C file and header.
// Every write is checked: a failed write ends the run ("cannot write
// FILE", status 1), and the fatal end removes both files.
#pragma once
#include <cstdint>
#include <cstdio>

namespace tarkc {

struct context;

struct code_block;
struct code_elem;
struct value_loc;
struct lsym_entry;
struct lit_entry;
struct proc_entry;

// Checked writes to the C file or the header (codefile, inclfile).
void out_str(context &ctx, FILE *f, const char *s);
void out_fmt(context &ctx, FILE *f, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Ends the run when the stream has seen a write error.
void out_check(context &ctx, FILE *f);
// The bytes of a name (a file name, a directory) inside a C string: each
// byte as itself, escaped only as C needs (backslash, quotation mark,
// control characters, and a question mark after a question mark, which
// would start a trigraph); nothing is decoded.
void out_c_chars(context &ctx, FILE *f, const char *bytes);

// The index of the first temporary of a procedure's frame.
int proc_tnd_loc(const proc_entry *proc);
// The number of a label, given on first use from the run-wide counter. A
// label with the bounded-end mark keeps its own number as a label; as a
// signal it is written with the bound label's.
uint32_t label_number(context &ctx, code_elem *label);
// The constant prefix of a real or cset literal (emit_constants), or "".
const char *lit_const_prefix(context &ctx, const lit_entry *lit);
void set_lit_const_prefix(context &ctx, const lit_entry *lit, const char *prefix);

// Optimises the procedure's chain (first_block) and writes it: its own
// function, then each continuation with calls. With reachable 0 only the
// stub function that ends the program when called.
void write_proc_code(context &ctx, proc_entry *proc, int reachable);

void emit_proc(context &ctx, code_block *first, int reachable);
void emit_continuation(context &ctx, code_block *block);
void emit_frame_struct(context &ctx, const char *prefix, int n, int ni, int nd, int ns, int nc);
void emit_code_list(context &ctx, code_elem *first, int own);

void emit_signal(context &ctx, code_elem *signal);
void emit_cont_name(context &ctx, code_block *block);
void emit_named_var(context &ctx, lsym_entry *var, int own);
void emit_loc(context &ctx, value_loc *loc, int own);
void emit_text(context &ctx, code_elem *text, int own);
void emit_call(context &ctx, code_elem *call, int own);
void emit_frame_check(context &ctx, int own);

}  // namespace tarkc
