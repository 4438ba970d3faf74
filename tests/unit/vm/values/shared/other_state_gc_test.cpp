// The collector with more than one thread state: the states on the thread
// list (circular through roottstate) are roots once each, their
// co-expressions' tend chains and stacks are walked, and references from
// another thread's regions into the collected regions are updated while the
// other regions' blocks stay where they are.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/vm/values/gc/gcfixture.h"

namespace {

// A second thread of interpretation as the thread layer sets one up: its
// own state on the thread list, its own string and block regions linked
// into the global chains, and a co-expression with an interpreter stack.
struct other_thread {
  threadstate ts;
  b_coexpr *co = nullptr;
  std::vector<word> stack;
  tend_desc *tend = nullptr;  // one record of `ntend` descriptors on co's chain

  explicit other_thread(int ntend) : stack(256, 0) {
    memset(&ts, 0, sizeof ts);
    reset_threadstate(&ts);
    co = static_cast<b_coexpr *>(calloc(1, sizeof(b_coexpr)));
    co->title = T_Coexpr;
    co->serial_no = 7;
    co->flags = CoThread | CoOwnThread;
    co->program = root_program;
    co->refresh = co->waiters = co->inbox = co->outbox = nulldesc;
    stack[0] = static_cast<word>(D_Null);
    co->stack_base = stack.data();
    co->sp = stack.data() + 1;
    co->boundary = stack.data() + stack.size();
    tend = static_cast<tend_desc *>(calloc(1, offsetof(tend_desc, d) + sizeof(descrip) * ntend));
    tend->num = ntend;
    for (int i = 0; i < ntend; i++) tend->d[i] = nulldesc;
    co->tend = tend;
    co->tstate = &ts;
    co->next = coexpr_chain;  // made by create: on the chain of all co-expressions
    coexpr_chain = co;
    ts.c = co;
    ts.k_current = mk_blk(D_Coexpr, reinterpret_cast<block *>(co));
    ts.str_region = own_region(all_str_regions);
    ts.blk_region = own_region(all_blk_regions);
  }
  ~other_thread() {
    free(tend);
    free(co);
  }

  // A region after the head of a global chain (the main thread's region).
  static heap_region *own_region(heap_region *head) {
    heap_region *r = region_malloc(20000, 20000);
    r->all_prev = head;
    r->all_next = head->all_next;
    if (head->all_next) head->all_next->all_prev = r;
    head->all_next = r;
    return r;
  }

  // Allocation as this thread does it: in its own regions.
  template <class F>
  auto as_me(F f) {
    threadstate *saved = global_curtstate;
    global_curtstate = &ts;
    auto r = f();
    global_curtstate = saved;
    return r;
  }
};

// Puts the states on the thread list in the thread layer's form: each new
// state right after roottstate, the first state's "previous" link null and
// the last state's "next" link back at roottstate.
void link_states(std::initializer_list<threadstate *> states) {
  roottstate.next = roottstate.prev = nullptr;
  threadstate *last = nullptr;
  for (threadstate *t : states) {
    t->prev = last;
    if (last)
      last->next = t;
    else
      roottstate.next = t;
    last = t;
  }
  if (last) {
    last->next = &roottstate;
    roottstate.prev = last;
  }
}

class OtherStateGcTest : public GcTest {
 protected:
  void TearDown() override {
    roottstate.next = roottstate.prev = nullptr;
    coexpr_chain = nullptr;
    GcTest::TearDown();
  }
  // Garbage in the collected regions, so that live data moves down.
  void garbage() {
    for (int i = 0; i < 20; i++) new_cset();
    for (int i = 0; i < 20; i++) str("garbage garbage garbage");
  }
};

b_cset *cset_marked(uint32_t m) {
  b_cset *c = new_cset();
  c->member_bits[0] = m;
  return c;
}
uint32_t mark_of(const descrip &d) { return d.vword.bptr->cset.member_bits[0]; }

}  // namespace

