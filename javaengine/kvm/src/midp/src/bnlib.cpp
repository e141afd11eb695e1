// Multi-precision integers on 16-bit digits: every digit product with two carries fits in 32 bits.
#include "bnlib.h"

#include <cstring>
#include <utility>

#include "mc_mem.h"

// Implements signed big-integer arithmetic up to modular inverse and exponentiation, with memory
// taken through McMem. Word loops and magnitude routines work on digits that are already sized;
// the signed functions around them grow the result, choose its sign and strip leading zero digits.
// Exponentiation fills a Montgomery record, moves the base into Montgomery form, squares and
// multiplies there, then reduces once more to come back. Scratch numbers come from a caller's pool
// used as a stack, so nested calls need free entries above those already taken.
#define BN_ALLOC(size) McMem_malloc((size), "bnlib", __LINE__)
#define BN_REALLOC(block, size) McMem_realloc((block), (size), "bnlib", __LINE__)
#define BN_FREE(block) McMem_free((block), "bnlib", __LINE__)

namespace {

// Static storage behind the shared constant 1, so that number must never be expanded or freed.
uint16_t oneDigits[2] = {1, 0};
BnNumber oneNumber = {oneDigits, 1, 1, 0, 2};

// Bit length of a byte: 0 for 0, 1 for 1, 2 for 2 and 3, and so on up to 8 for 128 to 255.
const uint8_t kBitLength[256] = {
#define B2(n) n, n
#define B4(n) B2(n), B2(n)
#define B8(n) B4(n), B4(n)
#define B16(n) B8(n), B8(n)
#define B32(n) B16(n), B16(n)
#define B64(n) B32(n), B32(n)
#define B128(n) B64(n), B64(n)
    0, 1, B2(2), B4(3), B8(4), B16(5), B32(6), B64(7), B128(8)
#undef B2
#undef B4
#undef B8
#undef B16
#undef B32
#undef B64
#undef B128
};

// Restores the rule that the top used digit is non-zero; bit counts and magnitude comparison rely
// on it.
void strip(BnNumber *n) {
  while (n->used > 0 && n->digits[n->used - 1] == 0) n->used--;
  // Zero is never negative, so it has a single form.
  if (n->used == 0) n->negative = 0;
}

// May move the digit array, so fetch digit pointers after this call.
bool growDigits(BnNumber *n, int digits) { return bnlib_expand(n, digits * 16) != nullptr; }

void setZero(BnNumber *n) {
  n->used = 0;
  n->negative = 0;
}

// Scratch numbers taken from the pool at `next` upward; the pool's next is moved back on scope exit.
class PoolTake {
 public:
  // Takes all `count` numbers or none; the caller must check ok() before indexing. The numbers
  // keep whatever an earlier user left in them.
  PoolTake(BnPool *pool, int count) : pool_(pool), base_(pool->next) {
    ok_ = base_ + count <= BNLIB_POOL_SIZE;
    if (ok_) pool_->next += count;
  }
  ~PoolTake() {
    // Moving back to base_ works because nested takes end first, in stack order; a failed take
    // moved nothing.
    if (ok_) pool_->next = base_;
  }
  PoolTake(const PoolTake &) = delete;
  PoolTake &operator=(const PoolTake &) = delete;
  bool ok() const { return ok_; }
  BnNumber *operator[](int i) const { return pool_->numbers[base_ + i]; }

 private:
  BnPool *pool_;
  int base_;
  bool ok_;
};

}  // namespace

BnNumber *bnlib_new(int16_t sizeHint) {
  if (sizeHint < 0) return nullptr;
  auto *n = static_cast<BnNumber *>(BN_ALLOC(sizeof(BnNumber)));
  if (!n) return nullptr;
  // Half the byte count, rounded down: a hint of 5 gives 2 digits plus the spare. Later writes
  // grow the array as needed.
  int allocated = sizeHint * 8 / 16;
  n->digits = static_cast<uint16_t *>(BN_ALLOC(sizeof(uint16_t) * static_cast<size_t>(allocated + 1)));
  if (!n->digits) {
    BN_FREE(n);
    return nullptr;
  }
  std::memset(n->digits, 0, sizeof(uint16_t) * static_cast<size_t>(allocated + 1));
  n->used = 0;
  n->allocated = allocated;
  n->negative = 0;
  n->sizeHint = sizeHint;
  return n;
}

void bnlib_free(BnNumber *n) {
  if (!n) return;
  BN_FREE(n->digits);
  BN_FREE(n);
}

void bnlib_clearFree(BnNumber *n) {
  if (!n) return;
  // Volatile stores so the wipe of key material is not dropped as a dead store.
  volatile uint16_t *d = n->digits;
  // The bound includes the spare digit.
  for (int i = 0; i <= n->allocated; i++) d[i] = 0;
  BN_FREE(n->digits);
  volatile uint8_t *rec = reinterpret_cast<volatile uint8_t *>(n);
  for (size_t i = 0; i < sizeof(BnNumber); i++) rec[i] = 0;
  BN_FREE(n);
}

