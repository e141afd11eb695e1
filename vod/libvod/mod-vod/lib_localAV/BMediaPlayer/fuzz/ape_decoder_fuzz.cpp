// libFuzzer target over the APE frame decoder: six bytes of header parameters (version 3950 +
// byte 0 % 41, level (byte 1 % 5 + 1) x 1000, channels 1 + byte 2 % 2, the block count from
// bytes 3-4 up to 20,000, skip byte 5 % 4), then the frame's bytes, from an exactly sized copy
// so that any read past the frame is caught.
#include "bmedia_fuzz_stubs.h"
#include "local_ape_decoder.h"

#include <vector>

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6 || size > 512 * 1024) return 0;
  static LocalApeDecoder decoder;
  static std::vector<uint8_t> out(2u * 2u * 20000u);
  const LocalApeHeaderFacts facts{3950 + data[0] % 41, (data[1] % 5 + 1) * 1000, 1 + data[2] % 2, 16};
  if (local_ape_decoder_init(&decoder, &facts) != 0) __builtin_trap();
  const int blocks = (data[3] | (data[4] << 8)) % 20001;
  std::vector<uint8_t> frame(data + 6, data + size);
  int32_t produced = static_cast<int32_t>(out.size());
  const int r = local_ape_decoder_decode_frame(&decoder, out.data(), &produced, frame.data(),
                                               static_cast<int32_t>(frame.size()), data[5] % 4, blocks);
  if (r == 0 && produced != blocks * 2 * facts.channels) __builtin_trap();
  return 0;
}

}  // extern "C"
