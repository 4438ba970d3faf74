// ODBC data sources as files: the connections, sql, fetch (of dbm files
// too), and the catalog and driver built-ins.
//
// Every ODBC call of a connection runs outside the running count under the
// connection's mutex, on copies of its arguments; the answers are gathered
// in C++ memory and become values once the thread is back.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vm/io/dbmfile.h"
#include "vm/io/odbcfile.h"
#include "vm/values/blocks.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hooks.h"
#include "vm/values/mutexes.h"
#include "vm/values/rtentry.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"

namespace vmio {

struct odbc_conn {
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // The columns of the current result, read by the first fetch after sql.
  bool described = false;
  unsigned result_no = 0;  // counts the results that sql started
  std::vector<std::string> names;
  std::vector<SQLSMALLINT> types;
  b_proc *ctor = nullptr;
  bool has_table = false;
  std::string table;
  odbc_conn *next = nullptr, *prev = nullptr;
  std::mutex mtx;
};

namespace {

SQLHENV env = SQL_NULL_HENV;
odbc_conn *newest = nullptr;
std::mutex chain_mtx;  // env and the chain

const char *errtext(int n) {
  switch (n) {
    case 1100: return "file is not ODBC";
    case 1101: return "cannot release statement";
    case 1102: return "cannot disconnect from database";
    case 1103: return "cannot release connection";
    case 1104: return "cannot allocate statement";
    case 1105: return "cannot allocate environment";
    case 1106: return "cannot allocate connection";
    case 1107: return "cannot connect to database";
    case 1108: return "cannot exec SQL command";
    case 1109: return "cannot close cursor";
    case 1110: return "cannot get table columns";
    case 1111: return "cannot get table primary keys";
    case 1112: return "cannot determine number result columns";
    case 1113: return "cannot get columns description";
    case 1114: return "cannot fetch data";
    case 1115: return "cannot get tables information";
    case 1116: return "row has no key definition";
    case 1117: return "row has too many keys defined";
    case 1118: return "row is missing one or more table keys";
    default: return "unidentified odbc error";
  }
}

bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The driver's first message about the statement, the connection or the
// environment (a buffer of this call's own); empty when there is none.
std::string diag(SQLHDBC dbc, SQLHSTMT stmt) {
  SQLCHAR state[6], msg[512];
  SQLINTEGER native;
  SQLSMALLINT len;
  struct {
    SQLSMALLINT type;
    SQLHANDLE h;
  } hs[] = {{SQL_HANDLE_STMT, stmt}, {SQL_HANDLE_DBC, dbc}, {SQL_HANDLE_ENV, env}};
  for (auto &h : hs) {
    if (h.h == nullptr) continue;
    if (ok(SQLGetDiagRec(h.type, h.h, 1, state, &native, msg, sizeof msg, &len))) {
      size_t n = len < 0 ? 0 : static_cast<size_t>(len);
      if (n > sizeof msg - 1) n = sizeof msg - 1;
      return std::string(reinterpret_cast<char *>(msg), n);
    }
  }
  return "";
}

// &errornumber n and &errortext msg (the table's text when msg is empty).
void seterr(int n, const std::string &msg) {
  threadstate *ts = cur_tstate();
  ts->k_errornumber = n;
  const std::string text = msg.empty() ? errtext(n) : msg;
  descrip d;
  if (new_str(text, &d))
    ts->k_errortext = d;
  else
    ts->k_errortext = mk_str(errtext(n), static_cast<word>(strlen(errtext(n))));
}

// A failure noted outside the running count and reported once back.
struct odbc_err {
  int n = 0;
  std::string msg;
  void set(int num, SQLHDBC dbc, SQLHSTMT stmt) {
    n = num;
    msg = diag(dbc, stmt);
  }
};

// Runs fn outside the running count under c's mutex.
template <class F>
void on_conn(odbc_conn *c, F fn) {
  leave_running();
  {
    std::lock_guard<std::mutex> g(c->mtx);
    fn();
  }
  rejoin_running();
}

void cleanup() {
  while (newest != nullptr) {
    odbc_conn *c = newest;
    SQLFreeHandle(SQL_HANDLE_STMT, c->stmt);
    SQLDisconnect(c->dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, c->dbc);
    newest = c->prev;
    delete c;
  }
  if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  env = SQL_NULL_HENV;
}

// The connection of an ODBC file argument, or null after raising 105/1100.
odbc_conn *conn_arg(dptr f) {
  if (f->dword != D_File) {
    err_msg(105, f);
    return nullptr;
  }
  b_fileblk *fb = &f->vword.bptr->file;
  if (!(fb->status & FS_ODBC) || fb->fd.ptr == nullptr) {
    err_msg(1100, f);
    return nullptr;
  }
  return static_cast<odbc_conn *>(fb->fd.ptr);
}

// One value read from a result or catalog column.
struct cell {
  enum kind { Null, Int, Real, Text } k = Null;
  int64_t i = 0;
  double r = 0;
  std::string s;
};

// Makes a record of ctor from the cells into *out (tended by the caller):
// true, or false with the pending error.
bool make_record(b_proc *ctor, const std::vector<cell> &cells, dptr out) {
  b_record *r = rt().alcrecd(static_cast<int32_t>(cells.size()), ctor);
  if (r == nullptr) {
    set_pending(307, nullptr);
    return false;
  }
  *out = mk_blk(D_Record, reinterpret_cast<union block *>(r));
  for (size_t i = 0; i < cells.size(); i++) {
    descrip v = nulldesc;
    switch (cells[i].k) {
      case cell::Null: break;
      case cell::Int: v = mk_int(cells[i].i); break;
      case cell::Real: v = mk_real(cells[i].r); break;
      case cell::Text:
        if (!new_str(cells[i].s, &v)) return false;
        break;
    }
    out->vword.bptr->record.fields[i] = v;  // the string may have moved the record
  }
  return true;
}

// The record type with these field names and an empty name (made once per
// program and found again by its names).
b_proc *ctor_of(const std::vector<std::string> &names) {
  std::vector<descrip> f;
  for (auto &n : names) f.push_back(mk_str(n.data(), static_cast<word>(n.size())));
  descrip empty = mk_str("", 0);
  return recctor_byfields(&empty, f.data(), static_cast<int>(f.size()));
}
b_proc *ctor_of(std::initializer_list<const char *> names) {
  std::vector<std::string> v(names.begin(), names.end());
  return ctor_of(v);
}

// Reads column i of the current row as text, in pieces: the cell, or
// false on a driver failure.
// The first piece is small (a driver may fill the whole buffer it is
// given); a column that does not fit goes on in large pieces.
constexpr SQLLEN first_piece = 1024, piece = 32768;
bool read_column(SQLHSTMT st, SQLUSMALLINT i, char *buf, cell *out) {
  std::string s;
  bool any = false;
  for (SQLLEN size = first_piece;; size = piece) {
    SQLLEN ind = 0;
    SQLRETURN r = SQLGetData(st, i, SQL_C_CHAR, buf, size, &ind);
    if (r == SQL_NO_DATA) break;
    if (!ok(r)) return false;
    if (ind == SQL_NULL_DATA) {
      out->k = cell::Null;
      return true;
    }
    any = true;
    // A piece that did not fit fills the buffer less its terminating NUL;
    // SQL_NO_TOTAL reads on until the end.
    bool more = r == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= size);
    size_t n = more ? static_cast<size_t>(size - 1) : static_cast<size_t>(ind);
    s.append(buf, n);
    if (!more) break;
  }
  out->k = any ? cell::Text : cell::Null;
  out->s = std::move(s);
  return true;
}

// Gives a text cell the column type's value: integers at full width, reals.
void typed(SQLSMALLINT type, cell *c) {
  if (c->k != cell::Text) return;
  const char *p = c->s.c_str();
  char *end = nullptr;
  switch (type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT: {
      errno = 0;
      long long v = strtoll(p, &end, 10);
      if (errno == 0 && end != p && *end == '\0') {
        c->k = cell::Int;
        c->i = v;
      }
      break;
    }
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: {
      double v = strtod(p, &end);
      if (end != p) {
        c->k = cell::Real;
        c->r = v;
      }
      break;
    }
    default: break;
  }
}

inline word word_offset(const void *base, const void *slot) {
  return static_cast<word>((static_cast<const char *>(slot) - static_cast<const char *>(base)) /
                           static_cast<long>(sizeof(word)));
}

enum getrow_rc { Row = RC_OK, NoRow = RC_FAIL, NoRoom = RC_ERROR };

// The next row of c's statement as a record in *result (tended).
int getrow(odbc_conn *c, dptr result) {
  odbc_err e;
  std::vector<cell> cells;
  bool long_name = false;
  b_proc *ctor = nullptr;
  std::vector<std::string> names;
  unsigned result_no = 0;
  on_conn(c, [&] {
    if (!c->described) {
      SQLSMALLINT n = 0;
      if (!ok(SQLNumResultCols(c->stmt, &n))) return e.set(1112, c->dbc, c->stmt);
      c->names.clear();
      c->types.clear();
      c->ctor = nullptr;
      for (SQLUSMALLINT i = 1; i <= n; i++) {
        SQLCHAR name[128];
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!ok(SQLDescribeCol(c->stmt, i, name, sizeof name, &len, &type, &size, &digits,
                               &nullable)))
          return e.set(1113, c->dbc, c->stmt);
        if (len > 126) {
          long_name = true;
          len = 127;
        }
        c->names.emplace_back(reinterpret_cast<char *>(name),
                              static_cast<size_t>(len < 0 ? 0 : len));
        c->types.push_back(type);
      }
      c->described = true;
    }
    SQLRETURN r = SQLFetch(c->stmt);
    if (!ok(r)) {
      e.n = 1114;
      if (r == SQL_ERROR) e.msg = diag(c->dbc, c->stmt);
      return;
    }
    ctor = c->ctor;
    if (ctor == nullptr) names = c->names;
    result_no = c->result_no;
    cells.resize(c->names.size());
    std::unique_ptr<char[]> buf(new (std::nothrow) char[piece]);
    if (!buf) return e.set(1114, c->dbc, c->stmt);
    for (size_t i = 0; i < cells.size(); i++) {
      if (!read_column(c->stmt, static_cast<SQLUSMALLINT>(i + 1), buf.get(), &cells[i]))
        return e.set(1114, c->dbc, c->stmt);
      typed(c->types[i], &cells[i]);
    }
  });
  if (long_name) {
    fputs("column name size exceeded\n", stderr);
    fflush(stderr);
  }
  if (e.n) {
    seterr(e.n, e.msg);
    return NoRow;
  }
  if (ctor == nullptr) {
    ctor = ctor_of(names);
    if (ctor == nullptr) {
      set_pending(305, nullptr);
      return NoRoom;
    }
    on_conn(c, [&] {
      if (c->result_no == result_no) c->ctor = ctor;
    });
  }
  return make_record(ctor, cells, result) ? Row : NoRoom;
}

