// The MPEG-2 TS player's instance record and the scans its operations share (the picture
// search, the PCR search, the PES time scan, the last-PTS search and the analyses of create).
// Everything lies in the work area lent to create; positions are file offsets.
#pragma once

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_mpeg2ts_player.h"
#include "local_player_file.h"

#include <cstdint>

namespace mpeg2ts {

inline constexpr const char *kTag = "[VOD][AVPLAYER][MPEG2TS]";

inline constexpr uint8_t kSync = 0x47;
inline constexpr uint32_t kReadPackets = 348;  // read buffer: 65,424 bytes of 188-byte packets
inline constexpr uint32_t kMainBlockArea = 1024 * 1024;
inline constexpr uint32_t kBlockDataOffset = LOCAL_MEDIA_BLOCK_DATA_OFFSET;
inline constexpr uint64_t kScanWindow = 10ull * 1024 * 1024;
inline constexpr uint64_t kRateSampleLimit = 20ull * 1024 * 1024;
inline constexpr uint32_t kGatherSize = 1024;
inline constexpr uint32_t kProvisionalDuration = 100000;
inline constexpr uint32_t kLastPtsWindow = 65424;
inline constexpr int kNetworkWaits = 20;
inline constexpr int kNetworkWaitMs = 10;
inline constexpr int kNetworkKindFirst = 263;  // source kinds from here on download as they play
inline constexpr int kCallbackInfoChanged = 0x8002;
inline constexpr int kClosedCaptionKind = 263;
inline constexpr int kPmtSubtitleKind = 264;

using Callback = int (*)(void *handle, int code, int, int);

struct Mpeg2TsPlayer {
  int file;
  uint64_t cur_pos;
  uint64_t iframe_start;
  uint64_t iframe_end;
  uint64_t data_end;  // position of the last picture the last-PTS search found
  uint64_t data_start;
  uint32_t first_pcr;
  uint32_t first_pts;
  uint32_t last_pts;
  int32_t platform;
  int32_t source_kind;
  int32_t speed;
  uint32_t irregular;
  uint32_t pes_to_picture;
  uint32_t byte_rate;
  uint32_t end_flag;
  uint32_t cc_phase;           // 1: the next normal-speed block is the video-only copy
  uint32_t first_video_pts90;  // low 32 bits of the first video PTS a picture search read
  uint32_t cc_found;
  uint32_t packet_size;
  uint32_t program_count;
  LocalAvInfo info;
  Callback callback;
  uint32_t trick_restart;
  uint32_t pmt_subtitle_logged;
  uint8_t *read_buffer;
  uint32_t read_size;
  uint32_t read_fill;
  LocalMediaBlock *main_block;
  uint32_t main_capacity;  // bytes the main block's data area holds
  LocalMediaBlock *second_block;
  uint32_t second_capacity;
};

inline uint64_t toU64(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }
inline BMediaU64 fromU64(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
inline uint64_t fileSize(const Mpeg2TsPlayer &me) { return toU64(me.info.file_size); }
inline uint64_t alignDown(uint64_t v, uint32_t p) { return p ? v - v % p : v; }

// Whether a control code of the transport players reads or writes the 32-bit value its
// argument points to (such a code with a null argument is answered 0 and does nothing).
inline bool controlTakesValue(int code) {
  switch (code) {
    case LOCAL_IOCTL_GET_AUDIO_TRACK:
    case LOCAL_IOCTL_SET_AUDIO_TRACK:
    case LOCAL_IOCTL_GET_SUBTITLE_TRACK:
    case LOCAL_IOCTL_SET_SUBTITLE_TRACK:
    case LOCAL_IOCTL_SET_DURATION:
    case LOCAL_IOCTL_FIRST_AUDIO_PTS:
    case LOCAL_IOCTL_FIRST_VIDEO_PTS:
    case LOCAL_IOCTL_LAST_PTS:
    case LOCAL_IOCTL_BUFFER_THRESHOLD:
    case LOCAL_IOCTL_WANT_EMPTY_VIDEO: return true;
    default: return false;
  }
}

// The file layer.
int fileSeek(int file, uint64_t position);
uint64_t filePosition(int file);
int fileRead(int file, uint8_t *buffer, uint32_t length);

// Packet helpers. The first packet start at or after `from` by the sync rule (the byte there,
// and P and 2P further when those lie in the data, are 0x47), or -1.
int64_t firstPacketStart(const uint8_t *data, uint32_t length, uint32_t packet_size, uint32_t from = 0);
uint16_t packetPid(const uint8_t *packet);
// The payload of a packet (to byte 188) through begin/size; false when it has none.
bool packetPayload(const uint8_t *packet, uint32_t *begin, uint32_t *size);

// The scans. A PTS is in 45 kHz units; 0xFFFFFFFF is "none".
int searchPicture(Mpeg2TsPlayer &me, uint64_t from, uint64_t to, bool i_only, uint64_t *result, uint32_t *pts,
                  uint16_t video_pid);
int searchPcr(Mpeg2TsPlayer &me, uint64_t from, uint64_t to, uint32_t *pcr);
uint32_t blockPts(const Mpeg2TsPlayer &me, const uint8_t *data, uint32_t length, uint32_t *offset);
uint32_t blockPcr(const Mpeg2TsPlayer &me, const uint8_t *data, uint32_t length);
uint32_t getLastPts(Mpeg2TsPlayer &me);

// The analyses of create.
int checkValidVideo(Mpeg2TsPlayer &me, const Mpeg2TsProbeRecord &probe);
void readPictureSize(Mpeg2TsPlayer &me);
void checkAudioTracks(Mpeg2TsPlayer &me);
uint32_t timelenByPts(Mpeg2TsPlayer &me);
uint32_t timelenByPcr(Mpeg2TsPlayer &me);
uint32_t checkBitrate(const Mpeg2TsPlayer &me);
int bitrateRecalculate(Mpeg2TsPlayer &me);
uint32_t defaultByteRate(int32_t width);

}  // namespace mpeg2ts
