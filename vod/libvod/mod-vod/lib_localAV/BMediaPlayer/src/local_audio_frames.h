// What the frame-based audio players (MP3 and AAC ADTS) share: reads and seeks of their media
// file slot, the download state of a downloaded source, and the frame index with its seek
// rules.
#pragma once

#include "bmedia_es.h"
#include "local_player_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace localaudio {

inline BMediaU64 toWords(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
inline uint64_t fromWords(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }
inline int slotOf(void *file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)); }

inline void seekFile(int file, uint64_t position) {
  BMediaU64 at = toWords(position);
  local_player_file_ioctl(file, TAVRIX_FILE_SEEK_SET, &at);
}
// Reads up to count bytes from the file position; the count read (0 at the end or on error).
inline int readSome(int file, uint8_t *out, int count) {
  int got = 0;
  while (got < count) {
    const int n = local_player_file_read(file, out + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}
inline int32_t cachedBytes(int file) {
  int32_t ready = 0;
  local_player_file_ioctl(file, LOCAL_FILE_READY_BYTES, &ready);
  return ready;
}
inline bool downloadEnded(int file) {
  int32_t ended = 0;
  local_player_file_ioctl(file, LOCAL_FILE_COMPLETE, &ended);
  return ended == 1;
}
// The file's length: local kinds by a seek to the end, downloaded ones by the slot's length.
inline uint64_t fileLength(int file, int url_kind) {
  BMediaU64 length{};
  if (url_kind >= LOCAL_URL_HTTP) {
    local_player_file_ioctl(file, TAVRIX_FILE_GET_LENGTH, &length);
  } else {
    BMediaU64 zero{};
    local_player_file_ioctl(file, TAVRIX_FILE_SEEK_END, &zero);
    local_player_file_ioctl(file, TAVRIX_FILE_GET_POS, &length);
  }
  return fromWords(length);
}

// An entry of the frame index: the frame's number from the first frame counted and its offset.
struct FrameIndexEntry {
  uint32_t frame;
  BMediaU64 offset;
};
static_assert(sizeof(FrameIndexEntry) == 12, "index entry");

// The index entry to seek to for a time: the last indexed frame whose exact time is at or
// before it (whole milliseconds per frame would land behind the target on long files); -1
// when it lies behind the last entry.
inline int64_t indexEntryFor(uint32_t ms, uint32_t sample_rate, int samples_per_frame, int step, int count) {
  const uint64_t per = static_cast<uint64_t>(samples_per_frame) * 1000u;
  if (per == 0 || sample_rate == 0) return -1;
  uint64_t k = static_cast<uint64_t>(ms) * sample_rate / per;
  if (step > 0) k /= static_cast<uint32_t>(step);
  return k < static_cast<uint64_t>(count) ? static_cast<int64_t>(k) : -1;
}

// Whether frame number `frame` is due in an index of `step` (0: every frame).
inline bool indexDue(uint32_t frame, int step) { return step == 0 || frame % static_cast<uint32_t>(step) == 0; }
// The step that lets the index of `capacity` entries hold every n-th of the frames estimated
// from the first frame's size.
inline int indexStep(uint64_t file_length, int first_frame_size, int capacity) {
  if (first_frame_size <= 0 || capacity <= 0) return 0;
  const uint64_t estimate = file_length / static_cast<uint64_t>(first_frame_size);
  return estimate > static_cast<uint64_t>(capacity) ? static_cast<int>(estimate / static_cast<uint64_t>(capacity) + 1) : 0;
}

// The position a buffered seek goes to: in proportion to the time over the data.
inline uint64_t bufferedTarget(uint64_t data_start, uint64_t file_length, uint32_t ms, uint32_t total_time) {
  if (ms == 0 || total_time == 0) return data_start;
  const uint64_t span = file_length > data_start ? file_length - data_start : 0;
  return data_start + span * ms / total_time;
}

// The PCM players' output area: the block record at its start, the samples after it (44 bytes
// in where the record fits them).
inline constexpr uint32_t kPcmBlockHeader = static_cast<uint32_t>(
    std::max<size_t>(LOCAL_MEDIA_BLOCK_DATA_OFFSET_MPEG1, (sizeof(LocalMediaBlock) + 7) & ~size_t{7}));
// The platform whose decoder takes a format header block before the samples.
inline constexpr int kPcmHeaderPlatform = 256;

// The block at the start of a PCM player's output area, emptied, its data after the record.
// A format header that is due is due no longer; on the platform that takes one the block then
// holds the WAV header of `info` (time 0xFFFFFFFF) and `headerOnly` is set.
inline LocalMediaBlock *beginPcmBlock(uint8_t *area, int32_t &headerDue, int platform, const LocalAvInfo &info,
                                      bool &headerOnly) {
  auto *b = reinterpret_cast<LocalMediaBlock *>(area);
  *b = LocalMediaBlock{};
  b->data = area + kPcmBlockHeader;
  headerOnly = false;
  if (headerDue) {
    headerDue = 0;
    if (platform == kPcmHeaderPlatform) {
      b->length = static_cast<uint32_t>(BMedia_make_wav_header(b->data, &info));
      b->time = 0xFFFFFFFFu;
      headerOnly = true;
    }
  }
  return b;
}

}  // namespace localaudio
