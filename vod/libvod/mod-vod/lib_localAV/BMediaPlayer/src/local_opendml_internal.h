// The AVI player's instance, laid out at the start of the memory the local player lends create,
// and the regions behind it: the chunk buffer, the two super-index buffers, the index buffer
// ("idx1" window or one standard index chunk) and the output block. Shared by create, the
// chunk walk and the searches; nothing is allocated.
#pragma once

#include "local_opendml_player.h"
#include "vod_shared_helpers.h"
#include "local_audio_frames.h"

#include <cstdint>

namespace localavi {

inline constexpr const char *kTag = "[VOD][AVPLAYER][OPENDML]";

inline constexpr uint32_t kChunkBufferSize = 0x10000;
inline constexpr uint32_t kSuperIndexBufferSize = 0x4000;
inline constexpr uint32_t kIndexBufferSize = 0x100000;
inline constexpr uint32_t kIdx1WindowEntries = 65536;
inline constexpr uint32_t kMaxSuperEntries = 1000;
inline constexpr uint32_t kCarrySize = 5120;
inline constexpr uint32_t kMaxMovi = 32;
// Room kept in the block for the largest prefix and a carried frame.
inline constexpr uint32_t kPrefixRoom = 64 + kCarrySize;
// The smallest output block create accepts: its record area and one chunk buffer of data.
inline constexpr uint32_t kMinBlock = LOCAL_MEDIA_BLOCK_DATA_OFFSET + kChunkBufferSize + kPrefixRoom;
inline constexpr int kNetworkKind = 262;

enum Platform { kBroadcom = 256, kSt = 512, kTrident = 768, kHisilicon = 1792 };
enum AudioCodec { kMpeg1 = 1, kMpeg2 = 2, kMp3 = 3, kAac = 4, kAacPlus = 5, kAc3 = 6, kAc3Plus = 7, kDts = 8,
                  kPcm = 10, kWma = 15, kWmaPro = 16 };
enum VideoCodec { kH264 = 3, kMpeg4 = 6, kDivx3 = 7, kVc1 = 8, kWmv3 = 9, kMjpg = 19, kUndefined = 21 };

constexpr uint32_t fourcc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}
inline uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }
inline uint64_t le64(const uint8_t *p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
// A chunk code as the atom reader returns it (big-endian) from four bytes of a chunk body.
using vodutil::be32;

struct AviStreamHeader {
  uint32_t fcc_type, fcc_handler;
  uint32_t flags, priority, language;
  uint32_t initial_frames, scale, rate, start, length, suggested_buffer_size, quality, sample_size;
  uint16_t frame[4];
};

struct AviSuperIndex {
  uint32_t chunk_id;
  uint16_t longs_per_entry;
  uint32_t entries_in_use;
  uint8_t *entries;  // 16 bytes each: qwOffset, dwSize, dwDuration
};

struct AviMoviRange {
  uint64_t start;  // the "movi" list-type code
  uint64_t end;    // the end of the list's data
};

struct Player {
  int32_t file;
  uint64_t read_position;
  uint64_t start_position;
  int32_t speed;
  int32_t index_flag;
  uint32_t chunk_counter;
  uint32_t video_frames;
  uint32_t audio_chunks;
  uint32_t audio_time_base;
  // The "idx1" window.
  int32_t window_number;
  uint32_t window_capacity, window_first, window_end, idx1_entries, idx1_audio, idx1_video;
  uint64_t idx1_position;
  int32_t resync;
  uint16_t first_audio_header;
  int32_t divx3_header_sent;
  int32_t pcm_header_due;
  int32_t sync_pending;
  int32_t platform;
  int32_t source_kind;
  int32_t first_wma_block;
  uint32_t format_tag, avg_bytes_per_sec, block_align;
  uint32_t odml_frame_base;
  uint32_t no_sync_run;
  int32_t end_flag;
  uint32_t leading_audio_ms, last_audio_size;
  int32_t restart_time;
  uint32_t leading_chunks, leading_bytes;
  uint32_t silence_left;  // zero bytes of the leading silence still to deliver
  uint64_t first_good_audio;
  uint32_t empty_audio_ms, empty_video_ms;
  uint32_t carry_length;
  uint8_t carry[kCarrySize];
  int32_t odml;
  uint32_t odml_total_frames;
  AviSuperIndex video_super, audio_super;
  // MPEG audio (and AC-3) state.
  int32_t id3v1;
  int32_t vbr;  // -1 unknown, 0 constant, 1 variable
  uint32_t frame_length, sample_rate;
  uint32_t drop_bytes;
  int32_t first_drop;
  uint32_t samples_per_frame, bit_rate;
  uint64_t audio_bytes;
  uint64_t audio_time_us;
  uint32_t movi_count, movi_current;
  AviMoviRange movi[kMaxMovi];
  AviStreamHeader audio_header, video_header;
  int32_t have_video;
  uint64_t file_length;
  LocalMediaInfo info;
  uint8_t *chunk_buffer;
  uint8_t *index_buffer;
  uint32_t index_buffer_size;
  uint8_t *block_buffer;
  uint32_t block_buffer_size;
};

inline Player *playerOf(void *handle) { return static_cast<Player *>(handle); }
inline bool networkMode(const Player &me) { return me.source_kind > kNetworkKind; }
inline BMediaU64 words(uint64_t v) { return localaudio::toWords(v); }
inline uint64_t u64(BMediaU64 v) { return localaudio::fromWords(v); }
inline LocalMediaBlock *outBlock(Player &me) { return reinterpret_cast<LocalMediaBlock *>(me.block_buffer); }
inline uint8_t *blockData(Player &me) { return me.block_buffer + LOCAL_MEDIA_BLOCK_DATA_OFFSET; }
inline uint32_t blockCapacity(const Player &me) { return me.block_buffer_size - LOCAL_MEDIA_BLOCK_DATA_OFFSET; }
inline bool isMpegAudio(int codec) { return codec == kMp3 || codec == kMpeg1 || codec == kMpeg2; }
inline int audioCodec(const Player &me) { return me.info.audio[0].codec; }
// Duration of one chunk of a stream (ms), 0 for a stream without rate.
inline uint32_t chunkMs(const AviStreamHeader &h) {
  return h.rate ? static_cast<uint32_t>(static_cast<uint64_t>(h.scale) * 1000u / h.rate) : 0;
}
inline bool isVideoId(uint32_t id) {  // "##dc" / "##db" (ids as read big-endian)
  const uint32_t tail = id & 0xFFFF;
  return tail == 0x6463 || tail == 0x6462;
}
inline bool isAudioId(uint32_t id) { return (id & 0xFFFF) == 0x7762; }

// The file at a position; reads of up to count bytes there (the count read).
void seekTo(Player &me, uint64_t position);
int readAt(Player &me, uint64_t position, uint8_t *out, uint32_t count);
// The movi range that holds a position (the movi count when none).
uint32_t rangeOf(const Player &me, uint64_t position);
// The frame header at data (4 bytes readable): frame length, samples per frame, rate and bit
// rate recorded; false when it does not parse.
bool parseMpaHeader(Player &me, const uint8_t *data);
// The first-chunk examination of MPEG audio: the junk before the first frame header, the
// stream's first header and whether it is variable-rate.
void examineMpaStart(Player &me, const uint8_t *data, uint32_t length);
// The DivX 3 video prefix for a chunk of size bytes into out: its length.
uint32_t videoPrefix(Player &me, uint8_t *out, uint32_t size);
// The counters brought to the read position after a seek or trick step.
void local_opendml_player_sync_for_trick(Player &me);

}  // namespace localavi
