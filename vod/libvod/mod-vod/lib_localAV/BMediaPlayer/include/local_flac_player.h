/* The FLAC format player (media type 1538) and its frame decoder.
 *
 * The player reads "fLaC" files through its media file slot: the metadata blocks once at create
 * (STREAMINFO, SEEKTABLE, the others skipped by their length), then one frame per block, found
 * by a search for the frame sync in a 51,200-byte window and decoded from a 25,600-byte window.
 * It hands out 16-bit PCM (codec 10): streams of more than 16 bits are cut to their top 16 bits,
 * which is what the decoder devices take. Seeks use the seek table and walk frames from its
 * point. All its state and buffers lie in the memory block create is given; only the decoder
 * allocates, its per-channel sample arrays, once at create.
 *
 * The decoder turns one frame into interleaved samples: up to 16 bits as int16 (shifted up to
 * 16 bits), above 16 bits as int32 (shifted up to 32 bits). Frame headers are accepted only with
 * a good CRC-8 and frames only with a good CRC-16, so a sync pattern inside frame data is not
 * taken for a frame. Reads never pass the end of the input given. */
#ifndef LOCAL_FLAC_PLAYER_H
#define LOCAL_FLAC_PLAYER_H

#include <stdint.h>

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOCAL_FLAC_MAX_CHANNELS 8
#define LOCAL_FLAC_SEARCH_WINDOW 51200
#define LOCAL_FLAC_DECODE_WINDOW 25600
#define LOCAL_FLAC_MAX_DATA_BUFFER 524288
#define LOCAL_FLAC_SEEK_AREA 65536
#define LOCAL_FLAC_MAX_SEEK_POINTS 4096
#define LOCAL_FLAC_INFO_MODE 256

/* A most-significant-bit-first reader over [start, end). */
typedef struct FlacBitReader {
  const uint8_t *start;
  const uint8_t *end;
  int32_t index; /* bits read */
  int32_t size;  /* bits held */
} FlacBitReader;

typedef struct FlacFrameInfo {
  int32_t sample_rate; /* 0: the stream's */
  int32_t channels;
  int32_t bits_per_sample; /* 0: the stream's */
  int32_t block_size;
  int32_t channel_assignment; /* 0 independent, 8 left/side, 9 right/side, 10 mid/side */
} FlacFrameInfo;

typedef struct FlacDecoderContext {
  int32_t sample_rate;
  int32_t channels;
  int32_t bits_per_sample;
  int32_t max_block_size;
  FlacBitReader reader;
  int32_t block_size;
  int32_t subframe_bits;
  int32_t sample_shift;
  int32_t output_32bit;
  int32_t channel_assignment;
  int32_t *samples[LOCAL_FLAC_MAX_CHANNELS];
} FlacDecoderContext;

/* The decoder over a context: the stream parameters from a 34-byte STREAMINFO body (arrays
 * allocated unless info_flag is 256; -1 for a body that gives no channels or width), one frame
 * at input (the bytes used, -1 on failure; *capacity in: bytes the output holds, out: bytes
 * written), and the arrays freed. */
int local_flac_decoder_setup(FlacDecoderContext *context, const uint8_t *streaminfo, int info_flag);
int local_flac_decoder_decode(FlacDecoderContext *context, uint8_t *output, int32_t *capacity, const uint8_t *input,
                              int32_t length);
void local_flac_decoder_release(FlacDecoderContext *context);

void local_flac_bitreader_init(FlacBitReader *reader, const uint8_t *data, int32_t length);

/* The player's own entries to its decoder. */
int local_flac_player_decode_init(void *player, int info_flag);
int local_flac_player_decode(void *player, uint8_t *output, int32_t *capacity, const uint8_t *input, int32_t length,
                             uint64_t frame_offset);
int local_flac_player_parse_frame_header(FlacBitReader *reader, FlacFrameInfo *info);
int local_flac_player_decode_frame(FlacDecoderContext *context);
int local_flac_player_decode_subframe(FlacDecoderContext *context, int channel);
int local_flac_player_decode_subframe_fixed(FlacDecoderContext *context, int channel, int order);
int local_flac_player_decode_subframe_lpc(FlacDecoderContext *context, int channel, int order);
int local_flac_player_decode_residuals(FlacDecoderContext *context, int channel, int predictor_order);

int local_flac_player_probe(void *file, void *work, uint32_t work_size);
void *local_flac_player_create(void *file, void *work, uint32_t work_size, int info_flag);
void local_flac_player_destroy(void *handle);
int local_flac_player_setspeed(void *handle, int speed);
int local_flac_player_seekto(void *handle, uint32_t ms);
LocalMediaBlock *local_flac_player_iframe_getnext(void *handle, uint32_t ms);
LocalMediaBlock *local_flac_player_iframe_getprev(void *handle, uint32_t ms);
LocalMediaBlock *local_flac_player_block_getdata(void *handle);
int local_flac_player_get_info(void *handle, LocalAvInfo *destination);
int local_flac_player_reset(void *handle);
int local_flac_player_seekto_buffered(void *handle, uint32_t ms, int mode);
int local_flac_player_seek_iframe_pos(void *handle);
const LocalFormatPlayer *local_flac_player_ops(void);

/* For tests and logs: the first frame's offset, the next search position, the seek points
 * kept, the stream's own bits per sample, whether the decoder holds its arrays. */
uint64_t local_flac_player_first_frame(void *handle);
uint64_t local_flac_player_read_position(void *handle);
uint32_t local_flac_player_seek_points(void *handle);
int local_flac_player_stream_bits(void *handle);
int local_flac_player_has_buffers(void *handle);
/* The smallest memory block create takes for playback. */
uint32_t local_flac_player_min_work(void);

#ifdef __cplusplus
}
#endif

#endif