// A column of a catalog call's rows: text (of at most max_text bytes, 0
// meaning 256) or a number; a NULL number is &null, a NULL text "".
struct catalog_col {
  SQLUSMALLINT col;
  bool number;
  size_t max_text;  // 0: 256
};

// Runs a catalog call on a statement of its own and makes the list of its
// rows, records of ctor, in a[0]; errnum is the &errornumber of a failed
// call.
int catalog(dptr a, odbc_conn *c, int errnum, b_proc *ctor, const std::vector<catalog_col> &cols,
            const std::function<SQLRETURN(SQLHSTMT, SQLHDBC)> &call) {
  odbc_err e;
  std::vector<std::vector<cell>> rows;
  on_conn(c, [&] {
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &st))) return e.set(1104, c->dbc, nullptr);
    if (!ok(call(st, c->dbc))) {
      e.set(errnum, c->dbc, st);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      return;
    }
    std::vector<std::vector<char>> bufs(cols.size());
    std::vector<SQLLEN> inds(cols.size());
    std::vector<SQLBIGINT> nums(cols.size());
    for (size_t k = 0; k < cols.size(); k++) {
      if (cols[k].number) {
        SQLBindCol(st, cols[k].col, SQL_C_SBIGINT, &nums[k], 0, &inds[k]);
      } else {
        bufs[k].resize(257);
        SQLBindCol(st, cols[k].col, SQL_C_CHAR, bufs[k].data(), 257, &inds[k]);
      }
    }
    for (;;) {
      for (auto &i : inds) i = SQL_NULL_DATA;
      if (!ok(SQLFetch(st))) break;
      std::vector<cell> row(cols.size());
      for (size_t k = 0; k < cols.size(); k++) {
        if (cols[k].number) {
          if (inds[k] != SQL_NULL_DATA) {
            row[k].k = cell::Int;
            row[k].i = nums[k];
          }
        } else {
          row[k].k = cell::Text;
          if (inds[k] > 0) {
            size_t n = strnlen(bufs[k].data(), 256);
            if (cols[k].max_text && n > cols[k].max_text) n = cols[k].max_text;
            row[k].s.assign(bufs[k].data(), n);
          }
        }
      }
      rows.push_back(std::move(row));
    }
    if (!ok(SQLFreeHandle(SQL_HANDLE_STMT, st))) e.set(1101, c->dbc, nullptr);
  });
  if (e.n) {
    seterr(e.n, e.msg);
    return A_Resume;
  }
  if (ctor == nullptr) return rt_raise(305, nullptr);
  word n = static_cast<word>(rows.size());
  b_listhdr *h = rt().new_list_nulls(n, static_cast<uword>(n > 0 ? n : 8));
  if (!h) return rt_raise(0, nullptr);
  tended<2> t;
  t[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  for (word i = 0; i < n; i++) {
    if (!make_record(ctor, rows[static_cast<size_t>(i)], &t[1])) return rt_raise(0, nullptr);
    t[0].vword.bptr->list.first_blk->lelem.slots[i] = t[1];
  }
  a[0] = t[0];
  return A_Continue;
}

