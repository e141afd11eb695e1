// The MP3 player's record, as far as the frame-header and tag routines read and write it.
#pragma once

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
};

// The tag walk: the offset in the window (player->read_buffer, *window_length bytes, starting
// at player->base in the file) of the first audio frame behind the ID3v2 tags, or -1. It may
// move and refill the window, and then updates the base and the length.
extern "C" int local_mp3_probe_parse_id3v2(LocalMp3Player *player, uint8_t *window, int *window_length);

// The tag header: 0 with the version word (major version low) and the tag size after its
// 10-byte header, or -1 when fewer than 10 bytes or no "ID3".
extern "C" int BMedia_id3v2_parse_header(const uint8_t *bytes, int length, int *version, uint32_t *tag_size);
