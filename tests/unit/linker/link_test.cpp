// The linker end to end on hand-written ucode: images that pass every
// reader check, globals and built-ins, records and the packed field table,
// statics, constants, labels, lines, the prefix, dropping of unreached
// globals, and the link's errors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "qcode/qcode.h"
#include "support/ftable.h"
#include "support/optable.h"
#include "tests/unit/linker/link_util.h"

using namespace linktest;
using support::Op_noop;

namespace {

// A ucode file: the globals after the version and uid records, then code.
std::string module(const std::string &uid, const std::string &globals, const std::string &code) {
  // The version and uid records are ended here, so globals must begin at a record and bring its
  // own tabs and newlines; the record and global lists depend on them.
  return ufile("version\tU12.1.00\nuid\t" + uid + "\n" + globals, code);
}

// Links one module and checks its image; the image view is left in *out.
struct linked {
  link_run run;
  checked_image image;
  // Null when the reader refused the image. A test must look at image.rr.status before it follows
  // this pointer, which EXPECT_CLEAN does.
  std::unique_ptr<qverify::image_view> view;
};

linked link_one(const scratch &s, const std::string &text,
                const std::function<void()> &setup = {}) {
  // Nothing is asserted here, so tests of failing links can use this helper as well. The module is
  // stored as m.u, which is why the expected messages name m.trk when the ucode has no filen
  // record.
  linked l;
  std::string u = s.put("m.u", text);
  l.run = run_link({u}, s.path("m"), setup);
  l.image = check_image(s.path("m"));
  if (l.image.rr.status == 0) {
    l.view = std::make_unique<qverify::image_view>(l.image.img);
    // The tests read problems, procs and code after this call, so it has to come before the view
    // is handed back.
    l.view->verify();
  }
  return l;
}

// The pointer leads into v.procs and is good for as long as the view is. A null result is an
// answer too: tests of dropped globals use it to show that a procedure is gone.
const qverify::proc_info *proc(const qverify::image_view &v, const char *name) {
  for (auto &p : v.procs)
    if (p.name == name) return &p;
  return nullptr;
}

// A missing procedure gives an empty list, so the comparison in the test fails with a readable
// message instead of following a null pointer. Padding no-ops do not appear in the decoded list,
// as the goto test below shows.
std::vector<int> opcodes(qverify::image_view &v, const char *name) {
  std::vector<int> ops;
  const qverify::proc_info *p = proc(v, name);
  if (p)
    for (auto &in : v.code[p->block]) ops.push_back(in.op);
  return ops;
}

// Every entry but "." and ".." is listed, so a temporary file left behind by the linker makes an
// exact comparison fail. A directory that cannot be opened gives an empty list.
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order, so the names are sorted to compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// This is a macro because ASSERT_EQ returns from the function it stands in: here that is the test
// itself, which stops before the null view would be used. The checks on the exit are EXPECTs, so a
// bad status still lets the reader's message be shown. The do-while makes it one statement.
#define EXPECT_CLEAN(l)                                                    \
  do {                                                                     \
    EXPECT_TRUE((l).run.exited);                                           \
    EXPECT_EQ((l).run.status, 0) << (l).run.err;                           \
    ASSERT_EQ((l).image.rr.status, 0) << (l).image.rr.message;             \
    EXPECT_TRUE((l).view->problems.empty())                                \
        << ::testing::PrintToString((l).view->problems) << (l).image.dump; \
  } while (0)

}  // namespace

