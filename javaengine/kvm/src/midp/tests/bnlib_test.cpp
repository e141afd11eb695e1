// The big-number library against OpenSSL's BIGNUM on seeded random operands.
#include "bnlib.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Ties a library number to a unique_ptr, so a test that stops early at a failed ASSERT still frees
// its operands. The deleters for the pool and for OpenSSL's BIGNUM do the same with their own free
// functions; the three must not be swapped.
struct BnDel {
  void operator()(BnNumber *n) const { bnlib_free(n); }
};
using Num = std::unique_ptr<BnNumber, BnDel>;
struct PoolDel {
  void operator()(BnPool *p) const { bnlib_poolFree(p); }
};
struct SslDel {
  void operator()(BIGNUM *n) const { BN_free(n); }
};
using Ssl = std::unique_ptr<BIGNUM, SslDel>;

// Returns null when bnlib_fromBytes refuses the input. The sign is set only on a non-zero value,
// so a zero operand stays unsigned, as BN_set_negative keeps it on the OpenSSL side.
Num make(const Bytes &b, bool negative = false) {
  Num n(bnlib_fromBytes(b.data(), static_cast<int>(b.size()), nullptr));
  if (n && n->used) n->negative = negative;
  return n;
}

Ssl ssl(const Bytes &b, bool negative = false) {
  Ssl n(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
  BN_set_negative(n.get(), negative);
  return n;
}

// Sign and magnitude of a number as "-hex".
std::string show(const BnNumber *n) {
  // A digit holds 16 bits, hence two bytes each; the extra byte keeps the buffer non-empty when
  // the number is zero and used is 0.
  Bytes out(static_cast<size_t>(n->used) * 2 + 1);
  int len = bnlib_toBytes(n, out.data());
  // The hex text is made by OpenSSL for both overloads, so a string comparison can differ only in
  // value or sign, not in letter case or padding.
  Ssl s(BN_bin2bn(out.data(), len, nullptr));
  BN_set_negative(s.get(), n->negative);
  char *hex = BN_bn2hex(s.get());
  std::string text(hex);
  OPENSSL_free(hex);
  return text;
}

std::string show(const BIGNUM *n) {
  char *hex = BN_bn2hex(n);
  // The text is copied before the release because BN_bn2hex allocates the buffer and hands it to
  // the caller.
  std::string text(hex);
  OPENSSL_free(hex);
  return text;
}

// Operands: sizes 1-300 digits, some with leading zero bytes, some with the top bit set, odd lengths.
Bytes randomBytes(std::mt19937 &rng, int maxBytes = 600) {
  size_t len = std::uniform_int_distribution<size_t>(1, static_cast<size_t>(maxBytes))(rng);
  Bytes b(len);
  for (auto &c : b) c = static_cast<uint8_t>(rng());
  // One draw in four clears the first two bytes and one in four sets the top bit. A one-byte
  // operand that lands in case 0 becomes zero, so callers must expect zero operands.
  switch (rng() % 4) {
    case 0: b[0] = 0; if (len > 1) b[1] = 0; break;
    case 1: b[0] |= 0x80; break;
    default: break;
  }
  return b;
}

class Bnlib : public ::testing::Test {
 protected:
  void SetUp() override { pool_.reset(bnlib_poolNew(600)); ASSERT_TRUE(pool_); ctx_ = BN_CTX_new(); }
  void TearDown() override { BN_CTX_free(ctx_); }
  std::unique_ptr<BnPool, PoolDel> pool_;
  BN_CTX *ctx_ = nullptr;
  // Each test gets a new fixture and so restarts the same sequence: operands don't depend on which
  // tests ran before. Adding or removing a draw inside a test changes the operands that follow it
  // there.
  std::mt19937 rng_{20270101};
};

TEST_F(Bnlib, BytesRoundTripMinimalAndUnsigned) {
  struct Case { Bytes in; Bytes out; int used; };
  const Case cases[] = {
      {{}, {}, 0},
      {{0, 0, 0}, {}, 0},
      {{0, 0, 1, 2}, {1, 2}, 1},
      {{0xAB, 0xCD, 0xEF}, {0xAB, 0xCD, 0xEF}, 2},  // odd length: 0xAB alone on top
      {{0xFF, 0xFF}, {0xFF, 0xFF}, 1},               // top bit set, no extra zero byte
  };
  for (const auto &c : cases) {
    Num n = make(c.in);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->used, c.used);
    // Two spare bytes keep the buffer non-empty for the empty case; the resize then cuts it to the
    // length written, so leading zero bytes would show up as a mismatch.
    Bytes out(c.in.size() + 2);
    out.resize(static_cast<size_t>(bnlib_toBytes(n.get(), out.data())));
    EXPECT_EQ(out, c.out);
  }
  Num odd = make({0xAB, 0xCD, 0xEF});
  // Digits are stored lowest first: 0xABCDEF splits into 0xCDEF at index 0 and 0xAB at index 1.
  EXPECT_EQ(odd->digits[1], 0xAB);
  EXPECT_EQ(odd->digits[0], 0xCDEF);
  for (int i = 0; i < 200; i++) {
    Bytes b = randomBytes(rng_);
    Num n = make(b);
    Ssl s = ssl(b);
    Bytes mine(b.size()), theirs(b.size());
    mine.resize(static_cast<size_t>(bnlib_toBytes(n.get(), mine.data())));
    theirs.resize(static_cast<size_t>(BN_bn2bin(s.get(), theirs.data())));
    ASSERT_EQ(mine, theirs);
    EXPECT_EQ(bnlib_numBits(n.get()), BN_num_bits(s.get()));
  }
  // The limit is inclusive: BNLIB_MAX_BYTES bytes are accepted, one more gives null.
  Bytes tooLong(BNLIB_MAX_BYTES + 1, 1);
  EXPECT_EQ(make(tooLong), nullptr);
  EXPECT_NE(make(Bytes(BNLIB_MAX_BYTES, 1)), nullptr);
}

