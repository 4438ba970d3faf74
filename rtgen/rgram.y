/* The grammar of rtgen's dialect: C of 1990 with typedef names as a token of
 * their own, plus the run-time additions (operation definitions, tended
 * declarations, the action language and the abstract-type expressions).
 * Only the automaton is taken from here: the build runs bison on this file
 * for its report, parser_tables.py extracts the tables and the syntax-error
 * messages of the parse situations, and rparse.cpp runs them. The word after
 * "@" in the comment of an alternative names its action in rparse.cpp; an
 * alternative without one keeps the value of its first symbol.
 *
 * Empty marker rules do their work (open a scope, switch the lexer's mode)
 * where they stand. Those that change how the next token lexes (a mode, a
 * closing scope) sit where the automaton reduces them without reading that
 * token; one that opens a scope may read it first, as the new scope is
 * still empty. The exception is item_open, which closes a prototype's
 * parameter scope once the next file-level item's first token is read.
 * rgram_grammar.py checks that the rules of the closing and switching
 * actions are reduced without a look-ahead.
 * Default reductions are taken only in consistent states, so each syntax
 * error is found in the state that shows it.
 *
 * Conflicts: shift/reduce 2, the dangling "else" of the C if statement and
 * of the action if; shifting binds the else to the nearest if. None other:
 * the dialect words that serve as identifiers are chosen so that no
 * reduce/reduce conflict arises (see plain_word). rgram_grammar.py checks
 * the count as well.
 */
%define lr.default-reduction consistent
%expect 2

%token IDENT 257 STRLIT 258 LSTRLIT 259 FLTCONST 260 DBLCONST 261 LDBLCONST 262
%token CHARCONST 263 LCHARCONST 264 INTCONST 265 UINTCONST 266 LNGCONST 267 ULNGCONST 268
%token ARROW 269 INCR 270 DECR 271 LSHFT 272 RSHFT 273 LEQ 274 GEQ 275 EQ 276 NEQ 277
%token ANDAND 278 OROR 279 MULASGN 280 DIVASGN 281 MODASGN 282 PLUSASGN 283 MINASGN 284
%token LSHFTASGN 285 RSHFTASGN 286 ANDASGN 287 XORASGN 288 ORASGN 289
%token SIZEOF 290 INTERSECT 291 OPSYM 292
%token TYPEDEF 293 EXTERN 294 STATIC 295 AUTO 296 REGISTER 297 TENDED 298
%token CHAR 299 SHORT 300 INT 301 LONG 302 SIGNED 303 UNSIGNED 304 FLOAT 305 DOUBLE 306
%token CONST 307 VOLATILE 308 VOID 309 TYPEDEFNAME 310 STRUCT 311 UNION 312 ENUM 313
%token ELLIPSIS 314 CASE 315 DEFAULT 316 IF 317 ELSE 318 SWITCH 319 WHILE 320 DO 321
%token FOR 322 GOTO 323 CONTINUE 324 BREAK 325 RETURN 326
%token RUNERR 327 IS 328 CNV 329 DEF 330 EXACT 331 EMPTY_TYPE 332 TYPENAME 333 COMPNAME 334
%token VARIABLE 335 ANY_VALUE 336 NAMED_VAR 337 STRUCT_VAR 338 C_INTEGER 339 ARITH_CASE 340
%token C_DOUBLE 341 C_STRING 342 TMP_STRING 343 TMP_CSET 344 BODY 345 END 346
%token FUNCTION 347 KEYWORD 348 OPERATOR 349 UNDEREF 350 DECLARE 351 SUSPEND 352 FAIL 353
%token INLINE 354 ABSTRACT 355 STORE 356 TYPE 357 NEW 358 ALL_FIELDS 359 THEN 360
%token TYPE_CASE 361 OF 362 LEN_CASE 363 CONSTANT 364 ERRORFAIL 365 DECLSPEC 366 B_IPROC 367
%token OFFSETOF 369 THREAD 370 HOST 371

%start file

%%

/* ---- file level ---- */

