// dbm files: a gdbm database in NAME.pag marked by the 16-byte header
// NAME.dir, used like a table by the subscript, assignment, insert, delete,
// member, key, size and element built-ins.
//
// Every operation on an open database copies what it needs off the string
// region first, runs the gdbm call outside the running count under the
// database's own mutex, and hands back malloc'd copies, so that two threads
// may use one database and a collection never waits for the disk.
#pragma once
#include <cstddef>
#include <string>

#include "vm/values/descrip.h"

struct b_fileblk;

namespace vmio {

struct dbm_file;

// The lock-wait setting of the calling thread for its next dbm_open: wait 0
// opens without a lock; otherwise a locked database is tried again every
// 10 ms until timeout_ms have passed (0 or less: for ever).
void dbopen_set_wait(int wait, int timeout_ms);

// Open flags of dbm_open, from the mode letters.
enum : int { DBM_ReadOnly = 0, DBM_WriteCreate = 1, DBM_ReadWriteCreate = 2 };
// Opens NAME.pag and NAME.dir: the record, or null (the thread's gdbm
// error number tells why).
dbm_file *dbm_open(const char *name, int flags, int mode);
void dbm_close(dbm_file *db);

// The database of an open dbm file block, or null when it is closed.
dbm_file *dbm_of(const b_fileblk *f);

// 1 with the value in *out, 0 when the key is absent, -1 when memory runs out.
int dbm_fetch(dbm_file *db, const std::string &key, std::string *out);
// Stores (replacing): 0, or gdbm's negative answer.
int dbm_store(dbm_file *db, const std::string &key, const std::string &value);
// Deletes: 0, or -1 when the key was absent.
int dbm_delete(dbm_file *db, const std::string &key);
// The first key (after == null) or the key after *after: 1 with the key in
// *out, 0 at the end.
int dbm_nextkey(dbm_file *db, const std::string *after, std::string *out);

// A copy of the bytes of the string s, off the string region.
std::string str_copy(const descrip &s);
// A new string of the region holding s: true, or false with 306 pending.
bool new_str(const std::string &s, dptr out);

}  // namespace vmio
