// The cipher helpers over OpenSSL's EVP interface.
#include "ssl_cipher.h"

#include "ssl_internal.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <strings.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kAesBlock = 16;
constexpr int kDesBlock = 8;
// Three 8-byte DES keys laid end to end, the layout EVP_des_ede3_ecb expects.
constexpr int kDesKey = 24;

enum class AesMode { Ecb, Cbc, Cfb, Ofb, Unknown };

// These deleters let the unique_ptr aliases below release OpenSSL objects on every early return;
// the matching free functions accept null.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Matching ignores case, so "AES-CBC" and "aes-cbc" are the same. The key size is not part of the
// name; it reaches aesCipher separately as klen.
AesMode aesMode(const char *name) {
  if (strcasecmp(name, "aes-ecb") == 0) return AesMode::Ecb;
  if (strcasecmp(name, "aes-cbc") == 0) return AesMode::Cbc;
  if (strcasecmp(name, "aes-cfb") == 0) return AesMode::Cfb;
  if (strcasecmp(name, "aes-ofb") == 0) return AesMode::Ofb;
  return AesMode::Unknown;
}

const EVP_CIPHER *aesCipher(AesMode mode, int klen) {
  // Anything other than 16 or 24 lands on the 256-bit entry, so the caller must have limited klen
  // to 16, 24 or 32 first, as tavrix_aes_encrypt does.
  const int k = klen == 16 ? 0 : klen == 24 ? 1 : 2;
  switch (mode) {
    case AesMode::Ecb: {
      const EVP_CIPHER *c[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
      return c[k];
    }
    case AesMode::Cbc: {
      const EVP_CIPHER *c[] = {EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()};
      return c[k];
    }
    case AesMode::Cfb: {
      const EVP_CIPHER *c[] = {EVP_aes_128_cfb128(), EVP_aes_192_cfb128(), EVP_aes_256_cfb128()};
      return c[k];
    }
    case AesMode::Ofb: {
      const EVP_CIPHER *c[] = {EVP_aes_128_ofb(), EVP_aes_192_ofb(), EVP_aes_256_ofb()};
      return c[k];
    }
    case AesMode::Unknown:
      break;
  }
  return nullptr;
}

// A cipher context without padding, or null.
CipherCtx startCipher(const EVP_CIPHER *cipher, const unsigned char *key, const unsigned char *iv, int enc) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, enc) != 1) return nullptr;
  // With padding on, OpenSSL would hold back the last block when decrypting until a final call.
  // Turned off, whole blocks come out of the update itself, which is why nothing here calls
  // EVP_CipherFinal and why update() can demand as many bytes out as in.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

// Runs `length` bytes through the context; false when OpenSSL refuses.
bool update(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, int length) {
  // Returns before the pointers are looked at, so an empty input may come with null buffers.
  if (length == 0) return true;
  int written = 0;
  // In ECB and CBC, length must be a multiple of the block size: 20 bytes would write only 16 and
  // count as a failure. The stream modes pass with any length.
  return EVP_CipherUpdate(ctx, out, &written, in, length) == 1 && written == length;
}

// The RSA public key of a DER SubjectPublicKeyInfo, or null.
Pkey readRsaKey(const unsigned char *key, int keyLength) {
  if (!key || keyLength <= 0) return nullptr;
  // d2i_PUBKEY moves the pointer it is given past the parsed bytes, so it gets a copy. A
  // well-formed key of another type, such as EC, is refused below and freed by the smart pointer.
  const unsigned char *p = key;
  Pkey pkey(d2i_PUBKEY(nullptr, &p, keyLength));
  if (!pkey || !EVP_PKEY_is_a(pkey.get(), "RSA")) return nullptr;
  return pkey;
}

