// The code checker. A data-flow walk over the instructions of one
// procedure: each instruction reached gets the abstract state of the
// interpreter stack before it, and the walk goes on until no state changes.
//
// The abstract stack is a chain of nodes, shared between states and
// interned, so that two states are equal exactly when their node numbers
// are. A node stands for a marker on the stack and the plain values above
// it: the procedure's base (in a procedure or in a create body), an
// expression frame (mark, mark0) or limitation frame (limit), or the value
// that bscan leaves for its escan. Its count is the number of plain values
// above the marker; a node that is not exact stands for paths that reached
// one instruction with different contents above the same frame, and then
// promises only that count (none, as the walk makes them) and nothing of
// what lies between.
//
// Paths that join must agree on the frame they are in; they may disagree on
// what lies above it (the translator's "next" jumps to an unmark or an
// efail with values left above the loop's frame), and the state there
// becomes one that is not exact. An instruction that ends every path
// (efail, pfail, pret) keeps no state: each path that reaches it is checked
// on its own. Instructions are walked lowest position first, so that the
// fault reported is the first one in the code that the walk can tell.
#include "qcode/codecheck.h"

#include <algorithm>
#include <functional>

#include "qcode/opcode.h"
#include "qcode/qcode.h"
#include "support/keytab.h"

namespace qcode {

using namespace support;

const char *code_fault_text(int fault) {
  switch (fault) {
    case CK_OK: return "no fault";
    case CK_OPCODE: return "invalid opcode";
    case CK_PAD: return "operand not aligned";
    case CK_BOUNDS: return "instruction outside its procedure";
    case CK_OPERAND: return "operand out of range";
    case CK_CONSTANT: return "bad constant operand";
    case CK_LABEL: return "label outside its procedure";
    case CK_OVERLAP: return "overlapping instructions";
    case CK_FALLTHROUGH: return "control runs past the end of the procedure";
    case CK_UNDERFLOW: return "stack underflow";
    case CK_FRAME: return "unbalanced expression frame";
    case CK_NOFRAME: return "failure outside an expression frame";
    case CK_INCOEXPR: return "procedure return inside a co-expression body";
    case CK_NOTCOEXPR: return "co-expression return outside a co-expression body";
    case CK_SCAN: return "unbalanced string scanning";
    case CK_JOIN: return "paths join with different expression frames";
    default: return "damaged code";
  }
}

namespace {

// Node kinds.
enum { K_BASE, K_MARK, K_LIMIT, K_SCAN };
// Contexts, and the parent numbers that stand for them at a base.
enum { C_PROC, C_COEXPR };
constexpr int32_t base_parent(int ctx) { return ctx == C_PROC ? -1 : -2; }

// Owners of 4-byte units.
enum : unsigned char { O_FREE, O_START, O_PART, O_BLOCK, O_REAL, O_CSET, O_CONST };

// How an opcode's operand words are read.
enum operands { A_NONE, A_LABEL, A_CONST, A_WORD, A_STR, A_INVALID };

// The operand kinds of the opcode table (opcode.h), less the forms that the
// linker never writes into an image: line and column records, tallies and
// the run-time forms.
operands image_operands(int op) {
  switch (op) {
    case Op_line:
    case Op_colm:
    case Op_tally:
    case Op_pushdesc:
    case Op_quit:
    case Op_cret:
    case Op_cfail: return A_INVALID;
    default: break;
  }
  switch (qcode_operands(op)) {
    case OPK_NONE: return A_NONE;
    case OPK_LABEL: return A_LABEL;
    case OPK_CONST: return A_CONST;
    case OPK_WORD: return A_WORD;
    case OPK_STR: return A_STR;
    default: return A_INVALID;  // declarations and the absolute forms
  }
}

bool is_sink(int op) { return op == Op_efail || op == Op_pfail || op == Op_pret; }

}  // namespace

code_checker::code_checker(const unsigned char *mem, int64_t base, int64_t len,
                           const code_limits &lim)
    : mem_(mem),
      base_(base),
      len_(len < 0 ? 0 : len),
      lim_(lim),
      abase_(base & ~int64_t{3}),
      owner_(static_cast<size_t>((base_ + len_ - abase_ + 3) / 4), O_FREE) {}

uint32_t code_checker::u32(int64_t pos) const { return get32(mem_ + (pos - base_)); }
int64_t code_checker::u64(int64_t pos) const { return get64(mem_ + (pos - base_)); }

// Takes the units of [from, to) for what; false when one is taken already.
bool code_checker::take(int64_t from, int64_t to, unsigned char what) {
  size_t a = static_cast<size_t>((from - abase_) / 4),
         b = static_cast<size_t>((to - abase_ + 3) / 4);
  for (size_t i = a; i < b; ++i)
    if (owner_[i] != O_FREE) return false;
  unsigned char part = what == O_START ? O_PART : what == O_BLOCK ? O_BLOCK : O_CONST;
  for (size_t i = a; i < b; ++i) owner_[i] = i == a ? what : part;
  return true;
}

int code_checker::label(int64_t after, int64_t w, int64_t *target) const {
  if (w < p_.entry - after || w >= p_.end - after) return CK_LABEL;
  *target = after + w;
  return *target % 4 ? CK_LABEL : CK_OK;
}

// A constant operand: an aligned real (16 bytes) or cset (48 bytes) block
// before the procedure's block, shared only by instructions naming it.
int code_checker::constant(int64_t after, int64_t w, bool cset) {
  int64_t size = cset ? 48 : 16;
  if (w < p_.const_lo - after || w > p_.block - size - after) return CK_CONSTANT;
  int64_t t = after + w;
  if (t % 8) return CK_CONSTANT;
  if (u64(t) != (cset ? T_Cset : T_Real)) return CK_CONSTANT;
  if (cset) {
    int64_t n = 0;
    for (int64_t k = 0; k < 32; ++k) n += __builtin_popcount(mem_[t + 16 + k - base_]);
    if (u64(t + 8) != n) return CK_CONSTANT;
  }
  unsigned char kind = cset ? O_CSET : O_REAL;
  if (owner_[static_cast<size_t>((t - abase_) / 4)] == kind) return CK_OK;  // named before
  return take(t, t + size, kind) ? CK_OK : CK_OVERLAP;
}

// Decodes the instruction at pos; the first time, checks its operands and
// takes its bytes.
int code_checker::decode(int64_t pos, instr *out) {
  size_t unit = static_cast<size_t>((pos - p_.entry) / 4);
  bool first = !decoded_[unit];
  if (pos + 4 > p_.end) return CK_BOUNDS;
  instr &in = *out;
  in = instr{};
  in.op = static_cast<int>(u32(pos));
  operands kind = image_operands(in.op);
  if (kind == A_INVALID) return CK_OPCODE;
  int64_t q = pos + 4;
  in.nw = kind == A_NONE ? 0 : kind == A_STR ? 2 : 1;
  if (in.nw) {
    if (q % 8) {
      if (q + 4 > p_.end) return CK_BOUNDS;
      if (u32(q) != static_cast<uint32_t>(Op_noop)) return CK_PAD;
      q += 4;
    }
    if (q > p_.end - 8 * in.nw) return CK_BOUNDS;
    for (int i = 0; i < in.nw; ++i) in.w[i] = u64(q + 8 * i);
  }
  in.next = q + 8 * in.nw;
  if (!first) return CK_OK;
  if (!take(pos, in.next, O_START)) return CK_OVERLAP;
  int64_t w = in.w[0], t = 0;
  switch (kind) {
    case A_LABEL: {
      int f = label(in.next, w, &t);
      if (f) return f;
      break;
    }
    case A_CONST: {
      int f = constant(in.next, w, in.op == Op_cset);
      if (f) return f;
      break;
    }
    case A_STR:
      if (w < 0 || in.w[1] < 0 ||
          (lim_.strings >= 0 && (in.w[1] > lim_.strings || w > lim_.strings - in.w[1])))
        return CK_OPERAND;
      break;
    case A_WORD: {
      bool ok = true;
      switch (in.op) {
        case Op_invoke: ok = w >= 0 && w <= INT32_MAX; break;
        case Op_llist: ok = w >= 0; break;
        case Op_keywd: ok = w >= 1 && w <= NKEYWORDS; break;
        case Op_arg: ok = w >= 0 && w < p_.nparams; break;
        case Op_local: ok = w >= 0 && w < p_.nlocals; break;
        case Op_global: ok = lim_.nglobals < 0 || (w >= 0 && w < lim_.nglobals); break;
        case Op_static: ok = lim_.nstatics < 0 || (w >= 0 && w < lim_.nstatics); break;
        case Op_field:
          ok = lim_.nfields < 0 ||
               (w < lim_.nfields && (w >= 0 || (lim_.nunknown >= 0 && w >= -lim_.nunknown)));
          break;
        default: break;  // int: any value
      }
      if (!ok) return CK_OPERAND;
      break;
    }
    default: break;
  }
  decoded_[unit] = 1;
  return CK_OK;
}

namespace {

size_t node_hash(int kind, bool exact, int64_t count, int32_t parent) {
  uint64_t h = static_cast<uint64_t>(count) * 0x9e3779b97f4a7c15ull;
  h ^= (static_cast<uint64_t>(static_cast<uint32_t>(parent)) << 3) |
       static_cast<uint64_t>(kind << 1) | (exact ? 1u : 0u);
  h *= 0xff51afd7ed558ccdull;
  return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace

int32_t code_checker::make(int kind, bool exact, int64_t count, int32_t parent) {
  size_t mask = table_.size() - 1;
  size_t i = node_hash(kind, exact, count, parent) & mask;
  for (; table_[i] >= 0; i = (i + 1) & mask) {
    const node &m = nodes_[static_cast<size_t>(table_[i])];
    if (m.kind == kind && m.exact == exact && m.count == count && m.parent == parent)
      return table_[i];
  }
  int32_t id = static_cast<int32_t>(nodes_.size());
  node n{count, parent, id, static_cast<uint8_t>(kind), 0, exact};
  if (kind == K_BASE) {
    n.ctx = parent == base_parent(C_PROC) ? C_PROC : C_COEXPR;
  } else {
    n.ctx = nodes_[static_cast<size_t>(parent)].ctx;
    if (kind == K_SCAN) n.frame = nodes_[static_cast<size_t>(parent)].frame;
  }
  nodes_.push_back(n);
  table_[i] = id;
  if (2 * nodes_.size() > table_.size()) {  // grow: rehash every node
    table_.assign(2 * table_.size(), -1);
    mask = table_.size() - 1;
    for (size_t k = 0; k < nodes_.size(); ++k) {
      const node &m = nodes_[k];
      size_t j = node_hash(m.kind, m.exact, m.count, m.parent) & mask;
      while (table_[j] >= 0) j = (j + 1) & mask;
      table_[j] = static_cast<int32_t>(k);
    }
  }
  return id;
}

int32_t code_checker::with_count(int32_t s, int64_t count) {
  node n = nodes_[static_cast<size_t>(s)];
  return make(n.kind, n.exact, count, n.parent);
}

// The checks of an instruction that ends its path.
int code_checker::sink(const instr &in, int32_t s) {
  const node n = nodes_[static_cast<size_t>(s)];
  switch (in.op) {
    case Op_efail: return nodes_[static_cast<size_t>(n.frame)].kind == K_BASE ? CK_NOFRAME : CK_OK;
    case Op_pfail: return n.ctx == C_PROC ? CK_OK : CK_INCOEXPR;
    default:  // pret
      if (n.ctx != C_PROC) return CK_INCOEXPR;
      return n.count >= 1 ? CK_OK : CK_UNDERFLOW;
  }
}

// A path reaches pos with the stack s.
int code_checker::arrive(int64_t pos, int32_t s) {
  instr in;
  int f = decode(pos, &in);
  if (f == CK_OK && is_sink(in.op)) f = sink(in, s);
  if (f) {
    fault_at_ = pos;
    return f;
  }
  if (is_sink(in.op)) return CK_OK;
  int32_t have = state_[static_cast<size_t>((pos - p_.entry) / 4)];
  if (have == s) return CK_OK;
  int32_t merged = s;
  if (have >= 0) {
    const node a = nodes_[static_cast<size_t>(nodes_[static_cast<size_t>(have)].frame)];
    const node b = nodes_[static_cast<size_t>(nodes_[static_cast<size_t>(s)].frame)];
    if (a.kind != b.kind || a.parent != b.parent) {
      fault_at_ = pos;
      return CK_JOIN;
    }
    merged = make(a.kind, false, 0, a.parent);
    if (merged == have) return CK_OK;
  }
  state_[static_cast<size_t>((pos - p_.entry) / 4)] = merged;
  work_.push_back(pos);
  std::push_heap(work_.begin(), work_.end(), std::greater<int64_t>());
  return CK_OK;
}

// The instruction at pos, reached with the stack s: its own checks and the
// states it passes on.
int code_checker::step(int64_t pos, const instr &in, int32_t s) {
  const node n = nodes_[static_cast<size_t>(s)];
  const node fr = nodes_[static_cast<size_t>(n.frame)];
  const bool framed = fr.kind != K_BASE;
  const int64_t c = n.count, w = in.w[0];
  int32_t next = -1;  // the state after it, when control goes on
  int64_t jump = -1;  // a label it passes a state to
  int32_t jump_state = -1;
  int op = in.op;
  if (is_operator(op)) {
    int a = operator_arity(op);
    if (!framed) return CK_NOFRAME;
    if (c < a + 1) return CK_UNDERFLOW;
    next = with_count(s, c - a);
  } else {
    switch (op) {
      case Op_pnull:
      case Op_push1:
      case Op_pushn1:
      case Op_int:
      case Op_str:
      case Op_cset:
      case Op_real:
      case Op_global:
      case Op_static:
      case Op_arg:
      case Op_local: next = with_count(s, c + 1); break;
      case Op_keywd:
        if (!framed) return CK_NOFRAME;
        next = with_count(s, c + 1);
        break;
      case Op_noop: next = s; break;
      case Op_dup:
        if (c < 1) return CK_UNDERFLOW;
        next = with_count(s, c + 2);
        break;
      case Op_sdup:
        if (c < 1) return CK_UNDERFLOW;
        next = with_count(s, c + 1);
        break;
      case Op_pop:
        if (c < 1) return CK_UNDERFLOW;
        next = with_count(s, c - 1);
        break;
      case Op_invoke:
      case Op_llist:
        if (!framed) return CK_NOFRAME;
        if (c < 1 || w > c - 1) return CK_UNDERFLOW;
        next = with_count(s, c - w);
        break;
      case Op_apply:
      case Op_field:
      case Op_coact:
        if (!framed) return CK_NOFRAME;
        if (c < 2) return CK_UNDERFLOW;
        next = with_count(s, c - 1);
        break;
      case Op_create:
        if (!framed) return CK_NOFRAME;
        label(in.next, w, &jump);
        jump_state = make(K_BASE, true, 2, base_parent(C_COEXPR));
        next = with_count(s, c + 1);
        break;
      case Op_bscan:
        if (!framed) return CK_NOFRAME;
        if (c < 1) return CK_UNDERFLOW;
        next = make(K_SCAN, true, 0, with_count(s, c - 1));
        break;
      case Op_escan: {
        if (!framed) return CK_NOFRAME;
        if (n.kind != K_SCAN || !n.exact || c != 1) return CK_SCAN;
        next = with_count(n.parent, nodes_[static_cast<size_t>(n.parent)].count + 1);
        break;
      }
      case Op_limit:
        if (!framed) return CK_NOFRAME;
        if (c < 1) return CK_UNDERFLOW;
        next = make(K_LIMIT, true, 0, s);
        break;
      case Op_lsusp:
        if (n.kind != K_LIMIT) return CK_FRAME;
        if (c < 1) return CK_UNDERFLOW;
        next = n.parent;
        break;
      case Op_mark:
        label(in.next, w, &jump);
        jump_state = s;
        next = make(K_MARK, true, 0, s);
        break;
      case Op_mark0:
        if (!framed) return CK_NOFRAME;
        next = make(K_MARK, true, 0, s);
        break;
      case Op_unmark:
        if (!framed) return CK_FRAME;
        next = fr.parent;
        break;
      case Op_eret:
      case Op_esusp:
        if (n.kind != K_MARK) return CK_FRAME;
        if (c < 1) return CK_UNDERFLOW;
        next = with_count(n.parent, nodes_[static_cast<size_t>(n.parent)].count + 1);
        break;
      case Op_chfail:
        if (fr.kind != K_MARK) return CK_FRAME;
        label(in.next, w, &jump);
        jump_state = fr.parent;
        next = s;
        break;
      case Op_ccase:
        if (!framed) return CK_FRAME;
        if (nodes_[static_cast<size_t>(fr.parent)].count < 1) return CK_UNDERFLOW;
        next = with_count(s, c + 2);
        break;
      case Op_psusp:
        if (n.ctx != C_PROC) return CK_INCOEXPR;
        if (c < 1) return CK_UNDERFLOW;
        next = s;
        break;
      case Op_coret:
        if (n.ctx != C_COEXPR) return CK_NOTCOEXPR;
        if (c < 1) return CK_UNDERFLOW;
        next = s;
        break;
      case Op_cofail:
        if (n.ctx != C_COEXPR) return CK_NOTCOEXPR;
        next = s;
        break;
      case Op_goto:
        label(in.next, w, &jump);
        jump_state = s;
        break;
      case Op_init:
        if (n.ctx != C_PROC) return CK_INCOEXPR;
        label(in.next, w, &jump);
        jump_state = s;
        next = s;
        break;
      case Op_einit:
        if (n.ctx != C_PROC) return CK_INCOEXPR;
        next = s;
        break;
      default: return CK_OPCODE;
    }
  }
  if (next >= 0) {
    if (in.next >= p_.end) {
      fault_at_ = pos;
      return CK_FALLTHROUGH;
    }
    int f = arrive(in.next, next);
    if (f) return f;
  }
  if (jump >= 0) return arrive(jump, jump_state);
  return CK_OK;
}

code_result code_checker::check(const code_proc &p) {
  p_ = p;
  code_result r;
  r.at = p.block;
  if (p.block < base_ || p.block % 8 || p.size < 72 || p.entry != p.block + p.size ||
      p.entry > p.end || p.end > base_ + len_ || p.entry % 4 || p.const_lo < base_ ||
      p.const_lo > p.block || p.nparams < 0 || p.nlocals < 0) {
    r.fault = CK_BOUNDS;
    return r;
  }
  if (!take(p.block, p.entry, O_BLOCK)) {
    r.fault = CK_OVERLAP;
    return r;
  }
  size_t units = static_cast<size_t>((p.end - p.entry + 3) / 4);
  decoded_.assign(units, 0);
  state_.assign(units, -1);
  work_.clear();
  nodes_.clear();
  table_.assign(64, -1);
  r.at = p.entry;
  if (p.entry >= p.end) {
    r.fault = CK_FALLTHROUGH;
    return r;
  }
  fault_at_ = p.entry;
  r.fault = arrive(p.entry, make(K_BASE, true, 0, base_parent(C_PROC)));
  while (r.fault == CK_OK && !work_.empty()) {
    std::pop_heap(work_.begin(), work_.end(), std::greater<int64_t>());
    int64_t pos = work_.back();
    work_.pop_back();
    fault_at_ = pos;
    instr in;
    r.fault = decode(pos, &in);
    if (r.fault == CK_OK) r.fault = step(pos, in, state_[static_cast<size_t>((pos - p.entry) / 4)]);
  }
  r.at = fault_at_;
  return r;
}

}  // namespace qcode
