/* The GIF decoder plug-in of the image manager: GIF87a and GIF89a, still and animated,
 * decoded incrementally with a parser and LZW decoder of its own. Every frame's bitmap is
 * the whole canvas as it is to be shown (earlier frames' disposal applied). Logs under
 * "debug-libgif-level" with "[image][decode][gif]". */
#ifndef GIF_DECODER_H
#define GIF_DECODER_H

#include "image_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

ImageSource gif_decoder_create(int32_t useMemoryBitmap, int32_t asyncDecode, ImageDecoderCallback cbf,
                               const GraphicsBitmapOps *ops);

#ifdef __cplusplus
}
#endif

#endif
