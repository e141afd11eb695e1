// The VC-1 transport-stream format player: create from the transport probe's first programme
// with its analyses (audio tracks that never occur, the duration from the first and last video
// PTS, the picture size from an Advanced Profile sequence header), the control operations, the
// I-picture test and search, seeking within a tolerance that widens with the rounds, fast
// forward and rewind by I-pictures, and the block pump of whole 188-byte packets.
//
// Memory: create lays the instance record, the search buffer (65,536 bytes) and the output
// block (the rest, at least the largest I-picture span it delivers) out in the work area it is
// lent, after reading the probe record the MPEG-2 TS probe left at its start.
#include "local_vc1ts_player.h"

#include "local_mpeg2ts_player.h"
#include "local_pes_scan.h"
#include "sdk_os.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using namespace pesscan;

constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER][VC1TS]";
constexpr Layout kPackets{188, 0};
constexpr uint32_t kPacket = 188;
constexpr uint32_t kSearchSize = 65536;
constexpr uint32_t kPictureRead = 37600;   // 200 packets: what the picture test reads
constexpr uint32_t kHeaderRead = 65424;    // the sequence-header read and the backward window
constexpr uint32_t kLocalRead = 94000;     // 500 packets
constexpr uint32_t kNetworkRead = 56400;   // 300 packets
constexpr uint32_t kMaxSpan = 5016 * kPacket;  // 943,008 bytes: the I-picture span the area must hold
constexpr uint32_t kBlockHeader = LOCAL_MEDIA_BLOCK_DATA_OFFSET;
constexpr uint32_t kProvisionalDuration = 100000;
constexpr uint32_t kMaxPictureSide = 4096;
constexpr int kMediaTek = 2304;
constexpr int kSpanRepeats = 64;  // I-pictures passed over in one trick step for their size

struct Vc1TsPlayer {
  int file;
  uint64_t cur_pos;
  uint64_t iframe_start;
  uint64_t iframe_end;
  uint64_t data_start;
  uint32_t first_pts;
  int32_t platform;
  int32_t source_kind;
  int32_t speed;
  LocalAvInfo info;
  uint8_t *search;
  LocalMediaBlock *out_block;
  uint32_t out_capacity;  // bytes the output block's data area holds
  int32_t last_trick_time;  // ms; -1 after the speed left 1
};

constexpr uint32_t kRecordSize = (sizeof(Vc1TsPlayer) + 15u) & ~15u;
constexpr uint32_t kLeastWork = kRecordSize + kSearchSize + kBlockHeader + kMaxSpan;

Vc1TsPlayer *self(void *handle) { return static_cast<Vc1TsPlayer *>(handle); }
uint64_t fileSize(const Vc1TsPlayer &me) { return toU64(me.info.file_size); }
uint64_t alignDown(uint64_t v) { return v - v % kPacket; }
int32_t diffMs(uint32_t first, uint32_t later) { return BMedia_pts_diff_ms(first, later); }
uint8_t *blockData(LocalMediaBlock *block) { return reinterpret_cast<uint8_t *>(block) + kBlockHeader; }

Scanner scanner(const Vc1TsPlayer &me) {
  return Scanner{me.file, me.info.video_pid, fileSize(me), me.search, kSearchSize, kPackets, kTag,
                 "%s search pes find error\n", true};
}

int searchPes(const Vc1TsPlayer &me, uint64_t from, uint64_t to, bool quick, Pes *found) {
  return pesscan::searchPes(scanner(me), from, to, quick, found);
}

uint32_t timelenFailed() {
  BMEDIA_LOG("%s vc1ts_timelen_by_pts failed\n", kTag);
  return 0;
}