// Makes room for at least `bits` bits, keeping value and sign; it never shrinks. Growth doubles
// the need: 100 bits take 7 digits, so 14 are allocated plus the spare. On failure the number is
// unchanged and still owned by the caller.
BnNumber *bnlib_expand(BnNumber *n, int bits) {
  if (bits <= n->allocated * 16) return n;
  int needed = (bits + 15) / 16;
  int allocated = 2 * needed;
  auto *d = static_cast<uint16_t *>(BN_REALLOC(n->digits, sizeof(uint16_t) * static_cast<size_t>(allocated + 1)));
  if (!d) return nullptr;
  // Clears just the new part, from behind the old spare digit to the new one.
  std::memset(d + n->allocated + 1, 0, sizeof(uint16_t) * static_cast<size_t>(allocated - n->allocated));
  n->digits = d;
  n->allocated = allocated;
  return n;
}

BnNumber *bnlib_copy(BnNumber *dst, const BnNumber *src) {
  if (dst == src) return dst;
  // Only the used digits are copied, so digits above `used` in dst may hold old values.
  if (!growDigits(dst, src->used)) return nullptr;
  if (src->used) std::memcpy(dst->digits, src->digits, sizeof(uint16_t) * static_cast<size_t>(src->used));
  dst->used = src->used;
  dst->negative = src->negative;
  return dst;
}

int bnlib_setWord(BnNumber *n, uint32_t value) {
  if (!growDigits(n, 2)) return 0;
  n->digits[0] = static_cast<uint16_t>(value);
  n->digits[1] = static_cast<uint16_t>(value >> 16);
  n->used = 2;
  n->negative = 0;
  // Both digits were counted as used; this drops the upper one for values below 65536 and both for
  // 0.
  strip(n);
  return 1;
}

const BnNumber *bnlib_one(void) { return &oneNumber; }

// Reads big-endian bytes into n, or into a new number the caller must free when n is null. Leading
// zero bytes are accepted and stripped.
BnNumber *bnlib_fromBytes(const uint8_t *bytes, int length, BnNumber *n) {
  // Longer strings would overflow the 16-bit bit counts.
  if (length < 0 || length > BNLIB_MAX_BYTES) return nullptr;
  // Stays null when the caller supplied n, so the failure path frees only what was made here.
  BnNumber *created = nullptr;
  if (!n) {
    n = created = bnlib_new(static_cast<int16_t>(length));
    if (!n) return nullptr;
  }
  if (!bnlib_expand(n, 8 * length + 16)) {
    bnlib_free(created);
    return nullptr;
  }
  int digits = (length + 1) / 2;
  for (int i = 0; i < digits; i++) {
    int lo = length - 1 - 2 * i;  // least significant byte of digit i
    uint16_t d = bytes[lo];
    // An odd length leaves the top digit with one byte: 01 02 03 becomes digits 0x0203 and 0x0001.
    if (lo - 1 >= 0) d = static_cast<uint16_t>(d | (bytes[lo - 1] << 8));
    n->digits[i] = d;
  }
  n->used = digits;
  n->negative = 0;
  strip(n);
  return n;
}

// Writes big-endian bytes without leading zeros or sign and returns their count; zero writes
// nothing. The buffer must hold (bits + 7) / 8 bytes, and a caller needing a fixed width must pad.
int bnlib_toBytes(const BnNumber *n, uint8_t *out) {
  int count = (bnlib_numBits(n) + 7) / 8;
  for (int k = 0; k < count; k++) {
    int byteIndex = count - 1 - k;  // from the least significant end
    uint16_t d = n->digits[byteIndex / 2];
    out[k] = static_cast<uint8_t>((byteIndex & 1) ? d >> 8 : d);
  }
  return count;
}

int bnlib_numBitsWord(uint16_t d) { return d >= 256 ? 8 + kBitLength[d >> 8] : kBitLength[d]; }

int bnlib_numBits(const BnNumber *n) {
  if (n->used == 0) return 0;
  // Relies on a stripped number: digits {0, 1} give 16 + 1 = 17 bits.
  return (n->used - 1) * 16 + bnlib_numBitsWord(n->digits[n->used - 1]);
}

int bnlib_isBitSet(const BnNumber *n, int bit) {
  // Bits beyond the used digits read as 0, so callers may probe past the top.
  if (bit < 0 || bit >= n->used * 16) return 0;
  return (n->digits[bit / 16] >> (bit % 16)) & 1;
}

// Keeps the low `bits` bits, which is the magnitude modulo 2^bits. Returns 0 with n untouched when
// the cut falls at or above its used digits.
int bnlib_maskBits(BnNumber *n, int bits) {
  int w = bits / 16;
  if (w >= n->used) return 0;
  int b = bits % 16;
  if (b == 0) {
    n->used = w;
  } else {
    n->used = w + 1;
    // For bits = 20, w is 1 and b is 4, so digit 1 keeps its low four bits.
    n->digits[w] &= static_cast<uint16_t>((1u << b) - 1);
  }
  strip(n);
  return 1;
}

int bnlib_compareMagnitude(const BnNumber *a, const BnNumber *b) {
  // Without leading zeros, more digits means a larger magnitude. Only the sign of the result
  // matters, not its size.
  if (a->used != b->used) return a->used - b->used;
  for (int i = a->used - 1; i >= 0; i--) {
    if (a->digits[i] != b->digits[i]) return a->digits[i] > b->digits[i] ? 1 : -1;
  }
  return 0;
}

