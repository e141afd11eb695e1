// The GIF decoder plug-in over arbitrary bytes.
#include "fuzz_image_decoders.h"
#include "gif_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzimage::run(gif_decoder_create, data, size);
  return 0;
}