// The latest video PTS of the file's end into `last`: windows of kHeaderRead bytes walked
// back from the end until one holds a stamped video PES, whose window is then walked PES by
// PES. An "http://" source has each window fetched (a range request) and waited for, at most
// 10 s. 1 when found, 0 when the last window searched held only a video PES without a PTS,
// -1 otherwise.
int tailPts(const Vc1TsPlayer &me, uint32_t *last) {
  const uint64_t size = fileSize(me);
  uint64_t window_end = alignDown(size);
  uint64_t search_end = size;
  int last_state = -1;
  while (window_end > kHeaderRead) {
    const uint64_t window_start = window_end - kHeaderRead;
    if (me.source_kind == LOCAL_URL_HTTP) {
      fileSeek(me.file, window_start);
      for (int waited = 0; waited < 10000; ++waited) {
        int32_t ready = 0;
        local_player_file_ioctl(me.file, LOCAL_FILE_READY_BYTES, &ready);
        if (ready >= static_cast<int32_t>(kHeaderRead) || (ready > 0 && static_cast<uint64_t>(ready) == size - window_start))
          break;
        sdk_os_sleep(1);
      }
    }
    Pes pes;
    const bool ok = searchPes(me, window_start, search_end, false, &pes) == 0;
    if (ok && pes.pts != kNoPts) {
      *last = pes.pts;
      for (Pes next; searchPes(me, pes.pos + kPacket, search_end, false, &next) == 0; pes = next)
        if (next.pts != kNoPts && static_cast<int32_t>(next.pts - *last) > 0) *last = next.pts;
      return 1;
    }
    last_state = ok ? 0 : -1;
    search_end = window_end = window_start;
    if (size - window_start >= kScanLimit) {
      BMEDIA_LOG("%s Search To Much Not Find Needed End Pic,Return Error \n", kTag);
      break;
    }
  }
  return last_state;
}

// The duration in ms from the first video PTS and the last one near the end of the file;
// 0xFFFFFFFF when the last window searched held only a video PES without a PTS.
uint32_t timelenByPts(Vc1TsPlayer &me) {
  const uint64_t size = fileSize(me);
  Pes pes;
  uint64_t start = me.data_start;
  for (;;) {
    if (searchPes(me, start, size, false, &pes) != 0) {
      BMEDIA_LOG("%s Search First pes error ,Return Error \n", kTag);
      return timelenFailed();
    }
    if (pes.pts != kNoPts) break;
    start = pes.pos + std::max<uint64_t>(kPacket, alignDown(pes.length));
    if (start >= kScanLimit) {
      BMEDIA_LOG("%s Search To Much Not Find Needed Pic,Return Error \n", kTag);
      return timelenFailed();
    }
  }
  me.first_pts = pes.pts;
  BMEDIA_LOG("%s Search First pes ok,pts = %u\n", kTag, pes.pts);
  // An "http://" source's tail is fetched later, when its last stamp is asked for.
  if (me.source_kind == LOCAL_URL_HTTP) return kProvisionalDuration;
  uint32_t last = 0;
  const int state = tailPts(me, &last);
  if (state == 1) return static_cast<uint32_t>(diffMs(me.first_pts, last));
  if (state == 0) return 0xFFFFFFFFu;
  return timelenFailed();
}

// The picture size from the first sequence header of the file's first 65,424 bytes when it is
// of the Advanced Profile; Simple and Main Profile streams keep 0.
void getVideoInfo(Vc1TsPlayer &me) {
  BMEDIA_LOG("%s vc1ts getinfo \n", kTag);
  fileSeek(me.file, 0);
  const int n = fileRead(me.file, me.search, kHeaderRead);
  if (n < static_cast<int>(kHeaderRead)) {
    BMEDIA_LOG("%s get frame width and height  fail\n", kTag);
    return;
  }
  uint8_t *data = me.search;
  static constexpr uint8_t kSentinel[4] = {0, 0, 1, 0x0F};
  std::memcpy(data + kHeaderRead, kSentinel, 4);
  uint32_t at = 0;
  while (std::memcmp(data + at, kSentinel, 4) != 0) ++at;
  // The fields need the five bytes after the start code within the data read.
  if (at >= kHeaderRead) {
    BMEDIA_LOG("%s not find vc1 info\n", kTag);
    BMEDIA_LOG("%s get frame width and height  fail\n", kTag);
    return;
  }
  if (at + 9 > kHeaderRead || (data[at + 4] >> 6) != 3) {
    BMEDIA_LOG("%s get frame width and height  fail\n", kTag);
    return;
  }
  const uint32_t coded_width = data[at + 6] * 16u + (data[at + 7] >> 4);
  const uint32_t coded_height = (data[at + 7] & 0x0F) * 256u + data[at + 8];
  const uint32_t width = 2 * (coded_width + 1), height = 2 * (coded_height + 1);
  if (width > kMaxPictureSide || height > kMaxPictureSide) {
    BMEDIA_LOG("%s get frame width and height  fail\n", kTag);
    return;
  }
  me.info.video.width = static_cast<int32_t>(width);
  me.info.video.height = static_cast<int32_t>(height);
}

