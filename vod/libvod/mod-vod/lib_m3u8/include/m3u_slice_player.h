/* The HLS slice player: plays the segments of one HLS stream as one continuous transport
 * stream. It reads the segment download (m3u_http_mgr.h) through the slice transport-stream
 * player (slice_ts_player.h) and pushes its blocks into the HLS decoder device (m3u_dec_dev.h)
 * from a work thread ("lSlice0"). When a segment has been downloaded and read out it asks its
 * user for the next segment URL (message 260) and switches the download to it, so one
 * download and one format player carry the whole stream; at the end of the list it finds the
 * end of play from the decoders' stamps.
 *
 * The record and the format player's work area share one zeroed 2 MiB block. Only one slice
 * player exists at a time (the open process keeps its cache block in a process-wide word).
 *
 * Threads: the operations run on the caller's thread (the HLS player's, the front end's),
 * the timer on the VOD loop, the work thread on its own and the download callback on the
 * download's threads. The semaphore "mSlice0" is the player's lock: the operations, each
 * work-thread pass and the probe take it; getprop, setprop, the download callback and the
 * timer's report read or write single words. Events go to the user callback outside the lock,
 * except the requests 256 to 260, which the user answers through the pointers it is given
 * without calling back into the player. */
#ifndef M3U_SLICE_PLAYER_H
#define M3U_SLICE_PLAYER_H

#include <stdint.h>

#include "local_dec_dev.h"
#include "slice_ts_player.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The block the record and the format player's work area live in. */
#define M3U_SLICE_BLOCK_SIZE 0x200000
/* Longest segment URL a seek or a next-segment answer may carry (longer ones are refused). */
#define M3U_SLICE_URL_MAX 2047

/* Requests to the user (answered through p1 / p2) and the events it receives. */
enum {
  M3U_SLICE_MSG_BANDWIDTH_CHECK = 256, /* p1 clip_avg_bitrate, p2 int *flag_chg_bandwidth_wait */
  M3U_SLICE_MSG_PROBED = 257,          /* p1 int *bandwidth_check_enabled */
  M3U_SLICE_MSG_GET_SWITCHING = 258,   /* p1 int *flag_chg_bandwidth_wait */
  M3U_SLICE_MSG_GET_CHECK_DUE = 259,   /* p1 int *bandwidth_check_needed */
  M3U_SLICE_MSG_GET_NEXT_URL = 260,    /* p1 const char **next_url, p2 int *end_of_list;
                                          the result is 0 when a next segment exists */
};
enum {
  M3U_SLICE_EVENT_PREPARED = 5202,
  M3U_SLICE_EVENT_CONNECT_FAILED = 5203, /* p2 1052 open or probe failure, 0 download failure */
  M3U_SLICE_EVENT_PLAY_SUCCESS = 5205,   /* p2 0 play or resume, 3 pause */
  M3U_SLICE_EVENT_PLAY_FAILED = 5206,
  M3U_SLICE_EVENT_PROGRAM_END = 5210,
  M3U_SLICE_EVENT_RELEASED = 5211,
  M3U_SLICE_EVENT_START_BUFF = 5222, /* p2 percent */
};
#define M3U_SLICE_ERROR_OPEN 1052

/* Status words (getprop 94 answers status - 1). */
enum { M3U_SLICE_OPEN = 1, M3U_SLICE_PLAY = 2, M3U_SLICE_PAUSE = 3, M3U_SLICE_STOP = 4 };

/* Property codes of setprop and getprop. */
enum {
  M3U_SLICE_SET_FIRST_DURATION = 80,
  M3U_SLICE_SET_DISCONTINUITY = 262,
  M3U_SLICE_SET_HAS_DISCONTINUITIES = 263,
  M3U_SLICE_GET_STATUS = 94,
  M3U_SLICE_GET_HEIGHT = 95,
  M3U_SLICE_GET_WIDTH = 96,
  M3U_SLICE_GET_SPEED = 99,
  M3U_SLICE_GET_TIME = 100,
};

/* The user callback: (player, message, p1, p2). */
typedef int (*M3uSliceCallback)(void *player, int message, intptr_t p1, intptr_t p2);
/* The device fetch the decoder creation uses (m3u_fetch_hardware_dec_device by default). */
typedef int (*M3uSliceDeviceFetch)(int32_t *device_kind, HardwareDecDev *ops);

typedef struct SliceAvPlayer SliceAvPlayer;

/* The player on the first segment's URL, or null (5203 with 1052, then 5211, were sent when
 * the download or the lock could not be had). */
SliceAvPlayer *m3u_slice_player_open(const char *url, M3uSliceCallback callback);
/* Stops what runs, releases the download, the lock and the block; 5211. */
int m3u_slice_player_close(SliceAvPlayer *me);
int m3u_slice_player_play(SliceAvPlayer *me);
int m3u_slice_player_stop(SliceAvPlayer *me, int keep_last_frame);
int m3u_slice_player_pause(SliceAvPlayer *me);
int m3u_slice_player_resume(SliceAvPlayer *me);
/* Seeks to the segment at url (copied; at most M3U_SLICE_URL_MAX characters) whose play
 * begins at time_ms. 0, or -1. */
int m3u_slice_player_seek(SliceAvPlayer *me, const char *url, int time_ms);
int m3u_slice_player_setprop(SliceAvPlayer *me, int code, intptr_t value, intptr_t extra);
int m3u_slice_player_getprop(SliceAvPlayer *me, int op, uint32_t *result, intptr_t extra);
/* The VOD tick: the open process (probe) and the buffering reports; a nonzero flag does
 * nothing. 0. */
int m3u_slice_player_on_timer(SliceAvPlayer *me, int flag);

/* Replaces the decoder-device fetch (null restores the HLS device): the seam through which a
 * test hands in a recording device. */
void m3u_slice_player_set_device_fetch(M3uSliceDeviceFetch fetch);

#ifdef __cplusplus
}
#endif

#endif
