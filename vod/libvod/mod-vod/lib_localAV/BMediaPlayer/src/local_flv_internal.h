// The FLV player's instance, laid out at the start of the memory the local player lends create,
// and the regions behind it: the tag window, the key-frame index (the read buffer of the
// searches on files without one) and the output block. Shared by create, the tag reader and
// the seeks; nothing is allocated.
#pragma once

#include "local_flv_player.h"
#include "vod_shared_helpers.h"
#include "local_audio_frames.h"

#include <cstdint>

namespace localflv {

inline constexpr const char *kTag = "[VOD][AVPLAYER][FLV]";

inline constexpr uint32_t kWindowSize = 0x10000;
inline constexpr uint32_t kIndexSize = 0x100000;
inline constexpr uint32_t kMaxEntries = kIndexSize / 12;  // 87,381
inline constexpr uint32_t kExtraBlockSize = 256;
// The data area behind the block record (44 bytes in on 32-bit builds).
inline constexpr uint32_t kExtraDataOffset = (sizeof(LocalMediaBlock) + 7) & ~7u;
inline constexpr uint32_t kCodecHeaderMax = 255;
// The smallest output block create accepts: its record area and one window of frame data.
inline constexpr uint32_t kMinBlock = LOCAL_MEDIA_BLOCK_DATA_OFFSET + kWindowSize;
inline constexpr uint32_t kNoPendingNeed = 4096;
inline constexpr int kNetworkKind = 262;  // source kinds above this are network sources

enum Platform { kBroadcom = 256, kSt = 512, kTrident = 768 };
enum TagType : uint8_t { kAudioTag = 8, kVideoTag = 9, kScriptTag = 18 };
enum ReaderState { kNormal = 1, kPartial = 2 };

// One entry of the key-frame index: the tag's file position and its time.
struct KeyframeEntry {
  BMediaU64 position;
  uint32_t time;  // ms
};
static_assert(sizeof(KeyframeEntry) == 12, "index entry");

struct Player {
  int32_t file;
  BMediaU64 position;  // the previous-tag-size field before the next tag to parse
  int32_t platform;
  int32_t speed;
  int32_t index_present;
  int32_t skip_check;
  int32_t index_current;
  int32_t first_timestamp;
  uint32_t index_stored, index_count;
  int32_t expected_tag_length;
  int32_t source_kind;
  int32_t header_pending;
  int32_t have_read, temp_readsize;
  int32_t state;
  int32_t missing, in_block;
  uint32_t bytes_per_second;
  uint32_t last_video_time;
  alignas(8) uint8_t extra[kExtraBlockSize];  // a LocalMediaBlock with its data 44 bytes in
  uint8_t last_frame_type;
  int32_t trick_entry;
  int32_t first_video;
  uint32_t frame_rate_milli;
  BMediaU64 first_tag_offset;
  BMediaU64 search_position;
  BMediaU64 saved_position;
  uint8_t codec_header[512];
  uint8_t codec_header_length;
  // The pending partial tag: its type, codec byte and data size, and the block time so far.
  uint8_t pending_type, pending_codec;
  uint32_t pending_size;
  uint32_t pending_time;
  LocalMediaInfo info;
  uint8_t *window;
  uint32_t window_size;
  KeyframeEntry *index;
  uint8_t *index_buffer;
  uint32_t index_buffer_size;
  uint8_t *block_buffer;
  uint32_t block_buffer_size;
  int32_t end_flag;
  uint64_t file_length;
  // The searches' counters in the index buffer (kept apart from the window's).
  uint32_t search_have, search_size;
  int32_t test_mode;  // "local_test_flv" = "yes" when the reader last compared a field
};

inline Player *playerOf(void *handle) { return static_cast<Player *>(handle); }
inline bool networkMode(const Player &me) { return me.source_kind > kNetworkKind; }
inline uint32_t be24(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]; }
using vodutil::be32;
// A tag's timestamp: 24 bits and the extension byte as bits 31-24.
inline uint32_t tagTime(const uint8_t *tag) { return be24(tag + 4) | static_cast<uint32_t>(tag[7]) << 24; }
inline uint64_t u64(BMediaU64 v) { return localaudio::fromWords(v); }
inline BMediaU64 words(uint64_t v) { return localaudio::toWords(v); }

inline LocalMediaBlock *outBlock(Player &me) { return reinterpret_cast<LocalMediaBlock *>(me.block_buffer); }
inline uint8_t *blockData(Player &me) { return me.block_buffer + LOCAL_MEDIA_BLOCK_DATA_OFFSET; }
inline uint32_t blockCapacity(const Player &me) { return me.block_buffer_size - LOCAL_MEDIA_BLOCK_DATA_OFFSET; }

// The reader back at a new position with nothing in the window and the codec header pending.
void rewindReader(Player &me, uint64_t position);

// The searches of files without an index (they read into the index buffer).
int find_tag_start(Player &me, uint64_t from, uint64_t to, uint64_t *found);
int local_flv_player_search_keyframe(Player &me, uint64_t from, uint64_t to, uint64_t *found, uint32_t *time);

}  // namespace localflv
