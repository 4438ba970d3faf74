// The value descriptor of the virtual machine: flag bits, descriptor words,
// type codes, type tests, status codes and the tend record.
//
// Design notes.
// - `descrip` is two plain 64-bit words. A string qualifier has bit 63 of
//   `dword` clear and keeps its length there; everything else carries flag
//   bits on top and, when typed, a type code in the low 6 bits. Descriptors
//   are copied by assignment (trivially copyable, standard layout), and the
//   collector rewrites `vword` in place, so nothing here may own a resource.
// - The type tests are inline functions over the words (no macros), so the
//   C code that the optimizing compiler writes later can use the same header
//   from C++ translation units, and plain C callers get the same constants.
// - Tend records live in the frames of the C++ routines that own them and
//   are chained from the running co-expression's `tend`; see tend.h for the
//   guard that pushes and pops them.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int64_t word;
typedef uint64_t uword;

union block;  // any heap block (blocks.h)
struct descrip;
typedef descrip *dptr;

union vword_u {  // the value word
  int64_t integr;
  double realval;
  char *sptr;
  union block *bptr;
  dptr descptr;
  uword raw;
};

struct descrip {
  uword dword;
  vword_u vword;
};
static_assert(sizeof(descrip) == 16, "descriptor is two words");
static_assert(offsetof(descrip, vword) == 8, "vword is the second word");

// Flag bits of dword.
constexpr uword F_Nqual = 0x8000000000000000ULL;
constexpr uword F_Variable = 0x4000000000000000ULL;
constexpr uword F_Typed = 0x2000000000000000ULL;
constexpr uword F_Ptr = 0x1000000000000000ULL;
constexpr uword TypeMask = 0x3f;
constexpr uword OffsetMask = 0x0fffffffffffffffULL;  // word offset of a plain variable

constexpr uword D_Typecode = F_Nqual | F_Typed;
constexpr uword D_Var = F_Nqual | F_Variable | F_Ptr;
constexpr uword D_Tended = F_Nqual | F_Ptr;  // tended raw block pointer (tend records only)

// Type codes (also the title of every heap block).
enum : int {
  T_Null = 0,
  T_Integer = 1,
  T_Lrgint = 2,
  T_Real = 3,
  T_Cset = 4,
  T_File = 5,
  T_Proc = 6,
  T_Record = 7,
  T_List = 8,
  T_Listelem = 9,
  T_Set = 10,
  T_Setelem = 11,
  T_Table = 12,
  T_Tblelem = 13,
  T_Tvtbl = 14,
  T_Hashseg = 15,
  T_Tvsubs = 16,
  T_Refreshblk = 17,
  T_Coexpr = 18,
  T_Extblk = 19,
  T_Kywdint = 20,
  T_Kywdpos = 21,
  T_Kywdsubj = 22,
  T_Kywdwin = 23,
  T_Kywdstr = 24,
  T_Kywdevent = 25,
  T_Pattern = 26,
  T_Patelem = 27,
  T_Tvmonitored = 28,
  T_Intarr = 29,
  T_Realarr = 30,
  T_Conscell = 31,
  MaxType = 31
};

constexpr uword D_Block = F_Nqual | F_Typed | F_Ptr;                 // 0xb000...
constexpr uword D_Trapped = F_Nqual | F_Variable | F_Typed | F_Ptr;  // 0xf000...

// Descriptor words.
constexpr uword D_Null = D_Typecode | T_Null;
constexpr uword D_Integer = D_Typecode | T_Integer;
constexpr uword D_Real = D_Typecode | T_Real;
constexpr uword D_Lrgint = D_Block | T_Lrgint;
constexpr uword D_Cset = D_Block | T_Cset;
constexpr uword D_File = D_Block | T_File;
constexpr uword D_Proc = D_Block | T_Proc;
constexpr uword D_Record = D_Block | T_Record;
constexpr uword D_List = D_Block | T_List;
constexpr uword D_Set = D_Block | T_Set;
constexpr uword D_Table = D_Block | T_Table;
constexpr uword D_Refreshblk = D_Block | T_Refreshblk;
constexpr uword D_Coexpr = D_Block | T_Coexpr;
constexpr uword D_Pattern = D_Block | T_Pattern;
constexpr uword D_Patelem = D_Block | T_Patelem;
constexpr uword D_Intarr = D_Block | T_Intarr;
constexpr uword D_Realarr = D_Block | T_Realarr;
constexpr uword D_Tvtbl = D_Trapped | T_Tvtbl;
constexpr uword D_Tvsubs = D_Trapped | T_Tvsubs;
constexpr uword D_Kywdint = D_Trapped | T_Kywdint;
constexpr uword D_Kywdpos = D_Trapped | T_Kywdpos;
constexpr uword D_Kywdsubj = D_Trapped | T_Kywdsubj;
constexpr uword D_Kywdwin = D_Trapped | T_Kywdwin;
constexpr uword D_Kywdstr = D_Trapped | T_Kywdstr;
constexpr uword D_Kywdevent = D_Trapped | T_Kywdevent;
constexpr uword D_Tvmonitored = D_Trapped | T_Tvmonitored;

