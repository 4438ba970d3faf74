// Regions and the collector with threads in use and real threads running:
// the spare lists and region chains stay consistent while several threads
// reserve, swap and add regions and collect (each with the world stopped),
// and values that one thread's collection moves are seen updated by the
// others through a shared list guarded by its own mutex.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/vm/values/gc/gcfixture.h"
#include "vm/values/mutexes.h"
#include "vm/values/seams.h"
#include "vm/values/struct.h"

namespace {

// One spawned thread as the thread layer makes it: a state on the thread
// list, a co-expression with an interpreter stack on the chain of all
// co-expressions, and two small regions of its own in the global chains.
struct worker {
  int id = 0;
  int rounds = 0;
  dptr mailbox = nullptr;  // a global holding the shared list
  int nworkers = 0;
  threadstate ts;
  b_coexpr *co = nullptr;
  std::vector<word> stack = std::vector<word>(64, 0);
  pthread_t tid{};
  pthread_barrier_t *start = nullptr;  // all workers begin together
  std::string failure;
  int seen_others = 0;  // strings of other workers read from the mailbox

  void setup(int n) {
    id = n;
    memset(&ts, 0, sizeof ts);
    reset_threadstate(&ts);
    co = static_cast<b_coexpr *>(calloc(1, sizeof(b_coexpr)));
    co->title = T_Coexpr;
    co->serial_no = 100 + n;
    co->flags = CoThread | CoOwnThread;
    co->program = root_program;
    co->refresh = co->waiters = co->inbox = co->outbox = nulldesc;
    stack[0] = static_cast<word>(D_Null);
    co->stack_base = stack.data();
    co->sp = stack.data() + 1;
    co->boundary = stack.data() + stack.size();
    co->tstate = &ts;
    co->next = coexpr_chain;
    coexpr_chain = co;
    ts.c = co;
    ts.k_current = mk_blk(D_Coexpr, reinterpret_cast<block *>(co));
    ts.str_region = linked_region(roottstate.str_region);
    ts.blk_region = linked_region(roottstate.blk_region);
  }

  // A region right after cur in the program's and the global chain.
  static heap_region *linked_region(heap_region *cur) {
    heap_region *r = region_malloc(6000, 6000);
    r->prog_prev = cur;
    r->prog_next = cur->prog_next;
    if (cur->prog_next) cur->prog_next->prog_prev = r;
    cur->prog_next = r;
    r->all_prev = cur;
    r->all_next = cur->all_next;
    if (cur->all_next) cur->all_next->all_prev = r;
    cur->all_next = r;
    return r;
  }

  bool fail(const std::string &why) {
    if (failure.empty()) failure = why;
    return false;
  }

  static std::string text_of(const descrip &d) { return std::string(str_loc(d), str_len(d)); }

  // One round: a new string and a list holding it (both kept), the old ones
  // checked first; then the string goes into this worker's slot of the
  // shared list and another worker's slot is read back and checked.
  bool round(int i, tended<3> &keep) {
    if (gc_requested.load()) thread_control(TC_Answer);  // the interpreter's loop top
    if (i > 0) {
      std::string was = "w" + std::to_string(id) + "-" + std::to_string(i - 1);
      if (text_of(keep[0]) != was) return fail("string lost: " + was);
      const b_listelem &e = keep[1].vword.bptr->list.first_blk->lelem;
      if (e.title != T_Listelem || text_of(e.slots[0]) != was) return fail("list lost: " + was);
    }
    std::string now = "w" + std::to_string(id) + "-" + std::to_string(i);
    // Garbage between the live values, so that collections move them.
    for (int g = 0; g < 3; g++)
      if (!new_string("garbage ...................................", 44) || !new_cset())
        return fail("no room");
    char *p = new_string(now.data(), static_cast<word>(now.size()));
    if (!p) return fail("no string room");
    keep[0] = mk_str(p, static_cast<word>(now.size()));
    b_listhdr *l = new_list_nulls(1, 1);
    if (!l) return fail("no block room");
    l->first_blk->lelem.slots[0] = keep[0];
    keep[1] = mk_blk(D_List, reinterpret_cast<block *>(l));
    // The shared list: one slot per worker, changed under its mutex.
    word m = struct_lock(mailbox);
    if (m < 0) return fail("the shared list has no mutex");
    b_listelem &slots = mailbox->vword.bptr->list.first_blk->lelem;
    slots.slots[id] = keep[0];
    keep[2] = slots.slots[(id + 1) % nworkers];
    struct_unlock(m);
    if (!is_null(keep[2])) {
      std::string other = text_of(keep[2]);
      std::string want = "w" + std::to_string((id + 1) % nworkers) + "-";
      if (other.compare(0, want.size(), want) != 0) return fail("foreign string changed: " + other);
      seen_others++;
    }
    return true;
  }

