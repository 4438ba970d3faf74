// tarkc's actions by production number (the numbers of tgram.y), run by the
// translator's parse of a file (translator/tfront.h).
#include "compiler/front/cparse.h"
#include "compiler/driver/ccontext.h"

#include "compiler/driver/cdiag.h"
#include "compiler/driver/cpasses.h"
#include "compiler/driver/ctrans.h"
#include "compiler/front/coptab.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "translator/tfront.h"

namespace tarkc {

namespace {

// The kind that identifier lists install their names with.

char *text_of(ast_node *leaf) { return leaf ? leaf->u[0].str : nullptr; }

ast_node *empty() { return tree1(N_Empty); }

void enter_literal(context &ctx, ast_node *leaf, int kind) {
  if (leaf == nullptr || leaf->bound) return;
  int length = (kind == F_StrLit || kind == F_CsetLit) ? static_cast<int>(leaf->u[1].ival) : 0;
  leaf->u[0].lit = lit_enter(ctx, leaf->u[0].str, kind, length);
  leaf->bound = 1;
}

void set_has_create(context &ctx) {
  if (ctx.sym.cur_proc) ctx.sym.cur_proc->has_create = 1;
}

bool in(int p, int lo, int hi) { return p >= lo && p <= hi; }

bool is_binary_rule(int p) {
  return p == 45 || in(p, 49, 52) || in(p, 87, 100) || in(p, 102, 103) || in(p, 105, 108) ||
         in(p, 110, 113) || p == 116 || in(p, 124, 127);
}
bool is_unary_rule(int p) {
  return in(p, 139, 140) || in(p, 142, 145) || in(p, 147, 149) || p == 155 || p == 157;
}
bool is_unops_rule(int p) { return p == 141 || p == 146 || in(p, 150, 154) || p == 156; }

struct tarkc_tool {
  context &ctx;
  ast_node *leaf(translator::node *n) { return as_ast(n); }
  void reduce(int p, ast_node **v, ast_node *&val) { parse_action(ctx, p, v, val); }
  void syntax_error(int state, int lookahead) { yyerror("syntax error", state, lookahead); }
  [[noreturn]] void overflow() { tsyserr("parse stack overflow"); }
  [[noreturn]] void table_error() { compiler_error("parse table error"); }
  void finish() {}
};

}  // namespace

void parse_action(context &ctx, int p, ast_node **v, ast_node *&val) {
  if (is_binary_rule(p)) {
    val = binop_node(ctx, v[2], v[1], v[3]);
    return;
  }
  if (in(p, 53, 77) || p == 79) {
    val = augop_node(ctx, v[2], v[1], v[3]);
    return;
  }
  if (is_unary_rule(p)) {
    val = unop_node(ctx, v[1], v[2]);
    return;
  }
  if (is_unops_rule(p)) {
    val = unops_node(ctx, op_text(static_cast<int>(v[1]->u[0].ival)), v[1], v[2]);
    return;
  }
  switch (p) {
    case 5:  // declaration : procedure_declaration
      if (ctx.sym.cur_proc) ctx.sym.cur_proc->tree = v[1];
      break;
    case 12:  // invocable_item : identifier
      invocable_all(ctx, text_of(v[1]));
      break;
    case 13:  // invocable_item : string-literal
      note_strinv(ctx, v[1], -1);
      break;
    case 14:  // invocable_item : string-literal ":" integer-literal
      note_strinv(ctx, v[1], static_cast<int>(int_literal_value(ctx, text_of(v[3]))));
      break;
    case 18:  // link_item : identifier
    case 19:  // link_item : string-literal
      resolve_link(ctx, text_of(v[1]));
      break;
    case 20:  // mark_global
      ctx.front.decl_kind = F_Global;
      break;
    case 22:  // mark_fields: the record's name is just below
      begin_record(ctx, text_of(v[0]));
      ctx.front.decl_kind = F_Field;
      break;
    case 26:  // procedure_head ";" locals initial body "end"
      val = tree6(N_Proc, v[1], v[1], v[4], v[5], v[6]);
      check_nesting(child(val, 1));
      check_nesting(child(val, 2));
      break;
    case 27:  // mark_parameters: the procedure's name is just below
      begin_proc(ctx, text_of(v[0]));
      ctx.front.decl_kind = F_Argument;
      break;
    case 31:  // parameter_list : identifier_list "[" "]"
      if (ctx.sym.cur_proc) ctx.sym.cur_proc->nargs = -ctx.sym.cur_proc->nargs;
      break;
    case 32:  // identifier_list : identifier
      install(ctx, text_of(v[1]), ctx.front.decl_kind);
      break;
    case 33:  // identifier_list : identifier_list "," identifier
      install(ctx, text_of(v[3]), ctx.front.decl_kind);
      break;
    case 36:  // retention : "local"
      ctx.front.decl_kind = F_Dynamic;
      break;
    case 37:  // retention : "static"
      ctx.front.decl_kind = F_Static;
      break;
    case 38:  // initial_clause : empty
    case 40:  // procedure_body : empty
    case 42:  // optional_expr : empty
      val = empty();
      break;
    case 39:   // "initial" expr ";"
    case 176:  // "{" compound "}"
      val = v[2];
      break;
    case 41:   // optional_expr ";" procedure_body
    case 216:  // optional_expr ";" compound
      val = tree4(N_Slist, v[2], v[1], v[3]);
      break;
    case 47:  // scan_expr "?" assign_expr
    case 78:  // to_expr "?:=" assign_expr
      val = tree5(N_Scan, v[2], v[2], v[1], v[3]);
      break;
    case 80:   // to_expr "@:=" assign_expr
    case 123:  // infix_expr "@" prefix_expr
      val = tree5(N_Activat, v[2], v[2], v[1], v[3]);
      break;
    case 82:  // to_expr "to" alt_expr
      val = to_node(ctx, v[2], v[1], v[3]);
      break;
    case 83:  // to_expr "to" alt_expr "by" alt_expr
      val = toby_node(ctx, v[2], v[1], v[3], v[5]);
      break;
    case 85:  // relational_expr "|" alt_expr
      val = tree4(N_Alt, v[2], v[1], v[3]);
      break;
    case 117:
    case 118:
    case 119:
    case 120:  // infix_expr message-operator
      val = binop_node(ctx, v[2], v[1], empty());
      break;
    case 122:  // infix_expr "\" prefix_expr
      val = tree4(N_Limit, v[2], v[1], v[3]);
      break;
    case 128:  // infix_expr "!" prefix_expr
      val = tree4(N_Apply, v[2], v[1], v[3]);
      note_apply(ctx, val);
      break;
    case 130:  // "@" prefix_expr
      val = tree5(N_Activat, v[1], v[1], empty(), v[2]);
      break;
    case 131:
    case 132:
    case 133:
    case 134:  // message-operator prefix_expr
      val = binop_node(ctx, v[1], empty(), v[2]);
      break;
    case 135:  // "not" prefix_expr
      val = tree3(N_Not, v[2], v[2]);
      break;
    case 136:
    case 137:
    case 138:  // bars prefix_expr
      val = tree3(N_Bar, v[2], v[2]);
      break;
    case 167:
    case 168:
    case 169:
    case 170:  // a message operator alone
      val = binop_node(ctx, v[1], empty(), empty());
      break;
    case 171:  // "create" expr
      val = tree3(N_Create, v[1], v[2]);
      set_has_create(ctx);
      break;
    case 172:  // primary : identifier
      note_identifier(ctx, v[1]);
      if (v[1] && !v[1]->bound) {
        v[1]->u[0].lsym = loc_enter(ctx, v[1]->u[0].str, 0);
        v[1]->bound = 1;
      }
      val = v[1];
      break;
    case 173:  // "next"
      val = tree2(N_Next, v[1]);
      break;
    case 174:  // "break" optional_expr
      val = tree3(N_Break, v[1], v[2]);
      break;
    case 175:  // "(" expr_list ")"
      val = (v[2] && v[2]->kind == N_Elist) ? invoke_node(ctx, v[1], empty(), v[2]) : v[2];
      break;
    case 177:  // "[" expr_list "]"
      val = list_node(ctx, v[1], v[2]);
      break;
    case 178:  // primary "[" expr_list "]"
      val = subscript_chain(ctx, v[1], v[2], v[3]);
      break;
    case 179:  // primary "{" "}"
      val = invoke_node(ctx, v[2], v[1], list_node(ctx, v[2], empty()));
      break;
    case 180:  // primary "{" pdco_list "}"
      val = invoke_node(ctx, v[2], v[1], list_node(ctx, v[2], v[3]));
      break;
    case 181:  // primary "(" expr_list ")"
      val = invoke_node(ctx, v[2], v[1], v[3]);
      break;
    case 182:  // primary "." identifier
      val = tree4(N_Field, v[2], v[1], v[3]);
      break;
    case 183:  // "&" "fail"
      val = keyword_node(ctx, v[1], "fail");
      break;
    case 184:  // "&" identifier
      val = keyword_node(ctx, v[1], text_of(v[2]));
      break;
    case 185:
    case 187:
    case 189:
    case 191:  // while, until, every, repeat
    case 194:  // "suspend" optional_expr
      val = tree5(N_Loop, v[1], v[1], v[2], empty());
      break;
    case 186:
    case 188:
    case 190:  // with do
    case 195:  // "suspend" expr "do" expr
      val = tree5(N_Loop, v[1], v[1], v[2], v[4]);
      break;
    case 192:  // "fail"
      val = tree4(N_Ret, v[1], v[1], empty());
      break;
    case 193:  // "return" optional_expr
      val = tree4(N_Ret, v[1], v[1], v[2]);
      break;
    case 196:  // "if" expr "then" expr
      val = tree5(N_If, v[1], v[2], v[4], empty());
      break;
    case 197:  // "if" expr "then" expr "else" expr
      val = tree5(N_If, v[1], v[2], v[4], v[6]);
      break;
    case 198:  // "case" expr "of" "{" case_list "}"
      val = case_node(v[1], v[2], v[5]);
      break;
    case 200:  // case_list ";" case_clause
      val = tree4(N_Clist, v[2], v[1], v[3]);
      break;
    case 201:  // "default" ":" expr
    case 202:  // expr ":" expr
      val = tree4(N_Ccls, v[2], v[1], v[3]);
      break;
    case 204:  // expr_list "," optional_expr
      val = tree4(N_Elist, v[2], v[1], v[3]);
      break;
    case 205:  // pdco_list : optional_expr
      val = tree3(N_Create, v[1], v[1]);
      set_has_create(ctx);
      break;
    case 206:  // pdco_list "," optional_expr
      val = tree4(N_Elist, v[2], v[1], tree3(N_Create, v[2], v[3]));
      set_has_create(ctx);
      break;
    case 207:  // integer literal
      enter_literal(ctx, v[1], F_IntLit);
      break;
    case 208:  // real literal
      enter_literal(ctx, v[1], F_RealLit);
      break;
    case 209:  // string literal
      enter_literal(ctx, v[1], F_StrLit);
      break;
    case 210:  // cset literal
      enter_literal(ctx, v[1], F_CsetLit);
      break;
    case 211:  // primary "[" expr section_op expr "]"
      val = sect_node(ctx, v[4], v[1], v[3], v[5]);
      break;
    default:  // the value of the first symbol
      break;
  }
}

int yyparse(context &ctx) {
  tarkc_tool tool{ctx};
  return translator::parse_file(ctx.front.stacks, tool);
}

}  // namespace tarkc
