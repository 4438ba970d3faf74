// The program state (one per loaded program), its routine vector, and the
// thread state (one per thread of interpretation).
//
// Finding the records: `cur_program` is the running program of the calling
// thread (each thread's own: a transfer into another program, or a switch
// for introspection, changes it for that thread only). While only one
// thread has ever run, `global_curtstate` points at `roottstate`; once
// threads are switched on it is null and each thread finds its own state in
// the thread-local `curtstate`. cur_tstate() answers whichever applies.
//
// The routine vector holds the plain routines; a monitored program gets the
// event-reporting twins installed in the same slots. Slots whose routines
// belong to parts not yet built stay null until those parts install them.
#pragma once
#include <pthread.h>

#include "vm/values/blocks.h"
#include "vm/values/coblock.h"
#include "vm/values/region.h"

extern "C" {

typedef void (*routine_ptr)();  // a slot whose routine fixes its own type later

struct program_routines {
  int (*realarray_section)(dptr list, dptr result, word i, word j);            // 1
  int (*intarray_section)(dptr list, dptr result, word i, word j);             // 2
  int (*list_section)(dptr list, dptr result, word i, word j);                 // 3
  int (*set_copy)(dptr src, dptr dst, uword n);                                // 4
  int (*table_copy)(dptr src, dptr dst, uword n);                              // 5
  void (*noop_event_hook)(word nbytes);                                        // 6
  int (*interp)(int fsig, dptr cargp);                                         // 7
  int (*cnv_cset)(dptr src, dptr dst);                                         // 8
  int (*cnv_int)(dptr src, dptr dst);                                          // 9
  int (*cnv_real)(dptr src, dptr dst);                                         // 10
  int (*cnv_str)(dptr src, dptr dst);                                          // 11
  int (*cnv_tcset)(b_cset *buf, dptr src, dptr dst);                           // 12
  int (*cnv_tstr)(char *buf, dptr src, dptr dst);                              // 13
  void (*deref)(dptr src, dptr dst);                                           // 14
  b_lrgint *(*new_lrgint)(uword ndigits);                                      // 15
  b_cset *(*new_cset)();                                                       // 16
  b_fileblk *(*new_file)(void *fd, word status, dptr name);                    // 17
  union block *(*new_settable)(int tcode);                                     // 18
  b_hashseg *(*new_hashseg)(uword nbuckets);                                   // 19
  b_patblk *(*new_pattern)(word pat_size);                                     // 20
  b_patelem *(*new_patelem)(word pcode, word *ipc);                            // 21
  int (*to_pattern)(dptr src, dptr dst);                                       // 22
  routine_ptr internal_match;                                                  // 23
  b_listhdr *(*new_list)(word m, uword n);                                     // 24
  b_listhdr *(*new_list_nulls)(word m, uword n);                               // 25
  b_listelem *(*new_listelem)(uword n, word first_used, word used);            // 26
  b_record *(*alcrecd)(int32_t nfields, b_proc *ctor);                         // 27
  b_refreshblk *(*new_refresh)(word *entry, int32_t nargs1, int32_t nlocals);  // 28
  b_setelem *(*new_setelem)(dptr member, word hash);                           // 29
  char *(*new_string)(const char *src, word n);                                // 30
  b_sstv *(*new_tvsubs)(word sublen, word subpos, dptr var);                   // 31
  b_tblelem *(*new_tblelem)();                                                 // 32
  b_tetv *(*new_tvtbl)(dptr table, dptr key, word hash);                       // 33
  void *unused34;                                                              // 34
  void (*region_hook_nop)(union block *b);                                     // 35
  char *(*region_reserve)(int kind, word n);                                   // 36
};
static_assert(sizeof(program_routines) == 36 * sizeof(void *), "36 routine slots");

struct threadstate;

struct program_state {
  uword code_size;
  program_state *parent;
  program_state *next;
  descrip eventtarget;
  descrip eventmask;  // null or a cset of event codes
  descrip eventcount;
  descrip valuemask;
  descrip eventcode, eventval, eventsource;
  // Signals (vm/io/signals.h), by number: the handler (null: none), 1 when
  // the signal came and its handler has not run, 1 while its handler runs;
  // the signal whose arrival waits for the monitor (0: none).
  descrip handlers[41];
  int32_t sig_pending[41];
  int32_t sig_running[41];
  int32_t sig_event;
  int32_t status;  // 4 signals pending, 1 signal event pending, 2 event interpreter (atomic and/or)
  descrip kywd_err;   // &error
  descrip kywd_prog;  // &progname
  descrip kywd_trc;   // &trace
  b_coexpr *mainhead;
  // Code and its sections.
  char *code;
  char *ecode;
  char *records;
  int32_t *ftabp;
  int16_t ftab_width, fo_width;
  unsigned char *ftabcp, *focp;
  int16_t *ftabsp, *fosp;
  int32_t *fo;
  char *bm;
  dptr fnames, efnames;
  dptr globals, eglobals;
  dptr gnames, egnames;
  dptr statics, estatics;
  int32_t n_globals, n_statics;
  char *strcons;
  char *filenms, *efilenms;  // file-name table: {code offset, name offset} pairs
  char *ilines, *elines;     // line table: 16-byte {code offset, line word, 0} entries
  char *current_line_ptr;
  // Serial counters.
  word coexp_ser, list_ser, queue_ser, pat_ser, set_ser, table_ser;
  // &time base.
  word start_time, last_start_time;
  // Regions.
  heap_region *str_spare, *blk_spare;       // heads of the spare lists
  heap_region *stringregion, *blockregion;  // reference regions
  uword dead_strtotal, dead_blktotal;
  word colltot, collstat, collstr, collblk;  // &collections
  descrip k_main;
  b_fileblk k_errout, k_input, k_output;
  int32_t rec_ctor_cap;
  void *rec_ctors;
  program_routines routines;
  threadstate *own_tstate;
};

struct serial_cache_entry {
  word *counter;
  word next;
  word limit;
};

struct threadstate {
  b_coexpr *c;
  pthread_t tid;
  descrip map_s2, map_s3;  // cache of map()
  char map_table[256];
  descrip op_value;
  dptr op_argp;
  int32_t op_nargs;
  word *stackfirst, *stacklast;
  dptr glbl_argp;
  descrip k_pos;
  descrip k_subject;
  descrip k_random;
  dptr field_argp;
  descrip k_current;
  int32_t k_errornumber;
  int32_t k_level;
  descrip k_errortext;
  descrip k_errorvalue;
  int32_t have_errval;
  int32_t t_errornumber;  // pending error
  int32_t t_have_val;
  descrip t_errorvalue;
  descrip k_errno;  // the last system error number (&errno), an integer keyword
  word cur_line, cur_column, reported_line;
  descrip eret_value;
  heap_region *str_region, *blk_region;
  uword strtotal, blktotal;
  serial_cache_entry serial_cache[8];
  threadstate *next, *prev;
};

extern program_state root_program_state;  // the started program
extern program_state *root_program;
// The running program of the calling thread: each thread has its own.
extern constinit thread_local program_state *cur_program;
extern threadstate roottstate;
extern threadstate *global_curtstate;
extern thread_local threadstate *curtstate;
extern int threads_used;  // set by the first spawn(), mutex(), condvar() or file lock

// The initial values of a program state and of a thread state.
void init_program_state(program_state *p);
// No handlers, nothing pending or running (part of init_program_state).
void reset_signal_table(program_state *p);
void reset_threadstate(threadstate *t);
// The string-allocation hook of an unmonitored program (does nothing).
void noop_event_hook(word nbytes);
// The started program's standard files, &progname (the qcode file name as
// given), the main thread's &pos, &random and &subject, and the static
// descriptors below. (The built-in table is sorted by its owner.)
void init_std_files(const char *qcode_name);

// The program whose code holds address a (the program list, from the
// started program on); null when none does.
program_state *program_of_code(const void *a);

// Static descriptors made at start-up: " ", the lower-case and the
// upper-case letters, "r", and the integers 0 and 1.
extern descrip blankdesc, lcasedesc, ucasedesc, rdesc, zerodesc, onedesc;

}  // extern "C"

inline threadstate *cur_tstate() { return global_curtstate ? global_curtstate : curtstate; }
inline b_coexpr *cur_coexpr() { return cur_tstate()->c; }
// The routine vector of the running program (its event-reporting twins when
// the program is monitored): the way every routine reaches those routines.
inline program_routines &rt() { return cur_program->routines; }
