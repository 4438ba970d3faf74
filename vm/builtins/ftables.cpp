// Sets and tables, and the functions that work on many kinds of structure:
// set, table, insert, delete, member and key.
#include "vm/builtins/ftables.h"

#include <cstring>

#include "vm/builtins/flist.h"
#include "vm/builtins/routines.h"
#include "vm/io/dbmfile.h"
#include "vm/io/msgfile.h"
#include "vm/io/sockfile.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/hash.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/rtentry.h"
#include "vm/values/rtsupport.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"

namespace {

inline void grow_if_dense(union block *hdr) {
  if (htab_wants_growth(hdr)) htab_grow(hdr);  // a failed growth leaves a usable table
}

// Moves the list in *L one step round: its first element to its end.
void rotate_one(dptr L) {
  // The element sits in a tended slot between leaving the front and rejoining the end, so a
  // collection during list_append still sees it. An empty list is left alone, since
  // list_take_first then answers false.
  tended<1> t;
  if (list_take_first(&L->vword.bptr->list, &t[0])) list_append(L, &t[0]);
}

// The lookup of *key in a set or table, without allocating.
bool present(dptr s, dptr key) {
  int found = 0;
  htab_lookup(s->vword.bptr, key, static_cast<word>(desc_hash(key)), &found);
  return found != 0;
}

// Removes *key from the set or table in *s when it is there.
void remove_key(dptr s, dptr key) {
  int found = 0;
  union block *hdr = s->vword.bptr;
  // htab_lookup answers the address of the pointer that leads to the element, not the element
  // itself, so unlinking is a single store through link, whether the element is first in its chain
  // or further on.
  union block **link = htab_lookup(hdr, key, static_cast<word>(desc_hash(key)), &found);
  if (!found) return;
  union block *e = *link;
  *link = (hdr->title == T_Set) ? e->selem.next : e->telem.next;
  hdr->set.elem_count--;  // the count is at the same place in both headers
  htab_changed(hdr);
}

// An error that a routine holding a structure's mutex raises once the
// mutex is released: error number (0: the pending one) and offending value.
struct deferred_error {
  // -1 means that no error is waiting; 0 is already taken for the pending error.
  int num = -1;
  dptr value = nullptr;
  // Answers A_Resume so that a caller can record the error and hand back the failing result code
  // in one expression.
  int set(int n, dptr v) {
    num = n;
    value = v;
    return A_Resume;
  }
};

// Releases the structure's mutex, then raises the deferred error if any.
int release(word m, int rc, const deferred_error &e) {
  struct_unlock(m);
  if (e.num >= 0) err_msg(e.num, e.value);
  return rc;
}

// Works by turning the list round instead of opening a gap. A_Resume with err untouched is plain
// failure, and A_Resume with err set becomes a run-time error in release(). Pairs handled before a
// failure stay inserted.
int insert_list(int nargs, dptr a, deferred_error &err) {
  // A null last_blk marks a list held as one array of integers or reals. The rotations below need
  // element blocks, so it is unpacked first.
  if (a[1].vword.bptr->list.last_blk == nullptr && array_unpack(&a[1]) != RC_OK)
    return err.set(307, nullptr);
  for (int i = 2; i <= nargs; i += 2) {
    int64_t pos;
    if (!cnv_c_int(&a[i], &pos)) {
      // An integer too large for int64_t cannot be a position in the list, so it fails like one
      // out of range instead of raising 101.
      if (a[i].dword == D_Lrgint) return A_Resume;
      return err.set(101, &a[i]);
    }
    // Read again for each pair, because the pair before it made the list one longer and positions
    // count against the new length.
    word size = a[1].vword.bptr->list.elem_count;
    word j = norm_pos(pos, size);
    if (j == RC_NOCNV) return A_Resume;
    tended<1> v;
    if (i + 1 <= nargs) v[0] = a[i + 1];
    // j - 1 turns bring position j to the front, the append puts the new value after them, and
    // size - j + 1 turns complete the round. For [a,b,c] and j = 2: b,c,a, then b,c,a,x, then
    // a,x,b,c.
    for (word k = 1; k < j; k++) rotate_one(&a[1]);
    list_append(&a[1], &v[0]);
    for (word k = j; k <= size; k++) rotate_one(&a[1]);
  }
  a[0] = a[1];
  return A_Continue;
}

// Positions are taken one after another against the list as it stands, so deleting 1 and then 1
// again removes the first two elements. A position outside the list removes nothing and does not
// fail.
int delete_list(int nargs, dptr a, deferred_error &err) {
  if (a[1].vword.bptr->list.last_blk == nullptr && array_unpack(&a[1]) != RC_OK)
    return err.set(307, nullptr);
  for (int i = 2; i <= nargs; i++) {
    int64_t d;
    if (!cnv_c_int(&a[i], &d)) return err.set(101, &a[i]);
    word n = a[1].vword.bptr->list.elem_count;
    // Negative positions count from the end: with n = 5, -1 becomes 5 and -5 becomes 1. Zero and
    // anything below -n stay as they are and miss the range test below.
    if (d < 0 && d >= -n) d += n + 1;
    if (d >= 1 && d <= n) {
      tended<1> dropped;
      // One full round in which every element but the d-th goes to the end, so the others keep
      // their order. For [a,b,c] and d = 2: b,c,a, then c,a, then a,c.
      for (word k = 1; k <= n; k++) {
        if (k == d)
          list_take_first(&a[1].vword.bptr->list, &dropped[0]);
        else
          rotate_one(&a[1]);
      }
    }
    rt_report(E_Linsert, &a[1]);
    rt_report_int(E_Lindex, d);
  }
  a[0] = a[1];
  return A_Continue;
}

// insert(f, k1, v1, ...) on a dbm file: each pair stored, replacing.
int dbm_insert(int nargs, dptr a) {
  // Pairs stored before an error or a failed store stay in the database; nothing is rolled back.
  for (int i = 2; i <= nargs; i += 2) {
    if (!rt().cnv_str(&a[i], &a[i])) return rt_raise(103, &a[i]);
    // Unlike a table, a dbm file has no null value to store, so a last key without a value raises
    // 103 with null as the offending value.
    if (i + 1 > nargs) {
      descrip none = nulldesc;
      return rt_raise(103, &none);
    }
    if (!rt().cnv_str(&a[i + 1], &a[i + 1])) return rt_raise(103, &a[i + 1]);
    vmio::dbm_file *db = vmio::dbm_of(&a[1].vword.bptr->file);
    if (db == nullptr) return rt_raise(122, &a[1]);
    int r = vmio::dbm_store(db, vmio::str_copy(a[i]), vmio::str_copy(a[i + 1]));
    if (r < 0) {
      fprintf(stderr, "dbm_store returned %d\n", r);
      fflush(stderr);
      return A_Resume;
    }
  }
  a[0] = a[1];
  return A_Continue;
}

}  // namespace

