// Loading and relocation: a good image relocates into addresses inside its
// code area with the built-ins bound by name; every damaged offset, size or
// width is the start-up error "bad qcode file: damaged header", never a
// read outside the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "linker/link.h"
#include "support/toolopts.h"
#include "vm/builtins/bitable.h"
#include "vm/interp/qload.h"
#include "vm/values/gc.h"
#include "vm/values/region.h"

namespace {

// Ucode of: record pt(x, y); procedure main(); write(pt(1, 2).y); end
const char *fixture_u =
    "version\tU12.1.00\n"
    "uid\tu1.u1-1-0\n"
    "record\tpt,2\n"
    "\t0,x\n"
    "\t1,y\n"
    "impl\tlocal\n"
    "global\t2\n"
    "\t0,000011,pt,2\n"
    "\t1,000005,main,0\n"
    "\f\n"
    "proc main\n"
    "\tlocal\t0,000000,write\n"
    "\tlocal\t1,000000,pt\n"
    "\tcon\t0,002000,1,1\n"
    "\tcon\t1,002000,1,2\n"
    "\tdeclend\n"
    "\tfilen\tu1.trk\n"
    "\tline\t2\n"
    "\tmark\tL1\n"
    "\tvar\t0\n"
    "\tpnull\n"
    "\tvar\t1\n"
    "\tint\t0\n"
    "\tint\t1\n"
    "\tline\t3\n"
    "\tinvoke\t2\n"
    "\tfield\ty\n"
    "\tinvoke\t1\n"
    "\tunmark\n"
    "lab L1\n"
    "\tpnull\n"
    "\tline\t4\n"
    "\tpfail\n"
    "\tend\n";

struct scratch_dir {
  std::string dir;
  scratch_dir() {
    char t[] = "/tmp/interptest.XXXXXX";
    if (mkdtemp(t)) dir = t;
  }
  ~scratch_dir() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {}
  }
};

std::string make_image(const scratch_dir &s) {
  std::string u = s.dir + "/u1.u", q = s.dir + "/u1.q";
  FILE *f = fopen(u.c_str(), "wb");
  fputs(fixture_u, f);
  fclose(f);
  static char vm[] = "velmarkx";
  support::tarkxloc = vm;
  char *list[] = {u.data(), nullptr};
  EXPECT_EQ(linker::ilink(list, q.c_str()), 0);
  return q;
}

// Opens and reads the image into root_program's code area.
void load(const std::string &path, qcode_file *qf) {
  sort_builtins();
  init_program_state(root_program);
  cur_program = root_program;
  ASSERT_EQ(open_qcode(path.c_str(), qf), 1);
  root_program->code = static_cast<char *>(malloc(static_cast<size_t>(qf->h.image_size)));
  set_sections(root_program, qf->h);
  read_code(path.c_str(), qf, root_program);
}

class Loader : public ::testing::Test {
 protected:
  scratch_dir s;
  std::string image;
  void SetUp() override { image = make_image(s); }
};

TEST_F(Loader, RelocatesIntoTheCodeAreaAndBindsBuiltins) {
  qcode_file qf{};
  load(image, &qf);
  program_state *p = root_program;
  relocate_program(p, image.c_str());
  ASSERT_EQ(p->n_globals, 3);
  char *strs = p->strcons, *end = p->code + p->code_size;
  for (int i = 0; i < p->n_globals; i++) {
    const descrip &n = p->gnames[i];
    EXPECT_TRUE(str_loc(n) >= strs && str_loc(n) + str_len(n) <= end);
  }
  EXPECT_EQ(std::string(str_loc(p->gnames[0]), str_len(p->gnames[0])), "main");
  b_proc *main_blk = &p->globals[0].vword.bptr->proc;
  EXPECT_GE(reinterpret_cast<char *>(main_blk->entry.icode), p->code);
  EXPECT_LT(reinterpret_cast<char *>(main_blk->entry.icode), p->ecode);
  b_proc *pt = &p->globals[1].vword.bptr->proc;
  EXPECT_EQ(reinterpret_cast<void *>(pt->entry.ptr), reinterpret_cast<void *>(mkrec));
  EXPECT_EQ(std::string(str_loc(pt->local_names[1]), 1), "y");
  // write is bound to this build's block of that name.
  EXPECT_EQ(p->globals[2].dword, D_Proc);
  EXPECT_EQ(&p->globals[2].vword.bptr->proc, find_builtin("write", 5, 0));
  for (dptr f = p->fnames; f < p->efnames; f++) EXPECT_GE(str_loc(*f), strs);
  free(p->code);
}

TEST_F(Loader, UnknownBuiltinNameBecomesNull) {
  qcode_file qf{};
  load(image, &qf);
  program_state *p = root_program;
  // Rename the built-in global "write" to "wrxte", a name no built-in has.
  char *name = p->strcons + p->gnames[2].vword.integr;
  ASSERT_EQ(std::string(name, 5), "write");
  name[2] = 'x';
  relocate_program(p, image.c_str());
  EXPECT_EQ(p->globals[2].dword, D_Null);
  free(p->code);
}

// Each corruption of the loaded body must be refused before anything
// follows the damaged offset.
struct damage_case {
  const char *what;
  std::function<void(program_state *)> hurt;
};

