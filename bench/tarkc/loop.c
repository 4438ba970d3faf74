/* A counting loop with arithmetic on each value. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  long n = argc > 1 ? atol(argv[1]) : 0;
  long s = 0;
  for (long i = 1; i <= n; i++) s = s + i % 7;
  printf("%ld\n", s);
  return 0;
}
