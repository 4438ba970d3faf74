// Records and classes: record types made at run time (constructor), and
// the class queries over the naming scheme of globals that objects leave
// behind (classname, membernames, methods, oprec, methodnames).
#include <cstring>
#include <string>
#include <vector>

#include "vm/builtins/flist.h"
#include "vm/builtins/routines.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/rtsupport.h"
#include "vm/values/struct.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

namespace {

inline std::string str_of(const descrip &d) {
  return std::string(str_loc(d), static_cast<size_t>(str_len(d)));
}

// The type name of a record.
std::string type_name(const descrip &r) { return str_of(r.vword.bptr->record.recdesc->proc_name); }

// The class prefix of an object (the text before the first "__state" of
// its type name); false when the record is not an object.
bool class_prefix(const descrip &r, std::string *prefix) {
  std::string n = type_name(r);
  size_t at = n.find("__state");
  if (at == std::string::npos) return false;
  *prefix = n.substr(0, at);
  return true;
}

// A value converted to a C string (up to its first NUL byte); false after
// error 103.
bool c_string_arg(dptr x, std::string *out) {
  tended<1> t;
  if (!cnv_c_str(x, &t[0])) {
    err_msg(103, x);
    return false;
  }
  *out = std::string(str_loc(t[0]));
  return true;
}

inline bool name_is(const descrip &d, const char *s) {
  size_t n = std::strlen(s);
  return static_cast<size_t>(str_len(d)) == n && std::memcmp(str_loc(d), s, n) == 0;
}

// Whether the procedure named `pname` is a method of the class with prefix P:
// its name is P "_" m and not P "__state" or P "__methods".
bool is_method_name(const std::string &pname, const std::string &p) {
  if (pname.size() <= p.size() || pname.compare(0, p.size(), p) != 0 || pname[p.size()] != '_')
    return false;
  std::string rest = pname.substr(p.size());
  return rest != "__state" && rest != "__methods";
}

// The global indices of the methods of class P, in globals-table order.
std::vector<word> method_globals(const std::string &p) {
  std::vector<word> out;
  word n = cur_program->eglobals - cur_program->globals;
  for (word i = 0; i < n; i++) {
    const descrip &g = cur_program->globals[i];
    if (g.dword != D_Proc) continue;
    if (is_method_name(str_of(g.vword.bptr->proc.proc_name), p)) out.push_back(i);
  }
  return out;
}

// A new list of count elements in a[0], filled by fill(slots); A_Continue or
// A_Resume after the pending error.
template <typename F>
int make_list_of(dptr a, word count, F fill) {
  b_listhdr *h = rt().new_list(count, static_cast<uword>(count > 0 ? count : 8));
  if (!h) return rt_raise(0, nullptr);
  fill(h->first_blk->lelem.slots);
  a[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  return A_Continue;
}

// The record held by the global named P "__oprec" (the first global whose
// name is exactly that), or null.
union block *find_oprec(const std::string &p) {
  std::string want = p + "__oprec";
  word n = cur_program->egnames - cur_program->gnames;
  for (word i = 0; i < n; i++) {
    if (str_of(cur_program->gnames[i]) == want)
      return cur_program->globals[i].dword == D_Record ? cur_program->globals[i].vword.bptr
                                                       : nullptr;
  }
  return nullptr;
}

}  // namespace

extern "C" {

int f_constructor(int nargs, dptr a) {
  if (!rt().cnv_str(&a[1], &a[1])) {  // a[1] is null when absent
    return rt_raise(103, &a[1]);
  }
  for (int i = 2; i <= nargs; i++)
    if (!is_qual(a[i])) return rt_raise(103, &a[i]);
  b_proc *c = recctor_byfields(&a[1], &a[2], nargs - 1);
  if (!c) syserr("out of memory in constructor()");
  a[0] = mk_blk(D_Proc, reinterpret_cast<union block *>(c));
  return A_Continue;
}

int f_classname(dptr a) {
  if (a[1].dword != D_Record) return A_Resume;
  const descrip &nm = a[1].vword.bptr->record.recdesc->proc_name;
  std::string n = str_of(nm);
  size_t at = n.find("__state");
  if (n.find("__") == std::string::npos || at == std::string::npos || at == 0) return A_Resume;
  a[0] = mk_str(str_loc(nm), static_cast<word>(at));
  return A_Continue;
}

int f_membernames(dptr a) {
  b_proc *ctor;
  bool all;
  if (a[1].dword == D_Record) {
    ctor = a[1].vword.bptr->record.recdesc;
    all = true;
  } else if (!is_qual(a[1])) {
    return rt_raise(107, &a[1]);
  } else {
    if (str_len(a[1]) > 249) return A_Resume;
    std::string name = str_of(a[1]) + "__state";
    descrip v;
    if (var_byname(name.c_str(), &v) != 0) return A_Resume;  // only a global counts
    rt().deref(&v, &v);
    if (v.dword != D_Proc ||
        (v.vword.bptr->proc.local_count != -2 && v.vword.bptr->proc.local_count != -3)) {
      return rt_raise(131, &v);
    }
    ctor = &v.vword.bptr->proc;
    all = false;
  }
  word n = ctor->param_count, first = 0;
  if (!all) {
    if (first < n && name_is(ctor->local_names[first], "__s")) first++;
    if (first < n && name_is(ctor->local_names[first], "__m")) first++;
  }
  // Constructors do not move (static or malloc'd), so their names stay put.
  return make_list_of(a, n - first, [&](descrip *slots) {
    for (word k = first; k < n; k++) slots[k - first] = ctor->local_names[k];
  });
}

int f_methods(dptr a) {
  std::string p;
  if (a[1].dword == D_Record) {
    if (!class_prefix(a[1], &p)) return A_Resume;
  } else if (!is_qual(a[1])) {
    return rt_raise(107, &a[1]);
  } else if (!c_string_arg(&a[1], &p)) {
    return A_Resume;
  }
  std::vector<word> found = method_globals(p);
  return make_list_of(a, static_cast<word>(found.size()), [&](descrip *slots) {
    for (size_t k = 0; k < found.size(); k++) slots[k] = cur_program->globals[found[k]];
  });
}

int f_oprec(dptr a) {
  std::string p;
  if (a[1].dword == D_Record) {
    if (!class_prefix(a[1], &p)) return A_Resume;
  } else if (!c_string_arg(&a[1], &p)) {
    return A_Resume;
  }
  std::string want = p + "__oprec";
  word n = cur_program->egnames - cur_program->gnames;
  for (word i = 0; i < n; i++) {
    std::string g = str_of(cur_program->gnames[i]);
    if (g.compare(0, want.size(), want) == 0) {
      a[0] = mk_var(&cur_program->globals[i]);
      return A_Continue;
    }
  }
  return A_Resume;
}

int f_methodnames(dptr a) {
  bool short_names = a[2].vword.integr != 0;  // any flag but null, 0 and 0.0
  std::string p;
  if (a[1].dword == D_Record) {
    if (!class_prefix(a[1], &p)) return A_Resume;
  } else if (!is_qual(a[1])) {
    return rt_raise(107, &a[1]);
  } else if (!c_string_arg(&a[1], &p)) {
    return A_Resume;
  }
  std::vector<std::string> names;
  if (union block *r = find_oprec(p)) {
    b_proc *ctor = r->record.recdesc;
    for (word k = 0; k < ctor->param_count; k++) {
      const descrip &f = r->record.fields[k];
      if (f.dword != D_Proc) continue;
      names.push_back(short_names ? str_of(ctor->local_names[k])
                                  : str_of(f.vword.bptr->proc.proc_name));
    }
  } else {
    for (word i : method_globals(p)) {
      std::string pn = str_of(cur_program->globals[i].vword.bptr->proc.proc_name);
      names.push_back(short_names ? pn.substr(p.size() + 1) : pn);
    }
  }
  // Each name becomes a new string; the list is made afterwards and filled
  // from the tended list argument.
  tended<1> t;
  b_listhdr *h = rt().new_list(0, 8);
  if (!h) return rt_raise(0, nullptr);
  t[0] = mk_blk(D_List, reinterpret_cast<union block *>(h));
  for (const std::string &s : names) {
    char *c = rt().new_string(s.data(), static_cast<word>(s.size()));
    if (!c) return rt_raise(0, nullptr);
    descrip v = mk_str(c, static_cast<word>(s.size()));
    tended<1> tv;
    tv[0] = v;
    list_append(&t[0], &tv[0]);
  }
  a[0] = t[0];
  return A_Continue;
}

}  // extern "C"
