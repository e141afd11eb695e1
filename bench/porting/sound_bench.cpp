// One 10 ms mixing callback of the sound output: four mixers at four rates and formats plus the
// decoder voice, mixed into 441 device frames, beside the floor of SDL_MixAudioFormat adding the
// same five already-converted buffers. "audio_per_cpu" is the seconds of audio mixed per
// second of CPU time (100 / audio_per_cpu is the share of one core in percent); "short_frames"
// counts device frames a source could not fill (it should stay 0).
#include "wbx_sound_mix.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace wbx::sound;

constexpr int kFrames = 441;  // 10 ms at 44100 Hz

// A second of a 1 kHz sine in `format` (8-bit unsigned or 16-bit signed).
std::vector<uint8_t> sine(const PcmFormat &format) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < format.rate; ++i) {
    const double v = 0.25 * std::sin(2 * M_PI * 1000.0 * i / format.rate);
    for (int c = 0; c < format.channels; ++c) {
      if (format.bits == 8) {
        bytes.push_back(static_cast<uint8_t>(128 + std::lround(v * 127)));
      } else {
        const int16_t s = static_cast<int16_t>(std::lround(v * 32767));
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      }
    }
  }
  return bytes;
}

void BM_MixCallback(benchmark::State &state) {
  const PcmFormat formats[4] = {{8000, 1, 8}, {22050, 2, 16}, {32000, 1, 16}, {48000, 2, 16}};
  std::unique_ptr<MixSource> sources[4];
  std::vector<uint8_t> data[4];
  MixSource *list[4];
  for (int i = 0; i < 4; ++i) {
    sources[i] = std::make_unique<MixSource>(0x80000);
    if (!sources[i]->setFormat(formats[i])) {
      state.SkipWithError("the converter was refused");
      return;
    }
    data[i] = sine(formats[i]);
    list[i] = sources[i].get();
  }
  VoiceSource voice(kDeviceRate);
  const std::vector<uint8_t> voiceData = sine({kDeviceRate, 2, 16});
  std::vector<int16_t> out(kFrames * 2);
  std::vector<int32_t> acc;
  long shortFrames = 0;
  for (auto _ : state) {
    // Keep every ring above a callback's need, as a producer does (a memcpy now and then).
    for (int i = 0; i < 4; ++i) {
      if (sources[i]->queued() < data[i].size() / 2) sources[i]->push(data[i].data(), data[i].size());
    }
    if (voice.queuedFrames() < kDeviceRate / 2) {
      voice.write(reinterpret_cast<const int16_t *>(voiceData.data()), kDeviceRate / 2);
    }
    // The callback itself, with what each source delivered.
    acc.assign(out.size(), 0);
    for (MixSource *s : list) shortFrames += kFrames - s->mixInto(acc.data(), kFrames);
    shortFrames += kFrames - voice.mixInto(acc.data(), kFrames);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["audio_per_cpu"] = benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["short_frames"] = static_cast<double>(shortFrames);
}
BENCHMARK(BM_MixCallback);

void BM_MixFloor(benchmark::State &state) {
  std::vector<std::vector<int16_t>> converted(5, std::vector<int16_t>(kFrames * 2));
  for (size_t b = 0; b < converted.size(); ++b) {
    for (int i = 0; i < kFrames * 2; ++i) {
      converted[b][i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (b + 1) * 500.0 * (i / 2) / kDeviceRate));
    }
  }
  std::vector<int16_t> out(kFrames * 2);
  for (auto _ : state) {
    std::memset(out.data(), 0, out.size() * 2);
    for (const auto &buffer : converted) {
      SDL_MixAudioFormat(reinterpret_cast<Uint8 *>(out.data()), reinterpret_cast<const Uint8 *>(buffer.data()),
                         AUDIO_S16SYS, kFrames * 4, SDL_MIX_MAXVOLUME);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["audio_per_cpu"] = benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MixFloor);

}  // namespace

BENCHMARK_MAIN();
