/* The MP4 and M4A format player (media type 512; the local player makes it 1029 when the file
 * has no video): ISO base media files with one audio track (mp4a: AAC, MPEG audio) and one
 * video track (avc1, mp4v, s263).
 *
 * Create walks the box tree once, reads the sample descriptions and fills the media
 * information; it keeps the stsc and stss boxes in fixed buffers of the work area and only the
 * positions of stts, stsz and stco/co64, which local files read on demand. Network sources
 * (kinds above 262) copy those three tables whole at create so that later lookups never seek
 * an HTTP source backwards; the copies are the player's only allocations and destroy frees
 * them. Network create waits at most 30 s for the data it needs.
 *
 * All state lives in the work area; no locks, no threads. */
#ifndef LOCAL_MPEG4_PLAYER_H
#define LOCAL_MPEG4_PLAYER_H

#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Boxes read whole (mvhd, mdhd, hdlr, stsd) must fit this buffer. */
#define LOCAL_MPEG4_DATA_BUFFER 0x10000
#define LOCAL_MPEG4_STSC_BUFFER 0x80000
#define LOCAL_MPEG4_STSS_BUFFER 0x18000
#define LOCAL_MPEG4_BLOCK_BUFFER 0xc8000
/* The longest wait of a network create for data, ms. */
#define LOCAL_MPEG4_NET_WAIT_MS 30000

int local_mpeg4_player_probe(void *file, void *work, uint32_t work_size);
void *local_mpeg4_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_mpeg4_player_destroy(void *handle);
int local_mpeg4_player_getinfo(void *handle, LocalMediaInfo *out);
LocalAvBlock *local_mpeg4_player_get_extra_data(void *handle);
int local_mpeg4_player_ioctl(void *handle, int code, void *argument);
/* One audio or video sample per block (kind 0 audio, 1 video), null when there is none now;
 * at speed 1 the end flag (ioctl 0x10000b) is set once both tracks are done. */
LocalAvBlock *local_mpeg4_player_block_getdata(void *handle);
/* Logs only: nothing another operation reads changes. */
void local_mpeg4_player_pause(void *handle);
/* Always -1; speed 1 after a seek moves the audio to the video's key frame. */
int local_mpeg4_player_setspeed(void *handle, int speed);
/* A seek to ms: with video to the sync sample at or after it (the last before it when none
 * follows), without video to the sample that reaches it (0 past the end); 0 or -1, the
 * indexes unchanged on failure. net_seekto is the same; its flag is not used. */
int local_mpeg4_player_seekto(void *handle, uint32_t ms);
int local_mpeg4_player_net_seekto(void *handle, uint32_t ms, int flag);
/* Positions the file at the next sample of the last seek; 0. */
int local_mpeg4_player_seek_iframe_pos(void *handle);
/* The key-frame block for ms: at a speed above 1 the first key frame at or after it, else
 * the last at or before it; null without stss. The two differ only in their logs. */
LocalAvBlock *local_mpeg4_player_iframe_getnext(void *handle, uint32_t ms);
LocalAvBlock *local_mpeg4_player_iframe_getprev(void *handle, uint32_t ms);
/* Back to the first samples: 0, or -1 when positioning fails. */
int local_mpeg4_player_reset(void *handle);
const LocalFormatPlayer *local_mpeg4_player_ops(void);

/* What create found, for tests and logs (a null handle gives zeros). */
typedef struct LocalMpeg4TrackView {
  uint32_t sample_count;
  uint32_t uniform_size;
  uint32_t chunk_count;
  uint32_t stts_entries;
  uint32_t stsc_entries;
  int64_t timescale;
} LocalMpeg4TrackView;
typedef struct LocalMpeg4View {
  LocalMpeg4TrackView audio, video;
  uint32_t key_frames;
  uint32_t first_video_delta;
  uint32_t next_read_size;
  int co64;
  int separated;
  int network;
  uint64_t start_position; /* the file position create left the slot at */
} LocalMpeg4View;
LocalMpeg4View local_mpeg4_player_view(void *handle);

#ifdef __cplusplus
}
#endif

#endif
