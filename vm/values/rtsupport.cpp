// Small run-time services: string and cset helpers, the cset keywords,
// value hashing, bisection, source positions, overflow-checked arithmetic,
// random bytes, variables by name, and the activator stacks.
#include "vm/values/rtsupport.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/machine.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/seams.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {

// Gives the runtime small services that keep little state of their own: the built-in csets and the
// base reading of the CPU clock. Position queries share one path, from a code address to the
// program that owns it and then into that program's line or file table. Name lookup tries
// keywords, then frame variables, then globals, and hands back a descriptor pointing at the
// storage. The activator functions share a chain of heap chunks hung on each co-expression, newest
// first, which must exist before a push or pop. Long-string conversion and chunk allocation may
// start a collection, so callers must not hold raw region pointers across them.
constexpr uint32_t Ones = 0xffffffffu;
b_cset k_ascii = {T_Cset, 128, {Ones, Ones, Ones, Ones, 0, 0, 0, 0}};
b_cset k_cset = {T_Cset, 256, {Ones, Ones, Ones, Ones, Ones, Ones, Ones, Ones}};
// Character c is bit c % 32 of word c / 32: '0' is 48, so the digits fill bits 16 to 25 of word 1.
// The stored count must agree with the bits.
b_cset k_digits = {T_Cset, 10, {0, 0x03ff0000u, 0, 0, 0, 0, 0, 0}};
b_cset k_lcase = {T_Cset, 26, {0, 0, 0, 0x07fffffeu, 0, 0, 0, 0}};
b_cset k_ucase = {T_Cset, 26, {0, 0, 0x07fffffeu, 0, 0, 0, 0, 0}};
b_cset k_letters = {T_Cset, 52, {0, 0, 0x07fffffeu, 0x07fffffeu, 0, 0, 0, 0}};

int qual_equal(const descrip *a, const descrip *b) {
  if (str_len(*a) != str_len(*b)) return 0;
  return str_len(*a) == 0 || memcmp(str_loc(*a), str_loc(*b), str_len(*a)) == 0;
}

// Makes d a string whose length counts the terminating zero. buf must hold 257 bytes; a string of
// up to 256 bytes is copied there and allocates nothing, so the result then lives only as long as
// buf.
int qual_tocstr(dptr d, char *buf) {
  word n = str_len(*d);
  if (n <= 256) {
    if (n) memcpy(buf, str_loc(*d), n);
    buf[n] = '\0';
    *d = mk_str(buf, n + 1);
    return RC_OK;
  }
  // The reservation may collect and move the string, so its address is read again from the tended
  // copy afterwards.
  tended<1> t;
  t[0] = *d;
  program_routines &r = rt();
  // One reservation covers the copy and the terminator together, because the terminator has to
  // stand directly behind the text.
  if (r.region_reserve(Strings, n + 1) == nullptr) return RC_ERROR;
  heap_region *sr = cur_tstate()->str_region;
  char *s = str_loc(t[0]);
  // A string that already ends at the region's free space needs no copy: the terminator alone
  // extends it in place.
  if (s + n != sr->avail) {
    s = r.new_string(str_loc(t[0]), n);
    if (s == nullptr) return RC_ERROR;
  }
  if (r.new_string("", 1) == nullptr) return RC_ERROR;
  *d = mk_str(s, n + 1);
  return RC_OK;
}

// Recounts the members from the bits and stores the result in the block, so it must run after the
// bits change.
word cset_count(b_cset *cs) {
  word n = 0;
  for (uint32_t w : cs->member_bits) n += __builtin_popcount(w);
  cs->member_count = n;
  return n;
}

int is_printable(int c) { return c >= 32 && c < 127; }

