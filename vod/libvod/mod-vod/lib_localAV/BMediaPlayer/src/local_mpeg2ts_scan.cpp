// The scans of the MPEG-2 TS player: the picture search, the PCR search, the PES time scan,
// the backward last-PTS search, and the analyses create runs on the file (the programme whose
// video yields a picture, the picture size, audio tracks that never occur, the duration known
// at create and the measured byte rate of irregular files).
//
// Every scan reads through the instance's single read buffer and keeps the incomplete packet
// at its end for the next read; each is bounded (10 MiB from the start or the end, 20 MiB per
// byte-rate sample) so that create stays short on damaged or foreign files. Network sources
// wait for downloaded data at most 20 times 10 ms before a picture search gives up. Runs on
// the local player's work thread; nothing here allocates.
#include "local_mpeg2ts_internal.h"

#include "bmedia_ts.h"
#include "sdk_os.h"

#include <algorithm>
#include <cstring>

namespace mpeg2ts {

namespace {

constexpr uint32_t kNoPts = 0xFFFFFFFFu;
constexpr uint32_t kTsPayloadEnd = 188;  // the 16 extra bytes of 204-byte packets are never payload

// PES bytes of one PID gathered out of its packets: the header is read once it is whole, the
// rest is scanned for picture start codes.
struct Gather {
  uint8_t bytes[kGatherSize];
  uint32_t fill = 0;
  bool header_expected = false;
  uint32_t header_start = 0;
  bool pes_seen = false;
  uint64_t pes_pos = 0;

