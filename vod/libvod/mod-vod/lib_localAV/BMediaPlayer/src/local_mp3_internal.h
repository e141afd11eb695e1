// The MP3 player's record, as far as the frame-header and tag routines read and write it.
#pragma once

#include "local_audio_frames.h"
#include "local_avplayer_types.h"
#include "local_mpa_header.h"

// Bytes the player's read buffer holds: the window the tag walk works on.
inline constexpr int kMp3ReadBuffer = 92160;
// Attached pictures kept at most.
inline constexpr int kMp3MaxPictures = 3;

struct LocalMp3Picture {
  BMediaU64 offset{};  // in the file
  int32_t size = 0;
};

struct LocalMp3Player {
  int file = 0;      // the media file slot
  int url_kind = 0;  // of the slot; network kinds wait for downloaded data
  // The read buffer and its window: window_length bytes from the file offset `base`.
  uint8_t *read_buffer = nullptr;
  int window_length = 0;
  BMediaU64 base{};
  uint32_t reference_header = 0;
  LocalMp3Picture pictures[kMp3MaxPictures]{};
  int32_t picture_count = 0;
  // The first frame's facts, stored by the frame check.
  int32_t first_frame_size = 0;  // with its 4-byte header
  int32_t samples_per_frame = 0;
  uint32_t sample_rate = 0;
  LocalAvInfo info{};

  // The player's own state (the tag and header routines leave it alone).
  uint64_t start_offset = 0;   // where the analysis began
  uint64_t data_start = 0;     // the first audio frame
  uint64_t position = 0;       // the next byte to deliver
  uint64_t file_length = 0;
  uint64_t bytes_delivered = 0;  // from the data start to the position
  int platform = 0;
  int soft_decoding = 0;
  int xing = 0;
  uint32_t total_frames = 0;
  int32_t frame_counter = 0;   // frames delivered since the data start or the last seek
  int frames_counted = 0;
  uint32_t total_time = 0;     // ms
  uint32_t last_header = 0;    // of the frame decoded last
  int pending_held = 0;        // a network frame whose body arrived short
  int pending_needed = 0;
  int header_pending = 0;
  int index_step = 0;
  int index_count = 0;
  int index_capacity = 0;
  int proportional = 0;
  int no_data = 0;
  int ins_id = 0;
  uint8_t *pending_buffer = nullptr;
  LocalMediaBlock *block = nullptr;
  LocalMediaBlock *decoder_input = nullptr;
  uint8_t *picture_buffer = nullptr;
  void *decoder_memory = nullptr;
  void *decoder = nullptr;
  localaudio::FrameIndexEntry *index = nullptr;
};

// The tag walk: the offset in the window (player->read_buffer, *window_length bytes, starting
// at player->base in the file) of the first audio frame behind the ID3v2 tags, or -1. It may
// move and refill the window, and then updates the base and the length.
extern "C" int local_mp3_probe_parse_id3v2(LocalMp3Player *player, uint8_t *window, int *window_length);

// The tag header: 0 with the version word (major version low) and the tag size after its
// 10-byte header, or -1 when fewer than 10 bytes or no "ID3".
extern "C" int BMedia_id3v2_parse_header(const uint8_t *bytes, int length, int *version, uint32_t *tag_size);