  static void *run(void *arg) {
    auto *w = static_cast<worker *>(arg);
    curtstate = &w->ts;
    leave_running();  // a blocking call, in the bracket
    pthread_barrier_wait(w->start);
    rejoin_running();
    {
      tended<3> keep;
      for (int i = 0; i < w->rounds; i++)
        if (!w->round(i, keep)) break;
    }
    running_threads.fetch_sub(1);  // the thread ends
    return nullptr;
  }
};

// Every region of a kind is either some thread's current region or on the
// program's spare list, exactly once, and the global chain is well linked.
void check_regions(heap_region *head, heap_region *spares,
                   const std::vector<heap_region *> &current, const char *kind) {
  std::set<heap_region *> chain;
  heap_region *prev = nullptr;
  for (heap_region *r = head; r; r = r->all_next) {
    EXPECT_EQ(r->all_prev, prev) << kind;
    EXPECT_TRUE(chain.insert(r).second) << kind << ": a region twice in the chain";
    prev = r;
  }
  std::set<heap_region *> seen;
  heap_region *sprev = nullptr;
  for (heap_region *s = spares; s; s = s->spare_next) {
    EXPECT_EQ(s->spare_prev, sprev) << kind;
    EXPECT_TRUE(seen.insert(s).second) << kind << ": a spare twice";
    sprev = s;
  }
  for (heap_region *c : current)
    EXPECT_TRUE(seen.insert(c).second) << kind << ": current and spare at once";
  EXPECT_EQ(seen, chain) << kind << ": regions lost or unknown";
}

class SharedThreadsTest : public GcTest {
 protected:
  vm_seam_table saved_seams;

  void SetUp() override {
    GcTest::SetUp();
    saved_seams = vm_seams;
    init_threads();
    vm_seams.thread_control = thread_control;
    threads_switch_on();
  }
  // After a restart of the fixture's machine (which points global_curtstate
  // at roottstate again): each thread finds its state in curtstate.
  void threaded() {
    global_curtstate = nullptr;
    curtstate = &roottstate;
  }
  void TearDown() override {
    std::atomic_ref<int>(threads_used).store(0);
    global_curtstate = &roottstate;
    curtstate = nullptr;
    vm_seams = saved_seams;
    roottstate.next = roottstate.prev = nullptr;
    GcTest::TearDown();
  }
};

}  // namespace

