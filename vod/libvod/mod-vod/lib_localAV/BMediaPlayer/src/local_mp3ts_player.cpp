// The MP3-in-TS format player: create with the audio-PID check and the duration from the
// first and last audio PTS, the audio PES search that seeking shares, and the 10-packet
// blocks timed from the first audio PTS.
//
// Memory: create copies the first programme record the transport probe left at the start of
// the work area aside, then lays the instance record, the search buffer (348 packets) and the
// block out in the area. Every scan reads through the search buffer and keeps the incomplete
// packet at its end for the next read.
#include "local_mp3ts_player.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "bmedia_ts.h"
#include "local_mpeg2ts_internal.h"
#include "local_mpeg2ts_player.h"
#include "local_player_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER][MP3TS]";
constexpr uint32_t kPacket = 188;
constexpr uint32_t kSearchSize = 65424;  // 348 packets
constexpr uint32_t kBlockRead = 1880;    // 10 packets
constexpr uint64_t kCheckLimit = 10ull * 1024 * 1024;
constexpr uint32_t kHeaderArea = 1024;
constexpr uint32_t kBlockDataOffset = LOCAL_MEDIA_BLOCK_DATA_OFFSET;
constexpr uint32_t kNoPts = 0xFFFFFFFFu;
constexpr int kMediaTek = 2304;

struct Mp3TsPlayer {
  int file;
  uint64_t cur_pos;
  uint64_t found_pos;
  uint64_t span_end;  // never set: block delivery at speed 0 hands out nothing
  uint64_t data_start;
  int32_t source_kind;
  int32_t platform;
  uint32_t first_pts;
  int32_t speed;
  LocalAvInfo info;
  uint8_t *search;
  uint32_t search_size;
  LocalMediaBlock *block;
  uint32_t block_size;
};

constexpr uint32_t kRecordSize = (sizeof(Mp3TsPlayer) + 15u) & ~15u;
constexpr uint32_t kLeastWork = kRecordSize + kSearchSize + kBlockDataOffset + kBlockRead;

Mp3TsPlayer *self(void *handle) { return static_cast<Mp3TsPlayer *>(handle); }
uint64_t fileSize(const Mp3TsPlayer &me) { return mpeg2ts::toU64(me.info.file_size); }
int fileSeek(const Mp3TsPlayer &me, uint64_t at) { return mpeg2ts::fileSeek(me.file, at); }
int fileRead(const Mp3TsPlayer &me, uint8_t *to, uint32_t n) { return mpeg2ts::fileRead(me.file, to, n); }

// One audio PES header gathered out of its packets.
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
  // 1 when the header is whole (*flags its PTS_DTS_flags, *pts the PTS when it has one), 0
  // while it is not, -1 when the bytes are no PES header.
  int header(uint32_t *flags, uint32_t *pts) const {
    if (fill < 9) return 0;
    if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1) return -1;
    if (fill < 9u + bytes[8]) return fill == kHeaderArea ? -1 : 0;
    *flags = bytes[7] >> 6;
    *pts = (*flags == 2 || *flags == 3) && bytes[8] >= 5 ? BMedia_pes_read_pts(bytes + 9) : kNoPts;
    return 1;
  }
};

// Feeds one audio packet to the gather: 1 with *pts when a whole header with a PTS is done,
// -1 when a whole header without one is, 0 otherwise. After a whole header (or bytes that are
// none) the gather waits for the next payload-unit start.
int feedPacket(HeaderGather &gather, const uint8_t *packet, uint32_t *pts) {
  if (packet[1] & 0x40)
    gather.start();
  else if (!gather.active)
    return 0;
  uint32_t begin = 0, size = 0;
  if (!mpeg2ts::packetPayload(packet, &begin, &size)) return 0;
  gather.append(packet + begin, size);
  uint32_t flags = 0;
  const int state = gather.header(&flags, pts);
  if (state == 0) return 0;
  gather.active = false;
  if (state < 0) return 0;
  return *pts != kNoPts ? 1 : -1;
}

