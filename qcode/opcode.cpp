// Names and operand kinds of the opcodes of qcode.
#include "qcode/opcode.h"

#include "support/operators.h"

namespace qcode {

using namespace support;

// Answers three questions about an opcode number: its name, its operand kind and how many operand
// words follow it. The name comes from a switch that settles the numbers two ucode records share,
// and only then from the tables. The word count is worked out from the operand kind, so the two
// answers stay in step when a case is moved.
const char *qcode_opname(int op) {
  // Numbers that ucode gives to two records: qcode knows only the code
  // section's meaning, and the declarations are no instructions.
  switch (op) {
    case Op_colm: return "colm";
    case Op_proc:
    case Op_declend:
    case Op_end:
    case Op_link:
    case Op_version:
    case Op_con:
    case Op_filen:
    case Op_lab:
    case Op_invocable:
    case Op_synt:
    case Op_uid:
    case Op_var: return nullptr;
    default: break;
  }
  // Searched before optable, so a number listed in both gets its name from here.
  for (const opentry &e : qcode_only_ops)
    if (e.opcode == op) return e.name;
  for (const opentry &e : optable)
    if (e.opcode == op) return e.name;
  return nullptr;
}

operand_kind qcode_operands(int op) {
  // Operators are settled first; a case below for such a number would have no effect.
  if (is_operator(op)) return OPK_NONE;
  switch (op) {
    case Op_create:
    case Op_goto:
    case Op_init:
    case Op_mark:
    case Op_einit:
    case Op_chfail: return OPK_LABEL;
    case Op_cset:
    case Op_real: return OPK_CONST;
    case Op_str: return OPK_STR;
    case Op_field:
    case Op_int:
    case Op_invoke:
    case Op_keywd:
    case Op_line:
    case Op_llist:
    case Op_arg:
    case Op_static:
    case Op_local:
    case Op_global:
    case Op_tally:
    case Op_pushdesc: return OPK_WORD;
    case Op_acset:
    case Op_areal:
    case Op_astr:
    case Op_aglobal:
    case Op_astatic:
    case Op_agoto:
    case Op_amark: return OPK_ABSOLUTE;
    case Op_cofail:
    case Op_coret:
    case Op_dup:
    case Op_efail:
    case Op_eret:
    case Op_escan:
    case Op_esusp:
    case Op_limit:
    case Op_lsusp:
    case Op_pfail:
    case Op_pnull:
    case Op_pop:
    case Op_pret:
    case Op_psusp:
    case Op_push1:
    case Op_pushn1:
    case Op_sdup:
    case Op_unmark:
    case Op_mark0:
    case Op_quit:
    case Op_apply:
    case Op_noop:
    case Op_cret:
    case Op_cfail:
    case Op_colm:
    case Op_bscan:
    case Op_ccase:
    case Op_coact: return OPK_NONE;
    // The word count for this kind is 0, the same as for OPK_NONE, so a caller that must tell a
    // foreign number from an opcode without operands has to ask for the kind.
    default: return OPK_UNKNOWN;
  }
}

int qcode_operand_words(int op) {
  switch (qcode_operands(op)) {
    case OPK_WORD:
    case OPK_LABEL:
    case OPK_CONST: return 1;
    case OPK_STR: return 2;
    // Op_astr keeps the two words of Op_str; the other absolute forms have one.
    case OPK_ABSOLUTE: return op == Op_astr ? 2 : 1;
    default: return 0;
  }
}

}  // namespace qcode