// The table argument of dbcolumns and dbkeys: its text, or null after
// raising 103.
bool table_arg(dptr a, odbc_conn *c, std::string *out) {
  if (is_null(a[2])) {
    if (!c->has_table) {
      err_msg(103, nullptr);
      return false;
    }
    *out = c->table;
    return true;
  }
  if (!is_qual(a[2])) {
    err_msg(103, &a[2]);
    return false;
  }
  *out = str_copy(a[2]);
  return true;
}

// The driver items of one record.
struct info_item {
  enum kind { Text, Small, Int32 };
  SQLUSMALLINT type;
  kind k;
};

int info_record(dptr a, odbc_conn *c, std::initializer_list<const char *> names,
                const std::vector<info_item> &items) {
  std::vector<cell> cells(items.size());
  on_conn(c, [&] {
    for (size_t i = 0; i < items.size(); i++) {
      if (items[i].k == info_item::Text) {
        char buf[255];
        SQLSMALLINT len = 0;
        if (ok(SQLGetInfo(c->dbc, items[i].type, buf, sizeof buf, &len))) {
          cells[i].k = cell::Text;
          cells[i].s.assign(buf, strnlen(buf, sizeof buf - 1));
        }
      } else if (items[i].k == info_item::Small) {
        SQLUSMALLINT v = 0;
        if (ok(SQLGetInfo(c->dbc, items[i].type, &v, sizeof v, nullptr))) {
          cells[i].k = cell::Int;
          cells[i].i = v;
        }
      } else {
        SQLUINTEGER v = 0;
        if (ok(SQLGetInfo(c->dbc, items[i].type, &v, sizeof v, nullptr))) {
          cells[i].k = cell::Int;
          cells[i].i = v;
        }
      }
    }
  });
  b_proc *ctor = ctor_of(names);
  if (ctor == nullptr) return rt_raise(305, nullptr);
  tended<1> t;
  if (!make_record(ctor, cells, &t[0])) return rt_raise(0, nullptr);
  a[0] = t[0];
  return A_Continue;
}

}  // namespace