file
  : %empty                          /* @none */
  | file item_open file_item        /* @none */
  ;

/* A parameter scope left open by a prototype closes before the next item. */
item_open
  : %empty                          /* @item_open */
  ;

file_item
  : declaration                     /* @file_decl */
  | function_definition
  | HOST                            /* @file_host */
  | operation
  ;

function_definition
  : decl_specs declarator kr_params fdef_start compound_statement   /* @func_def */
  ;

kr_params
  : %empty                          /* @none */
  | kr_open declaration_list        /* @kr_params */
  ;

kr_open
  : %empty                          /* @kr_open */
  ;

fdef_start
  : %empty                          /* @fdef_start */
  ;

/* ---- operations ---- */

operation
  : op_open description fo_head declare_clause actions END     /* @op_def */
  | op_open description kw_head actions END                    /* @op_def */
  | op_open description kw_head CONSTANT op_literal END        /* @kw_const */
  ;

op_open
  : %empty                          /* @op_open */
  ;

description
  : %empty                          /* @none */
  | STRLIT                          /* @description */
  ;

fo_head
  : FUNCTION '{' result_seq '}' op_name '(' op_params ')'                   /* @func_head */
  | OPERATOR '{' result_seq '}' opsym_on OPSYM opsym_off op_name '(' op_params ')'  /* @oper_head */
  ;

kw_head
  : KEYWORD '{' result_seq '}' op_name       /* @kw_head */
  ;

opsym_on
  : %empty                          /* @opsym_on */
  ;

opsym_off
  : %empty                          /* @mode_normal */
  ;

result_seq
  : %empty                          /* @rs_none */
  | result_len                      /* @rs_one */
  | result_len '+'                  /* @rs_one_plus */
  | result_len ',' result_len       /* @rs_two */
  | result_len ',' result_len '+'   /* @rs_two_plus */
  ;

result_len
  : INTCONST                        /* @rs_number */
  | '*'                             /* @rs_star */
  ;

/* The name of a function, operator or keyword is any word: an identifier,
   or a C reserved word or dialect word (so there are built-ins named char
   and runerr, and a keyword named fail). */
op_name
  : identifier
  | any_reserved
  ;

op_params
  : %empty                          /* @none */
  | op_param_list                   /* @none */
  | op_param_list '[' identifier ']'  /* @varargs */
  ;

op_param_list
  : op_param                        /* @none */
  | op_param_list ',' op_param      /* @none */
  ;

op_param
  : identifier                      /* @param */
  | UNDEREF identifier              /* @param_underef */
  | UNDEREF identifier ARROW identifier   /* @param_both */
  ;

declare_clause
  : %empty                          /* @none */
  | DECLARE '{' local_dcls '}'      /* @declare */
  ;

op_literal
  : STRLIT
  | CHARCONST
  | DBLCONST
  | INTCONST
  ;

/* ---- actions ---- */

actions
  : action
  | actions action                  /* @seq */
  ;

action
  : '{' '}'                         /* @prefix_empty */
  | '{' actions '}'                 /* @action_block */
  | IF condition THEN action                    /* @if_then */
  | IF condition THEN action ELSE action        /* @if_then_else */
  | TYPE_CASE designator OF '{' type_arms '}'                     /* @action_type_case */
  | TYPE_CASE designator OF '{' type_arms DEFAULT ':' action '}'  /* @action_type_case_default */
  | LEN_CASE identifier OF '{' len_arms DEFAULT ':' action '}'    /* @len_case */
  | ARITH_CASE '(' designator ',' designator ')' OF '{'
      arith_word ':' action arith_word ':' action arith_word ':' action '}'   /* @arith_case */
  | INLINE block_open compound_statement    /* @block_action */
  | BODY block_open compound_statement      /* @block_action */
  | ABSTRACT abstract_on '{' abstract_clause mode_normal '}'   /* @abstract */
  | RUNERR '(' INTCONST ')' opt_semi                   /* @runerr_action */
  | RUNERR '(' INTCONST ',' designator ')' opt_semi    /* @runerr_action2 */
  ;