// Needs a->used >= b->used and room in r for a->used + 1 digits. r may be a or b, since each
// position is read before it is written; the sign is left to the caller.
int bnlib_addMagnitude(BnNumber *r, const BnNumber *a, const BnNumber *b) {
  uint32_t carry = 0;
  int i = 0;
  for (; i < b->used; i++) {
    uint32_t s = static_cast<uint32_t>(a->digits[i]) + b->digits[i] + carry;
    r->digits[i] = static_cast<uint16_t>(s);
    carry = s >> 16;
  }
  for (; i < a->used; i++) {
    uint32_t s = static_cast<uint32_t>(a->digits[i]) + carry;
    r->digits[i] = static_cast<uint16_t>(s);
    carry = s >> 16;
  }
  r->used = a->used;
  // Two digits and a carry sum to at most 0x1FFFF, so the final carry can only be 1.
  if (carry) r->digits[r->used++] = 1;
  return 1;
}

// Needs |a| >= |b| and room for a->used digits; otherwise the last borrow would be lost. r may be
// either operand, and its sign is not set here.
int bnlib_subMagnitude(BnNumber *r, const BnNumber *a, const BnNumber *b) {
  uint32_t borrow = 0;
  int i = 0;
  for (; i < b->used; i++) {
    uint32_t d = static_cast<uint32_t>(a->digits[i]) - b->digits[i] - borrow;
    r->digits[i] = static_cast<uint16_t>(d);
    // A negative difference wraps in 32 bits and leaves bit 16 set: 0 - 1 is 0xFFFFFFFF, so digit
    // 0xFFFF and borrow 1.
    borrow = (d >> 16) & 1;
  }
  for (; i < a->used; i++) {
    uint32_t d = static_cast<uint32_t>(a->digits[i]) - borrow;
    r->digits[i] = static_cast<uint16_t>(d);
    borrow = (d >> 16) & 1;
  }
  r->used = a->used;
  strip(r);
  return 1;
}

namespace {

// r = |a| + |b| with the given sign; r may be a or b.
int addAbs(BnNumber *r, const BnNumber *a, const BnNumber *b, int negative) {
  // bnlib_addMagnitude wants the longer operand first; only the local pointers are swapped.
  if (a->used < b->used) std::swap(a, b);
  if (!growDigits(r, a->used + 1)) return 0;
  bnlib_addMagnitude(r, a, b);
  // The sign is written after the digits because r may be an operand.
  r->negative = r->used ? negative : 0;
  return 1;
}

// r = |a| - |b| (any order), sign flipped when |a| < |b|; `negative` is the sign of |a| - |b| >= 0.
int subAbs(BnNumber *r, const BnNumber *a, const BnNumber *b, int negative) {
  int cmp = bnlib_compareMagnitude(a, b);
  if (cmp < 0) {
    std::swap(a, b);
    negative = !negative;
  }
  if (!growDigits(r, a->used)) return 0;
  bnlib_subMagnitude(r, a, b);
  r->negative = r->used ? negative : 0;
  return 1;
}

}  // namespace

int bnlib_add(BnNumber *r, const BnNumber *a, const BnNumber *b) {
  if (a->negative == b->negative) return addAbs(r, a, b, a->negative);
  // The positive operand minus the magnitude of the negative one.
  return a->negative ? subAbs(r, b, a, 0) : subAbs(r, a, b, 0);
}

int bnlib_sub(BnNumber *r, const BnNumber *a, const BnNumber *b) {
  if (a->negative != b->negative) return addAbs(r, a, b, a->negative);
  // With equal signs only the order matters: -3 - (-5) becomes 5 - 3 = 2.
  return a->negative ? subAbs(r, b, a, 0) : subAbs(r, a, b, 0);
}

namespace {

// Four digits per pass: on a little-endian machine with 128-bit products, four consecutive
// digits are read as one 64-bit word (least significant digit first) and multiplied at once;
// elsewhere four single-digit steps.
#if defined(__SIZEOF_INT128__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
__extension__ typedef unsigned __int128 Wide;

// Computes r = a * w, plus the old r when Add is set, over four digits and returns the carry.
// memcpy avoids alignment and aliasing trouble with 16-bit arrays.
template <bool Add>
uint32_t fourDigits(uint16_t *r, const uint16_t *a, uint32_t carry, uint16_t w) {
  uint64_t x, y = 0;
  std::memcpy(&x, a, 8);
  if (Add) std::memcpy(&y, r, 8);
  // The largest total, (2^64 - 1) * (2^16 - 1) + (2^64 - 1) + (2^16 - 1), is 2^80 - 1, so the
  // carry out still fits one digit.
  const Wide t = static_cast<Wide>(x) * w + y + carry;
  const auto low = static_cast<uint64_t>(t);
  std::memcpy(r, &low, 8);
  return static_cast<uint32_t>(t >> 64);
}
#else
template <bool Add>
uint32_t fourDigits(uint16_t *r, const uint16_t *a, uint32_t carry, uint16_t w) {
  for (int k = 0; k < 4; k++) {
    const uint32_t t = static_cast<uint32_t>(a[k]) * w + (Add ? r[k] : 0u) + carry;
    r[k] = static_cast<uint16_t>(t);
    carry = t >> 16;
  }
  return carry;
}
#endif

// Writes exactly `count` digits and returns the carry digit, which the caller must store or
// propagate.
template <bool Add>
uint16_t multiplyWords(uint16_t *r, const uint16_t *a, int count, uint16_t w) {
  uint32_t carry = 0;
  int i = 0;
  for (; i + 4 <= count; i += 4) carry = fourDigits<Add>(r + i, a + i, carry, w);
  for (; i < count; i++) {
    const uint32_t t = static_cast<uint32_t>(a[i]) * w + (Add ? r[i] : 0u) + carry;
    r[i] = static_cast<uint16_t>(t);
    carry = t >> 16;
  }
  return static_cast<uint16_t>(carry);
}

}  // namespace

