// PNG chunk walking shared by the image manager's PNG decoder and the Java engine's.
#include "png_chunks.h"

#include <zlib.h>

#include <cstring>

namespace {
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
}

extern "C" uint32_t png_chunk_be32(const uint8_t *b) {
  // Widening before the shift matters: a first byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

extern "C" void png_chunk_put_be32(uint8_t *b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v >> 24), b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8), b[3] = static_cast<uint8_t>(v);
}

// Looks at the chunk at *offset without moving past it; the caller sets the offset to next once it
// has used the chunk. Only the signature check moves the offset here, from 0 to 8.
extern "C" int png_chunk_read(const uint8_t *data, size_t size, size_t *offset, PngChunk *chunk) {
  if (*offset == 0) {
    // A wrong start is refused at the first differing byte, before all eight have arrived.
    if (size < 8) return size == 0 || std::memcmp(data, kSignature, size) == 0 ? PNG_CHUNK_NEED_DATA : PNG_CHUNK_BAD;
    if (std::memcmp(data, kSignature, 8) != 0) return PNG_CHUNK_BAD;
    *offset = 8;
  }
  if (*offset > size || size - *offset < 8) return PNG_CHUNK_NEED_DATA;
  const uint8_t *c = data + *offset;
  chunk->length = png_chunk_be32(c);
  chunk->type = c + 4;
  chunk->payload = c + 8;
  chunk->start = *offset;
  if (chunk->length > 0x7FFFFFFFu) return PNG_CHUNK_BAD;
  // The 12 covers length, type and CRC: a chunk at offset 8 with 13 payload bytes ends at 33.
  chunk->next = *offset + 12 + size_t{chunk->length};
  // The chunk's fields are filled in, but its payload may be incomplete and its CRC is unchecked.
  if (size - *offset - 8 < size_t{chunk->length} + 4) return PNG_CHUNK_HEADER;
  const uLong crc = crc32(crc32(0L, chunk->type, 4), chunk->payload, chunk->length);
  if (static_cast<uint32_t>(crc) != png_chunk_be32(chunk->payload + chunk->length)) return PNG_CHUNK_BAD;
  return PNG_CHUNK_WHOLE;
}

extern "C" int png_chunk_is(const PngChunk *chunk, const char *type) { return std::memcmp(chunk->type, type, 4) == 0; }

extern "C" void png_chunk_frame(const char *type, const uint8_t *payload, uint32_t length, uint8_t head[8],
                                uint8_t tail[4]) {
  png_chunk_put_be32(head, length);
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0L, head + 4, 4);
  // An empty chunk may come with a null payload, for which zlib's crc32 would return its start
  // value and lose the type's CRC.
  if (length) crc = crc32(crc, payload, length);
  png_chunk_put_be32(tail, static_cast<uint32_t>(crc));
}

// Call it once the header is read and before png_read_update_info. Rows then have 8-bit RGB or
// RGBA pixels.
extern "C" int png_chunk_set_transforms(png_structp png, png_infop info, const uint8_t *gama) {
  png_uint_32 w = 0, h = 0;
  int depth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colourType, &interlace, nullptr, nullptr);
  if (colourType == PNG_COLOR_TYPE_PALETTE || (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)) png_set_expand(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
  if (depth == 16) png_set_strip_16(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  double fileGamma = 0.45455;
  if (gama) {
    const double g = png_chunk_be32(gama) / 100000.0;
    // A gAMA of 45455 gives 0.45455; zero or an oversized value leaves the default in force.
    if (g > 0 && g <= 21474.83) fileGamma = g;
  }
  png_set_gamma(png, 2.2, fileGamma);
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  return interlace;
}