odbc_conn *odbc_connect(const char *dsn, const std::string *table, const std::string &user,
                        const std::string &password) {
  auto *c = new (std::nothrow) odbc_conn;
  if (c == nullptr) {
    set_pending(305, nullptr);
    return nullptr;
  }
  std::string d(dsn);
  odbc_err e;
  leave_running();
  {
    std::lock_guard<std::mutex> g(chain_mtx);
    if (env == SQL_NULL_HENV) {
      if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        env = SQL_NULL_HENV;
        e.n = 1105;
      } else {
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        vm_at_exit(cleanup);
      }
    }
    if (!e.n && !ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &c->dbc))) e.set(1106, nullptr, nullptr);
    if (!e.n) {
      SQLRETURN r =
          SQLConnect(c->dbc, (SQLCHAR *)d.data(), static_cast<SQLSMALLINT>(d.size()),
                     (SQLCHAR *)user.data(), static_cast<SQLSMALLINT>(user.size()),
                     (SQLCHAR *)password.data(), static_cast<SQLSMALLINT>(password.size()));
      if (!ok(r)) {
        e.set(1107, c->dbc, nullptr);
        SQLFreeHandle(SQL_HANDLE_DBC, c->dbc);
      } else if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &c->stmt))) {
        e.set(1104, c->dbc, nullptr);
        SQLDisconnect(c->dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, c->dbc);
      } else {
        c->prev = newest;
        if (newest) newest->next = c;
        newest = c;
      }
    }
  }
  rejoin_running();
  if (e.n) {
    delete c;
    seterr(e.n, e.msg);
    return nullptr;
  }
  if (table) {
    c->has_table = true;
    c->table = *table;
  }
  return c;
}

