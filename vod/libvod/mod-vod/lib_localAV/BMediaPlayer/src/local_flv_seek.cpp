// The FLV player's seeks and trick modes. With the onMetaData key-frame index every move is a
// binary search in it; without one a position is estimated from the time and the average byte
// rate, the next tag start and key frame are searched there and the estimate is corrected until
// the key frame is close enough to the time asked. Network sources move by the byte rate and
// look for a key frame once the data has arrived. A failed move leaves the reader as it was.
#include "local_flv_internal.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "sdk_time.h"

#include <algorithm>
#include <cstring>

namespace localflv {
namespace {

constexpr uint32_t kTagStartScan = 0x64000;  // 409,600 bytes
// Each refill of index_buffer during the key-frame walk reads at most this much, and the read is
// not checked against index_buffer_size, so the buffer must hold at least 4,096 bytes.
constexpr uint32_t kKeySearchRead = 4096;
// A key-frame search gives up this far after its tag start (key frames lie seconds apart).
constexpr uint64_t kKeySearchSpan = 32ull * 1024 * 1024;
// The 4-byte size field that ends the previous tag plus the 11-byte tag header. Reader positions
// in this code point at that size field, not at the tag itself.
constexpr uint32_t kHeaderBytes = 15;
// No search without an index takes more rounds than this (each round moves the estimate).
constexpr int kMaxRounds = 64;

uint64_t filePosition(int file) {
  BMediaU64 at{};
  local_player_file_ioctl(file, TAVRIX_FILE_GET_POS, &at);
  return u64(at);
}

// Subtraction that stops at 0, so a step back past the file start does not wrap to a huge unsigned
// offset.
uint64_t sub0(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// The reader moved to a new position (file positioned, window emptied, header pending).
void moveReader(Player &me, uint64_t position) {
  // The end flag is cleared too, so a move made after the reader ran to the end lets it deliver
  // again.
  rewindReader(me, position);
  me.skip_check = 1;
  me.end_flag = 0;
}

// The file position of the reader put back after a failed search.
struct FileGuard {
  // Only the file offset is restored. Fields of the player changed during a search, such as
  // trick_entry, keep their new values.
  Player &me;
  uint64_t at;
  bool keep = false;
  explicit FileGuard(Player &m) : me(m), at(filePosition(m.file)) {}
  ~FileGuard() {
    if (!keep) localaudio::seekFile(me.file, at);
  }
};

// The high four bits of the first data byte are the frame type and the low four the codec. For
// codec 7 (AVC) the second byte must be 1: 0x17 0x01 is a key frame, 0x17 0x00 is the decoder
// configuration and is passed over, and 0x27 is an inter frame.
bool isKeyFrame(const uint8_t *tag_data, uint32_t size) {
  if (size < 1 || (tag_data[0] >> 4) != 1) return false;
  if ((tag_data[0] & 0x0F) != 7) return true;
  return size >= 2 && tag_data[1] == 1;
}

// Milliseconds since the first timestamp, the scale the seek times use: a tag at 1,040 with a
// first timestamp of 40 gives 1,000. The 32-bit unsigned subtraction stays right when the
// timestamps wrap between the two.
uint32_t relative(const Player &me, uint32_t tag_time) { return tag_time - static_cast<uint32_t>(me.first_timestamp); }

}  // namespace

// Tries each byte offset of one buffer load as an audio or video tag and accepts the first whose
// header and trailing size field agree. On success it leaves the load in index_buffer, its length
// in search_size and the tag's offset in search_have, which the key-frame search reads next.
// Script tags are not accepted as a start.
int find_tag_start(Player &me, uint64_t from, uint64_t to, uint64_t *found) {
  me.search_have = 0;
  me.search_size = 0;
  BMEDIA_LOG("%s find_tag_start from %x to %x \n", kTag, static_cast<uint32_t>(from), static_cast<uint32_t>(to));
  const uint32_t start = static_cast<uint32_t>(sdk_time_getMs());
  if (to <= from) {
    BMEDIA_LOG("%s find_tag_start We Have Reach To End \n", kTag);
    return -1;
  }
  // One load is all that is searched: it ends at the range end, at kTagStartScan or at the buffer
  // size, whichever comes first.
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(to - from, std::min(kTagStartScan, me.index_buffer_size)));
  localaudio::seekFile(me.file, from);
  const int got = localaudio::readSome(me.file, me.index_buffer, static_cast<int>(n));
  if (got <= 0) {
    BMEDIA_LOG("%s find_tag_start read error \n", kTag);
    return -1;
  }
  me.search_size = static_cast<uint32_t>(got);
  const uint8_t *b = me.index_buffer;
  for (uint32_t i = 0; i + 11 <= me.search_size; ++i) {
    if (b[i] != kAudioTag && b[i] != kVideoTag) continue;
    if (b[i + 8] != 0 || b[i + 9] != 0 || b[i + 10] != 0) continue;  // stream id
    const uint32_t length = 11 + be24(b + i + 1);
    // The whole tag and its trailing size must lie in the load, or the check below would read past
    // the data. A tag cut off by the end of the load is therefore not accepted.
    if (static_cast<uint64_t>(i) + length + 4 > me.search_size) continue;
    // The size field after a tag repeats its header plus data length, which sorts out chance
    // matches in media data. With 256 data bytes, length is 267 and the field must hold 267; just
    // its low 24 bits are compared.
    if ((be32(b + i + length) & 0xFFFFFF) != length) continue;
    me.search_have = i;
    *found = from + i;
    BMEDIA_LOG("%s find_tag_start find tag ok time used %u\n", kTag, static_cast<uint32_t>(sdk_time_getMs()) - start);
    return 0;
  }
  BMEDIA_LOG("%s _find_tag_start ind tag Failed time used %u\n", kTag, static_cast<uint32_t>(sdk_time_getMs()) - start);
  return -1;
}

// Walks tag by tag from a known tag start to the first video key frame. It must directly follow
// the find_tag_start that returned from, since search_have and search_size describe the bytes
// still in index_buffer. On success found is the size field before the key frame's tag, 4 bytes
// ahead of the tag.
int local_flv_player_search_keyframe(Player &me, uint64_t from, uint64_t to, uint64_t *found, uint32_t *time) {
  const uint32_t start = static_cast<uint32_t>(sdk_time_getMs());
  to = std::min(to, from + kKeySearchSpan);
  // The walk stands on the size field before the tag, so each step of 15 plus the data size lands
  // on the next such field.
  uint64_t p = from >= 4 ? from - 4 : 0;
  // The buffer's first byte lies at file offset base.
  uint64_t base = from - me.search_have;
  BMEDIA_LOG("%s Search key frame from %u to %u\n", kTag, static_cast<uint32_t>(from), static_cast<uint32_t>(to));
  auto fail = [&] {
    BMEDIA_LOG("%s Search IFrame Failed,Search Time Used %u\n", kTag, static_cast<uint32_t>(sdk_time_getMs()) - start);
    return -1;
  };
  for (;;) {
    // The first test keeps the unsigned difference in the second from wrapping when a tag's length
    // has carried p past the range end.
    if (to < p || to - p < kHeaderBytes) {
      BMEDIA_LOG("%s The search area size is %u,it is smaller than a tag header size:15\n", kTag,
                 static_cast<uint32_t>(to > p ? to - p : 0));
      return fail();
    }
    // Two bytes beyond the header are needed because isKeyFrame looks at the first two data bytes.
    // A tag found at the very start of the load has its size field before base, so it is read
    // again from the file.
    const bool inBuffer = p >= base && p - base + kHeaderBytes + 2 <= me.search_size;
    if (!inBuffer) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kKeySearchRead, to - p));
      localaudio::seekFile(me.file, p);
      const int got = localaudio::readSome(me.file, me.index_buffer, static_cast<int>(want));
      base = p;
      me.search_size = got > 0 ? static_cast<uint32_t>(got) : 0;
      if (got < static_cast<int>(kHeaderBytes)) {
        BMEDIA_LOG("%s Actually readed size is %d,it is smaller than a tag header size:15\n", kTag, got);
        return fail();
      }
      if (got < static_cast<int>(kKeySearchRead))
        BMEDIA_LOG("%s Actually readed size is %d,it is less than 4K\n", kTag, got);
      // Without the 17 bytes that inBuffer asks for, the loop would read the same place again
      // without end.
      if (me.search_size < kHeaderBytes + 2) return fail();
      continue;
    }
    const uint8_t *tag = me.index_buffer + (p - base) + 4;
    const uint32_t size = be24(tag + 1);
    if (tag[0] == kVideoTag) {
      if (isKeyFrame(tag + 11, size)) {
        *time = relative(me, tagTime(tag));
        BMEDIA_LOG("%s Find a Key Frame,Block Time is %d\n", kTag, static_cast<int>(*time));
        // Size field, header and data together: 1,000 data bytes give 1,015.
        me.expected_tag_length = static_cast<int32_t>(size + 15);
        *found = p;
        BMEDIA_LOG("%s Search IFrame Ok,Search Time Used %u\n", kTag, static_cast<uint32_t>(sdk_time_getMs()) - start);
        return 0;
      }
      p += kHeaderBytes + size;
    } else if (tag[0] == kAudioTag || tag[0] == kScriptTag) {
      p += kHeaderBytes + size;
    } else {
      BMEDIA_LOG("%s Tag type is unknown\n", kTag);
      p += 4;
    }
  }
}

