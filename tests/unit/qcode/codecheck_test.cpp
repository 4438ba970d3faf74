// The code checker over small procedures assembled here: each bad one with
// the rule it breaks, and good ones in the shapes the translator writes.
#include "qcode/codecheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qcode/opcode.h"
#include "qcode/qcode.h"

namespace {

using namespace qcode;

// A procedure in qcode as the linker lays it out: its constant blocks, its
// block, then its instructions. The text has one item a line:
//   const real | const cset TEXT [N]   a constant block (before any
//                                  instruction); N: a member count to write
//   lab N                          label N here
//   NAME [OPERAND]                 an instruction, the operand word aligned
//                                  by the no-op pad as the linker does:
//                                  LN (label N), CN or CN+D (constant N, D
//                                  bytes into it), @D (the raw word D), a
//                                  number, or LEN,OFF (str)
//   raw N | word N                 a raw 32-bit or 64-bit word
struct assembled {
  // Offset 0 of this vector is the start of the image. Every offset in proc, and every alignment
  // test made while assembling, counts from here.
  std::vector<unsigned char> bytes;
  // Block, entry and end are offsets into bytes, not pointers, so the pair can be copied or
  // returned without anything going stale.
  code_proc proc;
};

// Assembles in one pass: bytes are appended to b, a label operand goes out as a zero word and is
// noted in fixups, and run() patches those words once every label has an offset. Nothing is
// cleared between runs, so each assembler serves for one text; callers build a temporary one each
// time.
struct assembler {
  std::vector<unsigned char> b;
  // Offset of the type word of each constant, in the order of the "const" lines, so that C0 is the
  // first one.
  std::vector<int64_t> consts;
  // Label number to offset. A second "lab" with the same number moves the label, and all operands
  // naming it, since they are patched at the end.
  std::map<int, int64_t> labels;
  std::vector<std::pair<int64_t, int>> fixups;  // operand word, label

  // Writes the low byte first: 60 becomes the bytes 3c 00 00 00.
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  // Goes through put64, which also patches the label words in run(), so both kinds of word get the
  // same byte order.
  void u64(int64_t v) {
    unsigned char w[8];
    put64(w, v);
    b.insert(b.end(), w, w + 8);
  }
  // The offset of the next byte to be written. Labels, constants and displacements are all taken
  // from it.
  int64_t pc() const { return static_cast<int64_t>(b.size()); }

  // Searches the qcode-only list first and the general table second, so a name found in both gets
  // its opcode from the first. An opcode of 0 means the name is unknown; ADD_FAILURE does not stop
  // the test, and assembly goes on with that 0.
  static int opcode(const std::string &name) {
    for (const support::opentry &e : support::qcode_only_ops)
      if (name == e.name) return e.opcode;
    int op = support::opcode_of(name.c_str());
    if (op == 0) ADD_FAILURE() << "no opcode " << name;
    return op;
  }

  // The operand word of an instruction whose word is at pc().
  void operand(int op, const std::string &text) {
    // An instruction that takes an operand but is given none in the text still gets a word, of
    // zero.
    if (text.empty()) return u64(0);
    // The number is written as it stands, with no label behind it. This is how a case makes a
    // displacement that no label could give, such as "goto @2", which lands between two
    // instructions.
    if (text[0] == '@') return u64(strtoll(text.c_str() + 1, nullptr, 10));
    if (text[0] == 'L') {
      // pc() is the offset of the operand word itself, taken before the placeholder is written;
      // run() needs it both to find the word and to compute the displacement.
      fixups.push_back({pc(), atoi(text.c_str() + 1)});
      return u64(0);
    }
    if (text[0] == 'C') {
      char *rest = nullptr;
      // Constants are resolved at once, not by a fixup, so the "const" line has to come before its
      // use; at() throws for a number that has not been defined.
      int64_t at = consts.at(static_cast<size_t>(strtol(text.c_str() + 1, &rest, 10)));
      // strtol leaves rest just after the constant's number, so for "C0+4" it points at "+4" and
      // the target becomes four bytes into the constant.
      if (*rest == '+') at += strtoll(rest + 1, nullptr, 10);
      // A displacement counts from the end of its operand word. For "const cset ab" and "real C0"
      // with two locals, the cset fills bytes 0 to 47, the block 48 to 151, the opcode and pad 152
      // to 159, and the operand starts at 160: the word holds 0 - 168 = -168.
      return u64(at - (pc() + 8));
    }
    size_t comma = text.find(',');
    u64(strtoll(text.c_str(), nullptr, 10));
    // A second word follows if the text has a comma or if the opcode takes two words. "str 2,-1"
    // writes 2 and then -1; without a comma the second word is 0.
    if (comma != std::string::npos || qcode_operand_words(op) == 2)
      u64(comma == std::string::npos ? 0 : strtoll(text.c_str() + comma + 1, nullptr, 10));
  }

