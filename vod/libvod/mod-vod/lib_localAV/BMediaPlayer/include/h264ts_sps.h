/* The picture size of an H.264 sequence parameter set, read with the media library's bit
 * reader bounded to the bytes given. Every field is checked against the range the standard
 * gives it; an exponential-Golomb code of more than 31 leading zeros, a value out of its
 * range or an early end fails the analysis. Reentrant; nothing is allocated. */
#ifndef H264TS_SPS_H
#define H264TS_SPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The set as it follows its NAL header byte (profile_idc first), with emulation-prevention
 * bytes still in it; at most H264TS_SPS_MAX_BYTES of it are read. */
#define H264TS_SPS_MAX_BYTES 4096

/* 0 with *width and *height the cropped picture size, or -1 (both left alone). */
int h264ts_parse_sps(const uint8_t *sps, uint32_t length, int32_t *width, int32_t *height);

#ifdef __cplusplus
}
#endif

#endif
