// The video CD track player: the stream analysis at create, the track given from outside by
// its record and made the playing range by the seek-range operation, the sector walk that
// delivers runs of packets of one stream, and the I-picture searches behind seeking and trick
// play, by the disc's time base of 75 sectors (174,300 bytes) a second.
#include "local_mpeg1_internal.h"
#include "vod_shared_helpers.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_player_file.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace localmpeg1::vcd {
namespace {

// Both are compared with the four bytes be32 reads at a position, so the 00 00 01 prefix and the
// code byte are matched in one test.
constexpr uint32_t kPackCode = 0x1BA, kEndCode = 0x1B9;

Player *playerOf(void *handle) { return static_cast<Player *>(handle); }
using vodutil::be32;

bool seekOk(Player &me, uint64_t position) {
  BMediaU64 at = words(position);
  return local_player_file_ioctl(me.file, TAVRIX_FILE_SEEK_SET, &at) >= 0;
}

// Makes at least one sector from the position readable in the read buffer (reading count bytes
// there when the buffer does not hold it); the bytes at hand from it, or 0 for a short read.
uint32_t window(Player &me, uint64_t position, uint32_t count, const uint8_t **at) {
  // The buffered copy serves only if a whole sector is left from position; otherwise the data is
  // read again starting at position, so a header or packet is not cut by the buffer's end.
  if (position >= me.buffer_base && position < me.buffer_base + me.last_read &&
      me.buffer_base + me.last_read - position >= kSector) {
    *at = me.read_buffer + (position - me.buffer_base);
    return static_cast<uint32_t>(me.buffer_base + me.last_read - position);
  }
  // Cleared before the seek and read, so that a failure leaves no old range that a later call
  // would take for valid data.
  me.last_read = 0;
  if (!seekOk(me, position)) return 0;
  const int got = localaudio::readSome(me.file, me.read_buffer, static_cast<int>(std::min(count, kReadSize)));
  if (got < static_cast<int>(kSector)) return 0;
  me.buffer_base = position;
  me.last_read = static_cast<uint32_t>(got);
  *at = me.read_buffer;
  return me.last_read;
}

// There is one block per player, laid at the start of block_area with its data at kDataOffset.
// Each call restarts it, so a block handed out earlier holds its contents only until the next get
// or I-picture search.
LocalMediaBlock *beginBlock(Player &me, int kind) {
  auto *b = reinterpret_cast<LocalMediaBlock *>(me.block_area);
  b->data = me.block_area + kDataOffset;
  b->length = 0;
  b->kind = kind;
  b->time = kNoTime;
  return b;
}

void append(Player &me, LocalMediaBlock *b, const uint8_t *from, uint32_t count) {
  // The count is clipped to the room left, so length never passes block_size - kDataOffset and the
  // subtraction cannot wrap. Bytes beyond the room are dropped without a report.
  const uint32_t n = std::min(count, me.block_size - kDataOffset - b->length);
  std::memcpy(b->data + b->length, from, n);
  b->length += n;
}

// Milliseconds from the first video PTS. A PTS before it gives kNoTime, since a negative
// difference cast to unsigned would look like a very late time and pass the searches' "at or after
// ms" tests.
uint32_t timeOf(const Player &me, uint32_t pts) {
  const int d = BMedia_pts_diff_ms(me.first_video_pts, pts);
  return d < 0 ? kNoTime : static_cast<uint32_t>(d);
}

// The division comes before the multiplication by kSector, so the result lies a whole number of
// sectors from the track's start: 1500 ms gives 112 sectors (112.5 cut down), or 260,288 bytes.
uint64_t positionOf(const Player &me, uint32_t ms) {
  return trackStart(me) + static_cast<uint64_t>(ms) * 75u / 1000u * kSector;
}

// The payload [from, end) of a packet at p with n bytes at hand, within its sector's room.
bool payloadOf(const uint8_t *p, uint32_t n, Pes *pes, uint32_t *end) {
  *pes = walkPes(p, std::min(n, kPacketRoom), false);
  if (!pes->ok) return false;
  *end = std::min({pes->end, n, kPacketRoom});
  return pes->payload <= *end;
}

// Scans byte by byte for a pack header from position on, one sector-sized read at a time, and
// returns 0 with its place in found, or -1 on a failed seek or read or past the track's end. The
// seek searches use it because a position computed from a time need not fall on a pack.
int Vcd_find_next_startcode(Player &me, uint64_t position, uint64_t *found) {
  uint8_t *buf = me.read_buffer;
  me.last_read = 0;  // the search reads into the reader's buffer
  while (position <= trackEnd(me)) {
    if (!seekOk(me, position)) {
      BMEDIA_LOG("%s[Vcd_find_next_startcode] seek 0x%8x%8x failed\n", kTag, static_cast<uint32_t>(position >> 32),
                 static_cast<uint32_t>(position));
      return -1;
    }
    const int got = localaudio::readSome(me.file, buf, static_cast<int>(kSector));
    if (got <= 0) {
      BMEDIA_LOG("%s[Vcd_find_next_startcode] read %d bytes error\n", kTag, got);
      return -1;
    }
    int i = 0;
    bool empty = false;
    // Stops with four bytes untested. The next read starts at those bytes, so a pack code split
    // between two reads is still found: a full 2,324-byte read advances by 2,320.
    for (; got - i > 4; ++i) {
      const uint32_t w = be32(buf + i);
      if (w == kPackCode) {
        *found = position + static_cast<uint64_t>(i);
        return 0;
      }
      // A zero word marks padding, and the search moves one sector on from this read's start
      // without testing the rest of it.
      if (w == 0) {
        empty = true;
        break;
      }
    }
    // The minimum of 1 keeps the loop moving when a read returns four bytes or fewer and i is
    // still 0.
    position += empty ? kSector : static_cast<uint64_t>(std::max(i, 1));
  }
  BMEDIA_LOG("%s[Vcd_find_next_startcode] over filesize!\n", kTag);
  return -1;
}

// Walks packs and packets from a pack header to the first I-picture. With seek_mode set it only
// places the player there; otherwise it also gathers the picture's bytes until the next picture
// header. An I-picture whose following picture is not met before limit gives null, even if part of
// it has been copied.
LocalMediaBlock *vcd_get_iframe(Player &me, uint64_t from, uint64_t limit, uint32_t *pts, int seek_mode) {
  LocalMediaBlock *b = beginBlock(me, 1);
  limit = std::min(limit, trackEnd(me));
  me.bytes_left = 0;
  *pts = kNoTime;
  uint64_t pos = from, pack = from;
  bool found = false;
  while (pos < limit) {
    const uint8_t *p = nullptr;
    const uint32_t n = window(me, pos, kSearchRead, &p);
    if (n == 0) return nullptr;
    const uint32_t w = be32(p);
    if (w == 0) {
      pos += kSector;
      continue;
    }
    // A pack header takes 12 bytes and the packet follows it. Its place is remembered because
    // reading has to restart at the pack, not at the packet inside it.
    if (w == kPackCode) {
      pack = pos;
      pos += 12;
      continue;
    }
    if (w == kEndCode) {
      BMEDIA_LOG("%s[Get_iframe] stream end\n", kTag);
      return nullptr;
    }
    Pes pes;
    uint32_t end = 0;
    if (w == 0x1E0 && payloadOf(p, n, &pes, &end)) {
      if (found && b->length == 0 && !pes.has_pts) {
        // The message names no tag.
        BMEDIA_LOG("%s\n", "%[Get_iframe] serror padding packet");
        return nullptr;
      }
      uint32_t k = pes.payload;
      bool picture_here = false;
      // The test reads up to p[k + 5], hence the six bytes. A picture header split between two
      // packets is not recognised.
      for (; k + 6 <= end; ++k) {
        if (!startCode(p + k) || p[k + 3] != 0x00) continue;
        if (found) {
          picture_here = true;
          break;
        }
        // The picture type is the three bits after the 10-bit temporal reference: a byte of 0x0F
        // here gives 1, an I-picture, and 0x17 gives 2, a P-picture.
        if (((p[k + 5] >> 3) & 7) == 1) {
          found = true;
          me.iframe_start = words(pack);
          *pts = pes.has_pts ? pes.pts : kNoTime;
          b->time = pes.has_pts ? timeOf(me, pes.pts) : kNoTime;
          // A seek needs only the place and the time. No data is copied; length 1 merely makes the
          // block non-empty, and playback will read from the pack.
          if (seek_mode) {
            b->length = 1;
            me.position = me.iframe_start;
            return b;
          }
          // Steps over the header just matched, so that the next one met is the following
          // picture's.
          k += 4;
        }
      }
      if (found && picture_here) {
        // The next picture ends the I-frame: the bytes before it, from the payload's start
        // or (in the I-picture's own packet) from the payload's start too.
        append(me, b, p + pes.payload, k - pes.payload);
        // The pack holding the next picture's header, from which local_vcd_player_iframe_getnext
        // goes on when this picture is too early.
        me.iframe_end = words(pack);
        me.position = me.iframe_start;
        return b;
      }
      if (found) append(me, b, p + pes.payload, end - pes.payload);
    }
    pos += kPacketRoom;
  }
  return nullptr;
}

// Collects consecutive packets of one stream into a block, from me.position on. The run ends
// before a packet of the other stream or one with a new PTS, so a block carries at most one time.
// That packet is left for the next call.
LocalMediaBlock *vcd_getdata(Player &me) {
  LocalMediaBlock *b = beginBlock(me, 0);
  int chosen = -1;  // 1 video, 0 audio
  uint32_t block_pts = kNoTime;
  uint64_t pos = u64(me.position), pack = pos;
  // Stores where the next call starts and stamps the block against its own stream's first PTS. A
  // run in which no packet had a PTS gets kNoTime.
  auto complete = [&](uint64_t next) {
    me.position = words(next);
    b->kind = chosen == 1 ? 1 : 0;
    b->time = block_pts == kNoTime ? kNoTime
                                   : static_cast<uint32_t>(BMedia_pts_diff_ms(chosen == 1 ? me.first_video_pts
                                                                                          : me.first_audio_pts,
                                                                              block_pts));
    return b;
  };
  while (pos < trackEnd(me)) {
    const uint8_t *p = nullptr;
    const uint32_t n = window(me, pos, kReadSize, &p);
    if (n == 0) {
      BMEDIA_LOG("%s[Getdata] read data failed\n", kTag);
      // Data gathered before the failure is still delivered; the next call meets the same position
      // with an empty block and then returns null.
      if (b->length) return complete(pos);
      return nullptr;
    }
    const uint32_t w = be32(p);
    if (w == 0) {
      pos += kSector;
      continue;
    }
    if (w == kPackCode) {
      pack = pos;
      pos += 12;
      continue;
    }
    if (w == kEndCode) {
      BMEDIA_LOG("%s[Getdata] stream end\n", kTag);
      // The position stays on the end code, so the call after this last block returns null there.
      if (b->length) return complete(pos);
      me.position = words(pos);
      return nullptr;
    }
    // The pids were stored by create as 0x100 plus the stream id, so id 0xC0 is compared as 0x1C0.
    const bool video = startCode(p) && (0x100u | p[3]) == static_cast<uint32_t>(me.info.video.pid);
    const bool audio = startCode(p) && (0x100u | p[3]) == static_cast<uint32_t>(me.info.audio[0].pid);
    Pes pes;
    uint32_t end = 0;
    if ((video || audio) && payloadOf(p, n, &pes, &end)) {
      const int stream = video ? 1 : 0;
      // If the pack header lies directly before this packet, the next call starts at the pack:
      // with the pack at 2,324 and the packet at 2,336, back is 2,324.
      const uint64_t back = pack + 12 == pos ? pack : pos;
      // This test and the next cannot hold for the first packet of a call, as chosen is -1 and the
      // block is empty. So one packet at least is consumed and repeated calls move forward.
      if (chosen >= 0 && stream != chosen) return complete(back);
      if (pes.has_pts && b->length) return complete(back);
      if (pes.has_pts) block_pts = pes.pts;
      chosen = stream;
      append(me, b, p + pes.payload, end - pes.payload);
    }
    pos += kPacketRoom;
  }
  BMEDIA_LOG("%s[Getdata] return ERR\n", kTag);
  me.position = words(pos);
  if (b->length) return complete(pos);
  return nullptr;
}

}  // namespace
}  // namespace localmpeg1::vcd

