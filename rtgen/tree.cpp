// rtgen's parse trees, scopes, tended slots, declarations, parameters and
// labels.
#include "rtgen/tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rtgen/pptok.h"
#include "rtgen/rlex.h"
#include "rtgen/rperr.h"
#include "rtgen/rtdiag.h"
#include "support/alloc.h"
#include "support/rttypes.h"

namespace rtgen {

// Newest first, chained through param_prev; the head's value is the position of the latest
// parameter.
sym_entry *op_params = nullptr;
sym_entry *declare_vars = nullptr;
// While set, declare_tended leaves a pending parameter scope open.
bool keep_pending = false;

namespace {

// One tended slot. A record stays listed after its scope ends, with in_use cleared, so a later
// declaration of the same kind can take it over.
struct slot_rec {
  int slot;
  int kind;
  tree_node *init;  // level-2 declarations only
  bool in_use;
  int level;
  slot_rec *next;
};

slot_rec *slots = nullptr;
int slot_count = 0;
// One sequence shared by parameter names, the variable-argument count and take_var_index;
// op_state_reset restarts it at 0.
int next_number = 0;
bool last_param_two_names = false;

tree_node *node(int kind, pp_token *tok) {
  tree_node *t = static_cast<tree_node *>(support::alloc(sizeof(tree_node)));
  t->kind = kind;
  t->tok = tok;
  return t;
}

// The identifier token of a declarator.
pp_token *declarator_ident(tree_node *d) {
  // Follows the one child that leads to the name: the left side of a function, array or "=" node,
  // the right side of a sequence such as a pointer and its name. Any other kind gives null.
  while (d) {
    switch (d->kind) {
      case NLeaf:
      case NSymbol: return d->tok;
      case NPrefix:
      case NBinary: d = d->child[0]; break;
      case NSeq: d = d->child[1]; break;
      default: return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

void unknown_node() {
  // The outputs of the run go as at any fatal end.
  fflush(stdout);
  // Unlike the reporters in rtdiag, this message goes to standard output.
  fputs("rtgen internal error: unknown node type\n", stdout);
  fflush(stdout);
  drop_outputs();
  exit(1);
}

// Must agree with the constructors below on how many child fields a kind uses; -1 marks a kind not
// listed here.
int children_of(int kind) {
  switch (kind) {
    case NLeaf:
    case NSymbol:
    case NExact: return 0;
    case NPrefix:
    case NPostfix:
    case NSpecifier:
    case NTypeName: return 1;
    case NBinary:
    case NList:
    case NComma:
    case NField:
    case NSeq:
    case NAbstract:
    case NCompound: return 2;
    case NTernary: return 3;
    case NQuaternary: return 4;
    default: return -1;
  }
}

// The digit in these names is one more than the number of children given. A node keeps its token
// and children, and tree_free releases them with it.
tree_node *new_tree1(int kind, pp_token *tok) { return node(kind, tok); }

tree_node *new_tree2(int kind, pp_token *tok, tree_node *a) {
  tree_node *t = node(kind, tok);
  t->child[0] = a;
  return t;
}

tree_node *new_tree3(int kind, pp_token *tok, tree_node *a, tree_node *b) {
  tree_node *t = new_tree2(kind, tok, a);
  t->child[1] = b;
  return t;
}

tree_node *new_tree4(int kind, pp_token *tok, tree_node *a, tree_node *b, tree_node *c) {
  tree_node *t = new_tree3(kind, tok, a, b);
  t->child[2] = c;
  return t;
}

tree_node *new_tree5(int kind, pp_token *tok, tree_node *a, tree_node *b, tree_node *c,
                     tree_node *d) {
  tree_node *t = new_tree4(kind, tok, a, b, c);
  t->child[3] = d;
  return t;
}

// The name is resolved when the node is built, so it binds to the declaration visible at that
// point of the parse. The extra reference keeps that entry alive after its scope is popped. A name
// not in the table becomes a plain leaf.
tree_node *ident_node(pp_token *tok) {
  sym_entry *e = sym_find(tok->text);
  if (e == nullptr) return node(NLeaf, tok);
  tree_node *t = node(NSymbol, tok);
  t->sym = e;
  e->refs++;
  // Records that the operation's result variable is mentioned.
  if (e->kind == DeclResult) e->value = 1;
  return t;
}

// Must run while the block's scope is still current, since it takes the tended list from there.
// Each entry gains a reference, so the list survives scope_pop for as long as the tree does.
tree_node *compound_node(pp_token *tok, tree_node *decls, tree_node *stmts) {
  tree_node *t = new_tree3(NCompound, tok, decls, stmts);
  t->tended = cur_scope->tended;
  for (sym_entry *e = t->tended; e; e = e->tended_next) e->refs++;
  return t;
}

void tree_free(tree_node *root) {
  tree_walk(
      root, [](tree_node *) { return WalkInto; },
      [](tree_node *t) {
        if (t->kind == NSymbol && t->sym) sym_release(t->sym);
        if (t->kind == NCompound) {
          // Releasing an entry may free it along with its tended_next link, so the whole list is
          // gathered before the first release.
          std::vector<sym_entry *> held;
          for (sym_entry *e = t->tended; e; e = e->tended_next) held.push_back(e);
          for (sym_entry *e : held) sym_release(e);
        }
        if (t->tok) tok_free(t->tok);
        free(t);
      });
}

// Answers 1 when the tree holds a binary node with the token ")", the form only_proto takes for a
// function declarator, and 0 otherwise.
int tree_search(tree_node *root) {
  bool plain = tree_walk(
      root,
      [](tree_node *t) {
        // The walk also hands null children to this callback, hence the test of t.
        return t && t->kind == NBinary && t->tok && strcmp(t->tok->text, ")") == 0 ? WalkStop
                                                                                   : WalkInto;
      },
      [](tree_node *) {});
  return plain ? 0 : 1;
}

// With an increment of 0 the new record shares the outer level, so names entered under it stay in
// the table after scope_pop.
void scope_push(int increment) {
  scope_rec *s = static_cast<scope_rec *>(support::alloc(sizeof(scope_rec)));
  s->level = cur_scope->level + increment;
  s->decl_kind = DeclOrdinary;
  s->prev = cur_scope;
  cur_scope = s;
}

void scope_pop() {
  scope_rec *s = cur_scope;
  // The outermost scope is never popped; symtab_reset keeps reusing it.
  if (s->prev == nullptr) return;
  cur_scope = s->prev;
  // Names go by the outer level, slots by the level being left; the record is freed last because
  // its level is still needed.
  sym_drop_deeper(cur_scope->level);
  tended_slots_clear(s->level);
  free(s);
}

// A function declarator leaves its parameter scope open in case a body follows. When something
// else follows, this closes it; func_def_start instead clears the flag and keeps the scope for the
// body.
void pop_pending() {
  if (cur_scope->pending_pop) {
    cur_scope->pending_pop = false;
    scope_pop();
  }
}

// The result name is entered in the operation's own level, so it vanishes with that scope.
void push_op_scope() {
  scope_push(1);
  sym_enter(TkIdent, str_result, DeclResult, cur_scope->level);
}

// Answers a slot number, reusing a free slot of the same kind only for levels above 2. For
// example, a descriptor in a level 3 block gets slot 0; once that block is popped, a descriptor in
// a sibling block gets slot 0 again. If both are live at once, the second gets slot 1.
int tended_slot(int kind, tree_node *init, int level) {
  if (level > 2) {
    for (slot_rec *r = slots; r; r = r->next) {
      if (!r->in_use && r->kind == kind) {
        r->in_use = true;
        r->level = level;
        return r->slot;
      }
    }
  }
  slot_rec *r = static_cast<slot_rec *>(support::alloc(sizeof(slot_rec)));
  r->slot = slot_count++;
  r->kind = kind;
  // A deeper slot may serve several declarations in turn, so no single initializer belongs to it.
  r->init = level == 2 ? init : nullptr;
  r->in_use = true;
  r->level = level;
  // Kept in creation order, so the lowest free slot is reused first.
  slot_rec **link = &slots;
  while (*link) link = &(*link)->next;
  *link = r;
  return r->slot;
}

// Frees the slots of this level and of anything nested deeper; the records stay for reuse.
void tended_slots_clear(int level) {
  for (slot_rec *r = slots; r; r = r->next)
    if (r->level >= level) r->in_use = false;
}

// Numbering restarts at 0, so slot numbers handed out earlier no longer match a record.
void tended_slots_free() {
  while (slot_rec *r = slots) {
    slots = r->next;
    free(r);
  }
  slot_count = 0;
}

// Inserting at the front reverses creation order, so the highest slot number comes first.
std::vector<tended_info> tended_list() {
  std::vector<tended_info> v;
  for (slot_rec *r = slots; r; r = r->next)
    v.insert(v.begin(), tended_info{r->slot, r->kind, r->init});
  return v;
}

// A declarator without an identifier declares nothing. After "typedef" the name gets the typedef
// token code instead of the identifier one.
void declare_name(tree_node *declarator) {
  pp_token *id = declarator_ident(declarator);
  if (id == nullptr) return;
  int tok = cur_scope->decl_kind == DeclTypedef ? TkTypedefName : TkIdent;
  if (sym_enter(tok, id->text, DeclOrdinary, cur_scope->level) == nullptr)
    fatal_tok2(id, "redefinition of ", id->text);
}

void declare_tended(tree_node *declarator, tree_node *init) {
  // Closed first, or the name would be entered in the parameter scope of the declarator before it
  // instead of in its own scope.
  if (!keep_pending) pop_pending();
  int kind = cur_scope->decl_kind;
  if (kind < DeclTendDesc || kind > DeclTendBlk) {
    declare_name(declarator);
    return;
  }
  tree_node *id = declarator;
  // A tended descriptor must be a bare name. The other kinds need exactly one pointer level: "*p"
  // passes, while "**p" fails because its first specifier holds another one.
  if (kind == DeclTendDesc) {
    if (id->kind != NLeaf && id->kind != NSymbol) id = nullptr;
  } else if (id->kind == NSeq && id->child[0] && id->child[0]->kind == NSpecifier && id->child[1] &&
             (id->child[1]->kind == NLeaf || id->child[1]->kind == NSymbol)) {
    tree_node *q = id->child[0]->child[0];
    id = (q && q->kind == NSpecifier) ? nullptr : id->child[1];
  } else {
    id = nullptr;
  }
  if (id == nullptr) {
    pp_token *t = declarator_ident(declarator);
    fatal_tok(t ? t : declarator->tok, "unsupported tended declaration");
  }
  sym_entry *e = sym_enter(TkIdent, id->tok->text, kind, cur_scope->level);
  // sym_enter may answer an existing entry instead of null, so a changed kind or a declarator
  // already set also reveals a repeat.
  if (e == nullptr || e->kind != kind || e->decl != nullptr)
    fatal_tok2(id->tok, "redefinition of ", id->tok->text);
  e->init = init;
  e->struct_name = kind == DeclTendBlk ? cur_scope->struct_name : nullptr;
  e->slot = tended_slot(kind, init, cur_scope->level);
  // From here the entry owns the declarator tree, which sym_release frees with it.
  e->decl = declarator;
  e->tended_next = cur_scope->tended;
  cur_scope->tended = e;
}

void tended_char() { cur_scope->decl_kind = DeclTendStr; }

void tended_struct(char *name) {
  // Both names are interned, so comparing pointers compares the texts.
  if (name == str_descrip) {
    cur_scope->decl_kind = DeclTendDesc;
  } else {
    cur_scope->decl_kind = DeclTendBlk;
    cur_scope->struct_name = name;
  }
}

void tended_union(char *name) {
  if (name != str_block) {
    rparse_error("unsupported tended type", 0, 0);
    drop_outputs();
    exit(1);
  }
  cur_scope->decl_kind = DeclTendBlk;
  // A null name tells the block union apart from a pointer to a particular struct.
  cur_scope->struct_name = nullptr;
}

void func_def_start(tree_node *declarator) {
  // Without a pending parameter scope the declarator was not a function's, so a body can't follow
  // it.
  if (!cur_scope->pending_pop) {
    rparse_error("invalid declaration", 0, 0);
    drop_outputs();
    exit(1);
  }
  // Clearing the flag without popping keeps the parameters visible in the body.
  cur_scope->pending_pop = false;
  if (cur_scope->prev && cur_scope->prev->decl_kind == DeclTypedef)
    rparse_error("a typedef may not be a function definition", 0, 0);
  pp_token *id = declarator_ident(declarator);
  // The current scope holds the parameters, so the function's own name goes one scope out: with
  // parameters at level 2 it is entered at level 1.
  int level = cur_scope->prev ? cur_scope->prev->level : cur_scope->level;
  if (id && sym_enter(TkIdent, id->text, DeclOrdinary, level) == nullptr)
    fatal_tok2(id, "redefinition of ", id->text);
}

// Answers 1 when every declarator in the comma list is a function: "f(), g()" gives 1 and "f(), x"
// gives 0. An empty tree gives 1. The work list replaces recursion, so a long list doesn't deepen
// the C stack.
int only_proto(tree_node *t) {
  std::vector<tree_node *> todo;
  if (t) todo.push_back(t);
  while (!todo.empty()) {
    tree_node *d = todo.back();
    todo.pop_back();
    switch (d->kind) {
      case NComma:
        todo.push_back(d->child[0]);
        todo.push_back(d->child[1]);
        break;
      case NBinary:
        // Accepted without looking inside; going down would reach the function's name and take it
        // for a variable.
        if (d->tok && strcmp(d->tok->text, ")") == 0) break;  // a function
        if (d->tok && strcmp(d->tok->text, "=") == 0) {
          todo.push_back(d->child[0]);
          break;
        }
        return 0;  // an array
      case NSeq: todo.push_back(d->child[1]); break;
      case NPrefix: todo.push_back(d->child[0]); break;
      case NLeaf:
      case NSymbol: return 0;
      default: fatal_msg("rtgen internal error detected in function only_proto()");
    }
  }
  return 1;
}

// Looks through a specifier list for either word. Struct, union and enum nodes are not entered, so
// only the declaration's own specifiers count.
int tdef_or_extr(tree_node *t) {
  std::vector<tree_node *> todo;
  if (t) todo.push_back(t);
  while (!todo.empty()) {
    tree_node *d = todo.back();
    todo.pop_back();
    switch (d->kind) {
      case NList:
        if (d->child[0]) todo.push_back(d->child[0]);
        if (d->child[1]) todo.push_back(d->child[1]);
        break;
      case NLeaf:
        if (d->tok && (strcmp(d->tok->text, "typedef") == 0 || strcmp(d->tok->text, "extern") == 0))
          return 1;
        break;
      case NBinary:  // struct, union, enum, __declspec, B_IProc
      case NSymbol: break;
      default: fatal_msg("rtgen internal error detected in function tdef_or_extr()");
    }
  }
  return 0;
}

// Only string, integer, cset and real are accepted as conversion targets; an unknown name or
// another type is fatal.
tree_node *cnv_target_node(pp_token *type_name) {
  sym_entry *e = sym_find(type_name->text);
  bool ok = e && e->tok == TkTypeName &&
            (e->value == support::TypeString || e->value == support::TypeInteger ||
             e->value == support::TypeCset || e->value == support::TypeReal);
  if (!ok) fatal_tok2(type_name, "cannot convert to ", type_name->text);
  return new_tree1(NLeaf, type_name);
}

// Acts only on an expression that is just a dereferenced parameter. The mask ignores the
// variable-list mark: 32 + 64 = 96 still reduces to 32.
void note_param_cnv(tree_node *type_word, tree_node *expr) {
  if (!type_word || !type_word->tok || !expr || expr->kind != NSymbol) return;
  sym_entry *p = expr->sym;
  if ((p->kind & ~DeclVarArgs) != DeclDeref) return;
  sym_entry *w = sym_find(type_word->tok->text);
  if (w && w->tok == TkCInteger) p->cnv_flags |= 4;
  if (w && w->tok == TkCInteger + 2) p->cnv_flags |= 8;  // C_double
}

// The three case words must be spelled in this fixed order. The result is a ternary of both
// operands and an inner ternary, without a token, that holds the three actions.
tree_node *arith_case_node(pp_token *tok, tree_node *e1, tree_node *e2, tree_node *w1,
                           tree_node *w2, tree_node *w3, tree_node *a1, tree_node *a2,
                           tree_node *a3) {
  const struct {
    tree_node *w;
    const char *want;
  } words[] = {{w1, "C_integer"}, {w2, "integer"}, {w3, "C_double"}};
  for (const auto &x : words) {
    if (strcmp(x.w->tok->text, x.want) != 0)
      fatal_tok3(x.w->tok, (std::string("expected \"") + x.want + "\", found \"").c_str(),
                 x.w->tok->text, "\"");
  }
  // Either operand may end up as either C type, so both get both flags; this needs the words,
  // which are freed just after.
  for (tree_node *e : {e1, e2}) {
    note_param_cnv(w1, e);
    note_param_cnv(w3, e);
  }
  tree_free(w1);
  tree_free(w2);
  tree_free(w3);
  return new_tree4(NTernary, tok, e1, e2, new_tree4(NTernary, nullptr, a1, a2, a3));
}

sym_entry *add_param_name(pp_token *name, int position, int kind) {
  sym_entry *e = sym_enter(TkIdent, name->text, kind, cur_scope->level);
  // A fresh entry has number -1, so any other number means sym_enter found a parameter already
  // declared.
  if (e == nullptr || e->number != -1) fatal_tok2(name, "redefinition of ", name->text);
  e->value = position;
  e->number = next_number++;
  e->param_prev = op_params;
  op_params = e;
  return e;
}

// Both names of one parameter share a position but take separate numbers. If the first parameter
// has two names, they get position 0 with numbers 0 and 1, and the next parameter gets position 1.
// The dereferenced name is added last, so it heads op_params.
void add_param(pp_token *deref, pp_token *underef) {
  int pos = op_params ? op_params->value + 1 : 0;
  if (underef) add_param_name(underef, pos, DeclUnderef);
  if (deref) add_param_name(deref, pos, DeclDeref);
  last_param_two_names = deref && underef;
}

void add_varargs_param(pp_token *name) {
  // The mark below reaches only the head of op_params, so a last parameter with two names would be
  // marked on one of them alone.
  if (last_param_two_names) fatal_tok(name, "only one version of variable parameter list allowed");
  if (op_params) op_params->kind += DeclVarArgs;
  sym_entry *e = sym_enter(TkIdent, name->text, DeclVarArgCnt, cur_scope->level);
  if (e == nullptr || e->number != -1) fatal_tok2(name, "redefinition of ", name->text);
  // The count takes a number but is not put on op_params, so it has no position.
  e->number = next_number++;
}

// Attaches the parts to an entry that must already be in the table; an undeclared name is skipped.
// For "x = 1" the "=" node is split into declarator and initializer.
void add_declare_var(tree_node *declarator, tree_node *specifiers) {
  tree_node *init = nullptr;
  if (declarator && declarator->kind == NBinary && declarator->tok &&
      strcmp(declarator->tok->text, "=") == 0) {
    init = declarator->child[1];
    declarator = declarator->child[0];
  }
  pp_token *id = declarator_ident(declarator);
  sym_entry *e = id ? sym_find(id->text) : nullptr;
  if (e == nullptr) return;
  e->dcl_spec = specifiers;
  e->dcl_decl = declarator;
  e->dcl_init = init;
  // Kept in declaration order.
  sym_entry **link = &declare_vars;
  while (*link) link = &(*link)->dcl_next;
  e->dcl_next = nullptr;
  *link = e;
}

void add_declare_vars(tree_node *decls) {
  // A list of declarations (kind 7), each (";": specifiers, declarators);
  // the declarators a comma list.
  std::vector<tree_node *> todo;
  if (decls) todo.push_back(decls);
  while (!todo.empty()) {
    tree_node *d = todo.back();
    todo.pop_back();
    if (d->kind == NList) {
      // The second child is pushed first, so the stack yields declarations in source order; the
      // comma lists below do the same.
      if (d->child[1]) todo.push_back(d->child[1]);
      if (d->child[0]) todo.push_back(d->child[0]);
      continue;
    }
    if (d->kind != NBinary) continue;
    std::vector<tree_node *> dcls;
    std::vector<tree_node *> walk;
    if (d->child[1]) walk.push_back(d->child[1]);
    while (!walk.empty()) {
      tree_node *x = walk.back();
      walk.pop_back();
      if (x->kind == NComma) {
        walk.push_back(x->child[1]);
        walk.push_back(x->child[0]);
      } else {
        dcls.push_back(x);
      }
    }
    // Variables of one declaration share a single specifier tree.
    for (tree_node *x : dcls) add_declare_var(x, d->child[0]);
  }
}

int take_var_index() { return next_number++; }

// Only the list heads are cleared; the entries belong to the symbol table and go with their
// scopes.
void op_state_reset() {
  declare_vars = nullptr;
  op_params = nullptr;
  next_number = 0;
  last_param_two_names = false;
}

tree_node *label_ref(pp_token *tok) {
  // The label keeps the word's token code, so a label named by a typedef
  // name or C_integer leaves the word's meaning to the lexer as it was.
  sym_entry *seen = sym_find(tok->text);
  // Entered at level 2 however deep the reference is, so a goto in an inner block and the label
  // itself meet in one entry, whichever comes first.
  sym_entry *e = sym_enter(seen ? seen->tok : TkIdent, tok->text, DeclLabel, 2);
  // The kind is tested too, because sym_enter can answer an existing entry that isn't a label.
  if (e == nullptr || e->kind != DeclLabel)
    fatal_tok2(tok, "conflicting definitions for ", tok->text);
  tree_node *t = node(NSymbol, tok);
  t->sym = e;
  e->refs++;
  return t;
}

// Writes nested parentheses with the kind number first: a "+" node over the unresolved names a and
// b gives "(N + a b)", N being its kind. Resolved names get a "$" and null children print as "_".
std::string tree_dump(const tree_node *t) {
  std::string s;
  tree_walk(
      const_cast<tree_node *>(t),
      [&s](tree_node *n) {
        if (n == nullptr)
          s += " _";
        else if (n->kind == NLeaf)
          s += std::string(" ") + (n->tok ? n->tok->text : "?");
        else if (n->kind == NSymbol)
          s += std::string(" $") + n->sym->name;
        else
          s += " (" + std::to_string(n->kind) +
               (n->tok ? std::string(" ") + n->tok->text : std::string(" -"));
        return WalkInto;
      },
      [&s](tree_node *n) {
        if (n->kind == NLeaf || n->kind == NSymbol) return;
        if (n->kind == NCompound)
          for (sym_entry *e = n->tended; e; e = e->tended_next)
            s += " tended:" + std::string(e->name);
        s += ")";
      });
  // Each piece starts with a space, so the first character is dropped.
  return s.substr(1);
}

std::string sym_dump(const sym_entry *e) {
  return std::string(e->name) + " tok=" + std::to_string(e->tok) +
         " kind=" + std::to_string(e->kind) + " level=" + std::to_string(e->level) +
         " num=" + std::to_string(e->number) + " slot=" + std::to_string(e->slot) +
         " value=" + std::to_string(e->value);
}

}  // namespace rtgen
