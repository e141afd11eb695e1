// Pinyin spelling and the channel-name sort key: the edge cases as tables, the reading table
// first codes, the key against a python reference over
// 1,000 random names, and the DVB core's seam and "dvbcore" slot 43 reaching the real spelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "dvbc_epg_support.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "module_dvb.h"
#include "module_dvb_pinyin.h"
#include "pinyin_table.h"

namespace {

constexpr const char *kUnihan = "/usr/share/unicode/Unihan_Readings.txt.bz2";

std::string spell(const std::string &text, int size = 128) {
  std::vector<char> out(static_cast<size_t>(size), 'x');
  const int n = ModuleDvb_gbkToPinyin(text.c_str(), out.data(), size);
  EXPECT_EQ(n, static_cast<int>(strlen(out.data())));
  return out.data();
}

std::string sortKey(const std::string &name, int *result = nullptr, int size = 128) {
  std::vector<char> out(static_cast<size_t>(size), 0);
  const int r = ModuleDvb_channelNameSortKey(name.c_str(), out.data(), size);
  if (result) *result = r;
  return out.data();
}

std::string gbk(uint16_t code) { return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

std::string run(const std::string &command, const std::string &input = {}) {
  const auto dir = std::filesystem::temp_directory_path() / ("pinyin_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto in = dir / "in", out = dir / "out";
  std::ofstream(in) << input;
  const int rc = std::system((command + " < " + in.string() + " > " + out.string()).c_str());
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rc, 0) << command;
  return text.str();
}


const char kZhong[] = "\xd6\xd0", kYang[] = "\xd1\xeb", kTai[] = "\xcc\xa8", kWu[] = "\xce\xe5", kShi[] = "\xca\xae",
           kEr[] = "\xb6\xfe", kSan[] = "\xc8\xfd";

TEST(Pinyin, SpellingEdgeCases) {
  struct Case {
    std::string text;
    int size;
    std::string spelt;
  };
  const std::vector<Case> cases = {
      {std::string(kZhong) + kYang, 128, "zhong yang "},
      {"CCTV1", 128, "CCTV1"},
      {gbk(0xB0A1) + gbk(0xC4DD) + gbk(0xD7F9), 128, "a ni zuo "},  // the first, the tie ("ni", never "ng"), the last
      {gbk(0xD8A1) + gbk(0xD8A2) + gbk(0xD8A3) + gbk(0xD8A4) + gbk(0xD9A1) + gbk(0xF7FE), 128, "chu ji wu gai tong zha "},
      {"\xa3\xc1z", 128, "\xa3\xc1 z"},       // a full-width letter is kept with a space
      {"\x81\x40", 128, "\x81\x40 "},          // a pair outside both levels
      {"\xb1\x40", 128, "\xb1\x40 "},          // a GBK extension code inside the level-1 span
      {"\xd7\xfa", 128, "\xd7\xfa "},          // after the last level-1 character
      {"A\xd6", 128, "A\xd6"},  // lone lead byte
      {kWu, 4, "wu "},                         // size 4: three bytes
      {kZhong, 4, ""},                         // "zhong " does not fit: nothing of it
      {std::string(kWu) + kWu, 6, "wu "},      // the second syllable would need the last byte
      {"\xa3\xc1", 3, ""},                     // a kept pair and its space need four bytes
      {"abc", 3, "ab"},
      {"", 8, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(spell(c.text, c.size), c.spelt) << c.text << " size " << c.size;
  char buffer[4] = "xyz";
  EXPECT_EQ(ModuleDvb_gbkToPinyin(nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ModuleDvb_gbkToPinyin("a", nullptr, 4), 0);
}

TEST(Pinyin, SortKeyEdgeCases) {
  const std::string z = kZhong;
  struct Case {
    std::string name;
    std::string key;
    int result;
  };
  const std::vector<Case> cases = {
      {"cctv-5", std::string("CCTV-0\x05"), 1},
      {"CCTV-5", std::string("CCTV-0\x05"), 1},
      {"CCTV-10", std::string("CCTV-0\x0a"), 1},
      {"A0B", "A0", 1},  // a digit group worth 0 ends the key's text
      {"123", std::string("0\x0c" "0\x03"), 1},
      {std::string(kWu) + kTai, "\x7fwu tai ", 1},                      // 五 first stays itself
      {std::string("TV") + kWu + kTai, "TV\x7fyi \x05tai ", 1},         // later: yi and 5
      {z + kShi + kEr + kTai, "\x7fzhong yi \x0ctai ", 1},              // 十二 twelve
      {z + kEr + kShi + kTai, "\x7fzhong yi \x14tai ", 1},              // 二十 twenty
      {z + kEr + kSan + kTai, "\x7fzhong yi \x17tai ", 1},              // 二三 23
      {z + kShi + kShi + kTai, "\x7fzhong yi dtai ", 1},                // ten-ten 100
      {z + kShi + kEr, "\x7fzhong yi \x0ayi \x02", 1},                  // at the end: not combined
      {"\xa3\xc1", "\x7f\xa3\xc1 ", 1},                                 // a full-width symbol
      {z + "1" + z, "\x7fzhong 0\x01\x7fzhong ", 1},                    // a digit ends the run
      {"A\xd6", "A\x7f\xd6", 1},                                        // lone lead byte at the end
      {std::string(32, 'a'), std::string(32, 'A'), 1},
      {std::string(33, 'a'), std::string(33, 'a'), 0},                  // its own key
  };
  for (const auto &c : cases) {
    int result = -1;
    EXPECT_EQ(sortKey(c.name, &result), c.key) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
  char key[8] = "keep";
  EXPECT_EQ(ModuleDvb_channelNameSortKey(nullptr, key, sizeof key), 0);
  EXPECT_EQ(ModuleDvb_channelNameSortKey("", key, sizeof key), 0);
  EXPECT_STREQ(key, "keep") << "untouched";
  int result = -1;
  EXPECT_EQ(sortKey(z, &result, 4), "\x7f") << "a syllable that does not fit ends the key";
  EXPECT_EQ(result, 1);
  EXPECT_EQ(sortKey(std::string(40, 'b'), &result, 8), "bbbbbbb") << "cut to the buffer";
}

TEST(Pinyin, SortKeysOrderChannelNames) {
  const std::vector<std::string> ordered = {"CCTV-2", "CCTV-10", "cctv-11", "CCTVA", std::string("CCTV") + kZhong,
                                            std::string(kZhong) + kYang};
  for (size_t i = 1; i < ordered.size(); ++i)
    EXPECT_LT(sortKey(ordered[i - 1]), sortKey(ordered[i])) << ordered[i - 1] << " before " << ordered[i];
}

// The listed first codes; dia, ei, m and nou have no level-1 character of their own and take
// the next syllable's code, so that 低, 峨, 罗 and 农 keep the readings di, e, luo and nong.
TEST(Pinyin, FirstCodesOfTheSyllableTable) {
  const std::map<std::string, uint16_t> listed = {
      {"a", 0xB0A1},   {"ai", 0xB0A3},  {"an", 0xB0B0},  {"ang", 0xB0B9}, {"ao", 0xB0BC},  {"ba", 0xB0C5},
      {"lv", 0xC2BF},  {"lue", 0xC2D3}, {"me", 0xC3B4},  {"ng", 0xC4DD},  {"ni", 0xC4DD},  {"nv", 0xC5AE},
      {"nue", 0xC5B0}, {"o", 0xC5B6},   {"yo", 0xD3B4},  {"zui", 0xD7EC}, {"zun", 0xD7F0}, {"zuo", 0xD7F2},
      {"dia", 0xB5DF}, {"ei", 0xB6F7},  {"m", 0xC2E8},   {"nou", 0xC5AB}};
  const pinyin::Syllable *table = pinyin::syllables();
  std::map<std::string, uint16_t> found;
  for (int i = 0; i < pinyin::kSyllableCount; ++i) {
    if (listed.count(table[i].text)) found[table[i].text] = table[i].firstCode;
    if (i > 0) {
      EXPECT_LE(table[i - 1].firstCode, table[i].firstCode) << table[i].text;
    }
  }
  EXPECT_EQ(found, listed);
  EXPECT_EQ(spell(gbk(0xB5CD) + gbk(0xB6EB) + gbk(0xC2DD) + gbk(0xC5A8)), "di e luo nong ");
}

std::string toHex(const std::string &bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

TEST(Pinyin, RandomNamesSortAsThePythonReference) {
  if (!std::filesystem::exists(kUnihan)) GTEST_SKIP() << "unicode-data is not installed";
  std::mt19937 random(20261228);
  const std::vector<uint16_t> numerals = {0xD2BB, 0xB6FE, 0xC8FD, 0xCBC4, 0xCEE5, 0xC1F9, 0xC6DF, 0xB0CB, 0xBEC5, 0xCAAE};
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<std::string> names;
  while (names.size() < 1000) {
    std::string name;
    const int target = 1 + pick(32);
    while (static_cast<int>(name.size()) < target) {
      switch (pick(6)) {
        case 0: name += static_cast<char>('0' + pick(10)); break;
        case 1: name += static_cast<char>((pick(2) ? 'a' : 'A') + pick(26)); break;
        case 2: name += "- +"[pick(3)]; break;
        case 3: name += gbk(numerals[static_cast<size_t>(pick(10))]); break;
        case 4: name += gbk(static_cast<uint16_t>((0xB0 + pick(0xD8 - 0xB0)) << 8 | (0xA1 + pick(0xF9 - 0xA1)))); break;
        default: name += gbk(static_cast<uint16_t>((0xD8 + pick(32)) << 8 | (0xA1 + pick(94)))); break;
      }
    }
    if (name.size() > 32) name.resize(32);  // may leave a lone lead byte
    names.push_back(name);
  }
  std::string input;
  for (const auto &n : names) input += toHex(n) + "\n";
  std::istringstream expected(run(std::string(DVBAPP_PYTHON) + " " + DVBAPP_TOOLS + "/pinyin/sort_key_reference.py", input));
  std::vector<std::string> keys, reference;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(expected, line)) << "reference ended early at " << i;
    keys.push_back(sortKey(names[i]));
    reference.push_back(line);
    ASSERT_EQ(toHex(keys.back()), line) << toHex(names[i]);
  }
  std::vector<size_t> byKey(names.size()), byReference(names.size());
  for (size_t i = 0; i < names.size(); ++i) byKey[i] = byReference[i] = i;
  std::stable_sort(byKey.begin(), byKey.end(), [&](size_t a, size_t b) { return strcmp(keys[a].c_str(), keys[b].c_str()) < 0; });
  std::stable_sort(byReference.begin(), byReference.end(), [&](size_t a, size_t b) { return reference[a] < reference[b]; });
  EXPECT_EQ(byKey, byReference);
}

// The DVB core's forwarders and slot 43 of the "dvbcore" table reach the module's spelling
// once the module is installed.
TEST(Pinyin, TheDvbCoreReachesTheSpellingThroughTheModuleSeam) {
  ModuleDvb_install();
  char buffer[128] = "";
  const std::string zhongYang = std::string(kZhong) + kYang;
  using PinyinSlot = int (*)(const char *, char *, int);
  EXPECT_EQ(reinterpret_cast<PinyinSlot>(DvbCoreInterface[43])(zhongYang.c_str(), buffer, sizeof buffer), 11);
  EXPECT_STREQ(buffer, "zhong yang ");
  EXPECT_EQ(DVBSI_getPinyin(kWu, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "wu ");
  EXPECT_EQ(dvb_gbkToPinyin(kTai, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "tai ");
  EXPECT_EQ(dvb_channelNameSortKey("cctv-5", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "CCTV-0\x05");
  ModuleDvb_uninstall();
}

}  // namespace