  void append(const uint8_t *data, uint32_t size) {
    const uint32_t room = kGatherSize - fill;
    const uint32_t take = std::min(size, room);
    std::memcpy(bytes + fill, data, take);
    fill += take;
    // A header that cannot complete in what is left (only a damaged stream) must not stall
    // the scan: the bytes before it go.
    if (header_expected && fill == kGatherSize && header_start > 0) {
      std::memmove(bytes, bytes + header_start, fill - header_start);
      fill -= header_start;
      header_start = 0;
    }
  }
  // The whole header's PTS_DTS_flags and PTS bytes; false while it is incomplete.
  bool takeHeader(uint32_t *flags, const uint8_t **pts_bytes, uint8_t *copy) {
    const uint32_t have = fill - header_start;
    if (have < 9) return false;
    const uint32_t length = 9u + bytes[header_start + 8];
    if (have < length) return false;
    *flags = bytes[header_start + 7] >> 6;
    std::memcpy(copy, bytes + header_start + 9, length >= 14 ? 5 : 0);
    *pts_bytes = length >= 14 ? copy : nullptr;
    std::memmove(bytes + header_start, bytes + header_start + length, fill - header_start - length);
    fill -= length;
    header_expected = false;
    return true;
  }
  void keepTail() {
    if (fill <= 5) return;
    std::memmove(bytes, bytes + fill - 5, 5);
    fill = 5;
  }
};

bool isPidOf(const uint8_t *packet, uint16_t pid) { return packetPid(packet) == pid; }
bool startsUnit(const uint8_t *packet) { return (packet[1] & 0x40) != 0; }

// Fills the read buffer towards R bytes for a scan whose held bytes begin at `at` and which
// needs nothing past `to`. Network sources read only what has been downloaded (or the rest
// once the download is complete), waiting at most 20 times 10 ms. false when the waits ran out.
bool fillReadBuffer(Mpeg2TsPlayer &me, uint64_t at, uint64_t to) {
  uint32_t need = me.read_size - me.read_fill;
  const uint64_t held_end = at + me.read_fill;
  if (to > held_end && to - held_end < need) need = static_cast<uint32_t>(to - held_end);
  if (need == 0) return true;
  if (me.source_kind < kNetworkKindFirst) {
    const int n = fileRead(me.file, me.read_buffer + me.read_fill, need);
    if (n > 0) me.read_fill += static_cast<uint32_t>(n);
    return true;
  }
  for (int waits = 0;;) {
    int32_t complete = 0;
    int32_t ready = 0;
    local_player_file_ioctl(me.file, LOCAL_FILE_COMPLETE, &complete);
    local_player_file_ioctl(me.file, LOCAL_FILE_READY_BYTES, &ready);
    if (complete || (ready > 0 && static_cast<uint32_t>(ready) >= need)) {
      const int n = fileRead(me.file, me.read_buffer + me.read_fill, need);
      if (n > 0) me.read_fill += static_cast<uint32_t>(n);
      return true;
    }
    if (waits == kNetworkWaits) return false;
    ++waits;
    sdk_os_sleep(kNetworkWaitMs);
    BMEDIA_LOG("%s search picture data not enough,useful %d need %d\n", kTag, ready, static_cast<int>(need));
  }
}

// Drops the whole packets a scan has walked (everything before `keep_from`) and answers how
// many bytes the held data moved on by.
uint32_t dropWalked(Mpeg2TsPlayer &me, uint32_t keep_from) {
  keep_from = std::min(keep_from, me.read_fill);
  std::memmove(me.read_buffer, me.read_buffer + keep_from, me.read_fill - keep_from);
  me.read_fill -= keep_from;
  return keep_from;
}

// The offset of the first packet to walk, or where the walk would stop: the tail of P - 1
// bytes stays when no packet start is held.
uint32_t walkStart(const Mpeg2TsPlayer &me) {
  const int64_t start = firstPacketStart(me.read_buffer, me.read_fill, me.packet_size);
  if (start >= 0) return static_cast<uint32_t>(start);
  return me.read_fill >= me.packet_size ? me.read_fill - (me.packet_size - 1) : 0;
}

}  // namespace

int fileSeek(int file, uint64_t position) {
  BMediaU64 at = fromU64(position);
  return local_player_file_ioctl(file, TAVRIX_FILE_SEEK_SET, &at);
}

uint64_t filePosition(int file) {
  BMediaU64 at{0, 0};
  local_player_file_ioctl(file, TAVRIX_FILE_GET_POS, &at);
  return toU64(at);
}

int fileRead(int file, uint8_t *buffer, uint32_t length) {
  return local_player_file_read(file, buffer, static_cast<int>(length));
}

int64_t firstPacketStart(const uint8_t *data, uint32_t length, uint32_t p, uint32_t from) {
  for (uint64_t at = from; at + p <= length; ++at) {
    if (data[at] != kSync) continue;
    if (at + p < length && data[at + p] != kSync) continue;
    if (at + 2ull * p < length && data[at + 2 * p] != kSync) continue;
    return static_cast<int64_t>(at);
  }
  return -1;
}

uint16_t packetPid(const uint8_t *packet) { return static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]); }

bool packetPayload(const uint8_t *packet, uint32_t *begin, uint32_t *size) {
  const uint32_t control = (packet[3] >> 4) & 3;
  uint32_t start = 0;
  if (control == 1)
    start = 4;
  else if (control == 3)
    start = 5u + packet[4];
  else
    return false;
  if (start >= kTsPayloadEnd) return false;
  *begin = start;
  *size = kTsPayloadEnd - start;
  return true;
}

