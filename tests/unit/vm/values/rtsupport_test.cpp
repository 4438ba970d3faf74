// Run-time support: hashing, overflow arithmetic, bisection, source
// positions, string and cset helpers.
#include <cmath>
#include <cstring>

#include "tests/unit/vm/values/vmfixture.h"
#include "vm/values/cnv.h"
#include "vm/values/pstate.h"
#include "vm/values/rtsupport.h"

// Pins down the results of small run-time helpers by building descriptors, tables and chunks by
// hand, calling one helper and comparing with a known answer. Tests on this fixture use its
// machine through root_program, roottstate and the co-expression co. The overflow, search and
// random-byte tests need no machine and use plain TEST. Source positions and variable lookup are
// tested by pointing root_program's table fields at tiny tables, so those fields must be set
// before the first lookup. Tests that alter co's activators or roottstate.c put them back before
// they end.
class SupportTest : public VmTest {};

TEST_F(SupportTest, StringHashes) {
  descrip e = emptystr, a = mk_str("a", 1);
  EXPECT_EQ(desc_hash(&e), 0u);
  // A one-byte string hashes to the negated byte value: 'a' is 97, so the result is -97 when read
  // as signed.
  EXPECT_EQ(static_cast<int64_t>(desc_hash(&a)), -97);
  // Both strings are 30 bytes long and differ only in bytes 10 to 19, so equal lengths and equal
  // ends must give equal hashes.
  std::string x = "0123456789middle-one0123456789", y = "0123456789middle-two0123456789";
  descrip dx = mk_str(x.data(), static_cast<word>(x.size())),
          dy = mk_str(y.data(), static_cast<word>(y.size()));
  EXPECT_EQ(desc_hash(&dx), desc_hash(&dy)) << "only the first and last ten bytes count";
  std::string z = y + "!";
  descrip dz = mk_str(z.data(), static_cast<word>(z.size()));
  EXPECT_NE(desc_hash(&dy), desc_hash(&dz));
  descrip ab = mk_str("ab", 2), ba = mk_str("ba", 2);
  EXPECT_NE(desc_hash(&ab), desc_hash(&ba));
  descrip hi = mk_str("\xff", 1);
  // The inner xor gives all ones, its complement is 0, and adding 1 leaves 1, the negation of a
  // byte read as -1. Reading the byte as unsigned would give -255 instead.
  EXPECT_EQ(desc_hash(&hi), ~(uword{0} ^ ~uword{0}) + 1) << "bytes are signed: 0xff is -1";
  // Fixed values on both sides of the 20-byte cut and of both step parities
  // (table and set order depend on them).
  struct {
    const char *s;
    int64_t h;
  } pinned[] = {
      {"ab", -198655},
      {"velmar", 7477099163352084514},
      {"abcdefghijklmnopqrs", -2298920652363139192},
      {"abcdefghijklmnopqrst", 2101897029325543056},
      {"abcdefghijklmnopqrstu", 6201500324918312781},
      {"the quick brown fox jumps", -3546657039244940741},
  };
  for (const auto &p : pinned) {
    descrip d = mk_str(p.s, static_cast<word>(strlen(p.s)));
    EXPECT_EQ(static_cast<int64_t>(desc_hash(&d)), p.h) << p.s;
  }
}

TEST_F(SupportTest, ValueHashes) {
  descrip i = mk_int(1000);
  // 1000 * 13255 is 13255000, and shifting right by 10 gives 12944.
  EXPECT_EQ(desc_hash(&i), (uword{1000} * 13255) >> 10);
  descrip n = mk_int(-1);
  // The product wraps as an unsigned word, so zeros are shifted in and the result is 2^54 - 13. An
  // arithmetic shift would give -13, which is what the list with serial -1 expects below.
  EXPECT_EQ(desc_hash(&n), (static_cast<uword>(-1) * 13255) >> 10) << "a logical shift";
  descrip c = mk_blk(D_Coexpr, reinterpret_cast<block *>(co));
  EXPECT_EQ(desc_hash(&c), 18u);
  descrip f = mk_blk(D_File, reinterpret_cast<block *>(&root_program->k_input));
  EXPECT_EQ(desc_hash(&f), 5u);
  EXPECT_EQ(desc_hash(&nulldesc), 0u);
  b_listhdr *q = new_list(-1, 1);
  descrip qd = mk_blk(D_List, reinterpret_cast<block *>(q));
  EXPECT_EQ(static_cast<int64_t>(desc_hash(&qd)), (int64_t{-1} * 13255) >> 10)
      << "negative serials hash negative";
  descrip dg = mk_blk(D_Cset, reinterpret_cast<block *>(&k_digits));
  uword b = 0;
  // Folds the eight words from the highest index down, multiplying by 37 after each addition. The
  // order matters, since each word ends up scaled by a different power of 37.
  for (int w = 7; w >= 0; w--) b = (b + k_digits.member_bits[w]) * 37;
  EXPECT_EQ(desc_hash(&dg), b % 1048583);
}

