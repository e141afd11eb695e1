// libFuzzer target over the ASF player: the input is the file of an in-memory slot, read as a
// local file and as a download that has fully arrived. The probe, create in play and
// information mode, getinfo, the controls and 500 block, extra-data, seek, trick, speed,
// network seek and reset calls run on it. The stream table never passes its 32 entries, the
// index its table, the objects their buffers, and no block may reach past the lent memory.
#include "bmedia_fuzz_stubs.h"
#include "local_asf_internal.h"
#include "memory_slot.h"

extern "C" void tavrix_porting_debug_printf(const char *, ...) {}

namespace {

constexpr uint32_t kWorkSize = 2u * 1024u * 1024u - 15248u;
constexpr size_t kMaxInput = 1024 * 1024;

std::vector<uint8_t> work(kWorkSize);

void check(const localasf::Player &me) {
  if (me.stream_count > localasf::kMaxStreams) __builtin_trap();
  if (me.stored_entries > me.index_capacity) __builtin_trap();
  if (me.video.fill > me.video.buffer_size || me.audio.fill > me.audio.buffer_size) __builtin_trap();
  if (me.payload_offset > me.packet_size) __builtin_trap();
}

void inside(const LocalMediaBlock *b) {
  if (!b || b->length == 0) return;
  if (b->data < work.data() || b->data + b->length > work.data() + work.size()) __builtin_trap();
}

void exercise(void *handle, CallChooser &next) {
  auto &me = *static_cast<localasf::Player *>(handle);
  check(me);
  LocalAvInfo info;
  local_asf_player_getinfo(handle, &info);
  if (info.audio_num > LOCAL_AV_MAX_AUDIO || info.video.priv_len > 512) __builtin_trap();
  int32_t value = 0;
  local_asf_player_ioctl(handle, LOCAL_IOCTL_DECODER_TYPE, &value);
  if (!me.packet) {  // information mode delivers nothing
    if (local_asf_player_block_getdata(handle)) __builtin_trap();
    return;
  }
  local_asf_player_reset(handle);
  local_asf_player_setspeed(handle, 1);
  for (int call = 0; call < 500; ++call) {
    const uint64_t r = next();
    const uint32_t ms = static_cast<uint32_t>(r >> 24) % 200000;
    if (r % 16 == 1) local_asf_player_seekto(handle, ms);
    if (r % 16 == 2) local_asf_player_reset(handle);
    if (r % 32 == 3) local_asf_player_setspeed(handle, static_cast<int>(r >> 40) % 9 - 4);
    if (r % 32 == 19) local_asf_player_setspeed(handle, 1);
    if (r % 32 == 6) local_asf_player_net_seekto(handle, ms, 1);
    if (r % 32 == 7) local_asf_player_seek_iframe_pos(handle);
    if (r % 32 == 8) {
      local_asf_player_ioctl(handle, (r >> 8) & 1 ? LOCAL_IOCTL_BUFFER_THRESHOLD : LOCAL_IOCTL_WANT_EMPTY_VIDEO, &value);
    }
    if (r % 32 == 9) inside(local_asf_player_get_extra_data(handle));
    LocalMediaBlock *b = r % 16 == 4   ? local_asf_player_iframe_getnext(handle, ms)
                         : r % 16 == 5 ? local_asf_player_iframe_getprev(handle, ms)
                                       : local_asf_player_block_getdata(handle);
    check(me);
    inside(b);
  }
  local_asf_player_destroy(handle);
}

}  // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  CallChooser next(data, size, 64);
  runOverFile(data, size, work, next, local_asf_player_probe, local_asf_player_create, exercise);
  return 0;
}

}  // extern "C"