TEST(Link, HelloImage) {
  scratch s;
  std::string u = s.put("hello.u", ufile(hello_globals(), hello_code()));
  link_run r = run_link({u}, s.path("hello"));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The directory holds the input and the image and nothing else, so the link cleaned up whatever
  // it wrote on the way.
  EXPECT_EQ(files_in(s.dir), (std::vector<std::string>{"hello", "hello.u"}));

  checked_image c = check_image(s.path("hello"));
  ASSERT_EQ(c.rr.status, 0) << c.rr.message;
  EXPECT_TRUE(c.problems.empty()) << ::testing::PrintToString(c.problems) << c.dump;
  qverify::image_view v(c.img);
  v.verify();

  // The prefix in its script form, a whole number of words.
  const std::string head =
      "#!/bin/sh\nexec '/opt/velmar/bin/velmarkx' \"$0\" \"$@\"\n"
      "rem [executable Tark binary follows]\r\n";
  ASSERT_GT(c.bytes.size(), head.size());
  EXPECT_EQ(c.bytes.substr(0, head.size()), head);
  EXPECT_EQ(c.img.header_at % 8, 0u);
  // The four bytes right before the header end the prefix. The length is given because the last of
  // them is a NUL, which would otherwise cut the string short.
  EXPECT_EQ(c.bytes.substr(c.img.header_at - 4, 4), std::string("\n\f\n\0", 4));

  // The header: version, then two zero bytes; reserved bytes zero.
  const unsigned char *h =
      reinterpret_cast<const unsigned char *>(c.bytes.data()) + c.img.header_at;
  // The version text is exactly 16 characters and fills bytes 88 to 103, with no NUL inside the
  // field. Byte 104, the first of the zero bytes below, is the one that compression sets to 'Z'.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(h + 88), 16), "Q12.V.31FT/32/64");
  for (int i = 104; i < 216; ++i) EXPECT_EQ(h[i], 0) << i;
  for (int i : {220, 221, 222, 223, 240, 241, 242, 243, 244, 245, 246, 247})
    EXPECT_EQ(h[i], 0) << i;
  EXPECT_EQ(c.img.h.initial_trace, 0);
  EXPECT_EQ(c.img.h.field_count, 0);
  // With no fields the index takes no room, so both offsets fall together. The widths are still 1,
  // not 0.
  EXPECT_EQ(c.img.h.field_index_off, c.img.h.field_table_off);
  EXPECT_EQ(c.img.h.field_index_width, 1);
  EXPECT_EQ(c.img.h.field_table_width, 1);

  // write became the built-in of that name.
  ASSERT_EQ(v.nglobals, 2);
  // Name entries and global descriptors are both 16 bytes long, so +16 is the second entry in
  // either table. In the descriptor, +16 is the type word and +24 the value word.
  EXPECT_EQ(v.pair(c.img.h.global_names_off + 16, "name"), "write");
  EXPECT_EQ(static_cast<uint64_t>(v.word(c.img.h.globals_off + 16)), qcode::D_Proc);
  // A built-in has no procedure block in the image, so the value word holds its function number
  // negated.
  EXPECT_EQ(v.word(c.img.h.globals_off + 24), -support::FT_write);
  EXPECT_EQ(v.word(c.img.h.records_off), 0);  // no records

  EXPECT_EQ(opcodes(v, "main"),
            (std::vector<int>{support::Op_mark, support::Op_global, support::Op_str,
                              support::Op_invoke, support::Op_unmark, support::Op_pfail}));
  EXPECT_NE(c.dump.find("\"hi\""), std::string::npos);
  EXPECT_NE(c.dump.find("hello.trk"), std::string::npos);
}

TEST(Link, PrefixPadding) {
  std::set<size_t> blanks_seen;
  // The script text before the blanks is 67 + n bytes and the ending is 4, so the blanks must
  // bring 71 + n up to a multiple of 8. For n = 1 that is 72 and takes 8 blanks, not 0; for n = 2
  // it takes 7, and for n = 8 just 1. The 24 lengths go through this cycle three times.
  for (int n = 1; n <= 24; ++n) {
    std::string path = "/" + std::string(static_cast<size_t>(n), 'v');
    size_t len = 0;
    char *p = qcode::qcode_prefix(path.c_str(), &len);
    ASSERT_NE(p, nullptr);
    // The copy goes by length because the prefix ends in a NUL that counts. The buffer belongs to
    // the caller and is released with free once copied.
    std::string s(p, len);
    free(p);
    EXPECT_EQ(len % 8, 0u) << n;
    size_t sent = s.find("\nrem [executable Tark binary follows]\r\n");
    ASSERT_NE(sent, std::string::npos);
    // Steps over the newline that the search began with (1), the "rem" line (36) and its "\r\n"
    // (2), which leaves after at the first blank.
    size_t after = sent + 1 + 36 + 2;
    size_t b = s.find_first_not_of(' ', after) - after;
    EXPECT_GE(b, 1u);
    EXPECT_LE(b, 8u);
    blanks_seen.insert(b);
    EXPECT_EQ(s.substr(after + b), std::string("\n\f\n\0", 4));
  }
  EXPECT_EQ(blanks_seen.size(), 8u);  // every count from 1 to 8 occurs
  size_t len = 0;
  char *p = qcode::qcode_prefix("/it's/vm", &len);
  // A quote in the path must not end the shell's quoted word: '\'' closes the word, adds an
  // escaped quote and opens it again. The 38 characters are the first two lines up to the
  // arguments, without the newline.
  EXPECT_EQ(std::string(p).substr(0, 38), "#!/bin/sh\nexec '/it'\\''s/vm' \"$0\" \"$@\"");
  free(p);
}

