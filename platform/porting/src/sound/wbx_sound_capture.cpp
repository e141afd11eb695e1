// Sound capture: the microphone table over SDL's capture devices. Each running entry has one
// SDL capture device whose callback (on SDL's capture thread) appends to a ring of 16 chunks;
// read copies out what has arrived since the last read. A reader that falls a whole ring
// behind loses the oldest bytes, never reads them out of order.
#include "wbx_logfile.h"
#include "wbx_sound.h"
#include "wbx_sound_state.h"

#include <algorithm>
#include <cstring>

using namespace wbx::sound;

namespace {

constexpr int kChunks = 16;

void captureCallback(void *userdata, Uint8 *stream, int len) {
  CaptureDevice &d = *static_cast<CaptureDevice *>(userdata);
  std::lock_guard<std::mutex> lock(d.lock);
  const size_t size = d.ring.size();
  if (size == 0 || len <= 0) return;
  size_t from = 0;
  size_t length = static_cast<size_t>(len);
  if (length > size) {  // only the newest ring's worth can be kept
    from = length - size;
    d.written += from;
    length = size;
  }
  size_t at = static_cast<size_t>(d.written % size);
  size_t done = 0;
  while (done < length) {
    const size_t run = std::min(length - done, size - at);
    std::memcpy(d.ring.data() + at, stream + from + done, run);
    done += run;
    at = (at + run) % size;
  }
  d.written += length;
  if (d.written - d.readTotal > size) d.readTotal = d.written - size;
}

CaptureDevice *captureOf(Sound &s, int handle) {
  if (!s.micTable || handle < 1 || handle > s.captureCount) return nullptr;
  return &s.capture[static_cast<size_t>(handle - 1)];
}

// Closes the SDL device of an entry and clears its record (api held). The device name goes
// too, so the entry opens the default capture device from then on.
void closeCaptureLocked(CaptureDevice &d) {
  if (d.device) SDL_CloseAudioDevice(d.device);  // waits for a running callback
  d.device = 0;
  d.lostLogged = false;
  d.name.clear();
  d.askedRate = 0;
  std::lock_guard<std::mutex> lock(d.lock);
  d.ring.clear();
  d.ring.shrink_to_fit();
  d.byteRate = d.chunk = 0;
  d.written = d.readTotal = 0;
}

SDL_AudioDeviceID openCaptureLocked(CaptureDevice &d, int rate, int channels, int bits, int frames,
                                    bool withCallback) {
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(channels);
  want.samples = static_cast<Uint16>(std::clamp(frames, 64, 32768));
  want.callback = withCallback ? captureCallback : nullptr;
  want.userdata = &d;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts the device's format to the one asked.
  return SDL_OpenAudioDevice(d.name.empty() ? nullptr : d.name.c_str(), 1, &want, &have, 0);
}

int startCapture(CaptureDevice &d) {
  if (d.state != kOpen) return d.state == kRunning ? 0 : -1;
  const int rate = d.askedRate ? d.askedRate : lowestRate(d.values.rateMask);
  const int bits = (d.values.bitsMask & 1) ? 8 : (d.values.bitsMask & 2) ? 16 : 0;
  const int channels = static_cast<int>(d.values.channels);
  if (rate == 0 || bits == 0 || (channels != 1 && channels != 2)) return -1;
  const int block = channels * bits / 8;
  const int byteRate = block * rate;
  int chunk = byteRate > 8191 ? byteRate / 8 : 1024;
  chunk -= chunk % block;
  {
    std::lock_guard<std::mutex> lock(d.lock);
    d.ring.assign(static_cast<size_t>(chunk) * kChunks, 0);
    d.byteRate = byteRate;
    d.chunk = chunk;
    d.written = d.readTotal = 0;
  }
  d.device = openCaptureLocked(d, rate, channels, bits, chunk / block, true);
  if (!d.device) {
    WbxLogfile_print("[PLATFORM][sound][WbxSound][capture] cannot start capture: %s\n", SDL_GetError());
    std::lock_guard<std::mutex> lock(d.lock);
    d.ring.clear();
    d.byteRate = d.chunk = 0;
    return -1;
  }
  SDL_PauseAudioDevice(d.device, 0);
  d.state = kRunning;
  return 0;
}

}  // namespace

namespace wbx::sound {

void dropCaptureTableLocked(Sound &s) {
  if (!s.micTable) return;
  for (int i = 0; i < s.captureCount; ++i) {
    CaptureDevice &d = s.capture[static_cast<size_t>(i)];
    closeCaptureLocked(d);
    d.state = kClosed;
    d.present = false;
  }
  s.captureCount = 0;
  s.micTable = false;
}

}  // namespace wbx::sound

