/* The HLS slice player's format player: reads the transport stream of the segments from the
 * segment download (m3u_http_mgr.h) in blocks of whole packets for the HLS decoder device
 * (push mode 3). It does not demultiplex; at create it finds the video start PTS and the
 * picture size from the H.264 sequence parameter set (h264ts_sps.h).
 *
 * It lives in the work area the slice player lends it: the probe leaves its result at the
 * start of the area, create lays the handle, its buffers and its block out there, and nothing
 * is allocated or freed (there is no destroy). Each search waits for the download to hold the
 * bytes it needs in 5 ms polls, at most 5,000 ms, and fails at once while the network's link
 * state ("netdev", vod_netdev_get_info 5) is not 1.
 *
 * Threads: every call runs on the caller's thread; the slice player serialises them under its
 * lock (probe and create in its open process, the rest from its operations and work thread).
 * Log lines ("[M3U][TS]") print at level 7 of "debug-libvod-level". */
#ifndef SLICE_TS_PLAYER_H
#define SLICE_TS_PLAYER_H

#include "m3u_media.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef LocalAvInfo SliceStreamInfo;
typedef LocalMediaBlock SliceTsBlock;

/* The search window (348 packets); each of the handle's four buffers holds one. */
#define SLICE_TS_WINDOW 0xFF90
/* The read unit ioctl 0x60001 gives. */
#define SLICE_TS_READ_UNIT 56400
/* The largest block: 800 packets. */
#define SLICE_TS_MAX_BLOCK 150400
/* The marker block's length after a discontinuity (it carries no data). */
#define SLICE_TS_MARKER_LENGTH 10

/* Ioctl codes. */
enum {
  SLICE_TS_IOCTL_GET_AUDIO = 34,
  SLICE_TS_IOCTL_SET_AUDIO = 35,
  SLICE_TS_IOCTL_GET_SUBTITLE = 50,
  SLICE_TS_IOCTL_SET_SUBTITLE = 51,
  SLICE_TS_IOCTL_DURATION = 80,
  SLICE_TS_IOCTL_READ_UNIT = 0x60001,
  SLICE_TS_IOCTL_VIDEO_START_PTS = 0x60002,
  SLICE_TS_IOCTL_AUDIO_START_PTS = 0x60003,
  SLICE_TS_IOCTL_DISCONTINUITY = 0x6000B,
};

/* What the probe leaves at the start of the work area for create. */
typedef struct SliceTsProbeResult {
  M3uTsStreamInfo stream; /* the programs, their count and the real start */
  uint32_t packet_size;
} SliceTsProbeResult;

/* The handle, at the start of the work area. */
typedef struct SliceTsPlayer {
  M3uHttpMgr *download;
  uint64_t position;       /* of the next read in the current segment */
  uint64_t start_position; /* the first packet the probe found; 0 after a discontinuity */
  uint32_t video_start_pts; /* 45 kHz; 0 when the search failed */
  int32_t soc_type;
  int32_t speed;
  int32_t read_end;
  SliceStreamInfo info;
  uint64_t segment_length; /* the download's length at create (0 for a chunked segment) */
  int32_t discontinuity;
  int32_t duration; /* ioctl 80's value; not used further */
  uint8_t search[SLICE_TS_WINDOW];
  uint8_t sequence[SLICE_TS_WINDOW];
  uint8_t spare[2][SLICE_TS_WINDOW];
  SliceTsBlock block; /* its data area is the rest of the work area */
} SliceTsPlayer;

/* The least work area the probe and create take. */
#define SLICE_TS_PROBE_WORK_SIZE (sizeof(SliceTsProbeResult) + M3U_TS_CHECK_SIZE)
#define SLICE_TS_WORK_SIZE (sizeof(SliceTsPlayer) + SLICE_TS_MAX_BLOCK)

/* 0 when the download's segment is a transport stream (the result is left at the start of
 * buffer), -1 otherwise or for a buffer smaller than SLICE_TS_PROBE_WORK_SIZE or not aligned
 * for the records. */
int slice_ts_player_probe(M3uHttpMgr *download, void *buffer, uint32_t length);
/* The handle laid out over work (which holds the probe's result), or null without a video
 * PID or for a work area smaller than SLICE_TS_WORK_SIZE. info_flag is ignored. */
void *slice_ts_player_create(M3uHttpMgr *download, void *work, uint32_t length, int info_flag);
int slice_ts_player_reset(void *handle);
/* Stores the speed (1 reads data); -1 always. */
int slice_ts_player_setspeed(void *handle, int speed);
/* 0 with the stream information copied, -1 for a null handle or destination. */
int slice_ts_player_copy_info(void *handle, SliceStreamInfo *destination);
/* 0; -1 for a null handle. */
int slice_ts_player_ioctl(void *handle, int code, void *argument);
/* The next block (the marker after a discontinuity), or null at the end of the segment's data
 * or when a read fails. */
SliceTsBlock *slice_ts_player_block_getdata(void *handle);

#ifdef __cplusplus
}
#endif

#endif
