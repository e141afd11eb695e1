// libFuzzer target over the RealMedia player: the input is the file of an in-memory slot, read
// as a local file and as a download that has fully arrived. The probe, create, getinfo, the
// controls and 500 block, seek, trick, speed, network-seek and reset calls run on it. The
// index stays within its buffer, the assembly within the block areas, and no block may reach
// past the lent memory.
#include "bmedia_fuzz_stubs.h"
#include "local_rmvb_internal.h"
#include "memory_slot.h"

extern "C" void tavrix_porting_debug_printf(const char *, ...) {}

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u - 15248u;
constexpr size_t kMaxInput = 1024 * 1024;

std::vector<uint8_t> work(kWorkSize);

void check(const localrmvb::Player &me) {
  if (me.stored_entries > localrmvb::kIndexEntryMax) __builtin_trap();
  if (me.audio_block->length > me.audio_capacity || me.video_block->length > me.video_capacity) __builtin_trap();
  if (me.slice_count > 127 || me.current_slice > me.slice_count) __builtin_trap();
  if (me.packet_used + me.video_left > localrmvb::kDataBufferSize) __builtin_trap();
}

void inside(const LocalMediaBlock *b) {
  if (!b || b->length == 0) return;
  if (b->data < work.data() || b->data + b->length > work.data() + work.size()) __builtin_trap();
}

void exercise(void *handle, CallChooser &next) {
  auto &me = *static_cast<localrmvb::Player *>(handle);
  check(me);
  LocalAvInfo info;
  local_rmvb_player_getinfo(handle, &info);
  if (info.audio_num > 1 || info.video.priv_len > 512 || info.audio[0].priv_len > 512) __builtin_trap();
  int32_t value = 0;
  local_rmvb_player_reset(handle);
  local_rmvb_player_setspeed(handle, 1);
  for (int call = 0; call < 500; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 24) % 200000;
    if (r % 16 == 1) local_rmvb_player_seekto(handle, ms);
    if (r % 16 == 2) local_rmvb_player_reset(handle);
    if (r % 32 == 3) local_rmvb_player_setspeed(handle, static_cast<int>(r >> 40) % 9 - 4);
    if (r % 32 == 19) local_rmvb_player_setspeed(handle, 1);
    if (r % 32 == 6) local_rmvb_player_net_seekto(handle, ms, 1);
    if (r % 32 == 7) local_rmvb_player_seek_iframe_pos(handle);
    if (r % 32 == 8) local_rmvb_player_ioctl(handle, (r >> 8) & 1 ? LOCAL_IOCTL_WANT_EMPTY_VIDEO : 0x100004, &value);
    LocalMediaBlock *b = r % 16 == 4   ? local_rmvb_player_iframe_getnext(handle, ms)
                         : r % 16 == 5 ? local_rmvb_player_iframe_getprev(handle, ms)
                                       : local_rmvb_player_block_getdata(handle);
    check(me);
    inside(b);
  }
  local_rmvb_player_destroy(handle);
}

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  CallChooser next(data, size, 64);
  runOverFile(data, size, work, next, local_rmvb_player_probe, local_rmvb_player_create, exercise);
  return 0;
}

}  // extern "C"