  // Takes the text line by line: constants go straight into b, the first other line lays down the
  // procedure block, and the rest is code. The parameter and local counts set the block's size and
  // are handed to the checker in proc.
  assembled run(const std::string &text, int64_t nparams, int64_t nlocals) {
    std::istringstream in(text);
    std::string line;
    bool block = false;
    code_proc p;
    p.nparams = nparams;
    p.nlocals = nlocals;
    // Lays the procedure block once, however often it is called. It has to wait until the
    // constants are out, because the block comes after them and the entry directly after the
    // block.
    auto start_code = [&] {
      if (block) return;
      block = true;
      while (pc() % 8) u32(0);
      p.block = pc();
      // 72 bytes plus 16 for each parameter and local: 72 with none, 104 with two locals. The size
      // is always a multiple of 8, so an aligned block gives an aligned entry.
      p.size = 72 + 16 * (nparams + nlocals);
      u64(T_Proc);
      // Starts at 8 because the type word is already written; the other words of the block stay
      // zero.
      for (int64_t i = 8; i < p.size; i += 8) u64(0);
      p.entry = pc();
    };
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string name, arg;
      if (!(f >> name)) continue;
      // arg stays empty when the line has only a name, and the operand test further down relies on
      // that.
      f >> arg;
      if (name == "const") {
        while (pc() % 8) u32(0);
        consts.push_back(pc());
        if (arg == "real") {
          u64(T_Real);
          u64(0x3ff8000000000000);  // 1.5
        } else {
          std::string members;
          f >> members;
          // One bit for each of the 256 character codes. For "ab", codes 97 and 98 set bits 1 and
          // 2 of byte 12, which becomes 6.
          unsigned char bits[32] = {0};
          // Counts distinct members only: a character repeated in the text finds its bit already
          // set and adds nothing.
          int n = 0;
          for (unsigned char c : members)
            if (!(bits[c / 8] & (1u << (c % 8))))
              ++n, bits[c / 8] |= static_cast<unsigned char>(1u << (c % 8));
          int64_t count = n;
          // A number after the members replaces the true count, so "ab 3" claims three members
          // with two bits set. Without one the stream is already at its end, and the failed read
          // leaves count at n.
          if (f >> count) {}
          u64(T_Cset);
          u64(count);
          b.insert(b.end(), bits, bits + 32);
        }
        // Skips start_code(), so that further constants can still be placed ahead of the block.
        continue;
      }
      // Must run before a label is recorded: a leading "lab" would otherwise get the offset where
      // the block is about to go, not the entry.
      start_code();
      if (name == "lab") {
        // Accepts both "L1" and "1", by stepping over a leading L.
        labels[atoi(arg.c_str() + (arg[0] == 'L'))] = pc();
      } else if (name == "raw") {
        // Writes the word without name lookup, pad or operand, so a case can place an opcode that
        // has no name or leave out the pad.
        u32(static_cast<uint32_t>(strtoll(arg.c_str(), nullptr, 10)));
      } else if (name == "word") {
        // Not aligned here: the "raw" lines before it have to bring pc() to a multiple of 8 if the
        // word is to be aligned.
        u64(strtoll(arg.c_str(), nullptr, 10));
      } else {
        int op = opcode(name);
        u32(static_cast<uint32_t>(op));
        if (qcode_operand_words(op) > 0 || !arg.empty()) {
          // Opcodes are 4 bytes and operand words start on a multiple of 8. A "mark" at the entry
          // needs the pad; after one "pnull" the next "int" sits at entry + 20 and its operand
          // follows directly at entry + 24.
          if (pc() % 8) u32(support::Op_noop);
          operand(op, arg);
        }
      }
    }
    // For a text with no line but constants, which would otherwise get no block or entry.
    start_code();
    // Done last because labels may lie ahead of their use. In "mark L1, pop, unmark, lab L1" the
    // operand is at entry + 8 and the label at entry + 24, so the word becomes 24 - 16 = 8. A
    // label that was never placed makes at() throw.
    for (auto &[at, lab] : fixups) put64(&b[static_cast<size_t>(at)], labels.at(lab) - (at + 8));
    p.end = pc();
    return {b, p};
  }
};