using namespace localmpeg1;
using namespace localmpeg1::vcd;

extern "C" {

int local_vcd_player_probe(void *, void *, uint32_t) { return 0; }

// Builds the player in the caller's work memory, then reads packets until both an audio and a
// video stream are known. It does not set the play position: the track record has to come through
// ioctl and then be confirmed by seekrange.
void *local_vcd_player_create(void *file, void *work, uint32_t work_size, int) {
  Player *laid = layOutPlayer<Player>(work, work_size, false, kReadSize, kMinBlock);
  if (!laid) {
    BMEDIA_LOG("%s[Create] create failed\n", kTag);
    return nullptr;
  }
  Player &me = *laid;
  me.file = localaudio::slotOf(file);
  me.info.push_mode = 4;
  me.first_video_pts = me.first_audio_pts = me.last_iframe_pts = kNoTime;
  // The analysis reads the source from its start: the file layer leaves a file it opened at
  // its end.
  seekOk(me, 0);
  bool audio = false, video = false;
  uint8_t *buf = me.read_buffer;
  uint32_t kept = 0;
  while (!(audio && video)) {
    const int got = localaudio::readSome(me.file, buf + kept, static_cast<int>(kReadSize - kept));
    // The end of the file also ends the analysis. The player is still returned, with the fields of
    // a stream that was not met left unset.
    if (got <= 0) {
      BMEDIA_LOG("%s[Create] read file end!\n", kTag);
      break;
    }
    const uint32_t n = kept + static_cast<uint32_t>(got);
    uint32_t i = 0;
    // Stops when a sector or less remains, so a packet is parsed only with more than a sector at
    // hand. i < n is tested first because n - i is unsigned.
    while (i < n && n - i > kSector && !(audio && video)) {
      const uint8_t *p = buf + i;
      const uint32_t w = be32(p);
      if (w == 0) {
        i += kSector;
        continue;
      }
      if (w == kPackCode) {
        i += 12;
        continue;
      }
      Pes pes;
      uint32_t end = 0;
      if (startCode(p) && p[3] >= 0xC0 && p[3] <= 0xDF && !audio && payloadOf(p, n - i, &pes, &end)) {
        audio = true;
        me.first_audio_pts = pes.pts;
        LocalAvAudio &t = me.info.audio[0];
        t.pid = static_cast<int32_t>(0x100u | p[3]);
        t.channels = 1;
        t.valid = 1;
        t.codec = 1;
      } else if (startCode(p) && p[3] >= 0xE0 && p[3] <= 0xEF && !video && payloadOf(p, n - i, &pes, &end)) {
        me.first_video_pts = pes.pts;
        // A video packet counts only if its payload holds a sequence header, with 12 bytes at hand
        // for its fields. Until then later video packets are tried too.
        for (uint32_t k = pes.payload; k + 12 <= end; ++k) {
          if (!startCode(p + k) || p[k + 3] != 0xB3) continue;
          const SequenceFields f = readSequence(p + k);
          me.info.video.pid = static_cast<int32_t>(0x100u | p[3]);
          me.info.video.present = 1;
          me.info.video.width = f.width;
          me.info.video.height = f.height;
          me.info.video.frame_rate = f.frame_rate;
          me.info.video.reserved[0] = static_cast<int32_t>(f.bit_rate);  // video_param
          me.info.video.codec = 1;
          video = true;
          break;
        }
      }
      i += kPacketRoom;
    }
    i = std::min(i, n);
    kept = n - i;
    // The unparsed tail moves to the front and the next read is appended to it, so a packet cut by
    // the read's end becomes whole.
    std::memmove(buf, buf + i, kept);
  }
  BMedia_audio_codec_name(me.info.audio[0].codec, me.info.audio[0].codec_name);
  BMedia_video_codec_name(me.info.video.codec, me.info.video.codec_name);
  // Replaces the PTS values met in the analysis, so block times are counted from PTS 0.
  me.first_video_pts = me.first_audio_pts = 0;
  me.info.audio_num = 1;
  me.info.subt_num = 0;
  me.info.min_trick_speed = 2;
  // The analysis left its own bytes in read_buffer; zero keeps window from taking them for a
  // cached range.
  me.last_read = 0;
  BMEDIA_LOG("%s[Create] create ok file_length = %u,time = %u,pos = 0x%08x%08x\n", kTag, me.info.file_size.low,
             me.info.duration, me.position.high, me.position.low);
  return &me;
}

// The player lies in the memory passed to create, so nothing is freed here, and the file is not
// closed either.
void local_vcd_player_destroy(void *) {}
int local_vcd_player_reset(void *) { return 0; }

int local_vcd_player_ioctl(void *handle, int op, void *argument) {
  if (!handle) return 0;
  Player &me = *playerOf(handle);
  if (op == TAVRIX_LPT_SET_CUR_TRACK) {
    BMEDIA_LOG("%s[Ioctl] TAVRIX_LPT_SET_CUR_TRACK\n", kTag);
    // Copies the whole record, so argument must point to a full one. Position, duration and size
    // do not change until seekrange is called with the same track number.
    if (argument) std::memcpy(&me.track, argument, sizeof me.track);
  } else {
    BMEDIA_LOG("%s[Ioctl] Need To Do\n", kTag);
  }
  return 0;
}

int local_vcd_player_seekrange(void *handle, void *track) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  BMEDIA_LOG("%s[Seekrange] enter\n", kTag);
  // track points to a track number, which must equal the one in the stored record; a mismatch
  // returns -1 and changes nothing.
  if (!track || *static_cast<const int32_t *>(track) != me.track.track) return -1;
  me.position = me.track.start;
  me.first_video_pts = me.first_audio_pts = 0;
  me.info.duration = me.track.duration;
  me.info.file_size = me.track.length;
  me.bytes_left = 0;
  // Forces the next window call to read afresh at the new position.
  me.last_read = 0;
  BMEDIA_LOG("%s[Seekrange] timelen = %d\n,filesize = 0x%08x%08x\n", kTag, static_cast<int>(me.info.duration),
             me.info.file_size.high, me.info.file_size.low);
  return 0;
}

