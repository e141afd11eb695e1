/* PNG chunk walking shared by the PNG decoders: the signature, one chunk at a time over the
 * bytes received so far (its header as soon as it is there, the whole chunk once it has
 * arrived and its CRC holds), the framing of synthetic chunks fed to libpng, and the pixel
 * transforms every decoder asks of libpng. */
#ifndef PNG_CHUNKS_H
#define PNG_CHUNKS_H

#include <png.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PNG_CHUNK_BAD = -1,       /* bad signature, length or CRC */
  PNG_CHUNK_NEED_DATA = 0,  /* not even the chunk's header has arrived */
  PNG_CHUNK_HEADER = 1,     /* length and type known, the rest still to come */
  PNG_CHUNK_WHOLE = 2       /* the whole chunk is there and its CRC holds */
};

typedef struct PngChunk {
  uint32_t length;
  const uint8_t *type;    /* 4 bytes */
  const uint8_t *payload; /* length bytes (valid with PNG_CHUNK_WHOLE) */
  size_t start;           /* the chunk's first byte */
  size_t next;            /* the byte after the chunk */
} PngChunk;

/* The chunk at *offset of data[0, size). At offset 0 the signature is checked first and
 * *offset moves past it (a prefix of the signature is PNG_CHUNK_NEED_DATA, anything else
 * PNG_CHUNK_BAD). The offset is not moved past the chunk: the caller does (chunk->next). */
int png_chunk_read(const uint8_t *data, size_t size, size_t *offset, PngChunk *chunk);

/* Whether a chunk is of the named type ("IDAT"). */
int png_chunk_is(const PngChunk *chunk, const char *type);

/* Header (length, type) and CRC of a chunk of that type and payload. */
void png_chunk_frame(const char *type, const uint8_t *payload, uint32_t length, uint8_t head[8], uint8_t tail[4]);

/* Asks libpng for 8-bit RGB or RGBA rows: palette and low-bit grey expanded, tRNS to alpha,
 * 16 bits to 8, grey to RGB, and gamma correction for a 2.2 screen from the file's gAMA
 * value (gama: its 4 payload bytes, or null) when it lies in (0, 21474.83], else 0.45455.
 * Answers the interlace method. Called from libpng's info callback. */
int png_chunk_set_transforms(png_structp png, png_infop info, const uint8_t *gama);

uint32_t png_chunk_be32(const uint8_t *bytes);
void png_chunk_put_be32(uint8_t *bytes, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* PNG_CHUNKS_H */
