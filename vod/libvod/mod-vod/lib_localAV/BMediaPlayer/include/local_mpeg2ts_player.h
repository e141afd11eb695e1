/* The MPEG-2 transport-stream format player (media type 257): 188- and 204-byte packets with
 * MPEG-2 video (or MPEG-1 video with MPEG-1 audio). Its probe also tells the other transport
 * streams apart: the local player reads the first programme the probe left in the work area
 * and takes 258, 265 or 1024 from its stream types.
 *
 * The player hands out whole transport packets (the decoder demultiplexes by PID), I-picture
 * blocks for fast forward and rewind, and a video-only copy of each block for the
 * closed-caption decoder once the stream shows closed-caption user data. It lives wholly in
 * the work area lent to create and allocates nothing.
 *
 * Threads: every operation runs on the local player's work thread or under its lock, one at a
 * time; the player takes no lock. The probe resets the process-wide PAT state of the stream
 * parser, so two probes must not run at once. */
#ifndef LOCAL_MPEG2TS_PLAYER_H
#define LOCAL_MPEG2TS_PLAYER_H

#include "bmedia_ts.h"
#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the probe leaves at the start of the work area, and what create reads back before it
 * reuses the memory: the programme records, their count, the first-sync offset, then the
 * packet size (188 or 204). */
typedef struct Mpeg2TsProbeRecord {
  BMediaTsStreamInfo stream;
  uint32_t packet_size;
} Mpeg2TsProbeRecord;

/* Bytes the probe reads first; a source shorter than this is not a transport stream. */
#define MPEG2TS_PROBE_READ_SIZE 208896

int local_mpeg2ts_player_probe(void *file, void *work, uint32_t work_size);
void *local_mpeg2ts_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_mpeg2ts_player_destroy(void *handle);
int local_mpeg2ts_player_setspeed(void *handle, int speed);
int local_mpeg2ts_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_mpeg2ts_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_mpeg2ts_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_mpeg2ts_player_block_getdata(void *handle);
int local_mpeg2ts_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_mpeg2ts_player_seek_iframe_pos(void *handle);
int local_mpeg2ts_player_getinfo(void *handle, LocalAvInfo *destination);
int local_mpeg2ts_player_reset(void *handle);
int local_mpeg2ts_player_ioctl(void *handle, int code, void *argument);

/* The player's operations table (pause and get_extra_data empty). */
const LocalFormatPlayer *local_mpeg2ts_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