TEST_F(SupportTest, RealHashesAreDefinedEverywhere) {
  descrip z = mk_real(0.0), mz = mk_real(-0.0);
  // The two zeros compare equal, so they must hash alike although their bit patterns differ.
  EXPECT_EQ(desc_hash(&z), desc_hash(&mz));
  descrip r = mk_real(2.0);
  // The product is about 2258.55 and is truncated to 2258.
  EXPECT_EQ(desc_hash(&r), static_cast<uword>(static_cast<int64_t>(2.0 * 1129.2758620689656)));
  // 1e16 * 1129.28 is about 1.13e19, too large for int64_t but within uword, so the expected value
  // is converted straight to unsigned.
  descrip big = mk_real(1e16);  // the product lies between 2^63 and 2^64
  EXPECT_EQ(desc_hash(&big), static_cast<uword>(1e16 * 1129.2758620689656));
  // No integer conversion exists for these; equal values still hash alike.
  const double odd[] = {INFINITY, -INFINITY, NAN, 1e300, -1e300, 1e19 * 1e10};
  // NaN is included although it does not compare equal to itself: two descriptors built from the
  // same NaN must still agree. The last entry, 1e29, is finite but far beyond 64 bits.
  for (double x : odd) {
    descrip a = mk_real(x), b2 = mk_real(x);
    EXPECT_EQ(desc_hash(&a), desc_hash(&b2)) << x;
  }
  descrip p = mk_real(1e300), m = mk_real(-1e300);
  EXPECT_NE(desc_hash(&p), desc_hash(&m));
}

