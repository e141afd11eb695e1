// The MPEG-2 program-stream player's I-picture search, seeks and trick play. Three methods:
// the time index of the DVD navigation packs when create built one, a plain byte-position
// seek when the file's clock restarts in segments, and otherwise a search that compares the
// PTS of the I-picture found with the target and corrects the position by the byte rate.
#include "local_mpegps_internal.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "sdk_print.h"

#include <algorithm>
#include <cstring>

namespace localps {
namespace {

constexpr uint32_t kLookSize = 1024;
constexpr uint32_t kPacketRead = 4096;
constexpr uint32_t kLongestLead = 2028;
constexpr uint32_t kSeekTolerance = 5000;
constexpr uint32_t kNearEnd = 3000;
constexpr uint32_t kFastRate = 20971520;
constexpr uint32_t kShortTrick = 10000;
// A seek whose corrections keep swinging (a long GOP, no byte rate) gives up after this many
// searches instead of walking the file forever.
constexpr int kMostSearches = 200;

uint32_t timeOf(const Player &me, uint32_t pts) {
  return static_cast<uint32_t>(BMedia_pts_diff_ms(me.first_video_pts, pts));
}

uint64_t proportional(const Player &me, uint32_t t) {
  return me.info.duration ? me.filesize * t / me.info.duration : 0;
}

int seekSuccess(Player &me) {
  me.lpcm_pending = 1;
  me.end_flag = 0;
  restartAssemblers(me);
  me.seek_pts = me.last_iframe_pts;
  BMEDIA_LOG("%s seek pos %x time %d\n", kTag, me.position.low, static_cast<int>(timeOf(me, me.last_iframe_pts)));
  return 0;
}

int local_mpegps_player_seekto_use_time_index(Player &me, uint32_t t) {
  BMEDIA_LOG("%s [local_mpegps_player_seekto_use_time_index] enter\n", kTag);
  me.bytes_left = 0;
  if (t > me.info.duration || t / 1000u >= me.index_count) {
    BMEDIA_LOG("%s [local_mpegps_player_seekto_use_time_index]Time Exceed totaltime\n", kTag);
    return 0;
  }
  const BMediaU64 was = me.position;
  uint32_t pts = kNoTime;
  if (!local_mpegps_player_block_get_iframe(me, u64(me.index[t / 1000u]), me.filesize, &pts, 1)) {
    BMEDIA_LOG("%s Search Failed ,Now Begin To Back Search\n", kTag);
    BMEDIA_LOG("%s [local_mpegps_player_seekto_use_time_index] search error!\n", kTag);
    me.position = was;
    return -1;
  }
  me.position = me.iframe_start;
  me.last_iframe_pts = pts;
  me.bytes_left = 0;
  me.lpcm_pending = 1;
  restartAssemblers(me);
  me.seek_pts = pts;
  BMEDIA_LOG("%s seek pos %x time %d\n", kTag, me.position.low, static_cast<int>(timeOf(me, pts)));
  return 0;
}

int mpegps_seekto_by_position(Player &me, uint32_t t) {
  if (me.info.duration > kNearEnd && me.info.duration - t < kNearEnd) t = me.info.duration - kNearEnd;
  uint64_t pack = 0;
  if (mpegps_find_pack_start(me, proportional(me, t), &pack) != 0) return -1;
  BMEDIA_LOG("%s search_pos = %x\n", kTag, static_cast<uint32_t>(pack));
  uint32_t pts = kNoTime;
  if (!local_mpegps_player_block_get_iframe(me, pack, me.filesize, &pts, 1)) return -1;
  me.position = me.iframe_start;
  me.last_iframe_pts = pts;
  me.bytes_left = 0;
  return 0;
}

// The block a trick search returns, with its time against the first video PTS.
LocalMediaBlock *trickBlock(Player &me, LocalMediaBlock *b, uint32_t pts, const char *format, bool byte_rate) {
  me.last_iframe_pts = pts;
  b->time = timeOf(me, pts);
  if (byte_rate) {
    me.last_trick = b->time;
    emptyAssemblers(me);
  }
  BMEDIA_LOG(format, kTag, static_cast<int>(b->time), b->length, static_cast<int>(sdk_time_getMs()));
  return b;
}

LocalMediaBlock *local_mpegps_player_iframe_getnext_use_time_index(Player &me, uint32_t t) {
  BMEDIA_LOG("%s [local_mpegps_player_iframe_getnext_use_time_index]:start  next search tpos = %u time = %d\n", kTag, t,
             static_cast<int>(sdk_time_getMs()));
  if (t > me.info.duration || t / 1000u >= me.index_count) {
    BMEDIA_LOG("%s Time Exceed totaltime\n", kTag);
    return nullptr;
  }
  uint32_t pts = kNoTime;
  LocalMediaBlock *b = local_mpegps_player_block_get_iframe(me, u64(me.index[t / 1000u]), me.filesize, &pts, 0);
  if (b && b->length > 0)
    return trickBlock(me, b, pts, "%s [local_mpegps_player_iframe_getnext_use_time_index]:block time = %d size = %u,time = %d\n",
                      false);
  BMEDIA_LOG("%s [local_mpegps_player_iframe_getnext_use_time_index] get block error!\n", kTag);
  BMEDIA_LOG("%s [local_mpegps_player_iframe_getnext_use_time_index] search error!\n", kTag);
  return nullptr;
}

LocalMediaBlock *local_mpegps_player_iframe_getprev_use_time_index(Player &me, uint32_t t) {
  BMEDIA_LOG("%s [local_mpegps_player_iframe_getprev_use_time_index] start prev search tpos =%u time = %d\n", kTag, t,
             static_cast<int>(sdk_time_getMs()));
  if (me.info.duration == 0 || me.filesize == 0 || t > me.info.duration || t / 1000u >= me.index_count) return nullptr;
  uint32_t pts = kNoTime;
  LocalMediaBlock *b = local_mpegps_player_block_get_iframe(me, u64(me.index[t / 1000u]), me.filesize, &pts, 0);
  if (!b || b->length == 0) {
    BMEDIA_LOG("%s [local_mpegps_player_iframe_getprev]:search failed\n", kTag);
    return nullptr;
  }
  return trickBlock(me, b, pts, "%s [local_mpegps_player_iframe_getprev]:block time = %d size = %u,time = %d\n", false);
}

// The position behind the packet at pos.
uint64_t packetEnd(Player &me, uint64_t pos) {
  uint8_t head[6];
  if (readAt(me, pos, head, sizeof head) < sizeof head || !startCode(head)) return pos;
  return pos + (head[3] == 0xBA ? 14u : be16(head + 4) + 6u);
}

// The position of the next start code at or after pos within the n bytes read there.
uint64_t nextStartCode(const uint8_t *buf, uint32_t n, uint64_t pos) {
  for (uint32_t i = 1; i + 3 <= n; ++i)
    if (startCode(buf + i)) return pos + i;
  return pos + (n > 3 ? n - 3 : 1);
}

}  // namespace

LocalMediaBlock *local_mpegps_player_block_get_iframe(Player &me, uint64_t from, uint64_t limit, uint32_t *pts_out,
                                                      int mode) {
  LocalMediaBlock *b = outBlock(me);
  b->data = blockData(me);
  b->kind = 1;
  b->length = 0;
  b->time = kNoTime;
  if (pts_out) *pts_out = kNoTime;
  limit = std::min(limit, me.filesize);
  const uint32_t video_code = static_cast<uint32_t>(me.info.video.pid);
  const uint32_t capacity = blockCapacity(me);
  uint8_t *buf = me.read_buffer;
  uint32_t remembered = 0;
  uint64_t pos = from, pack = from;
  bool found = false;
  // The pack of the last video packet that ended after a sequence header with no picture
  // behind it: an I-picture whose packet starts with its GOP header (or the picture) has its
  // sequence header there, and a decoder started at the I-picture's own pack would lack it.
  uint64_t header_pack = 0;
  bool header_before = false;
  while (found || pos < limit) {
    const uint32_t n = readAt(me, pos, buf, kLookSize);
    if (n < 6) return nullptr;
    if (!startCode(buf)) {
      pos = nextStartCode(buf, n, pos);
      continue;
    }
    const uint32_t code = 0x100u | buf[3];
    if (buf[3] == 0xBA) {
      pack = pos;
      pos += 14;
      continue;
    }
    const uint32_t occupied = be16(buf + 4) + 6;
    if (code != video_code) {
      pos += occupied;
      continue;
    }
    const uint32_t m = std::min(readAt(me, pos, buf, kPacketRead), occupied);
    Pes pes;
    if (!readPes(buf, m, &pes)) {
      pos += occupied;
      continue;
    }
    if (pes.has_pts) remembered = pes.pts;
    // Where the collected picture starts in this packet: at the first sequence or GOP header
    // before the I-picture with no other picture between, else at the I-picture itself. The
    // bytes before it are the tail of a picture the decoder never got (its slices would reach
    // the decoder without their picture header).
    uint32_t lead_from = pes.payload;
    bool after_picture = true, own_header = false;
    for (uint32_t i = pes.payload; i + 6 <= m; ++i) {
      if (!startCode(buf + i)) continue;
      const uint8_t c = buf[i + 3];
      if (c == 0xB3) own_header = true;
      if (after_picture && (c == 0xB3 || c == 0xB8)) {
        lead_from = i;
        after_picture = false;
      }
      if (c != 0) continue;
      const uint32_t type = (buf[i + 5] >> 3) & 7;
      if (!found && type != 1) {
        after_picture = true;
        own_header = header_before = false;
        continue;
      }
      if (!found && type == 1) {
        if (after_picture) lead_from = i;
        // A seek starts where the decoder gets the sequence header: at the packet before when
        // the header ended that packet.
        const uint64_t start = mode == 1 && !own_header && header_before ? header_pack : pack;
        BMEDIA_LOG("%s ifr start pos = 0x%x\n", kTag, static_cast<uint32_t>(start));
        me.iframe_start = words(start);
        if (pts_out) *pts_out = remembered;
        BMEDIA_LOG("%s get pts %x\n", kTag, remembered);
        if (mode == 1) {
          b->length = 1;
          me.position = words(start);
          BMEDIA_LOG("%s [local_mpegps_player_block_get_iframe] seek iframe start ok!\n", kTag);
          return b;
        }
        // A small I-picture can end in its own packet: the scan goes on for the next picture.
        found = true;
        continue;
      }
      if (found) {
        me.iframe_end = words(pack);
        BMEDIA_LOG("%s ifr end pos = 0x%x\n", kTag, static_cast<uint32_t>(pack));
        const uint32_t from = b->length == 0 ? lead_from : pes.payload;
        const uint32_t lead = i - from;
        if (lead > kLongestLead) {
          BMEDIA_LOG("%s,oops,next es data=%d,\n", kTag, lead);
        } else if (b->length + lead <= capacity) {
          std::memcpy(b->data + b->length, buf + from, lead);
          b->length += lead;
        }
        me.position = words(pos);
        BMEDIA_LOG("%s [local_mpegps_player_block_get_iframe] return iframe!\n", kTag);
        return b;
      }
    }
    if (!found && own_header) {
      header_before = true;
      header_pack = pack;
    }
    pos += occupied;
    if (found) {
      const uint32_t from_here = b->length == 0 ? lead_from : pes.payload;
      const uint32_t n_payload = m - from_here;
      if (b->length + n_payload > capacity) {
        BMEDIA_LOG("%s buffer overflow!\n", kTag);
        return nullptr;
      }
      std::memcpy(b->data + b->length, buf + from_here, n_payload);
      b->length += n_payload;
    }
  }
  return nullptr;
}

}  // namespace localps

