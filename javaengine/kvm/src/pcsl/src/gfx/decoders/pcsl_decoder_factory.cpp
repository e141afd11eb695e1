// The decoder family's factory.
#include "pcsl_image_decoder.h"

// Maps an image kind to its decoder's creator; null means an unknown kind or, for GIF and JPEG,
// missing bitmap callbacks.
extern "C" PcslImageDecoder *pcsl_image_decoder_create(int32_t kind, const PcslBitmapOps *ops) {
  switch (kind) {
    case PCSL_IMAGE_PNG: return pcsl_png_decoder_create(ops);
    case PCSL_IMAGE_GIF: return pcsl_gif_decoder_create(ops);
    case PCSL_IMAGE_JPEG: return pcsl_jpeg_decoder_create(ops);
    default: return nullptr;
  }
}
