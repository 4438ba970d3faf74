// The mutex table, the running count and the stop-the-world protocol, with
// real threads standing in for interpreter threads: each test thread has a
// thread state of its own whose co-expression carries a serial number, and
// answers stop requests where the interpreter would (its loop top).
//
// Tests that switch threads on, or need the tables fresh, run in a child
// process of their own (death-test style "threadsafe" re-runs the binary).
#include <gtest/gtest.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "linker/link.h"
#include "support/toolopts.h"
#include "vm/interp/vmmain.h"
#include "vm/services/coexpr.h"
#include "vm/services/threads.h"
#include "vm/values/region.h"
#include "vm/values/seams.h"

namespace {

using namespace std::chrono_literals;

// A stand-in for an interpreter thread: its own state and co-expression.
struct fake_thread {
  b_coexpr ce{};
  threadstate ts{};
  explicit fake_thread(word serial) {
    ce.title = T_Coexpr;
    ce.serial_no = serial;
    ts.c = &ce;
  }
  void install() { curtstate = &ts; }
};

// Threaded mode in this process, with the main test thread as serial 1 and
// out of the running count (it only watches and joins).
void threaded_process() {
  init_threads();
  static fake_thread main_thread(1);
  global_curtstate = &main_thread.ts;
  threads_switch_on();
  leave_running();
}

// Starts fn on a new thread counted as running, as spawn() does.
std::thread start_counted(word serial, std::function<void()> fn) {
  running_threads.fetch_add(1);
  return std::thread([serial, fn] {
    fake_thread me(serial);
    me.install();
    fn();
    leave_running();
  });
}

// A mutator: runs until told to stop, answering stop requests at its "loop
// top"; counts the times it stood still.
struct mutator {
  std::atomic<bool> stop{false}, standing{false};
  std::atomic<int> stops{0};
  void run() {
    bool was_standing = false;
    while (!stop.load()) {
      if (gc_requested.load()) {
        standing.store(true);
        if (!was_standing) stops.fetch_add(1);
        was_standing = true;
        thread_control(TC_Answer);
        standing.store(false);
      } else {
        was_standing = false;
        std::this_thread::sleep_for(100us);
      }
    }
  }
};

void in_child(const std::function<void()> &body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

TEST(ThreadsTable, MutexNumberToChunkAndSlot) {
  struct {
    word n, chunk, slot;
  } cases[] = {{0, 0, 0},    {42, 0, 42},   {8191, 0, 8191},           {8192, 1, 0},
               {8193, 1, 1}, {16384, 2, 0}, {8192 * 8191 + 5, 8191, 5}};
  for (auto &c : cases) {
    EXPECT_EQ(mutex_chunk(c.n), c.chunk) << c.n;
    EXPECT_EQ(mutex_slot(c.n), c.slot) << c.n;
  }
}

// Fresh tables: the runtime's 43 mutexes, then program mutexes from 43 up;
// the table grows a chunk when the first one is full, and every mutex
// (8192, the first of the second chunk, included) is a mutex of its own.
TEST(ThreadsTable, GetMutexCountsFrom43AndGrowsByChunks) {
  in_child([] {
    init_threads();
    ASSERT_EQ(mutex_count(), NumVmMutexes);
    EXPECT_EQ(mutex_of(NumVmMutexes), nullptr);
    word prev = -1;
    for (int i = 0; i < 8200; i++) {
      word n = get_mutex(nullptr);
      EXPECT_EQ(n, prev < 0 ? 43 : prev + 1);
      prev = n;
    }
    EXPECT_EQ(mutex_count(), 43 + 8200);
    pthread_mutex_t *a = mutex_of(8191), *b = mutex_of(8192), *c = mutex_of(8193);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    // Program mutexes are recursive: the holder may lock again.
    EXPECT_EQ(pthread_mutex_lock(b), 0);
    EXPECT_EQ(pthread_mutex_trylock(b), 0);
    EXPECT_EQ(pthread_mutex_unlock(b), 0);
    EXPECT_EQ(pthread_mutex_unlock(b), 0);
    EXPECT_EQ(mutex_of(-1), nullptr);
    EXPECT_EQ(mutex_of(mutex_count()), nullptr);
  });
}

// Condition variables: indices from 0, each bound to its mutex (a new one for
// a negative number); the table doubles past 10240 and keeps every entry.
TEST(ThreadsTable, ConditionVariablesBindMutexesAndGrow) {
  in_child([] {
    init_threads();
    word m = get_mutex(nullptr);
    EXPECT_EQ(get_cv(m), 0);
    EXPECT_EQ(cv_mutex(0), m);
    word k = get_cv(-1);
    EXPECT_EQ(k, 1);
    EXPECT_EQ(cv_mutex(1), m + 1);
    for (int i = 2; i < 10300; i++) ASSERT_EQ(get_cv(m), i);
    EXPECT_EQ(cv_count(), 10300);
    EXPECT_EQ(cv_mutex(1), m + 1);
    EXPECT_EQ(cv_mutex(10299), m);
    EXPECT_EQ(cv_of(10300), nullptr);
    EXPECT_EQ(cv_mutex(10300), -1);
    // A timed wait on the monotonic clock times out.
    pthread_mutex_t *mx = mutex_of(m);
    pthread_mutex_lock(mx);
    struct timespec d = deadline_after_ms(20);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cv_wait(cv_of(10299), mx, &d), ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 15ms);
    pthread_mutex_unlock(mx);
  });
}

// While threads are not in use, no lock operation reaches the library and a
// stop of the world is nothing at all.
TEST(ThreadsTable, UnthreadedOperationsTakeNoLock) {
  in_child([] {
    init_threads();
    uint64_t before = mutex_op_count.load();
    mutex_lock(MtxGate);
    EXPECT_EQ(mutex_trylock(MtxGate), 0);
    mutex_unlock(MtxGate);
    leave_running();
    rejoin_running();
    thread_control(TC_Stop);
    EXPECT_EQ(gc_requested.load(), 0);
    thread_control(TC_Restart);
    word n = get_mutex(nullptr);
    get_cv(n);
    EXPECT_EQ(mutex_op_count.load(), before);
    EXPECT_EQ(running_threads.load(), 1);
    // Threaded: the same calls are real.
    threads_switch_on();
    mutex_lock(n);
    mutex_unlock(n);
    EXPECT_EQ(mutex_op_count.load(), before + 2);
  });
}

// A nested stop by the thread that holds the world returns at once, and
// its restart does not restart the world under the outer holder.
TEST(ThreadsStop, NestedRequestByTheOwnerReturnsAtOnce) {
  in_child([] {
    threaded_process();
    mutator m;
    std::thread mt = start_counted(7, [&] { m.run(); });
    std::thread owner = start_counted(8, [&] {
      thread_control(TC_Stop);
      EXPECT_EQ(gc_owner.load(), 8);
      thread_control(TC_Stop);  // nested: would wait for itself if it were not
      thread_control(TC_Restart);
      EXPECT_EQ(gc_requested.load(), 1);
      std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(m.standing.load());
      thread_control(TC_Restart);
      EXPECT_EQ(gc_owner.load(), 0);
    });
    owner.join();
    while (m.standing.load()) std::this_thread::sleep_for(100us);
    EXPECT_EQ(gc_requested.load(), 0);
    m.stop = true;
    mt.join();
    EXPECT_EQ(running_threads.load(), 0);
  });
}

// Two threads that ask for a stop at once collect one after the other, and
// the world stays stopped from the first collection to the end of the second.
TEST(ThreadsStop, TwoCollectorsOneAfterTheOther) {
  in_child([] {
    threaded_process();
    mutator m;
    std::atomic<int> inside{0}, done{0};
    std::atomic<bool> go{false};
    std::thread mt = start_counted(7, [&] { m.run(); });
    auto collector = [&] {
      while (!go.load()) std::this_thread::yield();
      thread_control(TC_Stop);
      EXPECT_EQ(inside.fetch_add(1), 0);  // never two at once
      EXPECT_EQ(gc_requested.load(), 1);
      EXPECT_TRUE(m.standing.load());
      std::this_thread::sleep_for(20ms);
      inside.fetch_sub(1);
      done.fetch_add(1);
      thread_control(TC_Restart);
    };
    std::thread c1 = start_counted(8, collector), c2 = start_counted(9, collector);
    go = true;
    c1.join();
    c2.join();
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(m.stops.load(), 1);  // one stop, handed from collector to collector
    m.stop = true;
    mt.join();
    EXPECT_EQ(gc_requested.load(), 0);
  });
}

// A thread blocked in a bracket does not delay a stop; when its call ends
// during the collection it waits for the collection's end before it goes on.
TEST(ThreadsStop, BlockedThreadDoesNotDelayAStop) {
  in_child([] {
    threaded_process();
    sem_t wake;
    sem_init(&wake, 0, 0);
    std::atomic<bool> entered{false}, back{false};
    std::thread blocked = start_counted(7, [&] {
      leave_running();
      entered = true;
      sem_wait(&wake);  // "a read that takes as long as it takes"
      rejoin_running();
      back = true;
    });
    while (!entered.load()) std::this_thread::sleep_for(100us);
    std::thread collector = start_counted(8, [&] {
      auto t0 = std::chrono::steady_clock::now();
      thread_control(TC_Stop);
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
      sem_post(&wake);
      std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(back.load());  // still waiting at the gate
      thread_control(TC_Restart);
    });
    collector.join();
    blocked.join();
    EXPECT_TRUE(back.load());
  });
}

// A thread that hands control to a co-expression of another thread waits in
// sem_handover out of the running count: a stop requested meanwhile
// proceeds; when control comes back during the collection, the thread waits
// at the gate for the collection's end before it goes on.
TEST(ThreadsStop, HandOverWaitDoesNotDelayAStop) {
  in_child([] {
    threaded_process();
    b_coexpr from{}, to{};
    from.title = to.title = T_Coexpr;
    make_sem(&from);
    make_sem(&to);
    from.state = to.state = 1;
    std::atomic<bool> back{false};
    std::thread handing = start_counted(7, [&] {
      sem_handover(&from, &to);  // posts to's semaphore, waits on from's
      back = true;
    });
    sem_wait(&to.semaphore);  // the hand-over has begun
    std::thread collector = start_counted(8, [&] {
      thread_control(TC_Stop);
      EXPECT_EQ(gc_requested.load(), 1);
      EXPECT_EQ(gc_owner.load(), 8);
      sem_post(&from.semaphore);  // control comes back during the collection
      std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(back.load());  // still waiting at the gate
      thread_control(TC_Restart);
    });
    collector.join();
    handing.join();
    EXPECT_TRUE(back.load());
    EXPECT_EQ(gc_requested.load(), 0);
    sem_destroy(&from.semaphore);
    sem_destroy(&to.semaphore);
  });
}

// A thread waiting for a busy mutex is out of the count: a stop proceeds.
TEST(ThreadsStop, ThreadWaitingForAMutexDoesNotDelayAStop) {
  in_child([] {
    threaded_process();
    word n = get_mutex(nullptr);
    std::atomic<bool> holding{false}, got{false};
    std::atomic<bool> release{false};
    std::thread holder = start_counted(7, [&] {
      mutex_lock(n);
      holding = true;
      while (!release.load()) std::this_thread::sleep_for(100us);
      mutex_unlock(n);
    });
    while (!holding.load()) std::this_thread::sleep_for(100us);
    // The holder is counted: it must be answering for a stop to succeed, so
    // it parks in a bracket (leaves the count) while waiting to release.
    std::thread waiter = start_counted(8, [&] {
      mutex_lock(n);
      got = true;
      mutex_unlock(n);
    });
    std::this_thread::sleep_for(5ms);
    std::thread collector = start_counted(9, [&] {
      // Only the holder still counts; let it go out through a bracket.
      release = true;
      thread_control(TC_Stop);
      thread_control(TC_Restart);
    });
    collector.join();
    holder.join();
    waiter.join();
    EXPECT_TRUE(got.load());
  });
}

// Exit stops the world: counted threads end at their next answer; a thread
// in a blocking call is not waited for and, when its call ends, never runs
// VM code again.
TEST(ThreadsStop, ExitWaitsOnlyForCountedThreads) {
  in_child([] {
    threaded_process();
    sem_t wake;
    sem_init(&wake, 0, 0);
    std::atomic<bool> entered{false}, ran_after{false};
    mutator m;
    std::thread mt = start_counted(7, [&] { m.run(); });
    std::thread blocked = start_counted(8, [&] {
      leave_running();
      entered = true;
      sem_wait(&wake);
      rejoin_running();
      ran_after = true;
    });
    while (!entered.load()) std::this_thread::sleep_for(100us);
    rejoin_running();  // the exiting thread is counted
    thread_control(TC_Exit);
    EXPECT_EQ(std::atomic_ref<int32_t>(world_state).load(), 4);
    EXPECT_LE(running_threads.load(), 1);
    EXPECT_EQ(gc_owner.load(), 1);
    sem_post(&wake);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran_after.load());
    mt.detach();
    blocked.detach();
  });
}

