// What the instance's open/close and its work thread share inside the library.
#pragma once

#include "local_avplayer.h"
#include "local_player_file.h"

namespace localav {

// The instance's semaphore around each call of a format-player operation.
void lock(LocalAvInstance &me);
void unlock(LocalAvInstance &me);
// Ends the work thread (joined), closes the decoder device and gives its slot back.
void stopForClose(LocalAvInstance &me);
// Closes the stream capture files (the stop's last step).
void closeCaptureFiles();
// A control of the open decoder device; -1 without one.
int deviceIoctl(LocalAvInstance &me, int code, intptr_t argument);
// Whether the stream has video, and audio tracks.
inline bool hasVideo(const LocalAvInstance &me) { return me.base.avinfo.video.present == 1; }
inline bool hasAudio(const LocalAvInstance &me) { return me.base.avinfo.audio_num > 0; }
// Network sources (buffered by their access before and during play).
inline bool networkSource(const LocalAvInstance &me) { return me.base.url_kind >= LOCAL_URL_CACHE; }
// Buffering holds the decoders still (and the sound off) until enough data has arrived.
void autoPause(LocalAvInstance &me);
// The work thread found data lacking: a play wait begins with the decoders held.
void dataLackPause(LocalAvInstance &me);
// A decoder stamp (low 32 bits of 90 kHz) as ms from a 45 kHz first PTS.
uint32_t stampMs(uint32_t stamp, uint32_t first_pts_45k);
// 1 when the AV manager decodes the codec of an audio track, 0 otherwise.
int trackDecodable(LocalAvInstance &me, int track);
// The pass counter the work threads of network sources share.
void resetPassCounter();

}  // namespace localav
