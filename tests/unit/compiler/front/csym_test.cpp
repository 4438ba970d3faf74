// The symbol tables: declarations, redeclarations, fields, class records,
// method vectors, prefixes, flag names, the operator table, and the orders
// that must not follow the names' addresses.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/compiler/fixture.h"
#include "compiler/driver/ccontext.h"

using namespace tarkc;

namespace {

// Tests put quiet() before the calls that should print diagnostics and done() after them, which
// leaves the text in err for exact comparison. The two must alternate, because googletest allows
// only one stderr capture at a time and aborts on a second.
class Symbols : public CompilerTest {
 protected:
  std::string err;
  void quiet() { testing::internal::CaptureStderr(); }
  void done() { err = testing::internal::GetCapturedStderr(); }
};

// The repeated "a" gives a warning and no second entry, so ndynam is 2 after three installs. The
// list is newest first: "b" comes before "a", which shows that the repeat did not move "a" to the
// front either.
TEST_F(Symbols, RedeclaredLocalWarnsOnce) {
  begin_proc(ctx, name("p"));
  quiet();
  install(ctx, name("a"), F_Dynamic);
  install(ctx, name("b"), F_Dynamic);
  install(ctx, name("a"), F_Dynamic);
  done();
  EXPECT_EQ(err, "Line 0 # \"a\": redeclared identifier\n");
  EXPECT_EQ(ctx.drv.warning_count, 1);
  EXPECT_EQ(error_count(), 0);
  EXPECT_EQ(ctx.sym.cur_proc->ndynam, 2);
  EXPECT_STREQ(ctx.sym.cur_proc->dynams->name, "b");
  EXPECT_STREQ(ctx.sym.cur_proc->dynams->next->name, "a");
  EXPECT_EQ(ctx.sym.cur_proc->dynams->next->next, nullptr);
}

// Here the repeat changes the kind of the local, from argument to static, and that counts as an
// error. The first declaration wins: nargs stays 1 and nstatics stays 0.
TEST_F(Symbols, InconsistentLocalIsAnError) {
  begin_proc(ctx, name("p"));
  quiet();
  install(ctx, name("a"), F_Argument);
  install(ctx, name("a"), F_Static);
  done();
  EXPECT_NE(err.find("dcl_loc: inconsistent redeclaration"), std::string::npos);
  EXPECT_EQ(error_count(), 1);
  EXPECT_EQ(ctx.sym.cur_proc->nargs, 1);
  EXPECT_EQ(ctx.sym.cur_proc->nstatics, 0);
}

// Both the second record "r" and the procedure "r" are refused, one error each, and the global
// keeps the flags and the record of the first declaration.
TEST_F(Symbols, RedeclarationsOfProceduresAndRecords) {
  quiet();
  begin_record(ctx, name("r"));
  begin_record(ctx, name("r"));
  begin_proc(ctx, name("r"));
  done();
  EXPECT_EQ(error_count(), 2);
  gsym_entry *g = gbl_lookup(ctx, name("r"));
  EXPECT_EQ(g->flags, F_Global | F_Record);
  // Both records are on rec_lst, newest first, although the second was refused as a global. The
  // first is therefore rec_lst->next, and the condition checks that the list has exactly two
  // entries.
  EXPECT_EQ(g->val.rec,
            ctx.sym.rec_lst->next->next == nullptr ? ctx.sym.rec_lst->next
                                                   : nullptr);  // the first record
  // A global declared before its procedure is accepted.
  install(ctx, name("q"), F_Global);
  // A plain global may become a procedure: its flags gain F_Proc, its value points to the new
  // entry, and the error count stays at the 2 from above.
  begin_proc(ctx, name("q"));
  EXPECT_EQ(error_count(), 2);
  EXPECT_EQ(gbl_lookup(ctx, name("q"))->flags, F_Global | F_Proc);
  EXPECT_EQ(gbl_lookup(ctx, name("q"))->val.proc, ctx.sym.proc_lst);
}

// "x" has index 1 in a, 0 in b and 1 in c. The list sorts by index first, giving b, and then keeps
// declaration order between equal indexes, giving a before c. The max_args of 2 comes from the
// records here, as no procedure is declared.
TEST_F(Symbols, FieldsInIndexThenDeclarationOrder) {
  begin_record(ctx, name("a"));
  install(ctx, name("y"), F_Field);
  install(ctx, name("x"), F_Field);
  begin_record(ctx, name("b"));
  install(ctx, name("x"), F_Field);
  begin_record(ctx, name("c"));
  install(ctx, name("z"), F_Field);
  install(ctx, name("x"), F_Field);
  fld_entry *f = fld_lookup(ctx, name("x"));
  ASSERT_NE(f, nullptr);
  fld_rec_pos *p = f->rlist;
  ASSERT_TRUE(p && p->next && p->next->next);
  EXPECT_STREQ(p->rec->name, "b");
  EXPECT_EQ(p->index, 0);
  EXPECT_STREQ(p->next->rec->name, "a");
  EXPECT_EQ(p->next->index, 1);
  EXPECT_STREQ(p->next->next->rec->name, "c");
  EXPECT_EQ(p->next->next->index, 1);
  EXPECT_EQ(ctx.sym.max_args, 2);
}

// The second "x" is reported and dropped, so nfields stays 1 and later fields would not be shifted
// by it.
TEST_F(Symbols, DuplicateFieldName) {
  begin_record(ctx, name("r"));
  install(ctx, name("x"), F_Field);
  quiet();
  install(ctx, name("x"), F_Field);
  done();
  EXPECT_NE(err.find("\"x\": duplicate field name"), std::string::npos);
  EXPECT_EQ(ctx.sym.rec_lst->nfields, 1);
}

// The suffix counts only with a class name in front of it: "__state" alone is an ordinary record.
TEST_F(Symbols, ClassStateFlag) {
  begin_record(ctx, name("C__state"));
  begin_record(ctx, name("__state"));
  EXPECT_EQ(gbl_lookup(ctx, name("C__state"))->flags, F_Global | F_Record | F_ClassState);
  EXPECT_EQ(gbl_lookup(ctx, name("__state"))->flags, F_Global | F_Record);
}

// Procedures and records draw prefixes from one sequence, so alternating them leaves no gap and no
// repeat. The digits go on with letters after 9, so the eleventh name gets "00a".
TEST_F(Symbols, PrefixesAreShared) {
  const char *want[] = {"000", "001", "002", "003", "004", "005",
                        "006", "007", "008", "009", "00a", "00b"};
  for (int i = 0; i < 12; i++) {
    char n[8];
    std::snprintf(n, sizeof n, "n%d", i);
    if (i % 2)
      begin_record(ctx, name(n));
    else
      begin_proc(ctx, name(n));
    EXPECT_STREQ(i % 2 ? ctx.sym.rec_lst->prefix : ctx.sym.proc_lst->prefix, want[i]);
  }
  // Records have a count of their own, starting at 0: the odd values of i make six records, and
  // the last has number 5.
  EXPECT_EQ(ctx.sym.rec_lst->rec_num, 5);
}

// A class's C__methods and C__oprec globals are tied together by the name before the suffix.
// Either one leads to the C__oprec entry, and a method's index is its field position in
// C__methods, so "m2" gives 1.
TEST_F(Symbols, MethodVectors) {
  install(ctx, name("C__oprec"), F_Global);
  EXPECT_EQ(is_oprec_name("C__oprec"), 1);
  EXPECT_EQ(is_oprec_name("__oprec"), 0);
  begin_record(ctx, name("C__methods"));
  install(ctx, name("m1"), F_Field);
  install(ctx, name("m2"), F_Field);
  gsym_entry *v = gbl_lookup(ctx, name("C__oprec"));
  // Set by hand so that method_vector_index has a recognizable value to return.
  v->index = 7;
  gsym_entry *methods = gbl_lookup(ctx, name("C__methods"));
  EXPECT_EQ(method_vector_of(ctx, methods), v);
  EXPECT_EQ(method_vector_of(ctx, v), v);
  EXPECT_EQ(method_vector_index(v), 7);
  EXPECT_EQ(method_vector_index(nullptr), -1);
  EXPECT_EQ(method_index(ctx, v, name("m2")), 1);
  EXPECT_EQ(method_index(ctx, v, name("nosuch")), -1);
  EXPECT_STREQ(vtbl_name(nullptr), "vtbl_name: invalid arg.");
  EXPECT_EQ(vtbl_add(ctx, name("absent")), -1);
  // D has a state global but no D__oprec, so the lookup has nothing to return.
  install(ctx, name("D__state"), F_Global);
  EXPECT_EQ(method_vector_of(ctx, gbl_lookup(ctx, name("D__state"))), nullptr);
}

// Each name takes a trailing blank. "F_Global " is 9 characters and fits in the 12 bytes with its
// terminator, but a second 9 would make 18. The buffer then keeps the whole names that fit, and
// the answer is negative, -18.
TEST_F(Symbols, FlagNames) {
  char buf[64];
  EXPECT_EQ(flag_names(F_Global | F_Record | F_SmplInv, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "F_Global F_Record F_SmplInv ");
  char small[12];
  EXPECT_EQ(flag_names(F_Global | F_Record, small, sizeof small), -18);
  EXPECT_STREQ(small, "F_Global ");
}

std::string file_text(std::FILE *f) {
  // The stream was just written, and C requires a repositioning call before the same stream is
  // read. It also makes the text start at the first byte.
  std::rewind(f);
  std::string s;
  // ch is an int so that EOF stays distinct from every byte value.
  for (int ch; (ch = std::fgetc(f)) != EOF;) s += static_cast<char>(ch);
  return s;
}

// The prefix and iname together form the routine name in the generated table: "01" and "plus" give
// O01_plus. All records share one static, zeroed flags array, so param_flags stays valid after the
// return.
rtdb::impl_record *make_op(const char *sym, const char *iname, const char *prefix, int nparams) {
  static int flags[4];
  auto *r = new rtdb::impl_record{};
  r->impl_kind = 'O';
  r->impl_name = tarkc::intern(iname);
  r->op_symbol = tarkc::intern(sym);
  r->impl_prefix[0] = prefix[0];
  r->impl_prefix[1] = prefix[1];
  r->nparams = nparams;
  r->param_flags = flags;
  return r;
}

// Inserts at the head of the bucket, so the record put last is met first. Tests that build a chain
// must put its records in reverse.
void put(rtdb::impl_record **table, int bucket, rtdb::impl_record *r) {
  r->next = table[bucket];
  table[bucket] = r;
}

// Identifiers that binding makes locals follow their first use, whatever
// buckets their addresses choose.
TEST_F(Symbols, UndeclaredLocalsInOrderOfFirstUse) {
  begin_proc(ctx, name("main"));
  install(ctx, name("x"), F_Dynamic);
  std::vector<std::string> used;
  // 17 and 40 have no common factor, so this yields each of u0 to u39 once in a scattered order:
  // u0, u17, u34, u11 and so on.
  for (int i = 0; i < 40; i++) used.push_back("u" + std::to_string((i * 17) % 40));
  for (auto &u : used) loc_enter(ctx, name(u.c_str()), 0);
  loc_enter(ctx, name("u3"), 0);  // a second use changes nothing
  resolve_undeclared(ctx, ctx.sym.cur_proc);
  std::vector<std::string> got;
  // dynams is newest first; inserting at the front turns it back into declaration order, with the
  // declared "x" leading. With the 40 undeclared names that makes 41.
  for (lsym_entry *l = ctx.sym.cur_proc->dynams; l; l = l->next) got.insert(got.begin(), l->name);
  used.insert(used.begin(), "x");
  EXPECT_EQ(got, used);
  EXPECT_EQ(ctx.sym.cur_proc->ndynam, 41);
}

// invocable "+" writes every "+" of its bucket, also one that another
// symbol's record (read from another database) separates from the rest.
TEST_F(Symbols, StringInvocationOfEverySymbolImplementation) {
  std::FILE *c = std::tmpfile(), *h = std::tmpfile();
  ctx.out.codefile = c;
  ctx.out.inclfile = h;
  int b = rtdb::impl_bucket(name("+"));
  // All three go into the bucket of "+", and head insertion makes the chain number, neg, plus. A
  // search that stopped at the first other symbol would miss plus.
  put(ctx.sym.ohash, b, make_op("+", "plus", "01", 2));  // the first database
  put(ctx.sym.ohash, b, make_op("-", "neg", "02", 1));
  put(ctx.sym.ohash, b, make_op("+", "number", "00", 1));
  // With -1 as the operand count, one note selects both the unary and the binary "+".
  note_strinv(ctx, c_str_leaf(N_Str, nullptr, name("+")), -1);
  gen_op_tbl(ctx);
  EXPECT_EQ(file_text(c),
            "\nstatic B_IProc(2) init_op_tbl[OpTblSz] = {\n"
            "   {T_Proc, 11, O00_number, 1, -1, 0, 0, {{1, \"+\"}}},\n"
            "   {T_Proc, 11, O01_plus, 2, -1, 0, 0, {{1, \"+\"}}}\n   };\n");
  EXPECT_EQ(error_count(), 0);
  std::fclose(c);
  std::fclose(h);
  ctx.out.codefile = ctx.out.inclfile = nullptr;
}

// Full string invocation writes the operators in the order of their symbols
// and operand counts, and binds the functions in the order of their names,
// not in the order of the buckets.
TEST_F(Symbols, FullStringInvocationInTextOrder) {
  std::FILE *c = std::tmpfile(), *h = std::tmpfile();
  ctx.out.codefile = c;
  ctx.out.inclfile = h;
  // With this switch on, every operator is written without any note_strinv call.
  ctx.sw.opt_str_invoke = 1;
  // Walking the buckets upward would give size, cater, number, plus. The expected order is size,
  // number, plus, cater, since "*" sorts before "+" and "+" before "||".
  put(ctx.sym.ohash, 3, make_op("||", "cater", "07", 2));
  put(ctx.sym.ohash, 100, make_op("+", "plus", "01", 2));
  put(ctx.sym.ohash, 64, make_op("+", "number", "00", 1));
  put(ctx.sym.ohash, 3, make_op("*", "size", "06", 1));
  for (const char *f : {"write", "abs", "trap"}) {
    auto *r = new rtdb::impl_record{};
    r->impl_kind = 'F';
    r->impl_name = name(f);
    put(ctx.sym.bhash, rtdb::impl_bucket(r->impl_name), r);  // no in-line tree: reported
  }
  quiet();
  gen_op_tbl(ctx);
  done();
  EXPECT_EQ(file_text(c),
            "\nstatic B_IProc(2) init_op_tbl[OpTblSz] = {\n"
            "   {T_Proc, 11, O06_size, 1, -1, 0, 0, {{1, \"*\"}}},\n"
            "   {T_Proc, 11, O00_number, 1, -1, 0, 0, {{1, \"+\"}}},\n"
            "   {T_Proc, 11, O01_plus, 2, -1, 0, 0, {{1, \"+\"}}},\n"
            "   {T_Proc, 11, O07_cater, 2, -1, 0, 0, {{2, \"||\"}}}\n   };\n");
  EXPECT_EQ(err,
            "\"abs\": built-in function not installed\n\"trap\": built-in function not installed\n"
            "\"write\": built-in function not installed\n");
  std::fclose(c);
  std::fclose(h);
  // The streams are closed, so ctx must not keep pointing to them.
  ctx.out.codefile = ctx.out.inclfile = nullptr;
}

TEST_F(Symbols, EmptyOperatorTable) {
  std::FILE *c = std::tmpfile(), *h = std::tmpfile();
  ctx.out.codefile = c;
  ctx.out.inclfile = h;
  gen_op_tbl(ctx);
  auto text = [](std::FILE *f) {
    std::rewind(f);
    std::string s;
    for (int ch; (ch = std::fgetc(f)) != EOF;) s += static_cast<char>(ch);
    return s;
  };
  // C has no zero-length arrays, so OpTblSz is 1 even with no operators, while op_tbl_sz carries
  // the true count of 0.
  EXPECT_EQ(text(c), "\nstatic B_IProc(2) init_op_tbl[OpTblSz];\n");
  EXPECT_EQ(text(h), "#define OpTblSz 1\nint op_tbl_sz = 0;\n");
  std::fclose(c);
  std::fclose(h);
  ctx.out.codefile = ctx.out.inclfile = nullptr;
}

TEST_F(Symbols, UnknownStringInvocation) {
  std::FILE *c = std::tmpfile(), *h = std::tmpfile();
  ctx.out.codefile = c;
  ctx.out.inclfile = h;
  // No operator records are put in the table, so neither "nosuch" nor the binary "+" can be found.
  // Each costs one error, and "+" is reported first although it was noted second.
  note_strinv(ctx, c_str_leaf(N_Str, nullptr, name("nosuch")), -1);
  note_strinv(ctx, c_str_leaf(N_Str, nullptr, name("+")), 2);
  note_strinv(ctx, c_str_leaf(N_Str, nullptr, name("%")), -1);  // unknown symbol: passed over
  quiet();
  gen_op_tbl(ctx);
  done();
  EXPECT_EQ(err,
            "Line 0 # \"+\": not available for string invocation\nLine 0 # \"nosuch\": not "
            "available for string invocation\n");
  EXPECT_EQ(error_count(), 2);
  std::fclose(c);
  std::fclose(h);
  ctx.out.codefile = ctx.out.inclfile = nullptr;
}

}  // namespace
