// The ASF player's positioning: the index table (the file's Simple Index or one built here by
// reading packets), its search with entry times read from the packets when first needed,
// seeks (by the index with video, by packet duration and packet times without), the two
// key-frame operations of trick play, and the network seek with its search of the buffered
// data.
#include "local_asf_internal.h"

#include "bmedia_log.h"

#include <algorithm>
#include <cstring>

namespace localasf {
namespace {

// Turns a requested time into a packet position and, for trick play, into a key frame's block.
// Searches run over the index table: asf_search_index fills in missing entry times as it meets
// them, and asf_build_index makes a table when there is none. Reading packets for a search
// disturbs the payload walk, me.position and the file offset, which the packet reader shares, so a
// search is followed by moveTo. A network seek has two steps: local_asf_player_net_seekto records
// seek_time and seek_number, then local_asf_player_seek_iframe_pos refines them from buffered
// packets.
uint32_t preroll(const Player &me) { return static_cast<uint32_t>(me.preroll); }

// A payload that starts a video object and carries its time (a key frame when asked).
bool startsVideoObject(const Player &me, const Payload &pl, bool key_only) {
  // A payload carries only 7 bits of stream number, so the chosen stream is reduced modulo 0x80
  // before the compare. An offset of 1 is accepted as a start as well as 0.
  return !pl.compressed && pl.object_size >= 1 && pl.offset <= 1 && hasVideo(me) &&
         pl.stream == me.video.stream % 0x80 && pl.has_time && (!key_only || pl.key);
}

// The entry's time read from its packet when not yet known: false when it cannot be read.
bool knowTime(Player &me, uint32_t b) {
  if (me.index[b].time != kNoTime) return true;
  // With payload_offset at 0, asf_get_packet_key_time reads the entry's own packet from a local
  // file. In network mode it reads nothing there and finds no open walk, so an unknown time makes
  // this return false.
  me.payload_offset = 0;
  uint32_t t = kNoTime;
  if (asf_get_packet_key_time(&me, me.index[b].packet, &t, 1) != 0) return false;
  me.index[b].time = t;
  BMEDIA_LOG("%s Pts of the %u index is %u\n", kTag, b, t);
  // Neighbours that point at the same packet get the time too, which saves reading that packet
  // again for each of them.
  asf_spread_index_time(&me, b);
  return true;
}

// Half-assembled and undelivered objects belong to the old position. Left in place, they would be
// matched against payloads read at the new one.
void clearObjects(Player &me) {
  me.video.fill = me.video.size = me.video.completed = 0;
  me.video.wait_key = false;
  me.audio.fill = me.audio.size = me.audio.completed = 0;
}

// Packet duration (ms) of an audio-only file: 0 when the bit rate is not known.
uint32_t packetMs(const Player &me) {
  // Multiplied in 64 bits and rounded down: packets of 2,000 bytes at 128,000 bit/s give
  // 16,000,000 / 128,000 = 125 ms.
  return me.max_bitrate ? static_cast<uint32_t>(static_cast<uint64_t>(me.packet_size) * 8000u / me.max_bitrate) : 0;
}

// Finds a key frame before ms (direction 0) or at or after it through the index, then assembles it
// in mode 1, which takes key frames only. The block returned is me.out with its data in the video
// buffer, so it holds until the next object is assembled. A failed search puts the old position
// back; a failed assembly leaves the position where reading stopped.
LocalMediaBlock *keyFrame(Player &me, uint32_t ms, int direction) {
  const bool next = direction != 0;
  auto fail = [next]() -> LocalMediaBlock * {
    BMEDIA_LOG(next ? "%s Get next I frame failed!\n" : "%s Get previous I frame failed!\n", kTag);
    return nullptr;
  };
  if (!hasVideo(me) || !me.packet) {
    BMEDIA_LOG(next ? "%s WMA file do not support get next I frame!\n"
                    : "%s WMA file do not support get previous I frame!\n",
               kTag);
    return fail();
  }
  clearObjects(me);
  const uint64_t kept = me.position;
  if (me.stored_entries == 0) {
    // asf_seek_by_index builds the table first and moves the file itself, whereas asf_search_index
    // below reports a position and leaves the move to this method.
    if (asf_seek_by_index(&me, ms, direction) != 0) {
      BMEDIA_LOG(next ? "%s Error happened when get packet pts!\n"
                      : "%s No index exist and error happened when get packet pts!\n",
                 kTag);
      moveTo(me, kept);
      return fail();
    }
  } else {
    BMediaU64 at{};
    if (asf_search_index(&me, ms, direction, &at) != 0) {
      BMEDIA_LOG("%s Error happened when search packet pts!\n", kTag);
      moveTo(me, kept);
      return fail();
    }
    moveTo(me, localaudio::fromWords(at));
  }
  if (asf_get_media_object(&me, 1) != 0 || !me.video.completed) {
    BMEDIA_LOG("%s Error happened when get media object!\n", kTag);
    return fail();
  }
  LocalMediaBlock &b = me.out;
  b.key_frame = me.video.key;
  b.data = me.video.buffer;
  b.length = me.video.completed;
  b.time = me.video.time - preroll(me);
  b.kind = 1;
  // Marks the object as taken. Otherwise local_asf_player_block_getdata could deliver it again
  // when its next object is an audio one.
  me.video.completed = 0;
  BMEDIA_LOG(next ? "%s Input time is %u ,its next I Frame time is %u\n"
                  : "%s Input time is %u ,its previous I Frame time is %u\n",
             kTag, ms, b.time);
  withSequenceHeader(me, b);
  return &b;
}

}  // namespace
}  // namespace localasf

