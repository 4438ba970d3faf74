// The linker's symbol tables: the string space, identifiers, globals, record
// fields, and the locals and constants of the procedure being generated.
#pragma once
#include "support/ucflags.h"
#include <cstdint>

namespace linker {

// Flag bits of ucode declarations.
using namespace support::ucflags;
enum : int {
  F_Unref = 0x2,  // global not reached yet (reference scan only)
};

struct gentry {
  gentry *g_blink;  // next in bucket
  int64_t g_name;   // string offset of the name
  int g_flag;       // flag bits
  int g_nargs;      // parameters, fields, or -1 for a built-in
  int g_procid;     // record number or built-in number, else 0
  int64_t g_pc;     // position of its procedure or record block (-1: none)
  int g_index;      // global number
  gentry **g_refs;  // reference list (reference scan only), null-terminated
  gentry *g_next;   // next in list
};

struct rentry {
  rentry *r_link;
  gentry *r_gp;  // the record's global entry
  int r_fnum;    // the field's position in that record
};

struct fentry {
  fentry *f_blink;      // next in bucket
  int64_t f_name;       // string offset of the name
  int f_fid;            // field number from 1
  rentry *f_rlist;      // records holding the field, by record number
  fentry *f_nextentry;  // next in list
};

struct ientry {
  ientry *i_blink;
  int64_t i_name;
  int i_length;  // bytes including the NUL
};

struct lentry {
  int64_t l_name;
  unsigned l_flag;
  int l_present;  // entered by a local record
  union {
    gentry *global;
    int offset;  // 1-based argument, dynamic or static number
  } l_val;
};

struct centry {
  unsigned c_flag;
  int c_present;  // entered by a con record
  union {
    int64_t ival;
    double rval;
    int64_t sval;  // string offset
  } c_val;
  int c_length;
  int64_t c_pc;  // position at which the constant was declared
};

// String space.
extern char *lsspace;
extern int64_t lsfree;
extern int64_t stsize;

// Tables.
extern ientry **lihash;
extern gentry **lghash;
extern fentry **lfhash;
extern gentry *lgfirst, *lglast;
extern fentry *lffirst, *lflast;
extern lentry *lltable;
extern centry *lctable;
extern int64_t lsize, csize;
extern int nlocal, nconst;
extern int argoff, dynoff, static1, lstatics;
extern int nrecords;
extern int nparam;

// Grows a table of count entries of size bytes so that index fits; ends the
// run with "out of memory for <name>" when it cannot.
void *lgrow(void *table, int64_t *count, int64_t size, int64_t index, const char *name);
// Makes room for n more bytes at lsfree in the string space.
void lsroom(int64_t n);

int64_t putident(int len, int insert);
int64_t instid(const char *s);
gentry *putglobal(int64_t name, int flags, int nargs, int procid);
gentry *glocate(int64_t name);
fentry *flocate(int64_t name);
void locinit();
int putlocal(int n, int64_t id, unsigned flags, int imperror, int64_t procname);
// word holds the integer or the string offset; real the value of a real.
void putconst(int n, unsigned flags, int len, int64_t pc, int64_t word, double real);
void putfield(int64_t fname, gentry *gp, int fnum);
// Rebuilds the identifier, global and field hashes from the lists.
void rehash_tables();

inline const char *strname(int64_t off) { return lsspace + off; }

}  // namespace linker
