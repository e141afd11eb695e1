// The MPEG-1 video elementary-stream player: probe, create with the first sequence header's
// fields and the duration from the last GOP time code near the end of the file (with the
// pictures after it), and the reader that delivers the stream from one sequence header to the
// next, timed by the GOP time code met in each span. A span longer than the read buffer is delivered in parts that follow
// each other without a byte lost or read twice. No seeking and no trick play.
#include "local_mpeg1_internal.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_player_file.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstring>

namespace localmpeg1::es {
namespace {

constexpr uint32_t kHeadRead = 1024;
// The smallest block area: the record and a whole read buffer's span.
constexpr uint32_t kMinBlock = kDataOffset + kReadSize;

Player *playerOf(void *handle) { return static_cast<Player *>(handle); }

uint32_t readAt(Player &me, uint64_t position, uint8_t *out, uint32_t count) {
  BMediaU64 at = words(position);
  if (local_player_file_ioctl(me.file, TAVRIX_FILE_SEEK_SET, &at) < 0) return 0;
  const int got = localaudio::readSome(me.file, out, static_cast<int>(count));
  return got > 0 ? static_cast<uint32_t>(got) : 0;
}

// The last GOP time code in the file's final MiB and the pictures from it to the end, one
// frame each; 0 when there is no GOP header there.
uint32_t durationFromLastGop(Player &me) {
  const uint64_t from = me.filesize > kTailScan ? me.filesize - kTailScan : 0;
  uint32_t last = kNoTime, pictures = 0;
  for (uint64_t at = from; at < me.filesize;) {
    const uint32_t n = readAt(me, at, me.read_buffer, kReadSize);
    if (n < 8) break;
    const bool end = at + n >= me.filesize;
    uint32_t i = 0;
    for (; i + 8 <= n || (end && i + 6 <= n); ++i) {
      const uint8_t *p = me.read_buffer + i;
      if (!startCode(p)) continue;
      if (p[3] == 0xB8 && i + 8 <= n) {
        last = gopTimeMs(p, me.frame_rate_code);
        pictures = 0;
      } else if (p[3] == 0x00) {
        ++pictures;
      }
    }
    if (end) break;
    at += i;  // the bytes not looked at are read again with the next part
  }
  return last == kNoTime ? 0 : last + pictures * frameMs(me.frame_rate_code);
}

}  // namespace

uint32_t frameMs(uint8_t code) {
  static constexpr uint32_t kMs[16] = {40, 42, 42, 40, 33, 33, 20, 17, 17, 40, 40, 40, 40, 40, 40, 40};
  return kMs[code & 0x0F];
}

uint32_t gopTimeMs(const uint8_t *p, uint8_t code) {
  // time_code: drop flag 1, hours 5, minutes 6, marker 1, seconds 6, pictures 6.
  const uint32_t bits = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
  const uint32_t hours = (bits >> 26) & 0x1F;
  const uint32_t minutes = (bits >> 20) & 0x3F;
  const uint32_t seconds = (bits >> 13) & 0x3F;
  const uint32_t pictures = (bits >> 7) & 0x3F;
  // 42 ms a picture at 23.976 and 24 frames a second; other rates count their own frames.
  const uint32_t rate_x1000[16] = {25000, 23976, 24000, 25000, 29970, 30000, 50000, 59940, 60000};
  const uint32_t fps = rate_x1000[code & 0x0F] ? rate_x1000[code & 0x0F] : 25000;
  const uint32_t picture_ms = (code & 0x0F) == 1 || (code & 0x0F) == 2 ? pictures * 42u
                                                                       : static_cast<uint32_t>(pictures * 1000000ull / fps);
  return (minutes * 60u + hours * 3600u + seconds) * 1000u + picture_ms;
}

}  // namespace localmpeg1::es

using namespace localmpeg1;
using namespace localmpeg1::es;

