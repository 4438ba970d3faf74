// The database reader: its edge cases as a table (the version message,
// types mapped by name, an unknown type, parameter flags, result
// sequences), records skipped across files, the prefix generator, and the
// bounds a hostile file meets: numbers, codes, variable indices, nesting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rtgen/db/dbread.h"
#include "rtgen/pptok.h"
#include "tests/unit/rtgen/db/db_fixture.h"
#include "tests/unit/support/scratch.h"

namespace {

using namespace dbtest;
using RdbRead = db_test;
using rtdb::impl_record;

// The whole text the reader prints for one error, trailing newline included, so a test can compare
// it for equality and a second message or a wrong line number fails too.
std::string msg_at(const std::string &path, int line, const std::string &text) {
  return "error, data base \"" + path + "\", line " + std::to_string(line) + " - " + text + "\n";
}

// The one function record that a database of one function holds.
impl_record *only_function() {
  // Answers the head of the first bucket in use. With more than one function the result would
  // depend on how names hash, so this suits databases of one record. Null means that no function
  // was read.
  impl_record **t = rtgen::impl_table('F');
  for (int b = 0; b < rtdb::ImplBuckets; b++)
    if (t[b]) return t[b];
  return nullptr;
}

// Line numbers start at 1: the newlines before the first occurrence are counted, so in "a\nb\nc"
// the needle "c" gives 3. A needle that is not found gives the last line, as the scan stops at the
// end of the text; an empty one is found at 0 and gives 1.
int line_of(const std::string &text, const std::string &needle) {
  size_t at = text.find(needle);
  int line = 1;
  for (size_t i = 0; i < at && i < text.size(); i++) line += text[i] == '\n';
  return line;
}

// One damaged database and the error it must give. An empty needle means that the error is due at
// the end of the file; message is the part after the path and line.
struct bad_case {
  const char *what;
  std::string text;
  std::string needle;  // the message's line is the line holding this
  std::string message;
};

TEST_F(RdbRead, RefusesDamagedFilesWithTheDatabaseMessage) {
  testutil::scratch_dir d;
  std::string t = tables_text();
  std::string types_missing = t;
  // The count 8 is the length of "T3: proc", and likewise 12 below for "C3: lst_elem". If the type
  // or component tables are renumbered, find answers npos and replace throws, so these literals
  // must follow the tables. The unknown name is reported on the line after it, hence the needle
  // "T4: coexpr" in the case.
  types_missing.replace(types_missing.find("T3: proc"), 8, "T3: strung");
  std::string types_big = t;
  types_big.replace(types_big.find("T3: proc"), 8, "T22: proc");
  std::string comps_big = t;
  comps_big.replace(comps_big.find("C3: lst_elem"), 12,
                    "C999999999999999999999999999999: lst_elem");
  // A head with one dereferenced parameter, shared by the cases whose damage lies in the storage
  // or the tree. The index bounds tested below follow from its parameter count, so changing "1(d)"
  // moves them.
  const std::string v1 = "f\t00 1(d)\t{} ____ f ";
  // A file that stops right after the storage lines. A case appends an unfinished tree, with no
  // $end or closing section after it, so the reader meets the end of the file inside a code or a
  // literal.
  const std::string cut = t + "functions\n\n" + v1 + "\n\"d\"\n0 \n0 \n";
  // Each message depends on the reader getting as far as the damage, so the text before it must
  // stay valid. Numbers of 30 digits are beyond a 64-bit integer, which holds at most 20; they
  // check that a value is refused and does not wrap round into the valid range.
  const bad_case cases[] = {
      {"another version", "12.0.00 LargeInts\n\n" + t.substr(t.find("\ntypes")), "12.0.00",
       "found version 12.0.00, rtgen requires version 12.1.00"},
      {"an unknown type", types_missing, "T4: coexpr", "unknown type: strung"},
      {"a type code beyond the table", types_big, "T22",
       "data base inconsistant with program, rebuild data base"},
      {"a component code of 30 digits", comps_big, "C9999",
       "data base inconsistant with program, rebuild data base"},
      {"a flag group missing", db_text(record("f\t00 2(u,)\t{} ____ f ", "nil ")), "2(u,)",
       "parameter flag missing for f"},
      {"too few groups", db_text(record("f\t00 2(u)\t{} ____ f ", "nil ")), "2(u)",
       "parameter flag missing for f"},
      {"another flag letter", db_text(record("f\t00 1(x)\t{} ____ f ", "nil ")), "1(x)",
       "invalid parameter flag for f"},
      {"v before the last parameter", db_text(record("f\t00 2(v,u)\t{} ____ f ", "nil ")), "2(v",
       "invalid parameter flag for f"},
      {"a flag list without parameters", db_text(record("f\t00 0(u)\t{} ____ f ", "nil ")), "0(u",
       "invalid parameter flag list for f"},
      {"a parameter count of 30 digits",
       db_text(record("f\t00 999999999999999999999999999999(d)\t{} ____ f ", "nil ")), "9999",
       "number of parameters missing for f"},
      {"a bad prefix", db_text(record("f\t0A 0()\t{} ____ f ", "nil ")), "0A",
       "invalid prefix for f"},
      {"a bad result sequence", db_text(record("f\t00 0()\t{1} ____ f ", "nil ")), "{1}",
       "invalid result sequence for f"},
      {"a result bound of 30 digits",
       db_text(record("f\t00 0()\t{1,999999999999999999999999999999} ____ f ", "nil ")), "{1,",
       "invalid result sequence for f"},
      {"a bad return letter", db_text(record("f\t00 0()\t{} _x__ f ", "nil ")), "_x__",
       "invalid return indicator"},
      {"a type code beyond the table in a tree", db_text(record(v1, "abstr nil typ T22 ")),
       "typ T22", "invalid type code"},
      {"a type row of 30 digits",
       db_text(record(v1, "abstr nil typ T999999999999999999999999999999 ")), "typ T9",
       "invalid type code"},
      {"a component code beyond the table", db_text(record(v1, "abstr nil . typ T0 C9 ")), ". typ",
       "expected component code"},
      {"a component code of 30 digits",
       db_text(record(v1, "abstr nil . typ T0 C999999999999999999999999999999 ")), ". typ",
       "expected component code"},
      {"an unknown type expression", db_text(record(v1, "abstr x typ T0 ")), "abstr",
       "expected type expression"},
      // One parameter: 2 * 1 + 1 indices, none tended or declared.
      {"a variable index at the bound", db_text(record(v1, "is T0 3 ")), "is T0",
       "symbol table index out of range"},
      {"a variable index of 30 digits",
       db_text(record(v1, "is T0 999999999999999999999999999999 ")), "is T0",
       "symbol table index out of range"},
      {"a subscript parameter at the bound", db_text(record(v1, "is T0 [ 3 0 ")), "is T0",
       "symbol table index out of range"},
      {"a C code index at the bound", db_text(record(v1, "block _ 0 $c $r3 $e ")), "block",
       "symbol table index out of range"},
      {"a tended initialiser past the declarations",
       db_text(record(v1, "nil ", "1 desc $c $m4 $e \n0 ")), "$m4",
       "symbol table index out of range"},
      // A block owns its tended slots 0 to n - 1; no other code names one.
      {"a tended slot at the block's bound",
       db_text(record(v1, "block _ 2 desc str $c $t1 $t2 $e ")), "block",
       "tended slot index out of range"},
      {"a tended slot in a code outside a block", db_text(record(v1, "cnv2 T0 0 $c $t0 $e ")),
       "cnv2", "tended slot index out of range"},
      {"a tended slot in a tended initialiser",
       db_text(record(v1, "nil ", "1 desc $c $t0 $e \n0 ")), "$t0",
       "tended slot index out of range"},
      {"a return with four codes", db_text(record(v1, "block _ 0 $c $ret a 4 $e ")), "block",
       "invalid count of return values"},
      {"an error number of 30 digits",
       db_text(record(v1, "runerr1 999999999999999999999999999999 ")), "runerr1",
       "expected error number"},
      {"a tended count of 30 digits",
       db_text(record(v1, "nil ", "999999999999999999999999999999 \n0 ")), "9999",
       "invalid tended storage count"},
      {"an unknown escape", db_text(record(v1, "block _ 0 $c $q $e ")), "block",
       "invalid $ escape in C code"},
      {"a C code cut short", cut + "block _ 0 $c x = 1; ", "", "unexpected EOF in C code"},
      {"a literal cut short", cut + "const T0 \"abc\n", "", "unexpected EOF in quoted literal"},
      {"a description with a newline",
       db_text("f\t00 0()\t{} ____ f \n\"ab\ncd\"\n0 \n0 \nnil \n$end\n"), "cd\"", "expected '\"'"},
      {"an operator without its record", db_text("", "+\t$end\n"), "+\t",
       "no implementation information for operator +"},
      {"a missing end",
       db_text(record(v1, "nil ").replace(record(v1, "nil ").find("$end"), 4, "$ebd")), "$ebd",
       "expected: $end"},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = d.file("c.db", "");
    // The path is the same for every case; opening with "wb" cuts off what the case before left
    // there.
    write_file(path, c.text);
    // The line of the needle; at the end of the file, the last line.
    int line = c.needle.empty()
                   ? 1 + static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n'))
                   : line_of(c.text, c.needle);
    // A damaged file that was accepted would give "" here, and a fatal end without output "(no
    // message)", so both fail the comparison.
    EXPECT_EQ(load(path), msg_at(path, line, c.message));
  }
}

TEST_F(RdbRead, ReadsTypesByNameAndUnlistedCodesAsRowZero) {
  testutil::scratch_dir d;
  // Only two types, numbered otherwise than the table.
  std::string t = "12.1.00 NoLargeInts\n\n\ntypes\n\n   T0: list\n   T5: string\n\n$endsect\n\n";
  // The cut starts at the newline just before "components", which leaves the same blank lines
  // after $endsect as in the full text. Both calls build equal strings, so a position found in one
  // is valid in the other.
  t += tables_text().substr(tables_text().find("\ncomponents"));
  // Spelled out here because db_text would put the full type table in front.
  std::string text = t + "functions\n\n" +
                     record("f\t00 0()\t{} ____ f ",
                            "lst abstr nil typ T0 \nlst abstr nil typ T5 \nabstr nil typ T3 ") +
                     "$endsect\n\n\noperators\n\n$endsect\n\n\nkeywords\n\n$"
                     "endsect\n\n\ndependencies\n\n\n$endsect\n";
  std::string path = d.file("t.db", "");
  write_file(path, text);
  ASSERT_EQ(load(path), "");
  // The second word of the version line is kept as it stands.
  EXPECT_STREQ(rtgen::rt.large_ints, "NoLargeInts");
  impl_record *r = only_function();
  ASSERT_NE(r, nullptr);
  rtdb::il_node *n = r->inline_tree;
  // The tree is a list chained through its second child: lst(list, lst(string, T3)). The last
  // abstr is therefore the second child of the inner lst and has no lst of its own.
  ASSERT_EQ(n->kind, rtdb::IlLst);
  // Each abstr's result is a typ node of the row.
  EXPECT_EQ(n->u[0].node->u[1].node->u[0].n, support::TypeList);
  // Steps to the inner lst. The file's T5 must come out as the program's own row for string, not
  // as the number 5.
  n = n->u[1].node;
  EXPECT_EQ(n->u[0].node->u[1].node->u[0].n, support::TypeString);
  EXPECT_EQ(n->u[1].node->u[1].node->u[0].n, 0);  // T3 was not listed
}

TEST_F(RdbRead, HeadFieldsAndLenientForms) {
  testutil::scratch_dir d;
  std::string path = d.file("h.db", "");
  // The flags cover u alone, u with d, and d with v, where v is allowed because the parameter is
  // the last. In "fr_e" an underscore stands for a letter that is absent.
  write_file(path, db_text(record("f\t0a 3(u,ud,dv)\t{3,*+} fr_e t ",
                                  "lst const T0 \"a\\\"b\" \nblock _ 0 $c $md $rd $rdr $e ")));
  ASSERT_EQ(load(path), "");
  impl_record *r = only_function();
  ASSERT_NE(r, nullptr);
  // Letters in a prefix are lower case; the damaged "0A" above is refused.
  EXPECT_STREQ(r->impl_prefix, "0a");
  ASSERT_EQ(r->nparams, 3);
  EXPECT_EQ(r->param_flags[0], rtdb::ParamUnderef);
  EXPECT_EQ(r->param_flags[1], rtdb::ParamUnderef | rtdb::ParamDeref);
  EXPECT_EQ(r->param_flags[2], rtdb::ParamDeref | rtdb::ParamVarArgs);
  EXPECT_EQ(r->min_result, 3);
  // The "*" upper bound reads as -2, which keeps it apart from the -1 that min_result has when
  // there is no sequence; the "+" after it sets resumable.
  EXPECT_EQ(r->max_result, -2);
  EXPECT_EQ(r->resumable, 1);
  EXPECT_EQ(r->return_flags, rtdb::RetFail | rtdb::RetReturn | rtdb::RetError);
  EXPECT_EQ(r->result_used, 1);
  // A literal with an escaped quote is read whole.
  EXPECT_STREQ(r->inline_tree->u[0].node->u[1].text, "\"a\\\"b\"");
  // "$md" and "$rd" without digits are index 0; "$rdr" the result location.
  rtdb::il_code *c = r->inline_tree->u[1].node->u[3].code;
  // Three escapes give three elements, so the blanks between them add none. The checks below index
  // up to 2, which is why this one is an ASSERT.
  ASSERT_EQ(c->nelems, 3);
  EXPECT_EQ(c->elems[0].kind, rtdb::IcVarMod);
  EXPECT_EQ(c->elems[0].n, 0);
  EXPECT_EQ(c->elems[0].flag, 1);
  EXPECT_EQ(c->elems[1].kind, rtdb::IcVarRef);
  EXPECT_EQ(c->elems[1].n, 0);
  EXPECT_EQ(c->elems[2].n, rtdb::ResultLoc);
  // "{}": no sequence.
  write_file(path, db_text(record("f\t00 0()\t{} ____ f ", "nil ")));
  // This file has an f as well. Its -1 shows that a new load starts from emptied tables, since
  // otherwise the earlier f with its 3 would have been kept.
  ASSERT_EQ(load(path), "");
  EXPECT_EQ(only_function()->min_result, -1);
}

TEST_F(RdbRead, TheFirstRecordOfANameWinsWithinAndAcrossFiles) {
  testutil::scratch_dir d;
  std::string a = d.file("a.db", ""), b = d.file("b.db", "");
  // The descriptions differ so that the test can tell which record was kept; the fixture's
  // record() writes "d" for all of them.
  auto rec = [](const char *name, const char *desc) {
    return std::string(name) + "\t00 0()\t{} ____ f \n\"" + desc + "\"\n0 \n0 \nnil \n$end\n\n";
  };
  write_file(a, db_text(rec("f", "first") + rec("f", "again")));
  write_file(b, db_text(rec("f", "second") + rec("g", "other")));
  support::progname = "rtgen";
  capture cap;
  // The table must start with all buckets null, as lookups and the first insertion rely on it. It
  // is passed to both files, so the second read finds the names of the first.
  impl_record *table[rtdb::ImplBuckets] = {};
  char *word;
  for (const std::string &p : {a, b}) {
    // Each file goes through open, section and close before the next one is opened.
    ASSERT_EQ(rtdb::rdb_open(p.c_str(), &word), 1);
    EXPECT_EQ(rtdb::rdb_section("functions", table), 1);
    rtdb::rdb_close();
  }
  impl_record *f = rtdb::impl_lookup(rtgen::intern("f", 1), table);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->description, "first");
  EXPECT_NE(rtdb::impl_lookup(rtgen::intern("g", 1), table), nullptr);
  // Repeated names are passed over without a message.
  EXPECT_EQ(cap.text(), "");
  // A file that is not there is no error here.
  EXPECT_EQ(rtdb::rdb_open((d / "none.db").c_str(), &word), 0);
  EXPECT_EQ(word, nullptr);
}

