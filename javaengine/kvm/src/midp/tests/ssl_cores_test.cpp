// The digest and ARC4 cores against OpenSSL and the published test vectors.
#include "ssl_cores.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Two lower-case digits per byte, high half first, so 0x0A becomes "0a".
std::string hex(const uint8_t *p, size_t n) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// OpenSSL digests the whole message in one call and sets the length, 16 bytes for MD5 and 20 for
// SHA-1.
std::string reference(const EVP_MD *md, const Bytes &msg) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr);
  return hex(out, len);
}

// Feeds the message in random pieces (empty ones included) and finishes with the last piece.
template <typename State, typename Up, typename Fin>
std::string split(State *s, const Bytes &msg, std::mt19937 &rng, Up up, Fin fin, size_t outLen) {
  size_t pos = 0;
  while (pos < msg.size()) {
    // A piece has 0 to 130 bytes, so it can stay within a 64-byte block or span two whole ones. A
    // draw of 0 makes an empty update and the loop draws again. An empty message gets no update at
    // all, only the final.
    size_t n = std::uniform_int_distribution<size_t>(0, std::min<size_t>(msg.size() - pos, 130))(rng);
    up(s, msg.data() + pos, n);
    pos += n;
  }
  // Room for SHA-1, the longest digest here; MD5 and MD2 use the first 16 bytes.
  uint8_t out[20];
  fin(s, out);
  return hex(out, outLen);
}

TEST(SslCores, Md5AndSha1MatchOpenSslOverSplitsAndPaddingEdges) {
  // The fixed seed makes a failing message and its split repeatable.
  std::mt19937 rng(283);
  // MD5 and SHA-1 padding adds one byte and an 8-byte length. 55 bytes fill one block exactly (55
  // + 1 + 8 = 64), 56 spill into a second, and 64 are followed by a block of padding alone.
  std::vector<Bytes> messages = {{}, bytesOf("abc"), bytesOf("message digest"),
                                 bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
                                 Bytes(55, 'a'), Bytes(56, 'a'), Bytes(64, 'a'), Bytes(1000000, 'a')};
  for (int i = 0; i < 40; i++) {
    Bytes m(rng() % 700);
    for (auto &c : m) c = static_cast<uint8_t>(rng());
    messages.push_back(m);
  }
  SslMd5State md5, sha;
  ssl_md5Init(&md5);
  ssl_sha1Init(&sha);
  // The same state records for every message: a final leaves the initial state behind. SHA-1
  // with the processor's instructions (where present) and with the portable rounds.
  for (int allow : {1, 0}) {
    // The label follows the returned value, not the request: a processor without the instructions
    // runs the portable rounds in both passes.
    SCOPED_TRACE(ssl_sha1UseInstructions(allow) ? "SHA instructions" : "portable rounds");
    for (const auto &m : messages) {
      EXPECT_EQ(split(&md5, m, rng, ssl_md5Update, ssl_md5Final, 16), reference(EVP_md5(), m)) << m.size();
      EXPECT_EQ(split(&sha, m, rng, ssl_sha1Update, ssl_sha1Final, 20), reference(EVP_sha1(), m)) << m.size();
    }
  }
  // The switch takes no state record, so it outlasts this test and is turned back on here.
  ssl_sha1UseInstructions(1);
  uint8_t out[20];
  // A final with no update must give the digest of the empty message, which shows that the
  // previous final reset the state.
  ssl_md5Final(&md5, out);
  EXPECT_EQ(hex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
  ssl_sha1Final(&sha, out);
  EXPECT_EQ(hex(out, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(SslCores, Md2GivesTheSevenPublishedVectors) {
  const std::pair<const char *, const char *> vectors[] = {
      {"", "8350e5a3e24c153df2275c9f80692773"},
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"},
  };
  std::mt19937 rng(1319);
  SslMd2State s;
  // Initialised once for all seven vectors, so each one after the first also relies on the
  // preceding final's reset.
  ssl_md2Init(&s);
  for (const auto &[msg, digest] : vectors) {
    EXPECT_EQ(split(&s, bytesOf(msg), rng, ssl_md2Update, ssl_md2Final, 16), digest) << msg;
  }
}

// The standard RC4 key schedule; the key must not be empty because its size is the divisor. With
// key 1, 2, 3, 4, 5 the first step gives j = 0 + 0 + 1 and swaps S[0] with S[1]; the next gives j
// = 1 + 0 + 2 = 3 and swaps S[1] with S[3].
void schedule(const Bytes &key, uint8_t S[256]) {
  for (int k = 0; k < 256; k++) S[k] = static_cast<uint8_t>(k);
  unsigned j = 0;
  for (int k = 0; k < 256; k++) {
    j = (j + S[k] + key[static_cast<size_t>(k) % key.size()]) & 0xFF;
    std::swap(S[k], S[j]);
  }
}

TEST(SslCores, Arc4MatchesOpenSslAndTheKeyStreamVector) {
  // Key 0102030405: the first 16 key-stream bytes.
  uint8_t S[256];
  schedule({1, 2, 3, 4, 5}, S);
  int32_t i = 0, j = 0;
  // The cipher XORs its input with the key stream, so zero input yields the stream itself.
  Bytes zeros(16, 0), stream(16);
  ssl_arc4(S, &i, &j, zeros.data(), stream.data(), 16);
  EXPECT_EQ(hex(stream.data(), 16), "b2396305f03dc027ccc3524a0a1118a8");

  OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one, so
  // both are loaded by name.
  OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
  EVP_CIPHER *rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  if (!rc4) GTEST_SKIP() << "no RC4 in this OpenSSL";
  std::mt19937 rng(6229);
  // 16 bytes is OpenSSL's default RC4 key length, so no length has to be set.
  Bytes key(16), plain(3000);
  for (auto &c : key) c = static_cast<uint8_t>(rng());
  for (auto &c : plain) c = static_cast<uint8_t>(rng());
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, rc4, nullptr, key.data(), nullptr);
  Bytes expected(plain.size());
  int len = 0;
  EVP_EncryptUpdate(ctx, expected.data(), &len, plain.data(), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(rc4);
  OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(deflt);

  // Encrypting permutes S, so the table is rebuilt and the indices restart at 0.
  schedule(key, S);
  i = 0, j = 0;
  Bytes cipher(plain.size());
  for (size_t pos = 0; pos < plain.size();) {  // split across calls; i and j carry over
    size_t n = std::min<size_t>(plain.size() - pos, rng() % 300);
    ssl_arc4(S, &i, &j, plain.data() + pos, cipher.data() + pos, n);
    pos += n;
  }
  EXPECT_EQ(cipher, expected);
  // Indices from outside 0..255 are taken modulo 256.
  uint8_t S1[256], S2[256];
  schedule(key, S1);
  schedule(key, S2);
  // 300 & 0xFF is 44, and -1 modulo 256 is 255, so both calls start from the same position. Each
  // has its own table because a call changes it.
  int32_t i1 = 300, j1 = -1, i2 = 300 & 0xFF, j2 = 255;
  Bytes o1(64), o2(64);
  ssl_arc4(S1, &i1, &j1, plain.data(), o1.data(), 64);
  ssl_arc4(S2, &i2, &j2, plain.data(), o2.data(), 64);
  EXPECT_EQ(o1, o2);
}

}  // namespace
