/* The A/V player library's C interface, shared by the library (libavplayer.so) and the
 * box's binding that loads it with dlopen.
 *
 * Handles are small non-zero numbers, checked on every call; a closed or unknown handle
 * answers -1 (push) or 0 (everything else). Argument words are pointer-sized. Any thread may
 * call any entry; one audio and one video decoder are open at a time.
 *
 * Pictures and sound leave through the host table (AvHost), which the binding hands over
 * with mediaplayer_set_host after mediaplayer_register. Its entries are called from the
 * library's own threads (one decoding thread per decoder). */
#ifndef AVPLAYER_API_H
#define AVPLAYER_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's file name, looked up beside the box executable. */
#define AVPLAYER_LIBRARY_NAME "libavplayer.so"

/* The three planes of one I420 picture: full-range luma, chroma scaled for the video
 * shader's BT.601 matrix. U and V are half the width and height, rounded up. */
typedef struct AvPlanes {
  uint8_t *y;
  uint8_t *u;
  uint8_t *v;
  int32_t pitchY;
  int32_t pitchU;
  int32_t pitchV;
} AvPlanes;

/* What the host's sound voice takes: interleaved signed 16-bit PCM. */
typedef struct AvAudioFormat {
  int32_t rate;     /* frames a second; 44100 when the host leaves 0 */
  int32_t channels; /* 2 */
} AvAudioFormat;

/* The host table. Every entry may be null (the library then skips that output). */
typedef struct AvHost {
  uint32_t size; /* sizeof(AvHost) of the caller: later entries may be added at the end */
  void *ctx;     /* handed back as the first argument of every entry */
  /* Video. lock gives the planes of a picture of width x height, or answers -1 when there
   * is no video screen (the frame is then dropped); the host resizes its screen when the
   * size changes. Only the copy into the planes runs between lock and unlock. unlock with
   * shown 1 queues a present. blank shows "no picture". */
  int (*video_lock)(void *ctx, int32_t width, int32_t height, AvPlanes *planes);
  void (*video_unlock)(void *ctx, int32_t shown);
  void (*video_blank)(void *ctx);
  /* Sound. open fills the format it takes (0 on success); write takes up to count frames,
   * never blocks, and answers the frames taken; delay answers the frames written but not
   * yet heard; volume takes 0-100 and a mute flag. */
  int (*audio_open)(void *ctx, AvAudioFormat *format);
  int32_t (*audio_write)(void *ctx, const int16_t *frames, int32_t count);
  int32_t (*audio_delay)(void *ctx);
  void (*audio_flush)(void *ctx);
  void (*audio_pause)(void *ctx, int32_t paused);
  void (*audio_volume)(void *ctx, int32_t percent, int32_t mute);
  void (*audio_close)(void *ctx);
  /* One line of the library's log, without a trailing newline. */
  void (*log)(void *ctx, const char *line);
  /* The media player's display controls: the rectangle of the video picture on the screen
   * and whether the video screen is shown. 0 when done, -1 without a video screen. Only
   * present when size covers them. */
  int (*video_rect)(void *ctx, int32_t x, int32_t y, int32_t width, int32_t height);
  int (*video_visible)(void *ctx, int32_t visible);
  /* Room came free in a decoder's input queue (video 1 for the video decoder, 0 for the
   * audio one) after a push was refused for a full queue: the decoder took some of it, or
   * a stop, clear or close dropped it. Called from the decoding thread or the caller of the
   * stop, without the library's locks held; a pusher that waits for room pushes again. Only
   * present when size covers it. */
  void (*input_room)(void *ctx, int32_t video);
} AvHost;

/* Whether a host table of the given size holds the entry named. */
#define AVHOST_HAS(host, entry) \
  ((host)->size >= offsetof(AvHost, entry) + sizeof((host)->entry) && (host)->entry)

/* The record that "PlayIFrame" points at: {0, 0, data, length}, one coded picture. */
typedef struct AvDataRecord {
  uintptr_t reserved0;
  uintptr_t reserved1;
  const void *data;
  uintptr_t length;
} AvDataRecord;

/* The media player (mediaplayer_media_*): a whole-stream player fed with a transport
 * stream by mediaplayer_media_push. It plays the first video and the first audio stream of
 * the programme it finds, taking the picture and sound outputs from the decoders while it is
 * open (the decoders' start answers 0 meanwhile). A push answers the bytes taken, or 0
 * when its queue is full (push again later). play, stop, pause and resume answer 1;
 * slow, forward, rewind and seek answer 0 (a pushed stream cannot be moved).
 *
 * Controls and their records (every other name answers 0; a null record answers 0):
 *   "GetStatus"     int32_t out: AVMEDIA_STOPPED, AVMEDIA_PLAYING or AVMEDIA_PAUSED
 *   "GetPosition"   int32_t out: ms played since the first sound or picture of the stream
 *   "GetDuration"   int32_t out: 0 (a pushed stream has no end)
 *   "GetType"       int32_t out: AVMEDIA_TYPE_PUSHED_TS
 *   "ClearBuffer"   record not read: drops what is queued and not yet played
 *   "AdecVolume"    int32_t in: 0-100
 *   "AdecMute"      int32_t in: 0 or 1
 *   "KeepLastFrame" int32_t in: 1 keeps the last picture on screen at stop, 0 blanks it
 *   "DisLocation"   AvRect in: the video picture's rectangle on the screen
 *   "DisVisable"    int32_t in: 0 hides the video screen, 1 shows it */
