/* The H.264 M2TS format player (media type 264): transport streams stored in 192-byte units,
 * a 4-byte time code before each 188-byte transport packet. The player finds the programme
 * once, measures the duration from the video PTS values and hands out whole transport packets
 * with the time codes stripped (the decoder demultiplexes by PID); fast forward and rewind hand
 * out one I-frame picture per block. It lives wholly in the work area lent to create.
 *
 * Threads: every operation runs on the local player's work thread or under its lock, one at a
 * time; the player takes no lock. */
#ifndef LOCAL_H264M2TS_PLAYER_H
#define LOCAL_H264M2TS_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the source begins with three 192-byte units (sync bytes at 4, 196 and 388). The
 * buffer holds 1,920 bytes. */
int local_h264m2ts_player_probe(void *file, void *buffer, uint32_t length);
void *h264m2ts_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_h264m2ts_player_destroy(void *handle);
int local_h264m2ts_player_reset(void *handle);
int h264m2ts_player_setspeed(void *handle, int speed);
int local_h264m2ts_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_h264m2ts_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_h264m2ts_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_h264m2ts_player_block_getdata(void *handle);
LocalMediaBlock *h264m2ts_player_block_getdata(void *handle);
int local_h264m2ts_player_getinfo(void *handle, LocalAvInfo *destination);
int local_h264m2ts_player_ioctl(void *handle, int code, void *argument);
int local_h264m2ts_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_h264m2ts_player_seek_iframe_pos(void *handle);

/* The least work area create accepts. */
uint32_t local_h264m2ts_player_work_size(void);

/* The player's operations table (pause and get_extra_data empty). */
const LocalFormatPlayer *local_h264m2ts_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
