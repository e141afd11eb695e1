// Sound output: the sound object's life, the SDL output device and its mixing callback, the
// four porting mixers, push completions and the decoder voice.
//
// Threads: the porting calls come from any thread (the wave service pushes from its own); the
// output callback runs on SDL's audio thread; completion callbacks run on the "wbx-sound-done"
// thread, one at a time, in the order the pushes completed. Lock order in wbx_sound_state.h.
#include "wbx_sound.h"

#include "wbx_displayer.h"
#include "wbx_logfile.h"
#include "wbx_sound_state.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// SDL's audio on Linux goes through the system's sound library, which prints its own errors to
// standard error: dozens of lines while SDL looks for a card on a machine that has none. The
// library is given a handler of the box's that writes its first report as one line of the
// box's log and only counts the rest. The library stays loaded (SDL loads the same one).
using LibraryErrorHandler = void (*)(const char *file, int line, const char *function, int error,
                                     const char *format, ...);
std::atomic<unsigned> g_libraryReports{0};

__attribute__((format(printf, 5, 6))) void libraryReport(const char *, int, const char *function, int,
                                                          const char *format, ...) {
  if (g_libraryReports.fetch_add(1) != 0) return;
  char text[256] = "";
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WbxLogfile_print("[PLATFORM][sound] the sound library reports \"%s\" (%s): no usable sound card, so no sound; "
                   "its further reports are left out\n",
                   text, function ? function : "");
}

}  // namespace

void WbxSound_quietSoundLibrary(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    void *library = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!library) return;
    using SetHandler = int (*)(LibraryErrorHandler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"))) set(&libraryReport);
  });
}

namespace wbx::sound {

uint32_t rateBit(uint32_t rate) {
  for (size_t i = 0; i + 1 < kRates.size(); ++i) {
    if (rate == static_cast<uint32_t>(kRates[i])) return 1u << i;
  }
  return WBX_RATE_44100;
}

int lowestRate(uint32_t mask) {
  for (size_t i = 0; i < kRates.size(); ++i) {
    if (mask & (1u << i)) return kRates[i];
  }
  return 0;
}

Sound &sound() {
  static Sound *s = new Sound;  // lives for the process: late callers never see freed state
  return *s;
}

bool audioUpLocked(Sound &s) {
  if (s.audioUp) return true;
  // SDL starts one part at a time: while the UI thread is still starting SDL's video for the
  // window it is making, the audio start waits for the window.
  WbxDisplayHost_get(nullptr);
  WbxSound_quietSoundLibrary();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (!s.audioFailed) {
      WbxLogfile_print("[PLATFORM][sound][WbxSound][open] no sound device: %s\n", SDL_GetError());
    }
    s.audioFailed = true;
    return false;
  }
  s.audioUp = true;
  s.audioFailed = false;
  s.outputLostLogged = false;
  return true;
}

void releaseAudioLocked(Sound &s) {
  bool voice = false;
  {
    std::lock_guard<std::mutex> mix(s.mix);
    voice = s.voice != nullptr;
  }
  if (s.mixerTable || voice) return;
  if (s.output) {
    SDL_CloseAudioDevice(s.output);
    s.output = 0;
  }
  if (s.micTable) return;
  // A release after a failed start keeps the failure noted, so that a caller retrying on
  // every buffer gets "no sound device" logged once, not once a buffer.
  if (!s.audioUp) return;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  s.audioUp = false;
  s.audioFailed = false;
}

}  // namespace wbx::sound

using namespace wbx::sound;

