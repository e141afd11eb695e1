/* Multi-precision signed integers on 16-bit digits, for the RSA operation of the SSL natives. */
#ifndef BNLIB_H
#define BNLIB_H

#include <cstdint>

/* Declares sign-and-magnitude integers on heap digit arrays, a fixed pool of scratch numbers, and
   the Montgomery record used for modular exponentiation. Results go into a number the caller
   supplies, which grows on demand. Arithmetic such as bnlib_add and bnlib_div returns 1 for
   success and 0 for failure, bad operands included. The pool is shared mutable state, so two
   computations must not use one pool at the same time. */
struct BnNumber {
  uint16_t *digits;   /* allocated + 1 digits, least significant first */
  int32_t used;       /* digits in use; the top one is never zero */
  int32_t allocated;  /* digits besides the spare one */
  int negative;       /* 0 or 1 */
  int16_t sizeHint;   /* bytes given at creation */
};

enum { BNLIB_POOL_SIZE = 12 };

struct BnPool {
  /* Numbers below this index are lent out; callers take upward from it and put it back when done. */
  int next;
  /* The extra last slot stays null and is never lent. */
  BnNumber *numbers[BNLIB_POOL_SIZE + 1];
};

struct BnMontgomery {
  /* R is 2^rBits, with rBits 16 times the modulus's digit count. */
  int rBits;
  /* R squared modulo the modulus; a Montgomery product with it moves a value into Montgomery form. */
  BnNumber *rr;
  BnNumber *modulus;
  /* Times the modulus's lowest digit this gives -1 modulo 2^16. */
  uint16_t wordInverse;
};

BnNumber *bnlib_new(int16_t sizeHint);
void bnlib_free(BnNumber *n);
void bnlib_clearFree(BnNumber *n);
BnNumber *bnlib_expand(BnNumber *n, int bits);
BnNumber *bnlib_copy(BnNumber *dst, const BnNumber *src);
int bnlib_setWord(BnNumber *n, uint32_t value);
const BnNumber *bnlib_one(void);
BnNumber *bnlib_fromBytes(const uint8_t *bytes, int length, BnNumber *n);
int bnlib_toBytes(const BnNumber *n, uint8_t *out);
int bnlib_numBits(const BnNumber *n);
int bnlib_numBitsWord(uint16_t d);
int bnlib_isBitSet(const BnNumber *n, int bit);
int bnlib_maskBits(BnNumber *n, int bits);
int bnlib_compareMagnitude(const BnNumber *a, const BnNumber *b);
int bnlib_add(BnNumber *r, const BnNumber *a, const BnNumber *b);
int bnlib_sub(BnNumber *r, const BnNumber *a, const BnNumber *b);
int bnlib_addMagnitude(BnNumber *r, const BnNumber *a, const BnNumber *b);
int bnlib_subMagnitude(BnNumber *r, const BnNumber *a, const BnNumber *b);
int bnlib_mul(BnNumber *r, const BnNumber *a, const BnNumber *b);
int bnlib_sqr(BnNumber *r, const BnNumber *a, BnPool *pool);
int bnlib_lshift(BnNumber *r, const BnNumber *a, int n);
int bnlib_rshift(BnNumber *r, const BnNumber *a, int n);
int bnlib_div(BnNumber *quotient, BnNumber *remainder, const BnNumber *num, const BnNumber *divisor,
              BnPool *pool);
int bnlib_mod(BnNumber *remainder, const BnNumber *num, const BnNumber *divisor, BnPool *pool);
uint16_t bnlib_divWord(uint16_t high, uint16_t low, uint16_t divisor);
uint16_t bnlib_mulWords(uint16_t *r, const uint16_t *a, int count, uint16_t w);
uint16_t bnlib_mulAddWords(uint16_t *r, const uint16_t *a, int count, uint16_t w);
void bnlib_sqrWords(uint16_t *r, const uint16_t *a, int count);
BnNumber *bnlib_modInverse(const BnNumber *a, const BnNumber *n, BnPool *pool);
BnPool *bnlib_poolNew(int16_t sizeHint);
void bnlib_poolFree(BnPool *pool);
BnMontgomery *bnlib_montNew(int16_t sizeHint);
void bnlib_montFree(BnMontgomery *mont);
int bnlib_montSet(BnMontgomery *mont, const BnNumber *modulus, BnPool *pool);
int bnlib_montMul(BnNumber *r, const BnNumber *a, const BnNumber *b, BnMontgomery *mont, BnPool *pool);
int bnlib_montReduce(BnNumber *r, const BnNumber *t, BnMontgomery *mont, BnPool *pool);
int bnlib_modExp(BnNumber *r, const BnNumber *base, const BnNumber *exponent, const BnNumber *modulus,
                 BnPool *pool);

/* Limits that keep every count inside 16 bits. */
enum { BNLIB_MAX_BYTES = 4095, BNLIB_MAX_MODULUS_DIGITS = 1023 };

#endif