// A thread whose block region is less than 9% free takes part in the
// collection (a reservation for its free space + 100 bytes) instead of
// waiting; when that reservation gets room without a stop of its own, the
// thread still stands still until the collection it answered is over. A
// reservation that fails is reported and the thread carries on.
namespace {
std::atomic<word> reserved_for{0};
char reserve_room[256];
char *fake_reserve_ok(int kind, word n) {
  if (kind == Blocks) reserved_for = n;
  return reserve_room;
}
char *fake_reserve_fails(int, word n) {
  reserved_for = n;
  return nullptr;
}
void low_region_answer(char *(*reserve)(int, word)) {
  threaded_process();
  cur_program->routines.region_reserve = reserve;
  std::vector<char> area(10000);
  heap_region r{};
  r.capacity = area.size();
  r.start = area.data();
  r.limit = r.start + r.capacity;
  r.avail = r.limit - 800;  // 8% free
  std::atomic<bool> stop{false}, returned_early{false};
  std::thread m = start_counted(7, [&] {
    curtstate->blk_region = &r;
    while (!stop.load()) {
      if (gc_requested.load()) {
        thread_control(TC_Answer);
        if (gc_requested.load()) {
          // Back while the stop is still on: step out of the way so that
          // the collector is not held up, and remember the fault.
          returned_early = true;
          leave_running();
          while (gc_requested.load()) std::this_thread::sleep_for(100us);
          rejoin_running();
        }
      }
      std::this_thread::sleep_for(100us);
    }
  });
  std::thread c = start_counted(8, [&] {
    thread_control(TC_Stop);
    std::this_thread::sleep_for(5ms);
    thread_control(TC_Restart);
  });
  c.join();
  stop = true;
  m.join();
  EXPECT_EQ(reserved_for.load(), 900);
  EXPECT_FALSE(returned_early.load());
}
}  // namespace

