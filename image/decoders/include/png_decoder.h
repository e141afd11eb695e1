/* The PNG decoder plug-in of the image manager: still PNG and animated PNG (acTL, fcTL,
 * fdAT), decoded incrementally over libpng's push reader. Every frame's bitmap is the whole
 * canvas as it is to be shown: each sub-frame is placed at its offset and blended by its
 * blend operation onto the canvas left by the frames before it (their dispose operations
 * applied). Logs under "debug-libpng-level" with "[image][decode][png]". */
#ifndef PNG_DECODER_H
#define PNG_DECODER_H

#include "image_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

ImageSource png_decoder_create(int32_t useMemoryBitmap, int32_t asyncDecode, ImageDecoderCallback cbf,
                               const GraphicsBitmapOps *ops);

#ifdef __cplusplus
}
#endif

#endif
