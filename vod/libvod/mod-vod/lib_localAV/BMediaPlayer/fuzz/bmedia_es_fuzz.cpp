// libFuzzer target over the elementary-stream readers: the input as an avcC-bearing box, as a
// length-prefixed H.264 frame converted in place, as MPEG-4 visual codec data, and through
// the key-frame checks.
#include "bmedia_es.h"
#include "bmedia_fuzz_stubs.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto length = static_cast<uint32_t>(size);
  BMediaCodecData codec{};
  BMedia_avcc_to_annexb(data, length, &codec);
  BMedia_mpeg4_vos_extract(data, length, &codec);
  std::vector<uint8_t> frame(data, data + size);
  BMediaPlayer_process_avc_data(frame.data(), length);
  for (int c : {3, 6, 8}) BMedia_check_key_frame(c, data, length);
  BMedia_avc_check_idr(data, length);
  BMedia_mpeg4_vop_type(data, length);
  return 0;
}
