// The instances of the MPEG-1 players (program stream, video elementary stream, disc track),
// each laid out at the start of the memory the local player lends create, with the read
// buffer and the one block behind it, and the small readers they share. Nothing is allocated.
#pragma once

#include "local_mpeg1es_player.h"
#include "local_mpeg1ps_player.h"
#include "local_vcd_player.h"
#include "local_audio_frames.h"

#include <cstdint>
#include <cstring>

namespace localmpeg1 {

inline constexpr uint32_t kNoTime = 0xFFFFFFFFu;

// Lays a player out in the lent memory: the record (16-byte aligned), the read buffer of
// read_size bytes and, in play mode, the block area with the rest; in information mode the
// read buffer takes the rest and there is no block. Null (nothing touched) when the memory is
// too small for the record, the buffer and, in play mode, min_block bytes of block.
template <typename P>
P *layOutPlayer(void *work, uint32_t work_size, bool info_mode, uint32_t read_size, uint32_t min_block) {
  const uint32_t record = (sizeof(P) + 15u) & ~15u;
  const uint64_t needed = uint64_t{record} + read_size + (info_mode ? 0u : min_block);
  if (!work || work_size < needed) return nullptr;
  std::memset(work, 0, work_size);
  auto *base = static_cast<uint8_t *>(work);
  P &me = *reinterpret_cast<P *>(base);
  me.read_buffer = base + record;
  me.read_size = info_mode ? work_size - record : read_size;
  if (!info_mode) {
    me.block_area = me.read_buffer + read_size;
    me.block_size = work_size - record - read_size;
  }
  return &me;
}
// The block data stands 44 bytes after the block record's start, or right behind the record
// where the record itself is longer (its data pointer is 8 bytes wide on 64-bit builds).
inline constexpr uint32_t kDataOffset =
    sizeof(LocalMediaBlock) > LOCAL_MEDIA_BLOCK_DATA_OFFSET_MPEG1 ? (sizeof(LocalMediaBlock) + 7u) & ~7u
                                                                  : LOCAL_MEDIA_BLOCK_DATA_OFFSET_MPEG1;

inline uint64_t u64(BMediaU64 v) { return localaudio::fromWords(v); }
inline BMediaU64 words(uint64_t v) { return localaudio::toWords(v); }
inline uint32_t be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
inline bool startCode(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The fields of a sequence header at p (00 00 01 B3 and at least 11 more bytes).
struct SequenceFields {
  int32_t width, height, frame_rate;
  uint32_t bit_rate;  // bit/s: bit_rate_value x 400
};
SequenceFields readSequence(const uint8_t *p);
// The frame-rate code of the media information for a sequence header's frame_rate_code.
int32_t frameRateOf(uint8_t code);

// The PES fields of an MPEG-1 packet (or, where admitted, an MPEG-2 one) at p with n bytes at
// hand. ok is false when the header does not fit the packet or the bytes at hand.
struct Pes {
  bool ok = false;
  bool has_pts = false;
  bool has_dts = false;
  bool std_field = false;  // an STD buffer field was met
  uint32_t pts = kNoTime;  // 45 kHz
  uint32_t payload = 0;    // offset from the start code
  uint32_t end = 0;        // packet length field plus 6
};
Pes walkPes(const uint8_t *p, uint32_t n, bool admit_mpeg2);

// ---- program stream ----
namespace ps {

inline constexpr const char *kTag = "[VOD][AVPLAYER][MPEG1PS]";
inline constexpr uint32_t kReadSize = 413200;
inline constexpr uint32_t kCdxaDataStart = 70628;
inline constexpr uint32_t kSector = 2352;
inline constexpr uint32_t kPacketRead = 117600;
inline constexpr uint32_t kTrickStep = 11760;
inline constexpr uint32_t kReadAhead = 307200;
inline constexpr uint32_t kSavedRoom = 2356;
// The smallest block area create accepts: the record and room for a large I-picture.
inline constexpr uint32_t kMinBlock = kDataOffset + 256 * 1024;

struct Player {
  int32_t file;
  BMediaU64 position;  // current position
  BMediaU64 restart;   // the last pack header seen by the I-frame search or the packet reader
  BMediaU64 iframe_start, iframe_end;
  int32_t source_kind;
  uint32_t first_video_pts, last_iframe_pts, first_audio_pts;
  uint32_t byte_rate;
  int32_t cdxa;
  int32_t mpeg1_header;
  int32_t insert_pending, insert_armed;
  uint32_t saved_length;
  uint8_t saved[kSavedRoom];
  int32_t saved_flag;
  int32_t saved_too_long;  // the first sequence header did not fit (logged once)
  int32_t speed;
  int32_t trick_entry;
  uint8_t *read_buffer;
  uint32_t read_size;
  uint8_t *block_area;
  uint32_t block_size;
  LocalMediaInfo info;
  BMediaU64 data_start;
  uint32_t last_block_time;
  uint64_t filesize;
};

inline Player *playerOf(void *handle) { return static_cast<Player *>(handle); }
inline LocalMediaBlock *outBlock(Player &me) { return reinterpret_cast<LocalMediaBlock *>(me.block_area); }
inline uint32_t blockCapacity(const Player &me) { return me.block_size - kDataOffset; }

uint32_t readAt(Player &me, uint64_t position, uint8_t *out, uint32_t count);
int mpeg1ps_find_next_startcode(Player &me, uint64_t position, uint64_t *found);
LocalMediaBlock *mpeg1ps_get_iframe(Player &me, uint64_t from, uint64_t limit, uint32_t *pts, int seek_mode,
                                    int continue_flag);
LocalMediaBlock *mpeg1ps_getdata(Player &me);
// The length that positions run over: the file, less the CD-XA head before the first pack.
uint64_t searchLength(const Player &me);

}  // namespace ps

// ---- video elementary stream ----
namespace es {

inline constexpr const char *kTag = "[VOD][AVPLAYER][MPEG1ES]";
inline constexpr uint32_t kReadSize = 413200;
inline constexpr uint32_t kWalkMargin = 1024;
inline constexpr uint32_t kTailScan = 1024 * 1024;

struct Player {
  int32_t file;
  BMediaU64 position;
  int32_t speed;
  uint8_t *read_buffer;
  uint32_t read_size;
  uint8_t *block_area;
  uint32_t block_size;
  LocalMediaInfo info;
  uint8_t frame_rate_code;
  int32_t continuing;    // the last block ended inside a span: the next one goes on from there
  uint32_t last_gop_ms;  // the time code of the last GOP header read
  uint64_t filesize;
};

// The ms of a GOP header's time code (00 00 01 B8 at p, 8 bytes at hand) for the stream's
// frame_rate_code.
uint32_t gopTimeMs(const uint8_t *p, uint8_t frame_rate_code);
// One frame's ms for a frame_rate_code (40 for an unknown one).
uint32_t frameMs(uint8_t frame_rate_code);

}  // namespace es

// ---- disc track ----
namespace vcd {

inline constexpr const char *kTag = "[VOD][AVPLAYER][VCD]";
inline constexpr uint32_t kSector = 2324;
inline constexpr uint32_t kPacketRoom = 2312;
inline constexpr uint32_t kBytesPerSecond = 174300;
inline constexpr uint32_t kFiveSeconds = 871500;
inline constexpr uint32_t kReadSize = 1162000;
inline constexpr uint32_t kSearchRead = 87150;
inline constexpr uint32_t kMinBlock = kDataOffset + 256 * 1024;

struct Player {
  int32_t file;
  uint32_t first_video_pts, last_iframe_pts, first_audio_pts;
  int32_t speed;
  uint32_t last_read, bytes_left;
  uint32_t cursor;
  uint8_t *read_buffer;
  uint32_t read_size;
  uint8_t *block_area;
  uint32_t block_size;
  BMediaU64 position, iframe_start, iframe_end;
  LocalMediaInfo info;
  VcdTrackInfo track;
  uint64_t buffer_base;  // the source offset of read_buffer[0] for the reader's window
};

inline uint64_t trackStart(const Player &me) { return u64(me.track.start); }
inline uint64_t trackEnd(const Player &me) { return u64(me.track.start) + u64(me.track.length); }

}  // namespace vcd

}  // namespace localmpeg1
