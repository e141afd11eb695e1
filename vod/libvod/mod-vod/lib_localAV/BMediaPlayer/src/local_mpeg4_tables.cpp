// The MP4 player's sample-table lookups: decoding times from stts (read in windows from a
// local file, from the copy in network mode), chunks from the stsc kept in memory with a
// cursor that makes consecutive lookups cost one or two entries, sizes from runs of stsz and
// offsets from single stco/co64 entries; the sync samples of stss and the seek by time.
#include "bmedia_log.h"
#include "local_mpeg4_internal.h"
#include "sdk_print.h"

#include <algorithm>

namespace mpeg4 {

namespace {

// A local stts is read at most this many bytes at a time, so that a lookup near the cursor
// reads little.
constexpr uint32_t kSttsWindow = 8192;

const char *trackName(Track t) { return t == kAudio ? "Audio" : "Video"; }

uint32_t timescaleOf(const Player &me, Track t) {
  return static_cast<uint32_t>(t == kAudio ? me.audio_timescale : me.video_timescale);
}

// Whole seconds and the remainder are converted apart, so ticks * 1000 is never formed and a large
// tick count does not overflow. With a timescale of 600, 1,500 ticks give 2 * 1000 + 300 * 1000 /
// 600 = 2,500 ms.
uint64_t ticksToMs(uint64_t ticks, uint32_t timescale) {
  if (timescale == 0) return 0;
  return ticks / timescale * 1000 + ticks % timescale * 1000 / timescale;
}

// Visits the stts entries (sample count, delta) of a track from entry `from` on until visit
// returns true. false when a window reads short.
template <typename Visit>
bool walkStts(Player &me, Track t, uint32_t from, Visit &&visit) {
  const TrackTables &tab = me.tables[t];
  if (const uint8_t *copy = me.stts_copy[t].data) {
    for (uint32_t e = from; e < tab.stts_entries; ++e)
      if (visit(be32(copy + 16 + 8ull * e), be32(copy + 16 + 8ull * e + 4))) return true;
    return true;
  }
  // The larger of the two free buffers holds the window; nothing else uses them meanwhile.
  uint8_t *buf = me.co_bufsize > me.data_size ? me.co_buf : me.data_buf;
  const uint32_t bufsize = std::max(me.co_bufsize, me.data_size);
  // A window holds whole 8-byte entries, at most 8192 / 8 = 1,024 of them, so no entry is split
  // between two reads.
  const uint32_t window = std::min(bufsize, kSttsWindow) / 8;
  for (uint32_t e = from; e < tab.stts_entries;) {
    const uint32_t n = std::min(tab.stts_entries - e, window);
    if (!readAt(me.file, tab.stts_pos + 16 + 8ull * e, buf, n * 8)) {
      BMEDIA_LOG("%s stts window at entry %u reads short\n", kTag, e);
      return false;
    }
    for (uint32_t k = 0; k < n; ++k)
      if (visit(be32(buf + 8 * k), be32(buf + 8 * k + 4))) return true;
    e += n;
  }
  // Running out of entries is also true: a caller that must know whether its visitor stopped the
  // walk keeps its own flag.
  return true;
}

}  // namespace

// The cursor holds an entry's number with the samples and ticks that precede it. With entries (10,
// 100) and (5, 200), sample 12 skips the first entry (10 samples, 1,000 ticks) and gets 1000 + 2 *
// 200 = 1,400 ticks from the second.
bool local_mpeg4_player_get_sample_time(Player &me, Track t, uint32_t n, uint64_t &ticks) {
  if (n >= me.tables[t].sample_count) return false;
  SttsCursor &cursor = me.stts_cursor[t];
  // The sums can only grow along the walk, so a sample before the cursor's entry starts again from
  // entry 0.
  if (n < cursor.samples) cursor = SttsCursor{};
  SttsCursor at = cursor;
  bool found = false;
  const bool read = walkStts(me, t, at.entry, [&](uint32_t count, uint32_t delta) {
    if (at.samples + count > n) {
      ticks = at.ticks + (n - at.samples) * static_cast<uint64_t>(delta);
      return found = true;
    }
    at.samples += count;
    at.ticks += static_cast<uint64_t>(count) * delta;
    ++at.entry;
    return false;
  });
  // An stts that covers fewer samples than sample_count ends the walk without a hit. The stored
  // cursor is replaced only after a hit, so a failed walk never leaves half-added sums in it.
  if (!read || !found) return false;
  cursor = at;
  return true;
}

int64_t sampleMs(Player &me, Track t, uint32_t n) {
  uint64_t ticks = 0;
  if (!local_mpeg4_player_get_sample_time(me, t, n, ticks)) return -1;
  return static_cast<int64_t>(ticksToMs(ticks, timescaleOf(me, t)));
}

// n and chunk are counted from 0, while stsc counts chunks from 1. With entries (chunk 1, 3
// samples) and (chunk 3, 2 samples), sample 7 passes the first run of 2 * 3 = 6 samples; then c =
// (7 - 6) / 2 + 2 = 2, and first = 6 is the sample that opens this chunk.
bool local_mpeg4_player_find_chunk(Player &me, Track t, uint32_t n, uint32_t &chunk, uint32_t &first) {
  const TrackTables &tab = me.tables[t];
  const uint8_t *stsc = me.stsc_buf[t];
  if (!stsc || tab.stsc_entries == 0) return false;
  ChunkCursor &cursor = me.cursor[t];
  // The walk only moves forward; a sample before the cursor starts it again.
  if (n < cursor.first_sample || cursor.entry >= tab.stsc_entries) cursor = ChunkCursor{};
  uint64_t f = cursor.first_sample;
  for (uint32_t i = cursor.entry; i < tab.stsc_entries; ++i) {
    const uint8_t *e = stsc + 16 + 12ull * i;
    const uint32_t firstChunk = be32(e), perChunk = be32(e + 4);
    if (firstChunk == 0 || perChunk == 0) {
      BMEDIA_LOG("%s stsc entry %u of the %s track is inconsistent\n", kTag, i, trackName(t));
      return false;
    }
    const uint64_t fc0 = firstChunk - 1;
    // The last entry has no successor to end its run, so it takes every remaining sample; the
    // check against stco_entries below bounds it instead.
    bool here = i + 1 == tab.stsc_entries;
    if (!here) {
      const uint32_t nextChunk = be32(e + 12);
      if (nextChunk <= firstChunk) {
        BMEDIA_LOG("%s stsc entry %u of the %s track is inconsistent\n", kTag, i + 1, trackName(t));
        return false;
      }
      const uint64_t run = static_cast<uint64_t>(nextChunk - firstChunk) * perChunk;
      here = n < f + run;
      if (!here) {
        f += run;
        continue;
      }
    }
    const uint64_t c = (n - f) / perChunk + fc0;
    if (c >= tab.stco_entries) {
      BMEDIA_LOG("%s chunk %llu of the %s track is past its %u chunks\n", kTag, static_cast<unsigned long long>(c),
                 trackName(t), tab.stco_entries);
      return false;
    }
    chunk = static_cast<uint32_t>(c);
    first = static_cast<uint32_t>((c - fc0) * perChunk + f);
    // The cursor keeps the first sample of the entry's run, not of the chunk, because the next
    // walk resumes its sum there. That sample is never above n, so the cast to 32 bits loses
    // nothing.
    cursor.entry = i;
    cursor.first_sample = static_cast<uint32_t>(f);
    return true;
  }
  return false;
}

// first must be the opening sample of n's chunk, as find_chunk returns it; the offset is the sum
// of the sizes from first up to, but not including, n.
bool local_mpeg4_player_get_offset_in_chunk(Player &me, Track t, uint32_t n, uint32_t first, uint64_t &offset,
                                            uint32_t &size) {
  const TrackTables &tab = me.tables[t];
  if (first > n || n >= tab.sample_count) {
    BMEDIA_LOG("%s firstsample bigger than Sample Idor sample offset null \n", kTag);
    return false;
  }
  if (tab.uniform_size) {
    offset = static_cast<uint64_t>(n - first) * tab.uniform_size;
    size = tab.uniform_size;
    return true;
  }
  // Sizes of samples first..n, read in runs that fit the data buffer.
  offset = 0;
  const uint32_t perRun = me.data_size / 4;
  for (uint32_t s = first; s <= n;) {
    const uint32_t count = std::min(n + 1 - s, perRun);
    const uint8_t *sizes = nullptr;
    if (const NetCopy &copy = me.stsz_copy[t]; copy.data) {
      // The sizes start 20 bytes into the box, so a run has to end within the copy at 20 + 4 * (s
      // + count).
      if (20 + 4ull * (s + count) > copy.size) return false;
      sizes = copy.data + 20 + 4ull * s;
    } else {
      if (!readAt(me.file, tab.stsz_pos + 20 + 4ull * s, me.data_buf, count * 4)) return false;
      sizes = me.data_buf;
    }
    for (uint32_t k = 0; k < count; ++k) {
      if (s + k == n) size = be32(sizes + 4 * k);
      else offset += be32(sizes + 4 * k);
    }
    s += count;
  }
  return true;
}

bool local_mpeg4_player_get_sample_info(Player &me, Track t, uint32_t n, uint64_t &offset, uint32_t &size) {
  const TrackTables &tab = me.tables[t];
  if (n >= tab.sample_count) {
    BMEDIA_LOG("%s Get Chunk Info Failed \n", kTag);
    return false;
  }
  uint64_t chunkAt = 0;
  // With as many chunks as samples, each chunk holds one sample: sample n starts at chunk offset
  // n, and neither stsc nor a sum of sizes is needed.
  if (tab.stco_entries == tab.sample_count) {
    if (!chunkOffset(me, t, n, chunkAt)) return false;
    offset = chunkAt;
    if (tab.uniform_size) {
      size = tab.uniform_size;
    } else {
      uint8_t buf[4];
      if (const NetCopy &copy = me.stsz_copy[t]; copy.data) {
        if (24 + 4ull * n > copy.size) return false;
        size = be32(copy.data + 20 + 4ull * n);
      } else if (readAt(me.file, tab.stsz_pos + 20 + 4ull * n, buf, 4)) {
        size = be32(buf);
      } else {
        BMEDIA_LOG("%s Sample Id = %d Bigger Than entrycount stsz =%d chunk=%s\n", kTag, static_cast<int>(n),
                   static_cast<int>(tab.sample_count), trackName(t));
        return false;
      }
    }
  } else {
    uint32_t chunk = 0, first = 0;
    uint64_t inChunk = 0;
    // The order matters: find_chunk supplies the first sample for the size sum and the chunk
    // number for chunkOffset.
    if (!local_mpeg4_player_find_chunk(me, t, n, chunk, first) ||
        !local_mpeg4_player_get_offset_in_chunk(me, t, n, first, inChunk, size) || !chunkOffset(me, t, chunk, chunkAt)) {
      BMEDIA_LOG("%s Get Chunk Info Failed \n", kTag);
      return false;
    }
    offset = chunkAt + inChunk;
  }
  // A sample that does not lie inside the file cannot be read.
  if (me.filesize > 0 && (offset > me.filesize || size > me.filesize - offset)) {
    BMEDIA_LOG("%s %s sample %u lies past the end of the file\n", kTag, trackName(t), n);
    return false;
  }
  return true;
}

// n counts from 0, but the result is the stss number, which counts from 1. With key samples 1, 31
// and 61, n = 40 gives 61 forward and 31 backward; n = 30 is itself a key sample and gives 31 both
// ways. No key sample on the wanted side gives -1.
int64_t local_mpeg4_player_search_iframe_idx(Player &me, uint32_t n, bool forward) {
  BMEDIA_LOG("%s Flags %u normal idx value %u ,try to get right i frame idx\n", kTag, forward ? 1u : 0u, n);
  if (!me.stss_buf || me.key_frames == 0) return -1;
  auto entry = [&](int64_t i) { return be32(me.stss_buf + 16 + 4 * i); };
  // lo and hi stand just outside the table and close in on the neighbours of n. An exact match
  // moves both to the same entry, which ends the loop.
  int64_t lo = -1, hi = me.key_frames;
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    const int64_t s = static_cast<int64_t>(entry(mid)) - 1;
    if (s >= n) hi = mid;
    if (s <= n) lo = mid;
  }
  const int64_t chosen = forward ? hi : lo;
  BMEDIA_LOG("%s index search get iframe idx no %d \n", kTag, static_cast<int>(chosen));
  if (chosen < 0 || chosen >= me.key_frames) return -1;
  const uint32_t real = entry(chosen);
  BMEDIA_LOG("%s index search get iframe idx real no %d \n", kTag, static_cast<int>(real));
  return real == 0 ? -1 : real;
}

