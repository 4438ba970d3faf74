/* Variadic macros: "..." with __VA_ARGS__, a named last parameter followed
   by "...", variadic arguments left out or empty, commas and parentheses
   inside them, "#" and "##" on them, the comma before "## __VA_ARGS__"
   (it goes when a call leaves the variadic arguments out, and stays when
   it gives them empty after a comma), and rescanning of what they give. */
#define V(...) f(__VA_ARGS__)
#define W(a, ...) g(a; __VA_ARGS__)
#define G(args...) h(args)
#define N(fmt, args...) p(fmt , ## args)
#define E(fmt, ...) p(fmt, ## __VA_ARGS__)
#define S(...) #__VA_ARGS__
#define CAT(a, ...) a ## __VA_ARGS__
#define COUNT(...) PICK(__VA_ARGS__, 3, 2, 1, 0)
#define PICK(a, b, c, n, ...) n
#define GROUP(TAG, NAME, MEMBERS...) union { struct { MEMBERS } NAME; struct TAG { MEMBERS } }
#define APPLY(m, ...) m(__VA_ARGS__)
V(1,2) V() V( ) V((a, b), c) V(V(1), 2) V(1,
  2)
W(1) W(1,) W(1, 2, 3) W((x, y), [z, w])
G(x, y) G() G(  spaced ,  out  )
N(1) N(1, 2) N(1, 2, 3)
E("x") E("x", 1) E("x", a, b) E("x",)
S(a, b ,c) S() S( "q\"" , 'c' )
CAT(x, y) CAT(x) CAT(x, y, z)
COUNT(a) COUNT(a, b) COUNT(a, b, c)
GROUP(tag, name, int a; int b;);
APPLY(V, 1, 2) APPLY(W, 1) APPLY(S, x , y)
#define F(...) q(0, ## __VA_ARGS__)
E("x", ) E("x",/**/) F() F( ) F(1) F(1, 2) N(1,)
