// Every GBK and Big5 code the C library's iconv maps must convert the same way here, in both
// directions, through the converter objects and the direct conversions.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "mc_mem.h"
#include "sdk_codepage.h"
#include "sdk_ucnv.h"

namespace {

class Iconv {
public:
  Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // The converted bytes, or false when iconv rejects the input.
  bool run(const std::string &in, std::string &out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string src = in;
    char buf[64];
    char *ip = src.data(), *op = buf;
    size_t il = src.size(), ol = sizeof buf;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il) return false;
    out.assign(buf, op);
    return true;
  }

private:
  iconv_t cd_;
};

// The single UTF-16 unit iconv decodes `bytes` to, or 0.
uint16_t iconvDecode(Iconv &c, const std::string &bytes) {
  std::string out;
  if (!c.run(bytes, out) || out.size() != 2) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
}

std::string iconvEncode(Iconv &c, uint16_t unit) {
  std::string out;
  const std::string in{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  if (!c.run(in, out)) return {};
  return out;
}

struct Converter {
  explicit Converter(const char *name) : cnv(sdk_ucnv_open(name)) {}
  ~Converter() {
    if (cnv) cnv->ops->close(cnv);
  }
  std::vector<uint16_t> decode(const std::string &bytes, int *ret = nullptr) {
    std::vector<uint16_t> out(bytes.size() * 2 + 2);
    int outLen = static_cast<int>(out.size()), inLen = static_cast<int>(bytes.size());
    const int r = cnv->ops->toUnicode(cnv, out.data(), &outLen, bytes.data(), &inLen);
    if (ret) *ret = r;
    EXPECT_EQ(inLen, static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(outLen));
    return out;
  }
  std::string encode(uint16_t unit, int mode = 1) {
    char out[32];
    int outLen = sizeof out, inCount = 1;
    const int r = cnv->ops->fromUnicode(cnv, out, &outLen, &unit, &inCount, mode);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(inCount, 1);
    return std::string(out, static_cast<size_t>(outLen));
  }
  SdkCharsetConverter *cnv;
};

std::string pair(int lead, int trail) { return {static_cast<char>(lead), static_cast<char>(trail)}; }

bool surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

TEST(CodeTablesAgainstIconv, EveryGbkCellDecodes) {
  Iconv ref("UTF-16LE", "GBK");
  ASSERT_TRUE(ref.ok());
  Converter gbk("gbk");
  ASSERT_NE(gbk.cnv, nullptr);
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string bytes = pair(lead, trail);
      const uint16_t want = iconvDecode(ref, bytes);
      SCOPED_TRACE(testing::Message() << std::hex << lead << " " << trail);
      if (want == 0) {
        ASSERT_EQ(gbk.decode(bytes), std::vector<uint16_t>{'?'});
        continue;
      }
      ++mapped;
      ASSERT_EQ(gbk.decode(bytes), std::vector<uint16_t>{want});
      uint16_t direct[4];
      ASSERT_EQ(sdk_gbk_to_unicode(direct, bytes.data(), 2), 1);
      ASSERT_EQ(direct[0], want);
      if (lead >= 0xA1 && trail >= 0xA1) {
        ASSERT_EQ(sdk_gb_to_unicode_char(lead << 8 | trail), want);
      }
    }
  }
  EXPECT_GT(mapped, 21000);
  for (int b = 0; b <= 0x80; ++b) {  // single bytes, the euro sign's 0x80 among them
    const std::string one(1, static_cast<char>(b));
    const uint16_t want = iconvDecode(ref, one);
    EXPECT_EQ(gbk.decode(one), std::vector<uint16_t>{want}) << b;
    uint16_t direct[2];
    EXPECT_EQ(sdk_gbk_to_unicode(direct, one.data(), 1), 1);
    EXPECT_EQ(direct[0], want) << b;
  }
}

TEST(CodeTablesAgainstIconv, EveryBmpUnitEncodesToGbk) {
  Iconv ref("GBK", "UTF-16LE");
  ASSERT_TRUE(ref.ok());
  Converter gbk("gbk");
  int mapped = 0;
  for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
    if (surrogate(u)) continue;
    const uint16_t unit = static_cast<uint16_t>(u);
    const std::string want = iconvEncode(ref, unit);
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << u);
    char direct[8];
    const int n = sdk_unicode_to_gb(direct, &unit, 2);
    if (want.empty()) {
      ASSERT_EQ(gbk.encode(unit), "?");
      continue;
    }
    ++mapped;
    ASSERT_EQ(gbk.encode(unit), want);
    ASSERT_EQ(std::string(direct, static_cast<size_t>(n)), want);
    unsigned code = static_cast<unsigned char>(want[0]);
    if (want.size() == 2) code = code << 8 | static_cast<unsigned char>(want[1]);
    ASSERT_EQ(sdk_unicode_to_gb_char(u), code);
  }
  EXPECT_GT(mapped, 21000);
}

TEST(CodeTablesAgainstIconv, EveryBig5CellDecodes) {
  Iconv ref("UTF-16LE", "BIG5");
  ASSERT_TRUE(ref.ok());
  Converter big5("big5");
  ASSERT_NE(big5.cnv, nullptr);
  int mapped = 0;
  for (int lead = 0xA1; lead <= 0xF9; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail > 0x7E && trail < 0xA1) continue;
      const std::string bytes = pair(lead, trail);
      const uint16_t want = iconvDecode(ref, bytes);
      SCOPED_TRACE(testing::Message() << std::hex << lead << " " << trail);
      // A pair without a character writes nothing.
      ASSERT_EQ(big5.decode(bytes), want ? std::vector<uint16_t>{want} : std::vector<uint16_t>{});
      mapped += want != 0;
    }
  }
  EXPECT_GT(mapped, 13000);
}

TEST(CodeTablesAgainstIconv, EveryBmpUnitEncodesToBig5) {
  Iconv ref("BIG5", "UTF-16LE");
  ASSERT_TRUE(ref.ok());
  Converter big5("big5");
  int mapped = 0;
  for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
    if (surrogate(u)) continue;
    const uint16_t unit = static_cast<uint16_t>(u == 0xE781 ? 0x80C6 : u);
    const std::string want = iconvEncode(ref, unit);
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << u);
    ASSERT_EQ(big5.encode(static_cast<uint16_t>(u)), want.empty() ? "?" : want);
    mapped += !want.empty();
  }
  EXPECT_GT(mapped, 13000);
}

}  // namespace