// Status codes of internal helpers (conversions, hashing, images, names).
enum : int { RC_OK = -7, RC_FAIL = -5, RC_ERROR = -8, RC_NOCNV = -2 };

// Return signals and suspension requests of the interpreter.
enum : int { A_Resume = 1, A_Continue = 7, A_Coact = 8, A_Coret = 9, A_Cofail = 10 };
enum : int { G_Csusp = 1, G_Fsusp = 4, G_Osusp = 5 };

// --- Type tests -----------------------------------------------------------

inline bool is_qual(const descrip &d) { return (d.dword & F_Nqual) == 0; }
inline word str_len(const descrip &d) { return static_cast<word>(d.dword); }
inline char *str_loc(const descrip &d) { return d.vword.sptr; }
inline bool is_typed(const descrip &d) { return (d.dword & D_Typecode) == D_Typecode; }
inline bool is_var(const descrip &d) { return (d.dword & D_Var) == D_Var; }
// A trapped or keyword variable.
inline bool is_tvar(const descrip &d) { return (d.dword & D_Trapped) == D_Trapped; }
// A plain variable (D_Var plus a word offset).
inline bool is_plainvar(const descrip &d) { return is_var(d) && !(d.dword & F_Typed); }
inline uword var_offset(const descrip &d) { return d.dword & OffsetMask; }
// The type code of a typed value or variable; -1 for strings and plain variables.
inline int type_code(const descrip &d) {
  return (d.dword & F_Typed) && (d.dword & F_Nqual) ? static_cast<int>(d.dword & TypeMask) : -1;
}
// Exact type T of a value (ignores F_Ptr, as the value model says).
inline bool is_type(const descrip &d, int t) {
  return (d.dword & (D_Typecode | TypeMask)) == (D_Typecode | static_cast<uword>(t));
}
inline bool is_null(const descrip &d) { return d.dword == D_Null; }
inline bool is_integer(const descrip &d) { return d.dword == D_Integer; }
inline bool is_real(const descrip &d) { return d.dword == D_Real; }
// A descriptor whose vword points at a block (block values, trapped variables).
inline bool is_blockval(const descrip &d) {
  return (d.dword & D_Block) == D_Block && !(d.dword & F_Variable);
}

inline descrip mk_int(int64_t i) {
  descrip d;
  d.dword = D_Integer;
  d.vword.integr = i;
  return d;
}
inline descrip mk_real(double x) {
  descrip d;
  d.dword = D_Real;
  d.vword.realval = x;
  return d;
}
inline descrip mk_str(const char *s, word n) {
  descrip d;
  d.dword = static_cast<uword>(n);
  d.vword.sptr = const_cast<char *>(s);
  return d;
}
inline descrip mk_blk(uword dw, union block *b) {
  descrip d;
  d.dword = dw;
  d.vword.bptr = b;
  return d;
}
inline descrip mk_var(dptr target) {
  descrip d;
  d.dword = D_Var;
  d.vword.descptr = target;
  return d;
}
inline descrip mk_blkvar(union block *b, uword wordoff) {
  descrip d;
  d.dword = D_Var | wordoff;
  d.vword.bptr = b;
  return d;
}

extern "C" {
extern const descrip nulldesc;  // {D_Null, 0}
extern const descrip emptystr;  // {0, ""}
}

// --- Tend records ---------------------------------------------------------

// A record of tended descriptors in a C++ frame; `d` has `num` entries (the
// declared array has one; larger records are made by tend_record<N>).
struct tend_desc {
  tend_desc *previous;
  int32_t num;
  descrip d[1];
};
static_assert(offsetof(tend_desc, d) == 16, "tend record header is two words");
