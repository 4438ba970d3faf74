// The heap blocks of the value model and the five per-type tables that
// describe them to the collector and the storage reports.
//
// Design notes.
// - Every block is a plain standard-layout struct whose fields lie at the
//   offsets the value model fixes; the static_asserts below pin them. Blocks
//   are moved by the collector with byte copies and walked by their sizes, so
//   they have no constructors, virtual functions or library members.
// - Variable-sized tails are declared as one-element arrays; their real
//   length follows from `bsize` (or a count field). The sizes of such blocks
//   are computed from offsetof of the tail, never from sizeof.
// - The per-type tables (blocks.cpp) are generated from offsetof of these
//   structs, so they cannot drift from the layouts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vm/values/descrip.h"

struct b_coexpr;  // coblock.h
struct program_state;

struct b_header {  // the first words every block shares
  word title;
  word bsize;  // only in blocks of variable size
};

struct b_lrgint {  // T_Lrgint
  word title;
  word bsize;
  word first_digit;
  word last_digit;
  int32_t negative;
  uint32_t digit_words[1];
};
constexpr word LrgintFixed = 36;  // bytes before the digits

struct b_cset {  // T_Cset
  word title;
  word member_count;  // -1 until counted
  uint32_t member_bits[8];
};

struct b_fileblk {  // T_File
  word title;
  union {
    FILE *fp;
    int fd;
    void *ptr;
    word w;
  } fd;
  word status;
  word mutex_id;
  word token;
  descrip open_name;
};

typedef int (*builtin_entry)(dptr cargp);

struct b_proc {  // T_Proc
  word title;
  word bsize;
  union {
    builtin_entry ccode;
    word *icode;
    void *ptr;
  } entry;
  word param_count;
  word local_count;
  word static_count;  // recnum of a record constructor
  word first_static;  // serial counter of a record constructor
  descrip proc_name;  // recname of a record constructor
  descrip local_names[1];
};

struct b_record {  // T_Record
  word title;
  word bsize;
  word serial_no;
  word shared;
  word mutex_id;
  b_proc *recdesc;
  descrip fields[1];
};

union block;

struct b_listhdr {  // T_List
  word title;
  word elem_count;
  word serial_no;
  word shared;
  word mutex_id;
  word capacity;
  word put_waiting;
  word take_waiting;
  word put_cv;
  word take_cv;
  union block *first_blk;
  union block *last_blk;
};

struct b_listelem {  // T_Listelem
  word title;
  word bsize;
  union block *prev_blk;
  union block *next_blk;
  word slot_count;
  word first_used;
  word used_count;
  descrip slots[1];
};

constexpr int HSegs = 18;  // segments in a set's or table's directory

struct b_hashseg;

struct b_sethdr {  // T_Set
  word title;
  word elem_count;
  word serial_no;
  word shared;
  word mutex_id;
  word bucket_mask;
  b_hashseg *seg_dir[HSegs];
};

struct b_table {  // T_Table
  word title;
  word elem_count;
  word serial_no;
  word shared;
  word mutex_id;
  word bucket_mask;
  b_hashseg *seg_dir[HSegs];
  descrip default_value;
  // One more at every insertion, deletion, growth and shrinking of the
  // chains (hash.h): a trapped variable's kept place is good while this is
  // the count it saw. A word after the last descriptor, which the collector
  // does not read.
  uword changes;
};

struct b_setelem {  // T_Setelem
  word title;
  union block *next;
  word hash;
  descrip set_member;
};

struct b_tblelem {  // T_Tblelem
  word title;
  union block *next;
  word hash;
  descrip entry_key;
  descrip entry_value;
};

// tv_place and tv_stamp keep where the last look-up found the key (the
// element) or would put it (the element it goes after, null for the head of
// its bucket), and the table's change count then (hash.h: tvtbl_keep).
struct b_tetv {  // T_Tvtbl
  word title;
  union block *tv_table;
  union block *tv_place;  // tended by the collector with tv_table
  word hash;
  uword tv_stamp;  // 0: nothing kept
  descrip entry_key;
};

struct b_hashseg {  // T_Hashseg
  word title;
  word bsize;
  union block *buckets[1];
};

