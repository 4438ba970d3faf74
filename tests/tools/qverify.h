// Test-only checks and dumps of a qcode image that has passed the reader's
// checks: every section's internal consistency (blocks, field table, globals,
// string references, instructions and their operands), and a readable dump
// with a disassembly. Used by the image checker and by the linker's tests.
#pragma once
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qcode/opcode.h"
#include "qcode/qreader.h"
#include "support/ftable.h"
#include "support/keytab.h"

namespace qverify {

using qcode::qimage;

// Filled by check_globals from the words of the procedure block, apart from the end, which stays 0
// until check_code works it out. The argument count may be negative; its magnitude is then the
// number of argument names in the block.
struct proc_info {
  int64_t block;  // position of the procedure block
  int64_t entry;
  int64_t end;  // end of its code range
  int64_t nargs, ndyn, nstat, static1;
  std::string name;
};

// The position is that of the opcode, so the place that relative operands count from has to be
// worked out again from it, alignment gap included.
struct instr {
  int64_t pos;
  int op;
  int64_t w[2];
  int nw;
};

// Checks an image in place and keeps what it learns for the dump. The layout check derives the
// table counts, the record check maps blocks and field names, and the global check lists the
// procedures, whose code is then decoded and tested operand by operand. A fault adds a message and
// the work goes on where it can, so one run may report many. The view holds a reference, so the
// image must outlive it.
struct image_view {
  const qimage &img;
  std::vector<std::string> problems;
  std::vector<proc_info> procs;
  std::map<int64_t, std::vector<instr>> code;  // by procedure block position
  std::set<int64_t> const_blocks;
  std::map<int64_t, int64_t> code_end;  // by block: the end of its decoded instructions
  int64_t nglobals = 0, nstatics = 0, nrecords = 0, nunknown = 0;

  explicit image_view(const qimage &i) : img(i) {}

  const qcode::qcode_header &h() const { return img.h; }
  int64_t size() const { return static_cast<int64_t>(img.body.size()); }

  // The format attribute counts the hidden object argument as the first, hence 2 and 3. A message
  // longer than 511 characters is cut.
  void problem(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    problems.push_back(buf);
  }

  bool in(int64_t off, int64_t len) const { return off >= 0 && len >= 0 && off + len <= size(); }
  // Reading outside the body gives 0 and no message, so a caller that must tell a stored 0 from a
  // bad position has to test the range itself.
  int64_t word(int64_t off) const { return in(off, 8) ? qcode::get64(&img.body[off]) : 0; }
  uint32_t u32(int64_t off) const { return in(off, 4) ? qcode::get32(&img.body[off]) : 0; }

  // The text of a (length, string offset) pair, checked.
  std::string str(int64_t len, int64_t off, const char *what) {
    int64_t base = h().strings_off, ssize = h().image_size - h().strings_off;
    // The length alone bounds the text; no NUL is looked for. In a section of 100 bytes, length 4
    // at offset 96 passes and length 5 at the same offset is refused.
    if (off < 0 || len < 0 || off + len > ssize) {
      problem("%s: string (%" PRId64 ", %" PRId64 ") outside the strings section", what, len, off);
      return "";
    }
    return std::string(reinterpret_cast<const char *>(&img.body[base + off]),
                       static_cast<size_t>(len));
  }
  std::string pair(int64_t at, const char *what) { return str(word(at), word(at + 8), what); }

  // A NUL-terminated string at a string offset.
  std::string cstr(int64_t off, const char *what) {
    int64_t base = h().strings_off, ssize = h().image_size - h().strings_off;
    if (off < 0 || off >= ssize) {
      problem("%s: string offset %" PRId64 " outside the strings section", what, off);
      return "";
    }
    const char *p = reinterpret_cast<const char *>(&img.body[base + off]);
    // The search is held to the rest of the section. If it runs the full distance there was no
    // NUL, which is reported, and the text is still returned.
    size_t n = strnlen(p, static_cast<size_t>(ssize - off));
    if (static_cast<int64_t>(n) == ssize - off) problem("%s: string not terminated", what);
    return std::string(p, n);
  }

