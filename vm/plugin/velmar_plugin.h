/* The interface between the virtual machine and a C library that a Velmar
   program loads with loadfunc(library, name). Installed beside the
   programs (include/velmar/velmar_plugin.h); plain C, usable from C++.

   A loaded function is
       int f(int argc, descrip *argv);
   argv[1] .. argv[argc] are the dereferenced arguments; argv[0] is null on
   entry and receives the result. The answer:
       0         success, the result is argv[0];
       negative  failure;
       positive  run-time error of that number, with argv[0] as offending
                 value (none when argv[0] is still null).

   A library that exports
       void init(velmar_entry_table *table);
   has it called each time loadfunc resolves a function in it; the table
   holds the run-time's conversion and allocation routines of the program
   that called loadfunc. */
#ifndef VELMAR_PLUGIN_H
#define VELMAR_PLUGIN_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A value: two 64-bit words. A string has the length in dword (the top
   bit clear) and its characters at vword.sptr (not NUL-terminated); every
   other value has the top bit set and its type in the low six bits. */
typedef struct velmar_descrip {
  uint64_t dword;
  union {
    int64_t integr;
    double realval;
    char *sptr;
    void *bptr;
    struct velmar_descrip *descptr;
  } vword;
} velmar_descrip;
#ifndef VELMAR_PLUGIN_NO_SHORT_NAMES
typedef velmar_descrip descrip;
#endif

#define VELMAR_D_NULL 0xa000000000000000ULL
#define VELMAR_D_INTEGER 0xa000000000000001ULL
#define VELMAR_D_REAL 0xa000000000000003ULL
#define VELMAR_IS_STRING(d) (((d).dword & 0x8000000000000000ULL) == 0)

/* The routines of the entry table: the conversions answer 1 when the value
   converts (the result in dst), 0 when it does not. */
typedef struct velmar_entry_table {
  int (*cnv_int)(velmar_descrip *src, velmar_descrip *dst);  /* 0: integer, large ones kept */
  int (*cnv_real)(velmar_descrip *src, velmar_descrip *dst); /* 1: real */
  int (*cnv_str)(velmar_descrip *src, velmar_descrip *dst);  /* 2: string in the string region */
  int (*cnv_tstr)(char *buf, velmar_descrip *src,
                  velmar_descrip *dst);                      /* 3: string in buf (257 bytes) */
  int (*cnv_cset)(velmar_descrip *src, velmar_descrip *dst); /* 4: cset */
  void (*deref)(velmar_descrip *src, velmar_descrip *dst);   /* 5: the value of a variable */
  char *(*new_string)(const char *s, int64_t n); /* 6: n characters (of s, or uninitialised) */
  void *reserved;                                /* 7: always null */
  double (*real_value)(velmar_descrip *d);       /* 8: the real held in d */
  int (*cnv_c_str)(velmar_descrip *src,
                   velmar_descrip *dst); /* 9: NUL-terminated string in the region */
} velmar_entry_table;

typedef int (*velmar_loaded_fn)(int argc, velmar_descrip *argv);
typedef void (*velmar_init_fn)(velmar_entry_table *table);

#ifdef __cplusplus
}
#endif
#endif
