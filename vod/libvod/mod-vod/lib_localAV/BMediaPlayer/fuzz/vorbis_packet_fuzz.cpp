// libFuzzer target over the Vorbis packet decoder: a fixed real setup (the headers of a small
// stereo file of the reference encoder, read once from the file the build names) and audio
// packets from the input, each behind its 16-bit little-endian length, decoded in turn.
#include "bmedia_fuzz_stubs.h"
#include "local_ogg_player.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

VorbisDecoder g_decoder{};
bool g_ready = false;

// The first three packets of the Ogg file (one stream, pages cut by their lacing).
bool setUp(const char *path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> packets(1);
  for (size_t at = 0; at + 27 <= file.size() && packets.size() <= 3;) {
    const int segments = file[at + 26];
    size_t body = at + 27 + static_cast<size_t>(segments);
    for (int i = 0; i < segments && body <= file.size(); ++i) {
      const size_t n = std::min<size_t>(file[at + 27 + i], file.size() - body);
      packets.back().insert(packets.back().end(), file.begin() + static_cast<long>(body),
                            file.begin() + static_cast<long>(body + n));
      body += n;
      if (file[at + 27 + i] < 255) packets.emplace_back();
    }
    at = body;
  }
  if (packets.size() < 4) return false;
  const uint8_t *heads[3] = {packets[0].data(), packets[1].data(), packets[2].data()};
  const int32_t sizes[3] = {static_cast<int32_t>(packets[0].size()), static_cast<int32_t>(packets[1].size()),
                            static_cast<int32_t>(packets[2].size())};
  return local_vorbis_player_init_packets(&g_decoder, heads, sizes) == 0;
}

}  // namespace

extern "C" {

void *McMem_realloc(void *block, size_t size, const char *, int) {
  ++g_fuzz_allocations;
  return std::realloc(block, size);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_ready) {
    g_ready = setUp(VORBIS_FUZZ_SETUP);
    if (!g_ready) __builtin_trap();
  }
  static std::vector<uint8_t> out(LOCAL_VORBIS_MAX_PACKET_BYTES);
  local_vorbis_player_restart(&g_decoder);
  for (size_t at = 0; at + 2 <= size;) {
    const size_t n = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    // An exactly sized copy, so that any read past the packet is caught.
    const std::vector<uint8_t> packet(data + at + 2, data + at + 2 + n);
    int32_t bytes = 0;
    local_vorbis_player_decode(&g_decoder, out.data(), &bytes, packet.data(), static_cast<int32_t>(packet.size()));
    if (bytes < 0 || bytes > LOCAL_VORBIS_MAX_PACKET_BYTES) __builtin_trap();
    at += 2 + n;
  }
  return 0;
}

}  // extern "C"
