// UTF-8 sequences as the SDK's lenient decoders read them: by the lead byte alone.
#ifndef SDK_TEXT_UTF8_SEQUENCE_H
#define SDK_TEXT_UTF8_SEQUENCE_H

#include <cstdint>

namespace sdk_text {

// The length of the sequence a lead byte starts: 2 for 0xC2-0xDF, 3 for 0xE0-0xEF, 4 for
// 0xF0-0xF7, 5 for 0xF8-0xFB, 6 for 0xFC-0xFD; 0 for a byte that starts none.
inline int utf8LeadLength(unsigned char c) {
  if (c < 0xC2) return 0;
  if (c <= 0xDF) return 2;
  if (c <= 0xEF) return 3;
  if (c <= 0xF7) return 4;
  if (c <= 0xFB) return 5;
  if (c <= 0xFD) return 6;
  return 0;
}

// The code point of a sequence of `len` bytes (as utf8LeadLength gives it), taking the low
// six bits of each following byte without checking them.
inline uint32_t utf8SequenceValue(const unsigned char *s, int len) {
  static constexpr unsigned char kLeadBits[7] = {0, 0, 0x1F, 0x0F, 0x07, 0x03, 0x01};
  uint32_t cp = s[0] & kLeadBits[len];
  for (int k = 1; k < len; ++k) cp = cp << 6 | (s[k] & 0x3F);
  return cp;
}

}  // namespace sdk_text

#endif
