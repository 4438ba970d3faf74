// rtdbcheck: the run-time database checker of the tests. Reads a database
// as rtgen loads it (through the database library), then writes it anew
// with rtgen's writer or prints a structural dump: every record with its
// head, storage, declarations, in-line tree and codes, in a fixed order.
//
//   rtdbcheck [-w out] [-d] db
//
// Exit status 0 when the file reads, else 1 with the reader's message.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rtgen/db/dbformat.h"
#include "rtgen/rtdb.h"
#include "rtgen/rtgen.h"
#include "support/fatal.h"
#include "support/rttypes.h"
#include "support/strtbl.h"

namespace {

using namespace rtdb;

// Types from 0 up index the type table. Negative ones index the letters backwards, so -1 is the
// first letter and -2 the second, down to TypMin. A number outside both ranges is shown after a
// question mark.
std::string type_text(int t) {
  if (t >= 0 && t < support::NumTypes) return support::type_spec[t].name;
  if (t < 0 && t >= TypMin) return std::string("'") + il_type_letters[-1 - t] + "'";
  return "?" + std::to_string(t);
}

// Declared ahead because elements can hold code and code is a list of elements: the two functions
// call each other down to the innermost piece.
std::string code_text(const il_code *c);

std::string elem_text(const il_elem &e) {
  std::string s;
  switch (e.kind) {
    case IcVarRef:
    case IcVarMod:
      s = e.kind == IcVarRef ? "var" : "modvar";
      s += e.n == ResultLoc ? " result" : " " + std::to_string(e.n);
      if (e.flag) s += " deref";
      return s;
    case IcTendRef: return "tended " + std::to_string(e.n);
    case IcStrBuf: return "strbuf";
    case IcCsetBuf: return "csetbuf";
    case IcRet:
    case IcSusp:
      s = (e.kind == IcRet ? "return " : "suspend ") + type_text(e.n);
      // Entries of the code array may be null here and are skipped, whereas the condition of a
      // conditional goto goes straight to code_text, which prints a null as "none".
      for (const il_code *c : e.code)
        if (c) s += " " + code_text(c);
      return s;
    case IcFail: return "fail";
    case IcEFail: return "errorfail";
    case IcGoto: return "goto " + std::to_string(e.n);
    case IcCGoto: return "if " + code_text(e.code[0]) + " goto " + std::to_string(e.n);
    case IcLbl: return "label " + std::to_string(e.n);
    case IcLBrace: return "{";
    case IcRBrace: return "}";
    case IcText: {
      s = "text \"";
      // A newline is written as a backslash and an n, which keeps an element on one output line.
      // Quotes and backslashes are copied as they stand.
      for (const char *p = e.text; *p; p++)
        s += *p == '\n' ? std::string("\\n") : std::string(1, *p);
      return s + "\"";
    }
    default: return "?";
  }
}

// A missing piece gives "none" and one without elements gives "[]", so the two can be told apart
// in the dump.
std::string code_text(const il_code *c) {
  if (c == nullptr) return "none";
  std::string s = "[";
  for (int i = 0; i < c->nelems; i++) s += (i ? " | " : "") + elem_text(c->elems[i]);
  return s + "]";
}

// Indexed by node kind, so the order must match the numbering of the kinds. Kinds start at 1, and
// the entry at 0 just fills the place.
const char *const kind_names[] = {
    "?",         "if1",    "if2",    "tcase1",    "tcase2", "lcase", "runerr1", "runerr2",
    "lst",       "const",  "not",    "and",       "cnv1",   "cnv2",  "def1",    "def2",
    "is",        "var",    "subscr", "block",     "call",   "abstr", "vartyp",  "store",
    "component", "assign", "union",  "intersect", "new",    "typ",   "acase",   "guard"};

// Two spaces per level, held at 40 levels: depth 50 is indented by 80 columns, the same as depth
// 40.
void line(int depth, const std::string &s) {
  printf("%*s%s\n", 2 * std::min(depth, 40), "", s.c_str());
}

// The last child of a node is printed at its parent's depth after "then:",
// so that long chains neither nest the output nor the C stack.
void dump_tree(const il_node *t, int depth) {
  // A kind with a final child stores it in last and leaves the switch, and the loop then takes it
  // as the next node. Kinds without one return from inside the switch.
  for (;;) {
    // A missing child is printed too, so the number and order of the children stay visible.
    if (t == nullptr) {
      line(depth, "nil");
      return;
    }
    const il_operand *u = t->u;
    std::string head = t->kind >= 1 && t->kind <= IlMaxKind ? kind_names[t->kind] : "?";
    const il_node *last = nullptr;
    switch (t->kind) {
      case IlIf1:
      case IlLst:
      case IlAnd:
      case IlAbstr:
      case IlTpAsgn:
      case IlUnion:
      case IlInter:
      case IlGuard:
        line(depth, head);
        dump_tree(u[0].node, depth + 1);
        last = u[1].node;
        break;
      case IlIf2:
        line(depth, head);
        dump_tree(u[0].node, depth + 1);
        dump_tree(u[1].node, depth + 1);
        last = u[2].node;
        break;
      case IlBang:
      case IlStore:
        line(depth, head);
        last = u[0].node;
        break;
      case IlTcase1:
      case IlTcase2:
        line(depth, head + " arms " + std::to_string(u[1].n));
        dump_tree(u[0].node, depth + 1);
        // An arm takes three slots from slot 2 on: the number of types, the types and the subtree.
        // The second arm is therefore in slots 5, 6 and 7.
        for (int i = 0; i < u[1].n; i++) {
          std::string types = "arm types";
          for (int j = 0; j < u[2 + 3 * i].n; j++) types += " " + type_text(u[3 + 3 * i].ints[j]);
          line(depth + 1, types);
          dump_tree(u[4 + 3 * i].node, depth + 2);
        }
        // This kind has one more subtree, in its last slot, which is carried on by the loop; the
        // other kind ends with its arms.
        if (t->kind == IlTcase2)
          last = u[t->nslots - 1].node;
        else
          return;
        break;
      case IlLcase:
        line(depth, head + " arms " + std::to_string(u[0].n));
        // Arms take two slots here, an argument count and a subtree, starting at slot 1, so the
        // second arm is in slots 3 and 4. The last slot of the node lies outside the arms and is
        // printed after them.
        for (int i = 0; i < u[0].n; i++) {
          line(depth + 1, "arm args " + std::to_string(u[1 + 2 * i].n));
          dump_tree(u[2 + 2 * i].node, depth + 2);
        }
        last = u[t->nslots - 1].node;
        break;
      case IlErr1: line(depth, head + " " + std::to_string(u[0].n)); return;
      case IlErr2:
        line(depth, head + " " + std::to_string(u[0].n));
        dump_tree(u[1].node, depth + 1);
        return;
      case IlConst: line(depth, head + " " + type_text(u[0].n) + " " + u[1].text); return;
      case IlCnv1:
      case IlCnv2:
      case IlDef1:
      case IlDef2:
      case IlIs:
        line(depth, head + " " + type_text(u[0].n));
        dump_tree(u[1].node, depth + 1);
        // The number of code slots is taken from the node's slot count, which lets the five kinds
        // above share this case.
        for (int i = 2; i < t->nslots; i++) line(depth + 1, "code " + code_text(u[i].code));
        return;
      case IlVar: line(depth, head + " " + std::to_string(u[0].n)); return;
      case IlSubscr:
        line(depth, head + " " + std::to_string(u[0].n) + " " + std::to_string(u[1].n));
        return;
      case IlBlock: {
        std::string s = head + (u[0].n ? " continues" : " ends") + " slots";
        for (int i = 0; i < u[1].n; i++) s += " " + std::to_string(u[2].ints[i]);
        line(depth, s);
        line(depth + 1, "code " + code_text(u[3].code));
        return;
      }
      case IlCall: {
        char buf[160];
        snprintf(buf, sizeof buf,
                 "call suffix %c result %c flags 0x%x rslt %d sbufs %d cbufs %d args %d", u[0].n,
                 u[1].n, u[2].n, u[3].n, u[4].n, u[5].n, u[6].n);
        line(depth, buf);
        // The first seven slots are plain numbers, two of them printed as characters; the slots
        // from 7 on hold code.
        for (int i = 7; i < t->nslots; i++) line(depth + 1, "code " + code_text(u[i].code));
        return;
      }
      case IlVartyp:
        line(depth, head);
        dump_tree(u[0].node, depth + 1);
        return;
      case IlCompnt:
        // A negative component number has no table entry and is printed as "fields", so the sign
        // must be tested before the lookup.
        line(depth,
             head + " " + (u[1].n < 0 ? std::string("fields") : support::comp_spec[u[1].n].name));
        dump_tree(u[0].node, depth + 1);
        return;
      case IlNew:
        line(depth, head + " " + type_text(u[0].n) + " " + std::to_string(u[1].n));
        for (int i = 0; i < u[1].n; i++) dump_tree(u[2 + i].node, depth + 1);
        return;
      case IlIcnTyp: line(depth, head + " " + type_text(u[0].n)); return;
      case IlAcase:
        line(depth, head);
        for (int i = 0; i < 4; i++) dump_tree(u[i].node, depth + 1);
        last = u[4].node;
        break;
      default: line(depth, "?"); return;
    }
    line(depth, "then:");
    t = last;
  }
}

void dump_record(const impl_record *r) {
  std::string params;
  // The flags are joined by commas in hexadecimal, for example "0x3,0" for the flags 3 and 0,
  // since the # form puts no prefix on a zero.
  for (int i = 0; i < r->nparams; i++) {
    char b[16];
    snprintf(b, sizeof b, "%s%#x", i ? "," : "", r->param_flags[i]);
    params += b;
  }
  printf("%c %s%s%s prefix %s params %d (%s) seq %ld,%ld,%d flags %#x used %d\n", r->impl_kind,
         r->op_symbol ? r->op_symbol : "", r->op_symbol ? " " : "", r->impl_name, r->impl_prefix,
         r->nparams, params.c_str(), r->min_result, r->max_result, r->resumable, r->return_flags,
         r->result_used);
  printf("  description \"%s\"\n", r->description);
  for (int i = 0; i < r->ntended; i++)
    printf("  tended %d %s init %s\n", r->tended_bufs[i].kind,
           r->tended_bufs[i].blk_name ? r->tended_bufs[i].blk_name : "*",
           code_text(r->tended_bufs[i].init).c_str());
  for (int i = 0; i < r->ndecls; i++)
    printf("  declare %s %s\n", r->declarations[i].name,
           code_text(r->declarations[i].code).c_str());
  dump_tree(r->inline_tree, 1);
}

void dump_section(const char *title, int kind) {
  std::vector<impl_record *> v;
  // The table is an array of chains, so the records are gathered first and sorted afterwards; the
  // output then does not follow the bucket order.
  for (int b = 0; b < ImplBuckets; b++)
    for (impl_record *r = rtgen::impl_table(kind)[b]; r; r = r->next) v.push_back(r);
  std::sort(v.begin(), v.end(), [](const impl_record *a, const impl_record *b) {
    // Sorted by symbol, then parameter count, then name. A missing symbol counts as an empty
    // string, because strcmp cannot take a null. The parameter count puts a one-operand form ahead
    // of a two-operand form of the same symbol.
    int c = strcmp(a->op_symbol ? a->op_symbol : "", b->op_symbol ? b->op_symbol : "");
    if (c != 0) return c < 0;
    if (a->nparams != b->nparams) return a->nparams < b->nparams;
    return strcmp(a->impl_name, b->impl_name) < 0;
  });
  printf("%s %zu next %s\n", title, v.size(), rtgen::next_free_prefix(kind));
  for (const impl_record *r : v) dump_record(r);
}

}  // namespace

