// The page lookup engine over the built-in dictionary: the parse into the indexes (done once
// per engine at start-up), and 10,000 random spellings of 1 to 12 letters looked up through the
// indexes beside the same spellings answered by a plain scan of the text written here (the
// first two syllables: the hanzi of every syllable line they begin, then the phrase lines of
// those hanzi whose continuations start with a hanzi of the second). Targets: parse under
// 20 ms, a lookup under 0.2 ms median. And the keyboard engine's time from a key to its rows:
// under 2 ms at the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chn_engine.h"
#include "hz_data_manager.h"

namespace {

std::string_view builtIn() {
  const uint8_t *text = nullptr;
  size_t length = 0;
  ImeDictionary_get("PY2.tit", &text, &length);
  return {reinterpret_cast<const char *>(text), length};
}

std::vector<std::string> spellings(int count) {
  std::mt19937 random(20261231);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(random() % 12);
    for (int j = 0; j < n; ++j) s += static_cast<char>('a' + random() % 26);
    out.push_back(s);
  }
  return out;
}

template <typename F>
void forEachLine(std::string_view text, F &&f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
    start = lf + 1;
  }
}

// The hanzi of the syllable lines beginning with s, and whether any line begins with it.
bool scanSyllable(std::string_view text, std::string_view s, std::set<std::string_view> &hanzi) {
  bool inBlock = false, any = false;
  forEachLine(text, [&](std::string_view line) {
    if (line == "STARTDICTIONARY") inBlock = true;
    else if (line == "ENDDICTIONARY") return false;
    else if (inBlock && line.substr(0, s.size()) == s) {
      any = true;
      const std::string_view hz = line.substr(line.find(' ') + 1);
      for (size_t i = 0; i + 1 < hz.size(); i += 2) hanzi.insert(hz.substr(i, 2));
    }
    return true;
  });
  return any;
}

int linearLookup(std::string_view text, std::string_view letters) {
  std::set<std::string_view> first, second;
  size_t n = std::min<size_t>(letters.size(), 6);
  while (n > 1 && !scanSyllable(text, letters.substr(0, n), first)) --n;
  if (n == 1 && !scanSyllable(text, letters.substr(0, 1), first)) return 0;
  if (n == letters.size()) return static_cast<int>(first.size());
  const std::string_view rest = letters.substr(n);
  size_t m = std::min<size_t>(rest.size(), 6);
  while (m > 1 && !scanSyllable(text, rest.substr(0, m), second)) --m;
  if (m == 1 && !scanSyllable(text, rest.substr(0, 1), second)) return 0;
  int found = 0;
  bool inBlock = false;
  forEachLine(text, [&](std::string_view line) {
    if (line == "STARTPHRASE") inBlock = true;
    else if (line == "ENDPHRASE") return false;
    else if (inBlock && line.size() > 3 && first.count(line.substr(0, 2))) {
      const std::string_view body = line.substr(line.find(' ') + 1);
      size_t start = 0;
      while (start + 1 < body.size()) {
        if (second.count(body.substr(start, 2))) ++found;
        const size_t comma = body.find(',', start);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
    return true;
  });
  return found;
}

double medianMicros(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ParseBuiltInText(benchmark::State &state) {
  const std::string_view text = builtIn();
  for (auto _ : state) {
    HzDataManager *m = HzDataManager_create(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    benchmark::DoNotOptimize(m->phrases.index.syllableCount);
    HzDataManager_delete(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBuiltInText)->Unit(benchmark::kMillisecond);

// Each spelling through the indexes and through the scan; counters give both medians and the
// scan's time over the index's.
void BM_LookupBesideLinearScan(benchmark::State &state) {
  const std::string_view text = builtIn();
  HzDataManager *m = HzDataManager_create(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  const std::vector<std::string> spelt = spellings(10000);
  std::vector<char *> out(kImeListMax);
  std::vector<double> indexed, scanned;
  for (auto _ : state) {
    indexed.clear();
    scanned.clear();
    for (const auto &s : spelt) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(ImeLookup_pinyin(m, s.c_str(), nullptr, out.data()));
      const auto t1 = std::chrono::steady_clock::now();
      indexed.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    state.PauseTiming();
    for (size_t i = 0; i < spelt.size(); i += 10) {  // the scan is slow: every tenth spelling
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(linearLookup(text, spelt[i]));
      const auto t1 = std::chrono::steady_clock::now();
      scanned.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    state.ResumeTiming();
  }
  const double a = medianMicros(indexed), b = medianMicros(scanned);
  state.counters["index_median_us"] = a;
  state.counters["scan_median_us"] = b;
  state.counters["scan_over_index"] = a > 0 ? b / a : 0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * spelt.size()));
  HzDataManager_delete(m);
}
BENCHMARK(BM_LookupBesideLinearScan)->Unit(benchmark::kMillisecond)->Iterations(1);

// The keyboard engine: 10,000 keys of random syllables typed letter by letter, separators,
// candidate moves and commits, each timed from the key to both rows handed over (the candidate
// row fitted by a budget of 60 bytes); counters give the median and the 99th percentile.
int fitByBudget(void *, const char (*strings)[CHN_ROW_STRING], int count, int, int) {
  int n = 0, used = 0;
  for (int i = 0; i < count; ++i) {
    used += static_cast<int>(strnlen(strings[i], CHN_ROW_STRING)) + 6;
    if (used > 60 && n > 0) break;
    ++n;
  }
  return n;
}

void BM_EngineKeyToRows(benchmark::State &state) {
  static const char *const kSyllables[] = {"zhong", "guo", "ren", "min", "yi", "shi", "da", "xue", "ai", "qing",
                                           "zhang", "jia", "xiao", "peng", "you", "dian", "nao", "hua", "wen", "bei"};
  std::mt19937 random(20270101);
  std::vector<int> keys;
  while (keys.size() < 10000) {
    const int syllables = 1 + static_cast<int>(random() % 3);
    for (int s = 0; s < syllables; ++s) {
      if (s > 0) keys.push_back(IME_KEY_DIGIT0);
      for (const char *c = kSyllables[random() % 20]; *c; ++c) keys.push_back(IME_KEY_LETTER_A + (*c - 'a'));
    }
    if (random() % 3 == 0) keys.push_back(IME_KEY_NEXT_PAGE);
    keys.push_back(IME_KEY_COMMIT);
    keys.push_back(random() % 2 ? IME_KEY_COMMIT : IME_KEY_DELETE);
    keys.push_back(IME_KEY_DELETE);
  }
  keys.resize(10000);
  std::vector<double> micros;
  for (auto _ : state) {
    ChnEngine *e = ChnEngine_new(nullptr);
    ChnEngine_setCallbacks(e, nullptr, fitByBudget, fitByBudget);
    micros.clear();
    uint16_t codes[CHN_COMMIT_MAX];
    for (int k : keys) {
      const auto t0 = std::chrono::steady_clock::now();
      const int r = ChnEngine_key(e, k, codes);
      if (r > 0 && r != CHN_KEY_UNUSED_END) ChnEngine_refresh(e);
      const auto t1 = std::chrono::steady_clock::now();
      micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    ChnEngine_delete(e);
  }
  std::sort(micros.begin(), micros.end());
  state.counters["key_median_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
  state.counters["key_p99_us"] = micros.empty() ? 0 : micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_EngineKeyToRows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
