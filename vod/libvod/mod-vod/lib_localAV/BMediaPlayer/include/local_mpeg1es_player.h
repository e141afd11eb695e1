/* The MPEG-1 video elementary-stream player: a bare run of sequence headers, GOPs and
 * pictures, delivered from one sequence header to the next and timed by the GOP time codes. No
 * seeking and no trick play. One instance is driven from one thread at a time. */
#ifndef LOCAL_MPEG1ES_PLAYER_H
#define LOCAL_MPEG1ES_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 for a file that begins with a 12-byte sequence header (no quantiser matrices) followed by
 * another start code; -1 otherwise. */
int local_mpeg1es_player_probe(void *file, void *buffer, uint32_t length);
void *local_mpeg1es_player_create(void *file, void *work, uint32_t work_size, int info_flags);
void local_mpeg1es_player_destroy(void *handle);
int local_mpeg1es_player_reset(void *handle);
/* Trick play is not offered: the speed becomes 1 whatever is asked; 0. */
int local_mpeg1es_player_setspeed(void *handle, int speed);
int local_mpeg1es_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_mpeg1es_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_mpeg1es_player_iframe_getprev(void *handle, uint32_t ms);
int local_mpeg1es_player_getinfo(void *handle, LocalMediaInfo *out);
/* The stream from one sequence header to the next (or the part of a longer span one read
 * buffer holds), timed by its GOP time code; null at the end of the file. */
LocalMediaBlock *local_mpeg1es_player_getblock(void *handle);
int local_mpeg1es_player_ioctl(void *handle, int op, void *argument);
int local_mpeg1es_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_mpeg1es_player_seek_iframe_pos(void *handle);
const LocalFormatPlayer *local_mpeg1es_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
