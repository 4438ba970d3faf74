// The event-reporting twins of the allocators, the reservation, the
// conversions and dereferencing.
#include <vector>

#include "tests/unit/vm/values/vmfixture.h"
#include "vm/values/cnv.h"
#include "vm/values/deref.h"
#include "vm/values/events.h"
#include "vm/values/seams.h"

namespace {
// Holds a copy of the event value, because the next event overwrites the one in the parent.
struct Seen {
  int code;
  descrip value;
};
std::vector<Seen> seen;
// The hook receives nothing but the code, so it finds the value through this pointer, which must
// be set before the first event.
program_state *watched_parent;
void record_event(int code) { seen.push_back({code, watched_parent->eventval}); }
// Returning 0 refuses the event.
int reject_all(program_state *, int, dptr) { return 0; }
std::vector<int> variable_events;
void record_variable(dptr, int code) { variable_events.push_back(code); }
}  // namespace

// Makes the fixture's own parent the monitor of the root program. A test picks codes with watch,
// calls an ev_ function and compares what record_event gathered in seen.
class EventTest : public VmTest {
 protected:
  program_state parent{};
  // Lives in the fixture rather than in a block region, so a collection does not move it. It needs
  // its title because eventmask refers to it as a block.
  b_cset mask{};

  void SetUp() override {
    VmTest::SetUp();
    mask.title = T_Cset;
    root_program->parent = &parent;
    watched_parent = &parent;
    vm_seams.signal_monitor = record_event;
    seen.clear();
  }
  void TearDown() override {
    // The hooks and the parent link are dropped before the base tear-down, so that nothing done
    // there reaches the recorder or the fixture's parent.
    vm_seams.signal_monitor = nullptr;
    vm_seams.ev_valuefilter = nullptr;
    vm_seams.ev_variable = nullptr;
    root_program->parent = nullptr;
    VmTest::TearDown();
  }
  void watch(std::initializer_list<int> codes) {
    // Code c is bit c & 31 of word c >> 5, so 101 is bit 5 of word 3. Bits are added, so repeated
    // calls widen the mask.
    for (int c : codes) mask.member_bits[c >> 5] |= 1u << (c & 31);
    root_program->eventmask = mk_blk(D_Cset, reinterpret_cast<block *>(&mask));
  }
  std::vector<int> codes() {
    std::vector<int> c;
    for (auto &s : seen) c.push_back(s.code);
    return c;
  }
};

TEST_F(EventTest, AllocationsReportTheirSizes) {
  // 104 is watched as well, though none of these calls is expected to report it.
  watch({101, 107, 109, 115, 104});
  ASSERT_NE(ev_new_cset(), nullptr);
  ASSERT_NE(ev_new_list(0, 3), nullptr);
  ASSERT_NE(ev_new_string("abc", 3), nullptr);
  ASSERT_NE(ev_new_tblelem(), nullptr);  // 111 is not asked for
  ASSERT_EQ(codes(), (std::vector<int>{101, 107, 109, 115}));
  // The values are sizes in bytes. One list gives two events, 107 for its 96-byte header and 109
  // for the element block, before the string reports its 3 characters.
  EXPECT_EQ(seen[0].value.vword.integr, 48);
  EXPECT_EQ(seen[1].value.vword.integr, 96);
  EXPECT_EQ(seen[2].value.vword.integr, static_cast<word>(listelem_size(3)));
  EXPECT_EQ(seen[3].value.vword.integr, 3);
  evvariable_count = 1;
  ASSERT_NE(ev_new_string("abc", 3), nullptr);
  evvariable_count = 0;
  EXPECT_EQ(seen.size(), 4u) << "no string event while a variable name is being built";
}

