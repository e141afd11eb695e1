/* Digests and encodings of the SDK library: MD5, CRC-32, CRC-32/MPEG-2, base64, varints. */
#ifndef SDK_DIGEST_H
#define SDK_DIGEST_H

#include <stdint.h>

#include "datastream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SdkMd5Context {
  uint32_t state[4];
  uint32_t count[2]; /* message length in bits, low word first */
  unsigned char buffer[64];
} SdkMd5Context;

void sdk_md5_init(SdkMd5Context *ctx);
void sdk_md5_update(SdkMd5Context *ctx, const void *buffer, unsigned int length);
/* Writes the 16-byte digest and clears the context. */
void sdk_md5_final(unsigned char digest[16], SdkMd5Context *ctx);
/* The MD5 of a buffer as 32 lowercase hex digits and a NUL (33 bytes). */
void sdk_md5_hex(char *out, const void *buffer, unsigned int length);

/* One step of the reflected CRC-32 (polynomial 0xEDB88320) over the bytes, from `crc`,
 * without initial or final inversion: callers pass their start value and finish it. */
uint32_t sdk_crc32_update(uint32_t crc, const void *buffer, unsigned int length);
/* CRC-32/MPEG-2: from 0xFFFFFFFF, MSB first, polynomial 0x04C11DB7, no final inversion. */
uint32_t sdk_crc32_mpeg2(const void *buffer, unsigned int length);

/* The base64 tables are constant: these remain for the module that used to build and free
 * them, and do nothing. Both return 0. */
int sdk_base64_init(void);
int sdk_base64_exit(void);
int sdk_base64_initTables(void);
int sdk_base64_freeTables(void);

/* Base64 with '=' padding and no line breaks; writes a NUL after the text and returns its
 * length, 4 * ceil(length / 3). */
int sdk_base64_encode(char *out, const void *in, int length);
/* Encodes the whole content of a stream (as sdk_base64_encode does) and leaves its read
 * position where it was. `out` needs room for 4 * ceil(size / 3) + 1 bytes. */
int sdk_base64_encode_stream(char *out, DataStream *stream);
/* Decodes groups of four characters ('=' pads), writes a NUL after the bytes and returns
 * the number of bytes. Characters after the last full group are ignored. */
int sdk_base64_decode(void *out, const char *in, int length);

/* Writes `value` as big-endian groups of seven bits, the high bit set on all but the last
 * byte (1 to 5 bytes); returns the byte count. */
int sdk_varint_encode(unsigned char *out, uint32_t value);
/* Reads at most min(length, 5) bytes, up to the first byte whose high bit is clear;
 * returns the bytes read. */
int sdk_varint_decode(const unsigned char *in, int length, uint32_t *value);

#ifdef __cplusplus
}
#endif

#endif
