// C output of code lists: a procedure's own function with its frame
// structure and prototypes, its continuations and shared signal functions,
// and the C of every element kind, into the driver's C file and header.
// Every write is checked: a failed write ends the run ("cannot write
// FILE", status 1), and the fatal end removes both files.
#pragma once
#include <cstdint>
#include <cstdio>

namespace tarkc {

struct code_block;
struct code_elem;
struct value_loc;
struct lsym_entry;
struct lit_entry;
struct proc_entry;

// Checked writes to the C file or the header (codefile, inclfile).
void out_str(FILE *f, const char *s);
void out_fmt(FILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Ends the run when the stream has seen a write error.
void out_check(FILE *f);
// The bytes of a name (a file name, a directory) inside a C string: each
// byte as itself, escaped only as C needs (backslash, quotation mark,
// control characters, and a question mark after a question mark, which
// would start a trigraph); nothing is decoded.
void out_c_chars(FILE *f, const char *bytes);

// The shared "bound" label of the procedure being written: every label
// with the bounded-end mark is written as this one. Set before emit_proc.
extern code_elem *out_bound_label;

// The index of the first temporary of a procedure's frame.
int proc_tnd_loc(const proc_entry *proc);
// The number of a label, given on first use from the run-wide counter. A
// label with the bounded-end mark keeps its own number as a label; as a
// signal it is written with the bound label's.
uint32_t label_number(code_elem *label);
// The constant prefix of a real or cset literal (emit_constants), or "".
const char *lit_const_prefix(const lit_entry *lit);
void set_lit_const_prefix(const lit_entry *lit, const char *prefix);

// Optimises the procedure's chain (first_block) and writes it: its own
// function, then each continuation with calls. With reachable 0 only the
// stub function that ends the program when called.
void write_proc_code(proc_entry *proc, int reachable);

void emit_proc(code_block *first, int reachable);
void emit_continuation(code_block *block);
void emit_frame_struct(const char *prefix, int n, int ni, int nd, int ns, int nc);
void emit_code_list(code_elem *first, int own);

void emit_signal(code_elem *signal);
void emit_cont_name(code_block *block);
void emit_named_var(lsym_entry *var, int own);
void emit_loc(value_loc *loc, int own);
void emit_text(code_elem *text, int own);
void emit_call(code_elem *call, int own);
void emit_frame_check(int own);

// A new run: label numbers start again at 1 (tests).
void reset_emit();

}  // namespace tarkc