TEST(ThreadsStop, LowBlockRegionTakesPartInTheCollection) {
  in_child([] { low_region_answer(fake_reserve_ok); });
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        low_region_answer(fake_reserve_fails);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "^ Disaster! in thread_control\\. \n$");
}

// The reports of failed thread-library calls: the two that return, and two
// that end the program.
TEST(ThreadsErrors, Reports) {
  struct {
    int err, kind;
    const char *tag, *out;
  } returning[] = {
      {EBUSY, 5, "x", "\nDestroy mutex error-x:"},
      {EINVAL, 5, nullptr, "\nDestroy mutex error-: pthread function error!\n "},
      {EBUSY, 1, "t", "\nLock/Unlock mutex error-t: "},
  };
  for (auto &c : returning) {
    ::testing::internal::CaptureStderr();
    thread_error(c.err, c.kind, c.tag);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.out) << c.kind;
  }
  EXPECT_EXIT(
      thread_error(EAGAIN, 11, "spawn()"), ::testing::ExitedWithCode(1),
      "\nThread create error-spawn\\(\\):Insufficient resources to create another thread, or a "
      "system imposed limit on the number of threads was encountered.\n" +
          std::string(strerror(EAGAIN)) + "\nSystem error");
  EXPECT_EXIT(thread_error(ENOMEM, 99, "f"), ::testing::ExitedWithCode(1),
              "\npthread function error-f !\n" + std::string(strerror(ENOMEM)));
}