using namespace localps;

extern "C" {

int local_mpegps_player_setspeed(void *handle, int speed) {
  if (!handle) return 0;
  Player &me = *playerOf(handle);
  const bool trick = speed > 1 || speed < 0;
  const bool was_trick = me.speed > 1 || me.speed < 0;
  if (trick && me.speed == 1) me.iframe_start = me.iframe_end = me.position;
  if (was_trick && speed == 1) {
    // Play goes on behind the last I-picture shown: what the assemblers held is from before.
    me.bytes_left = 0;
    me.lpcm_pending = 1;
    restartAssemblers(me);
  }
  me.speed = speed;
  me.last_trick = kNoTime;
  BMEDIA_LOG("%s [local_mpegps_player_setspeed] speed = %d\n", kTag, speed);
  return 0;
}

int local_mpegps_player_seekto(void *handle, uint32_t t) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  if (!me.block_area) return -1;
  if (me.nav_valid == 1 && t / 1000u < me.index_count) return local_mpegps_player_seekto_use_time_index(me, t);
  const BMediaU64 was = me.position;
  auto failed = [&]() {
    BMEDIA_LOG("%s [local_mpegps_player_seekto] search error!\n", kTag);
    me.position = was;  // play goes on from where it was
    me.bytes_left = 0;
    return -1;
  };
  if (me.have_segment == 1) {
    if (mpegps_seekto_by_position(me, t) != 0) return failed();
    return seekSuccess(me);
  }
  me.bytes_left = 0;
  if (t > me.info.duration) {
    BMEDIA_LOG("%s [local_mpegps_player_seekto]Time Exceed totaltime\n", kTag);
    return 0;
  }
  const uint64_t rate = me.byte_rate;
  uint64_t search = proportional(me, t);
  if (me.info.video.present == 0) {
    // Without video there is no I-picture to find: the pack at the position of the time.
    uint64_t pack = 0;
    if (mpegps_find_pack_start(me, search, &pack) != 0) return failed();
    me.position = words(pack);
    return seekSuccess(me);
  }
  bool first_pass = true;
  for (int tries = 0; tries < kMostSearches; ++tries) {
    bool back = false;
    uint64_t pack = 0;
    uint32_t pts = kNoTime;
    if (mpegps_find_pack_start(me, search, &pack) != 0) {
      BMEDIA_LOG("%s Begin To Back Search\n", kTag);
      back = true;
    } else if (!local_mpegps_player_block_get_iframe(me, pack, me.filesize, &pts, 1)) {
      BMEDIA_LOG("%s Search Failed ,Now Begin To Back Search\n", kTag);
      search = pack;
      back = true;
    } else {
      const uint32_t f = timeOf(me, pts);
      if (f > t + kSeekTolerance) {
        const uint64_t k = (f - t) / 1000u - 5u;
        if (k == 0) {
          me.position = me.iframe_start;
          me.last_iframe_pts = pts;
          return seekSuccess(me);
        }
        search = pack > k * rate ? pack - k * rate : 0;
        BMEDIA_LOG("%s seekto It's too big input %u now %u\n", kTag, t, f);
        continue;
      }
      if (first_pass && f < t) {
        BMEDIA_LOG("%s Search Pos Less Than needed ,continue\n", kTag);
        search = u64(me.iframe_start) + rate;
        if (search < me.filesize) continue;
        back = true;
      } else {
        me.position = me.iframe_start;
        me.last_iframe_pts = pts;
        me.bytes_left = 0;
        return seekSuccess(me);
      }
    }
    if (back) {
      first_pass = false;
      if (search == 0) return failed();
      search = search > rate ? search - rate : 0;
    }
  }
  return failed();
}

