/* The grammar of the base language. Only the automaton is taken from here:
 * the build runs bison on this file for its report, extracts the tables
 * (cmake/parser_tables.py) and the translator's own driver (tparse.cpp) runs them
 * with the actions of each production. Rules appear in the order of their
 * production numbers, 1 to 219, so that bison numbers them the same way;
 * the number of every rule is written beside it and checked at build time.
 * Conflicts are all shift/reduce and are resolved by shifting.
 */
%define lr.default-reduction consistent
%expect 474

%token IDENT 257 "identifier"
%token INTLIT 258 "integer-literal"
%token REALLIT 259 "real-literal"
%token STRINGLIT 260 "string-literal"
%token CSETLIT 261 "cset-literal"
%token EOFX 262 "end-of-file"
%token BREAK 263 "break"
%token BY 264 "by"
%token CASE 265 "case"
%token CREATE 266 "create"
%token DEFAULT 267 "default"
%token DO 268 "do"
%token ELSE 269 "else"
%token END 270 "end"
%token EVERY 271 "every"
%token FAIL 272 "fail"
%token GLOBAL 273 "global"
%token IF 274 "if"
%token INITIAL 275 "initial"
%token INVOCABLE 276 "invocable"
%token LINK 277 "link"
%token LOCAL 278 "local"
%token NEXT 279 "next"
%token NOT 280 "not"
%token OF 281 "of"
%token PROCEDURE 282 "procedure"
%token RECORD 283 "record"
%token REPEAT 284 "repeat"
%token RETURN 285 "return"
%token STATIC 286 "static"
%token SUSPEND 287 "suspend"
%token THEN 288 "then"
%token TO 289 "to"
%token UNTIL 290 "until"
%token WHILE 291 "while"
%token BANG 292 "!"
%token MOD 293 "%"
%token AUGMOD 294 "%:="
%token AND 295 "&"
%token AUGAND 296 "&:="
%token STAR 297 "*"
%token AUGSTAR 298 "*:="
%token INTER 299 "**"
%token AUGINTER 300 "**:="
%token PLUS 301 "+"
%token AUGPLUS 302 "+:="
%token UNION 303 "++"
%token AUGUNION 304 "++:="
%token MINUS 305 "-"
%token AUGMINUS 306 "-:="
%token DIFF 307 "--"
%token AUGDIFF 308 "--:="
%token DOT 309 "."
%token SLASH 310 "/"
%token AUGSLASH 311 "/:="
%token ASSIGN 312 ":="
%token SWAP 313 ":=:"
%token NMLT 314 "<"
%token AUGNMLT 315 "<:="
%token REVASSIGN 316 "<-"
%token REVSWAP 317 "<->"
%token SLT 318 "<<"
%token AUGSLT 319 "<<:="
%token SLE 320 "<<="
%token AUGSLE 321 "<<=:="
%token NMLE 322 "<="
%token AUGNMLE 323 "<=:="
%token NMEQ 324 "="
%token AUGNMEQ 325 "=:="
%token SEQ 326 "=="
%token AUGSEQ 327 "==:="
%token EQUIV 328 "==="
%token AUGEQUIV 329 "===:="
%token NMGT 330 ">"
%token AUGNMGT 331 ">:="
%token NMGE 332 ">="
%token AUGNMGE 333 ">=:="
%token SGT 334 ">>"
%token AUGSGT 335 ">>:="
%token SGE 336 ">>="
%token AUGSGE 337 ">>=:="
%token QMARK 338 "?"
%token AUGQMARK 339 "?:="
%token AT 340 "@"
%token AUGAT 341 "@:="
%token RCV 342 "<@"
%token RCVBK 343 "<<@"
%token SND 344 "@>"
%token SNDBK 345 "@>>"
%token BACKSLASH 346 "\\"
%token CARET 347 "^"
%token AUGCARET 348 "^:="
%token BAR 349 "|"
%token CONCAT 350 "||"
%token AUGCONCAT 351 "||:="
%token LCONCAT 352 "|||"
%token AUGLCONCAT 353 "|||:="
%token TILDE 354 "~"
%token NMNE 355 "~="
%token AUGNMNE 356 "~=:="
%token SNE 357 "~=="
%token AUGSNE 358 "~==:="
%token NEQUIV 359 "~==="
%token AUGNEQUIV 360 "~===:="
%token LPAREN 361 "("
%token RPAREN 362 ")"
%token PCOLON 363 "+:"
%token COMMA 364 ","
%token MCOLON 365 "-:"
%token COLON 366 ":"
%token SEMICOL 367 ";"
%token LBRACK 368 "["
%token RBRACK 369 "]"
%token LBRACE 370 "{"
%token RBRACE 371 "}"

