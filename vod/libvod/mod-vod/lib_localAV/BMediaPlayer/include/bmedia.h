/* The media library's helpers: 64-bit values, the bit readers and exponential-Golomb codes,
 * sample vectors, big-endian and AMF readers, codec and container names, URL kinds, platform
 * codes, seek-time texts and the media-information texts pages read.
 *
 * Every function is reentrant and takes no lock, except the HLS-source flag (one playback at a
 * time). Log lines print at level 7 of "debug-libvod-level". */
#ifndef BMEDIA_H
#define BMEDIA_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 64-bit values. */
BMediaU64 BMediaU64_add(BMediaU64 a, BMediaU64 b);
BMediaU64 BMediaU64_addU32(BMediaU64 a, uint32_t n);
BMediaU64 BMediaU64_subU32(BMediaU64 a, int32_t n);
BMediaU64 BMediaU64_sub(BMediaU64 a, BMediaU64 b);
int64_t BMediaU64_diff(BMediaU64 a, BMediaU64 b);
int64_t BMediaU64_sum(BMediaU64 a, BMediaU64 b);
BMediaU64 BMediaU64_mulU32(BMediaU64 a, uint32_t n);
BMediaU64 BMediaU64_divU32(BMediaU64 a, uint32_t n);
uint32_t BMediaU64_divU32ToU32(BMediaU64 a, uint32_t n);
uint32_t BMediaU64_divU32Quiet(BMediaU64 a, uint32_t n);
uint32_t BMediaU64_modU32(BMediaU64 a, uint32_t n); /* 0 for a zero divisor */
int BMediaU64_compare(BMediaU64 a, BMediaU64 b);
int BMediaU64_compareU32(BMediaU64 a, uint32_t n);
int64_t BMediaU64_toInt64(BMediaU64 a);

/* Bit reader: bit_pos 7 is the most significant bit of the current byte, 0 the least. After
 * init the cursor is at bit 0 of byte 0; callers reading from the top set bit_pos to 7. */
typedef struct BMediaBitReader {
  const uint8_t *data;
  uint32_t size;
  uint32_t byte_pos;
  int32_t bit_pos;
} BMediaBitReader;

void BMedia_bitreader_init(BMediaBitReader *reader, const uint8_t *data, uint32_t size);
int BMedia_bitreader_read_bit(BMediaBitReader *reader);
int BMedia_bitreader_read_ue(BMediaBitReader *reader);
int BMedia_bitreader_skip_ue(BMediaBitReader *reader);

/* Exponential-Golomb codes from (byte, bit), bit 7..0, reading downwards. */
int BMedia_vlc_find_prefix(const uint8_t *data, uint32_t len, uint32_t byte, int bit, uint32_t *out_byte,
                           int *out_bit, int *out_zeros);
int BMedia_vlc_skip(const uint8_t *data, uint32_t len, uint32_t byte, int bit, uint32_t *out_byte, int *out_bit);
/* The value, or -1 (also for more than 31 leading zeros: no value fits). */
int BMedia_vlc_read_ue(const uint8_t *data, uint32_t len, uint32_t byte, int bit, uint32_t *out_byte, int *out_bit);

typedef struct BMediaAvcProfileInfo {
  int valid;
  int level_idc;
  int profile_idc;
  int constraint_set0_extra;
  int constraint_set1_extra;
  int constraint_set2_extra;
  int constraint_set3_extra;
} BMediaAvcProfileInfo;
int BMedia_avc_profile_flags(BMediaAvcProfileInfo *info, const uint8_t *bytes, uint32_t len);

void BMedia_vector_add16(int16_t *dst, const int16_t *src, int n);
void BMedia_vector_sub16(int16_t *dst, const int16_t *src, int n);
int32_t BMedia_vector_dot16(const int16_t *a, const int16_t *b, int n, int shift);
uint32_t BMedia_swap32(uint32_t x);
void BMedia_swap32_array(uint32_t *dst, const uint32_t *src, int n);
int16_t BMedia_clamp16(int32_t x);