block_open
  : %empty                          /* @block_open */
  ;

abstract_on
  : %empty                          /* @abstract_on */
  ;

mode_normal
  : %empty                          /* @mode_normal */
  ;

opt_semi
  : %empty                          /* @none */
  | ';'                             /* @drop */
  ;

condition
  : '!' simple_condition            /* @prefix */
  | conjunction
  ;

conjunction
  : simple_condition
  | conjunction ANDAND simple_condition   /* @binary */
  ;

simple_condition
  : IS ':' type_designator '(' designator ')'                 /* @cond_is */
  | CNV ':' cnv_target '(' designator ')'                     /* @cond_cnv */
  | CNV ':' cnv_target '(' designator ',' assignment_expression ')'   /* @cond_cnv_dest */
  | DEF ':' cnv_target '(' designator ',' assignment_expression ')'   /* @cond_def */
  | DEF ':' cnv_target '(' designator ',' assignment_expression ','
        assignment_expression ')'   /* @cond_def_dest */
  ;

type_arms
  : type_arm
  | type_arms type_arm              /* @seq */
  ;

type_arm
  : selectors action                /* @arm */
  ;

selectors
  : type_designator ':'             /* @selector */
  | selectors type_designator ':'   /* @selectors */
  ;

len_arms
  : len_arm
  | len_arms len_arm                /* @seq */
  ;

len_arm
  : INTCONST ':' action             /* @len_arm */
  ;

arith_word
  : C_INTEGER                       /* @leaf */
  | C_DOUBLE                        /* @leaf */
  | TYPENAME                        /* @leaf */
  ;

designator
  : identifier                      /* @ident */
  | identifier '[' INTCONST ']'     /* @designator_index */
  ;

type_designator
  : ANY_VALUE                       /* @leaf */
  | EMPTY_TYPE                      /* @leaf */
  | VARIABLE                        /* @leaf */
  | TYPENAME                        /* @leaf */
  ;

cnv_target
  : TYPENAME                        /* @cnv_type */
  | C_INTEGER                       /* @leaf */
  | C_DOUBLE                        /* @leaf */
  | C_STRING                        /* @leaf */
  | TMP_STRING                      /* @tmp_string */
  | TMP_CSET                        /* @tmp_cset */
  | '(' EXACT ')' TYPENAME          /* @exact_type */
  | '(' EXACT ')' C_INTEGER         /* @exact_cint */
  ;

abstract_clause
  : store_list                                   /* @abstract_stores */
  | store_list RETURN type_expr opt_semi         /* @abstract_both */
  | RETURN type_expr opt_semi                    /* @abstract_return */
  ;

store_list
  : store_assign
  | store_list store_assign         /* @seq */
  ;

store_assign
  : STORE '[' type_expr ']' '=' type_expr opt_semi   /* @store_assign */
  ;

/* "(a then b)" is b when a may hold some type and empty otherwise: the
   result of an operation chosen by its operand's type. "++" (union) binds loosest, then "**" (intersection), then "." (a
   component); each is left-associative. */
type_expr
  : type_term
  | type_expr INCR type_term        /* @binary */
  ;

type_term
  : type_factor
  | type_term INTERSECT type_factor /* @binary */
  ;

type_factor
  : type_primary
  | type_factor '.' COMPNAME        /* @component */
  | type_factor '.' ALL_FIELDS      /* @component */
  ;

type_primary
  : type_designator                         /* @type_name */
  | TYPE '(' designator ')'                 /* @prefix_paren */
  | NEW TYPENAME '(' type_expr_list ')'     /* @new_type */
  | STORE '[' type_expr ']'                 /* @prefix_bracket */
  | '(' type_expr ')'                       /* @paren */
  | '(' type_expr THEN type_expr ')'        /* @guard */
  ;

type_expr_list
  : type_expr
  | type_expr_list ',' type_expr    /* @comma */
  ;

/* ---- words ---- */

identifier
  : IDENT
  | plain_word
  | ANY_VALUE
  | EMPTY_TYPE
  | VARIABLE
  | TYPENAME
  ;

