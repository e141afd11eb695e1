// The dictionary parser and its indexes over small texts written here: continued syllable
// lines, heads with two readings, long phrase lines, the end of parsing, and texts that are
// broken in every way the parser must survive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hz_data_manager.h"

namespace {

// Writes small dictionary texts in memory, lets the engine index them, and checks both the index
// and what lookups return. hz turns a GB2312 code into its two bytes, high byte first, lines joins
// rows into a text, and Engine holds one text together with the manager built from it. The tests
// make their own engines, so none depends on another's text. PHRASEMAXNUM and PINYINLINE have to
// stand before the blocks, or the lookups find nothing, as the broken texts show.
std::string hz(uint16_t code) { return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

// In order 长, 常, 张, 中, 国, 城, 江, 大 and 家, named by a reading; 长 is also listed under zhang below.
const std::string kChang = hz(0xB3A4), kChang2 = hz(0xB3A3), kZhang = hz(0xD5C5), kZhong = hz(0xD6D0), kGuo = hz(0xB9FA),
                  kCheng = hz(0xB3C7), kJiang = hz(0xBDAD), kDa = hz(0xB4F3), kJia = hz(0xBCD2);

std::string lines(const std::vector<std::string> &rows) {
  std::string out;
  // The last row gets its CR LF too, so a text meant to end without one must be put together by
  // hand. A row may itself contain a line break and then counts as two lines.
  for (const auto &r : rows) out += r + "\r\n";
  return out;
}

// 长 read chang and zhang, each with its own phrase line; 国's line comes after the end.
std::string twoReadings() {
  // A phrase is found only if its hanzi also stand on the syllable lines of the letters typed,
  // which is why 长 appears under both chang and zhang.
  return lines({"HZINDEXMAXNUM:11", "PHRASEMAXNUM:4", "PINYINLINE:8", "STARTDICTIONARY", "chang " + kChang + kChang2,
                "cheng " + kCheng, "da " + kDa, "guo " + kGuo, "jia " + kJia, "jiang " + kJiang, "zhang " + kChang + kZhang,
                "zhong " + kZhong, "ENDDICTIONARY", "STARTPHRASE", kChang + "chang " + kCheng + "," + kJiang + ",",
                kChang + "zhang " + kDa + ",", kZhong + " " + kGuo + ",", "ENDPHRASE", kGuo + " " + kJia + ","});
}

class Engine {
 public:
  explicit Engine(std::string text) : text_(std::move(text)) {
    // The pointer comes from the member, not from the moved-from parameter. The text stays in
    // place until the destructor has deleted the manager, and copying is barred because two
    // objects would delete the same one.
    m_ = HzDataManager_create(reinterpret_cast<const uint8_t *>(text_.data()), text_.size());
  }
  ~Engine() { HzDataManager_delete(m_); }
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  std::vector<std::string> pinyin(const std::string &letters) {
    std::vector<char *> out(kImeListMax);
    // Starts at a value no lookup returns, so the comparison below also proves that the count was
    // written.
    int count = -1;
    const int n = ImeLookup_pinyin(m_, letters.c_str(), &count, out.data());
    EXPECT_EQ(n, count);
    // Building strings from the pointers copies the bytes, so a result stays usable after later
    // lookups and after the engine is gone.
    return {out.begin(), out.begin() + n};
  }
  std::vector<std::string> associate(const std::string &text) {
    std::vector<char *> out(kImeAssociationMax);
    const int n = ImeLookup_association(m_, text.c_str(), nullptr, out.data());
    return {out.begin(), out.begin() + n};
  }
  const imedict::PhraseIndex &index() const { return m_->phrases.index; }

 private:
  std::string text_;
  HzDataManager *m_;
};

using Strings = std::vector<std::string>;

TEST(ImeDictionary, AHeadWithTwoReadingsHasTwoEntriesInOneBucket) {
  Engine e(twoReadings());
  const auto &index = e.index();
  ASSERT_TRUE(index.ready());
  EXPECT_EQ(index.syllableCount, 8);
  std::vector<std::string> readings;
  // A negative index ends the chain. The hanzi are compared because different codes can share a
  // bucket.
  for (int h = index.buckets[index.bucketOf(0xB3, 0xA4)]; h >= 0; h = index.heads[h].next)
    if (std::string(index.heads[h].hanzi) == kChang) readings.push_back(index.heads[h].reading);
  EXPECT_EQ(readings, (Strings{"zhang", "chang"})) << "the later line first in its bucket";

  // Each reading finds its own line; after zhang's line the bucket still holds chang's, which
  // the search takes too.
  EXPECT_EQ(e.pinyin("changcheng"), (Strings{kChang + kCheng}));
  EXPECT_EQ(e.pinyin("zhangda"), (Strings{kChang + kDa}));
  // 大 stands only on zhang's line, which comes before chang's in the bucket; the search starts at
  // the first line that fits chang and does not go back.
  EXPECT_EQ(e.pinyin("changda"), Strings{});
  EXPECT_EQ(e.pinyin("zhang'jiang"), (Strings{kChang + kJiang}));
  // Without a reading the association collects from every line of the head.
  EXPECT_EQ(e.associate(kChang), (Strings{kDa, kCheng, kJiang}));
  // A reading moves its own line to the front and still keeps the other: 城 and 江 from chang, then
  // 大 from zhang.
  EXPECT_EQ(e.associate(kChang + "chang"), (Strings{kCheng, kJiang, kDa}));
  EXPECT_EQ(e.associate(kZhong), (Strings{kGuo}));
  // Parsing ended at ENDPHRASE: the line of 国 after it was not indexed.
  EXPECT_EQ(e.associate(kGuo), Strings{});
  EXPECT_EQ(e.associate(kZhong + kGuo), Strings{}) << "no phrase continues 中国";
  EXPECT_EQ(e.associate("abc"), Strings{});
  EXPECT_EQ(e.associate(""), Strings{});
}

TEST(ImeDictionary, ASyllableOfMoreThan25HanziContinuesOnLinesInTextOrder) {
  std::string first, second;
  Strings expected;
  for (int i = 0; i < 30; ++i) {
    // Codes run from D2A1 to D2BE, so the low byte stays within the GB2312 range and all 30 hanzi
    // differ.
    const std::string h = hz(static_cast<uint16_t>(0xD2A1 + i));
    (i < 25 ? first : second) += h;
    expected.push_back(h);
  }
  // PINYINLINE counts lines, not syllables: ya and twice yi make 3. The last line ends with the
  // first two hanzi again, 4 bytes, to test for duplicates.
  Engine e(lines({"PHRASEMAXNUM:1", "PINYINLINE:3", "STARTDICTIONARY", "ya " + hz(0xD1BD), "yi " + first, "yi " + second + first.substr(0, 4),
                  "ENDDICTIONARY", "STARTPHRASE", "ENDPHRASE"}));
  const auto &index = e.index();
  ASSERT_EQ(index.syllableCount, 3);
  EXPECT_EQ(index.syllable(1), "yi");
  EXPECT_EQ(index.syllable(2), "yi");
  EXPECT_EQ(index.hanzi(1), first);
  EXPECT_EQ(e.pinyin("yi"), expected) << "both lines in text order, the repeated hanzi once";
  Strings all = {hz(0xD1BD)};
  all.insert(all.end(), expected.begin(), expected.end());
  EXPECT_EQ(e.pinyin("y"), all);
}

TEST(ImeDictionary, ALongPhraseLineIsReadFromTheText) {
  std::string body;
  // Each round adds 3 bytes, so with 中 and the blank in front 国 begins at byte 603, well past the
  // 510-byte cut.
  for (int i = 0; i < 200; ++i) body += kDa + ",";
  body += kGuo + ",";
  Engine e(lines({"PHRASEMAXNUM:2", "PINYINLINE:3", "STARTDICTIONARY", "da " + kDa, "guo " + kGuo, "zhong " + kZhong,
                  "ENDDICTIONARY", "STARTPHRASE", kZhong + " " + body, "ENDPHRASE"}));
  EXPECT_EQ(e.pinyin("zhongguo"), (Strings{kZhong + kGuo})) << "the continuation past 510 bytes";
  // Phrase candidates are not freed of duplicates, so 中大 comes back 200 times, while the
  // association below names 大 once.
  EXPECT_EQ(e.pinyin("zhongda").size(), 200u);
  EXPECT_EQ(e.associate(kZhong), (Strings{kDa, kGuo}));
}

// Broken texts: what is well formed is indexed, the rest skipped, nothing read or written
// out of bounds (the asan build runs these).
TEST(ImeDictionary, BrokenTextsAreIndexedAsFarAsTheyAreWellFormed) {
  const std::string head = lines({"PHRASEMAXNUM:2", "PINYINLINE:3"});
  const std::string zhong = "zhong " + kZhong + kZhang + "\r\nzhang " + kZhang;
  struct Case {
    const char *what;
    std::string text;
    std::string letters;
    size_t candidates;
  };
  // The explicit length of 6 keeps the letters after the NUL, where a plain literal would end.
  std::string nul = head + lines({"STARTDICTIONARY", std::string("zh\0ng ", 6) + kZhong, zhong});
  // Some counts follow from limits. After "zhong " the cut leaves 504 bytes, 252 equal hanzi that
  // merge into 1 candidate. With 0 lines announced 5 are kept, so g, the seventh, is not found. 中
  // plus 14 letters makes the 16-byte token; with 12 letters the token is only 14 bytes, so there
  // it is the reading that is too long.
  const std::vector<Case> cases = {
      {"truncated: the last line without LF", head + "STARTDICTIONARY\r\n" + zhong, "zhong", 2},
      {"truncated inside a hanzi", head + "STARTDICTIONARY\r\nzhong " + kZhong + "\xD5", "zhong", 1},
      {"no header", lines({"STARTDICTIONARY", zhong, "ENDDICTIONARY"}), "zhong", 0},
      {"header after the blocks", lines({"STARTDICTIONARY", zhong, "ENDDICTIONARY"}) + head, "zhong", 0},
      {"a header number that is no number", lines({"PHRASEMAXNUM:x", "PINYINLINE:3", "STARTDICTIONARY", zhong}), "zhong", 0},
      {"a header number too large to believe", lines({"PHRASEMAXNUM:99999999999", "PINYINLINE:3", "STARTDICTIONARY", zhong}),
       "zhong", 0},
      {"a 600-byte syllable line is cut at 510 bytes", head + lines({"STARTDICTIONARY", "zhong " + std::string(600, '\xB0')}),
       "zhong", 1},
      {"a 40-letter syllable is skipped", head + lines({"STARTDICTIONARY", std::string(40, 'z') + " " + kZhong, zhong}), "z", 2},
      {"more syllable lines than announced + 5",
       lines({"PHRASEMAXNUM:1", "PINYINLINE:0", "STARTDICTIONARY", "a " + hz(0xB0A1), "b " + hz(0xB0A2), "c " + hz(0xB0A3),
              "d " + hz(0xB0A4), "e " + hz(0xB0A5), "f " + hz(0xB0A6), "g " + hz(0xB0A7)}),
       "g", 0},
      {"NUL bytes inside a line", nul, "zhong", 2},
      {"no ENDPHRASE", head + lines({"STARTDICTIONARY", zhong, "ENDDICTIONARY", "STARTPHRASE", kZhong + " " + kZhang + ","}),
       "zhongzhang", 1},
      {"a head token of 16 bytes and a 12-letter reading are skipped",
       head + lines({"STARTDICTIONARY", zhong, "ENDDICTIONARY", "STARTPHRASE", kZhong + "abcdefghijklmn " + kZhang + ",",
                     kZhong + "abcdefghijkl " + kZhang + ","}),
       "zhongzhang", 0},
      {"phrase lines before the header numbers",
       lines({"STARTPHRASE", kZhong + " " + kZhang + ",", "PHRASEMAXNUM:2", "PINYINLINE:3", "STARTDICTIONARY", zhong}),
       "zhongzhang", 0},
      {"length 0", "", "zhong", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(c.text);
    EXPECT_EQ(e.pinyin(c.letters).size(), c.candidates);
    // These answers are not compared; the calls only walk the buckets and phrase lines of a
    // partial or empty index, once by a single head and once with a continuation and a reading.
    e.associate(kZhong);
    e.associate(kZhong + kZhang + "zhang");
  }
}

}  // namespace