  void check_layout() {
    const auto &hh = h();
    if (hh.records_off % 8) problem("records_off %" PRId64 " not a multiple of 8", hh.records_off);
    if (hh.field_index_off < hh.records_off || hh.field_index_off > hh.field_table_off)
      problem("field_index_off %" PRId64 " out of order", hh.field_index_off);
    // A section's length is the distance to the next section's offset. 48 bytes of globals make 3
    // entries; 40 bytes would leave a remainder of 8 and be reported.
    if ((hh.global_names_off - hh.globals_off) % 16 ||
        (hh.statics_off - hh.global_names_off) % 16 || (hh.file_table_off - hh.statics_off) % 16 ||
        (hh.line_table_off - hh.file_table_off) % 16 || (hh.strings_off - hh.line_table_off) % 16 ||
        (hh.globals_off - hh.field_names_off) % 16)
      problem("a table section is not a whole number of 16-byte entries");
    nglobals = (hh.global_names_off - hh.globals_off) / 16;
    if ((hh.statics_off - hh.global_names_off) / 16 != nglobals)
      problem("global names count differs from globals");
    nstatics = (hh.file_table_off - hh.statics_off) / 16;
    for (int w : {hh.field_table_width, hh.field_index_width})
      if (w != 1 && w != 2 && w != 4) problem("field width %d", w);
    if (size() > 0 && img.body[size() - 1] != 0) problem("strings section does not end in NUL");
  }

  std::map<int64_t, std::vector<std::string>> record_fields;  // by record number
  std::map<int64_t, int64_t> record_blocks;                   // position -> number

  void check_records() {
    int64_t p = h().records_off;
    nrecords = word(p);
    p += 8;
    for (int64_t r = 1; r <= nrecords; ++r) {
      if (!in(p, 72) || p >= h().field_index_off) {
        problem("record block %" PRId64 " beyond the records section", r);
        // The count is cut to the blocks really walked, because check_fields sizes its bit rows
        // and loops by it. A count of 5 whose third block lies outside becomes 2.
        nrecords = r - 1;
        return;
      }
      int64_t n = word(p + 24);
      if (word(p) != 6) problem("record block %" PRId64 ": type %" PRId64, r, word(p));
      if (word(p + 8) != 72 + 16 * n)
        problem("record block %" PRId64 ": size %" PRId64, r, word(p + 8));
      if (word(p + 16) != 0) problem("record block %" PRId64 ": entry not 0", r);
      if (word(p + 40) != r) problem("record block %" PRId64 ": number %" PRId64, r, word(p + 40));
      if (word(p + 48) != 1) problem("record block %" PRId64 ": serial not 1", r);
      pair(p + 56, "record name");
      bool has_m = false;
      std::vector<std::string> names;
      for (int64_t i = 0; i < n; ++i) {
        names.push_back(pair(p + 72 + 16 * i, "record field name"));
        if (names.back() == "__m") has_m = true;
      }
      // The kind follows from the names just read: -3 if a field is called __m, otherwise -2.
      if (word(p + 32) != (has_m ? -3 : -2))
        problem("record block %" PRId64 ": kind %" PRId64, r, word(p + 32));
      record_fields[r] = names;
      record_blocks[p] = r;
      // The step comes from the field count and not from the size word, so a wrong size word is
      // reported without throwing off the blocks after it.
      p += 72 + 16 * n;
    }
    if (p > h().field_index_off) problem("records run past the field index");
  }

  std::vector<std::string> field_names;  // record fields, then unknown fields

  int64_t field_entry(int64_t at, int width) const {
    if (!in(at, width)) return -1;
    if (width == 1) return img.body[at];
    if (width == 2) return qcode::get16(&img.body[at]);
    return u32(at);
  }

