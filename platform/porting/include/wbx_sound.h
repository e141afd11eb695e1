/* Sound of the simulator: the four PCM output mixers, the microphone capture devices and the
 * decoder voice, over SDL2 audio.
 *
 * One process-wide sound object serves both porting families. Its output is one SDL device at
 * 44100 Hz, stereo, 16-bit, whose callback mixes every running mixer and the decoder voice and
 * saturates to 16 bits. Each mixer keeps a ring of 0x80000 bytes in its own format, converted
 * to the device format as it plays; a push writes only into free room and waits for the rest.
 * Push completions are reported in order on one completion thread. Each capture device is an
 * SDL capture device feeding a ring of 16 chunks.
 *
 * Only this module calls SDL's audio functions; it never calls SDL's window functions. The
 * porting calls may come from any thread. */
#ifndef WBX_SOUND_H
#define WBX_SOUND_H

#include "tavrix_porting.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ring size of every mixer, the number of mixers and the most capture devices listed. */
enum { WBX_SOUND_RING_BYTES = 0x80000, WBX_SOUND_MIXERS = 4, WBX_SOUND_MAX_CAPTURE = 24 };

/* Mixer ioctl ops. */
enum {
  WBX_MIXER_START = 1,
  WBX_MIXER_STOP = 2,
  WBX_MIXER_PAUSE = 3,
  WBX_MIXER_RESUME = 4,
  WBX_MIXER_VOLUME = 5, /* the argument word itself is the volume, 0-100 */
  WBX_MIXER_CLEAR = 6,
  WBX_MIXER_SET_FORMAT = 7,
  WBX_MIXER_QUEUED = 8 /* the argument points to an int: the bytes still to play, -1 when not running */
};
/* Capture ioctl ops. */
enum { WBX_MIC_START = 1, WBX_MIC_STOP = 2, WBX_MIC_CLEAR_BUFFER = 3, WBX_MIC_SET_FORMAT = 4 };

/* Sample-rate mask bits of the get-info calls. */
enum {
  WBX_RATE_8000 = 1,
  WBX_RATE_11025 = 2,
  WBX_RATE_16000 = 4,
  WBX_RATE_22050 = 8,
  WBX_RATE_32000 = 16,
  WBX_RATE_44100 = 32
};

/* The format request of mixer op 7 and capture op 4: rate at byte 4, channels at byte 8, bits
 * per sample at byte 10 (the first word is not read). */
typedef struct WbxSoundFormat {
  uint32_t reserved;
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;
} WbxSoundFormat;

/* Fills the audio_mixer_* and mic_* entries of the porting forwarder table. */
void WbxSound_install(void);

/* Gives the system's sound library (when it is there) the box's error handler: its first
 * report becomes one line of the box's log, the rest are counted, none reach standard error.
 * Called before the audio starts; once per process. */
void WbxSound_quietSoundLibrary(void);

/* The mixers. init: 1 (also without a sound device: the table is built, starts then fail).
 * get_info: (channel count, rate mask, bits mask) into out3; -1 for a bad index or null out.
 * open: handle (index + 1) or 0. close: 1, -1 for a bad handle. push: 0 when every byte is in
 * the ring, -1 otherwise (not running, bad request, stopped or closed while waiting, device
 * lost). ioctl: 0; -1 for a bad handle, a failed start, a bad format request or a null
 * argument of op 8. */
int WinPorting_audio_mixer_init(void);
void WinPorting_audio_mixer_exit(void);
int WinPorting_audio_mixer_get_num(void);
int WinPorting_audio_mixer_get_info(int index, int *out3);
int WinPorting_audio_mixer_open(int index, int unused);
int WinPorting_audio_mixer_close(int handle);
int WinPorting_audio_mixer_push(int handle, const TavrixMixerPush *request);
int WinPorting_audio_mixer_ioctl(int handle, int op, void *argument);

/* The capture devices. read: the bytes copied (0 when not running, for a null buffer or a
 * length of 0 or less). close: 0, -1 for a bad handle. ioctl: 0; -1 for a bad handle, a failed
 * start or a bad format request. */
int WinPorting_mic_init(void);
void WinPorting_mic_exit(void);
int WinPorting_mic_get_num(void);
int WinPorting_mic_get_info(int index, int *out3);
int WinPorting_mic_open(int index);
int WinPorting_mic_close(int handle);
int WinPorting_mic_read(int handle, void *buffer, int length);
int WinPorting_mic_ioctl(int handle, int op, void *argument);

/* The bytes a running mixer still has to play (its ring and its converter's output), -1 when
 * the handle is not running. For diagnostics and tests. */
int WbxSound_mixerPending(int handle);

/* The capture geometry of a running entry: byte rate, chunk and ring size in bytes. 0, or -1
 * when the handle is not running. */
int WbxSound_micGeometry(int handle, int *byteRate, int *chunk, int *ring);

/* The decoder voice: one more stream in the output mix, 16-bit stereo at the device rate, with
 * a ring of one second. Used by the A/V player library for TV sound.
 *
 * open: 1 with the device format in the (optional) outs, 0 without a sound device or when the
 * voice is open already. write: the frames taken (never waits; 0 on a full ring), -1 when the
 * voice is not open or for a null buffer with a count above 0. delay: the frames still to be
 * heard (the voice's ring plus the device buffer SDL has taken), 0 when not open. volume is
 * 0-100 (clamped); mute keeps the volume. The voice keeps the sound object alive until it is
 * closed. */
int WbxSound_voiceOpen(int *rate, int *channels, int *bits);
int WbxSound_voiceWrite(const void *frames, int count);
int WbxSound_voiceDelay(void);
void WbxSound_voiceFlush(void);
void WbxSound_voicePause(int paused);
void WbxSound_voiceSetVolume(int volume);
void WbxSound_voiceSetMute(int muted);
void WbxSound_voiceClose(void);

#ifdef __cplusplus
}
#endif

#endif
