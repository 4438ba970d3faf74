// The run-time database's records: an operation (function, operator or
// keyword) with its head, declarations and in-line description, the nodes of
// that description, and C code as a list of elements with their escapes.
// Shared by rtgen, which writes the database, and the compiler, which reads
// it; plus the services both use: record lookup, prefixes, node allocation.
#pragma once

namespace rtdb {

// In-line node kinds and the operands of each, by slot:
enum il_kind : int {
  IlIf1 = 1,      // 0 condition, 1 then
  IlIf2 = 2,      // 0 condition, 1 then, 2 else
  IlTcase1 = 3,   // 0 variable, 1 n arms, per arm i: 2+3i type count, 3+3i types, 4+3i tree
  IlTcase2 = 4,   // as tcase1, then the default tree in the last slot
  IlLcase = 5,    // 0 n arms, per arm i: 1+2i argument count, 2+2i tree; last slot the default
  IlErr1 = 6,     // 0 error number
  IlErr2 = 7,     // 0 error number, 1 variable
  IlLst = 8,      // 0 first, 1 second (trees, or type expressions)
  IlConst = 9,    // 0 type code, 1 literal text
  IlBang = 10,    // 0 condition
  IlAnd = 11,     // 0, 1 conditions
  IlCnv1 = 12,    // 0 type code, 1 variable
  IlCnv2 = 13,    // 0 type code, 1 variable, 2 destination code
  IlDef1 = 14,    // 0 type code, 1 variable, 2 default code
  IlDef2 = 15,    // 0 type code, 1 variable, 2 default code, 3 destination code
  IlIs = 16,      // 0 type code, 1 variable
  IlVar = 17,     // 0 symbol-table index
  IlSubscr = 18,  // 0 index of the variable-argument parameter, 1 element index
  IlBlock = 19,   // 0 continue flag, 1 n tended slots, 2 their kinds, 3 code
  IlCall = 20,    // 0 body suffix, 1 result kind, 2 return flags, 3 result location passed,
                  // 4 string buffers, 5 cset buffers, 6 n arguments, 7.. 2n codes
  IlAbstr = 21,   // 0 side-effect type, 1 result type
  IlVartyp = 22,  // 0 variable
  IlStore = 23,   // 0 type expression
  IlCompnt = 24,  // 0 type expression, 1 component row (-1: all fields of a record)
  IlTpAsgn = 25,  // 0 target, 1 source
  IlUnion = 26,   // 0, 1 type expressions
  IlInter = 27,   // 0, 1 type expressions
  IlNew = 28,     // 0 type code, 1 n components, 2.. type expressions
  IlIcnTyp = 29,  // 0 type code
  IlAcase = 30,   // 0, 1 variables, 2 C_integer arm, 3 integer arm, 4 C_double arm
  IlGuard = 31,   // 0 condition type expression, 1 type expression (when 0 is not empty)
};
constexpr int IlMaxKind = 31;

// Type codes of in-line code: a row of type_spec, or one of these.
enum il_type : int {
  TypAny = -1,         // a   any_value
  TypEmpty = -2,       // e   empty_type
  TypVariable = -3,    // v
  TypCInt = -4,        // ci  C_integer
  TypCDbl = -5,        // cd  C_double
  TypCStr = -6,        // cs  C_string
  TypEInt = -7,        // ei  exact integer
  TypECInt = -8,       // eci exact C_integer
  TypTmpStr = -9,      // ts  tmp_string
  TypTmpCset = -10,    // tc  tmp_cset
  TypDesc = -11,       // d   returns only
  TypNamedVar = -12,   // nv  returns only
  TypStructVar = -13,  // sv  returns only
  TypRsltLoc = -14,    // rn  returns only
};
constexpr int TypMin = -14;
// The letters of code -1 - i at index i.
extern const char *const il_type_letters[14];

// C code elements.
enum il_elem_kind : int {
  IcVarRef = 1,   // n index (-1 result location), flag "d"
  IcVarMod = 2,   // the same; the code assigns through it
  IcTendRef = 3,  // n tended slot of the enclosing block
  IcStrBuf = 4,
  IcCsetBuf = 5,
  IcRet = 6,   // n type code, code[0..2]
  IcSusp = 7,  // n type code, code[0..2]
  IcFail = 8,
  IcGoto = 9,    // n label
  IcCGoto = 10,  // code[0] condition or none, n label
  IcLbl = 11,    // n label
  IcLBrace = 12,
  IcRBrace = 13,
  IcText = 14,  // text
  IcEFail = 15,
};
constexpr int IcMaxKind = 15;
constexpr int ResultLoc = -1;  // the variable index of the result location

struct il_code;

struct il_elem {
  int kind;
  int n;
  int flag;
  il_code *code[3];
  char *text;  // interned
};

struct il_code {
  int nelems;
  il_elem *elems;
};

struct il_node;

union il_operand {
  il_node *node;
  il_code *code;
  char *text;  // interned
  int n;
  int *ints;  // type codes of a tcase arm, kinds of a block's tended slots
};

struct il_node {
  int kind;
  int nslots;
  il_operand *u;  // nslots operands, in the node's own allocation
};

// Parameter flags.
constexpr int ParamUnderef = 0x10;
constexpr int ParamDeref = 0x20;
constexpr int ParamVarArgs = 0x40;
// Return flags.
constexpr int RetReturn = 0x1;
constexpr int RetFail = 0x2;
constexpr int RetSuspend = 0x4;
constexpr int RetError = 0x8;
constexpr int RetFallThru = 0x10;  // call nodes only
// Kinds of tended storage.
constexpr int TendDesc = 1;
constexpr int TendStr = 2;
constexpr int TendBlkPtr = 3;

struct tended_buf {
  int kind;
  il_code *init;   // none: no initial value
  char *blk_name;  // block pointers: the block structure, or none for any block
};

struct declaration {
  char *name;
  il_code *code;
};

struct impl_record {
  char impl_kind;       // 'F', 'O' or 'K'
  char *impl_name;      // interned
  char *op_symbol;      // operators: the interned symbol
  char impl_prefix[3];  // two characters and a NUL
  int nparams;
  int *param_flags;  // nparams entries
  long min_result;   // -1: no sequence given
  long max_result;   // -2: unbounded
  int resumable;
  int return_flags;
  int result_used;
  char *description;  // interned, escapes as written
  int ntended;
  tended_buf *tended_bufs;
  int ndecls;
  declaration *declarations;
  il_node *inline_tree;
  impl_record *next;  // the bucket
};

// A table of records: 128 chains chosen by the identity of the key (the
// interned name; an operator's symbol), newest first.
constexpr int ImplBuckets = 128;
int impl_bucket(const char *interned);
// The record whose name is the interned name, or none.
impl_record *impl_lookup(const char *name, impl_record **table);

// A zero-filled node of n operand slots.
il_node *new_il_node(int kind, int n);

// Copies the n characters of the prefix to out and advances the prefix in
// place; a prefix whose first character is NUL is exhausted: "out of unique
// prefixes" and the fatal end of the reader (status 1).
void next_prefix(char *out, char *prefix, int n);
// Two-character prefixes in their order of issue: negative, 0 or positive.
int prefix_order(const char *a, const char *b);

}  // namespace rtdb
