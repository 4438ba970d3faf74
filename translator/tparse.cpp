// The parse loop and the actions of the productions. The automaton comes
// from tgram.y (tgram_tab.h); production numbers are those written there.
#include "translator/tparse.h"

#include <cstdio>
#include <cstdlib>

#include "support/fatal.h"
#include "support/ipp.h"
#include "translator/tcode.h"
#include "translator/tgram_tab.h"
#include "translator/tparse_loop.h"
#include "translator/tlex.h"
#include "translator/tsym.h"
#include "translator/ttoken.h"

namespace translator {

// The global section of the ucode file being written (translation pass).
extern FILE *globfile;

int yychar = -1;
node *yyval = nullptr;
int yyerrflag = 0;
int yynerrs = 0;
int idflag = 0;
int id_cnt = 0;
void (*codegen_hook)(node *t) = nullptr;

namespace {

// The state and value stacks: 500 entries, doubling up to 40000.
parse_stacks<node *> stacks{500, 40000};

char fail_name[] = "fail";

// The text of a leaf; its value 0 may already hold a table index when error
// recovery shifted the same leaf twice.
char *name_of(node *leaf) { return leaf ? leaf_text(leaf) : nullptr; }

// The value of a leaf that stands for a local or constant becomes its index.
void enter_literal(node *leaf, int flags) {
  if (!leaf) return;
  int length = (flags == F_StrLit || flags == F_CsetLit) ? static_cast<int>(leaf_int(leaf, 1)) : 0;
  leaf_int(leaf) = putlit(leaf_text(leaf), flags, length);
}

node *empty() { return tree1(N_Empty); }

// Frees the nodes of the declarations handed on, keeping the leaves of a
// look-ahead token and of a token held back by the lexer.
void release_trees() { tree_release(yychar >= 0 ? yylval : nullptr, lasttok ? lastval : nullptr); }

// Runs the action of production p; v[i] is $i (v[1] the first symbol).
void action(int p, node **v) {
  switch (p) {
    case 3:  // declarations : declarations declaration
      release_trees();
      break;
    case 1:  // program : declarations end-of-file
      gout(globfile);
      break;
    case 4:  // declaration : record_declaration
      if (!support::nocode) rout(globfile, name_of(v[1]));
      support::nocode = 0;
      loc_init();
      break;
    case 5:  // declaration : procedure_declaration
      if (!support::nocode) {
        if (codegen_hook) codegen_hook(v[1]);
        codegen(v[1]);
      }
      support::nocode = 0;
      loc_init();
      break;
    case 12:  // invocable_item : identifier
      addinvk(name_of(v[1]), 1);
      break;
    case 13:  // invocable_item : string-literal
      addinvk(name_of(v[1]), 2);
      break;
    case 14:  // invocable_item : string-literal ":" integer-literal
      addinvk(name_of(v[1]), 3);
      break;
    case 18:  // link_item : identifier
    case 19:  // link_item : string-literal
      addlfile(name_of(v[1]));
      break;
    case 20:  // mark_global
      idflag = F_Global;
      break;
    case 22:  // mark_fields
    case 27:  // mark_parameters
      idflag = F_Argument;
      break;
    case 23:  // record_declaration : "record" identifier mark_fields "(" field_list ")"
      install(name_of(v[2]), F_Global | F_Record, id_cnt);
      yyval = v[2];
      break;
    case 24:  // field_list : empty
    case 29:  // parameter_list : empty
      id_cnt = 0;
      break;
    case 26:  // procedure_declaration : procedure_head ";" local_declarations initial_clause procedure_body "end"
      yyval = tree6(N_Proc, v[1], v[1], v[4], v[5], v[6]);
      break;
    case 28:  // procedure_head : "procedure" identifier mark_parameters "(" parameter_list ")"
      yyval = v[2];
      install(name_of(v[2]), F_Global | F_Proc, id_cnt);
      break;
    case 31:  // parameter_list : identifier_list "[" "]"
      id_cnt = -id_cnt;
      break;
    case 32:  // identifier_list : identifier
      install(name_of(v[1]), idflag, 0);
      id_cnt = 1;
      break;
    case 33:  // identifier_list : identifier_list "," identifier
      install(name_of(v[3]), idflag, 0);
      ++id_cnt;
      break;
    case 36:  // retention : "local"
      idflag = F_Dynamic;
      break;
    case 37:  // retention : "static"
      idflag = F_Static;
      break;
    case 38:  // initial_clause : empty
    case 40:  // procedure_body : empty
    case 42:  // optional_expr : empty
      yyval = empty();
      break;
    case 39:  // initial_clause : "initial" expr ";"
      yyval = v[2];
      break;
    case 41:   // procedure_body : optional_expr ";" procedure_body
    case 216:  // compound : optional_expr ";" compound
      yyval = tree4(N_Slist, v[2], v[1], v[3]);
      break;
    case 45:  // expr : expr "&" scan_expr
    case 79:  // assign_expr : to_expr "&:=" assign_expr
      yyval = tree5(N_Conj, v[2], v[2], v[1], v[3]);
      break;
    case 47:  // scan_expr : scan_expr "?" assign_expr
    case 78:  // assign_expr : to_expr "?:=" assign_expr
      yyval = tree5(N_Scan, v[2], v[2], v[1], v[3]);
      break;
    case 80:   // assign_expr : to_expr "@:=" assign_expr
    case 123:  // infix_expr : infix_expr "@" prefix_expr
      yyval = tree5(N_Activat, v[2], v[2], v[3], v[1]);
      break;
    case 82:  // to_expr : to_expr "to" alt_expr
      yyval = tree4(N_To, v[2], v[1], v[3]);
      break;
    case 83:  // to_expr : to_expr "to" alt_expr "by" alt_expr
      yyval = tree5(N_ToBy, v[2], v[1], v[3], v[5]);
      break;
    case 85:  // alt_expr : relational_expr "|" alt_expr
      yyval = tree4(N_Alt, v[2], v[1], v[3]);
      break;
    case 117:
    case 118:
    case 119:
    case 120:  // postfix_send : infix_expr op
      yyval = tree5(N_Binop, v[2], v[2], v[1], empty());
      break;
    case 122:  // infix_expr : infix_expr backslash prefix_expr
      yyval = tree4(N_Limit, v[1], v[1], v[3]);
      break;
    case 128:  // infix_expr : infix_expr "!" prefix_expr
      yyval = tree4(N_Apply, v[2], v[1], v[3]);
      break;
    case 130:  // prefix_expr : "@" prefix_expr
      yyval = tree5(N_Activat, v[1], v[1], v[2], empty());
      break;
    case 131:
    case 132:
    case 133:
    case 134:  // prefix_expr : message op prefix_expr
      yyval = tree5(N_Binop, v[1], v[1], empty(), v[2]);
      break;
    case 135:  // prefix_expr : "not" prefix_expr
      yyval = tree3(N_Not, v[2], v[2]);
      break;
    case 136:
    case 137:
    case 138:  // prefix_expr : bars prefix_expr
      yyval = tree3(N_Bar, v[2], v[2]);
      break;
    case 167:
    case 168:
    case 169:
    case 170:  // primary : message op
      yyval = tree5(N_Binop, v[1], v[1], empty(), empty());
      break;
    case 171:  // primary : "create" expr
      yyval = tree3(N_Create, v[1], v[2]);
      break;
    case 172:  // primary : identifier
      if (v[1]) leaf_int(v[1]) = putloc(leaf_text(v[1]), 0);
      yyval = v[1];
      break;
    case 173:  // primary : "next"
      yyval = tree2(N_Next, v[1]);
      break;
    case 174:  // primary : "break" optional_expr
      yyval = tree3(N_Break, v[1], v[2]);
      break;
    case 175:  // primary : "(" expr_list ")"
      if (v[2] && v[2]->kind == N_Elist)
        yyval = tree4(N_Invok, v[1], empty(), v[2]);
      else
        yyval = v[2];
      break;
    case 176:  // primary : "{" compound "}"
      yyval = v[2];
      break;
    case 177:  // primary : "[" expr_list "]"
      yyval = tree3(N_List, v[1], v[2]);
      break;
    case 178:  // primary : primary "[" expr_list "]"
      yyval = buildarray(v[1], v[2], v[3], v[4]);
      break;
    case 179:  // primary : primary "{" "}"
      yyval = tree4(N_Invok, v[2], v[1], tree3(N_List, v[2], empty()));
      break;
    case 180:  // primary : primary "{" pdco_list "}"
      yyval = tree4(N_Invok, v[2], v[1], tree3(N_List, v[2], v[3]));
      break;
    case 181:  // primary : primary "(" expr_list ")"
      yyval = tree4(N_Invok, v[2], v[1], v[3]);
      break;
    case 182:  // primary : primary "." identifier
      yyval = tree4(N_Field, v[2], v[1], v[3]);
      break;
    case 183:  // primary : "&" "fail"
      yyval = c_str_leaf(N_Key, v[1], support::spec_str(fail_name));
      break;
    case 184:  // primary : "&" identifier
      if (klookup(name_of(v[2])) == 0) tfatal("invalid keyword", name_of(v[2]));
      yyval = c_str_leaf(N_Key, v[1], name_of(v[2]));
      break;
    case 185:
    case 187:
    case 189:
    case 191:  // while, until, every, repeat without do
    case 194:  // return_expr : "suspend" optional_expr
      yyval = tree5(N_Loop, v[1], v[1], v[2], empty());
      break;
    case 186:
    case 188:
    case 190:  // while, until, every with do
    case 195:  // return_expr : "suspend" expr "do" expr
      yyval = tree5(N_Loop, v[1], v[1], v[2], v[4]);
      break;
    case 192:  // return_expr : "fail"
      yyval = tree4(N_Ret, v[1], v[1], empty());
      break;
    case 193:  // return_expr : "return" optional_expr
      yyval = tree4(N_Ret, v[1], v[1], v[2]);
      break;
    case 196:  // if_expr : "if" expr "then" expr
      yyval = tree5(N_If, v[1], v[2], v[4], empty());
      break;
    case 197:  // if_expr : "if" expr "then" expr "else" expr
      yyval = tree5(N_If, v[1], v[2], v[4], v[6]);
      break;
    case 198:  // case_expr : "case" expr "of" "{" case_list "}"
      yyval = tree4(N_Case, v[1], v[2], v[5]);
      break;
    case 200:  // case_list : case_list ";" case_clause
      yyval = tree4(N_Clist, v[2], v[1], v[3]);
      break;
    case 201:  // case_clause : "default" ":" expr
    case 202:  // case_clause : expr ":" expr
      yyval = tree4(N_Ccls, v[2], v[1], v[3]);
      break;
    case 204:  // expr_list : expr_list "," optional_expr
      yyval = tree4(N_Elist, v[2], v[1], v[3]);
      break;
    case 205:  // pdco_list : optional_expr
      yyval = tree3(N_Create, v[1], v[1]);
      break;
    case 206:  // pdco_list : pdco_list "," optional_expr
      yyval = tree4(N_Elist, v[2], v[1], tree3(N_Create, v[2], v[3]));
      break;
    case 207:  // literal : integer-literal
      enter_literal(v[1], F_IntLit);
      break;
    case 208:  // literal : real-literal
      enter_literal(v[1], F_RealLit);
      break;
    case 209:  // literal : string-literal
      enter_literal(v[1], F_StrLit);
      break;
    case 210:  // literal : cset-literal
      enter_literal(v[1], F_CsetLit);
      break;
    case 211:  // section : primary "[" expr section_op expr "]"
      yyval = tree6(N_Sect, v[4], v[4], v[1], v[3], v[5]);
      break;
    default:
      if ((p >= 49 && p <= 52) || (p >= 87 && p <= 100) || (p >= 102 && p <= 103) ||
          (p >= 105 && p <= 108) || (p >= 110 && p <= 113) || p == 116 || (p >= 124 && p <= 127))
        yyval = tree5(N_Binop, v[2], v[2], v[1], v[3]);  // binary operators
      else if (p >= 53 && p <= 77)
        yyval = tree5(N_Augop, v[2], v[2], v[1], v[3]);  // augmented assignments
      else if (p >= 139 && p <= 157)
        yyval = tree4(N_Unop, v[1], v[1], v[2]);  // prefix operators
      break;  // the other productions keep the value of their first symbol
  }
}

}  // namespace

int yygrowstack() { return stacks.grow(); }

namespace {

// The translator's side of the shared parse loop.
struct tarkt_tool {
  int lex() { return yylex(); }
  node *lval() { return yylval; }
  void reduce(int p, node **v, node *&val) {
    yyval = val;
    action(p, v);
    val = yyval;
  }
  void syntax_error(int state) { yyerror("syntax error", state); }
  [[noreturn]] void overflow() { tsyserr("parse stack overflow"); }
  [[noreturn]] void table_error() { tsyserr("parse table error"); }
  void finish() { release_trees(); }
};

}  // namespace

int yyparse() {
  tarkt_tool tool;
  return lr_parse(stacks, parse_state{yychar, yyerrflag, yynerrs}, tool);
}

}  // namespace translator