// 0 when the picture [start, next) begins with an I-picture: the picture type after the first
// frame start code (no frame coding mode field, as in progressive Advanced Profile streams).
int checkIframeType(Vc1TsPlayer &me, uint64_t start, uint64_t next) {
  if (next <= start) return -1;
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(next - start, kPictureRead));
  fileSeek(me.file, start);
  int n = fileRead(me.file, me.search, want);
  if (n < static_cast<int>(want)) {
    BMEDIA_LOG("%s read data failed @vc1ts_check_iframe_type\n", kTag);
    n = std::max(n, 0);
  }
  uint8_t *data = me.search;
  const uint32_t length = static_cast<uint32_t>(n);
  static constexpr uint8_t kFrame[4] = {0, 0, 1, 0x0D};
  std::memcpy(data + length, kFrame, 4);
  uint32_t at = 0;
  while (std::memcmp(data + at, kFrame, 4) != 0) ++at;
  if (at >= length || at + 4 >= length) {
    BMEDIA_LOG("%s not find start coed\n", kTag);
    return -1;
  }
  if ((data[at + 4] & 0xE0) != 0xC0) return -1;
  BMEDIA_LOG("%s[check]real Process =%u\n", kTag, at);
  return 0;
}

// The first I-picture in [from, to): *start its PES packet, *end the next video PES, *pts the
// PTS of the PES at *end. A failure after a picture was tested leaves *start the first PES
// start plus one packet and *end 0.
int searchIframe(Vc1TsPlayer &me, uint64_t from, uint64_t to, uint64_t *start, uint64_t *end, uint32_t *pts) {
  Pes a;
  if (searchPes(me, from, to, false, &a) != 0) return -1;
  const uint64_t first = a.pos;
  bool tested = false;
  for (;;) {
    bool quick = a.length > kPacket;
    uint64_t step = kPacket;
    if (quick) {
      step = alignDown(a.length);
      BMEDIA_LOG("%s vc1ts_search_pes Pes Length %u \n", kTag, a.length);
    }
    Pes b;
    if (searchPes(me, a.pos + step, to, quick, &b) != 0) {
      if (tested) {
        *start = first + kPacket;
        *end = 0;
      }
      return -1;
    }
    tested = true;
    if (checkIframeType(me, a.pos, b.pos) == 0) {
      *start = a.pos;
      *end = b.pos;
      *pts = b.pts;
      return 0;
    }
    a = b;
  }
}

uint64_t positionFor(const Vc1TsPlayer &me, uint64_t t) {
  const uint64_t duration = me.info.duration;
  return duration ? alignDown(fileSize(me) * t / duration) : 0;
}

LocalMediaBlock *readFailed() {
  BMEDIA_LOG("%s read data failed\n", kTag);
  BMEDIA_LOG("%s read block return err\n", kTag);
  return nullptr;
}

LocalMediaBlock *readBlock(Vc1TsPlayer &me) {
  if (me.cur_pos >= fileSize(me)) return nullptr;
  LocalMediaBlock *out = me.out_block;
  out->data = blockData(out);
  uint32_t got = 0;
  if (me.speed == 1 || me.speed == 0) {
    int n = 0;
    uint32_t want = 0;
    if (me.source_kind == LOCAL_URL_FILE) {
      fileSeek(me.file, me.cur_pos);
      want = kLocalRead;
    } else if (me.source_kind >= LOCAL_URL_CACHE) {
      want = kNetworkRead;
    }
    // The resource, memory and dvb:// accesses are not read by this player.
    if (want == 0) return readFailed();
    n = fileRead(me.file, out->data, want);
    if (n <= 0) return readFailed();
    got = std::min<uint32_t>(static_cast<uint32_t>(n), want);
    me.cur_pos += got;
  } else {
    const uint64_t span = me.iframe_end - me.iframe_start;  // wraps above the area when end < start
    if (span > me.out_capacity) return readFailed();
    fileSeek(me.file, me.iframe_start);
    const int n = span ? fileRead(me.file, out->data, static_cast<uint32_t>(span)) : 0;
    if (n < 0 || static_cast<uint64_t>(n) < span) return readFailed();
    got = static_cast<uint32_t>(span);
    me.cur_pos = me.iframe_end;
  }
  out->length = got;
  out->kind = 1;
  const uint32_t pts = blockPts(me.info.video_pid, out->data, got, kPackets);
  if (pts != kNoPts) out->time = static_cast<uint32_t>(diffMs(me.first_pts, pts));
  BMEDIA_LOG("%s read block size %u time %u\n", kTag, out->length, out->time);
  return out;
}

