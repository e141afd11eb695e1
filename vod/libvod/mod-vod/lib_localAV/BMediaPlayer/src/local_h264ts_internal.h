// The H.264 TS player's instance record and the scans its operations share: the video PES
// search, the I-frame test and search, the block time and the analyses of create. Everything
// lies in the work area lent to create; positions are file offsets.
#pragma once

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_h264ts_player.h"
#include "local_mpeg2ts_internal.h"
#include "local_player_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace h264ts {

inline constexpr const char *kTag = "[VOD][AVPLAYER][H264TS]";

inline constexpr uint32_t kPacket = 188;
inline constexpr uint32_t kBufferSize = 65424;  // 348 packets: every scan's read window
inline constexpr uint32_t kQuickRead = 7520;    // 40 packets: a PES search after a known length
inline constexpr uint32_t kDurationStep = 196272;
inline constexpr uint64_t kScanLimit = 10ull * 1024 * 1024;
inline constexpr uint32_t kHeaderArea = 1024;
inline constexpr uint32_t kPictureRead = 3760;
inline constexpr uint32_t kProvisionalDuration = 100000;
inline constexpr uint32_t kBlockDataOffset = LOCAL_MEDIA_BLOCK_DATA_OFFSET;
inline constexpr uint32_t kNetworkBlock = 56400;
inline constexpr uint32_t kNoPts = 0xFFFFFFFFu;
inline constexpr int kSubtitleKind = 264;
inline constexpr int kMediaInfoChanged = 32770;
inline constexpr int kMediaTek = 2304;

// The event callback the player core installs (its first argument is unused).
using Callback = int (*)(int, int, int, int);

// The state of a network seek (net_seekto starts one, seek_iframe_pos advances it). The cache
// is the main block's data area; its first byte is the file position `cur_pos`.
struct NetSeek {
  uint32_t target;        // ms
  int32_t stage;          // 0 first PES, 1 next PES, 2 the picture between them
  int32_t accepted;       // the first PES's position is taken
  int32_t corrections;    // moves of the download made from a measured rate
  uint64_t prev_pos;      // the PES position and time that caused the last correction
  uint32_t prev_time;
  uint32_t fill;          // bytes in the cache
  uint32_t scan;          // where the next PES search in the cache starts
  uint32_t picture;       // bytes from the cache start to the next PES (stage 2)
  uint32_t second_length;
  uint32_t second_pts;
  int64_t last_attempt;   // ms
};

struct H264TsPlayer {
  int file;
  uint64_t cur_pos;
  uint64_t iframe_start;
  uint64_t iframe_end;
  uint64_t data_start;
  uint32_t first_pts;
  uint32_t last_pts;
  int32_t platform;
  int32_t source_kind;
  int32_t speed;
  uint32_t trick_restart;
  uint32_t end_flag;
  uint32_t subtitle_pending;
  uint32_t oversize_logged;
  LocalAvInfo info;
  Callback callback;
  uint8_t *search;
  uint8_t *payload;
  uint32_t payload_fill;
  uint8_t *nal;
  uint32_t nal_fill;
  LocalMediaBlock *subtitle_block;
  LocalMediaBlock *main_block;
  uint32_t main_capacity;  // bytes the main block's data area holds
  NetSeek net;
};

inline uint64_t toU64(BMediaU64 v) { return mpeg2ts::toU64(v); }
inline uint64_t fileSize(const H264TsPlayer &me) { return toU64(me.info.file_size); }
inline uint64_t alignDown(uint64_t v) { return v - v % kPacket; }
inline uint32_t diffMs(uint32_t first, uint32_t later) { return static_cast<uint32_t>(BMedia_pts_diff_ms(first, later)); }
inline int fileSeek(const H264TsPlayer &me, uint64_t at) { return mpeg2ts::fileSeek(me.file, at); }
inline int fileRead(const H264TsPlayer &me, uint8_t *to, uint32_t n) { return mpeg2ts::fileRead(me.file, to, n); }

// A video PES start: the position of the packet that starts it, its PES_packet_length and its
// PTS (45 kHz, kNoPts when it has none).
struct Pes {
  uint64_t pos = 0;
  uint32_t length = 0;
  uint32_t pts = kNoPts;
};

// The bytes of one video PES header gathered out of its packets.
struct HeaderGather {
  uint8_t bytes[kHeaderArea];
  uint32_t fill = 0;
  bool active = false;

  void start() {
    fill = 0;
    active = true;
  }
  void append(const uint8_t *data, uint32_t size) {
    const uint32_t take = std::min(size, kHeaderArea - fill);
    std::memcpy(bytes + fill, data, take);
    fill += take;
  }
  // 1 with *pts when the header is whole, 0 while it is not, -1 when the bytes are no PES.
  int header(uint32_t *length, uint32_t *pts) const {
    if (fill < 9) return 0;
    if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1) return -1;
    if (fill < 9u + bytes[8]) return fill == kHeaderArea ? -1 : 0;
    *length = (static_cast<uint32_t>(bytes[4]) << 8) | bytes[5];
    const uint32_t flags = bytes[7] >> 6;
    *pts = (flags == 2 || flags == 3) && bytes[8] >= 5 ? BMedia_pes_read_pts(bytes + 9) : kNoPts;
    return 1;
  }
};

// The next video PES start in [from, to), read in windows of 65,424 bytes (7,520 when quick);
// at most 10 MiB are read. 0 or -1.
int searchPes(H264TsPlayer &me, uint64_t from, uint64_t to, bool quick, Pes *found);
// The PTS of the first whole video PES header in the data, or kNoPts.
uint32_t blockPts(const H264TsPlayer &me, const uint8_t *data, uint32_t length);
// The first I-frame picture from `from` on: *start its PES packet, *end the next video PES,
// *pts the PTS of the PES at *end. A failure that examined a picture leaves *start the first
// picture's start plus 188 and *end 0.
int searchIframe(H264TsPlayer &me, uint64_t from, uint64_t to, uint64_t *start, uint64_t *end, uint32_t *pts);
// 0 when the picture [start, end) holds an IDR slice or an I or SI slice in its first third
// (the whole of it with `whole`).
int checkIframeType(H264TsPlayer &me, uint64_t start, uint64_t end, bool whole);

// The I-frame test over transport data already in memory.
int checkIframeData(H264TsPlayer &me, const uint8_t *data, uint32_t length);

// The network seek's scans of its cache. The packet that starts the next video PES at or
// after `start`, with its PES_packet_length and PTS (0 without one), or -1.
int64_t h264ts_search_pes_in_buf(H264TsPlayer &me, const uint8_t *buffer, uint32_t length, uint32_t start,
                                 Pes *found);
// 0 when the picture in the buffer (its first third with `third`) is an I-frame, else -1.
int h264ts_check_iframe_in_buf(H264TsPlayer &me, const uint8_t *buffer, uint32_t length, bool third);
// The first offset k with k + 188 inside the buffer where both bytes are 0x47, or -1.
int32_t h264ts_network_sync(const uint8_t *buffer, uint32_t length);

// The analyses of create.
void checkAudioPids(H264TsPlayer &me);
uint32_t timelenByPts(H264TsPlayer &me);
uint32_t getLastPts(H264TsPlayer &me);
int getVideoInfo(H264TsPlayer &me);

}  // namespace h264ts
