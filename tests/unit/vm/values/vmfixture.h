// A small running virtual machine for the value-model tests: the started
// program's state, the main thread's state, a main co-expression and one
// string and one block region of chosen capacities.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "vm/values/pstate.h"
#include "vm/values/region.h"

inline void free_region_chain(heap_region *&head) {
  for (heap_region *r = head; r;) {
    heap_region *next = r->all_next;
    free(r->start);
    free(r);
    r = next;
  }
  head = nullptr;
}

class VmTest : public ::testing::Test {
 protected:
  b_coexpr *co = nullptr;

  void SetUp() override { start_vm(100000, 100000); }
  void TearDown() override { stop_vm(); }

  void start_vm(uword strcap, uword blkcap) {
    region_area_malloc = malloc;
    memset(&root_program_state, 0, sizeof root_program_state);
    init_program_state(root_program);
    cur_program = root_program;
    memset(&roottstate, 0, sizeof roottstate);
    reset_threadstate(&roottstate);
    global_curtstate = &roottstate;
    co = static_cast<b_coexpr *>(calloc(1, sizeof(b_coexpr)));
    co->title = T_Coexpr;
    co->serial_no = 1;
    co->program = root_program;
    roottstate.c = co;
    heap_region *sr = static_cast<heap_region *>(calloc(1, sizeof(heap_region)));
    heap_region *br = static_cast<heap_region *>(calloc(1, sizeof(heap_region)));
    sr->capacity = strcap;
    br->capacity = blkcap;
    root_program->stringregion = sr;
    root_program->blockregion = br;
    region_init(0, root_program);
    roottstate.str_region = sr;
    roottstate.blk_region = br;
  }

  void stop_vm() {
    free_region_chain(all_str_regions);
    free_region_chain(all_blk_regions);
    free(quallist);
    quallist = nullptr;
    free(co);
    co = nullptr;
    roottstate.c = nullptr;
  }

  heap_region *strs() { return roottstate.str_region; }
  heap_region *blks() { return roottstate.blk_region; }
  int pending() { return roottstate.t_errornumber; }

  // A string descriptor whose characters are in the string region.
  descrip str(const char *s) {
    word n = static_cast<word>(strlen(s));
    char *p = new_string(s, n);
    return mk_str(p, n);
  }
  static std::string text(const descrip &d) { return std::string(str_loc(d), str_len(d)); }
};

// The contents of a file, or "" when it cannot be read.
inline std::string slurp(const std::string &path) {
  std::string out;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// A fresh temporary file name for one test.
inline std::string temp_path(const char *tag) {
  const char *dir = getenv("TMPDIR");
  std::string p = std::string(dir && *dir ? dir : "/tmp") + "/velmar_values_" + tag + "_" +
                  std::to_string(getpid());
  remove(p.c_str());
  return p;
}