// The name includes its ampersand. The result points at the shared static block, not a copy; an
// unknown name leaves out untouched.
int csetkw_byname(const char *name, dptr out) {
  static const struct {
    const char *name;
    b_cset *blk;
  } kws[] = {{"&ascii", &k_ascii}, {"&cset", &k_cset},       {"&digits", &k_digits},
             {"&lcase", &k_lcase}, {"&letters", &k_letters}, {"&ucase", &k_ucase}};
  for (const auto &k : kws)
    if (strcmp(name, k.name) == 0) {
      *out = mk_blk(D_Cset, reinterpret_cast<block *>(k.blk));
      return RC_OK;
    }
  return RC_FAIL;
}

// --- Hashing ----------------------------------------------------------------

static uword hash_string(const char *s, uword n) {
  if (n == 0) return 0;
  // The bytes hashed: all of a string of up to 20, else its first and last
  // ten; each taken as a signed char.
  uword m = n <= 20 ? n : 20;
  // For n = 50, tail is s + 30, so byte 10 is s[40] and byte 19 is s[49].
  const char *tail = n <= 20 ? s : s + n - 20;  // byte k >= 10 is tail[k]
  auto sb = [&](uword k) {
    return static_cast<uword>(
        static_cast<int64_t>(static_cast<signed char>(k < 10 ? s[k] : tail[k])));
  };
  uword h = 0;
  uword k = 0;
  // With m = 20 this single step takes byte 0, the loop takes bytes 1 to 18 in pairs, and byte 19
  // is left for the return. With m = 1 both are skipped.
  if ((m - 1) % 2 != 0) {  // the steps alternate, ending with an even one before the last byte
    uword u = h ^ sb(0);
    h = u ^ (u << 11) ^ (u >> 5);
    k = 1;
  }
  for (; k + 1 < m; k += 2) {
    uword t = ~(h ^ sb(k));
    h = t ^ (t << 7) ^ (t >> 3);
    uword u = h ^ sb(k + 1);
    h = u ^ (u << 11) ^ (u >> 5);
  }
  // Adding the full length separates long strings that share their first and last ten bytes but
  // differ in length.
  return ~(h ^ sb(m - 1)) + n;
}

// The hash of a real. In range, the scaled value truncated (as unsigned from
// 2^63 up). NaN, infinities and magnitudes beyond the integer range have no
// integer conversion; they hash by their bit pattern, which equal reals
// share (zero, whose two signs compare equal, is always in range).
static uword hash_real(double r) {
  // The scaling keeps nearby fractions apart: 0.5 gives 564 and 1.0 gives 1129.
  double p = r * 1129.2758620689656;
  // The range is tested before the cast because converting an out-of-range double is undefined.
  // NaN fails both range tests and reaches the bit pattern.
  if (p >= -9223372036854775808.0 && p < 9223372036854775808.0)
    return static_cast<uword>(static_cast<int64_t>(p));
  if (p >= 9223372036854775808.0 && p < 18446744073709551616.0) return static_cast<uword>(p);
  uword bits;
  memcpy(&bits, &r, sizeof bits);
  return bits;
}

// Values that count as the same table key must hash alike, so each case uses only what identifies
// the value. Different values may collide.
uword desc_hash(const descrip *d) {
  if (is_qual(*d)) return hash_string(str_loc(*d), str_len(*d));
  int t = type_code(*d);
  const block *b = d->vword.bptr;
  switch (t) {
    // The unsigned product wraps instead of overflowing, and the shift brings in zeros: 1 gives
    // 13255 >> 10 = 12.
    case T_Integer: return (static_cast<uword>(d->vword.integr) * 13255u) >> 10;
    case T_Real: return hash_real(d->vword.realval);
    case T_Lrgint: {
      const b_lrgint &li = b->lrgint;
      uword f = static_cast<uword>(li.first_digit), l = static_cast<uword>(li.last_digit);
      // Mixes the digit span with the last and first digits only; large integers that differ just
      // in their middle digits collide.
      return ((l - f) << 16) ^ li.digit_words[l] ^
             static_cast<uint32_t>(static_cast<uword>(li.digit_words[f]) << 8);
    }
    case T_Cset: {
      uword h = 0;
      for (int i = 7; i >= 0; i--) h = (h + b->cset.member_bits[i]) * 37;
      return h % 1048583;
    }
    // Procedures with equal names hash alike.
    case T_Proc: return desc_hash(&b->proc.proc_name);
    case T_Record:
    case T_List:
    case T_Set:
    case T_Table: {
      // The serial number stands in for address and contents, so the hash survives a move by the
      // collector and changes to the elements.
      word serial = t == T_Record ? b->record.serial_no
                    : t == T_List ? b->list.serial_no
                    : t == T_Set  ? b->set.serial_no
                                  : b->table.serial_no;
      // Unlike the integer case, this shift is signed: a product with its top bit set stays filled
      // with ones from the left.
      return static_cast<uword>(static_cast<int64_t>(static_cast<uword>(serial) * 13255u) >> 10);
    }
    default: return static_cast<uword>(t < 0 ? 0 : t);
  }
}

