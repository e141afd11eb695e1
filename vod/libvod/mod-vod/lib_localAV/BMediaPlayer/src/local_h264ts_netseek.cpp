// The H.264 TS player's seek for sources that download as they play: the download moves to
// the position of the target time (the HTTP access serves a position outside its buffer by a
// ranged request), then each call of seek_iframe_pos looks for an I-frame in what has arrived.
#include "local_h264ts_internal.h"

namespace h264ts {
namespace {

constexpr uint32_t kEndMarginMs = 20000;
constexpr uint32_t kLeastCached = 1880;

H264TsPlayer *self(void *handle) { return static_cast<H264TsPlayer *>(handle); }

}  // namespace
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
  BMEDIA_LOG("%s network seekto pos %x-%x valid datastart %x\n", kTag, static_cast<uint32_t>(position >> 32),
             static_cast<uint32_t>(position), static_cast<uint32_t>(me->data_start));
  return fileSeek(*me, position);
}

int local_h264ts_player_seek_iframe_pos(void *handle) {
  H264TsPlayer *me = self(handle);
  if (!me) return -1;
  int32_t ready = 0;
  local_player_file_ioctl(me->file, LOCAL_FILE_READY_BYTES, &ready);
  if (ready < static_cast<int32_t>(kLeastCached)) return -1;
  uint64_t start = 0, end = 0;
  uint32_t pts = kNoPts;
  const uint64_t limit = me->cur_pos + static_cast<uint32_t>(ready);
  if (searchIframe(*me, me->cur_pos, limit, &start, &end, &pts) != 0) {
    fileSeek(*me, me->cur_pos);
    return -1;
  }
  me->iframe_start = start;
  me->iframe_end = end;
  me->cur_pos = start;
  me->end_flag = 0;
  fileSeek(*me, me->cur_pos);
  return 0;
}

}  // extern "C"