uint16_t bnlib_mulWords(uint16_t *r, const uint16_t *a, int count, uint16_t w) {
  return multiplyWords<false>(r, a, count, w);
}

uint16_t bnlib_mulAddWords(uint16_t *r, const uint16_t *a, int count, uint16_t w) {
  return multiplyWords<true>(r, a, count, w);
}

// Writes each digit's square into its own pair of digits, without carries between pairs; r needs 2
// * count digits and must not overlap a.
void bnlib_sqrWords(uint16_t *r, const uint16_t *a, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int k = 0; k < 4; k++) {
      uint32_t t = static_cast<uint32_t>(a[i + k]) * a[i + k];
      r[2 * (i + k)] = static_cast<uint16_t>(t);
      r[2 * (i + k) + 1] = static_cast<uint16_t>(t >> 16);
    }
  }
  for (; i < count; i++) {
    uint32_t t = static_cast<uint32_t>(a[i]) * a[i];
    r[2 * i] = static_cast<uint16_t>(t);
    r[2 * i + 1] = static_cast<uint16_t>(t >> 16);
  }
}

uint16_t bnlib_divWord(uint16_t high, uint16_t low, uint16_t divisor) {
  if (divisor == 0) return 0xFFFF;
  // The quotient fits 16 bits only when high < divisor; otherwise its upper part is cut off.
  return static_cast<uint16_t>(((static_cast<uint32_t>(high) << 16) | low) / divisor);
}

// Schoolbook product, one row per digit of b. r must be neither a nor b, because its size and
// digits change while the operands are still being read.
int bnlib_mul(BnNumber *r, const BnNumber *a, const BnNumber *b) {
  if (a->used == 0 || b->used == 0) {
    setZero(r);
    return 1;
  }
  if (!growDigits(r, a->used + b->used)) return 0;
  r->used = a->used + b->used;
  r->negative = a->negative ^ b->negative;
  // The first row overwrites r, so old digits need no clearing. Each row's carry lands one place
  // above the digits written so far.
  r->digits[a->used] = bnlib_mulWords(r->digits, a->digits, a->used, b->digits[0]);
  for (int i = 1; i < b->used; i++) {
    r->digits[i + a->used] = bnlib_mulAddWords(r->digits + i, a->digits, a->used, b->digits[i]);
  }
  strip(r);
  return 1;
}

// Squares with about half the digit products of bnlib_mul. For digits {3, 2} the cross product 6
// doubles to 12 and the squares are 9 and 4, giving {9, 12, 4}. r must not be a, which is still
// read after r is cleared.
int bnlib_sqr(BnNumber *r, const BnNumber *a, BnPool *pool) {
  if (a->used == 0) {
    setZero(r);
    return 1;
  }
  if (pool->next >= BNLIB_POOL_SIZE) return 0;
  // Borrowed without moving pool->next, as nothing called below takes from the pool. r must not be
  // this entry.
  BnNumber *tmp = pool->numbers[pool->next];
  int n = a->used;
  int total = 2 * n;
  if (!growDigits(r, total + 1) || !growDigits(tmp, total + 1)) return 0;
  uint16_t *rd = r->digits;
  const uint16_t *ad = a->digits;
  std::memset(rd, 0, sizeof(uint16_t) * static_cast<size_t>(total + 1));
  // Cross products a[i]*a[j], i < j, each once.
  for (int i = 0; i + 1 < n; i++) {
    // Row i fills digits 2i + 1 to i + n - 1, so its carry goes into digit i + n, which earlier
    // rows have not reached.
    rd[i + n] = bnlib_mulAddWords(rd + 2 * i + 1, ad + i + 1, n - i - 1, ad[i]);
  }
  // Doubled by a one-bit left shift.
  uint16_t carry = 0;
  for (int i = 0; i < total; i++) {
    uint16_t d = rd[i];
    rd[i] = static_cast<uint16_t>((d << 1) | carry);
    carry = static_cast<uint16_t>(d >> 15);
  }
  bnlib_sqrWords(tmp->digits, ad, n);
  uint32_t c = 0;
  for (int i = 0; i < total; i++) {
    uint32_t s = static_cast<uint32_t>(rd[i]) + tmp->digits[i] + c;
    rd[i] = static_cast<uint16_t>(s);
    c = s >> 16;
  }
  r->used = total;
  r->negative = 0;
  strip(r);
  return 1;
}

