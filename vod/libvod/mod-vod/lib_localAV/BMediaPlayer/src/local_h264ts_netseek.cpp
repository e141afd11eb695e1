// The H.264 TS player's seek for sources that download as they play. net_seekto moves the
// download to the byte position of the target time (the HTTP access serves a position
// outside its buffer by a ranged request). Each later call of seek_iframe_pos appends what
// has arrived to a cache (the main block's data area, whose first byte is the current
// position) and works through three stages: the first video PES (whose time, when it is more
// than 15 s off, corrects the position by the measured byte rate, at most three times), the
// next video PES, and the test of the picture between them. A picture that is no I-frame is
// dropped from the cache front and the next one is tested; an I-frame ends the seek with the
// current position at its PES start. Until then the call answers -1 and is made again.
#include "local_h264ts_internal.h"

#include "sdk_time.h"

#include <cinttypes>

namespace h264ts {
namespace {

constexpr uint32_t kEndMarginMs = 20000;
constexpr uint32_t kWindowMs = 15000;
constexpr uint32_t kLeastCached = 1880;
constexpr int32_t kMostCorrections = 3;

H264TsPlayer *self(void *handle) { return static_cast<H264TsPlayer *>(handle); }
uint8_t *cacheOf(H264TsPlayer &me) { return reinterpret_cast<uint8_t *>(me.main_block) + kBlockDataOffset; }
uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

// Drops `n` bytes from the cache front; the current position moves past them.
void dropFront(H264TsPlayer &me, uint32_t n) {
  n = std::min(n, me.net.fill);
  uint8_t *cache = cacheOf(me);
  std::memmove(cache, cache + n, me.net.fill - n);
  me.net.fill -= n;
  me.cur_pos += n;
}

void emptyCache(H264TsPlayer &me) {
  me.net.fill = 0;
  me.net.scan = 0;
  me.net.picture = 0;
}

// The byte rate the stream showed: the position over the PES time before any correction;
// after one, the distance between the PES that caused it and this one over the time between
// them (the position a correction moved to says nothing about the stream's rate). A
// measurement whose position and time went opposite ways (a stamp jump) falls back to the
// first form.
int64_t measuredRate(const H264TsPlayer &me, uint64_t pes, uint32_t time) {
  const int64_t whole = time / 1000 ? static_cast<int64_t>(me.cur_pos / (time / 1000)) : 0;
  if (me.net.corrections == 0) return whole;
  const int64_t moved = static_cast<int64_t>(pes) - static_cast<int64_t>(me.net.prev_pos);
  const int64_t seconds = (static_cast<int64_t>(time) - static_cast<int64_t>(me.net.prev_time)) / 1000;
  if (seconds == 0) return 0;
  const int64_t rate = moved / seconds;
  if (rate < 0) {
    BMEDIA_LOG("%s network seek rate %" PRId64 " measured backwards, using %" PRId64 "\n", kTag, rate, whole);
    return whole;
  }
  return rate;
}

// The first PES of the cache at offset `o` with time `t`: 1 when it is taken, 0 when the
// download moved (a correction), so the call ends.
int judgeFirstPes(H264TsPlayer &me, uint32_t o, uint32_t t) {
  NetSeek &net = me.net;
  const uint32_t low = net.target > kWindowMs ? net.target - kWindowMs : 0;
  const uint32_t high = net.target + kWindowMs;
  if (net.corrections >= kMostCorrections) {
    BMEDIA_LOG("%s network seek,try enough times,accept it\n", kTag);
    return 1;
  }
  if (t >= low && t <= high) return 1;
  const uint64_t pes = me.cur_pos + o;
  const int64_t rate = measuredRate(me, pes, t);
  const uint64_t old_pos = me.cur_pos;
  uint64_t position = 0;
  if (t > high) {
    const uint64_t back = static_cast<uint64_t>((t - net.target) / 1000) * static_cast<uint64_t>(rate);
    if (back > me.cur_pos) {
      BMEDIA_LOG("%s network seek reach file begin,continue search next pes\n", kTag);
      return 1;
    }
    BMEDIA_LOG("%s net seek update current pos accord first pes [h:%u l:%u]!\n", kTag, hi(me.cur_pos + o), lo(me.cur_pos + o));
    position = alignDown(me.cur_pos + o - back);
    BMEDIA_LOG("%s network seek too late get %u input %u pos %x->%x back %" PRIu64 "\n", kTag, t, net.target,
               lo(old_pos), lo(position), back);
  } else {
    const uint64_t seconds = std::max<uint32_t>(1, (net.target - t) / 1000) + 1;
    const uint64_t forward = alignDown(seconds * static_cast<uint64_t>(rate));
    position = me.cur_pos + forward;
    if (position >= fileSize(me)) {
      BMEDIA_LOG("%s network seek position seems out of range,continue search next pes\n", kTag);
      return 1;
    }
    BMEDIA_LOG("%s net seek update current pos accord first pes [h:%u l:%u]!\n", kTag, hi(me.cur_pos + o), lo(me.cur_pos + o));
    BMEDIA_LOG("%s network seek too early get %u input %u pos %x->%x forward %" PRIu64 "\n", kTag, t, net.target,
               lo(old_pos), lo(position), forward);
  }
  me.cur_pos = position;
  fileSeek(me, me.cur_pos);
  emptyCache(me);
  net.stage = 0;
  ++net.corrections;
  net.prev_pos = pes;
  net.prev_time = t;
  return 0;
}

// Takes what was downloaded into the cache: the bytes read, 0 for nothing, -1 for a failure.
int fillCache(H264TsPlayer &me, uint32_t ready) {
  NetSeek &net = me.net;
  // A cache full of data that holds no whole picture cannot grow: it is dropped and reading
  // goes on from the download position (what is cached was searched already).
  if (me.main_capacity - net.fill < kPacket) {
    BMEDIA_LOG("%s network seek cache full without a picture, dropped %u bytes, read on from [h:%u l:%u]\n", kTag,
               net.fill, hi(me.cur_pos + net.fill), lo(me.cur_pos + net.fill));
    me.cur_pos += net.fill;
    emptyCache(me);
    net.stage = 0;
  }
  const uint32_t n = std::min(alignDown(ready), alignDown(me.main_capacity - net.fill));
  const int got = fileRead(me, cacheOf(me) + net.fill, static_cast<uint32_t>(n));
  if (got < 0) {
    BMEDIA_LOG("%s seek read data error,readed %d\n", kTag, got);
    return -1;
  }
  BMEDIA_LOG("%s seek read data ,readed %d\n", kTag, got);
  net.fill += static_cast<uint32_t>(got);
  BMEDIA_LOG("%s total cached data size %d\n", kTag, static_cast<int>(net.fill));
  return got;
}

// Works through the stages over the cache: 0 once the cache starts with an I-frame picture.
int runStages(H264TsPlayer &me) {
  NetSeek &net = me.net;
  uint8_t *cache = cacheOf(me);
  while (net.scan < net.fill) {
    if (net.stage == 0) {
      Pes pes;
      const int64_t o = h264ts_search_pes_in_buf(me, cache, net.fill, 0, &pes);
      if (o < 0) {
        me.cur_pos += net.fill;
        BMEDIA_LOG("%s network seek find first pes failed,update current pos[h:%u l:%u]!\n", kTag, hi(me.cur_pos),
                   lo(me.cur_pos));
        fileSeek(me, me.cur_pos);
        emptyCache(me);
        return -1;
      }
      const uint32_t t = static_cast<uint32_t>(BMedia_pts_diff_ms(me.first_pts, pes.pts));
      BMEDIA_LOG("%s network seek get a pes offset=%d length=%d ,pts = %u,temp_time:%u!\n", kTag, static_cast<int>(o),
                 static_cast<int>(pes.length), pes.pts, t);
      if (!net.accepted) {
        if (judgeFirstPes(me, static_cast<uint32_t>(o), t) == 0) return -1;
        net.accepted = 1;
        BMEDIA_LOG("%s network seek first pes sync ok input %d get %d (ms)!\n", kTag, static_cast<int>(net.target),
                   static_cast<int>(t));
      }
      dropFront(me, static_cast<uint32_t>(o));
      net.picture = pes.length;
      net.scan = pes.length ? pes.length : kPacket;
      if (pes.length)
        BMEDIA_LOG("%s network seek first pes ,pes size = %x,continue get next pes start from 0x%x\n", kTag,
                   pes.length, net.scan);
      else
        BMEDIA_LOG("%s network seek pes size =0 ,continue get next pes\n", kTag);
      net.stage = 1;
    } else if (net.stage == 1) {
      Pes pes;
      const int64_t o = h264ts_search_pes_in_buf(me, cache, net.fill, net.scan, &pes);
      if (o < 0) {
        BMEDIA_LOG("%s network seek second pes search failed\n", kTag);
        // The next call searches what arrives, from the last whole packet on (a PES header
        // may have been cut by the end of the data).
        net.scan = std::max(net.scan, net.fill - std::min(net.fill, kPacket));
        return -1;
      }
      BMEDIA_LOG("%s network seek get second pes,pts = %u,temp_time:%u!\n", kTag, pes.pts,
                 static_cast<uint32_t>(BMedia_pts_diff_ms(me.first_pts, pes.pts)));
      net.picture = static_cast<uint32_t>(o);
      net.second_length = pes.length;
      net.second_pts = pes.pts;
      net.scan = 0;
      net.stage = 2;
    } else {
      if (h264ts_check_iframe_in_buf(me, cache, net.picture, true) == 0) return 0;
      dropFront(me, net.picture);
      net.scan = net.second_length ? net.second_length : kPacket;
      net.picture = 0;
      net.stage = 1;
      BMEDIA_LOG("%s network seek it's not a keyframe,continue searching,cached data left size =%u,update current "
                 "pos[h:%u,l:%u]\n",
                 kTag, net.fill, hi(me.cur_pos), lo(me.cur_pos));
    }
  }
  return -1;
}

}  // namespace

int32_t h264ts_network_sync(const uint8_t *buffer, uint32_t length) {
  for (uint32_t k = 0; k + kPacket < length; ++k)
    if (buffer[k] == mpeg2ts::kSync && buffer[k + kPacket] == mpeg2ts::kSync) {
      BMEDIA_LOG("%s network set sync offset=%d \n", kTag, static_cast<int>(k));
      return static_cast<int32_t>(k);
    }
  BMEDIA_LOG("%s network set sync failed \n", kTag);
  return -1;
}

int64_t h264ts_search_pes_in_buf(H264TsPlayer &me, const uint8_t *buffer, uint32_t length, uint32_t start, Pes *found) {
  HeaderGather gather;
  uint32_t pes_at = 0;
  int64_t at = mpeg2ts::firstPacketStart(buffer, length, kPacket, start);
  while (at >= 0 && static_cast<uint64_t>(at) + kPacket <= length) {
    const uint8_t *packet = buffer + at;
    if (packet[0] != mpeg2ts::kSync) {
      at = mpeg2ts::firstPacketStart(buffer, length, kPacket, static_cast<uint32_t>(at) + 1);
      continue;
    }
    if (at % kPacket) BMEDIA_LOG("%s temp_offset %d\n", kTag, static_cast<int>(at));
    uint32_t begin = 0, size = 0;
    if (mpeg2ts::packetPid(packet) == me.info.video_pid) {
      if (packet[1] & 0x40) {
        if (gather.active && gather.fill > 0) BMEDIA_LOG("%s PES START NOT SAME \n", kTag);
        gather.start();
        pes_at = static_cast<uint32_t>(at);
      }
      if (gather.active && mpeg2ts::packetPayload(packet, &begin, &size)) {
        gather.append(packet + begin, size);
        uint32_t pes_length = 0, pts = kNoPts;
        const int state = gather.header(&pes_length, &pts);
        if (state == 1) {
          // A header without a time stamp reads as time 0.
          if ((gather.bytes[7] >> 6) == 0) pts = 0;
          found->pos = pes_at;
          found->length = pes_length;
          found->pts = pts;
          BMEDIA_LOG("%s [search pes in buf ] pts:0x%x,pes_len:0x%x,start_pos:0x%x\n", kTag, pts, pes_length, pes_at);
          return pes_at;
        }
        if (state < 0) gather.active = false;
      }
    }
    at += kPacket;
  }
  BMEDIA_LOG("%s search pes in buf find error\n", kTag);
  return -1;
}

int h264ts_check_iframe_in_buf(H264TsPlayer &me, const uint8_t *buffer, uint32_t length, bool third) {
  BMEDIA_LOG("%s h264ts_check_iframe_in_buf call in\n", kTag);
  // The first third of a picture, in whole packets (at least one).
  uint32_t n = alignDown(third ? length / 3 : length);
  n = std::max(n, std::min(length, kPacket));
  if (n == 0) return -1;
  const int result = checkIframeData(me, buffer, n);
  if (result == 0) BMEDIA_LOG("%s Check I Frame Ok\n", kTag);
  return result;
}

}  // namespace h264ts

