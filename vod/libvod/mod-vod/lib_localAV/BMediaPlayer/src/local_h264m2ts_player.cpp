// The H.264 M2TS format player: the probe, create with its analyses (the programme from the
// first PMT, audio tracks that never occur, the duration from the first and last video PTS),
// the control operations, the I-frame test and search, seeking with its corrections, fast
// forward and rewind by I-frames, and the block pump that strips the 4-byte time codes.
//
// Memory: create lays the instance record, the search buffer (67,200 bytes, 350 units), the
// payload and RBSP buffers of the I-frame test, the read block (the largest I-frame span of
// 192-byte units) and the output block (the same span as 188-byte packets) out in the work area
// it is lent, and refuses an area too small for them.
#include "local_h264m2ts_player.h"

#include "local_pes_scan.h"
#include "sdk_time.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using namespace pesscan;

constexpr const char *kTag = "[VOD][AVPLAYER][H264M2TS]";
constexpr Layout kUnits{192, 4};
constexpr uint32_t kUnit = 192;
constexpr uint32_t kPacket = 188;
constexpr uint32_t kSearchSize = 67200;   // 350 units
constexpr uint32_t kPictureRead = 3840;   // 20 units: what the I-frame test reads of a picture
constexpr uint32_t kWindow = 65424;       // the backward duration search's window
constexpr uint32_t kLocalRead = 153600;   // 800 units
constexpr uint32_t kOtherRead = 19200;    // 100 units
constexpr uint32_t kMaxSpan = 943104;     // 4,912 units: the largest I-frame span delivered
constexpr uint32_t kMaxOutput = kMaxSpan / kUnit * kPacket;  // 923,456 bytes
constexpr uint32_t kBlockHeader = LOCAL_MEDIA_BLOCK_DATA_OFFSET;
constexpr uint32_t kProvisionalDuration = 100000;
constexpr uint32_t kSeekLateMs = 30000;
constexpr int kMediaTek = 2304;
constexpr int kSpanRepeats = 64;  // I-frames passed over in one fast-forward step for their size

struct H264M2tsPlayer {
  int file;
  uint64_t cur_pos;
  uint64_t iframe_start;
  uint64_t iframe_end;
  uint32_t bytes_per_second;
  uint32_t first_pts;
  int32_t platform;
  int32_t source_kind;
  int32_t speed;
  uint32_t restart;
  uint32_t end_flag;
  LocalAvInfo info;
  uint8_t *search;
  uint8_t *payload;
  uint32_t payload_fill;
  uint8_t *rbsp;
  uint32_t rbsp_fill;
  LocalMediaBlock *read_block;
  LocalMediaBlock *out_block;
  uint32_t out_capacity;  // bytes the output block's data area holds
};

constexpr uint32_t kRecordSize = (sizeof(H264M2tsPlayer) + 15u) & ~15u;
// A trick block also carries the unit that starts the next video PES (below).
constexpr uint32_t kReadBlockSize = kBlockHeader + kMaxSpan + kUnit;
constexpr uint32_t kLeastWork =
    kRecordSize + kSearchSize + 2 * kPictureRead + kReadBlockSize + kBlockHeader + kMaxOutput + kPacket;

H264M2tsPlayer *self(void *handle) { return static_cast<H264M2tsPlayer *>(handle); }
uint64_t fileSize(const H264M2tsPlayer &me) { return toU64(me.info.file_size); }
uint64_t alignDown(uint64_t v) { return v - v % kUnit; }
uint32_t diffMs(uint32_t first, uint32_t later) { return static_cast<uint32_t>(BMedia_pts_diff_ms(first, later)); }
uint8_t *blockData(LocalMediaBlock *block) { return reinterpret_cast<uint8_t *>(block) + kBlockHeader; }

Scanner scanner(const H264M2tsPlayer &me) {
  return Scanner{me.file, me.info.video_pid, fileSize(me), me.search, kSearchSize, kUnits, kTag,
                 "%s [h264m2ts_search_pes] find error\n", false};
}