%start program

%%

/* Declarations */

program : declarations EOFX                       /* 1 */
        ;
declarations : %empty                              /* 2 */
        | declarations declaration                 /* 3 */
        ;
declaration : record_declaration                   /* 4 */
        | procedure_declaration                    /* 5 */
        | global_declaration                       /* 6 */
        | link_declaration                         /* 7 */
        | invocable_declaration                    /* 8 */
        ;
invocable_declaration : INVOCABLE invocable_list   /* 9 */
        ;
invocable_list : invocable_item                    /* 10 */
        | invocable_list COMMA invocable_item      /* 11 */
        ;
invocable_item : IDENT                             /* 12 */
        | STRINGLIT                                /* 13 */
        | STRINGLIT COLON INTLIT                   /* 14 */
        ;
link_declaration : LINK link_list                  /* 15 */
        ;
link_list : link_item                              /* 16 */
        | link_list COMMA link_item                /* 17 */
        ;
link_item : IDENT                                  /* 18 */
        | STRINGLIT                                /* 19 */
        ;
mark_global : %empty                               /* 20 */
        ;
global_declaration : GLOBAL mark_global identifier_list   /* 21 */
        ;
mark_fields : %empty                               /* 22 */
        ;
record_declaration : RECORD IDENT mark_fields LPAREN field_list RPAREN   /* 23 */
        ;
field_list : %empty                                /* 24 */
        | identifier_list                          /* 25 */
        ;
procedure_declaration : procedure_head SEMICOL local_declarations initial_clause procedure_body END   /* 26 */
        ;
mark_parameters : %empty                           /* 27 */
        ;
procedure_head : PROCEDURE IDENT mark_parameters LPAREN parameter_list RPAREN   /* 28 */
        ;
parameter_list : %empty                            /* 29 */
        | identifier_list                          /* 30 */
        | identifier_list LBRACK RBRACK            /* 31 */
        ;
identifier_list : IDENT                            /* 32 */
        | identifier_list COMMA IDENT              /* 33 */
        ;
local_declarations : %empty                        /* 34 */
        | local_declarations retention identifier_list SEMICOL   /* 35 */
        ;
retention : LOCAL                                  /* 36 */
        | STATIC                                   /* 37 */
        ;
initial_clause : %empty                            /* 38 */
        | INITIAL expr SEMICOL                     /* 39 */
        ;
procedure_body : %empty                            /* 40 */
        | optional_expr SEMICOL procedure_body     /* 41 */
        ;
optional_expr : %empty                             /* 42 */
        | expr                                     /* 43 */
        ;

/* Expressions */

expr : scan_expr                                   /* 44 */
        | expr AND scan_expr                       /* 45 */
        ;
scan_expr : assign_expr                            /* 46 */
        | scan_expr QMARK assign_expr              /* 47 */
        ;
assign_expr : to_expr                              /* 48 */
        | to_expr SWAP assign_expr                 /* 49 */
        | to_expr ASSIGN assign_expr               /* 50 */
        | to_expr REVSWAP assign_expr              /* 51 */
        | to_expr REVASSIGN assign_expr            /* 52 */
        | to_expr AUGCONCAT assign_expr            /* 53 */
        | to_expr AUGLCONCAT assign_expr           /* 54 */
        | to_expr AUGDIFF assign_expr              /* 55 */
        | to_expr AUGUNION assign_expr             /* 56 */
        | to_expr AUGPLUS assign_expr              /* 57 */
        | to_expr AUGMINUS assign_expr             /* 58 */
        | to_expr AUGSTAR assign_expr              /* 59 */
        | to_expr AUGINTER assign_expr             /* 60 */
        | to_expr AUGSLASH assign_expr             /* 61 */
        | to_expr AUGMOD assign_expr               /* 62 */
        | to_expr AUGCARET assign_expr             /* 63 */
        | to_expr AUGNMEQ assign_expr              /* 64 */
        | to_expr AUGEQUIV assign_expr             /* 65 */
        | to_expr AUGNMGE assign_expr              /* 66 */
        | to_expr AUGNMGT assign_expr              /* 67 */
        | to_expr AUGNMLE assign_expr              /* 68 */
        | to_expr AUGNMLT assign_expr              /* 69 */
        | to_expr AUGNMNE assign_expr              /* 70 */
        | to_expr AUGNEQUIV assign_expr            /* 71 */
        | to_expr AUGSEQ assign_expr               /* 72 */
        | to_expr AUGSGE assign_expr               /* 73 */
        | to_expr AUGSGT assign_expr               /* 74 */
        | to_expr AUGSLE assign_expr               /* 75 */
        | to_expr AUGSLT assign_expr               /* 76 */
        | to_expr AUGSNE assign_expr               /* 77 */
        | to_expr AUGQMARK assign_expr             /* 78 */
        | to_expr AUGAND assign_expr               /* 79 */
        | to_expr AUGAT assign_expr                /* 80 */
        ;
