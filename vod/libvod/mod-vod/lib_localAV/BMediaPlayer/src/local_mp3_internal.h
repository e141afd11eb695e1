// The MP3 player's record, as far as the frame-header and tag routines read and write it.
#pragma once

#include "local_avplayer_types.h"
#include "local_mpa_header.h"

struct LocalMp3Player {
  // The first frame's facts, stored by the frame check.
  int32_t first_frame_size = 0;  // with its 4-byte header
  int32_t samples_per_frame = 0;
  uint32_t sample_rate = 0;
  LocalAvInfo info{};
};
