/* The JPEG decoder plug-in of the image manager over libjpeg in suspending mode: baseline
 * and progressive pictures (shown pass by pass), grey, RGB, YCbCr, CMYK and YCCK (taken as
 * inverted CMYK), decoded incrementally into one frame of 0xFFRRGGBB pixels. Pictures clearly
 * larger than the page view are decoded at a reduced libjpeg scale. Logs under
 * "debug-libjpeg-level" with "[image][decode][jpeg]".
 *
 * Beside it, two whole-picture services: a complete JPEG into a new porting surface, and a
 * decoded frame as a small JPEG thumbnail in memory. */
#ifndef JPEG_DECODER_H
#define JPEG_DECODER_H

#include "image_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

ImageSource jpeg_decoder_create(int32_t useMemoryBitmap, int32_t asyncDecode, ImageDecoderCallback cbf,
                                const GraphicsBitmapOps *ops);

/* A complete JPEG into a new porting surface of pixel format 1 (32-bit ARGB) and the
 * picture's size: 1 with *surface, *width and *height set; 0 (nothing left allocated) for
 * incomplete or broken data. */
int32_t jpeg_decode_to_surface(void **surface, const uint8_t *data, int32_t length, int32_t *width,
                               int32_t *height);

/* A complete frame scaled down by an integer factor to at most about 96 pixels a side, as a
 * JPEG in memory (*data, to be freed with McMem_free): its byte count, or 0. */
int32_t jpeg_encode_thumbnail(ImageSourceFrame *frame, uint8_t **data);

/* The memory libjpeg may use for its whole-picture buffers: without "middleware-memory-max-size"
 * the smaller of maxBytesNeeded and 11,059,200; with it (KiB), the smaller of maxBytesNeeded
 * and budget − peak use − 1 MiB, at least 0. */
long jpeg_decoder_mem_available(long maxBytesNeeded);

/* Registers the JPEG plug-in and its two services with the image manager. */
void jpeg_decoder_register(void);

#ifdef __cplusplus
}
#endif

#endif
