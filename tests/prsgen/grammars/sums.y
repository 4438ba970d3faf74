/* The reader's example rule, with value references. */
%token t
%%
e : e '+' t { $$ := $1 + $3 }
  | t
  ;