TEST(Link, RecordsSharingFieldsArePacked) {
  scratch s;
  // main mentions r1, r2 and r3 through its first three variables, since a record that nothing
  // reaches would be dropped and the table would lose its rows. The variable x is there to take
  // the field references.
  linked l = link_one(
      s, module("r.u1-1-0",
                "record\tr1,2\n\t0,a\n\t1,b\nrecord\tr2,1\n\t0,b\nrecord\tr3,1\n\t0,a\n"
                "impl\tlocal\nglobal\t4\n\t0,000005,main,0\n\t1,000011,r1,2\n"
                "\t2,000011,r2,1\n\t3,000011,r3,1\n",
                "proc main\n\tlocal\t0,000000,r1\n\tlocal\t1,000000,r2\n\tlocal\t2,000000,r3\n"
                "\tlocal\t3,000020,x\n\tdeclend\n\tmark\tL1\n"
                "\tvar\t0\n\tpop\n\tvar\t1\n\tpop\n\tvar\t2\n\tpop\n"
                "\tpnull\n\tvar\t3\n\tfield\ta\n\tpop\n\tpnull\n\tvar\t3\n\tfield\tb\n\tpop\n"
                "\tpnull\n\tvar\t3\n\tfield\tzz\n\tpop\n\tpnull\n\tvar\t3\n\tfield\tyy\n\tpop\n"
                "\tpnull\n\tvar\t3\n\tfield\tzz\n\tpop\n\tunmark\nlab L1\n\tpfail\n\tend\n"));
  EXPECT_CLEAN(l);
  const auto &h = l.image.img.h;
  const auto &b = l.image.img.body;
  EXPECT_EQ(h.field_count, 2);
  EXPECT_EQ(h.field_index_width, 1);
  EXPECT_EQ(h.field_table_width, 1);
  // Index [0, 3], bit map rows a: records 1 and 3, b: records 1 and 2.
  EXPECT_EQ(b[h.field_index_off], 0);
  EXPECT_EQ(b[h.field_index_off + 1], 3);
  // Each row has one bit for each record, record 1 in the top bit. Field a is in records 1 and 3,
  // binary 10100000; field b is in 1 and 2, binary 11000000. The rows start after the two one-byte
  // index entries.
  EXPECT_EQ(b[h.field_index_off + 2], 0xa0);
  EXPECT_EQ(b[h.field_index_off + 3], 0xc0);
  std::vector<unsigned char> table(b.begin() + h.field_table_off,
                                   b.begin() + h.field_table_off + 5);
  // The entry for a field and a record is at the field's index plus the record number less one.
  // Field a starts at 0 and gives 0, 255, 0: slot 0 in r1, absent from r2, slot 0 in r3. Field b
  // starts at 3 and gives 1, 0: slot 1 in r1 and slot 0 in r2. Nothing is checked past that, as
  // the bit map already says r3 has no b.
  EXPECT_EQ(table, (std::vector<unsigned char>{0, 255, 0, 1, 0}));
  // Field operands: a 0, b 1, unknown zz -1, yy -2, zz -1 again.
  std::vector<int64_t> fields;
  auto &v = *l.view;
  for (auto &in : v.code[proc(v, "main")->block])
    if (in.op == support::Op_field) fields.push_back(in.w[0]);
  // Names that no record declares get negative numbers in the order they are first met, and a
  // repeated name keeps its number. The name list below is alphabetical instead, so yy stands
  // before zz although zz was numbered first.
  EXPECT_EQ(fields, (std::vector<int64_t>{0, 1, -1, -2, -1}));
  EXPECT_EQ(v.field_names, (std::vector<std::string>{"a", "b", "yy", "zz"}));
  EXPECT_EQ(v.nrecords, 3);
}

TEST(Link, NineRecordsAndTheMethodsField) {
  scratch s;
  std::string g, entries;
  for (int r = 1; r <= 9; ++r) {
    std::string name = "r" + std::to_string(r);
    if (r == 9)
      g += "record\t" + name + ",2\n\t0,f\n\t1,__m\n";
    else
      g += "record\t" + name + ",1\n\t0,f\n";
    entries += "\t" + std::to_string(r) + ",000011," + name + "," + (r == 9 ? "2" : "1") + "\n";
  }
  // The "invocable 0" record keeps all nine records although main mentions none of them. Nine is
  // the smallest count that makes a bit map row spill into a second byte.
  linked l =
      link_one(s, module("n.u1-1-0",
                         g + "impl\tlocal\ninvocable\t0\nglobal\t10\n\t0,000005,main,0\n" + entries,
                         "proc main\n\tdeclend\n\tpfail\n\tend\n"));
  EXPECT_CLEAN(l);
  const auto &h = l.image.img.h;
  const auto &b = l.image.img.body;
  EXPECT_EQ(h.field_count, 2);
  // The index is two entries of one byte, so the bit map starts 2 bytes in. With nine records each
  // row takes two bytes: f has the first pair and __m the second.
  int64_t bitmap = h.field_index_off + 2;
  EXPECT_EQ(b[bitmap], 0xff);      // f: records 1-8
  EXPECT_EQ(b[bitmap + 1], 0x80);  // and 9 in the top bit
  EXPECT_EQ(b[bitmap + 2], 0x00);  // __m: only record 9
  EXPECT_EQ(b[bitmap + 3], 0x80);
  // Record 9's block says -3, the others -2.
  int64_t p = h.records_off + 8;
  for (int r = 1; r <= 9; ++r) {
    EXPECT_EQ(qcode::get64(&b[p + 32]), r == 9 ? -3 : -2) << r;
    // A block is 72 bytes plus 16 for each field name, and the field count is its word at +24.
    // Records 1 to 8 take 88 bytes each, so record 9 starts 704 bytes after record 1.
    p += 72 + 16 * qcode::get64(&b[p + 24]);
  }
}

