// The MP4 player's instance record, shared by the box walk and the sample-table code.
#pragma once

#include "bmedia_es.h"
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

struct ChunkCursor {
  uint32_t entry = 0;
  uint32_t first_sample = 0;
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

inline uint32_t be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint64_t be64(const uint8_t *p) { return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4); }

void freeNetCopies(Player &me);

}  // namespace mpeg4
