// The elementary-stream player skeleton: the picture search over the video PES of 188-byte
// packets, seeking with its forward and backward corrections, and trick play forward and
// backward on I-pictures. Every loop that corrects a position is bounded, so a byte rate of
// 0 or stamps that never fit end in a failure instead of a loop.
#include "local_es_internal.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "bmedia_ts.h"
#include "local_player_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace es {
namespace {

constexpr uint32_t kPacket = 188;
constexpr uint8_t kSync = 0x47;
constexpr uint32_t kSearchSize = 65424;  // 348 packets
constexpr uint32_t kBlockArea = 1048576;
constexpr uint32_t kBlockDataOffset = LOCAL_MEDIA_BLOCK_DATA_OFFSET;
// Ample for a PES header spread over packets: it takes at most 9 + 255 bytes, and one packet adds
// at most 184.
constexpr uint32_t kCollect = 1024;
constexpr uint32_t kNoPts = 0xFFFFFFFFu;
// Carries the search for a picture's end past the start code of the picture just found, which
// would otherwise be found again.
constexpr uint32_t kEndSearchSkip = 9400;  // 50 packets
constexpr int kCorrections = 100;          // rounds of one seek or trick search at most

constexpr uint32_t kRecordSize = (sizeof(EsPlayer) + 15u) & ~15u;
constexpr uint32_t kLeastWork = kRecordSize + kSearchSize + kBlockArea;

uint64_t fileSize(const EsPlayer &me) { return (static_cast<uint64_t>(me.info.file_size.high) << 32) | me.info.file_size.low; }
uint64_t alignDown(uint64_t v) { return v - v % kPacket; }
int fileSeek(const EsPlayer &me, uint64_t at) {
  BMediaU64 to{static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at)};
  return local_player_file_ioctl(me.file, TAVRIX_FILE_SEEK_SET, &to);
}
uint32_t diffMs(uint32_t first, uint32_t pts) { return static_cast<uint32_t>(BMedia_pts_diff_ms(first, pts)); }

// Tests the sync byte here and at the next two packet starts as far as they lie in the held data.
// With 400 bytes held and at = 100, offset 288 is tested and 476 is not.
bool aligned(const uint8_t *data, uint32_t held, uint32_t at) {
  if (data[at] != kSync) return false;
  if (at + kPacket < held && data[at + kPacket] != kSync) return false;
  if (at + 2 * kPacket < held && data[at + 2 * kPacket] != kSync) return false;
  return true;
}

// The position estimated for a time: from the byte rate, or from the duration. -1 when the
// time lies beyond what the stream holds.
int64_t estimate(const EsPlayer &me, uint32_t ms, const char *rate_failure, const char *time_failure) {
  // The byte-rate result is not rounded to a packet; searchPicture finds the packet start by
  // itself. 10,000 ms at 500,000 bytes per second gives 5,000,000.
  if (me.by_bitrate) {
    const uint64_t at = static_cast<uint64_t>(ms) * me.bitrate / 1000;
    if (at > fileSize(me)) {
      BMEDIA_LOG("%s", rate_failure);
      return -1;
    }
    return static_cast<int64_t>(at);
  }
  if (ms > me.info.duration) {
    BMEDIA_LOG("%s", time_failure);
    return -1;
  }
  // Here ms is 0 as well, since a larger time was refused above; the division by the duration is
  // avoided.
  if (me.info.duration == 0) return 0;
  // Multiplies before dividing to keep precision, then rounds down to a packet: 1,000,000 bytes,
  // 1,500 of 60,000 ms gives 25,000, rounded to 24,816.
  return static_cast<int64_t>(alignDown(fileSize(me) * ms / me.info.duration));
}

