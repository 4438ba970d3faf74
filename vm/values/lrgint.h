// Large integers: integers beyond the signed 64-bit word, held as b_lrgint
// blocks of base-2^32 digits (most significant first, sign and magnitude).
//
// Canonical form. Every routine here hands out canonical values: an integer
// that fits a word is a D_Integer; a D_Lrgint block has at least two digits,
// a non-zero first digit, and a value outside the word range. Blocks under
// construction, scratch blocks and temporaries are not canonical.
//
// Temporaries. A word operand that has to take part as a large integer is
// filled into a lrgint_tempblk in the caller's frame (lrgint_temp); it is
// never stored in a value and never outlives the call that made it.
//
// Tending. Every routine that allocates while it holds blocks keeps them in
// a tend record and re-reads its block pointers after the last allocation;
// routines allocate everything they need first and then compute, so no raw
// block pointer is held across an allocation. Extra working space of the
// fast algorithms (large products, decimal conversion of long numbers) comes
// from malloc, so no collection can happen while they run.
//
// Errors. RC_ERROR always means the thread's pending error is set (by the
// allocator, 307, or by the routine itself); the caller raises it.
#pragma once
#include <cstdint>
#include <cstdio>

#include "vm/values/blocks.h"

extern "C" {

// A temporary large integer in a caller's frame: room for two digits.
struct lrgint_tempblk {
  b_lrgint blk;
  uint32_t second_digit;  // digit_words[1]
};
static_assert(offsetof(lrgint_tempblk, second_digit) ==
              offsetof(b_lrgint, digit_words) + sizeof(uint32_t));

// --- Representation and conversion -----------------------------------------

// Trims b (a block under construction) and stores its canonical value in dx.
void lrgint_normalize(b_lrgint *b, dptr dx);
// Fills tmp with the word n (one digit when |n| < 2^32, else two).
void lrgint_temp(word n, b_lrgint *tmp);
// A canonical copy of da (a large integer or a temporary): RC_OK, RC_ERROR.
int lrgint_copy(dptr da, dptr dx);
// 1 with *out set; 0 when the value is beyond the range of a double.
int lrgint_toreal(dptr da, double *out);
// The integer part of the real dr: RC_OK, RC_ERROR when no room, RC_NOCNV
// when dr is infinite or not a number (the conversion fails).
int lrgint_fromreal(dptr dr, dptr dx);
// The digits s..end in radix (2-36), sign '-' or other: 1 (word in
// out->integr) or 2 (block in out->bptr); RC_NOCNV when not a number;
// RC_ERROR when no room.
int lrgint_fromradix(int sign, int radix, const char *s, const char *end, vword_u *out);
// The decimal text of da in the string region; lack of room is fatal.
void lrgint_tostring(dptr da, dptr dx);
// Writes the n digits at d (most significant first) in decimal; the digit
// array is destroyed.
void lrgint_print(FILE *f, uint32_t *d, word n);
// Writes the image of da ("integer(~10^N)" above 29 decimal digits).
void lrgint_image(FILE *f, dptr da);

// --- Arithmetic (operands: D_Integer or D_Lrgint; dx may be an operand) ----

int lrgint_add(dptr da, dptr db, dptr dx);
int lrgint_addword(dptr da, word n, dptr dx);
int lrgint_sub(dptr da, dptr db, dptr dx);
int lrgint_subword(dptr da, word n, dptr dx);
int lrgint_neg(dptr da, dptr dx);
int lrgint_mul(dptr da, dptr db, dptr dx);
int lrgint_mulword(dptr da, word n, dptr dx);
// Long division of the (m+n)-digit u by the n-digit v (n >= 2): m+1
// quotient digits to q, n remainder digits to r (either may be null);
// U scratch of m+n+1 digits, V of n digits.
void lrgint_divcore(const uint32_t *u, const uint32_t *v, uint32_t *q, uint32_t *r, word m, word n,
                    uint32_t *U, uint32_t *V);
int lrgint_div(dptr da, dptr db, dptr dx);  // truncated; b is never zero
int lrgint_mod(dptr da, dptr db, dptr dx);  // sign of a; b is never zero
// a ^ b for two integers; dx is the accumulator and must be tended.
int lrgint_pow(dptr da, dptr db, dptr dx);
// The real x raised to the large integer b (a real).
int lrgint_realpow(double x, dptr db, dptr dx);
// A number whose sign orders a and b (at least one large).
word lrgint_cmp(dptr da, dptr db);
word lrgint_cmpword(dptr da, word n);

// --- Bitwise operations, shifts, random values ------------------------------

int lrgint_and(dptr da, dptr db, dptr dx);
int lrgint_or(dptr da, dptr db, dptr dx);
int lrgint_xor(dptr da, dptr db, dptr dx);
// v shifted left by k (k > 0) or arithmetically right by -k; dk a word.
int lrgint_shift(dptr dv, dptr dk, dptr dx);
// A value from 1 to |bound|, advancing the thread's &random.
int lrgint_random(dptr da, dptr dx);

}  // extern "C"

// --- Helpers shared by the large-integer files ------------------------------

// Digit counts from which the divide-and-conquer decimal conversion and the
// division by reciprocal take over (tunable for benchmarks and tests; the
// results are the same either way).
extern word lrgint_fast_decimal_min;   // 1200
extern word lrgint_fast_div_min;       // 8000, divisor and quotient
extern word lrgint_fast_fromtext_min;  // 6000 characters of a digit text
extern word lrgint_ntt_mul_min;        // digits of the shorter factor

inline b_lrgint *lrgint_blk(const descrip &d) { return &d.vword.bptr->lrgint; }
// The digits in use, most significant first.
inline uint32_t *lrgint_digits(b_lrgint *b) { return b->digit_words + b->first_digit; }
inline word lrgint_ndigits(const b_lrgint *b) { return b->last_digit - b->first_digit + 1; }
// r (na + nb digits) = a * b over little-endian digit arrays (Karatsuba above
// a threshold and transforms above a higher one, working space from malloc,
// schoolbook when there is none).
void lrgint_le_mul(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *r);
// r (na + nb digits) = a * b, little-endian, by number-theoretic transforms;
// false when working space could not be had (r is then untouched).
bool lrgint_ntt_mul(const uint32_t *a, word na, const uint32_t *b, word nb, uint32_t *r);
// X (m + 2 digits) = floor(B^(2m) / P) less at most 4, B = 2^32, for P of
// m >= 2 digits with a non-zero top (little-endian); false when malloc fails.
bool lrgint_le_recip(const uint32_t *P, word m, uint32_t *X);
// Q (n - m + 2 digits) and R (n digits; the remainder in the low m) of
// N (n digits) by P (m digits), N < B^(2m), inv from lrgint_le_recip.
bool lrgint_le_barrett(const uint32_t *N, word n, const uint32_t *P, word m, const uint32_t *inv,
                       uint32_t *Q, uint32_t *R);
