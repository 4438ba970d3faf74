/* Macro calls whose arguments, or whose "(", are on later lines, with
   comments and nested parentheses between. */
#define f(a, b) a + b
#define g(x) [x]
#define h() H
f(1,
  2)
f
(
3
,
4
)
g(g(
 1
))
f /* comment */ (
  (a, b) /* nested */ , c
)
h
/* a comment line */
()
g
int after_g;
f(g(1), g
(2))
#define str(x) #x
str(  several
      lines   of   text  )
#define lparen (
g lparen 1)
