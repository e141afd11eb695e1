// The speech layer beside the command-line tools it stands on (manual time, seconds; the
// counter "rtf" is the time over the seconds of speech):
//  - BM_LayerRecognise: QISRInit, a session fed a 5-second espeak-ng phrase (digits grammar)
//    in 100 ms chunks through QISRAudioWrite, QISRGetResult, QISRFini;
//  - BM_ToolRecognise: pocketsphinx_continuous -infile on the same file with the same grammar;
//  - BM_LayerSynthesise: QTTSInit, 200 words through QTTSTextPut and QTTSAudioGet (16 kHz),
//    QTTSFini;
//  - BM_ToolSynthesise: espeak-ng --stdout of the same text (22,050 Hz).
// Each layer case loads its model as the tool does at each run. The goal: the layer within 1.2
// of its tool.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_smoke.h"
#include "msp_api.h"
#include "speech_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char *kLogin = "server_url=127.0.0.1,appid=5a1b2c3d";
constexpr double kBytesPerSecond = 32000.0;

struct Fixture {
  fs::path dir;
  std::vector<uint8_t> phrase;  // 5 s of capture-format PCM
  fs::path wav, grammar;
  std::string words;            // the text synthesised
  double spokenSeconds = 0;     // how long espeak-ng speaks it
  Fixture() {
    char pattern[] = "/tmp/ttsbench-XXXXXX";
    dir = mkdtemp(pattern) ? pattern : "/tmp";
    phrase = speechtest::spokenRaw(dir, "seven three nine one four two eight five zero six", 0.3);
    phrase.resize(static_cast<size_t>(5 * kBytesPerSecond), 0);
    fs::path raw = dir / "phrase.raw";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char *>(phrase.data()),
                                               static_cast<std::streamsize>(phrase.size()));
    wav = dir / "phrase.wav";
    speechtest::run("ffmpeg -threads 1 -loglevel error -y -f s16le -ar 16000 -ac 1 -i '" + raw.string() + "' '" +
                    wav.string() + "'");
    grammar = dir / "digits.gram";
    std::ofstream(grammar) << speechtest::kDigitsJsgf;
    const char *sentence = "the quick brown fox jumps over the lazy dog and then ";
    const int count = benchSize(200, 20);
    for (int i = 0; words.size() < 1 || static_cast<int>(speechtest::words(words).size()) < count; ++i) words += sentence;
    std::vector<std::string> list = speechtest::words(words);
    list.resize(static_cast<size_t>(count));
    words.clear();
    for (const std::string &w : list) words += w + " ";
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// The mean time of an iteration over the seconds of speech it handled.
double realTimeFactor(double total, double speech, const benchmark::State &state) {
  return state.iterations() > 0 && speech > 0 ? total / static_cast<double>(state.iterations()) / speech : 0;
}

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void BM_LayerRecognise(benchmark::State &state) {
  Fixture &f = fixture();
  double total = 0;
  size_t heard = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (QISRInit(kLogin) != MSP_SUCCESS) {
      state.SkipWithError("QISRInit failed");
      return;
    }
    int err = -1;
    const char *session = QISRSessionBegin(nullptr, "auf=audio/L16;rate=16000,rst=plain,grammar=digits", &err);
    if (session == nullptr) {
      QISRFini();
      state.SkipWithError("QISRSessionBegin failed");
      return;
    }
    constexpr size_t kChunk = 3200;
    for (size_t at = 0; at < f.phrase.size(); at += kChunk) {
      const size_t n = std::min(kChunk, f.phrase.size() - at);
      int ep = 0, rec = 0;
      QISRAudioWrite(session, f.phrase.data() + at, static_cast<unsigned>(n),
                     at + n == f.phrase.size() ? MSP_AUDIO_SAMPLE_LAST : MSP_AUDIO_SAMPLE_CONTINUE, &ep, &rec);
    }
    int status = 0;
    const char *text = QISRGetResult(session, &status, 0, &err);
    heard = text != nullptr ? speechtest::words(text).size() : 0;
    QISRSessionEnd(session, "");
    QISRFini();
    const double took = seconds(start);
    total += took;
    state.SetIterationTime(took);
  }
  state.counters["words"] = static_cast<double>(heard);
  state.counters["rtf"] = realTimeFactor(total, 5.0, state);
}

void BM_ToolRecognise(benchmark::State &state) {
  Fixture &f = fixture();
  double total = 0;
  const std::string command = "pocketsphinx_continuous -infile '" + f.wav.string() + "' -jsgf '" + f.grammar.string() +
                              "' -logfn /dev/null 2>/dev/null";
  size_t heard = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    heard = speechtest::words(speechtest::run(command)).size();
    const double took = seconds(start);
    total += took;
    state.SetIterationTime(took);
  }
  state.counters["words"] = static_cast<double>(heard);
  state.counters["rtf"] = realTimeFactor(total, 5.0, state);
}

void BM_LayerSynthesise(benchmark::State &state) {
  Fixture &f = fixture();
  double total = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (QTTSInit(kLogin) != MSP_SUCCESS) {
      state.SkipWithError("QTTSInit failed");
      return;
    }
    int err = -1;
    const char *session = QTTSSessionBegin("vcn=en-us,tte=UTF-8", &err);
    if (session == nullptr || QTTSTextPut(session, f.words.data(), static_cast<unsigned>(f.words.size()), nullptr) != 0) {
      QTTSFini();
      state.SkipWithError("synthesis failed");
      return;
    }
    bytes = 0;
    for (int status = MSP_TTS_FLAG_DATA_CONTINUE; status != MSP_TTS_FLAG_DATA_END;) {
      unsigned int len = 0;
      QTTSAudioGet(session, &len, &status, &err);
      if (err != MSP_SUCCESS) break;
      bytes += len;
    }
    QTTSSessionEnd(session, "");
    QTTSFini();
    const double took = seconds(start);
    total += took;
    state.SetIterationTime(took);
  }
  const double speech = static_cast<double>(bytes) / kBytesPerSecond;
  state.counters["speech_s"] = speech;
  state.counters["rtf"] = realTimeFactor(total, speech, state);
}

void BM_ToolSynthesise(benchmark::State &state) {
  Fixture &f = fixture();
  double total = 0;
  const fs::path out = f.dir / "tool.wav";
  const std::string command = "espeak-ng -v en-us --stdout '" + f.words + "' > '" + out.string() + "' 2>/dev/null";
  for (auto _ : state) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("espeak-ng failed");
      return;
    }
    const double took = seconds(start);
    total += took;
    state.SetIterationTime(took);
  }
  // 16-bit mono at 22,050 Hz after a 44-byte header.
  const double speech = static_cast<double>(fs::file_size(out) - 44) / (2.0 * 22050.0);
  state.counters["speech_s"] = speech;
  state.counters["rtf"] = realTimeFactor(total, speech, state);
}

}  // namespace

BENCHMARK(BM_LayerRecognise)->UseManualTime()->Iterations(benchCount(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolRecognise)->UseManualTime()->Iterations(benchCount(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerSynthesise)->UseManualTime()->Iterations(benchCount(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolSynthesise)->UseManualTime()->Iterations(benchCount(5))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