// The first audio PES with a PTS whose packet lies in [from, to), or with `last` the last one.
int searchPes(Mp3TsPlayer &me, uint64_t from, uint64_t to, uint64_t *position, uint32_t *pts, bool last = false) {
  *pts = kNoPts;
  bool any = false;
  to = std::min(to, fileSize(me));
  uint8_t *buffer = me.search;
  uint32_t held = 0;
  HeaderGather gather;
  uint64_t pes_pos = 0;
  fileSeek(me, from);
  BMEDIA_LOG("%s cur_pos %u end_pos %u \n", kTag, static_cast<uint32_t>(from), static_cast<uint32_t>(to));
  auto fail = [&any] {
    if (any) return 0;
    BMEDIA_LOG("%s [mp3ts_search_picture_pos] find error\n", kTag);
    return -1;
  };
  while (from < to) {
    if (held < kSearchSize) {
      const int n = fileRead(me, buffer + held, kSearchSize - held);
      if (n > 0) held += std::min<uint32_t>(static_cast<uint32_t>(n), kSearchSize - held);
      BMEDIA_LOG("%s readlen %u \n", kTag, n > 0 ? static_cast<uint32_t>(n) : 0u);
    }
    if (held < kPacket) {
      BMEDIA_LOG("%s data size <188 \n", kTag);
      return fail();
    }
    const int64_t first = mpeg2ts::firstPacketStart(buffer, held, kPacket);
    BMEDIA_LOG("%s sync 0x47 %d  video_pid %x\n", kTag, static_cast<int>(first), me.info.audio_pid);
    uint32_t at = first < 0 ? held - (kPacket - 1) : static_cast<uint32_t>(first);
    for (; first >= 0 && at + kPacket <= held; at += kPacket) {
      const uint8_t *packet = buffer + at;
      if (packet[0] != mpeg2ts::kSync || mpeg2ts::packetPid(packet) != me.info.audio_pid) continue;
      if (packet[1] & 0x40) {
        // Only a PES that starts inside the window counts.
        if (from + at >= to) return fail();
        pes_pos = from + at;
      }
      uint32_t found = kNoPts;
      if (feedPacket(gather, packet, &found) == 1) {
        BMEDIA_LOG("%s search pes ok PTS= %u\n", kTag, found);
        BMEDIA_LOG("%s [mp3ts_search_picture_pos] find ok\n", kTag);
        *position = pes_pos;
        *pts = found;
        if (!last) return 0;
        any = true;
      }
    }
    if (at == 0) return fail();
    std::memmove(buffer, buffer + at, held - at);
    held -= at;
    from += at;
  }
  return fail();
}

uint32_t blockPts(const Mp3TsPlayer &me, const uint8_t *data, uint32_t length) {
  if (length < kPacket) return kNoPts;
  const int64_t first = mpeg2ts::firstPacketStart(data, length, kPacket);
  if (first < 0) return kNoPts;
  HeaderGather gather;
  for (uint32_t at = static_cast<uint32_t>(first); at + kPacket <= length; at += kPacket) {
    const uint8_t *packet = data + at;
    if (packet[0] != mpeg2ts::kSync || mpeg2ts::packetPid(packet) != me.info.audio_pid) continue;
    uint32_t pts = kNoPts;
    const int state = feedPacket(gather, packet, &pts);
    if (state != 0) return state == 1 ? pts : kNoPts;
  }
  return kNoPts;
}

