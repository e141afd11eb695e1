/* The Java engine's PCM output over the wave service: one wave sound per output, whose ring
 * the writer's bytes are copied into. What does not fit waits in a queue and is copied in as
 * the service reports play progress; every buffer handed in comes back through the output's
 * callback once its last byte was copied (or at close).
 *
 * Threads: sounds are opened and closed on "midp-wav" (pcsl_wav_startThread must have run);
 * writes and controls come from the virtual machine's thread; the service's notifications
 * reach pcsl_wav_onSoundEvent on "midp-wav". One module lock orders them all; callbacks are
 * called with it held, so they must not call back into the output. */
#ifndef PCSL_WAV_H
#define PCSL_WAV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WavOutput WavOutput;

/* Five words: samples per second, bits per sample, channel count, big-endian, signed. */
typedef struct PcslWavFormat {
  int32_t samplesPerSec;
  int32_t bitsPerSample;
  int32_t channels;
  int32_t bigEndian;
  int32_t isSigned;
} PcslWavFormat;

/* A buffer handed to pcsl_wav_write comes back here: (user value, buffer). */
typedef void (*PcslWavDone)(void *user, const void *buffer);

/* Control codes. */
enum {
  PCSL_WAV_STOP = 1,
  PCSL_WAV_START = 2,
  PCSL_WAV_END_OF_DATA = 4,
  PCSL_WAV_BYTES_WRITTEN = 6,
  PCSL_WAV_VOLUME = 7,
};

/* Output states. */
enum {
  PCSL_WAV_OPEN = 1,
  PCSL_WAV_STARTED = 2,
  PCSL_WAV_PLAYING = 3,
  PCSL_WAV_STOPPED_OUTPUT = 4,
  PCSL_WAV_ENDED = 5,
};

/* The lead written ahead of the play position: 100 ms of sound in bytes, a multiple of 4. */
int32_t pcsl_wav_lead(int32_t samplesPerSec, int32_t bitsPerSample, int32_t channels);

/* Opens an output on "midp-wav": null when the thread does not run or the service refuses
 * the format. */
WavOutput *pcsl_wav_open(const PcslWavFormat *format, PcslWavDone callback, void *user);
/* Copies what fits, queues the rest; never waits for the player. 0, -1 for a null output or
 * buffer or a negative length. The buffer must stay valid until it comes back. */
int pcsl_wav_write(WavOutput *output, const void *buffer, int length);
/* By code: 1 stop, 2 start, 4 end of data (1 once playback ended, else 0), 6 bytes written,
 * 7 volume in percent (0, or -1 refused); other codes 0. */
int pcsl_wav_control(WavOutput *output, int code, int argument);
/* Returns every queued buffer through the callback, closes the sound and frees the output. */
void pcsl_wav_close(WavOutput *output);

/* The wave service's notifications of one output (user value: the output's number). */
int pcsl_wav_onSoundEvent(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);

/* What an output looks like now, for tests and logs. */
typedef struct PcslWavState {
  int32_t state;
  uint32_t ringSize;
  uint32_t writePos;
  uint32_t playPos;
  uint32_t lead;
  int32_t queued; /* buffers waiting */
  int64_t written;
} PcslWavState;
int pcsl_wav_getState(WavOutput *output, PcslWavState *out);

/* "midp-wav"'s side of open and close (messages 1 and 2, p2 the output): 0, or -1. */
int pcsl_wav_openOnThread(uintptr_t output);
int pcsl_wav_closeOnThread(uintptr_t output);
/* Sends a message to "midp-wav" and waits for the handler's answer: 1 delivered, 0 not. */
int pcsl_wav_send(int code, uintptr_t p2, int *answer);

#ifdef __cplusplus
}
#endif

#endif