// One search round: the next tag start from e and the key frame after it.
static bool searchAt(Player &me, uint64_t e, uint64_t tag_to, uint64_t key_to, uint64_t *found, uint32_t *time,
                     uint64_t *tag = nullptr) {
  uint64_t start = 0;
  // The order is fixed: this call fills the buffer state from which the key-frame search works out
  // its base offset.
  if (find_tag_start(me, e, tag_to, &start) != 0) return false;
  if (tag) *tag = start;
  return local_flv_player_search_keyframe(me, start, key_to, found, time) == 0;
}

// The position of index entry i (its tag) made the reader's field position.
static uint64_t entryField(const Player &me, int i) { return sub0(u64(me.index[i].position), 4); }

// The reader's field position of the index entry for a time, made the current entry: false
// when there is none.
static bool indexTarget(Player &me, uint32_t t, int mode, uint64_t *target) {
  const int i = local_flv_player_get_index(&me, t, mode);
  if (i < 0) return false;
  // Changed only once an entry is found, so a failed lookup keeps the current entry.
  me.index_current = i;
  *target = entryField(me, i);
  return true;
}

// The byte rate and total time the searches without an index estimate by: false when the
// file gives none.
static bool estimates(const Player &me, uint64_t *bps, uint32_t *total) {
  *bps = me.bytes_per_second;
  *total = me.info.duration;
  // Callers divide by the total, so 0 is refused, and so are values with the top bit set, such as
  // 0xFFFFFFFF.
  return *bps != 0 && *total != 0 && static_cast<int32_t>(*total) > 0;
}

}  // namespace localflv