/* The dialect words that are not statement words, and the type and
   component names, serve as ordinary identifiers. "inline" and "__thread"
   stay storage classes (as operands they would make declarations and
   expressions ambiguous at the start of a block item); they may still name
   members. The type designator words are no labels, so in a type_case arm
   "integer:" is always one more selector. */
plain_word
  : ABSTRACT | ALL_FIELDS | BODY | DECLARE | END | EXACT | NAMED_VAR | NEW | OF | STORE
  | STRUCT_VAR | THEN | TMP_CSET | TMP_STRING | TYPE | UNDEREF | COMPNAME
  ;

member_name
  : identifier
  | INLINE
  | THREAD
  ;

/* The reserved words that may name an operation. */
any_reserved
  : SIZEOF | TYPEDEF | EXTERN | STATIC | AUTO | REGISTER | TENDED | CHAR | SHORT | INT
  | LONG | SIGNED | UNSIGNED | FLOAT | DOUBLE | CONST | VOLATILE | VOID | TYPEDEFNAME
  | STRUCT | UNION | ENUM | CASE | DEFAULT | IF | ELSE | SWITCH | WHILE | DO | FOR | GOTO
  | CONTINUE | BREAK | RETURN | RUNERR | IS | CNV | DEF | C_INTEGER | ARITH_CASE
  | C_DOUBLE | C_STRING | FUNCTION | KEYWORD | OPERATOR | SUSPEND | FAIL | TYPE_CASE
  | LEN_CASE | CONSTANT | ERRORFAIL | DECLSPEC | B_IPROC | OFFSETOF
  ;

/* ---- expressions ---- */

primary_expression
  : identifier                      /* @ident */
  | constant                        /* @leaf */
  | string_literal
  | '(' expression ')'              /* @paren */
  | IS ':' type_designator '(' assignment_expression ')'    /* @expr_is */
  | CNV ':' cnv_target '(' assignment_expression ',' assignment_expression ')'   /* @expr_cnv */
  | DEF ':' cnv_target '(' assignment_expression ',' assignment_expression ','
        assignment_expression ')'   /* @expr_def */
  ;

constant
  : FLTCONST | DBLCONST | LDBLCONST | CHARCONST | LCHARCONST
  | INTCONST | UINTCONST | LNGCONST | ULNGCONST
  ;

/* Adjacent string literals stay separate leaves of a list. */
string_literal
  : STRLIT                          /* @leaf */
  | LSTRLIT                         /* @leaf */
  | string_literal STRLIT           /* @str_cat */
  | string_literal LSTRLIT          /* @str_cat */
  ;

postfix_expression
  : primary_expression
  | postfix_expression '[' expression ']'               /* @subscript */
  | postfix_expression '(' ')'                          /* @call0 */
  | postfix_expression '(' argument_expression_list ')' /* @call */
  | postfix_expression '.' member_name                  /* @member */
  | postfix_expression ARROW member_name                /* @member */
  | postfix_expression INCR                             /* @postfix */
  | postfix_expression DECR                             /* @postfix */
  ;

argument_expression_list
  : assignment_expression
  | argument_expression_list ',' assignment_expression  /* @comma */
  ;

unary_expression
  : postfix_expression
  | INCR unary_expression           /* @prefix */
  | DECR unary_expression           /* @prefix */
  | unary_operator cast_expression  /* @unary */
  | SIZEOF unary_expression         /* @prefix */
  | SIZEOF '(' type_name ')'        /* @sizeof_type */
  | OFFSETOF '(' type_name ',' identifier ')'   /* @offsetof */
  ;

unary_operator
  : '&' | '*' | '+' | '-' | '~' | '!'
  ;

cast_expression
  : unary_expression
  | '(' type_name ')' cast_expression   /* @cast */
  ;

multiplicative_expression
  : cast_expression
  | multiplicative_expression '*' cast_expression   /* @binary */
  | multiplicative_expression '/' cast_expression   /* @binary */
  | multiplicative_expression '%' cast_expression   /* @binary */
  ;