TEST_F(Bnlib, CompareMagnitudeGivesTheDigitCountDifference) {
  // Five bytes starting with 1 fill three digits and 7 fills one, so the result is 3 - 1 = 2, not
  // just a sign.
  Num three = make({1, 0, 0, 0, 0}), one = make({7});
  EXPECT_EQ(bnlib_compareMagnitude(three.get(), one.get()), 2);
  EXPECT_EQ(bnlib_compareMagnitude(one.get(), three.get()), -2);
}

TEST_F(Bnlib, ArithmeticMatchesOpenSsl) {
  for (int i = 0; i < 300; i++) {
    Bytes ab = randomBytes(rng_), bb = randomBytes(rng_);
    bool an = rng_() & 1, bn = rng_() & 1;
    // The same r receives one result after another, so each operation has to replace the digits,
    // length and sign left by the one before.
    Num a = make(ab, an), b = make(bb, bn), r(bnlib_new(8)), q(bnlib_new(8));
    Ssl sa = ssl(ab, an), sb = ssl(bb, bn), sr(BN_new()), sq(BN_new());
    ASSERT_TRUE(bnlib_add(r.get(), a.get(), b.get()));
    BN_add(sr.get(), sa.get(), sb.get());
    ASSERT_EQ(show(r.get()), show(sr.get())) << "add " << i;
    ASSERT_TRUE(bnlib_sub(r.get(), a.get(), b.get()));
    BN_sub(sr.get(), sa.get(), sb.get());
    ASSERT_EQ(show(r.get()), show(sr.get())) << "sub " << i;
    ASSERT_TRUE(bnlib_mul(r.get(), a.get(), b.get()));
    BN_mul(sr.get(), sa.get(), sb.get(), ctx_);
    ASSERT_EQ(show(r.get()), show(sr.get())) << "mul " << i;
    ASSERT_TRUE(bnlib_sqr(r.get(), a.get(), pool_.get()));
    BN_sqr(sr.get(), sa.get(), ctx_);
    ASSERT_EQ(show(r.get()), show(sr.get())) << "sqr " << i;
    // Shifts run from 0 to 99, covering no shift, whole digits such as 32, and mixtures such as
    // 99, which is six digits and three bits.
    int shift = static_cast<int>(rng_() % 100);
    ASSERT_TRUE(bnlib_lshift(r.get(), a.get(), shift));
    BN_lshift(sr.get(), sa.get(), shift);
    ASSERT_EQ(show(r.get()), show(sr.get())) << "lshift " << i;
    ASSERT_TRUE(bnlib_rshift(r.get(), a.get(), shift));
    BN_rshift(sr.get(), sa.get(), shift);
    ASSERT_EQ(show(r.get()), show(sr.get())) << "rshift " << i;
    // Both a and sa are changed here, and the division below uses the shifted values. Shifting
    // only one of them would make the quotients disagree.
    ASSERT_TRUE(bnlib_lshift(a.get(), a.get(), shift));  // in place
    BN_lshift(sa.get(), sa.get(), shift);
    ASSERT_EQ(show(a.get()), show(sa.get())) << "lshift in place " << i;
    // Division with the numerator's sign on the remainder, as BN_div.
    if (b->used == 0) continue;
    ASSERT_TRUE(bnlib_div(q.get(), r.get(), a.get(), b.get(), pool_.get()));
    BN_div(sq.get(), sr.get(), sa.get(), sb.get(), ctx_);
    ASSERT_EQ(show(q.get()), show(sq.get())) << "quotient " << i;
    ASSERT_EQ(show(r.get()), show(sr.get())) << "remainder " << i;
    // next back at 0 means that every temporary taken from the pool was returned.
    EXPECT_EQ(pool_->next, 0);
  }
}

