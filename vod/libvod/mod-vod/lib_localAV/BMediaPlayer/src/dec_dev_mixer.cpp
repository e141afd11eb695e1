// The software-mixer decoder devices: PCM that the audio-format players decoded plays through
// one of the wave service's direct mixers. The push paces itself to real time on the caller's
// thread: the first 600 ms go out at once, then each push sleeps a fifth of the block's play
// time that is left after the push itself and the caller's own time between pushes, carrying
// forward the milliseconds a push overran.
//
// Threads: each device is pushed and controlled from its own player's work thread or control
// caller (the push sleeps there). Open and close of different players may run at once, so the
// manager's slots are taken and given back under g_slotLock, which is never held while the
// wave service is called: a mixer number is reserved first, opened outside the lock, then
// kept.
#include <cstring>
#include <mutex>

#include "bmedia_log.h"
#include "local_dec_dev.h"
#include "mc_mem.h"
#include "mc_wave.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

static_assert(sizeof(PcmFormat) == sizeof(McWaveFormat), "the mixer's format is handed to the wave service as it is");

namespace {

constexpr const char *kTag = "[VOD][AVPLAYER][MIXER]";
constexpr uint32_t kPrefillMs = 600;
constexpr uint32_t kIgnoredBlockBytes = 10;

MixerDevMgr *g_manager = nullptr;
bool g_reserved[MIXER_DEV_MAX] = {};  // mixer numbers being opened
std::mutex g_slotLock;

uint32_t nowMs() { return static_cast<uint32_t>(sdk_time_getMs()); }

const McWaveFormat *waveFormat(const PcmFormat &format) { return reinterpret_cast<const McWaveFormat *>(&format); }

// The controls: what each does and what it answers; any other code answers -1.
enum class Action { kPause, kResume, kNothing, kWriteZero, kWriteMinusOne, kQueued };
struct ControlRow {
  int code;
  Action action;
};
constexpr ControlRow kControls[] = {
    {AVM_IOCTL_AUDIO_DEC_PAUSE, Action::kPause},         // the mixer stops
    {AVM_IOCTL_AUDIO_DEC_RESUME, Action::kResume},       // and starts again in its format
    {AVM_IOCTL_AUDIO_DEC_CLEAR, Action::kNothing},
    {AVM_IOCTL_AUDIO_SET_MUTE, Action::kNothing},
    {AVM_IOCTL_AUDIO_GET_BUFFER_RATE, Action::kWriteZero},  // read as an empty decoder buffer
    {AVM_IOCTL_AUDIO_GET_PTS, Action::kWriteMinusOne},      // no time stamp
    {AVM_IOCTL_AUDIO_GET_MUTE, Action::kNothing},           // the argument is left as it is
    {LP_HDD_IOCTL_INFORM_PUSH_END, Action::kNothing},
    {LP_HDD_IOCTL_GET_QUEUED_MS, Action::kQueued},  // what the mixer holds, for the position
};

void *openFailed(int ins_id) {
  BMEDIA_LOG("%s,ins_id:%d,hardware_dec_dev_mixer_mcmixer_open error out\n", kTag, ins_id);
  return nullptr;
}

// Starts the device's mixer in its format; started follows what the mixer did, so a refused
// start is tried again by the next push.
void startMixer(MixerDecDev &dev) { dev.started = McWaveMixer_start(dev.mixer, waveFormat(dev.format)) == 0 ? 1 : 0; }

}  // namespace