namespace {

constexpr int kCallbackFrames = 441;  // 10 ms at the device rate
constexpr auto kPushStep = std::chrono::milliseconds(10);

void outputCallback(void *userdata, Uint8 *stream, int len) {
  Sound &s = *static_cast<Sound *>(userdata);
  {
    std::lock_guard<std::mutex> mix(s.mix);
    MixSource *sources[WBX_SOUND_MIXERS] = {};
    for (size_t i = 0; i < s.mixers.size(); ++i) {
      const MixerEntry &e = s.mixers[i];
      if (e.state == kRunning) sources[i] = e.source.get();
    }
    mixDevice(reinterpret_cast<int16_t *>(stream), len / kDeviceFrameBytes, sources, WBX_SOUND_MIXERS,
              s.voice.get(), s.acc);
  }
  s.room.notify_all();
}

// Opens the output device (api held). False without a device.
bool outputUpLocked(Sound &s) {
  if (s.output) return true;
  if (!audioUpLocked(s)) return false;
  SDL_AudioSpec want{};
  want.freq = kDeviceRate;
  want.format = AUDIO_S16SYS;
  want.channels = kDeviceChannels;
  want.samples = kCallbackFrames;
  want.callback = outputCallback;
  want.userdata = &s;
  // No changes allowed: SDL converts to whatever the hardware takes.
  s.output = SDL_OpenAudioDevice(nullptr, 0, &want, &s.obtained, 0);
  if (!s.output) {
    WbxLogfile_print("[PLATFORM][sound][WbxSound][open] cannot open the output device: %s\n", SDL_GetError());
    return false;
  }
  s.outputLostLogged = false;
  SDL_PauseAudioDevice(s.output, 0);
  return true;
}

// Ends the running state of an entry (mix held): its source goes, waiting pushes give -1.
void stopEntryLocked(MixerEntry &e) {
  e.state = kOpen;
  e.source.reset();
  ++e.generation;
}

// Whether the output device still plays (api held). A device that failed or went away stops
// every running mixer (logged once); they play again once started again.
bool outputAliveLocked(Sound &s) {
  if (!s.output) return false;
  if (SDL_GetAudioDeviceStatus(s.output) != SDL_AUDIO_STOPPED) return true;
  if (!s.outputLostLogged) {
    WbxLogfile_print("[PLATFORM][sound][WbxSound][write] the output device stopped: %s\n", SDL_GetError());
    s.outputLostLogged = true;
  }
  {
    std::lock_guard<std::mutex> mix(s.mix);
    for (MixerEntry &e : s.mixers) {
      if (e.state == kRunning) stopEntryLocked(e);
    }
  }
  s.room.notify_all();
  return false;
}

// Reopens a device that went away (api held).
bool outputReadyLocked(Sound &s) {
  if (s.output && SDL_GetAudioDeviceStatus(s.output) == SDL_AUDIO_STOPPED) {
    SDL_CloseAudioDevice(s.output);
    s.output = 0;
  }
  return outputUpLocked(s);
}

// ---- Completions ------------------------------------------------------------------------

void *completionThreadBody(void *arg) {
  Sound &s = *static_cast<Sound *>(arg);
  std::unique_lock<std::mutex> lock(s.completionLock);
  for (;;) {
    s.completionReady.wait(lock, [&] { return s.completionStop || !s.completions.empty(); });
    if (s.completions.empty()) break;  // stopping with nothing left to report
    const Completion c = s.completions.front();
    s.completions.erase(s.completions.begin());
    lock.unlock();
    c.done(c.user);
    lock.lock();
  }
  return nullptr;
}

void queueCompletion(Sound &s, const TavrixMixerPush &request) {
  if (!request.done) return;
  std::lock_guard<std::mutex> lock(s.completionLock);
  if (!s.completionThreadRunning) {
    s.completionStop = false;
    if (pthread_create(&s.completionThread, nullptr, completionThreadBody, &s) != 0) {
      WbxLogfile_print("[PLATFORM][sound][WbxSound][write] cannot create the completion thread\n");
      return;
    }
    pthread_setname_np(s.completionThread, "wbx-sound-done");
    s.completionThreadRunning = true;
  }
  s.completions.push_back({request.user, request.done});
  s.completionReady.notify_one();
}

// Reports what is queued, then ends the thread (not from a completion callback itself: that
// thread is left to end on its own).
void stopCompletions(Sound &s) {
  pthread_t thread{};
  {
    std::lock_guard<std::mutex> lock(s.completionLock);
    if (!s.completionThreadRunning) return;
    s.completionStop = true;
    s.completionThreadRunning = false;
    thread = s.completionThread;
    s.completionReady.notify_one();
  }
  if (pthread_equal(thread, pthread_self())) {
    pthread_detach(thread);
  } else {
    pthread_join(thread, nullptr);
  }
}

MixerEntry *entryOf(Sound &s, int handle) {
  if (!s.mixerTable || handle < 1 || handle > WBX_SOUND_MIXERS) return nullptr;
  return &s.mixers[static_cast<size_t>(handle - 1)];
}

// Reads a format request; false for a bad one.
bool readFormat(const void *argument, WbxSoundFormat *out) {
  if (!argument) return false;
  std::memcpy(out, argument, sizeof *out);
  return out->rate > 0 && out->rate <= 192000 && (out->channels == 1 || out->channels == 2) &&
         (out->bits == 8 || out->bits == 16);
}

int startMixer(Sound &s, MixerEntry &e) {
  if (e.state == kRunning) return 0;  // a start while playing does nothing
  if (e.state != kOpen) return -1;
  if (!outputReadyLocked(s)) return -1;
  PcmFormat format;
  format.rate = e.askedRate ? e.askedRate : lowestRate(e.values.rateMask);
  format.bits = (e.values.bitsMask & 1) ? 8 : (e.values.bitsMask & 2) ? 16 : 0;
  format.channels = e.askedChannels ? e.askedChannels : static_cast<int>(e.values.channels);
  if (format.rate == 0 || format.bits == 0 || (format.channels != 1 && format.channels != 2)) {
    WbxLogfile_print("[PLATFORM][sound][WbxSound][start] no format to play (rate %d, bits %d)\n", format.rate,
                     format.bits);
    return -1;
  }
  auto source = std::make_unique<MixSource>(WBX_SOUND_RING_BYTES);
  if (!source->setFormat(format)) {
    WbxLogfile_print("[PLATFORM][sound][WbxSound][start] format refused: %s\n", SDL_GetError());
    return -1;
  }
  std::lock_guard<std::mutex> mix(s.mix);
  source->volume = e.volume;
  source->paused = e.paused;
  e.source = std::move(source);
  e.state = kRunning;
  return 0;
}

}  // namespace

