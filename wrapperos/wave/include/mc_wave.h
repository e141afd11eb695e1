/* The wave service: every sound of the middleware except TV audio is mixed here and played
 * through one porting mixer, and the direct mixers hand other porting mixers to a caller.
 *
 * Sounds. A sound owns a ring of PCM bytes in its own format (8- or 16-bit, 1 or 2 channels,
 * any rate, either byte order and sign) and one track that plays the ring in a loop from its
 * play position. The writer locks a region of the ring (McWaveTrack_tryLock or _lock), writes
 * and unlocks; the mixer clears every byte it has played, so a writer that falls behind is
 * heard as silence, never as the ring's old content. Triggers at ring positions make the
 * service notify the sound's handler, or stop the track, when playback reaches them.
 *
 * Notifications (MC_WAVE_MSG_*) are posted to the handler given at the open, which joins the
 * opener's event loop; p1 is the play position (a byte offset in the ring), p2 the trigger's
 * value for trigger notifications and 0 otherwise. They are posted when the device plays the
 * audio they belong to, not when it is mixed, so positions match what is heard. After
 * McWaveSound_close the handler receives MC_WAVE_MSG_CLOSED last; only then is the handler
 * removed and the sound's record freed, so a close made from the handler itself is safe.
 *
 * Mixing. The service's thread "wave" mixes every 10 ms all started tracks, with their volume
 * and fade, into 44100 Hz 16-bit stereo and pushes it to the last porting mixer, keeping about
 * 60 ms queued there. Without a sound device the service still opens sounds, moves play
 * positions and fires triggers at the clock's pace, silently.
 *
 * Handles are tokens: a closed sound, its track or a closed direct mixer is refused by every
 * call (0, -1 or null), never dereferenced. Every call may come from any thread.
 */
#ifndef MC_WAVE_H
#define MC_WAVE_H

#include <stdint.h>

#include "mc_event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Notifications ------------------------------------------------------------------ */

#define MC_WAVE_MSG_START 0x4201   /* the track started */
#define MC_WAVE_MSG_STOP 0x4202    /* stopped at a kind-1 trigger, or a McWaveTrack_stop done */
#define MC_WAVE_MSG_WRAP 0x4203    /* a kind-2 trigger was reached */
#define MC_WAVE_MSG_DATA 0x4204    /* a kind-3 trigger was reached */
#define MC_WAVE_MSG_CLOSED 0x4205  /* the last one, after McWaveSound_close */

/* Trigger kinds. */
enum { MC_WAVE_TRIGGER_STOP = 1, MC_WAVE_TRIGGER_WRAP = 2, MC_WAVE_TRIGGER_DATA = 3 };
enum { MC_WAVE_MAX_TRIGGERS = 32 };

/* ---- Records ------------------------------------------------------------------------ */

/* A PCM format: 8 bytes. Byte 6 holds the flags: bit 0 big-endian (16-bit samples), bit 1
 * signed samples. The usual forms are 8-bit unsigned and 16-bit signed little-endian. */
typedef struct McWaveFormat {
  uint32_t samplesPerSec;
  uint8_t channelSize;   /* 1 or 2 */
  uint8_t bitsPerSample; /* 8 or 16 */
  uint8_t bigEndian : 1;
  uint8_t signedNumber : 1;
  uint8_t reservedFlags : 6;
  uint8_t reserved;
} McWaveFormat;

typedef struct McWaveSoundRecord *McWaveSound;
typedef struct McWaveTrackRecord *McWaveTrack;
typedef struct McWaveMixerRecord *McWaveMixer;

/* What McWaveSound_getInfo fills: eight pointer-sized words. */
typedef struct McWaveSoundInfo {
  uintptr_t rate;      /* 1: samples per second */
  uintptr_t channels;  /* 2 */
  uintptr_t ringSize;  /* 3: the ring's size in bytes */
  uintptr_t bits;      /* 4: bits per sample */
  uintptr_t position;  /* 5: the play position heard now (byte offset in the ring) */
  uintptr_t state;     /* 6: MC_WAVE_STATE_* */
  McWaveTrack track;   /* 7 */
  uintptr_t value;     /* 8: the value given to McWaveSound_open */
} McWaveSoundInfo;

enum { MC_WAVE_STATE_STOPPED = 0, MC_WAVE_STATE_PLAYING = 1 };

/* ---- Life cycle --------------------------------------------------------------------- */

/* Initialises the porting mixers, takes the last one and starts the mixing thread. 0, or -1
 * when already initialised or the thread cannot start. Without a sound device it still
 * succeeds: sounds then play silently by the clock. */
int McWave_initialize(void);
/* Closes every sound still open (each still gets MC_WAVE_MSG_CLOSED when its loop can take
 * it) and every direct mixer, ends the thread and shuts the porting mixers down. 0, or -1
 * when not initialised. */
int McWave_finalize(void);

/* ---- Sounds ------------------------------------------------------------------------- */

