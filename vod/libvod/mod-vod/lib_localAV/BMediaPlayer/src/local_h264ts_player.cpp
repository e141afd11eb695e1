// The H.264 TS format player: the video PES search, create with its analyses (audio tracks
// that never occur, the duration from the first and last PTS, the picture size from the
// sequence parameter set) and the control operations. Seeking, trick play and blocks are in
// local_h264ts_iframe.cpp, the network seek in local_h264ts_netseek.cpp.
//
// Memory: create lays the instance record, the search, payload and NAL buffers (65,424 bytes
// each), the subtitle block (65,424 bytes) and the main block (the rest) out in the work area
// it is lent, after reading the probe record the MPEG-2 TS probe left at its start. Every scan
// reads through the single search buffer, keeps the incomplete packet at its end for the next
// read and stops after 10 MiB. HTTP sources wait for downloaded data at most 30 s (duration)
// and 10 s (last PTS).
#include "local_h264ts_internal.h"

#include "bmedia_ts.h"
#include "h264ts_sps.h"
#include "sdk_os.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace h264ts {
namespace {


bool payloadOf(const uint8_t *packet, uint32_t *begin, uint32_t *size) {
  return mpeg2ts::packetPayload(packet, begin, size);
}

}  // namespace

// The header is gathered across packets, so one that is split over two still gives its PTS. The
// first whole header decides: when it carries no stamp the result is kNoPts and later PES are not
// tried.
uint32_t blockPts(const H264TsPlayer &me, const uint8_t *data, uint32_t length) {
  if (length < kPacket) return kNoPts;
  int64_t first = mpeg2ts::firstPacketStart(data, length, kPacket);
  if (first < 0) return kNoPts;
  HeaderGather gather;
  // The walk keeps a fixed step of 188 from the first packet start. A packet without its sync byte
  // is passed over and no new alignment is looked for, unlike in searchPes.
  for (uint32_t at = static_cast<uint32_t>(first); at + kPacket <= length; at += kPacket) {
    const uint8_t *packet = data + at;
    if (packet[0] != mpeg2ts::kSync || mpeg2ts::packetPid(packet) != me.info.video_pid) continue;
    // Payload ahead of the first unit start belongs to a PES whose header is not in the data, so
    // it is ignored until a start has been seen.
    if (packet[1] & 0x40)
      gather.start();
    else if (!gather.active)
      continue;
    uint32_t begin = 0, size = 0;
    if (!payloadOf(packet, &begin, &size)) continue;
    gather.append(packet + begin, size);
    uint32_t pes_length = 0, pts = kNoPts;
    const int state = gather.header(&pes_length, &pts);
    if (state == 1) return pts;
    if (state < 0) gather.active = false;
  }
  return kNoPts;
}