int main(int argc, char **argv) {
  support::progname = "rtgen";
  support::quit_on_failed_new();
  support::init_str();
  const char *out = nullptr;
  bool dump = false;
  int i = 1;
  // Options must come before the database name, as the loop stops at the first argument without a
  // dash.
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (strcmp(argv[i], "-d") == 0)
      dump = true;
    else if (strcmp(argv[i], "-w") == 0 && i + 1 < argc)
      out = argv[++i];
    else
      break;
  }
  if (i + 1 != argc) {
    fprintf(stderr, "usage: %s [-w out] [-d] db\n", argv[0]);
    return 2;
  }
  const char *name = argv[i];
  // Opened just to see that it can be read, so that a wrong name ends with the system's message
  // and status 1 before the reader gets it.
  if (FILE *f = fopen(name, "r")) {
    fclose(f);
  } else {
    perror(name);
    return 1;
  }
  rtgen::read_rtdb(name);
  if (dump) {
    printf("large-integer setting %s\n", rtgen::rt.large_ints ? rtgen::rt.large_ints : "(none)");
    dump_section("functions", 'F');
    dump_section("operators", 'O');
    dump_section("keywords", 'K');
    printf("dependencies\n");
    for (const rtgen::dep_entry_rec *e : rtgen::dep_entries()) {
      if (e->files.empty()) continue;  // as good as no entry: never written
      printf("  %s:", e->source);
      for (const char *f : e->files) printf(" %s", f);
      printf("\n");
    }
  }
  // Independent of the dump: with both options the dump is printed first and the file written
  // after it, and with neither the run just reads the database.
  if (out) rtgen::write_rtdb(out);
  return 0;
}
