/* The ASF player (WMV video with WMA or other audio, WMA alone): probe, create over the lent
 * memory (the instance, a packet buffer, the index table, the audio and video object buffers),
 * the data-packet reader that assembles whole media objects from payloads spread over
 * packets and frames them for the decoder platform, and the index (the file's Simple Index or
 * one built by reading packets) that seeks, trick play and network seeks go through. One
 * player instance is driven from one thread at a time. */
#ifndef LOCAL_ASF_PLAYER_H
#define LOCAL_ASF_PLAYER_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of the index table: the data packet (from the first) that holds the video key
 * frame at or before the entry's time, and that key frame's time (ms after the preroll;
 * 0xFFFFFFFF while not yet read). */
typedef struct AsfIndexEntry {
  uint32_t packet;
  uint32_t time;
} AsfIndexEntry;

/* 0 when the file's first 16 bytes are the ASF header object's GUID (read from offset 0
 * whatever the position), -1 otherwise. */
int local_asf_player_probe(void *file, void *buffer, uint32_t length);
/* The instance laid out in the lent memory, or null (a broken header, a packet size below 32,
 * a memory too small for the layout, a codec the platform refuses). Info flags
 * LOCAL_INFO_FLAG_FILE_INFO lays out no buffers and reads no index. */
void *local_asf_player_create(void *file, void *work, uint32_t work_size, int info_flags);
void local_asf_player_destroy(void *handle);
/* Copies the media information: 0, or -1 for a null destination. */
int local_asf_player_getinfo(void *handle, LocalMediaInfo *out);
/* Back to the first data packet with the end flag clear: 0. */
int local_asf_player_reset(void *handle);
/* 0, or -1 for a file without video (no trick play). */
int local_asf_player_setspeed(void *handle, int speed);
/* 0x100004 the packet size, 0x10000b the end flag; always 0. */
int local_asf_player_ioctl(void *handle, int op, void *argument);

/* The next whole media object (video or audio) framed for the platform, or null with the end
 * flag set. */
LocalMediaBlock *local_asf_player_block_getdata(void *handle);
/* The platform's video sequence header (length 0 where the platform needs none), or null for
 * a file without codec private data. */
LocalMediaBlock *local_asf_player_get_extra_data(void *handle);
/* The next packet at the current position read and its header parsed: 0, or -1. */
int asf_read_packet(void *handle);
/* Payloads walked until a media object completes: 0, or -1 at the end. Mode bit 0 video, bit 1
 * audio; mode 1 exactly takes video key frames only. */
int asf_get_media_object(void *handle, int mode);
int asf_make_video_header(void *handle, uint8_t *out);
int asf_make_audio_header(void *handle, uint8_t *out, uint32_t object_size);
/* The time of the first payload of the packet in the buffer: 0 (time 0xFFFFFFFF when the
 * packet has no payload left), or -1. */
int asf_get_packet_time(void *handle, uint32_t *time);

/* Seeks: 0, or -1 with the position kept. */
int local_asf_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_asf_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_asf_player_iframe_getprev(void *handle, uint32_t ms);
int local_asf_player_net_seekto(void *handle, uint32_t ms, int flag);
int local_asf_player_seek_iframe_pos(void *handle);
int asf_build_index(void *handle);
/* direction 0: the last entry before the time; otherwise the first that reaches it. */
int asf_search_index(void *handle, uint32_t ms, int direction, BMediaU64 *position);
int asf_seek_by_index(void *handle, uint32_t ms, int direction);
int asf_get_packet_key_time(void *handle, uint32_t packet, uint32_t *time, int key_only);
void asf_spread_index_time(void *handle, uint32_t entry);

/* The operations table registered for the "asf" row of the format players (514 and 1026). */
const LocalFormatPlayer *local_asf_player_ops(void);

#ifdef __cplusplus
}
#endif

#endif