// Throughout the loop buffer[0] is the byte at file offset `from` and `held` bytes are valid. The
// file is positioned once and then read on sequentially, so nothing else may move its position
// during a search. The buffer is me.search, which means that a search overwrites whatever another
// scan left there.
int searchPes(H264TsPlayer &me, uint64_t from, uint64_t to, bool quick, Pes *found) {
  const uint64_t size = fileSize(me);
  if (to > size) {
    BMEDIA_LOG("%s search end out of range ,set search end= [h:%u,l:%u]!\n", kTag, static_cast<uint32_t>(size >> 32),
               static_cast<uint32_t>(size));
    to = size;
  }
  to = std::min(to, from + kScanLimit);
  auto fail = [] {
    BMEDIA_LOG("%s search pes find error\n", kTag);
    return -1;
  };
  uint8_t *buffer = me.search;
  const uint32_t window = quick ? kQuickRead : kBufferSize;
  uint32_t held = 0;
  HeaderGather gather;
  uint64_t pes_pos = 0;
  fileSeek(me, from);
  while (from < to) {
    const uint64_t held_end = from + held;
    // Nothing more is read once the buffer reaches `to`; what is held is still searched, and a
    // tail under 188 bytes then ends the search as a failure. With a range of 400 bytes the
    // packets at 0 and 188 are examined, 24 bytes remain, the next pass reads nothing and fails.
    uint32_t want = window > held ? window - held : 0;
    if (held_end >= to) want = 0;
    else if (to - held_end < want) want = static_cast<uint32_t>(to - held_end);
    int n = 0;
    if (want > 0) n = fileRead(me, buffer + held, want);
    if (n > 0) held += static_cast<uint32_t>(std::min<uint32_t>(static_cast<uint32_t>(n), want));
    if (held < kPacket) {
      BMEDIA_LOG("%s data size <188 end %x--%x now %x --%x\n", kTag, static_cast<uint32_t>(to >> 32),
                 static_cast<uint32_t>(to), static_cast<uint32_t>(from >> 32), static_cast<uint32_t>(from));
      return fail();
    }
    uint32_t at = 0;
    while (at + kPacket <= held) {
      // A single 0x47 may just as well be payload, so the byte one packet further must match too.
      // The last packet in the buffer has no follower to compare with and is taken on its own sync
      // byte.
      if (buffer[at] != mpeg2ts::kSync ||
          (at + kPacket < held && buffer[at + kPacket] != mpeg2ts::kSync)) {
        const int64_t next = mpeg2ts::firstPacketStart(buffer, held, kPacket, at + 1);
        if (next < 0) {
          // No packet start is left in the window, but one may begin in its last 187 bytes and be
          // cut off by the end. Those bytes are carried over: with 65,424 held, `at` becomes
          // 65,237.
          at = held - std::min<uint32_t>(held, kPacket - 1);
          break;
        }
        at = static_cast<uint32_t>(next);
        continue;
      }
      const uint8_t *packet = buffer + at;
      if (mpeg2ts::packetPid(packet) == me.info.video_pid) {
        if (packet[1] & 0x40) {
          if (gather.active && gather.fill > 0) BMEDIA_LOG("%s PES START NOT SAME \n", kTag);
          gather.start();
          // Stored as a file offset at the unit start, because the header may be completed by a
          // later packet or in a later window, when both `from` and `at` have moved on.
          pes_pos = from + at;
        }
        uint32_t begin = 0, size = 0;
        // The gather lives outside the window loop, so a header begun at the end of one window is
        // finished from the next. Without an active start the payload is the middle of some PES
        // and is skipped.
        if (gather.active && payloadOf(packet, &begin, &size)) {
          gather.append(packet + begin, size);
          uint32_t length = 0, pts = kNoPts;
          const int state = gather.header(&length, &pts);
          if (state == 1) {
            found->pos = pes_pos;
            found->length = length;
            found->pts = pts;
            return 0;
          }
          // The bytes are not a PES header, so gathering pauses until the next packet with the
          // unit start bit.
          if (state < 0) gather.active = false;
        }
      }
      at += kPacket;
    }
    // Every pass with a whole packet consumes bytes; this only guards the loop.
    if (at == 0) return fail();
    // The unexamined tail moves to the front and `from` advances by the same amount, which keeps
    // buffer[0] and `from` in step and lets the next read append right behind the tail.
    std::memmove(buffer, buffer + at, held - at);
    held -= at;
    from += at;
  }
  return fail();
}

namespace {

// Waits until an HTTP source holds `need` bytes (or `rest`, the bytes to the end), polling
// every `poll` ms for at most `limit` ms. false when the time ran out.
bool waitForData(const H264TsPlayer &me, uint32_t need, uint32_t rest, int poll, int limit, bool strict) {
  // `waited` adds up the sleeps that were asked for, not measured time, so the real wait can last
  // longer than `limit`. The data is checked before the first sleep, and once more after the last.
  for (int waited = 0;; waited += poll) {
    int32_t ready = 0;
    local_player_file_ioctl(me.file, LOCAL_FILE_READY_BYTES, &ready);
    const uint32_t have = ready > 0 ? static_cast<uint32_t>(ready) : 0;
    // The strict form wants more than `need`, or exactly the non-empty rest. In getLastPts a file
    // of whole packets leaves a first rest of 65,424, equal to `need`, so only the comparison with
    // `rest` can end that wait early. The loose form accepts `need` itself, and also an empty
    // rest.
    if (strict ? (have > need || (have == rest && have > 0)) : (have >= need || have == rest)) return true;
    if (waited >= limit) return false;
    if (waited % 1000 == 0)
      BMEDIA_LOG("%s h264ts_timelen_by_pts buffer not enough find first pes data!\n", kTag);
    sdk_os_sleep(poll);
  }
}

uint32_t timelenFailed() {
  BMEDIA_LOG("%s h264ts_timelen_by_pts failed\n", kTag);
  return 0;
}

}  // namespace