// Removes an audio track whose PID occurs nowhere in the first 10 MiB; on MediaTek boxes the
// MPEG audio layer of the first PES replaces the codec the PMT gave.
void checkAudioPid(Mp3TsPlayer &me) {
  LocalAvAudio &track = me.info.audio[0];
  fileSeek(me, me.data_start);
  bool seen = false;
  uint64_t read = 0;
  while (read < kCheckLimit) {
    const int n = fileRead(me, me.search, kSearchSize);
    if (n < static_cast<int>(kSearchSize)) {
      BMEDIA_LOG("%s [mpeg2ts_check_audio_pid] Check Audio Pid Finished\n", kTag);
      return;
    }
    read += static_cast<uint32_t>(n);
    if (seen) continue;
    int32_t pusi = -1;
    if (BMedia_ts_find_pusi_packet(static_cast<uint16_t>(track.pid), me.search, kSearchSize, &pusi, kPacket) != 0)
      continue;
    seen = true;
    if (me.platform != kMediaTek || (track.codec != 1 && track.codec != 2) || pusi < 0) continue;
    uint8_t header[kPacket];
    uint32_t fill = 0;
    for (uint32_t at = static_cast<uint32_t>(pusi); at + kPacket <= kSearchSize; at += kPacket) {
      const uint8_t *packet = me.search + at;
      if (mpeg2ts::packetPid(packet) != track.pid) continue;
      uint32_t begin = 0, size = 0;
      if (!mpeg2ts::packetPayload(packet, &begin, &size)) continue;
      const uint32_t take = std::min(size, kPacket - fill);
      std::memcpy(header + fill, packet + begin, take);
      fill += take;
      if (fill >= 10 && fill >= 9u + header[8]) break;
      if (fill == kPacket) break;
    }
    if (fill < 10 || fill < 9u + header[8]) continue;
    const uint32_t flags = header[7] >> 6;
    const uint32_t audio = 9u + (flags == 2 ? 5u : flags == 3 ? 10u : 0u);
    int codec = 0;
    if (audio + 4 <= fill && BMedia_mpa_get_layer(header + audio, 0, &codec) == 0 && codec >= 1 && codec <= 3 &&
        codec != track.codec)
      track.codec = codec;
  }
  if (!seen) {
    BMEDIA_LOG("%s Idx %d Audio Pid %x donot have data\n", kTag, 0, track.pid);
    track.valid = 0;
    track.pid = 0x1FFF;
    track.codec = 0;
    me.info.audio_num = 0;
  }
  BMEDIA_LOG("%s [mpeg2ts_check_audio_pid] Check Audio Pid Finished\n", kTag);
}

uint32_t timelenByPts(Mp3TsPlayer &me) {
  BMEDIA_LOG("%s [mp3ts_timelen_by_pts] to find first pts! pos=%d\n", kTag, static_cast<int>(me.data_start));
  uint64_t position = 0;
  uint32_t pts = kNoPts;
  if (searchPes(me, me.data_start, fileSize(me), &position, &pts) != 0) {
    BMEDIA_LOG("%s [mp3ts_timelen_by_pts] NOT find first pts! pos=%d\n", kTag, static_cast<int>(me.data_start));
    return 0;
  }
  me.first_pts = pts;
  BMEDIA_LOG("%s [mp3ts_timelen_by_pts] to find last pts! pos=%d\n", kTag, static_cast<int>(fileSize(me)));
  // Windows of 348 packets backwards from the end; the last stamped PES of the first window
  // that has one ends the duration (its first one would fall up to a window short).
  uint64_t end = fileSize(me), at = end;
  uint32_t last = kNoPts;
  bool found = false;
  while (!(at < kSearchSize && end == 0)) {
    const uint64_t start = at >= kSearchSize ? at - kSearchSize : 0;
    if (searchPes(me, start, end, &position, &pts, true) == 0) {
      last = pts;
      found = true;
      break;
    }
    end = at = start;
  }
  BMEDIA_LOG("%s [mp3ts_timelen_by_pts] first_pts=%d,last_pts=%d,me->file_len=%d\n", kTag,
             static_cast<int>(me.first_pts), static_cast<int>(last), static_cast<int>(fileSize(me)));
  if (!found) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(BMedia_pts_diff_ms(me.first_pts, last));
}

}  // namespace

