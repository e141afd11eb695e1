// libFuzzer target over the AAC ADTS player: the input is the file of an in-memory slot, read
// once as a local file and once as a download that has fully arrived. The probe and create run
// on it, then 500 block, seek, frame-search, reset and control calls chosen by a generator
// seeded from the input. Nothing may be allocated.
#include "bmedia_fuzz_stubs.h"
#include "local_aac_player.h"
#include "memory_slot.h"

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u - 15248u;
constexpr size_t kMaxInput = 1024 * 1024;

void exercise(void *handle, CallChooser &next) {
  LocalAvInfo info;
  for (int call = 0; call < 500; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 20) % 400000;
    switch (r % 8) {
      case 0: case 1: case 2: local_aac_player_block_getdata(handle); break;
      case 3: local_aac_player_seekto(handle, ms); break;
      case 4: local_aac_player_seekto_buffered(handle, ms, 1); break;
      case 5: local_aac_player_seek_iframe_pos(handle); break;
      case 6: local_aac_player_reset(handle); break;
      default: {
        int32_t value = 0;
        local_aac_player_ioctl(handle, (r >> 8) & 1 ? 0x100004 : 0x100007, &value);
        break;
      }
    }
  }
  local_aac_player_get_info(handle, &info);
  local_aac_player_destroy(handle);
}

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  static std::vector<uint8_t> work(kWorkSize);
  g_file.assign(data, data + size);
  const long allocations = g_fuzz_allocations;
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  for (int kind : {LOCAL_URL_FILE, LOCAL_URL_HTTP}) {
    g_kind = kind;
    g_position = 0;
    CallChooser next(data, size, 64);
    if (local_aac_player_probe(file, work.data(), kWorkSize) != 0) return 0;
    if (void *handle = local_aac_player_create(file, work.data(), kWorkSize, 0x300)) exercise(handle, next);
  }
  if (g_fuzz_allocations != allocations) __builtin_trap();
  return 0;
}

}  // extern "C"