extern "C" {

int set_add_member(dptr set, dptr value) {
  word h = static_cast<word>(desc_hash(value));
  // The element is allocated before the lookup because allocation may collect, and a link found
  // earlier could then be stale. The header is read from the tended descriptor afterwards for the
  // same reason.
  b_setelem *e = rt().new_setelem(value, h);
  if (!e) return 0;
  union block *hdr = set->vword.bptr;
  int found = 0;
  union block **link = htab_lookup(hdr, value, h, &found);
  if (found) {
    rt().region_hook_nop(reinterpret_cast<union block *>(e));
    return 1;
  }
  hbucket_insert(hdr, reinterpret_cast<union block *>(e), link);
  // Growth comes last: link belongs to the bucket layout that the lookup saw, so it has to be used
  // before the table is rearranged.
  grow_if_dense(hdr);
  return 1;
}

int table_add_pairs(dptr table, int m, dptr args) {
  for (int i = 0; i < m; i += 2) {
    dptr key = &args[i];
    descrip val = (i + 1 < m) ? args[i + 1] : nulldesc;
    word h = static_cast<word>(desc_hash(key));
    b_tblelem *e = rt().new_tblelem();
    if (!e) return -1;
    // val is a plain local that the collector does not update, whereas the argument area is
    // tended, so the copy is taken afresh.
    if (i + 1 < m) val = args[i + 1];  // re-read after a possible collection
    union block *hdr = table->vword.bptr;
    int found = 0;
    union block **link = htab_lookup(hdr, key, h, &found);
    if (found) {
      rt().region_hook_nop(reinterpret_cast<union block *>(e));
      (*link)->telem.entry_value = val;
    } else {
      e->hash = h;
      e->entry_key = *key;
      e->entry_value = val;
      hbucket_insert(hdr, reinterpret_cast<union block *>(e), link);
      grow_if_dense(hdr);
    }
    rt_report(E_Tinsert, table);
    rt_report(E_Tkey, key);
  }
  return 0;
}

int f_set(int nargs, dptr a) {
  word expected = nargs;
  // Only the first argument's length feeds the size estimate; later lists are left to the growth
  // rule.
  if (nargs >= 1 && a[1].dword == D_List) expected = a[1].vword.bptr->list.elem_count;
  union block *s = htab_make(T_Set, 0, static_cast<uword>(expected < 0 ? 0 : expected));
  if (!s) return rt_raise(0, nullptr);
  tended<3> t;  // the set, the current element block, one value
  t[0] = mk_blk(D_Set, s);
  for (int i = 1; i <= nargs; i++) {
    if (a[i].dword != D_List) {
      if (!set_add_member(&t[0], &a[i])) return rt_raise(0, nullptr);
      continue;
    }
    word n = a[i].vword.bptr->list.elem_count;
    // Room for the elements first (80 bytes each, counted without overflow).
    if (n > 0) {
      // A room of 0 marks a list too long for the product to be formed. region_reserve is then not
      // called, so 307 is made the pending error here for rt_raise(0) to raise.
      word room = (n > MaxElems) ? 0 : 80 * n;
      if (room == 0 || rt().region_reserve(Blocks, room) == nullptr) {
        if (room == 0) set_pending(307, nullptr);
        return rt_raise(0, nullptr);
      }
    }
    b_listhdr *h = &a[i].vword.bptr->list;
    if (h->last_blk == nullptr) {
      // Count, array and element are all reached through a[i] on each pass, because adding a
      // member may collect and move the array.
      for (word k = 0; k < a[i].vword.bptr->list.elem_count; k++) {
        union block *arr = a[i].vword.bptr->list.first_blk;
        t[2] =
            arr->title == T_Intarr ? mk_int(arr->intarr.elems[k]) : mk_real(arr->realarr.elems[k]);
        if (!set_add_member(&t[0], &t[2])) return rt_raise(0, nullptr);
      }
      continue;
    }
    // Walk the element blocks with the current block tended, so that a
    // collection during an insertion cannot leave the walk behind.
    t.tend_ptr(1, h->first_blk);
    while (t.ptr(1)->title == T_Listelem) {
      for (word j = 0; j < t.ptr(1)->lelem.used_count; j++) {
        b_listelem *e = &t.ptr(1)->lelem;
        // The slots form a ring. With slot_count 8, first_used 6 and used_count 4, the walk reads
        // slots 6, 7, 0 and 1.
        t[2] = e->slots[(e->first_used + j) % e->slot_count];
        if (!set_add_member(&t[0], &t[2])) return rt_raise(0, nullptr);
      }
      t.tend_ptr(1, t.ptr(1)->lelem.next_blk);
    }
    t[1] = nulldesc;
  }
  rt_report(E_Screate, &t[0]);
  a[0] = t[0];
  return A_Continue;
}

int f_table(int nargs, dptr a) {
  union block *tb = htab_make(T_Table, 0, static_cast<uword>(nargs));
  if (!tb) return rt_raise(0, nullptr);
  tended<1> t;
  t[0] = mk_blk(D_Table, tb);
  // An odd last argument is the default value and is kept out of the pairs: with three arguments
  // a[3] is the default and only a[1], a[2] are added. With an even count the default is null.
  tb->table.default_value = (nargs % 2 == 1) ? a[nargs] : nulldesc;
  if (nargs >= 2 && table_add_pairs(&t[0], nargs - nargs % 2, &a[1]) != 0)
    return rt_raise(0, nullptr);
  rt_report(E_Tcreate, &t[0]);
  a[0] = t[0];
  return A_Continue;
}

// insert, delete and member hold a shared list's, set's or table's mutex for
// the whole call, events included, and raise their errors after releasing it.
int f_insert(int nargs, dptr a) {
  switch (a[1].dword) {
    case D_List: {
      deferred_error err;
      word m = struct_lock(&a[1]);
      int rc = insert_list(nargs, a, err);
      return release(m, rc, err);
    }
    case D_Set: {
      deferred_error err;
      word m = struct_lock(&a[1]);
      for (int i = 2; i <= nargs; i++) {
        if (!set_add_member(&a[1], &a[i])) return release(m, err.set(0, nullptr), err);
        rt_report(E_Sinsert, &a[1]);
        rt_report(E_Sval, &a[i]);
      }
      a[0] = a[1];
      return release(m, A_Continue, err);
    }
    case D_Table: {
      deferred_error err;
      word m = struct_lock(&a[1]);
      // The count may be odd here, in which case table_add_pairs gives the last key a null value.
      if (nargs >= 2 && table_add_pairs(&a[1], nargs - 1, &a[2]) != 0)
        return release(m, err.set(0, nullptr), err);
      a[0] = a[1];
      return release(m, A_Continue, err);
    }
    case D_File:
      if (nargs < 2) {
        a[0] = a[1];
        return A_Continue;
      }
      return dbm_insert(nargs, a);
    default: return rt_raise(122, &a[1]);
  }
}

int f_delete(int nargs, dptr a) {
  switch (a[1].dword) {
    case D_List: {
      deferred_error err;
      word m = struct_lock(&a[1]);
      int rc = delete_list(nargs, a, err);
      return release(m, rc, err);
    }
    case D_Set:
    case D_Table: {
      bool set = a[1].dword == D_Set;
      word m = struct_lock(&a[1]);
      for (int i = 2; i <= nargs; i++) {
        // A missing key is no error, and the events below are reported whether or not anything was
        // removed.
        remove_key(&a[1], &a[i]);
        rt_report(set ? E_Sdelete : E_Tdelete, &a[1]);
        rt_report(set ? E_Sval : E_Tkey, &a[i]);
      }
      a[0] = a[1];
      struct_unlock(m);
      return A_Continue;
    }
    case D_File:
      if (a[1].vword.bptr->file.status & FS_DBM) {
        for (int i = 2; i <= nargs; i++) {
          if (!rt().cnv_str(&a[i], &a[i])) return rt_raise(103, &a[i]);
          vmio::dbm_file *db = vmio::dbm_of(&a[1].vword.bptr->file);
          if (db) vmio::dbm_delete(db, vmio::str_copy(a[i]));
        }
        a[0] = a[1];
        return A_Continue;
      }
      return msg_file_delete(nargs, a);  // 1208 for a file that is not a messaging file
    default: return rt_raise(122, &a[1]);
  }
}

int f_member(int nargs, dptr a) {
  switch (a[1].dword) {
    case D_Cset: {
      for (int i = 2; i <= nargs; i++) {
        tended<1> s;
        if (!rt().cnv_str(&a[i], &s[0])) return A_Resume;
        const b_cset &cs = a[1].vword.bptr->cset;
        for (word k = 0; k < str_len(s[0]); k++) {
          unsigned c = static_cast<unsigned char>(str_loc(s[0])[k]);
          // Each word of member_bits covers 32 characters: 'A' is 65, so it is bit 1 of word 2. An
          // empty string tests nothing and passes.
          if (!(cs.member_bits[c >> 5] & (1u << (c & 31)))) return A_Resume;
        }
      }
      a[0] = a[1];
      return A_Continue;
    }
    case D_Record: {
      // A record with no names to test fails, while the other kinds succeed when given nothing to
      // look for.
      if (nargs < 2) return A_Resume;
      for (int i = 2; i <= nargs; i++) {
        tended<1> s;
        if (!rt().cnv_str(&a[i], &s[0])) return rt_raise(103, &a[i]);
        b_proc *ctor = a[1].vword.bptr->record.recdesc;
        bool hit = false;
        for (word f = 0; f < ctor->param_count && !hit; f++) {
          const descrip &nm = ctor->local_names[f];
          hit = str_len(nm) == str_len(s[0]) &&
                std::memcmp(str_loc(nm), str_loc(s[0]), static_cast<size_t>(str_len(nm))) == 0;
        }
        if (!hit) return A_Resume;
      }
      a[0] = a[1];
      return A_Continue;
    }
    case D_List: {
      word m = struct_lock(&a[1]);
      for (int i = 2; i <= nargs; i++) {
        int64_t p;
        bool ok = cnv_c_int(&a[i], &p);
        word n = a[1].vword.bptr->list.elem_count;
        word j = ok ? norm_pos(p, n) : static_cast<word>(RC_NOCNV);
        // The upper bound is checked separately because norm_pos also accepts the position just
        // past the last element, where there is no member.
        if (j == RC_NOCNV || j < 1 || j > n) {
          struct_unlock(m);
          return A_Resume;
        }
      }
      struct_unlock(m);
      a[0] = a[nargs];
      return A_Continue;
    }
    case D_Set:
    case D_Table: {
      bool set = a[1].dword == D_Set;
      word m = struct_lock(&a[1]);
      for (int i = 2; i <= nargs; i++) {
        rt_report(set ? E_Smember : E_Tmember, &a[1]);
        rt_report(set ? E_Sval : E_Tkey, &a[i]);
        if (!present(&a[1], &a[i])) {
          struct_unlock(m);
          return A_Resume;
        }
      }
      struct_unlock(m);
      // Lists, sets, tables and dbm files answer the last argument tested, while csets and records
      // answer themselves.
      a[0] = a[nargs];
      return A_Continue;
    }
    case D_File:
      if (nargs < 2) {
        a[0] = a[1];
        return A_Continue;
      }
      for (int i = 2; i <= nargs; i++) {
        if (!rt().cnv_str(&a[i], &a[i])) return rt_raise(103, &a[i]);
        vmio::dbm_file *db = vmio::dbm_of(&a[1].vword.bptr->file);
        if (db == nullptr) return rt_raise(122, &a[1]);
        std::string v;
        int r = vmio::dbm_fetch(db, vmio::str_copy(a[i]), &v);
        if (r < 0) return rt_raise(306, nullptr);
        if (r == 0) return A_Resume;
      }
      a[0] = a[nargs];
      return A_Continue;
    default: return rt_raise(122, &a[1]);
  }
}

int f_key(dptr a) {
  switch (a[1].dword) {
    case D_Record: {
      b_proc *ctor = a[1].vword.bptr->record.recdesc;
      word nf = ctor->param_count;
      for (word f = 0; f < nf; f++) {
        ctor = a[1].vword.bptr->record.recdesc;
        const descrip &nm = ctor->local_names[f];
        // A first field named __s and a second named __m are left out; the same names in other
        // places are answered like ordinary fields.
        if (f == 0 && str_len(nm) == 3 && std::memcmp(str_loc(nm), "__s", 3) == 0) continue;
        if (f == 1 && str_len(nm) == 3 && std::memcmp(str_loc(nm), "__m", 3) == 0) continue;
        a[0] = nm;
        // A_Resume from rt_suspend asks for the next key. Any other code ends the generation and
        // must go back to the caller unchanged; the loops below follow the same rule.
        int rc = rt_suspend(a, G_Fsusp);
        if (rc != A_Resume) return rc;
      }
      return A_Resume;
    }
    case D_List:
      // The length is read on each resumption, so elements added or removed while the generator is
      // suspended change where it stops.
      for (word k = 1; k <= a[1].vword.bptr->list.elem_count; k++) {
        a[0] = mk_int(k);
        int rc = rt_suspend(a, G_Fsusp);
        if (rc != A_Resume) return rc;
      }
      return A_Resume;
    case D_Table: {
      rt_report(E_Tkeys, &a[1]);
      hgen_state st;
      tended<1> t;  // the element answered last
      union block *e = htab_genfirst(a[1].vword.bptr, &st);
      while (e != nullptr) {
        // The program may run and collect while this is suspended, so e must not be used after
        // that. htab_gennext continues from the tended copy instead.
        t.tend_ptr(0, e);
        rt_report(E_Tkey, &e->telem.entry_key);
        a[0] = t.ptr(0)->telem.entry_key;
        int rc = rt_suspend(a, G_Fsusp);
        if (rc != A_Resume) return rc;
        e = htab_gennext(a[1].vword.bptr, &st, t.ptr(0));
      }
      return A_Resume;
    }
    case D_File: {
      if (a[1].vword.bptr->file.status & FS_SOCKET) {
        // A socket's attributes that have a value, in row order.
        for (int pos = sock_attr_next(&a[1], 0, &a[0]); pos != 0;
             pos = sock_attr_next(&a[1], pos, &a[0])) {
          if (pos < 0) return rt_raise(0, nullptr);
          int rc = rt_suspend(a, G_Fsusp);
          if (rc != A_Resume) return rc;
          // The program may have closed the socket while suspended, so its status is checked
          // before the next attribute is asked for.
          if (!(a[1].vword.bptr->file.status & FS_SOCKET)) return A_Resume;
        }
        return A_Resume;
      }
      if (a[1].vword.bptr->file.status & FS_MESSAGE) return msg_file_key(a);
      // A dbm file's keys in the database's order.
      std::string k;
      vmio::dbm_file *db = vmio::dbm_of(&a[1].vword.bptr->file);
      if (db == nullptr) return rt_raise(122, &a[1]);
      for (int r = vmio::dbm_nextkey(db, nullptr, &k); r == 1;) {
        if (!vmio::new_str(k, &a[0])) return rt_raise(0, nullptr);
        int rc = rt_suspend(a, G_Fsusp);
        if (rc != A_Resume) return rc;
        // The file may have been closed in the meantime, so the database is looked up again. k
        // holds the last key outside the heap, which lets dbm_nextkey carry on from it.
        db = vmio::dbm_of(&a[1].vword.bptr->file);
        if (db == nullptr) return A_Resume;
        r = vmio::dbm_nextkey(db, &k, &k);
      }
      return A_Resume;
    }
    default: return rt_raise(124, &a[1]);
  }
}

}  // extern "C"