int searchPicture(Mpeg2TsPlayer &me, uint64_t from, uint64_t to, bool i_only, uint64_t *result, uint32_t *pts,
                  uint16_t video_pid) {
  const uint32_t p = me.packet_size;
  if (pts) *pts = kNoPts;
  if (to > fileSize(me)) to = fileSize(me);
  me.read_fill = 0;
  if (fileSeek(me.file, from) < 0) BMEDIA_LOG("%s search picture seek failed\n", kTag);
  Gather g;
  while (from < to) {
    if (!fillReadBuffer(me, from, to)) break;
    if (me.read_fill < p) {
      BMEDIA_LOG("%s data size <%d\n", kTag, static_cast<int>(p));
      break;
    }
    uint32_t at = walkStart(me);
    for (; at + p <= me.read_fill; at += p) {
      const uint8_t *packet = me.read_buffer + at;
      if (!isPidOf(packet, video_pid)) continue;
      const uint64_t packet_pos = from + at;
      if (startsUnit(packet)) {
        g.pes_pos = packet_pos;
        g.pes_seen = true;
        g.header_expected = true;
        g.header_start = g.fill;
      }
      uint32_t begin = 0, size = 0;
      if (!packetPayload(packet, &begin, &size)) continue;
      g.append(packet + begin, size);
      if (g.header_expected) {
        uint32_t flags = 0;
        const uint8_t *stamp = nullptr;
        uint8_t copy[5];
        if (!g.takeHeader(&flags, &stamp, copy)) continue;
        if (pts && *pts == kNoPts && (flags == 2 || flags == 3) && stamp) {
          *pts = BMedia_pes_read_pts(stamp);
          if (me.first_video_pts90 == 0) me.first_video_pts90 = BMedia_pes_read_pts90(stamp);
        }
      }
      for (uint32_t i = 0; i + 6 <= g.fill; ++i) {
        const uint8_t *b = g.bytes + i;
        if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0) continue;
        const uint32_t type = (b[5] >> 3) & 7;
        // An I-picture is handed out from its PES start: one met before any PES start of the
        // scan cannot be, and is passed over.
        const bool qualifies = !i_only || (type == 1 && g.pes_seen);
        if (!qualifies) {
          if (pts) *pts = kNoPts;
          continue;
        }
        if (pts) BMEDIA_LOG("%s search picture get PTS %u\n", kTag, *pts);
        me.pes_to_picture = 0;
        if (g.pes_seen && packet_pos > g.pes_pos) {
          me.pes_to_picture = static_cast<uint32_t>(packet_pos - g.pes_pos);
          BMEDIA_LOG("%s pes start position do not same to pic start pos\n", kTag);
        }
        BMEDIA_LOG("%s search picture find ok\n", kTag);
        *result = i_only ? g.pes_pos : packet_pos;
        return 0;
      }
      g.keepTail();
    }
    from += dropWalked(me, at);
  }
  BMEDIA_LOG("%s search picture find error\n", kTag);
  return -1;
}

int searchPcr(Mpeg2TsPlayer &me, uint64_t from, uint64_t to, uint32_t *pcr) {
  const uint32_t p = me.packet_size;
  if (to > fileSize(me)) to = fileSize(me);
  me.read_fill = 0;
  fileSeek(me.file, from);
  BMEDIA_LOG("%s cur_pos %u end_pos %u\n", kTag, static_cast<uint32_t>(from), static_cast<uint32_t>(to));
  for (;;) {
    if (filePosition(me.file) >= from + kScanWindow) {
      BMEDIA_LOG("%s Search To Much Can Not Find Needed Pic,Return Error\n", kTag);
      break;
    }
    me.read_fill = 0;
    const int n = fileRead(me.file, me.read_buffer, me.read_size);
    if (n > 0) me.read_fill = static_cast<uint32_t>(n);
    if (me.read_fill < p) {
      BMEDIA_LOG("%s data size <me->section_length:%d\n", kTag, static_cast<int>(p));
      break;
    }
    const int64_t start = firstPacketStart(me.read_buffer, me.read_fill, p);
    for (int64_t at = start; at >= 0 && at + p <= me.read_fill; at += p) {
      uint32_t value = kNoPts;
      BMedia_ts_read_pcr(me.read_buffer + at, &value);
      if (value != kNoPts) {
        *pcr = value;
        return 0;
      }
    }
  }
  BMEDIA_LOG("%s search pcr failed\n", kTag);
  return -1;
}