int local_vcd_player_getinfo(void *handle, LocalMediaInfo *out) {
  if (!handle || !out) return -1;
  std::memcpy(out, &playerOf(handle)->info, sizeof *out);
  return 0;
}

LocalMediaBlock *local_vcd_player_getblock(void *handle) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  // Continuous blocks exist only at speed 1; at other speeds pictures come from iframe_getnext and
  // iframe_getprev.
  if (me.speed != 1) {
    BMEDIA_LOG("%s[Getblock] speed != 1\n", kTag);
    return nullptr;
  }
  return vcd_getdata(me);
}

// Speeds above 1 or below 0 count as trick play; 0 does not.
int local_vcd_player_setspeed(void *handle, int speed) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  const bool trick = speed > 1 || speed < 0;
  const bool was_trick = me.speed > 1 || me.speed < 0;
  if (trick && me.speed == 1) {
    // On leaving speed 1 the I-picture marks start at the play position, which is where
    // iframe_getprev begins looking back. A change from one trick speed to another, such as 2 to
    // 4, keeps the marks of the last picture.
    me.iframe_start = me.iframe_end = me.position;
    me.bytes_left = 0;
  } else if (speed == 1 && was_trick) {
    me.bytes_left = 0;
  }
  me.speed = speed;
  BMEDIA_LOG("%s[Setspeed] speed = %d\n", kTag, speed);
  return 0;
}