using namespace localflv;

extern "C" {

// Narrows lo to the last entry at or before t and hi to the first at or after it, so the times
// must ascend. With 0, 2000 and 5000 and t = 3000, lo ends at 1 and hi at 2: forward gives 2,
// backward 1. An exact match sets both to the same entry and ends the loop. An empty index, or no
// entry on the wanted side, gives -1.
int local_flv_player_get_index(void *handle, uint32_t t, int mode) {
  if (!handle) return -1;
  const Player &me = *playerOf(handle);
  int64_t lo = -1, hi = me.index_stored;
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    const uint32_t time = me.index[mid].time;
    if (time >= t) hi = mid;
    if (time <= t) lo = mid;
  }
  const int64_t r = mode == LOCAL_FLV_INDEX_FORWARD ? (hi >= me.index_stored ? -1 : hi) : lo;
  if (r >= 0)
    BMEDIA_LOG("%s get index %d pos %u time %u \n", kTag, static_cast<int>(r), me.index[r].position.low, me.index[r].time);
  return static_cast<int>(r);
}

int local_flv_player_seekto(void *handle, uint32_t t) {
  if (!handle || !playerOf(handle)->block_buffer) return -1;
  Player &me = *playerOf(handle);
  FileGuard guard(me);
  auto refuse = [&] {
    BMEDIA_LOG("%s seekto search error!\n", kTag);
    return -1;
  };
  uint64_t target = 0;
  if (me.index_present) {
    // A time after the last key frame has no forward entry, so the nearest one before it is taken.
    if (!indexTarget(me, t, LOCAL_FLV_INDEX_FORWARD, &target) && !indexTarget(me, t, LOCAL_FLV_INDEX_BACKWARD, &target))
      return refuse();
  } else {
    if (me.info.duration <= 20000 || static_cast<int32_t>(me.info.duration) < 0) {
      BMEDIA_LOG("%s File duration time is less than 20 (ms),seek not allowed\n", kTag);
      return refuse();
    }
    const uint64_t bps = me.bytes_per_second;
    if (bps == 0) return refuse();
    // The first estimate uses whole seconds of t, which is in milliseconds.
    uint64_t e = bps * (t / 1000);
    bool went_back = false, searched_back = false, accepted = false;
    for (int round = 0; round < kMaxRounds && !accepted; ++round) {
      uint64_t p = 0;
      uint32_t time = 0;
      bool back = !searchAt(me, e, me.file_length, me.file_length, &p, &time);
      if (back) BMEDIA_LOG("%s Search Failed ,Begin to Back Search\n", kTag);
      // This test comes before the acceptance below, so even after a step back a key frame over 30
      // s late is rejected. The lateness is at least 30 whole seconds here, so taking off 5 cannot
      // wrap. At 100,000 bytes per second, a frame 40 s late moves e back by 35 s, or 3,500,000
      // bytes.
      if (!back && time > t && time - t > 30000) {
        const uint64_t step = ((time - t) / 1000 - 5) * bps;
        BMEDIA_LOG("%s It's too big input %u now %u,need a research\n", kTag, t, time);
        // A correction past the start begins at the first tag.
        e = step >= e ? 9 : e - step;
        went_back = true;
        continue;
      }
      // After any move back the next key frame is taken even if it is earlier than t; otherwise
      // the search could swing back and forth around the same gap.
      if (!back && (went_back || searched_back || time >= t)) {
        target = p;
        accepted = true;
        break;
      }
      if (!back) {
        // One second more than the whole seconds missing, rounded down to a multiple of 188. At
        // 100,000 bytes per second and 3,500 ms short, 400,000 becomes 399,876. A zero step could
        // not move the search, so the frame found is taken.
        const uint64_t step = bps * ((t - time) / 1000 + 1) / 188 * 188;
        BMEDIA_LOG("%s Searched =%d Less Than needed=%d ,continue \n", kTag, static_cast<int>(time), static_cast<int>(t));
        if (step == 0) {
          target = p;
          accepted = true;
          break;
        }
        e = p + step;
        if (e < me.file_length) continue;
      }
      // Reached after a failed search or a step past the file end. A search that already began at
      // 0 has nothing earlier to try; otherwise e drops by 30 s, stopping at 0.
      if (e == 0) break;
      e = sub0(e, 30 * bps);
      searched_back = true;
    }
    if (!accepted) return refuse();
  }
  me.search_position = words(target);
  moveReader(me, target);
  guard.keep = true;
  BMEDIA_LOG("%s seekto  Search OK \n", kTag);
  return 0;
}

