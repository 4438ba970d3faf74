/* A histogram of n pseudo-random keys counted in a chained hash table of
 * long keys that doubles as it fills. */
#include <stdio.h>
#include <stdlib.h>

/* Counts repeated keys in chained buckets: main draws the keys, count finds or adds each one, and
   grow relinks the chains into twice as many buckets. */
struct entry {
  long key, count;
  struct entry *next;
};

static struct entry **buckets;
static size_t nbuckets = 1024, nkeys;

/* The product is formed before the shift, so the masks in count and grow pick bits from position
   20 upward. */
static size_t hash(long k) { return (size_t)k * 0x9E3779B97F4A7C15u >> 20; }

static void grow(void) {
  size_t nn = nbuckets * 2;
  struct entry **nb = calloc(nn, sizeof *nb);
  if (nb == NULL) exit(1);
  for (size_t b = 0; b < nbuckets; b++)
    for (struct entry *e = buckets[b], *next; e; e = next) {
      /* Saved first, because relinking overwrites e->next. */
      next = e->next;
      size_t h = hash(e->key) & (nn - 1);
      e->next = nb[h];
      nb[h] = e;
    }
  free(buckets);
  buckets = nb;
  nbuckets = nn;
}

static void count(long k) {
  size_t h = hash(k) & (nbuckets - 1);
  for (struct entry *e = buckets[h]; e; e = e->next)
    if (e->key == k) {
      e->count++;
      return;
    }
  struct entry *e = malloc(sizeof *e);
  if (e == NULL) exit(1);
  e->key = k;
  e->count = 1;
  e->next = buckets[h];
  buckets[h] = e;
  /* The 1025th distinct key doubles 1024 buckets to 2048, still a power of two as the mask
     requires. */
  if (++nkeys > nbuckets) grow();
}

int main(int argc, char **argv) {
  long n = argc > 1 ? atol(argv[1]) : 0;
  buckets = calloc(nbuckets, sizeof *buckets);
  if (buckets == NULL) return 1;
  long x = 12345;
  for (long i = 0; i < n; i++) {
    /* x stays below 2^31, so the product stays below 2^62 and fits a 64-bit long. */
    x = (x * 1103515245 + 12345) % 2147483648;
    count(x % 50021);
  }
  long most = 0, sum = 0;
  for (size_t b = 0; b < nbuckets; b++)
    for (struct entry *e = buckets[b]; e; e = e->next) {
      if (e->count > most) most = e->count;
      sum += e->key * e->count;
    }
  printf("%zu %ld %ld\n", nkeys, most, sum);
  return 0;
}
