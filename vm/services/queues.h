// Message queues: bounded lists with a mutex and two condition variables,
// through which co-expressions and threads exchange values.
#pragma once
#include "vm/values/pstate.h"

extern "C" {

// Capacities of a co-expression's inbox and outbox, and of its waiter
// queue; the first is also what a list gets when first used as a queue.
constexpr word QueueCapacity = 1024;
constexpr word WaiterCapacity = 64;

// A new queue list in *d: RC_OK, or RC_FAIL when no list could be made.
int queue_new(dptr d, word capacity);
// Makes c's outbox, inbox and waiter queue when missing: RC_OK or RC_FAIL
// (the caller raises 307).
int coexpr_queues_ensure(b_coexpr *c);
int coexpr_queues_init(b_coexpr *c);

// The common send step into queue list q: A_Continue with the element
// count after the append in *count (may be null), A_Resume when a
// non-waiting send finds it full. A waiting send stops waiting when
// receiver (the co-expression that reads q, or null) has ended, and then
// appends anyway.
int queue_put(dptr q, dptr value, int wait, b_coexpr *receiver, word *count);
// The common receive step from queue list q into *result: timeout -1 waits
// (ending early when source, the co-expression that fills q, has ended), 0
// does not wait, a positive one waits that many milliseconds (any other
// negative one does not wait). A_Continue or A_Resume.
int queue_take(dptr q, dptr result, word timeout, b_coexpr *source);
// The element count of queue list q, read under its lock.
word queue_count(dptr q);
// Wakes every waiter on c's outbox (receivers) and inbox (senders): c ended.
void coexpr_queues_wake(b_coexpr *c);

// send() and receive().
int queue_send(dptr sender, dptr target, dptr value, int wait);
int queue_receive(dptr receiver, dptr source, dptr result, word timeout);

// Sets the capacity of queue list q to n under its lock and wakes every
// sender waiting for room; answers n.
word set_guarded_field(dptr q, word n);

}  // extern "C"