using namespace localasf;

extern "C" {

// Walks one packet to the first payload that starts a video object and gives its time less the
// preroll. A walk already open is continued, and the packet argument is then ignored. Network mode
// never reads here, so the caller must have read the packet. On success the walk stands after the
// payload found.
int asf_get_packet_key_time(void *handle, uint32_t packet, uint32_t *time, int key_only) {
  Player &me = *playerOf(handle);
  auto fail = [] {
    BMEDIA_LOG("%s Get the I frame pts in a packet failed!\n", kTag);
    return -1;
  };
  if (!me.packet) return fail();
  if (!networkMode(me) && me.payload_offset == 0) {
    moveTo(me, packetAt(me, packet));
    if (asf_read_packet(handle) != 0) {
      BMEDIA_LOG("%s Error happened when read packet!\n", kTag);
      return fail();
    }
  }
  for (;;) {
    Payload pl;
    const Walk w = nextPayload(me, pl);
    if (w == Walk::kUsedUp) {
      me.payload_offset = 0;
      return fail();
    }
    if (w == Walk::kAbandoned) {
      BMEDIA_LOG("%s Replicated data is too short or current position is beyond a packet!\n", kTag);
      return fail();
    }
    if (startsVideoObject(me, pl, key_only != 0)) {
      *time = pl.time - preroll(me);
      BMEDIA_LOG("%s Get the I frame pts in a packet OK!\n", kTag);
      return 0;
    }
  }
}

// Copies a known time to the unbroken run of entries around it with the same packet. With packets
// 5, 5, 7, spreading entry 0 fills entry 1 and stops at entry 2.
void asf_spread_index_time(void *handle, uint32_t entry) {
  Player &me = *playerOf(handle);
  if (entry >= me.stored_entries) return;
  const AsfIndexEntry e = me.index[entry];
  for (uint32_t i = entry; i > 0 && me.index[i - 1].packet == e.packet; --i) me.index[i - 1].time = e.time;
  for (uint32_t i = entry + 1; i < me.stored_entries && me.index[i].packet == e.packet; ++i) me.index[i].time = e.time;
}

// Starts at entry ms / interval and steps from there by the real entry times, since a slot's
// nominal time and its packet's time need not agree. Success sets me.position but does not move
// the file: the caller must do that with the position returned. After a failure me.position may
// have changed through the packets read, so callers that want the old place must have kept it.
int asf_search_index(void *handle, uint32_t ms, int direction, BMediaU64 *position) {
  Player &me = *playerOf(handle);
  if (me.stored_entries == 0) {
    BMEDIA_LOG("%s Here is no index!\n", kTag);
    return -1;
  }
  // 10,000 units of 100 ns make a millisecond. An interval that comes to 0 skips the search and
  // ends in failure.
  const uint64_t interval = me.index_interval / 10000;
  int64_t best = -1;
  if (interval) {
    // A start at or past stored_entries never enters the loop, so such a time fails in both
    // directions.
    uint64_t b = ms / interval;
    // Each entry is visited a bounded number of times whatever the times in the file.
    for (uint64_t steps = 0; b < me.stored_entries && steps < 4ull * me.stored_entries + 8; ++steps) {
      if (!knowTime(me, static_cast<uint32_t>(b))) break;
      const uint32_t t = me.index[b].time;
      if (direction == 0) {
        // An entry before ms is kept and the next one tried; a start that is already too late
        // steps down first. With times 0, 900, 1,800 and 2,700, an interval of 1,000 and ms 2,500,
        // entry 2 is kept, entry 3 is too late, and entry 2 is the result.
        if (t < ms) {
          best = static_cast<int64_t>(b);
          ++b;
        } else if (best < 0 && b > 0) {
          --b;
        } else {
          break;
        }
      } else {
        // Steps back while the entry before has no known time or lies after ms, then forward to a
        // time at or after ms. With the times 0, 900, 1,800 and 2,700 known and ms 2,500, the
        // search starts at entry 2, finds 1,800 too early and takes entry 3.
        if (b > 0 && (me.index[b - 1].time == kNoTime || me.index[b - 1].time > ms)) {
          --b;
        } else if (t >= ms) {
          best = static_cast<int64_t>(b);
          BMEDIA_LOG("%s Break,get a proper index %u,pts is %u\n", kTag, static_cast<uint32_t>(b), t);
          break;
        } else {
          ++b;
        }
      }
    }
  }
  if (best < 0) {
    BMEDIA_LOG("%s Search packet pts failed!\n", kTag);
    return -1;
  }
  const AsfIndexEntry &e = me.index[best];
  me.payload_offset = 0;
  me.position = packetAt(me, e.packet);
  if (position) *position = localaudio::toWords(me.position);
  BMEDIA_LOG("%s Search packet pts OK,Seek to the %u index entry,the pts is %u\n", kTag, static_cast<uint32_t>(best),
             e.time);
  BMEDIA_LOG("%s Current file offset is %u\n", kTag, static_cast<uint32_t>(me.position));
  return 0;
}

// Slot i stands for the time i * interval and gets the last key frame at or before it; slots ahead
// of the first key frame get that first one. stored_entries is set only at the end, so a failed
// build leaves an empty table empty.
int asf_build_index(void *handle) {
  Player &me = *playerOf(handle);
  auto fail = [] {
    BMEDIA_LOG("%s Find object pts failed!\n", kTag);
    return -1;
  };
  if (!me.packet || !me.index) return fail();
  const uint64_t duration = me.play_duration / 10000 > me.preroll ? me.play_duration / 10000 - me.preroll : 0;
  // The smallest interval of 1,000 ms plus a multiple of 400 ms that keeps the entries within
  // the table, computed at once: a duration read from the file can be as large as 2^64.
  uint64_t interval = 1000;
  // For 2,000,000 ms, least is 2,000,000 / 1,025 + 1 = 1,952. The excess of 952 is rounded up to
  // 1,200, which gives an interval of 2,200 ms and 909 entries.
  const uint64_t least = duration / (static_cast<uint64_t>(kBuiltIndexMax) + 1) + 1;
  if (least > interval) interval += (least - interval + 399) / 400 * 400;
  const uint32_t entries = static_cast<uint32_t>(std::min<uint64_t>(duration / interval, me.index_capacity));
  // At the 1,000 ms interval, a playing time under 2,000 ms gives fewer than two entries and no
  // table is made.
  if (entries < 2) return fail();
  me.index_interval = interval * 10000;
  const uint64_t kept = me.position;
  moveTo(me, me.data_start);
  me.index[0] = {0, 0};
  uint32_t filled = 0;
  uint64_t read = 0;
  bool have_previous = false;
  AsfIndexEntry previous{};
  while (read < me.packets_count && filled < entries) {
    if (asf_read_packet(handle) != 0) break;
    ++read;
    const uint32_t packet = static_cast<uint32_t>(read - 1);
    for (;;) {
      Payload pl;
      if (nextPayload(me, pl) != Walk::kPayload) break;
      if (startsVideoObject(me, pl, true)) {
        const uint32_t t = pl.time - preroll(me);
        if (pl.time > preroll(me)) {
          const AsfIndexEntry here{packet, t};
          // Slots below the previous key frame's time were filled when that frame was met, so
          // those still open before t belong to it. With an interval of 1,000, key frames at 1,500
          // and 3,200 and two slots filled, slots 2 and 3 get the frame at 1,500 and slot 4 waits.
          const AsfIndexEntry &with = have_previous && previous.time < t ? previous : here;
          while (filled < entries && static_cast<uint64_t>(filled) * interval < t) me.index[filled++] = with;
          while (filled < entries && static_cast<uint64_t>(filled) * interval < t) me.index[filled++] = here;
        }
        // A key frame at or before the preroll fills no slot and is remembered with time 0; the
        // next later key frame then fills the first slots with it.
        previous = {packet, pl.time >= preroll(me) ? t : 0};
        have_previous = true;
      }
      // Packets that can only hold the rest of a large object are jumped over.
      if (!pl.compressed && pl.object_size && static_cast<uint64_t>(pl.offset) + pl.length < pl.object_size) {
        uint64_t remaining = pl.object_size - pl.offset - pl.length;
        // With packets of 1,000 bytes and an object of 5,000 of which 900 are here, 4,100 bytes
        // remain and this makes 5,100, so 5 packets are jumped.
        if (pl.object_size > me.packet_size) remaining += me.packet_size;
        if (remaining > me.packet_size) {
          uint64_t n = remaining / me.packet_size;
          if (read + n > me.total_packets) n = me.total_packets > read ? me.total_packets - read : 0;
          if (n > 0) {
            // Jumped packets count as read, which keeps read - 1 the number of the packet in the
            // buffer. moveTo closes this packet's walk, hence the break.
            read += n;
            moveTo(me, packetAt(me, read));
            break;
          }
        }
      }
    }
  }
  me.payload_offset = 0;
  // Only the recorded position is put back; the file itself is left at data_start. Callers must go
  // through moveTo before they read on.
  me.position = kept;
  seekTo(me, me.data_start);
  if (filled == 0 && !have_previous) {
    BMEDIA_LOG("%s The index count is 0!\n", kTag);
    return fail();
  }
  // Reached when the key frames seen all lie at time 0, since those fill no slot in the loop.
  if (filled == 0) me.index[filled++] = previous;
  const AsfIndexEntry last = have_previous ? previous : me.index[filled - 1];
  while (filled < entries) me.index[filled++] = last;
  me.stored_entries = entries;
  me.index_count = entries;
  BMEDIA_LOG("%s Find object pts OK!\n", kTag);
  return 0;
}

// Success leaves the file at the packet found. Failure does not restore the position, which is why
// keyFrame keeps it and moves back.
int asf_seek_by_index(void *handle, uint32_t ms, int direction) {
  Player &me = *playerOf(handle);
  auto fail = [] {
    BMEDIA_LOG("%s Get packet pts failed!\n", kTag);
    return -1;
  };
  if (me.stored_entries == 0 && asf_build_index(handle) != 0) {
    BMEDIA_LOG("%s Get packet pts failed,error happened when creat index!\n", kTag);
    return fail();
  }
  BMediaU64 at{};
  if (asf_search_index(handle, ms, direction, &at) != 0) return fail();
  moveTo(me, localaudio::fromWords(at));
  BMEDIA_LOG("%s Get packet pts OK!\n", kTag);
  return 0;
}

// With video, the index picks a packet timed at or after ms, and a failure restores the old
// position. Without video, the packet is estimated from its duration and then corrected forward by
// the times read.
int local_asf_player_seekto(void *handle, uint32_t ms) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  if (!me.packet) return -1;
  me.audio.fill = me.audio.completed = 0;
  if (hasVideo(me)) {
    clearObjects(me);
    const uint64_t kept = me.position;
    if (me.stored_entries == 0 && asf_build_index(handle) != 0) {
      BMEDIA_LOG("%s Local seek failed,the wmv file has no index object and creat index failure!\n", kTag);
      moveTo(me, kept);
      return -1;
    }
    BMediaU64 at{};
    if (asf_search_index(handle, ms, 1, &at) != 0) {
      moveTo(me, kept);
      return -1;
    }
    moveTo(me, localaudio::fromWords(at));
    BMEDIA_LOG("%s Local WMV file seek successful!\n", kTag);
    me.end_flag = 0;
    return 0;
  }
  const uint32_t duration = packetMs(me);
  // Without a bit rate there is nothing to estimate from: the call succeeds and the position stays
  // where it is.
  if (duration == 0) {
    me.end_flag = 0;
    return 0;
  }
  // Rounded up: at 125 ms a packet, 1,000 ms gives packet 8 and 1,001 ms gives packet 9.
  uint64_t number = (static_cast<uint64_t>(ms) + duration - 1) / duration;
  moveTo(me, packetAt(me, number));
  BMEDIA_LOG("%s Wma seek to the %d packet on the basis of seektime %d\n", kTag, static_cast<int>(number),
             static_cast<int>(ms));
  while (me.position < me.packet_end) {
    me.payload_offset = 0;
    if (asf_read_packet(handle) != 0) {
      BMEDIA_LOG("%s Local wma file seek failed,read packet error\n", kTag);
      return -1;
    }
    uint32_t t = kNoTime;
    if (asf_get_packet_time(handle, &t) != 0) t = kNoTime;
    if (t != kNoTime && t >= ms) {
      // Reading has already advanced the file, so it goes back to a packet start for the payloads
      // to be delivered.
      moveTo(me, packetAt(me, number));
      BMEDIA_LOG("%s Local wma file seek to the %u packet,pts is %u\n", kTag, static_cast<uint32_t>(number), t);
      break;
    }
    if (t != kNoTime) ++number;
  }
  // Running out of packets also comes here and returns 0; the next block request then finds the
  // position at the end.
  me.payload_offset = 0;
  me.end_flag = 0;
  return 0;
}

