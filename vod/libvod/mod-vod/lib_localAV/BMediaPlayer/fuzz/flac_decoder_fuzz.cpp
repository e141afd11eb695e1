// libFuzzer target over the FLAC frame decoder: the first 34 bytes of the input are the
// STREAMINFO body, the rest a run of frames decoded one after the other (a failed frame moves
// on by one byte), from an exactly sized copy so that any read past the input is caught.
#include "bmedia_fuzz_stubs.h"
#include "local_flac_player.h"

#include <cstdlib>
#include <vector>

extern "C" {

void *McMem_realloc(void *block, size_t size, const char *, int) {
  ++g_fuzz_allocations;
  return std::realloc(block, size);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 34 || size > 256 * 1024) return 0;
  static std::vector<uint8_t> out(65536u * 8u * 4u);
  FlacDecoderContext context{};
  if (local_flac_decoder_setup(&context, data, 0) != 0) return 0;
  const std::vector<uint8_t> frames(data + 34, data + size);
  for (size_t at = 0; at + 2 <= frames.size();) {
    const std::vector<uint8_t> rest(frames.begin() + static_cast<long>(at), frames.end());
    int32_t produced = static_cast<int32_t>(out.size());
    const int used = local_flac_decoder_decode(&context, out.data(), &produced, rest.data(),
                                               static_cast<int32_t>(rest.size()));
    if (used > static_cast<int>(rest.size()) || produced < 0 || produced > static_cast<int32_t>(out.size()))
      __builtin_trap();
    at += used > 0 ? static_cast<size_t>(used) : 1;
  }
  local_flac_decoder_release(&context);
  return 0;
}

}  // extern "C"
