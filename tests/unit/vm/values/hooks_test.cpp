// The hooks that layers above the value model register: exit clean-ups,
// and the file-kind and value-type rows that images and dereferencing use.
#include "vm/values/hooks.h"

#include <string>

#include "tests/unit/vm/values/vmfixture.h"
#include "vm/values/deref.h"
#include "vm/values/image.h"
#include "vm/values/seams.h"
#include "vm/values/vmexit.h"

namespace {

// Shared trace of the clean-ups below: each appends its own mark, so the final text shows both
// which ones ran and in what order. It outlives a single test, which is why each test that reads
// it clears it first.
std::string ran;
void clean_a() { ran += "a"; }
void clean_b() { ran += "b"; }
void clean_late() { ran += "late"; }
// Adds to the list while the list is being run, so the run has to pick up an entry that was not
// there when it began.
void clean_registers() {
  ran += "r";
  vm_at_exit(clean_late);
}
// The mark goes in before the nested run, so in the trace x stands ahead of whatever that run
// calls.
void clean_again() {
  ran += "x";
  vm_run_exit_cleanups();  // as a clean-up that ends the run once more would
}

}  // namespace

// The answer 1 means that the function is on the list, whether it was added now or earlier. The
// second clean_a adds no entry, hence "ab" and not "aba". A null function is refused with 0.
TEST(ExitCleanups, RunOnceInTheOrderRegistered) {
  ran.clear();
  EXPECT_EQ(vm_at_exit(clean_a), 1);
  EXPECT_EQ(vm_at_exit(clean_b), 1);
  EXPECT_EQ(vm_at_exit(clean_a), 1) << "already registered";
  EXPECT_EQ(vm_at_exit(nullptr), 0);
  vm_run_exit_cleanups();
  EXPECT_EQ(ran, "ab");
  vm_run_exit_cleanups();
  EXPECT_EQ(ran, "ab") << "forgotten once run";
}

// The first clean-up puts clean_late behind clean_b. The second then starts a nested run, which
// calls clean_b and clean_late, so the outer run finds nothing left when control returns to it.
TEST(ExitCleanups, LateRegistrationsAndNestedRunsAreServed) {
  ran.clear();
  vm_at_exit(clean_registers);
  vm_at_exit(clean_again);
  vm_at_exit(clean_b);
  vm_run_exit_cleanups();
  EXPECT_EQ(ran, "rxblate") << "each once: the nested run takes over the rest";
}