uint32_t timelenByPts(H264TsPlayer &me) {
  const uint64_t size = fileSize(me);
  uint64_t start = me.data_start;
  uint64_t end = size;
  if (me.source_kind == LOCAL_URL_HTTP) {
    fileSeek(me, start);
    const uint32_t rest = static_cast<uint32_t>(size > start ? size - start : 0);
    if (!waitForData(me, kDurationStep, rest, 5, 30000, false)) {
      BMEDIA_LOG("%s read time out!goto ERROR_EXIT\n", kTag);
      return timelenFailed();
    }
    // Only the part just waited for is searched, 196,272 bytes or 1,044 packets, so that the scan
    // does not run ahead of the download.
    end = start + kDurationStep;
  }
  Pes pes;
  for (;;) {
    if (searchPes(me, start, end, false, &pes) != 0) {
      BMEDIA_LOG("%s Search First pes error ,Return Error \n", kTag);
      return timelenFailed();
    }
    if (pes.pts != kNoPts) break;
    // Steps over a PES without a stamp by its length in whole packets, and by at least one packet
    // so the loop moves on. A length of 1,000 skips 940 bytes; a length of 0, which video PES may
    // carry, skips 188.
    start = pes.pos + std::max<uint64_t>(kPacket, alignDown(pes.length));
    if (me.source_kind == LOCAL_URL_HTTP) end = start + kDurationStep;
    if (start >= kScanLimit) {
      BMEDIA_LOG("%s Search To Much Not Find Needed Pic,Return Error \n", kTag);
      return timelenFailed();
    }
  }
  me.first_pts = pes.pts;
  BMEDIA_LOG("%s Search First pes ok,pts = %u\n", kTag, pes.pts);
  // The flag is cleared as it is used, so it applies to this one create.
  if (BMedia_get_m38u_flag()) {
    // A segment of a playlist: its duration is the playlist's business.
    BMedia_clear_m38u_flag();
    BMEDIA_LOG("%s M3U8 playlist,just get first pts\n", kTag);
    return 0;
  }
  // Measuring would mean moving the download to the end of the file. The provisional value holds
  // until the last-PTS or set-duration control replaces it.
  if (me.source_kind == LOCAL_URL_HTTP) return kProvisionalDuration;
  end = size;
  uint64_t position = alignDown(size);
  if (position <= kDurationStep) return kProvisionalDuration;
  bool something = false;
  bool last_found = false;
  int last_state = -1;  // of the last search: -1 failed, 0 a PES without a PTS
  uint32_t last = 0;
  // Once a PES with a PTS is found the rest of the window is walked PES by PES, whatever the
  // position (a file of less than two windows would otherwise stop at its first PES).
  while (last_found || position > kDurationStep) {
    // The windows go backwards from the end until one holds a stamp. After that, `position` only
    // moves forward, one PES at a time, while `end` stays at the end of that window.
    if (!last_found) position -= kDurationStep;
    const bool ok = searchPes(me, position, end, false, &pes) == 0;
    if (ok && pes.pts != kNoPts) {
      // The largest stamp is kept, not the last one read: PES lie in decoding order, so with
      // reordered pictures the latest display time may come before the end.
      if (pes.pts > last || !something) last = std::max(last, pes.pts);
      something = true;
      last_found = true;
      position = pes.pos + kPacket;
      continue;
    }
    last_state = ok ? 0 : -1;
    if (something) break;
    last_found = false;
    // The next window ends where this one began, so no stretch is searched twice.
    end = position;
    if (size - position >= kScanLimit) {
      BMEDIA_LOG("[VOD][AVPLAYER][H264TS] Search To Much Not Find Needed End Pic,Return Error \n");
      return timelenFailed();
    }
  }
  if (!something) {
    // As a signed number this is -1, which create recognises and replaces by the provisional
    // duration. A failed search gives 0 and is not replaced there.
    if (last_state == 0) return 0xFFFFFFFFu;
    return timelenFailed();
  }
  me.last_pts = last;
  BMEDIA_LOG("%s h264ts_timelen_by_pts :from_pts:%d,to_pts:%d\n", kTag, static_cast<int>(me.first_pts),
             static_cast<int>(last));
  return diffMs(me.first_pts, last);
}