// The second thread's state descriptors, its co-expression's tend record and
// stack top, and a block in its own region all reach data in the collecting
// thread's regions: every one of them is updated, each exactly once (a
// qualifier relocated twice would show other characters), and the block in
// the other region stays where it is, its mark cleared.
TEST_F(OtherStateGcTest, ReferencesFromAnotherThreadFollowTheMovedData) {
  other_thread t2(3);
  link_states({&t2.ts});
  garbage();
  // Live data in the collecting (main) thread's regions.
  t2.ts.op_value = str("operand of thread two");
  t2.ts.eret_value = mk_blk(D_Cset, reinterpret_cast<block *>(cset_marked(11)));
  t2.ts.t_errorvalue = mk_blk(D_Cset, reinterpret_cast<block *>(cset_marked(12)));
  t2.ts.k_subject = str("subject of thread two");
  t2.ts.map_s2 = str("abc");
  t2.tend->d[0] = str("tended by thread two");
  t2.tend->d[1] = mk_blk(D_Cset, reinterpret_cast<block *>(cset_marked(13)));
  // The top of its stack: a list in the main region.
  t2.stack[1] = static_cast<word>(D_List);
  t2.stack[2] = reinterpret_cast<word>(new_list_nulls(1, 1));
  t2.co->sp = t2.stack.data() + 2;  // at the vword of the top descriptor
  {
    descrip c = mk_blk(D_Cset, reinterpret_cast<block *>(cset_marked(14)));
    reinterpret_cast<b_listhdr *>(t2.stack[2])->first_blk->lelem.slots[0] = c;
  }
  // A list made by thread two, in its own region (which the main thread's
  // collections never move), holding a main-region cset and a main-region
  // string; reached only through its tend record.
  b_listhdr *mine = t2.as_me([] { return new_list_nulls(2, 2); });
  ASSERT_TRUE(reinterpret_cast<char *>(mine) >= t2.ts.blk_region->start &&
              reinterpret_cast<char *>(mine) < t2.ts.blk_region->avail);
  t2.tend->d[2] = mk_blk(D_List, reinterpret_cast<block *>(mine));
  mine->first_blk->lelem.slots[0] = mk_blk(D_Cset, reinterpret_cast<block *>(cset_marked(15)));
  mine->first_blk->lelem.slots[1] = str("held in thread two's region");

  ASSERT_EQ(gc_collect(3), 1);

  EXPECT_EQ(text(t2.ts.op_value), "operand of thread two");
  EXPECT_EQ(text(t2.ts.k_subject), "subject of thread two");
  EXPECT_EQ(text(t2.ts.map_s2), "abc");
  EXPECT_EQ(text(t2.tend->d[0]), "tended by thread two");
  EXPECT_EQ(mark_of(t2.ts.eret_value), 11u);
  EXPECT_EQ(mark_of(t2.ts.t_errorvalue), 12u);
  EXPECT_EQ(mark_of(t2.tend->d[1]), 13u);
  auto *ntop = reinterpret_cast<b_listhdr *>(t2.stack[2]);
  EXPECT_LT(reinterpret_cast<char *>(ntop), blks()->avail) << "the stack's list was updated";
  EXPECT_EQ(ntop->title, T_List);
  EXPECT_EQ(mark_of(ntop->first_blk->lelem.slots[0]), 14u);
  // Thread two's own block did not move; what it holds did, and was updated.
  EXPECT_EQ(t2.tend->d[2].vword.bptr, reinterpret_cast<block *>(mine));
  EXPECT_EQ(mine->title, T_List) << "the mark in another region is cleared";
  EXPECT_EQ(mine->first_blk->lelem.title, T_Listelem);
  EXPECT_EQ(mark_of(mine->first_blk->lelem.slots[0]), 15u);
  EXPECT_EQ(text(mine->first_blk->lelem.slots[1]), "held in thread two's region");
  // Everything live moved down over the garbage.
  EXPECT_LT(blks()->avail - blks()->start, 20 * static_cast<long>(sizeof(b_cset)));
  EXPECT_EQ(t2.co->title, T_Coexpr);
}

// States on the list whatever their co-expression: a spawned thread's, one
// still being attached (no co-expression yet) and one whose co-expression is
// not marked as a thread. Each is marked once: one string in each would be
// relocated twice (and show other bytes) if a state were visited twice.
TEST_F(OtherStateGcTest, EveryListedStateIsMarkedOnce) {
  other_thread spawned(1), plain(1);
  plain.co->flags = 0;
  threadstate attaching;
  memset(&attaching, 0, sizeof attaching);
  reset_threadstate(&attaching);
  link_states({&spawned.ts, &attaching, &plain.ts});
  garbage();
  struct {
    threadstate *t;
    const char *s;
  } cases[] = {{&spawned.ts, "spawned"}, {&attaching, "attaching"}, {&plain.ts, "plain"}};
  for (auto &c : cases) {
    c.t->op_value = str(c.s);
    c.t->eret_value = str((std::string(c.s) + " result").c_str());
    c.t->map_s3 = str((std::string(c.s) + " map").c_str());
  }
  // The main state holds one too, and &current of the collecting thread is
  // reached through the main state as well as directly.
  roottstate.op_value = str("main operand");
  for (int round = 0; round < 2; round++) {
    garbage();
    ASSERT_EQ(gc_collect(2), 1);
    for (auto &c : cases) {
      EXPECT_EQ(text(c.t->op_value), c.s) << round;
      EXPECT_EQ(text(c.t->eret_value), std::string(c.s) + " result") << round;
      EXPECT_EQ(text(c.t->map_s3), std::string(c.s) + " map") << round;
    }
    EXPECT_EQ(text(roottstate.op_value), "main operand");
  }
  EXPECT_EQ(spawned.co->title, T_Coexpr);
  EXPECT_EQ(plain.co->title, T_Coexpr);
}

// A co-expression reached only as the running co-expression of a listed
// state (its &current not yet set) survives the sweep.
TEST_F(OtherStateGcTest, ARunningCoexprOfAListedStateSurvives) {
  other_thread t2(1);
  t2.ts.k_current = nulldesc;
  link_states({&t2.ts});
  t2.tend->d[0] = str("still here");
  ASSERT_EQ(gc_collect(1), 1);
  ASSERT_EQ(coexpr_chain, t2.co) << "swept although its thread runs it";
  EXPECT_EQ(text(t2.tend->d[0]), "still here");
}
