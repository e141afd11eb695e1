// CPU per second of 44.1 kHz stereo 16-bit sound played on SDL's dummy driver in real time:
//  - through the Java engine's PCM output (pcsl_wav_write with six 4,096-byte slots, as the
//    WAV player's natives use it, refilled from the service's notices on "midp-wav");
//  - written straight into a wave-service track by C++ in the same process (the ring kept
//    filled up to the play position the service reports).
// Both count the whole process (the mixing thread included), and the writers' own threads
// apart. Goal: the output at most 1.5x the straight writer.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_smoke.h"
#include "mc_event.h"
#include "mc_wave.h"
#include "pcsl_thread.h"
#include "pcsl_wav.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr int kSlot = 4096;
constexpr int kSlots = 6;

int quiet(const char *, ...) { return 0; }

double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<uint8_t> noise(size_t frames) {
  std::vector<uint8_t> out(frames * 4);
  uint32_t seed = 7;
  for (size_t i = 0; i < out.size(); i += 2) {
    seed = seed * 1664525u + 1013904223u;
    const auto v = static_cast<int16_t>((seed >> 16) / 4);
    std::memcpy(&out[i], &v, 2);
  }
  return out;
}

struct Figures {
  double process = 0;  // CPU seconds of the whole process
  double writer = 0;   // CPU seconds of the writing thread
};

// The straight writer: fills the ring up to the reported play position, 4,096 bytes a time.
Figures playDirect(const std::vector<uint8_t> &pcm, double seconds) {
  McWaveFormat f{};
  f.samplesPerSec = kRate;
  f.channelSize = 2;
  f.bitsPerSample = 16;
  f.signedNumber = 1;
  McWaveSound sound = McWaveSound_open(&f, 18, nullptr);
  McWaveSoundInfo info{};
  McWaveSound_getInfo(sound, &info);
  const auto ring = static_cast<uint32_t>(info.ringSize);
  const uint32_t lead = static_cast<uint32_t>(pcsl_wav_lead(kRate, 16, 2));
  uint32_t w = lead;
  size_t at = 0;
  const double cpu0 = processCpu(), thread0 = threadCpu();
  const auto began = std::chrono::steady_clock::now();
  McWaveTrack_start(info.track);
  while (at < pcm.size()) {
    McWaveSound_getInfo(sound, &info);
    const auto p = static_cast<uint32_t>(info.position) % ring;
    uint32_t free = (p + ring - w) % ring;
    if (free <= 4) free = 0;
    else free -= 4;
    const uint32_t n = std::min<uint32_t>({free, static_cast<uint32_t>(kSlot), ring - w, static_cast<uint32_t>(pcm.size() - at)});
    void *region = n ? McWaveTrack_tryLock(info.track, w, n) : nullptr;
    if (region == nullptr) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    std::memcpy(region, pcm.data() + at, n);
    McWaveTrack_unlock(info.track);
    w = (w + n) % ring;
    at += n;
  }
  const double writer = threadCpu() - thread0;
  std::this_thread::sleep_until(began + std::chrono::duration<double>(seconds + 0.2));
  const double process = processCpu() - cpu0;
  McWaveSound_close(sound);
  return {process, writer};
}

// The PCM output with six slots that come back through the callback.
Figures playThroughOutput(const std::vector<uint8_t> &pcm, double seconds) {
  struct Slots {
    std::atomic<bool> busy[kSlots];
    uint8_t buffers[kSlots][kSlot];
  } slots{};
  auto done = [](void *user, const void *buffer) {
    auto *s = static_cast<Slots *>(user);
    for (int i = 0; i < kSlots; ++i)
      if (s->buffers[i] == buffer) s->busy[i] = false;
  };
  const PcslWavFormat format{kRate, 16, 2, 0, 1};
  WavOutput *o = pcsl_wav_open(&format, done, &slots);
  if (o == nullptr) return {};
  size_t at = 0;
  int next = 0;
  const double cpu0 = processCpu(), thread0 = threadCpu();
  const auto began = std::chrono::steady_clock::now();
  bool started = false;
  while (at < pcm.size()) {
    if (slots.busy[next]) {
      if (!started) {
        pcsl_wav_control(o, PCSL_WAV_START, 0);
        started = true;
      }
      std::this_thread::sleep_for(5ms);
      continue;
    }
    const auto n = static_cast<int>(std::min<size_t>(kSlot, pcm.size() - at));
    std::memcpy(slots.buffers[next], pcm.data() + at, static_cast<size_t>(n));
    slots.busy[next] = true;
    pcsl_wav_write(o, slots.buffers[next], n);
    at += static_cast<size_t>(n);
    next = (next + 1) % kSlots;
  }
  if (!started) pcsl_wav_control(o, PCSL_WAV_START, 0);
  const double writer = threadCpu() - thread0;
  std::this_thread::sleep_until(began + std::chrono::duration<double>(seconds + 0.2));
  const double process = processCpu() - cpu0;
  pcsl_wav_close(o);
  return {process, writer};
}

}  // namespace

int main() {
  const double seconds = benchSize(4.0, 0.5);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  tavrix_porting_resetOps();
  WbxSound_install();
  if (event_manager_initialize(quiet, nullptr, nullptr) != 0 || McWave_initialize() != 0 ||
      pcsl_wav_startThread() != 0) {
    std::printf("wav bench: the wave service or midp-wav did not start\n");
    return 1;
  }
  const std::vector<uint8_t> pcm = noise(static_cast<size_t>(kRate * seconds));
  const Figures direct = playDirect(pcm, seconds);
  const Figures output = playThroughOutput(pcm, seconds);
  pcsl_wav_stopThread();
  McWave_finalize();
  event_manager_finalize();
  std::printf("pcsl wav figures (ms of CPU per s of sound): process %.2f through the output vs %.2f straight; "
              "writer %.3f vs %.3f\n",
              1000 * output.process / seconds, 1000 * direct.process / seconds, 1000 * output.writer / seconds,
              1000 * direct.writer / seconds);
  std::printf("pcsl wav ratio: %.2fx the straight writer for the process (goal 1.5x), writer thread %.2fx\n",
              direct.process > 0 ? output.process / direct.process : 0.0,
              direct.writer > 0 ? output.writer / direct.writer : 0.0);
  return 0;
}
