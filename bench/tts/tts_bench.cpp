// The speech layer beside the command-line tools it stands on (manual time, seconds; the
// counter "rtf" is the time over the seconds of speech):
//  - BM_LayerRecognise: QISRInit, a session fed a 5-second espeak-ng phrase (digits grammar)
//    in 100 ms chunks through QISRAudioWrite, QISRGetResult, QISRFini;
//  - BM_ToolRecognise: pocketsphinx_continuous -infile on the same file with the same grammar;
//  - BM_LayerSynthesise: QTTSInit, 200 words through QTTSTextPut and QTTSAudioGet (16 kHz),
//    QTTSFini;
//  - BM_ToolSynthesise: espeak-ng --stdout of the same text (22,050 Hz);
//  - BM_EnginePlay: the engine behind "TTS" (its thread, the layer and the wave service over
//    SDL's dummy output) from play() of a 50-word text to the first PCM in the track
//    ("first_ms") and to page event 5700 (the time);
//  - BM_ToolSpeak50: espeak-ng --stdout of the same 50 words.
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

#include "../../wrapperos/eventmanager/tests/em_test_util.h"
#include "bench_smoke.h"
#include "keda_qtts_internal.h"
#include "mc_event.h"
#include "mc_file.h"
#include "mc_wave.h"
#include "msp_api.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "speech_fixture.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// QISRInit and QTTSInit are both given this one login string, and BM_EnginePlay writes the same
// appid into its config.ini.
constexpr const char *kLogin = "server_url=127.0.0.1,appid=5a1b2c3d";
// 16,000 samples a second of 2 bytes, mono. The 5 s phrase is therefore 160,000 bytes.
constexpr double kBytesPerSecond = 32000.0;

// The inputs the cases share, made before timing starts: the phrase as PCM in memory and as a WAV
// file, its grammar, and the text to speak. A layer case and its tool case thus work on the same
// material.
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
    // Cuts the phrase or pads it with zeros, which are silence in signed 16-bit PCM, to exactly
    // 160,000 bytes. The recognition cases divide by a fixed 5.0 seconds and rely on this length.
    phrase.resize(static_cast<size_t>(5 * kBytesPerSecond), 0);
    fs::path raw = dir / "phrase.raw";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char *>(phrase.data()),
                                               static_cast<std::streamsize>(phrase.size()));
    wav = dir / "phrase.wav";
    // Raw PCM has no header, so the format, rate and channel count must be spelled out here. They
    // have to agree with kBytesPerSecond and with the rate named in QISRSessionBegin.
    speechtest::run("ffmpeg -threads 1 -loglevel error -y -f s16le -ar 16000 -ac 1 -i '" + raw.string() + "' '" +
                    wav.string() + "'");
    grammar = dir / "digits.gram";
    std::ofstream(grammar) << speechtest::kDigitsJsgf;
    const char *sentence = "the quick brown fox jumps over the lazy dog and then ";
    const int count = benchSize(200, 20);
    // Whole sentences of 11 words are added until there are enough: 19 of them give 209 words for
    // a count of 200, and the resize below drops the last 9. The sentence ends in a space so that
    // repeats don't run together.
    for (int i = 0; words.size() < 1 || static_cast<int>(speechtest::words(words).size()) < count; ++i) words += sentence;
    std::vector<std::string> list = speechtest::words(words);
    list.resize(static_cast<size_t>(count));
    words.clear();
    for (const std::string &w : list) words += w + " ";
  }
  ~Fixture() { fs::remove_all(dir); }
};

// Built by the first case that asks for it and kept until exit, so the cost of making the phrase
// falls outside the timed sections.
Fixture &fixture() {
  static Fixture f;
  return f;
}