// Serves the last-PTS control. It works back from the end in windows of 65,424 bytes; a file no
// larger than one window is not searched and gives 0, the same value as a failure.
uint32_t getLastPts(H264TsPlayer &me) {
  const uint64_t size = fileSize(me);
  uint64_t end = size;
  uint64_t position = alignDown(size);
  uint32_t result = 0;
  bool found = false;
  while (position > kBufferSize) {
    position -= kBufferSize;
    if (me.source_kind == LOCAL_URL_HTTP) {
      // The seek comes first so that the download, and the ready count polled next, refer to this
      // window. The result of the wait is not used: after a timeout the search works with whatever
      // can be read.
      fileSeek(me, position);
      waitForData(me, kBufferSize, static_cast<uint32_t>(size - position), 1, 10000, true);
    }
    Pes pes;
    if (searchPes(me, position, end, false, &pes) == 0 && pes.pts != kNoPts) {
      result = pes.pts;
      found = true;
      // The rest of the window is walked PES by PES: its first PES lies up to a window's
      // worth of play before the end, which for a slow stream is seconds.
      for (Pes next; searchPes(me, pes.pos + kPacket, end, false, &next) == 0; pes = next)
        if (next.pts != kNoPts && static_cast<int32_t>(next.pts - result) > 0) result = next.pts;
      BMEDIA_LOG("%s get pts_end : %d\n", kTag, static_cast<int>(result));
      break;
    }
    end = position;
    if (size - position >= kScanLimit) {
      BMEDIA_LOG("%s not find pic in search area,error out\n", kTag);
      break;
    }
  }
  if (!found) BMEDIA_LOG("%s h264ts_get_last_pts failed\n", kTag);
  // The scan has moved the file position; it goes back to the start of the stream after a success
  // and a failure alike.
  fileSeek(me, me.data_start);
  return found ? result : 0;
}

// Takes the video one picture at a time, from one PES start to the next, until a sequence
// parameter set turns up or 10 MiB past data_start are used up. On -1 the width and height already
// in the record stay.
int getVideoInfo(H264TsPlayer &me) {
  const uint64_t size = fileSize(me);
  uint64_t position = me.data_start;
  while (position < size && position - me.data_start < kScanLimit) {
    Pes first, next;
    // Both searches and the read below share me.search. That works because a Pes holds file
    // offsets and no pointers into the buffer.
    if (searchPes(me, position, size, false, &first) != 0 || searchPes(me, first.pos + kPacket, size, false, &next) != 0) {
      BMEDIA_LOG("%s get video info  from nalsps  search error\n", kTag);
      return -1;
    }
    // The picture's video payload, then the set behind its start code.
    me.payload_fill = 0;
    uint64_t at = first.pos;
    fileSeek(me, at);
    while (at < next.pos && me.payload_fill < kBufferSize) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kPictureRead, next.pos - at));
      const int n = fileRead(me, me.search, want);
      if (n < static_cast<int>(kPacket)) break;
      // `at` advances in the loop header, so packets of other streams, skipped by `continue`,
      // count as well. It has to follow the file position to stop at next.pos.
      for (uint32_t p = 0; p + kPacket <= static_cast<uint32_t>(n); p += kPacket, at += kPacket) {
        const uint8_t *packet = me.search + p;
        uint32_t begin = 0, length = 0;
        if (packet[0] != mpeg2ts::kSync || mpeg2ts::packetPid(packet) != me.info.video_pid ||
            !payloadOf(packet, &begin, &length))
          continue;
        const uint32_t take = std::min(length, kBufferSize - me.payload_fill);
        std::memcpy(me.payload + me.payload_fill, packet + begin, take);
        me.payload_fill += take;
      }
    }
    const uint8_t *data = me.payload;
    const uint32_t fill = me.payload_fill;
    for (uint32_t i = 0; i + 4 <= fill; ++i) {
      // The low five bits of the byte behind 00 00 01 are the NAL unit type, and 7 is a sequence
      // parameter set: 0x67 gives 7. The gathered payload still contains the PES header, whose
      // start code with stream id 0xE0 gives 0 and is passed over.
      if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0x1F) != 7) continue;
      const uint32_t from = i + 4;
      uint32_t to = from;
      while (to + 3 <= fill && !(data[to] == 0 && data[to + 1] == 0 && data[to + 2] == 1)) ++to;
      // Without a following start code the set runs to the end of the gathered payload. With a
      // four-byte start code behind it, the extra zero byte stays in the range.
      if (to + 3 > fill) to = fill;
      int32_t width = 0, height = 0;
      if (h264ts_parse_sps(data + from, to - from, &width, &height) != 0) {
        BMEDIA_LOG("%s sequence parameter set unreadable, size kept\n", kTag);
        return -1;
      }
      me.info.video.width = width;
      me.info.video.height = height;
      return 0;
    }
    position = next.pos;
    BMEDIA_LOG("%s Need Continue Search\n", kTag);
  }
  BMEDIA_LOG("%s get video info  from nalsps  search error\n", kTag);
  return -1;
}

