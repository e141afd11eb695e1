// libFuzzer target over the audio CD track player: the input's first 24 bytes are a track
// record (number, duration, length, start), the rest the source's sectors. Create, the track
// control, seek range (the record's track and another), the information and 200 block, seek
// and control calls run on it; no block may reach past the lent memory.
#include "bmedia_fuzz_stubs.h"
#include "local_cd_player.h"
#include "memory_slot.h"

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u;
constexpr size_t kMaxInput = 1024 * 1024;
constexpr size_t kRecord = 24;

std::vector<uint8_t> work(kWorkSize);

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
BMediaU64 words(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kRecord || size > kMaxInput) return 0;
  CallChooser next(data, size, 64);
  g_file.assign(data + kRecord, data + size);
  g_kind = LOCAL_URL_FILE;
  g_position = 0;
  void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
  local_cd_player_probe(file, work.data(), static_cast<uint32_t>(work.size()));
  // Work areas from too small to the whole lent memory.
  const uint32_t workSize = static_cast<uint32_t>(kWorkSize - (le32(data + 20) % 3) * 900000u);
  void *handle = local_cd_player_create(file, work.data(), workSize, 0);
  if (!handle) return 0;
  CdTrackInfo track{};
  track.track = static_cast<int32_t>(le32(data));
  track.duration = le32(data + 4) % 3600000;
  // Lengths and starts within twice the source, so that some tracks run past its end.
  const uint64_t room = 2 * g_file.size() + 1;
  track.length = words(le32(data + 8) % room);
  track.start = words(le32(data + 12) % room);
  std::memset(track.rest, 'n', sizeof track.rest);  // a name without its NUL
  local_cd_player_ioctl(handle, TAVRIX_LPT_SET_CUR_TRACK, &track);
  int32_t other = static_cast<int32_t>(static_cast<uint32_t>(track.track) + 1u);  // the next track, wrapping
  local_cd_player_seekrange(handle, &other);
  int32_t number = track.track;
  local_cd_player_seekrange(handle, &number);
  LocalAvInfo info;
  local_cd_player_copy_info(handle, &info);
  const uint8_t *end = work.data() + workSize;
  for (int call = 0; call < 200; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 24) % (track.duration + 2000);
    if (r % 16 == 1) local_cd_player_seekto(handle, ms);
    if (r % 16 == 2) local_cd_player_reset(handle);
    if (r % 32 == 6) local_cd_player_ioctl(handle, static_cast<int>(r >> 32) % 60, nullptr);
    LocalMediaBlock *b = local_cd_player_block_getdata(handle);
    if (b && b->length) {
      // Touch the first and last byte: AddressSanitizer sees a block past the lent memory.
      volatile uint8_t first = b->data[0], last = b->data[b->length - 1];
      (void)first;
      (void)last;
      if (b->data + b->length > end) __builtin_trap();
    }
  }
  local_cd_player_destroy(handle);
  return 0;
}

}  // extern "C"