// Assembles the text and checks it with a new checker, so that the bytes taken by one case cannot
// make the next one overlap.
code_result check(const std::string &text, int64_t nparams = 0, int64_t nlocals = 0,
                  const code_limits &lim = code_limits{}) {
  assembled a = assembler{}.run(text, nparams, nlocals);
  code_checker ck(a.bytes.data(), 0, static_cast<int64_t>(a.bytes.size()), lim);
  return ck.check(a.proc);
}

// One row of the tables below: the name appears only in failure messages, the text goes to the
// assembler, and fault is the expected result, CK_OK for a good procedure.
struct code_case {
  const char *name;
  const char *text;
  int fault;
};

// Each bad procedure breaks one rule, on a path that runs.
const code_case bad_cases[] = {
    // Opcodes and operands.
    {"an opcode the linker never writes", "mark L1\ntally 3\nunmark\nlab L1\npfail", CK_OPCODE},
    {"a run-time form in an image", "mark L1\nagoto L1\nlab L1\npfail", CK_OPCODE},
    {"a declaration record", "raw 102\npfail", CK_OPCODE},
    {"a missing no-op pad", "mark L1\nraw 60\nraw 0\nword 5\npop\nunmark\nlab L1\npfail", CK_PAD},
    {"operand words past the end", "pnull\nraw 60", CK_BOUNDS},
    {"keyword 0", "mark L1\nkeywd 0\npop\nunmark\nlab L1\npfail", CK_OPERAND},
    {"a keyword beyond the table", "mark L1\nkeywd 68\npop\nunmark\nlab L1\npfail", CK_OPERAND},
    {"an argument beyond the parameters", "arg 1\npop\npfail", CK_OPERAND},
    {"a local beyond the locals", "local 2\npop\npfail", CK_OPERAND},
    {"a negative invocation count", "mark L1\npnull\ninvoke -2\nunmark\nlab L1\npfail", CK_OPERAND},
    {"an invocation count beyond 32 bits",
     "mark L1\npnull\ninvoke 4294967296\nunmark\nlab L1\npfail", CK_OPERAND},
    {"a negative list count", "mark L1\npnull\nllist -1\nunmark\nlab L1\npfail", CK_OPERAND},
    {"a string before the strings", "str 2,-1\npop\npfail", CK_OPERAND},
    {"a real operand naming a cset", "const cset ab\nreal C0\npop\npfail", CK_CONSTANT},
    {"a misaligned real", "const real\nconst real\nreal C0+4\npop\npfail", CK_CONSTANT},
    {"a constant after the block", "real @0\npop\npfail", CK_CONSTANT},
    {"a cset with a wrong member count", "const cset ab 3\ncset C0\npop\npfail", CK_CONSTANT},
    {"a label beyond the procedure", "goto @4096\npfail", CK_LABEL},
    {"a label before the entry", "goto @-100\npfail", CK_LABEL},
    {"a label off the instruction grid", "goto @2\npfail", CK_LABEL},
    {"a label into an operand word", "mark L1\nint 70\ngoto @-24\nlab L1\npfail",
     CK_OVERLAP},  // 70: pop
    {"a label into a pad", "goto @-12\npfail", CK_OVERLAP},
    {"control past the last instruction", "mark L1\npnull\nunmark\nlab L1\npnull", CK_FALLTHROUGH},
    // Operand depth.
    {"pop of an empty frame", "mark L1\npop\nunmark\nlab L1\npfail", CK_UNDERFLOW},
    {"an operator short of its result slot", "mark L1\nint 1\nint 2\nplus\nunmark\nlab L1\npfail",
     CK_UNDERFLOW},
    {"an operand below the frame", "pnull\nmark L1\nint 1\nint 2\nplus\nunmark\nlab L1\npfail",
     CK_UNDERFLOW},
    {"invoke taking the frame", "mark L1\npnull\ninvoke 1\nunmark\nlab L1\npfail", CK_UNDERFLOW},
    {"llist taking the frame", "mark L1\npnull\npnull\nllist 2\nunmark\nlab L1\npfail",
     CK_UNDERFLOW},
    {"apply with one value", "mark L1\npnull\napply\nunmark\nlab L1\npfail", CK_UNDERFLOW},
    {"return of nothing", "pret", CK_UNDERFLOW},
    {"suspension of nothing", "mark L1\nmark0\npsusp\nefail\nlab L1\npfail", CK_UNDERFLOW},
    {"eret of nothing", "mark L1\nmark0\neret\nunmark\nlab L1\npfail", CK_UNDERFLOW},
    {"ccase without a case value",
     "mark L1\nmark L2\nccase\npop\npop\nunmark\nlab L2\nunmark\nlab L1\npfail", CK_UNDERFLOW},
    // Frames.
    {"unmark without a mark", "unmark\npfail", CK_FRAME},
    {"esusp without a mark", "pnull\nesusp\npfail", CK_FRAME},
    {"eret without a mark", "pnull\neret\npfail", CK_FRAME},
    {"lsusp in an expression frame", "mark L1\nmark0\npnull\nlsusp\nunmark\nlab L1\npfail",
     CK_FRAME},
    {"eret of a limitation frame", "mark L1\nint 2\nlimit\npnull\neret\nunmark\nlab L1\npfail",
     CK_FRAME},
    {"chfail without a mark", "lab L1\nchfail L1\npfail", CK_FRAME},
    {"chfail of a limitation frame", "lab L2\nmark L1\nint 2\nlimit\nchfail L2\nlab L1\npfail",
     CK_FRAME},
    {"ccase without a frame", "pnull\nccase\npfail", CK_FRAME},
    {"an operator outside every frame", "pnull\nint 1\nint 2\nplus\npop\npfail", CK_NOFRAME},
    {"efail outside every frame", "efail", CK_NOFRAME},
    {"mark0 with no frame to fail to", "mark0\nefail", CK_NOFRAME},
    {"limit with no frame to fail to", "int 2\nlimit\npnull\nlsusp\npop\npfail", CK_NOFRAME},
    {"a keyword outside every frame", "keywd 48\npop\npfail", CK_NOFRAME},
    {"an invocation outside every frame", "pnull\ninvoke 0\npop\npfail", CK_NOFRAME},
    {"bscan outside every frame", "pnull\nbscan\npfail", CK_NOFRAME},
    // Contexts.
    {"return in a create body",
     "mark L9\ngoto L3\nlab L1\npop\nmark L2\npnull\npret\nlab L2\ncofail\ngoto L2\nlab L3\ncreate "
     "L1\npop\nunmark\n"
     "lab L9\npfail",
     CK_INCOEXPR},
    {"failure of the procedure in a create body",
     "mark L9\ngoto L3\nlab L1\npfail\nlab L3\ncreate L1\npop\nunmark\nlab L9\npfail", CK_INCOEXPR},
    {"suspension in a create body",
     "mark L9\ngoto L3\nlab L1\npop\nmark L2\npnull\npsusp\nlab L2\ncofail\ngoto L2\nlab "
     "L3\ncreate L1\npop\n"
     "unmark\nlab L9\npfail",
     CK_INCOEXPR},
    {"an initial clause in a create body",
     "mark L9\ngoto L3\nlab L1\ninit L1\nlab L3\ncreate L1\npop\nunmark\nlab L9\npfail",
     CK_INCOEXPR},
    {"coret in a procedure", "pnull\ncoret\npfail", CK_NOTCOEXPR},
    {"cofail in a procedure", "cofail\npfail", CK_NOTCOEXPR},
    // Scanning.
    {"escan without bscan", "mark L1\npnull\npnull\nescan\npop\nunmark\nlab L1\npfail", CK_SCAN},
    {"escan with two values above",
     "mark L1\nstr 0,0\nbscan\npnull\npnull\nescan\nunmark\nlab L1\npfail", CK_SCAN},
    {"the bscan value taken as an operand",
     "mark L1\nstr 0,0\nbscan\npnull\nasgn\nunmark\nlab L1\npfail", CK_UNDERFLOW},
    {"the bscan value popped", "mark L1\nstr 0,0\nbscan\npop\nunmark\nlab L1\npfail", CK_UNDERFLOW},
    // Joins.
    {"paths in different frames", "mark L1\npnull\ngoto L2\nlab L1\npnull\nlab L2\npop\npfail",
     CK_JOIN},
    {"paths in different contexts",
     "mark L9\ngoto L3\nlab L1\npop\nlab L4\nmark L2\npnull\ncoret\nefail\nlab L2\ncofail\ngoto "
     "L2\nlab L3\n"
     "create L1\npop\ngoto L4\nunmark\nlab L9\npfail",
     CK_JOIN},
};