extern "C" {

int local_mp3ts_player_probe(void *, void *, uint32_t) { return -1; }

void *local_mp3ts_player_create(void *file, void *work, uint32_t work_size, int) {
  if (!work || work_size < std::max<uint32_t>(kLeastWork, sizeof(LocalAvInfo))) {
    BMEDIA_LOG("%s work area %u too small, %u needed\n", kTag, work_size, kLeastWork);
    return nullptr;
  }
  auto *base = static_cast<uint8_t *>(work);
  LocalAvInfo probed;
  std::memcpy(&probed, base + offsetof(Mpeg2TsProbeRecord, stream.programs), sizeof probed);
  std::memset(base, 0, work_size);
  auto *me = new (base) Mp3TsPlayer{};
  me->search = base + kRecordSize;
  me->search_size = kSearchSize;
  me->block = reinterpret_cast<LocalMediaBlock *>(base + kRecordSize + kSearchSize);
  me->block_size = work_size - kRecordSize - kSearchSize;
  me->file = static_cast<int>(reinterpret_cast<intptr_t>(file));
  me->source_kind = local_player_file_get_type(me->file);
  me->platform = BMedia_get_platform_type();

  BMediaU64 length{0, 0};
  if (me->source_kind == LOCAL_URL_FILE) {
    BMediaU64 zero{0, 0};
    local_player_file_ioctl(me->file, TAVRIX_FILE_SEEK_END, &zero);
    local_player_file_ioctl(me->file, TAVRIX_FILE_GET_POS, &length);
  } else {
    local_player_file_ioctl(me->file, TAVRIX_FILE_GET_LENGTH, &length);
  }
  BMEDIA_LOG("%s [local_mp3ts_player_create] file_length = %d \n", kTag, static_cast<int>(length.low));
  LocalAvInfo &info = me->info;
  info = probed;
  me->data_start = 0;
  fileSeek(*me, me->data_start);
  if (info.audio_pid == 0) {
    BMEDIA_LOG("%s [local_mp3ts_player_create] find apid error!\n", kTag);
    return nullptr;
  }
  info.file_size = length;
  // Whole transport packets to the AV manager's IP service (audio only).
  info.push_mode = 3;
  info.aud_chnl_sel = 0;
  info.audio_num = 1;
  info.video.present = 0;
  if (me->source_kind == LOCAL_URL_FILE) checkAudioPid(*me);
  if (info.audio_type != info.audio[0].codec) info.audio_type = static_cast<uint16_t>(info.audio[0].codec);
  BMedia_audio_codec_name(info.audio[0].codec, info.audio[0].codec_name);
  BMedia_video_codec_name(info.video.codec, info.video.codec_name);
  info.duration = timelenByPts(*me);
  me->cur_pos = me->data_start;
  BMEDIA_LOG("%s [local_mp3ts_player_create] total time = %d \n", kTag, static_cast<int>(info.duration));
  return me;
}

void local_mp3ts_player_destroy(void *) {}

int local_mp3ts_player_reset(void *handle) {
  Mp3TsPlayer *me = self(handle);
  if (!me) return -1;
  me->cur_pos = me->data_start;
  fileSeek(*me, me->cur_pos);
  return 0;
}

int local_mp3ts_player_setspeed(void *handle, int speed) {
  Mp3TsPlayer *me = self(handle);
  if (!me) return -1;
  if (speed > 1 || speed < 0) {
    BMEDIA_LOG("%s Mp3 Audio do not support forward or rewind \n", kTag);
    speed = 1;
  }
  me->speed = speed;
  BMEDIA_LOG("%s [local_mp3ts_player_setspeed] speed = %d \n", kTag, speed);
  return -1;
}

int local_mp3ts_player_seekto(void *handle, uint32_t ms) {
  Mp3TsPlayer *me = self(handle);
  if (!me) return -1;
  const uint32_t total = me->info.duration;
  if (ms > total) {
    BMEDIA_LOG("%s Time Exceed totaltime \n", kTag);
    return 0;
  }
  // A file without a known duration (0) can only be sought to its start.
  uint64_t position = total ? static_cast<uint64_t>(ms) * fileSize(*me) / total : 0;
  position -= position % kPacket;
  uint32_t pts = kNoPts;
  if (searchPes(*me, position, fileSize(*me), &me->found_pos, &pts) != 0) {
    BMEDIA_LOG("%s [local_mp3ts_player_seekto] search iframe start pos failed!\n", kTag);
    return -1;
  }
  me->cur_pos = me->found_pos;
  return 0;
}

LocalMediaBlock *local_mp3ts_player_iframe_getnext(void *, uint32_t) { return nullptr; }
LocalMediaBlock *local_mp3ts_player_iframe_getprev(void *, uint32_t) { return nullptr; }

LocalMediaBlock *local_mp3ts_player_block_getdata(void *handle) {
  Mp3TsPlayer *me = self(handle);
  if (!me) return nullptr;
  LocalMediaBlock *block = me->block;
  block->data = reinterpret_cast<uint8_t *>(block) + kBlockDataOffset;
  // Only normal play delivers: a paused player (speed 0) hands out nothing and keeps its place.
  if (me->speed != 1) return nullptr;
  fileSeek(*me, me->cur_pos);
  const int n = fileRead(*me, block->data, kBlockRead);
  if (n <= 0) {
    BMEDIA_LOG("%s [local_mp3ts_player_block_getdata]read data failed\n", kTag);
    BMEDIA_LOG("%s [local_mp3ts_player_block_getdata] return ERR\n", kTag);
    return nullptr;
  }
  block->length = std::min<uint32_t>(static_cast<uint32_t>(n), kBlockRead);
  me->cur_pos += block->length;
  const uint32_t pts = blockPts(*me, block->data, block->length);
  if (pts != kNoPts) block->time = static_cast<uint32_t>(BMedia_pts_diff_ms(me->first_pts, pts));
  return block;
}

int local_mp3ts_player_net_seekto(void *handle, uint32_t ms, int) {
  Mp3TsPlayer *me = self(handle);
  if (!me) return -1;
  const int result = local_mp3ts_player_seekto(handle, ms);
  if (result == 0) fileSeek(*me, me->cur_pos);
  return result;
}

int local_mp3ts_player_seek_iframe_pos(void *) { return 0; }

int local_mp3ts_player_getinfo(void *handle, LocalAvInfo *destination) {
  Mp3TsPlayer *me = self(handle);
  if (!me || !destination) return -1;
  std::memcpy(destination, &me->info, sizeof me->info);
  return 0;
}

int local_mp3ts_player_query(void *handle, int code, int32_t *value) {
  Mp3TsPlayer *me = self(handle);
  if (!me || !value) return 0;
  if (code == LOCAL_IOCTL_FIRST_AUDIO_PTS) *value = static_cast<int32_t>(me->first_pts);
  if (code == LOCAL_IOCTL_FIRST_VIDEO_PTS) *value = 0;
  return 0;
}

int mp3ts_search_picture_pos(void *handle, uint64_t from, uint64_t to, uint64_t *position, uint32_t *pts) {
  Mp3TsPlayer *me = self(handle);
  uint64_t at = 0;
  uint32_t stamp = kNoPts;
  const int result = me ? searchPes(*me, from, to, &at, &stamp) : -1;
  if (position) *position = at;
  if (pts) *pts = stamp;
  return result;
}

uint32_t mp3ts_get_block_pts(void *handle, const uint8_t *data, uint32_t length) {
  Mp3TsPlayer *me = self(handle);
  return me && data ? blockPts(*me, data, length) : kNoPts;
}

const LocalFormatPlayer *local_mp3ts_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_mp3ts_player_create;
    o.destroy = local_mp3ts_player_destroy;
    o.setspeed = local_mp3ts_player_setspeed;
    o.seekto = local_mp3ts_player_seekto;
    o.iframe_getnext = local_mp3ts_player_iframe_getnext;
    o.iframe_getprev = local_mp3ts_player_iframe_getprev;
    o.block_getdata = local_mp3ts_player_block_getdata;
    o.seekto_http = local_mp3ts_player_net_seekto;
    o.seek_iframe_pos = local_mp3ts_player_seek_iframe_pos;
    o.copy_info = local_mp3ts_player_getinfo;
    o.reset = local_mp3ts_player_reset;
    return o;
  }();
  return &ops;
}

}  // extern "C"
