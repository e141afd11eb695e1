/* The APE (Monkey's Audio) frame decoder, versions 3950 to 3990, compression levels 1000 to
 * 5000: a range decoder with adaptive Rice-like parameters, 0 to 3 cascaded NN filters, the
 * mono or stereo predictor and the mid/side rebuild, in chunks of 4,608 blocks, into
 * interleaved 16-bit PCM. It allocates nothing: all its state, the filter buffers included,
 * lies in its record. Every read is bounded by the frame's bytes. */
#ifndef LOCAL_APE_DECODER_H
#define LOCAL_APE_DECODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOCAL_APE_BLOCKS_PER_CHUNK 4608
#define LOCAL_APE_HISTORY 512
#define LOCAL_APE_PREDICTOR_WINDOW 50
#define LOCAL_APE_MAX_ORDER 1280

typedef struct LocalApeRangeDecoder {
  uint32_t low;
  uint32_t range;
  uint32_t help;
  uint32_t buffer;
} LocalApeRangeDecoder;

typedef struct LocalApeRiceState {
  uint32_t k;
  uint32_t ksum;
} LocalApeRiceState;

typedef struct LocalApeNnFilter {
  int16_t *coeffs;
  int16_t *adapt;
  int16_t *delay;
  int16_t *history;
  int32_t avg;
} LocalApeNnFilter;

typedef struct LocalApePredictorState {
  int32_t *buf;
  int32_t last_a[2];
  int32_t filter_a[2];
  int32_t filter_b[2];
  int32_t coeffs_a[2][4];
  int32_t coeffs_b[2][5];
  int32_t history[LOCAL_APE_HISTORY + LOCAL_APE_PREDICTOR_WINDOW];
} LocalApePredictorState;

/* What the decoder takes from the file's header. */
typedef struct LocalApeHeaderFacts {
  int32_t version;
  int32_t compression;
  int32_t channels;
  int32_t bits_per_sample; /* 8, 16 or 24: the output is 16-bit in every case */
} LocalApeHeaderFacts;

typedef struct LocalApeDecoder {
  int32_t channels;
  int32_t samples_left;
  int32_t version;
  int32_t compression;
  int32_t filter_set;
  int32_t bits_per_sample;
  uint32_t crc;
  uint32_t frame_flags;
  int32_t frame_blocks;
  int32_t blocks_decoded;
  LocalApePredictorState predictor;
  LocalApeRiceState rice_x;
  LocalApeRiceState rice_y;
  LocalApeRangeDecoder rc;
  LocalApeNnFilter filters[3][2];
  int16_t filter_buffers[3][2][LOCAL_APE_MAX_ORDER * 3 + LOCAL_APE_HISTORY];
  int32_t decoded[2][LOCAL_APE_BLOCKS_PER_CHUNK];
  const uint8_t *data;
  const uint8_t *data_end;
  const uint8_t *ptr;
  const uint8_t *last_ptr;
  int32_t error;
  int32_t crc_ok; /* the last decoded frame's samples matched its CRC */
} LocalApeDecoder;

/* 0, or -1 for a compression level that is not a multiple of 1000 up to 5000 or a version
 * outside 3950-3990. */
int local_ape_decoder_init(LocalApeDecoder *decoder, const LocalApeHeaderFacts *facts);
/* Decodes one frame of `bytes` bytes (stored as little-endian 32-bit words; swapped in place)
 * whose data starts `skip` bytes in and holds `blocks` blocks. *size: the output's capacity in,
 * the PCM bytes written out. 0, or -1 with a message. */
int local_ape_decoder_decode_frame(LocalApeDecoder *decoder, uint8_t *output, int32_t *size, uint8_t *data,
                                   int32_t bytes, int32_t skip, int32_t blocks);

#ifdef __cplusplus
}
#endif

#endif
