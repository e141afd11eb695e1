// libFuzzer target over the MPEG-2 TS player: the input, repeated to 1 MiB, is the file of an
// in-memory local slot; the probe and create run on it, then 200 block, seek, speed, trick and
// control calls chosen by a generator seeded from the input. Nothing may be allocated.
#include "bmedia_fuzz_stubs.h"
#include "local_mpeg2ts_player.h"
#include "local_player_file.h"

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> g_file;
uint64_t g_position = 0;

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u - 15248u;
constexpr size_t kFileSize = 1024 * 1024;

uint64_t toU64(const void *argument) {
  BMediaU64 v;
  std::memcpy(&v, argument, sizeof v);
  return (static_cast<uint64_t>(v.high) << 32) | v.low;
}

void putU64(void *argument, uint64_t value) {
  const BMediaU64 v{static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
  std::memcpy(argument, &v, sizeof v);
}

}  // namespace

extern "C" {

// The one slot of this target reads the file as a whole local file.
int local_player_file_read(int, void *buffer, int length) {
  if (length < 0) return -1;
  const uint64_t left = g_position < g_file.size() ? g_file.size() - g_position : 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(length), left));
  if (n) std::memcpy(buffer, g_file.data() + g_position, n);
  g_position += n;
  return static_cast<int>(n);
}
int local_player_file_ioctl(int, int code, void *argument) {
  if (!argument) return 0;
  switch (code) {
    case TAVRIX_FILE_SEEK_SET: g_position = toU64(argument); return 0;
    case TAVRIX_FILE_SEEK_END: g_position = g_file.size(); return 0;
    case TAVRIX_FILE_GET_POS: putU64(argument, g_position); return 0;
    case TAVRIX_FILE_GET_LENGTH: putU64(argument, g_file.size()); return 0;
    default: return 0;
  }
}
int local_player_file_get_pos(int, BMediaU64 *out) {
  if (!out) return -1;
  putU64(out, g_file.size());
  return 0;
}
int local_player_file_get_type(int) { return LOCAL_URL_FILE; }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  g_file.resize(kFileSize);
  for (size_t at = 0; at < kFileSize; at += size) std::memcpy(g_file.data() + at, data, std::min(size, kFileSize - at));
  g_position = 0;
  static std::vector<uint8_t> work(kWorkSize);
  uint64_t state = size;
  for (size_t i = 0; i < std::min<size_t>(size, 16); ++i) state = state * 131 + data[i];
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };

  const long allocations = g_fuzz_allocations;
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  if (local_mpeg2ts_player_probe(file, work.data(), kWorkSize) != 0) return 0;
  void *handle = local_mpeg2ts_player_create(file, work.data(), kWorkSize, (next() & 7) == 0 ? 0x100 : 0x300);
  if (!handle) return 0;
  LocalAvInfo info;
  static constexpr int kCodes[] = {34, 35, 50, 51, 80, 0x40000, 0x70000, 0x70001, 0x70002, 0x100004, 0x10000B, 0x40002};
  static constexpr int kSpeeds[] = {1, 2, 4, 8, 16, 32, -2, -8, -32, 0};
  for (int call = 0; call < 200; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 20) % 200000;
    switch (r % 9) {
      case 0: case 1: case 2: local_mpeg2ts_player_block_getdata(handle); break;
      case 3: local_mpeg2ts_player_seekto(handle, ms); break;
      case 4: local_mpeg2ts_player_setspeed(handle, kSpeeds[(r >> 8) % 10]); break;
      case 5: local_mpeg2ts_player_iframe_getnext(handle, ms); break;
      case 6: local_mpeg2ts_player_iframe_getprev(handle, ms); break;
      case 7: {
        int32_t value = static_cast<int32_t>(r >> 32);
        local_mpeg2ts_player_ioctl(handle, kCodes[(r >> 8) % 12], &value);
        break;
      }
      default:
        if (r & 0x100) local_mpeg2ts_player_net_seekto(handle, ms, 1);
        else if (r & 0x200) local_mpeg2ts_player_seek_iframe_pos(handle);
        else local_mpeg2ts_player_reset(handle);
        break;
    }
  }
  local_mpeg2ts_player_getinfo(handle, &info);
  local_mpeg2ts_player_destroy(handle);
  if (g_fuzz_allocations != allocations) __builtin_trap();
  return 0;
}

}  // extern "C"