uint32_t blockPts(const Mpeg2TsPlayer &me, const uint8_t *data, uint32_t length, uint32_t *offset) {
  const uint32_t p = me.packet_size;
  if (!data || length < p) return kNoPts;
  const int64_t start = firstPacketStart(data, length, p);
  if (start < 0) return kNoPts;
  Gather g;
  for (uint64_t at = static_cast<uint64_t>(start); at + p <= length; at += p) {
    const uint8_t *packet = data + at;
    if (!isPidOf(packet, me.info.video_pid)) continue;
    if (startsUnit(packet)) {
      g.fill = 0;
      g.header_expected = true;
      g.header_start = 0;
    }
    if (!g.header_expected) continue;
    uint32_t begin = 0, size = 0;
    if (!packetPayload(packet, &begin, &size)) continue;
    g.append(packet + begin, size);
    uint32_t flags = 0;
    const uint8_t *stamp = nullptr;
    uint8_t copy[5];
    if (!g.takeHeader(&flags, &stamp, copy)) continue;
    if ((flags != 2 && flags != 3) || !stamp) return kNoPts;
    const uint32_t pts = BMedia_pes_read_pts(stamp);
    if (offset) {
      *offset = static_cast<uint32_t>(at);
      BMEDIA_LOG("%s search pts block time %x offset %d\n", kTag, pts, static_cast<int>(at));
    }
    return pts;
  }
  return kNoPts;
}

uint32_t blockPcr(const Mpeg2TsPlayer &me, const uint8_t *data, uint32_t length) {
  uint32_t found = kNoPts;
  for (uint64_t at = 0; at + me.packet_size <= length; at += me.packet_size) {
    uint32_t value = kNoPts;
    BMedia_ts_read_pcr(data + at, &value);
    if (value != kNoPts) found = value;
  }
  return found;
}

uint32_t getLastPts(Mpeg2TsPlayer &me) {
  const uint64_t size = fileSize(me);
  uint64_t end = size;
  uint64_t position = alignDown(size, me.packet_size);
  bool found = false;
  for (;;) {
    // Nothing left to look at: a file without any picture stamp fails like one whose end
    // holds none, so that its duration is not computed from a missing value.
    if (position < kLastPtsWindow && end == 0) break;
    position = position < kLastPtsWindow ? 0 : position - kLastPtsWindow;
    BMEDIA_LOG("%s Seek Pos %x - %x\n", kTag, static_cast<uint32_t>(position >> 32), static_cast<uint32_t>(position));
    if (me.source_kind == LOCAL_URL_HTTP) {
      fileSeek(me.file, position);
      for (int waited = 0; waited < 10000; ++waited) {
        int32_t ready = 0;
        local_player_file_ioctl(me.file, LOCAL_FILE_READY_BYTES, &ready);
        if (ready > static_cast<int32_t>(kLastPtsWindow) ||
            (ready > 0 && static_cast<uint64_t>(ready) == size - position))
          break;
        sdk_os_sleep(1);
      }
    }
    uint64_t picture = 0;
    uint32_t pts = kNoPts;
    if (searchPicture(me, position, end, false, &picture, &pts, me.info.video_pid) == 0 && pts != kNoPts) {
      // The window's first picture can lie seconds before the end of a low-rate file, and with
      // B-pictures the last one in file order is not the latest: the last stamp is the latest
      // of the window's pictures, the data end the last picture found.
      uint32_t latest = pts;
      uint64_t last_picture = picture;
      const uint32_t pes_to_picture = me.pes_to_picture;
      for (uint64_t from = picture + me.packet_size; from < end;) {
        uint64_t next = 0;
        uint32_t next_pts = kNoPts;
        if (searchPicture(me, from, end, false, &next, &next_pts, me.info.video_pid) != 0 || next < from) break;
        last_picture = next;
        if (next_pts != kNoPts && static_cast<int32_t>(next_pts - latest) > 0) latest = next_pts;
        from = next + me.packet_size;
      }
      me.pes_to_picture = pes_to_picture;
      me.last_pts = latest;
      me.data_end = last_picture;
      found = true;
      break;
    }
    end = position;
    if (size - position >= kScanWindow) {
      BMEDIA_LOG("[VOD][LOCAL][AVPLAYER] [H264TS] Search To Much Not Find Needed End Pic,Return Error \n");
      break;
    }
  }
  fileSeek(me.file, me.data_start);
  if (!found) {
    BMEDIA_LOG("%s get last pts failed\n", kTag);
    return 0;
  }
  BMEDIA_LOG("%s mpeg2ts get last_pts=%x\n", kTag, me.last_pts);
  return me.last_pts;
}

