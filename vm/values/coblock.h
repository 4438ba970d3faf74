// The co-expression block: a co-expression's header, and for an ordinary
// co-expression its stack area: its interpreter stack (growing up) and its
// native stack (growing down from the end). Both outside the regions. The
// collector walks it and the thread states point at it; creating, switching
// and ending co-expressions is the services' (vm/services/coexpr.h).
#pragma once
#include <pthread.h>
#include <semaphore.h>

#include "vm/values/descrip.h"

struct program_state;
struct threadstate;

enum : word {
  CoMain = 1,       // main co-expression of the started program
  CoThread = 2,     // spawned as a thread
  CoActive = 4,     // its native context is live on some thread
  CoRunning = 8,    // the current co-expression of some thread
  CoOwnThread = 16  // has its own operating-system thread
};

struct b_coexpr {
  word title;  // T_Coexpr
  word size;   // results produced so far
  word serial_no;
  word flags;
  word shared;
  word mutex_id;
  dptr handover;    // hand-over value
  descrip waiters;  // waiter queue (list of capacity 64) or null
  descrip inbox;
  descrip outbox;
  word blk_size;  // region sizes a thread made from it gets
  word str_size;
  word count;
  b_coexpr *next;   // chain of all co-expressions
  tend_desc *tend;  // tended descriptors of C code running on it
  dptr saved_argp;
  dptr value_dest;   // receives the next transmitted value
  descrip refresh;   // D_Refreshblk
  void *activators;  // activator stack
  int32_t signal;
  word *pfp, *efp, *gfp, *ipc, *fail_ipc;
  word ilevel;
  word *sp;
  word *stack_base;
  word *boundary;
  word last_opcode;
  program_state *program;
  pthread_t thread;
  sem_t semaphore;
  sem_t *semp;
  int32_t state;
  int32_t saved_level;
  int32_t joinable;
  threadstate *tstate;
  int32_t loaded_main;
  word context[10];
  char *stacks;  // its stack area (ordinary co-expressions), null until first needed
};
