// libFuzzer target over the video CD track player: the input's first 24 bytes are a track
// record (number, duration, length, start), the rest the source's sectors. Create, the track
// control, seek range (the record's track and another), getinfo and 200 block, seek, trick and
// speed calls run on it; no block may reach past the lent memory.
#include "bmedia_fuzz_stubs.h"
#include "local_mpeg1_internal.h"
#include "memory_slot.h"

extern "C" void tavrix_porting_debug_printf(const char *, ...) {}

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u;
constexpr size_t kMaxInput = 1024 * 1024;
constexpr size_t kRecord = 24;

std::vector<uint8_t> work(kWorkSize);

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kRecord || size > kMaxInput) return 0;
  CallChooser next(data, size, 64);
  g_file.assign(data + kRecord, data + size);
  g_kind = LOCAL_URL_FILE;
  g_position = 0;
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  local_vcd_player_probe(file, work.data(), static_cast<uint32_t>(work.size()));
  void *handle = local_vcd_player_create(file, work.data(), static_cast<uint32_t>(work.size()), 0);
  if (!handle) return 0;
  VcdTrackInfo track{};
  track.track = static_cast<int32_t>(le32(data));
  track.duration = le32(data + 4) % 3600000;
  // Lengths and starts within twice the source, so that some tracks run past its end.
  const uint64_t room = 2 * g_file.size() + 1;
  track.length = localmpeg1::words(le32(data + 8) % room);
  track.start = localmpeg1::words(le32(data + 16) % room);
  local_vcd_player_ioctl(handle, TAVRIX_LPT_SET_CUR_TRACK, &track);
  int32_t other = static_cast<int32_t>(static_cast<uint32_t>(track.track) + 1u);  // the next track, wrapping
  local_vcd_player_seekrange(handle, &other);
  int32_t number = track.track;
  local_vcd_player_seekrange(handle, &number);
  LocalAvInfo info;
  local_vcd_player_getinfo(handle, &info);
  local_vcd_player_setspeed(handle, 1);
  const uint8_t *end = work.data() + work.size();
  for (int call = 0; call < 200; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 24) % (track.duration + 2000);
    if (r % 16 == 1) local_vcd_player_seekto(handle, ms);
    if (r % 16 == 2) local_vcd_player_reset(handle);
    if (r % 16 == 3) local_vcd_player_setspeed(handle, static_cast<int>(r >> 40) % 17 - 8);
    if (r % 32 == 6) local_vcd_player_ioctl(handle, static_cast<int>(r >> 32), nullptr);
    LocalMediaBlock *b = r % 16 == 4   ? local_vcd_player_iframe_getnext(handle, ms)
                         : r % 16 == 5 ? local_vcd_player_iframe_getprev(handle, ms)
                                       : local_vcd_player_getblock(handle);
    if (!b) continue;
    if (b->data < work.data() || b->data + b->length > end) __builtin_trap();
  }
  local_vcd_player_destroy(handle);
  return 0;
}

}  // extern "C"
