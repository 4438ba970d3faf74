// Qcode generation: each procedure's constant blocks, procedure block and
// instructions, the file-name and line tables, and after the last file the
// records, fields, globals, statics, strings and the header.
#include "linker/lcode.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linker/link.h"
#include "linker/llex.h"
#include "linker/lmem.h"
#include "linker/lsym.h"
#include "qcode/codecheck.h"
#include "qcode/qcode.h"
#include "support/alloc.h"
#include "support/fatal.h"
#include "support/keytab.h"
#include "support/long.h"
#include "support/optable.h"
#include "support/toolopts.h"

namespace linker {

using namespace support;  // opcode constants

// Output file and the size in bytes of what precedes the qcode header in it; write_header seeks to
// hdrsize, so the value must be settled before gentables runs.
FILE *outfile;
int64_t hdrsize;
// Offset in the image of the next byte to be emitted. It counts flushed and buffered bytes alike,
// so labels, constants and tables can record it directly; flushcode leaves it alone.
int64_t pc;

// Bytes not yet written out: positions pc - ncode to pc.
static unsigned char *codeb;
// codeb[0] stands for image position pc - ncode. A word can be patched while it is still buffered,
// which is why a procedure is not flushed before its end.
static int64_t ncode, maxcode;

// Label words of the current procedure (see lemitl and the "lab" record).
static int64_t *labels;
// A label word is 0 when untouched, the label's position once defined, and before that minus the
// position of its latest reference. Position 0 is free to mean "untouched" because the procedure
// block precedes the code.
static int64_t maxlabels;
static int maxlab;  // highest label number touched in this procedure

// An entry holds from its ipc onward until the next entry. Both tables are appended to as pc
// grows, so they stay sorted by ipc.
struct ipc_fname {
  int64_t ipc;
  int64_t fname;
};
struct ipc_line {
  int64_t ipc;
  uint32_t line;
};
// The xxfree counters give the entries in use and the xxsize ones the room; the tables run over
// all procedures and are written out by gen_files_lines_strings.
static ipc_fname *fnmtbl;
static int64_t fnmfree, fnmsize;
static ipc_line *lntable;
static int64_t lnfree, lnsize;

// Field names used after "." that no record declares; newest first.
struct unref {
  // num is negative and falls by one per new name, so the list head holds the lowest number.
  int64_t name;
  int num;
  unref *next;
};
static unref *unreffirst;

// The procedure being generated.
static int64_t curproc;  // its name, -1 before the first "proc"
static gentry *curgp;
static int in_proc;       // between "proc" and "end"
static int seen_declend;  // its block has been written
// checkcode compares this with fatals to learn whether this procedure has had errors of its own.
static int proc_fatals;   // the count of errors when it started

// Must run before any output routine. It resets pc and the tables, so a second link starts clean;
// outfile and hdrsize are cleared too and have to be set after this call.
void lcode_init() {
  maxcode = 15000;
  codeb = static_cast<unsigned char *>(calloc(static_cast<size_t>(maxcode), 1));
  maxlabels = 500;
  labels = static_cast<int64_t *>(calloc(static_cast<size_t>(maxlabels), sizeof(int64_t)));
  fnmsize = 10;
  fnmtbl = static_cast<ipc_fname *>(calloc(static_cast<size_t>(fnmsize), sizeof(ipc_fname)));
  lnsize = 1000;
  lntable = static_cast<ipc_line *>(calloc(static_cast<size_t>(lnsize), sizeof(ipc_line)));
  if (!codeb || !labels || !fnmtbl || !lntable) support::quit("out of memory");
  ncode = 0;
  pc = 0;
  fnmfree = lnfree = 0;
  unreffirst = nullptr;
  curproc = -1;
  curgp = nullptr;
  in_proc = seen_declend = 0;
  maxlab = 0;
  lineno = colmno = 0;
  outfile = nullptr;
  hdrsize = 0;
}

void lcode_free() {
  free(codeb);
  free(labels);
  free(fnmtbl);
  free(lntable);
  codeb = nullptr;
  labels = nullptr;
  fnmtbl = nullptr;
  lntable = nullptr;
  ncode = maxcode = maxlabels = fnmfree = fnmsize = lnfree = lnsize = 0;
  for (unref *u = unreffirst; u;) {
    unref *next = u->next;
    free(u);
    u = next;
  }
  unreffirst = nullptr;
}

// ---- output routines ----

static void room(int64_t n) {
  // The buffer may move when it grows, so a pointer from bufat must not be kept across an output
  // call.
  if (ncode + n > maxcode)
    codeb = static_cast<unsigned char *>(lgrow(codeb, &maxcode, 1, ncode + n, "code buffer"));
}

// The one routine that appends to the buffer; it moves ncode and pc together, which keeps pc -
// ncode the position of codeb[0].
void outblock(const void *p, int64_t n) {
  room(n);
  memcpy(codeb + ncode, p, static_cast<size_t>(n));
  ncode += n;
  pc += n;
}

// Four bytes, low byte first whatever the host: 0x01020304 goes out as 04 03 02 01.
void intout(int32_t v) {
  unsigned char b[4];
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
  outblock(b, 4);
}

void wordout(int64_t v) {
  unsigned char b[8];
  qcode::put64(b, v);
  outblock(b, 8);
}

void shortout(int v) {
  unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  outblock(b, 2);
}

void charout(unsigned char c) { outblock(&c, 1); }

// After this, earlier positions fail inbuffer and can no longer be patched. It is called once a
// procedure's labels are resolved and its code checked, or between tables that need no patching.
void flushcode() {
  if (ncode > 0 && support::longwrite(reinterpret_cast<char *>(codeb), ncode, outfile) != ncode)
    support::quit("cannot write qcode file");
  ncode = 0;
}

// Zero bytes up to a multiple of 8.
static void padzero() {
  static const unsigned char x[8] = {0};
  // At pc 13 this adds 8 - 5 = 3 bytes and reaches 16; at a multiple of 8 it adds nothing.
  if (pc % 8) outblock(x, 8 - pc % 8);
}

// An instruction's opcode; with operands, the no-op pad that puts the first
// operand word on a multiple of 8.
static void emitop(int op) { intout(op); }
// An opcode at 16 ends at 20, so a no-op fills 20 to 24 and the operand starts at 24; an opcode at
// 20 ends at 24 and needs no pad. This relies on instructions starting on a multiple of 4, which
// the padded start of a procedure and the 4- and 8-byte units keep.
static void emitopw(int op) {
  intout(op);
  if (pc % 8) intout(Op_noop);
}

// The operand word at position p, which must lie in the code buffer.
static bool inbuffer(int64_t p) { return p >= pc - ncode && p + 8 <= pc; }
// Valid for positions that inbuffer accepts.
static unsigned char *bufat(int64_t p) { return codeb + (p - (pc - ncode)); }

static void growlabels(int lab) {
  // A label number is an index taken from the input. One beyond the present table must also pass
  // beyond_infile before memory is claimed for it.
  if (lab < 0 || (lab >= maxlabels && beyond_infile(lab))) support::quit("bad label in ucode");
  labels = static_cast<int64_t *>(lgrow(labels, &maxlabels, sizeof(int64_t), lab, "labels"));
  // Raised for references as well as definitions, so checklabels sees a label that was used but
  // not defined.
  if (lab > maxlab) maxlab = lab;
}

// An instruction with a label operand: a displacement from the end of the
// operand word, or, for a label not yet defined, a link in its chain of
// references.
static void lemitl(int op, int lab) {
  // Both the growth and the padding come first: labels[lab] must exist, and pc must already be the
  // operand's position when the displacement or link is computed.
  growlabels(lab);
  emitopw(op);
  if (labels[lab] > 0) {
    // For a label at 200 and an operand word at 248, the displacement is 200 - 256 = -56.
    wordout(labels[lab] - (pc + 8));
  } else {
    int64_t here = pc;
    // The operand word holds the old label word, 0 or minus the previous reference, until the
    // label is defined. References at 120 and then 160 leave 0 at 120, -120 at 160 and -160 in
    // labels[lab].
    wordout(labels[lab]);
    labels[lab] = -here;
  }
}

// Defines label lab at the current position and patches its references.
static void deflab(int lab) {
  growlabels(lab);
  if (labels[lab] > 0) support::quit("multiply defined label in ucode");
  // Walks the chain from the newest reference back. With the label at 200 and references at 160
  // and 120, the word at 160 yields the link -120 and becomes 200 - 168 = 32; the word at 120
  // yields 0 and becomes 200 - 128 = 72, which ends the walk.
  int64_t p = -labels[lab];
  while (p != 0) {
    if (!inbuffer(p)) support::quit("bad label reference in ucode");
    // The link and the displacement share one word, so the link is read before the word is
    // overwritten.
    int64_t next = qcode::get64(bufat(p));
    qcode::put64(bufat(p), pc - (p + 8));
    if (next > 0) support::quit("bad label reference in ucode");
    p = -next;
  }
  labels[lab] = pc;
}

// Every label referenced in the procedure must be defined by its end.
static void checklabels() {
  // A negative word at this point is a chain that deflab did not resolve, whose operands still
  // hold links instead of displacements. Zero is a number that was skipped, which is allowed.
  for (int i = 0; i <= maxlab && i < maxlabels; ++i)
    if (labels[i] < 0) support::quit("undefined label in ucode");
}

// Label numbers start afresh in the next procedure; a word left over would look like an earlier
// definition there.
static void clearlabels() {
  memset(labels, 0, static_cast<size_t>(maxlabels) * sizeof(int64_t));
  maxlab = 0;
}

// ---- tables filled while generating ----

static void setfile() {
  // The name is entered at the present pc, so it applies to code emitted from here on. The caller
  // moves on to the next record.
  int64_t name = getrest();
  fnmtbl = static_cast<ipc_fname *>(
      lgrow(fnmtbl, &fnmsize, sizeof(ipc_fname), fnmfree, "file name table"));
  fnmtbl[fnmfree].ipc = pc;
  fnmtbl[fnmfree].fname = name;
  ++fnmfree;
}

// The line word: column, line and syntax code, each held to its field
// (line below 65536, column below 2048).
static uint32_t lineword(int line, int col, int code) {
  if (line < 0) line = 0;
  if (line > 65535) line = 65535;
  if (col < 0) col = 0;
  if (col > 2047) col = 2047;
  return static_cast<uint32_t>(col) << 21 | static_cast<uint32_t>(code) << 16 |
         static_cast<uint32_t>(line);
}

// Uses the lineno and colmno left by the last "line" and "colm" records, so those have to come
// before the "synt" record that calls this. Several entries may share one pc; checkcode takes the
// latest.
static void setline(const char *synt) {
  lntable = static_cast<ipc_line *>(
      lgrow(lntable, &lnsize, sizeof(ipc_line), lnfree, "line number table"));
  lntable[lnfree].ipc = pc;
  lntable[lnfree].line = lineword(lineno, colmno, support::SyntCode(synt));
  ++lnfree;
}

// Finds or assigns the number of an undeclared field. Names are compared by text: the first gets
// -1, the next different one -2, and a repeat of the first gets -1 again. gen_field_names depends
// on this numbering and on the list order.
static int unknown_field(int64_t name) {
  const char *s = strname(name);
  for (unref *u = unreffirst; u; u = u->next)
    if (strcmp(strname(u->name), s) == 0) return u->num;
  unref *u = static_cast<unref *>(calloc(1, sizeof(unref)));
  if (!u) support::quit("out of memory");
  u->name = name;
  u->num = unreffirst ? unreffirst->num - 1 : -1;
  u->next = unreffirst;
  unreffirst = u;
  return u->num;
}

// ---- the records of a code section ----

static bool onlyop(int op) {
  // Opcodes whose record has no operand; gencode writes the opcode alone, without the no-op pad.
  if (is_operator(op)) return true;
  switch (op) {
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
    case Op_bscan:
    case Op_ccase:
    case Op_coact:
    case Op_unmark:
    case Op_mark0: return true;
    default: return false;
  }
}

// Opcodes whose record carries one label, which gencode hands to lemitl.
static bool labelop(int op) {
  switch (op) {
    case Op_create:
    case Op_goto:
    case Op_init:
    case Op_mark:
    case Op_einit:
    case Op_chfail: return true;
    default: return false;
  }
}

// Records that emit code, beyond those of onlyop and labelop.
static bool is_instruction(int op) {
  // These need a case of their own in gencode. Op_lab is among them although it adds no bytes,
  // since the position it defines must lie in a procedure's code.
  switch (op) {
    case Op_cset:
    case Op_real:
    case Op_field:
    case Op_int:
    case Op_invoke:
    case Op_keywd:
    case Op_llist:
    case Op_tally:
    case Op_str:
    case Op_var:
    case Op_lab: return true;
    default: return false;
  }
}

// Constant i of the current procedure, when it is one of the kinds.
static centry *constant(int i, unsigned kinds) {
  // Stops the link unless entry i exists and has at least one of the flags in kinds, so callers
  // can use the value for that kind without testing again. nconst is the highest index, not a
  // count.
  if (i < 0 || i > nconst || !lctable[i].c_present || !(lctable[i].c_flag & kinds))
    support::quit("bad constant index in ucode");
  return &lctable[i];
}

// Writes 48 bytes: type word, member count and a 256-bit map. The bytes are taken by length, so a
// zero byte in the literal is an ordinary member.
static void emit_cset_block(int64_t off, int len) {
  unsigned char bits[32] = {0};
  int count = 0;
  for (int i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(lsspace[off + i]);
    // Counting before the bit is set keeps duplicates out: "abca" has length 4 but count 3.
    // Character 65 is bit 1 of byte 8.
    if (!(bits[c / 8] & (1u << (c % 8)))) ++count;
    bits[c / 8] |= static_cast<unsigned char>(1u << (c % 8));
  }
  wordout(qcode::T_Cset);
  wordout(count);
  outblock(bits, 32);
}

static void con_record() {
  // Constants come before the procedure block, so their positions are known when instructions
  // refer to them and they do not fall among the instructions.
  if (!in_proc || seen_declend) support::quit("constant declaration outside a procedure in ucode");
  int i = getdec();
  unsigned flags = getoct();
  if (flags & F_IntLit) {
    int n = getdec();
    // getint returns a value, or sets text when it gives the integer as a string instead. The
    // constant is then filed as F_StrLit, and that flag tells the "int" case of gencode to emit a
    // run-time conversion.
    int64_t text = -1;
    int64_t v = getint(n, &text);
    if (text < 0) {
      putconst(i, flags, 0, pc, v, 0.0);
    } else {
      int len = static_cast<int>(strlen(strname(text)));
      putconst(i, F_StrLit, len < n ? len : n, pc, text, 0.0);
    }
  } else if (flags & F_RealLit) {
    double d = getreal();
    // putconst records pc before the block is written, so c_pc is the block's first byte; the cset
    // branch below depends on the same order.
    putconst(i, flags, 0, pc, 0, d);
    wordout(qcode::T_Real);
    outblock(&d, 8);
  } else if (flags & (F_StrLit | F_CsetLit)) {
    int n = getdec();
    int64_t off = getstrlit(n);
    putconst(i, flags, n, pc, off, 0.0);
    if (flags & F_CsetLit) emit_cset_block(off, n);
  } else {
    fprintf(stderr, "gencode: illegal constant\n");
    ++fatals;
  }
  newline();
  if (i < 0) support::quit("bad constant index in ucode");
}

// The procedure block: nine words, then a (length, offset) pair per name.
static void declend_record() {
  // From here dynoff, lstatics and static1 are taken as final for the procedure, so local
  // declarations are refused once the block is written.
  if (!in_proc || seen_declend) support::quit("declend outside a procedure in ucode");
  seen_declend = 1;
  padzero();
  int nargs = curgp->g_nargs;
  // The block keeps the sign of g_nargs, while the number of parameter names and slots is its
  // magnitude: -3 means three here.
  int npar = nargs < 0 ? -nargs : nargs;
  if (beyond_infile(npar)) support::quit("bad parameter count in ucode");
  int nstat = lstatics - static1;
  curgp->g_pc = pc;
  // Nine words are 72 bytes and a name pair is 16. Two parameters, one dynamic local and one
  // static give 4 * 16 + 72 = 136. checkcode repeats this formula, so the two must change
  // together.
  int64_t size = (static_cast<int64_t>(npar) + dynoff + nstat) * 16 + 72;
  wordout(qcode::T_Proc);
  wordout(size);
  // With the block at 200 and size 136, pc is 216 when this is evaluated, and 216 + 136 - 16 = 336
  // is the first byte after the block.
  wordout(pc + size - 16);  // the entry follows the block (pc has moved two words)
  wordout(nargs);
  wordout(dynoff);
  wordout(nstat);
  wordout(static1);
  wordout(static_cast<int64_t>(strlen(strname(curproc))));
  wordout(curproc);
  // Exactly npar argument names, so that the block is as long as it says.
  int written = 0;
  for (int i = 0; i <= nlocal; ++i)
    if (lltable[i].l_present && (lltable[i].l_flag & F_Argument) && written < npar) {
      wordout(static_cast<int64_t>(strlen(strname(lltable[i].l_name))));
      wordout(lltable[i].l_name);
      ++written;
    }
  // Parameters without a declaration get an empty pair, since the size and the entry position
  // already written count them.
  for (; written < npar; ++written) {
    wordout(0);
    wordout(0);
  }
  // Dynamic names come before static ones, following the order of the two counts in the block.
  // Locals resolved to globals have no slot here and are left out.
  for (unsigned kind : {F_Dynamic, F_Static})
    for (int i = 0; i <= nlocal; ++i)
      if (lltable[i].l_present && !(lltable[i].l_flag & F_Global) && (lltable[i].l_flag & kind)) {
        wordout(static_cast<int64_t>(strlen(strname(lltable[i].l_name))));
        wordout(lltable[i].l_name);
      }
}

// Turns a local table index into the instruction for where the variable lives. The global flag is
// tested first, as in declend_record. Static, argument and local offsets count from 1 while
// operands count from 0, so offset 3 becomes 2.
static void var_record() {
  int i = getdec();
  if (i < 0 || i > nlocal || !lltable[i].l_present) support::quit("bad variable index in ucode");
  lentry *lp = &lltable[i];
  if (lp->l_flag & F_Global) {
    emitopw(Op_global);
    wordout(lp->l_val.global->g_index);
  } else if (lp->l_flag & F_Static) {
    emitopw(Op_static);
    wordout(lp->l_val.offset - 1);
  } else if (lp->l_flag & F_Argument) {
    int nargs = curgp->g_nargs < 0 ? -curgp->g_nargs : curgp->g_nargs;
    // An argument number beyond the parameter count would reach past the names and slots the block
    // declares.
    if (lp->l_val.offset > nargs) support::quit("bad variable index in ucode");
    emitopw(Op_arg);
    wordout(lp->l_val.offset - 1);
  } else {
    emitopw(Op_local);
    wordout(lp->l_val.offset - 1);
  }
}

// Starts procedure name, or skips its code when it was dropped.
static bool proc_record() {
  int64_t s = getstr();
  int64_t id = -1;
  gentry *gp = nullptr;
  if (s >= 0) {
    id = putident(static_cast<int>(strlen(lsspace + s) + 1), 0);
    if (id >= 0) gp = glocate(id);
  }
  newline();
  // On false nothing of the current state has changed and in_proc is still 0; gencode then calls
  // skip_proc.
  if (!gp || !(gp->g_flag & F_Proc) || (gp->g_flag & F_Builtin)) return false;
  locinit();
  clearlabels();
  lineno = 0;
  curproc = id;
  curgp = gp;
  in_proc = 1;
  seen_declend = 0;
  proc_fatals = fatals;
  // The constants that follow start on a multiple of 8, and so do the block and the code after
  // them.
  padzero();
  return true;
}

// Skips the records of a dropped procedure up to its "end", entering its
// file names.
static int skip_proc() {
  // Returns 1 after "end" and 0 when the input ran out first. File names are kept because they
  // also apply to the procedures that follow; no code is emitted, so pc stands still.
  const char *name;
  int op;
  while ((op = getopc(&name)) > 0 || op == 0) {
    if (op == Op_filen)
      setfile();
    else if (op == Op_end) {
      newline();
      return 1;
    }
    newline();
  }
  return 0;
}

// The code checker over the procedure, still whole in the buffer: a fault
// is an error at the line of the instruction that shows it. A procedure
// that already had errors is not checked (its code is incomplete).
static void checkcode() {
  if (fatals != proc_fatals) return;
  // Position of the procedure's first constant, because the previous procedure ended with a flush.
  // Flushing in mid-procedure would break this.
  int64_t base = pc - ncode;
  int nargs = curgp->g_nargs < 0 ? -curgp->g_nargs : curgp->g_nargs;
  qcode::code_proc p;
  p.block = curgp->g_pc;
  p.size = (static_cast<int64_t>(nargs) + dynoff + lstatics - static1) * 16 + 72;
  p.entry = p.block + p.size;
  p.end = pc;
  p.nparams = nargs;
  p.nlocals = dynoff;
  p.const_lo = base;
  qcode::code_checker ck(codeb, base, ncode, qcode::code_limits{});
  qcode::code_result r = ck.check(p);
  if (r.fault == qcode::CK_OK) return;
  int saved = lineno;
  lineno = 0;
  // Searches this procedure's line entries from the newest for the last one at or before the
  // fault. With entries at 400, 440 and 480 and a fault at 452, the one at 440 gives the line. If
  // none fits, the line stays 0.
  for (int64_t i = lnfree; i-- > 0 && lntable[i].ipc >= base;)
    if (lntable[i].ipc <= r.at) {
      lineno = static_cast<int>(lntable[i].line & 0xffff);
      break;
    }
  std::string msg = std::string(qcode::code_fault_text(r.fault)) + " in ucode";
  lfatal(strname(curproc), msg.c_str());
  // lineno was borrowed for the message and goes back to the reader's value.
  lineno = saved;
}

// The order matters: the checker needs resolved displacements, and both steps need the code in the
// buffer, so the flush comes last.
static void end_of_proc() {
  if (!seen_declend) support::quit("procedure without declend in ucode");
  checklabels();
  checkcode();
  in_proc = 0;
  flushcode();
}

// Reads records until the input ends and dispatches on the opcode. Cases that end in continue have
// already moved past their record; the others share the newline at the bottom of the loop.
void gencode() {
  const char *name;
  int op;
  in_proc = 0;
  seen_declend = 0;
  while ((op = getopc(&name)) >= 0) {
    // Instructions are accepted only between "declend" and "end". This makes curgp and the label
    // table valid below and puts code after its block.
    if ((onlyop(op) || labelop(op) || is_instruction(op)) && !(in_proc && seen_declend))
      support::quit("instruction outside a procedure in ucode");
    if (onlyop(op)) {
      emitop(op);
    } else if (labelop(op)) {
      int lab = getlab();
      lemitl(op, lab);
    } else {
      switch (op) {
        case Op_cset:
        case Op_real: {
          centry *cp = constant(getdec(), op == Op_cset ? F_CsetLit : F_RealLit);
          emitopw(op);
          // Relative to the end of the operand word, as for labels. A constant at 64 used by an
          // operand at 312 gives 64 - 320 = -256; it is negative since constants precede the code.
          wordout(cp->c_pc - (pc + 8));
          break;
        }
        case Op_field: {
          int64_t id = getid();
          fentry *fp = id >= 0 ? flocate(id) : nullptr;
          emitopw(op);
          // The operand's sign tells the two kinds apart: declared fields count from 0, undeclared
          // ones run down from -1.
          if (fp && fp->f_fid > 0)
            wordout(fp->f_fid - 1);
          else
            wordout(unknown_field(id >= 0 ? id : instid("")));
          break;
        }
        case Op_int: {
          centry *cp = constant(getdec(), F_IntLit | F_StrLit);
          if (cp->c_flag & F_IntLit) {
            emitopw(Op_int);
            wordout(cp->c_val.ival);
          } else {
            // An integer kept as text goes out as a string that Op_number converts when the
            // program runs.
            emitop(Op_pnull);
            emitopw(Op_str);
            wordout(cp->c_length);
            wordout(cp->c_val.sval);
            emitop(Op_number);
          }
          break;
        }
        case Op_invoke: {
          int n = getdec();
          // A count of -1 selects Op_apply, which takes no operand.
          if (n == -1) {
            emitop(Op_apply);
          } else {
            emitopw(Op_invoke);
            wordout(n);
          }
          break;
        }
        case Op_keywd: {
          int64_t s = getstr();
          const char *kname = s >= 0 ? lsspace + s : "";
          int k = support::keyword_number(kname);
          // These two keywords have plain instructions of their own, so no keyword operand is
          // written for them.
          if (k == support::K_fail)
            emitop(Op_efail);
          else if (k == support::K_null)
            emitop(Op_pnull);
          else if (k > 0) {
            emitopw(Op_keywd);
            wordout(k);
          } else
            lfatal(kname, "invalid keyword");
          break;
        }
        case Op_line: lineno = getdec(); break;
        case Op_colm: colmno = getdec(); break;
        case Op_llist:
        case Op_tally: {
          int n = getdec();
          emitopw(op);
          wordout(n);
          break;
        }
        case Op_str: {
          centry *cp = constant(getdec(), F_StrLit | F_CsetLit);
          emitopw(Op_str);
          wordout(cp->c_length);
          wordout(cp->c_val.sval);
          break;
        }
        case Op_var: var_record(); break;
        case Op_local: {
          if (!in_proc || seen_declend)
            support::quit("local declaration outside a procedure in ucode");
          int i = getdec();
          unsigned flags = getoct();
          int64_t id = getid();
          if (id < 0) id = instid("");
          putlocal(i, id, flags, curgp->g_flag & F_ImpError, curproc);
          break;
        }
        case Op_proc:
          if (in_proc) support::quit("missing end of procedure in ucode");
          if (!proc_record()) {
            if (!skip_proc()) return;
            continue;
          }
          continue;
        case Op_declend: declend_record(); break;
        case Op_end:
          if (!in_proc) support::quit("missing end of procedure in ucode");
          newline();
          end_of_proc();
          continue;
        case Op_con: con_record(); continue;
        case Op_filen: setfile(); break;
        case Op_lab: deflab(getlab()); break;
        case Op_synt: {
          const char *sname = "";
          if (getsynt(&sname) < 0) sname = "";
          setline(sname);
          break;
        }
        default:
          // Reading goes on after an unknown opcode so that later errors are reported too. The
          // raised fatals also makes checkcode pass over the procedure.
          fprintf(stderr, "gencode: illegal opcode(%d): %s\n", op, name);
          ++fatals;
          break;
      }
    }
    newline();
  }
  if (in_proc) support::quit("missing end of procedure in ucode");
}

// ---- the tables after the code ----

// Field-table packing: rows slide along one shared array (first fit).
struct packed_fields {
  // The position of field f in record r (from 0) is table[index[f] + r]. Rows interleave, so that
  // slot may belong to another field; the bit map tells whether record r has field f at all.
  std::vector<int64_t> index;  // displacement of each field's row
  std::vector<int64_t> table;  // positions; -1 for an unused slot
  std::vector<unsigned char> bits;
};

static packed_fields pack_fields(const std::vector<fentry *> &fields, int nrec) {
  packed_fields pf;
  std::vector<bool> used;
  // u is the lowest free slot of the shared array; starting each search from it skips the part
  // already full.
  int64_t u = 0;
  size_t rowbytes = static_cast<size_t>((nrec + 7) / 8);
  pf.bits.assign(fields.size() * rowbytes, 0);
  for (size_t f = 0; f < fields.size(); ++f) {
    std::vector<std::pair<int64_t, int>> row;  // (record index, position)
    for (rentry *rp = fields[f]->f_rlist; rp; rp = rp->r_link) {
      int r = rp->r_gp->g_procid;
      if (r <= 0 || r > nrec || !(rp->r_gp->g_flag & F_Record)) continue;
      row.push_back({r - 1, rp->r_fnum});
      // Bits run from the high end of each byte: record 10 has r - 1 = 9, which is mask 0x40 in
      // byte 1 of the row.
      pf.bits[f * rowbytes + static_cast<size_t>((r - 1) / 8)] |=
          static_cast<unsigned char>(0x80 >> ((r - 1) % 8));
    }
    // A field with no record keeps an index entry so that later fields stay at their numbers; its
    // bits are all zero.
    if (row.empty()) {
      pf.index.push_back(0);
      continue;
    }
    int64_t t = row[0].first, e = row[0].first;
    for (auto &p : row) {
      if (p.first < t) t = p.first;
      if (p.first > e) e = p.first;
    }
    // Puts the row's lowest record on slot u, but does not let the displacement go below 0. With
    // rows {0,2}, {1} and {1,2}, the first gets 0, the second 1 - 1 = 0 and fills slot 1, and the
    // third 3 - 1 = 2, taking slots 3 and 4.
    int64_t d = u - t > 0 ? u - t : 0;
    auto fits = [&](int64_t disp) {
      for (auto &p : row) {
        int64_t slot = disp + p.first;
        // Slots past the end count as free, so the search for a displacement must end.
        if (slot < static_cast<int64_t>(used.size()) && used[static_cast<size_t>(slot)])
          return false;
      }
      return true;
    };
    while (!fits(d)) ++d;
    if (static_cast<int64_t>(used.size()) < d + e + 1) {
      used.resize(static_cast<size_t>(d + e + 1), false);
      pf.table.resize(static_cast<size_t>(d + e + 1), -1);
    }
    for (auto &p : row) {
      used[static_cast<size_t>(d + p.first)] = true;
      pf.table[static_cast<size_t>(d + p.first)] = p.second;
    }
    pf.index.push_back(d);
    while (u < static_cast<int64_t>(used.size()) && used[static_cast<size_t>(u)]) ++u;
  }
  return pf;
}

// Keeps the low width bytes; gen_field_tables chooses widths that hold the values it passes.
static void outunsigned(int64_t v, int width) {
  if (width == 1)
    charout(static_cast<unsigned char>(v));
  else if (width == 2)
    shortout(static_cast<int>(v));
  else
    intout(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

static int64_t namelen(int64_t off) { return static_cast<int64_t>(strlen(strname(off))); }

// The records and the fields they name, as gen_records found them.
struct record_fields {
  int nrec = 0;
  int maxfields = 0;             // the most fields of one record
  std::vector<fentry *> fields;  // the fields kept, in field number order
};

// Records, numbered in the order of the global list.
static record_fields gen_records(qcode::qcode_header &h) {
  record_fields rf;
  padzero();
  h.records_off = pc;
  int nrec = 0;
  // Numbers start at 1, leaving index 0 of the vectors below unused. pack_fields relies on them,
  // so this pass has to come first.
  for (gentry *gp = lgfirst; gp; gp = gp->g_next)
    if (gp->g_flag & F_Record) gp->g_procid = ++nrec;
  nrecords = nrec;
  rf.nrec = nrec;
  std::vector<std::vector<int64_t>> fieldnames(static_cast<size_t>(nrec) + 1);
  std::vector<gentry *> recs(static_cast<size_t>(nrec) + 1);
  for (gentry *gp = lgfirst; gp; gp = gp->g_next)
    if (gp->g_flag & F_Record) {
      int n = gp->g_nargs > 0 ? gp->g_nargs : 0;
      recs[static_cast<size_t>(gp->g_procid)] = gp;
      // -1 marks a position for which no field name has been found; it is written as an empty
      // pair.
      fieldnames[static_cast<size_t>(gp->g_procid)].assign(static_cast<size_t>(n), -1);
    }
  for (fentry *fp = lffirst; fp; fp = fp->f_nextentry) {
    if (fp->f_fid <= 0) continue;
    rf.fields.push_back(fp);
    for (rentry *rp = fp->f_rlist; rp; rp = rp->r_link) {
      int r = rp->r_gp->g_procid;
      // g_procid has another use for built-in procedures, so a number in range is not enough: the
      // entry must be the very record that owns it.
      if (r <= 0 || r > nrec || recs[static_cast<size_t>(r)] != rp->r_gp) continue;
      auto &names = fieldnames[static_cast<size_t>(r)];
      if (rp->r_fnum >= 0 && rp->r_fnum < static_cast<int>(names.size()))
        names[static_cast<size_t>(rp->r_fnum)] = fp->f_name;
    }
  }
  wordout(nrec);
  for (int r = 1; r <= nrec; ++r) {
    gentry *gp = recs[static_cast<size_t>(r)];
    auto &names = fieldnames[static_cast<size_t>(r)];
    int n = static_cast<int>(names.size());
    if (n > rf.maxfields) rf.maxfields = n;
    bool has_m = false;
    for (int64_t nm : names)
      if (nm >= 0 && strcmp(strname(nm), "__m") == 0) has_m = true;
    // gen_globals writes this position as the record's value, so the constructors have to be laid
    // out before the globals.
    gp->g_pc = pc;
    wordout(qcode::T_Proc);
    wordout(72 + 16 * static_cast<int64_t>(n));
    wordout(0);
    wordout(n);
    // Records use the words of a procedure block differently: a negative number stands where a
    // procedure has its count of dynamic locals, with -3 marking a record that has a field "__m".
    // The next word is the record number.
    wordout(has_m ? -3 : -2);
    wordout(r);
    wordout(1);
    wordout(namelen(gp->g_name));
    wordout(gp->g_name);
    for (int64_t nm : names) {
      wordout(nm >= 0 ? namelen(nm) : 0);
      wordout(nm >= 0 ? nm : 0);
    }
  }
  return rf;
}

// Field index, bit map and table.
static void gen_field_tables(qcode::qcode_header &h, const record_fields &rf) {
  h.field_index_off = pc;
  h.field_count = static_cast<int64_t>(rf.fields.size());
  h.field_index_width = 1;
  h.field_table_width = 1;
  if (rf.fields.empty()) {
    h.field_table_off = pc;
    return;
  }
  packed_fields pf = pack_fields(rf.fields, rf.nrec);
  int64_t maxindex = 0;
  for (int64_t d : pf.index)
    if (d > maxindex) maxindex = d;
  // The smallest width that holds the largest displacement: 253 still takes one byte, 300 takes
  // two.
  h.field_index_width = maxindex <= 253 ? 1 : maxindex <= 65534 ? 2 : 4;
  h.field_table_width = rf.maxfields <= 254 ? 1 : rf.maxfields <= 65535 ? 2 : 4;
  for (int64_t d : pf.index) outunsigned(d, h.field_index_width);
  // The bit map follows the index directly, without padding, so it starts at field_index_off plus
  // field_count times the index width.
  outblock(pf.bits.data(), static_cast<int64_t>(pf.bits.size()));
  padzero();
  h.field_table_off = pc;
  // An unused slot is written as all ones in the chosen width. The limits on maxfields keep real
  // positions below that value.
  int64_t ones = h.field_table_width == 1 ? 0xff : h.field_table_width == 2 ? 0xffff : 0xffffffffLL;
  for (int64_t v : pf.table) outunsigned(v < 0 ? ones : v, h.field_table_width);
  padzero();
}

// Field names: record fields by number, then unknown fields -n ... -1.
static void gen_field_names(qcode::qcode_header &h, const record_fields &rf) {
  h.field_names_off = pc;
  for (fentry *fp : rf.fields) {
    wordout(namelen(fp->f_name));
    wordout(fp->f_name);
  }
  // The list runs from the lowest number up, so field -1 is the last pair and field -k the k-th
  // from the end.
  for (unref *u = unreffirst; u; u = u->next) {
    wordout(namelen(u->name));
    wordout(u->name);
  }
}

// Globals, their names, statics.
static void gen_globals(qcode::qcode_header &h) {
  h.globals_off = pc;
  for (gentry *gp = lgfirst; gp; gp = gp->g_next) {
    if (gp->g_flag & F_Builtin) {
      wordout(static_cast<int64_t>(qcode::D_Proc));
      // The sign separates the two uses of this word: minus a built-in's number, or the image
      // position of a block.
      wordout(-static_cast<int64_t>(gp->g_procid));
    } else if (gp->g_flag & (F_Proc | F_Record)) {
      // Neither declend_record nor gen_records has given this entry a block, so it is reported
      // here, where procedures are last looked up.
      if (gp->g_pc < 0) {
        lfatal(strname(gp->g_name), "procedure has no code in ucode");
        gp->g_pc = 0;
      }
      wordout(static_cast<int64_t>(qcode::D_Proc));
      wordout(gp->g_pc);
    } else {
      wordout(static_cast<int64_t>(qcode::D_Null));
      wordout(0);
    }
  }
  h.global_names_off = pc;
  // Names follow the same list order as the values above, so one index serves both tables.
  for (gentry *gp = lgfirst; gp; gp = gp->g_next) {
    wordout(namelen(gp->g_name));
    wordout(gp->g_name);
  }
  h.statics_off = pc;
  for (int i = 0; i < lstatics; ++i) {
    wordout(static_cast<int64_t>(qcode::D_Null));
    wordout(0);
  }
  flushcode();
}

// File names, lines, strings.
static void gen_files_lines_strings(qcode::qcode_header &h) {
  h.file_table_off = pc;
  for (int64_t i = 0; i < fnmfree; ++i) {
    wordout(fnmtbl[i].ipc);
    wordout(fnmtbl[i].fname);
    // Nothing in these tables is patched later, so they can be written in portions and the buffer
    // need not hold them whole.
    if (ncode >= 65536) flushcode();
  }
  h.line_table_off = pc;
  for (int64_t i = 0; i < lnfree; ++i) {
    wordout(lntable[i].ipc);
    intout(static_cast<int32_t>(lntable[i].line));
    // Fills the entry to 16 bytes so that the next position word stays on a multiple of 8.
    intout(0);
    if (ncode >= 65536) flushcode();
  }
  // The strings bypass the buffer, so what is still in it must reach the file first.
  flushcode();
  h.strings_off = pc;
  if (lsfree > 0 && support::longwrite(lsspace, lsfree, outfile) != lsfree)
    support::quit("cannot write qcode file");
  // longwrite does not touch pc, and image_size is taken from it. The name offsets written
  // throughout are offsets in lsspace, hence relative to strings_off.
  pc += lsfree;
}

// The header, written in its place after the bootstrap.
static void write_header(qcode::qcode_header &h) {
  // Must come after the last table, when pc is the full length. The header itself is not counted
  // in it.
  h.image_size = pc;
  h.initial_trace = support::trace;
  memcpy(h.version, qcode::qcode_version, qcode::qcode_version_len);
  h.compressed = 0;
  unsigned char hb[qcode::qcode_header_size];
  qcode::header_encode(h, hb);
  // Buffered output is pushed out before the seek back. A failure in any step ends the link, since
  // the image cannot be read without its header.
  if (fflush(outfile) != 0 || fseek(outfile, hdrsize, SEEK_SET) != 0 ||
      fwrite(hb, 1, sizeof hb, outfile) != sizeof hb || fflush(outfile) != 0)
    support::quit("cannot write qcode file");
}

// The sizes of the image's parts (-v2 and above).
static void report_sizes(const qcode::qcode_header &h) {
  fprintf(stderr, "  bootstrap  %7ld\n", static_cast<long>(hdrsize));
  fprintf(stderr, "  header     %7ld\n", static_cast<long>(qcode::qcode_header_size));
  fprintf(stderr, "  procedures %7ld\n", static_cast<long>(h.records_off));
  fprintf(stderr, "  records    %7ld\n", static_cast<long>(h.field_table_off - h.records_off));
  fprintf(stderr, "  fields     %7ld\n", static_cast<long>(h.globals_off - h.field_table_off));
  fprintf(stderr, "  globals    %7ld\n", static_cast<long>(h.statics_off - h.globals_off));
  fprintf(stderr, "  statics    %7ld\n", static_cast<long>(h.file_table_off - h.statics_off));
  fprintf(stderr, "  linenums   %7ld\n", static_cast<long>(h.strings_off - h.file_table_off));
  fprintf(stderr, "  strings    %7ld\n", static_cast<long>(h.image_size - h.strings_off));
  fprintf(
      stderr, "  total      %7ld\n",
      static_cast<long>(h.image_size + hdrsize + static_cast<int64_t>(qcode::qcode_header_size)));
}

// Run once, after gencode has handled the last input. The order is that of the image: each step
// records its offsets in h from the current pc, and the later ones use the record numbers,
// positions and field list made by gen_records.
void gentables() {
  qcode::qcode_header h{};
  record_fields rf = gen_records(h);  // the record constructors' blocks
  gen_field_tables(h, rf);            // field index, bit map and table
  gen_field_names(h, rf);
  gen_globals(h);  // globals, their names, statics
  gen_files_lines_strings(h);
  write_header(h);
  if (support::verbose >= 2) report_sizes(h);
}

}  // namespace linker