extern "C" {

MixerDevMgr *mixer_dev_mgr_new(void) {
  auto *manager = static_cast<MixerDevMgr *>(McMem_calloc(1, sizeof(MixerDevMgr), __FILE__, __LINE__));
  if (!manager) {
    BMEDIA_LOG("%s mixer dev mgr new failed \n", kTag);
    return nullptr;
  }
  manager->mixer_count = tavrix_porting_audio_mixer_get_num();
  {
    std::lock_guard hold(g_slotLock);
    if (g_manager) {
      // One per process: a second creation answers the manager that exists.
      McMem_free(manager, __FILE__, __LINE__);
      return g_manager;
    }
    g_manager = manager;
  }
  BMEDIA_LOG("%s mixer dev mgr new get mixer num %d \n", kTag, manager->mixer_count);
  return manager;
}

void mixer_dev_mgr_delete(MixerDevMgr *manager) {
  if (!manager) return;
  McWaveMixer left[MIXER_DEV_MAX] = {};
  {
    std::lock_guard hold(g_slotLock);
    if (g_manager == manager) g_manager = nullptr;
    std::memcpy(left, manager->mixers, sizeof left);
  }
  // Mixers of devices that were never closed go back to the wave service.
  for (McWaveMixer mixer : left)
    if (mixer) McWaveMixer_close(mixer);
  McMem_free(manager, __FILE__, __LINE__);
}

void *hardware_dec_dev_mixer_open(void *share_info) { return hardware_dec_dev_mixer_mcmixer_open(share_info); }
int hardware_dec_dev_mixer_close(void *handle) { return hardware_dec_dev_mixer_mcmixer_close(handle); }
int hardware_dec_dev_mixer_push(void *handle, int mode, int stream_kind, void *block, int no_capture) {
  return _mixer_mcmixer_push(handle, mode, stream_kind, block, no_capture);
}
int hardware_dec_dev_mixer_ioctl(void *handle, int code, intptr_t argument) {
  return _mixer_mcmixer_ioctl(handle, code, argument);
}

void *hardware_dec_dev_mixer_mcmixer_open(void *share_info) {
  BMEDIA_LOG("%s,hardware_dec_dev_mixer_mcmixer_open(%p) in\n", kTag, share_info);
  const auto *share = static_cast<const DecDevShareInfo *>(share_info);
  if (!share || !share->avinfo) return openFailed(-1);
  const int ins_id = static_cast<int>(share->ins_id);
  const LocalAvInfo &info = *share->avinfo;
  if (info.aud_chnl_sel < 0 || info.aud_chnl_sel >= LOCAL_AV_MAX_AUDIO) return openFailed(ins_id);
  const LocalAvAudio &track = info.audio[info.aud_chnl_sel];
  // A sample format the wave service can play: 8 or 16 bits, a channel count and a rate.
  if (track.bits_per_sample == 0 || track.channels == 0 || track.sample_rate <= 0 || track.channels > 255 ||
      (track.bits_per_sample != 8 && track.bits_per_sample != 16))
    return openFailed(ins_id);

  MixerDecDev *dev = nullptr;
  int number = -1;
  {
    std::lock_guard hold(g_slotLock);
    if (!g_manager) return openFailed(ins_id);
    for (MixerDecDev &slot : g_manager->dev) {
      if (slot.in_use == 0) {
        dev = &slot;
        break;
      }
    }
    if (!dev) return openFailed(ins_id);
    *dev = MixerDecDev{};
    dev->in_use = 1;
    // Only the first free mixer number is tried.
    const int limit = g_manager->mixer_count < MIXER_DEV_MAX ? g_manager->mixer_count : MIXER_DEV_MAX;
    for (int n = 0; n < limit; ++n) {
      if (!g_manager->mixers[n] && !g_reserved[n]) {
        number = n;
        g_reserved[number] = true;
        break;
      }
    }
  }
  PcmFormat &format = dev->format;
  format.bitsPerSample = static_cast<uint8_t>(track.bits_per_sample);
  format.channelSize = static_cast<uint8_t>(track.channels);
  format.bigEndian = 0;
  format.signedNumber = 1;
  // A 24,000 Hz track is played at 22,050 Hz.
  format.samplesPerSec = track.sample_rate == 24000 ? 22050u : static_cast<uint32_t>(track.sample_rate);
  BMEDIA_LOG("%s,ins_id:%d,_open bitsPerSample:%d, channelSize:%d,samplesPerSec:%d\n", kTag, ins_id,
             format.bitsPerSample, format.channelSize, static_cast<int>(format.samplesPerSec));
  dev->bytes_per_second = static_cast<uint32_t>(format.channelSize) * format.samplesPerSec * format.bitsPerSample / 8;
  if (format.bitsPerSample == 8) format.signedNumber = 0;
  dev->share = *share;

  McWaveMixer mixer = number >= 0 ? McWaveMixer_open(number) : nullptr;
  {
    std::lock_guard hold(g_slotLock);
    if (number >= 0) g_reserved[number] = false;
    if (!mixer || !g_manager) {
      *dev = MixerDecDev{};
    } else {
      g_manager->mixers[number] = mixer;
    }
  }
  if (!mixer) return openFailed(ins_id);
  dev->mixer = mixer;
  dev->ins_id = ins_id;
  // The start's answer is not needed here: a refused start is tried again by the push.
  startMixer(*dev);
  BMEDIA_LOG("%s,ins_id:%d,hardware_dec_dev_mixer_mcmixer_open ok ret fd:%d\n", kTag, ins_id, number);
  return dev;
}

int hardware_dec_dev_mixer_mcmixer_close(void *handle) {
  auto *dev = static_cast<MixerDecDev *>(handle);
  if (!dev) return 0;
  BMEDIA_LOG("%s,ins_id:%d,hardware_dec_dev_mixer_mcmixer_close enter fd:%p\n", kTag, dev->ins_id,
             static_cast<void *>(dev->mixer));
  const int ins_id = dev->ins_id;
  if (McWaveMixer mixer = dev->mixer) {
    if (dev->started) McWaveMixer_stop(mixer);
    McWaveMixer_close(mixer);
    std::lock_guard hold(g_slotLock);
    if (g_manager) {
      for (McWaveMixer &slot : g_manager->mixers)
        if (slot == mixer) slot = nullptr;
    }
  }
  {
    std::lock_guard hold(g_slotLock);
    *dev = MixerDecDev{};
  }
  BMEDIA_LOG("%s,ins_id:%d,hardware_dec_dev_mixer_mcmixer_close leave\n", kTag, ins_id);
  return 0;
}

int _mixer_mcmixer_push(void *handle, int, int, void *block, int no_capture) {
  auto *dev = static_cast<MixerDecDev *>(handle);
  const auto *data = static_cast<const DecDevBlock *>(block);
  if (!dev || !data || !dev->in_use) return -1;
  // Headers and scraps are not sound.
  if (no_capture || data->length <= kIgnoredBlockBytes) return 0;
  if (!data->data || data->length > INT32_MAX || dev->bytes_per_second == 0) return -1;
  const int length = static_cast<int>(data->length);

  if (!dev->started) startMixer(*dev);
  const uint32_t now = nowMs();
  BMEDIA_LOG("%s,ins_id:%d,_mixer_mcmixer_push will push data len =%u, have pused total:%d,at time:%u\n", kTag,
             dev->ins_id, static_cast<unsigned>(length), static_cast<int>(dev->pushed), now);
  const auto blockTime = static_cast<uint32_t>(static_cast<uint64_t>(length) * 1000u / dev->bytes_per_second);

  // A block the mixer does not take is pushed again by the player: nothing counts it.
  auto refused = [&] {
    BMEDIA_LOG("%s,ins_id:%d,_mixer_mcmixer_push refused len:%u\n", kTag, dev->ins_id, static_cast<unsigned>(length));
    return -1;
  };
  if (!dev->prefilled) {
    if (McWaveMixer_push(dev->mixer, data->data, length) != 0) return refused();
    dev->data_time += blockTime;
    if (dev->data_time > kPrefillMs) dev->prefilled = 1;
  } else {
    const uint32_t gap = now - dev->last_push;
    const uint32_t average = dev->average_push_enter == 0 ? gap : (gap + dev->average_push_enter) / 2;
    const uint32_t before = nowMs();
    if (McWaveMixer_push(dev->mixer, data->data, length) != 0) return refused();
    const auto pushUsed = static_cast<int32_t>(nowMs() - before);
    dev->average_push_enter = average;
    dev->data_time += blockTime;
    int32_t sleep = static_cast<int32_t>(blockTime) - (pushUsed + static_cast<int32_t>(average));
    if (dev->time_lacked_sum > 0) {
      sleep -= dev->time_lacked_sum;
      dev->time_lacked_sum = 0;
      if (sleep > 0) sleep = sleep / 5 > 0 ? sleep / 5 : 1;
    } else {
      sleep /= 5;
      if (sleep <= 0) sleep = 1;
    }
    BMEDIA_LOG("%s,ins_id:%d,data_time_len:%d,push_used:%d,average_push_enter:%d,sleep_tm:%d\n", kTag, dev->ins_id,
               static_cast<int>(dev->data_time), pushUsed, static_cast<int>(average), sleep);
    if (sleep > 0) {
      sdk_os_sleep(sleep);
    } else {
      dev->time_lacked_sum += -sleep;
      BMEDIA_LOG("%s,ins_id:%d,time_lacked_sum:%d,\n", kTag, dev->ins_id, dev->time_lacked_sum);
    }
  }
  dev->last_push = nowMs();
  dev->pushed += static_cast<uint32_t>(length);
  return 0;
}

int _mixer_mcmixer_ioctl(void *handle, int code, intptr_t argument) {
  auto *dev = static_cast<MixerDecDev *>(handle);
  const ControlRow *row = nullptr;
  for (const ControlRow &r : kControls)
    if (r.code == code) row = &r;
  if (!row) return -1;
  switch (row->action) {
    case Action::kPause:
      if (dev && dev->mixer && dev->started) {
        McWaveMixer_stop(dev->mixer);
        dev->started = 0;
      }
      break;
    case Action::kResume:
      if (dev && dev->mixer && !dev->started) startMixer(*dev);
      break;
    case Action::kWriteZero:
      if (argument) *reinterpret_cast<int32_t *>(argument) = 0;
      BMEDIA_LOG("%s,ins_id:%d, AVM_IOCTL_AUDIO_GET_BUFFER_RATE leave:%d\n", kTag, dev ? dev->ins_id : -1, 0);
      break;
    case Action::kWriteMinusOne:
      if (argument) *reinterpret_cast<int32_t *>(argument) = -1;
      break;
    case Action::kQueued: {
      const int bytes = dev && dev->mixer && dev->started ? McWaveMixer_queued(dev->mixer) : -1;
      if (argument)
        *reinterpret_cast<int32_t *>(argument) =
            bytes < 0 || dev->bytes_per_second == 0
                ? -1
                : static_cast<int32_t>(static_cast<uint64_t>(bytes) * 1000u / dev->bytes_per_second);
      break;
    }
    case Action::kNothing:
      break;
  }
  return 0;
}

}  // extern "C"
