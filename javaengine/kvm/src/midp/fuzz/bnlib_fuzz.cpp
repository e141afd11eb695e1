// The big-number library over any bytes (the values a peer's certificate brings): byte round
// trips, division, inverses and exponentiation with small odd moduli, each checked against a
// plain reference written here (base-256 schoolbook arithmetic and 64-bit modular steps).
#include "bnlib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// A size of 0 becomes 1 because malloc(0) may return null, which would look like a failed
// allocation.
extern "C" void *McMem_malloc(size_t size, const char *, int) { return std::malloc(size ? size : 1); }
extern "C" void *McMem_calloc(size_t count, size_t size, const char *, int) { return std::calloc(count ? count : 1, size ? size : 1); }
extern "C" void *McMem_realloc(void *block, size_t size, const char *, int) { return std::realloc(block, size ? size : 1); }
extern "C" void McMem_free(void *block, const char *, int) { std::free(block); }

namespace {

using Bytes = std::vector<uint8_t>;  // big-endian, no leading zeros

// Equal values get equal Bytes, so == compares numbers: 00 00 01 02 becomes 01 02, and zero
// becomes the empty vector.
Bytes strip(const uint8_t *p, size_t n) {
  while (n > 0 && *p == 0) ++p, --n;
  return Bytes(p, p + n);
}

Bytes toBytes(const BnNumber *n) {
  // Bits rounded up to bytes plus one spare, so zero still gets a buffer: 9 bits give 3 bytes.
  Bytes out(static_cast<size_t>(bnlib_numBits(n) + 7) / 8 + 1);
  const int count = bnlib_toBytes(n, out.data());
  if (count < 0 || static_cast<size_t>(count) > out.size()) std::abort();
  out.resize(static_cast<size_t>(count));
  return strip(out.data(), out.size());
}

// Schoolbook product of two magnitudes.
Bytes mul(const Bytes &a, const Bytes &b) {
  if (a.empty() || b.empty()) return {};
  std::vector<uint32_t> acc(a.size() + b.size(), 0);
  // Index 0 is left for the final carry. A column sums at most 510 products here (the longest B),
  // about 33 million, so 32 bits hold it.
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += uint32_t{a[i]} * b[j];
  Bytes out(acc.size());
  uint64_t carry = 0;
  // Carries run from the last, least significant column upwards: FF * FF puts 65025 in column 1,
  // which leaves 01 and carries FE into column 0.
  for (size_t k = acc.size(); k-- > 0;) {
    const uint64_t v = acc[k] + carry;
    out[k] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  return strip(out.data(), out.size());
}

Bytes add(const Bytes &a, const Bytes &b) {
  Bytes out(std::max(a.size(), b.size()) + 1);
  unsigned carry = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    // k counts from the least significant end; the shorter number reads as zero beyond its top
    // byte.
    const unsigned x = k < a.size() ? a[a.size() - 1 - k] : 0, y = k < b.size() ? b[b.size() - 1 - k] : 0;
    const unsigned v = x + y + carry;
    out[out.size() - 1 - k] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  return strip(out.data(), out.size());
}

// A shorter number is smaller only because neither side has leading zeros.
bool less(const Bytes &a, const Bytes &b) { return a.size() != b.size() ? a.size() < b.size() : a < b; }

uint64_t modSmall(const Bytes &a, uint64_t m) {
  uint64_t r = 0;
  // Horner's rule: 01 02 mod 7 goes 1, then 258 mod 7 = 6. With m below 2^31 the step stays far
  // below 64 bits.
  for (uint8_t v : a) r = (r * 256 + v) % m;
  return r;
}

uint64_t gcd(uint64_t a, uint64_t b) {
  while (b) {
    const uint64_t t = a % b;
    a = b, b = t;
  }
  return a;
}

// Owns its number until the end of the scope; a copy would free it twice.
struct Number {
  BnNumber *n;
  explicit Number(const Bytes &b) : n(bnlib_fromBytes(b.data(), static_cast<int>(b.size()), nullptr)) {}
  explicit Number(int16_t hint) : n(bnlib_new(hint)) {}
  ~Number() { bnlib_clearFree(n); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 1200) return 0;
  // Two lengths, then A, B and the small modulus's bytes.
  const size_t la = std::min<size_t>(data[0] * 4u, size - 2), lb = std::min<size_t>(data[1] * 2u, size - 2 - la);
  // Each length is cut to what is left: 20 bytes starting 3, 2 give A 12 bytes, B 4 and the
  // modulus 2.
  const uint8_t *pa = data + 2, *pb = pa + la, *pm = pb + lb;
  const size_t lm = std::min<size_t>(size - 2 - la - lb, 4);
  const Bytes A = strip(pa, la), B = strip(pb, lb);

  BnPool *pool = bnlib_poolNew(64);
  if (!pool) return 0;
  // The library gets the slices with their leading zeros, while A and B are stripped.
  Number a(Bytes(pa, pa + la)), b(Bytes(pb, pb + lb));
  if (!a.n || !b.n) std::abort();  // at most 1,020 bytes: always taken
  if (toBytes(a.n) != A || toBytes(b.n) != B) std::abort();

  // Division: A = q B + r with r < B.
  {
    Number q(int16_t{64}), r(int16_t{64});
    const int ok = bnlib_div(q.n, r.n, a.n, b.n, pool);
    // A zero divisor must be refused.
    if (B.empty()) {
      if (ok) std::abort();
    } else {
      if (!ok) std::abort();
      const Bytes Q = toBytes(q.n), R = toBytes(r.n);
      if (!less(R, B) || add(mul(Q, B), R) != A) std::abort();
    }
    // Whether the division succeeded or was refused, the pool must be back at its start.
    if (pool->next != 0) std::abort();
  }

  // A small odd modulus of up to 31 bits.
  uint64_t m = 0;
  for (size_t k = 0; k < lm; ++k) m = m << 8 | pm[k];
  // Setting the two low bits makes m odd and at least 3, even with no bytes left; below 2^31,
  // products of two residues fit 64 bits.
  m = (m & 0x7fffffffu) | 3;
  const Bytes M = strip(Bytes{uint8_t(m >> 24), uint8_t(m >> 16), uint8_t(m >> 8), uint8_t(m)}.data(), 4);
  Number mod(M);
  const uint64_t am = modSmall(A, m);
  {
    BnNumber *inv = bnlib_modInverse(a.n, mod.n, pool);
    if (inv) {
      const uint64_t i = modSmall(toBytes(inv), m);
      if (am * i % m != 1 % m) std::abort();
      bnlib_clearFree(inv);
    } else if (gcd(am, m) == 1) {
      std::abort();
    }
    if (pool->next != 0) std::abort();
  }
  {
    // A^B mod m with the exponent cut to 64 bytes.
    const Bytes E(B.begin(), B.begin() + static_cast<long>(std::min<size_t>(B.size(), 64)));
    Number e(E), r(int16_t{8});
    if (!bnlib_modExp(r.n, a.n, e.n, mod.n, pool)) std::abort();
    // Square and multiply from the top bit: exponent 5 (101) gives a, a^2, then a^4 * a. An empty
    // exponent expects 1.
    uint64_t want = 1 % m;
    for (uint8_t byte : E)
      for (int bit = 7; bit >= 0; --bit) {
        want = want * want % m;
        if (byte >> bit & 1) want = want * am % m;
      }
    // The result must be fully reduced as well as congruent.
    if (modSmall(toBytes(r.n), m) != want || !less(toBytes(r.n), M)) std::abort();
    if (pool->next != 0) std::abort();
  }
  bnlib_poolFree(pool);
  return 0;
}