struct b_sstv {  // T_Tvsubs
  word title;
  word sublen;
  word subpos;
  descrip strvar;
};

struct b_refreshblk {  // T_Refreshblk
  word title;
  word bsize;
  word nlocals;
  word *entry;
  word frame_image[11];
  descrip saved_values[1];
};

struct b_extblk {  // T_Extblk
  word title;
  word bsize;
  word data[1];
};

struct b_patelem;

struct b_patblk {  // T_Pattern
  word title;
  word serial_no;
  word pat_size;
  b_patelem *first_elem;
};

struct b_patelem {  // T_Patelem
  word title;
  word pcode;
  b_patelem *next_elem;
  word elem_index;
  word *origin_ipc;
  descrip param;
};

struct b_monitoredtv {  // T_Tvmonitored
  word title;
  word owner_count;
  descrip var;
};

// dims is null while the array backs its list; once the list is unpacked it
// holds the element block that took the elements (array_moved_slot).
struct b_intarr {  // T_Intarr
  word title;
  word bsize;
  b_listhdr *list_hdr;
  union block *dims;
  int64_t elems[1];
};

struct b_realarr {  // T_Realarr
  word title;
  word bsize;
  b_listhdr *list_hdr;
  union block *dims;
  double elems[1];
};

struct b_conscell {  // T_Conscell
  word title;
  union block *data;
  b_conscell *next;
};

union block {
  word title;
  b_header hdr;
  b_lrgint lrgint;
  b_cset cset;
  b_fileblk file;
  b_proc proc;
  b_record record;
  b_listhdr list;
  b_listelem lelem;
  b_sethdr set;
  b_table table;
  b_setelem selem;
  b_tblelem telem;
  b_tetv tvtbl;
  b_hashseg hseg;
  b_sstv tvsubs;
  b_refreshblk refresh;
  b_extblk ext;
  b_patblk pattern;
  b_patelem patelem;
  b_monitoredtv tvmonitored;
  b_intarr intarr;
  b_realarr realarr;
  b_conscell cons;
};

// --- Layouts --------------------------------------------------------------
#define VELMAR_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f)
VELMAR_AT(b_lrgint, first_digit, 16);
VELMAR_AT(b_lrgint, negative, 32);
VELMAR_AT(b_lrgint, digit_words, 36);
VELMAR_AT(b_cset, member_bits, 16);
static_assert(sizeof(b_cset) == 48);
VELMAR_AT(b_fileblk, status, 16);
VELMAR_AT(b_fileblk, token, 32);
VELMAR_AT(b_fileblk, open_name, 40);
static_assert(sizeof(b_fileblk) == 56);
VELMAR_AT(b_proc, entry, 16);
VELMAR_AT(b_proc, param_count, 24);
VELMAR_AT(b_proc, first_static, 48);
VELMAR_AT(b_proc, proc_name, 56);
VELMAR_AT(b_proc, local_names, 72);
VELMAR_AT(b_record, serial_no, 16);
VELMAR_AT(b_record, recdesc, 40);
VELMAR_AT(b_record, fields, 48);
VELMAR_AT(b_listhdr, capacity, 40);
VELMAR_AT(b_listhdr, first_blk, 80);
VELMAR_AT(b_listhdr, last_blk, 88);
static_assert(sizeof(b_listhdr) == 96);
VELMAR_AT(b_listelem, prev_blk, 16);
VELMAR_AT(b_listelem, slot_count, 32);
VELMAR_AT(b_listelem, slots, 56);
VELMAR_AT(b_sethdr, bucket_mask, 40);
VELMAR_AT(b_sethdr, seg_dir, 48);
static_assert(sizeof(b_sethdr) == 192);
VELMAR_AT(b_table, seg_dir, 48);
VELMAR_AT(b_table, default_value, 192);
VELMAR_AT(b_table, changes, 208);
static_assert(sizeof(b_table) == 216);
VELMAR_AT(b_setelem, next, 8);
VELMAR_AT(b_setelem, set_member, 24);
static_assert(sizeof(b_setelem) == 40);
VELMAR_AT(b_tblelem, entry_key, 24);
VELMAR_AT(b_tblelem, entry_value, 40);
static_assert(sizeof(b_tblelem) == 56);
VELMAR_AT(b_tetv, tv_table, 8);
VELMAR_AT(b_tetv, tv_place, 16);
VELMAR_AT(b_tetv, entry_key, 40);
static_assert(sizeof(b_tetv) == 56);
VELMAR_AT(b_hashseg, buckets, 16);
VELMAR_AT(b_sstv, strvar, 24);
static_assert(sizeof(b_sstv) == 40);
VELMAR_AT(b_refreshblk, entry, 24);
VELMAR_AT(b_refreshblk, frame_image, 32);
VELMAR_AT(b_refreshblk, saved_values, 120);
VELMAR_AT(b_extblk, data, 16);
VELMAR_AT(b_patblk, first_elem, 24);
static_assert(sizeof(b_patblk) == 32);
VELMAR_AT(b_patelem, next_elem, 16);
VELMAR_AT(b_patelem, origin_ipc, 32);
VELMAR_AT(b_patelem, param, 40);
static_assert(sizeof(b_patelem) == 56);
VELMAR_AT(b_monitoredtv, var, 16);
static_assert(sizeof(b_monitoredtv) == 32);
VELMAR_AT(b_intarr, list_hdr, 16);
VELMAR_AT(b_intarr, elems, 32);
VELMAR_AT(b_realarr, list_hdr, 16);
VELMAR_AT(b_realarr, elems, 32);
VELMAR_AT(b_conscell, data, 8);
VELMAR_AT(b_conscell, next, 16);
static_assert(sizeof(b_conscell) == 24);
#undef VELMAR_AT