int checkValidVideo(Mpeg2TsPlayer &me, const Mpeg2TsProbeRecord &probe) {
  const int count = std::clamp(probe.stream.program_count, 0, BMEDIA_TS_MAX_PROGRAMS);
  for (int i = 0; i < count; ++i) {
    uint64_t picture = 0;
    uint32_t pts = kNoPts;
    const LocalAvInfo &record = probe.stream.programs[i];
    if (searchPicture(me, me.data_start, kScanWindow, false, &picture, &pts, record.video_pid) == 0) {
      BMEDIA_LOG("%s [mpeg2ts_check_valid_video] select video_pid=0x%x.\n", kTag, record.video.pid);
      return i;
    }
  }
  return -1;
}

void readPictureSize(Mpeg2TsPlayer &me) {
  fileSeek(me.file, me.data_start);
  // Bounded like the other scans from the start: a foreign stream is not read to its end.
  for (uint64_t scanned = 0; scanned < kScanWindow;) {
    const int n = fileRead(me.file, me.read_buffer, me.read_size);
    if (n <= 0) break;
    scanned += static_cast<uint32_t>(n);
    const uint8_t *b = me.read_buffer;
    for (uint32_t i = 0; i + 8 <= static_cast<uint32_t>(n); ++i) {
      if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] != 0xB3) continue;
      me.info.video.width = (b[i + 4] << 4) | (b[i + 5] >> 4);
      me.info.video.height = ((b[i + 5] & 0x0F) << 8) | b[i + 6];
      me.info.video.reserved[0] = b[i + 7] >> 4;  // aspect_ratio_information
      static constexpr int kRates[] = {0, 23, 24, 25, 29, 30};
      const int code = b[i + 7] & 0x0F;
      me.info.video.frame_rate = code >= 1 && code <= 5 ? kRates[code] : 0;
      fileSeek(me.file, me.data_start);
      return;
    }
  }
  fileSeek(me.file, me.data_start);
}

namespace {

// On MediaTek decoders the codec of an MPEG audio track follows its first frame header: the
// PES payload at `offset` (continued by the following packets when short) is gathered into
// 188 bytes and the frame behind the PES header classified.
void classifyMpegAudio(Mpeg2TsPlayer &me, LocalAvAudio &track, const uint8_t *data, uint32_t length,
                       uint32_t offset) {
  uint8_t area[188];
  uint32_t fill = 0;
  for (uint32_t at = offset; at + me.packet_size <= length && fill < sizeof area; at += me.packet_size) {
    uint32_t begin = 0, size = 0;
    if (!packetPayload(data + at, &begin, &size)) continue;
    const uint32_t take = std::min<uint32_t>(size, sizeof area - fill);
    std::memcpy(area + fill, data + at + begin, take);
    fill += take;
    if (fill >= 10 && fill >= 9u + area[8] + 4u) break;
  }
  int codec = 0;
  if (fill >= 10) {
    const uint32_t flags = area[7] >> 6;
    const uint32_t start = 9u + (flags == 2 ? 5u : flags == 3 ? 10u : 0u);
    int layer = 0;
    if (start + 4 <= fill && BMedia_mpa_get_layer(area + start, static_cast<int>(fill - start), &layer) == 0)
      codec = layer;
  }
  track.codec = codec;
}

}  // namespace

