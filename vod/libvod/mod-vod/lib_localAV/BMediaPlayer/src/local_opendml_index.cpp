// The AVI player's key-frame searches and the moves built on them: the "idx1" window and its
// forward and backward searches, the OpenDML search through the video super index and its
// standard index chunks, seekto, the single key frames of fast forward and rewind, and the
// re-synchronisation of the counters when normal play resumes.
#include "local_opendml_internal.h"

#include "bmedia_atom.h"
#include "bmedia_log.h"

#include <algorithm>
#include <cstring>

namespace localavi {
namespace {

// kKeyFrame is tested in the flags of an "idx1" entry. kNotKey is the top bit of a standard index
// entry's size word: when set, the frame is no key frame, and the other 31 bits are the size.
constexpr uint32_t kKeyFrame = 0x10;
constexpr uint32_t kNotKey = 0x80000000u;
constexpr uint32_t kCloseToEnd = 10000;
constexpr uint32_t kEndMargin = 15000;

uint32_t frameTime(Player &me, uint32_t n) { return local_opendml_player_video_time(&me, n); }

// Forward recounts the three counters from entry 0 and stops at the first key frame at or after
// the target. Backward walks down from where the counters stand, so its result depends on the
// calls before it. On a hit the counters name the entry found, and out->position is a position in
// the file.
int searchIdx1(Player &me, uint32_t target, int direction, AviIndexEntry *out, uint32_t *found) {
  AviIndexEntry e{};
  if (me.idx1_entries == 0 || get_idxinfo_from_idx1(&me, 0, &e) != 0) {
    BMEDIA_LOG("%s[Search_timestamp_from_idx1] search failed dir=%d\n", kTag, direction);
    return -1;
  }
  const uint64_t movi = me.movi_count ? me.movi[0].start : 0;
  // Entry 0 decides whether positions count from the "movi" code or from the start of the file.
  // With "movi" at 2048, a first position of 4 gives base 2048 and the chunk at 2052; a first
  // position of 2052 gives base 0 and the same chunk.
  const uint64_t base = e.position.low <= movi ? movi : 0;
  if (direction == AVI_SEARCH_FORWARD) {
    me.chunk_counter = me.video_frames = me.audio_chunks = 0;
    for (; me.chunk_counter < me.idx1_entries; ++me.chunk_counter) {
      if (get_idxinfo_from_idx1(&me, me.chunk_counter, &e) != 0) break;
      if (isVideoId(e.chunk_id)) {
        // An empty entry cannot be the hit but still counts as a frame. The count rises only after
        // this test, so video_frames is the number of the entry being tested.
        if (e.size != 0 && (e.flags & kKeyFrame) && frameTime(me, me.video_frames) >= target) {
          *found = frameTime(me, me.video_frames);
          e.position = words(base + e.position.low);
          *out = e;
          return 0;
        }
        ++me.video_frames;
      } else {
        ++me.audio_chunks;
      }
    }
  } else {
    // The counters stand at the entry the chunk counter names (they count the entries before
    // it); stepping down to an entry takes that entry off its counter. Entry 0 is never
    // examined.
    uint32_t k = me.chunk_counter;
    // A counter inside the index names an entry not yet examined, so the first turn tests it
    // without stepping. A counter at the end, where a forward search that ran through leaves it,
    // starts from the last entry.
    bool at_counter = k < me.idx1_entries;
    if (!at_counter) k = me.idx1_entries;
    for (;;) {
      if (!at_counter) {
        if (k <= 1) break;
        --k;
      }
      if (k < 1 || get_idxinfo_from_idx1(&me, k, &e) != 0) break;
      const bool video = isVideoId(e.chunk_id);
      if (!at_counter) {
        if (video && me.video_frames) --me.video_frames;
        else if (!video && me.audio_chunks) --me.audio_chunks;
      }
      at_counter = false;
      if (video && (e.flags & kKeyFrame)) {
        BMEDIA_LOG("%s[Search_timestamp_from_idx1] get iframe ok idx %d \n", kTag, k);
        if (frameTime(me, me.video_frames) <= target) {
          me.chunk_counter = k;
          *found = frameTime(me, me.video_frames);
          e.position = words(base + e.position.low);
          *out = e;
          return 0;
        }
      }
    }
  }
  BMEDIA_LOG("%s[Search_timestamp_from_idx1] search failed dir=%d\n", kTag, direction);
  return -1;
}

// One standard index chunk searched for the key frame of the target.
int searchStandardIndex(Player &me, uint64_t offset, uint32_t target, int direction, AviIndexEntry *out,
                        uint32_t *found) {
  BMediaAtom atom{};
  atom.position = words(offset);
  if (!me.index_buffer || BMedia_avi_get_atom(me.file, &atom) != 0 || atom.size < 24 ||
      atom.size > me.index_buffer_size - 8 ||
      BMedia_avi_get_atom_content(me.file, &atom, me.index_buffer, me.index_buffer_size) != 0) {
    BMEDIA_LOG("%s[Search_superidx] failed \n", kTag);
    return -1;
  }
  me.window_number = -1;  // the index buffer no longer holds an "idx1" window
  // Offsets here include the 8-byte chunk header, so the entries begin at 32. The stored count is
  // cut to what the chunk can hold: a size of 824 allows at most 100 entries of 8 bytes.
  const uint8_t *c = me.index_buffer;
  const uint32_t in_use = std::min(le32(c + 12), (atom.size - 24) / 8);
  const uint64_t base_offset = le64(c + 20);
  const uint8_t *entries = c + 32;
  int64_t hit = -1;
  if (direction == AVI_SEARCH_FORWARD) {
    for (uint32_t k = 0; k < in_use; ++k) {
      const uint32_t size = le32(entries + 8 * k + 4);
      // odml_frame_base is the frame number of the entry under test, so it moves on with each
      // entry that is too early or no key frame.
      if (frameTime(me, me.odml_frame_base) < target || (size & kNotKey)) {
        ++me.odml_frame_base;
        continue;
      }
      BMEDIA_LOG("%s[Search_superidx] forward %d check size %x %u \n", kTag, k, size, size);
      if (size != 0) {
        hit = k;
        break;
      }
      BMEDIA_LOG("%s[Search_superidx] Size == 0 continue to check \n", kTag);
    }
  } else {
    // k is signed so that the loop can end below 0. odml_frame_base stays at the chunk's first
    // frame until a hit adds k to it. The key frame must be strictly earlier than the target,
    // while the "idx1" search also takes one exactly at it.
    for (int64_t k = static_cast<int64_t>(in_use) - 1; k >= 0; --k) {
      const uint32_t size = le32(entries + 8 * k + 4);
      if (frameTime(me, me.odml_frame_base + static_cast<uint32_t>(k)) < target && !(size & kNotKey)) {
        BMEDIA_LOG("%s[Search_superidx] backward %d check size %x %u \n", kTag, static_cast<int>(k), size, size);
        me.odml_frame_base += static_cast<uint32_t>(k);
        hit = k;
        break;
      }
    }
  }
  if (hit < 0) {
    BMEDIA_LOG("%s[Search_superidx] failed \n", kTag);
    return -1;
  }
  const uint8_t *entry = entries + 8 * hit;
  // The index points at a chunk's data, while Get_datablock wants the position of the 8-byte
  // header in front. The entry has no chunk code either, so chunk_id is 0 and Get_datablock reads
  // the kind from the file.
  const uint64_t data = base_offset + le32(entry);
  out->chunk_id = 0;
  out->flags = kKeyFrame;
  out->position = words(data >= 8 ? data - 8 : 0);
  out->size = le32(entry + 4) & ~kNotKey;
  *found = frameTime(me, me.odml_frame_base);
  BMEDIA_LOG("%s[Search_superidx] get right iframe \n", kTag);
  return 0;
}

// On entry odml_frame_base must be the first frame of super index entry i. The index i is a copy,
// so stepping back here does not move the loop in searchSuper.
int searchSuperEntry(Player &me, uint32_t i, uint32_t target, int direction, AviIndexEntry *out, uint32_t *found) {
  const AviSuperIndex &s = me.video_super;
  bool stepped_back = false;
  for (;;) {
    const uint8_t *e = s.entries + 16 * i;
    const uint32_t duration = le32(e + 12);
    const uint32_t end_frame = me.odml_frame_base + duration;
    const uint32_t t_end = frameTime(me, end_frame);
    bool searched = false;
    // The end time spares reading an index chunk that ends before the target. After a step back
    // the target lies behind the entry anyway, so the entry is searched without that test.
    if (target < t_end || stepped_back) {
      searched = true;
      if (searchStandardIndex(me, le64(e), target, direction, out, found) == 0) {
        BMEDIA_LOG("%s[Search_supindx_by_idx] Search Superidx to get video idx ok \n", kTag);
        return 0;
      }
    }
    if (direction == AVI_SEARCH_BACKWARD) {
      if (t_end < target) me.odml_frame_base = end_frame;
      if (searched) {
        if (i < 2) return -1;
        --i;
        const uint32_t back = le32(s.entries + 16 * i + 12);
        me.odml_frame_base = me.odml_frame_base >= back ? me.odml_frame_base - back : 0;
        BMEDIA_LOG("%s[Search_supindx_by_idx] Come To Back Search \n", kTag);
        stepped_back = true;
        continue;
      }
      return -1;
    }
    me.odml_frame_base = end_frame;
    return -1;
  }
}

// Without a loaded super index, entries is null and the search fails at once. The local base sums
// the durations apart from the player's own count: with 1000 frames an entry, the third starts at
// 2000 however far a failed search moved odml_frame_base.
int searchSuper(Player &me, uint32_t target, int direction, AviIndexEntry *out, uint32_t *found) {
  const AviSuperIndex &s = me.video_super;
  uint32_t base = 0;
  for (uint32_t i = 0; s.entries && i < s.entries_in_use; ++i) {
    // Every entry starts at the frames of the entries before it, whatever a failed turn left.
    me.odml_frame_base = base;
    const uint32_t duration = le32(s.entries + 16 * i + 12);
    if (searchSuperEntry(me, i, target, direction, out, found) == 0) {
      BMEDIA_LOG("%s[Search_timestamp_from_supidx] Search ok idx %u \n", kTag, i);
      return 0;
    }
    base += duration;
    // Backward, the entries behind the one holding the target hold only later frames.
    if (direction == AVI_SEARCH_BACKWARD && target < frameTime(me, base)) break;
  }
  BMEDIA_LOG("%s[Search_timestamp_from_supidx] Search Failed \n", kTag);
  return -1;
}

// The block returned is the player's single output block, so the next one overwrites it.
// sync_pending is set before the search, so a later setspeed(1) recounts even when no key frame
// was found.
LocalMediaBlock *keyFrameBlock(Player &me, uint32_t ms, int direction, const char *name) {
  me.sync_pending = 1;
  if (direction == AVI_SEARCH_FORWARD) BMEDIA_LOG("%s[Getnext] tpos=%d \n", kTag, ms);
  else BMEDIA_LOG("%s[Getprev] tpos %u \n", kTag, ms);
  AviIndexEntry e{};
  uint32_t found = 0;
  if (Search_timestamp(&me, ms, direction, &e, &found) != 0) {
    BMEDIA_LOG("%s[%s] search error input=%u !\n", kTag, name, ms);
    return nullptr;
  }
  // The OpenDML search leaves its frame number in odml_frame_base, while the "idx1" search has set
  // video_frames itself. Get_datablock derives the block's time from video_frames, so the copy
  // must come first.
  if (me.odml) me.video_frames = me.odml_frame_base;
  BMEDIA_LOG("%s[%s] get idx %u \n", kTag, name, me.chunk_counter);
  me.end_flag = 0;
  return Get_datablock(&me, &e, me.video_frames);
}

}  // namespace

// The searches count empty video entries as frames, but here an empty entry adds only its
// duration. With 10 video entries before chunk_counter, 2 of them empty, at 40 ms each,
// video_frames becomes 8 and empty_video_ms 80.
void local_opendml_player_sync_for_trick(Player &me) {
  if (!me.odml) {
    BMEDIA_LOG("%s[Sync For TRICK] Sync to frm idx %d \n", kTag, me.chunk_counter);
    me.empty_audio_ms = me.empty_video_ms = 0;
    me.audio_bytes = 0;
    me.video_frames = me.audio_chunks = 0;
    uint32_t last_size = 0, audio_seen = 0;
    AviIndexEntry e{};
    for (uint32_t k = 0; k < me.chunk_counter && k < me.idx1_entries; ++k) {
      if (get_idxinfo_from_idx1(&me, k, &e) != 0) break;
      if (isVideoId(e.chunk_id)) {
        if (e.size == 0) me.empty_video_ms += chunkMs(me.video_header);
        else ++me.video_frames;
        continue;
      }
      // The first leading_chunks audio entries stay out of the count; their time is added below as
      // leading_audio_ms.
      if (audio_seen++ < me.leading_chunks) continue;
      if (e.size == 0) {
        me.empty_audio_ms += chunkMs(me.audio_header);
        continue;
      }
      // The returned time is dropped: the call is made for its effect on the player's audio state.
      Get_timestamp_audio(&me, me.audio_chunks, nullptr, e.size);
      ++me.audio_chunks;
      last_size = e.size;
    }
    const uint32_t video_ms = local_opendml_player_video_time(&me, me.video_frames);
    const uint32_t audio_ms =
        Get_timestamp_audio(&me, me.audio_chunks, nullptr, last_size) + me.leading_audio_ms + me.empty_audio_ms;
    me.audio_bytes -= std::min<uint64_t>(me.audio_bytes, last_size);
    if (isMpegAudio(audioCodec(me))) {
      me.audio_time_us = static_cast<uint64_t>(audio_ms) * 1000u;
      me.restart_time = 1;
    }
    BMEDIA_LOG("%s[Sync For TRICK] After sync in av_frame_no_resync a idx %u time %u v idx %u time %u\n", kTag,
               me.audio_chunks, audio_ms, me.video_frames, video_ms);
    return;
  }
  BMEDIA_LOG("%s[Sync For TRICK] Sync to video idx %d \n", kTag, me.video_frames);
  // For OpenDML no entries are walked: the audio count starts over at 0 and the time of the
  // current video frame becomes its base.
  me.audio_bytes = 0;
  me.audio_chunks = 0;
  me.audio_time_base = local_opendml_player_video_time(&me, me.video_frames);
}

}  // namespace localavi