LocalMediaBlock *local_flv_player_iframe_getnext(void *handle, uint32_t t) {
  if (!handle || !playerOf(handle)->block_buffer) return nullptr;
  Player &me = *playerOf(handle);
  FileGuard guard(me);
  const uint32_t start = static_cast<uint32_t>(sdk_time_getMs());
  me.saved_position = me.position;
  BMEDIA_LOG("%s getnext Search input %u \n", kTag, t);
  auto fail = [&]() -> LocalMediaBlock * {
    BMEDIA_LOG("%s getnext search error input =%u time used %u!\n", kTag, t, static_cast<uint32_t>(sdk_time_getMs()) - start);
    return nullptr;
  };
  uint64_t target = 0;
  if (me.index_present) {
    if (!indexTarget(me, t, LOCAL_FLV_INDEX_FORWARD, &target)) return fail();
  } else {
    uint64_t bps = 0;
    uint32_t total = 0;
    if (!estimates(me, &bps, &total)) return fail();
    uint64_t e = me.file_length * t / total;
    // Fast forward never goes back before the key frame it returned last.
    const uint64_t floor = me.trick_entry ? 0 : u64(me.search_position);
    if (!me.trick_entry) {
      // The next picture is sought at least 5 s of data beyond the last one, so repeated calls
      // advance even when t hardly changes. When that point passes the file end, fast forward is
      // over and the call returns null.
      const uint64_t c = u64(me.search_position) + 5 * bps;
      if (c >= me.file_length) return fail();
      if (c > e) {
        BMEDIA_LOG("%s getnext Forward More accord last iframe %x-->%x\n", kTag, static_cast<uint32_t>(e),
                   static_cast<uint32_t>(c));
        e = c;
      }
    }
    // Cleared before the search, so later calls measure from search_position even if this one
    // fails.
    me.trick_entry = 0;
    bool corrected = false, accepted = false;
    for (int round = 0; round < kMaxRounds && !accepted; ++round) {
      uint64_t p = 0;
      uint32_t time = 0;
      if (!searchAt(me, e, me.file_length, me.file_length, &p, &time)) return fail();
      // Stored before the time is judged, so each way out of the loop below, running out of rounds
      // included, delivers the last key frame found.
      target = p;
      if (time < t) {
        const uint64_t step = static_cast<uint64_t>(t - time) * bps / 1000;
        if (step == 0) break;  // no move left: the key frame found is taken
        e += step;
        if (e < me.file_length) continue;
        break;
      }
      // Up to 10 s late is accepted, and just one correction back is made. A frame 14 s late at
      // 100,000 bytes per second moves e back 1,400,000 bytes, but not below floor.
      if (time - t <= 10000 || corrected) break;
      BMEDIA_LOG("%s Is too big input %u but get %u\n", kTag, t, time);
      corrected = true;
      e = std::max(sub0(e, static_cast<uint64_t>(time - t) * bps / 1000), floor);
    }
    me.search_position = words(target);
  }
  moveReader(me, target);
  // Must be set before the return: the guard is destroyed after the tag is read and would
  // otherwise seek the file back.
  guard.keep = true;
  BMEDIA_LOG("%s getnext time used %u \n", kTag, static_cast<uint32_t>(sdk_time_getMs()) - start);
  return local_flv_player_read_tag(handle);
}