// Thread states: attach puts a state right after roottstate in the circle;
// detach takes it out and moves its totals to the finished threads' totals.
TEST(ThreadsStates, AttachAndDetach) {
  threadstate a{}, b{};
  b_coexpr ca{};
  uword s0 = root_program->dead_strtotal, b0 = root_program->dead_blktotal;
  tstate_attach(&a, &ca);
  tstate_attach(&b, nullptr);
  EXPECT_EQ(ca.tstate, &a);
  EXPECT_EQ(a.c, &ca);
  EXPECT_EQ(b.c, nullptr);
  EXPECT_EQ(roottstate.next, &b);
  EXPECT_EQ(b.next, &a);
  EXPECT_EQ(a.next, &roottstate);
  EXPECT_EQ(a.prev, &b);
  EXPECT_EQ(b.prev, nullptr);
  a.strtotal = 100;
  a.blktotal = 200;
  tstate_detach(&a);
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(a.prev, nullptr);
  EXPECT_EQ(a.strtotal, 0u);
  EXPECT_EQ(root_program->dead_strtotal, s0 + 100);
  EXPECT_EQ(root_program->dead_blktotal, b0 + 200);
  EXPECT_EQ(roottstate.next, &b);
  EXPECT_EQ(b.next, &roottstate);
  tstate_detach(&b);
  EXPECT_TRUE(roottstate.next == nullptr || roottstate.next == &roottstate);
}

