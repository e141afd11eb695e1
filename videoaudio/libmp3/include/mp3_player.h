/* MP3 decoding into the wave service. A player decodes the MP3 bytes of a DataStream with
 * libmad, one frame per mp3player_step, and writes 16-bit PCM into the ring of the one
 * process-wide audio output (a wave sound). Everything runs on the loop thread that opened
 * the output: the steps, and the wave notifications through mp3_audio_onWaveEvent. */
#ifndef MP3_PLAYER_H
#define MP3_PLAYER_H

#include <stdint.h>

#include "datastream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TEmbMp3Player TEmbMp3Player;

/* Page event posted once per play at the first decoded frame; p1 = durationSecond. */
#define MP3_EVENT_FIRST_FRAME 5400

/* Where the player posts its page events (the MP3 module points it at the control loop). */
typedef void (*Mp3EventPoster)(int code, intptr_t p1, intptr_t p2);
void mp3player_setEventPoster(Mp3EventPoster poster);

/* Null for a null stream, an empty one, or short memory. The stream stays the caller's. */
TEmbMp3Player *mp3player_open(DataStream *source);
/* Marks whether the source has all its bytes (1, the default) or is still growing (0): the
 * end of a growing source makes the step wait (0) instead of ending (1). */
int mp3player_setSourceComplete(TEmbMp3Player *player, int complete);
/* Rewinds to byte 0 and restarts decoding. 0, or -1 for a null player or source. */
int mp3player_play(TEmbMp3Player *player);
/* Decodes at most one frame: 0 progress or nothing to do, 1 end of input, -1 error/stop. */
int mp3player_step(TEmbMp3Player *player);
int mp3player_pause(TEmbMp3Player *player);
int mp3player_resume(TEmbMp3Player *player);
/* 0, or -1 for a null player. */
int mp3player_stop(TEmbMp3Player *player);
/* Frees the player and closes the audio output. 0, or -1 for a null player. */
int mp3player_close(TEmbMp3Player *player);
/* Code 1: played milliseconds (PCM converted for output); code 4: durationSecond. 0, or -1
 * for null arguments. */
int mp3player_getProperty(TEmbMp3Player *player, int code, int *out);

/* ---- The audio output ------------------------------------------------------------------ */

/* The process-wide output state (the numeric fields belong to the MP3 module record). */
typedef struct Mp3AudioState {
  void *wave_handle; /* McWaveSound */
  void *track;       /* McWaveTrack */
  uint32_t rate;
  int channels;
  int bits;
  uint32_t ringSize;
  uint32_t bytesPerFrame;
  uint32_t segmentCount;
  uint32_t segmentSize;
  uint32_t played_sec;
  uint64_t pushed_size;
  uint32_t endMark;
  int stop_flag;
  int started;
} Mp3AudioState;

/* The current state, for the MP3 module and tests. */
const Mp3AudioState *mad_audio_state(void);
/* The wave sound's handler: 0x4202 sets stop_flag, 0x4204 counts a played segment. */
int mp3_audio_onWaveEvent(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);
/* -1 when the ring has no room for another frame, else 0. */
int mad_audio_isBusy(void);
void mad_audio_close(void);
void mad_audio_destroy(void);

/* Test tap: every byte written into the ring, with its position in the PCM written since the
 * output was opened (a frame written again after a lost lock comes again at its position). */
typedef void (*Mp3RingTap)(uint64_t position, const void *data, uint32_t length, void *user);
void mad_audio_setRingTap(Mp3RingTap tap, void *user);

#ifdef __cplusplus
}
#endif

#endif
