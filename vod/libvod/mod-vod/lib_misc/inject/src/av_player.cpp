// The injected-stream player. The transport-stream kinds hand their pushes to the AV manager's
// IP service on a main window; the platform-player kind drives an AV-manager player window
// with its player commands; the PCM kind copies each push into blocks of its own and hands
// them to a porting audio mixer, which copies what it takes, so a block is idle again as soon
// as the mixer's push returns.
#include "av_player.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "avmgr.h"
#include "mc_thread.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#define AVP_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define AVP_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)

namespace {

constexpr int kMainWindow = 1;
constexpr int kEndOfStream = 5210;
constexpr size_t kTextSize = 128;
// Mixer operations (the porting mixer's control codes).
constexpr int kMixerStart = 1;
constexpr int kMixerPause = 3;
constexpr int kMixerResume = 4;
constexpr int kMixerVolume = 5;
constexpr int kMixerClear = 6;

// A PCM block: the push's length and header in front of up to 1,500 bytes of its data.
struct WavBlock {
  uint32_t length;
  uint8_t header[AV_PLAYER_WAV_HEADER_SIZE];
  uint8_t data[AV_PLAYER_WAV_BLOCK_SIZE];
};

const AvmgrInterface *avmgr() { return static_cast<const AvmgrInterface *>(sdk_getModuleOps("avmgr")); }

// The process-wide PCM state: the "WAVM" semaphore and the table of PCM players, both guarded
// by the semaphore itself once it exists. The semaphore's own creation and destruction happen
// under a plain mutex so that two first opens do not make two.
struct WavState {
  McSem sem = nullptr;
  std::array<AvPlayer *, AV_PLAYER_WAV_BLOCKS> players{};
};
WavState g_wav;
std::mutex g_wavMade;

class WavLock {
 public:
  WavLock() : sem_(g_wav.sem) {
    if (sem_) McSem_wait(sem_, -1);
  }
  ~WavLock() {
    if (sem_) McSem_post(sem_);
  }
  WavLock(const WavLock &) = delete;
  WavLock &operator=(const WavLock &) = delete;

