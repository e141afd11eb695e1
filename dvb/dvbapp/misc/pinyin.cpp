// Pinyin spelling of GBK texts and the channel-name sort key built on it.
#include "module_dvb_pinyin.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "pinyin_table.h"

namespace {

constexpr uint16_t kLevel1First = 0xB0A1;
constexpr uint16_t kLevel1Last = 0xD7F9;
constexpr size_t kMaxSortName = 32;   // longer names are their own key
constexpr size_t kIntermediate = 64;  // the key before it is spelt
constexpr uint8_t kRunMarker = 0x7F;  // above every ASCII character: Chinese runs sort last

// The Chinese numerals one to ten with their values.
struct Numeral {
  uint16_t code;
  uint8_t value;
};
constexpr std::array<Numeral, 10> kNumerals{{{0xD2BB, 1},  // 一
                                             {0xB6FE, 2},  // 二
                                             {0xC8FD, 3},  // 三
                                             {0xCBC4, 4},  // 四
                                             {0xCEE5, 5},  // 五
                                             {0xC1F9, 6},  // 六
                                             {0xC6DF, 7},  // 七
                                             {0xB0CB, 8},  // 八
                                             {0xBEC5, 9},  // 九
                                             {0xCAAE, 10}}};  // 十
constexpr uint8_t kNumeralOneHigh = 0xD2, kNumeralOneLow = 0xBB;

int numeralValue(uint8_t high, uint8_t low) {
  const uint16_t code = static_cast<uint16_t>(high << 8 | low);
  for (const auto &n : kNumerals)
    if (n.code == code) return n.value;
  return 0;
}

// The syllable of a GB2312 character, or null for any other pair.
const char *syllableOf(uint8_t high, uint8_t low) {
  if (low < 0xA1 || low > 0xFE) return nullptr;
  const uint16_t code = static_cast<uint16_t>(high << 8 | low);
  const pinyin::Syllable *table = pinyin::syllables();
  if (code >= kLevel1First && code <= kLevel1Last) {
    // The last syllable whose first code is not above the code: of two syllables sharing a
    // first code the later one is taken. The table's first entry is the first level-1 code.
    const pinyin::Syllable *after = std::upper_bound(table, table + pinyin::kSyllableCount, code,
                                                     [](uint16_t c, const pinyin::Syllable &s) { return c < s.firstCode; });
    return after[-1].text;
  }
  if (high >= 0xD8 && high <= 0xF7) return table[pinyin::level2()[(high - 0xD8) * 94 + (low - 0xA1)]].text;
  return nullptr;
}

// The intermediate key: single bytes go at the running length, two-byte characters after the
// text (its first zero byte), which is where a value byte of 0 ends it. Writes past the
// capacity are dropped; the last byte stays zero.
class KeyBuilder {
 public:
  void put(uint8_t byte) {
    if (length_ < kIntermediate) bytes_[length_++] = byte;
  }
  void append(uint8_t high, uint8_t low) {
    const size_t end = strnlen(reinterpret_cast<const char *>(bytes_.data()), kIntermediate);
    if (end + 2 > kIntermediate) return;
    bytes_[end] = high;
    bytes_[end + 1] = low;
    if (length_ < end + 2) length_ = end + 2;
  }
  const char *text() const { return reinterpret_cast<const char *>(bytes_.data()); }

 private:
  std::array<uint8_t, kIntermediate + 1> bytes_{};
  size_t length_ = 0;
};

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int ModuleDvb_gbkToPinyin(const char *text, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  if (!text) {
    buffer[0] = '\0';
    return 0;
  }
  const auto *s = reinterpret_cast<const uint8_t *>(text);
  int n = 0;
  while (*s && n < size - 1) {
    if (*s < 0x80 || s[1] == 0) {
      // A single byte, or a lone lead byte at the end: copied, and the lone byte ends the walk.
      const bool lone = *s >= 0x80;
      buffer[n++] = static_cast<char>(*s++);
      if (lone) break;
      continue;
    }
    const char *syllable = syllableOf(s[0], s[1]);
    if (!syllable) {
      if (n + 3 >= size) break;
      buffer[n++] = static_cast<char>(s[0]);
      buffer[n++] = static_cast<char>(s[1]);
      buffer[n++] = ' ';
    } else {
      const int length = static_cast<int>(strlen(syllable));
      if (n + length + 1 >= size) break;
      memcpy(buffer + n, syllable, static_cast<size_t>(length));
      n += length;
      buffer[n++] = ' ';
    }
    s += 2;
  }
  buffer[n] = '\0';
  return n;
}

extern "C" int ModuleDvb_channelNameSortKey(const char *name, char *key, int keySize) {
  if (!name || !*name || !key || keySize <= 0) return 0;
  const size_t length = strnlen(name, kMaxSortName + 1);
  if (length > kMaxSortName) {
    const size_t copied = strnlen(name, static_cast<size_t>(keySize - 1));
    memcpy(key, name, copied);
    key[copied] = '\0';
    return 0;
  }
  const auto *s = reinterpret_cast<const uint8_t *>(name);
  KeyBuilder built;
  bool marked = false;  // a run marker was written and no single byte came since
  size_t i = 0;
  while (i < length) {
    const uint8_t c = s[i];
    if (isDigit(c)) {
      int value = c - '0';
      if (i + 1 < length && isDigit(s[i + 1])) value = value * 10 + (s[i + 1] - '0');
      built.put('0');
      built.put(static_cast<uint8_t>(value));
      i += value >= 10 ? 2 : 1;
      marked = false;
      continue;
    }
    if (c < 0x80) {
      built.put(c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c);
      ++i;
      marked = false;
      continue;
    }
    if (!marked) {
      built.put(kRunMarker);
      marked = true;
    }
    if (i + 1 >= length) {  // a lone lead byte ends the name
      built.put(c);
      break;
    }
    const uint8_t low = s[i + 1];
    const int value = i == 0 ? 0 : numeralValue(c, low);
    if (value == 0) {
      built.append(c, low);
      i += 2;
      continue;
    }
    built.append(kNumeralOneHigh, kNumeralOneLow);
    i += 2;
    // The next character is looked at only when at least four bytes follow the numeral.
    if (length - i >= 4 && s[i] >= 0x80) {
      const int next = numeralValue(s[i], s[i + 1]);
      if (next == 0) {
        built.put(static_cast<uint8_t>(value));
        built.append(s[i], s[i + 1]);
      } else if (value == 10 && next < 10) {
        built.put(static_cast<uint8_t>(10 + next));
      } else if (next == 10) {
        built.put(static_cast<uint8_t>(value * 10));
      } else {
        built.put(static_cast<uint8_t>(value * 10 + next));
      }
      i += 2;
      continue;
    }
    built.put(static_cast<uint8_t>(value));
  }
  ModuleDvb_gbkToPinyin(built.text(), key, keySize);
  return 1;
}