// The next I-picture from `from` whose span fits the output block (a larger one is passed
// over); 0 with the I-picture positions set.
int searchFittingIframe(Vc1TsPlayer &me, uint64_t from, uint64_t to) {
  uint32_t pts = kNoPts;
  for (int repeat = 0; repeat < kSpanRepeats; ++repeat) {
    if (from > fileSize(me) || searchIframe(me, from, to, &me.iframe_start, &me.iframe_end, &pts) != 0) return -1;
    if (me.iframe_end - me.iframe_start <= me.out_capacity) return 0;
    BMEDIA_LOG("%s I picture of %u bytes is larger than the block, skipped\n", kTag,
               static_cast<uint32_t>(me.iframe_end - me.iframe_start));
    from = me.iframe_end;
  }
  return -1;
}

// The start of a trick step's search: from the time estimate on a first step, never beyond
// the current position.
uint64_t firstTrickStart(const Vc1TsPlayer &me, uint32_t t) {
  if (t > 1000) t -= 1000;
  return std::min(positionFor(me, t), me.cur_pos);
}

}  // namespace

extern "C" {

uint32_t local_vc1ts_player_work_size(void) { return kLeastWork; }

void *local_vc1ts_player_create(void *file, void *work, uint32_t work_size, int info_flag) {
  BMEDIA_LOG("%s,direct TS packet\n ", kTag);
  auto createFailed = [] {
    BMEDIA_LOG("%s Player Create Failed!\n", kTag);
    return static_cast<void *>(nullptr);
  };
  if (!work || work_size < kLeastWork) {
    BMEDIA_LOG("%s work area %u too small, %u needed\n", kTag, work_size, kLeastWork);
    return createFailed();
  }
  auto *base = static_cast<uint8_t *>(work);
  uint32_t packet_size = 0, first_sync = 0;
  std::memcpy(&packet_size, base + offsetof(Mpeg2TsProbeRecord, packet_size), sizeof packet_size);
  std::memcpy(&first_sync, base + offsetof(Mpeg2TsProbeRecord, stream.first_sync_offset), sizeof first_sync);
  if (packet_size != kPacket) {
    BMEDIA_LOG("%s packet size %u is not played\n", kTag, packet_size);
    return createFailed();
  }
  // The first programme record moves to the end of the area, past what create lays out.
  const uint32_t probe_at = (work_size - static_cast<uint32_t>(sizeof(LocalAvInfo))) & ~15u;
  std::memmove(base + probe_at, base + offsetof(Mpeg2TsProbeRecord, stream.programs), sizeof(LocalAvInfo));
  std::memset(base, 0, probe_at);
  auto *me = new (base) Vc1TsPlayer{};
  me->search = base + kRecordSize;
  me->out_block = reinterpret_cast<LocalMediaBlock *>(base + kRecordSize + kSearchSize);
  me->out_capacity = work_size - kRecordSize - kSearchSize - kBlockHeader;
  me->file = static_cast<int>(reinterpret_cast<intptr_t>(file));
  me->platform = BMedia_get_platform_type();
  me->source_kind = local_player_file_get_type(me->file);
  const BMediaU64 length = fileLength(me->file, me->source_kind);
  if (me->source_kind == LOCAL_URL_FILE) BMEDIA_LOG("%s file size = [h:%u,l:%u]!\n", kTag, length.high, length.low);
  LocalAvInfo &info = me->info;
  std::memcpy(&info, base + probe_at, sizeof info);
  std::memset(base + probe_at, 0, work_size - probe_at);
  me->data_start = first_sync;
  me->last_trick_time = -1;
  BMEDIA_LOG("%s find real_start = [h:%u,l:%u]!\n", kTag, 0u, static_cast<uint32_t>(me->data_start));
  if (info.video_pid == 0) {
    BMEDIA_LOG("%s find vpid error when create player!\n", kTag);
    return createFailed();
  }
  info.push_mode = 3;
  info.file_size = length;
  info.audio_num = std::clamp(info.audio_num, 0, LOCAL_AV_MAX_AUDIO);
  if (me->source_kind == LOCAL_URL_FILE && info_flag != LOCAL_INFO_FLAG_FILE_INFO) {
    if (info.audio_num > 1 || me->platform == kMediaTek) {
      BMEDIA_LOG("%s check audio pid \n", kTag);
      checkAudioPids(scanner(*me), info, me->platform == kMediaTek);
      BMEDIA_LOG("%s  Check Audio Pid Finished\n", kTag);
    }
    info.duration = timelenByPts(*me);
    if (static_cast<int32_t>(info.duration) < 0) {
      BMEDIA_LOG("%s Get Wrong Total Time \n", kTag);
      info.duration = kProvisionalDuration;
    }
  } else {
    info.duration = timelenByPts(*me);
  }
  info.avg_bitrate = BMediaU64_divU32Quiet(info.file_size, info.duration / 1000);
  const int cur = std::clamp(info.aud_chnl_sel, 0, LOCAL_AV_MAX_AUDIO - 1);
  if (info.audio_type != info.audio[cur].codec) info.audio_type = static_cast<uint16_t>(info.audio[cur].codec);
  getVideoInfo(*me);
  BMedia_audio_codec_name(info.audio[0].codec, info.audio[0].codec_name);
  BMedia_video_codec_name(info.video.codec, info.video.codec_name);
  me->cur_pos = me->data_start;
  info.min_trick_speed = 8;
  fileSeek(me->file, me->cur_pos);
  BMEDIA_LOG("%s Player Create Successful total time = %d filelen %x--%x!\n", kTag, static_cast<int>(info.duration),
             length.high, length.low);
  return me;
}

void local_vc1ts_player_destroy(void *) {}

int local_vc1ts_player_reset(void *handle) {
  Vc1TsPlayer *me = self(handle);
  if (!me) return -1;
  // A replay (after the end, or after a failed seek) starts again at the first packet.
  me->cur_pos = me->data_start;
  fileSeek(me->file, me->cur_pos);
  return 0;
}

int local_vc1ts_player_getinfo(void *handle, LocalAvInfo *destination) {
  Vc1TsPlayer *me = self(handle);
  if (!me || !destination) return -1;
  std::memcpy(destination, &me->info, sizeof me->info);
  return 0;
}

int local_vc1ts_player_ioctl(void *handle, int code, void *argument) {
  Vc1TsPlayer *me = self(handle);
  if (!me) return 0;
  auto *value = static_cast<int32_t *>(argument);
  LocalAvInfo &info = me->info;
  switch (code) {
    case LOCAL_IOCTL_GET_AUDIO_TRACK: if (value) *value = info.aud_chnl_sel; break;
    case LOCAL_IOCTL_SET_AUDIO_TRACK:
      if (!value) break;
      BMEDIA_LOG("%s set audio channel arg=%d,sel=%d\n", kTag, *value, info.aud_chnl_sel);
      info.aud_chnl_sel = *value;
      break;
    case LOCAL_IOCTL_GET_SUBTITLE_TRACK: if (value) *value = info.subt_chnl_sel; break;
    case LOCAL_IOCTL_SET_SUBTITLE_TRACK: if (value) info.subt_chnl_sel = *value; break;
    case LOCAL_IOCTL_SET_DURATION:
      if (!value) break;
      info.duration = static_cast<uint32_t>(*value);
      info.avg_bitrate = BMediaU64_divU32Quiet(info.file_size, info.duration / 1000);
      break;
    case LOCAL_IOCTL_BUFFER_THRESHOLD: if (value) *value = static_cast<int32_t>(kNetworkRead); break;
    case LOCAL_IOCTL_FIRST_AUDIO_PTS: if (value) *value = 0; break;
    case LOCAL_IOCTL_FIRST_VIDEO_PTS: if (value) *value = static_cast<int32_t>(me->first_pts); break;
    case LOCAL_IOCTL_LAST_PTS: {
      // A failed search answers 0 and leaves the duration as it was.
      uint32_t last = 0;
      if (tailPts(*me, &last) != 1) last = 0;
      fileSeek(me->file, me->cur_pos);
      if (value) *value = static_cast<int32_t>(last);
      if (last == 0) break;
      info.duration = static_cast<uint32_t>(diffMs(me->first_pts, last));
      info.avg_bitrate = BMediaU64_divU32Quiet(info.file_size, info.duration / 1000);
      break;
    }
    default: BMEDIA_LOG("%s ioctl Need To Do \n", kTag); break;
  }
  return 0;
}

int local_vc1ts_player_setspeed(void *handle, int speed) {
  Vc1TsPlayer *me = self(handle);
  if (!me) return -1;
  if ((speed > 1 || speed < 0) && me->speed == 1) {
    me->iframe_start = me->iframe_end = me->cur_pos;
    me->last_trick_time = -1;
  }
  me->speed = speed;
  BMEDIA_LOG("%s set speed to %d \n", kTag, speed);
  return -1;
}

int local_vc1ts_player_seekto(void *handle, uint32_t t) {
  Vc1TsPlayer *me = self(handle);
  if (!me) return -1;
  const uint64_t size = fileSize(*me);
  if (t >= me->info.duration) {
    BMEDIA_LOG("%s[seek] Input Time Overflow!\n", kTag);
    BMEDIA_LOG("%s seekto search error,need to do!\n", kTag);
    return -1;
  }
  const uint64_t rate = me->info.avg_bitrate;
  uint64_t position = positionFor(*me, t);
  BMEDIA_LOG("%s[seek] Cal pos=%u ,tpos=%u\n", kTag, static_cast<uint32_t>(position), t);
  int64_t tolerance = 5000;
  enum { kNone, kBack, kForward } last = kNone;
  uint32_t pts = kNoPts;
  for (int round = 1;; ++round) {
    if (round >= 7) tolerance += 1000;
    if (searchIframe(*me, position, size, &me->iframe_start, &me->iframe_end, &pts) != 0) {
      BMEDIA_LOG("%s[seek] search I frame fail\n", kTag);
      return -1;
    }
    const int64_t found = diffMs(me->first_pts, pts);
    const uint64_t before = position;
    if (found > static_cast<int64_t>(t) + tolerance) {
      uint64_t step = static_cast<uint64_t>(found - t) / 1000;
      if (last == kForward) step /= 2;
      last = kBack;
      const uint64_t bytes = alignDown(step * rate);
      position = position > bytes ? alignDown(position - bytes) : 0;
      BMEDIA_LOG("%s[seek]back___ adjust= %d,re cal=%u\n", kTag, static_cast<int>(step), static_cast<uint32_t>(position));
    } else if (found + tolerance < static_cast<int64_t>(t)) {
      uint64_t step = static_cast<uint64_t>(t - found) / 1000;
      if (last == kBack) step /= 2;
      last = kForward;
      position += alignDown(step * rate);
      if (position > size) {
        position = size > 5 * rate ? alignDown(size - 5 * rate) : size;
        BMEDIA_LOG("%s[seek],BACK_SEARCH\n", kTag);
        if (searchIframe(*me, position, size, &me->iframe_start, &me->iframe_end, &pts) != 0) {
          BMEDIA_LOG("%s seekto search error,need to do!\n", kTag);
          return -1;
        }
        break;
      }
      BMEDIA_LOG("%s[seek]forward adjust= %d,re cal=%u\n", kTag, static_cast<int>(step), static_cast<uint32_t>(position));
    } else {
      break;
    }
    if (position == before) {
      // A correction that does not move (no byte rate, a step below one packet, or the file
      // start) would search the same picture again: the one found is taken.
      BMEDIA_LOG("%s[seek] correction cannot move, I picture taken\n", kTag);
      break;
    }
  }
  BMEDIA_LOG("%s[seek]real time=%u,tpos=%u!\n", kTag, static_cast<uint32_t>(diffMs(me->first_pts, pts)), t);
  me->cur_pos = me->iframe_start;
  return 0;
}

LocalMediaBlock *local_vc1ts_player_iframe_getnext(void *handle, uint32_t t) {
  Vc1TsPlayer *me = self(handle);
  if (!me) return nullptr;
  BMEDIA_LOG("%s iframe getnext search input %u\n", kTag, t);
  auto fail = [] {
    BMEDIA_LOG("%s iframe_getnext search error,need to do!\n", kTag);
    return static_cast<LocalMediaBlock *>(nullptr);
  };
  if (t >= me->info.duration) {
    BMEDIA_LOG("%s Input Time Overflow!\n", kTag);
    return fail();
  }
  uint64_t start = 0;
  if (me->last_trick_time == -1) {
    start = firstTrickStart(*me, t);
  } else {
    const int64_t last = me->last_trick_time;
    int64_t target = t;
    if (target < last) target = last + 500;
    const int64_t jump = (target - last) * static_cast<int64_t>(me->info.avg_bitrate / 1024) - 1880;
    start = me->iframe_end + (jump > 0 ? alignDown(static_cast<uint64_t>(jump)) : 0);
  }
  if (searchFittingIframe(*me, start, fileSize(*me)) != 0) return fail();
  me->cur_pos = me->iframe_start;
  fileSeek(me->file, me->cur_pos);
  LocalMediaBlock *block = readBlock(*me);
  if (!block) return fail();
  BMEDIA_LOG("%s[getnext] tpos=%d,%d,%d\n", kTag, static_cast<int>(t), static_cast<int>(me->iframe_start),
             static_cast<int>(block->time));
  me->last_trick_time = static_cast<int32_t>(block->time);
  return block;
}

LocalMediaBlock *local_vc1ts_player_iframe_getprev(void *handle, uint32_t t) {
  Vc1TsPlayer *me = self(handle);
  if (!me) return nullptr;
  int loops = 0;
  auto fail = [&] {
    BMEDIA_LOG("%s[getprev] LoopTime=%d\n", kTag, loops);
    BMEDIA_LOG("search error 2!\n");
    return static_cast<LocalMediaBlock *>(nullptr);
  };
  if (t >= me->info.duration) {
    BMEDIA_LOG("%s Time Exceed totaltime \n", kTag);
    return fail();
  }
  uint64_t start = 0;
  if (me->last_trick_time == -1) {
    start = firstTrickStart(*me, t);
  } else {
    const int64_t last = me->last_trick_time;
    int64_t target = t;
    if (target >= last) target = last - 1000;
    const uint64_t back = alignDown(static_cast<uint64_t>(last - target) * (me->info.avg_bitrate / 1024));
    if (me->iframe_start <= back) return fail();
    start = me->iframe_start - back;
  }
  const uint64_t search_end = me->cur_pos;
  for (;; ++loops) {
    uint32_t pts = kNoPts;
    uint64_t found_start = 0, found_end = 0;
    if (searchIframe(*me, start, search_end, &found_start, &found_end, &pts) == 0 && found_start < me->cur_pos &&
        found_end - found_start <= me->out_capacity) {
      me->iframe_start = found_start;
      me->iframe_end = found_end;
      me->cur_pos = found_start;
      fileSeek(me->file, me->cur_pos);
      BMEDIA_LOG("%s[getprev] LoopTime=%d\n", kTag, loops);
      LocalMediaBlock *block = readBlock(*me);
      if (!block) return fail();
      BMEDIA_LOG("%s[getprev] tpos=%d,%d\n", kTag, static_cast<int>(t), static_cast<int>(block->time));
      me->last_trick_time = static_cast<int32_t>(block->time);
      me->cur_pos = me->iframe_start;
      return block;
    }
    if (start == 0) {
      BMEDIA_LOG("%s[getprev] to file begin\n", kTag);
      return fail();
    }
    start = start > kHeaderRead ? start - kHeaderRead : 0;
  }
}

LocalMediaBlock *local_vc1ts_player_block_getdata(void *handle) {
  Vc1TsPlayer *me = self(handle);
  return me ? readBlock(*me) : nullptr;
}

int local_vc1ts_player_net_seekto(void *, uint32_t, int) { return -1; }

int local_vc1ts_player_seek_iframe_pos(void *) { return 0; }

const LocalFormatPlayer *local_vc1ts_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_vc1ts_player_create;
    o.destroy = local_vc1ts_player_destroy;
    o.setspeed = local_vc1ts_player_setspeed;
    o.seekto = local_vc1ts_player_seekto;
    o.iframe_getnext = local_vc1ts_player_iframe_getnext;
    o.iframe_getprev = local_vc1ts_player_iframe_getprev;
    o.block_getdata = local_vc1ts_player_block_getdata;
    o.seekto_http = local_vc1ts_player_net_seekto;
    o.seek_iframe_pos = local_vc1ts_player_seek_iframe_pos;
    o.copy_info = local_vc1ts_player_getinfo;
    o.reset = local_vc1ts_player_reset;
    o.ioctl = local_vc1ts_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