// k counts from 1 as in stss, and 0 means yes, -1 no. Sample k is a key frame when the first key
// sample at or after it is k itself.
int local_mpeg4_player_is_keyframe(Player &me, uint32_t k) {
  return k > 0 && local_mpeg4_player_search_iframe_idx(me, k - 1, true) == k ? 0 : -1;
}

// The result is a 1-based stss number when the file has video, and a 0-based sample index when it
// has only audio.
int64_t local_mpeg4_player_seek_index_by_time(Player &me, Track t, uint32_t ms) {
  const TrackTables &tab = me.tables[t];
  const uint32_t timescale = timescaleOf(me, t);
  // A sample's end time in ms, floor(ticks * 1000 / timescale), reaches ms exactly when its
  // end in ticks reaches ceil(ms * timescale / 1000).
  const uint64_t threshold = (static_cast<uint64_t>(ms) * timescale + 999) / 1000;
  uint64_t samples = 0, ticks = 0;
  int64_t found = -1;
  if (!walkStts(me, t, 0, [&](uint32_t count, uint32_t delta) {
        // The count is cut to the samples the track still has, so an stts that claims more cannot
        // yield an index past sample_count.
        const uint64_t c = std::min<uint64_t>(count, tab.sample_count - std::min<uint64_t>(samples, tab.sample_count));
        if (c == 0) return true;
        const uint64_t end = ticks + c * delta;
        if (end >= threshold) {
          uint64_t k = 0;
          // Picks the first sample whose end reaches the threshold. At timescale 600, 1,001 ms
          // gives threshold 601; with a delta of 20 from tick 0, k = (601 + 19) / 20 - 1 = 30,
          // which ends at tick 620. A delta of 0 cannot get here, since end would then equal ticks
          // and stay below the threshold.
          if (ticks + delta < threshold) k = (threshold - ticks + delta - 1) / delta - 1;
          found = static_cast<int64_t>(samples + k);
          return true;
        }
        samples += c;
        ticks = end;
        return false;
      }))
    return -1;
  const bool video = me.hasSamples(kVideo);
  int64_t result = 0;
  if (found >= 0) {
    if (!video) {
      BMEDIA_LOG("%s  m4a doesnot search around\n", kTag);
      result = found;
    } else {
      const bool forward = me.speed > 1 || me.seeking;
      result = local_mpeg4_player_search_iframe_idx(me, static_cast<uint32_t>(found), forward);
      // A seek behind the last key frame finds none forward and falls back to the one before; fast
      // play without a seek gets -1 instead.
      if (result == -1 && me.seeking) {
        BMEDIA_LOG("%s seek next failed try seek prev\n", kTag);
        result = local_mpeg4_player_search_iframe_idx(me, static_cast<uint32_t>(found), false);
      }
      BMEDIA_LOG("%s get_idx %u\n", kTag, static_cast<unsigned>(result));
      if (result == -1) return -1;
    }
  }
  BMEDIA_LOG("%s seek index by time  get idx %d \n", kTag, static_cast<int>(result));
  // With video, 0 means that no sample reached the requested time, as stss numbers start at 1. For
  // audio alone, 0 is a valid index and also the answer to a time past the end.
  if (result == 0) {
    if (video) {
      BMEDIA_LOG("%s It should not be zero \n", kTag);
      return -1;
    }
    BMEDIA_LOG("%s  m4a search at start\n", kTag);
  }
  return result;
}

// Binary search for the first audio sample that starts at or after the current video sample. If
// the video time cannot be read, the audio index stays as it was.
void local_mpeg4_player_av_sync(Player &me) {
  const int64_t v = sampleMs(me, kVideo, me.sample_index[kVideo]);
  if (v < 0) return;
  int64_t lo = -1, hi = me.tables[kAudio].sample_count;
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    const int64_t a = sampleMs(me, kAudio, static_cast<uint32_t>(mid));
    // A sample without a readable time counts as too late, so the search goes on among the earlier
    // ones.
    if (a < 0 || a >= v) hi = mid;
    if (a >= 0 && a <= v) lo = mid;
  }
  // When all audio starts before the video time, hi is still sample_count, an index past the last
  // sample.
  me.sample_index[kAudio] = static_cast<uint32_t>(hi);
  BMEDIA_LOG("%s Sync Finished Aud Find Idx %u \n", kTag, me.sample_index[kAudio]);
  BMEDIA_LOG("%s AV Sync successful\n", kTag);
}

void local_mpeg4_player_reset_chunk_cursor(Player &me) {
  me.cursor[kAudio] = me.cursor[kVideo] = ChunkCursor{};
}

}  // namespace mpeg4
