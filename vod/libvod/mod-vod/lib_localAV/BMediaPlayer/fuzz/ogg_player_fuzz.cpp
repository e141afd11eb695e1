// libFuzzer target over the Ogg player: the input is the file of an in-memory local slot; the
// probe and create (file-information mode, then playback) run on it, then 200 block, seek,
// reset and control calls chosen by a generator seeded from the input. Only create may
// allocate (the decoder's tables), and destroy gives them back.
#include "bmedia_fuzz_stubs.h"
#include "local_ogg_player.h"
#include "memory_slot.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u - 16384u;
constexpr size_t kFileSize = 1024 * 1024;

}  // namespace

extern "C" {

void *McMem_realloc(void *block, size_t size, const char *, int) {
  ++g_fuzz_allocations;
  return std::realloc(block, size);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > kFileSize) return 0;
  g_file.assign(data, data + size);
  g_position = 0;
  static std::vector<uint8_t> work(kWorkSize);
  CallChooser next(data, size, 64);
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  local_ogg_player_probe(file, work.data(), kWorkSize);
  LocalAvInfo info;
  if (void *handle = local_ogg_player_create(file, work.data(), 600000, LOCAL_OGG_INFO_MODE)) {
    local_ogg_player_get_info(handle, &info);
    local_ogg_player_destroy(handle);
  }
  void *handle = local_ogg_player_create(file, work.data(), kWorkSize, 0);
  if (!handle) return 0;
  const long created = g_fuzz_allocations;
  for (int call = 0; call < 200; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 20) % 200000;
    switch (r % 7) {
      case 0: case 1: case 2: case 3: {
        LocalMediaBlock *b = local_ogg_player_getblock(handle);
        if (b && b->length > 256u * 1024u) __builtin_trap();
        break;
      }
      case 4: local_ogg_player_seekto(handle, ms); break;
      case 5: local_ogg_player_reset(handle); break;
      default:
        local_ogg_player_setspeed(handle, static_cast<int>(r >> 40) % 8);
        local_ogg_player_get_info(handle, &info);
        break;
    }
  }
  if (g_fuzz_allocations != created) __builtin_trap();
  local_ogg_player_destroy(handle);
  return 0;
}

}  // extern "C"
