/* The dangling else, by precedence, and a nonassociative comparison. */
%token IF THEN ELSE X
%nonassoc THEN
%nonassoc ELSE
%nonassoc '<'
%left '+'
%%
s : IF e THEN s %prec THEN
  | IF e THEN s ELSE s
  | X
  | e ';'
  ;
e : e '<' e | e '+' e | X | '(' e ')' ;