additive_expression
  : multiplicative_expression
  | additive_expression '+' multiplicative_expression   /* @binary */
  | additive_expression '-' multiplicative_expression   /* @binary */
  ;

shift_expression
  : additive_expression
  | shift_expression LSHFT additive_expression      /* @binary */
  | shift_expression RSHFT additive_expression      /* @binary */
  ;

relational_expression
  : shift_expression
  | relational_expression '<' shift_expression      /* @binary */
  | relational_expression '>' shift_expression      /* @binary */
  | relational_expression LEQ shift_expression      /* @binary */
  | relational_expression GEQ shift_expression      /* @binary */
  ;

equality_expression
  : relational_expression
  | equality_expression EQ relational_expression    /* @binary */
  | equality_expression NEQ relational_expression   /* @binary */
  ;

and_expression
  : equality_expression
  | and_expression '&' equality_expression          /* @binary */
  ;

exclusive_or_expression
  : and_expression
  | exclusive_or_expression '^' and_expression      /* @binary */
  ;

inclusive_or_expression
  : exclusive_or_expression
  | inclusive_or_expression '|' exclusive_or_expression   /* @binary */
  ;

logical_and_expression
  : inclusive_or_expression
  | logical_and_expression ANDAND inclusive_or_expression /* @binary */
  ;

logical_or_expression
  : logical_and_expression
  | logical_or_expression OROR logical_and_expression     /* @binary */
  ;

conditional_expression
  : logical_or_expression
  | logical_or_expression '?' expression ':' conditional_expression   /* @conditional */
  ;

assignment_expression
  : conditional_expression
  | unary_expression assignment_operator assignment_expression   /* @binary */
  ;

assignment_operator
  : '=' | MULASGN | DIVASGN | MODASGN | PLUSASGN | MINASGN
  | LSHFTASGN | RSHFTASGN | ANDASGN | XORASGN | ORASGN
  ;

expression
  : assignment_expression
  | expression ',' assignment_expression   /* @binary */
  ;

constant_expression
  : conditional_expression
  ;

/* ---- declarations ---- */

declaration
  : decl_specs ';'                          /* @decl_nodcl */
  | decl_specs init_declarator_list ';'     /* @decl */
  ;

declaration_list
  : declaration
  | declaration_list declaration            /* @list */
  ;

decl_specs
  : decl_spec
  | decl_specs decl_spec                    /* @list */
  ;

decl_spec
  : storage_class_specifier
  | type_specifier
  | type_qualifier
  ;

storage_class_specifier
  : TYPEDEF                         /* @typedef_word */
  | EXTERN                          /* @leaf */
  | STATIC                          /* @leaf */
  | AUTO                            /* @leaf */
  | REGISTER                        /* @leaf */
  | INLINE                          /* @leaf */
  | THREAD                          /* @leaf */
  | DECLSPEC '(' identifier ')'     /* @declspec */
  ;

type_specifier
  : VOID  /* @leaf */
  | CHAR  /* @leaf */
  | SHORT  /* @leaf */
  | INT  /* @leaf */
  | LONG  /* @leaf */
  | FLOAT  /* @leaf */
  | DOUBLE  /* @leaf */
  | SIGNED  /* @leaf */
  | UNSIGNED  /* @leaf */
  | TYPEDEFNAME  /* @leaf */
  | C_INTEGER  /* @leaf */
  | C_DOUBLE  /* @leaf */
  | C_STRING  /* @leaf */
  | struct_or_union_specifier
  | enum_specifier
  | B_IPROC '(' constant_expression ')'    /* @biproc */
  ;

type_qualifier
  : CONST                           /* @leaf */
  | VOLATILE                        /* @leaf */
  ;

init_declarator_list
  : init_declarator
  | init_declarator_list ',' init_declarator    /* @comma */
  ;

init_declarator
  : declarator                      /* @init_dcl */
  | declarator '=' initializer      /* @init_dcl_value */
  ;

