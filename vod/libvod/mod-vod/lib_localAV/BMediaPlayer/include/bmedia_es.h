/* Elementary-stream helpers of the media library: ADTS headers and AAC rate indexes, the
 * conversion of length-prefixed H.264 and of avcC boxes to start-code form, MPEG-4 visual
 * codec data, the key-frame checks of the player core, and WAV/LPCM headers for PCM.
 * Reentrant; every reader is bounded by the length it is given. */
#ifndef BMEDIA_ES_H
#define BMEDIA_ES_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codec configuration in start-code form; at most 255 bytes (the length field's range). */
typedef struct BMediaCodecData {
  uint8_t bytes[512];
  uint8_t length;
} BMediaCodecData;

#define BMEDIA_WAV_HEADER_SIZE 58

/* A 7-byte ADTS header for a raw AAC frame of payload_length bytes; profile is the AAC
 * object type minus one. */
void BMedia_make_adts_header(int channels, int profile, int index, uint32_t payload_length, uint8_t *out);
int BMedia_aac_rate_to_index(int rate);  /* 3 (48000) for a rate not in the table */
int BMedia_aac_index_to_rate(int index); /* 48000 for an index outside 0-11 */

/* Converts one length-prefixed H.264 frame to start codes in place: 1 when an IDR slice was
 * met, 0 when not, -1 at the first length that runs past the buffer (units before it stay
 * converted). A buffer already in start-code form is left as it is. */
int BMediaPlayer_process_avc_data(uint8_t *buffer, uint32_t length);
/* The SPS and PPS of the avcC box in data, each behind 00 00 00 01: 0, or -1 when there is no
 * avcC, its sets run past the box or the data, or they would take more than 255 bytes. */
int BMedia_avcc_to_annexb(const uint8_t *data, uint32_t length, BMediaCodecData *out);
/* The MPEG-4 visual codec data from its 00 00 01 B0 on: 0, or -1 when there is none (or it
 * would take more than 255 bytes). */
int BMedia_mpeg4_vos_extract(const uint8_t *data, uint32_t length, BMediaCodecData *out);

/* 1 for a key frame (H.264 codec 3: an IDR unit; MPEG-4 codec 6: an I-VOP), else 0. */
int BMedia_check_key_frame(int codec, const uint8_t *frame, uint32_t length);
int BMedia_avc_find_idr(const uint8_t *data, uint32_t length);
int BMedia_mpeg4_find_ivop(const uint8_t *data, uint32_t length);
/* 1 I-VOP, 2 P-VOP, 3 B-VOP, 0 otherwise; reads at most 256 bytes and never past length. */
int BMedia_mpeg4_vop_type(const uint8_t *data, uint32_t length);
/* 0 when an IDR unit starts in the data, else the scanned length. */
int BMedia_avc_check_idr(const uint8_t *data, uint32_t length);

/* 58-byte WAV header for the record's selected audio track (open-ended sizes); the LPCM form
 * has every byte pair swapped. Both answer 58. */
int BMedia_make_wav_header(uint8_t *out, const LocalAvInfo *info);
int BMedia_make_lpcm_header(uint8_t *out, const LocalAvInfo *info);

/* The work area in which the packet headers of the platform with SoC type "TRIDENT" are
 * assembled; the caller sends byte ranges of it before each frame. H.263 and DivX: the
 * sequence part at 0-17, the frame part at 18-35, byte 36 set to 1 for a sequence part too.
 * VC-1: start codes at 0, 31 and 36, payload headers at 5 and 18, the RCV sequence header at
 * 41 (length 141), the RCV frame header at 153 (length 161), byte 163 set to 1 for a
 * sequence part, the profile at 164 and the RCV marker at 168. */
typedef struct BMediaTridentBlock {
  uint8_t bytes[176];
} BMediaTridentBlock;

/* The number of header bytes to send before the frame, or -1. */
int BMedia_trident_h263_header(BMediaTridentBlock *block, const LocalAvInfo *info, uint32_t frame_size);
int BMedia_trident_divx_header(BMediaTridentBlock *block, const LocalAvInfo *info, uint32_t frame_size);
/* codec_data holds at least the four bytes of the VC-1 sequence header's start. */
int BMedia_trident_vc1_header(BMediaTridentBlock *block, const LocalAvInfo *info, uint32_t frame_size, int ignored,
                              const uint8_t *codec_data, int key_frame);

#ifdef __cplusplus
}
#endif

#endif