void checkAudioTracks(Mpeg2TsPlayer &me) {
  LocalAvInfo &info = me.info;
  const int tracks = std::clamp(info.audio_num, 0, LOCAL_AV_MAX_AUDIO);
  bool seen[LOCAL_AV_MAX_AUDIO] = {};
  fileSeek(me.file, me.data_start);
  uint64_t total = 0;
  while (total < kScanWindow) {
    const int n = fileRead(me.file, me.read_buffer, me.read_size);
    // A short file keeps all its tracks.
    if (n < static_cast<int>(me.read_size)) return;
    total += static_cast<uint32_t>(n);
    for (int t = 0; t < tracks; ++t) {
      if (seen[t]) continue;
      LocalAvAudio &track = info.audio[t];
      int32_t offset = -1;
      if (BMedia_ts_find_pusi_packet(static_cast<uint16_t>(track.pid), me.read_buffer, static_cast<uint32_t>(n),
                                     &offset, me.packet_size) != 0)
        continue;
      seen[t] = true;
      if (me.platform == 2304 && (track.codec == 1 || track.codec == 2) && offset >= 0)
        classifyMpegAudio(me, track, me.read_buffer, static_cast<uint32_t>(n), static_cast<uint32_t>(offset));
    }
  }
  int kept = 0;
  for (int t = 0; t < tracks; ++t) {
    if (!seen[t]) {
      BMEDIA_LOG("%s Idx %d Audio Pid %x donot have data\n", kTag, t, static_cast<unsigned>(info.audio[t].pid));
      continue;
    }
    if (kept != t) info.audio[kept] = info.audio[t];
    ++kept;
  }
  for (int t = kept; t < tracks; ++t) {
    info.audio[t] = LocalAvAudio{};
    info.audio[t].pid = 0x1FFF;
  }
  if (kept != tracks) {
    info.audio_num = kept;
    // The first audio stream is the first track that remains.
    info.audio_pid = kept > 0 ? static_cast<uint16_t>(info.audio[0].pid) : 0x1FFF;
  }
  BMEDIA_LOG("%s Check Audio Pid Finished\n", kTag);
}

uint32_t timelenByPts(Mpeg2TsPlayer &me) {
  uint64_t position = me.data_start;
  BMEDIA_LOG("%s get totaltime  begin to find first pts! pos=%d\n", kTag, static_cast<int>(position));
  for (;;) {
    uint64_t picture = 0;
    uint32_t pts = kNoPts;
    if (searchPicture(me, position, kScanWindow, false, &picture, &pts, me.info.video_pid) != 0) {
      BMEDIA_LOG("%s get totaltime can not  find first pts! pos=%d\n", kTag, static_cast<int>(position));
      break;
    }
    if (pts != kNoPts) {
      me.first_pts = pts;
      BMEDIA_LOG("%s get totaltime first pts %u, duration %u until the last pts is known\n", kTag, pts,
                 kProvisionalDuration);
      return kProvisionalDuration;
    }
    position = picture + me.packet_size;
    if (position >= kScanWindow) {
      BMEDIA_LOG("%s Search To Much Not Find Needed Pic,Return Error \n", kTag);
      break;
    }
  }
  BMEDIA_LOG("%s try to get time by pcr\n", kTag);
  return timelenByPcr(me);
}

uint32_t timelenByPcr(Mpeg2TsPlayer &me) {
  BMEDIA_LOG("%s to find first pts! pos=%d\n", kTag, static_cast<int>(me.data_start));
  uint32_t pcr = 0;
  if (searchPcr(me, me.data_start, fileSize(me), &pcr) == 0)
    me.first_pcr = pcr;
  else
    BMEDIA_LOG("%s NOT find first pts! pos=%d\n", kTag, static_cast<int>(me.data_start));
  return 0;
}

uint32_t checkBitrate(const Mpeg2TsPlayer &me) {
  struct Row {
    int32_t min_width;
    const char *log;
    uint32_t low, high;  // plausible bytes per second; 0, 0: any
  };
  static constexpr Row kRows[] = {
      {1920, "%s It's 1080P ts\n", 1024000, 6144000},
      {1280, "%s It's 720P ts\n", 0, 0},
      {720, "%s It's 576 ts\n", 0, 0},
      {INT32_MIN, "%s It's 480P ts \n", 51200, 2048000},
  };
  for (const Row &row : kRows) {
    if (me.info.video.width < row.min_width) continue;
    BMEDIA_LOG(row.log, kTag);
    if (row.high == 0 || (me.byte_rate >= row.low && me.byte_rate <= row.high)) return 0;
    BMEDIA_LOG("%s This file perhaps has pts error or data error\n", kTag);
    return 1;
  }
  return 0;
}

