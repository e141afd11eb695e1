// libFuzzer target over the media library's readers of outside text and bytes: seek-time texts
// from pages, cue sheets, URL kinds and AMF numbers and strings of FLV metadata. The first
// byte picks the reader; the rest is its input, copied so that nothing past it is readable.
#include "bmedia.h"
#include "bmedia_fuzz_stubs.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 5;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const std::string text(bytes.begin(), bytes.end());
  switch (pick) {
    case 0:
      BMedia_parse_seek_time(text.c_str(), 7200);
      break;
    case 1:
      BMedia_cue_parse_text(text.data(), text.size());
      break;
    case 2:
      BMedia_get_url_kind(text.c_str());
      BMedia_clear_m38u_flag();
      break;
    case 3: {
      // A key from the input's first bytes, searched in the rest.
      const size_t keylen = bytes.empty() ? 0 : bytes[0] % 16;
      if (bytes.size() < 1 + keylen) break;
      const std::string key(bytes.begin() + 1, bytes.begin() + 1 + static_cast<long>(keylen));
      if (key.find('\0') != std::string::npos) break;
      const std::vector<uint8_t> buffer(bytes.begin() + 1 + static_cast<long>(keylen), bytes.end());
      BMedia_amf_find_number(key.c_str(), buffer.data(), static_cast<uint32_t>(buffer.size()));
      break;
    }
    default: {
      char *s = BMedia_amf_read_string_or_end_bounded(bytes.data(), static_cast<uint32_t>(bytes.size()));
      std::free(s);
      BMediaBitReader reader;
      BMedia_bitreader_init(&reader, bytes.data(), static_cast<uint32_t>(bytes.size()));
      reader.bit_pos = 7;
      for (int i = 0; i < 64 && BMedia_bitreader_read_ue(&reader) >= 0;) ++i;
      break;
    }
  }
  return 0;
}
