// Writes the C header of the compiled programs' run-time: the template with
// its @LAYOUTS@ line replaced by the C forms of the virtual machine's
// structures, constants and type codes, taken from the C++ headers. Every
// mirrored member is placed at the C++ member's offset (padding fills the
// gaps) and each offset and size is asserted, so the C compiler checks the
// mirror against the layout it was made from.
//
// usage: rtlayout template output
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vm/values/blocks.h"
#include "vm/values/coblock.h"
#include "vm/values/descrip.h"
#include "vm/values/pstate.h"
#include "support/optable.h"

namespace {

// Generates C declarations from C++ structures and puts them into a template. layouts() records
// each mirrored member's C text with the offset and size the C++ compiler gives it; write_layout
// turns these records into padded C structs and write_asserts into compile-time checks of the same
// numbers. generated() joins them with the constants, and entries() adds prototypes made from the
// routine lists. main reads the template, replaces its two marks with these texts and puts the
// result in place by a rename.
struct member {
  const char *decl;  // the C declaration, the member's name last
  const char *name;  // for the offset assertion
  size_t offset;
  size_t size;
};

// Members must be listed by rising offset, because write_layout can only pad forward.
struct layout {
  const char *name;  // the C tag
  size_t size;       // 0: no size assertion (a variable tail)
  std::vector<member> members;
};

// T and field name the C++ side, decl and name the C side; the two names may differ, as with
// member_count and size in b_cset. The null pointer is never followed, since sizeof does not
// evaluate its operand.
#define M(T, decl, name, field) \
  member { decl, name, offsetof(T, field), sizeof(static_cast<T *>(nullptr)->field) }

// The order of the entries is the order of the C definitions. descrip comes first because later
// structures hold it by value, which C allows only once the type is complete.
std::vector<layout> layouts() {
  std::vector<layout> v;
  v.push_back({"descrip",
               sizeof(descrip),
               {M(descrip, "word dword", "dword", dword),
                M(descrip,
                  "union { word integr; double realval; char *sptr; union block *bptr; struct "
                  "descrip *descptr; } vword",
                  "vword", vword)}});
  v.push_back({"tend_desc",
               sizeof(tend_desc),
               {M(tend_desc, "struct tend_desc *previous", "previous", previous),
                M(tend_desc, "int num", "num", num), M(tend_desc, "struct descrip d[1]", "d", d)}});
  v.push_back(
      {"b_cset",
       sizeof(b_cset),
       {M(b_cset, "word title", "title", title), M(b_cset, "word size", "size", member_count),
        M(b_cset, "unsigned int bits[8]", "bits", member_bits)}});
  // The unions here have no member name, so nstatic and recnum are both reached directly as
  // members of b_proc. The assertion names only the first of each pair; the other shares its
  // offset.
  v.push_back(
      {"b_proc",
       sizeof(b_proc),
       {M(b_proc, "word title", "title", title), M(b_proc, "word blksize", "blksize", bsize),
        M(b_proc, "int (*ccode)()", "ccode", entry),
        M(b_proc, "word nparam", "nparam", param_count),
        M(b_proc, "word ndynam", "ndynam", local_count),
        M(b_proc, "union { word nstatic; word recnum; }", "nstatic", static_count),
        M(b_proc, "union { word fstatic; word recid; }", "fstatic", first_static),
        M(b_proc, "union { struct descrip pname; struct descrip recname; }", "pname", proc_name),
        M(b_proc, "struct descrip lnames[1]", "lnames", local_names)}});
  v.push_back(
      {"b_record",
       sizeof(b_record),
       {M(b_record, "word title", "title", title), M(b_record, "word blksize", "blksize", bsize),
        M(b_record, "word id", "id", serial_no),
        M(b_record, "union block *recdesc", "recdesc", recdesc),
        M(b_record, "struct descrip fields[1]", "fields", fields)}});
  // The C tag is b_list although the C++ type is b_listhdr; sizes and offsets are taken from the
  // C++ type.
  v.push_back(
      {"b_list",
       sizeof(b_listhdr),
       {M(b_listhdr, "word title", "title", title), M(b_listhdr, "word size", "size", elem_count),
        M(b_listhdr, "word id", "id", serial_no), M(b_listhdr, "word shared", "shared", shared),
        M(b_listhdr, "union block *listhead", "listhead", first_blk),
        M(b_listhdr, "union block *listtail", "listtail", last_blk)}});
  // An element block: its slots a ring of nslots, nused of them in use from
  // slot first on; the list's elements are its blocks' in turn from
  // listhead by listnext.
  v.push_back({"b_lelem",
               sizeof(b_listelem),
               {M(b_listelem, "word title", "title", title),
                M(b_listelem, "word blksize", "blksize", bsize),
                M(b_listelem, "union block *listprev", "listprev", prev_blk),
                M(b_listelem, "union block *listnext", "listnext", next_blk),
                M(b_listelem, "word nslots", "nslots", slot_count),
                M(b_listelem, "word first", "first", first_used),
                M(b_listelem, "word nused", "nused", used_count),
                M(b_listelem, "struct descrip lslots[1]", "lslots", slots)}});
  v.push_back({"b_table",
               sizeof(b_table),
               {M(b_table, "word title", "title", title),
                M(b_table, "word size", "size", elem_count), M(b_table, "word id", "id", serial_no),
                M(b_table, "struct descrip defvalue", "defvalue", default_value)}});
  v.push_back({"b_tvsubs",
               sizeof(b_sstv),
               {M(b_sstv, "word title", "title", title), M(b_sstv, "word sslen", "sslen", sublen),
                M(b_sstv, "word sspos", "sspos", subpos),
                M(b_sstv, "struct descrip ssvar", "ssvar", strvar)}});
  // fd is a plain pointer in C, whatever its C++ type. If their sizes differed, the offset
  // assertion of a later member could show it.
  v.push_back({"b_file",
               sizeof(b_fileblk),
               {M(b_fileblk, "word title", "title", title), M(b_fileblk, "void *fd", "fd", fd),
                M(b_fileblk, "word status", "status", status),
                M(b_fileblk, "struct descrip fname", "fname", open_name)}});
  v.push_back({"b_coexpr",
               sizeof(b_coexpr),
               {M(b_coexpr, "word title", "title", title), M(b_coexpr, "word size", "size", size),
                M(b_coexpr, "word id", "id", serial_no),
                M(b_coexpr, "struct tend_desc *tend", "tend", tend),
                M(b_coexpr, "struct p_frame *pfp", "pfp", pfp)}});
  // Only the members the C side uses are named. Any others between them turn into padding, so a
  // change in the C++ struct moves the C members when the header is generated again.
  v.push_back({"threadstate",
               sizeof(threadstate),
               {M(threadstate, "struct b_coexpr *c", "c", c),
                M(threadstate, "dptr glbl_argp", "glbl_argp", glbl_argp),
                M(threadstate, "struct descrip k_pos", "k_pos", k_pos),
                M(threadstate, "struct descrip k_subject", "k_subject", k_subject),
                M(threadstate, "struct descrip k_current", "k_current", k_current),
                M(threadstate, "int k_errornumber", "k_errornumber", k_errornumber),
                M(threadstate, "int k_level", "k_level", k_level)}});
  v.push_back({"progstate",
               sizeof(program_state),
               {M(program_state, "struct descrip eventmask", "eventmask", eventmask),
                M(program_state, "struct descrip kywd_err", "kywd_err", kywd_err),
                M(program_state, "struct descrip kywd_prog", "kywd_prog", kywd_prog),
                M(program_state, "struct descrip kywd_trc", "kywd_trc", kywd_trc)}});
  return v;
}

// Pads by comparing each member's offset with the end of the one before. Members of 8 bytes at
// offsets 0 and 24 in a struct of 40 bytes give the first member, rt_pad0[16], the second member
// and rt_pad1[8].
void write_layout(std::string &out, const layout &l) {
  char buf[512];
  out += "struct " + std::string(l.name) + " {\n";
  size_t at = 0;
  int pad = 0;
  for (const member &m : l.members) {
    // The test also keeps the unsigned difference from wrapping. A member that starts before the
    // end of the last one gets no padding and is left for the assertions to reject.
    if (m.offset > at) {
      snprintf(buf, sizeof buf, "   char rt_pad%d[%zu];\n", pad++, m.offset - at);
      out += buf;
    }
    // Appended as a string and not through buf, so a long declaration such as the vword union
    // cannot be cut short.
    out += "   " + std::string(m.decl) + ";\n";
    at = m.offset + m.size;
  }
  // Fills the struct up to its C++ size, which covers trailing members that are not mirrored and
  // alignment at the end.
  if (l.size > at) {
    snprintf(buf, sizeof buf, "   char rt_pad%d[%zu];\n", pad++, l.size - at);
    out += buf;
  }
  out += "   };\n";
}

// write_layout believes the recorded sizes. If a C declaration really has another size, the
// members after it can shift, and these lines then stop the C compiler.
void write_asserts(std::string &out, const layout &l) {
  char buf[512];
  for (const member &m : l.members) {
    snprintf(buf, sizeof buf,
             "_Static_assert(offsetof(struct %s, %s) == %zu, \"struct %s member %s\");\n", l.name,
             m.name, m.offset, l.name, m.name);
    out += buf;
  }
  snprintf(buf, sizeof buf, "_Static_assert(sizeof(struct %s) == %zu, \"struct %s size\");\n",
           l.name, l.size, l.name);
  out += buf;
}

// Written as an unsigned hexadecimal literal and then cast, so words with the top bit set need no
// signed literal. The value 26 comes out as ((word)0x1aUL).
void define(std::string &out, const char *name, unsigned long long v) {
  char buf[128];
  snprintf(buf, sizeof buf, "#define %s ((word)0x%llxUL)\n", name, v);
  out += buf;
}
// Plain decimal without a cast, so the constant also works in the C preprocessor's conditions.
void define_int(std::string &out, const char *name, long long v) {
  char buf[128];
  snprintf(buf, sizeof buf, "#define %s %lld\n", name, v);
  out += buf;
}

// Builds the text for the @LAYOUTS@ mark. It uses word, dptr and offsetof without defining them,
// so the template must make them known above the mark.
std::string generated() {
  std::string out;
  out += "/* Descriptor words and flags. */\n";
  define(out, "F_Nqual", F_Nqual);
  // The C names F_Var and F_Typecode stand for the C++ constants F_Variable and F_Typed.
  define(out, "F_Var", F_Variable);
  define(out, "F_Typecode", F_Typed);
  define(out, "F_Ptr", F_Ptr);
  define(out, "TypeMask", TypeMask);
  define(out, "OffsetMask", OffsetMask);
  define(out, "D_Typecode", D_Typecode);
  define(out, "D_Var", D_Var);
// T(Null) emits T_Null with the value of the C++ constant T_Null, so a name the C++ headers lack
// fails to compile here. The macro brings its own semicolon, which is why the calls below have
// none. D works the same way but writes hexadecimal words through define().
#define T(n) define_int(out, "T_" #n, T_##n);
  T(Null)
  T(Integer) T(Lrgint) T(Real) T(Cset) T(File) T(Proc) T(Record) T(List) T(Listelem) T(Set)
      T(Setelem) T(Table) T(Tblelem) T(Tvtbl) T(Hashseg) T(Tvsubs) T(Refreshblk) T(Coexpr) T(Extblk)
          T(Kywdint) T(Kywdpos) T(Kywdsubj) T(Kywdwin) T(Kywdstr) T(Kywdevent) T(Pattern) T(Patelem)
              T(Tvmonitored) T(Intarr) T(Realarr) T(Conscell)
#undef T
#define D(n) define(out, "D_" #n, D_##n);
                  D(Null) D(Integer) D(Real) D(Lrgint) D(Cset) D(File) D(Proc) D(Record) D(List)
                      D(Set) D(Table) D(Coexpr) D(Pattern) D(Intarr) D(Realarr) D(Tvtbl) D(Tvsubs)
                          D(Kywdint) D(Kywdpos) D(Kywdsubj) D(Kywdwin) D(Kywdstr) D(Kywdevent)
                              D(Tvmonitored) D(Refreshblk)
#undef D
                                  out += "\n/* Transfer kinds of co-expressions. */\n";
  define_int(out, "A_Coact", A_Coact);
  define_int(out, "A_Coret", A_Coret);
  define_int(out, "A_Cofail", A_Cofail);
  out += "\n/* The structures shared with the run-time, at the run-time's offsets. */\n";
  std::vector<layout> ls = layouts();
  // All tags are declared ahead of the definitions, so a pointer may refer to a structure that is
  // defined later; b_coexpr and threadstate point at others this way.
  for (const layout &l : ls) out += "struct " + std::string(l.name) + ";\n";
  for (const layout &l : ls) {
    out += "\n";
    write_layout(out, l);
  }
  out += "\n";
  // The assertions follow all the definitions, since offsetof and sizeof need complete types.
  for (const layout &l : ls) write_asserts(out, l);
  return out;
}

// Builds the text for the @ENTRIES@ mark by including the routine lists with their macros defined
// as calls of proto, so a routine added to a list gets its declarations without a change here.
std::string entries() {
  std::string out =
      "/* One entry per routine: kit_fn_ for the built-in functions, kit_op_ for\n"
      "   the operators (by operation name), kit_kw_ for the keywords. */\n";
  // Each call writes two declarations: proto("op", "to") gives the function kit_op_to and the
  // constant kit_rt_op_to. The signature is the same for every kind; the template must supply dptr
  // and continuation.
  auto proto = [&out](const char *kind, const char *name) {
    out += "int kit_" + std::string(kind) + "_" + name +
           "(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont);\n";
    out += "extern const struct kit_routine kit_rt_" + std::string(kind) + "_" + name + ";\n";
  };
// Only the first argument of each list entry is used, turned into a string by the preprocessor.
// The include below sits inside this function, so its lines must expand to statements.
#define FUNCTION(name, routine, nparams, underef, kind) proto("fn", #name);
#define FUNCTION_V(name, routine, nparams, underef, kind) proto("fn", #name);
#define OPERATOR(operation, routine, kind) proto("op", #operation);
#define KEYWORD_ROUTINE(keyword, routine, kind) proto("kw", #keyword);
#include "vm/builtins/routine_lists.h"
  // These three operations are declared by hand in addition to those from the lists.
  proto("op", "to");
  proto("op", "llist");
  proto("op", "conj");
  return out;
}

// Replaces the first occurrence only, and leaves the text alone when there is none. The marks
// passed in include their LF, so the inserted text has to end its own last line.
void replace_line(std::string &text, const char *mark, const std::string &with) {
  size_t at = text.find(mark);
  if (at != std::string::npos) text.replace(at, strlen(mark), with);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fputs("usage: rtlayout template output\n", stderr);
    return 1;
  }
  FILE *in = fopen(argv[1], "r");
  if (in == nullptr) {
    fprintf(stderr, "rtlayout: cannot open %s\n", argv[1]);
    return 1;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  fclose(in);
  // Both marks are required before anything is written, because replace_line would pass over a
  // missing one silently.
  if (text.find("@LAYOUTS@\n") == std::string::npos ||
      text.find("@ENTRIES@\n") == std::string::npos) {
    fprintf(stderr, "rtlayout: %s lacks the @LAYOUTS@ or @ENTRIES@ line\n", argv[1]);
    return 1;
  }
  replace_line(text, "@LAYOUTS@\n", generated());
  // Searches the text with the layouts already inserted; those contain no @ENTRIES@, so the
  // template's own mark is the one found.
  replace_line(text, "@ENTRIES@\n", entries());
  // The temporary name lies beside the output, so the rename stays within one directory, and a
  // failed write leaves an earlier output file as it was.
  std::string tmp = std::string(argv[2]) + ".tmp";
  FILE *out = fopen(tmp.c_str(), "w");
  // fclose is part of the test because buffered data may reach the disk only then, and a full disk
  // may show up no earlier.
  if (out == nullptr || fwrite(text.data(), 1, text.size(), out) != text.size() ||
      fclose(out) != 0) {
    fprintf(stderr, "rtlayout: cannot write %s\n", argv[2]);
    return 1;
  }
  if (rename(tmp.c_str(), argv[2]) != 0) {
    fprintf(stderr, "rtlayout: cannot rename %s\n", tmp.c_str());
    return 1;
  }
  return 0;
}
