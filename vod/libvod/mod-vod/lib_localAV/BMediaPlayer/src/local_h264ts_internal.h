// The H.264 TS player's instance record and the scans its operations share: the video PES
// search, the I-frame test and search, the block time and the analyses of create. Everything
// lies in the work area lent to create; positions are file offsets.
#pragma once

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_h264ts_player.h"
#include "local_mpeg2ts_internal.h"
#include "local_player_file.h"

#include <cstdint>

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

// The analyses of create.
void checkAudioPids(H264TsPlayer &me);
uint32_t timelenByPts(H264TsPlayer &me);
uint32_t getLastPts(H264TsPlayer &me);
int getVideoInfo(H264TsPlayer &me);

}  // namespace h264ts
