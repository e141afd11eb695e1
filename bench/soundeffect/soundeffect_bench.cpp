// The start of a key sound, 100 runs each (manual time, milliseconds):
//  - BM_WaveFromPlaySound: Soundeffect_playSound of an open 0.1 s WAVE file until the module
//    thread has started it (its first PCM is in the track's ring then);
//  - BM_Mp3FromPlay: the play of a 0.1 s MP3 sound until the decoder's first PCM reached the ring;
//  - BM_DirectWaveSound: the reference, opening a wave-service sound in the same process and
//    writing and starting the same PCM directly.
// The goal: a WAVE key sound starts within 30 ms of the request.
#include "local_player_wiring.h"
#include "soundeffect_internal.h"
#include "wave_fixture.h"

#include "mc_event.h"
#include "mc_file.h"
#include "mc_wave.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench_smoke.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

template <typename Fn>
void onModule(Fn fn) {
  Soundeffect_runOnThread([](void *arg) { (*static_cast<Fn *>(arg))(); }, &fn);
}

Bytes g_pcm;

// The module, the wave service (SDL's dummy driver) and the local player, once per process.
struct Box {
  Box() {
    char pattern[] = "/tmp/sebench-XXXXXX";
    dir = mkdtemp(pattern) ? pattern : "/tmp";
    fs::current_path(dir);
    std::ofstream(dir / "config.ini") << "debug-soundeffect-level = 0\n";
    std::ofstream(dir / "soundEffect.xml") << "<soundEffectConfig></soundEffectConfig>";
    sdk_ini_exit();
    sdk_ini_initialize();
    McFileSys_setRoot(dir.c_str());
    WavLayout layout;
    layout.channels = 2;
    layout.rate = 44100;
    layout.pcm = g_pcm = asBytes(noise16(4410 * 2, 3));
    const Bytes wav = makeWav(layout);
    std::ofstream(dir / "key.wav", std::ios::binary).write(reinterpret_cast<const char *>(wav.data()), static_cast<long>(wav.size()));
    mp3 = std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=660:sample_rate=44100:duration=0.1"
                       " -ac 2 -threads 1 -c:a libmp3lame -b:a 128k '" + (dir / "key.mp3").string() + "'").c_str()) == 0;
    tavrix_porting_resetOps();
    WbxSound_install();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    sdk_modBridge_initialize();
    event_manager_initialize(nullptr, nullptr, nullptr);
    McWave_initialize();
    local = std::make_unique<LocalPlayerWiring>();
    Soundeffect_initialize();
    Soundeffect_start();
    local->startTimer();
    api = Soundeffect_getApi();
  }
  ~Box() {
    local->stopTimer();
    Soundeffect_stop();
    Soundeffect_finalize();
    local.reset();
    McWave_finalize();
    event_manager_finalize();
    sdk_modBridge_finalize();
    McFileSys_setRoot(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  bool mp3 = false;
  std::unique_ptr<LocalPlayerWiring> local;
  const SoundeffectApi *api = nullptr;
};

Box &box() {
  static Box b;
  return b;
}

int statusOf(int id) {
  int s = -1;
  onModule([&] { s = sePlayer_statusOf(Soundeffect_player(), id); });
  return s;
}

void BM_WaveFromPlaySound(benchmark::State &state) {
  Box &b = box();
  for (auto _ : state) {
    const int id = b.api->openSound("file:///key.wav");
    onModule([] {});
    const auto t0 = Clock::now();
    b.api->playSound(id, 100, 1, 0, 1);
    onModule([] {});  // the play request has run: the sound started with its ring prefilled
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    b.api->stopSound(id);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (statusOf(id) != -1 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void BM_Mp3FromPlay(benchmark::State &state) {
  Box &b = box();
  if (!b.mp3) {
    state.SkipWithError("ffmpeg made no MP3");
    return;
  }
  for (auto _ : state) {
    void *o = nullptr;
    onModule([&] { o = seWave_ops()->open(nullptr, "file:///key.mp3", SE_URL_FILE, 4, nullptr, nullptr); });
    if (!o) {
      state.SkipWithError("no MP3 sound");
      return;
    }
    const auto t0 = Clock::now();
    onModule([&] { seWave_ops()->play(o); });
    const auto end = t0 + std::chrono::seconds(10);
    while (seWave_filled(o) <= 0 && Clock::now() < end) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    onModule([&] { seWave_ops()->close(o); });
  }
}

void BM_DirectWaveSound(benchmark::State &state) {
  box();
  McWaveFormat f{};
  f.samplesPerSec = 44100;
  f.channelSize = 2;
  f.bitsPerSample = 16;
  f.signedNumber = 1;
  for (auto _ : state) {
    double seconds = 0;
    onModule([&] {
      const auto t0 = Clock::now();
      McWaveSound sound = McWaveSound_open(&f, 18, nullptr);
      McWaveSoundInfo info{};
      McWaveSound_getInfo(sound, &info);
      if (void *ring = McWaveTrack_tryLock(info.track, 0, static_cast<uint32_t>(g_pcm.size()))) {
        std::memcpy(ring, g_pcm.data(), g_pcm.size());
        McWaveTrack_unlock(info.track);
      }
      McWaveTrack_start(info.track);
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      McWaveSound_close(sound);
    });
    state.SetIterationTime(seconds);
  }
}

BENCHMARK(BM_WaveFromPlaySound)->Iterations(benchCount(100))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3FromPlay)->Iterations(benchCount(100))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectWaveSound)->Iterations(benchCount(100))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