// The mean time of an iteration over the seconds of speech it handled.
double realTimeFactor(double total, double speech, const benchmark::State &state) {
  // For example, 10 s over 5 iterations is 2 s each, and over 5 s of speech that gives 0.4. With
  // no iterations or no speech the result is 0 rather than a division by zero.
  return state.iterations() > 0 && speech > 0 ? total / static_cast<double>(state.iterations()) / speech : 0;
}

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The clock runs from before QISRInit until after QISRFini, because the tool's time also includes
// its start, model load and exit.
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
    // QISRInit has already succeeded here, so QISRFini must balance it before the case gives up.
    if (session == nullptr) {
      QISRFini();
      state.SkipWithError("QISRSessionBegin failed");
      return;
    }
    // 3,200 bytes are 100 ms at 32,000 bytes a second, so the phrase goes in as 50 chunks.
    constexpr size_t kChunk = 3200;
    for (size_t at = 0; at < f.phrase.size(); at += kChunk) {
      const size_t n = std::min(kChunk, f.phrase.size() - at);
      int ep = 0, rec = 0;
      // The chunk that reaches the end carries the LAST flag: at 156,800 plus 3,200 makes 160,000.
      // The end-point and recogniser states come back in ep and rec but are not used, as the
      // result is fetched once after all the audio.
      QISRAudioWrite(session, f.phrase.data() + at, static_cast<unsigned>(n),
                     at + n == f.phrase.size() ? MSP_AUDIO_SAMPLE_LAST : MSP_AUDIO_SAMPLE_CONTINUE, &ep, &rec);
    }
    int status = 0;
    const char *text = QISRGetResult(session, &status, 0, &err);
    // The words are counted before QISRSessionEnd, so the text need not outlive its session. A
    // null result counts as no words.
    heard = text != nullptr ? speechtest::words(text).size() : 0;
    QISRSessionEnd(session, "");
    QISRFini();
    const double took = seconds(start);
    total += took;
    state.SetIterationTime(took);
  }
  // The count from the last iteration, to be set beside the tool's: the phrase has ten digits, and
  // a fast run that heard few of them would mean little.
  state.counters["words"] = static_cast<double>(heard);
  state.counters["rtf"] = realTimeFactor(total, 5.0, state);
}

void BM_ToolRecognise(benchmark::State &state) {
  Fixture &f = fixture();
  double total = 0;
  // The log goes to /dev/null and stderr is dropped, which leaves the recognised text as the
  // output whose words are counted.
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
    // Each call hands over the next piece of audio and updates status. The samples are not kept,
    // only their length is summed. An error ends the loop too, since status might then never reach
    // the end flag.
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
  // The layer's 16 kHz output turned into seconds: 1,920,000 bytes would be 60 s. The tool speaks
  // at another rate, so the two are compared by seconds of speech and not by bytes.
  const double speech = static_cast<double>(bytes) / kBytesPerSecond;
  state.counters["speech_s"] = speech;
  state.counters["rtf"] = realTimeFactor(total, speech, state);
}