// The table must be sorted ascending under compar, which gets the element first and the key
// second, the reverse of the standard bsearch. Among equal elements any one may be returned; a
// count of zero gives null.
void *qsearch(const void *key, const void *table, int32_t count, int32_t width,
              int (*compar)(const void *, const void *)) {
  int64_t lo = 0, hi = static_cast<int64_t>(count) - 1;
  const char *base = static_cast<const char *>(table);
  while (lo <= hi) {
    int64_t mid = (lo + hi) / 2;
    const void *e = base + mid * width;
    int c = compar(e, key);
    if (c < 0)
      lo = mid + 1;
    else if (c > 0)
      hi = mid - 1;
    else
      return const_cast<void *>(e);
  }
  return nullptr;
}

// --- Source positions ---------------------------------------------------------

struct line_entry {
  int64_t code_offset;
  uint32_t line_word;
  uint32_t zero;
};
struct file_entry {
  int64_t code_offset;
  // Relative to the program's string constants (strcons).
  int64_t name_offset;
};

static bool in_code(const word *ipc, program_state *p) {
  const char *a = reinterpret_cast<const char *>(ipc);
  // The code area ends where the records begin; the end itself is outside.
  return p && p->code && a >= p->code && a < p->records;
}

// The program whose code holds ipc: p, else the one of the program list
// (a procedure that one program handed to another runs in the other).
static program_state *code_owner(const word *ipc, program_state *p) {
  if (in_code(ipc, p)) return p;
  program_state *o = program_of_code(ipc);
  // With no owner found, p comes back although it does not hold ipc, so callers test in_code
  // again.
  return o ? o : p;
}

// The line-table entry of ipc, or null outside the code or with no table.
static const line_entry *find_line(const word *ipc, program_state *p, bool *exact) {
  p = code_owner(ipc, p);
  if (!in_code(ipc, p)) return nullptr;
  const line_entry *tab = reinterpret_cast<const line_entry *>(p->ilines);
  int64_t count = (p->elines - p->ilines) / static_cast<int64_t>(sizeof(line_entry));
  if (count <= 0) return nullptr;
  int64_t x = reinterpret_cast<const char *>(ipc) - p->code;
  // Finds the last entry at or before x. With offsets 0, 16, 40 and x = 20, begin moves to 1, then
  // 20 < 40 leaves entry 1. An x before the first entry also yields entry 0.
  int64_t begin = 0;
  while (count > 1) {
    int64_t half = count / 2;
    if (x < tab[begin + half].code_offset) {
      count = half;
    } else {
      begin += half;
      count -= half;
    }
  }
  if (exact) *exact = tab[begin].code_offset == x;
  return &tab[begin];
}

