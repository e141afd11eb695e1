// libFuzzer target over the DirectTS player: the input, repeated to 1 MiB, is the live stream
// of an in-memory slot; create waits on it, then blocks until the stream ends, mixed with the
// refused seeks, speeds and tricks and the controls. Nothing may be allocated.
#include "bmedia_fuzz_stubs.h"
#include "local_directts_player.h"
#include "memory_slot.h"

#include <cstring>
#include <vector>

extern "C" void sdk_hexdump(const char *, const void *, long) {}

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
  const LocalFormatPlayer &ops = *local_directts_player_ops();
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  void *handle = ops.create(file, work.data(), kWorkSize, 0);
  if (!handle) return 0;
  static constexpr int kCodes[] = {34, 35, 50, 51, 0x40000, 0x40001, 0x100004, 0x12345};
  for (int call = 0; call < 200; ++call) {
    const uint64_t r = next();
    switch (r % 6) {
      case 0: case 1: case 2:
        if (!ops.block_getdata(handle)) call = 200;
        break;
      case 3: ops.setspeed(handle, static_cast<int>(r >> 8) % 64 - 32); break;
      case 4: {
        int32_t value = static_cast<int32_t>(r >> 32);
        ops.ioctl(handle, kCodes[(r >> 8) % 8], &value);
        break;
      }
      default:
        ops.seekto(handle, static_cast<uint32_t>(r >> 20));
        ops.iframe_getnext(handle, 0);
        ops.reset(handle);
        break;
    }
  }
  LocalAvInfo info;
  ops.copy_info(handle, &info);
  ops.destroy(handle);
  if (g_fuzz_allocations != allocations) __builtin_trap();
  return 0;
}
