/* The audio CD track player: a source of raw 2,352-byte audio CD sectors (16-bit stereo PCM at
 * 44,100 Hz, 75 sectors a second) played one track at a time, the track described from outside
 * by a track record (the video CD player's). No media type selects this player; its operations
 * are complete for a build that installs it. One instance is driven from one thread at a time. */
#ifndef LOCAL_CD_PLAYER_H
#define LOCAL_CD_PLAYER_H

#include "local_avplayer_types.h"
#include "local_vcd_player.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef VcdTrackInfo CdTrackInfo;

#define LOCAL_CD_SECTOR 2352
#define LOCAL_CD_BYTES_PER_SECOND 176400

int local_cd_player_probe(void *file, void *work, uint32_t work_size);
/* The player laid out in the work area (cleared), or null for too small an area. */
void *local_cd_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_cd_player_destroy(void *handle);
int local_cd_player_reset(void *handle);
/* -1 for every speed. */
int local_cd_player_setspeed(void *handle, int speed);
/* A time beyond the track changes nothing; 0. */
int local_cd_player_seekto(void *handle, uint32_t ms);
/* Makes the selected track (its number at the argument) the playing range: 0, or -1 for
 * another number. */
int local_cd_player_seekrange(void *handle, void *track);
/* Up to a second of the track (on platform 256 a WAV header first after each seek); null at
 * the track's end or for a failed read. */
LocalMediaBlock *local_cd_player_block_getdata(void *handle);
int local_cd_player_copy_info(void *handle, LocalAvInfo *destination);
/* 34/35 audio track, 50/51 subtitle channel, TAVRIX_LPT_SET_CUR_TRACK the track record; 0. */
int local_cd_player_ioctl(void *handle, int code, void *argument);
LocalMediaBlock *local_cd_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_cd_player_iframe_getprev(void *handle, uint32_t ms);
int local_cd_player_seek_iframe_pos(void *handle);
const LocalFormatPlayer *local_cd_player_ops(void);
/* The next byte the player delivers (for the tests). */
uint64_t local_cd_player_position(void *handle);

#ifdef __cplusplus
}
#endif

#endif