LocalMediaBlock *local_flv_player_iframe_getprev(void *handle, uint32_t t) {
  if (!handle || !playerOf(handle)->block_buffer) return nullptr;
  Player &me = *playerOf(handle);
  FileGuard guard(me);
  const uint32_t start = static_cast<uint32_t>(sdk_time_getMs());
  BMEDIA_LOG("%s getprev search input %u \n", kTag, t);
  auto fail = [&]() -> LocalMediaBlock * {
    BMEDIA_LOG("%s getprev search error time used %u !\n", kTag, static_cast<uint32_t>(sdk_time_getMs()) - start);
    return nullptr;
  };
  uint64_t target = 0;
  if (me.index_present) {
    if (!indexTarget(me, t, LOCAL_FLV_INDEX_BACKWARD, &target)) return fail();
  } else {
    uint64_t bps = 0;
    uint32_t total = 0;
    if (!estimates(me, &bps, &total)) return fail();
    // The search starts this many seconds of data before the estimate, so that the key frame
    // following it is likely to lie at or before t. A repeated time starts 2 s earlier.
    uint64_t k = 8;
    if (t == me.last_video_time) {
      BMEDIA_LOG("%s getprev Time Same To LastTime\n", kTag);
      k = 10;
    }
    uint64_t e = sub0(me.file_length * t / total, k * bps);
    uint64_t end = u64(me.search_position);
    if (!me.trick_entry) {
      // Keeps the start 12 to 15 s of data behind the last key frame when it falls outside the
      // usable range. With end at 10,000,000 and 100,000 bytes per second, an estimate of
      // 11,000,000 becomes 8,800,000 and one of 7,000,000 becomes 8,500,000.
      if (end < e) {
        BMEDIA_LOG("%s getprev Need Recalculate 1\n", kTag);
        e = sub0(end, 12 * bps);
      } else if (end - e > 15 * bps) {
        BMEDIA_LOG("%s getprev search_from is too small recalculate it\n", kTag);
        e = end - 15 * bps;
      }
    }
    me.trick_entry = 0;
    uint32_t c1 = 0, c2 = 0;
    bool accepted = false;
    for (int round = 0; round < kMaxRounds && !accepted; ++round) {
      uint64_t p = 0, tag = 0;
      uint32_t time = 0;
      if (find_tag_start(me, e, end, &tag) != 0) {
        BMEDIA_LOG("%s Find Tag Failed %x %x\n", kTag, static_cast<uint32_t>(e), static_cast<uint32_t>(end));
        return fail();
      }
      // The tag must start before end, but its key frame may lie beyond it; the time comparison
      // below then sends the search further back.
      if (local_flv_player_search_keyframe(me, tag, me.file_length, &p, &time) != 0) {
        BMEDIA_LOG("%s Find Tag But Find IFrame Failed %x %x\n", kTag, static_cast<uint32_t>(e), static_cast<uint32_t>(end));
        return fail();
      }
      // The average rate up to the frame found, which fits this part of the file better than the
      // overall one: 6,000,000 bytes at 50 s give 120,000. Results under 100, as near the file
      // start, fall back to bps.
      uint64_t rate = BMediaU64_divU32Quiet(words(p), time / 1000);
      if (rate < 100) rate = bps;
      BMEDIA_LOG("%s getprev IFrame Find Input %u Get %u bitrate_tmp=%u bitrate=%u\n", kTag, t, time,
                 static_cast<uint32_t>(rate), static_cast<uint32_t>(bps));
      if (time <= t) {
        // A frame over 15 s early moves the start forward by the excess, less one second for each
        // earlier such move. At 40 s early the first move is 25 s and a second would be 24 s, so
        // the moves shrink until the frame is accepted.
        const int64_t f = static_cast<int64_t>((t - time) / 1000) - c2 - 15;
        if (t - time > 15000 && f > 0) {
          const uint64_t from = e;
          e += static_cast<uint64_t>(f) * rate;
          ++c2;
          BMEDIA_LOG("%s Get %d small reset search position From %x To %x\n", kTag, static_cast<int>(time),
                     static_cast<uint32_t>(from), static_cast<uint32_t>(e));
          if (e < me.file_length) continue;
        }
        target = p;
        accepted = true;
        break;
      }
      // The extra seconds grow with each retry so the search gets away from a key frame it keeps
      // finding. A frame 12 s late goes back 22 s the first time and 32 s the second; one 3.4 s
      // late goes back 4 s at first.
      const uint64_t back = rate * ((time - t) / 1000 + (time - t > 10000 ? c1 * 10 + 10 : c1 + 1));
      ++c1;
      BMEDIA_LOG("%s getprev get %d need %d ,It's to big need a research\n", kTag, static_cast<int>(time), static_cast<int>(t));
      if (e == 0) {
        BMEDIA_LOG("%s Reach To Begin,Now Exit\n", kTag);
        return fail();
      }
      // The next tag start must lie before this one, so the range shrinks with each step back.
      end = tag;
      e = sub0(e, back);
    }
    if (!accepted) return fail();
    me.search_position = words(target);
    BMEDIA_LOG("%s Find IFrame Successful time used %u \n", kTag, static_cast<uint32_t>(sdk_time_getMs()) - start);
  }
  moveReader(me, target);
  guard.keep = true;
  return local_flv_player_read_tag(handle);
}

