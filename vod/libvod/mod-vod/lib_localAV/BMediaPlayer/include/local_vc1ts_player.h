/* The VC-1 transport-stream format player (media type 265): 188-byte packets whose first
 * programme carries VC-1 video. It has no probe of its own: the MPEG-2 TS probe leaves its
 * programme records in the work area and the local player chooses 265 from the stream types.
 * The player hands out whole transport packets (the decoder demultiplexes by PID) and, in fast
 * forward and rewind, one I-picture per block. It lives wholly in the work area lent to create.
 *
 * Threads: every operation runs on the local player's work thread or under its lock, one at a
 * time; the player takes no lock. */
#ifndef LOCAL_VC1TS_PLAYER_H
#define LOCAL_VC1TS_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void *local_vc1ts_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_vc1ts_player_destroy(void *handle);
int local_vc1ts_player_reset(void *handle);
int local_vc1ts_player_setspeed(void *handle, int speed);
int local_vc1ts_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_vc1ts_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_vc1ts_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_vc1ts_player_block_getdata(void *handle);
int local_vc1ts_player_getinfo(void *handle, LocalAvInfo *destination);
int local_vc1ts_player_ioctl(void *handle, int code, void *argument);
int local_vc1ts_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_vc1ts_player_seek_iframe_pos(void *handle);

/* The least work area create accepts. */
uint32_t local_vc1ts_player_work_size(void);

/* The player's operations table (pause and get_extra_data empty). */
const LocalFormatPlayer *local_vc1ts_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