// Multiplies the magnitude by 2^n and keeps the sign. r may be a, because digits move from the top
// down and each is read before being overwritten.
int bnlib_lshift(BnNumber *r, const BnNumber *a, int n) {
  if (n < 0) return 0;
  if (a->used == 0) {
    setZero(r);
    return 1;
  }
  int w = n / 16, b = n % 16;
  int aused = a->used;
  int neg = a->negative;
  if (!bnlib_expand(r, n + 16 * aused + 16)) return 0;
  const uint16_t *src = a->digits;  // may be r's digits after the expand when r == a
  if (r == a) src = r->digits;
  uint16_t *dst = r->digits;
  if (b == 0) {
    for (int i = aused - 1; i >= 0; i--) dst[i + w] = src[i];
    dst[aused + w] = 0;
  } else {
    // Cleared first, since the loop ORs the bits leaving each digit into the one above.
    dst[aused + w] = 0;
    for (int i = aused - 1; i >= 0; i--) {
      uint16_t d = src[i];
      dst[i + w + 1] = static_cast<uint16_t>(dst[i + w + 1] | (d >> (16 - b)));
      dst[i + w] = static_cast<uint16_t>(d << b);
    }
  }
  for (int i = 0; i < w; i++) dst[i] = 0;
  r->used = aused + w + 1;
  r->negative = neg;
  strip(r);
  return 1;
}

// Divides the magnitude by 2^n, dropping the remainder, so -5 shifted by 1 is -2. Working upward
// lets r be a.
int bnlib_rshift(BnNumber *r, const BnNumber *a, int n) {
  if (n < 0) return 0;
  int w = n / 16, b = n % 16;
  if (w >= a->used) {
    setZero(r);
    return 1;
  }
  int count = a->used - w;
  int neg = a->negative;
  if (!growDigits(r, count)) return 0;
  const uint16_t *src = (r == a) ? r->digits : a->digits;
  uint16_t *dst = r->digits;
  for (int i = 0; i < count; i++) {
    uint32_t lo = src[i + w];
    uint32_t hi = (i + w + 1 < a->used) ? src[i + w + 1] : 0;
    // b = 0 is handled apart because there is nothing to merge from the digit above.
    dst[i] = b ? static_cast<uint16_t>((lo >> b) | (hi << (16 - b))) : static_cast<uint16_t>(lo);
  }
  r->used = count;
  r->negative = neg;
  strip(r);
  return 1;
}

// Long division that truncates toward zero, the remainder taking the sign of num: -7 / 2 gives -3
// and -1. Either result may be null. Dividing by zero fails, and general division needs four free
// pool entries.
int bnlib_div(BnNumber *quotient, BnNumber *remainder, const BnNumber *num, const BnNumber *divisor,
              BnPool *pool) {
  if (divisor->used == 0) return 0;
  if (num->used == 0) {
    if (quotient) setZero(quotient);
    if (remainder) setZero(remainder);
    return 1;
  }
  if (bnlib_compareMagnitude(num, divisor) < 0) {
    // The remainder is copied before the quotient is cleared, so the quotient may share num's
    // record.
    if (remainder && !bnlib_copy(remainder, num)) return 0;
    if (quotient) setZero(quotient);
    return 1;
  }
  PoolTake t(pool, 4);
  if (!t.ok()) return 0;
  BnNumber *v = t[0], *u = t[1], *q = t[2], *prod = t[3];
  int qneg = num->negative ^ divisor->negative;
  int rneg = num->negative;
  // Normalise so the divisor's top digit has its top bit set.
  int s = (16 - bnlib_numBits(divisor) % 16) % 16;
  if (!bnlib_lshift(v, divisor, s) || !bnlib_lshift(u, num, s)) return 0;
  v->negative = u->negative = 0;
  int m = v->used;
  if (!growDigits(u, u->used + 1)) return 0;
  // The first window reaches one digit past the numerator, so that digit must exist and be zero.
  u->digits[u->used] = 0;
  int k = u->used - m;  // quotient digits are 0..k
  if (!growDigits(q, k + 1) || !growDigits(prod, m + 1)) return 0;
  uint16_t *ud = u->digits;
  const uint16_t *vd = v->digits;
  uint32_t d0 = vd[m - 1], d1 = m > 1 ? vd[m - 2] : 0;
  for (int j = k; j >= 0; j--) {
    // The remaining window is below the divisor times 2^16, so t0 never exceeds d0 and the
    // estimate is at most slightly too large.
    uint32_t t0 = ud[j + m], t1 = ud[j + m - 1], t2 = (j + m >= 2) ? ud[j + m - 2] : 0;
    uint32_t top = (t0 << 16) | t1;
    uint32_t qhat = top / d0;
    uint32_t rhat = top % d0;
    if (qhat > 0xFFFF) {
      // Capped to one digit; rhat is recomputed to match, as the correction below depends on it.
      qhat = 0xFFFF;
      rhat = top - qhat * d0;
    }
    // Uses the divisor's second digit to lower the estimate. Once rhat passes 16 bits the test can
    // no longer hold, and the shift would overflow.
    while (rhat <= 0xFFFF && qhat * d1 > ((rhat << 16) | t2)) {
      qhat--;
      rhat += d0;
    }
    // Subtract qhat * v from the window of m + 1 digits.
    prod->digits[m] = bnlib_mulWords(prod->digits, vd, m, static_cast<uint16_t>(qhat));
    uint32_t borrow = 0;
    for (int i = 0; i <= m; i++) {
      uint32_t d = static_cast<uint32_t>(ud[j + i]) - prod->digits[i] - borrow;
      ud[j + i] = static_cast<uint16_t>(d);
      borrow = (d >> 16) & 1;
    }
    if (borrow) {  // the estimate was one too large: add the divisor back
      qhat--;
      uint32_t carry = 0;
      for (int i = 0; i < m; i++) {
        uint32_t sum = static_cast<uint32_t>(ud[j + i]) + vd[i] + carry;
        ud[j + i] = static_cast<uint16_t>(sum);
        carry = sum >> 16;
      }
      // The carry out of this digit is dropped on purpose: it cancels the borrow left by the
      // subtraction.
      ud[j + m] = static_cast<uint16_t>(ud[j + m] + carry);
    }
    q->digits[j] = static_cast<uint16_t>(qhat);
  }
  q->used = k + 1;
  q->negative = 0;
  strip(q);
  if (q->used) q->negative = qneg;
  // What remains in the low m digits is the remainder, still scaled by 2^s.
  u->used = m;
  strip(u);
  if (remainder) {
    if (!bnlib_rshift(remainder, u, s)) return 0;
    remainder->negative = remainder->used ? rneg : 0;
  }
  if (quotient && !bnlib_copy(quotient, q)) return 0;
  return 1;
}

