/* Generators: the even numbers up to n, handed out one at a time by an
 * iterator that keeps its position between calls. */
#include <stdio.h>
#include <stdlib.h>

struct evens {
  long i, n;
};

static int evens_next(struct evens *g, long *v) {
  while (++g->i <= g->n)
    if (g->i % 2 == 0) {
      *v = g->i;
      return 1;
    }
  return 0;
}

int main(int argc, char **argv) {
  struct evens g = {0, argc > 1 ? atol(argv[1]) : 0};
  long s = 0, v;
  while (evens_next(&g, &v)) s = s + v;
  printf("%ld\n", s);
  return 0;
}