extern "C" {

void WbxSound_install(void) {
  TAVRIX_PORTING_SET(audio_mixer_init, WinPorting_audio_mixer_init);
  TAVRIX_PORTING_SET(audio_mixer_exit, WinPorting_audio_mixer_exit);
  TAVRIX_PORTING_SET(audio_mixer_get_num, WinPorting_audio_mixer_get_num);
  TAVRIX_PORTING_SET(audio_mixer_get_info, WinPorting_audio_mixer_get_info);
  TAVRIX_PORTING_SET(audio_mixer_open, WinPorting_audio_mixer_open);
  TAVRIX_PORTING_SET(audio_mixer_close, WinPorting_audio_mixer_close);
  TAVRIX_PORTING_SET(audio_mixer_push, WinPorting_audio_mixer_push);
  TAVRIX_PORTING_SET(audio_mixer_ioctl, WinPorting_audio_mixer_ioctl);
  TAVRIX_PORTING_SET(mic_init, WinPorting_mic_init);
  TAVRIX_PORTING_SET(mic_exit, WinPorting_mic_exit);
  TAVRIX_PORTING_SET(mic_get_num, WinPorting_mic_get_num);
  TAVRIX_PORTING_SET(mic_get_info, WinPorting_mic_get_info);
  TAVRIX_PORTING_SET(mic_open, WinPorting_mic_open);
  TAVRIX_PORTING_SET(mic_close, WinPorting_mic_close);
  TAVRIX_PORTING_SET(mic_read, WinPorting_mic_read);
  TAVRIX_PORTING_SET(mic_ioctl, WinPorting_mic_ioctl);
}

int WinPorting_audio_mixer_init(void) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  if (s.mixerTable) return 1;
  // Without a device the table is still built; its empty rate mask makes every start fail.
  const bool device = outputUpLocked(s);
  std::lock_guard<std::mutex> mix(s.mix);
  for (MixerEntry &e : s.mixers) {
    e = MixerEntry{};
    e.values.channels = 2;
    e.values.rateMask = device ? kAllRates : 0;
    e.values.bitsMask = 3;
  }
  s.mixerTable = true;
  return 1;
}