TEST(Link, ProcedureBlocksAndStatics) {
  scratch s;
  linked l = link_one(
      s,
      module(
          "p.u1-1-0",
          "impl\tlocal\ninvocable\t0\nglobal\t3\n\t0,000005,main,0\n\t1,000005,p,2\n\t2,000005,q,-"
          "1\n",
          "proc main\n\tdeclend\n\tpfail\n\tend\n"
          "proc "
          "p\n\tlocal\t0,001000,a\n\tlocal\t1,001000,b\n\tlocal\t2,000020,x\n\tlocal\t3,000020,y\n"
          "\tlocal\t4,000020,z\n\tlocal\t5,000040,s\n\tdeclend\n"
          "\tvar\t1\n\tpop\n\tvar\t5\n\tpop\n\tvar\t3\n\tpop\n\tpfail\n\tend\n"
          "proc "
          "q\n\tlocal\t0,001000,l\n\tlocal\t1,000040,"
          "t\n\tdeclend\n\tvar\t1\n\tpop\n\tvar\t0\n\tpop\n\tpfail\n\tend\n"));
  EXPECT_CLEAN(l);
  auto &v = *l.view;
  const qverify::proc_info *p = proc(v, "p");
  ASSERT_NE(p, nullptr);
  // The block is 72 fixed bytes and one 16-byte name for each of the six variables: 72 + 6 * 16 =
  // 168. The code follows directly, so the entry point is the same distance in.
  EXPECT_EQ(v.word(p->block + 8), 168);
  EXPECT_EQ(p->entry, p->block + 168);
  EXPECT_EQ(p->nargs, 2);
  EXPECT_EQ(p->ndyn, 3);
  EXPECT_EQ(p->nstat, 1);
  EXPECT_EQ(p->static1, 0);
  std::vector<std::string> names;
  // The names follow the fixed part in the order of arguments, dynamic locals, statics.
  for (int i = 0; i < 6; ++i) names.push_back(v.pair(p->block + 72 + 16 * i, "n"));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "x", "y", "z", "s"}));
  std::vector<std::pair<int, int64_t>> vars;
  // Keeps the instructions that carry an operand, which leaves out the pops and the final pfail.
  for (auto &in : v.code[p->block])
    if (in.nw) vars.push_back({in.op, in.w[0]});
  // The ucode numbers all variables of a procedure in one row, while the image numbers each kind
  // apart. Variable 1 is argument 1. Variable 5 is static 0, counted over the whole program.
  // Variable 3 is local 1, because the two arguments before the locals are taken off.
  EXPECT_EQ(vars, (std::vector<std::pair<int, int64_t>>{
                      {support::Op_arg, 1}, {support::Op_static, 0}, {support::Op_local, 1}}));
  const qverify::proc_info *q = proc(v, "q");
  ASSERT_NE(q, nullptr);
  // The count of -1 comes straight from q's global entry, although q declares one argument.
  EXPECT_EQ(q->nargs, -1);
  // Statics are numbered through the program, not within a procedure: p's s took 0, so q's first
  // is 1, and that is also the operand in q's code below.
  EXPECT_EQ(q->static1, 1);
  EXPECT_EQ(v.nstatics, 2);
  EXPECT_EQ(v.code[q->block][0].op, support::Op_static);
  EXPECT_EQ(v.code[q->block][0].w[0], 1);
}

TEST(Link, Constants) {
  scratch s;
  linked l = link_one(
      s,
      module(
          "c.u1-1-0", "impl\tlocal\nglobal\t1\n\t0,000005,main,0\n",
          "proc main\n"
          "\tcon\t0,002000,5,36rZZ\n\tcon\t1,002000,20,18446744073709551616\n"
          "\tcon\t2,004000,1.5e3\n\tcon\t3,020000,4,141,142,143,141\n\tcon\t4,010000,0\n"
          "\tcon\t5,010000,2,000,377\n\tdeclend\n\tmark\tL1\n"
          "\tint\t0\n\tpop\n\tint\t1\n\tpop\n\treal\t2\n\tpop\n\tcset\t3\n\tpop\n\tstr\t4\n\tpop\n"
          "\tstr\t5\n\tpop\n\tunmark\nlab L1\n\tpfail\n\tend\n"));
  EXPECT_CLEAN(l);
  auto &v = *l.view;
  const qverify::proc_info *m = proc(v, "main");
  ASSERT_NE(m, nullptr);
  // The real and cset blocks come first, then the procedure block.
  EXPECT_EQ(v.word(0), 3);
  double d;
  memcpy(&d, &l.image.img.body[8], 8);
  EXPECT_EQ(d, 1500.0);
  EXPECT_EQ(v.word(16), 4);
  EXPECT_EQ(v.word(24), 3);                    // distinct members
  // The four octal codes are a, b, c and a again, hence three members. Byte 12 of the bits covers
  // characters 96 to 103, so 97, 98 and 99 set bits 1, 2 and 3, which is 0x0e.
  EXPECT_EQ(l.image.img.body[32 + 12], 0x0e);  // bits of a, b, c (97-99)
  EXPECT_EQ(m->block, 64);
  auto &code = v.code[m->block];
  std::vector<int> ops;
  for (auto &in : code) ops.push_back(in.op);
  using namespace support;
  // Integer 1 is 2 to the power 64 and does not fit a 64-bit word. It has no Op_int: its digits
  // are pushed as a string and converted at run time, which is the run of pnull, str and number.
  EXPECT_EQ(ops, (std::vector<int>{Op_mark, Op_int, Op_pop, Op_pnull, Op_str, Op_number, Op_pop,
                                   Op_real, Op_pop, Op_cset, Op_pop, Op_str, Op_pop, Op_str, Op_pop,
                                   Op_unmark, Op_pfail}));
  // 36rZZ is ZZ in base 36: 35 * 36 + 35 = 1295.
  EXPECT_EQ(code[1].w[0], 1295);
  EXPECT_EQ(v.str(code[4].w[0], code[4].w[1], "s"), "18446744073709551616");
  // The first operand of a string is its length and the second its place, so the empty literal
  // shows as length 0.
  EXPECT_EQ(code[11].w[0], 0);
  EXPECT_EQ(v.str(code[13].w[0], code[13].w[1], "s"), std::string("\0\377", 2));
}

