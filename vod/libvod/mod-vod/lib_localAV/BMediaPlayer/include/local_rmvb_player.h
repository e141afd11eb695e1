/* The RealMedia player (RM and RMVB files: RealVideo 1.0-4.0 with RealAudio, AC-3 or AAC): probe,
 * create over the lent memory (the instance, a data buffer, the index buffer, the audio and video
 * block areas), the packet reader that reassembles RealVideo frames from their slices and undoes
 * the RealAudio interleaving, and the seeks and trick play through the video stream's INDX chunk.
 * One player instance is driven from one thread at a time. */
#ifndef LOCAL_RMVB_PLAYER_H
#define LOCAL_RMVB_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the file starts with ".RMF", a header size below 19 and a "PROP" chunk behind it; -1
 * otherwise. */
int local_rmvb_player_probe(void *file, void *buffer, uint32_t length);
/* The instance laid out in the lent memory, or null (no DATA chunk, a PROP or MDPR version other
 * than 0 or a chunk that cannot be read whole, a bad Sipro flavor, a walk that cannot seek, a
 * memory too small for the layout). The info flags are not examined. */
void *local_rmvb_player_create(void *file, void *work, uint32_t work_size, int info_flags);
void local_rmvb_player_destroy(void *handle);
/* Copies the media information: 0, or -1 for a null destination. */
int local_rmvb_player_getinfo(void *handle, LocalMediaInfo *out);
/* Back to the first data packet with the assembly state cleared: 0. */
int local_rmvb_player_reset(void *handle);
/* Stores the speed; always -1. */
int local_rmvb_player_setspeed(void *handle, int speed);
/* 0x10000b writes the end flag; every other op is ignored. Always 0. */
int local_rmvb_player_ioctl(void *handle, int op, void *argument);
/* The next video frame or audio block, or null (the end flag set at the end of the data). */
LocalMediaBlock *local_rmvb_player_block_getdata(void *handle);

/* Through the index: 0, or -1 (no index, a time past the duration). */
int local_rmvb_player_seekto(void *handle, uint32_t ms);
/* The key frame of the first index entry at or after / the last at or before the time, or null. */
LocalMediaBlock *local_rmvb_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_rmvb_player_iframe_getprev(void *handle, uint32_t ms);
/* Network seeks are not done: -1 and 0, nothing changed. */
int local_rmvb_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_rmvb_player_seek_iframe_pos(void *handle);

/* The operations table registered for the "rmvb" row of the format players (517). */
const LocalFormatPlayer *local_rmvb_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