void WinPorting_audio_mixer_exit(void) {
  Sound &s = sound();
  {
    std::lock_guard<std::mutex> api(s.api);
    if (!s.mixerTable) return;
    {
      std::lock_guard<std::mutex> mix(s.mix);
      for (MixerEntry &e : s.mixers) {
        if (e.state == kRunning) stopEntryLocked(e);
        e.state = kClosed;
      }
      s.mixerTable = false;
    }
    s.room.notify_all();
    dropCaptureTableLocked(s);
    releaseAudioLocked(s);
  }
  stopCompletions(s);
}

int WinPorting_audio_mixer_get_num(void) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  return s.mixerTable ? WBX_SOUND_MIXERS : 0;
}

int WinPorting_audio_mixer_get_info(int index, int *out3) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  if (!out3 || !s.mixerTable || index < 0 || index >= WBX_SOUND_MIXERS) return -1;
  copyValues(s.mixers[static_cast<size_t>(index)].values, out3);
  return 0;
}

int WinPorting_audio_mixer_open(int index, int /*unused*/) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  if (!s.mixerTable || index < 0 || index >= WBX_SOUND_MIXERS) return 0;
  std::lock_guard<std::mutex> mix(s.mix);
  MixerEntry &e = s.mixers[static_cast<size_t>(index)];
  if (e.state != kClosed) return 0;
  e.state = kOpen;
  e.volume = 100;
  e.paused = false;
  return index + 1;
}

int WinPorting_audio_mixer_close(int handle) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  MixerEntry *e = entryOf(s, handle);
  if (!e) return -1;
  {
    std::lock_guard<std::mutex> mix(s.mix);
    if (e->state == kRunning) stopEntryLocked(*e);
    e->state = kClosed;
  }
  s.room.notify_all();
  return 1;
}

int WinPorting_audio_mixer_ioctl(int handle, int op, void *argument) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  MixerEntry *e = entryOf(s, handle);
  if (!e) return -1;
  switch (op) {
    case WBX_MIXER_START:
      return startMixer(s, *e);
    case WBX_MIXER_STOP: {
      {
        std::lock_guard<std::mutex> mix(s.mix);
        if (e->state == kRunning) stopEntryLocked(*e);
      }
      s.room.notify_all();
      return 0;
    }
    case WBX_MIXER_PAUSE:
    case WBX_MIXER_RESUME: {
      std::lock_guard<std::mutex> mix(s.mix);
      e->paused = op == WBX_MIXER_PAUSE;
      if (e->source) e->source->paused = e->paused;
      return 0;
    }
    case WBX_MIXER_VOLUME: {
      // The argument word is the volume itself.
      const intptr_t volume = reinterpret_cast<intptr_t>(argument);
      std::lock_guard<std::mutex> mix(s.mix);
      e->volume = static_cast<int>(std::clamp<intptr_t>(volume, 0, 100));
      if (e->source) e->source->volume = e->volume;
      return 0;
    }
    case WBX_MIXER_CLEAR: {
      {
        std::lock_guard<std::mutex> mix(s.mix);
        if (e->source) e->source->clear();
      }
      s.room.notify_all();
      return 0;
    }
    case WBX_MIXER_SET_FORMAT: {
      WbxSoundFormat f{};
      if (!readFormat(argument, &f)) return -1;
      std::lock_guard<std::mutex> mix(s.mix);
      // The masks read as before (one rate bit, 48000 Hz giving the 44100 Hz bit); the rate
      // and channel count asked are what the next start plays.
      e->values.rateMask = rateBit(f.rate);
      e->values.bitsMask = f.bits == 8 ? 1 : 2;
      e->askedRate = static_cast<int>(f.rate);
      e->askedChannels = f.channels;
      return 0;
    }
    case WBX_MIXER_QUEUED: {
      // What a producer that paces itself by the device needs: the bytes not yet played.
      if (!argument) return -1;
      std::lock_guard<std::mutex> mix(s.mix);
      *static_cast<int *>(argument) = e->state == kRunning && e->source ? static_cast<int>(e->source->pending()) : -1;
      return 0;
    }
    default:
      return 0;
  }
}

