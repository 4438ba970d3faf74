// dbm files on gdbm: the open of NAME.pag and NAME.dir, the wait for a
// locked database, and the calls the table-like built-ins make.
#include <fcntl.h>
#include <gdbm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "vm/io/dbmfile.h"
#include "vm/values/blocks.h"
#include "vm/values/errors.h"
#include "vm/values/hooks.h"
#include "vm/values/mutexes.h"
#include "vm/values/rtentry.h"

namespace vmio {

// Opens a gdbm database kept as two files: NAME.pag holds the data, NAME.dir a 16-byte version
// header that is checked or created on opening. dbm_open gets the .pag first, retrying by the
// calling thread's wait setting, and then settles the .dir. The fetch, store, delete and next-key
// calls take their keys as C++ strings, so they touch no virtual machine value while outside the
// running count. Dereferences arrive through fetch_op, which dbm_open registers for FK_Dbm.
struct dbm_file {
  GDBM_FILE dbf;
  // Descriptor of NAME.dir, or of /dev/null for a reader without a header of its own; -1 until one
  // is opened.
  int dir_fd;
  std::mutex mtx;  // every gdbm call on dbf holds it
};

namespace {

struct wait_setting {
  // Zero opens at once without locking; any other value locks and retries.
  int wait = 1;
  // Zero or less sets no limit on the wait.
  int timeout_ms = 0;
};
thread_local wait_setting open_wait;

// The header of NAME.dir: "GDBM" and three big-endian 32-bit numbers.
void put_be32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
uint32_t get_be32(const unsigned char *p) {
  // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow a
  // signed int.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Version a is newer than b.
bool newer(const uint32_t a[3], const uint32_t b[3]) {
  // The first differing number decides: 1.26.0 is newer than 1.25.9 at i = 1. Equal versions fall
  // through to false.
  for (int i = 0; i < 3; i++)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

// The newest header version we accept: 1.26.0 or the linked gdbm's, if newer.
void accepted_version(uint32_t v[3]) {
  uint32_t base[3] = {1, 26, 0};
  uint32_t linked[3] = {uint32_t(gdbm_version_number[0]), uint32_t(gdbm_version_number[1]),
                        uint32_t(gdbm_version_number[2])};
  const uint32_t *w = newer(linked, base) ? linked : base;
  for (int i = 0; i < 3; i++) v[i] = w[i];
}

// Writes a new header: the descriptor, or -1 with gdbm's error set.
int create_header(const std::string &dir, bool reader, mode_t perm) {
  int fd = open(dir.c_str(), O_CREAT | (reader ? O_RDONLY : O_RDWR) | O_CLOEXEC, perm);
  if (fd < 0) {
    gdbm_errno = GDBM_FILE_OPEN_ERROR;
    return -1;
  }
  unsigned char h[16];
  std::memcpy(h, "GDBM", 4);
  // Bytes 4, 8 and 12 get the linked gdbm's version, which accepted_version always admits, so a
  // header written here passes the check in dbm_open.
  for (int i = 0; i < 3; i++) put_be32(h + 4 + 4 * i, uint32_t(gdbm_version_number[i]));
  if (write(fd, h, sizeof h) != static_cast<ssize_t>(sizeof h)) {
    gdbm_errno = GDBM_FILE_WRITE_ERROR;
    close(fd);
    return -1;
  }
  return fd;
}

// Sleeps ms outside the running count.
void pause_ms(int ms) {
  leave_running();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  rejoin_running();
}

GDBM_FILE dbopen_with_retry(const char *path, int flags, int mode) {
  if (open_wait.wait == 0) return gdbm_open(path, 0, flags | GDBM_NOLOCK, mode, nullptr);
  int t = open_wait.timeout_ms;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    GDBM_FILE f = gdbm_open(path, 0, flags, mode, nullptr);
    // Only a lock held elsewhere is worth another try; any other failure returns at once with
    // gdbm_errno set.
    if (f != nullptr || (gdbm_errno != GDBM_CANT_BE_READER && gdbm_errno != GDBM_CANT_BE_WRITER))
      return f;
    int step = 10;
    if (t > 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
      if (spent >= t) return nullptr;
      // Shortens the last sleep to the time left: with t = 25 and 18 ms spent, step is 7 instead
      // of 10.
      if (t - spent < step) step = static_cast<int>(t - spent);
    }
    int e = gdbm_errno;
    pause_ms(step);
    gdbm_errno = e;
  }
}

// The value of a deref of db[k]: looks the key up in a new string.
int fetch_op(b_fileblk *f, dptr key, dptr out) {
  dbm_file *db = dbm_of(f);
  if (db == nullptr) return 0;
  std::string v;
  // Copies the key off the virtual machine's string first, since dbm_fetch runs outside the
  // running count.
  int r = dbm_fetch(db, str_copy(*key), &v);
  if (r < 0) {
    set_pending(306, nullptr);
    return RC_ERROR;
  }
  if (r == 0) return 0;
  if (!new_str(v, out)) return RC_ERROR;
  return 1;
}
const vm_file_ops dbm_ops = {nullptr, nullptr, fetch_op};

datum datum_of(const std::string &s) {
  datum d;
  // The datum borrows the bytes of s, which must outlive the gdbm call; the const_cast only fits
  // gdbm's field type.
  d.dptr = const_cast<char *>(s.data());
  d.dsize = static_cast<int>(s.size());
  return d;
}

// Takes a gdbm result into *out and frees it.
int take(datum d, std::string *out) {
  if (d.dptr == nullptr) return 0;
  // The explicit size keeps zero bytes inside the data.
  out->assign(d.dptr, static_cast<size_t>(d.dsize));
  free(d.dptr);
  return 1;
}

}  // namespace

void dbopen_set_wait(int wait, int timeout_ms) {
  open_wait.wait = wait;
  open_wait.timeout_ms = timeout_ms;
}

dbm_file *dbm_open(const char *name, int flags, int mode) {
  vm_set_file_ops(FK_Dbm, &dbm_ops);
  std::string pag = std::string(name) + ".pag", dir = std::string(name) + ".dir";
  bool reader = flags == DBM_ReadOnly;
  // A writer that may create the database creates it.
  int gflags = reader ? GDBM_READER : GDBM_WRCREAT;
  auto *db = new (std::nothrow) dbm_file;
  if (db == nullptr) {
    gdbm_errno = GDBM_MALLOC_ERROR;
    return nullptr;
  }
  db->dir_fd = -1;
  db->dbf = dbopen_with_retry(pag.c_str(), gflags, reader ? 0 : mode);
  if (db->dbf == nullptr) {
    if (gdbm_errno == GDBM_NO_ERROR) gdbm_errno = GDBM_FILE_OPEN_ERROR;
    delete db;
    return nullptr;
  }
  // Passing 0 keeps the error already set. It is saved across gdbm_close, which may change it.
  // Header descriptors are not closed here, so callers close theirs first.
  auto fail = [&](int err) -> dbm_file * {
    if (err) gdbm_errno = err;
    int e = gdbm_errno;
    gdbm_close(db->dbf);
    delete db;
    gdbm_errno = e;
    return nullptr;
  };
  struct stat pst, dst;
  if (fstat(gdbm_fdesc(db->dbf), &pst) != 0) return fail(GDBM_FILE_OPEN_ERROR);
  // A new header takes the permissions of the .pag, even one that existed before with another
  // mode.
  mode_t perm = pst.st_mode & 0777;
  if (stat(dir.c_str(), &dst) != 0) {
    if (reader) {
      db->dir_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (db->dir_fd < 0) return fail(GDBM_FILE_OPEN_ERROR);
      return db;
    }
    db->dir_fd = create_header(dir, reader, perm);
    return db->dir_fd < 0 ? fail(0) : db;
  }
  // Several links mean an older layout, where .dir is a hard link to the .pag; a link to some
  // other file is refused.
  if (dst.st_nlink >= 2) {
    if (dst.st_dev != pst.st_dev || dst.st_ino != pst.st_ino) return fail(GDBM_FILE_OPEN_ERROR);
    if (reader) {
      db->dir_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      return db->dir_fd < 0 ? fail(GDBM_FILE_OPEN_ERROR) : db;
    }
    // Removes only the name; the data stays under .pag. Writing the header through the link would
    // overwrite the database's own first bytes.
    if (unlink(dir.c_str()) != 0 && errno != ENOENT) return fail(GDBM_FILE_OPEN_ERROR);
    db->dir_fd = create_header(dir, reader, perm);
    return db->dir_fd < 0 ? fail(0) : db;
  }
  if (dst.st_size == 0) {
    db->dir_fd = create_header(dir, reader, perm);
    return db->dir_fd < 0 ? fail(0) : db;
  }
  // Four bytes of magic and three 4-byte numbers make 16.
  if (dst.st_size != 16) return fail(GDBM_BAD_MAGIC_NUMBER);
  int fd = open(dir.c_str(), (reader ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return fail(GDBM_FILE_OPEN_ERROR);
  unsigned char h[16];
  if (read(fd, h, sizeof h) != static_cast<ssize_t>(sizeof h)) {
    close(fd);
    return fail(GDBM_FILE_OPEN_ERROR);
  }
  uint32_t v[3] = {get_be32(h + 4), get_be32(h + 8), get_be32(h + 12)}, top[3];
  accepted_version(top);
  // Older versions pass; with gdbm 1.26.0 or older linked, a 1.27.0 header is refused.
  if (std::memcmp(h, "GDBM", 4) != 0 || newer(v, top)) {
    close(fd);
    return fail(GDBM_BAD_MAGIC_NUMBER);
  }
  db->dir_fd = fd;
  return db;
}

void dbm_close(dbm_file *db) {
  if (db == nullptr) return;
  {
    // Waits for a call in progress. The guard's block must end before the delete, because the
    // mutex lives inside db.
    std::lock_guard<std::mutex> g(db->mtx);
    gdbm_close(db->dbf);
    if (db->dir_fd >= 0) close(db->dir_fd);
  }
  delete db;
}

dbm_file *dbm_of(const b_fileblk *f) {
  // Tests the status first because other kinds of file keep a different handle in fd.ptr.
  if (!(f->status & FS_DBM)) return nullptr;
  return static_cast<dbm_file *>(f->fd.ptr);
}

// Each call: outside the running count, under the database's mutex, the
// answer copied off gdbm's buffer before the mutex goes.
int dbm_fetch(dbm_file *db, const std::string &key, std::string *out) {
  // Leaves the count before waiting for the mutex, and the inner block frees the mutex before
  // rejoining, so no thread holds the database while it rejoins.
  leave_running();
  int r;
  {
    std::lock_guard<std::mutex> g(db->mtx);
    r = take(gdbm_fetch(db->dbf, datum_of(key)), out);
  }
  rejoin_running();
  return r;
}

int dbm_store(dbm_file *db, const std::string &key, const std::string &value) {
  leave_running();
  int r;
  {
    std::lock_guard<std::mutex> g(db->mtx);
    // Replaces the value of a key already present.
    r = gdbm_store(db->dbf, datum_of(key), datum_of(value), GDBM_REPLACE);
  }
  rejoin_running();
  return r < 0 ? r : 0;
}

int dbm_delete(dbm_file *db, const std::string &key) {
  leave_running();
  int r;
  {
    std::lock_guard<std::mutex> g(db->mtx);
    r = gdbm_delete(db->dbf, datum_of(key));
  }
  rejoin_running();
  return r;
}

int dbm_nextkey(dbm_file *db, const std::string *after, std::string *out) {
  leave_running();
  int r;
  {
    std::lock_guard<std::mutex> g(db->mtx);
    // A null after starts the walk, unlike an empty key. out may be the same string as after: gdbm
    // has finished with the old key before take overwrites it. The order is gdbm's hash order, not
    // sorted.
    r = take(after ? gdbm_nextkey(db->dbf, datum_of(*after)) : gdbm_firstkey(db->dbf), out);
  }
  rejoin_running();
  return r;
}

std::string str_copy(const descrip &s) {
  return std::string(str_loc(s), static_cast<size_t>(str_len(s)));
}

bool new_str(const std::string &s, dptr out) {
  // An empty string needs no allocation, so it cannot fail with 306.
  if (s.empty()) {
    *out = mk_str("", 0);
    return true;
  }
  char *p = rt().new_string(s.data(), static_cast<word>(s.size()));
  if (p == nullptr) {
    set_pending(306, nullptr);
    return false;
  }
  *out = mk_str(p, static_cast<word>(s.size()));
  return true;
}

}  // namespace vmio