TEST(CodeCheck, BadProcedures) {
  for (const code_case &c : bad_cases) {
    // No parameters and two locals: "arg 1" then has nothing to name, and "local 2" is the first
    // index past locals 0 and 1.
    code_result r = check(c.text, 0, 2);
    EXPECT_EQ(r.fault, c.fault) << c.name << ": " << code_fault_text(r.fault) << " at " << r.at;
  }
}

// The interpreter's own opcodes, which its first-execution rewriting
// installs above every opcode of an image, are refused in an image.
TEST(CodeCheck, OpcodesAboveTheImageSetAreRefused) {
  for (int op = support::MAXOPCODE + 1; op <= support::MAXOPCODE + 32; op++) {
    // Written as a raw word, since the assembler looks names up and these numbers are wanted
    // whatever their names. The mark before it runs straight into it, so the walk does reach the
    // opcode.
    std::string text = "mark L1\nraw " + std::to_string(op) + "\nunmark\nlab L1\npfail";
    EXPECT_EQ(check(text).fault, CK_OPCODE) << op;
  }
}

// Index operands against the image's tables.
TEST(CodeCheck, IndexLimits) {
  // Each count is set just above the last index that should pass, so that the cases stand on both
  // sides of every limit.
  code_limits lim;
  lim.nglobals = 3;
  lim.nstatics = 1;
  // Field operands have two ranges: 0 and 1 fall under nfields, while negative ones count against
  // nunknown, so -1 passes and -2 does not.
  lim.nfields = 2;
  lim.nunknown = 1;
  // The operand is length, then offset, and their sum may reach 10 but not pass it: 4,6 ends
  // exactly there and 5,6 ends at 11. An offset of 11 is refused even for an empty string.
  lim.strings = 10;
  const struct {
    const char *text;
    int fault;
  } cases[] = {
      {"global 2\npop\npfail", CK_OK},
      {"global 3\npop\npfail", CK_OPERAND},
      {"global -1\npop\npfail", CK_OPERAND},
      {"static 0\npop\npfail", CK_OK},
      {"static 1\npop\npfail", CK_OPERAND},
      {"str 4,6\npop\npfail", CK_OK},
      {"str 5,6\npop\npfail", CK_OPERAND},
      {"str 0,11\npop\npfail", CK_OPERAND},
      {"mark L1\npnull\npnull\nfield 1\npop\nunmark\nlab L1\npfail", CK_OK},
      {"mark L1\npnull\npnull\nfield -1\npop\nunmark\nlab L1\npfail", CK_OK},
      {"mark L1\npnull\npnull\nfield 2\npop\nunmark\nlab L1\npfail", CK_OPERAND},
      {"mark L1\npnull\npnull\nfield -2\npop\nunmark\nlab L1\npfail", CK_OPERAND},
  };
  for (auto &c : cases) EXPECT_EQ(check(c.text, 0, 0, lim).fault, c.fault) << c.text;
}