 private:
  McSem sem_;
};

bool onceASecond(time_t &last) {
  const time_t now = std::time(nullptr);
  if (now == last) return false;
  last = now;
  return true;
}

WavBlock *blockOf(AvPlayer *p, int i) { return reinterpret_cast<WavBlock *>(p->blocks[i]); }

void freeBlocks(AvPlayer *p) {
  for (int i = 0; i < AV_PLAYER_WAV_BLOCKS; ++i) {
    std::free(p->blocks[i]);
    p->blocks[i] = nullptr;
    p->busy[i] = 0;
  }
}

int openTs(AvPlayer *p, uintptr_t parameter) {
  const AvmgrInterface *avm = avmgr();
  if (parameter) std::memcpy(&p->service, reinterpret_cast<const void *>(parameter), sizeof p->service);
  if (!avm || !avm->getHandle || !avm->createWindow || !avm->open) return -1;
  if (!(p->flags & AV_PLAYER_TS_SAMPLE_OPEN)) {
    p->sample_handle = avm->createWindow(avm->getHandle(), kMainWindow, 0, nullptr, nullptr);
    p->flags |= AV_PLAYER_TS_SAMPLE_OPEN;
  }
  const int r = avm->open(static_cast<int>(p->sample_handle), AVM_SERVICEPLAY_IP, &p->service);
  if (r == -1) {
    if (avm->closeSample) avm->closeSample(avm->getHandle(), static_cast<int>(p->sample_handle));
    p->sample_handle = -1;
    p->flags &= ~AV_PLAYER_TS_SAMPLE_OPEN;
    return -1;
  }
  return 0;
}

int openWav(AvPlayer *p) {
  int handle = 0;
  const int mixers = tavrix_porting_audio_mixer_get_num();
  for (int i = 0; i < mixers && handle <= 0; ++i) handle = tavrix_porting_audio_mixer_open(i, 0);
  if (handle <= 0) return -1;
  // An opened mixer plays nothing until it is started.
  tavrix_porting_audio_mixer_ioctl(handle, kMixerStart, nullptr);
  p->sample_handle = handle;
  {
    std::lock_guard<std::mutex> made(g_wavMade);
    if (!g_wav.sem) g_wav.sem = McSem_create("WAVM", 1);
  }
  for (int i = 0; i < AV_PLAYER_WAV_BLOCKS; ++i) {
    p->blocks[i] = static_cast<uint8_t *>(std::calloc(1, sizeof(WavBlock)));
    p->busy[i] = 0;
  }
  WavLock lock;
  for (AvPlayer *&slot : g_wav.players) {
    if (!slot) {
      slot = p;
      break;
    }
  }
  return 0;
}

// Stops the player window's player and closes the window.
void closePlayerWindow(const AvmgrInterface *avm, int sample) {
  if (avm && avm->ioctl) avm->ioctl(sample, AVM_IOCTL_PLAYER_STOP, 0);
  if (avm && avm->close) avm->close(sample, AVM_SERVICEPLAY_PLAYER, 1, 1, 1);
  if (avm && avm->closeSample && avm->getHandle) avm->closeSample(avm->getHandle(), sample);
}

int openThirdPlay(AvPlayer *p, uintptr_t parameter) {
  const AvmgrInterface *avm = avmgr();
  const char *type = parameter ? reinterpret_cast<const char *>(parameter) : "";
  if (!avm || !avm->getHandle || !avm->createWindow || !avm->open || !avm->ioctl) {
    p->sample_handle = -1;
    return -1;
  }
  p->sample_handle = avm->createWindow(avm->getHandle(), AVM_TYPE_PLAYER, 0, p, AV_player_notify);
  AVP_LOG("[AV_player_open]-sample_handle=%d.", static_cast<int>(p->sample_handle));
  char options[kTextSize];
  char url[kTextSize];
  std::snprintf(options, sizeof options, "protocol=inject&filetype=%s", type);
  std::snprintf(url, sizeof url, "inject://test.%s", type);
  const int sample = static_cast<int>(p->sample_handle);
  uintptr_t openRecord[2] = {reinterpret_cast<uintptr_t>(options), 0};
  uintptr_t playRecord[2] = {reinterpret_cast<uintptr_t>(url), 0};
  if (avm->open(sample, AVM_SERVICEPLAY_PLAYER, openRecord) != -1 &&
      avm->ioctl(sample, AVM_MEDIAPLAYER_PLAY, reinterpret_cast<uintptr_t>(playRecord)) != -1)
    return 0;
  // A refused open or play must not leave the window behind: while a player window is in use
  // and playing, the AV manager keeps every picture, window and sound setting of the main window
  // instead of applying it.
  if (sample > 0) closePlayerWindow(avm, sample);
  p->sample_handle = -1;
  return -1;
}

// Copies the push over as many idle blocks as it needs and hands each to the mixer.
int pushWav(AvPlayer *p, const AvPushRecord *push) {
  static time_t lastLog = 0;
  const size_t length = push->length;
  const size_t needed = (length + AV_PLAYER_WAV_BLOCK_SIZE - 1) / AV_PLAYER_WAV_BLOCK_SIZE;
  if (needed > AV_PLAYER_WAV_BLOCKS) {
    sdk_printf("[PUSH] AV_STREAM_WAV push of %zu bytes is more than the player's blocks hold.\n", length);
    return -1;
  }
  std::array<int, AV_PLAYER_WAV_BLOCKS> taken{};
  {
    WavLock lock;
    size_t found = 0;
    for (int i = 0; i < AV_PLAYER_WAV_BLOCKS && found < needed; ++i)
      if (p->blocks[i] && !p->busy[i]) taken[found++] = i;
    if (found < needed) return -1;
    const auto *data = static_cast<const uint8_t *>(push->data);
    for (size_t k = 0; k < needed; ++k) {
      WavBlock *b = blockOf(p, taken[k]);
      const size_t part = std::min<size_t>(AV_PLAYER_WAV_BLOCK_SIZE, length - k * AV_PLAYER_WAV_BLOCK_SIZE);
      b->length = static_cast<uint32_t>(part);
      if (push->header) std::memcpy(b->header, push->header, sizeof b->header);
      else std::memset(b->header, 0, sizeof b->header);
      std::memcpy(b->data, data + k * AV_PLAYER_WAV_BLOCK_SIZE, part);
      p->busy[taken[k]] = 1;
    }
    p->pushed += static_cast<int32_t>(length);
  }
  if (onceASecond(lastLog)) AVP_LOG("[PUSH] AV_STREAM_WAV stream,len = %d.", static_cast<int>(length));
  int result = 0;
  size_t k = 0;
  for (; k < needed && result == 0; ++k) {
    WavBlock *b = blockOf(p, taken[k]);
    TavrixMixerPush request{static_cast<uintptr_t>(taken[k]), nullptr, b->data, b->length};
    if (tavrix_porting_audio_mixer_push(static_cast<int>(p->sample_handle), &request) != 0) result = -1;
  }
  // The mixer copied what it took: every block is idle again, played or not.
  WavLock lock;
  for (size_t j = 0; j < needed; ++j) p->busy[taken[j]] = 0;
  return result;
}

}  // namespace

