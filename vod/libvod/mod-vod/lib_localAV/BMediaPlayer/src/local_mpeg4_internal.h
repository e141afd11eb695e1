// The MP4 player's instance record, shared by the box walk and the sample-table code.
#pragma once

#include "bmedia_es.h"
#include "vod_shared_helpers.h"
#include "local_avplayer_types.h"
#include "local_mpeg4_player.h"

#include <cstdint>

namespace mpeg4 {

inline constexpr const char *kTag = "[VOD][AVPLAYER][MPEG4]";

// Where one track's sample tables lie: box positions are those of the header, sizes include it.
struct TrackTables {
  uint64_t stts_pos = 0;
  uint32_t stts_size = 0;
  uint32_t stts_entries = 0;
  uint64_t stsc_pos = 0;
  uint32_t stsc_size = 0;
  uint32_t stsc_entries = 0;
  uint64_t stsz_pos = 0;
  uint32_t stsz_size = 0;
  uint32_t sample_count = 0;
  uint32_t uniform_size = 0;
  uint64_t stco_pos = 0;
  uint32_t stco_size = 0;
  uint32_t stco_entries = 0;
  int co64 = 0;  // this track's chunk offsets are 64-bit
};

// Where the last chunk lookup ended: the stsc entry and the first sample it covers.
struct ChunkCursor {
  uint32_t entry = 0;
  uint32_t first_sample = 0;
};

// Where the last time lookup ended: the stts entry and the samples and ticks before it.
struct SttsCursor {
  uint32_t entry = 0;
  uint64_t samples = 0;
  uint64_t ticks = 0;
};

// Whole copies of a track's tables (network sources only), from McMem_calloc.
struct NetCopy {
  uint8_t *data = nullptr;
  uint32_t size = 0;
};

enum Track { kAudio = 0, kVideo = 1 };

struct Player {
  int file = 0;
  int speed = 0;
  uint32_t key_frames = 0;
  uint32_t sample_index[2] = {0, 0};
  TrackTables tables[2];
  int sound_handler = 0;
  int64_t video_timescale = 0;
  uint32_t first_video_delta = 0;
  int64_t audio_timescale = 0;
  int co64 = 0;
  int source_kind = 0;
  int platform = 0;
  int separated = 0;
  int end = 0;
  int seeking = 0;
  int resync = 0;
  ChunkCursor cursor[2];
  SttsCursor stts_cursor[2];
  uint32_t last_video_time = 0;
  int after_seek = 0;
  uint32_t next_read_size = 0;
  uint64_t filesize = 0;
  uint32_t total_time = 0;
  uint64_t start_position = 0;
  int info_mode = 0;
  alignas(8) uint8_t extra_block[256];
  BMediaCodecData codec_header{};
  // The audio track's AudioSpecificConfig (its DecoderSpecificInfo), for an AAC decoder fed
  // by codec code.
  uint8_t audio_config[64];
  uint32_t audio_config_len = 0;
  LocalMediaInfo info{};
  // Regions of the work area.
  uint8_t *data_buf = nullptr;
  uint32_t data_size = 0;
  uint8_t *stsc_buf[2] = {nullptr, nullptr};
  uint8_t *stss_buf = nullptr;
  uint8_t *co_buf = nullptr;
  uint32_t co_bufsize = 0;
  LocalAvBlock *block = nullptr;
  uint32_t block_size = 0;
  NetCopy stco_copy[2], stts_copy[2], stsz_copy[2];

  bool network() const { return source_kind > 262; }
  bool hasSamples(Track t) const { return tables[t].sample_count > 0; }
};

using vodutil::be32;
inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint64_t be64(const uint8_t *p) { return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4); }

inline BMediaU64 toU64(uint64_t v) { return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
inline uint64_t fromU64(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }

void freeNetCopies(Player &me);
bool seekTo(int file, uint64_t position);
// count bytes at position of the file; false on a short read.
bool readAt(int file, uint64_t position, uint8_t *out, uint32_t count);
bool chunkOffset(Player &me, Track t, uint32_t index, uint64_t &out);

// Sample-table lookups (local_mpeg4_tables.cpp). Every one takes a sample number below the
// track's sample count and fails (false, -1) on a number at or beyond it, on a short read of
// a table and on an inconsistent table.

// Decoding time of sample n in the track's timescale, accumulated in 64 bits.
bool local_mpeg4_player_get_sample_time(Player &me, Track t, uint32_t n, uint64_t &ticks);
// The same in ms; -1 on failure.
int64_t sampleMs(Player &me, Track t, uint32_t n);
// File offset and size of sample n.
bool local_mpeg4_player_get_sample_info(Player &me, Track t, uint32_t n, uint64_t &offset, uint32_t &size);
// The chunk (0-based) holding sample n and the number of its first sample.
bool local_mpeg4_player_find_chunk(Player &me, Track t, uint32_t n, uint32_t &chunk, uint32_t &first);
// Byte distance of sample n from the start of its chunk (whose first sample is first), and
// its size.
bool local_mpeg4_player_get_offset_in_chunk(Player &me, Track t, uint32_t n, uint32_t first, uint64_t &offset,
                                            uint32_t &size);
// The sample a seek to ms starts at: with video the 1-based number of a sync sample, without
// video the 0-based sample whose end reaches ms (0 when none does); -1 on failure.
int64_t local_mpeg4_player_seek_index_by_time(Player &me, Track t, uint32_t ms);
// The 1-based number of the first sync sample at or after the 0-based sample n (forward) or
// of the last one at or before it; -1 when there is none.
int64_t local_mpeg4_player_search_iframe_idx(Player &me, uint32_t n, bool forward);
// 0 when the 1-based sample k is a sync sample, else -1.
int local_mpeg4_player_is_keyframe(Player &me, uint32_t k);
// The audio index becomes the first audio sample not earlier than the current video sample.
void local_mpeg4_player_av_sync(Player &me);
void local_mpeg4_player_reset_chunk_cursor(Player &me);

}  // namespace mpeg4