enum { AVMEDIA_STOPPED = 0, AVMEDIA_PLAYING = 1, AVMEDIA_PAUSED = 2 };
enum { AVMEDIA_TYPE_PUSHED_TS = 1 };

typedef struct AvRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} AvRect;

/* What mediaplayer_get_stats gives: the pictures of the video decoder and the clock. Times
 * are CLOCK_MONOTONIC microseconds; stamps are the low 32 bits of 90 kHz stamps. */
typedef struct AvStats {
  uint32_t size;           /* sizeof(AvStats) of the caller; set to the size filled */
  int32_t frameRateMilli;  /* the video's frame rate x 1000 */
  uint64_t shown;          /* pictures presented */
  uint64_t dropped;        /* pictures dropped as more than one frame late */
  uint64_t late;           /* pictures presented more than half a frame late */
  uint64_t starts;         /* video decoder starts */
  int64_t avOffsetUs;      /* the last timed picture's stamp minus the clock (+ early) */
  int64_t firstPictureUs;  /* the first picture after the last start, 0 before it */
  int64_t lastPictureUs;   /* the last picture presented */
  uint32_t shownPts;       /* stamp of the picture on screen */
  uint32_t heardPts;       /* stamp of the sound heard */
} AvStats;

/* The callbacks that mediaplayer_register and mediaplayer_media_open take. */
typedef intptr_t (*AvPlayerCallback)(void *user, intptr_t event, intptr_t argument);

/* Life. */
typedef intptr_t (*mediaplayer_initialize_fn)(void);
typedef intptr_t (*mediaplayer_finalize_fn)(void);
typedef intptr_t (*mediaplayer_register_fn)(void *user, AvPlayerCallback a, AvPlayerCallback b);
typedef intptr_t (*mediaplayer_set_host_fn)(const AvHost *host);
typedef intptr_t (*mediaplayer_get_stats_fn)(AvStats *stats);
/* Decoders (the same shape for adec and vdec). */
typedef intptr_t (*mediaplayer_dec_open_fn)(void);
typedef intptr_t (*mediaplayer_dec_handle_fn)(intptr_t handle);
typedef intptr_t (*mediaplayer_dec_push_fn)(intptr_t handle, const void *data, intptr_t length);
typedef intptr_t (*mediaplayer_dec_control_fn)(intptr_t handle, const char *name, intptr_t argument);
/* Media player. */
typedef intptr_t (*mediaplayer_media_open_fn)(intptr_t argument, void *user, AvPlayerCallback c);
typedef intptr_t (*mediaplayer_media_value_fn)(intptr_t handle, intptr_t value);
typedef intptr_t (*mediaplayer_media_control_fn)(intptr_t handle, const char *name, void *record);

intptr_t mediaplayer_initialize(void);
intptr_t mediaplayer_finalize(void);
intptr_t mediaplayer_register(void *user, AvPlayerCallback a, AvPlayerCallback b);
intptr_t mediaplayer_set_host(const AvHost *host);
/* Not one of the 27 entry points the box requires: looked up separately. 0, or -1 for a
 * null record or one too short to hold its size. */
intptr_t mediaplayer_get_stats(AvStats *stats);

intptr_t mediaplayer_adec_open(void);
intptr_t mediaplayer_adec_close(intptr_t handle);
intptr_t mediaplayer_adec_start(intptr_t handle);
intptr_t mediaplayer_adec_stop(intptr_t handle);
intptr_t mediaplayer_adec_push(intptr_t handle, const void *data, intptr_t length);
/* The decoders' controls include "Hold" (both decoders): 1 is the decoder's pause, which
 * holds the clock, the presenting and the voice while either decoder holds them; 0 is its
 * resume; a stop or close releases the decoder's hold. 1, or 0 for another argument. */
intptr_t mediaplayer_adec_control(intptr_t handle, const char *name, intptr_t argument);

intptr_t mediaplayer_vdec_open(void);
intptr_t mediaplayer_vdec_close(intptr_t handle);
intptr_t mediaplayer_vdec_start(intptr_t handle);
intptr_t mediaplayer_vdec_stop(intptr_t handle);
intptr_t mediaplayer_vdec_push(intptr_t handle, const void *data, intptr_t length);
intptr_t mediaplayer_vdec_control(intptr_t handle, const char *name, intptr_t argument);

intptr_t mediaplayer_media_open(intptr_t argument, void *user, AvPlayerCallback c);
intptr_t mediaplayer_media_close(intptr_t handle);
intptr_t mediaplayer_media_play(intptr_t handle, intptr_t value);
intptr_t mediaplayer_media_stop(intptr_t handle);
intptr_t mediaplayer_media_pause(intptr_t handle);
intptr_t mediaplayer_media_resume(intptr_t handle);
intptr_t mediaplayer_media_slow(intptr_t handle, intptr_t value);
intptr_t mediaplayer_media_forward(intptr_t handle, intptr_t value);
intptr_t mediaplayer_media_rewind(intptr_t handle, intptr_t value);
intptr_t mediaplayer_media_seek(intptr_t handle, intptr_t value);
intptr_t mediaplayer_media_push(intptr_t handle, const void *data, intptr_t length);
intptr_t mediaplayer_media_control(intptr_t handle, const char *name, void *record);

#ifdef __cplusplus
}
#endif

#endif
