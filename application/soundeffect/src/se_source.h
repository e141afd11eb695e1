// What the three sound sources share: the owner and its readiness procedure, the WAVE
// header's reading, and the data region every seek and read stays inside.
#ifndef SE_SOURCE_H
#define SE_SOURCE_H

#include "soundeffect_internal.h"

#include <cstdint>

namespace se {

// The bytes a file's header is looked for in (file and HTTP sources).
constexpr int kHeadBytes = 1024;

struct SourceBase {
  void *owner = nullptr;
  SeSourceReady ready = nullptr;
  int64_t size = 0;       // bytes of the whole file
  int64_t position = 0;   // relative to the data start
  int64_t dataStart = 0;  // the header's length; 0 until the header was read
  int64_t dataEnd = 0;    // the first byte after the "data" chunk (or the file's end)
  SeWaveHeadInfo info{};

  void tellReady(int ok) const {
    if (ready) ready(owner, ok);
  }
  // Takes the header from its first bytes: 1 and the format filled, 0 when it is not a PCM
  // WAVE header. The data region ends with the "data" chunk, or with the file when shorter.
  int takeHeader(const uint8_t *bytes, int length, McWaveFormat *format);
  // The absolute target of a seek, or -1 when it leaves the data region.
  int64_t seekTarget(int64_t offset, int origin) const;
  // Bytes of the data region left to read, at most `length`.
  int readable(int length) const;
};

}  // namespace se

#endif