int odbc_disconnect(odbc_conn *c) {
  odbc_err e;
  leave_running();
  {
    std::lock_guard<std::mutex> g(chain_mtx);
    {
      std::lock_guard<std::mutex> g2(c->mtx);
      if (c->stmt != SQL_NULL_HSTMT && !ok(SQLFreeHandle(SQL_HANDLE_STMT, c->stmt)))
        e.set(1101, c->dbc, c->stmt);
      else
        c->stmt = SQL_NULL_HSTMT;
      if (!e.n && !ok(SQLDisconnect(c->dbc))) e.set(1102, c->dbc, nullptr);
      if (!e.n && !ok(SQLFreeHandle(SQL_HANDLE_DBC, c->dbc))) e.set(1103, c->dbc, nullptr);
    }
    if (!e.n) {
      if (c->next) c->next->prev = c->prev;
      if (c->prev) c->prev->next = c->next;
      if (newest == c) newest = c->prev;
    }
  }
  rejoin_running();
  if (e.n) {
    seterr(e.n, e.msg);
    return -1;
  }
  delete c;
  return 0;
}

bool odbc_row_count(const b_fileblk *f, word *n) {
  if (!(f->status & FS_ODBC) || f->fd.ptr == nullptr) return false;
  odbc_conn *c = static_cast<odbc_conn *>(f->fd.ptr);
  SQLLEN rows = -1;  // what a driver that cannot tell answers
  on_conn(c, [&] {
    if (!SQL_SUCCEEDED(SQLRowCount(c->stmt, &rows))) rows = -1;
  });
  *n = static_cast<word>(rows);
  return true;
}

}  // namespace vmio

using namespace vmio;