to_expr : alt_expr                                 /* 81 */
        | to_expr TO alt_expr                      /* 82 */
        | to_expr TO alt_expr BY alt_expr          /* 83 */
        ;
alt_expr : relational_expr                         /* 84 */
        | relational_expr BAR alt_expr             /* 85 */
        ;
relational_expr : concat_expr                      /* 86 */
        | relational_expr SEQ concat_expr          /* 87 */
        | relational_expr SGE concat_expr          /* 88 */
        | relational_expr SGT concat_expr          /* 89 */
        | relational_expr SLE concat_expr          /* 90 */
        | relational_expr SLT concat_expr          /* 91 */
        | relational_expr SNE concat_expr          /* 92 */
        | relational_expr NMEQ concat_expr         /* 93 */
        | relational_expr NMGE concat_expr         /* 94 */
        | relational_expr NMGT concat_expr         /* 95 */
        | relational_expr NMLE concat_expr         /* 96 */
        | relational_expr NMLT concat_expr         /* 97 */
        | relational_expr NMNE concat_expr         /* 98 */
        | relational_expr EQUIV concat_expr        /* 99 */
        | relational_expr NEQUIV concat_expr       /* 100 */
        ;
concat_expr : additive_expr                        /* 101 */
        | concat_expr CONCAT additive_expr         /* 102 */
        | concat_expr LCONCAT additive_expr        /* 103 */
        ;
additive_expr : multiplicative_expr                /* 104 */
        | additive_expr PLUS multiplicative_expr   /* 105 */
        | additive_expr DIFF multiplicative_expr   /* 106 */
        | additive_expr UNION multiplicative_expr  /* 107 */
        | additive_expr MINUS multiplicative_expr  /* 108 */
        ;
multiplicative_expr : power_expr                   /* 109 */
        | multiplicative_expr STAR power_expr      /* 110 */
        | multiplicative_expr INTER power_expr     /* 111 */
        | multiplicative_expr SLASH power_expr     /* 112 */
        | multiplicative_expr MOD power_expr       /* 113 */
        ;
power_expr : infix_expr                            /* 114 */
        | postfix_send                             /* 115 */
        | infix_expr CARET power_expr              /* 116 */
        ;
postfix_send : infix_expr SND                      /* 117 */
        | infix_expr SNDBK                         /* 118 */
        | infix_expr RCV                           /* 119 */
        | infix_expr RCVBK                         /* 120 */
        ;
infix_expr : prefix_expr                           /* 121 */
        | infix_expr BACKSLASH prefix_expr         /* 122 */
        | infix_expr AT prefix_expr                /* 123 */
        | infix_expr SND prefix_expr               /* 124 */
        | infix_expr SNDBK prefix_expr             /* 125 */
        | infix_expr RCV prefix_expr               /* 126 */
        | infix_expr RCVBK prefix_expr             /* 127 */
        | infix_expr BANG prefix_expr              /* 128 */
        ;
