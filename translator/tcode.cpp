// The ucode generator: walks the tree of one procedure depth first, writes
// its instructions to the code section. The nodes belong to the parser,
// which releases them once the declaration has been handed on.
//
// Three stacks give the context of a node: the loop stack (next and break
// labels of the innermost loop, the marks open inside it, and whether its
// generating expression is being generated), the case stack (end label and
// default clause of the innermost case) and the create stack (the loop labels
// hidden while a create body is generated). All three grow as needed; their
// entry 0 is the procedure's base.
//
// The walk recurses once per tree level. The parser refuses trees deeper than
// tree_depth_limit, and a deep tree is walked on a thread whose stack is sized
// for that limit. The long chains of a tree (statement lists, argument lists,
// case clauses) are walked in loops.
#include "translator/tcode.h"

#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/alloc.h"
#include "support/fatal.h"
#include "support/toolopts.h"
#include "translator/tlex.h"
#include "translator/trans.h"
#include "translator/tsym.h"
#include "translator/ttoken.h"

namespace translator {

namespace {

// Turns an expression tree into text instructions for a stack machine. codegen is the entry;
// traverse picks a generator by node kind, and the generators call traverse again for their
// operands, so operands are written before the instruction that uses them. The number traverse
// returns is how many values a node contributes, which calls and list constructors need as their
// argument count. Control structures keep their labels and open marks in loops, cases and creates,
// and jumps out of a construct rely on those counts being exact. setloc writes source positions
// and remembers the last one between trees.
struct loop_entry {
  int nextlab;
  int breaklab;
  int markcount;
  bool gen;  // the generating expression of every or suspend
};

struct case_entry {
  int endlab;
  node *deflt;
};

struct create_entry {
  int nextlab;
  int breaklab;
};

// Labels start at 1 because 0 in a loop entry means that there is no loop to leave or continue.
int nextlab = 1;
std::vector<loop_entry> loops;
std::vector<case_entry> cases;
std::vector<create_entry> creates;

// The last position written: kept over the whole translation run.
bool have_file = false;
// Held as a copy, since the node that supplied the name is released before the next tree arrives.
std::string lastfiln;
bool have_pos = false;
int lastline = 0, lastcol = 0, lastcode = 0;

// Reserves n consecutive labels and returns the first, so callers use lab, lab + 1 and so on. With
// nextlab at 5, alclab(3) returns 5 and the next call starts at 8.
int alclab(int n) {
  int lab = nextlab;
  nextlab += n;
  return lab;
}

void emit(const char *op) { writecheck(std::fprintf(codefile, "\t%s\n", op)); }
void emitl(const char *op, int lab) { writecheck(std::fprintf(codefile, "\t%s\tL%d\n", op, lab)); }
void emitn(const char *op, long n) { writecheck(std::fprintf(codefile, "\t%s\t%ld\n", op, n)); }
void emits(const char *op, const char *s) {
  writecheck(std::fprintf(codefile, "\t%s\t%s\n", op, s));
}
void emitlab(int lab) { writecheck(std::fprintf(codefile, "lab L%d\n", lab)); }

int token_of(node *leaf) { return leaf ? static_cast<int>(leaf_int(leaf)) : 0; }

// [cX] marked: the innermost loop counts one more open mark meanwhile.
int traverse_marked(node *t) {
  // The entry is looked up again after the walk instead of being held by reference: a nested loop
  // pushes onto the vector and may move its storage.
  loops.back().markcount++;
  int n = traverse(t);
  loops.back().markcount--;
  return n;
}

// Entry 0 is the procedure's base, so a second entry means a create body is being generated.
bool in_create() { return creates.size() > 1; }

// The operation of a binary operator token, null when there is none.
const char *binop_name(int tok) {
  switch (tok) {
    case MOD: return "mod";
    case STAR: return "mult";
    case INTER: return "inter";
    case PLUS: return "plus";
    case UNION: return "unions";
    case MINUS: return "minus";
    case DIFF: return "diff";
    case SLASH: return "div";
    case ASSIGN: return "asgn";
    case SWAP: return "swap";
    case NMLT: return "numlt";
    case REVASSIGN: return "rasgn";
    case REVSWAP: return "rswap";
    case SLT: return "lexlt";
    case SLE: return "lexle";
    case NMLE: return "numle";
    case NMEQ: return "numeq";
    case SEQ: return "lexeq";
    case EQUIV: return "eqv";
    case NMGT: return "numgt";
    case NMGE: return "numge";
    case SGT: return "lexgt";
    case SGE: return "lexge";
    case RCV: return "rcv";
    case RCVBK: return "rcvbk";
    case SND: return "snd";
    case SNDBK: return "sndbk";
    case CARET: return "power";
    case CONCAT: return "cat";
    case LCONCAT: return "lconcat";
    case NMNE: return "numne";
    case SNE: return "lexne";
    case NEQUIV: return "neqv";
    // Subscription comes through the tree as a binary operator whose token is the bracket.
    case LBRACK: return "subsc";
    default: return nullptr;
  }
}

// The operator of an augmented assignment token without its ":=".
int augop_base(int tok) {
  static const int pairs[][2] = {
      {AUGMOD, MOD},       {AUGSTAR, STAR},       {AUGINTER, INTER}, {AUGPLUS, PLUS},
      {AUGUNION, UNION},   {AUGMINUS, MINUS},     {AUGDIFF, DIFF},   {AUGSLASH, SLASH},
      {AUGNMLT, NMLT},     {AUGSLT, SLT},         {AUGSLE, SLE},     {AUGNMLE, NMLE},
      {AUGNMEQ, NMEQ},     {AUGSEQ, SEQ},         {AUGEQUIV, EQUIV}, {AUGNMGT, NMGT},
      {AUGNMGE, NMGE},     {AUGSGT, SGT},         {AUGSGE, SGE},     {AUGCARET, CARET},
      {AUGCONCAT, CONCAT}, {AUGLCONCAT, LCONCAT}, {AUGNMNE, NMNE},   {AUGSNE, SNE},
      {AUGNEQUIV, NEQUIV},
  };
  for (const auto &p : pairs)
    if (p[0] == tok) return p[1];
  // 0 means the token has no entry here. AUGAND, AUGAT and AUGQMARK have none because conjunction,
  // activation and scanning handle their own assignment.
  return 0;
}

// The elementary operations of a unary operator token, innermost first.
const char *const *unop_ops(int tok) {
  static const char *const bang[] = {"bang", nullptr};
  static const char *const value[] = {"value", nullptr};
  static const char *const null_[] = {"null", nullptr};
  static const char *const nonnull[] = {"nonnull", nullptr};
  static const char *const random[] = {"random", nullptr};
  static const char *const refresh[] = {"refresh", nullptr};
  static const char *const size[] = {"size", nullptr};
  static const char *const number[] = {"number", nullptr};
  static const char *const neg[] = {"neg", nullptr};
  static const char *const tabmat[] = {"tabmat", nullptr};
  static const char *const compl_[] = {"compl", nullptr};
  // A token made of repeated operator characters acts in prefix position as that many single
  // operators, so INTER gives size twice. NMNE is tabmat followed by compl, the operand being
  // matched before the complement is taken.
  static const char *const size2[] = {"size", "size", nullptr};
  static const char *const number2[] = {"number", "number", nullptr};
  static const char *const neg2[] = {"neg", "neg", nullptr};
  static const char *const tabmat2[] = {"tabmat", "tabmat", nullptr};
  static const char *const tabmat3[] = {"tabmat", "tabmat", "tabmat", nullptr};
  static const char *const ne[] = {"tabmat", "compl", nullptr};
  static const char *const sne[] = {"tabmat", "tabmat", "compl", nullptr};
  static const char *const nequiv[] = {"tabmat", "tabmat", "tabmat", "compl", nullptr};
  switch (tok) {
    case BANG: return bang;
    case DOT: return value;
    case SLASH: return null_;
    case BACKSLASH: return nonnull;
    case QMARK: return random;
    case CARET: return refresh;
    case STAR: return size;
    case PLUS: return number;
    case MINUS: return neg;
    case NMEQ: return tabmat;
    case TILDE: return compl_;
    case INTER: return size2;
    case UNION: return number2;
    case DIFF: return neg2;
    case SEQ: return tabmat2;
    case EQUIV: return tabmat3;
    case NMNE: return ne;
    case SNE: return sne;
    case NEQUIV: return nequiv;
    default: return nullptr;
  }
}

[[noreturn]] void undefined_binop(int tok) {
  // Leaves a marker with the token number in the code output before the fatal message.
  emitn("?binop", tok);
  tsyserr("binop: undefined binary operator");
}

void gen_binop(node *t) {
  node *op = child(t, 0);
  int tok = token_of(op);
  const char *name = binop_name(tok);
  if (!name) undefined_binop(tok);
  emit("pnull");
  traverse(child(t, 1));
  traverse(child(t, 2));
  // The operands may have written positions of their own, so the operator's position is set again
  // just before its instruction. Other generators follow the same order.
  setloc(t, nullptr);
  emit(name);
}

void gen_augop(node *t) {
  node *op = child(t, 0);
  int tok = token_of(op);
  const char *name = binop_name(augop_base(tok));
  if (!augop_base(tok) || !name) undefined_binop(tok);
  emit("pnull");
  traverse(child(t, 1));
  // The left operand is generated once and duplicated, one copy for the operation and one for the
  // assignment. a +:= b becomes pnull, a, dup, b, plus, asgn.
  emit("dup");
  traverse(child(t, 2));
  setloc(t, nullptr);
  emit(name);
  emit("asgn");
}

void gen_unop(node *t) {
  node *op = child(t, 0);
  const char *const *ops = unop_ops(token_of(op));
  if (!ops) tsyserr("unopa: undefined unary operator");
  // Each elementary operation needs its own null beneath the operand, so all are pushed before it.
  // NMNE gives pnull, pnull, operand, tabmat, compl.
  for (const char *const *p = ops; *p; ++p) emit("pnull");
  traverse(child(t, 1));
  setloc(t, nullptr);
  unopb(token_of(op));
}

void gen_conj(node *t) {
  node *op = child(t, 0);
  if (token_of(op) == AUGAND) {
    emit("pnull");
    traverse(child(t, 1));
    traverse(child(t, 2));
    setloc(t, nullptr);
    emit("asgn");
  } else {
    traverse(child(t, 1));
    // Plain conjunction drops the left value and keeps the right one; the augmented form above
    // keeps both for asgn.
    emit("pop");
    traverse(child(t, 2));
  }
}

// child 1 is the co-expression, child 2 the transmitted value.
void gen_activat(node *t) {
  node *op = child(t, 0);
  if (token_of(op) == AUGAT) {
    emit("pnull");
    traverse(child(t, 2));
    emit("sdup");
    traverse(child(t, 1));
    setloc(t, nullptr);
    emit("coact");
    emit("asgn");
  } else {
    // The transmitted value goes on the stack before the co-expression, the reverse of their order
    // in the tree.
    traverse(child(t, 2));
    traverse(child(t, 1));
    setloc(t, nullptr);
    emit("coact");
  }
}

void gen_scan(node *t) {
  node *op = child(t, 0);
  bool aug = token_of(op) == AUGQMARK;
  if (aug) emit("pnull");
  traverse(child(t, 1));
  if (aug) emit("sdup");
  setloc(t, nullptr);
  emit("bscan");
  traverse(child(t, 2));
  // The scanning body has usually moved the position, so it is set back before escan.
  setloc(t, nullptr);
  emit("escan");
  if (aug) emit("asgn");
}

void gen_sect(node *t) {
  node *op = child(t, 0);
  int tok = token_of(op);
  emit("pnull");
  traverse(child(t, 1));
  traverse(child(t, 2));
  // The +: and -: forms give a length, not an end. The start is duplicated so that the end can be
  // computed from it: x[i+:n] becomes pnull, x, i, dup, n, plus, sect.
  if (tok == PCOLON || tok == MCOLON) emit("dup");
  traverse(child(t, 3));
  if (tok == PCOLON || tok == MCOLON) {
    // The arithmetic takes the operator's position; the section itself takes the whole
    // expression's.
    setloc(op, nullptr);
    emit(tok == PCOLON ? "plus" : "minus");
  }
  setloc(t, nullptr);
  emit("sect");
}

void gen_invok(node *t) {
  node *proc = child(t, 0), *args = child(t, 1);
  if (!proc || proc->kind == N_Empty)
    emit("pushn1");
  else
    traverse(proc);
  int n = 0;
  // An empty argument list must be caught here, because traverse would push a null for it and
  // count one argument.
  if (args && args->kind != N_Empty) n = traverse(args);
  setloc(t, nullptr);
  emitn("invoke", n);
}

void gen_list(node *t) {
  node *elems = child(t, 0);
  emit("pnull");
  int n = 0;
  if (elems && elems->kind != N_Empty) n = traverse(elems);
  setloc(t, nullptr);
  emitn("llist", n);
}

// Left-nested chains (N_Elist, N_Clist): the leftmost element first.
int gen_chain(node *t) {
  int kind = t->kind;
  std::vector<node *> chain;
  node *l = t;
  while (l && l->kind == kind) {
    chain.push_back(l);
    l = child(l, 0);
  }
  int n = traverse(l);
  for (size_t i = chain.size(); i-- > 0;) {
    n += traverse(child(chain[i], 1));
  }
  return n;
}

// Statement lists nest to the right: mark La; [first] marked; unmark; lab La; [rest].
void gen_slist(node *t) {
  node *s = t;
  for (;;) {
    int lab = alclab(1);
    // A statement that fails resumes at lab, which is also where success arrives after unmark, so
    // both ways lead to the next statement.
    emitl("mark", lab);
    traverse_marked(child(s, 0));
    emit("unmark");
    emitlab(lab);
    node *rest = child(s, 1);
    // The last statement gets no mark, so its result and its failure become those of the whole
    // list.
    if (!rest || rest->kind != N_Slist) {
      traverse(rest);
      return;
    }
    s = rest;
  }
}

void gen_alt(node *t) {
  // lab starts the second alternative, taken when the first fails; lab + 1 is the common end.
  int lab = alclab(2);
  emitl("mark", lab);
  traverse_marked(child(t, 0));
  setloc(t, nullptr);
  emit("esusp");
  emitl("goto", lab + 1);
  emitlab(lab);
  traverse(child(t, 1));
  emitlab(lab + 1);
}

void gen_bar(node *t) {
  int lab = alclab(1);
  emitlab(lab);
  emit("mark0");
  traverse_marked(child(t, 0));
  // Reached after the expression has produced a result, and it names the label before mark0.
  // Running out of results then starts the expression afresh, while an expression that fails at
  // once does not loop.
  emitl("chfail", lab);
  emit("esusp");
}

void gen_not(node *t) {
  int lab = alclab(1);
  emitl("mark", lab);
  traverse_marked(child(t, 0));
  // Success of the operand turns into failure here; its failure lands on lab and yields null.
  emit("unmark");
  emit("efail");
  emitlab(lab);
  emit("pnull");
}

void gen_limit(node *t) {
  // The limit, child 1, is evaluated before the expression it applies to, child 0.
  traverse(child(t, 1));
  setloc(t, nullptr);
  emit("limit");
  traverse_marked(child(t, 0));
  emit("lsusp");
}

void gen_if(node *t) {
  node *els = child(t, 2);
  if (!els || els->kind == N_Empty) {
    setloc(t, "if");
    // Without an else part no failure label is needed: a failing condition makes the whole
    // expression fail.
    emit("mark0");
    traverse_marked(child(t, 0));
    emit("unmark");
    traverse(child(t, 1));
    setloc(t, "endif");
    return;
  }
  int lab = alclab(2);
  setloc(t, "ifelse");
  emitl("mark", lab);
  traverse_marked(child(t, 0));
  // The mark is removed before the chosen branch runs, so the branch is generated outside the
  // marked region and break does not count that mark.
  emit("unmark");
  traverse(child(t, 1));
  emitl("goto", lab + 1);
  emitlab(lab);
  traverse(els);
  emitlab(lab + 1);
  setloc(t, "endifelse");
}

void gen_case(node *t) {
  int lab = alclab(1);
  cases.push_back({lab, nullptr});
  setloc(t, "case");
  emit("mark0");
  traverse_marked(child(t, 0));
  emit("eret");
  traverse(child(t, 1));
  // gen_ccls has recorded the default clause while the clauses were walked. It is generated after
  // all of them, wherever it stood in the source.
  node *deflt = cases.back().deflt;
  if (deflt) {
    // The default clause has no use for the control value left on the stack. Without a default,
    // the case expression fails if nothing matched.
    emit("pop");
    traverse(deflt);
  } else {
    emit("efail");
  }
  emitlab(lab);
  setloc(t, "endcase");
  cases.pop_back();
}

void gen_ccls(node *t) {
  node *sel = child(t, 0);
  // A default clause writes no code here; it is kept for gen_case, and a second one is reported.
  if (sel && sel->kind == N_Res && token_of(sel) == DEFAULT) {
    if (cases.back().deflt) {
      nfatal(t, "more than one default clause", nullptr);
    } else {
      cases.back().deflt = child(t, 1);
    }
    return;
  }
  int lab = alclab(1);
  // A selector that fails or does not match goes on at lab, where the next clause begins.
  emitl("mark", lab);
  emit("ccase");
  traverse_marked(sel);
  setloc(t, nullptr);
  emit("eqv");
  emit("unmark");
  emit("pop");
  traverse(child(t, 1));
  emitl("goto", cases.back().endlab);
  emitlab(lab);
}

void gen_create(node *t) {
  int lab = alclab(3);
  loop_entry &top = loops.back();
  creates.push_back({top.nextlab, top.breaklab});
  // Zero labels make break and next in the body an error, because the enclosing loop cannot be
  // reached from a co-expression. A loop inside the body pushes its own entry and works as usual.
  top.nextlab = 0;
  top.breaklab = 0;
  // The body is written in line and jumped over. Execution goes on at lab + 2, where create names
  // lab as the starting point.
  emitl("goto", lab + 2);
  emitlab(lab);
  emit("pop");
  emitl("mark", lab + 1);
  traverse_marked(child(t, 0));
  setloc(t, nullptr);
  emit("coret");
  emit("efail");
  emitlab(lab + 1);
  emit("cofail");
  // An exhausted co-expression stays in this loop, so further activations fail as well.
  emitl("goto", lab + 1);
  emitlab(lab + 2);
  emitl("create", lab);
  // top may dangle by now, since loops in the body can have moved the vector, so the entry is
  // reached through back().
  loops.back().nextlab = creates.back().nextlab;
  loops.back().breaklab = creates.back().breaklab;
  creates.pop_back();
}

void gen_ret(node *t) {
  node *word = child(t, 0);
  if (in_create()) nfatal(t, "invalid context for return or fail", nullptr);
  // fail goes straight to pfail. For return, a failing expression lands on lab and falls into the
  // same pfail, so the procedure fails with it.
  if (token_of(word) != FAIL) {
    int lab = alclab(1);
    emitl("mark", lab);
    traverse_marked(child(t, 1));
    setloc(t, nullptr);
    emit("pret");
    emitlab(lab);
  }
  setloc(t, nullptr);
  emit("pfail");
}

// every and suspend: the generating expression, then the optional do clause.
void gen_every(node *t, bool suspend) {
  int lab = alclab(2);
  // next goes to lab and break to lab + 1. The count starts at 1 for the mark0 written below.
  loops.push_back({lab, lab + 1, 1, true});
  setloc(t, suspend ? "suspend" : "every");
  emit("mark0");
  traverse(child(t, 1));
  if (suspend) {
    setloc(t, nullptr);
    emit("psusp");
  }
  emit("pop");
  node *body = child(t, 2);
  if (body && body->kind != N_Empty) {
    emit("mark0");
    // The body has a second mark. With gen cleared, next removes that one mark before jumping to
    // lab, where efail resumes the generating expression; inside the generating expression next
    // removes none.
    loops.back().markcount++;
    loops.back().gen = false;
    traverse(body);
    loops.back().markcount--;
    emit("unmark");
  }
  emitlab(lab);
  emit("efail");
  emitlab(lab + 1);
  setloc(t, suspend ? "endsuspend" : "endevery");
  loops.pop_back();
}

void gen_repeat(node *t) {
  int lab = alclab(3);
  loops.push_back({lab + 1, lab + 2, 1, false});
  emitlab(lab);
  setloc(t, "repeat");
  // Failure of the body starts the loop again at lab. Normal completion and next pass through lab
  // + 1, which removes the mark first.
  emitl("mark", lab);
  traverse(child(t, 1));
  emitlab(lab + 1);
  emit("unmark");
  emitl("goto", lab);
  emitlab(lab + 2);
  setloc(t, "endrepeat");
  loops.pop_back();
}

void gen_while(node *t) {
  int lab = alclab(3);
  loops.push_back({lab + 1, lab + 2, 1, false});
  emitlab(lab);
  setloc(t, "while");
  // mark0 gives no label, so a failing condition fails the whole loop expression.
  emit("mark0");
  traverse(child(t, 1));
  node *body = child(t, 2);
  if (body && body->kind != N_Empty) {
    // The condition's mark is exchanged for one that sends a failing body back to lab. One mark is
    // open either way, so the loop's count of 1 holds throughout.
    emit("unmark");
    emitl("mark", lab);
    traverse(body);
  }
  emitlab(lab + 1);
  emit("unmark");
  emitl("goto", lab);
  emitlab(lab + 2);
  setloc(t, "endwhile");
  loops.pop_back();
}

void gen_until(node *t) {
  int lab = alclab(4);
  loops.push_back({lab + 2, lab + 3, 1, false});
  emitlab(lab);
  setloc(t, "until");
  // The sense is opposite to while: a failing condition goes on to the body at lab + 1, while
  // success reaches the efail and ends the loop.
  emitl("mark", lab + 1);
  traverse(child(t, 1));
  emit("unmark");
  emit("efail");
  emitlab(lab + 1);
  emitl("mark", lab);
  // There is no test for a missing body; traverse pushes a null for it.
  traverse(child(t, 2));
  emitlab(lab + 2);
  emit("unmark");
  emitl("goto", lab);
  emitlab(lab + 3);
  setloc(t, "enduntil");
  loops.pop_back();
}

void gen_loop(node *t) {
  node *word = child(t, 0);
  switch (token_of(word)) {
    case EVERY: gen_every(t, false); break;
    case SUSPEND:
      // The error is reported and generation carries on, so later mistakes in the tree are found
      // too.
      if (in_create()) nfatal(t, "invalid context for suspend", nullptr);
      gen_every(t, true);
      break;
    case REPEAT: gen_repeat(t); break;
    case WHILE: gen_while(t); break;
    case UNTIL: gen_until(t); break;
    default: emitn("?????", t->kind); tsyserr("traverse: undefined node type");
  }
}

void gen_break(node *t) {
  // The base entry also has label 0, so returning here keeps it from being popped below.
  if (loops.back().breaklab == 0) {
    nfatal(t, "invalid context for break", nullptr);
    return;
  }
  // A copy, because the entry is removed and put back. Meanwhile the break expression belongs to
  // the enclosing loop, so a break or next inside it applies there.
  loop_entry saved = loops.back();
  // Every mark opened since the loop began must go, the loop's own included. A break in an if
  // condition inside a while body has two to remove.
  for (int i = 0; i < saved.markcount; i++) emit("unmark");
  loops.pop_back();
  traverse(child(t, 0));
  loops.push_back(saved);
  emitl("goto", saved.breaklab);
}

void gen_next(node *t) {
  const loop_entry &top = loops.back();
  if (top.nextlab == 0) {
    nfatal(t, "invalid context for next", nullptr);
    return;
  }
  // Counting from 1 leaves the loop's own mark, which the code at nextlab deals with. With
  // markcount 3, two are removed.
  if (!top.gen)
    for (int i = 1; i < top.markcount; i++) emit("unmark");
  emitl("goto", top.nextlab);
}

void gen_proc(node *t) {
  node *name = child(t, 0), *init = child(t, 1), *body = child(t, 2), *end = child(t, 3);
  // Starts each procedure with one base entry per stack, dropping anything left from the previous
  // one.
  loops.assign(1, {0, 0, 0, false});
  cases.assign(1, {0, nullptr});
  creates.assign(1, {0, 0});
  const char *pname = name ? leaf_text(name) : "";
  writecheck(std::fprintf(codefile, "proc %s\n", pname));
  lout(codefile);
  constout(codefile);
  emit("declend");
  setloc(t, nullptr);
  if (init && init->kind != N_Empty) {
    int lab = alclab(3);
    emitlab(lab);
    // lab + 2 lies beyond the initial clause and einit refers back to lab. A clause that fails
    // lands on lab + 1 and still reaches einit.
    emitl("init", lab + 2);
    emitl("mark", lab + 1);
    traverse(init);
    emit("unmark");
    emitlab(lab + 1);
    emitl("einit", lab);
    emitlab(lab + 2);
  }
  if (body && body->kind != N_Empty) traverse(body);
  // Falling off the end of the body fails at the position of the closing end.
  setloc(end, nullptr);
  emit("pfail");
  emit("end");
  if (!support::silent) std::fprintf(stderr, "  %s\n", pname);
}

}  // namespace

// Forgets the remembered position, so the next setloc writes file, line and column in full.
// Without it, output for a new run could lack them when the first position equals the last one.
void codegen_reset() {
  have_file = false;
  lastfiln.clear();
  have_pos = false;
  lastline = lastcol = lastcode = 0;
}

namespace {

// Trees deeper than this are generated on a thread of their own with a stack
// large enough for tree_depth_limit levels (also in sanitizer builds, whose
// frames are several times larger).
constexpr int shallow_depth = 400;
// 2^28 bytes, or 256 MiB.
constexpr size_t deep_stack_bytes = size_t{256} << 20;

void *traverse_thread(void *t) {
  traverse(static_cast<node *>(t));
  return nullptr;
}

}  // namespace

void codegen(node *t) {
  // Label numbers are unique within one tree only.
  nextlab = 1;
  if (!t || t->depth <= shallow_depth) {
    traverse(t);
    return;
  }
  pthread_attr_t attr;
  pthread_t worker;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, deep_stack_bytes) != 0 ||
      pthread_create(&worker, &attr, traverse_thread, t) != 0)
    support::quit("out of memory");
  pthread_attr_destroy(&attr);
  // The caller waits here, so the label counter, the stacks and the code file are used by one
  // thread at a time.
  pthread_join(worker, nullptr);
}