  // The index gives a field's displacement, its bit row tells which records have the field, and
  // the table slot found from the displacement and the record number holds the field's place in
  // that record. The results are compared with the names kept by check_records, so that check must
  // run first.
  void check_fields() {
    const auto &hh = h();
    int64_t nf = hh.field_count;
    int64_t rowbytes = (nrecords + 7) / 8;
    int64_t bitmap = hh.field_index_off + nf * hh.field_index_width;
    if (nf < 0 || nf > hh.field_table_off - hh.field_index_off ||
        bitmap + nf * rowbytes > hh.field_table_off) {
      problem("field index and bit map do not fit before the field table");
      // Leaves field_names empty and nunknown at 0, so check_code will then report negative field
      // operands.
      return;
    }
    int64_t nnames = (hh.globals_off - hh.field_names_off) / 16;
    if (nnames < nf) problem("fewer field names than fields");
    for (int64_t i = 0; i < nnames; ++i)
      field_names.push_back(pair(hh.field_names_off + 16 * i, "field name"));
    nunknown = nnames - nf;
    int64_t tsize = (hh.field_names_off - hh.field_table_off) / hh.field_table_width;
    // The all-ones value of the table's width counts as an empty slot, so finding it where a
    // record has the field is a fault.
    int64_t ones = hh.field_table_width == 1   ? 0xff
                   : hh.field_table_width == 2 ? 0xffff
                                               : 0xffffffffLL;
    for (int64_t f = 0; f < nf; ++f) {
      int64_t disp =
          field_entry(hh.field_index_off + f * hh.field_index_width, hh.field_index_width);
      for (int64_t r = 1; r <= nrecords; ++r) {
        // Record 1 is the high bit of the first byte. Record 10 has index 9, so it is bit 0x40 of
        // the second byte.
        bool bit = in(bitmap + f * rowbytes + (r - 1) / 8, 1) &&
                   (img.body[bitmap + f * rowbytes + (r - 1) / 8] & (0x80 >> ((r - 1) % 8)));
        auto &names = record_fields[r];
        int64_t want = -1;
        for (size_t i = 0; i < names.size(); ++i)
          if (names[i] == field_names[f]) want = static_cast<int64_t>(i);
        if (bit != (want >= 0))
          problem("field %s: bit of record %" PRId64 " is %d", field_names[f].c_str(), r,
                  bit ? 1 : 0);
        if (!bit) continue;
        // With displacement 5, record 3 uses slot 7, which in a table of width 2 starts at byte
        // 14. This point is reached only when the bit is set, so what the slot of a record without
        // the field holds does not matter.
        int64_t slot = disp + r - 1;
        if (slot >= tsize) {
          problem("field %s: slot %" PRId64 " beyond the table", field_names[f].c_str(), slot);
          continue;
        }
        int64_t v =
            field_entry(hh.field_table_off + slot * hh.field_table_width, hh.field_table_width);
        if (v == ones || v != want)
          problem("field %s in record %" PRId64 ": table says %" PRId64 ", record has %" PRId64,
                  field_names[f].c_str(), r, v, want);
      }
      // Unused low bits of the last byte are zero.
      if (rowbytes && nrecords % 8) {
        unsigned char last = img.body[bitmap + f * rowbytes + rowbytes - 1];
        // With 10 records, 2 bits of the last byte are in use, and the mask 0xff >> 2 = 0x3f picks
        // the six that must be clear.
        if (last & (0xff >> (nrecords % 8)))
          problem("field %s: stray bits in its row", field_names[f].c_str());
      }
    }
  }

  // A global is a descriptor word and a value word. Under a procedure descriptor the value tells
  // the case: negative is a built-in, below records_off is a procedure block, and from there on it
  // must be a record block that check_records has met. Only the middle case adds to procs.
  void check_globals() {
    const auto &hh = h();
    for (int64_t g = 0; g < nglobals; ++g) {
      uint64_t d = static_cast<uint64_t>(word(hh.globals_off + 16 * g));
      int64_t v = word(hh.globals_off + 16 * g + 8);
      std::string name = pair(hh.global_names_off + 16 * g, "global name");
      if (g == 0 && name != "main") problem("global 0 is %s, not main", name.c_str());
      if (d == qcode::D_Null) {
        if (v != 0) problem("global %s: null with value %" PRId64, name.c_str(), v);
      } else if (d == qcode::D_Proc) {
        if (v < 0) {
          // Built-in numbers start at 1 and are stored negated, so -3 is index 2 of the table, and
          // the name there must be the global's own.
          if (-v > support::ftbsize || name != support::ftable[-v - 1])
            problem("global %s: built-in number %" PRId64, name.c_str(), -v);
        } else if (v < hh.records_off) {
          if (word(v) != 6)
            problem("global %s: no procedure block at %" PRId64, name.c_str(), v);
          else
            procs.push_back(proc_info{v, word(v + 16), 0, word(v + 24), word(v + 32), word(v + 40),
                                      word(v + 48), name});
        } else if (!record_blocks.count(v)) {
          problem("global %s: no record block at %" PRId64, name.c_str(), v);
        }
      } else {
        problem("global %s: descriptor word %016" PRIx64, name.c_str(), d);
      }
    }
    for (int64_t s = 0; s < nstatics; ++s)
      if (static_cast<uint64_t>(word(hh.statics_off + 16 * s)) != qcode::D_Null ||
          word(hh.statics_off + 16 * s + 8))
        problem("static %" PRId64 " not null", s);
  }

