/* The elementary-stream format player skeleton: operations in the shape of the other format
 * players that no media type installs and no probe order calls. Its probe accepts anything
 * and its create lays its memory out but answers no instance, so it must stay out of the
 * format table until create analyses the stream. Its seek and I-frame operations look for
 * MPEG video pictures (start code 00 00 01 00) in the video PES of 188-byte packets; its
 * data operation delivers no block yet.
 *
 * Threads: one operation at a time, on the local player's work thread or under its lock. */
#ifndef LOCAL_ES_PLAYER_H
#define LOCAL_ES_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int local_es_player_probe(void *file, void *work, uint32_t work_size);
void *local_es_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_es_player_destroy(void *handle);
int local_es_player_reset(void *handle);
int local_es_player_setspeed(void *handle, int speed);
int local_es_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_es_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_es_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_es_player_block_getdata(void *handle);
LocalMediaBlock *local_es_player_block_getdata_next(void *handle);
int local_es_player_getinfo(void *handle, LocalAvInfo *destination);
int local_es_player_ioctl(void *handle, int code, void *argument);

#ifdef __cplusplus
}
#endif

#endif