// Estimates a position from the time, finds the next I-picture and repeats further on until one is
// at or after ms. Success leaves me.position at that picture's pack; a time past the duration
// returns 0 without moving.
int local_vcd_player_seekto(void *handle, uint32_t ms) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  if (ms > me.info.duration) {
    BMEDIA_LOG("%s[Seekto] Time Exceed totaltime\n", kTag);
    return 0;
  }
  const BMediaU64 before = me.position;
  uint64_t search = positionOf(me, ms);
  while (search < trackEnd(me)) {
    uint64_t at = 0;
    if (Vcd_find_next_startcode(me, search, &at) != 0) {
      BMEDIA_LOG("%s[Seekto] find search pos failed\n", kTag);
      break;
    }
    uint32_t pts = kNoTime;
    LocalMediaBlock *b = vcd_get_iframe(me, at, trackEnd(me), &pts, 1);
    if (!b) {
      BMEDIA_LOG("%s[Seekto] seek failed\n", kTag);
      break;
    }
    me.last_iframe_pts = pts;
    if (b->time != kNoTime && b->time >= ms) {
      me.bytes_left = 0;
      return 0;
    }
    BMEDIA_LOG("%s[Seekto]Search Pos Less Than needed ,continue\n", kTag);
    const uint32_t got = b->time == kNoTime ? 0 : b->time;
    // Goes forward by the time still missing at 174,300 bytes a second: an I-picture at 9,500 ms
    // for a target of 10,000 ms moves the search 87,150 bytes past its pack. An unknown time
    // counts as 0.
    const uint64_t next = u64(me.iframe_start) + static_cast<uint64_t>(ms - got) * kBytesPerSecond / 1000u;
    // At least one sector past the pack just tried, so the same picture is not found for ever.
    search = std::max(next, at + kSector);
  }
  BMEDIA_LOG("%s[Seekto] search error input %u!\n", kTag, ms);
  // The I-picture searches moved me.position, so a failed seek puts the old one back.
  me.position = before;
  return -1;
}