using namespace h264ts;

extern "C" {

int local_h264ts_player_net_seekto(void *handle, uint32_t t, int) {
  H264TsPlayer *me = self(handle);
  if (!me) return -1;
  const uint32_t total = me->info.duration;
  BMEDIA_LOG("%s network seekto input %d(ms) total time %d(ms)\n", kTag, static_cast<int>(t), static_cast<int>(total));
  // A target near the end would leave nothing to play: it moves 20 s before the end.
  const uint32_t asked = t;
  if (total <= kEndMarginMs)
    t = 0;
  else if (t > total - kEndMarginMs)
    t = total - kEndMarginMs;
  if (t != asked) BMEDIA_LOG("%s network seekto adjust seektime from %u to %u\n", kTag, asked, t);
  const uint64_t position = (total ? alignDown(fileSize(*me) * t / total) : 0) + me->data_start;
  me->cur_pos = position;
  me->end_flag = 0;
  me->net = NetSeek{};
  me->net.target = t;
  me->net.last_attempt = sdk_time_getMs();
  BMEDIA_LOG("%s network seekto pos %x-%x valid datastart %x\n", kTag, hi(position), lo(position),
             static_cast<uint32_t>(me->data_start));
  return fileSeek(*me, position);
}

int local_h264ts_player_seek_iframe_pos(void *handle) {
  H264TsPlayer *me = self(handle);
  if (!me) return -1;
  NetSeek &net = me->net;
  const int64_t now = sdk_time_getMs();
  BMEDIA_LOG("%s network seek_frame_pos interval time= %u\n", kTag, static_cast<uint32_t>(now - net.last_attempt));
  auto again = [&] {
    net.last_attempt = sdk_time_getMs();
    return -1;
  };
  int32_t ready = 0;
  local_player_file_ioctl(me->file, LOCAL_FILE_READY_BYTES, &ready);
  if (ready < static_cast<int32_t>(kLeastCached)) {
    BMEDIA_LOG("%s network seek_frame_pos buffering length less than 188*10,try next time!\n", kTag);
    return again();
  }
  if (fillCache(*me, static_cast<uint32_t>(ready)) < 0) return again();
  uint8_t *cache = cacheOf(*me);
  const int32_t sync = h264ts_network_sync(cache, net.fill);
  if (sync < 0) {
    BMEDIA_LOG("%s sync ts info failed,serious error\n", kTag);
    return again();
  }
  if (sync > 0 && static_cast<uint32_t>(sync) < net.fill) {
    dropFront(*me, static_cast<uint32_t>(sync));
    net.scan = net.scan > static_cast<uint32_t>(sync) ? net.scan - static_cast<uint32_t>(sync) : 0;
    BMEDIA_LOG("%s after sync made a memmove,update current pos to [h:%u l:%u]\n", kTag, hi(me->cur_pos), lo(me->cur_pos));
  }
  if (net.fill == net.scan || runStages(*me) != 0) return again();
  h264ts_network_sync(cache, net.fill);
  me->iframe_start = me->cur_pos;
  me->iframe_end = me->cur_pos + net.picture;
  const uint32_t asked = net.target;
  const uint32_t got = static_cast<uint32_t>(BMedia_pts_diff_ms(me->first_pts, net.second_pts));
  me->end_flag = 0;
  net.stage = 0;
  net.target = 0;
  emptyCache(*me);
  net.last_attempt = sdk_time_getMs();
  fileSeek(*me, me->cur_pos);
  BMEDIA_LOG("%s network seek find keyframe successful time input %d get=%d CurPos=[h:%u,l:%u]!\n", kTag,
             static_cast<int>(asked), static_cast<int>(got), hi(me->cur_pos), lo(me->cur_pos));
  return 0;
}

}  // extern "C"
