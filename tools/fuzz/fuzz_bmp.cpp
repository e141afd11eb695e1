// The BMP decoder plug-in over arbitrary bytes.
#include "bmp_decoder.h"
#include "fuzz_image_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzimage::run(bmp_decoder_create, data, size);
  return 0;
}
