// The scans the two packet-copying transport players share (the M2TS player's 192-byte units
// and the VC-1 player's 188-byte packets): the alignment test, the video PES search that reads
// a file in windows and keeps the partial packet at a window's end, and the time of a block
// from its first whole video PES header. A unit is `unit` bytes with the transport packet
// `offset` bytes into it; positions are those of a unit's first byte.
#pragma once

#include "bmedia.h"
#include "bmedia_log.h"
#include "bmedia_ts.h"
#include "local_avplayer_types.h"
#include "local_player_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pesscan {

inline constexpr uint8_t kSync = 0x47;
inline constexpr uint32_t kNoPts = 0xFFFFFFFFu;
inline constexpr uint32_t kHeaderArea = 1024;
inline constexpr uint64_t kScanLimit = 10ull * 1024 * 1024;
inline constexpr uint32_t kQuickRead = 7520;

inline uint64_t toU64(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }
inline BMediaU64 fromU64(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

inline int fileSeek(int file, uint64_t position) {
  BMediaU64 at = fromU64(position);
  return local_player_file_ioctl(file, TAVRIX_FILE_SEEK_SET, &at);
}
inline int fileRead(int file, uint8_t *buffer, uint32_t length) {
  return local_player_file_read(file, buffer, static_cast<int>(length));
}
// The file length: a local file's end position, every other source's stated length.
inline BMediaU64 fileLength(int file, int source_kind) {
  BMediaU64 length{0, 0};
  if (source_kind == LOCAL_URL_FILE) {
    BMediaU64 zero{0, 0};
    local_player_file_ioctl(file, TAVRIX_FILE_SEEK_END, &zero);
    local_player_file_ioctl(file, TAVRIX_FILE_GET_POS, &length);
  } else {
    local_player_file_ioctl(file, TAVRIX_FILE_GET_LENGTH, &length);
  }
  return length;
}

inline uint16_t packetPid(const uint8_t *ts) { return static_cast<uint16_t>(((ts[1] & 0x1F) << 8) | ts[2]); }

// The payload of a 188-byte transport packet; false when it carries none.
inline bool packetPayload(const uint8_t *ts, uint32_t *begin, uint32_t *size) {
  const uint32_t control = (ts[3] >> 4) & 3;
  uint32_t start = 0;
  if (control == 1)
    start = 4;
  else if (control == 3)
    start = 5u + ts[4];
  else
    return false;
  if (start >= 188) return false;
  *begin = start;
  *size = 188 - start;
  return true;
}

struct Layout {
  uint32_t unit;    // 192 or 188
  uint32_t offset;  // where the transport packet starts in a unit: 4 or 0
};

// A unit starts at p when its sync byte is there and, as far as the data reach, the sync
// bytes of the next two units.
inline bool aligned(const uint8_t *data, uint32_t length, uint32_t p, Layout l) {
  for (uint32_t k = 0; k < 3; ++k) {
    const uint64_t at = static_cast<uint64_t>(p) + k * l.unit + l.offset;
    if (k > 0 && length - p <= k * l.unit) break;
    if (at >= length) return k > 0;
    if (data[at] != kSync) return false;
  }
  return true;
}

// The first unit start at or after `from`, or -1.
inline int64_t firstAligned(const uint8_t *data, uint32_t length, uint32_t from, Layout l) {
  for (uint32_t p = from; p + l.offset < length; ++p)
    if (aligned(data, length, p, l)) return p;
  return -1;
}

// The bytes of one video PES header gathered out of its packets.
struct HeaderGather {
  uint8_t bytes[kHeaderArea];
  uint32_t fill = 0;
  bool active = false;

  void start() {
    fill = 0;
    active = true;
  }
  void append(const uint8_t *data, uint32_t size) {
    const uint32_t take = std::min(size, kHeaderArea - fill);
    std::memcpy(bytes + fill, data, take);
    fill += take;
  }
  // 1 with the length and PTS when the header is whole, 0 while it is not, -1 for no PES.
  int header(uint32_t *length, uint32_t *pts) const {
    if (fill < 9) return 0;
    if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1) return -1;
    if (fill < 9u + bytes[8]) return fill == kHeaderArea ? -1 : 0;
    *length = (static_cast<uint32_t>(bytes[4]) << 8) | bytes[5];
    const uint32_t flags = bytes[7] >> 6;
    *pts = (flags == 2 || flags == 3) && bytes[8] >= 5 ? BMedia_pes_read_pts(bytes + 9) : kNoPts;
    return 1;
  }
};

