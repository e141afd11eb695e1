// The elementary-stream player skeleton's instance record and its picture search. create
// lays the record out but answers no instance; `es::prepare` lays it out over a stream whose
// analysis is already known (video PID, first PTS, size, duration, byte rate), which is what
// a completed create would do, so the search, seek and trick operations can run.
#pragma once

#include "local_es_player.h"

#include <cstdint>

namespace es {

struct EsPlayer {
  int file;
  uint64_t cur_pos;
  uint64_t iframe_start;  // the packet that starts the I-picture's PES
  uint64_t iframe_end;
  uint32_t first_pts;     // 45 kHz
  int32_t speed;
  uint32_t by_bitrate;    // positions come from the byte rate instead of the duration
  uint32_t picture_offset;
  uint32_t bitrate;       // bytes per second
  LocalAvInfo info;
  void *player_ref;       // kept by control 0x40000
  intptr_t user_value;    // kept by control 0x40001
  uint32_t restart;
  uint8_t *search;
  uint32_t search_size;
  LocalMediaBlock *block;
  uint32_t block_size;
};

// Lays the work area out as create does and installs the analysis; null when it is too small.
EsPlayer *prepare(void *file, void *work, uint32_t work_size, const LocalAvInfo &info, uint32_t first_pts,
                  uint32_t bitrate, bool by_bitrate);

// The first picture in [start, end) (an I-picture with `i_only`): 0 with *position (its PES
// start with `i_only`, else its packet) and *pts (45 kHz, 0xFFFFFFFF without), else -1.
int searchPicture(EsPlayer &me, uint64_t start, uint64_t end, bool i_only, uint64_t *position, uint32_t *pts);

}  // namespace es