TEST(Link, KeywordsInvokeAndLabels) {
  scratch s;
  linked l = link_one(
      s, module("k.u1-1-0", "impl\tlocal\nglobal\t1\n\t0,000005,main,0\n",
                "proc main\n\tdeclend\n"
                "\tgoto\tL1\n\tpop\n\tgoto\tL1\n\tkeywd\tnull\n\tkeywd\tfail\n\tkeywd\tpos\n"
                "\tinvoke\t-1\n\tinvoke\t2\n\tllist\t3\n"
                "lab L1\n\tpfail\n\tend\n"));
  EXPECT_CLEAN(l);
  auto &v = *l.view;
  const qverify::proc_info *m = proc(v, "main");
  auto &code = v.code[m->block];
  using namespace support;
  std::vector<int> ops;
  for (auto &in : code) ops.push_back(in.op);
  // Some ucode changes its opcode on the way: the keywords null and fail have instructions of
  // their own, while pos stays a keyword with a number. An invoke with count -1 becomes apply.
  EXPECT_EQ(ops, (std::vector<int>{Op_goto, Op_pop, Op_goto, Op_pnull, Op_efail, Op_keywd, Op_apply,
                                   Op_invoke, Op_llist, Op_pfail}));
  // The first goto starts on a word: the no-op pads; the second starts off a
  // word and needs none. Both lead to the label.
  EXPECT_EQ(code[0].pos % 8, 0);
  EXPECT_EQ(v.u32(code[0].pos + 4), static_cast<uint32_t>(Op_noop));
  EXPECT_EQ(code[2].pos % 8, 4);
  int64_t label = code.back().pos;
  // A jump distance counts from the end of the instruction. The padded goto is 16 bytes long
  // (opcode, no-op, operand word) and the other one 12. If the first starts at P, the pop is at P
  // + 16, the second goto runs from P + 20 to P + 32, and its distance is 16 less than the first
  // one's.
  EXPECT_EQ(code[0].pos + 16 + code[0].w[0], label);
  EXPECT_EQ(code[2].pos + 12 + code[2].w[0], label);
  EXPECT_EQ(code[5].w[0], 48);  // &pos
}

TEST(Link, InvalidKeywordIsCounted) {
  scratch s;
  // EXPECT_CLEAN does not fit here, as the link is meant to end with status 1. The 4 in the
  // message comes from the line record before the bad keyword.
  linked l =
      link_one(s, module("k.u1-1-0", "impl\tlocal\nglobal\t1\n\t0,000005,main,0\n",
                         "proc main\n\tdeclend\n\tline\t4\n\tkeywd\tnosuch\n\tpfail\n\tend\n"));
  EXPECT_TRUE(l.run.exited);
  EXPECT_EQ(l.run.status, 1);
  EXPECT_EQ(l.run.err, "m.trk: Line 4 # : \"nosuch\": invalid keyword\n");
}

TEST(Link, LineTable) {
  scratch s;
  linked l = link_one(s, module("l.u1-1-0", "impl\tlocal\nglobal\t1\n\t0,000005,main,0\n",
                                "proc main\n\tdeclend\n\tfilen\tl.trk\n"
                                "\tline\t12\n\tcolm\t5\n\tsynt\twhile\n\tpnull\n"
                                "\tline\t70000\n\tcolm\t3000\n\tsynt\tendsuspend\n\tpop\n"
                                "\tline\t1\n\tcolm\t1\n\tsynt\tnonsense\n\tpfail\n\tend\n"));
  EXPECT_CLEAN(l);
  auto &v = *l.view;
  const auto &h = l.image.img.h;
  // Three entries of 16 bytes; the packed source position is 8 bytes into each. It holds the
  // column from bit 21 up, the syntax code in bits 16 to 20 and the line in the low 16 bits.
  ASSERT_EQ(h.strings_off - h.line_table_off, 48);
  EXPECT_EQ(v.u32(h.line_table_off + 8), (5u << 21) | (7u << 16) | 12u);
  EXPECT_EQ(v.u32(h.line_table_off + 24),
            (2047u << 21) | (16u << 16) | 65535u);  // held to its fields
  EXPECT_EQ(v.u32(h.line_table_off + 40), (1u << 21) | 1u);
  ASSERT_EQ(h.line_table_off - h.file_table_off, 16);
  EXPECT_EQ(v.cstr(v.word(h.file_table_off + 8), "f"), "l.trk");
}