struct_or_union_specifier
  : struct_or_union '{' struct_declaration_list '}'             /* @struct_anon */
  | struct_or_union tag '{' struct_declaration_list '}'         /* @struct_body */
  | struct_or_union tag                                         /* @struct_ref */
  ;

tag
  : identifier                      /* @leaf */
  | TYPEDEFNAME                     /* @leaf */
  ;

struct_or_union
  : STRUCT
  | UNION
  ;

struct_declaration_list
  : struct_declaration
  | struct_declaration_list struct_declaration  /* @list */
  ;

struct_declaration
  : specifier_qualifier_list struct_declarator_list ';'   /* @member_decl */
  ;

specifier_qualifier_list
  : type_specifier
  | type_qualifier
  | specifier_qualifier_list type_specifier     /* @list */
  | specifier_qualifier_list type_qualifier     /* @list */
  ;

struct_declarator_list
  : struct_declarator
  | struct_declarator_list ',' struct_declarator  /* @comma */
  ;

struct_declarator
  : declarator                              /* @field */
  | ':' constant_expression                 /* @field_width */
  | declarator ':' constant_expression      /* @field_both */
  ;

enum_specifier
  : ENUM enum_open '{' enumerator_list '}' enum_close              /* @enum_anon */
  | ENUM tag enum_open '{' enumerator_list '}' enum_close          /* @enum_body */
  | ENUM tag                                                       /* @enum_ref */
  ;

enum_open
  : %empty                          /* @enum_open */
  ;

enum_close
  : %empty                          /* @scope_close */
  ;

enumerator_list
  : enumerator
  | enumerator_list ',' enumerator  /* @comma */
  ;

enumerator
  : identifier                              /* @enumerator */
  | identifier '=' constant_expression      /* @enumerator_value */
  ;

declarator
  : pointer direct_declarator       /* @seq */
  | direct_declarator
  ;

direct_declarator
  : identifier                                      /* @leaf */
  | '(' declarator ')'                              /* @paren */
  | direct_declarator '[' constant_expression ']'   /* @array */
  | direct_declarator '[' ']'                       /* @array0 */
  | direct_declarator '(' param_open parameter_type_list ')'   /* @func_dcl */
  | direct_declarator '(' param_open identifier_list ')'       /* @func_dcl */
  | direct_declarator '(' param_open ')'                       /* @func_dcl0 */
  ;

param_open
  : %empty                          /* @param_open */
  ;

pointer
  : '*'                             /* @pointer */
  | '*' type_qualifier_list         /* @pointer_q */
  | '*' pointer                     /* @pointer_p */
  | '*' type_qualifier_list pointer /* @pointer_qp */
  ;

type_qualifier_list
  : type_qualifier
  | type_qualifier_list type_qualifier  /* @list */
  ;

parameter_type_list
  : parameter_list
  | parameter_list ',' ELLIPSIS     /* @comma_leaf */
  ;

parameter_list
  : parameter_declaration
  | parameter_list ',' parameter_declaration    /* @comma */
  ;

parameter_declaration
  : decl_specs declarator                   /* @param_decl */
  | decl_specs abstract_declarator          /* @param_abstract */
  | decl_specs                              /* @param_abstract0 */
  ;

identifier_list
  : identifier                              /* @kr_name */
  | identifier_list ',' identifier          /* @kr_names */
  ;

type_name
  : specifier_qualifier_list                        /* @type_name0 */
  | specifier_qualifier_list abstract_declarator    /* @type_name1 */
  ;

abstract_declarator
  : pointer
  | direct_abstract_declarator
  | pointer direct_abstract_declarator      /* @seq */
  ;

direct_abstract_declarator
  : '(' abstract_declarator ')'                         /* @paren */
  | '[' ']'                                             /* @abs_array0 */
  | '[' constant_expression ']'                         /* @abs_array */
  | direct_abstract_declarator '[' ']'                  /* @array0 */
  | direct_abstract_declarator '[' constant_expression ']'   /* @array */
  | '(' param_open ')'                                  /* @abs_func0 */
  | '(' param_open parameter_type_list ')'              /* @abs_func */
  | direct_abstract_declarator '(' param_open ')'       /* @abs_dcl0 */
  | direct_abstract_declarator '(' param_open parameter_type_list ')'   /* @abs_dcl */
  ;

