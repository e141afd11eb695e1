// The HLS slice player's transport-stream player: the probe (the HLS transport-stream check),
// create with its two searches (the first video PTS, the picture size from the sequence
// parameter set), and the reads of whole packets for the decoder device.
//
// Every search reads through the segment download and waits for the bytes it needs first
// (waitForData); all parsing is bounded by the bytes held in the handle's buffers. Nothing is
// allocated: the handle and its buffers are the work area's.
#include "slice_ts_player.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "h264ts_sps.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "vod_porting.h"

#define SLICE_TS_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace {

constexpr const char *kTag = "[M3U][TS]";
constexpr uint32_t kPacket = 188;
constexpr uint32_t kPesHeaderSize = 1024;  // the PES header collector
constexpr uint32_t kSpsReadSize = 20 * kPacket;
constexpr uint64_t kPtsSearchLimit = 0xFFFFF;
constexpr int64_t kWaitLimitMs = 5000;
constexpr int kPollMs = 5;
constexpr uint32_t kNoPts = 0xFFFFFFFFu;
constexpr int32_t kLinkConnected = 1;

// Block sizes by picture width and audio track count: 200, 500 and 800 packets.
constexpr uint32_t kSmallBlock = 200 * kPacket;
constexpr uint32_t kWideBlock = 500 * kPacket;
constexpr uint32_t kWideManyAudioBlock = 800 * kPacket;
constexpr int32_t kWideFrom = 1280;

// ---- the download ----

uint32_t ioctlU32(M3uHttpMgr *download, int code) {
  uint32_t value = 0;
  m3u_http_mgr_ioctl(download, code, &value);
  return value;
}

uint64_t segmentLength(M3uHttpMgr *download) {
  BMediaU64 length{};
  m3u_http_mgr_ioctl(download, LOCAL_HTTP_IOCTL_LENGTH, &length);
  return (static_cast<uint64_t>(length.high) << 32) | length.low;
}

void seekTo(M3uHttpMgr *download, uint64_t position) {
  BMediaU64 at{static_cast<uint32_t>(position >> 32), static_cast<uint32_t>(position)};
  m3u_http_mgr_ioctl(download, LOCAL_HTTP_IOCTL_SEEK_SET, &at);
}

bool linkUp() {
  int32_t state = 0;
  return vod_netdev_get_info(5, &state) >= 0 && state == kLinkConnected;
}

// Waits until `need` bytes from the read position are cached or the segment has arrived
// whole. Fails at once while the link is down, and after 5,000 ms without the bytes.
int waitForData(M3uHttpMgr *download, const char *name, uint32_t need, bool firstPes = false) {
  const int64_t start = sdk_time_getMs();
  bool told = false;
  for (;;) {
    if (!linkUp()) {
      SLICE_TS_LOG("%s %s the network is not connected \n", kTag, name);
      return -1;
    }
    const uint32_t cached = ioctlU32(download, LOCAL_HTTP_IOCTL_BUFFERED);
    if (cached >= need || ioctlU32(download, LOCAL_HTTP_IOCTL_COMPLETE) == 1) {
      if (firstPes) SLICE_TS_LOG("%s %s first pes data cached enough \n", kTag, name);
      else SLICE_TS_LOG("%s %s data cached enough \n", kTag, name);
      return 0;
    }
    if (!told) SLICE_TS_LOG("%s %s buffer not enough find first pes data!\n", kTag, name);
    told = true;
    if (sdk_time_getMs() - start >= kWaitLimitMs) {
      SLICE_TS_LOG("%s read time out!goto ERROR_EXIT\n", kTag);
      return -1;
    }
    sdk_os_sleep(kPollMs);
  }
}

// Reads up to `length` bytes: what the download gives (all of it, or the rest of the segment).
uint32_t readSome(M3uHttpMgr *download, uint8_t *buffer, uint32_t length) {
  if (length == 0) return 0;
  const int n = m3u_http_mgr_read(download, buffer, static_cast<int>(length));
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// ---- packets ----

uint16_t pidOf(const uint8_t *packet) { return static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]); }
bool startsUnit(const uint8_t *packet) { return (packet[1] & 0x40) != 0; }

// The payload of a 188-byte packet behind any adaptation field; false without one.
bool payloadOf(const uint8_t *packet, const uint8_t *&payload, uint32_t &size) {
  const int control = (packet[3] >> 4) & 3;
  if (control == 0 || control == 2) return false;
  uint32_t at = 4;
  if (control == 3) at += 1u + packet[4];
  if (at >= kPacket) return false;
  payload = packet + at;
  size = kPacket - at;
  return true;
}