// Shared last step of both public-key encryptions. Returns the number of bytes written, or -1. The
// pkey stays owned by the caller.
int rsaEncrypt(EVP_PKEY *pkey, const unsigned char *in, int inl, unsigned char *out, int padding) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  // The capacity told to OpenSSL is the modulus size, not a size given by the caller, so out must
  // hold that much: 256 bytes for a 2048-bit key, however short the input is.
  size_t outLength = static_cast<size_t>(EVP_PKEY_get_size(pkey));
  int result = -1;
  if (ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) == 1 &&
      EVP_PKEY_encrypt(ctx.get(), out, &outLength, in, static_cast<size_t>(inl)) == 1)
    result = static_cast<int>(outLength);
  if (result < 0) SSL_LOG(7, "[SSL] RSA_public_encrypt error!\n");
  SSL_LOG(7, "[SSL] tavrix_rsa_public_encrypt end. len/flen:%d/%d from/out:0x%x/0x%x\n", result, inl,
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(in)),
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(out)));
  return result;
}

}  // namespace

extern "C" int tavrix_aes_encrypt(const unsigned char *in, int inl, unsigned char *out, const unsigned char *key,
                                  int klen, const unsigned char *iv, const char *mode, const char *padding, int enc) {
  SSL_LOG(7, "[SSL] tavrix_aes_encrypt inl=%d klen=%d mode='%s' padding='%s' enc=%d\n", inl, klen, mode ? mode : "",
          padding ? padding : "", enc);
  // Null in or out is accepted only with a length of 0. The key must hold klen bytes, which cannot
  // be checked here.
  if (!mode || (klen != 16 && klen != 24 && klen != 32) || !key || inl < 0 || (inl > 0 && (!in || !out)))
    return -1;
  const AesMode m = aesMode(mode);
  if (m == AesMode::Unknown) return -1;
  // EVP_CipherInit_ex reads -1 as "keep the current direction", so every nonzero value is folded
  // to 1 before it gets there.
  enc = enc ? 1 : 0;
  const bool blockMode = m == AesMode::Ecb || m == AesMode::Cbc;
  // Stream modes take any length; block modes decrypt whole blocks only.
  if (!enc && blockMode && inl % kAesBlock != 0) {
    SSL_LOG(7, "[SSL] aes decryption input length error! inl=%d\n", inl);
    return -1;
  }
  // A null name counts as zero padding; any other text than this exact, case-sensitive one turns
  // it off. The setting only changes ECB results.
  const bool zeroPadding = !padding || std::strcmp(padding, "PADDING_ZERO") == 0;
  unsigned char vector[kAesBlock] = {0};
  // A given iv must have 16 readable bytes, even for ECB, which does not use it. A null iv means a
  // block of zeros.
  if (iv) std::memcpy(vector, iv, kAesBlock);
  CipherCtx ctx = startCipher(aesCipher(m, klen), key, vector, enc);
  if (!ctx) {
    SSL_LOG(7, "[SSL] init aes key error! ret=%d\n", -1);
    return -1;
  }
  // Stream modes end here: the output is exactly as long as the input and no padding is added or
  // removed.
  if (!blockMode) return update(ctx.get(), out, in, inl) ? inl : -1;

  // For inl = 20 this is 16, leaving 4 bytes for the partial block. When decrypting in a block
  // mode the earlier length check makes whole equal to inl.
  const int whole = inl - inl % kAesBlock;
  if (!update(ctx.get(), out, in, whole)) return -1;
  int result = whole;
  // A partial last block (only when encrypting): CBC always fills it with zeros, ECB only with
  // the zero padding; otherwise ECB leaves it out.
  if (whole < inl && (m == AesMode::Cbc || zeroPadding)) {
    // With inl = 20, the 4 remaining bytes are followed by 12 zeros and the result is 32, so out
    // needs room for inl rounded up to 16. An input that is already a multiple of 16 gets no extra
    // block.
    unsigned char block[kAesBlock] = {0};
    std::memcpy(block, in + whole, static_cast<size_t>(inl - whole));
    if (!update(ctx.get(), out + whole, block, kAesBlock)) return -1;
    result = whole + kAesBlock;
  }
  // At most one block's worth of trailing zeros is taken off. Only the returned length shrinks;
  // the bytes stay in out. Decrypted CBC data keeps its filler, so there the caller must know the
  // real length.
  if (m == AesMode::Ecb && !enc && zeroPadding) {
    for (int taken = 0; taken < kAesBlock && result > 0 && out[result - 1] == 0; ++taken) --result;
  }
  return result;
}