TEST(Link, TraceRecordSetsInitialTrace) {
  scratch s;
  linked l = link_one(s, module("t.u1-1-0", "impl\tlocal\ntrace\nglobal\t1\n\t0,000005,main,0\n",
                                "proc main\n\tdeclend\n\tpfail\n\tend\n"));
  EXPECT_CLEAN(l);
  EXPECT_EQ(l.image.img.h.initial_trace, -1);
}

namespace {
// main reaches q and nothing else. Nothing reaches p, g or r, and the built-in upto is mentioned
// in p alone, so it stays or goes with p.
const char *unused_globals =
    "record\tr,1\n\t0,f\nimpl\tlocal\nglobal\t5\n\t0,000005,main,0\n\t1,000005,p,0\n\t2,000005,q,"
    "0\n"
    "\t3,000000,g,0\n\t4,000011,r,1\n";
const char *unused_code =
    "proc main\n\tlocal\t0,000000,q\n\tdeclend\n\tvar\t0\n\tpop\n\tpfail\n\tend\n"
    "proc p\n\tlocal\t0,000000,upto\n\tdeclend\n\tfilen\tp.trk\n\tvar\t0\n\tpop\n\tpfail\n\tend\n"
    "proc q\n\tdeclend\n\tpfail\n\tend\n";
}  // namespace

TEST(Link, UnreachedGlobalsAreDropped) {
  scratch s;
  linked l =
      link_one(s, module("d.u1-1-0", unused_globals, unused_code), [] { support::verbose = 3; });
  EXPECT_CLEAN(l);
  // Records are entered before the global list; the built-in upto gives no line.
  EXPECT_EQ(l.run.err.substr(0, l.run.err.find("  bootstrap")),
            "  discarding record    r\n  discarding procedure p\n  discarding global    g\n");
  auto &v = *l.view;
  EXPECT_EQ(v.nglobals, 2);
  EXPECT_EQ(v.nrecords, 0);
  EXPECT_EQ(l.image.img.h.field_count, 0);
  EXPECT_NE(proc(v, "q"), nullptr);
  EXPECT_EQ(proc(v, "p"), nullptr);
  EXPECT_EQ(l.image.dump.find("upto"), std::string::npos);
  // The dropped procedure still names its file.
  EXPECT_NE(l.image.dump.find("p.trk"), std::string::npos);
}

TEST(Link, UndeclaredIdentifierWarningUnderImplError) {
  scratch s;
  std::string code =
      "proc main\n\tlocal\t0,000000,zork\n\tdeclend\n\tline\t2\n\tvar\t0\n\tpop\n\tpfail\n\tend\n";
  linked quiet =
      link_one(s, module("w.u1-1-0", "impl\tlocal\nglobal\t1\n\t0,000005,main,0\n", code));
  EXPECT_CLEAN(quiet);
  EXPECT_EQ(quiet.run.err, "");
  // link_one writes the same file names each time, so the second link gets a directory of its own.
  scratch t;
  linked warned =
      link_one(t, module("w.u1-1-0", "impl\terror\nglobal\t1\n\t0,000005,main,0\n", code));
  EXPECT_CLEAN(warned);  // a warning counts nothing
  EXPECT_EQ(warned.run.err, "m.trk: \"zork\": undeclared identifier, procedure main\n");
  // The undeclared name still links: it became a dynamic local of main.
  EXPECT_EQ(proc(*warned.view, "main")->ndyn, 1);
}

TEST(Link, EverythingKeptWithStringInvocation) {
  // The two ways to ask for string invocation, the strinv setting and an "invocable 0" record,
  // must have the same effect.
  for (int how = 0; how < 2; ++how) {
    scratch s;
    std::string g = unused_globals;
    if (how == 1) g = "invocable\t0\n" + g;
    linked l = link_one(s, module("d.u1-1-0", g, unused_code), [how] {
      support::verbose = 3;
      if (how == 0) support::strinv = 1;
    });
    EXPECT_CLEAN(l);
    EXPECT_EQ(l.run.err.find("discarding"), std::string::npos) << l.run.err;
    EXPECT_EQ(l.view->nglobals, 6);  // and the built-in upto
    EXPECT_EQ(l.view->nrecords, 1);
  }
}

TEST(Link, InvocableNameKeepsItsProcedure) {
  scratch s;
  // Naming p makes it a starting point like main, so what p uses is kept too and upto comes back.
  // Nothing names g or r, and they still go.
  linked l =
      link_one(s, module("d.u1-1-0", "invocable\tp\n" + std::string(unused_globals), unused_code));
  EXPECT_CLEAN(l);
  EXPECT_NE(proc(*l.view, "p"), nullptr);
  EXPECT_EQ(l.view->nglobals, 4);  // main, p, q, upto
}

