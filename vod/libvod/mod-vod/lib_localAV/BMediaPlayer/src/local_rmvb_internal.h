// The RealMedia player's instance, laid out at the start of the memory the local player lends
// create, and the regions behind it: the data buffer (chunk bodies and packet payloads), the
// index buffer (the INDX entries as stored), the audio block area and the video block area.
// Nothing is allocated.
#pragma once

#include "local_rmvb_player.h"

#include <cstddef>
#include <cstdint>

namespace localrmvb {

inline constexpr const char *kTag = "[VOD][AVPLAYER][RMVB]";

inline constexpr uint32_t kDataBufferSize = 262144;
inline constexpr uint32_t kIndexEntrySize = 14;
inline constexpr uint32_t kIndexEntryMax = 10240;
inline constexpr uint32_t kIndexBufferSize = kIndexEntrySize * kIndexEntryMax;
inline constexpr uint32_t kAudioAreaSize = 65536;
// A block's data starts 44 bytes into its area, or behind the record where the record is longer.
inline constexpr uint32_t kBlockHead = static_cast<uint32_t>(
    LOCAL_MEDIA_BLOCK_DATA_OFFSET_MPEG1 > ((sizeof(LocalMediaBlock) + 7) & ~size_t{7})
        ? LOCAL_MEDIA_BLOCK_DATA_OFFSET_MPEG1
        : (sizeof(LocalMediaBlock) + 7) & ~size_t{7});
inline constexpr uint32_t kMinVideoArea = 262144;
inline constexpr uint32_t kCodecDataMax = 512;
inline constexpr uint32_t kRv30HeaderSize = 65;
inline constexpr uint32_t kPacketHeaderSize = 12;
inline constexpr uint32_t kMaxAacFrames = 15;
inline constexpr uint32_t kNoTime = 0xFFFFFFFFu;

enum Platform { kMtk = 2304, kAmlogic = 4096 };

// The interleavers of RealAudio, as their four characters read big-endian.
inline constexpr uint32_t fourcc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}

struct PacketHeader {
  uint16_t version;
  uint16_t length;  // header included
  uint16_t stream;
  uint32_t timestamp;
  uint8_t group;
  uint8_t flags;  // bit 1: key frame
};

struct Player {
  int file;
  uint64_t position;  // of the next packet header to read
  int32_t speed;
  int32_t platform;
  int32_t has_index;
  uint32_t stored_entries;
  uint32_t index_count;
  int32_t source_kind;
  int32_t audio_wait;
  uint8_t video_codec_data[kCodecDataMax];  // the video extra data (behind the 26-byte head)
  uint8_t video_codec_data_len;
  LocalMediaInfo info;

  uint8_t *data;  // kDataBufferSize bytes
  uint8_t *index;  // kIndexBufferSize bytes
  int32_t video_stream;  // -1: none
  int32_t audio_stream;  // -1: none (or left out)
  uint64_t data_chunk;   // DATA chunk position
  uint64_t data_end;     // the end of the DATA chunk's packets
  uint64_t index_chunk;  // INDX position, 0 when not known
  uint64_t file_size;
  int32_t end_flag;
  uint8_t rv30_header[kRv30HeaderSize];
  uint32_t rv30_header_len;

  LocalMediaBlock *audio_block;
  LocalMediaBlock *video_block;
  uint32_t audio_capacity;  // data bytes of the audio block area
  uint32_t video_capacity;

  PacketHeader packet;
  uint32_t packet_used;   // payload bytes of the packet in the data buffer already parsed
  uint32_t payload_size;  // payload bytes of the packet in the data buffer
  uint32_t video_left;    // payload bytes of the packet in hand not yet parsed
  uint32_t audio_base;    // kNoTime until the first audio block

  // Video assembly.
  int32_t subpacket_type;
  uint32_t slice_count;    // slices the frame's table holds
  uint32_t current_slice;  // slices arrived
  uint32_t frame_bytes;    // slice data bytes so far
  uint32_t frame_length;   // the frame length the slices announce
  uint32_t frame_time;
  int32_t frame_key;
  int32_t frame_open;     // a frame is being gathered
  int32_t drop_to_key;    // a frame was dropped: gather nothing until a key frame
  int32_t new_frame;      // 0 when the next video packet starts a new frame

  // Audio assembly.
  uint32_t interleaver;
  uint32_t row;            // interleave row
  uint32_t aac_pending;    // AAC frames still to hand out from the packet
  uint32_t aac_next;       // the next one's offset in the data buffer
  uint16_t aac_sizes[kMaxAacFrames];
  uint32_t aac_index;
  uint32_t aac_time;
  uint32_t sub_packet_size;
  uint32_t sub_packet_height;
  uint32_t coded_frame_size;
  uint32_t frame_size;
  uint32_t group_size;     // bytes of one de-interleaved group
};

inline Player *playerOf(void *handle) { return static_cast<Player *>(handle); }

}  // namespace localrmvb