// The jump of one trick step at the current speed.
uint64_t trickJump(const EsPlayer &me) {
  // Above speed 4 the jump grows with the speed. At speed 8 and 500,000 bytes per second it is
  // 500,000, less 108 packets (20,304 bytes) = 479,696, rounded down to 479,588.
  int64_t jump = me.speed > 4 ? static_cast<int64_t>(std::abs(me.speed)) * me.bitrate / 8 : me.bitrate / 2;
  jump -= static_cast<int64_t>(me.speed + 100) * kPacket;
  // A low byte rate can make the difference negative; without this test the unsigned cast would
  // turn it into a huge jump.
  if (jump < 0) return 0;
  return alignDown(static_cast<uint64_t>(jump));
}

}  // namespace

// Reads the range through the search buffer, gathers the video PID's payload, strips each PES
// header and looks for MPEG-2 picture start codes. It moves the file position and overwrites
// picture_offset on success; on failure *position and *pts_out stay untouched.
int searchPicture(EsPlayer &me, uint64_t start, uint64_t end, bool i_only, uint64_t *position, uint32_t *pts_out) {
  uint32_t pts = kNoPts;
  end = std::min(end, fileSize(me));
  if (fileSeek(me, start) < 0) BMEDIA_LOG("[es_search_picture_pos] seek failed \n");
  uint8_t *buffer = me.search;
  uint8_t collect[kCollect];
  uint32_t fill = 0, held = 0;
  bool header_pending = false;
  uint64_t pes_start = 0;
  uint64_t read_at = start;  // file position of buffer[0]
  while (read_at < end) {
    if (held < kSearchSize) {
      const int n = local_player_file_read(me.file, buffer + held, static_cast<int>(kSearchSize - held));
      // A failed or empty read is not an error yet: the packets already held are still walked, and
      // the search ends once less than one packet is left.
      if (n > 0) held += std::min<uint32_t>(static_cast<uint32_t>(n), kSearchSize - held);
    }
    if (held < kPacket) {
      BMEDIA_LOG("data size <188 \n");
      break;
    }
    // The start position may lie inside a packet, so the packet grid is looked for again in each
    // filled buffer.
    uint32_t at = 0;
    while (at + kPacket <= held && !aligned(buffer, held, at)) ++at;
    for (; at + kPacket <= held; at += kPacket) {
      const uint8_t *packet = buffer + at;
      if (packet[0] != kSync) continue;
      if ((((packet[1] & 0x1F) << 8) | packet[2]) != me.info.video_pid) continue;
      const uint64_t packet_pos = read_at + at;
      // The end is exclusive and applies to the packet's start. Dropping the walked bytes below
      // then brings read_at to the end, which stops the outer loop too.
      if (packet_pos >= end) break;
      if (packet[1] & 0x40) {
        // A new PES empties the gathered bytes, so no start code is pieced together from two PES
        // packets.
        pes_start = packet_pos;
        fill = 0;
        header_pending = true;
      }
      const uint32_t control = (packet[3] >> 4) & 3;
      // Control 1 is payload alone, 3 is an adaptation field before it; other values carry no
      // payload and are skipped. An adaptation length of 7 puts the payload at 12.
      const uint32_t begin = control == 1 ? 4u : control == 3 ? 5u + packet[4] : kPacket;
      if (begin >= kPacket) continue;
      const uint32_t take = std::min(kPacket - begin, kCollect - fill);
      std::memcpy(collect + fill, packet + begin, take);
      fill += take;
      if (header_pending) {
        // Byte 8 holds the length of the optional header part. Until that part is complete the
        // bytes stay gathered and the next packet of the PID adds to them.
        if (fill < 9 || fill < 9u + collect[8]) continue;
        const uint32_t flags = collect[7] >> 6;
        // Flags 2 mean a PTS, 3 a PTS and a DTS; the PTS comes first in both. A stamp already held
        // is kept until a skipped picture clears it.
        if (pts == kNoPts && (flags == 2 || flags == 3)) pts = BMedia_pes_read_pts(collect + 9);
        const uint32_t header = 9u + collect[8];
        // The header goes before the scan, so its bytes cannot pass for a start code.
        std::memmove(collect, collect + header, fill - header);
        fill -= header;
        header_pending = false;
      }
      // Six bytes are needed: 00 00 01 00, then two bytes whose bits 3 to 5 of the second hold the
      // picture type. 0x0F there gives 1, an I-picture; 0x57 gives 2.
      for (uint32_t i = 0; i + 6 <= fill; ++i) {
        if (collect[i] != 0 || collect[i + 1] != 0 || collect[i + 2] != 1 || collect[i + 3] != 0) continue;
        const uint32_t type = (collect[i + 5] >> 3) & 7;
        if (i_only && type != 1) {
          // This stamp belonged to the picture passed over; clearing it lets the I-picture's own
          // PES header supply the next one.
          pts = kNoPts;
          continue;
        }
        me.picture_offset = 0;
        if (pes_start < packet_pos) {
          // Distance from the PES start to the packet in which the start code was completed. The
          // backward trick search adds it when it looks for the picture's end.
          me.picture_offset = static_cast<uint32_t>(packet_pos - pes_start);
          BMEDIA_LOG("PES START Not Same To Pic_Pos\n");
        }
        if (pts_out) BMEDIA_LOG("[es_search_picture_pos] PTS %u\n", pts);
        BMEDIA_LOG("[es_search_picture_pos] find ok\n");
        *position = i_only ? pes_start : packet_pos;
        if (pts_out) *pts_out = pts;
        return 0;
      }
      // Five bytes are one short of a full match, so a start code split between packets is still
      // found and none is seen twice.
      const uint32_t keep = std::min<uint32_t>(fill, 5);
      std::memmove(collect, collect + fill - keep, keep);
      fill = keep;
    }
    // The walked packets leave; an incomplete packet at the end stays for the next read.
    const uint32_t walked = std::min(at, held);
    // Where no packet start was found, the walk stopped 187 bytes before the end; those bytes
    // stay, as a packet may begin in them.
    const uint32_t drop = walked == 0 ? held - std::min<uint32_t>(held, kPacket - 1) : walked;
    if (drop == 0) break;
    std::memmove(buffer, buffer + drop, held - drop);
    held -= drop;
    // Must grow by exactly what left the buffer, or each position reported afterwards would be
    // wrong.
    read_at += drop;
  }
  BMEDIA_LOG("[es_search_picture_pos] find error\n");
  return -1;
}

