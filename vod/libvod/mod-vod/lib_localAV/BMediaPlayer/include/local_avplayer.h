/* The local player instance: one media URL played by one format player into one decoder
 * device. An instance lives at the start of a primary memory block of the player manager; the
 * rest of the block is its format player's work area. Open classifies the URL, opens its file
 * slot, probes a local source at once (a network source later, by the open process) and sends
 * 5202; the first play creates the decoder device and the work thread ("lLc%d"), which moves
 * the format player's blocks to the device.
 *
 * Threads: open, close and the controls run on the caller's thread (the VOD loop), the work
 * thread on its own. Every call of a format-player operation, from either side, is made under
 * the instance's semaphore "mLc%d", so a format player is only ever called by one thread at a
 * time. The current player is one process-wide value written by open and close. */
#ifndef LOCAL_AVPLAYER_H
#define LOCAL_AVPLAYER_H

#include <stdint.h>

#include "local_avplayer_types.h"
#include "local_dec_dev.h"
#include "local_player_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The events a player sends its user (p1 is always 0). */
enum LocalAvEvent {
  LOCAL_AV_EVENT_PREPARED = 5202,     /* p2: decode_mode */
  LOCAL_AV_EVENT_CONNECT_FAILED = 5203, /* p2: LOCAL_AV_ERROR_OPEN */
  LOCAL_AV_EVENT_PLAY_SUCCESS = 5205, /* p2: 0 play or resume, 3 pause, 4 a seek was served */
  LOCAL_AV_EVENT_PLAY_FAILED = 5206,
  LOCAL_AV_EVENT_BEGIN = 5209,   /* rewind reached the start */
  LOCAL_AV_EVENT_END = 5210,     /* end of play */
  LOCAL_AV_EVENT_RELEASED = 5211,
  LOCAL_AV_EVENT_START_BUFF = 5222, /* p2: buffering percent */
  LOCAL_AV_EVENT_OUT_OF_RANGE = 5224,
};
#define LOCAL_AV_ERROR_OPEN 1052
/* p2 of 5205 once 800 ms have passed after a seek was served. */
#define LOCAL_AV_PLAY_SEEK_SERVED 4

/* The user callback: (user handle, event, p1, p2); its result is ignored. */
typedef int (*LocalAvUserCallback)(void *user, int event, int p1, int p2);
/* The user callback value that opens a player in file-information mode (no messages). */
#define LOCAL_AV_FILE_INFO_CALLBACK ((LocalAvUserCallback)(uintptr_t)256)

/* What a caller passes as the user handle when it opens a "soundeffect://" URL. */
typedef struct SoundEffectSource {
  void (*event_cb)(void *ad_handle, int event, int unused); /* 1 prepared .. 5 ended */
  void *pullfun;   /* where the sound-effect access pulls the encoded data from */
  void *pcm_sink;  /* handed to the audio-decoder device */
  void *ad_handle; /* the caller's handle */
  int32_t format;  /* 1 MP3, 2 MIDI, 3 FLAC, 4 Ogg */
} SoundEffectSource;

/* Player status. */
enum LocalAvStatus {
  LOCAL_AV_STATUS_OPEN = 0,
  LOCAL_AV_STATUS_PLAY = 1,
  LOCAL_AV_STATUS_STOPPED = 2,
  LOCAL_AV_STATUS_PAUSE = 3,
  LOCAL_AV_STATUS_REWIND = 4,
  LOCAL_AV_STATUS_FORWARD = 5,
  LOCAL_AV_STATUS_SLOW = 6,
};

/* The instance record: the format-installation record first, so the instance is handed to the
 * format installation, the devices and the manager as the LocalAvPlayer it starts with. */
