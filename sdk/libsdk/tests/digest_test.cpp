/*
 * Checks the MD5, CRC-32, Base64 and varint routines against fixed vectors, and some of them
 * against themselves: MD5 fed in pieces must equal MD5 fed at once, and Base64 over a stream must
 * equal Base64 over the same bytes in memory. Several output buffers are filled with other
 * characters before the call, so that a terminator found afterwards was written by the routine
 * under test. Each test builds its own input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk_digest.h"
#include "sdk_text.h"

namespace {

// The result is 32 hex digits and a terminator. The length is passed on its own, so the data may
// contain zero bytes.
std::string md5Hex(const std::string &data) {
  char out[33];
  std::memset(out, 'x', sizeof out);
  sdk_md5_hex(out, data.data(), static_cast<unsigned>(data.size()));
  EXPECT_EQ(out[32], '\0');
  return out;
}

// MD5 pads with one 0x80 byte and an 8-byte length. 55 + 1 + 8 = 64 fills one block exactly, 56
// spills into a second block, and 64 leaves the padding a block of its own.
TEST(Md5, KnownDigests) {
  const struct {
    std::string in;
    const char *hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // 55, 56 and 64 bytes: the padding boundaries.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
  };
  for (const auto &c : cases) EXPECT_EQ(md5Hex(c.in), c.hex) << c.in.size() << " bytes";
}

TEST(Md5, ChunkedUpdatesMatchOneUpdateAndFinalClearsTheContext) {
  std::string data;
  // The cast wraps modulo 256, so the data holds every byte value, zero included.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  const std::string whole = md5Hex(data);
  // The sizes sit around the 64-byte block: 1 and 3 fill a block from many pieces, 63 and 65 drift
  // across its edge, 64 matches it, and 200 covers several blocks in one call.
  for (size_t chunk : {1u, 3u, 63u, 64u, 65u, 200u}) {
    SdkMd5Context ctx;
    sdk_md5_init(&ctx);
    for (size_t off = 0; off < data.size(); off += chunk)
      sdk_md5_update(&ctx, data.data() + off, static_cast<unsigned>(std::min(chunk, data.size() - off)));
    unsigned char digest[16];
    sdk_md5_final(digest, &ctx);
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in hex[32].
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(hex, whole) << "chunk " << chunk;
    // The comparison covers the whole context, so a digest state or buffered input left behind by
    // the final call fails here.
    const SdkMd5Context zero{};
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
  }
}

TEST(Md5, HexStringOfText) {
  char out[33];
  sdk_md5_hex_string(out, "abc");
  EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
  sdk_md5_hex_string(out, "");
  EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Crc32, StandardCheckValuesAndChaining) {
  const char *check = "123456789";
  // The routine inverts nothing itself: the caller supplies the all-ones start and the closing
  // inversion that give the usual CRC-32 check value.
  EXPECT_EQ(~sdk_crc32_update(0xFFFFFFFFu, check, 9), 0xCBF43926u);
  EXPECT_EQ(sdk_crc32_update(0xFFFFFFFFu, check, 9), ~0xCBF43926u);
  // The form the flash file systems and packages use: from 0, no inversion.
  EXPECT_EQ(sdk_crc32_update(0, "abc", 3), 0xCA6598D0u);
  // Because the result comes back without a final inversion, it can be passed straight in as the
  // start of the next piece.
  uint32_t chained = sdk_crc32_update(0, "a", 1);
  chained = sdk_crc32_update(chained, "bc", 2);
  EXPECT_EQ(chained, 0xCA6598D0u);
  EXPECT_EQ(sdk_crc32_update(0x1234u, "", 0), 0x1234u);
  EXPECT_EQ(sdk_crc32_mpeg2(check, 9), 0x0376E6E7u);
  // This variant takes no start value; empty input shows that it begins at all ones and does not
  // invert at the end.
  EXPECT_EQ(sdk_crc32_mpeg2("", 0), 0xFFFFFFFFu);
}

TEST(Base64, EncodeAndDecode) {
  const struct {
    std::string raw;
    const char *text;
  } cases[] = {
      {"", ""},     {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"},
      {"abcd", "YWJjZA=="}, {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
  };
  for (const auto &c : cases) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    // The returned length leaves out the terminator, which is still written.
    const int n = sdk_base64_encode(text, c.raw.data(), static_cast<int>(c.raw.size()));
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(text, c.text);
    unsigned char raw[64];
    std::memset(raw, 'x', sizeof raw);
    const int m = sdk_base64_decode(raw, c.text, static_cast<int>(std::strlen(c.text)));
    // This must stop the test on a mismatch, since m is used below as a length and an index.
    ASSERT_EQ(m, static_cast<int>(c.raw.size())) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(raw), m), c.raw);
    // Decoding also writes a zero after the data, so the output buffer needs one byte more than
    // the decoded length.
    EXPECT_EQ(raw[m], 0);
  }
}

TEST(Base64, DecodeIgnoresAnIncompleteLastGroupAndWorksWithoutInit) {
  // The tables are constant: no init is needed, and exit leaves the routines working.
  EXPECT_EQ(sdk_base64_exit(), 0);
  EXPECT_EQ(sdk_base64_freeTables(), 0);
  unsigned char out[16];
  // "YWJj" is a full group and gives three bytes; the trailing "ZA" lacks its padding and is
  // dropped, where "ZA==" would have given "d".
  EXPECT_EQ(sdk_base64_decode(out, "YWJjZA", 6), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out)), "abc");
  EXPECT_EQ(sdk_base64_init(), 0);
  EXPECT_EQ(sdk_base64_initTables(), 0);
  char text[8];
  EXPECT_EQ(sdk_base64_encode(text, "abc", 3), 4);
  EXPECT_STREQ(text, "YWJj");
}

// Groups of seven bits go out highest first, and each byte but the last has its top bit set. 0x80
// is 1 * 128 + 0, hence 81 00. The rows pair the largest value of one length with the smallest of
// the next.
TEST(Varint, EncodeDecodeTable) {
  const struct {
    uint32_t value;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0xFFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      {0x10000000, {0x81, 0x80, 0x80, 0x80, 0x00}},
      {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto &c : cases) {
    unsigned char buf[8] = {};
    const int n = sdk_varint_encode(buf, c.value);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + n), c.bytes) << std::hex << c.value;
    // The preset differs from each value in the table, so a decode that stores nothing is noticed.
    uint32_t back = 0xDEAD;
    EXPECT_EQ(sdk_varint_decode(buf, n, &back), n);
    EXPECT_EQ(back, c.value);
  }
}

TEST(Varint, DecodeStopsAtTheLengthAndAtFiveBytes) {
  const unsigned char longer[] = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  uint32_t v = 0;
  // The fifth byte still has its top bit set, yet decoding ends there.
  EXPECT_EQ(sdk_varint_decode(longer, 7, &v), 5);
  const unsigned char cut[] = {0x81, 0x80};
  // A cut value is not reported as an error: the bits so far are stored (1 * 128 + 0 = 0x80) and
  // the bytes used are returned.
  EXPECT_EQ(sdk_varint_decode(cut, 2, &v), 2);
  EXPECT_EQ(v, 0x80u);
  EXPECT_EQ(sdk_varint_decode(cut, 0, &v), 0);
}

}  // namespace

namespace {

TEST(Base64, EncodesAWholeStreamAndKeepsItsReadPosition) {
  DataStream *stream = DataStream_new(0);
  ASSERT_NE(stream, nullptr);
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 31);  // spans several chunks
  ASSERT_EQ(DataStream_write(stream, data.data(), static_cast<long>(data.size())), static_cast<long>(data.size()));
  // A position in the middle shows both that encoding starts from the beginning of the stream and
  // that the position is put back.
  DataStream_seek(stream, 123, DATASTREAM_SEEK_SET);

  // 5000 bytes make 1667 groups, so 6668 characters and a terminator; 5000 * 4 / 3 + 8 gives 6674.
  std::vector<char> expect(data.size() * 4 / 3 + 8), got(expect.size());
  const int n = sdk_base64_encode(expect.data(), data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(sdk_base64_encode_stream(got.data(), stream), n);
  EXPECT_STREQ(got.data(), expect.data());
  EXPECT_EQ(DataStream_tell(stream), 123);
  DataStream_delete(stream);

  DataStream *empty = DataStream_new(0);
  char text[4] = "xyz";
  EXPECT_EQ(sdk_base64_encode_stream(text, empty), 0);
  EXPECT_STREQ(text, "");
  DataStream_delete(empty);
}

}  // namespace
