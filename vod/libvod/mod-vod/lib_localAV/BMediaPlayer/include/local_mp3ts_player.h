/* The MP3-in-TS format player (media type 1024): transport streams of 188-byte packets whose
 * first programme has no video and MPEG audio. The MPEG-2 TS probe decides the type and
 * leaves its programme records in the work area; this player's own probe never accepts.
 *
 * Blocks are 10 whole transport packets (the decoder demultiplexes by PID), each timed from
 * the first audio PTS of the file; the duration comes from the first and last audio PTS and
 * seeks go by estimated byte position to the next audio PES with a PTS. There is no trick
 * play: fast forward and rewind requests become normal play.
 *
 * Threads: every operation runs on the local player's work thread or under its lock, one at a
 * time; the player takes no lock and allocates nothing. */
#ifndef LOCAL_MP3TS_PLAYER_H
#define LOCAL_MP3TS_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int local_mp3ts_player_probe(void *file, void *work, uint32_t work_size);
void *local_mp3ts_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_mp3ts_player_destroy(void *handle);
int local_mp3ts_player_reset(void *handle);
int local_mp3ts_player_setspeed(void *handle, int speed);
int local_mp3ts_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_mp3ts_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_mp3ts_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_mp3ts_player_block_getdata(void *handle);
int local_mp3ts_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_mp3ts_player_seek_iframe_pos(void *handle);
int local_mp3ts_player_getinfo(void *handle, LocalAvInfo *destination);
/* 0x70000 writes the first audio PTS (45 kHz), 0x70001 writes 0; no slot holds it. */
int local_mp3ts_player_query(void *handle, int code, int32_t *value);

/* The PES search and the block time, for the player's tests. The first audio PES with a PTS
 * whose starting packet lies in [from, to): 0 with *position and *pts (45 kHz), else -1. */
int mp3ts_search_picture_pos(void *handle, uint64_t from, uint64_t to, uint64_t *position, uint32_t *pts);
/* The PTS of the first whole audio PES header in the data, or 0xFFFFFFFF. */
uint32_t mp3ts_get_block_pts(void *handle, const uint8_t *data, uint32_t length);

const LocalFormatPlayer *local_mp3ts_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