// Sets only the reader's position and searches no data. Without an index the target comes from the
// byte rate and may fall inside a tag, so local_flv_player_seek_iframe_pos has to find a key frame
// before tags can be read from there.
int local_flv_player_net_seekto(void *handle, uint32_t t, int) {
  if (!handle || !playerOf(handle)->block_buffer) return -1;
  Player &me = *playerOf(handle);
  me.saved_position = me.position;
  uint64_t target = 0;
  if (me.index_present) {
    if (!indexTarget(me, t, LOCAL_FLV_INDEX_FORWARD, &target) && !indexTarget(me, t, LOCAL_FLV_INDEX_BACKWARD, &target)) {
      me.position = me.saved_position;
      BMEDIA_LOG("%s Network mode seek failed,back to pos %u\n", kTag, me.position.low);
      return -1;
    }
    BMEDIA_LOG("%s Network Mode seek occurred,seek to %u-%u from idx desp!\n", kTag, words(target).high, words(target).low);
  } else {
    if (me.bytes_per_second == 0) {
      me.position = me.saved_position;
      BMEDIA_LOG("%s Network mode seek failed,back to pos %u\n", kTag, me.position.low);
      return -1;
    }
    target = static_cast<uint64_t>(me.bytes_per_second) * (t / 1000);
    // Held to the last byte of the file; sub0 gives 0 for an empty one.
    if (target >= me.file_length) target = sub0(me.file_length, 1);
    BMEDIA_LOG("%s Network Mode seek occurred,seek to %u-%u \n", kTag, words(target).high, words(target).low);
  }
  moveReader(me, target);
  return 0;
}