// Whether a packet starts at `at`: 0x47 there and 188 and 376 bytes later, as far as the held
// bytes reach.
bool syncedAt(const uint8_t *buffer, uint32_t held, uint32_t at) {
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t p = at + k * kPacket;
    if (p >= held) break;
    if (buffer[p] != 0x47) return false;
  }
  return true;
}

// ---- the searches ----

struct PesFound {
  uint64_t start = 0;
  uint32_t length = 0;
  uint32_t pts = kNoPts;
};

// The first video PES that starts in [from, to): its start, PES_packet_length and PTS (45 kHz,
// kNoPts without one). The header is gathered from the PES's packets into a 1,024-byte
// collector; the packets are read into the search buffer.
int h264ts_ts_search_pes(SliceTsPlayer *me, uint64_t from, uint64_t to, PesFound &found) {
  static constexpr const char *kName = "h264ts_ts_search_pes";
  found = PesFound{};
  seekTo(me->download, from);
  uint8_t *buffer = me->search;
  uint32_t held = 0;
  uint64_t readAt = from;
  uint8_t header[kPesHeaderSize];
  uint32_t collected = 0;
  bool collecting = false;
  uint64_t pesStart = 0;
  const uint16_t vpid = me->info.video_pid;
  while (from < to) {
    const uint64_t left = to > readAt ? to - readAt : 0;
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(left, SLICE_TS_WINDOW - held));
    if (size == 0 && held < kPacket) break;
    if (size > 0) {
      if (waitForData(me->download, kName, size) < 0) return -1;
      const uint32_t got = readSome(me->download, buffer + held, size);
      held += got;
      readAt += got;
    }
    if (held < kPacket) {
      SLICE_TS_LOG("%s data size <188 end %x--%x now %x --%x\n", kTag, static_cast<unsigned>(to >> 32),
                   static_cast<unsigned>(to), static_cast<unsigned>(from >> 32), static_cast<unsigned>(from));
      return -1;
    }
    uint32_t at = 0;
    while (at + kPacket <= held) {
      if (!syncedAt(buffer, held, at)) {
        ++at;
        continue;
      }
      const uint8_t *packet = buffer + at;
      if (pidOf(packet) == vpid) {
        if (startsUnit(packet)) {
          collecting = true;
          collected = 0;
          pesStart = from + at;
        }
        const uint8_t *payload = nullptr;
        uint32_t payloadSize = 0;
        if (collecting && payloadOf(packet, payload, payloadSize)) {
          const uint32_t take = std::min(payloadSize, kPesHeaderSize - collected);
          std::memcpy(header + collected, payload, take);
          collected += take;
        }
        if (collecting && collected >= 3 && !(header[0] == 0 && header[1] == 0 && header[2] == 1)) {
          collecting = false;  // a unit that is no PES
        } else if (collecting && collected > 8 && collected >= header[8] + 9u) {
          found.length = static_cast<uint32_t>((header[4] << 8) | header[5]);
          const int flags = header[7] >> 6;
          if ((flags == 2 || flags == 3) && collected >= 14) found.pts = m3u_pes_read_pts(header + 9);
          if (pesStart != from + at) SLICE_TS_LOG("%s PES START NOT SAME \n", kTag);
          found.start = pesStart;
          SLICE_TS_LOG("%s pts:%d,pes_len:%d,start_pos h:%d,l:%d\n", kTag, static_cast<int>(found.pts),
                       static_cast<int>(found.length), static_cast<int>(pesStart >> 32), static_cast<int>(pesStart));
          return 0;
        }
      }
      at += kPacket;
    }
    from += at;
    std::memmove(buffer, buffer + at, held - at);
    held -= at;
  }
  SLICE_TS_LOG("%s search pes find error\n", kTag);
  return -1;
}