word ipc_line_prog(const word *ipc, program_state *p) {
  const line_entry *e = find_line(ipc, p, nullptr);
  return e ? (e->line_word & 0xffff) : 0;
}
word ipc_line(const word *ipc) {
  // A null address asks the seam, when one is installed, for the current line.
  if (ipc == nullptr && vm_seams.source_line) return vm_seams.source_line();
  return ipc_line_prog(ipc, cur_program);
}
word ipc_column(const word *ipc) {
  const line_entry *e = find_line(ipc, cur_program, nullptr);
  return e ? (e->line_word >> 21) & 0x7ff : 0;
}
word ipc_syntax(const word *ipc) {
  const line_entry *e = find_line(ipc, cur_program, nullptr);
  return e ? (e->line_word >> 16) & 0x1f : 0;
}
// Answers only when ipc is exactly where an entry starts; inside an entry's stretch of code the
// result is 0, where ipc_syntax would give its code.
word ipc_syntax_exact(const word *ipc) {
  bool exact = false;
  const line_entry *e = find_line(ipc, cur_program, &exact);
  return e && exact ? (e->line_word >> 16) & 0x1f : 0;
}

const char *ipc_file_prog(const word *ipc, program_state *p) {
  p = code_owner(ipc, p);
  if (!in_code(ipc, p)) return "?";
  int64_t x = reinterpret_cast<const char *>(ipc) - p->code;
  const file_entry *first = reinterpret_cast<const file_entry *>(p->filenms);
  const file_entry *e = reinterpret_cast<const file_entry *>(p->efilenms);
  // The table is in ascending code order, so the first match from the back is the file in force at
  // x.
  while (--e >= first)
    if (e->code_offset <= x) return p->strcons + e->name_offset;
  fputs("bad ipc/file name table\n", stderr);
  fflush(stderr);
  c_exit(1);
}
const char *ipc_file(const word *ipc) {
  if (ipc == nullptr && vm_seams.source_file) return vm_seams.source_file();
  return ipc_file_prog(ipc, cur_program);
}

// --- Arithmetic with an overflow flag -------------------------------------------

constexpr int64_t MinW = INT64_MIN, MaxW = INT64_MAX;

// The limits are compared before adding, since signed overflow is undefined. For a = MaxW and b =
// 1, the test 1 > 0 sets the flag. On overflow the result is 0, so callers must read the flag.
int64_t ovf_add(int64_t a, int64_t b, int32_t *flag) {
  if ((a >= 0 && b > MaxW - a) || (a < 0 && b < MinW - a)) {
    *flag = 1;
    return 0;
  }
  *flag = 0;
  return a + b;
}

int64_t ovf_sub(int64_t a, int64_t b, int32_t *flag) {
  if ((a >= 0 && b < a - MaxW) || (a < 0 && b > a - MinW)) {
    *flag = 1;
    return 0;
  }
  *flag = 0;
  return a - b;
}

// Compares a with the limit divided by b, choosing MinW when the signs differ and MaxW otherwise.
int64_t ovf_mul(int64_t a, int64_t b, int32_t *flag) {
  *flag = 0;
  if (b == 0) return 0;
  bool differ = (a < 0) != (b < 0);
  // Taken before the division below, where MinW / -1 would itself overflow.
  if (b == -1 && differ) return -a;  // a > 0 here, so -a is representable
  int64_t c = differ ? MinW / b : MaxW / b;
  // For a = MinW and b = -1, c is -MaxW and a < c sets the flag.
  if ((a >= 0 && a > c) || (a < 0 && a < c)) {
    *flag = 1;
    return 0;
  }
  return a * b;
}

int64_t ovf_div(int64_t a, int64_t b, int32_t *flag) {
  // MinW / -1 would be 2^63, one more than the type holds.
  if (b == 0 || (b == -1 && a == MinW)) {
    *flag = 1;
    return 0;
  }
  *flag = 0;
  if (b == MinW) return a == MinW ? 1 : 0;
  return a / b;
}

int64_t ovf_mod(int64_t a, int64_t b, int32_t *flag) {
  if (b == 0) {
    *flag = 1;
    return 0;
  }
  *flag = 0;
  if (b == MinW) return a == MinW ? 0 : a;
  // The remainder is always 0 here, but computing MinW % -1 is undefined, so it is answered
  // without dividing and without the flag.
  if (b == -1) return 0;
  return a % b;
}