// Searches just the bytes already cached from the current position. With an index there is nothing
// to do, as the position already belongs to a key-frame entry.
int local_flv_player_seek_iframe_pos(void *handle) {
  if (!handle || !playerOf(handle)->block_buffer) return -1;
  Player &me = *playerOf(handle);
  if (me.index_present) {
    BMEDIA_LOG("%s successful return for idx mode \n", kTag);
    return 0;
  }
  const uint64_t from = u64(me.position);
  localaudio::seekFile(me.file, from);
  // A negative count is treated as nothing cached. The range is then empty, the search fails and
  // the reader stays where it is.
  const int32_t cached = std::max(localaudio::cachedBytes(me.file), 0);
  const uint64_t end = std::min<uint64_t>(from + static_cast<uint32_t>(cached), me.file_length);
  uint64_t p = 0;
  uint32_t time = 0;
  int result = -1;
  // On failure the reader moves to the end of the searched range and -1 is returned, so a later
  // call goes on from there with newly arrived data.
  uint64_t at = end;
  if (searchAt(me, from, end, end, &p, &time)) {
    at = p;
    result = 0;
    BMEDIA_LOG("%s Get IFrame Pos OK,pos %u-%u !\n", kTag, words(at).high, words(at).low);
  } else {
    BMEDIA_LOG("%s Get IFrame Pos Failed In This search,Search to pos %u-%u!\n", kTag, words(at).high, words(at).low);
  }
  me.search_position = words(at);
  moveReader(me, at);
  return result;
}

}  // extern "C"
