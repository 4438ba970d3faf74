// Message queues without threads: the shape of a new queue, the making of a
// co-expression's three queues, sends and receives across collections, the
// default limit of a plain list, and waits that nothing could ever end.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/unit/vm/values/gc/gcfixture.h"
#include "vm/services/queues.h"
#include "vm/services/threads.h"

namespace {

// Threads are set up but never switched on, so a wait here has no other thread that could end it.
class Queues : public GcTest {
 protected:
  void SetUp() override {
    init_threads();
    GcTest::SetUp();
  }
  // Callers fetch the header anew through the descriptor after a collection instead of keeping a
  // pointer to the block across it.
  static b_listhdr *hdr(const descrip &d) { return &d.vword.bptr->list; }
  // The monotonic clock keeps the measured waits unaffected by changes to the system time.
  static double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
  }
};

TEST_F(Queues, NewQueueIsAnEmptyListWithItsOwnLockAndTwoConditions) {
  tended<2> t;
  ASSERT_EQ(queue_new(&t[0], 7), RC_OK);
  ASSERT_EQ(queue_new(&t[1], 1024), RC_OK);
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(t[i].dword, D_List);
    b_listhdr *h = hdr(t[i]);
    EXPECT_EQ(h->elem_count, 0);
    EXPECT_EQ(h->shared, 1);
    // Numbers below NumVmMutexes belong to the runtime's own mutexes, so a queue's lock must lie
    // above them.
    EXPECT_GE(h->mutex_id, NumVmMutexes);
    EXPECT_LT(h->mutex_id, mutex_count());
    EXPECT_NE(h->put_cv, h->take_cv);
    // Both conditions must be bound to the queue's own mutex, since a waiter gives up that mutex
    // while it sleeps.
    EXPECT_EQ(cv_mutex(h->put_cv), h->mutex_id);
    EXPECT_EQ(cv_mutex(h->take_cv), h->mutex_id);
    EXPECT_EQ(h->put_waiting, 0);
    EXPECT_EQ(h->take_waiting, 0);
  }
  EXPECT_EQ(hdr(t[0])->capacity, 7);
  EXPECT_NE(hdr(t[0])->mutex_id, hdr(t[1])->mutex_id);
  // Queue serial numbers count down from -1, apart from those of lists.
  EXPECT_LT(hdr(t[0])->serial_no, 0);
  EXPECT_EQ(hdr(t[1])->serial_no, hdr(t[0])->serial_no - 1);
}

TEST_F(Queues, CoexpressionQueuesAreMadeOnceAndRemadeByInit) {
  ASSERT_EQ(coexpr_queues_ensure(co), RC_OK);
  ASSERT_EQ(co->waiters.dword, D_List);
  EXPECT_EQ(hdr(co->outbox)->capacity, QueueCapacity);
  EXPECT_EQ(hdr(co->inbox)->capacity, QueueCapacity);
  EXPECT_EQ(hdr(co->waiters)->capacity, WaiterCapacity);
  // Serial numbers tell whether a queue is still the same one, even if a collection moves its
  // block.
  word out = hdr(co->outbox)->serial_no, in = hdr(co->inbox)->serial_no;
  EXPECT_NE(out, in);
  gc_collect(Blocks);  // the queues are reached through the co-expression
  // A second ensure must keep the existing queues, whereas the init below replaces them and so
  // changes the serial number.
  ASSERT_EQ(coexpr_queues_ensure(co), RC_OK);
  EXPECT_EQ(hdr(co->outbox)->serial_no, out);
  EXPECT_EQ(hdr(co->inbox)->serial_no, in);
  ASSERT_EQ(coexpr_queues_init(co), RC_OK);
  EXPECT_NE(hdr(co->outbox)->serial_no, out);
  EXPECT_EQ(hdr(co->inbox)->elem_count, 0);
}

