/* Actions in the middle of rules become empty rules of their own. */
%token b c d
%%
a : b { x := $1 } c { y := $1 + $2 } d
  | b { } { z := 1 } c
  | a b { w := 1 } a
  ;