LocalMediaBlock *local_mpegps_player_iframe_getnext(void *handle, uint32_t t) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  if (!me.block_area) return nullptr;
  if (me.nav_valid == 1) return local_mpegps_player_iframe_getnext_use_time_index(me, t);
  BMEDIA_LOG("%s [local_mpegps_player_iframe_getnext]:start  next search tpos = %u time = %d\n", kTag, t,
             static_cast<int>(sdk_time_getMs()));
  if (t >= me.info.duration) {
    BMEDIA_LOG("%s Time Exceed totaltime\n", kTag);
    return nullptr;
  }
  uint64_t start = 0;
  if (me.last_trick == kNoTime) {
    start = proportional(me, t);
    if (me.byte_rate < kFastRate) start = std::min(start, u64(me.position));
  } else {
    const uint64_t seconds = t > me.last_trick ? (t - me.last_trick) / 1000u : 0;
    start = u64(me.iframe_end) + seconds * me.byte_rate;
    // A small I-picture ends in its own packet, so its end is its own pack: a search from there
    // would find the same picture again and fast forward would stand still. It starts behind
    // that packet.
    if (seconds == 0 && u64(me.iframe_end) == u64(me.iframe_start)) start = packetEnd(me, u64(me.position));
  }
  uint64_t pack = 0;
  if (start <= me.filesize && mpegps_find_pack_start(me, start, &pack) == 0) {
    BMEDIA_LOG("%s from_pos = %x\n", kTag, static_cast<uint32_t>(pack));
    uint32_t pts = kNoTime;
    LocalMediaBlock *b = local_mpegps_player_block_get_iframe(me, pack, me.filesize, &pts, 0);
    if (b && b->length > 0)
      return trickBlock(me, b, pts, "%s [local_mpegps_player_iframe_getnext]:block time = %d size = %u,time = %d\n", true);
    BMEDIA_LOG("%s [local_mpegps_player_iframe_getnext] get block error!\n", kTag);
  }
  BMEDIA_LOG("%s [local_mpegps_player_iframe_getnext] search error!\n", kTag);
  return nullptr;
}

