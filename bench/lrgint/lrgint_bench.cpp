// Times large-integer multiplication, division, conversion to decimal text
// and reading decimal text at 10^4 to 10^6 decimal digits, and two large
// powers, beside GMP doing the same work.
// Prints one line per measurement: "op digits velmar_seconds gmp_seconds".
//
// Built and run by run_bench.py, which adds python3's integers and writes
// README.md. The run-time is a minimal one: the routine vector allocates
// large-integer blocks and strings with malloc (nothing is collected).
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"
#include "vm/values/tend.h"

extern "C" {
constinit thread_local program_state *cur_program = nullptr;
threadstate *global_curtstate;
thread_local threadstate *curtstate;
const descrip nulldesc = {D_Null, {0}};
void set_pending(int n, const descrip *) { cur_tstate()->t_errornumber = n; }
[[noreturn]] void fatalerr(int n, dptr) {
  fprintf(stderr, "fatal error %d\n", n ? n : cur_tstate()->t_errornumber);
  exit(1);
}
[[noreturn]] void syserr(const char *m) {
  fprintf(stderr, "%s\n", m);
  exit(1);
}
}

namespace {

program_state prog;
threadstate ts;
b_coexpr co;

b_lrgint *bench_lrgint(uword n) {
  uword size = lrgint_size(n);
  auto *b = static_cast<b_lrgint *>(malloc(size));
  if (!b) {
    set_pending(307, nullptr);
    return nullptr;
  }
  b->title = T_Lrgint;
  b->bsize = static_cast<word>(size);
  b->first_digit = 0;
  b->last_digit = static_cast<word>(n) - 1;
  b->negative = 0;
  return b;
}

char *bench_string(const char *src, word n) {
  char *p = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
  if (p && src) memcpy(p, src, static_cast<size_t>(n));
  return p;
}

uint64_t rng_state = 0x243F6A8885A308D3ull;
uint32_t next_digit() {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return static_cast<uint32_t>(rng_state >> 16);
}

// A random value of about `decimal` decimal digits, as a large integer and
// as a GMP integer.
descrip random_value(long decimal, mpz_t z) {
  word n = static_cast<word>(static_cast<double>(decimal) / 9.63295986125 + 1);
  b_lrgint *b = bench_lrgint(static_cast<uword>(n));
  for (word i = 0; i < n; i++) b->digit_words[i] = next_digit();
  b->digit_words[0] |= 0x10000000u;
  mpz_import(z, static_cast<size_t>(n), 1, 4, 0, 0, b->digit_words);
  descrip d;
  lrgint_normalize(b, &d);
  return d;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds per call of f, repeated until at least 0.3 s have passed.
template <typename F>
double timeit(F f) {
  int reps = 0;
  double t0 = now(), t;
  do {
    f();
    reps++;
    t = now() - t0;
  } while (t < 0.3);
  return t / reps;
}

}  // namespace

int main(int argc, char **argv) {
  prog.routines.new_lrgint = bench_lrgint;
  prog.routines.new_string = bench_string;
  co.title = T_Coexpr;
  ts.c = &co;
  cur_program = &prog;
  global_curtstate = &ts;
  std::vector<long> sizes = {10000, 100000, 1000000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; i++) sizes.push_back(atol(argv[i]));
  }
  for (long d : sizes) {
    mpz_t za, zb, zab, zr;
    mpz_inits(za, zb, zab, zr, nullptr);
    descrip a = random_value(d, za), b = random_value(d, zb), r;
    // Multiplication: two d-digit operands.
    double ours = timeit([&] {
      lrgint_mul(&a, &b, &r);
      free(r.vword.bptr);
    });
    double gmp = timeit([&] { mpz_mul(zr, za, zb); });
    printf("mul %ld %.6f %.6f\n", d, ours, gmp);
    fflush(stdout);
    // Division: a 2d-digit dividend by a d-digit divisor.
    descrip ab;
    lrgint_mul(&a, &b, &ab);
    mpz_mul(zab, za, zb);
    mpz_add_ui(zab, zab, 12345);
    descrip k = mk_int(12345);
    lrgint_add(&ab, &k, &ab);
    ours = timeit([&] {
      lrgint_div(&ab, &b, &r);
      free(r.vword.bptr);
    });
    gmp = timeit([&] { mpz_tdiv_q(zr, zab, zb); });
    {
      mpz_t check;
      mpz_init(check);
      lrgint_div(&ab, &b, &r);
      b_lrgint *q = lrgint_blk(r);
      mpz_import(check, static_cast<size_t>(lrgint_ndigits(q)), 1, 4, 0, 0, lrgint_digits(q));
      if (mpz_cmp(check, za) != 0) fprintf(stderr, "division result differs from GMP\n");
      mpz_clear(check);
    }
    printf("div %ld %.6f %.6f\n", d, ours, gmp);
    fflush(stdout);
    // Conversion to decimal text of a d-digit value.
    descrip s;
    ours = timeit([&] { lrgint_tostring(&a, &s); });
    char *g = nullptr;
    gmp = timeit([&] {
      free(g);
      g = mpz_get_str(nullptr, 10, za);
    });
    if (strlen(g) != static_cast<size_t>(str_len(s)) || memcmp(g, str_loc(s), strlen(g)) != 0)
      fprintf(stderr, "decimal text differs from GMP\n");
    printf("str %ld %.6f %.6f\n", d, ours, gmp);
    fflush(stdout);
    // Reading a d-digit decimal text.
    size_t glen = strlen(g);
    ours = timeit([&] {
      vword_u w;
      if (lrgint_fromradix('+', 10, g, g + glen, &w) == T_Lrgint) free(w.bptr);
    });
    gmp = timeit([&] { mpz_set_str(zr, g, 10); });
    free(g);
    printf("val %ld %.6f %.6f\n", d, ours, gmp);
    fflush(stdout);
    mpz_clears(za, zb, zab, zr, nullptr);
  }
  // Large powers: 2^(2^27) (a 16-megabyte value) and its remainder by 3;
  // the decimal text of 2^(2^24) (5050446 digits).
  {
    mpz_t z;
    mpz_init(z);
    descrip two = mk_int(2), e27 = mk_int(1 << 27), e24 = mk_int(1 << 24), three = mk_int(3), x, m;
    double ours = timeit([&] {
      lrgint_pow(&two, &e27, &x);
      lrgint_mod(&x, &three, &m);
      free(x.vword.bptr);
    });
    unsigned long gm = 0;
    double gmp = timeit([&] {
      mpz_ui_pow_ui(z, 2, 1ul << 27);
      gm = mpz_fdiv_ui(z, 3);
    });
    if (!is_integer(m) || m.vword.integr != static_cast<word>(gm))
      fprintf(stderr, "remainder differs from GMP\n");
    printf("pow2mod 27 %.6f %.6f\n", ours, gmp);
    fflush(stdout);
    lrgint_pow(&two, &e24, &x);
    mpz_ui_pow_ui(z, 2, 1ul << 24);
    descrip s;
    ours = timeit([&] { lrgint_tostring(&x, &s); });
    char *g = nullptr;
    gmp = timeit([&] {
      free(g);
      g = mpz_get_str(nullptr, 10, z);
    });
    if (strlen(g) != static_cast<size_t>(str_len(s)) || memcmp(g, str_loc(s), strlen(g)) != 0)
      fprintf(stderr, "decimal text differs from GMP\n");
    free(g);
    printf("pow2str 24 %.6f %.6f\n", ours, gmp);
    mpz_clear(z);
  }
  return 0;
}