extern "C" {

int WinPorting_mic_init(void) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  if (s.micTable) return 1;
  s.captureCount = 0;
  if (audioUpLocked(s)) {
    const int found = std::max(0, SDL_GetNumAudioDevices(1));
    for (int i = 0; i < found && s.captureCount < WBX_SOUND_MAX_CAPTURE; ++i) {
      const char *name = SDL_GetAudioDeviceName(i, 1);
      CaptureDevice &d = s.capture[static_cast<size_t>(s.captureCount++)];
      d.name = name ? name : "";
      d.present = true;
      d.state = kClosed;
      d.askedRate = 0;
      // SDL converts any of the listed formats.
      d.values = EntryValues{2, kAllRates, 3};
    }
  }
  s.micTable = true;
  return 1;
}

void WinPorting_mic_exit(void) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  dropCaptureTableLocked(s);
  releaseAudioLocked(s);
}

int WinPorting_mic_get_num(void) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  return s.micTable ? s.captureCount : 0;
}

int WinPorting_mic_get_info(int index, int *out3) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  if (!out3 || !s.micTable || index < 0 || index >= s.captureCount) return -1;
  copyValues(s.capture[static_cast<size_t>(index)].values, out3);
  return 0;
}

int WinPorting_mic_open(int index) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  if (!s.micTable || index < 0 || index >= s.captureCount) return 0;
  CaptureDevice &d = s.capture[static_cast<size_t>(index)];
  if (d.state != kClosed) return 0;
  // The device must be able to capture at all: try it once, paused, and let it go.
  const SDL_AudioDeviceID probe = openCaptureLocked(d, 16000, 1, 16, 1024, false);
  if (!probe) {
    WbxLogfile_print("[PLATFORM][sound][WbxSound][capture] cannot open capture device %d: %s\n", index,
                     SDL_GetError());
    return 0;
  }
  SDL_CloseAudioDevice(probe);
  d.state = kOpen;
  return index + 1;
}

int WinPorting_mic_close(int handle) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  CaptureDevice *d = captureOf(s, handle);
  if (!d) return -1;
  closeCaptureLocked(*d);
  d->state = kClosed;
  return 0;
}

int WinPorting_mic_read(int handle, void *buffer, int length) {
  Sound &s = sound();
  if (!buffer || length <= 0) return 0;
  std::lock_guard<std::mutex> api(s.api);
  CaptureDevice *d = captureOf(s, handle);
  if (!d || d->state != kRunning) return 0;
  if (d->device && !d->lostLogged && SDL_GetAudioDeviceStatus(d->device) == SDL_AUDIO_STOPPED) {
    // What it captured before can still be read.
    WbxLogfile_print("[PLATFORM][sound][WbxSound][capture] capture device %d stopped: %s\n", handle - 1,
                     SDL_GetError());
    d->lostLogged = true;
  }
  std::lock_guard<std::mutex> lock(d->lock);
  const size_t size = d->ring.size();
  if (size == 0) return 0;
  const size_t take = std::min(static_cast<size_t>(length), static_cast<size_t>(d->written - d->readTotal));
  size_t at = static_cast<size_t>(d->readTotal % size);
  size_t done = 0;
  auto *out = static_cast<uint8_t *>(buffer);
  while (done < take) {
    const size_t run = std::min(take - done, size - at);
    std::memcpy(out + done, d->ring.data() + at, run);
    done += run;
    at = (at + run) % size;
  }
  d->readTotal += take;
  return static_cast<int>(take);
}

int WinPorting_mic_ioctl(int handle, int op, void *argument) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  CaptureDevice *d = captureOf(s, handle);
  if (!d) return -1;
  switch (op) {
    case WBX_MIC_START:
      return startCapture(*d);
    case WBX_MIC_STOP:
      // Capture pauses; the entry stays running with what it holds (a new capture needs a
      // close and an open).
      if (d->device) SDL_PauseAudioDevice(d->device, 1);
      return 0;
    case WBX_MIC_CLEAR_BUFFER: {
      // What was captured and not read yet is dropped; reads go on with what arrives next.
      std::lock_guard<std::mutex> lock(d->lock);
      d->readTotal = d->written;
      return 0;
    }
    case WBX_MIC_SET_FORMAT: {
      if (!argument) return -1;
      WbxSoundFormat f{};
      std::memcpy(&f, argument, sizeof f);
      if (f.rate == 0 || f.rate > 192000) return -1;
      d->values.rateMask = rateBit(f.rate);
      if (f.bits == 16) d->values.bitsMask = 2;
      else if (f.bits == 8) d->values.bitsMask = 1;
      d->values.channels = f.channels == 1 ? 1 : 2;
      d->askedRate = static_cast<int>(f.rate);
      return 0;
    }
    default:
      return 0;
  }
}

int WbxSound_micGeometry(int handle, int *byteRate, int *chunk, int *ring) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  CaptureDevice *d = captureOf(s, handle);
  if (!d || d->state != kRunning) return -1;
  std::lock_guard<std::mutex> lock(d->lock);
  if (byteRate) *byteRate = d->byteRate;
  if (chunk) *chunk = d->chunk;
  if (ring) *ring = static_cast<int>(d->ring.size());
  return 0;
}

}  // extern "C"