// Returns the first I-picture found with a time at or after ms, starting from the position
// estimated for ms and going from picture to picture. Its data stays in the player's shared block.
LocalMediaBlock *local_vcd_player_iframe_getnext(void *handle, uint32_t ms) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  uint64_t from = positionOf(me, ms);
  BMEDIA_LOG("%s[Getnext] tpos = %d,time = %d\n", kTag, static_cast<int>(from), static_cast<int>(ms));
  if (from > trackEnd(me)) BMEDIA_LOG("%s[Getnext] from_pos overflow\n", kTag);
  while (from < trackEnd(me)) {
    uint64_t at = 0;
    if (Vcd_find_next_startcode(me, from, &at) != 0) {
      BMEDIA_LOG("%s[Getnext] find next startcode error\n", kTag);
      break;
    }
    uint32_t pts = kNoTime;
    LocalMediaBlock *b = vcd_get_iframe(me, at, trackEnd(me), &pts, 0);
    if (!b) {
      BMEDIA_LOG("%s[Getnext] get block error!\n", kTag);
      break;
    }
    me.last_iframe_pts = pts;
    if (b->time != kNoTime && b->time >= ms) {
      BMEDIA_LOG("%s[Getnext] get block success,time = %d\n", kTag, static_cast<int>(b->time));
      return b;
    }
    const uint64_t next = u64(me.iframe_end);
    // Without progress the same I-picture would be read again without end.
    if (next <= from) break;
    from = next;
  }
  BMEDIA_LOG("%s[Getnext] search error!\n", kTag);
  return nullptr;
}

