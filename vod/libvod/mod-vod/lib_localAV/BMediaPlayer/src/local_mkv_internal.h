// The Matroska player's instance, laid out at the start of the memory the local player lends
// create, and the regions behind it (seek index, Vorbis setup, output block). Shared by the
// player's create and its block pump; one player at a time (the reader state is module-wide).
#pragma once

#include "local_mkv_player.h"
#include "local_player_file.h"

#include <cstdint>

namespace localmkv {

inline constexpr const char *kTag = "[VOD][AVPLAYER][MKV]";

// The element ids the player walks by.
namespace ids {
inline constexpr uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kSeekHead = 0x114D9B74, kInfo = 0x1549A966,
                          kTracks = 0x1654AE6B, kCues = 0x1C53BB6B, kCuePoint = 0xBB, kCluster = 0x1F43B675,
                          kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kCodecState = 0xA4, kBlockDuration = 0x9B,
                          kReferenceBlock = 0xFB, kInvalidId = 0xFFFFFFFFu;
}  // namespace ids

inline constexpr uint32_t kIndexEntries = 16384;
inline constexpr uint32_t kExtraBlockSize = 256;
inline constexpr uint32_t kReadAhead = 4096;
// The smallest output block (record area and frame data) create accepts.
inline constexpr uint32_t kMinOutput = LOCAL_MEDIA_BLOCK_DATA_OFFSET + 64 * 1024;

struct IndexEntry {
  uint32_t time;       // ms
  BMediaU64 position;  // of the cluster's header
  int32_t block;       // block number in the cluster; -1 or 0 when unknown
};
static_assert(sizeof(IndexEntry) == 16);

enum class IndexState { kNone, kFailed, kCues, kScanned };

struct Player {
  int file;
  int source_kind;
  uint64_t file_length;
  uint64_t file_position;  // where the next frame data read starts
  int speed;
  int index_present;
  uint32_t index_count;
  IndexState index_state;
  uint32_t video_frames;
  int seek_pending;
  int end_flag;
  BMediaAtomCursor reader;
  int reset_needed;
  int simple_block;
  int net_seek_index;
  uint32_t read_ahead;
  alignas(8) uint8_t extra[kExtraBlockSize];  // a LocalMediaBlock and its data area
  uint32_t last_video_time, last_audio_time;
  LocalMkvTrackMap map;
  uint16_t frame_index, frame_count;
  int header_pending, frame_pending;
  uint64_t segment_start;
  uint64_t first_cluster;
  uint64_t cues_position;
  BMediaMkvHeader pending_header;
  BMediaMkvBlockGroup block;
  BMediaMkvCluster cluster;
  int cluster_first_group;  // the current cluster's first block was a BlockGroup
  int subtitle_waiting;     // a subtitle block waits for the BlockDuration that follows it
  int await_key_frame;      // a video frame was skipped: frames are passed over until a key frame
  int current_kind;         // of the current block's frames (0 audio, 1 video, 2 subtitle)
  uint32_t block_duration;  // ms of the last block handed out (BlockDuration for subtitles)
  uint32_t vorbis_sent;     // Vorbis headers handed out since create or reset
  IndexEntry *index;
  LocalMediaBlock *output;
  uint32_t output_size;
};

// What a source that downloads as it plays holds: the bytes downloaded and not yet read, and
// whether every byte has arrived. A local file counts as complete.
struct Download {
  uint32_t cached = 0;
  bool complete = true;
};
inline Download downloadOf(const Player &me) {
  Download d;
  if (me.source_kind < LOCAL_URL_CACHE) return d;
  int32_t ready = 0, complete = 0;
  local_player_file_ioctl(me.file, LOCAL_FILE_READY_BYTES, &ready);
  if (local_player_file_ioctl(me.file, LOCAL_FILE_COMPLETE, &complete) != 0) complete = 0;
  d.cached = ready > 0 ? static_cast<uint32_t>(ready) : 0;
  d.complete = complete != 0;
  return d;
}

}  // namespace localmkv