initializer
  : assignment_expression
  | '{' initializer_list '}'                /* @init_braces */
  | '{' initializer_list ',' '}'            /* @init_braces_comma */
  ;

initializer_list
  : initializer
  | initializer_list ',' initializer        /* @comma */
  ;

/* ---- tended declarations ---- */

tended_declaration
  : TENDED tended_type init_declarator_list ';'     /* @tended_decl */
  ;

tended_type
  : CHAR                            /* @tended_char */
  | STRUCT identifier               /* @tended_struct */
  | STRUCT TYPEDEFNAME              /* @tended_struct */
  | UNION identifier                /* @tended_union */
  ;

/* ---- statements ---- */

statement
  : labeled_statement
  | compound_statement
  | expression_statement
  | selection_statement
  | iteration_statement
  | jump_statement
  | dialect_statement
  ;

labeled_statement
  : label ':' statement             /* @labeled */
  | CASE constant_expression ':' statement   /* @case */
  | DEFAULT ':' statement           /* @default_label */
  ;

label
  : IDENT                           /* @label */
  | plain_word                      /* @label */
  | TYPEDEFNAME                     /* @label */
  | C_INTEGER                       /* @label */
  | C_DOUBLE                        /* @label */
  | C_STRING                        /* @label */
  ;

compound_statement
  : '{' block_open '}'                              /* @compound0 */
  | '{' block_open local_dcls '}'                   /* @compound_d */
  | '{' block_open statement_list '}'               /* @compound_s */
  | '{' block_open local_dcls statement_list '}'    /* @compound_ds */
  ;

local_dcls
  : local_dcl
  | local_dcls local_dcl            /* @list */
  ;

local_dcl
  : declaration
  | tended_declaration
  ;

/* After the first statement, declarations may be mixed with statements. */
statement_list
  : statement
  | statement_list statement        /* @seq */
  | statement_list local_dcl        /* @seq */
  ;

expression_statement
  : ';'                             /* @empty_stmt */
  | expression ';'                  /* @postfix */
  ;

selection_statement
  : IF '(' expression ')' statement                      /* @if */
  | IF '(' expression ')' statement ELSE statement       /* @if_else */
  | SWITCH '(' expression ')' statement                  /* @loop */
  ;

iteration_statement
  : WHILE '(' expression ')' statement                   /* @loop */
  | DO statement WHILE '(' expression ')' ';'            /* @do */
  | FOR '(' opt_expression ';' opt_expression ';' opt_expression ')' statement   /* @for */
  ;

opt_expression
  : %empty                          /* @none */
  | expression
  ;

jump_statement
  : GOTO label ';'                  /* @goto */
  | CONTINUE ';'                    /* @leaf_stmt */
  | BREAK ';'                       /* @leaf_stmt */
  | RETURN ret_value ';'            /* @return */
  ;

ret_value
  : %empty                          /* @none */
  | expression
  | C_INTEGER expression            /* @ret_typed */
  | C_DOUBLE expression             /* @ret_typed */
  | C_STRING expression             /* @ret_typed */
  ;

dialect_statement
  : RUNERR '(' assignment_expression ')' ';'             /* @runerr */
  | RUNERR '(' assignment_expression ',' assignment_expression ')' ';'   /* @runerr2 */
  | HOST                                                 /* @leaf */
  | SUSPEND ret_value ';'                                /* @return */
  | FAIL ';'                                             /* @leaf_stmt */
  | ERRORFAIL ';'                                        /* @leaf_stmt */
  | TYPE_CASE expression OF '{' stmt_arms '}'                       /* @type_case */
  | TYPE_CASE expression OF '{' stmt_arms DEFAULT ':' statement '}' /* @type_case_default */
  ;

stmt_arms
  : stmt_arm
  | stmt_arms stmt_arm              /* @seq */
  ;

stmt_arm
  : selectors statement             /* @arm */
  ;

%%
