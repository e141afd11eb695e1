// The stream information the decoder-device tests open the AV-manager device with.
#pragma once

#include "local_avplayer_types.h"
#include "local_dec_dev.h"

namespace decdevtest {

// An MPEG-2 video (PID 0x100, the PCR's too) and one MPEG audio track of 48 kHz stereo (PID
// 0x101) in a transport stream, as the transport-stream player fills it.
inline LocalAvInfo mpeg2TsInfo() {
  LocalAvInfo info{};
  info.video_pid = 0x100;
  info.audio_pid = 0x101;
  info.pcr_pid = 0x100;
  info.video_type = 2;  // MPEG-2
  info.audio_type = 1;  // MPEG audio
  info.push_mode = DEC_DEV_PUSH_TS;
  info.video = LocalAvVideo{1, 0x100, 2, 25, 352, 288, {}, "mpeg2", 0, {}};
  info.audio_num = 1;
  info.audio[0].valid = 1;
  info.audio[0].pid = 0x101;
  info.audio[0].codec = 1;
  info.audio[0].channels = 2;
  info.audio[0].sample_rate = 48000;
  return info;
}

}  // namespace decdevtest
