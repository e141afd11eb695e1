/* The BMP decoder plug-in of the image manager: Windows and OS/2 bitmaps of 1 to 32 bits,
 * bit fields, RLE8, RLE4 and OS/2 RLE24, bottom-up and top-down, decoded incrementally.
 * Logs under "debug-imageManager-level". */
#ifndef BMP_DECODER_H
#define BMP_DECODER_H

#include "image_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

ImageSource bmp_decoder_create(int32_t useMemoryBitmap, int32_t asyncDecode, ImageDecoderCallback cbf,
                               const GraphicsBitmapOps *ops);

#ifdef __cplusplus
}
#endif

#endif
