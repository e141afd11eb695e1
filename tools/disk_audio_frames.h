// The samples of what SDL's "disk" audio driver wrote (16-bit signed little-endian stereo),
// without its all-zero frames: the silence of a device that ran dry drops out, so what was
// played can be compared sample for sample with what was written.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<int16_t> diskFramesWithoutSilence(const uint8_t *data, size_t size) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    int16_t l, r;
    std::memcpy(&l, data + i, 2);
    std::memcpy(&r, data + i + 2, 2);
    if (l || r) {
      out.push_back(l);
      out.push_back(r);
    }
  }
  return out;
}
