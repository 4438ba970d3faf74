/* Sorts n pseudo-random integers with qsort and writes the first, middle
 * and last of them and a checksum. */
#include <stdio.h>
#include <stdlib.h>

static int cmp(const void *a, const void *b) {
  long x = *(const long *)a, y = *(const long *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  long n = argc > 1 ? atol(argv[1]) : 0;
  long *L = malloc((size_t)(n > 0 ? n : 1) * sizeof *L);
  if (L == NULL) return 1;
  long x = 12345;
  for (long i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) % 2147483648;
    L[i] = x;
  }
  qsort(L, (size_t)n, sizeof *L, cmp);
  long sum = 0;
  for (long i = 0; i < n; i += 1000) sum += L[i];
  printf("%ld %ld %ld %ld\n", L[0], L[(n + 1) / 2 - 1], L[n - 1], sum);
  free(L);
  return 0;
}
