/* The DirectTS format player (media type 266): a live transport stream of 188-byte packets
 * played as it arrives ("LiveP2P://" sources). The local player installs it without probing.
 * Create waits, at most 100 passes of 10 ms, until the stream is synchronised, its PAT and
 * PMT are read and the first video I-picture has arrived; blocks are then the stream from
 * that picture's packet on, 56,400 bytes at a time, without times. Seeking and trick play
 * are refused.
 *
 * Threads: every operation runs on the local player's work thread or under its lock, one at a
 * time; the player takes no lock and allocates nothing (it lives in the work area lent to
 * create). */
#ifndef LOCAL_DIRECTTS_PLAYER_H
#define LOCAL_DIRECTTS_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int local_directts_player_probe(void *file, void *work, uint32_t work_size);
void *local_directts_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_directts_player_destroy(void *handle);
int local_directts_player_reset(void *handle);
int local_directts_player_setspeed(void *handle, int speed);
int local_directts_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_directts_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_directts_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_directts_player_block_getdata(void *handle);
int local_directts_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_directts_player_seek_iframe_pos(void *handle);
int local_directts_player_getinfo(void *handle, LocalAvInfo *destination);
int local_directts_player_ioctl(void *handle, int code, void *argument);

/* The player's operations table (pause and get_extra_data empty). */
const LocalFormatPlayer *local_directts_player_ops(void);

/* Bytes of the work area create needs at least. */
uint32_t local_directts_player_work_size(void);

#ifdef __cplusplus
}
#endif

#endif
