// The compiler build's operation files and body functions: the operation's
// own C function in a file of its own, the suffixes that name its body
// functions, and the check of the declared result sequence.
#include "rtgen/opfile.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "rtgen/cfile.h"
#include "rtgen/cout.h"
#include "rtgen/inline.h"
#include "rtgen/rlex.h"
#include "rtgen/rtdb.h"
#include "rtgen/pptok.h"
#include "rtgen/rtdiag.h"
#include "rtgen/rtgen.h"
#include "rtgen/symtab.h"
#include "rtgen/tree.h"
#include "support/clit.h"

namespace rtgen {

// Turns one operation into a C file of its own and then into its database record. op_file_def
// drives this: it points the shared stream c_out at the new file, has the body written, then
// merges the return flags gathered in fs into cur_impl. The writer and the record use different
// flag bits, so flags are converted for the record and converted back before check_result_seq
// compares them with the declared result sequence.
int record_flags(int f) {
  return (f & RetFlagFail ? rtdb::RetFail : 0) | (f & RetFlagReturn ? rtdb::RetReturn : 0) |
         (f & RetFlagSuspend ? rtdb::RetSuspend : 0) | (f & RetFlagError ? rtdb::RetError : 0);
}

namespace {
const char *record_prefix() { return cur_impl ? cur_impl->impl_prefix : nullptr; }

// The inverse of record_flags, needed because the merged flags are in the record's bits while
// check_result_seq tests the writer's.
int writer_flags(int f) {
  return (f & rtdb::RetFail ? RetFlagFail : 0) | (f & rtdb::RetReturn ? RetFlagReturn : 0) |
         (f & rtdb::RetSuspend ? RetFlagSuspend : 0) | (f & rtdb::RetError ? RetFlagError : 0);
}

}  // namespace

const char *(*op_prefix)() = record_prefix;

// Thirty-six suffixes: 0 to 9, then a to z. The thirty-seventh body
// statement of an operation is refused.
int next_body_suffix(int suffix, const pp_token *at, const char *op_name) {
  if (suffix == ' ') return '0';
  // In ASCII, punctuation and capitals lie between '9' and 'a', so this step jumps; the others add
  // one.
  if (suffix == '9') return 'a';
  if (suffix >= 'z' || suffix < '0') fatal_tok2(at, "more than 36 body statements in ", op_name);
  return suffix + 1;
}

void check_result_seq(const char *name, long min, long max, int resumable, int flags) {
  bool ret = flags & RetFlagReturn, susp = flags & RetFlagSuspend, fail = flags & RetFlagFail;
  bool err = flags & RetFlagError;
  // An error return alone is accepted here, since err is not tested.
  if (min == -1 && max == -1) {
    if (fail || ret || susp)
      fatal_msg2(name, ": result sequence of {}, but fail, return, or suspend present");
    return;
  }
  // An error return satisfies this test, but with a max of 1 and no return or suspend the next
  // test still refuses it.
  if (!(fail || ret || susp || err))
    fatal_msg2(name, ": result sequence indicated, no fail, return, or suspend present");
  if (max == 0) {
    if (ret || susp)
      fatal_msg2(name, ": result sequence of 0 length, but return or suspend present");
  } else if (!ret && !susp) {
    fatal_msg2(name, ": result sequence length > 0, but no return or suspend present");
  }
  // Up to one result, resumable and suspend must agree both ways. A larger or unbounded max needs
  // a suspend whatever resumable says.
  if (max == 0 || max == 1) {
    if (resumable && !susp)
      fatal_msg2(name, ": result sequence indicates suspension, but no suspend present");
    if (!resumable && susp)
      fatal_msg2(name, ": result sequence indicates no suspension, but suspend present");
  } else if (!susp) {
    fatal_msg2(name, ": result sequence indicates suspension, but no suspend present");
  }
  // Unbounded is stored as -2, which would otherwise compare below an ordinary minimum.
  if (max != -2 && min > max)
    fatal_msg2(name, ": minimum result sequence length greater than maximum");
}

void op_file_def(tree_node *actions, const char *prefix) {
  FILE *saved = c_out;
  fs.result = "(*r_rslt)";
  if (cur_op.kind != 'K') {
    fs.ret_conv = RetSignal;
    fs.next_sbuf = fs.next_cbuf = 0;
    params_begin();
    std::string name =
        std::string(1, static_cast<char>(tolower(cur_op.kind))) + "_" + prefix + ".c";
    char *fname = intern(name);
    FILE *f = fopen(fname, "w");
    if (f == nullptr) fatal_msg2("cannot open output file ", fname);
    track_output(fname, f);
    c_out = f;
    support::put_gen_header(f);
    fputs("#define COMPILER 1\n", f);
    fprintf(f, "#include \"%s\"\n\n", rt.rt_header.c_str());
    fprintf(f, "int %c%s_%s(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont)\n",
            cur_op.kind, prefix, cur_op.name);
    // The first synchronised token gets a line directive.
    out_line = 12;
    out_fname = fname;
    nl_pending = false;
    sync_off = false;
    put_text("{", 3);
    put_declare_vars();
    put_tend_decls(op_params);
    cur_op.err_op = true;
    // A true answer means control can run past the last action; that earns a warning, and the file
    // is still completed.
    if (put_op_body(actions, 3, false)) {
      // The source's name from the last action (a sequence has no token).
      const pp_token *t = nullptr;
      if (actions) {
        std::vector<tree_node *> items = seq_items(actions, NSeq);
        if (!items.empty()) t = items.back()->tok;
      }
      fflush(stdout);
      fprintf(stderr, "%s: file %s, warning: ", "rtgen", t ? t->fname : "");
      fprintf(stderr, "execution may fall off end of operation \"%s\"\n", cur_op.name);
    }
    cur_op.err_op = false;
    put_line("}\n", 0);
    c_out = saved;
    close_output(f, fname);
    note_cfile(fname, true);
  }
  // Taken before build_op_record, which writes body functions and so may use the writer's state
  // again.
  int flags = record_flags(fs.ret_flags);
  sym_entry *res = sym_find(str_result);
  bool used = res && res->kind == DeclResult && res->value;
  // Every dereferenced parameter is back in its descriptor for the
  // operation's record.
  params_begin();
  c_out = saved;
  build_op_record(actions);
  c_out = saved;
  if (cur_impl) {
    // Flags accumulate in the record, and the check sees the union: a suspend already recorded
    // plus a fail found now is checked as both.
    cur_impl->return_flags |= flags;
    if (used) cur_impl->result_used = 1;
    flags = cur_impl->return_flags;
  }
  check_result_seq(cur_op.name, cur_op.min_result, cur_op.max_result, cur_op.resumable,
                   writer_flags(flags));
}

}  // namespace rtgen
