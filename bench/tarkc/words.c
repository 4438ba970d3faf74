/* Word frequencies of standard input: letters mapped to lower case, words
 * as runs of letters, counted in a hash table, written in byte order. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Splits the input into words line by line, passes each to count, then sorts and prints the
   entries. count keeps one entry per distinct word, and grow doubles the bucket array once words
   outnumber buckets. main gathers the entries only after the input ends, when nwords is final. */
struct entry {
  char *word;
  long count;
  struct entry *next;
};

static struct entry **buckets;
static size_t nbuckets = 1024, nwords;

static size_t hash(const char *s, size_t n) {
  size_t h = 5381;
  for (size_t i = 0; i < n; i++) h = h * 33 + (unsigned char)s[i];
  return h;
}

static void grow(void) {
  size_t nn = nbuckets * 2;
  struct entry **nb = calloc(nn, sizeof *nb);
  if (nb == NULL) exit(1);
  for (size_t b = 0; b < nbuckets; b++)
    for (struct entry *e = buckets[b], *next; e; e = next) {
      next = e->next;
      /* Hashes the same bytes count hashed, so the entry lands where count will look under the
         larger mask. */
      size_t h = hash(e->word, strlen(e->word)) & (nn - 1);
      e->next = nb[h];
      nb[h] = e;
    }
  free(buckets);
  buckets = nb;
  nbuckets = nn;
}

static void count(const char *s, size_t n) {
  size_t h = hash(s, n) & (nbuckets - 1);
  /* The text at s is not terminated at n, so the stored word must end there too: "the" with n = 3
     must not match "then". */
  for (struct entry *e = buckets[h]; e; e = e->next)
    if (strncmp(e->word, s, n) == 0 && e->word[n] == 0) {
      e->count++;
      return;
    }
  struct entry *e = malloc(sizeof *e);
  if (e == NULL || (e->word = malloc(n + 1)) == NULL) exit(1);
  /* A private copy, because getline reuses the line buffer. */
  memcpy(e->word, s, n);
  e->word[n] = 0;
  e->count = 1;
  e->next = buckets[h];
  buckets[h] = e;
  if (++nwords > nbuckets) grow();
}

static int by_word(const void *a, const void *b) {
  return strcmp((*(struct entry *const *)a)->word, (*(struct entry *const *)b)->word);
}

int main(void) {
  buckets = calloc(nbuckets, sizeof *buckets);
  char *line = NULL;
  size_t cap = 0;
  ssize_t len;
  if (buckets == NULL) return 1;
  while ((len = getline(&line, &cap, stdin)) >= 0) {
    for (ssize_t i = 0; i < len; i++) line[i] = (char)tolower((unsigned char)line[i]);
    for (ssize_t i = 0; i < len;) {
      if (!isalpha((unsigned char)line[i])) {
        i++;
        continue;
      }
      ssize_t j = i;
      while (j < len && isalpha((unsigned char)line[j])) j++;
      count(line + i, (size_t)(j - i));
      i = j;
    }
  }
  /* Asks for one slot even without words, since malloc(0) may answer NULL and look like a failure. */
  struct entry **all = malloc((nwords ? nwords : 1) * sizeof *all);
  size_t k = 0;
  if (all == NULL) return 1;
  for (size_t b = 0; b < nbuckets; b++)
    for (struct entry *e = buckets[b]; e; e = e->next) all[k++] = e;
  qsort(all, nwords, sizeof *all, by_word);
  for (size_t i = 0; i < nwords; i++) printf("%s %ld\n", all[i]->word, all[i]->count);
  return 0;
}
