// The reading tables behind the pinyin spelling of GB2312 text (pinyin_table.cpp is generated
// by tools/pinyin/gen_pinyin_table.py). The input method owns them; the DVB module's channel
// sort key reads them too.
#pragma once

#include <cstdint>

namespace pinyin {

struct Syllable {
  const char *text;
  uint16_t firstCode;  // GB2312 code of the first level-1 character read with this syllable
};

constexpr int kSyllableCount = 403;
constexpr int kLevel2Count = 32 * 94;  // level-2 rows 0xD8-0xF7, columns 0xA1-0xFE

// The syllables in reading order; the first codes rise with the index, and of two syllables
// with the same first code the later one is the reading (a syllable no level-1 character is
// read with has an empty range).
extern const Syllable PinyinSyllableTable[kSyllableCount];
// The syllable index of each level-2 character, (first - 0xD8) * 94 + (second - 0xA1).
extern const uint16_t PinyinLevel2Table[kLevel2Count];

const Syllable *syllables();
const uint16_t *level2();

// The syllable of a GB2312 hanzi (level 1 or 2), or null for any other pair.
const char *syllableOf(uint8_t lead, uint8_t trail);

}  // namespace pinyin