TEST(ExitCleanups, TheListIsBounded) {
  // Static, so that the lambdas can reach it without a capture; only a lambda without captures
  // converts to the plain function pointer that the list takes.
  static std::string order;
  // Distinct functions, one per slot and one more.
#define F(i) [] { order += static_cast<char>('A' + i); }
  void (*all[])() = {F(0), F(1),  F(2),  F(3),  F(4),  F(5),  F(6),  F(7), F(8),
                     F(9), F(10), F(11), F(12), F(13), F(14), F(15), F(16)};
#undef F
  // Ties the table to the limit: 17 functions for 16 slots. If the limit changes, this stops the
  // build until the table and the expected letters are changed too.
  static_assert(sizeof all / sizeof all[0] == VmMaxExitCleanups + 1);
  for (int i = 0; i < VmMaxExitCleanups; i++) EXPECT_EQ(vm_at_exit(all[i]), 1) << i;
  EXPECT_EQ(vm_at_exit(all[VmMaxExitCleanups]), 0) << "full";
  order.clear();
  vm_run_exit_cleanups();
  EXPECT_EQ(order, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(vm_at_exit(all[VmMaxExitCleanups]), 1) << "room again";
  // Empties the list again, so that the function just registered is not left for a later run.
  vm_run_exit_cleanups();
}

// The statement runs in a child process, so neither the exit nor the hook set here touches the
// other tests. The pattern is anchored at both ends: it fixes the order and allows no other output
// on standard error.
TEST(ExitCleanupsDeath, TheExitRunsThemBeforeItsOwnHook) {
  EXPECT_EXIT(
      {
        vm_at_exit([] { fputs("[closed]", stderr); });
        vm_at_exit([] { fputs("[deleted]", stderr); });
        vm_seams.exit_hook = [] { fputs("[hook]", stderr); };
        c_exit(3);
      },
      testing::ExitedWithCode(3), "^\\[closed\\]\\[deleted\\]\\[hook\\]$");
}

class HookRows : public VmTest {
 protected:
  // A null row clears the entry. All the rows that these tests set are cleared, so that no test
  // starts with those of another.
  void TearDown() override {
    vm_set_file_ops(FK_Socket, nullptr);
    vm_set_file_ops(FK_Message, nullptr);
    vm_set_file_ops(FK_Dbm, nullptr);
    vm_set_type_ops(T_Pattern, nullptr);
    VmTest::TearDown();
  }
  std::string out(descrip d) {
    char *buf = nullptr;
    size_t len = 0;
    // The stream allocates the buffer. Its address and length are final only after fclose, so the
    // copy is made after that, and the buffer must then be freed here.
    FILE *f = open_memstream(&buf, &len);
    outimage(f, &d, 0);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
  }
  // When a failure is expected the result descriptor is not read and the answer is an empty
  // string; the caller looks at the pending error instead.
  std::string img(descrip d, int want = RC_OK) {
    descrip o = nulldesc;
    EXPECT_EQ(image_of_value(&d, &o), want);
    return want == RC_OK ? text(o) : std::string();
  }
  // The block has no open stream. Its status bits select the kind, and with it the row that is
  // consulted.
  descrip file(word status, const char *name) {
    descrip n = str(name);
    return mk_blk(D_File, reinterpret_cast<block *>(new_file(nullptr, status, &n)));
  }
};

namespace {
int fake_peer(b_fileblk *, char *buf, int size) {
  return snprintf(buf, static_cast<size_t>(size), "host:10.0.0.1:80");
}
int fake_status(b_fileblk *, int *code, const char **text) {
  *code = 250;
  *text = "OK";
  return 1;
}
int no_status(b_fileblk *, int *, const char **) { return 0; }
// Shows the three answers of a fetch: 1 with a value stored, 0 for an absent key with the result
// left alone, and RC_ERROR when the string cannot be allocated. The key is copied by its length,
// and before the allocation.
int fake_fetch(b_fileblk *, dptr key, dptr out) {
  std::string k(str_loc(*key), static_cast<size_t>(str_len(*key)));
  if (k != "k") return 0;
  char *s = new_string("found", 5);
  if (!s) return RC_ERROR;
  *out = mk_str(s, 5);
  return 1;
}
int fake_pattern(dptr v, dptr out) {
  if (v->dword != D_Pattern) return RC_ERROR;
  char *s = new_string("Any('ab')", 9);
  if (!s) return RC_ERROR;
  *out = mk_str(s, 9);
  return RC_OK;
}
int broken_pattern(dptr, dptr) { return RC_ERROR; }
}  // namespace

// The socket and the plain file carry the same name and differ only in their status bits, so a
// difference between their images comes from the kind.
TEST_F(HookRows, FileImagesUseTheirKindsRow) {
  descrip sock = file(FS_SOCKET | FS_READ | FS_WRITE, "host:80");
  descrip msg = file(FS_MESSAGE | FS_READ | FS_WRITE, "http://x/");
  descrip plain = file(FS_READ, "host:80");
  // No rows: the names as given.
  EXPECT_EQ(img(sock), "file(host:80)");
  EXPECT_EQ(out(msg), "message(http://x/)");
  // A row holds the peer, status and fetch functions in that order, and a null member means that
  // the kind lacks that service. The rows are static because they are registered by address.
  static const vm_file_ops socket_row = {fake_peer, nullptr, nullptr};
  static const vm_file_ops message_row = {nullptr, fake_status, nullptr};
  vm_set_file_ops(FK_Socket, &socket_row);
  vm_set_file_ops(FK_Message, &message_row);
  EXPECT_EQ(img(sock), "file(host:10.0.0.1:80)");
  EXPECT_EQ(img(plain), "file(host:80)") << "a plain file has no peer";
  EXPECT_EQ(out(msg), "message([250:OK]http://x/)");
  static const vm_file_ops quiet_row = {nullptr, no_status, nullptr};
  vm_set_file_ops(FK_Message, &quiet_row);
  EXPECT_EQ(out(msg), "message(http://x/)") << "no response yet";
  vm_set_file_ops(FK_Socket, nullptr);
  EXPECT_EQ(img(sock), "file(host:80)") << "a cleared row";
}

TEST_F(HookRows, DbmElementsFetchThroughTheirRow) {
  descrip db = file(FS_DBM | FS_READ | FS_WRITE, "names");
  // The element variable is given a file block in the place of a table, so dereferencing it goes
  // to the fetch function of the file's kind.
  auto element = [&](const char *key) {
    descrip k = str(key);
    descrip tv = mk_blk(D_Tvtbl, reinterpret_cast<block *>(new_tvtbl(&db, &k, 0)));
    descrip v;
    deref(&tv, &v);
    return v;
  };
  EXPECT_EQ(element("k").dword, D_Null) << "no row: no value";
  static const vm_file_ops dbm_row = {nullptr, nullptr, fake_fetch};
  vm_set_file_ops(FK_Dbm, &dbm_row);
  descrip v = element("k");
  ASSERT_TRUE(is_qual(v));
  EXPECT_EQ(text(v), "found");
  EXPECT_EQ(element("other").dword, D_Null) << "an absent key";
}

TEST_F(HookRows, PatternImagesUseTheTypeRow) {
  // The 2 given here differs from the 3 set below, so the number in the image can only come from
  // the first element.
  b_patblk *p = new_pattern(2);
  descrip pd = mk_blk(D_Pattern, reinterpret_cast<block *>(p));
  img(pd, RC_ERROR);
  EXPECT_EQ(pending(), 166) << "no pattern layer";
  static const vm_type_ops row = {fake_pattern};
  vm_set_type_ops(T_Pattern, &row);
  img(pd, RC_ERROR);
  EXPECT_EQ(pending(), 166) << "a pattern without elements";
  pd.vword.bptr->pattern.first_elem = new_patelem(0, nullptr);
  pd.vword.bptr->pattern.first_elem->elem_index =
      3;  // the count is the elements', not the stack need
  EXPECT_EQ(img(pd),
            "pattern_" + std::to_string(pd.vword.bptr->pattern.serial_no) + "(3) = Any('ab')");
  static const vm_type_ops broken = {broken_pattern};
  vm_set_type_ops(T_Pattern, &broken);
  img(pd, RC_ERROR);
  EXPECT_EQ(pending(), 166);
  EXPECT_NE(vm_type_ops_of(T_Pattern), nullptr);
  // A lookup outside the range, below it or just past its end, answers a row with null members and
  // not a null pointer, so its members can be read without testing the row first.
  EXPECT_EQ(vm_type_ops_of(-1)->image, nullptr) << "out of range: the empty row";
  EXPECT_EQ(vm_file_ops_of(FK_NumKinds)->fetch, nullptr);
}