// A tree whose first children nest n deep: "&& " n times, then nils.
std::string nested_ands(int n) {
  // Each "&&" takes two operands, so n of them need n + 1 nils: for n = 2, "&& && nil nil nil" is
  // (nil && nil) && nil.
  std::string s;
  for (int i = 0; i < n; i++) s += "&& ";
  for (int i = 0; i <= n; i++) s += "nil ";
  return s;
}

TEST_F(RdbRead, NestingIsBoundedButLastChildrenChainWithoutLimit) {
  testutil::scratch_dir d;
  std::string path = d.file("n.db", "");
  // The head, description and storage lines are the same in every text of this test, and each tree
  // stands on one line. The line found in deep below therefore holds for the other texts too.
  const std::string head = "f\t00 1(d)\t{} ____ f ";
  // The record's tree is one level; each first child one more.
  write_file(path, db_text(record(head, nested_ands(rtdb::RdbMaxNesting - 1))));
  EXPECT_EQ(load(path), "");
  std::string deep = db_text(record(head, nested_ands(rtdb::RdbMaxNesting)));
  write_file(path, deep);
  EXPECT_EQ(load(path), msg_at(path, line_of(deep, "&&"), "in-line description nested too deeply"));
  std::string million;
  // No operands follow, so the depth error must come while the operators are being read. A reader
  // that went down first and checked later would run out of stack or report the missing operand.
  for (int i = 0; i < 1000000; i++) million += "&& ";
  write_file(path, db_text(record(head, million)));
  EXPECT_EQ(load(path), msg_at(path, line_of(deep, "&&"), "in-line description nested too deeply"));
  // C codes nest through returns.
  std::string codes = "block _ 0 ";
  // The codes are never closed; the limit has to stop the read before the missing $e matters.
  for (int i = 0; i < 20000; i++) codes += "$c $ret a 1 ";
  write_file(path, db_text(record(head, codes)));
  EXPECT_EQ(load(path), msg_at(path, line_of(deep, "&&"), "in-line description nested too deeply"));
  // A million sequences, negations, else-branches and unions read.
  const struct {
    // The text before the chain is written once and the link a million times. In every link the
    // operands before the last are complete, so that the final "nil " closes the whole chain. A
    // union needs "abstr nil " in front because it is a type expression.
    const char *first, *link;
  } chains[] = {{"", "lst nil "}, {"", "! "}, {"", "if2 nil nil "}, {"abstr nil ", "++ nil "}};
  for (const auto &ch : chains) {
    SCOPED_TRACE(ch.link);
    std::string chain = ch.first;
    for (int i = 0; i < 1000000; i++) chain += ch.link;
    chain += "nil ";
    write_file(path, db_text(record(head, chain)));
    EXPECT_EQ(load(path), "");
  }
}

