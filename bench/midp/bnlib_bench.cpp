// RSA arithmetic and SHA-1 of the SSL natives beside OpenSSL in the same process:
//   bnlib_modExp on 1024- and 2048-bit moduli with exponent 65537 (a public-key operation)
//   and with a full-size exponent (a private-key one, reported only), against BN_mod_exp on
//   the same operands; SHA-1 of 1 MiB through the native core against EVP_Digest.
// Operands come from a seeded generator. Prints the median times and the ratios (goals:
// public exponent <= 10x OpenSSL, SHA-1 <= 4x).
#include "bench_smoke.h"
#include "bnlib.h"
#include "ssl_cores.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns 0 as soon as one call fails, which the caller reads as a failed case. With 25 runs the
// median is element 12 of the sorted times, with 5 runs element 2.
double medianMs(const std::function<bool()> &call, int reps) {
  std::vector<double> times;
  for (int r = 0; r < benchCount(reps); ++r) {
    const auto start = std::chrono::steady_clock::now();
    if (!call()) return 0;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Keeps the low 8 bits of each draw. The generator is shared, so the bytes depend on every draw
// made before.
Bytes randomBytes(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (auto &v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Big-endian byte strings, most significant byte first, the form both libraries are given.
struct Operands {
  Bytes base, exponent, modulus;
};

Operands operands(std::mt19937 &rng, int bits, bool fullExponent) {
  Operands o;
  o.modulus = randomBytes(rng, static_cast<size_t>(bits / 8));
  // The top bit gives the modulus its full length: 1024 bits are 128 bytes with the first at least
  // 0x80. The low bit makes it odd, as an RSA modulus is.
  o.modulus[0] |= 0x80;
  o.modulus.back() |= 1;
  o.base = randomBytes(rng, o.modulus.size());
  // With its top bit clear the base is below the modulus, whose top bit is set, so neither library
  // has to reduce it first.
  o.base[0] &= 0x7f;
  // The short form is 65537 as bytes: 1 * 65536 + 0 * 256 + 1.
  o.exponent = fullExponent ? randomBytes(rng, o.modulus.size()) : Bytes{0x01, 0x00, 0x01};
  return o;
}

// Making the pool, converting the operands and freeing them are all inside the timed call. The
// pool and the result are sized in bytes of the modulus.
bool ours(const Operands &o, Bytes *out) {
  BnPool *pool = bnlib_poolNew(static_cast<int16_t>(o.modulus.size()));
  BnNumber *b = bnlib_fromBytes(o.base.data(), static_cast<int>(o.base.size()), nullptr);
  BnNumber *e = bnlib_fromBytes(o.exponent.data(), static_cast<int>(o.exponent.size()), nullptr);
  BnNumber *m = bnlib_fromBytes(o.modulus.data(), static_cast<int>(o.modulus.size()), nullptr);
  BnNumber *r = bnlib_new(static_cast<int16_t>(o.modulus.size()));
  // The chain stops at the first null, so the exponentiation runs only with every object in place.
  bool ok = pool && b && e && m && r && bnlib_modExp(r, b, e, m, pool);
  if (ok) {
    out->assign(o.modulus.size() + 1, 0);
    // Cut to the length bnlib_toBytes reports, since the caller compares whole vectors and a
    // different length counts as a different result.
    out->resize(static_cast<size_t>(bnlib_toBytes(r, out->data())));
  }
  bnlib_clearFree(b), bnlib_clearFree(e), bnlib_clearFree(m), bnlib_clearFree(r);
  if (pool) bnlib_poolFree(pool);
  return ok;
}

// Converts and frees its numbers inside the timed call too, but the context comes from the caller
// and is reused. The output has BN_num_bytes bytes, so no leading zeros.
bool openssl(const Operands &o, BN_CTX *ctx, Bytes *out) {
  BIGNUM *b = BN_bin2bn(o.base.data(), static_cast<int>(o.base.size()), nullptr);
  BIGNUM *e = BN_bin2bn(o.exponent.data(), static_cast<int>(o.exponent.size()), nullptr);
  BIGNUM *m = BN_bin2bn(o.modulus.data(), static_cast<int>(o.modulus.size()), nullptr);
  BIGNUM *r = BN_new();
  const bool ok = BN_mod_exp(r, b, e, m, ctx) == 1;
  out->assign(static_cast<size_t>(BN_num_bytes(r)), 0);
  BN_bn2bin(r, out->data());
  BN_free(b), BN_free(e), BN_free(m), BN_free(r);
  return ok;
}

}  // namespace

int main() {
  // A fixed seed repeats the operands on each run; adding or reordering cases changes the later
  // operands and the SHA-1 message.
  std::mt19937 rng(2048);
  BN_CTX *ctx = BN_CTX_new();
  std::string ratios = "bnlib ratios:";
  bool ok = true;
  struct Case {
    int bits;
    bool full;
  } cases[] = {{1024, false}, {2048, false}, {1024, true}, {2048, true}};
  for (const Case &c : cases) {
    const Operands o = operands(rng, benchSize(c.bits, 512), c.full);
    Bytes mine, theirs;
    // 65537 has 17 bits, while a full-size exponent has about as many as the modulus and takes far
    // more squarings, hence fewer runs.
    const int reps = c.full ? 5 : 25;
    const double a = medianMs([&] { return ours(o, &mine); }, reps);
    const double b = medianMs([&] { return openssl(o, ctx, &theirs); }, reps);
    const bool same = mine == theirs;
    std::printf("modExp %4d bits, %-9s exponent: bnlib %8.3f ms  OpenSSL %8.3f ms%s\n", c.bits,
                c.full ? "full-size" : "65537", a, b, same ? "" : "  RESULTS DIFFER");
    // The time check matters beside the comparison: if both sides failed at once, two empty
    // results would compare equal.
    if (a <= 0 || b <= 0 || !same) {
      ok = false;
      continue;
    }
    char part[64];
    // Example: 2.0 ms against 0.4 ms for the 1024-bit short exponent adds " modexp1024pub 5.0x".
    std::snprintf(part, sizeof part, " modexp%d%s %.1fx", c.bits, c.full ? "full" : "pub", a / b);
    ratios += part;
  }
  BN_CTX_free(ctx);

  const Bytes message = randomBytes(rng, benchSize<size_t>(1 << 20, 4096));
  uint8_t mine[20], theirs[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  const double a = medianMs([&] {
    SslMd5State s;
    ssl_sha1Init(&s);
    ssl_sha1Update(&s, message.data(), message.size());
    ssl_sha1Final(&s, mine);
    // The core calls give no status here; the digest comparison below decides whether they worked.
    return true;
  }, 15);
  const double b = medianMs([&] { return EVP_Digest(message.data(), message.size(), theirs, &len, EVP_sha1(), nullptr) == 1; }, 15);
  // A SHA-1 digest is 20 bytes; the OpenSSL buffer is larger, so only those are compared.
  const bool same = len == 20 && std::memcmp(mine, theirs, 20) == 0;
  std::printf("SHA-1 of %zu bytes: core %8.3f ms  OpenSSL %8.3f ms%s\n", message.size(), a, b, same ? "" : "  RESULTS DIFFER");
  if (a <= 0 || b <= 0 || !same) ok = false;
  else {
    char part[64];
    std::snprintf(part, sizeof part, " sha1 %.1fx", a / b);
    ratios += part;
  }
  // One failed case suppresses the ratio line and sets the exit status. The goals are only
  // printed: exceeding them still returns 0.
  if (!ok) {
    std::printf("a case failed\n");
    return 1;
  }
  std::printf("%s (goals: modexp pub <= 10x, sha1 <= 4x; full-size exponent reported)\n", ratios.c_str());
  return 0;
}