extern "C" int tavrix_rsa_public_encrypt(const unsigned char *in, int inl, unsigned char *out,
                                         const unsigned char *key, int keyLength, int padding) {
  if (!in || inl < 0 || !out) return -1;
  Pkey pkey = readRsaKey(key, keyLength);
  if (!pkey) return -1;
  const int size = EVP_PKEY_get_size(pkey.get());
  if (padding == RSA_PKCS1_PADDING) {
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus accepts up to 245 bytes
    // of input.
    if (inl + RSA_PKCS1_PADDING_SIZE > size) {
      SSL_LOG(7, "[SSL] RSA PKCS1 PADDING . input length to large %d\n", inl);
      return -1;
    }
  } else if (padding == RSA_NO_PADDING) {
    // Without padding the input is itself the number to be encrypted, so it has to fill the
    // modulus exactly; the caller does any filling.
    if (inl != size) {
      SSL_LOG(7, "[SSL] RSA_NO_PADDING input length must be equals to rsa size: %d/%d\n", inl, size);
      return -1;
    }
  } else {
    SSL_LOG(7, "[SSL] padding mode not support!\n");
  }
  return rsaEncrypt(pkey.get(), in, inl, out, padding);
}

extern "C" int tavrix_rsa_public_encrypt_modulus(const unsigned char *in, int inl, unsigned char *out,
                                                 const unsigned char *modulus, int modulusLength,
                                                 const unsigned char *exponent, int exponentLength) {
  if (!in || inl < 0 || !out || !modulus || modulusLength <= 0 || !exponent || exponentLength <= 0) return -1;
  // Both numbers are read as unsigned big-endian bytes.
  BIGNUM *n = BN_bin2bn(modulus, modulusLength, nullptr);
  BIGNUM *e = BN_bin2bn(exponent, exponentLength, nullptr);
  OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
  OSSL_PARAM *params = nullptr;
  // The builder may keep references to n and e until OSSL_PARAM_BLD_to_param copies their values,
  // so neither may be freed before that call. Any earlier failure leaves params null and skips the
  // key creation.
  if (n && e && build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) == 1)
    params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY *made = nullptr;
  if (params) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params) != 1)
      made = nullptr;
  }
  // Reached on success and failure alike; these functions accept null, so a half-finished build
  // needs no separate path. The finished key has its own copy of the numbers.
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  Pkey pkey(made);
  if (!pkey || EVP_PKEY_get_size(pkey.get()) <= 0) return -1;
  const int size = EVP_PKEY_get_size(pkey.get());
  if (inl != size) SSL_LOG(7, "[SSL] RSA_NO_PADDING input length must be equals to rsa size: %d/%d\n", inl, size);
  return rsaEncrypt(pkey.get(), in, inl, out, RSA_NO_PADDING);
}

