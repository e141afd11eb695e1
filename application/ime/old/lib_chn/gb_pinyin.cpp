// GB2312 text spelt in pinyin over the reading tables.
#include <cstring>

#include "ime_api.h"
#include "pinyin_table.h"

namespace {

constexpr uint16_t kLevel1First = 0xB0A1;
constexpr uint16_t kLevel1Last = 0xD7F9;

}  // namespace

namespace pinyin {

const char *syllableOf(uint8_t lead, uint8_t trail) {
  // Both levels are GB2312 rows: a trail byte outside 0xA1-0xFE (a GBK extension code inside
  // the level-1 span) is no hanzi of the table.
  if (trail < 0xA1 || trail > 0xFE) return nullptr;
  const uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
  if (code >= kLevel1First && code <= kLevel1Last) {
    // From the last row down, the first whose first code is not above the code: of two rows
    // with the same first code the later one is the reading.
    for (int row = kSyllableCount - 1; row >= 0; --row)
      if (PinyinSyllableTable[row].firstCode <= code) return PinyinSyllableTable[row].text;
    return nullptr;
  }
  if (lead >= 0xD8 && lead <= 0xF7) return PinyinSyllableTable[PinyinLevel2Table[(lead - 0xD8) * 94 + (trail - 0xA1)]].text;
  return nullptr;
}

}  // namespace pinyin

extern "C" int Ime_gbToPinyin(const unsigned char *text, char *out, int size) {
  if (!out || size <= 0) return 0;
  if (!text) {
    out[0] = '\0';
    return 0;
  }
  const unsigned char *s = text;
  int n = 0;
  while (*s && n < size - 1) {
    if (*s < 0x80) {
      out[n++] = static_cast<char>(*s++);
      continue;
    }
    if (s[1] == 0) {  // a lead byte at the end: copied alone, and the walk ends
      out[n++] = static_cast<char>(*s);
      break;
    }
    const char *syllable = pinyin::syllableOf(s[0], s[1]);
    if (!syllable) {
      if (n + 3 >= size) break;
      out[n++] = static_cast<char>(s[0]);
      out[n++] = static_cast<char>(s[1]);
      out[n++] = ' ';
    } else {
      const int length = static_cast<int>(strlen(syllable));
      if (n + length + 1 >= size) break;
      memcpy(out + n, syllable, static_cast<size_t>(length));
      n += length;
      out[n++] = ' ';
    }
    s += 2;
  }
  out[n] = '\0';
  return n;
}
