// Malformed ucode: each bad record gives the linker's message and status 1,
// and a good file cut at any length links or fails cleanly, never crashes.
#include <gtest/gtest.h>

#include "tests/unit/linker/link_util.h"

using namespace linktest;

namespace {

// Runs the whole linker on damaged modules, each written to its own scratch directory and linked
// in a child process, so that a fatal end or a crash there becomes a result to check and not the
// end of the test program. One test matches messages for single faults, one cuts a good module at
// each length, and one sets large numbers against the size of the file. Where a link answers 0,
// the image is read back and verified, since a good status alone does not show that the image is
// sound.
const char *head = "version\tU12.1.00\nuid\tm.u1-1-0\n";

// Puts the code behind a global section that declares only main, so a case need state just the
// faulty code. A case about the globals passes its own section as second argument; head goes in
// front of either.
std::string with_main(const std::string &code,
                      const std::string &globals = "impl\tlocal\nglobal\t1\n\t0,000005,main,0\n") {
  return ufile(head + globals, code);
}

// text is the whole file, so a case can damage the global section as well as the code. In err, "@"
// stands for the scratch directory, whose name differs on each run.
struct bad_case {
  const char *name;
  std::string text;
  const char *err;  // text expected in standard error
};

}  // namespace

// The cases run from the global section through locals, constants and instructions to the order of
// records within a procedure, then oversized numbers and the code checker. Each holds one fault in
// an otherwise small module, so that the expected message comes from that fault. Messages starting
// with "tarkt:" take the name from default_settings; those starting with "m.trk:" name the source,
// and as the cases have no filen record, that name can only come from m.u.
TEST(Malformed, BadRecords) {
  const bad_case cases[] = {
      {"global lines cut",
       ufile(std::string(head) + "impl\tlocal\nglobal\t3\n\t0,000005,main,0\n", ""),
       "tarkt: unexpected end of ucode in global declarations\n"},
      {"record fields cut", ufile(std::string(head) + "record\tr,2\n\t0,a\n", ""),
       "tarkt: unexpected end of ucode in record declaration\n"},
      {"field position out of range",
       ufile(std::string(head) + "record\tr,2\n\t0,a\n\t5,b\nimpl\tlocal\nglobal\t0\n", ""),
       "tarkt: ill-formed global section in file @/m.u\n"},
      {"field position twice",
       ufile(std::string(head) + "record\tr,2\n\t0,a\n\t0,b\nimpl\tlocal\nglobal\t0\n", ""),
       "tarkt: ill-formed global section in file @/m.u\n"},
      {"negative field count",
       ufile(std::string(head) + "record\tr,-2\nimpl\tlocal\nglobal\t0\n", ""),
       "tarkt: ill-formed global section in file @/m.u\n"},
      {"code record in global section", ufile(std::string(head) + "pnull\n", ""),
       "tarkt: ill-formed global section in file @/m.u\n"},
      {"empty file", "", "tarkt: ucode file @/m.u has no version identification\n"},
      {"local index twice",
       with_main(
           "proc main\n\tlocal\t0,000020,a\n\tlocal\t0,000020,b\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: bad local index in ucode\n"},
      {"negative local index",
       with_main("proc main\n\tlocal\t-1,000020,a\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: bad local index in ucode\n"},
      {"unknown local flags",
       with_main("proc main\n\tlocal\t0,000100,a\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: putlocal: unknown flags\n"},
      {"global local that is no global",
       with_main("proc main\n\tlocal\t0,000001,nowhere\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: putlocal: global not in global table\n"},
      {"negative constant index",
       with_main("proc main\n\tcon\t-1,010000,0\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: bad constant index in ucode\n"},
      {"missing constant", with_main("proc main\n\tdeclend\n\tstr\t0\n\tpfail\n\tend\n"),
       "tarkt: bad constant index in ucode\n"},
      {"constant of the wrong kind",
       with_main("proc main\n\tcon\t0,010000,1,141\n\tdeclend\n\tcset\t0\n\tpfail\n\tend\n"),
       "tarkt: bad constant index in ucode\n"},
      {"integer constant length",
       with_main("proc main\n\tcon\t0,002000,-5,12\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: bad integer literal length in ucode\n"},
      {"string constant length",
       with_main("proc main\n\tcon\t0,010000,-5,141\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: bad string literal length in ucode\n"},
      {"illegal constant", with_main("proc main\n\tcon\t0,000000,1\n\tdeclend\n\tpfail\n\tend\n"),
       "gencode: illegal constant\n"},
      {"real out of range",
       with_main("proc main\n\tcon\t0,004000,1e400\n\tdeclend\n\tpfail\n\tend\n"),
       "m.trk: \"1e400\": real literal out of range\n"},
      {"illegal opcode", with_main("proc main\n\tdeclend\n\tfrob\n\tpfail\n\tend\n"),
       "gencode: illegal opcode(0): frob\n"},
      {"global record in code", with_main("proc main\n\tdeclend\n\tinvocable\tx\n\tpfail\n\tend\n"),
       "gencode: illegal opcode(110): invocable\n"},
      {"negative label", with_main("proc main\n\tdeclend\n\tgoto\tL-1\n\tpfail\n\tend\n"),
       "tarkt: bad label in ucode\n"},
      {"undefined label", with_main("proc main\n\tdeclend\n\tgoto\tL5\n\tpfail\n\tend\n"),
       "tarkt: undefined label in ucode\n"},
      {"instruction before declend", with_main("proc main\n\tpnull\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: instruction outside a procedure in ucode\n"},
      {"instruction before proc", with_main("\tpnull\nproc main\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: instruction outside a procedure in ucode\n"},
      {"local after declend",
       with_main("proc main\n\tdeclend\n\tlocal\t0,000020,a\n\tpfail\n\tend\n"),
       "tarkt: local declaration outside a procedure in ucode\n"},
      {"constant after declend",
       with_main("proc main\n\tdeclend\n\tcon\t0,010000,0\n\tpfail\n\tend\n"),
       "tarkt: constant declaration outside a procedure in ucode\n"},
      {"declend twice", with_main("proc main\n\tdeclend\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: declend outside a procedure in ucode\n"},
      {"no declend", with_main("proc main\n\tend\n"),
       "tarkt: procedure without declend in ucode\n"},
      {"declend before proc", with_main("\tdeclend\n"),
       "tarkt: declend outside a procedure in ucode\n"},
      {"missing end", with_main("proc main\n\tdeclend\n\tpfail\n"),
       "tarkt: missing end of procedure in ucode\n"},
      {"end without proc", with_main("\tend\n"), "tarkt: missing end of procedure in ucode\n"},
      {"procedure without code", with_main(""),
       "m.trk: \"main\": procedure has no code in ucode\n"},
      {"procedure not in globals",
       with_main("proc main\n\tdeclend\n\tpfail\n\tend\nproc other\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: procedure not in global table\n"},
      {"argument beyond the parameters",
       with_main("proc main\n\tlocal\t0,001000,a\n\tdeclend\n\tvar\t0\n\tpfail\n\tend\n"),
       "tarkt: bad variable index in ucode\n"},
      {"variable before any local", with_main("proc main\n\tdeclend\n\tvar\t0\n\tpfail\n\tend\n"),
       "tarkt: bad variable index in ucode\n"},
      {"local before proc",
       with_main("\tlocal\t0,000020,a\nproc main\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: local declaration outside a procedure in ucode\n"},
      // Numbers that would size a table far beyond what the file holds.
      {"label reference beyond the file",
       with_main("proc main\n\tdeclend\n\tmark\tL999999999\n\tpfail\n\tend\n"),
       "tarkt: bad label in ucode\n"},
      {"label definition beyond the file",
       with_main("proc main\n\tdeclend\nlab L2147483647\n\tpfail\n\tend\n"),
       "tarkt: bad label in ucode\n"},
      {"parameter count beyond the file",
       with_main("proc main\n\tdeclend\n\tpfail\n\tend\n",
                 "impl\tlocal\nglobal\t1\n\t0,000005,main,9223372036854775807\n"),
       "tarkt: bad parameter count in ucode\n"},
      {"variable parameter count beyond the file",
       with_main("proc main\n\tdeclend\n\tpfail\n\tend\n",
                 "impl\tlocal\nglobal\t1\n\t0,000005,main,-100000\n"),
       "tarkt: bad parameter count in ucode\n"},
      {"local index beyond the file",
       with_main("proc main\n\tlocal\t2000000000,000020,a\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: bad local index in ucode\n"},
      {"constant index beyond the file",
       with_main("proc main\n\tcon\t2000000000,002000,1,5\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: bad constant index in ucode\n"},
      {"integer literal length beyond the file",
       with_main("proc main\n\tcon\t0,002000,2000000000,5\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: bad integer literal length in ucode\n"},
      {"string literal length beyond the file",
       with_main("proc main\n\tcon\t0,010000,2000000000,141\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: bad string literal length in ucode\n"},
      {"cset literal length beyond the file",
       with_main("proc main\n\tcon\t0,020000,100000,141\n\tdeclend\n\tpfail\n\tend\n"),
       "tarkt: bad string literal length in ucode\n"},
      {"record field count beyond the file",
       ufile(std::string(head) + "record\tr,2000000000\n\t0,a\n", ""),
       "tarkt: ill-formed global section in file @/m.u\n"},
      // The code checker's faults name the procedure and the line of the
      // instruction that shows them.
      {"operator on an empty frame",
       with_main(
           "proc "
           "main\n\tdeclend\n\tline\t4\n\tsynt\tany\n\tmark\tL1\n\tline\t7\n\tsynt\tany\n\tplus\n"
           "\tunmark\nlab L1\n\tpfail\n\tend\n"),
       "m.trk: Line 7 # : \"main\": stack underflow in ucode\n"},
      {"code past the procedure's end", with_main("proc main\n\tdeclend\n\tpnull\n\tend\n"),
       "m.trk: \"main\": control runs past the end of the procedure in ucode\n"},
      {"co-expression return in a procedure",
       with_main("proc main\n\tdeclend\n\tpnull\n\tcoret\n\tpfail\n\tend\n"),
       "m.trk: \"main\": co-expression return outside a co-expression body in ucode\n"},
  };
  for (const bad_case &c : cases) {
    scratch s;
    s.put("m.u", c.text);
    link_run r = run_link({s.path("m.u")}, s.path("m"));
    EXPECT_TRUE(r.exited) << c.name;
    // A fatal end exits with 1, and one counted error, such as the real out of range, also gives 1
    // because the status is the error count.
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    std::string err = r.err;
    // A message may hold the path more than once, so the search starts again until none is left.
    for (size_t at; (at = err.find(s.dir)) != std::string::npos;)
      err.replace(at, s.dir.size(), "@");
    // The text need only occur somewhere in the output, as a case may print other lines too.
    EXPECT_NE(err.find(c.err), std::string::npos) << c.name << "\n" << err;
  }
}

// A module with something of every kind, cut at every length: the link
// ends normally, and an image it answers 0 for passes every check.
TEST(Malformed, GoodFileCutAtEveryLength) {
  // The module links itself by name, so the search for linked files runs too. It has a record, a
  // procedure with a variable parameter count, and constants of each kind used by the code, among
  // them 18446744073709551616, which is 2^64 and so must be kept as text. Cuts can therefore fall
  // inside many kinds of record, inside a number, or between a label's use and its definition.
  const std::string good = ufile(
      std::string(head) +
          "record\tpt,2\n\t0,x\n\t1,y\nimpl\tlocal\nlink\tm.u\ninvocable\tp\n"
          "global\t3\n\t0,000005,main,0\n\t1,000005,p,-1\n\t2,000011,pt,2\n",
      "proc "
      "main\n\tlocal\t0,000000,p\n\tlocal\t1,000000,pt\n\tlocal\t2,000020,v\n\tlocal\t3,000040,s\n"
      "\tcon\t0,002000,5,36rZZ\n\tcon\t1,004000,2.5\n\tcon\t2,020000,2,141,142\n\tcon\t3,010000,2,"
      "150,151\n"
      "\tcon\t4,002000,20,18446744073709551616\n"
      "\tdeclend\n\tfilen\tm.trk\n\tline\t3\n\tcolm\t2\n\tsynt\twhile\n"
      "\tmark\tL1\n\tvar\t0\n\tint\t0\n\treal\t1\n\tinvoke\t2\n\tunmark\nlab L1\n"
      "\tmark\tL2\n\tpnull\n\tvar\t1\n\tcset\t2\n\tstr\t3\n\tinvoke\t2\n\tfield\tx\n\tpop\n\tunmark"
      "\nlab L2\n"
      "\tmark\tL4\n\tvar\t2\n\tvar\t3\n\tint\t4\n\tkeywd\tpos\n\tllist\t3\n\tgoto\tL3\nlab "
      "L3\n\tunmark\nlab L4\n"
      "\tpfail\n\tend\n"
      "proc "
      "p\n\tlocal\t0,001000,a\n\tdeclend\n\tmark\tL1\n\tvar\t0\n\tvar\t0\n\tinvoke\t-"
      "1\n\tpret\nlab L1\n"
      "\tpfail\n\tend\n");
  scratch s;
  s.put("m.u", good);
  // Makes the setup step that points ipath at the scratch directory, so that "link m.u" finds the
  // file there. run_link calls it in the child after default_settings, which would otherwise leave
  // ipath at ".". It keeps a reference to the directory, so the scratch must outlive the run.
  auto here = [](const scratch &d) {
    return [&d] { support::ipath = const_cast<char *>(d.dir.c_str()); };
  };
  link_run whole = run_link({s.path("m.u")}, s.path("m"), here(s));
  // The uncut module must link first; if it did not, failures of the shorter ones would show
  // nothing about the cuts.
  ASSERT_EQ(whole.status, 0) << whole.err;
  checked_image ci = check_image(s.path("m"));
  ASSERT_EQ(ci.rr.status, 0);
  ASSERT_TRUE(ci.problems.empty()) << ::testing::PrintToString(ci.problems) << ci.dump;

  int linked = 0, failed = 0;
  // Length 0 is the empty file; the full length is left out because it was linked above.
  for (size_t len = 0; len < good.size(); ++len) {
    // A new directory for each cut means that an image found there cannot be left over from an
    // earlier length.
    scratch t;
    t.put("m.u", good.substr(0, len));
    link_run r = run_link({t.path("m.u")}, t.path("m"), here(t));
    ASSERT_TRUE(r.exited) << "cut at " << len;
    // 0, or the error count (a fatal end exits with 1).
    ASSERT_GE(r.status, 0) << "cut at " << len;
    // A cut may lose nothing that the linker needs, so answering 0 is allowed, but then the image
    // must pass the same checks as the whole one.
    if (r.status == 0) {
      ++linked;
      checked_image c = check_image(t.path("m"));
      ASSERT_EQ(c.rr.status, 0) << "cut at " << len << ": " << c.rr.message;
      EXPECT_TRUE(c.problems.empty())
          << "cut at " << len << ": " << ::testing::PrintToString(c.problems);
    } else {
      ++failed;
      // A link that fails must say why on standard error.
      EXPECT_FALSE(r.err.empty()) << "cut at " << len;
    }
  }
  // Both counts must be above zero, otherwise one branch of the loop never ran and its checks
  // proved nothing.
  EXPECT_GT(failed, 0);
  EXPECT_GT(linked, 0);
}

// Numbers read from a file may size tables up to what the file can hold: a
// label, local, constant and parameter count of 5000 pass in a file of more
// than 5000 bytes; in a smaller file the first of them (the local) is refused.
TEST(Malformed, NumbersAreBoundedByTheFileSize) {
  // Builds the same module at different sizes. Each padding record has 8 bytes, so 6000 adds 750
  // line records, which change the size but not what the code does. The numbers all lie above
  // 4096, up to which a count passes whatever the size, so here the file size decides. With 5000
  // parameters, local 4999 is the last argument slot.
  auto module = [](size_t padding) {
    std::string pad;
    while (pad.size() < padding) pad += "\tline\t1\n";
    return ufile(std::string(head) + "impl\tlocal\nglobal\t1\n\t0,000005,main,-5000\n",
                 "proc main\n\tlocal\t4999,001000,a\n\tcon\t5000,002000,1,7\n\tdeclend\n" + pad +
                     "\tmark\tL5000\n\tint\t5000\n\tpop\n\tunmark\nlab L5000\n\tpfail\n\tend\n");
  };
  struct {
    size_t padding;
    int status;
    const char *err;
  } cases[] = {
      {6000, 0, ""},
      {0, 1, "tarkt: bad local index in ucode\n"},
  };
  for (auto &c : cases) {
    scratch s;
    s.put("m.u", module(c.padding));
    link_run r = run_link({s.path("m.u")}, s.path("m"));
    EXPECT_TRUE(r.exited) << c.padding;
    EXPECT_EQ(r.status, c.status) << c.padding << "\n" << r.err;
    // Compared in full, unlike in BadRecords: the good link must print nothing and the refused one
    // just its single message, which holds no path.
    EXPECT_EQ(r.err, c.err) << c.padding;
    if (c.status == 0) {
      // Tables sized by such large numbers must also end up as a valid image, so status 0 is not
      // enough.
      checked_image ci = check_image(s.path("m"));
      ASSERT_EQ(ci.rr.status, 0);
      EXPECT_TRUE(ci.problems.empty()) << ::testing::PrintToString(ci.problems);
    }
  }
}