// The shapes of the translator's code (in the order of its constructs).
const code_case good_cases[] = {
    {"statements",
     "mark L1\npnull\nlocal 0\nint 1\nasgn\nunmark\nlab L1\nmark L2\nglobal 0\nlocal 0\ninvoke "
     "1\nunmark\n"
     "lab L2\npnull\npfail",
     CK_OK},
    {"alternation",
     "mark L1\nmark L2\nint 1\nesusp\ngoto L3\nlab L2\nint 2\nlab L3\npop\nunmark\nlab L1\npfail",
     CK_OK},
    {"repeated alternation",
     "mark L1\nlab L2\nmark0\nint 1\nchfail L2\nesusp\npop\nunmark\nlab L1\npfail", CK_OK},
    {"not", "mark L1\nmark L2\nint 1\nunmark\nefail\nlab L2\npnull\npop\nunmark\nlab L1\npfail",
     CK_OK},
    {"limitation", "mark L1\nint 3\nlimit\nint 1\nlsusp\npop\nunmark\nlab L1\npfail", CK_OK},
    {"break out of a limitation",
     "mark L1\nlab L2\nmark0\nint 1\nunmark\nmark L2\nint 2\nlimit\nunmark\nunmark\npnull\ngoto "
     "L4\nlab L3\nunmark\n"
     "goto L2\nlab L4\npop\nunmark\nlab L1\npfail",
     CK_OK},
    {"case",
     "mark L1\nmark0\nint 1\neret\nmark L3\nccase\nint 1\neqv\nunmark\npop\nint 7\ngoto L2\nlab "
     "L3\npop\n"
     "int 8\nlab L2\npop\nunmark\nlab L1\npfail",
     CK_OK},
    {"case without default",
     "mark L1\nmark0\nint 1\neret\nmark L3\nccase\nint 1\neqv\nunmark\npop\nint 7\ngoto L2\n"
     "lab L3\nefail\nlab L2\npop\nunmark\nlab L1\npfail",
     CK_OK},
    {"scanning",
     "mark L1\nstr 3,0\nbscan\npnull\nint 1\nint 2\nnumlt\nescan\npop\nunmark\nlab L1\npfail",
     CK_OK},
    {"augmented scanning",
     "mark L1\npnull\nlocal 0\nsdup\nbscan\nint 1\nescan\nasgn\nunmark\nlab L1\npfail", CK_OK},
    {"nested scanning",
     "mark L1\nstr 3,0\nbscan\nstr 2,0\nbscan\nint 1\nescan\nescan\npop\nunmark\nlab L1\npfail",
     CK_OK},
    {"create",
     "mark L9\ngoto L3\nlab L1\npop\nmark L2\nint 1\ncoret\nefail\nlab L2\ncofail\ngoto L2\nlab "
     "L3\n"
     "create L1\npop\nunmark\nlab L9\npfail",
     CK_OK},
    {"create in a create body",
     "mark L9\ngoto L3\nlab L1\npop\nmark L2\ngoto L6\nlab L4\npop\nmark L5\nint "
     "1\ncoret\nefail\nlab L5\ncofail\n"
     "goto L5\nlab L6\ncreate L4\ncoret\nefail\nlab L2\ncofail\ngoto L2\nlab L3\ncreate "
     "L1\npop\nunmark\nlab L9\npfail",
     CK_OK},
    {"return", "mark L1\nlocal 0\npret\nlab L1\npfail", CK_OK},
    {"suspend",
     "mark L1\nmark0\nint 1\nint 3\npsusp\npop\nlab L2\nefail\nlab L3\nunmark\nlab L1\npfail",
     CK_OK},
    {"every with a do clause",
     "mark L1\nmark0\npnull\nint 1\nint 3\npush1\ntoby\npop\nmark0\nint 2\nunmark\nlab L2\n"
     "efail\nlab L3\nunmark\nlab L1\npfail",
     CK_OK},
    {"next inside the generator of every",
     "mark L1\nmark0\nglobal 0\nmark L5\nint 1\nunmark\ngoto L2\nlab L5\nint 2\ninvoke 1\npop\nlab "
     "L2\nefail\n"
     "lab L3\nunmark\nlab L1\npfail",
     CK_OK},
    {"next leaving a scan inside the generator of every",
     "mark L1\nmark0\nstr 1,0\nbscan\ngoto L2\nescan\npop\nlab L2\nefail\nlab L3\nunmark\nlab "
     "L1\npfail",
     CK_OK},
    {"next in a repeat loop",
     "mark L1\nlab L2\nmark L2\nmark L5\nint 1\nunmark\ngoto L3\nlab L5\nint 2\nlab "
     "L3\nunmark\ngoto L2\nlab L4\n"
     "pop\nunmark\nlab L1\npfail",
     CK_OK},
    {"next leaving a scan in the condition of while",
     "mark L1\nlab L2\nmark0\nstr 1,0\nbscan\nmark L5\nint 1\nunmark\ngoto L3\nlab "
     "L5\npnull\nescan\nunmark\nmark L2\n"
     "int 1\nlab L3\nunmark\ngoto L2\nlab L4\nunmark\nlab L1\npfail",
     CK_OK},
    {"initial clause",
     "lab L1\ninit L3\nmark L2\npnull\nstatic 0\nint 1\nasgn\nunmark\nlab L2\neinit L1\nlab "
     "L3\npnull\npfail",
     CK_OK},
    {"method call with the argument list",
     "mark L1\nlocal 0\nlocal 1\napply\nunmark\nlab L1\npfail", CK_OK},
    {"a list of every element",
     "mark L1\npnull\nint 1\nint 2\nint 3\nllist 3\npop\nunmark\nlab L1\npfail", CK_OK},
    {"arguments and locals", "mark L1\npnull\narg 1\nlocal 1\nasgn\nunmark\nlab L1\npfail", CK_OK},
    {"unreachable code is not walked", "mark L1\nunmark\nlab L1\npfail\nunmark\nraw 88\nefail",
     CK_OK},
};

