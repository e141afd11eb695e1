// The cipher helpers against the openssl command on the same bytes.
#include "ssl_cipher.h"

#include "module_ssl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// The directory and the RSA key pair are made once for the suite and shared by its tests. Each run
// of the command overwrites the one in.bin there, so two runs must not overlap.
class SslCipher : public ::testing::Test {
 protected:
  // A function-local static lets the static helpers share one path. It stays empty until
  // SetUpTestSuite assigns it, which has to happen before the first command or file access.
  static fs::path &dir() {
    static fs::path d;
    return d;
  }
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/sslapp-cipher-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir() = pattern;
    // The order matters: the second command reads the key.pem the first one writes. 1024 bits make
    // a 128-byte modulus, and the lengths in the RSA tests rest on that.
    openssl("genrsa -out key.pem 1024");
    openssl("rsa -in key.pem -pubout -outform DER -out pub.der");
  }
  static void TearDownTestSuite() { fs::remove_all(dir()); }

  // The openssl command in the test directory with `input` in the file "in.bin"; its output.
  static Bytes openssl(const std::string &arguments, const Bytes &input = Bytes()) {
    // The file is rewritten on each call, so a command without input finds it empty instead of
    // holding the bytes of an earlier call.
    write("in.bin", input);
    // Error text is dropped and kept out of the returned bytes. A command that fails shows up as
    // short or empty output, which then differs from the expected bytes.
    const std::string command = "cd '" + dir().string() + "' && '" SSLAPP_OPENSSL "' " + arguments + " 2>/dev/null";
    Bytes out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    unsigned char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + got);
    pclose(pipe);
    return out;
  }
  static void write(const std::string &name, const Bytes &bytes) {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // bytes are in the file before a command opens it.
    std::ofstream(dir() / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  static Bytes read(const std::string &name) {
    std::ifstream in(dir() / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string hex(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
      text += digits[b >> 4];
      text += digits[b & 15];
    }
    return text;
  }
  static Bytes fromHex(const std::string &text) {
    Bytes bytes;
    // Only full pairs are converted. The modulus text is 256 digits and a newline, 257 characters,
    // and the loop ends before the lone newline could reach stoi.
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  // Bytes 1, 8, 15, ... (none zero).
  static Bytes pattern(int length, int seed = 1) {
    Bytes bytes(static_cast<size_t>(length));
    // Adding 1 after the remainder keeps values in 1..255: seed 1 gives 2, 9, 16, and index 37
    // wraps to 6. Tests that count stripped zero bytes depend on no zero occurring here.
    for (int i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<unsigned char>((seed + 7 * i) % 255 + 1);
    return bytes;
  }
  static Bytes key() { return read("pub.der"); }
};

TEST_F(SslCipher, AesAgreesWithTheOpensslCommandInEveryModeAndRoundTrips) {
  struct Case {
    const char *mode, *command;
    int keyLength, length;
    const char *padding;
    bool withIv;
    int written;  // bytes of the result (and of the output written)
    int decrypted;  // result of decrypting them back
  };
  // With null padding, 20 bytes in ECB fill two blocks, 32 bytes, and decryption drops the 12
  // added zeros to answer 20. CBC with the same input answers 32, zeros included. With "none" only
  // 20 / 16 = 1 block is written.
  const Case cases[] = {
      {"aes-ecb", "ecb", 16, 32, "PADDING_ZERO", false, 32, 32},
      {"AES-ECB", "ecb", 16, 20, nullptr, false, 32, 20},  // zero padding, taken off again
      {"aes-ecb", "ecb", 24, 20, "none", false, 16, 16},    // the partial block is left out
      {"aes-cbc", "cbc", 16, 20, nullptr, true, 32, 32},    // the whole block written is counted
      {"aes-cbc", "cbc", 32, 48, nullptr, false, 48, 48},
      {"aes-cfb", "cfb", 16, 20, nullptr, true, 20, 20},    // stream modes: any length both ways
      {"aes-ofb", "ofb", 24, 20, nullptr, true, 20, 20},
      {"aes-ofb", "ofb", 32, 33, nullptr, false, 33, 33},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " key " + std::to_string(c.keyLength) + " length " + std::to_string(c.length));
    // Three different seeds make plaintext, key and IV different sequences, so mixed-up arguments
    // cannot give the right result by chance.
    const Bytes plain = pattern(c.length), aesKey = pattern(c.keyLength, 3), iv = pattern(16, 5);
    // Decryption below uses the same IV again, so the helper must leave the caller's bytes as they
    // were even though the chaining modes advance an IV.
    const Bytes ivCopy = iv;
    // 64 bytes exceed the longest result, 48, so each case leaves a tail of 0xAA that shows any
    // write past the counted bytes.
    Bytes out(64, 0xAA);
    ASSERT_EQ(tavrix_aes_encrypt(plain.data(), c.length, out.data(), aesKey.data(), c.keyLength,
                                 c.withIv ? iv.data() : nullptr, c.mode, c.padding, 1),
              c.written);
    EXPECT_EQ(iv, ivCopy);
    for (size_t i = static_cast<size_t>(c.written); i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << "byte " << i;
    // The command sees the bytes the helper enciphered: block modes the zero-filled blocks.
    Bytes input = plain;
    // resize works both ways here: 20 bytes grow to 32 with zeros, or shrink to 16 in the "none"
    // case. With -nopad the command accepts only whole blocks.
    if (std::string(c.command) == "ecb" || std::string(c.command) == "cbc") input.resize(static_cast<size_t>(c.written), 0);
    // A null IV must act like 16 zero bytes, so that is what the command is given; ECB takes none.
    const std::string ivOption = std::string(c.command) == "ecb" ? "" : " -iv " + hex(c.withIv ? iv : Bytes(16, 0));
    const Bytes expected = openssl("enc -aes-" + std::to_string(c.keyLength * 8) + "-" + c.command + " -nopad -K " +
                                       hex(aesKey) + ivOption + " -in in.bin",
                                   input);
    ASSERT_EQ(Bytes(out.begin(), out.begin() + c.written), expected);

    Bytes back(64, 0);
    ASSERT_EQ(tavrix_aes_encrypt(out.data(), c.written, back.data(), aesKey.data(), c.keyLength,
                                 c.withIv ? iv.data() : nullptr, c.mode, c.padding, 0),
              c.decrypted);
    // Only bytes present on both sides are compared: 16 for "none", where the tail was never
    // enciphered, and 20 for CBC, where zeros follow the text.
    const size_t same = static_cast<size_t>(std::min(c.decrypted, c.length));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + same), Bytes(plain.begin(), plain.begin() + same));
  }
}

TEST_F(SslCipher, AesBadArgumentsAnswerMinusOneAndWriteNothing) {
  const Bytes plain = pattern(32), aesKey = pattern(32);
  struct Case {
    const char *what, *mode;
    int keyLength, length, enc;
  };
  // Each row spoils one thing. A length of 20 is refused only for decryption; the test above
  // enciphers 20 bytes in the same two modes.
  const Case cases[] = {
      {"15-byte key", "aes-ecb", 15, 32, 1},       {"no mode", nullptr, 16, 32, 1},
      {"unknown mode", "aes-ctr", 16, 32, 1},      {"ECB decryption of 20 bytes", "aes-ecb", 16, 20, 0},
      {"CBC decryption of 20 bytes", "aes-cbc", 16, 20, 0}, {"negative length", "aes-cfb", 16, -1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(48, 0xAA);
    EXPECT_EQ(tavrix_aes_encrypt(plain.data(), c.length, out.data(), aesKey.data(), c.keyLength, nullptr, c.mode,
                                 nullptr, c.enc),
              -1);
    EXPECT_EQ(out, Bytes(48, 0xAA));
  }
}

TEST_F(SslCipher, TripleDesWithATextKeyAddsOnePaddingBlockAndDecryptionLeavesIt) {
  struct Case {
    const char *key;
    int length;
  };
  // A key is cut or filled with the character '0' to 24 bytes: the first one, 27 characters, loses
  // "opq", and "abcde" gains 19 of them.
  const Case cases[] = {{"0123456789abcdefghijklmnopq", 16}, {"abcde", 13}, {"", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("key '") + c.key + "' length " + std::to_string(c.length));
    std::string keyText = std::string(c.key).substr(0, 24);
    keyText.resize(24, '0');
    const Bytes plain = pattern(c.length);
    // The helper answers 0 and not a count, so the size is worked out here: 13 bytes give 16, and
    // 16 give 24, because a full last block still gets a padding block.
    const int written = c.length / 8 * 8 + 8;
    Bytes out(40, 0xAA);
    ASSERT_EQ(ssl_plugin_des3_encrypt(plain.data(), out.data(), c.length, c.key, 1), 0);
    for (size_t i = static_cast<size_t>(written); i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA);
    const Bytes keyHex(keyText.begin(), keyText.end());
    // Without -nopad the command adds PKCS#5 padding itself, so it takes the plain bytes unpadded.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + written), openssl("enc -des-ede3 -K " + hex(keyHex) + " -in in.bin", plain));

    Bytes back(40, 0xAA);
    ASSERT_EQ(ssl_plugin_des3_encrypt(out.data(), back.data(), written, c.key, 0), 0);
    // Each padding byte holds the number of bytes added: three bytes of 3 after 13, eight bytes of
    // 8 after 16.
    Bytes padded = plain;
    padded.resize(static_cast<size_t>(written), static_cast<unsigned char>(written - c.length));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + written), padded);
    EXPECT_EQ(back[static_cast<size_t>(written)], 0xAA) << "no block beyond the input";
  }
  // A last block that is not PKCS#5 still comes back whole with 0.
  const Bytes data = pattern(16, 9), keyBytes(24, '0');
  // -nopad enciphers the data as it is. Its last byte is 115, which cannot be a padding length for
  // 8-byte blocks.
  const Bytes cipher = openssl("enc -des-ede3 -nopad -K " + hex(keyBytes) + " -in in.bin", data);
  Bytes back(16, 0);
  // The text key "0" fills up to the same 24 characters as keyBytes.
  ASSERT_EQ(ssl_plugin_des3_encrypt(cipher.data(), back.data(), 16, "0", 0), 0);
  EXPECT_EQ(back, data);

  Bytes out(16, 0);
  EXPECT_EQ(ssl_plugin_des3_encrypt(data.data(), out.data(), 16, nullptr, 1), -1);
  EXPECT_EQ(ssl_plugin_des3_encrypt(nullptr, out.data(), 16, "k", 1), -1);
  EXPECT_EQ(ssl_plugin_des3_encrypt(data.data(), out.data(), -8, "k", 1), -1);
}

TEST_F(SslCipher, RsaEncryptionIsReadByThePrivateKeyAndRefusesWhatDoesNotFit) {
  const Bytes pub = key();
  ASSERT_FALSE(pub.empty());
  ASSERT_EQ(tavrix_rsa_key_size(pub.data(), static_cast<int>(pub.size())), 128);
  struct Case {
    int padding, length, result;
    const char *decrypt;  // pkeyutl options that read it back; null when refused
  };
  // The limits follow from the 128-byte modulus: PKCS#1 padding takes at least 11 bytes, leaving
  // 117; OAEP with SHA-1 takes 42, leaving 86; without padding the length must be exactly 128.
  const Case cases[] = {
      {1, 117, 128, ""}, {1, 118, -1, nullptr},
      {4, 86, 128, " -pkeyopt rsa_padding_mode:oaep"}, {4, 87, -1, nullptr},
      {3, 128, 128, " -pkeyopt rsa_padding_mode:none"}, {3, 127, -1, nullptr},
      {99, 20, -1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("padding " + std::to_string(c.padding) + " length " + std::to_string(c.length));
    Bytes plain = pattern(c.length);
    plain[0] = 0;  // below the modulus without padding
    Bytes out(160, 0xAA);
    ASSERT_EQ(tavrix_rsa_public_encrypt(plain.data(), c.length, out.data(), pub.data(), static_cast<int>(pub.size()),
                                        c.padding),
              c.result);
    if (!c.decrypt) {
      EXPECT_EQ(out, Bytes(160, 0xAA));
      continue;
    }
    EXPECT_EQ(out[128], 0xAA);
    out.resize(128);
    // PKCS#1 and OAEP encryption mix in random bytes, so the ciphertext differs on each run.
    // Reading it back with the private key is the check that works for them.
    EXPECT_EQ(openssl(std::string("pkeyutl -decrypt -inkey key.pem -in in.bin") + c.decrypt, out), plain);
  }
  // Without padding the result is the command's, also with the key as modulus and exponent.
  const Bytes plain = [] {
    Bytes b = pattern(128);
    b[0] = 0;
    return b;
  }();
  const Bytes expected =
      openssl("pkeyutl -encrypt -pubin -keyform DER -inkey pub.der -pkeyopt rsa_padding_mode:none -in in.bin", plain);
  ASSERT_EQ(expected.size(), 128u);
  Bytes out(128, 0);
  ASSERT_EQ(tavrix_rsa_public_encrypt(plain.data(), 128, out.data(), pub.data(), static_cast<int>(pub.size()), 3), 128);
  EXPECT_EQ(out, expected);
  const Bytes modulusText = openssl("rsa -in key.pem -noout -modulus");
  const std::string text(modulusText.begin(), modulusText.end());
  // The command prints a name, '=' and the hex digits, so the number starts just after the sign.
  const Bytes modulus = fromHex(text.substr(text.find('=') + 1));
  ASSERT_EQ(modulus.size(), 128u);
  // This is 65537 with the highest byte first, the public exponent genrsa uses by default.
  const Bytes exponent = {1, 0, 1};
  Bytes viaModulus(128, 0);
  ASSERT_EQ(tavrix_rsa_public_encrypt_modulus(plain.data(), 128, viaModulus.data(), modulus.data(), 128, exponent.data(), 3),
            128);
  EXPECT_EQ(viaModulus, expected);
  EXPECT_EQ(tavrix_rsa_public_encrypt_modulus(plain.data(), 127, viaModulus.data(), modulus.data(), 128, exponent.data(), 3),
            -1);
  EXPECT_EQ(tavrix_rsa_public_encrypt_modulus(plain.data(), 128, viaModulus.data(), modulus.data(), 0, exponent.data(), 3),
            -1);

  // These 40 bytes are no DER key. The size query and the encryption answer -1 for it, but the
  // public decryption answers 0.
  const Bytes junk = pattern(40);
  EXPECT_EQ(tavrix_rsa_key_size(junk.data(), 40), -1);
  EXPECT_EQ(tavrix_rsa_public_encrypt(plain.data(), 20, out.data(), junk.data(), 40, 1), -1);
  EXPECT_EQ(tavrix_rsa_public_decrypt(plain.data(), 128, out.data(), junk.data(), 40, 1), 0);
}

TEST_F(SslCipher, RsaPublicDecryptRecoversWhatThePrivateKeySigned) {
  const Bytes pub = key();
  const int keyLength = static_cast<int>(pub.size());
  const Bytes data = pattern(20);
  // With no digest named, -sign pads the 20 bytes as they are, so the public operation gives back
  // the data itself and not a hash structure.
  const Bytes signature = openssl("pkeyutl -sign -inkey key.pem -in in.bin", data);
  ASSERT_EQ(signature.size(), 128u);
  Bytes out(128, 0xAA);
  ASSERT_EQ(tavrix_rsa_public_decrypt(signature.data(), 128, out.data(), pub.data(), keyLength, 1), 20);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 20), data);
  EXPECT_EQ(out[20], 0xAA);

  // Without padding the leading zero bytes are taken off (the raw private key operation is the
  // command's decryption without padding).
  Bytes raw = pattern(128);
  // Three zeros are taken off, 128 - 3 = 125. The next byte is 23, so the stripping ends there.
  raw[0] = raw[1] = raw[2] = 0;
  const Bytes rawSignature = openssl("pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:none -in in.bin", raw);
  ASSERT_EQ(rawSignature.size(), 128u);
  ASSERT_EQ(tavrix_rsa_public_decrypt(rawSignature.data(), 128, out.data(), pub.data(), keyLength, 3), 125);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 125), Bytes(raw.begin() + 3, raw.end()));

  // A signature that does not open with PKCS#1 padding, or of the wrong length, fails.
  EXPECT_EQ(tavrix_rsa_public_decrypt(rawSignature.data(), 128, out.data(), pub.data(), keyLength, 1), -1);
  // The signature is the one that opened above; only the stated length, 100 instead of 128, makes
  // this fail.
  EXPECT_EQ(tavrix_rsa_public_decrypt(signature.data(), 100, out.data(), pub.data(), keyLength, 1), -1);
}

// The SSL module loads OpenSSL's providers; its end must not take them from the rest of the process.
TEST_F(SslCipher, HelpersStillWorkAfterTheSslModuleEnded) {
  // The module has to be started and ended before any helper call here, since the calls below test
  // the state it leaves behind.
  ASSERT_EQ(network_ssl_init(), 0);
  ASSERT_EQ(network_ssl_uninit(), 0);
  const Bytes plain = pattern(16), aesKey = pattern(16, 3);
  Bytes out(16, 0);
  EXPECT_EQ(tavrix_aes_encrypt(plain.data(), 16, out.data(), aesKey.data(), 16, nullptr, "aes-ecb", nullptr, 1), 16);
  EXPECT_EQ(out, openssl("enc -aes-128-ecb -nopad -K " + hex(aesKey) + " -in in.bin", plain));
  // Reading the DER key is tried as well as AES, so both kinds of helper are covered after the
  // module's end.
  const Bytes pub = key();
  EXPECT_EQ(tavrix_rsa_key_size(pub.data(), static_cast<int>(pub.size())), 128);
}

}  // namespace