uint32_t defaultByteRate(int32_t width) { return width >= 1920 ? 2252800 : width >= 1280 ? 716656 : 307192; }

int bitrateRecalculate(Mpeg2TsPlayer &me) {
  const uint64_t length = me.irregular ? fileSize(me) : me.data_end;
  // A sample needs more than a second of stamps after its first. On a file of a few seconds
  // the later samples reach the end before that: such a sample ends there, with the rate of
  // the stamps it did see, and these short samples count only when no sample had its second
  // (a file of about a second then gets the rate of its whole span).
  uint32_t samples[6] = {};
  uint32_t short_samples[6] = {};
  int measured = 0;  // samples that saw two stamps at least
  for (int k = 0; k < 6; ++k) {
    const uint64_t start = k == 0 ? me.data_start : alignDown(length * k / 6, me.packet_size);
    fileSeek(me.file, start);
    bool have_start = false;
    uint32_t start_time = 0, last_time = 0;
    uint64_t start_pos = 0, last_pos = 0;
    uint64_t read = 0;
    for (;;) {
      const uint64_t at = filePosition(me.file);
      const int n = fileRead(me.file, me.read_buffer, me.read_size);
      if (n <= 0) {
        BMEDIA_LOG("%s bitrate recalculate Search To End \n", kTag);
        if (last_time > start_time) {
          const uint64_t bytes = last_pos > start_pos ? last_pos - start_pos : 0;
          short_samples[k] = static_cast<uint32_t>(bytes * 1000 / (last_time - start_time));
          ++measured;
        }
        break;
      }
      read += static_cast<uint32_t>(n);
      uint32_t offset = 0;
      const uint32_t pts = blockPts(me, me.read_buffer, static_cast<uint32_t>(n), &offset);
      if (pts == kNoPts) {
        BMEDIA_LOG("%s block_time = -1 \n", kTag);
      } else {
        const uint32_t t = static_cast<uint32_t>(BMedia_pts_diff_ms(me.first_pts, pts));
        if (!have_start) {
          have_start = true;
          start_time = last_time = t;
          start_pos = last_pos = at + offset;
        } else if (t > start_time + 1000) {
          const uint64_t end_pos = at + offset;
          const uint64_t bytes = end_pos > start_pos ? end_pos - start_pos : 0;
          samples[k] = static_cast<uint32_t>(bytes * 1000 / (t - start_time));
          ++measured;
          BMEDIA_LOG("%s bitrate recalculte Do Retry\n", kTag);
          break;
        } else if (t > last_time) {
          last_time = t;
          last_pos = at + offset;
        }
      }
      if (read >= kRateSampleLimit) {
        BMEDIA_LOG("%s bitrate recalculate Search Too Much,Return Error   \n", kTag);
        BMEDIA_LOG("%s bitrate recalculate error\n", kTag);
        return -1;
      }
    }
  }
  const auto average = [](const uint32_t (&rates)[6], uint32_t *rate) {
    uint64_t sum = 0;
    uint32_t count = 0;
    for (uint32_t r : rates)
      if (r > 25000) {
        sum += r;
        ++count;
      }
    if (count > 0) *rate = static_cast<uint32_t>(sum / count);
    return count > 0;
  };
  for (int k = 0; k < 6; ++k) BMEDIA_LOG("%s Bitrate idx %d %u\n", kTag, k, samples[k]);
  // Not a single pair of stamps before the end of the file: nothing to measure a rate on.
  if (measured == 0) {
    BMEDIA_LOG("%s bitrate recalculate error\n", kTag);
    return -1;
  }
  uint32_t rate = 0;
  if (!average(samples, &rate) && !average(short_samples, &rate)) {
    me.byte_rate = defaultByteRate(me.info.video.width);
    BMEDIA_LOG("%s bitrate recalculate failed ,use default\n", kTag);
    return 0;
  }
  me.byte_rate = rate;
  BMEDIA_LOG("%s bitrate recalculate get bitrate %u\n", kTag, me.byte_rate);
  return 0;
}

}  // namespace mpeg2ts
