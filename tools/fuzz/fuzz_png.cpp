// The PNG decoder plug-in (its chunk walker for still and animated PNGs, and libpng) over
// arbitrary bytes.
#include "fuzz_image_decoders.h"
#include "png_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzimage::run(png_decoder_create, data, size);
  return 0;
}