TEST_F(EventTest, NewRegionIsReported) {
  stop_vm();
  start_vm(10000, 10000);
  // The restart set up a new root program, so the parent has to be linked again.
  root_program->parent = &parent;
  watch({242});
  // The ordinary new_cset reaches the reporting twin through this table entry. The full region
  // then forces a reservation, and the value is 20000, twice the 10000 given at the start.
  root_program->routines.region_reserve = ev_region_reserve;
  blks()->avail = blks()->limit;
  ASSERT_NE(new_cset(), nullptr);
  ASSERT_EQ(codes(), (std::vector<int>{242}));
  EXPECT_EQ(seen[0].value.vword.integr, 20000);
}

TEST_F(EventTest, ValueMaskFiltersTheSignal) {
  watch({101});
  root_program->valuemask = mk_int(0);  // any non-null mask, judged by the filter
  vm_seams.ev_valuefilter = reject_all;
  // The value is stored before the filter is asked, so a refused event still leaves 48 in the
  // parent.
  ASSERT_NE(ev_new_cset(), nullptr);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(parent.eventval.vword.integr, 48) << "the value is stored all the same";
}

TEST_F(EventTest, Conversions) {
  watch({73, 74, 75, 78, 81});
  // A conversion reports 73 with the source, then 75 with a descriptor of the target type, then
  // its outcome: 81 with the result, 78 when the source already has the type, or 74 with the
  // source on failure.
  descrip s = str("12"), out;
  ASSERT_EQ(ev_cnv_int(&s, &out), 1);
  ASSERT_EQ(codes(), (std::vector<int>{73, 75, 81}));
  EXPECT_EQ(text(seen[0].value), "12");
  EXPECT_EQ(seen[1].value.dword, D_Integer);
  EXPECT_EQ(seen[2].value.vword.integr, 12);

  seen.clear();
  descrip five = mk_int(5);
  ASSERT_EQ(ev_cnv_int(&five, &out), 1);
  EXPECT_EQ(codes(), (std::vector<int>{73, 75, 78}));

  seen.clear();
  ASSERT_EQ(ev_cnv_str(&five, &out), 1);
  EXPECT_EQ(codes(), (std::vector<int>{73, 75})) << "no event after a string conversion";
  seen.clear();
  ASSERT_EQ(ev_cnv_str(&s, &out), 1);
  EXPECT_EQ(codes(), (std::vector<int>{73, 75, 78}));

  seen.clear();
  descrip r = mk_real(2.5);
  ASSERT_EQ(ev_cnv_real(&r, &out), 1);
  EXPECT_EQ(codes(), (std::vector<int>{73, 75, 81})) << "a real source is reported as converted";

  seen.clear();
  descrip bad = str("x");
  ASSERT_EQ(ev_cnv_int(&bad, &out), 0);
  EXPECT_EQ(codes(), (std::vector<int>{73, 75, 74}));
  EXPECT_EQ(text(seen[2].value), "x");

  seen.clear();
  // The caller provides the space for the temporary cset.
  b_cset buf;
  ASSERT_EQ(ev_cnv_tcset(&buf, &s, &out), 1);
  EXPECT_EQ(codes(), (std::vector<int>{73, 75, 81}));
  EXPECT_EQ(seen[1].value.dword, D_Cset);
  EXPECT_EQ(seen[1].value.vword.bptr, nullptr) << "the target descriptor has no block";

  seen.clear();
  // The parent is still linked; a null mask alone is enough to silence the events.
  root_program->eventmask = nulldesc;
  ASSERT_EQ(ev_cnv_int(&s, &out), 1);
  EXPECT_TRUE(seen.empty()) << "an unmonitored program reports nothing";
}

TEST_F(EventTest, VariableAccess) {
  vm_seams.ev_variable = record_variable;
  variable_events.clear();
  descrip cell = mk_int(3), out;
  descrip var = mk_var(&cell);
  ev_deref(&var, &out);
  EXPECT_TRUE(variable_events.empty()) << "243 not asked for";
  watch({243});
  ev_deref(&var, &out);
  EXPECT_EQ(out.vword.integr, 3);
  EXPECT_EQ(variable_events, (std::vector<int>{243}));
  descrip plain = mk_int(4);
  ev_deref(&plain, &out);
  EXPECT_EQ(variable_events.size(), 1u) << "a value is no variable access";
}