LocalMediaBlock *local_asf_player_iframe_getnext(void *handle, uint32_t ms) {
  return handle ? keyFrame(*playerOf(handle), ms, 1) : nullptr;
}

LocalMediaBlock *local_asf_player_iframe_getprev(void *handle, uint32_t ms) {
  return handle ? keyFrame(*playerOf(handle), ms, 0) : nullptr;
}

// Sets the target and moves the file without reading a packet, so the time reached is still
// unchecked when it returns. The last argument has no effect.
int local_asf_player_net_seekto(void *handle, uint32_t ms, int) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  if (!me.packet) return -1;
  me.seek_time = ms;
  // A step is one index slot with video and one packet without, and seek_number counts in the same
  // unit. With slots of 1,000 ms, 2,500 ms rounds up to slot 3.
  const uint64_t step = hasVideo(me) ? me.index_interval / 10000 : packetMs(me);
  if (step == 0) return -1;
  const uint64_t number = (ms + step - 1) / step;
  me.seek_number = static_cast<uint32_t>(std::min<uint64_t>(number, 0xFFFFFFFFu));
  if (!hasVideo(me)) {
    me.position = packetAt(me, number);
    BMEDIA_LOG("%s HTTP seek to the %u packet\n", kTag, me.seek_number);
  } else if (number >= me.stored_entries) {
    BMEDIA_LOG("%s HTTP Seek to the %u index,index toplimit is %u\n", kTag, me.seek_number, me.stored_entries);
    // me.position has not been changed here, so the file is set back to it before the seek is
    // refused.
    BMediaU64 at = localaudio::toWords(me.position);
    local_player_file_ioctl(me.file, TAVRIX_FILE_SEEK_SET, &at);
    return -1;
  } else {
    me.position = packetAt(me, me.index[number].packet);
    BMEDIA_LOG("%s HTTP seek to the %u index entry\n", kTag, me.seek_number);
  }
  me.payload_offset = 0;
  clearObjects(me);
  // Calls the file layer directly because its result becomes the result of the seek; seekTo
  // returns none.
  BMediaU64 at = localaudio::toWords(me.position);
  return local_player_file_ioctl(me.file, TAVRIX_FILE_SEEK_SET, &at);
}

