// The exit clean-ups and the hook rows of file kinds and value types.
#include "vm/values/hooks.h"

#include <atomic>
#include <mutex>

namespace {

// Guards cleanups and cleanup_count together; both are read and changed only while it is held.
std::mutex cleanup_lock;
vm_cleanup_fn cleanups[VmMaxExitCleanups];
int cleanup_count = 0;

const vm_file_ops no_file_ops = {};
const vm_type_ops no_type_ops = {};
std::atomic<const vm_file_ops *> file_rows[FK_NumKinds];
std::atomic<const vm_type_ops *> type_rows[MaxType + 1];

}  // namespace

extern "C" {

int vm_at_exit(vm_cleanup_fn fn) {
  if (fn == nullptr) return 0;
  std::lock_guard<std::mutex> hold(cleanup_lock);
  // The search comes before the full test, so a function already in the list still answers 1 when
  // all 16 places are taken.
  for (int i = 0; i < cleanup_count; i++)
    if (cleanups[i] == fn) return 1;
  if (cleanup_count == VmMaxExitCleanups) return 0;
  cleanups[cleanup_count++] = fn;
  return 1;
}

void vm_run_exit_cleanups() {
  for (;;) {
    vm_cleanup_fn fn;
    {
      std::lock_guard<std::mutex> hold(cleanup_lock);
      if (cleanup_count == 0) return;
      fn = cleanups[0];
      // The entry leaves the list before it runs: [A, B, C] becomes [B, C] while A is called, so a
      // nested call goes on with B instead of repeating A.
      for (int i = 1; i < cleanup_count; i++) cleanups[i - 1] = cleanups[i];
      cleanup_count--;
    }
    fn();  // unlocked: a clean-up may register another, or exit again
  }
}

void vm_set_file_ops(vm_file_kind kind, const vm_file_ops *ops) {
  // The release store pairs with the acquire load in vm_file_ops_of, so a thread that sees the
  // pointer also sees the row filled in before it. A kind out of range is ignored.
  if (kind >= 0 && kind < FK_NumKinds) file_rows[kind].store(ops, std::memory_order_release);
}

const vm_file_ops *vm_file_ops_of(vm_file_kind kind) {
  const vm_file_ops *r = nullptr;
  if (kind >= 0 && kind < FK_NumKinds) r = file_rows[kind].load(std::memory_order_acquire);
  return r ? r : &no_file_ops;
}

void vm_set_type_ops(int type, const vm_type_ops *ops) {
  if (type >= 0 && type <= MaxType) type_rows[type].store(ops, std::memory_order_release);
}

const vm_type_ops *vm_type_ops_of(int type) {
  const vm_type_ops *r = nullptr;
  if (type >= 0 && type <= MaxType) r = type_rows[type].load(std::memory_order_acquire);
  return r ? r : &no_type_ops;
}

}  // extern "C"
