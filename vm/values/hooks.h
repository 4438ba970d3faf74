// Hooks that the layers above the value model (input/output, patterns)
// register when they start, so that the value model can reach them without
// knowing them and without one more seam pointer per feature:
//
// - Exit clean-ups: a short list that c_exit runs before the process ends
//   (closing database connections, deleting temporary files, putting the
//   terminal back). Each runs at most once, in the order registered.
// - File kinds: one row of operations per kind of file value, for the steps
//   of the value model that depend on the kind (the image of a socket or a
//   messaging file, the element of a dbm file). A layer fills its kind's row.
// - Value types: one row per type code, for values whose layer lives above
//   the value model (the image of a pattern).
//
// A row that was never set, and a null operation in a row, mean that the
// layer is absent: each caller then takes the step it documents (the file's
// own name, no value, an error), exactly as before the layer existed. Rows
// are set at start-up and never freed; lookups may come from any thread.
#pragma once
#include "vm/values/descrip.h"

struct b_fileblk;

extern "C" {

// The exit clean-ups. vm_at_exit answers 1 when fn is (or already was)
// registered, 0 when the list is full.
typedef void (*vm_cleanup_fn)();
enum { VmMaxExitCleanups = 16 };
int vm_at_exit(vm_cleanup_fn fn);
// Runs the registered clean-ups and forgets them; one that is registered
// while they run is run as well (c_exit).
void vm_run_exit_cleanups();

enum vm_file_kind : int { FK_Socket, FK_Message, FK_Dbm, FK_NumKinds };

struct vm_file_ops {
  // The text naming the peer of a connected file (its image): at most size
  // bytes into buf; answers its length, 0 when there is none.
  int (*peer_name)(b_fileblk *f, char *buf, int size);
  // The last response {code, text} of the file's dialogue (its image);
  // answers 1, or 0 when there is none.
  int (*status)(b_fileblk *f, int *code, const char **text);
  // Looks key (a string) up in the file into a new string of the string
  // region: 1 found, 0 absent, RC_ERROR no room (dereferencing an element).
  int (*fetch)(b_fileblk *f, dptr key, dptr out);
};
// Sets (or, with null, clears) the row of a kind; ops must outlive the run.
void vm_set_file_ops(vm_file_kind kind, const vm_file_ops *ops);
// The row of a kind: an all-null row when none was set.
const vm_file_ops *vm_file_ops_of(vm_file_kind kind);

struct vm_type_ops {
  // The text that follows the type's own prefix in image(v) (for a pattern,
  // its elements), made into a new string of the string region; RC_OK, or
  // RC_ERROR when it cannot be made. v is tended by the caller.
  int (*image)(dptr v, dptr out);
};
void vm_set_type_ops(int type, const vm_type_ops *ops);
const vm_type_ops *vm_type_ops_of(int type);

}  // extern "C"