// A video PES start: the position of the unit that starts it, its PES_packet_length and its
// PTS (45 kHz, kNoPts when it has none).
struct Pes {
  uint64_t pos = 0;
  uint32_t length = 0;
  uint32_t pts = kNoPts;
};

struct Scanner {
  int file;
  uint16_t video_pid;
  uint64_t file_size;
  uint8_t *buffer;
  uint32_t window;  // bytes of a full read
  Layout layout;
  const char *tag;
  const char *fail_format;  // logged with the tag when a search finds nothing
  bool log_clamp;           // log an end clamped to the file length
};

// The next video PES start in [from, to), read in windows (7,520 bytes when quick). Reading
// stops after 10 MiB.
inline int searchPes(const Scanner &s, uint64_t from, uint64_t to, bool quick, Pes *found) {
  const Layout l = s.layout;
  if (to > s.file_size) {
    if (s.log_clamp)
      BMEDIA_LOG("%s search end out of range ,set search end= [h:%u,l:%u]!\n", s.tag,
                 static_cast<uint32_t>(s.file_size >> 32), static_cast<uint32_t>(s.file_size));
    to = s.file_size;
  }
  to = std::min(to, from + kScanLimit);
  auto fail = [&] {
    BMEDIA_LOG(s.fail_format, s.tag);
    return -1;
  };
  found->pts = kNoPts;
  const uint32_t window = quick ? std::min(kQuickRead, s.window) : s.window;
  uint32_t held = 0;
  HeaderGather gather;
  uint64_t pes_pos = 0;
  fileSeek(s.file, from);
  while (from < to) {
    const uint64_t held_end = from + held;
    uint32_t want = window > held ? window - held : 0;
    if (held_end >= to)
      want = 0;
    else if (to - held_end < want)
      want = static_cast<uint32_t>(to - held_end);
    if (want == 0 && held < l.unit) return fail();
    int n = want > 0 ? fileRead(s.file, s.buffer + held, want) : 0;
    if (n > 0) held += std::min<uint32_t>(static_cast<uint32_t>(n), want);
    if (held < l.unit) {
      BMEDIA_LOG("%s data size <188 end %x--%x now %x --%x\n", s.tag, static_cast<uint32_t>(to >> 32),
                 static_cast<uint32_t>(to), static_cast<uint32_t>(from >> 32), static_cast<uint32_t>(from));
      return fail();
    }
    uint32_t at = 0;
    while (at + l.unit <= held) {
      if (!aligned(s.buffer, held, at, l)) {
        const int64_t next = firstAligned(s.buffer, held, at + 1, l);
        if (next < 0 || static_cast<uint64_t>(next) + l.unit > held) {
          at = held - std::min<uint32_t>(held, l.unit - 1);
          break;
        }
        at = static_cast<uint32_t>(next);
        continue;
      }
      const uint8_t *ts = s.buffer + at + l.offset;
      if (packetPid(ts) == s.video_pid) {
        const bool starts = ts[1] & 0x40;
        if (starts) {
          gather.start();
          pes_pos = from + at;
        }
        uint32_t begin = 0, size = 0;
        if (gather.active && packetPayload(ts, &begin, &size)) {
          gather.append(ts + begin, size);
          uint32_t length = 0, pts = kNoPts;
          const int state = gather.header(&length, &pts);
          if (state == 1) {
            if (!starts) BMEDIA_LOG("%s PES START NOT SAME \n", s.tag);
            found->pos = pes_pos;
            found->length = length;
            found->pts = pts;
            return 0;
          }
          if (state < 0) gather.active = false;
        }
      }
      at += l.unit;
    }
    if (at == 0) {
      // A window without a whole unit: drop its first byte so the search always moves.
      at = 1;
    }
    std::memmove(s.buffer, s.buffer + at, held - at);
    held -= at;
    from += at;
    if (n <= 0 && want > 0) return fail();
  }
  return fail();
}

