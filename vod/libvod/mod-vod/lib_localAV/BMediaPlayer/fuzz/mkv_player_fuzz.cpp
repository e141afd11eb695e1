// libFuzzer target over the Matroska player: the input is the file of an in-memory slot, read
// as a local file and as a download that has fully arrived. The probe, create in play and
// information mode, getinfo, the extra data, the controls and 500 block, seek, trick and reset calls
// run on it. The seek index may never pass its 16,384 entries and no block may reach past the
// lent memory.
#include "bmedia_fuzz_stubs.h"
#include "local_mkv_internal.h"
#include "memory_slot.h"

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u;
constexpr size_t kMaxInput = 1024 * 1024;

std::vector<uint8_t> work(kWorkSize);

void exercise(void *handle, CallChooser &next) {
  auto *me = static_cast<localmkv::Player *>(handle);
  if (me->index_count > localmkv::kIndexEntries) __builtin_trap();
  LocalAvInfo info;
  local_mkv_player_getinfo(handle, &info);
  if (info.audio_num > LOCAL_AV_MAX_AUDIO || info.subt_num > LOCAL_AV_MAX_SUBTITLE) __builtin_trap();
  if (LocalMediaBlock *extra = local_mkv_player_get_extra_data(handle)) {
    if (extra->length > localmkv::kExtraBlockSize - sizeof(LocalMediaBlock)) __builtin_trap();
  }
  static const int ops[] = {34, 35, 50, 51, 80, 0x100004, 0x10000b, 7};
  for (int call = 0; call < 16; ++call) {
    int32_t value = static_cast<int32_t>(next());
    local_mkv_player_ioctl(handle, ops[next() % 8], &value);
  }
  const uint8_t *end = work.data() + work.size();
  for (int call = 0; call < 500; ++call) {
    const uint64_t r = next();
    if (r % 16 == 0) {
      int32_t track = static_cast<int32_t>(r >> 8) % 3 - 1;
      local_mkv_player_ioctl(handle, (r >> 4) & 1 ? 35 : 51, &track);
    }
    const uint32_t ms = static_cast<uint32_t>(r >> 24) % 200000;
    if (r % 16 == 1) local_mkv_player_seekto(handle, ms);
    if (r % 16 == 2) local_mkv_player_reset(handle);
    if (r % 64 == 3) local_mkv_player_setspeed(handle, static_cast<int>(r >> 40) % 9 - 4);
    if (r % 64 == 6) local_mkv_player_net_seekto(handle, ms, 1);
    if (r % 16 == 7) local_mkv_player_seek_iframe_pos(handle);
    LocalMediaBlock *b = r % 16 == 4   ? local_mkv_player_iframe_getnext(handle, ms)
                         : r % 16 == 5 ? local_mkv_player_iframe_getprev(handle, ms)
                                       : local_mkv_player_block_getdata(handle);
    if (!b) continue;
    if (b->data < work.data() || b->data + b->length > end) __builtin_trap();
  }
  local_mkv_player_destroy(handle);
}

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  CallChooser next(data, size, 64);
  runOverFile(data, size, work, next, local_mkv_player_probe, local_mkv_player_create, exercise);
  return 0;
}

}  // extern "C"