extern "C" {

// sql(f, query)
int f_sql(dptr a) {
  odbc_conn *c = conn_arg(&a[1]);
  if (c == nullptr) return A_Resume;
  if (!is_qual(a[2])) return rt_raise(103, &a[2]);
  std::string q = str_copy(a[2]);
  SQLRETURN r = SQL_SUCCESS;
  std::string msg;
  on_conn(c, [&] {
    c->described = false;
    c->ctor = nullptr;
    c->result_no++;
    SQLFreeStmt(c->stmt, SQL_CLOSE);
    r = SQLExecDirect(c->stmt, (SQLCHAR *)q.data(), static_cast<SQLINTEGER>(q.size()));
    if (r == SQL_ERROR) msg = diag(c->dbc, c->stmt);
  });
  if (r == SQL_ERROR || r == SQL_INVALID_HANDLE) {
    seterr(1108, msg);
    return A_Resume;
  }
  // The statement ran, also when the driver added a note.
  a[0] = mk_int(r == SQL_SUCCESS_WITH_INFO ? 0 : r);
  return A_Continue;
}

// fetch(f, key): a dbm file's value under key, or an ODBC file's next row
// (with a key: a variable of that field of the row).
int f_fetch(dptr a) {
  b_fileblk *fb = a[1].dword == D_File ? &a[1].vword.bptr->file : nullptr;
  if (fb == nullptr || !(fb->status & (FS_DBM | FS_ODBC))) return rt_raise(190, &a[1]);
  if (fb->status & FS_DBM) {
    if (!rt().cnv_str(&a[2], &a[2])) return rt_raise(103, &a[2]);
    std::string v;
    dbm_file *db = dbm_of(&a[1].vword.bptr->file);
    if (db == nullptr) return A_Resume;
    int r = dbm_fetch(db, str_copy(a[2]), &v);
    if (r < 0) return rt_raise(306, nullptr);
    if (r == 0) return A_Resume;
    if (!new_str(v, &a[0])) return rt_raise(0, nullptr);
    return A_Continue;
  }
  if (!is_null(a[2]) && !rt().cnv_str(&a[2], &a[2])) return rt_raise(103, &a[2]);
  auto *c = static_cast<odbc_conn *>(fb->fd.ptr);
  if (c == nullptr) return A_Resume;
  tended<1> t;
  int r = getrow(c, &t[0]);
  if (r == NoRow) return A_Resume;
  if (r == NoRoom) return rt_raise(0, nullptr);
  if (is_null(a[2])) {
    a[0] = t[0];
    return A_Continue;
  }
  b_proc *ctor = t[0].vword.bptr->record.recdesc;
  for (word f = 0; f < ctor->param_count; f++) {
    const descrip &nm = ctor->local_names[f];
    if (str_len(nm) == str_len(a[2]) &&
        std::memcmp(str_loc(nm), str_loc(a[2]), static_cast<size_t>(str_len(nm))) == 0) {
      rt_report(E_Rsub, &t[0]);
      rt_report_int(E_Rfield, f + 1);
      union block *rb = t[0].vword.bptr;
      a[0] = mk_blkvar(rb, static_cast<uword>(word_offset(rb, &rb->record.fields[f])));
      return A_Continue;
    }
  }
  return A_Resume;
}

// dbtables(f)
int f_dbtables(dptr a) {
  odbc_conn *c = conn_arg(&a[1]);
  if (c == nullptr) return A_Resume;
  b_proc *ctor = ctor_of({"qualifier", "owner", "name", "type", "remarks"});
  return catalog(a, c, 1115, ctor,
                 {{1, false, 0}, {2, false, 0}, {3, false, 0}, {4, false, 0}, {5, false, 0}},
                 [](SQLHSTMT st, SQLHDBC) {
                   return SQLTables(st, nullptr, 0, nullptr, 0, (SQLCHAR *)"%", 1, nullptr, 0);
                 });
}

// dbcolumns(f, table): the table's name is a search pattern, so its
// wildcards are escaped with the driver's escape.
int f_dbcolumns(dptr a) {
  odbc_conn *c = conn_arg(&a[1]);
  if (c == nullptr) return A_Resume;
  std::string table;
  if (!table_arg(a, c, &table)) return A_Resume;
  b_proc *ctor = ctor_of({"catalog", "schema", "tablename", "colname", "datatype", "typename",
                          "colsize", "buflen", "decdigits", "numprecradix", "nullable", "remarks"});
  std::vector<catalog_col> cols;
  for (SQLUSMALLINT i = 1; i <= 12; i++) {
    bool num = i == 5 || (i >= 7 && i <= 11);
    cols.push_back({i, num, 0});
  }
  return catalog(a, c, 1110, ctor, cols, [&](SQLHSTMT st, SQLHDBC dbc) {
    char esc[8] = "";
    SQLSMALLINT len = 0;
    std::string pat;
    if (ok(SQLGetInfo(dbc, SQL_SEARCH_PATTERN_ESCAPE, esc, sizeof esc, &len)) && esc[0]) {
      for (char ch : table) {
        if (ch == '_' || ch == '%' || ch == esc[0]) pat += esc[0];
        pat += ch;
      }
    } else {
      pat = table;
    }
    return SQLColumns(st, nullptr, 0, nullptr, 0, (SQLCHAR *)pat.data(),
                      static_cast<SQLSMALLINT>(pat.size()), nullptr, 0);
  });
}

// dbkeys(f, table)
int f_dbkeys(dptr a) {
  odbc_conn *c = conn_arg(&a[1]);
  if (c == nullptr) return A_Resume;
  std::string table;
  if (!table_arg(a, c, &table)) return A_Resume;
  b_proc *ctor = ctor_of({"col", "seq"});
  return catalog(a, c, 1111, ctor, {{4, false, 30}, {5, true, 0}}, [&](SQLHSTMT st, SQLHDBC) {
    return SQLPrimaryKeys(st, nullptr, 0, nullptr, 0, (SQLCHAR *)table.data(),
                          static_cast<SQLSMALLINT>(table.size()));
  });
}

int f_dbdriver(dptr a) {
  odbc_conn *c = conn_arg(&a[1]);
  if (c == nullptr) return A_Resume;
  using I = info_item;
  return info_record(a, c, {"name", "ver", "odbcver", "connections", "statements", "dsn"},
                     {{SQL_DRIVER_NAME, I::Text},
                      {SQL_DRIVER_VER, I::Text},
                      {SQL_DRIVER_ODBC_VER, I::Text},
                      {0, I::Small},
                      {1, I::Small},
                      {SQL_DATA_SOURCE_NAME, I::Text}});
}

int f_dbproduct(dptr a) {
  odbc_conn *c = conn_arg(&a[1]);
  if (c == nullptr) return A_Resume;
  using I = info_item;
  return info_record(a, c, {"name", "ver"}, {{SQL_DBMS_NAME, I::Text}, {SQL_DBMS_VER, I::Text}});
}

int f_dblimits(dptr a) {
  odbc_conn *c = conn_arg(&a[1]);
  if (c == nullptr) return A_Resume;
  using I = info_item;
  const SQLUSMALLINT types[] = {112, 108, 30, 97,  99,  98,  100, 101, 31, 102,
                                32,  33,  34, 104, 103, 105, 35,  106, 107};
  std::vector<info_item> items;
  for (SQLUSMALLINT t : types) {
    I::kind k = I::Small;
    if (t == 103)
      k = I::Text;
    else if (t == 112 || t == 108 || t == 102 || t == 104 || t == 105)
      k = I::Int32;
    items.push_back({t, k});
  }
  return info_record(
      a, c,
      {"maxbinlitlen", "maxcharlitlen", "maxcolnamelen", "maxgroupbycols", "maxorderbycols",
       "maxindexcols", "maxselectcols", "maxtblcols", "maxcursnamelen", "maxindexsize",
       "maxownnamelen", "maxprocnamelen", "maxqualnamelen", "maxrowsize", "maxrowsizelong",
       "maxstmtlen", "maxtblnamelen", "maxselecttbls", "maxusernamelen"},
      items);
}

}  // extern "C"
