// Two measurements of keys in a real page through the view's key rules and the bridge.
//
// A remote key to the changed picture: the key goes through the view's key rules and the
// bridge into a real page, whose keydown handler changes the page; the time ends when the
// engine has drawn the change into the view's offscreen window (its damage). Median and
// worst of 20 keys. The window manager's road (the porting input, loop 1 and the blit into
// the stack buffer) is not part of this measurement.
#include "page_keys.h"

#include "sdk_module.h"
#include "sdk_print.h"
#include "sound_effects.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>
#include "bench_smoke.h"

namespace {

void BM_KeyToChangedFrame(benchmark::State &state) {
  sdk_print_setSwitch(0);  // the per-key log lines would be measured too
  const std::vector<double> ms = pagekeys::keysToChangedFrame(state, TAVRIX_BENCH_EXTENSION_DIR, 640, 480);
  if (ms.empty()) return;
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
}
BENCHMARK(BM_KeyToChangedFrame)->Iterations(benchCount(20))->UseManualTime()->Unit(benchmark::kMillisecond);

// Key down to the page's answer on a page of 50 event groups and 200 elements with sound
// styles, with page sound effects off and on (the page then reads its descriptions for the key
// and the box's focus sound hook plays them through a stand-in module). Median and worst of
// 100 keys; the time is that of the view's key-down message, which returns with the answer.
constexpr int kSoundKeys = 100;

std::string soundPage() {
  std::string html = "<head><meta name='soundFileDefaultPath' content='/snd'><style>";
  for (int g = 0; g < 50; ++g)
    html += ".g" + std::to_string(g) + " { soundeffect-process: onkeydown; soundeffect-src: 'g" + std::to_string(g) +
            ".wav'; soundeffect-volumerate: 40 }\n";
  html += "</style></head><body>";
  for (int e = 0; e < 200; ++e)
    html += "<button id=b" + std::to_string(e) + " class=g" + std::to_string(e % 50) +
            " style=\"soundeffect: onfocus 'e" + std::to_string(e) + ".wav' 80 default 1\">" + std::to_string(e) +
            "</button>";
  // Fifty groups of 20 codes each; only the last one holds the key's code (0x901).
  html += "<script>for (var g = 0; g < 50; ++g) { var eg = new Eventgroup(); var r = [];"
          " for (var k = 0; k < 20; ++k) r.push(g == 49 && k == 19 ? 2305 : 3000 + g * 20 + k);"
          " eg.range = r; eg.className = 'g' + g; eg.soundeffectVolumerate = '40'; }"
          "document.getElementById('b120').focus();</script></body>";
  return html;
}

// A stand-in "soundeffect" module whose sounds open and play without a device.
void registerStandInModule() {
  static void *table[WEBKIT_SOUND_SLOTS] = {};
  table[WEBKIT_SOUND_SLOT_REGISTER] = reinterpret_cast<void *>(+[](uintptr_t, int, int, int) { return 0; });
  table[WEBKIT_SOUND_SLOT_CONFIG] =
      reinterpret_cast<void *>(+[](const void *, int, int, const char **, int *, int *, int *) { return 0; });
  table[WEBKIT_SOUND_SLOT_OPEN] = reinterpret_cast<void *>(+[](const char *) { return 1; });
  table[WEBKIT_SOUND_SLOT_PLAY] = reinterpret_cast<void *>(+[](int, int, int, int, int) { return 0; });
  sdk_modBridge_initialize();
  SdkModule record{};
  record.table = table;
  sdk_registerModule("soundeffect", &record);
  webkit_soundeffect_forget_module();
}

void keyAnswer(benchmark::State &state, bool sounds) {
  sdk_print_setSwitch(0);
  enginetest::EnginePage page;
  if (!page.start(TAVRIX_BENCH_EXTENSION_DIR) || !page.openHtml(soundPage())) {
    state.SkipWithError("no display or no engine");
    return;
  }
  registerStandInModule();
  const WebkitSoundEffectOps *ops = webkit_soundeffect_get_ops();
  ops->control(ops->userData, 3, sounds ? 1 : 0);
  static int played = 0;
  WebKeyHost host = pagekeys::hostOf(&page);
  host.soundsWanted = [](void *) { return webview::soundEffectsEnabled() ? 1 : 0; };
  host.soundHook = [](void *, int message, int code, const JsBridgeSounds *s) {
    if (s && s->answered) ++played;
    if (s) webview::soundFocusHook(message, code, *s);
  };
  WebKeyView *keys = WebKeyView_create(&host);
  enginetest::EnginePage::spinUntil([] { return false; }, 500);
  std::vector<double> ms;
  played = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    WebKeyView_keyDown(keys, 0x901, 0);
    const double spent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    WebKeyView_keyUp(keys, 0x901, 0);
    ms.push_back(spent);
    state.SetIterationTime(spent / 1000);
  }
  WebKeyView_destroy(keys);
  page.stop();
  ops->control(ops->userData, 3, 0);
  if (sounds && played == 0) state.SkipWithError("the page gave no sound descriptions");
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
}
void BM_KeyAnswerSoundEffectsOff(benchmark::State &state) { keyAnswer(state, false); }
void BM_KeyAnswerSoundEffectsOn(benchmark::State &state) { keyAnswer(state, true); }
BENCHMARK(BM_KeyAnswerSoundEffectsOff)->Iterations(benchCount(kSoundKeys))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyAnswerSoundEffectsOn)->Iterations(benchCount(kSoundKeys))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
