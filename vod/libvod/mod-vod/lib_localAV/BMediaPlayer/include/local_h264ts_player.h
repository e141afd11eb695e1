/* The H.264 transport-stream format player (media type 258): 188-byte packets whose first
 * programme carries H.264 video. It has no probe of its own: the MPEG-2 TS probe leaves its
 * programme records in the work area and the local player chooses 258 from the stream types.
 *
 * The player hands out whole transport packets (the decoder demultiplexes by PID), one
 * I-frame picture per fast-forward or rewind block, and, when a subtitle stream of the PMT is
 * chosen, a block of that PID's packets after each normal block. It lives wholly in the work
 * area lent to create and allocates nothing.
 *
 * Threads: every operation runs on the local player's work thread or under its lock, one at a
 * time; the player takes no lock. */
#ifndef LOCAL_H264TS_PLAYER_H
#define LOCAL_H264TS_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void *local_h264ts_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_h264ts_player_destroy(void *handle);
int local_h264ts_player_reset(void *handle);
int local_h264ts_player_getinfo(void *handle, LocalAvInfo *destination);
int local_h264ts_player_ioctl(void *handle, int code, void *argument);
int local_h264ts_player_setspeed(void *handle, int speed);
int local_h264ts_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_h264ts_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_h264ts_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_h264ts_player_block_getdata(void *handle);
int local_h264ts_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_h264ts_player_seek_iframe_pos(void *handle);

/* The player's operations table (pause and get_extra_data empty). */
const LocalFormatPlayer *local_h264ts_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