TEST(Overflow, Table) {
  const int64_t MIN = INT64_MIN, MAX = INT64_MAX;
  struct Row {
    int64_t (*op)(int64_t, int64_t, int32_t *);
    int64_t a, b, want;
    int32_t flag;
  };
  // An operation that cannot give a result returns 0 and sets the flag to 1; otherwise the flag is
  // 0. The limits are not symmetric: 2^32 * 2^31 is 2^63 and overflows, while -2^32 * 2^31 is
  // exactly MIN and fits. MIN / -1 overflows, yet MIN mod -1 is a valid 0.
  const Row rows[] = {
      {ovf_add, MAX, 1, 0, 1},
      {ovf_add, MIN, -1, 0, 1},
      {ovf_add, MAX, MIN, -1, 0},
      {ovf_add, 2, 3, 5, 0},
      {ovf_sub, MIN, 1, 0, 1},
      {ovf_sub, 0, MIN, 0, 1},
      {ovf_sub, -1, MIN, MAX, 0},
      {ovf_sub, 7, 9, -2, 0},
      {ovf_mul, MIN, 1, MIN, 0},
      {ovf_mul, MIN, -1, 0, 1},
      {ovf_mul, MAX, -1, -MAX, 0},
      {ovf_mul, 1LL << 32, 1LL << 31, 0, 1},
      {ovf_mul, -(1LL << 32), 1LL << 31, MIN, 0},
      {ovf_mul, 0, MIN, 0, 0},
      {ovf_div, MIN, -1, 0, 1},
      {ovf_div, 5, 0, 0, 1},
      {ovf_div, MIN, MIN, 1, 0},
      {ovf_div, 7, MIN, 0, 0},
      {ovf_div, -7, 2, -3, 0},
      {ovf_mod, MIN, -1, 0, 0},
      {ovf_mod, -7, 2, -1, 0},
      {ovf_mod, 7, -2, 1, 0},
      {ovf_mod, 5, 0, 0, 1},
      {ovf_mod, MIN, MIN, 0, 0},
      {ovf_mod, 9, MIN, 9, 0},
  };
  for (const Row &r : rows) {
    // Starting at -1 shows that the operation writes the flag in both cases, as neither expected
    // value is -1.
    int32_t flag = -1;
    EXPECT_EQ(r.op(r.a, r.b, &flag), r.want) << r.a << " " << r.b;
    EXPECT_EQ(flag, r.flag) << r.a << " " << r.b;
  }
  int32_t flag;
  // The negation of MIN is 2^63, one more than MAX.
  EXPECT_EQ(ovf_neg(MIN, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(ovf_neg(5, &flag), -5);
  EXPECT_EQ(flag, 0);
}

static int cmp_int(const void *entry, const void *key) {
  int e = *static_cast<const int *>(entry), k = *static_cast<const int *>(key);
  // Comparing instead of subtracting avoids signed overflow when the operands are far apart.
  return e < k ? -1 : e > k ? 1 : 0;
}

TEST(Qsearch, Bisects) {
  const int table[] = {1, 3, 5, 7, 9, 11};
  // The first, an inner and the last entry; the misses below fall before, between and after the
  // entries.
  for (int k : {1, 5, 11}) {
    const int *hit = static_cast<const int *>(qsearch(&k, table, 6, sizeof(int), cmp_int));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(*hit, k);
  }
  for (int k : {0, 4, 12}) EXPECT_EQ(qsearch(&k, table, 6, sizeof(int), cmp_int), nullptr);
  int k = 1;
  // The key 1 is in the table, so a miss here shows that the count of zero is respected.
  EXPECT_EQ(qsearch(&k, table, 0, sizeof(int), cmp_int), nullptr);
}

TEST_F(SupportTest, SourcePositions) {
  alignas(8) static char code[100];
  static struct {
    int64_t off;
    uint32_t line;
    uint32_t zero;
  } lines[] = {
      {8, 10 | (2u << 16) | (5u << 21), 0}, {40, 12 | (1u << 16) | (2047u << 21), 0}, {72, 20, 0}};
  static struct {
    int64_t off;
    // Offset into strings: 6 skips "a.trk" and its terminating null to reach "b.trk".
    int64_t name;
  } files[] = {{0, 0}, {40, 6}};
  static char strings[] = "a.trk\0b.trk";
  program_state *p = root_program;
  p->code = code;
  p->records = code + 96;
  p->ilines = reinterpret_cast<char *>(lines);
  // The end pointers lie one past the last entry, as do efilenms and the records address that
  // bounds the code.
  p->elines = reinterpret_cast<char *>(lines + 3);
  p->filenms = reinterpret_cast<char *>(files);
  p->efilenms = reinterpret_cast<char *>(files + 2);
  p->strcons = strings;
  auto at = [](int off) { return reinterpret_cast<word *>(code + off); };
  EXPECT_EQ(ipc_line(at(0)), 10) << "before the first entry: the first entry";
  EXPECT_EQ(ipc_line(at(8)), 10);
  EXPECT_EQ(ipc_column(at(8)), 5);
  EXPECT_EQ(ipc_syntax(at(8)), 2);
  EXPECT_EQ(ipc_line(at(39)), 10);
  EXPECT_EQ(ipc_line(at(40)), 12);
  EXPECT_EQ(ipc_column(at(44)), 2047) << "an 11-bit column";
  EXPECT_EQ(ipc_syntax_exact(at(40)), 1);
  // Offset 44 falls inside the range that starts at 40, but the exact lookup accepts only an
  // address with an entry of its own.
  EXPECT_EQ(ipc_syntax_exact(at(44)), 0);
  EXPECT_EQ(ipc_line(at(90)), 20);
  EXPECT_EQ(ipc_line(at(96)), 0) << "the records section is outside the code";
  EXPECT_EQ(ipc_line(nullptr), 0);
  EXPECT_STREQ(ipc_file(at(10)), "a.trk");
  EXPECT_STREQ(ipc_file(at(40)), "b.trk");
  EXPECT_STREQ(ipc_file(at(96)), "?");
  EXPECT_EQ(ipc_line_prog(at(40), p), 12);
}

TEST_F(SupportTest, StringAndCsetHelpers) {
  descrip a = mk_str("abc", 3), b = str("abc"), c = mk_str("abd", 3), e = emptystr, z{0, {0}};
  EXPECT_EQ(qual_equal(&a, &b), 1);
  EXPECT_EQ(qual_equal(&a, &c), 0);
  // Two strings of length zero are equal whatever their pointers, here one of them null.
  EXPECT_EQ(qual_equal(&e, &z), 1);
  char buf[257];
  descrip s = mk_str("xyz", 3);
  ASSERT_EQ(qual_tocstr(&s, buf), RC_OK);
  EXPECT_EQ(str_loc(s), buf);
  // The length counts the added null, so 3 becomes 4 and 300 becomes 301 below.
  EXPECT_EQ(str_len(s), 4);
  EXPECT_STREQ(buf, "xyz");
  std::string longs(300, 'q');
  descrip l = mk_str(longs.data(), 300);
  ASSERT_EQ(qual_tocstr(&l, buf), RC_OK);
  EXPECT_EQ(str_len(l), 301);
  // 301 bytes do not fit in the 257-byte buffer, so the terminated copy is placed in the string
  // region.
  EXPECT_TRUE(str_loc(l) >= strs()->start && str_loc(l) < strs()->limit);
  EXPECT_EQ(std::string(str_loc(l)), longs);
  char *end = strs()->avail;
  // This string was allocated last and so ends at the free pointer. Its null can be added in place
  // at a cost of one byte.
  descrip tail = mk_str(new_string(longs.data(), 300), 300);
  end = strs()->avail;
  ASSERT_EQ(qual_tocstr(&tail, buf), RC_OK);
  EXPECT_EQ(strs()->avail, end + 1) << "a string at the free pointer is not copied";

  descrip out;
  ASSERT_EQ(csetkw_byname("&digits", &out), RC_OK);
  EXPECT_EQ(&out.vword.bptr->cset, &k_digits);
  EXPECT_EQ(csetkw_byname("&letters", &out), RC_OK);
  EXPECT_EQ(csetkw_byname("digits", &out), RC_FAIL);
  // A keyword that is not a cset fails just as an unknown name does.
  EXPECT_EQ(csetkw_byname("&pos", &out), RC_FAIL);
  b_cset *cs = new_cset();
  cs->member_bits[0] = 0xf;
  cs->member_bits[7] = 0x80000000u;
  // Four low bits in the first word and the top bit of the last make 5; the count is also stored
  // in the block.
  EXPECT_EQ(cset_count(cs), 5);
  EXPECT_EQ(cs->member_count, 5);
  EXPECT_EQ(is_printable(' '), 1);
  EXPECT_EQ(is_printable('\t'), 0);
  EXPECT_EQ(is_printable(200), 0);
  EXPECT_EQ(cpu_millis(), 0) << "the first call is the base";
  EXPECT_GE(cpu_millis(), 0);
}

TEST_F(SupportTest, ActivatorStack) {
  b_coexpr other{};
  other.title = T_Coexpr;
  other.program = root_program;
  co->activators = frame_area_new();
  ASSERT_NE(co->activators, nullptr);
  act_push(co, &other);
  act_push(co, &other);  // the same activator shares its entry
  auto *ch = static_cast<act_chunk *>(co->activators);
  EXPECT_EQ(ch->count, 1);
  EXPECT_EQ(ch->entries[0].repeat, 2);
  EXPECT_EQ(act_top(co), &other);
  EXPECT_EQ(popact(co), &other);
  EXPECT_EQ(popact(co), &other);
  EXPECT_EQ(ch->count, 0) << "both pops leave the chunk empty";

  // 26 distinct activators: the 26th starts a new chunk.
  std::vector<b_coexpr> many(26);
  for (auto &c : many) {
    c.program = root_program;
    act_push(co, &c);
  }
  auto *newest = static_cast<act_chunk *>(co->activators);
  ASSERT_NE(newest, ch);
  EXPECT_EQ(newest->older, ch);
  EXPECT_EQ(newest->count, 1);
  // This pop empties the newest chunk but leaves it in place; the next pop steps back to the older
  // chunk and frees the empty one.
  EXPECT_EQ(popact(co), &many[25]);
  EXPECT_EQ(act_top(co), &many[24]) << "looks into the older chunk";
  EXPECT_EQ(popact(co), &many[24]);
  EXPECT_EQ(co->activators, ch) << "the empty newest chunk was freed";
  for (int i = 23; i >= 0; i--) ASSERT_EQ(popact(co), &many[i]);

  program_state elsewhere{};
  b_coexpr foreign{};
  foreign.program = &elsewhere;
  act_push(co, &foreign);
  EXPECT_EQ(ch->count, 0) << "an activator of another program is not pushed";
  // Popping an empty stack ends the process with status 1, so it runs in a child. Status 99 tells
  // a failed redirection apart from that expected exit.
  EXPECT_EXIT(
      {
        if (!freopen("/dev/null", "w", stderr)) _exit(99);
        popact(co);
      },
      ::testing::ExitedWithCode(1), "");
  free(co->activators);
  co->activators = nullptr;
}

TEST_F(SupportTest, VariablesByName) {
  // Values and names are parallel arrays: the index of the matching name selects the global that
  // the result points to.
  descrip g[1] = {mk_int(3)}, gn[1] = {mk_str("count", 5)};
  root_program->globals = g;
  root_program->eglobals = g + 1;
  root_program->gnames = gn;
  root_program->n_globals = 1;
  descrip v;
  ASSERT_EQ(var_byname("count", &v), 0);
  EXPECT_EQ(v.dword, D_Var);
  EXPECT_EQ(v.vword.descptr, &g[0]);
  // The whole name must match; a prefix is not enough.
  EXPECT_EQ(var_byname("coun", &v), RC_FAIL);
  ASSERT_EQ(var_byname("&pos", &v), RC_OK);
  EXPECT_EQ(v.dword, D_Kywdpos);
  ASSERT_EQ(var_byname("&error", &v), RC_OK);
  EXPECT_EQ(v.vword.descptr, &root_program->kywd_err);
  ASSERT_EQ(var_byname("&eventvalue", &v), RC_OK);
  EXPECT_EQ(v.dword, D_Var);
  EXPECT_EQ(var_byname("&time", &v), RC_FAIL);
}

TEST_F(SupportTest, ReturnedVariablesInTheFrameAreDereferenced) {
  descrip frame[4];
  frame[1] = mk_int(8);
  descrip inside = mk_var(&frame[1]), outside_cell = mk_int(2), outside = mk_var(&outside_cell);
  // The bounds cover frame[0] to frame[3]. A variable pointing between them is replaced by its
  // value, since the cell goes away with the frame; one pointing elsewhere stays a variable.
  retderef(&inside, reinterpret_cast<word *>(frame), reinterpret_cast<word *>(frame + 4));
  EXPECT_EQ(inside.dword, D_Integer);
  EXPECT_EQ(inside.vword.integr, 8);
  retderef(&outside, reinterpret_cast<word *>(frame), reinterpret_cast<word *>(frame + 4));
  EXPECT_EQ(outside.dword, D_Var);
}

TEST(RandomBytes, FillsInChunks) {
  std::vector<unsigned char> buf(70000, 0);
  EXPECT_EQ(os_random_bytes(buf.data(), buf.size()), 0);
  int nonzero = 0;
  for (unsigned char c : buf) nonzero += c != 0;
  // About one random byte in 256 is zero, so roughly 69,700 of the 70000 should be nonzero; the
  // limit leaves ample room for chance.
  EXPECT_GT(nonzero, 60000);
  EXPECT_EQ(os_random_bytes(nullptr, 0), 0);
  // A null buffer is accepted only with a length of zero.
  EXPECT_EQ(os_random_bytes(nullptr, 4), -1);
}

TEST_F(SupportTest, StandardFilesAndStaticDescriptors) {
  init_std_files("hello.q");
  EXPECT_EQ(root_program->k_input.fd.fp, stdin);
  EXPECT_EQ(root_program->k_errout.status, FS_WRITE);
  EXPECT_EQ(text(root_program->k_output.open_name), "&output");
  EXPECT_EQ(text(root_program->kywd_prog), "hello.q");
  EXPECT_EQ(text(lcasedesc), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(text(blankdesc), " ");
  EXPECT_EQ(onedesc.vword.integr, 1);
}

TEST_F(SupportTest, TendGuardWithoutACoexpression) {
  // With no current co-expression there is no tend chain to link a record to, and the conversion
  // must still succeed.
  roottstate.c = nullptr;
  {
    descrip s = mk_int(3), out;
    ASSERT_EQ(cnv_c_str(&s, &out), 1);
  }
  roottstate.c = co;
}
