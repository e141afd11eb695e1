// libFuzzer target over the "soundeffect://" access: the input drives the producer's answers
// (bytes, nothing yet, errors, more than the room, the end) and the reader's steps, seeks and
// controls between pulls and compactions. The pull thread is not started: its two steps run
// from the input's sequence, so each input replays exactly.
#include "bmedia_fuzz_stubs.h"
#include "local_player_accesses.h"
#include "local_player_file.h"
#include "sdk_os.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

const uint8_t *g_data = nullptr;
size_t g_size = 0, g_at = 0;

uint32_t take32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | (g_at < g_size ? g_data[g_at++] : 0);
  return v;
}

int pull(void *, void *buffer, int room) {
  const uint32_t r = take32();
  switch (r % 8) {
    case 0: return 0;
    case 1: return -1;
    case 2: return -5;
    case 3: return room + static_cast<int>(r >> 8 & 0xFFFF);  // more than offered
    default: {
      const int n = room > 0 ? static_cast<int>(r >> 8) % room + 1 : 0;
      std::memset(buffer, static_cast<int>(r >> 24), static_cast<size_t>(n));
      return n;
    }
  }
}

int g_thread = 0;

}  // namespace

extern "C" {

void *sdk_os_thread_create(const char *, SdkOsThreadEntry, void *, int, int) { return &g_thread; }
int sdk_os_thread_destroy(void *) { return 0; }
void *sdk_os_sem_create(const char *, int, int) { return new std::mutex; }
int sdk_os_sem_destroy(void *sem) {
  delete static_cast<std::mutex *>(sem);
  return 0;
}
int sdk_os_sem_wait(void *sem, int) {
  static_cast<std::mutex *>(sem)->lock();
  return 0;
}
int sdk_os_sem_post(void *sem) {
  static_cast<std::mutex *>(sem)->unlock();
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  g_data = data;
  g_size = size;
  g_at = 0;
  const intptr_t h = local_audiodecoder_mgr_open("soundeffect://fuzz", "rb");
  if (!h) return 0;
  auto *me = reinterpret_cast<LocalSoundEffectAccess *>(h);
  int marker = 0;
  local_audiodecoder_mgr_ioctl(h, LOCAL_SOUNDEFFECT_SET_HANDLE, &marker);
  local_audiodecoder_mgr_ioctl(h, LOCAL_SOUNDEFFECT_SET_PULL, reinterpret_cast<void *>(&pull));
  std::vector<uint8_t> out(70000);
  int seeks = 0;
  while (g_at < g_size) {
    const uint32_t r = take32();
    switch (r % 8) {
      case 0:
      case 1: local_audiodecoder_mgr_pull_once(me); break;
      case 2: local_audiodecoder_mgr_compact(me); break;
      case 3: local_audiodecoder_mgr_read_data(me, out.data(), static_cast<int>((r >> 8) % out.size())); break;
      case 4: {
        if (seeks++ >= 3) break;  // an unreachable seek waits its 50 ms
        BMediaU64 pos{0, 0};
        uint32_t ready = 0;
        local_audiodecoder_mgr_ioctl(h, 6, &pos);
        local_audiodecoder_mgr_ioctl(h, 8205, &ready);
        const uint64_t reach = static_cast<uint64_t>(pos.low) + ready + 1;
        BMediaU64 at{0, static_cast<uint32_t>((r >> 8) % reach)};
        local_audiodecoder_mgr_ioctl(h, TAVRIX_FILE_SEEK_SET, &at);
        break;
      }
      case 5: local_audiodecoder_mgr_ioctl(h, LOCAL_SOUNDEFFECT_COMPACT, nullptr); break;
      case 6: {
        // The controls that install the producer take what they are given as its handle and
        // function: those stay the target's own.
        uint32_t word[2] = {0, 0};
        const int code = static_cast<int>(8200 + (r >> 8) % 20);
        if (code != LOCAL_SOUNDEFFECT_SET_HANDLE && code != LOCAL_SOUNDEFFECT_SET_PULL)
          local_audiodecoder_mgr_ioctl(h, code, word);
        break;
      }
      default: local_audiodecoder_mgr_reset(me); break;
    }
  }
  local_audiodecoder_mgr_close(h);
  return 0;
}

}  // extern "C"