int64_t ovf_neg(int64_t a, int32_t *flag) {
  if (a == MinW) {
    *flag = 1;
    return 0;
  }
  *flag = 0;
  return -a;
}

int32_t cpu_millis() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  int32_t ms = static_cast<int32_t>(static_cast<uint32_t>(ts.tv_sec) * 1000u +
                                    static_cast<uint32_t>(ts.tv_nsec / 1000000));
  // The first call's reading is the base (initialised once, also when
  // several threads make their first call at the same time).
  static const int32_t base = ms;
  // Unsigned subtraction lets a wrapped reading still give the right difference. The first call
  // answers 0.
  return static_cast<int32_t>(static_cast<uint32_t>(ms) - static_cast<uint32_t>(base));
}

}  // extern "C"

extern "C" {

// --- Random bytes, names, returned variables ----------------------------------------

int os_random_bytes(void *buf, uint64_t n) {
  // An empty request succeeds even with a null buffer.
  if (n == 0) return 0;
  if (buf == nullptr) return -1;
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    size_t chunk = n > 65536 ? 65536 : static_cast<size_t>(n);
    // A failure part way leaves the earlier chunks written, so the buffer must not be used after
    // -1.
    if (platform::random_bytes(p, chunk) != 0) return -1;
    p += chunk;
    n -= chunk;
  }
  return 0;
}

static int keyword_var(const char *name, dptr out) {
  threadstate *ts = cur_tstate();
  program_state *p = cur_program;
  // Built anew on each call, because the targets belong to the current thread and program.
  struct {
    const char *name;
    uword dword;
    dptr target;
  } kws[] = {{"&error", D_Kywdint, &p->kywd_err},     {"&trace", D_Kywdint, &p->kywd_trc},
             {"&errno", D_Kywdint, &ts->k_errno},     {"&random", D_Kywdint, &ts->k_random},
             {"&pos", D_Kywdpos, &ts->k_pos},         {"&subject", D_Kywdsubj, &ts->k_subject},
             {"&progname", D_Kywdstr, &p->kywd_prog}, {"&dump", D_Kywdint, &k_dump},
             {"&eventvalue", D_Var, &p->eventval},    {"&eventsource", D_Var, &p->eventsource},
             {"&eventcode", D_Var, &p->eventcode}};
  for (const auto &k : kws)
    if (strcmp(name, k.name) == 0) {
      out->dword = k.dword;
      out->vword.descptr = k.target;
      return RC_OK;
    }
  return RC_FAIL;
}

int var_byname(const char *name, dptr out) {
  if (name[0] == '&') return keyword_var(name, out);
  // Frame variables come first so that a local hides a global of the same name. Any answer other
  // than RC_FAIL, errors included, ends the search.
  if (vm_seams.frame_var_byname) {
    int k = vm_seams.frame_var_byname(name, out);
    if (k != RC_FAIL) return k;
  }
  program_state *p = cur_program;
  size_t len = strlen(name);
  for (int32_t i = 0; p->gnames && i < p->n_globals; i++) {
    const descrip &g = p->gnames[i];
    // Names in the table carry a length and need no terminator, hence the length test before
    // memcmp.
    if (static_cast<size_t>(str_len(g)) == len && memcmp(str_loc(g), name, len) == 0) {
      *out = mk_var(&p->globals[i]);
      return 0;
    }
  }
  return RC_FAIL;
}