void setloc(node *n, const char *syntax) {
  // Compares names by content, and leaves the file alone for a missing or empty node.
  if (n && n->kind != N_Empty && n->file && (!have_file || lastfiln != n->file)) {
    emits("filen", n->file);
    lastfiln = n->file;
    have_file = true;
  }
  int line = n ? n->line : 0, col = n ? n->column : 0;
  int code = support::SyntCode(syntax);
  // The triple itself is compared, so that long lines or wide columns cannot
  // make two positions look alike.
  if (!have_pos || line != lastline || col != lastcol || code != lastcode) {
    emitn("line", line);
    emitn("colm", col);
    lastline = line;
    lastcol = col;
    lastcode = code;
    have_pos = true;
  }
  // Written on each call, even when the position has not changed.
  emits("synt", syntax ? syntax : "any");
}

void unopb(int op) {
  const char *const *ops = unop_ops(op);
  if (!ops) {
    emitn("?unop", op);
    tsyserr("unopb: undefined unary operator");
  }
  // The table lists operations innermost first, which is also the order of execution. gen_unop has
  // already pushed one null for each.
  for (const char *const *p = ops; *p; ++p) emit(*p);
}

// Returns the number of values the node contributes: 1 unless it is a chain, for which gen_chain
// adds up the elements. Callers ignore the number except where an argument or element count is
// needed.
int traverse(node *t) {
  if (!t) {  // an omitted part of a tree that a parser error left behind
    // A null stands in for the missing part, so the enclosing operation still finds its operand.
    emit("pnull");
    return 1;
  }
  int n = 1;
  switch (t->kind) {
    case N_Proc: gen_proc(t); break;
    case N_Empty: emit("pnull"); break;
    case N_Id: emitn("var", static_cast<int>(leaf_int(t))); break;
    case N_Int: emitn("int", static_cast<int>(leaf_int(t))); break;
    case N_Real: emitn("real", static_cast<int>(leaf_int(t))); break;
    case N_Str: emitn("str", static_cast<int>(leaf_int(t))); break;
    case N_Cset: emitn("cset", static_cast<int>(leaf_int(t))); break;
    case N_Key:
      setloc(t, nullptr);
      emits("keywd", leaf_text(t));
      break;
    case N_Field:
      emit("pnull");
      traverse(child(t, 0));
      setloc(t, nullptr);
      emits("field", child(t, 1) ? leaf_text(child(t, 1)) : "");
      break;
    case N_Binop: gen_binop(t); break;
    case N_Augop: gen_augop(t); break;
    case N_Unop: gen_unop(t); break;
    case N_Conj: gen_conj(t); break;
    case N_Activat: gen_activat(t); break;
    case N_Scan: gen_scan(t); break;
    case N_Sect: gen_sect(t); break;
    case N_To:
      emit("pnull");
      traverse(child(t, 0));
      traverse(child(t, 1));
      // Supplies the missing step of 1, so both forms of to hand toby the same operands.
      emit("push1");
      setloc(t, nullptr);
      emit("toby");
      break;
    case N_ToBy:
      emit("pnull");
      traverse(child(t, 0));
      traverse(child(t, 1));
      traverse(child(t, 2));
      setloc(t, nullptr);
      emit("toby");
      break;
    case N_List: gen_list(t); break;
    case N_Invok: gen_invok(t); break;
    case N_Apply:
      traverse(child(t, 0));
      traverse(child(t, 1));
      // -1 cannot be an argument count, so it marks a call whose arguments come from a single
      // value.
      emitn("invoke", -1);
      break;
    case N_Elist:
    case N_Clist: n = gen_chain(t); break;
    case N_Slist: gen_slist(t); break;
    case N_Alt: gen_alt(t); break;
    case N_Bar: gen_bar(t); break;
    case N_Not: gen_not(t); break;
    case N_Limit: gen_limit(t); break;
    case N_If: gen_if(t); break;
    case N_Case: gen_case(t); break;
    case N_Ccls: gen_ccls(t); break;
    case N_Create: gen_create(t); break;
    case N_Ret: gen_ret(t); break;
    case N_Loop: gen_loop(t); break;
    case N_Break: gen_break(t); break;
    case N_Next: gen_next(t); break;
    default: emitn("?????", t->kind); tsyserr("traverse: undefined node type");
  }
  return n;
}

}  // namespace translator
