/* A macro's last token takes arguments from the text after its call; names
   painted inside their own expansion stay unexpanded, also later. */
#define f(a) a*g
#define g(a) f(a)
f(2)(9)
#define AA BB
#define BB AA
AA BB
#define self self + 1
self
#define call(m, x) m(x)
#define id(x) x
call(id, call(id, 5))
#define paren_last id
paren_last (7)
#define nest(x) x nest
nest(nest(1))(2)
#define obj func
#define func(x) (x obj)
obj(3)(4)