TEST(CodeCheck, TranslatorShapesPass) {
  for (const code_case &c : good_cases) {
    // Two parameters and two locals, unlike the bad cases, because some of these shapes use "arg
    // 1" and "local 1".
    code_result r = check(c.text, 2, 2);
    EXPECT_EQ(r.fault, c.fault) << c.name << ": " << code_fault_text(r.fault) << " at " << r.at;
  }
}

// Procedures of one image share the record of which bytes are taken: a
// block that lies in another procedure's instructions, or one block
// checked twice, is refused.
TEST(CodeCheck, ProceduresOfOneImageDoNotOverlap) {
  std::string text = "const real\nmark L1\nreal C0\npop\n";
  // Filler of 240 bytes. The second procedure's entry is to lie 104 bytes past the first one's,
  // and without the filler the code would end after 44.
  for (int i = 0; i < 30; ++i) text += "pnull\npop\n";
  text += "unmark\nlab L1\npfail\n";
  assembled a = assembler{}.run(text, 0, 0);
  code_checker ck(a.bytes.data(), 0, static_cast<int64_t>(a.bytes.size()), code_limits{});
  // An ASSERT, because the overlap expected below exists only if this check has passed and marked
  // the procedure's bytes as taken.
  ASSERT_EQ(ck.check(a.proc).fault, CK_OK);
  code_proc inside = a.proc;  // a second procedure whose block lies in the first one's code
  // 32 bytes in, past the mark and the real with their pads and operands, is the first "pop". The
  // copied size of 72 then puts the new entry at 104 from the old one, inside the filler, and the
  // end stays the same.
  inside.block = a.proc.entry + 32;
  inside.entry = inside.block + inside.size;
  ASSERT_LT(inside.entry, inside.end);
  EXPECT_EQ(ck.check(inside).fault, CK_OVERLAP);
  // A new checker starts with no bytes taken, so the same procedure passes once more; only the
  // repeat with this same checker is refused.
  code_checker again(a.bytes.data(), 0, static_cast<int64_t>(a.bytes.size()), code_limits{});
  EXPECT_EQ(again.check(a.proc).fault, CK_OK);
  EXPECT_EQ(again.check(a.proc).fault, CK_OVERLAP);  // two globals naming one block
}

}  // namespace
