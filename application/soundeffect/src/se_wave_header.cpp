// The WAVE header: the RIFF and format fields of a PCM file and the walk over its chunks up to
// "data", read from a bounded buffer with every size checked in 64 bits against what is left;
// and the data region the sources present from it.
#include "se_log.h"
#include "se_source.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr int kMinHeader = 44;

}  // namespace

extern "C" int seDecoder_getWaveHeadInfo(const uint8_t *bytes, int length, SeWaveHeadInfo *info) {
  if (!bytes || !info || length < kMinHeader) {
    SE_BREAK("[SOUNDEFFECT]seDecoder_getWaveHeadInfo the input params error!\n");
    return -1;
  }
  if (std::memcmp(bytes, "RIFF", 4) != 0) {
    SE_BREAK("[SOUNDEFFECT]seDecoder_getWaveHeadInfo not RIFF file, error!\n");
    return -1;
  }
  const uint32_t riffSize = le32(bytes + 4);
  if (std::memcmp(bytes + 8, "WAVEfmt ", 8) != 0) {
    SE_BREAK("[SOUNDEFFECT]seDecoder_getWaveHeadInfo not wav file, error!\n");
    return -1;
  }
  const uint32_t formatSize = le32(bytes + 16);
  if (formatSize != 16 && formatSize != 18) {
    SE_BREAK("[SOUNDEFFECT]seDecoder_getWaveHeadInfo not wav file with pcm, error!\n");
    return -1;
  }
  if (le16(bytes + 20) != 1) {
    SE_BREAK("[SOUNDEFFECT]seDecoder_getWaveHeadInfo not pcm encoded, error!\n");
    return -1;
  }
  SeWaveHeadInfo head{};
  head.channelCode = le16(bytes + 22) == 2 ? 8 : 1;
  head.sampleRate = le32(bytes + 24);
  head.bitsPerSample = le16(bytes + 34);
  // The RIFF size counts from byte 8; the walk stays inside it and inside the bytes given.
  const int64_t limit = std::min<int64_t>(length, int64_t{riffSize} + 8);
  int64_t at = 20 + int64_t{formatSize};
  while (at + 8 <= limit) {
    const uint8_t *chunk = bytes + at;
    const uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      head.dataSize = size;
      *info = head;
      return static_cast<int>(at + 8);
    }
    // RIFF pads a chunk of odd size with one byte.
    at += 8 + int64_t{size} + (size & 1);
  }
  SE_BREAK("[SOUNDEFFECT]seDecoder_getWaveHeadInfo no pcm data, error!\n");
  return -1;
}

namespace se {

int SourceBase::takeHeader(const uint8_t *bytes, int length, McWaveFormat *format) {
  SeWaveHeadInfo head{};
  const int start = seDecoder_getWaveHeadInfo(bytes, length, &head);
  if (start < 0) return 0;
  info = head;
  dataStart = start;
  dataEnd = std::min<int64_t>(size, dataStart + int64_t{head.dataSize});
  position = 0;
  if (format) {
    *format = McWaveFormat{};
    format->samplesPerSec = head.sampleRate;
    format->channelSize = static_cast<uint8_t>(head.channelCode == 8 ? 2 : 1);
    format->bitsPerSample = static_cast<uint8_t>(std::clamp(head.bitsPerSample, 0, 255));
    format->signedNumber = head.bitsPerSample == 16;  // 8-bit WAVE samples are unsigned
  }
  return 1;
}

int64_t SourceBase::seekTarget(int64_t offset, int origin) const {
  int64_t target;
  switch (origin) {
    case SE_SEEK_DATA:
      target = dataStart + offset;
      break;
    case SE_SEEK_CURRENT:
      target = dataStart + position + offset;
      break;
    case SE_SEEK_END:
      target = dataEnd - offset;
      break;
    default:
      return -1;
  }
  return target < dataStart || target > dataEnd ? -1 : target;
}

int SourceBase::readable(int length) const {
  const int64_t left = dataEnd - dataStart - position;
  return length <= 0 || left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(length, left));
}

}  // namespace se