  void check_tables() {
    const auto &hh = h();
    int64_t last = -1;
    for (int64_t p = hh.file_table_off; p < hh.line_table_off; p += 16) {
      int64_t pos = word(p);
      // Equal positions may follow one another, but a step back is a fault. A position equal to
      // records_off is still accepted.
      if (pos < last || pos > hh.records_off) problem("file table: position %" PRId64, pos);
      last = pos;
      cstr(word(p + 8), "file name");
    }
    last = -1;
    for (int64_t p = hh.line_table_off; p < hh.strings_off; p += 16) {
      int64_t pos = word(p);
      if (pos < last || pos > hh.records_off) problem("line table: position %" PRId64, pos);
      last = pos;
      if (u32(p + 12) != 0) problem("line table: pad not zero");
      if (((u32(p + 8) >> 16) & 31) > 16)
        problem("line table: syntax code %u", (u32(p + 8) >> 16) & 31);
    }
  }

  // Decodes the instructions of one procedure from its entry to end.
  void decode(proc_info &pr, bool report) {
    std::vector<instr> out;
    int64_t p = pr.entry;
    // Constant blocks can lie inside the range, and their words would be taken for opcodes if
    // decoding ran on into them.
    while (p + 4 <= pr.end && !const_blocks.count(p)) {
      instr in{p, static_cast<int>(u32(p)), {0, 0}, 0};
      if (in.op == 0) break;  // padding before the next procedure's blocks
      p += 4;
      int nw = qcode::qcode_operand_words(in.op);
      if (!qcode::qcode_opname(in.op) || qcode::qcode_operands(in.op) == qcode::OPK_UNKNOWN ||
          qcode::qcode_operands(in.op) == qcode::OPK_ABSOLUTE) {
        // The length of an unknown instruction cannot be told, so decoding ends here. The first
        // pass keeps quiet, as it may have run into a constant block that is not listed yet.
        if (report) problem("%s: bad opcode %d at %" PRId64, pr.name.c_str(), in.op, in.pos);
        break;
      }
      if (nw) {
        // Operand words start on a multiple of 8. An opcode at 100 has its operand at 104
        // directly; one at 104 ends at 108, so a no-op fills 108 to 111 and the operand starts at
        // 112.
        if (p % 8) {
          if (u32(p) != support::Op_noop && report)
            problem("%s: operand at %" PRId64 " not aligned by a no-op", pr.name.c_str(), p);
          p += 4;
        }
        for (int i = 0; i < nw; ++i, p += 8) in.w[i] = word(p);
        in.nw = nw;
      }
      auto kind = qcode::qcode_operands(in.op);
      // By now p is past the operands, and the distance to the constant block counts from there.
      if (kind == qcode::OPK_CONST) const_blocks.insert(p + in.w[0]);
      out.push_back(in);
    }
    code[pr.block] = out;
    code_end[pr.block] = p;
  }

