// The run of the transport-stream player fuzz targets: the input, repeated to 1 MiB, is the
// file of an in-memory local slot; the transport probe and the player's create run on it,
// then 200 block, seek, speed, trick and control calls chosen by a generator seeded from the
// input. Nothing may be allocated. Included by one source of a target.
#pragma once

#include "bmedia_fuzz_stubs.h"
#include "local_mpeg2ts_player.h"
#include "memory_slot.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u - 15248u;
constexpr size_t kFileSize = 1024 * 1024;

// `probe` is the format's own probe where it has one, else the transport probe.
int runTransportPlayer(const LocalFormatPlayer &ops, const uint8_t *data, size_t size,
                       LocalFormatProbe probe = local_mpeg2ts_player_probe) {
  if (size == 0) return 0;
  g_file.resize(kFileSize);
  for (size_t at = 0; at < kFileSize; at += size) std::memcpy(g_file.data() + at, data, std::min(size, kFileSize - at));
  g_position = 0;
  static std::vector<uint8_t> work(kWorkSize);
  CallChooser next(data, size, 16);

  const long allocations = g_fuzz_allocations;
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  if (probe(file, work.data(), kWorkSize) != 0) return 0;
  void *handle = ops.create(file, work.data(), kWorkSize, (next() & 7) == 0 ? 0x100 : 0x300);
  if (!handle) return 0;
  LocalAvInfo info;
  static constexpr int kCodes[] = {34, 35, 50, 51, 80, 0x40000, 0x70000, 0x70001, 0x70002, 0x100004, 0x10000B, 0x40002};
  static constexpr int kSpeeds[] = {1, 2, 4, 8, 16, 32, -2, -8, -32, 0};
  for (int call = 0; call < 200; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 20) % 200000;
    switch (r % 9) {
      case 0: case 1: case 2: ops.block_getdata(handle); break;
      case 3: ops.seekto(handle, ms); break;
      case 4: ops.setspeed(handle, kSpeeds[(r >> 8) % 10]); break;
      case 5: ops.iframe_getnext(handle, ms); break;
      case 6: ops.iframe_getprev(handle, ms); break;
      case 7: {
        int32_t value = static_cast<int32_t>(r >> 32);
        const int code = kCodes[(r >> 8) % 12];
        // The event callback is a function the player calls: never a fuzzed value.
        ops.ioctl(handle, code, code == 0x40002 ? nullptr : &value);
        break;
      }
      default:
        if (r & 0x100) ops.seekto_http(handle, ms, 1);
        else if (r & 0x200) ops.seek_iframe_pos(handle);
        else ops.reset(handle);
        break;
    }
  }
  ops.copy_info(handle, &info);
  ops.destroy(handle);
  if (g_fuzz_allocations != allocations) __builtin_trap();
  return 0;
}

}  // namespace
