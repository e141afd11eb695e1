/* The MPEG-2 program-stream player (DVD VOB sets, camcorder and recorder files): probe, create
 * over the lent memory (the instance, a 65,424-byte read buffer, the video and audio assembly
 * buffers and the output block), the packet reader that gathers elementary-stream chunks of
 * the selected streams and assembles them into blocks from one PTS to the next, and the
 * I-picture searches for seeking and trick play (by the DVD navigation packs' time index when
 * the file has one, by position when its clock restarts, by byte rate otherwise). One player
 * instance is driven from one thread at a time. */
#ifndef LOCAL_MPEGPS_PLAYER_H
#define LOCAL_MPEGPS_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 for a file that starts with a 14-byte MPEG-2 pack header followed at once by another
 * start code; -1 otherwise. Reads 48 bytes from position 0. */
int local_mpegps_player_probe(void *file, void *buffer, uint32_t length);
/* The instance laid out in the lent memory, or null (too small a memory, a head without audio
 * and video in 200 packs, a read that fails). Info flags LOCAL_INFO_FLAG_FILE_INFO lays out no
 * assembly buffers and no block. */
void *local_mpegps_player_create(void *file, void *work, uint32_t work_size, int info_flags);
void local_mpegps_player_destroy(void *handle);
/* Back to the start of the file with both assemblers empty: 0. */
int local_mpegps_player_reset(void *handle);
/* Copies the media information: 0, or -1 for a null destination. */
int local_mpegps_player_getinfo(void *handle, LocalMediaInfo *out);
/* 34/35 audio track, 50/51 subtitle channel, 0x100004 read-ahead need, 0x10000b end flag;
 * always 0. */
int local_mpegps_player_ioctl(void *handle, int op, void *argument);

/* One block of the selected streams (a picture, an audio run, a sub-picture unit), or null. */
LocalMediaBlock *local_mpegps_player_getblock(void *handle);
/* One chunk of consecutive packets of one stream up to the next packet with a PTS, or null. */
LocalMediaBlock *local_mpegps_player_block_getdata(void *handle);

int local_mpegps_player_setspeed(void *handle, int speed);
/* 0 on success or for a time past the duration (nothing changes), -1 when no I-picture was
 * found (the reader stays where it was). */
int local_mpegps_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_mpegps_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_mpegps_player_iframe_getprev(void *handle, uint32_t ms);
/* Network seeking is not offered: -1. */
int local_mpegps_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_mpegps_player_seek_iframe_pos(void *handle);

/* The operations table registered for the "mpegps" row of the format players. */
const LocalFormatPlayer *local_mpegps_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