namespace {

// On MediaTek decoders the codec of an MPEG audio track follows the frame header its PES
// begins with; a PES whose data holds none keeps the codec.
void classifyMpegAudio(LocalAvAudio &track, const uint8_t *data, uint32_t length, uint32_t offset) {
  uint8_t area[188];
  uint32_t fill = 0;
  // Begins at the packet that starts the PES and collects at most 188 bytes of this track's
  // payload, enough for the PES header and the beginning of the first frame.
  for (uint32_t at = offset; at + kPacket <= length && fill < sizeof area; at += kPacket) {
    uint32_t begin = 0, size = 0;
    if (mpeg2ts::packetPid(data + at) != static_cast<uint16_t>(track.pid) || !payloadOf(data + at, &begin, &size))
      continue;
    const uint32_t take = std::min<uint32_t>(size, sizeof area - fill);
    std::memcpy(area + fill, data + at + begin, take);
    fill += take;
    // Byte 8 is the length of the optional header fields, so this stops once the header and the
    // four bytes of a frame header are in. The test for 10 bytes comes first because area[8] must
    // be filled before it is read.
    if (fill >= 10 && fill >= 9u + area[8] + 4u) break;
  }
  if (fill < 10) return;
  const uint32_t flags = area[7] >> 6;
  // The fixed part of the header is 9 bytes, a PTS adds 5 and a PTS with DTS adds 10, so the frame
  // is looked for at offset 9, 14 or 19.
  const uint32_t start = 9u + (flags == 2 ? 5u : flags == 3 ? 10u : 0u);
  int codec = 0;
  if (start + 4 <= fill && BMedia_mpa_get_layer(area + start, static_cast<int>(fill - start), &codec) == 0 &&
      codec != track.codec)
    track.codec = codec;
}

}  // namespace