// The PTS of the first video PES that carries one, from the start position on.
int h264ts_timelen_by_pts(SliceTsPlayer *me) {
  static constexpr const char *kName = "h264ts_timelen_by_pts";
  uint64_t position = me->start_position;
  while (position <= kPtsSearchLimit) {
    seekTo(me->download, position);
    if (waitForData(me->download, kName, 2 * SLICE_TS_WINDOW, true) < 0) break;
    PesFound pes;
    if (h264ts_ts_search_pes(me, position, position + 2 * SLICE_TS_WINDOW, pes) < 0) {
      SLICE_TS_LOG("%s Search First pes error ,Return Error \n", kTag);
      break;
    }
    if (pes.pts != kNoPts) {
      SLICE_TS_LOG("%s Search First pes ok,pts = %u\n", kTag, pes.pts);
      me->video_start_pts = pes.pts;
      return 0;
    }
    position += pes.length < kPacket + 1 ? kPacket : pes.length / kPacket * kPacket;
  }
  if (position > kPtsSearchLimit) SLICE_TS_LOG("%s Search To Much Not Find Needed Pic,Return Error \n", kTag);
  me->video_start_pts = 0;
  SLICE_TS_LOG("%s Search first video pts failed\n", kTag);
  return -1;
}

// The starts of the video PES at or after `from` and of the one after it, before `end`.
int search_iframe_pos(SliceTsPlayer *me, uint64_t from, uint64_t end, uint64_t &first, uint64_t &next) {
  PesFound a, b;
  if (h264ts_ts_search_pes(me, from, end, a) < 0) return -1;
  if (h264ts_ts_search_pes(me, a.start + kPacket, end, b) < 0) return -1;
  first = a.start;
  next = b.start;
  SLICE_TS_LOG("%s search_iframe_pos get picture ok %x<--->%x! size %u \n", kTag, static_cast<unsigned>(first),
               static_cast<unsigned>(next), static_cast<unsigned>(next - first));
  return 0;
}

// 00 00 01 followed by a NAL header of type 7 (sequence parameter set) at p.
bool spsStartAt(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0x1F) == 7; }

// Gathers the video payload of the PES in [first, next) from the packet that holds the
// sequence parameter set's start code on, into the sequence buffer: the bytes gathered.
uint32_t gatherSequence(SliceTsPlayer *me, uint64_t first, uint64_t next, bool &seen) {
  static constexpr const char *kName = "slice_ts_get_vidinfo_from_nal_sps";
  seekTo(me->download, first);
  uint32_t gathered = 0;
  seen = false;
  for (uint64_t at = first; at < next && gathered < SLICE_TS_WINDOW;) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kSpsReadSize, next - at));
    if (waitForData(me->download, kName, want) < 0) break;
    const uint32_t got = readSome(me->download, me->search, want);
    if (got == 0) break;
    at += got;
    for (uint32_t p = 0; p + kPacket <= got && gathered < SLICE_TS_WINDOW; p += kPacket) {
      const uint8_t *packet = me->search + p;
      if (packet[0] != 0x47 || pidOf(packet) != me->info.video_pid) continue;
      for (uint32_t k = 0; !seen && k + 4 <= kPacket; ++k) seen = spsStartAt(packet + k);
      const uint8_t *payload = nullptr;
      uint32_t size = 0;
      if (!seen || !payloadOf(packet, payload, size)) continue;
      const uint32_t take = std::min(size, SLICE_TS_WINDOW - gathered);
      std::memcpy(me->sequence + gathered, payload, take);
      gathered += take;
    }
  }
  return gathered;
}

// The picture size from the first sequence parameter set of the video, from the start position
// to the segment length.
int slice_ts_get_vidinfo_from_nal_sps(SliceTsPlayer *me) {
  uint64_t from = me->start_position;
  for (;;) {
    uint64_t first = 0, next = 0;
    if (search_iframe_pos(me, from, me->segment_length, first, next) < 0) {
      SLICE_TS_LOG("%s get video info  from nalsps  search error\n", kTag);
      return -1;
    }
    bool seen = false;
    const uint32_t gathered = gatherSequence(me, first, next, seen);
    const uint8_t *bytes = me->sequence;
    for (uint32_t i = 0; seen && i + 4 <= gathered; ++i) {
      if (!spsStartAt(bytes + i)) continue;
      const uint32_t begin = i + 4;
      uint32_t end = begin;
      while (end + 3 <= gathered && !(bytes[end] == 0 && bytes[end + 1] == 0 && bytes[end + 2] == 1)) ++end;
      if (end + 3 > gathered) end = gathered;
      int32_t width = 0, height = 0;
      if (h264ts_parse_sps(bytes + begin, end - begin, &width, &height) < 0) return -1;
      SLICE_TS_LOG("%s sps analysze: final picture dimensions = %ux%u\n", kTag, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
      me->info.video.width = width;
      me->info.video.height = height;
      return 0;
    }
    SLICE_TS_LOG("%s Need Continue Search\n", kTag);
    from = next;
  }
}

SliceTsPlayer *handleOf(void *handle) { return static_cast<SliceTsPlayer *>(handle); }

bool aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % alignof(SliceTsPlayer) == 0; }

