// The event-reporting twins of the allocators under a monitor that collects
// while it takes the report: the descriptors a twin was given reach the new
// block with the places the collection moved them to.
#include "tests/unit/vm/values/gc/gcfixture.h"
#include "vm/values/events.h"
#include "vm/values/seams.h"

namespace {

int reports;
void collect_on_report(int) {
  reports++;
  gc_collect(Blocks);
}

}  // namespace

class TwinGcTest : public GcTest {
 protected:
  program_state watcher{};
  b_cset mask{};

  void SetUp() override {
    GcTest::SetUp();
    watch();
  }
  // The program reports the twins' codes to a watcher that collects.
  void watch() {
    mask.title = T_Cset;
    for (int c : {E_File, E_Selem, E_Tvsubs, E_Tvtbl}) mask.member_bits[c >> 5] |= 1u << (c & 31);
    root_program->parent = &watcher;
    root_program->eventmask = mk_blk(D_Cset, reinterpret_cast<block *>(&mask));
    vm_seams.signal_monitor = collect_on_report;
    reports = 0;
  }
  void TearDown() override {
    vm_seams.signal_monitor = nullptr;
    root_program->parent = nullptr;
    root_program->eventmask = nulldesc;
    GcTest::TearDown();
  }
  // A string that the collection moves down over the garbage made before it.
  descrip moving_string(const char *s) {
    str("garbage");
    return str(s);
  }
  bool at_start(const descrip &d) { return str_loc(d) == strs()->start; }
};

TEST_F(TwinGcTest, DescriptorArgumentsFollowTheCollection) {
  descrip s = moving_string("name");
  b_fileblk *f = ev_new_file(nullptr, 0, &s);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(text(f->open_name), "name");
  EXPECT_TRUE(at_start(f->open_name));

  restart(100000, 100000);
  watch();
  s = moving_string("member");
  b_setelem *e = ev_new_setelem(&s, 7);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(text(e->set_member), "member");
  EXPECT_TRUE(at_start(e->set_member));
  EXPECT_EQ(e->hash, 7);

  restart(100000, 100000);
  watch();
  s = moving_string("subject");
  b_sstv *v = ev_new_tvsubs(3, 2, &s);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(text(v->strvar), "subject");
  EXPECT_TRUE(at_start(v->strvar));
  EXPECT_EQ(v->sublen, 3);
  EXPECT_EQ(v->subpos, 2);
  EXPECT_EQ(reports, 1);
}

TEST_F(TwinGcTest, TableAndKeyFollowTheCollection) {
  for (int i = 0; i < 4; i++) new_cset();  // garbage below the table
  tended<2> t;  // (until the twin has them: the stress build collects at each allocation)
  t[0] = mk_blk(D_Table, new_settable(T_Table));
  t[1] = moving_string("key");
  descrip table = t[0], key = t[1];
  b_tetv *tv = ev_new_tvtbl(&table, &key, 99);
  ASSERT_NE(tv, nullptr);
  EXPECT_EQ(reinterpret_cast<char *>(tv->tv_table), blks()->start) << "the moved table";
  EXPECT_EQ(tv->tv_table->table.title, T_Table);
  EXPECT_EQ(text(tv->entry_key), "key");
  EXPECT_TRUE(at_start(tv->entry_key));
  EXPECT_EQ(tv->hash, 99);
  EXPECT_EQ(reports, 1);
}
