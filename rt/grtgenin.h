/*
 * grtgenin.h: the declarations of the run-time kit as rtgen reads them
 * while it translates the kit's operation sources (C of 1990; the C that
 * rtgen writes includes rt.h instead).
 */
typedef long word;
typedef unsigned long uword;
typedef long C_integer;
typedef void *pointer;
typedef unsigned long msize;
union block;
struct descrip {
  word dword;
  union {
    word integr;
    double realval;
    char *sptr;
    union block *bptr;
    struct descrip *descptr;
  } vword;
};
typedef struct descrip *dptr;
typedef int (*continuation)();
struct b_cset {
  word title;
  word size;
  unsigned int bits[8];
};
struct kit_routine;
extern struct descrip nulldesc;
extern int kit_body(), kit_body0(), kit_body1(), kit_body2(), kit_body3(), kit_body4();
extern int kit_direct(), kit_direct0(), kit_direct1(), kit_direct2(), kit_direct3(), kit_direct4();
#define LargeInts