uint32_t readSize(const SliceTsPlayer *me) {
  if (me->info.video.width < kWideFrom) return kSmallBlock;
  return me->info.audio_num <= 1 ? kWideBlock : kWideManyAudioBlock;
}

void logProbe(const LocalAvInfo &program) {
  const int video = program.video_type, audio = program.audio_type;
  if (video == 2) SLICE_TS_LOG("%s Probe OK,It's a mpeg2ts file\n", kTag);
  else if (video == 3) SLICE_TS_LOG("%s Probe OK,It's a h264ts file\n", kTag);
  else if (video == 8) SLICE_TS_LOG("%s Probe OK,It's a VC1 TS file\n", kTag);
  else if (video == 0 && audio == 1) SLICE_TS_LOG("%s Probe OK,It's a MPEG AUDIO TS file\n", kTag);
  else if (video == 1 && audio == 1) SLICE_TS_LOG("%s Probe OK,video is mpeg1 and audio is mpeg1,treat it as mpeg2\n", kTag);
}

}  // namespace

extern "C" {

int slice_ts_player_probe(M3uHttpMgr *download, void *buffer, uint32_t length) {
  SLICE_TS_LOG("%s Probe Begin For Ts Decoder \n", kTag);
  if (!download || !buffer || length < SLICE_TS_PROBE_WORK_SIZE || !aligned(buffer)) return -1;
  auto *result = new (buffer) SliceTsProbeResult{};
  for (LocalAvInfo &program : result->stream.programs) {
    program.audio_pid = program.video_pid = program.pcr_pid = program.reserved0 = 0x1FFF;
  }
  uint8_t *reads = static_cast<uint8_t *>(buffer) + sizeof(SliceTsProbeResult);
  if (m3u_ts_file_check(download, reads, 0, &result->stream, &result->packet_size) < 0) {
    SLICE_TS_LOG("%s Probe Failed ,It isn't a MPEG TS file\n", kTag);
    return -1;
  }
  logProbe(result->stream.programs[0]);
  return 0;
}

void *slice_ts_player_create(M3uHttpMgr *download, void *work, uint32_t length, int) {
  if (!work || length < SLICE_TS_WORK_SIZE || !aligned(work)) return nullptr;
  auto *probe = static_cast<SliceTsProbeResult *>(work);
  const uint32_t realStart = probe->stream.first_sync_offset;
  // The first program record moves into the handle's copy; the rest of the area is cleared.
  auto *bytes = static_cast<uint8_t *>(work);
  constexpr size_t kInfoAt = offsetof(SliceTsPlayer, info);
  std::memmove(bytes + kInfoAt, bytes, sizeof(SliceStreamInfo));
  std::memset(bytes, 0, kInfoAt);
  std::memset(bytes + kInfoAt + sizeof(SliceStreamInfo), 0, length - kInfoAt - sizeof(SliceStreamInfo));
  auto *me = static_cast<SliceTsPlayer *>(work);
  me->block.data = bytes + sizeof(SliceTsPlayer);
  me->download = download;
  me->soc_type = m3u_get_platform_type();
  me->segment_length = segmentLength(download);
  me->start_position = realStart;
  SLICE_TS_LOG("%s find real_start = [h:%u,l:%u]!\n", kTag, 0u, realStart);
  if (me->info.video_pid == 0 || !download) {
    SLICE_TS_LOG("%s find vpid error  when create player!\n", kTag);
    SLICE_TS_LOG("%s Player Create Failed!\n", kTag);
    return nullptr;
  }
  me->info.push_mode = 3;
  h264ts_timelen_by_pts(me);
  slice_ts_get_vidinfo_from_nal_sps(me);
  const int track = std::clamp(me->info.aud_chnl_sel, 0, LOCAL_AV_MAX_AUDIO - 1);
  me->info.audio_type = static_cast<uint16_t>(me->info.audio[track].codec);
  m3u_audio_codec_name(me->info.audio[0].codec, me->info.audio[0].codec_name);
  m3u_video_codec_name(me->info.video.codec, me->info.video.codec_name);
  me->position = me->start_position;
  seekTo(download, me->position);
  SLICE_TS_LOG("%s Player Create Successful \n", kTag);
  return me;
}

int slice_ts_player_reset(void *handle) {
  SliceTsPlayer *me = handleOf(handle);
  if (!me) return -1;
  SLICE_TS_LOG("%s reset call in\n", kTag);
  me->discontinuity = 0;
  me->position = me->start_position;
  seekTo(me->download, me->position);
  return 0;
}

int slice_ts_player_setspeed(void *handle, int speed) {
  SliceTsPlayer *me = handleOf(handle);
  if (!me) return -1;
  me->speed = speed;
  SLICE_TS_LOG("%s set speed to %d \n", kTag, speed);
  return -1;
}

int slice_ts_player_copy_info(void *handle, SliceStreamInfo *destination) {
  SliceTsPlayer *me = handleOf(handle);
  if (!me || !destination) return -1;
  std::memcpy(destination, &me->info, sizeof me->info);
  return 0;
}

int slice_ts_player_ioctl(void *handle, int code, void *argument) {
  SliceTsPlayer *me = handleOf(handle);
  if (!me) {
    SLICE_TS_LOG("%s slice ts player,me is null\n", kTag);
    return -1;
  }
  auto *value = static_cast<int32_t *>(argument);
  switch (code) {
    case SLICE_TS_IOCTL_GET_AUDIO:
      if (value) *value = me->info.aud_chnl_sel;
      break;
    case SLICE_TS_IOCTL_SET_AUDIO:
      if (value) me->info.aud_chnl_sel = *value;
      break;
    case SLICE_TS_IOCTL_GET_SUBTITLE:
      if (value) *value = me->info.subt_chnl_sel;
      break;
    case SLICE_TS_IOCTL_SET_SUBTITLE:
      if (value) me->info.subt_chnl_sel = *value;
      break;
    case SLICE_TS_IOCTL_DURATION:
      if (value) me->duration = *value;
      break;
    case SLICE_TS_IOCTL_READ_UNIT:
      if (value) *value = SLICE_TS_READ_UNIT;
      break;
    case SLICE_TS_IOCTL_VIDEO_START_PTS:
      if (value) *value = static_cast<int32_t>(me->video_start_pts);
      break;
    case SLICE_TS_IOCTL_AUDIO_START_PTS:
      if (value) *value = 0;
      break;
    case SLICE_TS_IOCTL_DISCONTINUITY:
      me->discontinuity = 1;
      break;
    default:
      SLICE_TS_LOG("%s ioctl Need To Do \n", kTag);
      break;
  }
  return 0;
}

SliceTsBlock *slice_ts_player_block_getdata(void *handle) {
  SliceTsPlayer *me = handleOf(handle);
  if (!me) return nullptr;
  SliceTsBlock *block = &me->block;
  if (me->discontinuity) {
    // The download carries the next segment now: its first byte is the new start.
    me->start_position = 0;
    h264ts_timelen_by_pts(me);
    me->position = me->start_position;
    seekTo(me->download, me->position);
    me->discontinuity = 0;
    SLICE_TS_LOG("%s discontinuity update video pts start to %u\n", kTag, me->video_start_pts);
    block->length = SLICE_TS_MARKER_LENGTH;
    block->kind = 1;
    return block;
  }
  if (me->speed == 1) {
    uint32_t size = readSize(me);
    if (ioctlU32(me->download, LOCAL_HTTP_IOCTL_COMPLETE) == 1) {
      const uint32_t cached = ioctlU32(me->download, LOCAL_HTTP_IOCTL_BUFFERED);
      if (cached < 1) {
        SLICE_TS_LOG("%s data read out,file end\n", kTag);
        me->read_end = 1;
        SLICE_TS_LOG("%s read block return err\n", kTag);
        return nullptr;
      }
      size = std::min(size, cached);
    }
    const int n = m3u_http_mgr_read(me->download, block->data, static_cast<int>(size));
    if (n <= 0) {
      SLICE_TS_LOG("%s read data failed\n", kTag);
      me->read_end = 1;
      SLICE_TS_LOG("%s read block return err\n", kTag);
      return nullptr;
    }
    block->length = static_cast<uint32_t>(n);
    me->position += static_cast<uint32_t>(n);
  }
  block->kind = 1;
  SLICE_TS_LOG("%s read block size %u time %u pts=%u\n", kTag, block->length, block->time, 0xFFFFFFFFu);
  return block;
}

}  // extern "C"
