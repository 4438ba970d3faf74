// The started program's state, the main thread's state, and their initial
// values.
#include "vm/values/pstate.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "vm/values/cnv.h"
#include "vm/values/deref.h"
#include "vm/values/hash.h"
#include "vm/values/region.h"
#include "vm/values/seams.h"
#include "vm/values/struct.h"

extern "C" {

// Defines the state records of the started program and the main thread, and fills such records
// with starting values. init_program_state resets a program's signals, events and serial counters
// and installs its routine vector, through which the allocators reach region_reserve.
// reset_threadstate does the same for a thread's keywords, caches and totals, while init_std_files
// writes straight into the root records. Seed and mutex ids come through vm_seams, with 0 used
// where a hook is empty, so hooks must be installed before these calls to have an effect.
program_state root_program_state;
program_state *root_program = &root_program_state;
constinit thread_local program_state *cur_program = &root_program_state;
threadstate roottstate;
threadstate *global_curtstate = &roottstate;
thread_local threadstate *curtstate = nullptr;
int threads_used = 0;
vm_seam_table vm_seams;

// The string-allocation hook of an unmonitored program.
void noop_event_hook(word) {}

void reset_signal_table(program_state *p) {
  for (int i = 0; i < 41; i++) {
    p->handlers[i] = nulldesc;
    p->sig_pending[i] = 0;
    p->sig_running[i] = 0;
  }
}

// Fields not set here, such as next, code, the regions and &trace, keep what the record already
// held.
void init_program_state(program_state *p) {
  reset_signal_table(p);
  p->parent = nullptr;
  p->eventtarget = p->eventmask = p->valuemask = nulldesc;
  p->eventcode = p->eventval = p->eventsource = nulldesc;
  p->eventcount = mk_int(0);
  p->kywd_err = mk_int(0);
  std::atomic_ref<word>(p->coexp_ser).store(2);
  std::atomic_ref<word>(p->list_ser).store(1);
  // Queue serials count down and list serials count up, so the two never meet: queues get -1, -2,
  // -3 while other lists get 1, 2, 3.
  std::atomic_ref<word>(p->queue_ser).store(-1);
  std::atomic_ref<word>(p->pat_ser).store(1);
  std::atomic_ref<word>(p->set_ser).store(1);
  std::atomic_ref<word>(p->table_ser).store(1);
  std::atomic_ref<int32_t>(p->status).store(0);

  program_routines &r = p->routines;
  // Must come before the assignments: slots not filled below, such as interp and to_pattern, are
  // left null by it.
  memset(&r, 0, sizeof r);
  r.noop_event_hook = noop_event_hook;
  r.realarray_section = realarray_section;
  r.intarray_section = intarray_section;
  r.list_section = list_section;
  r.set_copy = set_copy;
  r.table_copy = table_copy;
  r.cnv_cset = cnv_cset;
  r.cnv_int = cnv_int;
  r.cnv_real = cnv_real;
  r.cnv_str = cnv_str;
  r.cnv_tcset = cnv_tcset;
  r.cnv_tstr = cnv_tstr;
  r.deref = deref;
  r.new_lrgint = new_lrgint;
  r.new_cset = new_cset;
  r.new_file = new_file;
  r.new_settable = new_settable;
  r.new_hashseg = new_hashseg;
  r.new_pattern = new_pattern;
  r.new_patelem = new_patelem;
  r.new_list = new_list;
  r.new_list_nulls = new_list_nulls;
  r.new_listelem = new_listelem;
  r.alcrecd = alcrecd;
  r.new_refresh = new_refresh;
  r.new_setelem = new_setelem;
  r.new_string = new_string;
  r.new_tvsubs = new_tvsubs;
  r.new_tblelem = new_tblelem;
  r.new_tvtbl = new_tvtbl;
  r.region_hook_nop = region_hook_nop;
  r.region_reserve = region_reserve;
}

program_state *program_of_code(const void *a) {
  const char *x = static_cast<const char *>(a);
  // The range is half-open: with code_size 100, offsets 0 to 99 match and 100 does not. Programs
  // without code are skipped.
  for (program_state *p = root_program; p; p = p->next)
    if (p->code && x >= p->code && x < p->code + p->code_size) return p;
  return nullptr;
}

descrip blankdesc, lcasedesc, ucasedesc, rdesc, zerodesc, onedesc;

// Fills a file block embedded in the program state, so nothing is taken from the block region.
static void std_file(b_fileblk *f, FILE *fp, word status, const char *name) {
  f->title = T_File;
  f->fd.fp = fp;
  f->status = status;
  f->mutex_id = vm_seams.get_mutex ? vm_seams.get_mutex() : 0;
  f->token = 0;
  f->open_name = mk_str(name, static_cast<word>(strlen(name)));
}

void init_std_files(const char *qcode_name) {
  program_state *p = root_program;
  std_file(&p->k_errout, stderr, FS_WRITE, "&errout");
  std_file(&p->k_input, stdin, FS_READ, "&input");
  std_file(&p->k_output, stdout, FS_WRITE, "&output");
  threadstate *t = &roottstate;
  t->k_pos = mk_int(1);
  t->k_random = mk_int(vm_seams.make_seed ? vm_seams.make_seed() : 0);
  t->k_subject = emptystr;
  p->kywd_prog = mk_str(qcode_name, static_cast<word>(strlen(qcode_name)));
  blankdesc = mk_str(" ", 1);
  lcasedesc = mk_str("abcdefghijklmnopqrstuvwxyz", 26);
  ucasedesc = mk_str("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26);
  rdesc = mk_str("r", 1);
  zerodesc = mk_int(0);
  onedesc = mk_int(1);
}

// Call it on the thread that will own t, since tid is taken from the caller. The links next and
// prev and the co-expression c are untouched.
void reset_threadstate(threadstate *t) {
  t->tid = pthread_self();
  t->map_s2 = t->map_s3 = nulldesc;
  // A null counter matches no real one, so the first serial_block_take for each counter reserves a
  // fresh run of 1024 numbers.
  memset(t->serial_cache, 0, sizeof t->serial_cache);
  t->glbl_argp = nullptr;
  t->op_value = nulldesc;
  t->k_subject = emptystr;
  t->k_pos = mk_int(1);
  t->k_random = mk_int(0);
  if (vm_seams.make_seed) t->k_random.vword.integr = vm_seams.make_seed();
  t->k_errornumber = 0;
  t->k_level = 0;
  t->have_errval = 0;
  t->t_have_val = 0;
  t->t_errornumber = 0;
  t->k_errortext = emptystr;
  t->k_errorvalue = t->t_errorvalue = t->eret_value = nulldesc;
  t->k_errno = mk_int(0);
  t->k_current = nulldesc;
  t->field_argp = nullptr;
  t->op_argp = nullptr;
  t->op_nargs = 0;
  t->stackfirst = t->stacklast = nullptr;
  t->cur_line = t->cur_column = t->reported_line = 0;
  // Allocation reads the current regions without a null test, so both must be set before this
  // thread allocates.
  t->str_region = t->blk_region = nullptr;
  t->strtotal = t->blktotal = 0;
}

}  // extern "C"
