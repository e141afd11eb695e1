// The conversions' own rules on top of the code tables: substitutes, pass-through bytes and
// the fixed points a caller relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mc_mem.h"
#include "sdk_codepage.h"

namespace {

using Units = std::vector<uint16_t>;
using Bytes = std::string;

Bytes toGb(const Units &units) {
  std::vector<char> out(units.size() * 2 + 1, 'x');
  const int n = sdk_unicode_to_gb(out.data(), units.data(), static_cast<int>(units.size() * 2));
  EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
  return Bytes(out.data(), static_cast<size_t>(n));
}

Units fromGbk(const Bytes &bytes) {
  Units out(bytes.size() + 1, 0xEEEE);
  const int n = sdk_gbk_to_unicode(out.data(), bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(out[static_cast<size_t>(n)], 0);
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes utf8ToGb(const Bytes &utf8) {
  std::vector<char> out(utf8.size() + 1, 'x');
  const int n = sdk_utf8_to_gb(out.data(), utf8.data(), static_cast<int>(utf8.size()));
  EXPECT_LE(n, static_cast<int>(utf8.size()));
  return Bytes(out.data(), static_cast<size_t>(n));
}

TEST(CodepageRules, UnicodeToGb) {
  const struct {
    uint16_t unit;
    Bytes gb;
    unsigned code;  // sdk_unicode_to_gb_char
  } cases[] = {
      {'A', "A", 'A'},
      {0x4E2D, "\xD6\xD0", 0xD6D0},
      {0x00B7, "\xA1\xA4", 0xA1A4},     // the Latin-1 symbols GB2312 holds
      {0x00D7, "\xA1\xC1", 0xA1C1},
      {0x00E9, "\xA8\xA6", 0xA8A6},     // pinyin letters convert through the table
      {0x0391, "\xA6\xA1", 0xA6A1},     // Greek
      {0x0401, "\xA7\xA7", 0xA7A7},     // Cyrillic
      {0x2014, "\xA1\xAA", 0xA1AA},
      {0x20AC, "\x80", 0x80},           // the euro sign's single byte
      {0x4DB5, "\xA1\xA1", 0xA1A1},     // covered range without an entry: ideographic space
      {0x9FA6, "\xA1\xA1", 0xA1A1},
      {0x2001, "\xA1\xA1", 0xA1A1},
      {0xE000, "\xA1\xA1", 0xA1A1},
      {0xFFFF, "\xA1\xA1", 0xA1A1},
      {0x00C0, "?", 0x00C0},            // outside the covered ranges: unchanged, '?' in text
      {0x0E01, "?", 0x0E01},
      {0x1000, "?", 0x1000},
      {0xAC00, "?", 0xAC00},            // never a raw 0xAC 0x00 with its embedded NUL
      {0xD800, "?", 0xD800},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(toGb({c.unit}), c.gb) << std::hex << c.unit;
    EXPECT_EQ(sdk_unicode_to_gb_char(c.unit), c.code) << std::hex << c.unit;
  }
  EXPECT_EQ(sdk_unicode_to_gb_char(0x1F600), 0x1F600u);
  EXPECT_EQ(toGb({'a', 0x4E2D, 0xAC00, 'b'}), "a\xD6\xD0?b");
}

TEST(CodepageRules, BigEndianUnitsToGb) {
  const unsigned char be[] = {0x4E, 0x2D, 0x00, 0x41, 0x00, 0xB7, 0xFF};  // odd last byte ignored
  char out[16];
  EXPECT_EQ(sdk_unicode_be_to_gb(out, be, sizeof be), 5);
  EXPECT_STREQ(out, "\xD6\xD0" "A\xA1\xA4");
  EXPECT_EQ(sdk_ucs2_to_gb(out, be, 2), 2);
  EXPECT_STREQ(out, "\xD6\xD0");
}

TEST(CodepageRules, GbToUnicode) {
  const struct {
    Bytes gb;
    Units units;
  } cases[] = {
      {"\xD6\xD0", {0x4E2D}},
      {"\x81\x40", {0x4E02}},             // extension pairs
      {"\x81\x80", {0x4E90}},
      {"\x81\x7F", {0x81, 0x7F}},         // no trail: the lead stands for itself
      {"\x81\x3F", {0x81, '?'}},
      {"\xA1\xFF", {0xA1, 0xFF}},
      {"\x80", {0x20AC}},
      {"\xFF", {0xFF}},
      {"a\xD6", {'a', 0xD6}},             // a lead byte standing last
      {"\xD7\xFA", {0xD7FA}},             // past the end of a row: its own code
      {"\xA2\xAB", {0xA2AB}},
      {"\xAA\xA1", {0xAAA1}},             // user-defined areas have no characters
      {"\xA1\x40", {0xA140}},
  };
  for (const auto &c : cases) EXPECT_EQ(fromGbk(c.gb), c.units) << testing::PrintToString(c.gb);

  const struct {
    unsigned code, unit;
  } chars[] = {{0xD6D0, 0x4E2D}, {0xA1A1, 0x3000}, {0x8140, 0x8140}, {0xD6A0, 0xD6A0},
               {0xAAA1, 0xAAA1}, {0xF8A1, 0xF8A1}, {0x41, 0x41},     {0x1D6D0, 0x1D6D0}};
  for (const auto &c : chars) EXPECT_EQ(sdk_gb_to_unicode_char(c.code), c.unit) << std::hex << c.code;
}

TEST(CodepageRules, Utf8ToGb) {
  const struct {
    Bytes utf8;
    Bytes gb;
  } cases[] = {
      {"\xE4\xB8\xAD", "\xD6\xD0"},
      {"\xC3\xA9", "\xA8\xA6"},
      {"\xC2\xB7", "\xA1\xA4"},
      {"\xEA\xB0\x80", "?"},                  // U+AC00
      {"\xE2\x80\x81", "\xA1\xA1"},           // U+2001
      {"\xF0\x9F\x98\x80", "\xA1\xA1"},       // beyond U+FFFF
      {"\xF8\x88\x80\x80\x80", "\xA1\xA1"},
      {"\x80\xC1\xFE\xFF", "\x80\xC1\xFE\xFF"},  // bytes that start no sequence are copied
      {"\xC3\x41", "?"},                      // continuation bits are not checked: U+00C1
      {"ab\xE4", "ab"},                       // a cut-off sequence ends the conversion
      {"ab\xE4\xB8", "ab"},
      {"x\xF0\x9F\x98", "x"},
  };
  for (const auto &c : cases) EXPECT_EQ(utf8ToGb(c.utf8), c.gb) << testing::PrintToString(c.utf8);
}

TEST(CodepageRules, GbToUtf8KeepsToItsRoom) {
  char out[32];
  EXPECT_EQ(sdk_gb_to_utf8(out, "\xD6\xD0" "A", 3), 4);
  EXPECT_EQ(Bytes(out, 4), "\xE4\xB8\xAD" "A");
  // Four euro signs need 12 bytes; the room for 4 input bytes is (4 + 1) / 2 * 3 = 6.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(sdk_gb_to_utf8(out, "\x80\x80\x80\x80", 4), 6);
  EXPECT_EQ(out[6], 'x');
  EXPECT_EQ(sdk_gb_to_utf8(out, "", 0), 0);
}

TEST(CodepageRules, AllocatingForms) {
  const uint16_t units[] = {0x4E2D, 'a', 0xAC00, 0};
  EXPECT_EQ(sdk_unicode_strlen(units), 3);
  EXPECT_EQ(sdk_unicode_strlen(nullptr), 0);

  char *gb = sdk_unicode_to_gb_dup(units);
  ASSERT_NE(gb, nullptr);
  EXPECT_STREQ(gb, "\xD6\xD0" "a?");
  MC_FREE(gb);

  for (uint16_t *u : {sdk_gbk_to_unicode_dup("\xD6\xD0" "a", 3), sdk_gbToUnicode("\xD6\xD0" "a", 3),
                      sdk_gbk_string_to_unicode_dup("\xD6\xD0" "a"), sdk_utf8_to_unicode_dup("\xE4\xB8\xAD" "a")}) {
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Units(u, u + 3), (Units{0x4E2D, 'a', 0}));
    MC_FREE(u);
  }
  uint16_t *empty = sdk_gbk_to_unicode_dup("", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  MC_FREE(empty);

  char *s = sdk_utf8_to_gb_dup("\xE4\xB8\xAD\xE6\x96\x87!");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "\xD6\xD0\xCE\xC4!");
  MC_FREE(s);

  s = sdk_gb_to_utf8_dup("\xD6\xD0\xCE\xC4\x80!");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "\xE4\xB8\xAD\xE6\x96\x87\xE2\x82\xAC!");
  MC_FREE(s);

  const uint16_t mixed[] = {'A', 0xE9, 0x4E2D, 0xD800, 0};
  char out[16];
  EXPECT_EQ(sdk_unicode_to_utf8(out, mixed, 4), 9);
  EXPECT_STREQ(out, "A\xC3\xA9\xE4\xB8\xAD\xED\xA0\x80");
  s = sdk_unicode_to_utf8_dup(mixed);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, out);
  MC_FREE(s);

  EXPECT_EQ(sdk_unicode_to_gb_dup(nullptr), nullptr);
  EXPECT_EQ(sdk_gbk_string_to_unicode_dup(nullptr), nullptr);
  EXPECT_EQ(sdk_utf8_to_gb_dup(nullptr), nullptr);
  EXPECT_EQ(sdk_gb_to_utf8_dup(nullptr), nullptr);
  EXPECT_EQ(sdk_utf8_to_unicode_dup(nullptr), nullptr);
  EXPECT_EQ(sdk_unicode_to_utf8_dup(nullptr), nullptr);
}

}  // namespace