typedef struct LocalAvInstance {
  LocalAvPlayer base;
  void *thread; /* McThread of the work thread */
  volatile int32_t thread_quit;
  volatile int32_t stop_flag; /* 1 while or after stop; -1 once the work thread ended */
  void *mutex;                /* semaphore "mLc%d" */
  int32_t speed;
  int32_t saved_mute;
  int32_t status;
  int32_t repeat_num; /* plays left at the end; -1 for ever */
  int32_t decoder_open;
  int32_t error;
  int32_t data_left;
  int32_t flag_seek;
  int32_t soc_type;
  int32_t sleep_count;
  int32_t null_block_count;
  uint32_t push_offset;
  int32_t push_step;
  uint32_t max_es_size[4]; /* by block kind: audio, video, kind 2, kind 3 */
  LocalMediaBlock *current_block;
  int64_t play_start;
  uint32_t play_time;
  uint32_t inject_time;
  int64_t time_stamp;
  uint32_t current_time;
  int32_t play_end_sent;
  int32_t trick_first;
  uint32_t seek_time;
  int64_t play_end_wait_start;
  uint32_t last_audio_pts, last_video_pts;
  uint32_t first_audio_pts, first_video_pts;
  uint32_t audio_pts, video_pts;
  void *user_handle;
  LocalAvUserCallback user_callback;
  int32_t live_kind; /* 4 for "LiveP2P://" */
  int32_t probed;
  int32_t thread_started;
  int32_t flag_seek_wait;
  int32_t flag_playing_wait;
  int32_t reset_needed;
  int32_t decoder_rate_high;
  int64_t open_process_time;
  int32_t end_reached;
  char extension[8];
  int32_t extension_len;
  uint8_t *block_base;
  uint32_t block_size;
  uint32_t header_size;
  char url[256];
  int32_t ext_media_type;
  HardwareDecDev device;
  int32_t decoder_type;
  volatile int32_t probing;
  int32_t closing;
  int32_t wait_at_end;
  int32_t zero_packet_sent;
  int32_t seeking;
  int32_t first_buffering;
  int32_t seek_status; /* a served seek waits for its 5205 */
  int64_t push_refused_since; /* when pushes began to be refused; 0 while they are taken */
  int32_t stall_reported;     /* 5203 was sent for a device that takes nothing */
  SoundEffectSource sound_effect;
  /* Playback control and buffering. */
  int32_t paused;      /* the user paused */
  int32_t auto_paused; /* buffering paused the decoders */
  int32_t last_speed;
  int32_t flow_ctrl_skipped;
  int32_t buffer_percent;
  int32_t last_sent_percent;
  int32_t send_start_buff;
  int32_t cached_len, prev_cached_len;
  int32_t seek_retry;
  int64_t cache_empty_time;
  int64_t cache_empty_start;
  int32_t reconnects;         /* reconnects of the current play wait's source */
  int32_t reconnect_reported; /* 5203 was sent for a source that keeps stalling */
  uint32_t report_time;       /* the last position answered */
} LocalAvInstance;

/* The stream capture files every local playback keeps (one pair for the whole process): named
 * from the URL and its kind and opened at each open, closed at each stop and at a close that
 * runs the stop itself. Null entries (or no table) do nothing. */
typedef struct LocalAvCaptureFiles {
  void (*set_kind)(int url_kind);
  void (*set_names)(const char *url);
  void (*open)(void);
  void (*close)(void);
} LocalAvCaptureFiles;
/* Installs the capture-file table (null: none); the table must outlive its use. */
void local_avplayer_set_capture_files(const LocalAvCaptureFiles *files);

/* Opens a player for url; null on failure (5203 with p2 1052 sent when an instance existed). */
LocalAvInstance *local_avplayer_open(const char *url, void *user_handle, LocalAvUserCallback user_callback);
/* Stops what still runs (work thread, decoder device), closes the slot, destroys the format
 * player and gives the block back; 0. The player is invalid afterwards. */
