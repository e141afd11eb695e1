// libFuzzer target over the Vorbis setup: the input holds three header packets, each behind its
// 16-bit little-endian length (the last one taking what is left), set up as separate packets
// and, joined, through the joined-buffer entry; then one audio packet of the rest is decoded.
// Whatever is refused must leave nothing allocated.
#include "bmedia_fuzz_stubs.h"
#include "local_ogg_player.h"

#include <cstdlib>
#include <vector>

extern "C" {

void *McMem_realloc(void *block, size_t size, const char *, int) {
  ++g_fuzz_allocations;
  return std::realloc(block, size);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 512 * 1024) return 0;
  std::vector<std::vector<uint8_t>> packets;
  size_t at = 0;
  for (int k = 0; k < 2; ++k) {
    if (at + 2 > size) return 0;
    const size_t n = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    packets.emplace_back(data + at + 2, data + at + 2 + n);
    at += 2 + n;
  }
  packets.emplace_back(data + at, data + size);
  const uint8_t *heads[3] = {packets[0].data(), packets[1].data(), packets[2].data()};
  const int32_t sizes[3] = {static_cast<int32_t>(packets[0].size()), static_cast<int32_t>(packets[1].size()),
                            static_cast<int32_t>(packets[2].size())};
  static std::vector<uint8_t> out(LOCAL_VORBIS_MAX_PACKET_BYTES);
  VorbisDecoder d{};
  if (local_vorbis_player_init_packets(&d, heads, sizes) == 0) {
    // The setup header's own bytes after the setup's last bit, read as one audio packet.
    int32_t bytes = 0;
    for (int i = 0; i < 2; ++i) {
      local_vorbis_player_decode(&d, out.data(), &bytes, packets[2].data(), sizes[2]);
      if (bytes < 0 || bytes > LOCAL_VORBIS_MAX_PACKET_BYTES) __builtin_trap();
    }
    local_vorbis_player_close(&d);
  } else if (d.codebooks || d.floors || d.channel_residues) {
    __builtin_trap();
  }
  std::vector<uint8_t> joined;
  for (const auto &p : packets) joined.insert(joined.end(), p.begin(), p.end());
  if (local_vorbis_player_init(&d, static_cast<int32_t>(joined.size()), joined.data()) == 0) local_vorbis_player_close(&d);
  return 0;
}

}  // extern "C"
