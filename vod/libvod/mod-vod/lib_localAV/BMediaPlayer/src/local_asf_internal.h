// The ASF player's instance, laid out at the start of the memory the local player lends create,
// and the regions behind it: the packet buffer, the index table, a reserved area and the audio
// and video object buffers. Shared by create (header walk), the packet reader and the index;
// nothing is allocated.
#pragma once

#include "local_asf_player.h"
#include "local_audio_frames.h"
#include "bmedia_es.h"

#include <cstdint>

namespace localasf {

inline constexpr const char *kTag = "[VOD][AVPLAYER][ASF]";

inline constexpr uint32_t kMaxStreams = 32;
inline constexpr uint32_t kTypeDataMax = 1024;
inline constexpr uint32_t kPrivateMax = 255;  // codec data lengths are kept in one byte
inline constexpr uint32_t kExtraDataSize = 212;
inline constexpr uint32_t kIndexEntriesVideo = 25600;
inline constexpr uint32_t kIndexBytesVideo = kIndexEntriesVideo * sizeof(AsfIndexEntry);
inline constexpr uint32_t kIndexBytesAudio = 81920;
inline constexpr uint32_t kReservedVideo = 33024;
inline constexpr uint32_t kAudioBufferMax = 131072;
inline constexpr uint32_t kMinVideoBuffer = 65536;
inline constexpr uint32_t kBuiltIndexMax = 1024;
inline constexpr uint32_t kIndexChunk = 2046;
inline constexpr uint32_t kNoTime = 0xFFFFFFFFu;
inline constexpr int kNetworkKind = 512;
inline constexpr int kIndexWaitMs = 10000;

enum Platform { kBroadcom = 256, kSt = 512, kTrident = 768, kHisilicon = 1792, kSigma = 2048, kMtk = 2304 };
enum Kind { kAudio = 0, kVideo = 1 };

struct Guid {
  uint32_t d1;
  uint16_t d2, d3;
  uint8_t d4[8];
  friend bool operator==(const Guid &, const Guid &) = default;
};

// The objects the player knows, as the ASF format names them.
namespace guid {
inline constexpr Guid kHeader{0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
inline constexpr Guid kFileProperties{0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
inline constexpr Guid kStreamProperties{0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
inline constexpr Guid kHeaderExtension{0x5FBF03B5, 0xA92E, 0x11CF, {0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
inline constexpr Guid kExtendedStreamProperties{0x14E6A5CB, 0xC672, 0x4332,
                                                {0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A}};
inline constexpr Guid kExtendedContentEncryption{0x298AE614, 0x2622, 0x4C17,
                                                 {0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C}};
inline constexpr Guid kData{0x75B22636, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
inline constexpr Guid kSimpleIndex{0x33000890, 0xE5B1, 0x11CF, {0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB}};
inline constexpr Guid kAudioMedia{0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
inline constexpr Guid kVideoMedia{0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
inline constexpr Guid kCommandMedia{0x59DACFC0, 0x59E6, 0x11D0, {0xA3, 0xAC, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6}};
inline constexpr Guid kNoErrorCorrection{0x20FB5700, 0x5B55, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
inline constexpr Guid kAudioSpread{0xBFC3CD50, 0x618F, 0x11CF, {0x8B, 0xB2, 0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20}};
}  // namespace guid

inline uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }
inline uint64_t le64(const uint8_t *p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
inline Guid guidAt(const uint8_t *p) {
  Guid g{le32(p), static_cast<uint16_t>(le16(p + 4)), static_cast<uint16_t>(le16(p + 6)), {}};
  for (int i = 0; i < 8; ++i) g.d4[i] = p[8 + i];
  return g;
}

struct AsfStreamRecord {
  uint64_t object_size;
  Guid stream_type;
  Guid error_correction_type;
  uint64_t time_offset;
  uint32_t type_data_length;
  uint32_t error_correction_length;
  uint16_t flags;
  uint32_t number;
  int32_t kind;
  int32_t codec;
};

// One media object being assembled (per stream).
struct ObjectState {
  uint32_t stream;  // stream number, 0 = none
  uint32_t size;    // media object size, 0 = none or dropped
  uint32_t time;
  uint32_t completed;
  uint32_t fill;    // bytes in the buffer, prefix included
  uint32_t prefix;  // platform bytes in front of the object
  int32_t key;
  bool wait_key;    // an object was dropped: skip up to the next key frame
  uint8_t *buffer;
  uint32_t buffer_size;
};

// One payload of the packet in the buffer.
struct Payload {
  uint32_t stream;
  int32_t key;
  uint32_t offset;       // offset into the media object
  uint32_t object_size;  // 0 when the payload carries none
  uint32_t time;
  bool has_time;
  bool compressed;
  const uint8_t *data;
  uint32_t length;
};
enum class Walk { kPayload, kUsedUp, kAbandoned };

struct Player {
  LocalMediaInfo info;
  int32_t speed;
  int32_t platform;
  uint32_t stream_count;
  uint32_t header_objects;
  uint64_t packets_count, play_duration, preroll;
  uint32_t min_packet_size, max_bitrate;
  AsfStreamRecord streams[kMaxStreams];
  uint64_t total_packets;
  uint64_t index_interval;  // 100 ns units
  uint32_t index_count, stored_entries;
  AsfIndexEntry *index;
  uint32_t index_capacity;
  int32_t file;
  uint64_t header_position;
  uint64_t header_end;
  uint32_t seek_time, seek_number;
  uint64_t data_start, packet_end;
  uint32_t packet_size;
  uint64_t position;
  int32_t source_kind;
  int32_t sequence_header;
  uint32_t format_tag;
  LocalMediaBlock extra_block;
  uint8_t extra_data[kExtraDataSize];
  uint8_t video_private[512];
  uint8_t video_private_length;
  uint8_t audio_format[512];
  uint8_t audio_format_length;
  uint8_t *packet;
  // Packet parse state.
  uint32_t payload_offset;  // 0: no packet being parsed
  uint8_t length_flags, property_flags;
  uint32_t padding;
  uint32_t payload_length_type;
  uint32_t avg_bytes_per_sec, block_align;
  uint32_t audio_stream_index;
  uint32_t wmv_version;
  BMediaTridentBlock trident;
  ObjectState video, audio;
  int32_t end_flag;
  LocalMediaBlock out;
  uint64_t file_size;
  bool info_only;
};

inline Player *playerOf(void *handle) { return static_cast<Player *>(handle); }
inline bool networkMode(const Player &me) { return me.source_kind >= kNetworkKind; }
inline bool hasVideo(const Player &me) { return me.video.stream != 0; }
inline void seekTo(Player &me, uint64_t position) { localaudio::seekFile(me.file, position); }
inline uint64_t packetAt(const Player &me, uint64_t n) { return me.data_start + n * me.packet_size; }
inline void moveTo(Player &me, uint64_t position) {
  me.payload_offset = 0;
  me.position = position;
  seekTo(me, position);
}

// The next payload of the packet in the buffer, the walk state moved past it.
Walk nextPayload(Player &me, Payload &out);
// A video key frame's block given the sequence header in front where the platform wants it
// there (HiSilicon, Video Codec 1).
void withSequenceHeader(Player &me, LocalMediaBlock &b);
// The file's Simple Index into the index table (create, files with video): 0, or -1.
int parseSimpleIndex(Player &me);

}  // namespace localasf