extern "C" int tavrix_rsa_public_decrypt(const unsigned char *in, int inl, unsigned char *out,
                                         const unsigned char *key, int keyLength, int padding) {
  Pkey pkey = readRsaKey(key, keyLength);
  // An unreadable key gives 0, while bad buffers and a failed RSA operation give -1. The key is
  // checked first, so it decides when both are wrong.
  if (!pkey) return 0;
  if (!in || inl <= 0 || !out) return -1;
  // Recovered into a block of the modulus size, so the caller's buffer gets only the result.
  std::vector<unsigned char> plain(static_cast<size_t>(EVP_PKEY_get_size(pkey.get())));
  // Goes in as the capacity of plain and comes back as the number of bytes recovered.
  size_t plainLength = plain.size();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  // Verify-recover applies the public key to data made with the private key and returns the
  // content. No digest is set, so the content comes back without a hash comparison.
  if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1 ||
      EVP_PKEY_verify_recover(ctx.get(), plain.data(), &plainLength, in, static_cast<size_t>(inl)) != 1)
    return -1;
  size_t start = 0;
  // Without padding the result fills the whole modulus, with zeros in front of a short value. 256
  // bytes starting with 200 zeros give 56 bytes; a block of nothing but zeros gives 0 and leaves
  // out untouched.
  if (padding == RSA_NO_PADDING)
    while (start < plainLength && plain[start] == 0) ++start;
  if (plainLength > start) std::memcpy(out, plain.data() + start, plainLength - start);
  return static_cast<int>(plainLength - start);
}

// The size is in bytes, which is also the room an encryption with this key needs in its output
// buffer.
extern "C" int tavrix_rsa_key_size(const unsigned char *key, int keyLength) {
  Pkey pkey = readRsaKey(key, keyLength);
  return pkey ? EVP_PKEY_get_size(pkey.get()) : -1;
}

// Returns 0 or -1, never a length. When encrypting, out needs room for inl rounded down to a
// multiple of 8 plus 8 more: 16 bytes in give 24 out.
extern "C" int ssl_plugin_des3_encrypt(const unsigned char *in, unsigned char *out, int inl, const char *key,
                                       int enc) {
  if (!out || !key || inl < 0 || (inl > 0 && !in)) return -1;
  // Characters 1-8, 9-16 and 17-24 of the text, filled up with '0', are the three DES keys.
  unsigned char keys[kDesKey];
  // The filler is the character '0', not a zero byte: "abc" becomes "abc" and 21 such characters.
  // Text beyond 24 characters is ignored, and strnlen keeps the read from running further.
  std::memset(keys, '0', sizeof keys);
  std::memcpy(keys, key, strnlen(key, kDesKey));
  CipherCtx ctx = startCipher(EVP_des_ede3_ecb(), keys, nullptr, enc ? 1 : 0);
  // The context has taken in the key by now. Wiping before the null check covers the failure path
  // too, and OPENSSL_cleanse, unlike a plain memset, is not optimised away.
  OPENSSL_cleanse(keys, sizeof keys);
  if (!ctx) return -1;
  const int whole = inl - inl % kDesBlock;
  if (!update(ctx.get(), out, in, whole)) return -1;
  if (enc) {
    // PKCS#5: the rest of the input, then as many bytes as are added, each of that value.
    unsigned char block[kDesBlock];
    const int rest = inl - whole;
    // For inl = 13, rest is 5 and three bytes of value 3 follow. For rest = 0 a full block of
    // eights is added, so the padding can be recognised for every length.
    std::memset(block, kDesBlock - rest, sizeof block);
    if (rest > 0) std::memcpy(block, in + whole, static_cast<size_t>(rest));
    return update(ctx.get(), out + whole, block, kDesBlock) ? 0 : -1;
  }
  // The padding stays for the caller; one that is not PKCS#5 is reported once.
  static std::atomic<bool> reported{false};
  bool good = whole > 0;
  if (good) {
    const int added = out[whole - 1];
    good = added >= 1 && added <= kDesBlock;
    // added is at most 8 and whole at least 8, so the backward reads stay inside out.
    for (int i = 1; good && i <= added; ++i) good = out[whole - i] == added;
  }
  // The flag is shared by all threads and exchange is atomic, so one call wins the right to log.
  // It is only touched after a bad block, and the return value stays 0 either way.
  if (!good && !reported.exchange(true)) SSL_LOG(7, "[SSL] des3 decryption: the last block is not PKCS#5 padding\n");
  return 0;
}
