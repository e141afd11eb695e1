// Pinyin spelling of GBK texts and the channel-name sort key built on it.
#include "module_dvb_pinyin.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "ime_api.h"

namespace {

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

// The input method's spelling: the same rules for channel names as for file names.
extern "C" int ModuleDvb_gbkToPinyin(const char *text, char *buffer, int size) {
  return Ime_gbToPinyin(reinterpret_cast<const unsigned char *>(text), buffer, size);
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