void BM_ToolSynthesise(benchmark::State &state) {
  Fixture &f = fixture();
  double total = 0;
  const fs::path out = f.dir / "tool.wav";
  // The text is only letters and spaces, so it can stand between single quotes in the shell
  // command. The audio goes to a file because its size gives the length of speech after the loop.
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

// ---- The engine ----

std::atomic<int64_t> g_playOverMs{0};
// Stands in as the "control" module that receives the engine's events. It notes the time of the
// play-over event in g_playOverMs, where 0 means not over yet, and ignores other events. The value
// is atomic because the bench thread polls it.
const SpeechControlTable kControl = {nullptr, [](int code, uintptr_t p1, uintptr_t) {
                                       if (code == SPEECH_EVENT_SYSTEM && p1 == TTS_EVENT_PLAY_OVER)
                                         g_playOverMs.store(sdk_time_getMs());
                                       return 0;
                                     }};

// Runs the std::function whose address arrives in p1. The sender owns that object and must keep it
// alive until the call has finished.
int runProc(uintptr_t, int, uintptr_t p1, uintptr_t) {
  (*reinterpret_cast<std::function<void()> *>(p1))();
  return 0;
}

// A smoke run speaks one word: the engine's play lasts as long as its speech.
std::string fiftyWords() {
  if (benchSmoke()) return "seven ";
  std::string text;
  // Five words, ten times over, make the fifty.
  for (int i = 0; i < 10; ++i) text += "seven three nine one four ";
  return text;
}

// Sets up the modules the engine needs, then drives it through its "TTS" table from a separate
// loop thread while this thread waits and measures. Opening the engine and setting its text are
// not timed; the clock starts just before play().
void BM_EnginePlay(benchmark::State &state) {
  Fixture &f = fixture();
  fs::current_path(f.dir);
  // The stream is a temporary, so the file is closed at the end of this statement, before
  // sdk_ini_initialize runs again below.
  std::ofstream(f.dir / "config.ini") << "speech-appid = 5a1b2c3d\n";
  sdk_ini_exit();
  sdk_ini_initialize();
  McFileSys_setRoot(f.dir.c_str());
  WbxSound_install();
  // SDL picks its driver when its audio starts, so this has to be set before the wave service and
  // the engine come up.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  sdk_modBridge_initialize();
  event_manager_initialize(nullptr, nullptr, nullptr);
  McWave_initialize();
  // The registered module lives on this stack frame, so the module bridge must be finalized before
  // the function returns.
  SdkModule control{};
  control.table = const_cast<SpeechControlTable *>(&kControl);
  sdk_registerModule("control", &control);
  auto loop = std::make_unique<emtest::LoopThread>();
  McEventHandler run{0, runProc};
  const int runId = McEventLoop_addHandlerToLoop(&run, loop->id, __FILE__, __LINE__);
  // Runs fn on the loop's thread. It passes the address of its own parameter and callers read
  // captured results straight afterwards, so it depends on McEvent_send returning only once the
  // handler has run.
  auto onLoop = [&](std::function<void()> fn) {
    int result = 0;
    McEvent_send(loop->id, runId, 1, reinterpret_cast<uintptr_t>(&fn), 0, &result);
  };
  onLoop([] {
    TTS_initialize();
    TTS_start();
  });
  const auto *api = static_cast<const TtsApiTable *>(sdk_getModuleOps("TTS"));
  const std::string text = fiftyWords();
  double firstTotal = 0;
  double total = 0;
  const fs::path capture = f.dir / "tts_in.pcm";
  for (auto _ : state) {
    int rc = -1;
    // Closing first gives each iteration a newly opened engine, with the role and text set again.
    onLoop([&] {
      api->close();
      api->open();
      api->setProperty("ROLE", "Catherine");
      api->setText(text.c_str(), nullptr);
    });
    // Cleared after close() and before play(), so that an end event from the previous iteration
    // can't finish this one's wait.
    g_playOverMs.store(0);
    std::error_code ec;
    // The old capture must go as well, or its bytes would pass for the first PCM of this play. The
    // error code absorbs the case where there is no file yet.
    fs::remove(capture, ec);
    const int64_t start = sdk_time_getMs();
    onLoop([&] { rc = api->play(); });
    // Leaves the loop instead of the function, so the engine and modules are still shut down
    // below.
    if (rc != 0) {
      state.SkipWithError("play failed");
      break;
    }
    while (!fs::exists(capture, ec) || fs::file_size(capture, ec) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    firstTotal += static_cast<double>(sdk_time_getMs() - start);
    while (g_playOverMs.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Uses the time stamped in the event handler, so the 2 ms polling sleep adds nothing. A start
    // at 10,000 ms and an end at 12,500 ms give 2.5 s.
    const double took = static_cast<double>(g_playOverMs.load() - start) / 1000.0;
    total += took;
    state.SetIterationTime(took);
  }
  if (state.iterations() > 0) state.counters["first_ms"] = firstTotal / static_cast<double>(state.iterations());
  // The engine is finalized on its own loop thread, so this must come before loop.reset(). The
  // services it stands on follow after it.
  onLoop([] { TTS_finalize(); });
  loop.reset();
  McWave_finalize();
  event_manager_finalize();
  sdk_modBridge_finalize();
  McFileSys_setRoot(nullptr);
}

void BM_ToolSpeak50(benchmark::State &state) {
  Fixture &f = fixture();
  const fs::path out = f.dir / "tool50.wav";
  // The same fiftyWords() text as the engine case, so a smoke run shortens both alike.
  const std::string command = "espeak-ng -v en-us+f2 --stdout '" + fiftyWords() + "' > '" + out.string() + "' 2>/dev/null";
  for (auto _ : state) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("espeak-ng failed");
      return;
    }
    state.SetIterationTime(seconds(start));
  }
  state.counters["speech_s"] = static_cast<double>(fs::file_size(out) - 44) / (2.0 * 22050.0);
}

}  // namespace

// Manual time makes the library use the values given to SetIterationTime, which keeps setup out of
// the figures. The iteration count is fixed because one pass can take seconds.
BENCHMARK(BM_LayerRecognise)->UseManualTime()->Iterations(benchCount(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolRecognise)->UseManualTime()->Iterations(benchCount(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerSynthesise)->UseManualTime()->Iterations(benchCount(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolSynthesise)->UseManualTime()->Iterations(benchCount(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePlay)->UseManualTime()->Iterations(benchCount(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolSpeak50)->UseManualTime()->Iterations(benchCount(3))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