// Gives an empty string for n of 0.
std::string repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// Every way a file nests, as deep as it may (k levels) and one more: the
// deepest reads within the stack of every build, the next is refused.
TEST_F(RdbRead, EveryNestingReadsToTheLimit) {
  testutil::scratch_dir d;
  std::string path = d.file("n.db", "");
  const std::string head = "f\t00 1(d)\t{} ____ f ";
  // All depths below are derived from the reader's own limit, so the test follows when the
  // constant changes.
  const int m = rtdb::RdbMaxNesting;
  // The tree itself is one level; a C code in a block one more.
  const struct {
    // Here k is the largest repeat count that still reads, and tree builds the text for a given
    // count, so the same shape serves for k and k + 1. Each form must close exactly what it opens:
    // an acase has three children and one of them nests, which leaves 2k + 1 nils, while a tcase1
    // nests in its one arm and needs a single nil.
    const char *what;
    int k;
    std::string (*tree)(int k);
  } forms[] = {
      {"conjunctions", m - 1, [](int k) { return repeat("&& ", k) + repeat("nil ", k + 1); }},
      {"conditions", m - 1, [](int k) { return repeat("if1 ", k) + repeat("nil ", k + 1); }},
      {"type_case arms", m - 1, [](int k) { return repeat("tcase1 0 1 \n0 ", k) + "nil "; }},
      {"len_case arms", m - 1,
       [](int k) { return repeat("lcase 1 \n0 ", k) + repeat("nil ", k + 1); }},
      {"arith_case arms", m - 1,
       [](int k) { return repeat("acase 0 0 ", k) + repeat("nil ", 2 * k + 1); }},
      {"components", m - 1,
       [](int k) { return "abstr nil " + repeat(". ", k) + "typ T0 " + repeat("f ", k); }},
      {"new", m - 1, [](int k) { return "abstr nil " + repeat("new T0 1 ", k) + "nil "; }},
      {"conditional gotos", m - 2,
       [](int k) { return "block _ 0 " + repeat("$c $cgoto ", k) + "nil " + repeat("1 $e ", k); }},
      {"returns", m - 2,
       [](int k) {
         // The innermost value is the empty code "$c $e"; the k codes around it then need one $e
         // each.
         return "block _ 0 " + repeat("$c $ret a 1 ", k) + "$c $e " + repeat("$e ", k);
       }},
  };
  for (const auto &f : forms) {
    SCOPED_TRACE(f.what);
    write_file(path, db_text(record(head, f.tree(f.k))));
    EXPECT_EQ(load(path), "");
    std::string deeper = db_text(record(head, f.tree(f.k + 1)));
    write_file(path, deeper);
    std::string got = load(path);
    // Just the wording is sought, because some forms spread over several lines and the line of the
    // error differs. A text that was accepted gives "" and fails.
    EXPECT_NE(got.find("in-line description nested too deeply"), std::string::npos) << got;
  }
}

