// libFuzzer target over the APE player: the input is the file of an in-memory local slot; the
// probe and create (file-information mode, then playback) run on it, then 100 block, seek,
// reset and control calls chosen by a generator seeded from the input. Nothing may be
// allocated.
#include "bmedia_fuzz_stubs.h"
#include "local_ape_player.h"
#include "memory_slot.h"

#include <vector>

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u - 16384u;
constexpr size_t kFileSize = 1024 * 1024;

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > kFileSize) return 0;
  g_file.assign(data, data + size);
  g_position = 0;
  static std::vector<uint8_t> work(kWorkSize);
  CallChooser next(data, size, 64);
  const long allocations = g_fuzz_allocations;
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  local_ape_player_probe(file, work.data(), kWorkSize);
  LocalAvInfo info;
  if (void *handle = local_ape_player_create(file, work.data(), 300000, LOCAL_APE_INFO_MODE)) {
    local_ape_player_get_info(handle, &info);
    local_ape_player_block_getdata(handle);
    local_ape_player_destroy(handle);
  }
  void *handle = local_ape_player_create(file, work.data(), kWorkSize, 0);
  if (!handle) return 0;
  for (int call = 0; call < 100; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 20) % 200000;
    switch (r % 6) {
      case 0: case 1: case 2: local_ape_player_block_getdata(handle); break;
      case 3: local_ape_player_seekto(handle, ms); break;
      case 4: local_ape_player_reset(handle); break;
      default:
        local_ape_player_setspeed(handle, static_cast<int>(r >> 40) % 8);
        local_ape_player_get_info(handle, &info);
        break;
    }
  }
  local_ape_player_destroy(handle);
  if (g_fuzz_allocations != allocations) __builtin_trap();
  return 0;
}

}  // extern "C"
