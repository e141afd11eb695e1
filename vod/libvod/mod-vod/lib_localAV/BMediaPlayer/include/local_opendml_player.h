/* The AVI format player (RIFF "AVI " files with the OpenDML extensions: "AVIX" segments, the
 * "dmlh" header, super indexes and standard index chunks): probe, create over the lent memory
 * (a 64 KiB chunk buffer, two 16 KiB super-index buffers, a 1 MiB index buffer and the output
 * block), the chunk walk that hands out one audio or video chunk per call with its time, and
 * the key-frame searches of seeks and trick modes over "idx1" or the OpenDML indexes. One
 * player instance is driven from one thread at a time. */
#ifndef LOCAL_OPENDML_PLAYER_H
#define LOCAL_OPENDML_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The chunk the searches found: its id as stored, flags, the position of its 8-byte header
 * and its size. */
typedef struct AviIndexEntry {
  uint32_t chunk_id;
  uint32_t flags;
  BMediaU64 position;
  uint32_t size;
} AviIndexEntry;

enum { AVI_SEARCH_BACKWARD = 1, AVI_SEARCH_FORWARD = 2 };

/* 0 for a RIFF file of form "AVI ", -1 otherwise (form "WAVE" included). The buffer is not
 * used. */
int local_opendml_player_probe(void *file, void *buffer, uint32_t length);
/* The instance laid out in the lent memory, or null (memory too small, a header chunk that does
 * not fit the chunk buffer or cannot be read, a super index of more than 1,000 entries, a
 * video stream of rate or scale 0, an "idx1" read short). Info flags LOCAL_INFO_FLAG_FILE_INFO
 * reads no index and lays out no block. */
void *local_opendml_player_create(void *file, void *work, uint32_t work_size, int info_flags);
void local_opendml_player_destroy(void *handle);
/* Copies the media information: 0, or -1 for a null destination. */
int local_opendml_player_getinfo(void *handle, LocalMediaInfo *out);
/* 0x100004 the video stream's suggested buffer size, 0x10000b the end flag; always 0. */
int local_opendml_player_ioctl(void *handle, int op, void *argument);

/* The next block (a chunk framed for its decoder, or a header block), or null with the end flag
 * set at the end of the data or on a broken chunk. */
LocalMediaBlock *local_opendml_player_block_getdata(void *handle);
/* Back to the first movi list with the counters at 0 and the header blocks due: 0. */
int local_opendml_player_reset(void *handle);
LocalMediaBlock *Get_datablock_by_offset(void *handle);
/* The time (ms) of audio chunk number n of length bytes (data may be null during a resync). */
uint32_t Get_timestamp_audio(void *handle, uint32_t n, const uint8_t *data, uint32_t length);
/* The time (ms) of video frame number n. */
uint32_t local_opendml_player_video_time(void *handle, uint32_t n);
/* The scan create runs for MPEG audio over the leading chunks without a frame header. */
void local_opendml_player_deal_zero_data(void *handle);
/* The length of the incomplete last MPEG audio frame of the data; -1 when no frame header. */
int local_opendml_player_mpa_tail(void *handle, const uint8_t *data, uint32_t length);

/* The reader before the key frame found for the time: 0, or -1 with the reader unchanged. */
int local_opendml_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_opendml_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_opendml_player_iframe_getprev(void *handle, uint32_t ms);
/* Always -1; setspeed(1) after a seek or trick step brings the counters to the new position. */
int local_opendml_player_setspeed(void *handle, int speed);
/* Network sources are not seeked: always -1. */
int local_opendml_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_opendml_player_seek_iframe_pos(void *handle);
/* The key frame for a time, forward (first at or after it) or backward: 0, or -1. */
int Search_timestamp(void *handle, uint32_t ms, int direction, AviIndexEntry *out, uint32_t *found_ms);
/* "idx1" entry n (the window reloaded when needed): 0, or -1 when the reload reads nothing. */
int get_idxinfo_from_idx1(void *handle, uint32_t n, AviIndexEntry *out);
/* The chunk of an index entry as a block timed as frame (or audio chunk) number n, or null. */
LocalMediaBlock *Get_datablock(void *handle, const AviIndexEntry *entry, uint32_t n);

/* The operations table registered for the "opendml" row of the format players. */
const LocalFormatPlayer *local_opendml_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