  void check_code() {
    std::set<int64_t> starts;
    for (auto &pr : procs) starts.insert(pr.block);
    for (auto &pr : procs) {
      // The range ends at the next procedure block, or at records_off for the last one. The
      // procedures are listed in the order of the globals, so the sorted set is needed to find the
      // neighbour.
      auto it = starts.upper_bound(pr.block);
      pr.end = it == starts.end() ? h().records_off : *it;
      int64_t n = pr.nargs < 0 ? -pr.nargs : pr.nargs;
      // With -2 arguments, 3 locals and 1 static there are 6 names, so the size must be 72 + 16 *
      // 6 = 168.
      if (word(pr.block + 8) != 72 + 16 * (n + pr.ndyn + pr.nstat))
        problem("%s: block size %" PRId64, pr.name.c_str(), word(pr.block + 8));
      if (pr.entry != pr.block + word(pr.block + 8))
        problem("%s: entry %" PRId64, pr.name.c_str(), pr.entry);
      if (pr.static1 < 0 || pr.static1 + pr.nstat > nstatics)
        problem("%s: statics out of range", pr.name.c_str());
      if (pair(pr.block + 56, "procedure name") != pr.name)
        problem("%s: block names %s", pr.name.c_str(),
                pair(pr.block + 56, "procedure name").c_str());
      for (int64_t i = 0; i < n + pr.ndyn + pr.nstat; ++i)
        pair(pr.block + 72 + 16 * i, "local name");
    }
    // The first pass gathers the constant blocks without reporting; the second decodes afresh with
    // the full set, so its messages and the stored code do not depend on the order of the
    // procedures.
    for (int pass = 0; pass < 2; ++pass)
      for (auto &pr : procs) decode(pr, pass == 1);
    for (int64_t b : const_blocks) {
      int64_t t = word(b);
      if (t != 3 && t != 4) problem("constant block at %" PRId64 " has type %" PRId64, b, t);
    }
    for (auto &pr : procs) {
      std::set<int64_t> at;
      for (auto &in : code[pr.block]) at.insert(in.pos);
      int64_t n = pr.nargs < 0 ? -pr.nargs : pr.nargs;
      for (auto &in : code[pr.block]) {
        // The same place that decode reaches after one operand word: 112 for an instruction at
        // 100, and 120 for one at 104.
        int64_t after = in.pos + 4 + ((in.pos + 4) % 8 ? 4 : 0) + 8;
        const char *nm = pr.name.c_str();
        switch (qcode::qcode_operands(in.op)) {
          case qcode::OPK_LABEL:
            // The target must be the start of a decoded instruction or the point where decoding
            // stopped, so a jump into an operand is reported. At 100, an operand of -12 leads to
            // 112 - 12 = 100, the instruction itself.
            if (!at.count(after + in.w[0]) && after + in.w[0] != code_end[pr.block])
              problem("%s: label at %" PRId64 " leads to %" PRId64, nm, in.pos, after + in.w[0]);
            break;
          case qcode::OPK_CONST: {
            int64_t t = word(after + in.w[0]);
            if (t != (in.op == support::Op_cset ? 4 : 3))
              problem("%s: constant operand at %" PRId64 " finds type %" PRId64, nm, in.pos, t);
            break;
          }
          case qcode::OPK_STR: str(in.w[0], in.w[1], "string operand"); break;
          default: break;
        }
        switch (in.op) {
          case support::Op_global:
            if (in.w[0] < 0 || in.w[0] >= nglobals) problem("%s: global %" PRId64, nm, in.w[0]);
            break;
          case support::Op_static:
            if (in.w[0] < 0 || in.w[0] >= nstatics) problem("%s: static %" PRId64, nm, in.w[0]);
            break;
          case support::Op_arg:
            if (in.w[0] < 0 || in.w[0] >= n) problem("%s: argument %" PRId64, nm, in.w[0]);
            break;
          case support::Op_local:
            if (in.w[0] < 0 || in.w[0] >= pr.ndyn) problem("%s: local %" PRId64, nm, in.w[0]);
            break;
          case support::Op_field:
            // Unknown fields have negative numbers: with two of them, -2 and -1 are accepted and
            // -3 is not.
            if (in.w[0] >= h().field_count || in.w[0] < -nunknown)
              problem("%s: field %" PRId64, nm, in.w[0]);
            break;
          case support::Op_keywd:
            if (in.w[0] < 1 || in.w[0] > support::NKEYWORDS)
              problem("%s: keyword %" PRId64, nm, in.w[0]);
            break;
          default: break;
        }
      }
    }
  }

  // The order matters: the layout check sets the counts that later loops use, the records must be
  // known before the fields and globals, and the code check needs the procedures found among the
  // globals. Run it once per view, since a second run would append to field_names and procs again.
  void verify() {
    check_layout();
    check_records();
    check_fields();
    check_globals();
    check_tables();
    check_code();
  }

  // The name of field operand w.
  std::string field_name(int64_t w) const {
    int64_t nf = h().field_count;
    if (w >= 0 && w < nf && w < static_cast<int64_t>(field_names.size())) return field_names[w];
    // Negative numbers count back from the end of the list. With 5 names of which 3 are known
    // fields, -1 is index 4 and -2 is index 3, while -3 falls on a known field and gives "?".
    int64_t i = static_cast<int64_t>(field_names.size()) + w;
    if (w < 0 && i >= nf) return field_names[i];
    return "?";
  }