int bnlib_mod(BnNumber *remainder, const BnNumber *num, const BnNumber *divisor, BnPool *pool) {
  return bnlib_div(nullptr, remainder, num, divisor, pool);
}

// Extended Euclid on magnitudes; returns a new number the caller frees, or null when no inverse
// exists or a step fails. The six entries here and four in bnlib_div mean pool->next may be at
// most 2 on entry.
BnNumber *bnlib_modInverse(const BnNumber *a, const BnNumber *n, BnPool *pool) {
  PoolTake t(pool, 6);
  if (!t.ok()) return nullptr;
  BnNumber *X = t[0], *Y = t[1], *A = t[2], *B = t[3], *D = t[4], *M = t[5];
  if (!bnlib_setWord(X, 0) || !bnlib_setWord(Y, 1) || !bnlib_copy(A, a) || !bnlib_copy(B, n)) return nullptr;
  A->negative = B->negative = 0;
  // The coefficients stay non-negative and the sign is kept apart: sign * Y * a equals A modulo n
  // before and after each pass.
  int sign = 1;
  while (B->used != 0) {
    if (!bnlib_div(D, M, A, B, pool)) return nullptr;
    // T = D*X + Y, kept in D's place via M's old storage swap.
    BnNumber *T = A;  // A is free once divided
    if (!bnlib_mul(T, D, X) || !bnlib_add(T, T, Y)) return nullptr;
    // A = B, B = M, Y = X, X = T (rotate the records).
    BnNumber *oldB = B, *oldY = Y;
    // Only pointers move, so the six records are reused without copying; the old Y becomes the
    // next remainder's storage.
    A = oldB;
    B = M;
    M = oldY;
    Y = X;
    X = T;
    sign = -sign;
  }
  BnNumber *result = nullptr;
  // For a = 3, n = 7 the loop ends with A = 1, Y = 2 and sign -1, so Y becomes 7 - 2 = 5, and 3 *
  // 5 = 15 is 1 modulo 7.
  if (sign < 0 && !bnlib_sub(Y, n, Y)) return nullptr;
  // A now holds the greatest common divisor; anything but 1 means there is no inverse.
  if (A->used == 1 && A->digits[0] == 1) {
    result = bnlib_new(pool->numbers[0]->sizeHint);
    if (result && !bnlib_mod(result, Y, n, pool)) {
      bnlib_free(result);
      result = nullptr;
    }
  }
  return result;
}

BnPool *bnlib_poolNew(int16_t sizeHint) {
  auto *pool = static_cast<BnPool *>(BN_ALLOC(sizeof(BnPool)));
  if (!pool) return nullptr;
  pool->next = 0;
  // Every slot is null before any allocation, so bnlib_poolFree can clean up a half-built pool.
  for (int i = 0; i <= BNLIB_POOL_SIZE; i++) pool->numbers[i] = nullptr;
  for (int i = 0; i < BNLIB_POOL_SIZE; i++) {
    pool->numbers[i] = bnlib_new(sizeHint);
    if (!pool->numbers[i]) {
      bnlib_poolFree(pool);
      return nullptr;
    }
  }
  return pool;
}

void bnlib_poolFree(BnPool *pool) {
  if (!pool) return;
  for (int i = 0; i < BNLIB_POOL_SIZE; i++) bnlib_clearFree(pool->numbers[i]);
  BN_FREE(pool);
}