using namespace localavi;

extern "C" {

// The index is seen through a window: with 65536 entries each, n = 70000 lies in window 1 at place
// 4464. The result is -1, with out untouched, when there is no index buffer (information mode), no
// "idx1" was met or n is past the end.
int get_idxinfo_from_idx1(void *handle, uint32_t n, AviIndexEntry *out) {
  Player &me = *playerOf(handle);
  if (!me.index_buffer || me.window_capacity == 0 || n >= me.idx1_entries) return -1;
  const uint32_t window = n / me.window_capacity;
  // A negative number means that the buffer holds no window, for instance after a standard index
  // chunk took its place. When one window holds the whole index, the numbers need no comparison.
  if (me.window_number < 0 || (me.window_capacity < me.idx1_entries && static_cast<uint32_t>(me.window_number) != window)) {
    // A network source never reads its window.
    if (networkMode(me)) return -1;
    BMEDIA_LOG("%s[get_idxinfo_from_idx1] we need read again\n", kTag);
    const uint32_t first = window * me.window_capacity;
    // The last window may be shorter: 100000 entries leave 34464 for window 1.
    const uint32_t count = std::min(me.window_capacity, me.idx1_entries - first);
    const int got = readAt(me, me.idx1_position + 8 + static_cast<uint64_t>(first) * 16, me.index_buffer, count * 16);
    // A short read will do if it brings one whole entry; window_end then covers only the entries
    // that arrived.
    if (got < 16) return -1;
    me.window_first = first;
    me.window_end = first + static_cast<uint32_t>(got) / 16;
    me.window_number = static_cast<int32_t>(window);
  }
  // This also refuses a network source, whose window number create sets to 0 while window_end
  // stays 0 because nothing was read.
  if (n < me.window_first || n >= me.window_end) return -1;
  const uint8_t *e = me.index_buffer + 16 * (n - me.window_first);
  out->chunk_id = be32(e);
  out->flags = le32(e + 4);
  out->position = BMediaU64{0, le32(e + 8)};
  out->size = le32(e + 12);
  return 0;
}

// Results pass through locals, so a failure leaves out and found_ms as they were, and either may
// be null. The player's counters can move even when the search fails.
int Search_timestamp(void *handle, uint32_t ms, int direction, AviIndexEntry *out, uint32_t *found_ms) {
  Player &me = *playerOf(handle);
  AviIndexEntry e{};
  uint32_t t = 0;
  int r;
  if (me.odml) {
    r = searchSuper(me, ms, direction, &e, &t);
    if (r != 0) BMEDIA_LOG("%s[Search_timestamp] super idx search failed \n", kTag);
  } else {
    r = searchIdx1(me, ms, direction, &e, &t);
  }
  if (r != 0) return -1;
  BMEDIA_LOG("%s[Search_timestamp] search ok tpos=%u\n", kTag, t);
  if (out) *out = e;
  if (found_ms) *found_ms = t;
  return 0;
}

LocalMediaBlock *Get_datablock(void *handle, const AviIndexEntry *entry, uint32_t n) {
  Player &me = *playerOf(handle);
  if (!me.block_buffer || !entry) return nullptr;
  LocalMediaBlock *b = outBlock(me);
  uint8_t *data = blockData(me);
  b->data = data;
  b->length = 0;
  const uint64_t at = u64(entry->position);
  if (readAt(me, at, me.chunk_buffer, 32) < 32) {
    BMEDIA_LOG("%s[Get_datablock] perhaps file end \n", kTag);
    return nullptr;
  }
  int i = 0;
  // The chunk may begin a little behind the indexed position. Offset 28 is the last whose two
  // letters, bytes 30 and 31, lie inside the 32 bytes read. One stray byte in front gives i = 1
  // and puts the data at 9 bytes behind the indexed position.
  for (; i <= 28; ++i) {
    const uint8_t *p = me.chunk_buffer + i + 2;
    if (std::memcmp(p, "wb", 2) == 0 || std::memcmp(p, "db", 2) == 0 || std::memcmp(p, "dc", 2) == 0) break;
  }
  if (i > 28) {
    BMEDIA_LOG("%s[Get_datablock] can not find datapacket \n", kTag);
    return nullptr;
  }
  if (i != 0) BMEDIA_LOG("%s[Get_datablock] Sync Offset %i \n", kTag, i);
  const bool video = std::memcmp(me.chunk_buffer + i + 2, "wb", 2) != 0;
  const uint64_t data_at = at + static_cast<uint64_t>(i) + 8;
  // kPrefixRoom stands in for the prefix, whose real length is known only once videoPrefix has
  // written it into the block.
  if (entry->size + kPrefixRoom >= blockCapacity(me)) return nullptr;
  const uint32_t prefix = video ? videoPrefix(me, data, entry->size) : 0;
  if (readAt(me, data_at, data + prefix, entry->size) != static_cast<int>(entry->size)) return nullptr;
  b->length = prefix + entry->size;
  b->kind = video ? 1 : 0;
  b->key_frame = 0;
  b->time = video ? local_opendml_player_video_time(&me, n) : Get_timestamp_audio(&me, n, data, b->length);
  me.read_position = data_at + entry->size;
  BMEDIA_LOG("%s[Get_datablock] block time %u \n", kTag, b->time);
  return b;
}

int local_opendml_player_seekto(void *handle, uint32_t ms) {
  Player &me = *playerOf(handle);
  me.sync_pending = 1;
  me.pcm_header_due = 1;
  const uint32_t total = me.info.duration;
  if (ms > total) return -1;
  uint32_t target = ms;
  // The subtraction cannot wrap, since a time past the end was refused above. In 60000 ms a seek
  // to 55000 becomes 45000; in a file of 12000 ms a seek to 5000 becomes 0.
  if (total - target < kCloseToEnd) {
    target = total < kEndMargin ? 0 : total - kEndMargin;
    BMEDIA_LOG("%s[Seekto] For AVI It's to close to end,Do some adjust for test\n", kTag);
  }
  // The counters are the searches' own; a failed search leaves them as they were.
  const uint32_t chunks = me.chunk_counter, frames = me.video_frames, audio = me.audio_chunks;
  const uint32_t frame_base = me.odml_frame_base;
  AviIndexEntry e{};
  uint32_t found = 0;
  // Backward is tried only when no key frame is found from the target on. An "idx1" forward search
  // that ran through has left the counters at the end, where the backward walk then starts.
  if (Search_timestamp(&me, target, AVI_SEARCH_FORWARD, &e, &found) != 0 &&
      Search_timestamp(&me, target, AVI_SEARCH_BACKWARD, &e, &found) != 0) {
    BMEDIA_LOG("%s[Seekto] search error tpos= %u\n", kTag, target);
    me.chunk_counter = chunks, me.video_frames = frames, me.audio_chunks = audio, me.odml_frame_base = frame_base;
    return -1;
  }
  me.read_position = u64(e.position);
  // Time 0 goes to the head of the movi list, not to the first key frame, so chunks in front of
  // that frame are read too. The next setspeed(1) recounts the frame and audio counters from
  // chunk_counter.
  if (target == 0 && !me.odml) {
    me.chunk_counter = 0;
    me.movi_current = 0;
    me.read_position = me.movi_count ? me.movi[0].start : me.start_position;
    BMEDIA_LOG("%s[Seekto] tpos==0 for normal avi\n", kTag);
  }
  if (me.odml) me.video_frames = me.odml_frame_base;
  me.end_flag = 0;
  me.movi_current = rangeOf(me, me.read_position);
  BMEDIA_LOG("%s[Seekto] input= %u get %u offset=%u\n", kTag, ms, found, static_cast<uint32_t>(me.read_position));
  return 0;
}

LocalMediaBlock *local_opendml_player_iframe_getnext(void *handle, uint32_t ms) {
  return keyFrameBlock(*playerOf(handle), ms, AVI_SEARCH_FORWARD, "Getnext");
}

LocalMediaBlock *local_opendml_player_iframe_getprev(void *handle, uint32_t ms) {
  return keyFrameBlock(*playerOf(handle), ms, AVI_SEARCH_BACKWARD, "Getprev");
}

// The counters are rebuilt only on the return to speed 1 after a seek or key-frame step; a second
// call with speed 1 leaves them alone. The result is -1 in every case, so it tells the caller
// nothing.
int local_opendml_player_setspeed(void *handle, int speed) {
  Player &me = *playerOf(handle);
  if (me.sync_pending && speed == 1) {
    local_opendml_player_sync_for_trick(me);
    me.movi_current = rangeOf(me, me.read_position);
    me.sync_pending = 0;
    // With both counts at 0 the player stands at the very start and resync stays off. The carried
    // bytes belong to the place that was left, so they are dropped.
    me.resync = me.video_frames == 0 && me.audio_chunks == 0 ? 0 : 1;
    me.carry_length = 0;
    me.pcm_header_due = 1;
  }
  me.sync_pending = 0;
  me.speed = speed;
  BMEDIA_LOG("%s[Setspeed] speed = %d \n", kTag, speed);
  return -1;
}

// Only logs: the position stays where it is and the result is -1 for every time.
int local_opendml_player_net_seekto(void *handle, uint32_t ms, int) {
  const Player &me = *playerOf(handle);
  if (ms > me.info.duration)
    BMEDIA_LOG("%s[Seekto] seekto tpos overflow input %d,the totaltime=%d\n", kTag, static_cast<int>(ms),
               static_cast<int>(me.info.duration));
  else if (me.info.duration - ms < kCloseToEnd)
    BMEDIA_LOG("%s[Seekto] For AVI It's to close to end,Do some adjust for test\n", kTag);
  return -1;
}

int local_opendml_player_seek_iframe_pos(void *) { return 0; }

}  // extern "C"
