// The code checker: what the interpreter may assume of the instructions of
// a procedure, checked before they run. Shared by the linker (each
// procedure as it is generated) and the virtual machine's loader (every
// procedure of an image).
//
// Checked, instruction by instruction along every path from the procedure's
// entry and from the body of each create:
// - opcodes are those the linker writes, operand words are aligned by the
//   no-op pad, and no two instructions, blocks or constants share bytes;
// - operands are in range: labels name instructions of the same procedure,
//   constants are aligned blocks of the right kind before the procedure's
//   block, and indexes, counts, keywords and strings are what the image has;
// - the interpreter stack keeps the translator's discipline: marks and
//   unmarks nest, no instruction takes more operands than its expression
//   frame holds, instructions that can fail have a frame to fail to, the
//   frame-ending instructions find the kind of frame they end, escan finds
//   the value of its bscan, returns and suspensions belong to procedures
//   and co-expression returns to create bodies, and paths that join agree
//   on their frames. Control never runs past the procedure's last
//   instruction.
#pragma once
#include <cstdint>
#include <vector>

#include "support/operators.h"

namespace qcode {

enum code_fault : int {
  CK_OK = 0,
  CK_OPCODE,       // not an instruction the linker writes
  CK_PAD,          // operand words not aligned by the no-op pad
  CK_BOUNDS,       // an instruction or block outside its procedure's code
  CK_OPERAND,      // an index, count, keyword or string out of range
  CK_CONSTANT,     // a constant operand that names no constant block
  CK_LABEL,        // a label outside its procedure
  CK_OVERLAP,      // instructions, blocks or constants share bytes
  CK_FALLTHROUGH,  // control runs past the procedure's last instruction
  CK_UNDERFLOW,    // more operands taken than the expression frame holds
  CK_FRAME,        // unmark, eret, esusp, lsusp, chfail or ccase without its frame
  CK_NOFRAME,      // an instruction that can fail outside every expression frame
  CK_INCOEXPR,     // a procedure return, failure, suspension or initial clause in a create body
  CK_NOTCOEXPR,    // a co-expression return or failure outside a create body
  CK_SCAN,         // escan without the value of its bscan
  CK_JOIN,         // paths that join disagree on their expression frames
};

// The text of a fault, as the linker reports it ("stack underflow").
const char *code_fault_text(int fault);

// The operand count of an operator (the operands above the result slot).
constexpr int operator_arity(int op) { return support::operator_of(op).operands; }

// What operands may name; a negative limit is not checked (the linker
// makes these operands from its own tables).
struct code_limits {
  int64_t nglobals = -1;
  int64_t nstatics = -1;
  int64_t nfields = -1;   // field numbers 0 .. nfields - 1 ...
  int64_t nunknown = -1;  // ... and -nunknown .. -1
  int64_t strings = -1;   // size of the strings section
};

// One procedure: its block [block, block + size), its code [entry, end)
// (entry just after the block), and the counts its variable operands may
// reach. Constant blocks lie before the block, from const_lo.
struct code_proc {
  int64_t block = 0, size = 0, entry = 0, end = 0;
  int64_t nparams = 0, nlocals = 0;
  int64_t const_lo = 0;
};

struct code_result {
  int fault = CK_OK;
  int64_t at = -1;  // position of the offending instruction or block
};

// Checks procedures whose bytes are mem[0 .. len), which hold the positions
// base .. base + len of the image body. Successive checks share the record
// of which bytes are taken, so procedures of one image cannot overlap.
class code_checker {
 public:
  code_checker(const unsigned char *mem, int64_t base, int64_t len, const code_limits &lim);
  code_result check(const code_proc &p);

 private:
  struct instr {
    int op;
    int nw;
    int64_t w[2];
    int64_t next;  // position after the instruction
  };
  struct node {
    int64_t count;
    int32_t parent, frame;
    uint8_t kind, ctx;
    bool exact;
  };
  const unsigned char *mem_;
  int64_t base_, len_;
  code_limits lim_;
  int64_t abase_;  // base rounded down to a unit
  int64_t fault_at_ = -1;
  std::vector<unsigned char> owner_;  // per 4-byte unit
  std::vector<node> nodes_;           // the nodes of the procedure being checked ...
  std::vector<int32_t> table_;        // ... interned: an open-addressed set of their numbers
  code_proc p_{};
  // Per 4-byte unit of the procedure's code: whether an instruction starts
  // there and has been checked, and the state of the stack before it.
  std::vector<unsigned char> decoded_;
  std::vector<int32_t> state_;
  std::vector<int64_t> work_;

  uint32_t u32(int64_t pos) const;
  int64_t u64(int64_t pos) const;
  bool take(int64_t from, int64_t to, unsigned char what);
  int decode(int64_t pos, instr *out);
  int constant(int64_t after, int64_t w, bool cset);
  int label(int64_t after, int64_t w, int64_t *target) const;
  int32_t make(int kind, bool exact, int64_t count, int32_t parent);
  int32_t with_count(int32_t s, int64_t count);
  int arrive(int64_t pos, int32_t s);
  int step(int64_t pos, const instr &in, int32_t s);
  int sink(const instr &in, int32_t s);
};

}  // namespace qcode