LocalMediaBlock *local_mpegps_player_iframe_getprev(void *handle, uint32_t t) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  if (!me.block_area) return nullptr;
  if (me.nav_valid == 1) return local_mpegps_player_iframe_getprev_use_time_index(me, t);
  BMEDIA_LOG("%s [local_mpegps_player_iframe_getprev] start prev search tpos =%u time = %d\n", kTag, t,
             static_cast<int>(sdk_time_getMs()));
  if (me.info.duration == 0 || me.filesize == 0) return nullptr;
  if (t > me.info.duration) {
    BMEDIA_LOG("%s Time Exceed totaltime\n", kTag);
    return nullptr;
  }
  uint64_t start = 0;
  if (me.last_trick == kNoTime) {
    start = std::min(proportional(me, t), u64(me.position));
  } else {
    uint64_t step = me.last_trick > t ? (me.last_trick - t) / 1024u * static_cast<uint64_t>(me.byte_rate) : 0;
    if (me.last_trick <= kShortTrick) step = step * 4u / 5u;
    if (u64(me.iframe_start) <= step) return nullptr;
    start = u64(me.iframe_start) - step;
  }
  uint64_t end = 0;
  if (mpegps_find_pack_start(me, start, &end) != 0) return nullptr;
  uint64_t w = end;
  while (w > 0) {
    if (w < kReadSize) return nullptr;
    uint64_t back = 0;
    if (mpegps_find_pack_start(me, w - kReadSize, &back) != 0) return nullptr;
    w = back;
    uint32_t pts = kNoTime;
    LocalMediaBlock *b = local_mpegps_player_block_get_iframe(me, w, end, &pts, 0);
    if (!b || b->length == 0) {
      end = w;
      continue;
    }
    me.last_iframe_pts = pts;
    const uint32_t f = timeOf(me, pts);
    if (f < t)
      return trickBlock(me, b, pts, "%s [local_mpegps_player_iframe_getprev]:block time = %d size = %u,time = %d\n", true);
    BMEDIA_LOG("%s go back=%u,%u\n", kTag, f, t);
    const uint64_t step = (static_cast<uint64_t>(f - t) / 1000u + 1u) * me.byte_rate;
    if (w <= step) return nullptr;
    w -= step;
  }
  BMEDIA_LOG("%s [local_mpegps_player_iframe_getprev]:search failed\n", kTag);
  return nullptr;
}

}  // extern "C"
