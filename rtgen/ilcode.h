// C code for an operation's in-line description: a chain of elements in
// which text alternates with variable and slot references, buffers and the
// control elements (return, suspend, fail, gotos, labels, braces) that take
// the place of C statements the in-line code cannot hold. Text is gathered
// in a buffer of at most 255 characters; lines of the source stay lines of
// the code.
#pragma once

#include "rtgen/db/dbformat.h"

namespace rtgen {

struct pp_token;

constexpr int CodeTextMax = 255;

// Starts a fresh chain; the line of the last line-beginning token is
// forgotten and no newline is pending.
void code_begin();
// Appends an element of that kind with empty operands (the text gathered
// so far becomes a text element first); the element stays valid until the
// next append.
rtdb::il_elem &new_code_elem(int kind);
// Appends text, a pending newline first; a buffer that reaches 255
// characters becomes a text element and a new buffer starts.
void code_text(const char *text);
// A token on a source line other than the last recorded one makes a
// newline pending; then its text: string literals between double quotes and
// character constants between apostrophes, L before the wide ones.
void code_token(const pp_token *t);
// A statement boundary: the next text starts on a new line.
void code_newline();
// Writes a pending newline and turns a non-empty buffer into a text element.
void code_flush();
// Flushes and hands over the chain (none when it is empty); a fresh chain
// begins.
rtdb::il_code *code_end();

// The line check of code_token alone (a variable reference follows).
void code_line_check(const pp_token *t);
// A code built beside the current chain: push starts it (the line of the
// last line-beginning token carried over), pop ends it, hands it over and
// returns to the chain, which takes over the line reached.
void code_push();
rtdb::il_code *code_pop();

// Control elements; each is flushed first and leaves a newline pending.
void code_goto(int label);
void code_label(int label);
// A conditional goto whose condition is cond, inside "!(" and ")" when
// negated.
void cond_goto_code(bool negate, const rtdb::il_code *cond, int label);
void code_control(int kind);  // fail, error-fail, braces
// A return or suspend element (kind) of the type code with up to three C
// codes (none ends them).
void ret_elem(int kind, int type, rtdb::il_code *c0, rtdb::il_code *c1 = nullptr,
              rtdb::il_code *c2 = nullptr);

// Labels: new ones take the next numbers of the operation's label counter,
// which the source's goto targets share.
int new_code_label();
// The innermost loop's continue and break labels (0: none).
struct loop_labels {
  int cont = 0;
  int brk = 0;
};
// Installs the labels of a new loop and answers the enclosing loop's, which
// the caller restores after the loop's body.
loop_labels enter_loop(int cont, int brk);
void leave_loop(const loop_labels &saved);
const loop_labels &cur_loop();

// While a body function's parameter list is written, declarations end
// without ";". Answers the previous setting.
bool param_list_mode(bool on);
bool in_param_list();

// The call of a conversion routine in in-line code: the plain routine name
// (never the statement macros), buffers for the temporary kinds, then the
// source, the default (by address when the routine takes it so) and the
// destination, each by the code given. dflt none: no default.
void cnv_code(int type, const rtdb::il_code *src, const rtdb::il_code *dflt,
              const rtdb::il_code *dest);
// The test of a value's type in in-line code: x is the value's code, t the
// token that names the type (for the messages of type_cap_name).
void is_code(int type, const rtdb::il_code *x, const pp_token *t);
// Appends the elements of a code built earlier.
void code_append(const rtdb::il_code *c);

}  // namespace rtgen
