/* The MPEG-1 program-stream player of video CD files: 12-byte pack headers with PES packets,
 * and the same stream kept as raw 2,352-byte CD sectors inside a RIFF "CDXA" file. Create lays
 * out the instance, a 413,200-byte read buffer and one block (its data 44 bytes after the block
 * record) in the lent memory; a copy of the first sequence header is put before I-pictures
 * delivered in trick play. One instance is driven from one thread at a time. */
#ifndef LOCAL_MPEG1PS_PLAYER_H
#define LOCAL_MPEG1PS_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 for "RIFF" at 0 and "CDXA" at 8, or an MPEG-1 pack header followed at byte 12 by another
 * start code; -1 otherwise. Reads 16 bytes from position 0. */
int local_mpeg1ps_player_probe(void *file, void *buffer, uint32_t length);
/* The instance, or null (too small a memory, fewer than 1,024 bytes, a scan that cannot go
 * on). Info flags LOCAL_INFO_FLAG_FILE_INFO lays out no block. */
void *local_mpeg1ps_player_create(void *file, void *work, uint32_t work_size, int info_flags);
void local_mpeg1ps_player_destroy(void *handle);
/* Back to the data start: 0. */
int local_mpeg1ps_player_reset(void *handle);
int local_mpeg1ps_player_getinfo(void *handle, LocalMediaInfo *out);
/* 34/35 audio track, 50/51 subtitle channel, 80 duration, 0x100004 read-ahead need, 0x10000b
 * end flag; always 0. */
int local_mpeg1ps_player_ioctl(void *handle, int op, void *argument);
/* One run of packets of one stream with one PTS (video, MPEG audio 0xC0, private stream 1), or
 * null (trick speed, end of the stream). */
LocalMediaBlock *local_mpeg1ps_player_getblock(void *handle);
int local_mpeg1ps_player_setspeed(void *handle, int speed);
/* 0 when the reader stands at an I-picture at or after the time, or for a time past the
 * duration (nothing changes); -1 when no I-picture was found. */
int local_mpeg1ps_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_mpeg1ps_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_mpeg1ps_player_iframe_getprev(void *handle, uint32_t ms);
int local_mpeg1ps_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_mpeg1ps_player_seek_iframe_pos(void *handle);
const LocalFormatPlayer *local_mpeg1ps_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