TEST_F(Queues, MessagesKeepTheirOrderAcrossCollections) {
  // With a GcScale of 1 this makes 3040 messages, with six collections while sending and four
  // while taking. The queue's limit is also n, so the last send fills it exactly.
  const int n = 3000 / GcScale + 40;
  tended<3> t;
  ASSERT_EQ(queue_new(&t[0], n), RC_OK);
  for (int i = 1; i <= n; i++) {
    t[1] = mk_int(i);
    word count = 0;
    ASSERT_EQ(queue_put(&t[0], &t[1], 0, nullptr, &count), A_Continue);
    ASSERT_EQ(count, i);
    if (i % 500 == 0) gc_collect(Blocks);
  }
  t[1] = mk_int(0);
  EXPECT_EQ(queue_put(&t[0], &t[1], 0, nullptr, nullptr), A_Resume) << "full at its capacity";
  EXPECT_EQ(queue_put(&t[0], &t[1], 1, nullptr, nullptr), A_Resume) << "nobody could make room";
  EXPECT_EQ(queue_count(&t[0]), n);
  for (int i = 1; i <= n; i++) {
    // Odd messages are taken with a time-out of 0 and even ones with -1; as a message is there,
    // both must succeed.
    ASSERT_EQ(queue_take(&t[0], &t[2], i % 2 ? 0 : -1, nullptr), A_Continue);
    ASSERT_EQ(t[2].vword.integr, i);
    if (i % 700 == 0) gc_collect(Blocks);
  }
  // The marker shows that a failed take leaves the result cell as it was.
  t[2] = mk_int(99);
  EXPECT_EQ(queue_take(&t[0], &t[2], 0, nullptr), A_Resume);
  EXPECT_EQ(t[2].vword.integr, 99);
}

TEST_F(Queues, PlainListTakesTheDefaultLimitAndArraysAreUnpacked) {
  tended<2> t;
  t[0] = mk_blk(D_List, reinterpret_cast<union block *>(new_list(0, 8)));
  t[1] = mk_int(5);
  word count = 0;
  ASSERT_EQ(queue_put(&t[0], &t[1], 0, nullptr, &count), A_Continue);
  EXPECT_EQ(count, 1);
  // The first send gives the list its limit; the 8 passed to new_list does not become the
  // capacity.
  EXPECT_EQ(hdr(t[0])->capacity, QueueCapacity);
  EXPECT_EQ(hdr(t[0])->shared, 0) << "no lock is given without threads";

  b_intarr *arr = new_intarray(2);
  arr->elems[0] = 10;
  arr->elems[1] = 11;
  t[0] = mk_blk(
      D_List, reinterpret_cast<union block *>(alclisthdr(2, reinterpret_cast<union block *>(arr))));
  // Taking 10 leaves 11, and sending 12 then makes the count 2, so both operations must work on a
  // list that began as an array.
  ASSERT_EQ(queue_take(&t[0], &t[1], 0, nullptr), A_Continue);
  EXPECT_EQ(t[1].vword.integr, 10);
  t[1] = mk_int(12);
  ASSERT_EQ(queue_put(&t[0], &t[1], 0, nullptr, &count), A_Continue);
  EXPECT_EQ(count, 2);
}

TEST_F(Queues, WaitsWithoutThreadsEndAtOnceOrAfterTheirTimeOut) {
  tended<2> t;
  ASSERT_EQ(queue_new(&t[0], 4), RC_OK);
  double start = now_ms();
  // A negative time-out, be it -1 or -9, would wait without limit, but with no other thread to
  // send, it fails at once like 0.
  EXPECT_EQ(queue_take(&t[0], &t[1], -1, nullptr), A_Resume);
  EXPECT_EQ(queue_take(&t[0], &t[1], -9, nullptr), A_Resume);
  EXPECT_EQ(queue_take(&t[0], &t[1], 0, nullptr), A_Resume);
  double quick = now_ms() - start;
  start = now_ms();
  // A positive time-out is waited out in full even though no message can come.
  EXPECT_EQ(queue_take(&t[0], &t[1], 40, nullptr), A_Resume);
  EXPECT_GE(now_ms() - start, 40.0);
  EXPECT_LT(quick, 40.0);

  // receive() with a time-out of 0 leaves the null value when it fails.
  descrip self = mk_blk(D_Coexpr, reinterpret_cast<union block *>(co));
  // Starts from a value that is not null, so that the check below proves the failed receive wrote
  // to the cell.
  t[1] = mk_int(3);
  EXPECT_EQ(queue_receive(&self, nullptr, &t[1], 0), A_Resume);
  EXPECT_TRUE(is_null(t[1]));
  // A send into an ended receiver's full queue appends anyway.
  b_coexpr other{};
  other.state = -1;
  // Four messages bring the queue to its limit of 4.
  for (int i = 0; i < 4; i++) {
    t[1] = mk_int(i);
    ASSERT_EQ(queue_put(&t[0], &t[1], 0, nullptr, nullptr), A_Continue);
  }
  word count = 0;
  EXPECT_EQ(queue_put(&t[0], &t[1], 1, nullptr, &count), A_Resume);
  // The ended receiver is what lets this send through where the same call without one failed: the
  // fifth message goes in past the limit of 4.
  EXPECT_EQ(queue_put(&t[0], &t[1], 1, &other, &count), A_Continue);
  EXPECT_EQ(count, 5);
}

}  // namespace