// The spare-region rule: among spares large enough, the first with a
// quarter of the size free; else the one with the most free space (the
// earliest on ties); none large enough: null.
TEST(ThreadsRegions, SpareChoice) {
  struct spare {
    uword capacity;
    word used;
  };
  struct {
    std::vector<spare> spares;
    word size;
    int want;  // index taken, -1 none
  } cases[] = {
      {{{4000, 0}, {10000, 9000}, {10000, 7000}}, 8000, 2},       // free 3000 >= 2000
      {{{10000, 9500}, {10000, 9000}, {12000, 11000}}, 8000, 1},  // most free, earliest on ties
      {{{4000, 0}, {7000, 0}}, 8000, -1},
      {{{8000, 6000}, {20000, 0}}, 8000, 0},  // exactly a quarter free qualifies
  };
  program_state *p = cur_program;
  heap_region *saved = p->blk_spare;
  for (auto &c : cases) {
    std::vector<heap_region> rs(c.spares.size());
    std::vector<char> area(100000);
    p->blk_spare = nullptr;
    for (size_t i = rs.size(); i-- > 0;) {
      heap_region &r = rs[i];
      r = heap_region{};
      r.capacity = c.spares[i].capacity;
      r.start = area.data();
      r.limit = r.start + r.capacity;
      r.avail = r.start + c.spares[i].used;
      region_push_spare(p, Blocks, &r);
    }
    heap_region *got = thread_region_new(c.size, Blocks);
    if (c.want < 0) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_EQ(got, &rs[c.want]);
    EXPECT_EQ(got->spare_next, nullptr);
    EXPECT_EQ(got->spare_prev, nullptr);
    int left = 0;
    for (heap_region *r = p->blk_spare; r; r = r->spare_next) {
      EXPECT_NE(r, got);
      left++;
    }
    EXPECT_EQ(left, static_cast<int>(rs.size()) - 1);
  }
  p->blk_spare = saved;
}