// Looks for an I-picture at or before ms by jumping back and searching forward from there.
// window_end limits each forward search to the stretch not yet tried.
LocalMediaBlock *local_vcd_player_iframe_getprev(void *handle, uint32_t ms) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  BMEDIA_LOG("%s[Getprev] prev search tpos =%u,time = %d\n", kTag, static_cast<uint32_t>(positionOf(me, ms)),
             static_cast<int>(ms));
  if (ms > me.info.duration) {
    BMEDIA_LOG("%s[Getprev] Time Exceed totaltime\n", kTag);
    return nullptr;
  }
  uint64_t cursor = std::min(positionOf(me, ms), u64(me.iframe_start));
  uint64_t window_end = u64(me.iframe_start);
  uint64_t last_pack = 0, last_miss = 0;
  LocalMediaBlock *found = nullptr;
  for (int round = 0; round < 10000; ++round) {
    // With no earlier data left, the last I-picture found can be returned although its time is
    // later than ms.
    if (cursor <= trackStart(me)) {
      if (found && found->length) {
        BMEDIA_LOG("%s[Getprev] success time = %d\n", kTag, static_cast<int>(found->time));
        return found;
      }
      BMEDIA_LOG("%s[Getnext] get block error!\n", kTag);
      break;
    }
    // Guards the unsigned subtraction below from wrapping.
    if (cursor < kBytesPerSecond) break;
    cursor -= kBytesPerSecond;
    // The two are equal in the first round, both 0, and after a miss. The step back is then six
    // seconds in all instead of one, so a stretch without an I-picture is left quickly.
    if (last_pack == last_miss) cursor = cursor > kFiveSeconds ? cursor - kFiveSeconds : 0;
    uint64_t at = 0;
    if (Vcd_find_next_startcode(me, cursor, &at) != 0) break;
    last_pack = at;
    uint32_t pts = kNoTime;
    LocalMediaBlock *b = vcd_get_iframe(me, at, window_end, &pts, 0);
    if (!b) {
      BMEDIA_LOG("%s[Getprev] get iframe failed\n", kTag);
      // The next search ends where this one began.
      window_end = cursor;
      last_miss = at;
      continue;
    }
    found = b;
    me.last_iframe_pts = pts;
    if (b->time != kNoTime && b->time <= ms) {
      BMEDIA_LOG("%s[Getprev] success time = %d\n", kTag, static_cast<int>(b->time));
      return b;
    }
    // Goes back by the excess time: a picture at 12,000 ms for a target of 10,000 ms gives 348,600
    // bytes, and the next round takes off another second.
    const uint64_t back = b->time == kNoTime ? kBytesPerSecond : static_cast<uint64_t>(b->time - ms) * kBytesPerSecond / 1000u;
    if (cursor < back) {
      BMEDIA_LOG("%s[Getprev] search error!\n", kTag);
      break;
    }
    cursor -= back;
    window_end = cursor;
  }
  BMEDIA_LOG("%s[Getprev] search failed time = %d\n", kTag, static_cast<int>(ms));
  return nullptr;
}

// The table is built once, on the first call, and shared by later ones. Entries not assigned here,
// the probe among them, stay zero from the empty initialiser.
const LocalFormatPlayer *local_vcd_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_vcd_player_create;
    o.destroy = local_vcd_player_destroy;
    o.setspeed = local_vcd_player_setspeed;
    o.seekto = local_vcd_player_seekto;
    o.seek_range = local_vcd_player_seekrange;
    o.iframe_getnext = local_vcd_player_iframe_getnext;
    o.iframe_getprev = local_vcd_player_iframe_getprev;
    o.block_getdata = local_vcd_player_getblock;
    o.copy_info = local_vcd_player_getinfo;
    o.reset = local_vcd_player_reset;
    o.ioctl = local_vcd_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