extern "C" {

int local_mpeg1es_player_probe(void *file, void *, uint32_t) {
  BMEDIA_LOG("%s Probe Begin For MPEG1ES Decoder\n", kTag);
  const int slot = localaudio::slotOf(file);
  localaudio::seekFile(slot, 0);
  BMEDIA_LOG("%s ioctl out!\n", kTag);
  uint8_t b[16] = {};
  const int got = localaudio::readSome(slot, b, sizeof b);
  if (got >= 15 && startCode(b) && b[3] == 0xB3 && startCode(b + 12)) {
    BMEDIA_LOG("%s Probe BA OK,It is a mpeg1Es file!\n", kTag);
    return 0;
  }
  BMEDIA_LOG("%s Probe Failed,It isn't a mpeg1Es file!\n", kTag);
  return -1;
}

void *local_mpeg1es_player_create(void *file, void *work, uint32_t work_size, int info_flags) {
  const bool info_mode = info_flags == LOCAL_INFO_FLAG_FILE_INFO;
  Player *laid = layOutPlayer<Player>(work, work_size, info_mode, kReadSize, kMinBlock);
  if (!laid) {
    BMEDIA_LOG("%s player create failed\n", kTag);
    return nullptr;
  }
  Player &me = *laid;
  me.file = localaudio::slotOf(file);
  me.info.push_mode = 4;
  me.filesize = localaudio::fileLength(me.file, LOCAL_URL_FILE);
  me.info.file_size = words(me.filesize);
  const uint32_t n = readAt(me, 0, me.read_buffer, kHeadRead);
  if (n == 0) BMEDIA_LOG("%s read file end!\n", kTag);
  for (uint32_t i = 0; i + 12 <= n; ++i) {
    const uint8_t *p = me.read_buffer + i;
    if (!startCode(p) || p[3] != 0xB3) continue;
    const SequenceFields f = readSequence(p);
    me.info.video.width = f.width;
    me.info.video.height = f.height;
    me.info.video.frame_rate = f.frame_rate;
    me.info.video.reserved[0] = static_cast<int32_t>(f.bit_rate);  // video_param
    me.info.video.present = 1;
    me.info.video.codec = 1;
    me.frame_rate_code = p[7] & 0x0F;
    break;
  }
  BMedia_video_codec_name(me.info.video.codec, me.info.video.codec_name);
  me.info.duration = durationFromLastGop(me);
  me.info.min_trick_speed = 2;
  me.position = words(0);
  localaudio::seekFile(me.file, 0);
  BMEDIA_LOG("%s create ok file_length = %u time %u\n", kTag, me.info.file_size.low, me.info.duration);
  return &me;
}

void local_mpeg1es_player_destroy(void *) {}
int local_mpeg1es_player_reset(void *) { return 0; }
int local_mpeg1es_player_seekto(void *, uint32_t) { return 0; }
int local_mpeg1es_player_net_seekto(void *, uint32_t, int) { return -1; }
int local_mpeg1es_player_seek_iframe_pos(void *) { return 0; }

int local_mpeg1es_player_setspeed(void *handle, int) {
  if (!handle) return -1;
  BMEDIA_LOG("%s trick mode not support\n", kTag);
  playerOf(handle)->speed = 1;
  return 0;
}

LocalMediaBlock *local_mpeg1es_player_iframe_getnext(void *, uint32_t) {
  BMEDIA_LOG("%s not support\n", kTag);
  return nullptr;
}

LocalMediaBlock *local_mpeg1es_player_iframe_getprev(void *, uint32_t) {
  BMEDIA_LOG("%s not support\n", kTag);
  return nullptr;
}

int local_mpeg1es_player_getinfo(void *handle, LocalMediaInfo *out) {
  if (!handle || !out) return -1;
  std::memcpy(out, &playerOf(handle)->info, sizeof *out);
  return 0;
}

int local_mpeg1es_player_ioctl(void *handle, int op, void *argument) {
  if (!handle) return 0;
  Player &me = *playerOf(handle);
  auto *v = static_cast<int32_t *>(argument);
  switch (op) {
    case LOCAL_IOCTL_GET_AUDIO_TRACK: if (v) *v = me.info.aud_chnl_sel; break;
    case LOCAL_IOCTL_SET_AUDIO_TRACK: if (v) me.info.aud_chnl_sel = *v; break;
    case LOCAL_IOCTL_GET_SUBTITLE_TRACK: if (v) *v = me.info.subt_chnl_sel; break;
    case LOCAL_IOCTL_SET_SUBTITLE_TRACK: if (v) me.info.subt_chnl_sel = *v; break;
    default: BMEDIA_LOG("%s ioctl Need To Do\n", kTag);
  }
  return 0;
}

LocalMediaBlock *local_mpeg1es_player_getblock(void *handle) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  if (!me.block_area) return nullptr;
  if (me.speed != 1) {
    BMEDIA_LOG("%s getblock speed != 1\n", kTag);
    return nullptr;
  }
  auto *b = reinterpret_cast<LocalMediaBlock *>(me.block_area);
  b->data = me.block_area + kDataOffset;
  b->length = 0;
  b->kind = 1;
  b->time = kNoTime;
  const uint64_t pos = u64(me.position);
  uint8_t *buf = me.read_buffer;
  const uint32_t n = readAt(me, pos, buf, kReadSize);
  if (n == 0) {
    BMEDIA_LOG("%s getdata file read end!\n", kTag);
    BMEDIA_LOG("%s getdata return ERR\n", kTag);
    return nullptr;
  }
  // A short read is the file's end: the walk runs to the last bytes there.
  const bool at_end = pos + n >= me.filesize || n < kReadSize;
  const uint32_t margin = at_end ? 3 : kWalkMargin;
  bool started = me.continuing != 0;
  uint32_t start = 0, i = 0;
  bool ended = false;
  while (i < n && n - i > margin) {
    const uint8_t *p = buf + i;
    if (!startCode(p)) {
      ++i;
      continue;
    }
    if (p[3] == 0xB3) {
      if (started) {
        if (i > start) {
          ended = true;
          break;
        }
      } else {
        start = i;
        started = true;
      }
      i += 12;
    } else if (p[3] == 0xB8) {
      if (n - i >= 8) me.last_gop_ms = gopTimeMs(p, me.frame_rate_code);
      i += 4;
    } else {
      ++i;
    }
  }
  if (!started) {
    BMEDIA_LOG("%s getdata return ERR\n", kTag);
    return nullptr;
  }
  if (!ended && at_end) i = n;
  i = std::min(i, n);
  const uint32_t length = std::min(i - start, me.block_size - kDataOffset);
  std::memcpy(b->data, buf + start, length);
  b->length = length;
  b->time = me.last_gop_ms;
  me.position = words(pos + start + length);
  me.continuing = ended ? 0 : 1;
  if (ended) BMEDIA_LOG("%s getdata block time ,%d  pos  = 0x%x\n", kTag, static_cast<int>(b->time), static_cast<uint32_t>(pos));
  return length ? b : nullptr;
}

const LocalFormatPlayer *local_mpeg1es_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_mpeg1es_player_create;
    o.destroy = local_mpeg1es_player_destroy;
    o.setspeed = local_mpeg1es_player_setspeed;
    o.seekto = local_mpeg1es_player_seekto;
    o.iframe_getnext = local_mpeg1es_player_iframe_getnext;
    o.iframe_getprev = local_mpeg1es_player_iframe_getprev;
    o.block_getdata = local_mpeg1es_player_getblock;
    o.seekto_http = local_mpeg1es_player_net_seekto;
    o.seek_iframe_pos = local_mpeg1es_player_seek_iframe_pos;
    o.copy_info = local_mpeg1es_player_getinfo;
    o.reset = local_mpeg1es_player_reset;
    o.ioctl = local_mpeg1es_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
