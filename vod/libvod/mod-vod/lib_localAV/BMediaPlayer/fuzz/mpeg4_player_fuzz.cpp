// libFuzzer target over the MP4 player: the input is the file of an in-memory slot, read once
// as a local file and once as a download that has fully arrived (network mode, whose table
// copies are freed by destroy). Probe and create (play mode, then info mode) run on it, then
// 500 block, seek, speed, trick-step, reset, pause, information, extra-data and control calls
// chosen by a generator seeded from the input.
// A local file is walked without allocating; a download leaves nothing allocated behind.
#include "bmedia_fuzz_stubs.h"
#include "local_mpeg4_player.h"
#include "memory_slot.h"

namespace {

constexpr uint32_t kMp4WorkSize = 2u * 1024u * 1024u - 15248u;
constexpr size_t kMaxInput = 1024 * 1024;

void exercise(void *handle, CallChooser &next) {
  LocalAvInfo info;
  for (int call = 0; call < 500; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 20) % 200000;
    switch (r % 12) {
      case 0: local_mpeg4_player_getinfo(handle, &info); break;
      case 1: local_mpeg4_player_get_extra_data(handle); break;
      case 2: {
        static constexpr int kCodes[] = {0x100004, 0x10000b, 0x100007};
        int32_t value = 0;
        local_mpeg4_player_ioctl(handle, kCodes[(r >> 8) % 3], &value);
        break;
      }
      case 3: case 4: case 5: local_mpeg4_player_block_getdata(handle); break;
      case 6: local_mpeg4_player_seekto(handle, ms); break;
      case 7: {
        static constexpr int kSpeeds[] = {1, 1, 0, 2, 4, -2, -8};
        local_mpeg4_player_setspeed(handle, kSpeeds[(r >> 8) % 7]);
        break;
      }
      case 8: local_mpeg4_player_iframe_getnext(handle, ms); break;
      case 9: local_mpeg4_player_iframe_getprev(handle, ms); break;
      case 10: local_mpeg4_player_seek_iframe_pos(handle); break;
      default:
        if ((r >> 8) & 1) local_mpeg4_player_reset(handle);
        else local_mpeg4_player_pause(handle);
        break;
    }
  }
  local_mpeg4_player_view(handle);
}

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  static std::vector<uint8_t> area(kMp4WorkSize);
  g_file.assign(data, data + size);
  CallChooser next(data, size, 64);
  void *slot = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  for (int kind : {LOCAL_URL_FILE, LOCAL_URL_HTTP}) {
    g_kind = kind;
    g_position = 0;
    const long before = g_fuzz_allocations;
    local_mpeg4_player_probe(slot, area.data(), kMp4WorkSize);
    for (int flags : {0, LOCAL_INFO_FLAG_FILE_INFO}) {
      void *handle = local_mpeg4_player_create(slot, area.data(), kMp4WorkSize, flags);
      if (!handle) continue;
      exercise(handle, next);
      local_mpeg4_player_destroy(handle);
    }
    if (kind == LOCAL_URL_FILE && g_fuzz_allocations != before) __builtin_trap();
  }
  g_kind = LOCAL_URL_FILE;
  return 0;
}

}  // extern "C"