  // Needs verify to have run, as the counts, names and decoded code come from it. The string
  // helpers still report from here, so a bad name can enter the problem list a second time.
  void dump(FILE *f) {
    const auto &hh = h();
    fprintf(f, "header\n");
    fprintf(f, "  image_size        %" PRId64 "\n  initial_trace     %" PRId64 "\n", hh.image_size,
            hh.initial_trace);
    fprintf(f, "  records_off       %" PRId64 "\n  field_index_off   %" PRId64 "\n", hh.records_off,
            hh.field_index_off);
    fprintf(f, "  field_table_off   %" PRId64 "\n  field_names_off   %" PRId64 "\n",
            hh.field_table_off, hh.field_names_off);
    fprintf(f, "  globals_off       %" PRId64 "\n  global_names_off  %" PRId64 "\n", hh.globals_off,
            hh.global_names_off);
    fprintf(f, "  statics_off       %" PRId64 "\n  file_table_off    %" PRId64 "\n", hh.statics_off,
            hh.file_table_off);
    fprintf(f, "  line_table_off    %" PRId64 "\n  strings_off       %" PRId64 "\n",
            hh.line_table_off, hh.strings_off);
    // The precision stops the read after 16 characters, so the version need not end in a NUL.
    fprintf(f, "  version           %.16s%s\n", hh.version,
            hh.compressed == 'Z' ? " (compressed)" : "");
    fprintf(f, "  field_count %" PRId64 ", index width %d, table width %d\n", hh.field_count,
            hh.field_index_width, hh.field_table_width);
    fprintf(f, "records %" PRId64 "\n", nrecords);
    for (auto &[r, names] : record_fields) {
      fprintf(f, "  %" PRId64 ":", r);
      for (auto &n : names) fprintf(f, " %s", n.c_str());
      fprintf(f, "\n");
    }
    fprintf(f, "fields\n");
    for (size_t i = 0; i < field_names.size(); ++i) {
      // The inverse of field_name: with 5 names and 3 known fields, index 3 is printed as -2, the
      // number an operand would use.
      int64_t num = static_cast<int64_t>(i) < hh.field_count
                        ? static_cast<int64_t>(i)
                        : static_cast<int64_t>(i) - static_cast<int64_t>(field_names.size());
      fprintf(f, "  %" PRId64 " %s\n", num, field_names[i].c_str());
    }
    fprintf(f, "globals %" PRId64 "\n", nglobals);
    for (int64_t g = 0; g < nglobals; ++g) {
      uint64_t d = static_cast<uint64_t>(word(hh.globals_off + 16 * g));
      int64_t v = word(hh.globals_off + 16 * g + 8);
      std::string name = pair(hh.global_names_off + 16 * g, "global name");
      if (d == qcode::D_Null)
        fprintf(f, "  %" PRId64 " %s: null\n", g, name.c_str());
      else if (v < 0)
        fprintf(f, "  %" PRId64 " %s: built-in %" PRId64 "\n", g, name.c_str(), -v);
      else
        fprintf(f, "  %" PRId64 " %s: block at %" PRId64 "\n", g, name.c_str(), v);
    }
    fprintf(f, "statics %" PRId64 "\n", nstatics);
    fprintf(f, "files\n");
    for (int64_t p = hh.file_table_off; p < hh.line_table_off; p += 16)
      fprintf(f, "  %" PRId64 " %s\n", word(p), cstr(word(p + 8), "file name").c_str());
    fprintf(f, "lines\n");
    for (int64_t p = hh.line_table_off; p < hh.strings_off; p += 16) {
      uint32_t lw = u32(p + 8);
      fprintf(f, "  %" PRId64 " line %u column %u code %u\n", word(p), lw & 0xffff, lw >> 21,
              (lw >> 16) & 31);
    }
    fprintf(f, "code\n");
    for (auto &pr : procs) {
      fprintf(f,
              "procedure %s at %" PRId64 ": args %" PRId64 ", locals %" PRId64 ", statics %" PRId64
              " from %" PRId64 "\n",
              pr.name.c_str(), pr.block, pr.nargs, pr.ndyn, pr.nstat, pr.static1);
      for (auto &in : code[pr.block]) {
        fprintf(f, "  %6" PRId64 "  %-8s", in.pos, qcode::qcode_opname(in.op));
        int64_t after = in.pos + 4 + ((in.pos + 4) % 8 ? 4 : 0) + 8;
        switch (qcode::qcode_operands(in.op)) {
          case qcode::OPK_LABEL:
          case qcode::OPK_CONST: fprintf(f, " -> %" PRId64, after + in.w[0]); break;
          case qcode::OPK_STR:
            fprintf(f, " \"%s\"", str(in.w[0], in.w[1], "string operand").c_str());
            break;
          case qcode::OPK_WORD:
            if (in.op == support::Op_field)
              fprintf(f, " %" PRId64 " (%s)", in.w[0], field_name(in.w[0]).c_str());
            else
              fprintf(f, " %" PRId64, in.w[0]);
            break;
          default: break;
        }
        fprintf(f, "\n");
      }
    }
  }
};

}  // namespace qverify