TEST(Link, InconsistentRedeclarationIsCountedAndTheLinkGoesOn) {
  scratch s;
  std::string a = s.put(
      "a.u", module("a.u1-1-0", "impl\tlocal\nglobal\t2\n\t0,000005,main,0\n\t1,000005,p,0\n",
                    "proc main\n\tlocal\t0,000000,p\n\tdeclend\n\tvar\t0\n\tpop\n\tpfail\n\tend\n"
                    "proc p\n\tdeclend\n\tpfail\n\tend\n"));
  std::string b = s.put("b.u", module("b.u1-1-0", "impl\tlocal\nglobal\t1\n\t0,000005,p,0\n",
                                      "proc p\n\tdeclend\n\tpnull\n\tpfail\n\tend\n"));
  link_run r = run_link({a, b}, s.path("a"));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "b.trk: \"p\": inconsistent redeclaration\n");
  // An error of this kind is counted and sets the exit status, but the image is still written. The
  // fatal errors further down leave the old output alone.
  EXPECT_TRUE(exists(s.path("a")));
}

TEST(Link, RecordAfterPlainGlobalBecomesARecord) {
  scratch s;
  // Nothing mentions pt, so the "invocable 0" record is what keeps it in the image.
  std::string a = s.put(
      "a.u", module("a.u1-1-0",
                    "impl\tlocal\ninvocable\t0\nglobal\t2\n\t0,000005,main,0\n\t1,000000,pt,0\n",
                    "proc main\n\tdeclend\n\tpfail\n\tend\n"));
  std::string b = s.put(
      "b.u", module("b.u1-1-0",
                    "record\tpt,2\n\t0,x\n\t1,y\nimpl\tlocal\nglobal\t1\n\t0,000011,pt,2\n", ""));
  link_run r = run_link({a, b}, s.path("a"));
  EXPECT_EQ(r.status, 0) << r.err;
  checked_image c = check_image(s.path("a"));
  ASSERT_EQ(c.rr.status, 0);
  EXPECT_TRUE(c.problems.empty()) << ::testing::PrintToString(c.problems);
  qverify::image_view v(c.img);
  v.verify();
  EXPECT_EQ(v.nrecords, 1);
  // Record numbers start at 1, so the first record's fields are at index 1.
  EXPECT_EQ(v.record_fields[1], (std::vector<std::string>{"x", "y"}));
}

TEST(Link, LibrariesAlongIpathAreReadOnce) {
  scratch s;
  mkdir(s.path("lib").c_str(), 0777);
  s.put("lib/mylib.u", module("mylib.u1-5-0", "impl\tlocal\nglobal\t1\n\t0,000005,helper,0\n",
                              "proc helper\n\tdeclend\n\tpfail\n\tend\n"));
  // The same library under another name, with the same uid.
  s.put("lib/copy.u", module("mylib.u1-5-0", "impl\tlocal\nglobal\t1\n\t0,000005,helper,0\n",
                             "proc helper\n\tdeclend\n\tpfail\n\tend\n"));
  std::string a = s.put(
      "a.u",
      module("a.u1-1-0", "impl\tlocal\nlink\tmylib.u\nlink\tcopy.u\nglobal\t1\n\t0,000005,main,0\n",
             "proc main\n\tlocal\t0,000000,helper\n\tdeclend\n\tvar\t0\n\tpop\n\tpfail\n\tend\n"));
  std::string b = s.put("b.u", module("b.u1-1-0", "impl\tlocal\nlink\tmylib.u\nglobal\t0\n", ""));
  // ipath is a bare pointer, so the string needs a variable that outlives the link. Taking c_str()
  // of a temporary inside the lambda would leave it pointing at freed memory.
  std::string libdir = s.path("lib");
  link_run r =
      run_link({a, b}, s.path("a"), [&] { support::ipath = const_cast<char *>(libdir.c_str()); });
  EXPECT_EQ(r.status, 0) << r.err;
  // A second reading of the library would declare helper twice, which the linker reports as an
  // inconsistent redeclaration. Empty output shows that this did not happen.
  EXPECT_EQ(r.err, "");
  checked_image c = check_image(s.path("a"));
  ASSERT_EQ(c.rr.status, 0);
  EXPECT_TRUE(c.problems.empty()) << ::testing::PrintToString(c.problems);
  qverify::image_view v(c.img);
  v.verify();
  EXPECT_NE(proc(v, "helper"), nullptr);
}

TEST(Link, SeparateGlobalAndCodeFiles) {
  scratch s;
  s.put("two.u2",
        "version\tU12.1.00\nuid\ttwo.u1-1-0\nimpl\tlocal\nglobal\t1\n\t0,000005,main,0\n");
  s.put("two.u1", "proc main\n\tdeclend\n\tpfail\n\tend\n");
  // The command line names the code half, and the linker finds the global half, two.u2, beside it
  // by name.
  link_run r = run_link({s.path("two.u1")}, s.path("two"));
  EXPECT_EQ(r.status, 0) << r.err;
  checked_image c = check_image(s.path("two"));
  ASSERT_EQ(c.rr.status, 0);
  EXPECT_TRUE(c.problems.empty()) << ::testing::PrintToString(c.problems);
}