// The handle is the work area itself, as nothing is allocated. The caller's info is copied, and
// its video PID and file size steer each later search.
EsPlayer *prepare(void *file, void *work, uint32_t work_size, const LocalAvInfo &info, uint32_t first_pts,
                  uint32_t bitrate, bool by_bitrate) {
  if (!work || work_size < kLeastWork) return nullptr;
  auto *base = static_cast<uint8_t *>(work);
  std::memset(base, 0, kLeastWork);
  auto *me = new (base) EsPlayer{};
  me->file = static_cast<int>(reinterpret_cast<intptr_t>(file));
  me->search = base + kRecordSize;
  me->search_size = kSearchSize;
  me->block = reinterpret_cast<LocalMediaBlock *>(base + kRecordSize + kSearchSize);
  me->block_size = kBlockArea;
  me->info = info;
  me->first_pts = first_pts;
  me->bitrate = bitrate;
  me->by_bitrate = by_bitrate ? 1 : 0;
  return me;
}

}  // namespace es

using namespace es;

namespace {
EsPlayer *self(void *handle) { return static_cast<EsPlayer *>(handle); }
}  // namespace

extern "C" {

int local_es_player_probe(void *, void *, uint32_t) {
  BMEDIA_LOG("[local_es_player_probe] probe ok \n");
  return 0;
}

void *local_es_player_create(void *file, void *work, uint32_t work_size, int) {
  LocalAvInfo info{};
  info.push_mode = 4;
  // The analysis a completed player would make is missing: the instance is not handed out.
  prepare(file, work, work_size, info, 0, 0, false);
  return nullptr;
}

void local_es_player_destroy(void *) {}

int local_es_player_reset(void *) { return 0; }

int local_es_player_setspeed(void *handle, int speed) {
  EsPlayer *me = self(handle);
  if (!me) return -1;
  // Leaving speed 1 for trick play marks a restart: the next trick step trusts the time estimate
  // alone, since no earlier I-picture bounds it. A fresh record has speed 0, so speed 1 must have
  // been set before.
  if ((speed > 1 || speed < 0) && me->speed == 1) {
    me->iframe_start = me->iframe_end = me->cur_pos;
    me->restart = 1;
  }
  me->speed = speed;
  BMEDIA_LOG("[local_es_player_setspeed] speed = %d \n", speed);
  // The speed is stored, yet the answer is -1 on every path.
  return -1;
}

// Estimates a position, then corrects it by the stamps of the I-pictures found there. cur_pos
// changes on success alone, while iframe_start follows each picture found on the way.
int local_es_player_seekto(void *handle, uint32_t ms) {
  EsPlayer *me = self(handle);
  if (!me) return -1;
  const uint64_t size = fileSize(*me);
  const int64_t estimated = estimate(*me, ms, "**************[local_es_player_seekto]Position Overflow************\n",
                                     "**************[local_es_player_seekto]Time Overflow************\n");
  if (estimated < 0) return -1;
  uint64_t position = static_cast<uint64_t>(estimated);
  // One second of stream in whole packets, the step of the backward search. It is 0 below 188
  // bytes per second, and the search then gives up instead of standing still.
  const uint64_t second = alignDown(me->bitrate);
  bool forward = true, moved_back = false, accepted = false;
  for (int round = 0; round < kCorrections && !accepted; ++round) {
    uint64_t found = 0;
    uint32_t pts = kNoPts;
    bool back_search = false;
    if (searchPicture(*me, position, size, true, &found, &pts) == 0) {
      me->iframe_start = found;
      const uint32_t t = diffMs(me->first_pts, pts);
      // More than 30 s late: goes back by the part beyond 30 s. For ms 10,000 and t 50,000 that is
      // 40 - 30 = 10 seconds of bytes.
      if (t > ms + 30000u) {
        const uint64_t back = alignDown(static_cast<uint64_t>((t - ms) / 1000 - 30) * me->bitrate);
        position = found > back ? found - back : 0;
        moved_back = true;
        BMEDIA_LOG("It's too big input %u now %u \n", ms, t);
        continue;
      }
      // Once the search has gone back, the next picture inside the 30 s limit is taken even if it
      // is early; otherwise it could swing back and forth.
      if (moved_back) forward = false;
      if (!forward || t >= ms) {
        accepted = true;
        break;
      }
      // Aims a little beyond the gap: 4,500 ms short gives 4 + 1 = 5 seconds, and a gap under one
      // second still gives 2.
      const uint32_t seconds = std::max<uint32_t>((ms - t) / 1000, 1) + 1;
      const uint64_t step = alignDown(static_cast<uint64_t>(seconds) * me->bitrate);
      BMEDIA_LOG("Search Pos Less Than needed ,continue in %u out %u\n", ms, t);
      position = found + step;
      // Past the end of the file, or with a step of 0, going forward is pointless and the backward
      // search takes over.
      if (step > 0 && position < size) continue;
      back_search = true;
    } else {
      back_search = true;
    }
    if (back_search) {
      BMEDIA_LOG("Search Failed ,Now Begin To Back Search \n");
      // From here on each round starts one second earlier until an I-picture is accepted or
      // position 0 has failed as well.
      forward = false;
      if (position == 0 || second == 0) break;
      position = position > second ? position - second : 0;
    }
  }
  if (!accepted) {
    BMEDIA_LOG("[local_es_player_seekto] search error input %u!\n", ms);
    return -1;
  }
  me->cur_pos = me->iframe_start;
  BMEDIA_LOG("seek pos %x time %d\n", static_cast<uint32_t>(me->cur_pos), static_cast<int>(ms));
  fileSeek(*me, me->cur_pos);
  return 0;
}

// One forward trick step. Looks for an I-picture later than ms, by at most 2,000 ms if possible,
// and records its start and end in the instance.
LocalMediaBlock *local_es_player_iframe_getnext(void *handle, uint32_t ms) {
  EsPlayer *me = self(handle);
  if (!me) return nullptr;
  const uint64_t size = fileSize(*me);
  const int64_t estimated = estimate(*me, ms, "For Unnornal Ts Seek Failed \n", "Time Exceed totaltime \n");
  if (estimated < 0) return nullptr;
  const uint64_t target = static_cast<uint64_t>(estimated);
  const uint64_t jumped = me->iframe_end + trickJump(*me);
  uint64_t start = target;
  // Between two trick steps the estimate counts only within one second of bytes after the jump.
  // With jumped 3,000,000 and 500,000 bytes per second, a target of 3,400,000 is kept, but
  // 2,900,000 and 3,600,000 both become 3,000,000.
  if (!me->restart) {
    if (jumped > target) {
      start = jumped;
      BMEDIA_LOG("local_es_player_iframe_getnext set from pos to from speed \n");
    } else if (target > jumped + me->bitrate) {
      start = jumped;
      BMEDIA_LOG("local_es_player_iframe_getnext perhaps avg bitrate is not accurate \n");
    }
  }
  bool corrected = false, taken = false;
  for (int round = 0; round < kCorrections && start <= size; ++round) {
    BMEDIA_LOG("local_es_player_iframe_getnext search from %x \n", static_cast<uint32_t>(start));
    uint64_t found = 0;
    uint32_t pts = kNoPts;
    if (searchPicture(*me, start, size, true, &found, &pts) != 0) {
      BMEDIA_LOG("[local_es_player_iframe_getnext] search iframe start pos failed!\n");
      break;
    }
    me->iframe_start = found;
    const uint32_t t = pts == kNoPts ? kNoPts : diffMs(me->first_pts, pts);
    if (pts == kNoPts || t > me->info.duration) {
      BMEDIA_LOG("We Find A Serious Error,move forward again  \n");
      // A missing or impossible stamp gives no measure for a correction, so the search skips about
      // one second; the minimum of one packet keeps it moving at a byte rate of 0.
      start = found + std::max<uint32_t>(me->bitrate, kPacket);
      if (start > size) {
        BMEDIA_LOG("Reach To Find End \n");
        break;
      }
      continue;
    }
    BMEDIA_LOG("local_es_player_iframe_getnext input %u get %u \n", ms, t);
    // The mean rate up to this picture: 6,000,000 bytes at 12,500 ms gives 6,000,000 / 12 =
    // 500,000. Under one second there is nothing to divide by, and below 100 the stored rate is
    // used.
    uint64_t rate = t < 1000 ? 0 : found / (t / 1000);
    if (rate < 100) rate = me->bitrate;
    if (t > ms + 2000) {
      BMEDIA_LOG("local_es_player_iframe_getnext Iframe time too big %u input %u \n", t, ms);
      BMEDIA_LOG("local_es_player_iframe_getnext Bitrate_Total %u Bitrate_Tmp %u iframe_start %u\n", me->bitrate,
                 static_cast<uint32_t>(rate), static_cast<uint32_t>(found));
      // Going back is allowed once per call. A second picture that is too late is accepted and
      // goes on to the end search.
      if (!corrected) {
        const uint64_t back = alignDown((t - ms) / 1000 * rate);
        if (back > found) {
          start = 0;
          BMEDIA_LOG("local_es_player_iframe_getnext We meet error ,this position is not we need\n");
        } else {
          start = found - back;
        }
        BMEDIA_LOG("local_es_player_iframe_getnext Try to research \n");
        corrected = true;
        continue;
      }
      BMEDIA_LOG("local_es_player_iframe_getnext Also too big, discard \n");
    } else if (t <= ms) {
      BMEDIA_LOG("local_es_player_iframe_getnext Less Than Need Bitrate_Total %u Bitrate_Tmp %u \n", me->bitrate,
                 static_cast<uint32_t>(rate));
      // Adds one second to the gap so that even t equal to ms moves on. A rate of 0 makes the step
      // 0, and the search ends.
      const uint64_t step = ((ms - t) / 1000 + 1) * rate;
      if (step == 0) break;
      start = found + step;
      continue;
    }
    uint64_t end = 0;
    // The next picture of any type marks where this one ends; the following forward step starts
    // its jump from there.
    if (searchPicture(*me, found + kEndSearchSkip, size, false, &end, nullptr) != 0) {
      BMEDIA_LOG("[local_es_player_iframe_getnext] search iframe end pos failed!\n");
      break;
    }
    me->iframe_end = end;
    BMEDIA_LOG("local_es_player_iframe_getnext Search IFrame %x <--> %x \n", static_cast<uint32_t>(found),
               static_cast<uint32_t>(end));
    taken = true;
    break;
  }
  // Cleared after a failure too, so the next step is measured from the stored picture bounds
  // again.
  me->restart = 0;
  if (!taken) {
    BMEDIA_LOG("[es_player_getnext] search error!\n");
    return nullptr;
  }
  me->cur_pos = me->iframe_start;
  fileSeek(*me, me->cur_pos);
  // Answers null here even after a successful search; what remains of the step are the positions
  // in the record and the moved file position.
  return local_es_player_block_getdata(handle);
}

// One backward trick step. Walks windows toward the start of the file until an I-picture with a
// stamp not later than ms turns up, then finds its end.
LocalMediaBlock *local_es_player_iframe_getprev(void *handle, uint32_t ms) {
  EsPlayer *me = self(handle);
  if (!me) return nullptr;
  auto fail = [] {
    BMEDIA_LOG("[local_es_player_iframe_getprev] search error!\n");
    return static_cast<LocalMediaBlock *>(nullptr);
  };
  const uint64_t size = fileSize(*me);
  if (me->info.duration == 0 || size == 0) return fail();
  const int64_t estimated = estimate(*me, ms, "For Unnornal Ts Seek Failed \n", "Time Exceed totaltime \n");
  if (estimated < 0) return nullptr;
  uint64_t target = static_cast<uint64_t>(estimated);
  const uint64_t jump = trickJump(*me);
  if (!me->restart) {
    // No room for a whole jump before the last picture: the beginning is reached. The test also
    // keeps the subtraction below from wrapping.
    if (me->iframe_start <= jump) return fail();
    const uint64_t jumped = me->iframe_start - jump;
    // The estimate must lie within one jump below jumped. With iframe_start 5,000,000 and a jump
    // of 1,000,000, a target of 3,500,000 is kept, while 4,500,000 and 2,900,000 become 4,000,000.
    if (target > jumped || target + jump < jumped) {
      BMEDIA_LOG("Adjust for speed cal %u->%u bitrate %u\n", static_cast<uint32_t>(target),
                 static_cast<uint32_t>(jumped), me->bitrate);
      target = jumped;
    }
  }
  me->restart = 0;
  uint64_t search_end = target, window = target;
  uint32_t count = 0;
  bool found_one = false;
  for (int round = 0; round < kCorrections && window > 0 && !found_one; ++round) {
    BMEDIA_LOG("File Pos %u \n", static_cast<uint32_t>(window));
    // The window's start moves down by one search buffer and stops at 0; search_end is its
    // exclusive upper end.
    window = window > kSearchSize ? window - kSearchSize : 0;
    uint64_t found = 0;
    uint32_t pts = kNoPts;
    if (searchPicture(*me, window, search_end, true, &found, &pts) == 0 && pts != kNoPts) {
      const uint32_t t = diffMs(me->first_pts, pts);
      BMEDIA_LOG("Get IFrame Time %u Input %u \n", t, ms);
      if (t <= ms) {
        me->iframe_start = found;
        found_one = true;
        BMEDIA_LOG("local_es_player_iframe_getprev find iframe \n");
        break;
      }
      // count makes each further step larger, in case the byte rate is too low: 2,500 ms too late
      // goes back 2 + 0 + 1 = 3 seconds the first time and 4 the second.
      const uint64_t back = alignDown(static_cast<uint64_t>((t - ms) / 1000 + count + 1) * me->bitrate);
      ++count;
      BMEDIA_LOG("PTS Same bigger than input %u get %u\n", ms, t);
      if (window == 0) return fail();
      window = window > back ? window - back : 0;
    }
    if (window == 0) return fail();
    // The next window ends where this one began, or further down after a step back, so no range is
    // searched twice.
    search_end = window;
  }
  if (!found_one) return fail();
  uint64_t end = 0;
  // iframe_start is the PES start, so picture_offset is added to count the skip from the picture
  // itself. It must be read before this search sets it anew.
  if (searchPicture(*me, me->iframe_start + me->picture_offset + kEndSearchSkip, size, false, &end, nullptr) != 0) {
    BMEDIA_LOG("[local_es_player_iframe_getnext] search iframe end pos failed!\n");
    return fail();
  }
  me->iframe_end = end;
  me->cur_pos = me->iframe_start;
  fileSeek(*me, me->cur_pos);
  BMEDIA_LOG("local_es_player_iframe_getprev find iframe all ok\n");
  return local_es_player_block_getdata(handle);
}

// Points the block at its data area when there is an instance, but answers null in every case.
LocalMediaBlock *local_es_player_block_getdata(void *handle) {
  EsPlayer *me = self(handle);
  if (me && me->block) me->block->data = reinterpret_cast<uint8_t *>(me->block) + kBlockDataOffset;
  BMEDIA_LOG("[local_es_player_block_getdata] return ERR\n");
  return nullptr;
}

LocalMediaBlock *local_es_player_block_getdata_next(void *handle) { return local_es_player_block_getdata(handle); }

int local_es_player_getinfo(void *handle, LocalAvInfo *destination) {
  EsPlayer *me = self(handle);
  if (!me || !destination) return -1;
  std::memcpy(destination, &me->info, sizeof me->info);
  return 0;
}

int local_es_player_ioctl(void *handle, int code, void *argument) {
  EsPlayer *me = self(handle);
  if (!me) return 0;
  auto *value = static_cast<int32_t *>(argument);
  LocalAvInfo &info = me->info;
  // Track numbers are read and written through the pointer, and a null one is ignored; the two
  // reference codes keep the argument itself without looking behind it.
  switch (code) {
    case LOCAL_IOCTL_GET_AUDIO_TRACK: if (value) *value = info.aud_chnl_sel; break;
    case LOCAL_IOCTL_SET_AUDIO_TRACK: if (value) info.aud_chnl_sel = *value; break;
    case LOCAL_IOCTL_GET_SUBTITLE_TRACK: if (value) *value = info.subt_chnl_sel; break;
    case LOCAL_IOCTL_SET_SUBTITLE_TRACK:
      if (!value) break;
      BMEDIA_LOG("[local_es_player_ioctl]:TAVRIX_LPS_SET_CUR_CHNL arg = %d,subt_num = %d\n", *value, info.subt_num);
      // An index at or above the subtitle count is ignored, and the call still answers 0.
      if (*value < info.subt_num) info.subt_chnl_sel = *value;
      break;
    case LOCAL_IOCTL_PLAYER_REF: me->player_ref = argument; break;
    case LOCAL_IOCTL_USER_CALLBACK: me->user_value = reinterpret_cast<intptr_t>(argument); break;
    default: BMEDIA_LOG("Need To Do \n"); break;
  }
  return 0;
}

}  // extern "C"
