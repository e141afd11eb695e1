// Carousel pictures through the stock drawing context: any bytes decoded by xdc_loadImage and,
// when they make a picture, drawn scaled into a 640 × 526 surface, then released.
#include "fuzz_env.h"
#include "gif_decoder.h"
#include "image_manager.h"
#include "mc_mem.h"
#include "png_decoder.h"
#include "stock_xdc.h"

#include <cairo.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static cairo_surface_t *surface = [] {
    fuzzenv::setUp("");
    McMem_setSize(McMem_getUsedSize() + (64L << 20));
    image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
    image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 526);
  }();
  static StockXdc *dc = xdc_createForCairo(surface);
  if (size > (1u << 20)) return 0;
  XdcImage *image = xdc_loadImage(data, static_cast<int>(size));
  if (!image) return 0;
  xdc_drawImage(image, 15, 20, 30, 200, 100, dc);
  xdc_drawImage(image, 15, -5, -5, 700, 600, dc);
  xdc_destroyImage(image);
  return 0;
}
