/* The AAC ADTS format player (media type 1028): raw AAC in ADTS framing, one frame per block,
 * header included, for a decoder device that decodes AAC itself (codec 4). It counts the frames
 * into the same kind of seek index as the MP3 player (downloaded sources: about the first five
 * seconds, for the average bitrate) and seeks by index, in proportion for downloads, and by a
 * frame search after a buffered seek.
 *
 * The player reads only through its media file slot and keeps all its state and buffers in the
 * memory block create is given; it takes no lock. */
#ifndef LOCAL_AAC_PLAYER_H
#define LOCAL_AAC_PLAYER_H

#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one ADTS header says. */
typedef struct AdtsHeaderInfo {
  int32_t object_type; /* profile + 1 */
  int32_t channels;    /* configurations 0 to 6 give 0 to 6, 7 gives 8 */
  int32_t protection_absent;
  int32_t raw_blocks; /* raw data blocks in the frame */
  int32_t rate_index;
  int32_t sample_rate; /* Hz; 0 for indexes 13 to 15 */
  int32_t samples_per_frame;
  int32_t bitrate; /* bit/s */
  int32_t frame_length;
  int32_t vbr; /* buffer fullness 0x7FF */
} AdtsHeaderInfo;

/* The frame length (header included) of the ADTS header at bytes[0, 7), or -1 when there is no
 * sync or the length is shorter than the header. */
int local_aac_player_read_ADTS_header(const uint8_t *bytes, AdtsHeaderInfo *info);

/* The MPEG-4 sampling-frequency index of a rate (an exact match, else the nearest table rate
 * within 0.5 %), or -1. */
int BMedia_info_aac_set_sampling_frequency_index(uint32_t rate);
/* The channel configuration of a channel count (0-6 and 8), or -1. */
int BMedia_info_aac_set_channel_configuration(uint32_t channels);

int local_aac_player_probe(void *file, void *work, uint32_t work_size);
void *local_aac_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_aac_player_destroy(void *handle);
int local_aac_player_setspeed(void *handle, int speed);
int local_aac_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_aac_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_aac_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_aac_player_block_getdata(void *handle);
int local_aac_player_get_info(void *handle, LocalAvInfo *destination);
int local_aac_player_ioctl(void *handle, int code, void *argument);
int local_aac_player_reset(void *handle);
int local_aac_player_seekto_buffered(void *handle, uint32_t ms, int flag);
int local_aac_player_seek_iframe_pos(void *handle);
const LocalFormatPlayer *local_aac_player_ops(void);

/* For tests and logs: the next byte to deliver, the first frame, the frames counted. */
uint64_t local_aac_player_position(void *handle);
uint64_t local_aac_player_data_start(void *handle);
uint32_t local_aac_player_total_frames(void *handle);

#ifdef __cplusplus
}
#endif

#endif