// Sizes of the variable-sized blocks, in bytes.
constexpr uword lrgint_size(uword ndigits) { return (LrgintFixed + 4 * ndigits + 7) & ~uword(7); }
constexpr uword record_size(uword nfields) {
  return offsetof(b_record, fields) + nfields * sizeof(descrip);
}
constexpr uword listelem_size(uword nslots) {
  return offsetof(b_listelem, slots) + nslots * sizeof(descrip);
}
constexpr uword hashseg_size(uword nbuckets) {
  return offsetof(b_hashseg, buckets) + nbuckets * sizeof(void *);
}
constexpr uword refresh_size(uword ndescs) {
  return offsetof(b_refreshblk, saved_values) + ndescs * sizeof(descrip);
}
constexpr uword intarr_size(uword n) { return offsetof(b_intarr, elems) + (n ? n : 1) * 8; }

// --- File status bits -----------------------------------------------------
enum : word {
  FS_READ = 0x1,
  FS_WRITE = 0x2,
  FS_CREATE = 0x4,
  FS_APPEND = 0x8,
  FS_PIPE = 0x10,
  FS_NOLOCK = 0x20,
  FS_UNTRANS = 0x200,
  FS_DIR = 0x400,
  FS_DBM = 0x800,
  FS_SOCKET = 0x1000,
  FS_BUFREAD = 0x2000,
  FS_NET = 0x4000,
  FS_LISTEN = 0x8000,
  FS_PIPEEND = 0x10000,
  FS_ODBC = 0x20000,
  FS_MESSAGE = 0x40000,
  FS_MSGVERIFY = 0x80000,
  FS_GZIP = 0x200000,
  FS_CHILD = 0x800000
};

// --- Per-type tables (indexed by type code) -------------------------------
extern "C" {
extern const char *const blk_names[MaxType + 1];
extern const int blk_size[MaxType + 1];      // fixed size; 0: in bsize; -1: no heap block
extern const int blk_descoff[MaxType + 1];   // first descriptor; 0: none
extern const int blk_ptroff[MaxType + 1];    // first block pointer; 0 or -1: none
extern const int blk_ptrcount[MaxType + 1];  // pointer words; 0: to the end; -1: none
}

// Size in bytes of a block in a region (fixed size or bsize).
inline uword block_size(const union block *b) {
  int s = blk_size[b->title & TypeMask];
  return s > 0 ? static_cast<uword>(s) : static_cast<uword>(b->hdr.bsize);
}