// Looks for a PES start of each listed track in full windows from the start of the file. A track
// is dropped only after 10 MiB without one; at 65,424 bytes a read, that is 161 reads.
void checkAudioPids(H264TsPlayer &me) {
  LocalAvInfo &info = me.info;
  const int tracks = std::clamp(info.audio_num, 0, LOCAL_AV_MAX_AUDIO);
  BMEDIA_LOG("%s check audio pid \n", kTag);
  fileSeek(me, 0);
  bool seen[LOCAL_AV_MAX_AUDIO] = {};
  bool decided = false;
  for (uint64_t read = 0; read < kScanLimit;) {
    const int n = fileRead(me, me.search, kBufferSize);
    // A short read means the file ended before the question was settled. `decided` stays false and
    // the track list is left as it is.
    if (n < static_cast<int>(kBufferSize)) break;
    read += static_cast<uint32_t>(n);
    bool all = true;
    for (int i = 0; i < tracks; ++i) {
      if (seen[i]) continue;
      LocalAvAudio &track = info.audio[i];
      int32_t offset = -1;
      if (BMedia_ts_find_pusi_packet(static_cast<uint16_t>(track.pid), me.search, kBufferSize, &offset, kPacket) == 0) {
        seen[i] = true;
        if (me.platform == kMediaTek && (track.codec == 1 || track.codec == 2) && offset >= 0)
          classifyMpegAudio(track, me.search, kBufferSize, static_cast<uint32_t>(offset));
      }
      all = all && seen[i];
    }
    if (all || read >= kScanLimit) {
      decided = true;
      break;
    }
  }
  if (decided) {
    int kept = 0;
    for (int i = 0; i < tracks; ++i) {
      if (!seen[i]) {
        BMEDIA_LOG("%s Idx %d Audio Pid %x donot have data\n", kTag, i, static_cast<unsigned>(info.audio[i].pid));
        continue;
      }
      // The tracks that stay move down in their old order, so a track's index can change here.
      // Whatever depends on an index or a codec must be worked out afterwards, as create does.
      if (kept != i) info.audio[kept] = info.audio[i];
      ++kept;
    }
    for (int i = kept; i < tracks; ++i) {
      info.audio[i] = LocalAvAudio{};
      // 0x1FFF is the PID of null packets, so a cleared slot cannot match a real stream.
      info.audio[i].pid = 0x1FFF;
    }
    info.audio_num = kept;
  }
  BMEDIA_LOG("%s  Check Audio Pid Finished\n", kTag);
}

}  // namespace h264ts

using namespace h264ts;

namespace {

H264TsPlayer *self(void *handle) { return static_cast<H264TsPlayer *>(handle); }

void *createFailed() {
  BMEDIA_LOG("%s Player Create Failed!\n", kTag);
  return nullptr;
}

// Rounded up to a multiple of 16: a record of 1,000 bytes would take 1,008. The buffers of 65,424
// bytes are multiples of 16 too, so the parts behind the record keep the alignment of the work
// area.
constexpr uint32_t kRecordSize = (sizeof(H264TsPlayer) + 15u) & ~15u;
// Record, search, payload and NAL buffers, the subtitle block, and a main block that holds
// the largest normal-speed read.
constexpr uint32_t kLeastWork = kRecordSize + 4 * kBufferSize + kBlockDataOffset + 150400;

}  // namespace