TEST_F(Bnlib, DivisionWhereTheFirstEstimateIsTooLarge) {
  // Divisor 0x8000_FFFF...: top digits make the two-digit estimate overshoot; numerators around
  // multiples of it with the window's top digit equal to the divisor's.
  const Bytes divisors[] = {{0x80, 0x00, 0xFF, 0xFF}, {0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                            {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01}, {0x80, 0x00, 0x00, 0x00, 0x00, 0x01}};
  // With 0x8000FFFF, the first numerator's top digits give 0x7FFF8000 / 0x8000 = 0xFFFF, while the
  // true quotient digit is 0xFFFD, so the estimate must come down by two.
  const Bytes numerators[] = {{0x7F, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00},
                              {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                              {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03},
                              {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  for (const auto &db : divisors) {
    for (const auto &nb : numerators) {
      // Only the numerator changes sign; the divisor stays positive.
      for (bool neg : {false, true}) {
        Num n = make(nb, neg), d = make(db), q(bnlib_new(8)), r(bnlib_new(8));
        Ssl sn = ssl(nb, neg), sd = ssl(db), sq(BN_new()), sr(BN_new());
        ASSERT_TRUE(bnlib_div(q.get(), r.get(), n.get(), d.get(), pool_.get()));
        BN_div(sq.get(), sr.get(), sn.get(), sd.get(), ctx_);
        EXPECT_EQ(show(q.get()), show(sq.get()));
        EXPECT_EQ(show(r.get()), show(sr.get()));
      }
    }
  }
  // Division by zero is reported through the return value 0.
  Num n = make({5}), zero(bnlib_new(2)), r(bnlib_new(2));
  EXPECT_EQ(bnlib_div(nullptr, r.get(), n.get(), zero.get(), pool_.get()), 0);
}

TEST_F(Bnlib, ModInverseMatchesOpenSsl) {
  // Counts the pairs that have an inverse. Without the final check, the loop could pass by
  // comparing nothing but nulls.
  int found = 0;
  for (int i = 0; i < 100; i++) {
    Bytes ab = randomBytes(rng_, 100), nb = randomBytes(rng_, 100);
    Num a = make(ab), n = make(nb);
    Ssl sa = ssl(ab), sn = ssl(nb);
    // Moduli 0 and 1 are skipped before the reduction, since reducing by zero is undefined.
    if (BN_is_zero(sn.get()) || BN_is_one(sn.get())) continue;
    BN_mod(sa.get(), sa.get(), sn.get(), ctx_);
    bnlib_mod(a.get(), a.get(), n.get(), pool_.get());
    Ssl inv(BN_mod_inverse(nullptr, sa.get(), sn.get(), ctx_));
    Num mine(bnlib_modInverse(a.get(), n.get(), pool_.get()));
    ASSERT_EQ(mine != nullptr, inv != nullptr) << i;
    if (inv) {
      EXPECT_EQ(show(mine.get()), show(inv.get()));
      found++;
    }
  }
  EXPECT_GT(found, 10);
  // 4 and 8 share the factor 4, so no inverse exists and null is expected; the Num wrapper would
  // free a number returned by mistake.
  Num four = make({4}), eight = make({8});
  EXPECT_EQ(Num(bnlib_modInverse(four.get(), eight.get(), pool_.get())), nullptr);
}

TEST_F(Bnlib, ModExpMatchesOpenSslForEachExponentShape) {
  // Builds a random number of exactly the given bit length. For 100 bits it takes 13 bytes, keeps
  // the low 4 bits of the first and sets bit 3, so that byte lies between 0x08 and 0x0F.
  auto bitsExp = [&](int bits) {
    Bytes e(static_cast<size_t>((bits + 7) / 8));
    for (auto &c : e) c = static_cast<uint8_t>(rng_());
    int topBits = bits % 8 ? bits % 8 : 8;
    e[0] = static_cast<uint8_t>((e[0] & ((1 << topBits) - 1)) | (1 << (topBits - 1)));
    return e;
  };
  // The empty exponent is zero, for which the result is 1; {1, 0, 1} is 65537.
  std::vector<Bytes> exps = {{}, {1}, {2}, {3}, {1, 0, 1}, {0x01, 0x80, 0x01}};
  for (int bits : {100, 128, 200, 256, 1024, 2048}) exps.push_back(bitsExp(bits));
  for (int modBytes : {1, 5, 64, 128, 256}) {
    for (const auto &eb : exps) {
      Bytes mb = bitsExp(modBytes * 8);
      // The modulus must be odd, because bnlib_modExp refuses even ones.
      mb.back() |= 1;
      // A base may be up to four bytes longer than the modulus, so unreduced bases are covered
      // too.
      Bytes bb = randomBytes(rng_, modBytes + 4);
      Num m = make(mb), e = make(eb), b = make(bb), r(bnlib_new(8));
      Ssl sm = ssl(mb), se = ssl(eb), sb = ssl(bb), sr(BN_new());
      ASSERT_TRUE(bnlib_modExp(r.get(), b.get(), e.get(), m.get(), pool_.get()));
      BN_mod_exp(sr.get(), sb.get(), se.get(), sm.get(), ctx_);
      ASSERT_EQ(show(r.get()), show(sr.get())) << modBytes << " bytes, exponent bits " << BN_num_bits(se.get());
      EXPECT_EQ(pool_->next, 0);
    }
  }
}

TEST_F(Bnlib, ModExpEdgeCases) {
  Num m = make({0xC3, 0x51, 0x07}), e = make({1, 0, 1}), r(bnlib_new(8));
  Num two_m(bnlib_new(8));
  ASSERT_TRUE(bnlib_add(two_m.get(), m.get(), m.get()));
  Num zero(bnlib_new(2));
  // m, 2m and 0 are all multiples of the modulus, so each power is zero, which means no used
  // digits.
  for (const BnNumber *base : {m.get(), two_m.get(), zero.get()}) {
    ASSERT_TRUE(bnlib_modExp(r.get(), base, e.get(), m.get(), pool_.get()));
    EXPECT_EQ(r->used, 0);
  }
  Num three = make({3});
  // The exponent 65537 is odd and 2 is -1 modulo 3, so each result equals b % 3: 200 leaves 2, and
  // its power is 2 again.
  for (uint8_t b : {0, 1, 2, 3, 4, 200}) {
    Num base = make({b});
    ASSERT_TRUE(bnlib_modExp(r.get(), base.get(), e.get(), three.get(), pool_.get()));
    EXPECT_EQ(r->used ? r->digits[0] : 0u, static_cast<unsigned>(b % 3 == 0 ? 0 : (b % 3 == 1 ? 1 : 2)));
  }
  Num even = make({0x10, 0x00}), base = make({5});
  EXPECT_EQ(bnlib_modExp(r.get(), base.get(), e.get(), even.get(), pool_.get()), 0);
  EXPECT_EQ(bnlib_modExp(r.get(), base.get(), e.get(), zero.get(), pool_.get()), 0);
  // Moduli above 1,023 digits are refused instead of overflowing the 16-bit counts.
  Bytes big(2100, 0xFF);
  // 2100 bytes make 1050 digits, above the limit.
  Num bigM = make(big);
  std::unique_ptr<BnPool, PoolDel> bigPool(bnlib_poolNew(2100));
  EXPECT_EQ(bnlib_modExp(r.get(), base.get(), e.get(), bigM.get(), bigPool.get()), 0);
  // The refused calls on the fixture's pool must also leave nothing taken from it.
  EXPECT_EQ(pool_->next, 0);
}

}  // namespace
