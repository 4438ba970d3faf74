/* Arguments that are empty or only white space, with "#", "##" and plain
   use, and pastes of empty operands. */
#define e(x) [x]
#define s(x) #x
#define two(a, b) <a|b>
#define cat3(x, y, z) x ## y ## z
#define left(x) x ## tail
#define right(x) head ## x
e() e( ) e(
) s() s(  ) two(,) two( , ) two(a,) two(,b)
int j[] = { cat3(1,2,3), cat3(,4,5), cat3(6,,7), cat3(8,9,),
            cat3(10,,), cat3(,11,), cat3(,,12), cat3(,,) };
left() right() left(x) right(y)