// Replaces d by its value when it is a variable stored in [low, high), so that d no longer depends
// on that memory. Other variables stay variables.
void retderef(dptr d, const word *low, const word *high) {
  if (!is_var(*d)) return;
  const char *v;
  // A substring variable is judged by the variable it refers to, not by its own block.
  if (d->dword == D_Tvsubs)
    v = reinterpret_cast<const char *>(d->vword.bptr->tvsubs.strvar.vword.descptr);
  else
    v = reinterpret_cast<const char *>(d->vword.descptr) + 8 * (is_tvar(*d) ? 0 : var_offset(*d));
  if (v >= reinterpret_cast<const char *>(low) && v < reinterpret_cast<const char *>(high))
    rt().deref(d, d);
}

// Zeroed memory is a valid empty chunk: count 0 and no older one. If memory is short, other
// threads are stopped for a collection before one retry; then error 305 is left pending and null
// returned.
act_chunk *frame_area_new() {
  act_chunk *c = static_cast<act_chunk *>(calloc(1, sizeof(act_chunk)));
  if (c == nullptr) {
    if (vm_seams.thread_control) vm_seams.thread_control(TC_Stop);
    gc_collect(1);
    if (vm_seams.thread_control) vm_seams.thread_control(TC_Restart);
    c = static_cast<act_chunk *>(calloc(1, sizeof(act_chunk)));
    if (c == nullptr) set_pending(305, nullptr);
  }
  return c;
}

// An activator from another program is silently not recorded; popact and act_top answer from the
// program's parent instead.
int act_push(b_coexpr *c, b_coexpr *activator) {
  if (activator->program != c->program) return RC_OK;
  return act_push_any(c, activator);
}

int act_push_any(b_coexpr *c, b_coexpr *activator) {
  act_chunk *ch = static_cast<act_chunk *>(c->activators);
  // Repeated activation by the same co-expression costs no space: three in a row are one entry
  // with repeat 3, which popact hands out three times.
  if (ch->count > 0 && ch->entries[ch->count - 1].activator == activator) {
    ch->entries[ch->count - 1].repeat++;
    return RC_OK;
  }
  if (ch->count == ActChunkEntries) {
    act_chunk *fresh = frame_area_new();
    if (fresh == nullptr) fatalerr(0, nullptr);
    fresh->older = ch;
    c->activators = fresh;
    ch = fresh;
  }
  ch->entries[ch->count++] = {1, activator};
  return RC_OK;
}

// Removes and returns the latest activator. An emptied chunk is not freed until the next pop, so a
// push in between can reuse it.
b_coexpr *popact(b_coexpr *c) {
  act_chunk *ch = static_cast<act_chunk *>(c->activators);
  while (ch->count == 0 && ch->older) {
    act_chunk *older = ch->older;
    free(ch);
    ch = older;
    c->activators = ch;
  }
  if (ch->count == 0) {
    // The last chunk is kept here, since the co-expression may be activated again.
    if (cur_program->parent) return cur_program->parent->mainhead;
    free(ch);
    // Cleared before the teardown so that it cannot meet the freed chunk.
    c->activators = nullptr;
    if ((c->flags & CoThread) && vm_seams.coexpr_teardown) vm_seams.coexpr_teardown(c);
    syserr("empty activator stack\n");
  }
  act_entry &top = ch->entries[ch->count - 1];
  b_coexpr *a = top.activator;
  if (--top.repeat == 0) ch->count--;
  return a;
}

// Looks at the latest activator without removing it, and answers null when there is none.
b_coexpr *act_top(b_coexpr *c) {
  act_chunk *ch = static_cast<act_chunk *>(c->activators);
  if (ch == nullptr) return nullptr;
  b_coexpr *running = cur_coexpr();
  if (running && c->program != running->program) return ch->entries[0].activator;
  // One step back is enough: a chunk is added only when the one before is full, so an empty newest
  // chunk stands in front of a full one.
  if (ch->count == 0 && ch->older) ch = ch->older;
  if (ch->count) return ch->entries[ch->count - 1].activator;
  // Activations from another program are not stacked: a loaded program's
  // main co-expression answers to its loader's, as popact does.
  if (c->loaded_main && c->program && c->program->parent) return c->program->parent->mainhead;
  return nullptr;
}

}  // extern "C"
