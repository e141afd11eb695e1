// Direct mixers: a caller's own porting mixer (any but the service's), started in the
// caller's format. The porting mixer converts rates and channel counts; it takes 8-bit
// unsigned and 16-bit signed little-endian samples, so other sample forms are converted here.
// Porting calls are made without the service lock; the handle is looked up under it.
#include "mc_wave.h"

#include "tavrix_porting.h"
#include "wave_service.h"

#include <cstring>
#include <vector>

using namespace mcwave;

namespace {


DirectMixer *mixerOf(Service &s, McWaveMixer mixer) {
  auto it = s.mixers.find(reinterpret_cast<uintptr_t>(mixer));
  return it == s.mixers.end() ? nullptr : it->second.get();
}

bool nativeForm(const PcmLayout &l) { return l.bits == 8 ? !l.isSigned : (l.isSigned && !l.bigEndian); }

// The samples in the porting mixer's form; a trailing part of a sample is kept as it is.
void toNative(const PcmLayout &l, const uint8_t *in, size_t length, std::vector<uint8_t> &out) {
  out.assign(in, in + length);
  if (l.bits == 8) {
    for (uint8_t &b : out) b ^= 0x80;  // signed to unsigned
    return;
  }
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    if (l.bigEndian) std::swap(out[i], out[i + 1]);
    if (!l.isSigned) out[i + 1] ^= 0x80;
  }
}

}  // namespace

extern "C" {

McWaveMixer McWaveMixer_open(int number) {
  Service &s = service();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.initialized || number < 0 || number >= s.mixerCount || number == s.mixerIndex) return nullptr;
  }
  const int handle = tavrix_porting_audio_mixer_open(number, 0);
  if (handle <= 0) return nullptr;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.initialized) {
      auto mixer = std::make_unique<DirectMixer>();
      mixer->number = number;
      mixer->handle = handle;
      const uintptr_t id = s.newId();
      s.mixers[id] = std::move(mixer);
      return reinterpret_cast<McWaveMixer>(id);
    }
  }
  tavrix_porting_audio_mixer_close(handle);
  return nullptr;
}

int McWaveMixer_start(McWaveMixer mixer, const McWaveFormat *format) {
  PcmLayout layout;
  if (!readLayout(format, &layout)) return -1;
  Service &s = service();
  int handle = 0, number = 0;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    DirectMixer *m = mixerOf(s, mixer);
    if (!m) return -1;
    handle = m->handle;
    number = m->number;
  }
  int values[3] = {0, 0, 0};  // channels, rate mask, bits mask
  if (tavrix_porting_audio_mixer_get_info(number, values) != 0 || layout.channels > values[0]) return -1;
  PortingFormat request{0, layout.rate, static_cast<uint16_t>(layout.channels), static_cast<uint16_t>(layout.bits)};
  if (tavrix_porting_audio_mixer_ioctl(handle, kPortingSetFormat, &request) != 0) return -1;
  if (tavrix_porting_audio_mixer_ioctl(handle, kPortingStart, nullptr) != 0) return -1;
  std::lock_guard<std::mutex> lock(s.lock);
  DirectMixer *m = mixerOf(s, mixer);
  if (!m) return -1;  // closed meanwhile
  m->layout = layout;
  m->started = true;
  return 0;
}

int McWaveMixer_stop(McWaveMixer mixer) {
  Service &s = service();
  int handle = 0;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    DirectMixer *m = mixerOf(s, mixer);
    if (!m) return -1;
    m->started = false;
    handle = m->handle;
  }
  tavrix_porting_audio_mixer_ioctl(handle, kPortingStop, nullptr);
  return 0;
}

int McWaveMixer_close(McWaveMixer mixer) {
  Service &s = service();
  int handle = 0;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    DirectMixer *m = mixerOf(s, mixer);
    if (!m) return -1;
    handle = m->handle;
    s.mixers.erase(reinterpret_cast<uintptr_t>(mixer));
  }
  tavrix_porting_audio_mixer_ioctl(handle, kPortingStop, nullptr);
  tavrix_porting_audio_mixer_close(handle);
  return 0;
}

int McWaveMixer_push(McWaveMixer mixer, const void *data, int length) {
  if (length < 0 || (!data && length > 0)) return -1;
  Service &s = service();
  int handle = 0;
  PcmLayout layout;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    DirectMixer *m = mixerOf(s, mixer);
    if (!m || !m->started) return -1;
    handle = m->handle;
    layout = m->layout;
  }
  std::vector<uint8_t> converted;
  const void *bytes = data;
  if (!nativeForm(layout) && length > 0) {
    toNative(layout, static_cast<const uint8_t *>(data), static_cast<size_t>(length), converted);
    bytes = converted.data();
  }
  const TavrixMixerPush request{0, nullptr, bytes, static_cast<size_t>(length)};
  return tavrix_porting_audio_mixer_push(handle, &request) == 0 ? 0 : -1;
}

int McWaveMixer_queued(McWaveMixer mixer) {
  Service &s = service();
  int handle = 0;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    DirectMixer *m = mixerOf(s, mixer);
    if (!m || !m->started) return -1;
    handle = m->handle;
  }
  // Sample forms are converted byte for byte, so the platform's count is the caller's.
  int queued = -1;
  if (tavrix_porting_audio_mixer_ioctl(handle, kPortingQueued, &queued) != 0) return -1;
  return queued;
}

}  // extern "C"
