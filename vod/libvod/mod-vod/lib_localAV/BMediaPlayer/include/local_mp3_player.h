/* The MP3 format player (media type 1025): MPEG audio streams, plain, behind ID3v2 tags or in
 * the "data" chunk of a RIFF/WAVE file. It finds the first frame, reads the tags and up to
 * three attached pictures, counts the frames of local files below 20 MiB into a seek index
 * (longer files seek in proportion to their length), and delivers either one compressed frame
 * per block (codec 3) or, in software decoding mode, the 16-bit PCM of four frames per block
 * (codec 10) decoded by the MP3 decoder glue.
 *
 * The player reads only through its media file slot and keeps all its state and buffers in the
 * memory block create is given; it takes no lock (one thread at a time calls it). */
#ifndef LOCAL_MP3_PLAYER_H
#define LOCAL_MP3_PLAYER_H

#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DataStream;

/* Buffers the memory block holds behind the player record. */
#define LOCAL_MP3_READ_BUFFER 92160
#define LOCAL_MP3_PENDING_BUFFER 65536
#define LOCAL_MP3_BLOCK_BUFFER 51200
#define LOCAL_MP3_PICTURE_BUFFER 65536
#define LOCAL_MP3_DECODER_MEMORY 40960
/* Local files from this length on seek in proportion instead of by a frame index. */
#define LOCAL_MP3_INDEX_LIMIT 20971520u

/* The MP3 decoder glue the software decoding mode decodes through: open builds the decoder in
 * the LOCAL_MP3_DECODER_MEMORY bytes it is given and answers it (null on failure); decode hands
 * it one input buffer, decodes `frames` frames from it and appends their 16-bit PCM at
 * output + *output_size, growing *output_size; -1 when a frame cannot be decoded. */
typedef struct LocalMp3DecoderGlue {
  void *(*open)(void *memory);
  void (*finish)(void *decoder);
  int (*decode)(void *decoder, const uint8_t *input, int length, uint8_t *output, uint32_t *output_size,
                uint16_t frames);
} LocalMp3DecoderGlue;

/* Installs the decoder glue (copied); null removes it. Without a glue the software decoding
 * mode is absent: a create that would need it fails. */
void local_mp3_player_set_decoder_glue(const LocalMp3DecoderGlue *glue);

/* The record of control 126 (get picture): the index goes in, the byte count comes out and the
 * picture's bytes are written into the stream. */
typedef struct LocalMp3PictureRequest {
  int32_t index;
  int32_t size;
  struct DataStream *stream;
} LocalMp3PictureRequest;

int local_mp3_player_probe(void *file, void *work, uint32_t work_size);
void *local_mp3_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_mp3_player_destroy(void *handle);
int local_mp3_player_setspeed(void *handle, int speed);
int local_mp3_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_mp3_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_mp3_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_mp3_player_block_getdata(void *handle);
int local_mp3_player_get_info(void *handle, LocalAvInfo *destination);
int local_mp3_player_ioctl(void *handle, int code, void *argument);
int local_mp3_player_reset(void *handle);
int local_mp3_player_seekto_buffered(void *handle, uint32_t ms, int flag);
int local_mp3_player_seek_iframe_pos(void *handle);
const LocalFormatPlayer *local_mp3_player_ops(void);

/* For tests and logs: the file offset of the next byte to deliver and of the first frame, and
 * the frames counted; 0 for null. */
uint64_t local_mp3_player_position(void *handle);
uint64_t local_mp3_player_data_start(void *handle);
uint32_t local_mp3_player_total_frames(void *handle);

#ifdef __cplusplus
}
#endif

#endif