// Must follow local_asf_player_net_seekto, which sets seek_time, seek_number and the file offset.
// seek_number keeps its progress when the buffered data runs out, so a later call goes on from
// there instead of starting over.
int local_asf_player_seek_iframe_pos(void *handle) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  auto fail = [] {
    BMEDIA_LOG("%s Seek I frame position failed!\n", kTag);
    return -1;
  };
  if (!me.packet) return fail();
  const int64_t buffered = localaudio::cachedBytes(me.file);
  // The compare is signed, so a negative count ends here too and never reaches the unsigned loops
  // below.
  if (buffered < static_cast<int64_t>(me.packet_size)) {
    BMEDIA_LOG("%s Cache data length is less than a packet length!\n", kTag);
    return fail();
  }
  // Only packets that lie in the buffered data are read.
  uint64_t consumed = 0;
  if (!hasVideo(me)) {
    for (; consumed + me.packet_size <= static_cast<uint64_t>(buffered); consumed += me.packet_size) {
      me.payload_offset = 0;
      if (asf_read_packet(handle) != 0) return fail();
      uint32_t t = kNoTime;
      if (asf_get_packet_time(handle, &t) != 0) t = kNoTime;
      if (t != kNoTime && t >= me.seek_time) {
        moveTo(me, packetAt(me, me.seek_number));
        BMEDIA_LOG("%s Finally seek to the %u packet,pts is %u\n", kTag, me.seek_number, t);
        me.end_flag = 0;
        return 0;
      }
      if (t != kNoTime) ++me.seek_number;
    }
    // Puts the file at the packet to try next, so that a later call starts with that one.
    moveTo(me, packetAt(me, me.seek_number));
    BMEDIA_LOG("%s Have not find the right packet in current cache,return and wait data\n", kTag);
    return fail();
  }
  if (me.seek_number >= me.stored_entries) {
    BMEDIA_LOG("%s The index number is beyond the max index!\n", kTag);
    return fail();
  }
  for (; consumed + me.packet_size <= static_cast<uint64_t>(buffered); consumed += me.packet_size) {
    me.payload_offset = 0;
    const uint32_t p = me.index[me.seek_number].packet;
    if (asf_read_packet(handle) != 0) return fail();
    uint32_t t = kNoTime;
    // The read above opened a walk, so this looks at the packet in the buffer whatever p is. If no
    // key frame starts in it, the following packet of the file is read with seek_number unchanged.
    if (asf_get_packet_key_time(handle, p, &t, 1) != 0) continue;
    me.index[me.seek_number].time = t;
    if (t >= me.seek_time) {
      moveTo(me, packetAt(me, p));
      BMEDIA_LOG("%s Finally seek to the %u index entry,pts is %u\n", kTag, me.seek_number, t);
      me.end_flag = 0;
      return 0;
    }
    while (me.seek_number < me.stored_entries && me.index[me.seek_number].packet == p) ++me.seek_number;
    if (me.seek_number >= me.stored_entries) {
      BMEDIA_LOG("%s The index number is beyond the max index!\n", kTag);
      return fail();
    }
    // Entries that share packet p would give the same frame and are passed together; reading goes
    // on at the next entry's packet, not at the next packet in the file.
    moveTo(me, packetAt(me, me.index[me.seek_number].packet));
  }
  BMEDIA_LOG("%s Have not find the right index entry in current cache,return and wait data\n", kTag);
  return fail();
}

}  // extern "C"
