// A small EBML writer for the Matroska tests, written from the format's rules (ids with their
// marker bits, sizes of 1-8 bytes, big-endian integers and IEEE floats) and not from the
// reader's code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace mkvwriter {

inline std::string idBytes(uint32_t id) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!out.empty() || (id >> shift) & 0xFF) out += static_cast<char>((id >> shift) & 0xFF);
  return out;
}
// A size field of `length` bytes (0: the shortest that holds value without being all ones).
inline std::string sizeBytes(uint64_t value, int length = 0) {
  if (length == 0) {
    length = 1;
    while (value >= (uint64_t{1} << (7 * length)) - 1) ++length;
  }
  const uint64_t coded = (uint64_t{1} << (7 * length)) | value;
  std::string out;
  for (int i = length - 1; i >= 0; --i) out += static_cast<char>((coded >> (8 * i)) & 0xFF);
  return out;
}
inline std::string el(uint32_t id, const std::string &payload, int sizeLength = 0) {
  return idBytes(id) + sizeBytes(payload.size(), sizeLength) + payload;
}
inline std::string be(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
inline std::string uintEl(uint32_t id, uint64_t value, int bytes = 0) {
  if (bytes == 0)
    for (bytes = 1; bytes < 8 && (value >> (8 * bytes)) != 0;) ++bytes;
  return el(id, be(value, bytes));
}
inline std::string floatEl(uint32_t id, double value, bool single) {
  if (single) {
    const float f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    return el(id, be(bits, 4));
  }
  uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  return el(id, be(bits, 8));
}

}  // namespace mkvwriter
