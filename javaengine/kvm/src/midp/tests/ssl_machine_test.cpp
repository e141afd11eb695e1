// The SSL algorithm classes and natives on the real machine: a test program digests, ciphers,
// exponentiates and verifies an RSA signature made here, and prints each result with its
// operands; OpenSSL recomputes every one of them here.

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kit_test_support.h"
#include "kvm_native.h"
#include "kvm_start.h"
#include "midp_lcdui.h"
#include "pcsl_gfx_env.h"
#include "pcsl_util.h"
#include "sdk_module.h"
#include "sdk_time.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::vector<std::string>> gLines;

void outPut(KvmCall *call) {
  std::istringstream in(kittest::stringArg(call, 1));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  gLines.push_back(words);
}

const KvmNativeRow kOutRows[] = {
    KVM_NATIVE_ROW("LcduiOut", "put", "(Ljava/lang/String;)V", KVM_NATIVE_DIRECT, outPut, void(jstring)),
};

std::string hex(const uint8_t *p, size_t n) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) s += digits[p[i] >> 4], s += digits[p[i] & 15];
  return s;
}
std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }
Bytes unhex(const std::string &s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return b;
}

std::string digestOf(const EVP_MD *md, const Bytes &m) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(m.data(), m.size(), out, &len, md, nullptr);
  return hex(out, len);
}

std::string bnHex(const BIGNUM *n) {
  Bytes b(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, b.data());
  return hex(b);
}

struct Key {
  EVP_PKEY *pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

class SslMachine : public pcsltest::PcslGfxTest {
 protected:
  void SetUp() override {
    PcslGfxTest::SetUp();
    kvm_addNatives(kOutRows, 1);
    midp_addNatives();
    gLines.clear();
  }
  int run(std::vector<std::string> args, const char *program = "SslAlgorithms") {
    static const std::string jar = kittest::readFile(LCDUI_PROGRAMS_JAR);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    KvmStartArgs start{program, 0x800000, reinterpret_cast<const uint8_t *>(jar.data()),
                       static_cast<int32_t>(jar.size()), static_cast<int>(argv.size()), argv.data(), nullptr};
    return kvm_start(&start);
  }
  static std::vector<std::vector<std::string>> tagged(const std::string &tag) {
    std::vector<std::vector<std::string>> out;
    for (const auto &l : gLines)
      if (!l.empty() && l[0] == tag) out.push_back(l);
    return out;
  }
  static std::vector<std::string> one(const std::string &tag) {
    auto all = tagged(tag);
    EXPECT_EQ(all.size(), 1u) << tag;
    return all.empty() ? std::vector<std::string>{} : all[0];
  }
};

TEST_F(SslMachine, AlgorithmsEqualOpenSsl) {
  // An RSA key and a SHA-1 PKCS#1 signature of the text, made here.
  Key key;
  key.pkey = EVP_RSA_gen(1024);
  ASSERT_NE(key.pkey, nullptr);
  BIGNUM *n = nullptr, *e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.pkey, "n", &n), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.pkey, "e", &e), 1);
  const std::string modulus = bnHex(n), exponent = bnHex(e);
  const std::string text = "the signed text";
  Bytes signature(256);
  size_t sigLen = signature.size();
  {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key.pkey), 1);
    ASSERT_EQ(EVP_DigestSign(ctx, signature.data(), &sigLen, reinterpret_cast<const uint8_t *>(text.data()), text.size()), 1);
    EVP_MD_CTX_free(ctx);
    signature.resize(sigLen);
  }
  ASSERT_EQ(run({"00" + modulus, exponent, hex(signature), text}), 0) << sdktest::Capture::all();

  // Digests: every message (published vectors, 55/56/64 bytes, random ones) through one
  // instance after the finals of the ones before, split with empty updates.
  const auto md5 = tagged("MD5"), sha = tagged("SHA-1"), md2 = tagged("MD2");
  ASSERT_EQ(md5.size(), 17u);
  ASSERT_EQ(sha.size(), 17u);
  for (const auto &l : md5) EXPECT_EQ(l[1], digestOf(EVP_md5(), unhex(l.size() > 2 ? l[2] : ""))) << l.size();
  for (const auto &l : sha) EXPECT_EQ(l[1], digestOf(EVP_sha1(), unhex(l.size() > 2 ? l[2] : ""))) << l.size();
  const char *md2Vectors[] = {"8350e5a3e24c153df2275c9f80692773", "32ec01ec4a6dac72c0ab96fb34c0b5d1",
                              "da853b0d3f88d99b30283a69e6ded6bb", "ab4f496bfb2a530b219ff33031fe06b0",
                              "4e8ddff3650292ab5a4108c3aa47940b", "da33def2a42df13975352846c30338cd",
                              "d5976f79d83d3a0dc9806c3c66f3efd8"};
  ASSERT_EQ(md2.size(), 11u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(md2[i][1], md2Vectors[i]) << i;
  // Second references for every message: hashlib, and an MD2 written from the RFC's code
  // (which checks itself against the seven vectors first).
  {
    // Named by process: two runs of the suite at once (two trees, two clones) keep apart.
    const std::string list = ::testing::TempDir() + "ssl_digests." + std::to_string(getpid()) + ".txt";
    std::ofstream out(list);
    std::vector<std::string> want;
    for (const auto *group : {&md5, &sha, &md2})
      for (const auto &l : *group) {
        out << l[0] << " " << (l.size() > 2 ? l[2] : "") << "\n";
        want.push_back(l[1]);
      }
    out.close();
    std::istringstream got(pcsltest::runText(std::string(PCSL_PYTHON) + " " + MIDP_TEST_DIR + "/digest_reference.py '" + list + "'"));
    std::vector<std::string> second;
    for (std::string w; got >> w;) second.push_back(w);
    EXPECT_EQ(second, want);
    std::remove(list.c_str());
  }

  // A bad range raises before anything is read, and the state is as it was.
  EXPECT_EQ(one("md5-bad-range")[1].rfind("ArrayIndexOutOfBoundsException", 0), 0u);
  EXPECT_EQ(one("md5-negative-offset")[1].rfind("ArrayIndexOutOfBoundsException", 0), 0u);
  EXPECT_EQ(one("md5-after-bad")[1], "900150983cd24fb0d6963f7d28e17f72");

  // ARC4 against OpenSSL's RC4 (legacy provider).
  OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
  if (EVP_CIPHER *rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr)) {
    const uint8_t k[5] = {1, 2, 3, 4, 5};
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(c, rc4, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(c, 5);
    EVP_EncryptInit_ex2(c, nullptr, k, nullptr, nullptr);
    Bytes zeros(1100, 0), stream(1100);
    int outLen = 0;
    EVP_EncryptUpdate(c, stream.data(), &outLen, zeros.data(), static_cast<int>(zeros.size()));
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(rc4);
    EXPECT_EQ(one("arc4")[1], hex(stream));
    EXPECT_EQ(one("arc4")[1].substr(0, 32), "b2396305f03dc027ccc3524a0a1118a8");  // the published stream's start
  }
  OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(deflt);
  const auto wrap = one("arc4-wrap");
  ASSERT_EQ(wrap.size(), 3u);
  EXPECT_EQ(wrap[1], wrap[2]);

  // Modular exponentiation against BN_mod_exp (the result without leading zero bytes).
  const auto exps = tagged("modexp");
  ASSERT_EQ(exps.size(), 4u);
  BN_CTX *ctx = BN_CTX_new();
  for (const auto &l : exps) {
    ASSERT_GE(l.size(), 4u);
    const Bytes b = unhex(l[1]), x = unhex(l[2]), m = unhex(l[3]);
    BIGNUM *bb = BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
    BIGNUM *bx = BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr);
    BIGNUM *bm = BN_bin2bn(m.data(), static_cast<int>(m.size()), nullptr);
    BIGNUM *r = BN_new();
    ASSERT_EQ(BN_mod_exp(r, bb, bx, bm, ctx), 1);
    EXPECT_EQ(l.size() > 4 ? l[4] : "", bnHex(r)) << l[3];
    BN_free(bb), BN_free(bx), BN_free(bm), BN_free(r);
  }
  BN_CTX_free(ctx);
  EXPECT_EQ(one("modexp-4096")[1], "IllegalArgumentException:arg");
  EXPECT_EQ(one("modexp-4095")[1], "ok");
  EXPECT_EQ(one("modexp-even")[1], "OutOfMemoryError:Mod");

  // RSA: the signature verifies; one changed bit or another digest does not.
  EXPECT_EQ(one("rsa-verify")[1], "true");
  EXPECT_EQ(one("rsa-verify-changed")[1], "false");
  EXPECT_EQ(one("rsa-verify-other-digest")[1], "false");
  // Its PKCS#1 encryption decrypts with the private key.
  const Bytes cipherText = unhex(one("rsa-encrypt")[1]);
  EVP_PKEY_CTX *dc = EVP_PKEY_CTX_new(key.pkey, nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(dc), 1);
  EVP_PKEY_CTX_set_rsa_padding(dc, RSA_PKCS1_PADDING);
  Bytes plain(256);
  size_t plainLen = plain.size();
  ASSERT_EQ(EVP_PKEY_decrypt(dc, plain.data(), &plainLen, cipherText.data(), cipherText.size()), 1);
  EVP_PKEY_CTX_free(dc);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + static_cast<long>(plainLen)), "hello");

  // Validity: inside, not yet, expired, and the widest range.
  EXPECT_EQ(one("validity"), (std::vector<std::string>{"validity", "1", "2", "3", "1"}));
  BN_free(n), BN_free(e);
}

