/* The MP3 decoding glue of the MP3 player's software decoding mode: libmad driven
 * synchronously, one input buffer a call, a fixed number of frames decoded from it and their
 * samples appended as 16-bit little-endian PCM (a mono frame 2 bytes a sample, a stereo frame
 * 4). The caller provides the decoder's memory (LOCAL_MP3_DECODER_MEMORY bytes) and room for
 * frames x 4,608 bytes behind the output size; the input should end in 8 zero guard bytes when
 * its last frame is to decode. One decoder is used from one thread at a time. */
#ifndef MP3_DECODE_GLUE_H
#define MP3_DECODE_GLUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Mp3Decoder Mp3Decoder;

/* Builds the decoder in the memory; the decoder (the memory), or null. */
void *local_mp3_player_decoder_open(void *memory);
/* Frees what libmad allocated for the decoder. */
void local_mp3_player_decoder_finish(void *decoder);
/* 0 for an empty input (nothing written); above 0 when every frame decoded; -1 when a frame
 * could not be decoded or the input ended first (the output size counts the frames written). */
int local_mp3_player_decoder_decode(void *decoder, const uint8_t *input, int length, uint8_t *output,
                                    uint32_t *output_size, uint16_t frames);
/* libmad's fixed-point sample (28 fraction bits) as 16 bits: rounded at bit 13, clipped. */
int16_t local_mp3_player_decoder_scale(int32_t sample);
/* Installs the glue into the MP3 player. */
void local_mp3_player_install_decoder_glue(void);

#ifdef __cplusplus
}
#endif

#endif