BnMontgomery *bnlib_montNew(int16_t sizeHint) {
  auto *mont = static_cast<BnMontgomery *>(BN_ALLOC(sizeof(BnMontgomery)));
  if (!mont) return nullptr;
  mont->rBits = 0;
  mont->wordInverse = 0;
  mont->rr = bnlib_new(sizeHint);
  mont->modulus = bnlib_new(sizeHint);
  if (!mont->rr || !mont->modulus) {
    bnlib_montFree(mont);
    return nullptr;
  }
  return mont;
}

void bnlib_montFree(BnMontgomery *mont) {
  if (!mont) return;
  bnlib_clearFree(mont->rr);
  bnlib_clearFree(mont->modulus);
  BN_FREE(mont);
}

// Prepares mont for one modulus and must succeed before bnlib_montMul or bnlib_montReduce use it.
// An even modulus fails, because it has no inverse modulo 2^16.
int bnlib_montSet(BnMontgomery *mont, const BnNumber *modulus, BnPool *pool) {
  if (modulus->used == 0 || !(modulus->digits[0] & 1)) return 0;
  if (!bnlib_copy(mont->modulus, modulus)) return 0;
  mont->modulus->negative = 0;
  mont->rBits = 16 * modulus->used;
  // N * wordInverse = -1 mod 2^16, by Newton iteration on the lowest digit.
  uint32_t n0 = modulus->digits[0];
  uint32_t inv = n0;  // correct to 3 bits for odd n0
  // Each step doubles the correct low bits, from 3 to 6, 12 and 24, past the 16 needed. For n0 = 3
  // inv ends at 0xAAAB and the stored negative is 0x5555: 3 * 0x5555 = 0xFFFF.
  for (int i = 0; i < 4; i++) inv = (inv * (2 - n0 * inv)) & 0xFFFF;
  mont->wordInverse = static_cast<uint16_t>((0x10000 - inv) & 0xFFFF);
  PoolTake t(pool, 1);
  if (!t.ok()) return 0;
  BnNumber *one = t[0];
  // Builds R^2 as 1 shifted by twice rBits; the remainder goes to mont->rr.
  if (!bnlib_setWord(one, 1) || !bnlib_lshift(one, one, 2 * mont->rBits)) return 0;
  return bnlib_mod(mont->rr, one, mont->modulus, pool);
}

// Computes t / R modulo N without a long division, for |t| below N * R. r may be t, since the work
// is done on a pool copy.
int bnlib_montReduce(BnNumber *r, const BnNumber *t, BnMontgomery *mont, BnPool *pool) {
  if (t->used == 0) {
    setZero(r);
    return 1;
  }
  PoolTake take(pool, 1);
  if (!take.ok()) return 0;
  BnNumber *work = take[0];
  const BnNumber *N = mont->modulus;
  int n = N->used;
  int width = 2 * n + 1;
  if (t->used > width) width = t->used + 1;
  if (!growDigits(work, width + 1)) return 0;
  std::memcpy(work->digits, t->digits, sizeof(uint16_t) * static_cast<size_t>(t->used));
  // The upper digits must be zero, because pool numbers hold old values and carries are added
  // there.
  std::memset(work->digits + t->used, 0, sizeof(uint16_t) * static_cast<size_t>(width + 1 - t->used));
  int neg = t->negative ^ N->negative;
  uint16_t *w = work->digits;
  for (int i = 0; i < n; i++) {
    // m makes the lowest remaining digit vanish. With N = 3 and t = 5, m is 43689; 5 + 3 * 43689 =
    // 131072 = 2 * 65536, so the shift below leaves 2.
    uint16_t m = static_cast<uint16_t>(w[i] * static_cast<uint32_t>(mont->wordInverse));
    uint32_t carry = bnlib_mulAddWords(w + i, N->digits, n, m);
    for (int k = i + n; carry && k <= width; k++) {
      uint32_t s = static_cast<uint32_t>(w[k]) + carry;
      w[k] = static_cast<uint16_t>(s);
      carry = s >> 16;
    }
  }
  work->used = width + 1;
  work->negative = 0;
  strip(work);
  if (!bnlib_rshift(r, work, mont->rBits)) return 0;
  r->negative = 0;
  // The shifted value is below 2N, so one subtraction brings it into range.
  if (bnlib_compareMagnitude(r, N) >= 0 && !bnlib_sub(r, r, N)) return 0;
  r->negative = r->used ? neg : 0;
  return 1;
}

// Gives a * b / R modulo the modulus. The product is built in scratch, so r may be either operand,
// as the repeated squarings in bnlib_modExp require.
int bnlib_montMul(BnNumber *r, const BnNumber *a, const BnNumber *b, BnMontgomery *mont, BnPool *pool) {
  PoolTake take(pool, 1);
  if (!take.ok()) return 0;
  BnNumber *t = take[0];
  // Squaring is chosen by pointer, so equal values in separate records take the general product.
  int ok = (a == b) ? bnlib_sqr(t, a, pool) : bnlib_mul(t, a, b);
  return ok && bnlib_montReduce(r, t, mont, pool);
}