// The PTS of the first whole video PES header in the data, or kNoPts.
inline uint32_t blockPts(uint16_t video_pid, const uint8_t *data, uint32_t length, Layout l) {
  int64_t first = firstAligned(data, length, 0, l);
  if (first < 0) return kNoPts;
  HeaderGather gather;
  for (uint32_t at = static_cast<uint32_t>(first); at + l.unit <= length; at += l.unit) {
    const uint8_t *ts = data + at + l.offset;
    if (ts[0] != kSync || packetPid(ts) != video_pid) continue;
    if (ts[1] & 0x40)
      gather.start();
    else if (!gather.active)
      continue;
    uint32_t begin = 0, size = 0;
    if (!packetPayload(ts, &begin, &size)) continue;
    gather.append(ts + begin, size);
    uint32_t pes_length = 0, pts = kNoPts;
    const int state = gather.header(&pes_length, &pts);
    if (state == 1) return pts;
    if (state < 0) gather.active = false;
  }
  return kNoPts;
}

// The audio track check of create: reads the file's first 10 MiB in windows and removes the
// tracks whose PID never occurs in them (order kept). A short window ends the check with
// every track kept. On the MediaTek platform an MPEG audio track's codec follows the frame
// header its last PES start in the window begins with.
inline void checkAudioPids(const Scanner &s, LocalAvInfo &info, bool mediatek) {
  const Layout l = s.layout;
  const int tracks = std::clamp(info.audio_num, 0, LOCAL_AV_MAX_AUDIO);
  fileSeek(s.file, 0);
  bool seen[LOCAL_AV_MAX_AUDIO] = {};
  bool decided = false;
  for (uint64_t read = 0; read < kScanLimit;) {
    const int n = fileRead(s.file, s.buffer, s.window);
    if (n < static_cast<int>(s.window)) break;
    read += static_cast<uint32_t>(n);
    bool all = true;
    for (int i = 0; i < tracks; ++i) {
      if (seen[i]) continue;
      LocalAvAudio &track = info.audio[i];
      int32_t offset = -1;
      if (BMedia_ts_find_pusi_packet(static_cast<uint16_t>(track.pid), s.buffer + l.offset, s.window - l.offset, &offset,
                                     l.unit) == 0) {
        seen[i] = true;
        if (mediatek && (track.codec == 1 || track.codec == 2) && offset >= 0) {
          uint8_t area[188];
          uint32_t fill = 0;
          for (uint32_t at = static_cast<uint32_t>(offset) + l.offset; at + 188 <= s.window && fill < sizeof area;
               at += l.unit) {
            const uint8_t *ts = s.buffer + at;
            uint32_t begin = 0, size = 0;
            if (packetPid(ts) != static_cast<uint16_t>(track.pid) || !packetPayload(ts, &begin, &size)) continue;
            const uint32_t take = std::min<uint32_t>(size, sizeof area - fill);
            std::memcpy(area + fill, ts + begin, take);
            fill += take;
            if (fill >= 10 && fill >= 9u + area[8] + 4u) break;
          }
          const uint32_t flags = fill >= 10 ? area[7] >> 6 : 0;
          const uint32_t start = 9u + (flags == 2 ? 5u : flags == 3 ? 10u : 0u);
          int codec = 0;
          if (fill >= 10 && start + 4 <= fill &&
              BMedia_mpa_get_layer(area + start, static_cast<int>(fill - start), &codec) == 0)
            track.codec = codec;
        }
      }
      all = all && seen[i];
    }
    if (all || read >= kScanLimit) {
      decided = true;
      break;
    }
  }
  if (!decided) return;
  int kept = 0;
  for (int i = 0; i < tracks; ++i) {
    if (!seen[i]) {
      BMEDIA_LOG("%s Idx %d Audio Pid %x donot have data\n", s.tag, i, static_cast<unsigned>(info.audio[i].pid));
      continue;
    }
    if (kept != i) info.audio[kept] = info.audio[i];
    ++kept;
  }
  for (int i = kept; i < tracks; ++i) {
    info.audio[i] = LocalAvAudio{};
    info.audio[i].pid = 0x1FFF;
  }
  info.audio_num = kept;
}

}  // namespace pesscan