extern "C" {

uintptr_t AV_player_open(AvPlayer *player, int kind, uintptr_t parameter) {
  if (!player) {
    AVP_FAILED_RETURN();
    return 0;
  }
  int r = 0;
  switch (kind) {
    case AV_STREAM_TS: r = openTs(player, parameter); break;
    case AV_STREAM_WAV: r = openWav(player); break;
    case AV_STREAM_THIRD_PLAY: r = openThirdPlay(player, parameter); break;
    default: break;  // 258 and the others: nothing to set up
  }
  player->kind = kind;
  player->pushed = 0;
  player->paused = 0;
  player->flags &= ~AV_PLAYER_END_NOTIFIED;
  AVP_LOG("[PTL] AV_player_open sample_handle = %d, ret = %s. ", static_cast<int>(player->sample_handle),
          r == -1 ? "ERROR" : "OK");
  return r == -1 ? 0 : reinterpret_cast<uintptr_t>(player);
}

int AV_player_play(AvPlayer *player, const AvPushRecord *push, [[maybe_unused]] int flag) {
  if (!player || !push) {
    AVP_FAILED_RETURN();
    return -1;
  }
  if (!push->data || push->length == 0) return -1;
  const AvmgrInterface *avm = avmgr();
  const auto *record = reinterpret_cast<const AvmIpDataRecord *>(push);
  switch (player->kind) {
    case AV_STREAM_TS: {
      static time_t lastLog = 0;
      if (!avm || !avm->ipServicePlay || !(player->flags & AV_PLAYER_TS_SAMPLE_OPEN)) return -1;
      const int r = avm->ipServicePlay(static_cast<int>(player->sample_handle), AVM_SERVICEPLAY_IP, record, 3);
      if (onceASecond(lastLog))
        AVP_LOG("[PUSH] AV_STREAM_TS stream,len = %d.push_len = %d,ret = %d.", static_cast<int>(push->length),
                player->pushed, r);
      return r;
    }
    case AV_STREAM_TS_PLAIN:
      // Opened with nothing set up behind it: nothing takes these bytes.
      sdk_printf("[PUSH] AV_STREAM_TS plain stream has no service, %d bytes not taken.\n",
                 static_cast<int>(push->length));
      return -1;
    case AV_STREAM_WAV: return pushWav(player, push);
    case AV_STREAM_THIRD_PLAY: {
      if (!avm || !avm->ioctl) return -1;
      const int r = avm->ioctl(static_cast<int>(player->sample_handle), AVM_IOCTL_PLAYER_PUSH_STREAM,
                               reinterpret_cast<uintptr_t>(push));
      if (r == 0) {
        AVP_LOG("[AV_player_play]-THIRD_PLAY-ok!");
        player->pushed += static_cast<int32_t>(push->length);
      }
      AVP_LOG("[PUSH] AV_STREAM_THIRD_PLAY stream,len = %d.push_len = %d.", static_cast<int>(push->length),
              player->pushed);
      return r;
    }
    default: return -1;
  }
}

int AV_player_ioctl(AvPlayer *player, int command, uintptr_t argument) {
  if (!player) {
    AVP_FAILED_RETURN();
    return -1;
  }
  const AvmgrInterface *avm = avmgr();
  const int sample = static_cast<int>(player->sample_handle);
  auto avIoctl = [&](int code, uintptr_t arg) { return avm && avm->ioctl ? avm->ioctl(sample, code, arg) : -1; };
  auto winCtl = [&](int code, uintptr_t arg) { return avm && avm->windowCtl ? avm->windowCtl(sample, code, arg) : -1; };
  auto mixer = [&](int op, uintptr_t arg) {
    return tavrix_porting_audio_mixer_ioctl(sample, op, reinterpret_cast<void *>(arg));
  };
  const int kind = player->kind;
  const bool ts = kind == AV_STREAM_TS || kind == AV_STREAM_TS_PLAIN;
  const bool third = kind == AV_STREAM_THIRD_PLAY;
  const bool wav = kind == AV_STREAM_WAV;
  if (!ts && !third && !wav) return 0;
  switch (command) {
    case AV_IOCTL_CLEAR_BUFFER:
      if (ts) return avIoctl(AVM_IOCTL_AUDIO_DEC_CLEAR, 0);
      if (third) {
        const int r = avIoctl(AVM_IOCTL_PLAYER_CLEAR_BUFFER, 0);
        AVP_LOG("[AV_player_ioctl]-AV_STREAM_THIRD_PLAY-CLEAR_BUFFER ret = %d", r);
        return r;
      }
      return mixer(kMixerClear, 0);
    case AV_IOCTL_VIDEO_CLEAR: return kind == AV_STREAM_TS ? avIoctl(AVM_IOCTL_VIDEO_DEC_CLEAR, 0) : 0;
    case AV_IOCTL_PAUSE:
      if (ts) return avIoctl(AVM_IOCTL_AUDIO_DEC_PAUSE, 0);
      if (third) {
        if (player->paused & 1) return 0;
        player->paused |= 1;
        return avIoctl(AVM_IOCTL_PLAYER_PAUSE, 0);
      }
      return mixer(kMixerPause, 0);
    case AV_IOCTL_VIDEO_PAUSE: return kind == AV_STREAM_TS ? avIoctl(AVM_IOCTL_VIDEO_DEC_PAUSE, 0) : 0;
    case AV_IOCTL_SET_RATE: return kind == AV_STREAM_TS ? avIoctl(AVM_IOCTL_VIDEO_SET_RATE, argument) : 0;
    case AV_IOCTL_RESUME:
      if (ts) return avIoctl(AVM_IOCTL_AUDIO_DEC_RESUME, 0);
      if (third) {
        if (!(player->paused & 1)) return 0;
        player->paused &= ~1u;
        return avIoctl(AVM_IOCTL_PLAYER_RESUME, 0);
      }
      return mixer(kMixerResume, 0);
    case AV_IOCTL_VIDEO_RESUME: return kind == AV_STREAM_TS ? avIoctl(AVM_IOCTL_VIDEO_DEC_RESUME, 0) : 0;
    case AV_IOCTL_SET_VOLUME:
      if (wav) {
        player->volume = static_cast<int32_t>(argument);
        return mixer(kMixerVolume, argument);
      }
      return avIoctl(AVM_IOCTL_AUDIO_SET_VOLUME, argument);
    case AV_IOCTL_SET_MUTE: return wav ? 0 : avIoctl(AVM_IOCTL_AUDIO_SET_MUTE, argument);
    case AV_IOCTL_SET_LOCATION: return wav ? 0 : winCtl(AVM_WINCTL_SET_LOCATION, argument);
    case AV_IOCTL_GET_VOLUME:
      if (wav) {
        if (argument) *reinterpret_cast<int *>(argument) = player->volume;
        return 0;
      }
      return avIoctl(AVM_IOCTL_AUDIO_GET_VOLUME, argument);
    case AV_IOCTL_GET_MUTE: return wav ? 0 : avIoctl(AVM_IOCTL_AUDIO_GET_MUTE, argument);
    case AV_IOCTL_GET_LOCATION: return wav ? 0 : winCtl(AVM_WINCTL_GET_LOCATION, argument);
    case AV_IOCTL_STILL_PLAYING:
      if (ts) {
        if (argument) *reinterpret_cast<int *>(argument) = 1;
        return avIoctl(AVM_IOCTL_VIDEO_GET_BUFFER_RATE, argument);
      }
      if (third) {
        const bool ended = __atomic_load_n(&player->flags, __ATOMIC_ACQUIRE) & AV_PLAYER_END_NOTIFIED;
        if (argument) *reinterpret_cast<int *>(argument) = ended ? 0 : 1;
      }
      return 0;
    case AV_IOCTL_GET_CURRENT_DTS: return avIoctl(AVM_IOCTL_VIDEO_GET_CURRENT_DTS, argument);
    default: return 0;
  }
}

int AV_player_close(AvPlayer *player, int lastFrame) {
  if (!player) {
    AVP_FAILED_RETURN();
    return -1;
  }
  AVP_LOG("[AV_player_close] in me->type = %d.", player->kind);
  const AvmgrInterface *avm = avmgr();
  const int sample = static_cast<int>(player->sample_handle);
  if (player->kind == AV_STREAM_TS && (player->flags & AV_PLAYER_TS_SAMPLE_OPEN)) {
    AVP_LOG("[PTL] AV_player_close sample_handle = %d ", sample);
    if (avm && avm->ioctl) avm->ioctl(sample, AVM_IOCTL_VIDEO_SET_LAST_FRAME, static_cast<uintptr_t>(lastFrame));
    if (avm && avm->close) avm->close(sample, AVM_SERVICEPLAY_IP, 1, 1, 1);
    if (avm && avm->closeSample && avm->getHandle) avm->closeSample(avm->getHandle(), sample);
    player->sample_handle = -1;
    player->flags &= ~AV_PLAYER_TS_SAMPLE_OPEN;
  } else if (player->kind == AV_STREAM_THIRD_PLAY && sample > 0) {
    AVP_LOG("[AV_player_close] in sample_handle = %d.", sample);
    AVP_LOG("[AV_player_close] in.");
    closePlayerWindow(avm, sample);
    player->sample_handle = 0;
  } else if (player->kind == AV_STREAM_WAV) {
    WavLock lock;
    if (player->sample_handle > 0) tavrix_porting_audio_mixer_close(sample);
    player->sample_handle = 0;
  }
  player->kind = AV_STREAM_CLOSED;
  player->pushed = 0;
  player->paused = 0;
  player->flags &= ~AV_PLAYER_END_NOTIFIED;
  std::lock_guard<std::mutex> made(g_wavMade);
  bool anyLeft = false;
  if (g_wav.sem) {
    WavLock lock;
    for (AvPlayer *&slot : g_wav.players) {
      if (slot == player) slot = nullptr;
      anyLeft = anyLeft || slot;
    }
    freeBlocks(player);
  } else {
    freeBlocks(player);
  }
  if (g_wav.sem && !anyLeft) {
    McSem_destroy(g_wav.sem);
    g_wav.sem = nullptr;
  }
  return 0;
}

int AV_player_notify(void *player, int code, uintptr_t, uintptr_t) {
  auto *p = static_cast<AvPlayer *>(player);
  if (p && code == kEndOfStream) __atomic_fetch_or(&p->flags, AV_PLAYER_END_NOTIFIED, __ATOMIC_ACQ_REL);
  return 0;
}

int AV_player_wav_lock_exists(void) {
  std::lock_guard<std::mutex> made(g_wavMade);
  return g_wav.sem != nullptr ? 1 : 0;
}

}  // extern "C"
