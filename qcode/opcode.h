// The opcodes as a reader of qcode sees them: the ucode table comes from
// support/optable.h; this adds what a reader of qcode needs to know about
// each opcode (its name and its operand words).
#pragma once
#include "support/optable.h"

namespace qcode {

enum operand_kind {
  OPK_NONE,      // no operand
  OPK_WORD,      // one word (count, index, number)
  OPK_LABEL,     // one word: displacement from the end of the word to code
  OPK_CONST,     // one word: displacement from the end of the word to a block
  OPK_STR,       // two words: length and string offset
  OPK_ABSOLUTE,  // one or two words of an absolute address (run time only)
  OPK_UNKNOWN,   // not an opcode of qcode
};

// The name under which an opcode is shown ("asgn", "goto", "noop", ...), or
// null when the number is no opcode of qcode.
const char *qcode_opname(int op);
// The kind of its operand.
operand_kind qcode_operands(int op);
// The number of operand words (0, 1 or 2).
int qcode_operand_words(int op);

}  // namespace qcode
