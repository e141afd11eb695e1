// The JPEG decoder plug-in (suspending libjpeg reader) and the surface service over
// arbitrary bytes.
#include "fuzz_image_decoders.h"
#include "jpeg_decoder.h"
#include "tavrix_porting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzimage::run(jpeg_decoder_create, data, size);
  void *surface = nullptr;
  int32_t w = 0, h = 0;
  if (jpeg_decode_to_surface(&surface, data, static_cast<int32_t>(size), &w, &h)) tavrix_porting_graphics_surface_destroy(surface);
  return 0;
}