namespace {

struct scratch {
  std::string dir;
  scratch() {
    char t[] = "/tmp/threadstest.XXXXXX";
    if (mkdtemp(t)) dir = t;
  }
  ~scratch() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {}
  }
};

// Translates and links a program; answers the image's path ("" on failure).
std::string build_program(const scratch &s, const char *name, const char *text) {
  std::string src = s.dir + "/" + name + ".trk", u = s.dir + "/" + name + ".u",
              q = s.dir + "/" + name + ".q";
  FILE *f = fopen(src.c_str(), "wb");
  if (!f) return "";
  fputs(text, f);
  fclose(f);
  std::string cmd = "cd '" + s.dir + "' && '" VELMAR_BIN_DIR "/tarkt' -s -c " + name + ".trk";
  if (system(cmd.c_str()) != 0) return "";
  static char vm[] = "velmarkx";
  support::tarkxloc = vm;
  char *list[] = {u.data(), nullptr};
  if (linker::ilink(list, q.c_str()) != 0) return "";
  return q;
}

void report_lock_ops() {
  fprintf(stderr, "lock operations: %llu\n", (unsigned long long)mutex_op_count.load());
}
void report_running() { fprintf(stderr, "running at exit: %d\n", running_threads.load()); }

[[noreturn]] void run_in_process(const std::string &image, void (*hook)() = report_lock_ops) {
  vm_seams.exit_hook = hook;
  static char argv0[] = "velmarkx";
  std::string img = image;
  char *argv[] = {argv0, img.data(), nullptr};
  vm_main(2, argv);
}

}  // namespace

// A program that never uses threads runs without one lock operation, with
// collections and structures at work; one that makes a mutex takes locks.
TEST(ThreadsProgram, UnthreadedProgramTakesNoLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  scratch s;
  std::string plain =
      build_program(s, "plain",
                    "procedure main()\n"
                    "  t := table(); L := []; s := \"\"\n"
                    "  every i := 1 to 3000 do {\n"
                    "    s := s || \"ab\"; t[i] := s[1:i % 50 + 1]; put(L, [i, s])\n"
                    "  }\n"
                    "  collect()\n"
                    "  write(*t, \" \", *L)\n"
                    "end\n");
  ASSERT_NE(plain, "");
  EXPECT_EXIT(run_in_process(plain), ::testing::ExitedWithCode(0), "^lock operations: 0\n$");
  std::string locking = build_program(s, "locking",
                                      "procedure main()\n"
                                      "  m := mutex(); lock(m); unlock(m)\n"
                                      "  write(\"done\")\n"
                                      "end\n");
  ASSERT_NE(locking, "");
  EXPECT_EXIT(run_in_process(locking), ::testing::ExitedWithCode(0),
              "^lock operations: [1-9][0-9]*\n$");
}

// Every thread that a program starts and waits for is counted in and out
// exactly once: at the end only the exiting thread is counted, whether the
// threads ended by returning, by failing, or after waiting on a mutex and a
// condition variable.
TEST(ThreadsProgram, RunningCountBalancesAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  scratch s;
  std::string image =
      build_program(s, "balance",
                    "global m, c, n\n"
                    "procedure fails()\n  fail\nend\n"
                    "procedure returns()\n  return 1\nend\n"
                    "procedure waits()\n"
                    "  lock(m); n +:= 1; wait(c); unlock(m)\n"
                    "end\n"
                    "procedure main()\n"
                    "  m := mutex(); c := condvar(m); n := 0\n"
                    "  L := []\n"
                    "  every 1 to 3 do put(L, spawn(create fails()), spawn(create returns()))\n"
                    "  w := spawn(create waits())\n"
                    "  until (lock(m), k := n, unlock(m), k = 1)\n"
                    "  lock(m); signal(c); unlock(m)\n"
                    "  every wait(!L | w)\n"
                    "  collect()\n"
                    "end\n");
  ASSERT_NE(image, "");
  EXPECT_EXIT(run_in_process(image, report_running), ::testing::ExitedWithCode(0),
              "^running at exit: 1\n$");
}
