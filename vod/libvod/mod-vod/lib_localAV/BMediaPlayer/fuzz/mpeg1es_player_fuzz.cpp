// libFuzzer target over the MPEG-1 video elementary-stream player: the input is the file of an
// in-memory slot, read as a local file. The probe, create in play and information mode,
// getinfo, the controls and 200 block, speed and reset calls run on it; every byte comes at
// most once, and no block may reach past the lent memory.
#include "bmedia_fuzz_stubs.h"
#include "local_mpeg1_internal.h"
#include "memory_slot.h"

extern "C" void tavrix_porting_debug_printf(const char *, ...) {}

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u;
constexpr size_t kMaxInput = 1024 * 1024;

std::vector<uint8_t> work(kWorkSize);
size_t g_size = 0;

void exercise(void *handle, CallChooser &next) {
  auto &me = *static_cast<localmpeg1::es::Player *>(handle);
  LocalAvInfo info;
  local_mpeg1es_player_getinfo(handle, &info);
  if (!me.block_area) return;
  const uint8_t *end = work.data() + work.size();
  local_mpeg1es_player_setspeed(handle, 1);
  uint64_t delivered = 0;
  for (int call = 0; call < 200; ++call) {
    const uint64_t r = next();
    if (r % 16 == 1) local_mpeg1es_player_setspeed(handle, static_cast<int>(r >> 40) % 9 - 4);
    if (r % 16 == 2) local_mpeg1es_player_reset(handle);
    if (r % 16 == 3) local_mpeg1es_player_seekto(handle, static_cast<uint32_t>(r >> 24));
    if (r % 32 == 7) {
      int32_t value = static_cast<int32_t>(r >> 48) % 10 - 1;
      local_mpeg1es_player_ioctl(handle, (r >> 8) & 1 ? LOCAL_IOCTL_SET_AUDIO_TRACK : LOCAL_IOCTL_GET_SUBTITLE_TRACK, &value);
    }
    LocalMediaBlock *b = r % 16 == 4 ? local_mpeg1es_player_iframe_getnext(handle, 0) : local_mpeg1es_player_getblock(handle);
    if (!b) continue;
    if (b->data < work.data() || b->data + b->length > end) __builtin_trap();
    delivered += b->length;
    if (delivered > g_size) __builtin_trap();  // no byte read twice
  }
  local_mpeg1es_player_destroy(handle);
}

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  g_size = size;
  CallChooser next(data, size, 64);
  g_file.assign(data, data + size);
  g_kind = LOCAL_URL_FILE;
  for (int mode : {0, LOCAL_INFO_FLAG_FILE_INFO}) {
    g_position = 0;
    void *file = reinterpret_cast<void *>(static_cast<intptr_t>(LOCAL_FILE_FIRST_HANDLE));
    local_mpeg1es_player_probe(file, work.data(), static_cast<uint32_t>(work.size()));
    if (void *handle = local_mpeg1es_player_create(file, work.data(), static_cast<uint32_t>(work.size()), mode))
      exercise(handle, next);
  }
  return 0;
}

}  // extern "C"
