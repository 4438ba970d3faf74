// Loaded C functions: loadfunc(library, name) and the external-call stub
// callout. The interface a library sees is vm/plugin/velmar_plugin.h.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/builtins/routines.h"
#define VELMAR_PLUGIN_NO_SHORT_NAMES
#include "vm/plugin/velmar_plugin.h"
#include "vm/values/blocks.h"
#include "vm/values/cnv.h"
#include "vm/values/errors.h"
#include "vm/values/mutexes.h"
#include "vm/values/pstate.h"
#include "vm/values/rtentry.h"
#include "vm/values/tend.h"

static_assert(sizeof(::descrip) == sizeof(velmar_descrip),
              "the plug-in sees the descriptor layout");
static_assert(offsetof(velmar_descrip, vword) == offsetof(::descrip, vword));
static_assert(sizeof(velmar_entry_table) == 10 * sizeof(void *), "ten entry slots");

namespace {

// The library that loadfunc opened last: its name and handle. A name whose
// load failed is not remembered, so no null handle ever reaches dlsym
// (which would then search the whole process).
std::string remembered_name;
void *remembered_handle = nullptr;

// The directory of the first "velmarkx" along PATH ("." when PATH is
// unset or empty), with its trailing "/"; empty when there is none. Paths
// are built whole, however long.
std::string vm_directory_on_path() {
  const char *path = getenv("PATH");
  std::string list = (path && *path) ? path : ".";
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(at, end - at);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/velmarkx";
    if (access(candidate.c_str(), F_OK) == 0) return dir + "/";
    at = end + 1;
  }
  return std::string();
}

// The library as named, else in the two plug-in directories beside the
// velmarkx on PATH (dir, when it is not empty).
void *open_in_dirs(const std::string &name, const std::string &dir) {
  void *h = dlopen(name.c_str(), RTLD_NOW);
  if (h || dir.empty()) return h;
  for (const char *sub : {"../plugins/lib/", "../lib/velmar/plugins/lib/"}) {
    h = dlopen((dir + sub + name).c_str(), RTLD_NOW);
    if (h) return h;
  }
  return nullptr;
}

// A name ending in ".so" that is found nowhere is tried with ".dll" in its
// place, the name plug-ins built for the other platform carry.
void *open_library(const char *libname) {
  std::string name = libname;
  std::string dir = vm_directory_on_path();
  if (void *h = open_in_dirs(name, dir)) return h;
  if (name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0) return nullptr;
  return open_in_dirs(name.substr(0, name.size() - 3) + ".dll", dir);
}

void fill_entry_table(velmar_entry_table *t) {
  program_routines &r = rt();
  t->cnv_int = reinterpret_cast<int (*)(velmar_descrip *, velmar_descrip *)>(r.cnv_int);
  t->cnv_real = reinterpret_cast<int (*)(velmar_descrip *, velmar_descrip *)>(r.cnv_real);
  t->cnv_str = reinterpret_cast<int (*)(velmar_descrip *, velmar_descrip *)>(r.cnv_str);
  t->cnv_tstr = reinterpret_cast<int (*)(char *, velmar_descrip *, velmar_descrip *)>(r.cnv_tstr);
  t->cnv_cset = reinterpret_cast<int (*)(velmar_descrip *, velmar_descrip *)>(r.cnv_cset);
  t->deref = reinterpret_cast<void (*)(velmar_descrip *, velmar_descrip *)>(r.deref);
  t->new_string = reinterpret_cast<char *(*)(const char *, int64_t)>(r.new_string);
  t->reserved = nullptr;
  t->real_value = reinterpret_cast<double (*)(velmar_descrip *)>(desc_real_value);
  t->cnv_c_str = reinterpret_cast<int (*)(velmar_descrip *, velmar_descrip *)>(cnv_c_str);
}

// The library's function, or null after the report on standard error.
void *resolve(const char *libname, const char *funcname) {
  void *handle = nullptr;
  if (remembered_handle && remembered_name == libname) {
    handle = remembered_handle;
  } else {
    remembered_name.clear();
    remembered_handle = nullptr;
    handle = open_library(libname);
    if (handle) {
      remembered_name = libname;
      remembered_handle = handle;
    }
  }
  if (!handle) {
    fprintf(stderr, "\nloadfunc(\"%s\",\"%s\"): cannot open file\n", libname, funcname);
    fflush(stderr);
    return nullptr;
  }
  if (void *init = dlsym(handle, "init")) {
    velmar_entry_table table;
    fill_entry_table(&table);
    reinterpret_cast<velmar_init_fn>(init)(&table);
  }
  void *fn = dlsym(handle, funcname);
  if (!fn) {
    std::string under = std::string("_") + funcname;
    fn = dlsym(handle, under.c_str());
  }
  if (!fn) {
    fprintf(stderr, "\nloadfunc(\"%s\",\"%s\"): %s\n", libname, funcname,
            "undiagnosed dynamic load error");
    fflush(stderr);
  }
  return fn;
}

}  // namespace

extern "C" {

// The entry of every loaded-function block: slot 0 holds the procedure on
// entry; the function's answer becomes success, failure or an error.
int loaded_fn_trampoline(int nargs, dptr a) {
  tended<2> t;
  t[0] = a[0];
  b_proc *bp = &t[0].vword.bptr->proc;
  auto fn = reinterpret_cast<velmar_loaded_fn>(bp->local_names[0].vword.sptr);
  a[0] = nulldesc;
  int rc = fn(nargs, reinterpret_cast<velmar_descrip *>(a));
  if (rc == 0) return A_Continue;
  if (rc < 0) return A_Resume;
  t[1] = a[0];
  a[0] = t[0];
  bool has_value = !is_null(t[1]);
  return rt_raise(rc, has_value ? &t[1] : nullptr);
}

int f_loadfunc(dptr a) {
  tended<2> s;
  for (int k = 1; k <= 2; k++)
    if (!cnv_c_str(&a[k], &s[k - 1])) return rt_raise(103, &a[k]);
  // Private copies: the converted strings live in the region, which the
  // init export may make collect. A name holding a NUL ends there.
  std::string libname(s[0].vword.sptr);
  std::string funcname(s[1].vword.sptr);
  mutex_lock(MtxDynload);
  void *fn = resolve(libname.c_str(), funcname.c_str());
  mutex_unlock(MtxDynload);
  if (!fn) return rt_raise(216, nullptr);
  auto *bp = static_cast<b_proc *>(malloc(sizeof(b_proc)));
  char *name = static_cast<char *>(malloc(funcname.size() + 1));
  if (!bp || !name) {
    free(bp);
    free(name);
    return rt_raise(305, nullptr);
  }
  memcpy(name, funcname.c_str(), funcname.size() + 1);
  bp->title = T_Proc;
  bp->bsize = sizeof(b_proc);
  bp->entry.ptr = reinterpret_cast<void *>(loaded_fn_trampoline);
  bp->param_count = -1;
  bp->local_count = -1;
  bp->static_count = 0;
  bp->first_static = 0;
  bp->proc_name = mk_str(name, static_cast<word>(funcname.size()));
  bp->local_names[0].dword = 0;
  bp->local_names[0].vword.sptr = reinterpret_cast<char *>(fn);
  a[0] = mk_blk(D_Proc, reinterpret_cast<union block *>(bp));
  return A_Continue;
}

// callout(x, ...): no external function is known in this build.
int f_callout(int nargs, dptr a) {
  (void)a;
  if (nargs == 0) {
    descrip none = nulldesc;
    return rt_raise(103, &none);
  }
  return rt_raise(216, nullptr);
}

}  // extern "C"
