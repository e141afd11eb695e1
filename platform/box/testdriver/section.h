// For the box test drivers that hand the running box sections of their own making: the end of
// a long-form section, written the way a multiplexer finishes one. The CRC comes from the box
// ("dvbcore" slot 54), so the box's parsers check it against their own arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace boxdriver {

using Crc = uint32_t (*)(const uint8_t *bytes, int count);

// `s` holds a section up to its CRC: the 12-bit section_length (after the byte that holds its
// top bits, which keeps its flag bits) is set to count the CRC too, and the CRC-32 of
// everything before it is appended, most significant byte first.
inline void finishSection(std::vector<uint8_t> &s, Crc crc) {
  const size_t length = s.size() - 3 + 4;
  s[1] = static_cast<uint8_t>((s[1] & 0xF0) | ((length >> 8) & 0x0F));
  s[2] = static_cast<uint8_t>(length);
  const uint32_t c = crc(s.data(), static_cast<int>(s.size()));
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(c >> shift));
}

}  // namespace boxdriver