namespace {

// Owns the Montgomery record and window table, so every early return releases them; unfilled table
// slots are null and skipped.
struct ExpState {
  BnMontgomery *mont = nullptr;
  BnNumber *table[16] = {};
  ~ExpState() {
    bnlib_montFree(mont);
    for (BnNumber *n : table) bnlib_clearFree(n);
  }
};

}  // namespace

// Computes base^exponent modulo an odd modulus, ignoring the exponent's sign. r must not be base
// or exponent, as both are still read after r is first written.
int bnlib_modExp(BnNumber *r, const BnNumber *base, const BnNumber *exponent, const BnNumber *modulus,
                 BnPool *pool) {
  if (modulus->used == 0 || !(modulus->digits[0] & 1)) return 0;
  // The Montgomery work area takes twice the modulus digits plus one: keep it in 16-bit counts.
  if (modulus->used > BNLIB_MAX_MODULUS_DIGITS) return 0;
  PoolTake take(pool, 2);
  if (!take.ok()) return 0;
  BnNumber *d = take[0], *b = take[1];
  int bits = bnlib_numBits(exponent);
  if (bits == 0) return bnlib_setWord(r, 1);
  ExpState st;
  int16_t hint = pool->numbers[0]->sizeHint;
  st.mont = bnlib_montNew(hint);
  if (!st.mont || !bnlib_montSet(st.mont, modulus, pool)) return 0;
  const BnNumber *bb = base;
  if (bnlib_compareMagnitude(base, modulus) >= 0 || base->negative) {
    if (!bnlib_mod(b, base, modulus, pool)) return 0;
    // bnlib_mod keeps the sign of base, so a negative remainder is lifted into range: -1 modulo 7
    // becomes 6.
    if (b->negative && !bnlib_add(b, b, st.mont->modulus)) return 0;
    bb = b;
  }
  BnMontgomery *mont = st.mont;
  // Short exponents, up to 65537 with its 17 bits, use plain square-and-multiply and need no
  // table.
  if (bits <= 17) {
    if (!bnlib_montMul(d, bb, mont->rr, mont, pool)) return 0;
    if (bits == 1) return bnlib_copy(r, bb) != nullptr;
    // Accounts for the top bit and the first squaring together; each loop pass then multiplies if
    // its bit is set and squares for the next.
    if (!bnlib_montMul(r, d, d, mont, pool)) return 0;
    for (int j = bits - 2; j >= 1; j--) {
      if (bnlib_isBitSet(exponent, j) && !bnlib_montMul(r, r, d, mont, pool)) return 0;
      if (!bnlib_montMul(r, r, r, mont, pool)) return 0;
    }
    // Multiplying by the plain base, not its Montgomery form, applies the last bit and leaves
    // Montgomery form in one step.
    if (bnlib_isBitSet(exponent, 0)) return bnlib_montMul(r, r, bb, mont, pool);
    return bnlib_montReduce(r, r, mont, pool);
  }
  // Longer exponents repay a wider window: 3, 4 or 5 bits need 4, 8 or 16 table entries.
  int w = bits < 128 ? 3 : bits < 256 ? 4 : 5;
  int entries = 1 << (w - 1);
  for (int i = 0; i < entries; i++) {
    st.table[i] = bnlib_new(hint);
    if (!st.table[i]) return 0;
  }
  if (!bnlib_montMul(st.table[0], bb, mont->rr, mont, pool)) return 0;
  if (!bnlib_montMul(d, st.table[0], st.table[0], mont, pool)) return 0;
  for (int i = 1; i < entries; i++) {
    // Entry i holds base^(2i + 1) in Montgomery form, each being the previous one times base^2.
    // Even powers are not needed because windows end on a set bit.
    if (!bnlib_montMul(st.table[i], st.table[i - 1], d, mont, pool)) return 0;
  }
  // Starts r at 1 in Montgomery form, which is R modulo the modulus.
  if (!bnlib_montMul(r, bnlib_one(), mont->rr, mont, pool)) return 0;
  bool start = true;
  int top = bits - 1;
  while (top >= 0) {
    if (!bnlib_isBitSet(exponent, top)) {
      // Until the first window is applied r stands for 1, so squaring it would be wasted work.
      if (!start && !bnlib_montMul(r, r, r, mont, pool)) return 0;
      top--;
      continue;
    }
    int value = 1, end = 0;
    for (int i = 1; i < w && top - i >= 0; i++) {
      if (bnlib_isBitSet(exponent, top - i)) {
        // The window extends only to its last set bit. For bits 1011 and w = 3, the first window
        // is 101, so value is 5, end is 2, and the final 1 starts a new window.
        value = (value << (i - end)) | 1;
        end = i;
      }
    }
    if (!start) {
      // One squaring for each of the window's end + 1 bits makes room for its value.
      for (int i = 0; i <= end; i++) {
        if (!bnlib_montMul(r, r, r, mont, pool)) return 0;
      }
    }
    // value is odd and below 2^w, so value / 2 stays inside the table; 5 picks entry 2, base^5.
    if (!bnlib_montMul(r, r, st.table[value / 2], mont, pool)) return 0;
    top -= end + 1;
    start = false;
  }
  return bnlib_montReduce(r, r, mont, pool);
}
