// The MPEG-2 program-stream player's instance, laid out at the start of the memory the local
// player lends create, and the regions behind it: the read buffer, the video and audio
// assembly buffers and the output block. Shared by create, the packet reader and the
// searches; nothing is allocated.
#pragma once

#include "local_mpegps_player.h"
#include "vod_shared_helpers.h"
#include "local_audio_frames.h"

#include <cstdint>

namespace localps {

inline constexpr const char *kTag = "[VOD][AVPLAYER][MPEGPS]";

inline constexpr uint32_t kReadSize = 65424;
inline constexpr uint32_t kVideoAssembly = 1126400;
inline constexpr uint32_t kAudioAssembly = 51200;
// The smallest block area create accepts: its record area and room for a large I-picture.
inline constexpr uint32_t kMinBlock = LOCAL_MEDIA_BLOCK_DATA_OFFSET + 256 * 1024;
inline constexpr uint32_t kMaxIndex = 7200;
inline constexpr uint32_t kMaxCells = 60;
inline constexpr int kNetworkKind = 262;  // source kinds above this are read with download checks
inline constexpr int kBroadcom = 256;
inline constexpr int kCodecAc3 = 6, kCodecDts = 8, kCodecLpcm = 12, kCodecMpegAudio = 2;
inline constexpr uint32_t kPackCode = 0x1BA, kPrivate1 = 0x1BD;
inline constexpr uint32_t kNoTime = 0xFFFFFFFFu;

// Assembler states. kRestart: play starts again at a new place (a seek, play after trick
// play), so the next block begins at the first frame of a timed chunk.
enum : uint8_t { kEmpty = 0, kOpen = 1, kDelivered = 2, kOverflowed = 3, kRestart = 4 };

struct Assembler {
  uint8_t *buffer;
  uint32_t filled;
  uint32_t kept;  // the chunk that ended the last block, standing behind it
  uint32_t pts;   // ms of the block being gathered
  uint8_t state;
  uint32_t capacity;
};

struct Cell {
  uint16_t vob, cell;
  uint32_t start, duration;  // ms
};

struct Player {
  int32_t file;
  BMediaU64 position;  // where the next read starts
  BMediaU64 restart;   // where the reader goes back to when it closes a chunk
  BMediaU64 iframe_start, iframe_end;
  int32_t platform;
  int32_t lpcm_pending;
  int32_t source_kind;
  uint32_t first_scr, last_scr;
  uint32_t first_video_pts, last_iframe_pts, first_audio_pts;
  // The PTS of the I-picture a seek landed on, for the first video chunk after it when that
  // chunk's packets carry no PTS of their own (kNoTime otherwise).
  uint32_t seek_pts;
  uint32_t last_read, bytes_left;
  uint32_t byte_rate;
  uint32_t lpcm_left;
  uint8_t lpcm_carry[32];
  uint32_t lpcm_frame;
  uint32_t cursor;
  int32_t speed;
  uint8_t *read_buffer;
  uint32_t read_size;
  uint8_t *block_area;
  uint32_t block_size;
  Assembler video, audio;
  LocalMediaInfo info;
  uint32_t index_count;
  BMediaU64 index[kMaxIndex];
  uint32_t cell_count;
  Cell cells[kMaxCells];
  int32_t nav_valid;
  uint32_t last_trick;
  int32_t end_flag;
  int32_t have_segment;
  uint64_t filesize;
  int32_t dts_logged;
};

inline Player *playerOf(void *handle) { return static_cast<Player *>(handle); }
inline bool downloaded(const Player &me) { return me.source_kind > kNetworkKind; }
inline uint64_t u64(BMediaU64 v) { return localaudio::fromWords(v); }
inline BMediaU64 words(uint64_t v) { return localaudio::toWords(v); }
inline uint32_t be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
using vodutil::be32;
inline bool startCode(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

inline LocalMediaBlock *outBlock(Player &me) { return reinterpret_cast<LocalMediaBlock *>(me.block_area); }
inline uint8_t *blockData(Player &me) { return me.block_area + LOCAL_MEDIA_BLOCK_DATA_OFFSET; }
inline uint32_t blockCapacity(const Player &me) { return me.block_size - LOCAL_MEDIA_BLOCK_DATA_OFFSET; }

// The PES fields of a packet at p with n bytes at hand: whether a PTS is present, the PTS, and
// where the payload starts; false when the header does not fit the packet.
struct Pes {
  bool has_pts = false;
  uint32_t pts = kNoTime;
  uint32_t payload = 0;  // offset from the start code
  uint32_t end = 0;      // length field plus 6
};
bool readPes(const uint8_t *p, uint32_t n, Pes *out);

void mpegps_update_start_pts(Player &me, uint32_t pts, int video);
void mpegps_audio_channel_append(Player &me, uint32_t start_code, uint8_t id, uint8_t format);
void mpegps_sub_channel_append(Player &me, uint32_t start_code, uint8_t id);
int mpegps_find_pack_start(Player &me, uint64_t position, uint64_t *found);
LocalMediaBlock *local_mpegps_player_block_get_iframe(Player &me, uint64_t from, uint64_t limit, uint32_t *pts, int mode);
void emptyAssemblers(Player &me);
// Empties the assemblers and the LPCM carry for play starting again at a new place.
void restartAssemblers(Player &me);
uint32_t readAt(Player &me, uint64_t position, uint8_t *out, uint32_t count);

}  // namespace localps
