// The upgrade image reader against images written by the python3 generator: the CRC-8 against
// its bitwise definition and the generator's, whole images, and every corruption it can make.
#include <gtest/gtest.h>

#include <random>

#include "loader_test_env.h"
#include "upg_image.h"

namespace {

using namespace loadertest;

uint8_t bitwiseCrc8(uint8_t crc, const std::string &data) {
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
  }
  return crc;
}

class UpgImageTest : public LoaderEnv {
 protected:
  static int parse(const std::string &image, UpgImage *out) {
    return UpgImage_parse(reinterpret_cast<const uint8_t *>(image.data()), image.size(), out);
  }
  static const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
};

TEST_F(UpgImageTest, Crc8MatchesItsDefinitionAndTheGenerator) {
  EXPECT_EQ(UPGHttp_Crc8(0, "123456789", 9), 0xA1);
  EXPECT_EQ(bitwiseCrc8(0, "123456789"), 0xA1);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const std::string block = randomBytes(seed * 97, seed);
    EXPECT_EQ(UPGHttp_Crc8(0xFF, block.data(), block.size()), bitwiseCrc8(0xFF, block));
  }
  // The generator's CRC table entry of a one-block sub-file (head at 152, table at 88).
  const std::string data = randomBytes(5000, 7);
  const std::string image = generate({{4, data}});
  EXPECT_EQ(static_cast<uint8_t>(image.at(152 + 88)), UPGHttp_Crc8(0xFF, data.data(), data.size()));
}

TEST_F(UpgImageTest, ReadsWholeImagesAndTheirChecksHold) {
  // 2 MiB + 1 byte takes CRC entries 0 and 1; exactly 2 MiB is one block; no sub-file at all.
  const std::string big = randomBytes(kUpgBlockSize + 1, 3), exact = randomBytes(kUpgBlockSize, 4);
  const std::string image = generate({{2, big}, {4, exact}, {5, "x"}});
  UpgImage parsed;
  ASSERT_EQ(parse(image, &parsed), kUpgOk);
  ASSERT_EQ(parsed.subFiles.size(), 3u);
  EXPECT_EQ(parsed.subFiles[0].fileType, 2);
  EXPECT_EQ(parsed.subFiles[0].blocks(), 2u);
  EXPECT_EQ(parsed.subFiles[0].crc[1], UPGHttp_Crc8(0xFF, big.data() + kUpgBlockSize, 1));
  EXPECT_EQ(parsed.subFiles[1].blocks(), 1u);
  EXPECT_EQ(parsed.subFiles[1].crc[1], 0);
  EXPECT_EQ(image.substr(parsed.subFiles[1].dataOffset, exact.size()), exact);
  EXPECT_EQ(UpgImage_verifyDigest(bytes(image), parsed), kUpgOk);
  EXPECT_EQ(UpgImage_verifyBlocks(bytes(image), parsed), kUpgOk);

  const std::string empty = generate({});
  ASSERT_EQ(parse(empty, &parsed), kUpgOk);
  EXPECT_TRUE(parsed.subFiles.empty());
  EXPECT_EQ(UpgImage_verifyDigest(bytes(empty), parsed), kUpgOk);
}

TEST_F(UpgImageTest, RefusesEveryCorruption) {
  struct Case {
    const char *corrupt;
    int parse, digest, blocks;  // -1: not reached
  };
  const Case cases[] = {
      {"mark", kUpgVerifyFailed, -1, -1},
      {"length", kUpgVerifyFailed, -1, -1},
      {"payload-past-end", kUpgVerifyFailed, -1, -1},
      {"count-huge", kUpgVerifyFailed, -1, -1},
      {"subfile-past-end", kUpgVerifyFailed, -1, -1},
      {"too-many-blocks", kUpgVerifyFailed, -1, -1},
      {"digest-upper", kUpgOk, kUpgVerifyFailed, kUpgOk},
      {"digest-wrong", kUpgOk, kUpgVerifyFailed, kUpgOk},
      {"verify-none", kUpgOk, kUpgVerifyFailed, kUpgOk},
      {"block-crc", kUpgOk, kUpgOk, kUpgWriteFailed},
  };
  const std::string data = randomBytes(3000, 9);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.corrupt);
    const std::string image = generate({{3, data}, {4, data}}, c.corrupt);
    UpgImage parsed;
    ASSERT_EQ(parse(image, &parsed), c.parse);
    if (c.digest >= 0) {
      EXPECT_EQ(UpgImage_verifyDigest(bytes(image), parsed), c.digest);
    }
    if (c.blocks >= 0) {
      EXPECT_EQ(UpgImage_verifyBlocks(bytes(image), parsed), c.blocks);
    }
  }
  // Cut anywhere, a good image is refused without reading past its end.
  const std::string image = generate({{3, data}});
  for (size_t cut : {size_t{0}, size_t{3}, size_t{151}, size_t{300}, image.size() - 1}) {
    UpgImage parsed;
    const std::string head = image.substr(0, cut);
    EXPECT_EQ(parse(head, &parsed), kUpgVerifyFailed) << cut;
  }
}

}  // namespace

namespace {

// The digest pass reports after each 512 KiB piece while more than 512 KiB remain: a payload of
// exactly 512 KiB reports nothing, one byte more reports 99; an image that asks for no check is
// digested (and reports) before it is refused.
TEST_F(UpgImageTest, TheDigestPassReportsAfterEachPieceButTheLast) {
  struct Case {
    size_t payload;  // SSU_file_data_length: 12 bytes of count, a 200-byte head and the data
    std::string corrupt;
    std::vector<int> reports;
    int result;
  };
  const Case cases[] = {
      {kUpgDigestPiece, "", {}, kUpgOk},
      {kUpgDigestPiece + 1, "", {99}, kUpgOk},
      {2 * kUpgDigestPiece + 1000, "", {49, 99}, kUpgOk},
      {kUpgDigestPiece + 1, "verify-none", {99}, kUpgVerifyFailed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.payload);
    const std::string image = generate({{4, randomBytes(c.payload - 212, 3)}}, c.corrupt);
    UpgImage parsed;
    ASSERT_EQ(parse(image, &parsed), kUpgOk);
    ASSERT_EQ(parsed.payloadLength, c.payload);
    std::vector<int> reports;
    EXPECT_EQ(UpgImage_verifyDigest(bytes(image), parsed, [&](int percent) { reports.push_back(percent); }), c.result);
    EXPECT_EQ(reports, c.reports);
  }
}

}  // namespace