int searchPes(const H264M2tsPlayer &me, uint64_t from, uint64_t to, bool quick, Pes *found) {
  return pesscan::searchPes(scanner(me), from, to, quick, found);
}

// The step from one PES start to where the next may begin: its length in whole units (a
// quick search after it), or one unit when the length is unknown or short.
uint64_t pesStep(uint32_t length, bool *quick) {
  *quick = length > kUnit;
  return *quick ? alignDown(length) : kUnit;
}

// The duration in ms from the first video PTS of the file and the last one near its end;
// 0xFFFFFFFF when the last window searched held only a video PES without a PTS.
uint32_t timelenByPts(H264M2tsPlayer &me) {
  const uint64_t size = fileSize(me);
  Pes pes;
  uint64_t start = 0;
  for (;;) {
    if (searchPes(me, start, size, false, &pes) != 0) return 0;
    if (pes.pts != kNoPts) break;
    bool quick = false;
    start = pes.pos + pesStep(pes.length, &quick);
    if (start >= kScanLimit) {
      BMEDIA_LOG("%s Search To Much Not Find Needed Pic,Return Error \n", kTag);
      return 0;
    }
  }
  me.first_pts = pes.pts;
  uint64_t window_end = alignDown(size);
  uint64_t search_end = size;
  int last_state = -1;  // of the last window's search: -1 nothing, 0 a PES without a PTS
  while (window_end > kWindow) {
    const uint64_t window_start = window_end - kWindow;
    const bool ok = searchPes(me, window_start, search_end, false, &pes) == 0;
    if (ok && pes.pts != kNoPts) {
      // The rest of the window is walked PES by PES to its latest stamp: the window's first
      // PES lies up to a window's worth of play before the end.
      uint32_t last = pes.pts;
      for (Pes next; searchPes(me, pes.pos + kUnit, search_end, false, &next) == 0; pes = next)
        if (next.pts != kNoPts && static_cast<int32_t>(next.pts - last) > 0) last = next.pts;
      return diffMs(me.first_pts, last);
    }
    last_state = ok ? 0 : -1;
    search_end = window_end = window_start;
  }
  return last_state == 0 ? 0xFFFFFFFFu : 0;
}

// ---- the I-frame test ----

// An Exp-Golomb code (at most 32 leading zero bits; bits past the data read as 0), or -1.
struct Bits {
  const uint8_t *data;
  uint32_t size;
  uint64_t bit = 0;
  uint32_t next() {
    const uint64_t byte = bit >> 3;
    const uint32_t v = byte < size ? (data[byte] >> (7 - (bit & 7))) & 1 : 0;
    ++bit;
    return v;
  }
  int64_t ue() {
    int zeros = 0;
    while (next() == 0) {
      if (++zeros > 32) return -1;
    }
    uint64_t value = 0;
    for (int i = 0; i < zeros; ++i) value = (value << 1) | next();
    return static_cast<int64_t>((1ull << zeros) - 1 + value);
  }
};

// The video payload behind a NAL header at `from` in raw units: the rest of its unit, then the
// payload of the video units after it within the data.
void gatherPayload(H264M2tsPlayer &me, const uint8_t *data, uint32_t length, uint32_t from) {
  me.payload_fill = 0;
  auto append = [&](const uint8_t *bytes, uint32_t size) {
    const uint32_t take = std::min(size, kPictureRead - me.payload_fill);
    std::memcpy(me.payload + me.payload_fill, bytes, take);
    me.payload_fill += take;
  };
  uint32_t stop = from;
  while (stop + 4 < length && data[stop + 4] != kSync) ++stop;
  append(data + from, stop - from);
  for (uint32_t at = stop; at + kUnit <= length; at += kUnit) {
    const uint8_t *ts = data + at + 4;
    uint32_t begin = 0, size = 0;
    if (ts[0] == kSync && packetPid(ts) == me.info.video_pid && packetPayload(ts, &begin, &size)) append(ts + begin, size);
  }
}