/* Opens a sound in `format` with a ring of 2^value bytes for a value from 10 to 22 (any
 * other value gives 2^18). The handler is added to the calling thread's loop. Null for a null
 * format, 0 or more than 2 channels, bits other than 8 or 16, a rate of 0 or above 192000,
 * a handler when the calling thread has no loop, short memory or a service not initialised.
 * A null handler: the sound opens and posts nothing. */
McWaveSound McWaveSound_open(const McWaveFormat *format, int value, const McEventHandler *handler);
/* Stops the track and closes the sound; MC_WAVE_MSG_CLOSED follows as the last notification.
 * 0, or -1 for a closed or null sound (a second close included). */
int McWaveSound_close(McWaveSound sound);
/* 0, or -1 (closed or null sound, null out). */
int McWaveSound_getInfo(McWaveSound sound, McWaveSoundInfo *out);
/* Plays the ring in `format` from the current play position on. 0, or -1 (bad format as for
 * the open, closed sound). */
int McWaveSound_setFormat(McWaveSound sound, const McWaveFormat *format);
/* A trigger of `kind` (1 stop, 2 and 3 notify) at `position`, from 0 to the ring size (the
 * ring size itself is the wrap); `value` comes back as p2. position + 1, or 0 when refused: a
 * 33rd trigger, a position already used or beyond the ring, a kind outside 1-3. */
uintptr_t McWaveSound_addTrigger(McWaveSound sound, int kind, uint32_t position, uintptr_t value);
/* Removes the trigger at `position`. 1, or 0 for an unknown position or a closed sound. */
int McWaveSound_removeTrigger(McWaveSound sound, uint32_t position);

/* ---- Tracks ------------------------------------------------------------------------- */

/* The ring's address at `offset` for writing `length` bytes, locked until unlocked; null when
 * the region overlaps the one the mixer reads next (while the track plays) or another locked
 * region, falls outside the ring, or has a length of 0. Never waits. */
void *McWaveTrack_tryLock(McWaveTrack track, uint32_t offset, uint32_t length);
/* The same, waiting while the region is busy: at most the time one pass of the ring takes to
 * play, plus a second (null then, and when the sound closes meanwhile). */
void *McWaveTrack_lock(McWaveTrack track, uint32_t offset, uint32_t length);
/* Releases the most recent locked region. 0, or -1 when nothing is locked. */
int McWaveTrack_unlock(McWaveTrack track);
/* Releases every locked region of the track. 0, or -1 for a closed track. */
int McWaveTrack_unlockNext(McWaveTrack track);
/* Starts playing from the play position (MC_WAVE_MSG_START follows). 0, or -1. */
int McWaveTrack_start(McWaveTrack track);
/* Stops playing; MC_WAVE_MSG_STOP confirms it (during a fade-out, once the fade ends). 0, or
 * -1 for a closed track. */
int McWaveTrack_stop(McWaveTrack track);
/* Moves the play position to offset from origin 0 the start, 1 the current position, 2 the
 * end (rounded down to a whole frame). 0, or -1 (bad origin, a target outside the ring). */
int McWaveTrack_seek(McWaveTrack track, int origin, int offset);
/* Volume 0-400 (100 plays the samples as written; values outside are clamped) of the channels
 * in `mask` (bit 0 left, bit 1 right); `relative` adds to the current volume. 0, or -1 (a mask
 * without either channel, a closed track). */
int McWaveTrack_setVolume(McWaveTrack track, int mask, int relative, int volume);
/* Kind 1 rises from `volume` to the track's volume, kind 2 falls from the track's volume to
 * `volume` (which the track keeps), over durationMs; `relative` makes `volume` relative to the
 * track's. A stop during a fade-out takes effect when the fade ends. 0, or -1 (a kind other
 * than 1 or 2, a bad mask, a closed track). */
int McWaveTrack_fade(McWaveTrack track, int mask, int relative, int volume, int durationMs, int kind);

/* ---- Direct mixers ------------------------------------------------------------------ */

/* A direct handle on porting mixer `number` (from 0). Null when the number is not below the
 * platform's count, is the service's own (the last), is open already, or the service is not
 * initialised. */
McWaveMixer McWaveMixer_open(int number);
/* Sets the format (1 or 2 channels and at most what the platform mixer reports, 8 or 16 bits,
 * a rate from 1 to 192000) and starts. 0, or -1 (refused format, closed mixer, no device). */
int McWaveMixer_start(McWaveMixer mixer, const McWaveFormat *format);
/* 0, or -1 for a closed mixer. */
int McWaveMixer_stop(McWaveMixer mixer);
/* Stops, closes and frees the handle. 0, or -1 for a closed mixer. */
int McWaveMixer_close(McWaveMixer mixer);
/* Plays `length` bytes in the started format, waiting for room. 0 when the platform took all
 * bytes; -1 when it did not, or the mixer is not started. */
int McWaveMixer_push(McWaveMixer mixer, const void *data, int length);
/* The bytes pushed and not yet played, in the started format; -1 for a closed or stopped
 * mixer, or a platform that does not tell. */
int McWaveMixer_queued(McWaveMixer mixer);

#ifdef __cplusplus
}
#endif

#endif
