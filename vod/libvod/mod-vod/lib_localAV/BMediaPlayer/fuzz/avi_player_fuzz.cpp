// libFuzzer target over the AVI player: the input is the file of an in-memory slot, read as a
// local file and as a download that has fully arrived. The probe, create in play and
// information mode, getinfo, the controls and 500 block, seek, trick, speed, network seek and
// reset calls run on it. The carry never passes its buffer, the super indexes their 1,000
// entries and the movi table its 32 ranges, and no block may reach past the lent memory.
#include "bmedia_fuzz_stubs.h"
#include "local_opendml_internal.h"
#include "memory_slot.h"

#include <cstdarg>

extern "C" void tavrix_porting_debug_printf(const char *, ...) {}

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u;
constexpr size_t kMaxInput = 1024 * 1024;

std::vector<uint8_t> work(kWorkSize);

void check(const localavi::Player &me) {
  if (me.carry_length > localavi::kCarrySize) __builtin_trap();
  if (me.video_super.entries_in_use > localavi::kMaxSuperEntries) __builtin_trap();
  if (me.audio_super.entries_in_use > localavi::kMaxSuperEntries) __builtin_trap();
  if (me.movi_count > localavi::kMaxMovi || me.movi_current > me.movi_count) __builtin_trap();
}

void exercise(void *handle, CallChooser &next) {
  auto &me = *static_cast<localavi::Player *>(handle);
  check(me);
  LocalAvInfo info;
  local_opendml_player_getinfo(handle, &info);
  if (info.audio_num > LOCAL_AV_MAX_AUDIO || info.video.priv_len > 512) __builtin_trap();
  const uint8_t *end = work.data() + work.size();
  if (!me.block_buffer) return;  // information mode delivers nothing
  local_opendml_player_reset(handle);
  local_opendml_player_setspeed(handle, 1);
  for (int call = 0; call < 500; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 24) % 200000;
    if (r % 16 == 1) local_opendml_player_seekto(handle, ms);
    if (r % 16 == 2) local_opendml_player_reset(handle);
    if (r % 32 == 3) local_opendml_player_setspeed(handle, static_cast<int>(r >> 40) % 9 - 4);
    if (r % 32 == 19) local_opendml_player_setspeed(handle, 1);
    if (r % 32 == 6) local_opendml_player_net_seekto(handle, ms, 1);
    if (r % 32 == 7) local_opendml_player_seek_iframe_pos(handle);
    if (r % 32 == 8) {
      int32_t value = 0;
      local_opendml_player_ioctl(handle, (r >> 8) & 1 ? LOCAL_IOCTL_BUFFER_THRESHOLD : LOCAL_IOCTL_WANT_EMPTY_VIDEO, &value);
    }
    LocalMediaBlock *b = r % 16 == 4   ? local_opendml_player_iframe_getnext(handle, ms)
                         : r % 16 == 5 ? local_opendml_player_iframe_getprev(handle, ms)
                                       : local_opendml_player_block_getdata(handle);
    check(me);
    if (!b) continue;
    if (b->data < work.data() || b->data + b->length > end) __builtin_trap();
  }
  local_opendml_player_destroy(handle);
}

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  CallChooser next(data, size, 64);
  runOverFile(data, size, work, next, local_opendml_player_probe, local_opendml_player_create, exercise);
  return 0;
}

}  // extern "C"