// Two and four threads allocate in small regions of their own, so that they
// keep reserving: swapping spares, collecting with the world stopped and
// adding regions, while the main thread waits outside the running count.
TEST_F(SharedThreadsTest, RegionsAndCollectionsStayConsistent) {
  for (int nworkers : {2, 4}) {
    restart(100000, 100000);
    threaded();
    ASSERT_EQ(running_threads.load(), 1);
    // The shared list, one slot per worker, with a mutex of its own.
    b_listhdr *box = new_list_nulls(nworkers, static_cast<uword>(nworkers));
    globals[0] = mk_blk(D_List, reinterpret_cast<block *>(box));
    box->shared = 1;
    box->mutex_id = get_mutex(nullptr);
    std::vector<worker> ws(static_cast<size_t>(nworkers));
    for (int i = 0; i < nworkers; i++) {
      ws[i].setup(i);
      ws[i].rounds = 2000 / GcScale;
      ws[i].mailbox = &globals[0];
      ws[i].nworkers = nworkers;
    }
    // On the thread list, circular through roottstate.
    roottstate.next = &ws[0].ts;
    for (int i = 0; i < nworkers; i++) {
      ws[i].ts.prev = i ? &ws[i - 1].ts : nullptr;
      ws[i].ts.next = i + 1 < nworkers ? &ws[i + 1].ts : &roottstate;
    }
    roottstate.prev = &ws[nworkers - 1].ts;
    word colls = root_program->colltot;
    pthread_barrier_t start;
    pthread_barrier_init(&start, nullptr, static_cast<unsigned>(nworkers));
    for (auto &w : ws) w.start = &start;

    for (auto &w : ws) {
      running_threads.fetch_add(1);  // as spawn counts a new thread
      ASSERT_EQ(pthread_create(&w.tid, nullptr, worker::run, &w), 0);
    }
    leave_running();
    for (auto &w : ws) pthread_join(w.tid, nullptr);
    rejoin_running();

    EXPECT_EQ(running_threads.load(), 1);
    EXPECT_GT(root_program->colltot, colls) << "the workers collected";
    pthread_barrier_destroy(&start);
    int seen = 0;
    for (auto &w : ws) {
      EXPECT_EQ(w.failure, "") << "worker " << w.id;
      seen += w.seen_others;
    }
    EXPECT_GT(seen, 0) << "the workers saw each other's strings";
    std::vector<heap_region *> strs{roottstate.str_region}, blks{roottstate.blk_region};
    for (auto &w : ws) {
      strs.push_back(w.ts.str_region);
      blks.push_back(w.ts.blk_region);
    }
    check_regions(all_str_regions, root_program->str_spare, strs, "strings");
    check_regions(all_blk_regions, root_program->blk_spare, blks, "blocks");
    // The mailbox's strings still read as their workers wrote them.
    const b_listelem &e = globals[0].vword.bptr->list.first_blk->lelem;
    for (int i = 0; i < nworkers; i++) {
      std::string s = worker::text_of(e.slots[i]);
      EXPECT_EQ(s, "w" + std::to_string(i) + "-" + std::to_string(ws[i].rounds - 1));
    }
    roottstate.next = roottstate.prev = nullptr;
    coexpr_chain = nullptr;
    for (auto &w : ws) free(w.co);
  }
}

// With threads in use the reservation steps take the spare-list and chain
// mutexes (and only then): a new region is linked after the program's last
// region and the full one goes on the spare list, from which a later
// reservation takes it back.
TEST_F(SharedThreadsTest, ReservationTakesTheRegionMutexes) {
  restart(6000, 6000);
  threaded();
  heap_region *first = blks();
  uint64_t ops = mutex_op_count.load();
  // A request larger than the region: a collection cannot help, so a new
  // region (twice the capacity) is added.
  char *p = region_reserve(Blocks, 7000);
  ASSERT_NE(p, nullptr);
  heap_region *second = blks();
  EXPECT_NE(second, first);
  EXPECT_EQ(first->all_next, second);
  EXPECT_EQ(second->all_prev, first);
  EXPECT_EQ(first->prog_next, second);
  EXPECT_EQ(root_program->blk_spare, first);
  EXPECT_GT(mutex_op_count.load(), ops) << "the spare and chain mutexes were taken";
  // The spare comes back when it has room and the current one has not.
  first->avail = first->start;
  second->avail = second->limit - 10;
  p = region_reserve(Blocks, 100);
  EXPECT_EQ(blks(), first);
  EXPECT_EQ(root_program->blk_spare, second);
  EXPECT_EQ(second->spare_next, nullptr);
  // With threads off again no mutex is touched.
  std::atomic_ref<int>(threads_used).store(0);
  global_curtstate = &roottstate;
  ops = mutex_op_count.load();
  first->avail = first->limit - 10;
  second->avail = second->start;
  EXPECT_NE(region_reserve(Blocks, 100), nullptr);
  EXPECT_EQ(blks(), second);
  EXPECT_EQ(mutex_op_count.load(), ops);
}
