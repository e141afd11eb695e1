/* The FLV format player: probe, create over the lent memory (a 64 KiB tag window, a 1 MiB
 * key-frame index and the output block), the tag reader that hands out one audio or video
 * frame per call, framed for the decoders, and the seeks and trick modes (by the onMetaData
 * key-frame index when the file has one, by byte-rate estimates otherwise, and by byte rate
 * for network sources). One player instance is driven from one thread at a time. */
#ifndef LOCAL_FLV_PLAYER_H
#define LOCAL_FLV_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 for a file that starts with "FLV", a version below 10, the audio or video flag and a data
 * offset of 9; -1 otherwise. Reads 9 bytes from position 0 into buffer (at least 9 bytes; a
 * smaller or missing buffer is replaced by one of the probe's own). */
int local_flv_player_probe(void *file, void *buffer, uint32_t length);
/* The instance laid out in the lent memory, or null (nothing read, screen video, or memory too
 * small). Info flags LOCAL_INFO_FLAG_FILE_INFO reads no key-frame index. */
void *local_flv_player_create(void *file, void *work, uint32_t work_size, int info_flags);
/* Copies the media information: 0, or -1 for a null destination. */
int local_flv_player_getinfo(void *handle, LocalMediaInfo *out);
/* The codec header as a video block timed at the last video block, or null when none. */
LocalMediaBlock *local_flv_player_get_extra_data(void *handle);
/* 0x100004 the bytes a pending partial tag still needs (4096 when none), 0x10000b the end
 * flag: always 0. */
int local_flv_player_ioctl(void *handle, int op, void *argument);
void local_flv_player_destroy(void *handle);
/* Back to the first tag with the codec header pending: 0. */
int local_flv_player_reset(void *handle);
int local_flv_player_setspeed(void *handle, int speed);

/* The key-frame index of an onMetaData body of length bytes ("keyframes" with its
 * "filepositions" and "times" arrays) into the instance's index: the entry count, or -1. */
int local_flv_player_parse_keyframes(void *handle, const char *name, const uint8_t *buffer, uint32_t length);
/* The codec header (00 00 00 01 before every SPS and PPS) of an AVCDecoderConfigurationRecord
 * of length bytes: 0, or -1 for a record of 5 bytes or less, sets running past it, or a header
 * that would pass 255 bytes (the header is then empty). */
int local_flv_player_get_avc_config(const uint8_t *record, uint32_t length, uint8_t *header, uint8_t *header_length);

/* The next frame, or null (end of data, a tag still incomplete, or a broken tag). */
LocalMediaBlock *local_flv_player_block_getdata(void *handle);
LocalMediaBlock *local_flv_player_read_tag(void *handle);

/* The reader at the key frame for a time: 0, or -1 with the reader as it was. */
int local_flv_player_seekto(void *handle, uint32_t ms);
/* Fast forward and rewind: the key frame found for the time, or null. */
LocalMediaBlock *local_flv_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_flv_player_iframe_getprev(void *handle, uint32_t ms);
/* Network sources: the position estimated by byte rate (or taken from the index): 0 or -1. */
int local_flv_player_net_seekto(void *handle, uint32_t ms, int flag);
/* Network sources: the position moved to a key frame in the cached data: 0, or -1 with the
 * position at the end of the cached data. */
int local_flv_player_seek_iframe_pos(void *handle);

enum { LOCAL_FLV_INDEX_BACKWARD = 0, LOCAL_FLV_INDEX_FORWARD = 1 };
/* The index entry of a time: forward the first at or after it, backward the last at or before
 * it; -1 when none. */
int local_flv_player_get_index(void *handle, uint32_t ms, int mode);

/* The operations table registered for the "flv" row of the format players. */
const LocalFormatPlayer *local_flv_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