// A box clock standing still at kStill seconds.
constexpr int64_t kStill = 1700000000;
int stillZone() { return 0; }
int64_t stillUtc(void *) { return kStill; }
int stillUtcAsync(SdkTimeOfDay *record, void *) {
  record->seconds = kStill;
  record->microseconds = 0;
  return 1;
}
void *gStillClock[4] = {reinterpret_cast<void *>(&stillZone), nullptr, reinterpret_cast<void *>(&stillUtc),
                        reinterpret_cast<void *>(&stillUtcAsync)};

// Validity includes both ends, on a clock that stands still and was moved by the time base.
TEST_F(SslMachine, ValidityIncludesBothEnds) {
  sdk_modBridge_initialize();
  SdkModule clock{};
  clock.table = gStillClock;
  ASSERT_EQ(sdk_registerModule("Dazuvuriv", &clock), 1);
  pcsl_util_addBaseTime(-5000);  // the machine's clock 5 s ahead of the box's
  int64_t now = 0;
  pcsl_util_currentTimeMillis(&now);
  const int result = run({std::to_string(now)}, "SslValidity");
  pcsl_util_addBaseTime(5000);
  sdk_unregisterModule("Dazuvuriv");
  ASSERT_EQ(result, 0) << sdktest::Capture::all();
  EXPECT_EQ(now, kStill * 1000 + 5000);
  // At notBefore, at notAfter, one ms early, one ms late, and notBefore after notAfter (now
  // before notBefore is asked first).
  EXPECT_EQ(one("ends"), (std::vector<std::string>{"ends", "1", "1", "2", "3", "2"}));
}

}  // namespace
