// CRC-32 (reflected, 0xEDB88320) and CRC-32/MPEG-2 (MSB first, 0x04C11DB7), table driven.
#include <array>

#include "sdk_digest.h"

namespace {

constexpr std::array<uint32_t, 256> makeReflected() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> makeMsbFirst() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}

constexpr auto kCrc32 = makeReflected();
constexpr auto kCrc32Mpeg2 = makeMsbFirst();
// Stops the build if the generated table differs from the known CRC-32 entry for index 1.
static_assert(kCrc32[1] == 0x77073096u);

}  // namespace

// Applies neither an initial nor a final inversion; both are left to the caller. Passing the
// result back in as crc continues the sum, so data fed in pieces gives the same value as one call.
extern "C" uint32_t sdk_crc32_update(uint32_t crc, const void *buffer, unsigned int length) {
  if (!buffer) return crc;
  const auto *p = static_cast<const unsigned char *>(buffer);
  for (unsigned i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrc32[(crc ^ p[i]) & 0xFF];
  return crc;
}

// One-shot: it starts from all ones and has no final XOR, so null or empty input returns
// 0xFFFFFFFF.
extern "C" uint32_t sdk_crc32_mpeg2(const void *buffer, unsigned int length) {
  uint32_t crc = 0xFFFFFFFFu;
  if (!buffer) return crc;
  const auto *p = static_cast<const unsigned char *>(buffer);
  // Bits leave at the top here, so the high byte of crc picks the entry.
  for (unsigned i = 0; i < length; ++i) crc = (crc << 8) ^ kCrc32Mpeg2[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}