int checkIframeType(H264M2tsPlayer &me, uint64_t start, uint64_t end) {
  if (end <= start) return -1;
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(end - start, kPictureRead));
  fileSeek(me.file, start);
  const int n = fileRead(me.file, me.search, want);
  if (n <= 0) return -1;
  const uint8_t *data = me.search;
  const uint32_t length = static_cast<uint32_t>(n);
  bool sps = false;
  for (uint32_t i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint32_t type = data[i + 3] & 0x1F;
    if (type == 7) {
      sps = true;
    } else if (type == 5) {
      BMEDIA_LOG("%s [h264m2ts_check_iframe_type]Find NAL_IDR_SLICE \n", kTag);
      if (!sps) BMEDIA_LOG("%s There Perhaps has an error cause no sps info\n", kTag);
      return 0;
    } else if (type == 1 || type == 2) {
      gatherPayload(me, data, length, i + 4);
      if (me.payload_fill == 0) return -1;
      BMEDIA_LOG("[DAY]%s [h264m2ts_check_iframe_type]me->pesbuflen:%d\n", kTag, static_cast<int>(me.payload_fill));
      const uint8_t *p = me.payload;
      uint32_t nal = me.payload_fill;
      for (uint32_t k = 0; k + 3 <= me.payload_fill; ++k)
        if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] <= 1) {
          nal = k;
          break;
        }
      me.rbsp_fill = 0;
      for (uint32_t k = 0; k < nal; ++k) {
        if (k + 3 < nal && p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 3) {
          me.rbsp[me.rbsp_fill++] = 0;
          me.rbsp[me.rbsp_fill++] = 0;
          k += 2;
          continue;
        }
        me.rbsp[me.rbsp_fill++] = p[k];
      }
      Bits bits{me.rbsp, me.rbsp_fill};
      const int64_t first_mb = bits.ue();
      const int64_t slice_type = first_mb < 0 ? -1 : bits.ue();
      if (slice_type == 2 || slice_type == 4 || slice_type == 7 || slice_type == 9) {
        BMEDIA_LOG("%s [h264m2ts_check_iframe_type]Find BLOCK_FLAG_TYPE_I\n", kTag);
        return 0;
      }
      // The scan goes on behind this NAL unit (as far as its length reaches in raw data).
      i += std::max<uint32_t>(nal, 1) + 3 - 1;
    }
  }
  return -1;
}

// The first I-frame in [from, to): *start its PES unit, *end the next video PES, *pts the PTS
// of the PES at *end. A failure after a picture was tested leaves *start the first PES start
// plus one unit and *end 0.
int searchIframe(H264M2tsPlayer &me, uint64_t from, uint64_t to, uint64_t *start, uint64_t *end, uint32_t *pts) {
  const int64_t began = sdk_time_getMs();
  BMEDIA_LOG("%s [h264m2ts_search_iframe_pos] search start %u \n", kTag, static_cast<uint32_t>(from));
  auto failed = [&] {
    BMEDIA_LOG("%s [h264m2ts_search_iframe_pos] search failed time used %u \n", kTag,
               static_cast<uint32_t>(sdk_time_getMs() - began));
    return -1;
  };
  Pes a;
  if (searchPes(me, from, to, false, &a) != 0) return failed();
  const uint64_t first = a.pos;
  bool tested = false;
  for (;;) {
    bool quick = false;
    const uint64_t step = pesStep(a.length, &quick);
    if (quick)
      BMEDIA_LOG("%s h264m2ts_search_pes Pes Length %u \n", kTag, a.length);
    else
      BMEDIA_LOG("%s Pes Offset ==0 or < BMEDIA_TS_SECTION_LEN \n", kTag);
    Pes b;
    if (searchPes(me, a.pos + step, to, quick, &b) != 0) {
      if (tested) {
        *start = first + kUnit;
        *end = 0;
      }
      return failed();
    }
    tested = true;
    if (checkIframeType(me, a.pos, b.pos) == 0) {
      *start = a.pos;
      *end = b.pos;
      *pts = b.pts;
      BMEDIA_LOG("%s [h264m2ts_search_iframe_pos] search end time used %u \n", kTag,
                 static_cast<uint32_t>(sdk_time_getMs() - began));
      BMEDIA_LOG("%s [h264m2ts_search_iframe_pos] get picture ok %x<--->%x! size %u \n", kTag,
                 static_cast<uint32_t>(a.pos), static_cast<uint32_t>(b.pos), static_cast<uint32_t>(b.pos - a.pos));
      return 0;
    }
    a = b;
  }
}