int local_avplayer_close(LocalAvInstance *player);
/* Creates the decoder device (first play): the fetch result (0 or more), or -1. */
int local_avplayer_create_decoder(LocalAvInstance *player);
/* Marks the audio tracks the AV manager decodes and selects the first of them. */
void local_avplayer_set_track(LocalAvInstance *player);
/* Starts the work thread; 0 or -1. */
int local_avplayer_create_thread(LocalAvInstance *player);
/* The work thread's procedure. */
void local_avplayer_proc(void *player);
/* Pushes one block to the device: 0 when pushed whole (or quitting), -1 when refused. */
int local_avplayer_PushStream(LocalAvInstance *player, LocalMediaBlock *block);
/* 0 while the decoders' timestamps still move, 1 otherwise. */
int local_avplayer_check_play_end(LocalAvInstance *player, int idle);
/* The end-of-play and begin-of-media events, with the repeat count. */
void local_avplayer_notify_event(LocalAvInstance *player, int event, int p2);
/* The current time in ms. */
uint32_t local_avplayer_get_current_time(LocalAvInstance *player);
/* The decoder-buffer check after slow or refused pushes. */
void local_avplayer_check_buffer_rate(LocalAvInstance *player, int kind);
/* Delivers an event to the player's user; 0. */
int local_avplayer_send_cbk_msg(LocalAvInstance *player, int event, int p1, int p2);

/* Playback control, on the caller's thread; 0 or -1 (refused: nothing changes, nothing sent). */
int local_avplayer_play(LocalAvInstance *player, intptr_t unused1, intptr_t unused2);
int local_avplayer_stop(LocalAvInstance *player, int keep_last_frame);
int local_avplayer_pause(LocalAvInstance *player);
int local_avplayer_resume(LocalAvInstance *player);
int local_avplayer_slow(LocalAvInstance *player);
int local_avplayer_forward(LocalAvInstance *player, int rate);
int local_avplayer_rewind(LocalAvInstance *player, int rate);
/* Seeks to a time text ("50%", "1:02:03", "75"); kind is 0. */
int local_avplayer_seek(LocalAvInstance *player, const char *time_text, int kind);

/* Buffering (work thread and resume): 1 while the wait goes on (wait: ms to the next check),
 * 0 when play may go on. */
int local_avplayer_check_continue_wait(LocalAvInstance *player, uint32_t *wait);
/* 0 enough data, 1 buffering needed, 2 short but the decoder still holds data; mode 0 measures
 * the position by the decoder's stamp, 1 by the current time. */
int local_avplayer_check_data_lack(LocalAvInstance *player, int mode);
/* The VOD tick (a non-zero a does nothing): the open process and the 5222 reports; 0. */
int local_avplayer_on_timer(LocalAvInstance *player, uintptr_t a, uintptr_t b, uintptr_t c);
/* Probes a network source once enough has arrived (timer only). */
void local_avplayer_open_process(LocalAvInstance *player);
/* The access's callback: message 3 failed for good, 4 the URL in use after redirects; 0. */
int local_avplayer_realname_cbk(LocalAvInstance *player, void *record, int message, const char *text, intptr_t p2);
/* The duration in ms given from outside (0 or less: from the first and last stamps); 0, -1. */
int local_avplayer_set_totaltime_outsize(LocalAvInstance *player, int32_t value);

/* The property interface: read and write codes by number (the AV manager's command codes
 * where they mean the same). Texts of unbounded length (127) go into the caller's buffer of
 * `extra` bytes, or of LOCAL_AV_TEXT_DEFAULT_SIZE when extra is 0; a smaller buffer than the
 * text needs is refused with -1. */
#define LOCAL_AV_TEXT_DEFAULT_SIZE 1024
int local_avplayer_ioctl(LocalAvInstance *player, int code, uintptr_t value, uintptr_t extra);
int local_avplayer_ioctl_get(LocalAvInstance *player, int code, uintptr_t value, uintptr_t extra);
int local_avplayer_ioctl_set(LocalAvInstance *player, int code, uintptr_t value, uintptr_t extra);
/* The same on the current player, for callers holding no handle (42 also with none open). */
int local_avplayer_setprop(int property, intptr_t value, void *extra);
int local_avplayer_getprop(int property, void *value, void *extra);

/* The current player (opened last), or null. */
LocalAvInstance *local_avplayer_current(void);

/* How long pushes may be refused at speed 1 before the player reports the stall. */
#define LOCAL_AV_PUSH_STALL_MS 10000

#ifdef __cplusplus
}
#endif

#endif