// A plain TEST, since the generator works on the caller's buffers and there are no loaded tables
// to empty afterwards.
TEST(RdbPrefix, StepsAndExhaustion) {
  const struct {
    const char *from, *to;
  } steps[] = {{"00", "01"}, {"09", "0a"}, {"0z", "10"}, {"9z", "a0"}, {"a9", "b0"}, {"y9", "z0"}};
  for (const auto &s : steps) {
    char p[3] = {s.from[0], s.from[1], 0}, out[3] = {};
    // The call hands out the current value and then moves p on in place, so out must equal the
    // start and p its successor. The third byte of both arrays stays 0 to end the strings.
    rtdb::next_prefix(out, p, 2);
    EXPECT_STREQ(out, s.from);
    EXPECT_STREQ(p, s.to) << s.from;
  }
  for (int n : {2, 3}) {
    SCOPED_TRACE(n);
    char p[4] = "000", out[4] = {}, last[4] = {};
    // Cuts the start value to n characters: "00" for 2, while for 3 this is the terminator already
    // there.
    p[n] = 0;
    long count = 0;
    bool ordered = true;
    // Made anew for each length so that the message text starts empty. Its hook throws
    // read_failed, which is the way out of the endless loop below.
    capture cap;
    try {
      for (;;) {
        rtdb::next_prefix(out, p, n);
        // Strictly rising order also proves that no prefix comes twice. The first round has no
        // predecessor to compare with.
        if (n == 2 && count > 0 && rtdb::prefix_order(last, out) >= 0) ordered = false;
        // Reached after a successful call, so when the throw comes last and count still describe
        // the final prefix handed out.
        memcpy(last, out, sizeof last);
        count++;
      }
    } catch (const read_failed &) {}
    // A prefix made of letters alone is never handed out. That leaves 36 * 36 - 26 * 26 = 620 of
    // two characters and 36 * 36 * 36 - 26 * 26 * 26 = 29080 of three.
    EXPECT_EQ(count, n == 2 ? 620 : 29080);
    EXPECT_TRUE(ordered);
    EXPECT_STREQ(last, n == 2 ? "z9" : "zz9");
    // No path or line stands in front, as no database is being read.
    EXPECT_EQ(cap.text(), "out of unique prefixes\n");
  }
  // Digits sort before letters and the first character decides before the second, the same order
  // in which the generator steps.
  EXPECT_LT(rtdb::prefix_order("09", "0a"), 0);
  EXPECT_LT(rtdb::prefix_order("9z", "a0"), 0);
  EXPECT_EQ(rtdb::prefix_order("a1", "a1"), 0);
  EXPECT_GT(rtdb::prefix_order("b0", "az"), 0);
}

}  // namespace
