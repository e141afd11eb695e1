// libFuzzer target over the MPEG-1 program-stream player: the input is the file of an
// in-memory slot (MPEG-1 packs or a RIFF CD-XA file), read as a local file and as a download
// that has fully arrived. The probe, create in play and information mode, getinfo, the
// controls and 200 block, seek, trick, speed and reset calls run on it. The saved sequence
// header stays within its room and no block may reach past the lent memory.
#include "bmedia_fuzz_stubs.h"
#include "local_mpeg1_internal.h"
#include "memory_slot.h"

extern "C" void tavrix_porting_debug_printf(const char *, ...) {}

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u;
constexpr size_t kMaxInput = 512 * 1024;

std::vector<uint8_t> work(kWorkSize);

void check(const localmpeg1::ps::Player &me) {
  if (me.saved_length > localmpeg1::ps::kSavedRoom) __builtin_trap();
  if (me.info.aud_chnl_sel < 0 || me.info.aud_chnl_sel >= LOCAL_AV_MAX_AUDIO) __builtin_trap();
}

void exercise(void *handle, CallChooser &next) {
  auto &me = *static_cast<localmpeg1::ps::Player *>(handle);
  check(me);
  LocalAvInfo info;
  local_mpeg1ps_player_getinfo(handle, &info);
  if (!me.block_area) return;  // information mode delivers nothing
  const uint8_t *end = work.data() + work.size();
  local_mpeg1ps_player_reset(handle);
  local_mpeg1ps_player_setspeed(handle, 1);
  for (int call = 0; call < 200; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 24) % (info.duration + 2000);
    if (r % 16 == 1) local_mpeg1ps_player_seekto(handle, ms);
    if (r % 16 == 2) local_mpeg1ps_player_reset(handle);
    if (r % 16 == 3) local_mpeg1ps_player_setspeed(handle, static_cast<int>(r >> 40) % 17 - 8);
    if (r % 32 == 7) {
      int32_t value = static_cast<int32_t>(r >> 48) % 12 - 2;
      local_mpeg1ps_player_ioctl(handle, (r >> 8) & 1 ? LOCAL_IOCTL_SET_AUDIO_TRACK : LOCAL_IOCTL_SET_SUBTITLE_TRACK, &value);
    }
    if (r % 32 == 8) {
      int32_t value = 0;
      local_mpeg1ps_player_ioctl(handle, (r >> 8) & 1 ? LOCAL_IOCTL_BUFFER_THRESHOLD : LOCAL_IOCTL_WANT_EMPTY_VIDEO, &value);
    }
    LocalMediaBlock *b = r % 16 == 4   ? local_mpeg1ps_player_iframe_getnext(handle, ms)
                         : r % 16 == 5 ? local_mpeg1ps_player_iframe_getprev(handle, ms)
                                       : local_mpeg1ps_player_getblock(handle);
    check(me);
    if (!b) continue;
    if (b->data < work.data() || b->data + b->length > end) __builtin_trap();
  }
  local_mpeg1ps_player_destroy(handle);
}

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  CallChooser next(data, size, 64);
  runOverFile(data, size, work, next, local_mpeg1ps_player_probe, local_mpeg1ps_player_create, exercise);
  return 0;
}

}  // extern "C"