uint64_t positionFor(const H264M2tsPlayer &me, uint32_t t) {
  const uint64_t duration = me.info.duration;
  return duration ? alignDown(fileSize(me) * t / duration) : 0;
}

int32_t absSpeed(int32_t speed) { return speed < 0 ? -speed : speed; }

void checkPesStart(const H264M2tsPlayer &me, const uint8_t *unit) {
  const uint8_t *ts = unit + 4;
  if (ts[0] != kSync) {
    BMEDIA_LOG("%s [h264m2ts_check_pes_start] data error \n", kTag);
  } else if (packetPid(ts) != me.info.video_pid) {
    BMEDIA_LOG("%s [h264m2ts_check_pes_start] Not Video Pid \n", kTag);
  } else if (ts[1] & 0x40) {
    BMEDIA_LOG("%s Yes It's PES START VPID=%x \n", kTag, static_cast<unsigned>(me.info.video_pid));
  } else {
    BMEDIA_LOG("%s No It is not PES START \n", kTag);
  }
}

LocalMediaBlock *deliveryFailed(H264M2tsPlayer &me) {
  me.end_flag = 1;
  BMEDIA_LOG("%s [h264m2ts_player_block_getdata] return ERR\n", kTag);
  return nullptr;
}

}  // namespace

extern "C" {

int local_h264m2ts_player_probe(void *file, void *buffer, uint32_t) {
  if (!buffer) return -1;
  const int handle = static_cast<int>(reinterpret_cast<intptr_t>(file));
  BMEDIA_LOG("%s Probe Begin For M2TS Decoder \n", kTag);
  auto *data = static_cast<uint8_t *>(buffer);
  fileSeek(handle, 0);
  const int n = fileRead(handle, data, 1920);
  // The three sync bytes must lie in what was read.
  if (n > 388 && data[4] == kSync && data[196] == kSync && data[388] == kSync) {
    BMEDIA_LOG("%s Probe OK,It's a h264m2ts file\n", kTag);
    return 0;
  }
  BMEDIA_LOG("%s Probe Failed,It isn't a h264m2ts file\n", kTag);
  return -1;
}

uint32_t local_h264m2ts_player_work_size(void) { return kLeastWork; }

void *h264m2ts_player_create(void *file, void *work, uint32_t work_size, int) {
  if (!work || work_size < kLeastWork) {
    BMEDIA_LOG("%s work area %u too small, %u needed\n", kTag, work_size, kLeastWork);
    return nullptr;
  }
  auto *base = static_cast<uint8_t *>(work);
  std::memset(base, 0, work_size);
  auto *me = new (base) H264M2tsPlayer{};
  uint32_t at = kRecordSize;
  me->search = base + at;
  me->payload = base + (at += kSearchSize);
  me->rbsp = base + (at += kPictureRead);
  me->read_block = reinterpret_cast<LocalMediaBlock *>(base + (at += kPictureRead));
  me->out_block = reinterpret_cast<LocalMediaBlock *>(base + (at += kReadBlockSize));
  me->out_capacity = work_size - at - kBlockHeader;
  me->file = static_cast<int>(reinterpret_cast<intptr_t>(file));
  me->platform = BMedia_get_platform_type();
  me->source_kind = local_player_file_get_type(me->file);
  const BMediaU64 length = fileLength(me->file, me->source_kind);
  fileSeek(me->file, 0);

  LocalAvInfo &info = me->info;
  info.audio_pid = info.video_pid = info.pcr_pid = info.reserved0 = 0x1FFF;
  info.push_mode = 4;
  BMedia_ts_stream_reset();
  for (;;) {
    const int n = fileRead(me->file, me->search, kSearchSize);
    if (n <= 0) break;
    if (BMedia_m2ts_stream_parse(&info, me->search, static_cast<uint32_t>(n)) == 0) {
      info.push_mode = 3;
      break;
    }
  }
  if (info.video_pid == 0) {
    BMEDIA_LOG("%s [h264m2ts_player_create] find vpid error!\n", kTag);
    return nullptr;
  }
  info.file_size = length;
  info.audio_num = std::clamp(info.audio_num, 0, LOCAL_AV_MAX_AUDIO);
  if (me->source_kind == LOCAL_URL_FILE) {
    if (info.audio_num > 1 || me->platform == kMediaTek) {
      checkAudioPids(scanner(*me), info, me->platform == kMediaTek);
      BMEDIA_LOG("%s [h264m2ts_check_audio_pid] Check Audio Pid Finished\n", kTag);
    }
    info.duration = timelenByPts(*me);
    if (static_cast<int32_t>(info.duration) < 0) {
      BMEDIA_LOG("%s We Get Wrong Total Time \n", kTag);
      info.duration = kProvisionalDuration;
    }
    me->bytes_per_second = BMediaU64_divU32Quiet(info.file_size, info.duration / 1000);
  } else {
    info.duration = timelenByPts(*me);
  }
  const int cur = std::clamp(info.aud_chnl_sel, 0, LOCAL_AV_MAX_AUDIO - 1);
  if (info.audio_type != info.audio[cur].codec) info.audio_type = static_cast<uint16_t>(info.audio[cur].codec);
  me->cur_pos = 0;
  info.min_trick_speed = 2;
  fileSeek(me->file, 0);
  BMEDIA_LOG("%s [h264m2ts_player_create] total time = %d filelen %x--%x \n", kTag, static_cast<int>(info.duration),
             length.high, length.low);
  return me;
}

void local_h264m2ts_player_destroy(void *) {}

int local_h264m2ts_player_reset(void *handle) {
  H264M2tsPlayer *me = self(handle);
  if (!me) return -1;
  BMEDIA_LOG("%s reset call in\n", kTag);
  me->cur_pos = 0;
  fileSeek(me->file, 0);
  return 0;
}

int local_h264m2ts_player_getinfo(void *handle, LocalAvInfo *destination) {
  H264M2tsPlayer *me = self(handle);
  if (!me || !destination) return -1;
  std::memcpy(destination, &me->info, sizeof me->info);
  return 0;
}

int local_h264m2ts_player_ioctl(void *handle, int code, void *argument) {
  H264M2tsPlayer *me = self(handle);
  BMEDIA_LOG("%s [local_h264m2ts_player_ioctl] %d \n", kTag, code);
  if (!me) return 0;
  auto *value = static_cast<int32_t *>(argument);
  LocalAvInfo &info = me->info;
  switch (code) {
    case LOCAL_IOCTL_GET_AUDIO_TRACK: if (value) *value = info.aud_chnl_sel; break;
    case LOCAL_IOCTL_SET_AUDIO_TRACK: if (value) info.aud_chnl_sel = *value; break;
    case LOCAL_IOCTL_GET_SUBTITLE_TRACK: if (value) *value = info.subt_chnl_sel; break;
    case LOCAL_IOCTL_SET_SUBTITLE_TRACK: if (value) info.subt_chnl_sel = *value; break;
    case LOCAL_IOCTL_FIRST_AUDIO_PTS: if (value) *value = 0; break;
    case LOCAL_IOCTL_FIRST_VIDEO_PTS: if (value) *value = static_cast<int32_t>(me->first_pts); break;
    case LOCAL_IOCTL_WANT_EMPTY_VIDEO: if (value) *value = static_cast<int32_t>(me->end_flag); break;
    default: BMEDIA_LOG("%s Need To Do \n", kTag); break;
  }
  return 0;
}

int h264m2ts_player_setspeed(void *handle, int speed) {
  H264M2tsPlayer *me = self(handle);
  if (!me) return -1;
  if ((speed > 1 || speed < 0) && me->speed == 1) {
    me->iframe_start = me->iframe_end = me->cur_pos;
    me->restart = 1;
  }
  me->speed = speed;
  BMEDIA_LOG("%s [h264m2ts_player_setspeed] speed = %d \n", kTag, speed);
  return -1;
}

int local_h264m2ts_player_seekto(void *handle, uint32_t t) {
  H264M2tsPlayer *me = self(handle);
  if (!me) return -1;
  if (t > me->info.duration) {
    BMEDIA_LOG("%s Time Exceed totaltime \n", kTag);
    return 0;
  }
  const uint64_t size = fileSize(*me);
  const uint64_t rate = me->bytes_per_second;
  uint64_t position = positionFor(*me, t);
  bool forward = true, moved_back = false;
  uint64_t start = 0, end = 0;
  for (;;) {
    uint32_t pts = kNoPts;
    bool back_step = false;
    if (searchIframe(*me, position, size, &start, &end, &pts) == 0) {
      if (me->source_kind == LOCAL_URL_HTTP) break;
      const uint32_t found = diffMs(me->first_pts, pts);
      if (found > static_cast<uint64_t>(t) + kSeekLateMs) {
        const uint64_t back = alignDown(((found - t) / 1000 - 20) * rate);
        const uint64_t moved = position > back ? alignDown(position - back) : 0;
        BMEDIA_LOG("%s It's too big input %u now %u \n", kTag, t, found);
        if (moved == position) {
          // Without a byte rate (or already at the start) the position cannot move back: the
          // I-frame found is the best this search reaches.
          BMEDIA_LOG("%s seek correction cannot move, I frame at %u taken\n", kTag, found);
          break;
        }
        position = moved;
        moved_back = true;
        continue;
      }
      if (moved_back) forward = false;
      if (!forward || found >= t) break;
      const uint64_t seconds = std::max<uint64_t>((t - found) / 1000, 1) + 1;
      BMEDIA_LOG("%s Search Pos Less Than needed ,continue \n", kTag);
      position = end + alignDown(seconds * rate);
      if (position >= size) back_step = true;
    } else {
      BMEDIA_LOG("%s Search Failed ,Now Begin To Back Search \n", kTag);
      back_step = true;
    }
    if (back_step) {
      forward = false;
      if (position == 0) {
        BMEDIA_LOG("%s seekto search error!\n", kTag);
        return -1;
      }
      const uint64_t step = alignDown(5 * rate);
      const uint64_t moved = position > step ? alignDown(position - step) : 0;
      if (moved == position) {
        BMEDIA_LOG("%s seekto search error!\n", kTag);
        return -1;
      }
      position = moved;
    }
  }
  me->iframe_start = start;
  me->iframe_end = end;
  me->end_flag = 0;
  me->cur_pos = start;
  BMEDIA_LOG("%s seek pos %x time %d\n", kTag, static_cast<uint32_t>(start), static_cast<int>(t));
  fileSeek(me->file, start);
  return 0;
}

LocalMediaBlock *local_h264m2ts_player_iframe_getnext(void *handle, uint32_t t) {
  H264M2tsPlayer *me = self(handle);
  if (!me) return nullptr;
  BMEDIA_LOG("%s [local_h264m2ts_player_iframe_getnext] search time %u\n", kTag, t);
  const int64_t began = sdk_time_getMs();
  auto fail = [] {
    BMEDIA_LOG("%s [local_h264m2ts_player_iframe_getnext] search error!\n", kTag);
    return static_cast<LocalMediaBlock *>(nullptr);
  };
  if (t >= me->info.duration) {
    BMEDIA_LOG("%s Time Exceed totaltime \n", kTag);
    return fail();
  }
  const uint64_t size = fileSize(*me);
  const uint64_t rate = me->bytes_per_second;
  const int32_t speed = absSpeed(me->speed);
  const int64_t jump_bytes = static_cast<int64_t>((me->speed > 4 ? speed / 8 + 1 : 2) * rate) - 18800;
  const uint64_t jump = jump_bytes > 0 ? alignDown(static_cast<uint64_t>(jump_bytes)) : 0;
  uint64_t start = positionFor(*me, t);
  if (!me->restart && me->iframe_end + jump > start) start = me->iframe_end + jump;
  me->restart = 0;
  uint32_t pts = kNoPts;
  for (int repeat = 0; repeat < kSpanRepeats; ++repeat) {
    if (start > size || searchIframe(*me, start, size, &me->iframe_start, &me->iframe_end, &pts) != 0) return fail();
    // A picture larger than the read block is passed over: the next one is taken.
    if (me->iframe_end - me->iframe_start <= kMaxSpan) break;
    BMEDIA_LOG("%s what the hell is this ? I quit! \n", kTag);
    start = me->iframe_end;
    if (repeat + 1 == kSpanRepeats) return fail();
  }
  me->cur_pos = me->iframe_start;
  me->end_flag = 0;
  fileSeek(me->file, me->cur_pos);
  BMEDIA_LOG("%s local_h264m2ts_player_iframe_getnext time used=%u \n", kTag,
             static_cast<uint32_t>(sdk_time_getMs() - began));
  return h264m2ts_player_block_getdata(me);
}

LocalMediaBlock *local_h264m2ts_player_iframe_getprev(void *handle, uint32_t t) {
  H264M2tsPlayer *me = self(handle);
  if (!me) return nullptr;
  auto fail = [] {
    BMEDIA_LOG("%s [local_h264m2ts_player_iframe_getprev] search error!\n", kTag);
    return static_cast<LocalMediaBlock *>(nullptr);
  };
  if (t >= me->info.duration) {
    BMEDIA_LOG("%s Time Exceed totaltime \n", kTag);
    return fail();
  }
  const uint64_t rate = me->bytes_per_second;
  const int32_t speed = absSpeed(me->speed);
  uint64_t estimate = positionFor(*me, t);
  const uint64_t back = alignDown(static_cast<uint64_t>(me->speed > 4 ? speed / 8 + 1 : speed) * rate);
  if (!me->restart) {
    if (me->iframe_start <= back) return fail();
    if (me->iframe_start - back < estimate) estimate = me->iframe_start - back;
  }
  uint64_t search_end = estimate, window = estimate;
  uint32_t count = 0;
  bool found = false;
  for (;;) {
    if (window == 0) break;
    if (window < kSearchSize) {
      window = 0;
      BMEDIA_LOG("%s [local_h264m2ts_player_iframe_getprev] reach to file start \n", kTag);
    } else {
      window -= kSearchSize;
    }
    uint32_t pts = kNoPts;
    found = searchIframe(*me, window, search_end, &me->iframe_start, &me->iframe_end, &pts) == 0;
    if (found) {
      const uint32_t at = diffMs(me->first_pts, pts);
      if (at <= t) {
        BMEDIA_LOG("%s [local_h264m2ts_player_iframe_getprev] Find IFrame Pts %x \n", kTag, pts);
        break;
      }
      const uint64_t extra = alignDown(((at - t) / 1000 + 4ull * count + 4) * rate);
      ++count;
      if (window > extra) {
        window -= extra;
        BMEDIA_LOG("%s Frame Same To Last Research Again input %u get %u\n", kTag, t, at);
      } else if (window == 0) {
        return fail();
      } else {
        window = 0;
      }
    } else {
      search_end = me->iframe_start;
    }
    if (window == kSearchSize) {
      BMEDIA_LOG("%s [local_h264m2ts_player_iframe_getprev] search to file start failed\n", kTag);
      return fail();
    }
  }
  me->restart = 0;
  if (!found) return fail();
  me->cur_pos = me->iframe_start;
  me->end_flag = 0;
  fileSeek(me->file, me->cur_pos);
  return h264m2ts_player_block_getdata(me);
}

LocalMediaBlock *h264m2ts_player_block_getdata(void *handle) {
  H264M2tsPlayer *me = self(handle);
  if (!me) return nullptr;
  uint8_t *raw = blockData(me->read_block);
  uint32_t got = 0;
  if (me->speed == 1 || me->speed == 0) {
    if (me->source_kind == LOCAL_URL_FILE) fileSeek(me->file, me->cur_pos);
    const uint32_t want = me->source_kind == LOCAL_URL_FILE ? kLocalRead : kOtherRead;
    const int n = fileRead(me->file, raw, want);
    if (n <= 0) {
      BMEDIA_LOG("%s [h264m2ts_player_block_getdata]read data failed\n", kTag);
      return deliveryFailed(*me);
    }
    got = std::min<uint32_t>(static_cast<uint32_t>(n), want);
    me->cur_pos += got;
  } else {
    const uint64_t span = me->iframe_end - me->iframe_start;  // wraps above the bound when end < start
    if (span > kMaxSpan) {
      BMEDIA_LOG("%s what the hell is this ? I quit! \n", kTag);
      return deliveryFailed(*me);
    }
    // The unit that starts the next video PES goes with the picture: a video PES without a
    // stated length ends only there, and the decoder holds the picture until it comes.
    uint64_t want = span;
    if (span > 0 && me->iframe_end + kUnit <= fileSize(*me)) want += kUnit;
    fileSeek(me->file, me->iframe_start);
    const int n = want ? fileRead(me->file, raw, static_cast<uint32_t>(want)) : 0;
    if (n < 0 || static_cast<uint64_t>(n) < want) {
      BMEDIA_LOG("%s [h264m2ts_player_block_getdata]read data failed\n", kTag);
      return deliveryFailed(*me);
    }
    got = static_cast<uint32_t>(want);
    if (got >= kUnit) checkPesStart(*me, raw);
    me->cur_pos = me->iframe_end;
  }
  LocalMediaBlock *out = me->out_block;
  out->data = blockData(out);
  out->kind = 1;
  const uint32_t pts = blockPts(me->info.video_pid, raw, got, kUnits);
  if (pts != kNoPts) out->time = diffMs(me->first_pts, pts);
  uint32_t length = 0;
  for (uint32_t at = 0; at + kUnit <= got && length + kPacket <= me->out_capacity; at += kUnit, length += kPacket)
    std::memcpy(out->data + length, raw + at + 4, kPacket);
  out->length = length;
  return out;
}

LocalMediaBlock *local_h264m2ts_player_block_getdata(void *handle) { return h264m2ts_player_block_getdata(handle); }

int local_h264m2ts_player_net_seekto(void *, uint32_t, int) { return -1; }

int local_h264m2ts_player_seek_iframe_pos(void *) { return 0; }

const LocalFormatPlayer *local_h264m2ts_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = h264m2ts_player_create;
    o.destroy = local_h264m2ts_player_destroy;
    o.setspeed = h264m2ts_player_setspeed;
    o.seekto = local_h264m2ts_player_seekto;
    o.iframe_getnext = local_h264m2ts_player_iframe_getnext;
    o.iframe_getprev = local_h264m2ts_player_iframe_getprev;
    o.block_getdata = local_h264m2ts_player_block_getdata;
    o.seekto_http = local_h264m2ts_player_net_seekto;
    o.seek_iframe_pos = local_h264m2ts_player_seek_iframe_pos;
    o.copy_info = local_h264m2ts_player_getinfo;
    o.reset = local_h264m2ts_player_reset;
    o.ioctl = local_h264m2ts_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
