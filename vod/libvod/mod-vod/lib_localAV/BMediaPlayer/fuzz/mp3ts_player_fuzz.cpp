// libFuzzer target over the MP3-in-TS player: the input, repeated to 1 MiB, is the file of an
// in-memory local slot; the transport probe and the player's create run on it, then 200
// block, seek, speed, trick and query calls chosen from the input. Nothing may be allocated.
#include "bmedia_fuzz_stubs.h"
#include "local_mp3ts_player.h"
#include "local_mpeg2ts_player.h"
#include "memory_slot.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t kFileSize = 1024 * 1024;
  constexpr uint32_t kWorkSize = 2u * 1024u * 1024u - 15248u;
  if (size == 0) return 0;
  g_file.resize(kFileSize);
  for (size_t at = 0; at < kFileSize; at += size) std::memcpy(g_file.data() + at, data, std::min(size, kFileSize - at));
  g_position = 0;
  static std::vector<uint8_t> work(kWorkSize);
  CallChooser next(data, size, 16);
  const long allocations = g_fuzz_allocations;
  const LocalFormatPlayer &ops = *local_mp3ts_player_ops();
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  if (local_mpeg2ts_player_probe(file, work.data(), kWorkSize) != 0) return 0;
  void *handle = ops.create(file, work.data(), kWorkSize, 0);
  if (!handle) return 0;
  static constexpr int kSpeeds[] = {1, 2, 8, -2, 0, 1};
  for (int call = 0; call < 200; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 20) % 200000;
    switch (r % 8) {
      case 0: case 1: case 2: ops.block_getdata(handle); break;
      case 3: ops.seekto(handle, ms); break;
      case 4: ops.setspeed(handle, kSpeeds[(r >> 8) % 6]); break;
      case 5: ops.iframe_getnext(handle, ms); break;
      case 6: {
        int32_t value = 0;
        local_mp3ts_player_query(handle, (r >> 8) & 1 ? 0x70000 : 0x70001, &value);
        break;
      }
      default:
        if (r & 0x100) ops.seekto_http(handle, ms, 1);
        else ops.reset(handle);
        break;
    }
  }
  LocalAvInfo info;
  ops.copy_info(handle, &info);
  ops.destroy(handle);
  if (g_fuzz_allocations != allocations) __builtin_trap();
  return 0;
}