TEST_F(Loader, DamagedOffsetsAreStartupErrors) {
  const damage_case cases[] = {
      {"global name offset beyond the strings",
       [](program_state *p) { p->gnames[0].vword.integr = 1 << 30; }},
      {"global name length beyond the strings",
       [](program_state *p) { p->gnames[1].dword = 1 << 30; }},
      {"negative name length",
       [](program_state *p) { p->gnames[1].dword = static_cast<uword>(-1); }},
      {"procedure block beyond the image",
       [](program_state *p) { p->globals[0].vword.integr = 1 << 30; }},
      {"misaligned block", [](program_state *p) { p->globals[0].vword.integr += 4; }},
      {"two globals share one block",
       [](program_state *p) { p->globals[1].vword.integr = p->globals[0].vword.integr; }},
      {"block that is not a procedure",
       [](program_state *p) {
         reinterpret_cast<b_proc *>(p->code + p->globals[0].vword.integr)->title = 7;
       }},
      {"entry outside the code",
       [](program_state *p) {
         reinterpret_cast<b_proc *>(p->code + p->globals[0].vword.integr)->entry.ptr =
             reinterpret_cast<void *>(word(1) << 40);
       }},
      {"name count beyond the block",
       [](program_state *p) {
         reinterpret_cast<b_proc *>(p->code + p->globals[0].vword.integr)->local_count = 1 << 20;
       }},
      {"record number beyond the record types",
       [](program_state *p) {
         reinterpret_cast<b_proc *>(p->code + p->globals[1].vword.integr)->static_count = 9;
       }},
      {"field count beyond the block",
       [](program_state *p) {
         reinterpret_cast<b_proc *>(p->code + p->globals[1].vword.integr)->param_count = 1 << 20;
       }},
      {"bad field-table width", [](program_state *p) { p->ftab_width = 3; }},
      {"bad field-index width", [](program_state *p) { p->fo_width = 0; }},
      {"field name offset beyond the strings",
       [](program_state *p) { p->fnames[0].vword.integr = -8; }},
      {"file name offset beyond the strings",
       [](program_state *p) { reinterpret_cast<word *>(p->filenms)[1] = 1 << 30; }},
      {"global that is neither null nor a procedure",
       [](program_state *p) { p->globals[0].dword = D_Integer; }},
      // A procedure block must lie in the code, where the code checker finds
      // it: here main is the record block, made to look like a procedure.
      {"procedure block outside the code",
       [](program_state *p) {
         b_proc *b = reinterpret_cast<b_proc *>(p->code + p->globals[1].vword.integr);
         b->local_count = b->static_count = b->first_static = 0;
         p->globals[0].vword.integr = p->globals[1].vword.integr;
         p->globals[1].dword = D_Null;
         p->globals[1].vword.integr = 0;
       }},
      {"record constructor block outside the records",
       [](program_state *p) {
         b_proc *b = reinterpret_cast<b_proc *>(p->code + p->globals[0].vword.integr);
         b->local_count = -2;
         b->static_count = 1;
         b->param_count = (b->bsize - 72) / 16;
       }},
  };
  for (const damage_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          qcode_file qf{};
          load(image, &qf);
          c.hurt(root_program);
          relocate_program(root_program, "u1.q");
          exit(0);
        },
        ::testing::ExitedWithCode(1),
        "error in startup code\nu1.q: bad qcode file: damaged header\n");
  }
}

TEST_F(Loader, CandidateNamesAreTriedInOrder) {
  // name.exe comes before the name itself; a name ending in ".exe" is tried alone.
  std::string base = s.dir + "/prog";
  std::string cmd = "cp '" + image + "' '" + base + ".exe' && printf 'junk' > '" + base + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  qcode_file qf{};
  EXPECT_EQ(open_qcode(base.c_str(), &qf), 1);
  free(qf.buf);
  EXPECT_EQ(open_qcode((s.dir + "/nothere").c_str(), &qf), 0);
  EXPECT_EQ(open_qcode((s.dir + "/prog2.exe").c_str(), &qf), 0);
}

}  // namespace

// Which program an address belongs to: program_of_code walks the program
// list (the started program, then the loaded ones) and answers the program
// whose image holds the address; find_program walks the co-expressions and
// answers the program whose code (below its strings) holds it, falling back
// to the program list for a program whose only co-expression is its main.
TEST(ProgramOfCode, AddressesFindTheirPrograms) {
  static char space[1024];  // two images with room between and after them
  char *image_a = space + 64, *image_b = space + 512;
  program_state *root = root_program;
  program_state saved = *root;
  program_state b{};
  root->code = image_a;
  root->code_size = 256;
  root->strcons = image_a + 128;
  b.code = image_b;
  b.code_size = 256;
  b.strcons = image_b + 200;
  root->next = &b;
  b.next = nullptr;
  EXPECT_EQ(program_of_code(image_a), root);
  EXPECT_EQ(program_of_code(image_a + 255), root);
  EXPECT_EQ(program_of_code(image_b), &b);
  EXPECT_EQ(program_of_code(image_b + 255), &b);
  EXPECT_EQ(program_of_code(image_b + 256), nullptr);
  EXPECT_EQ(program_of_code(image_a + 256), nullptr);
  EXPECT_EQ(program_of_code(image_a - 1), nullptr);

  b_coexpr *chain = coexpr_chain;
  b_coexpr ca{}, cb{};
  ca.program = root;
  cb.program = &b;
  ca.next = &cb;
  coexpr_chain = &ca;
  EXPECT_EQ(find_program(image_a + 10), root);
  EXPECT_EQ(find_program(image_b + 199), &b);
  EXPECT_EQ(find_program(image_b + 200), nullptr);  // b's strings
  coexpr_chain = nullptr;                           // mains only: the program list
  EXPECT_EQ(find_program(image_b + 10), &b);
  EXPECT_EQ(find_program(image_a + 130), nullptr);
  coexpr_chain = chain;
  *root = saved;
}