uint32_t BMedia_read_u8(const uint8_t *p);
uint64_t BMedia_read_u64_be(const uint8_t *p);
double BMedia_amf_read_double(const uint8_t *p);
/* The AMF number behind the key (after its type byte); -1.0 when the key is absent or too near
 * the end of the buffer for its number to fit. count is the buffer's size. */
double BMedia_amf_find_number(const char *key, const uint8_t *buffer, uint32_t count);
/* A new string (McMem_calloc) from a 16-bit big-endian length and its bytes; null when memory
 * runs out. The _bounded forms also return null when the length passes the end (avail bytes
 * from p). */
char *BMedia_amf_read_string(const uint8_t *p);
char *BMedia_amf_read_string_or_end(const uint8_t *p);
char *BMedia_amf_read_string_bounded(const uint8_t *p, uint32_t avail);
char *BMedia_amf_read_string_or_end_bounded(const uint8_t *p, uint32_t avail);

/* Names, URL kinds, platform codes. */
int BMedia_video_codec_name(int code, char *out); /* out holds 15 bytes */
int BMedia_audio_codec_name(int code, char *out); /* out holds 11 bytes */
int BMedia_get_url_kind(const char *url);
int BMedia_get_type_by_extension(const char *ext);
int BMedia_get_platform_type(void);
int BMedia_get_m38u_flag(void);
void BMedia_clear_m38u_flag(void);
void BMedia_set_m38u_flag(void);
int BMedia_framerate_to_int(int code);
int BMedia_framerate_to_milli(const LocalAvInfo *info, uint32_t *out);
int BMedia_pts_diff_ms(uint32_t first, uint32_t second);
/* Seconds, or -1 for a null text and (mended) for a text with more than three ":" fields or a
 * field out of its range. */
int BMedia_parse_seek_time(const char *text, int total);

/* Media-information texts, into a buffer of `size` bytes: container_name writes at the start,
 * the other two append; a text that does not fit ends at the last whole field. 0. */
int BMedia_container_name(int media_type, char *out, size_t size);
int BMedia_audio_info_text(const LocalAvInfo *info, char *out, size_t size);
int BMedia_video_info_text(const LocalAvInfo *info, char *out, size_t size);

void BMedia_log_event(int event, int detail);
int BMedia_log_status(int status);
int BMedia_get_buffer_size(int media_type, const LocalAvInfo *info, int size_class);
int BMedia_audio_soft_decode_support(int codec);
void BMedia_codec_support_log(const LocalAvInfo *info, int audio_supported, int video_supported);
int BMedia_select_decode_mode(int audio_supported, int video_supported, int audio_soft);
int BMedia_constant_three(void);
uint32_t BMedia_trick_next_time(uint32_t time, int speed, uint32_t interval);
int BMedia_trick_wait_time(uint32_t current, uint32_t target, int speed);
int BMedia_lang_code_search(const char *code);
const char *BMedia_lang_name(int index);
int BMedia_index_search(int media_type, uint32_t value, const uint8_t *table, uint32_t table_size);
int BMedia_measure_sleep(int ignored);
int BMedia_getprop_by_digit(const char *text, int value);
typedef struct BMediaInfoRecord {
  int32_t words[5];
} BMediaInfoRecord;
BMediaInfoRecord *BMedia_info_init(BMediaInfoRecord *record, int32_t value);
int BMedia_stub_zero(void);
double BMedia_stub_real0(void);
double BMedia_stub_real1(void);

/* Cue sheets: reads the slot's first bytes through `read` and walks the tracks. 0 or -1. */
typedef int (*BMediaCueRead)(void *slot, void *buffer, int length); /* from the start */
int BMedia_cue_copy_value(char *destination, size_t size, const char *source);
int BMedia_cue_parse_text(const char *text, size_t length);
int BMedia_cue_parse(void *slot, BMediaCueRead read, char *buffer, int length);

#ifdef __cplusplus
}
#endif

#endif