TEST(Link, SizeReport) {
  scratch s;
  std::string u = s.put("hello.u", ufile(hello_globals(), hello_code()));
  link_run r = run_link({u}, s.path("hello"), [] { support::verbose = 2; });
  EXPECT_EQ(r.status, 0);
  struct stat st;
  ASSERT_EQ(stat(s.path("hello").c_str(), &st), 0);
  for (const char *w :
       {"  bootstrap  ", "  header         248\n", "  procedures ", "  records    ",
        "  fields     ", "  globals    ", "  statics    ", "  linenums   ", "  strings    "})
    EXPECT_NE(r.err.find(w), std::string::npos) << w << r.err;
  char total[64];
  // The total must equal the size of the file on disk, prefix included. The format repeats the
  // column width of the report, since the whole line is searched for.
  snprintf(total, sizeof total, "  total      %7ld\n", static_cast<long>(st.st_size));
  EXPECT_NE(r.err.find(total), std::string::npos) << r.err;
}

// Fatal ends: the message, status 1, and an earlier output left untouched.
TEST(Link, FatalErrors) {
  struct {
    const char *name;
    std::string text;  // m.u; empty: not written
    const char *err;   // expected standard error (after the scratch path is removed)
  } cases[] = {
      {"missing link library",
       module("m.u1-1-0", "impl\tlocal\nlink\tnolib.u\nglobal\t1\n\t0,000005,main,0\n", ""),
       "tarkt: cannot resolve reference to file 'nolib.u'\n"},
      {"version mismatch", "version\tU11.0.00\n",
       "version mismatch in ucode file @/m.u\n\tucode version: U11.0.00\n\texpected version: "
       "U12.1.00\n"},
      {"no version", "uid\tm.u1-1-0\n", "tarkt: ucode file @/m.u has no version identification\n"},
      {"multiply defined label",
       module("m.u1-1-0", "impl\tlocal\nglobal\t1\n\t0,000005,main,0\n",
              "proc main\n\tdeclend\nlab L1\nlab L1\n\tpfail\n\tend\n"),
       "tarkt: multiply defined label in ucode\n"},
      {"bad variable index",
       module("m.u1-1-0", "impl\tlocal\nglobal\t1\n\t0,000005,main,0\n",
              "proc main\n\tdeclend\n\tvar\t3\n\tend\n"),
       "tarkt: bad variable index in ucode\n"},
      {"ill-formed global section", module("m.u1-1-0", "impl\tlocal\nfrob\nglobal\t0\n", ""),
       "tarkt: ill-formed global section in file @/m.u\n"},
  };
  for (auto &c : cases) {
    scratch s;
    s.put("m.u", c.text);
    // Stands for the output of an earlier link. It must come through unchanged, and the listing at
    // the end of the loop shows that no partial file was left beside it.
    s.put("m", "OLD IMAGE");
    link_run r = run_link({s.path("m.u")}, s.path("m"));
    EXPECT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    std::string err = r.err;
    // The scratch directory differs from run to run, so each mention of it becomes "@" before the
    // comparison. The loop ends because the replacement does not contain the path.
    for (size_t at; (at = err.find(s.dir)) != std::string::npos;)
      err.replace(at, s.dir.size(), "@");
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(slurp(s.path("m")), "OLD IMAGE") << c.name;
    EXPECT_EQ(files_in(s.dir), (std::vector<std::string>{"m", "m.u"})) << c.name;
  }
}

TEST(Link, FileNamedOnTheCommandLineThatDoesNotExist) {
  scratch s;
  link_run r = run_link({s.path("nofile.u1")}, s.path("x"));
  EXPECT_EQ(r.status, 1);
  // Although the .u1 name was given, the message lists both forms that could have served, the
  // single file first.
  std::string want = "tarkt: cannot resolve reference to file '" + s.path("nofile.u") + "' or '" +
                     s.path("nofile.u1") + "'\n";
  EXPECT_EQ(r.err, want);
}

TEST(Link, UcodeFileThatIsNotUcode) {
  scratch s;
  s.put("m.u2", "version\tU12.1.00\nuid\tm.u1-1-0\nimpl\tlocal\nglobal\t1\n\t0,000005,main,0\n");
  // A valid global half, m.u2, is present as well, but the existing m.u is the one read. Its bad
  // content ends the link with no fall back to the pair.
  s.put("m.u", "garbage\n");
  link_run r = run_link({s.path("m.u")}, s.path("m"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarkt: '" + s.path("m.u") + "' is not a ucode file\n");
  EXPECT_FALSE(exists(s.path("m")));
}

TEST(Link, OutputThatCannotBeCreated) {
  scratch s;
  std::string u = s.put("hello.u", ufile(hello_globals(), hello_code()));
  // The module itself links well in other tests, so the absent directory is the sole cause of this
  // failure.
  link_run r = run_link({u}, s.path("nodir/hello"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarkt: cannot create " + s.path("nodir/hello") + "; does not exist\n");
}