int WinPorting_audio_mixer_push(int handle, const TavrixMixerPush *request) {
  Sound &s = sound();
  if (!request || (!request->data && request->length > 0)) return -1;
  {
    std::lock_guard<std::mutex> api(s.api);
    MixerEntry *e = entryOf(s, handle);
    if (!e || !outputAliveLocked(s)) return -1;
  }
  const auto *data = static_cast<const uint8_t *>(request->data);
  size_t remaining = request->length;
  std::unique_lock<std::mutex> mix(s.mix);
  MixerEntry &e = s.mixers[static_cast<size_t>(handle - 1)];
  if (e.state != kRunning || !e.source) return -1;
  const uint64_t generation = e.generation;
  for (;;) {
    const size_t taken = e.source->push(data, remaining);
    data += taken;
    remaining -= taken;
    if (remaining == 0) break;
    // Wait for the device to play some of the ring; a stop, a close or a lost device ends it.
    s.room.wait_for(mix, kPushStep);
    if (e.state != kRunning || e.generation != generation) return -1;
    mix.unlock();
    bool alive = false;
    {
      std::lock_guard<std::mutex> api(s.api);
      alive = outputAliveLocked(s);
    }
    mix.lock();
    if (!alive || e.state != kRunning || e.generation != generation) return -1;
  }
  mix.unlock();
  queueCompletion(s, *request);
  return 0;
}

int WbxSound_mixerPending(int handle) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  MixerEntry *e = entryOf(s, handle);
  if (!e) return -1;
  std::lock_guard<std::mutex> mix(s.mix);
  if (e->state != kRunning || !e->source) return -1;
  return static_cast<int>(e->source->pending());
}

// ---- The decoder voice ------------------------------------------------------------------

int WbxSound_voiceOpen(int *rate, int *channels, int *bits) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  {
    std::lock_guard<std::mutex> mix(s.mix);
    if (s.voice) return 0;
  }
  if (!outputReadyLocked(s)) {
    releaseAudioLocked(s);
    return 0;
  }
  {
    std::lock_guard<std::mutex> mix(s.mix);
    s.voice = std::make_unique<VoiceSource>(kDeviceRate);  // one second
  }
  if (rate) *rate = kDeviceRate;
  if (channels) *channels = kDeviceChannels;
  if (bits) *bits = 16;
  return 1;
}

int WbxSound_voiceWrite(const void *frames, int count) {
  Sound &s = sound();
  if (!frames && count > 0) return -1;
  std::lock_guard<std::mutex> mix(s.mix);
  if (!s.voice) return -1;
  return s.voice->write(static_cast<const int16_t *>(frames), count);
}

int WbxSound_voiceDelay(void) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  std::lock_guard<std::mutex> mix(s.mix);
  if (!s.voice) return 0;
  // What SDL has taken for the device is heard after what the ring still holds.
  return s.voice->queuedFrames() + (s.output ? s.obtained.samples : 0);
}

void WbxSound_voiceFlush(void) {
  Sound &s = sound();
  std::lock_guard<std::mutex> mix(s.mix);
  if (s.voice) s.voice->clear();
}

void WbxSound_voicePause(int paused) {
  Sound &s = sound();
  std::lock_guard<std::mutex> mix(s.mix);
  if (s.voice) s.voice->paused = paused != 0;
}

void WbxSound_voiceSetVolume(int volume) {
  Sound &s = sound();
  std::lock_guard<std::mutex> mix(s.mix);
  if (s.voice) s.voice->volume = std::clamp(volume, 0, 100);
}

void WbxSound_voiceSetMute(int muted) {
  Sound &s = sound();
  std::lock_guard<std::mutex> mix(s.mix);
  if (s.voice) s.voice->muted = muted != 0;
}

void WbxSound_voiceClose(void) {
  Sound &s = sound();
  std::lock_guard<std::mutex> api(s.api);
  {
    std::lock_guard<std::mutex> mix(s.mix);
    if (!s.voice) return;
    s.voice.reset();
  }
  releaseAudioLocked(s);
}

}  // extern "C"