prefix_expr : primary                              /* 129 */
        | AT prefix_expr                           /* 130 */
        | SND prefix_expr                          /* 131 */
        | SNDBK prefix_expr                        /* 132 */
        | RCV prefix_expr                          /* 133 */
        | RCVBK prefix_expr                        /* 134 */
        | NOT prefix_expr                          /* 135 */
        | BAR prefix_expr                          /* 136 */
        | CONCAT prefix_expr                       /* 137 */
        | LCONCAT prefix_expr                      /* 138 */
        | DOT prefix_expr                          /* 139 */
        | BANG prefix_expr                         /* 140 */
        | DIFF prefix_expr                         /* 141 */
        | PLUS prefix_expr                         /* 142 */
        | STAR prefix_expr                         /* 143 */
        | SLASH prefix_expr                        /* 144 */
        | CARET prefix_expr                        /* 145 */
        | INTER prefix_expr                        /* 146 */
        | TILDE prefix_expr                        /* 147 */
        | MINUS prefix_expr                        /* 148 */
        | NMEQ prefix_expr                         /* 149 */
        | NMNE prefix_expr                         /* 150 */
        | SEQ prefix_expr                          /* 151 */
        | SNE prefix_expr                          /* 152 */
        | EQUIV prefix_expr                        /* 153 */
        | UNION prefix_expr                        /* 154 */
        | QMARK prefix_expr                        /* 155 */
        | NEQUIV prefix_expr                       /* 156 */
        | BACKSLASH prefix_expr                    /* 157 */
        ;
primary : literal                                  /* 158 */
        | section                                  /* 159 */
        | return_expr                              /* 160 */
        | if_expr                                  /* 161 */
        | case_expr                                /* 162 */
        | while_expr                               /* 163 */
        | until_expr                               /* 164 */
        | every_expr                               /* 165 */
        | repeat_expr                              /* 166 */
        | RCV                                      /* 167 */
        | RCVBK                                    /* 168 */
        | SND                                      /* 169 */
        | SNDBK                                    /* 170 */
        | CREATE expr                              /* 171 */
        | IDENT                                    /* 172 */
        | NEXT                                     /* 173 */
        | BREAK optional_expr                      /* 174 */
        | LPAREN expr_list RPAREN                  /* 175 */
        | LBRACE compound RBRACE                   /* 176 */
        | LBRACK expr_list RBRACK                  /* 177 */
        | primary LBRACK expr_list RBRACK          /* 178 */
        | primary LBRACE RBRACE                    /* 179 */
        | primary LBRACE pdco_list RBRACE          /* 180 */
        | primary LPAREN expr_list RPAREN          /* 181 */
        | primary DOT IDENT                        /* 182 */
        | AND FAIL                                 /* 183 */
        | AND IDENT                                /* 184 */
        ;
while_expr : WHILE expr                            /* 185 */
        | WHILE expr DO expr                       /* 186 */
        ;
until_expr : UNTIL expr                            /* 187 */
        | UNTIL expr DO expr                       /* 188 */
        ;
every_expr : EVERY expr                            /* 189 */
        | EVERY expr DO expr                       /* 190 */
        ;
repeat_expr : REPEAT expr                          /* 191 */
        ;
return_expr : FAIL                                 /* 192 */
        | RETURN optional_expr                     /* 193 */
        | SUSPEND optional_expr                    /* 194 */
        | SUSPEND expr DO expr                     /* 195 */
        ;
if_expr : IF expr THEN expr                        /* 196 */
        | IF expr THEN expr ELSE expr              /* 197 */
        ;
case_expr : CASE expr OF LBRACE case_list RBRACE   /* 198 */
        ;
case_list : case_clause                            /* 199 */
        | case_list SEMICOL case_clause            /* 200 */
        ;
case_clause : DEFAULT COLON expr                   /* 201 */
        | expr COLON expr                          /* 202 */
        ;
expr_list : optional_expr                          /* 203 */
        | expr_list COMMA optional_expr            /* 204 */
        ;
pdco_list : optional_expr                          /* 205 */
        | pdco_list COMMA optional_expr            /* 206 */
        ;
literal : INTLIT                                   /* 207 */
        | REALLIT                                  /* 208 */
        | STRINGLIT                                /* 209 */
        | CSETLIT                                  /* 210 */
        ;
section : primary LBRACK expr section_op expr RBRACK   /* 211 */
        ;
section_op : COLON                                 /* 212 */
        | PCOLON                                   /* 213 */
        | MCOLON                                   /* 214 */
        ;
compound : optional_expr                           /* 215 */
        | optional_expr SEMICOL compound           /* 216 */
        ;
program : error declarations EOFX                  /* 217 */
        ;
procedure_declaration : procedure_head error procedure_body END   /* 218 */
        ;
expr : error                                       /* 219 */
        ;
%%