extern "C" {

// The work area must start with the probe record, be aligned for H264TsPlayer and outlive the
// player. The returned handle is the start of that area; the caller keeps ownership.
void *local_h264ts_player_create(void *file, void *work, uint32_t work_size, int info_flag) {
  if (!work || work_size < kLeastWork) {
    BMEDIA_LOG("%s work area %u too small, %u needed\n", kTag, work_size, kLeastWork);
    return createFailed();
  }
  auto *base = static_cast<uint8_t *>(work);
  // The first programme record moves to the end of the area (past everything create lays out
  // before reading it); the rest is cleared.
  uint32_t packet_size = 0, first_sync = 0;
  // Both values are copied out now, since the clearing below wipes the place they are read from.
  std::memcpy(&packet_size, base + offsetof(Mpeg2TsProbeRecord, packet_size), sizeof packet_size);
  std::memcpy(&first_sync, base + offsetof(Mpeg2TsProbeRecord, stream.first_sync_offset), sizeof first_sync);
  if (packet_size != kPacket) {
    BMEDIA_LOG("%s packet size %u is not played\n", kTag, packet_size);
    return createFailed();
  }
  const uint32_t probe_at = (work_size - static_cast<uint32_t>(sizeof(LocalAvInfo))) & ~15u;
  std::memmove(base + probe_at, base + offsetof(Mpeg2TsProbeRecord, stream.programs), sizeof(LocalAvInfo));
  std::memset(base, 0, probe_at);
  auto *me = new (base) H264TsPlayer{};
  uint32_t at = kRecordSize;
  // The order of these lines is the memory layout: each `at +=` steps over the part assigned
  // before it. The main block takes all that remains, including the place where the programme
  // record is parked.
  me->search = base + at;
  me->payload = base + (at += kBufferSize);
  me->nal = base + (at += kBufferSize);
  me->subtitle_block = reinterpret_cast<LocalMediaBlock *>(base + (at += kBufferSize));
  me->main_block = reinterpret_cast<LocalMediaBlock *>(base + (at += kBufferSize));
  me->main_capacity = work_size - at - kBlockDataOffset;
  me->file = static_cast<int>(reinterpret_cast<intptr_t>(file));
  me->platform = BMedia_get_platform_type();
  me->source_kind = local_player_file_get_type(me->file);

  BMediaU64 length{0, 0};
  if (me->source_kind == LOCAL_URL_FILE) {
    BMediaU64 zero{0, 0};
    local_player_file_ioctl(me->file, TAVRIX_FILE_SEEK_END, &zero);
    local_player_file_ioctl(me->file, TAVRIX_FILE_GET_POS, &length);
    BMEDIA_LOG("%s file size = [h:%u,l:%u]!\n", kTag, length.high, length.low);
  } else {
    local_player_file_ioctl(me->file, TAVRIX_FILE_GET_LENGTH, &length);
  }
  LocalAvInfo &info = me->info;
  // The parked record lies in the tail of the main block, so it is copied into the instance and
  // then cleared before anything uses that block.
  std::memcpy(&info, base + probe_at, sizeof info);
  std::memset(base + probe_at, 0, work_size - probe_at);
  me->data_start = first_sync;
  BMEDIA_LOG("%s find real_start = [h:%u,l:%u]!\n", kTag, 0u, static_cast<uint32_t>(me->data_start));
  if (info.video_pid == 0) {
    BMEDIA_LOG("%s find vpid error  when create player!\n", kTag);
    return createFailed();
  }
  info.push_mode = 3;
  // The analyses below take file_size, video_pid, data_start and source_kind from the record, so
  // these must be set first.
  info.file_size = length;
  info.audio_num = std::clamp(info.audio_num, 0, LOCAL_AV_MAX_AUDIO);
  if (me->source_kind == LOCAL_URL_FILE && info_flag != LOCAL_INFO_FLAG_FILE_INFO) {
    // With a single track outside MediaTek the scan is skipped, and the track stays listed even if
    // it has no data.
    if (info.audio_num > 1 || me->platform == kMediaTek) checkAudioPids(*me);
    info.duration = timelenByPts(*me);
    if (static_cast<int32_t>(info.duration) < 0) {
      BMEDIA_LOG("%s Get Wrong Total Time \n", kTag);
      info.duration = kProvisionalDuration;
    }
    // The size divided by whole seconds gives bytes per second: 10,000,000 bytes over 20,000 ms
    // give 500,000.
    info.avg_bitrate = BMediaU64_divU32Quiet(info.file_size, info.duration / 1000);
    getVideoInfo(*me);
  } else {
    info.duration = timelenByPts(*me);
    // A measured duration is never negative here; a search that met no stamp is unknown.
    if (static_cast<int32_t>(info.duration) < 0) info.duration = kProvisionalDuration;
    info.avg_bitrate = BMediaU64_divU32Quiet(info.file_size, info.duration / 1000);
  }
  // Runs after checkAudioPids, which may have moved tracks or changed a codec, so that audio_type
  // and the names below describe the final list.
  const int cur = std::clamp(info.aud_chnl_sel, 0, LOCAL_AV_MAX_AUDIO - 1);
  if (info.audio_type != info.audio[cur].codec) info.audio_type = static_cast<uint16_t>(info.audio[cur].codec);
  BMedia_audio_codec_name(info.audio[0].codec, info.audio[0].codec_name);
  BMedia_video_codec_name(info.video.codec, info.video.codec_name);
  me->cur_pos = me->data_start;
  info.min_trick_speed = 2;
  // The length query and the analyses left the file position elsewhere; playback expects it at
  // cur_pos.
  fileSeek(*me, me->cur_pos);
  BMEDIA_LOG("%s Player Create Successful total time = %d filelen %x--%x!\n", kTag, static_cast<int>(info.duration),
             length.high, length.low);
  return me;
}

// Nothing is released: the whole player lies in the caller's work area, and the file handle is not
// closed here.
void local_h264ts_player_destroy(void *) {}

// Only the position returns to the start of the stream. The duration, the stamps and the chosen
// tracks stay as they are.
int local_h264ts_player_reset(void *handle) {
  H264TsPlayer *me = self(handle);
  if (!me) return -1;
  BMEDIA_LOG("%s reset call in\n", kTag);
  me->cur_pos = me->data_start;
  fileSeek(*me, me->cur_pos);
  return 0;
}

int local_h264ts_player_getinfo(void *handle, LocalAvInfo *destination) {
  H264TsPlayer *me = self(handle);
  if (!me || !destination) return -1;
  std::memcpy(destination, &me->info, sizeof me->info);
  return 0;
}

// Answers 0 in every case, also for a null handle, a missing value or an unknown code, so a caller
// cannot tell from the result whether a control took effect.
int local_h264ts_player_ioctl(void *handle, int code, void *argument) {
  H264TsPlayer *me = self(handle);
  if (!me) return 0;
  auto *value = static_cast<int32_t *>(argument);
  LocalAvInfo &info = me->info;
  if (mpeg2ts::controlTakesValue(code) && !value) return 0;
  switch (code) {
    case LOCAL_IOCTL_GET_AUDIO_TRACK: *value = info.aud_chnl_sel; break;
    case LOCAL_IOCTL_SET_AUDIO_TRACK: info.aud_chnl_sel = *value; break;
    case LOCAL_IOCTL_GET_SUBTITLE_TRACK: *value = info.subt_chnl_sel; break;
    case LOCAL_IOCTL_SET_SUBTITLE_TRACK: info.subt_chnl_sel = *value; break;
    case LOCAL_IOCTL_SET_DURATION:
      info.duration = static_cast<uint32_t>(*value);
      // The rate is derived from the duration and is renewed with it; the last-PTS control does
      // the same.
      info.avg_bitrate = BMediaU64_divU32Quiet(info.file_size, info.duration / 1000);
      break;
    // Here the argument is the function itself, not a pointer to a value.
    case LOCAL_IOCTL_EVENT_CALLBACK: me->callback = reinterpret_cast<Callback>(argument); break;
    case LOCAL_IOCTL_FIRST_AUDIO_PTS: *value = 0; break;
    case LOCAL_IOCTL_FIRST_VIDEO_PTS: *value = static_cast<int32_t>(me->first_pts); break;
    case LOCAL_IOCTL_LAST_PTS:
      // This control can block: on an HTTP source each window tried may wait up to 10 s. It also
      // moves the file position to data_start while cur_pos keeps its value.
      me->last_pts = getLastPts(*me);
      *value = static_cast<int32_t>(me->last_pts);
      // A failed search leaves the duration as it was.
      if (me->last_pts == 0) break;
      info.duration = diffMs(me->first_pts, me->last_pts);
      info.avg_bitrate = BMediaU64_divU32Quiet(info.file_size, info.duration / 1000);
      break;
    case LOCAL_IOCTL_BUFFER_THRESHOLD: *value = static_cast<int32_t>(kNetworkBlock); break;
    case LOCAL_IOCTL_WANT_EMPTY_VIDEO: *value = static_cast<int32_t>(me->end_flag); break;
    default: BMEDIA_LOG("%s ioctl Need To Do \n", kTag); break;
  }
  return 0;
}

const LocalFormatPlayer *local_h264ts_player_ops(void) {
  // Built on the first call and shared by all later ones, so the pointer stays valid for the life
  // of the program. Operations not assigned here are null because the table is value-initialised.
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_h264ts_player_create;
    o.destroy = local_h264ts_player_destroy;
    o.setspeed = local_h264ts_player_setspeed;
    o.seekto = local_h264ts_player_seekto;
    o.iframe_getnext = local_h264ts_player_iframe_getnext;
    o.iframe_getprev = local_h264ts_player_iframe_getprev;
    o.block_getdata = local_h264ts_player_block_getdata;
    o.seekto_http = local_h264ts_player_net_seekto;
    o.seek_iframe_pos = local_h264ts_player_seek_iframe_pos;
    o.copy_info = local_h264ts_player_getinfo;
    o.reset = local_h264ts_player_reset;
    o.ioctl = local_h264ts_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
