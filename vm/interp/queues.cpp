// Placeholder; replaced by the real implementation.

#include "vm/interp/queues.h"
#include "vm/interp/vmexit.h"

extern "C" {
// Every function here passes its own name to syserr and reads none of its arguments; those with an
// int result have no return statement, so they rely on syserr not coming back.
int queue_new(dptr d, word capacity) {
  syserr("queue_new: not built");
}
// Attrib calls this before it reads the inbox and outbox of c, and turns any answer other than
// RC_OK into error 307.
int coexpr_queues_ensure(b_coexpr *c) {
  syserr("coexpr_queues_ensure: not built");
}
int coexpr_queues_init(b_coexpr *c) {
  syserr("coexpr_queues_init: not built");
}
int queue_put(dptr q, dptr value, int wait, b_coexpr *receiver, word *count) {
  syserr("queue_put: not built");
}
int queue_take(dptr q, dptr result, word timeout, b_coexpr *source) {
  syserr("queue_take: not built");
}
void coexpr_queues_wake(b_coexpr *c) {
  syserr("coexpr_queues_wake: not built");
}
int queue_send(dptr sender, dptr target, dptr value, int wait) {
  syserr("queue_send: not built");
}
int queue_receive(dptr receiver, dptr source, dptr result, word timeout) {
  syserr("queue_receive: not built");
}
}
