// Channel-name sort keys for 10,000 GBK names (Chinese characters and numerals, Latin letters
// and digits) and a strcmp sort of the keys, beside the floor of converting the same names to
// UTF-8 with glibc's iconv. The counter gives keys (or conversions) per second.
// Run: build/bench/dvbapp/dvbapp_bench
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "module_dvb_pinyin.h"

namespace {

constexpr int kNames = 10000;
constexpr int kKeySize = 128;

// The list is built once, on the first call, and then shared by the benchmarks below. The fixed
// seed gives them the same names in each run, so their rates can be compared. Call it before the
// timed loop, or the first pass would pay for building it.
const std::vector<std::string> &names() {
  static const std::vector<std::string> all = [] {
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const uint16_t numerals[] = {0xD2BB, 0xB6FE, 0xC8FD, 0xCBC4, 0xCEE5, 0xC1F9, 0xC6DF, 0xB0CB, 0xBEC5, 0xCAAE};
    std::vector<std::string> out;
    for (int i = 0; i < kNames; ++i) {
      std::string name;
      // The target is 4 to 31 bytes. The loop stops one byte short of it or on it, so a two-byte
      // character cannot overshoot: with target 4, a name of 2 bytes may grow to 3 or 4 and then
      // stops.
      const int target = 4 + pick(28);
      while (static_cast<int>(name.size()) + 1 < target) {
        uint16_t code = 0;
        switch (pick(5)) {
          // The continue belongs to the while loop and skips the two appends after the switch,
          // which are for two-byte codes only.
          case 0: name += static_cast<char>('0' + pick(10)); continue;
          case 1: name += static_cast<char>('A' + pick(26)); continue;
          case 2: code = numerals[pick(10)]; break;
          case 3: code = static_cast<uint16_t>((0xD8 + pick(32)) << 8 | (0xA1 + pick(94))); break;
          // Lead bytes run from 0xB0 to 0xD6 here and from 0xD8 to 0xF7 in case 3, with trail
          // bytes 0xA1 to 0xFE. Lead 0xD7, whose GB 2312 row has unassigned places at its end, is
          // not drawn.
          default: code = static_cast<uint16_t>((0xB0 + pick(39)) << 8 | (0xA1 + pick(94))); break;
        }
        name += static_cast<char>(code >> 8);
        name += static_cast<char>(code & 0xFF);
      }
      out.push_back(name);
    }
    return out;
  }();
  return all;
}

void BM_SortKeys(benchmark::State &state) {
  const auto &all = names();
  std::vector<std::string> keys(all.size());
  char key[kKeySize];
  for (auto _ : state) {
    for (size_t i = 0; i < all.size(); ++i) {
      ModuleDvb_channelNameSortKey(all[i].c_str(), key, kKeySize);
      keys[i] = key;
    }
    benchmark::DoNotOptimize(keys.data());
  }
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SortKeys)->Unit(benchmark::kMillisecond);

void BM_SortKeysAndSort(benchmark::State &state) {
  const auto &all = names();
  std::vector<std::string> keys(all.size());
  std::vector<const char *> order(all.size());
  char key[kKeySize];
  for (auto _ : state) {
    for (size_t i = 0; i < all.size(); ++i) {
      ModuleDvb_channelNameSortKey(all[i].c_str(), key, kKeySize);
      keys[i] = key;
      // The pointer is taken after the assignment, which may move the string's buffer. Refilling
      // the order here also makes each pass sort from the list's order and not from the last
      // pass's result.
      order[i] = keys[i].c_str();
    }
    std::stable_sort(order.begin(), order.end(), [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SortKeysAndSort)->Unit(benchmark::kMillisecond);

// The floor: the same names to UTF-8 through iconv, one conversion each.
void BM_IconvToUtf8(benchmark::State &state) {
  const auto &all = names();
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("no GBK converter");
    return;
  }
  std::vector<std::string> out(all.size());
  char buffer[kKeySize];
  for (auto _ : state) {
    for (size_t i = 0; i < all.size(); ++i) {
      char *in = const_cast<char *>(all[i].data());
      size_t inLeft = all[i].size(), outLeft = sizeof buffer - 1;
      char *o = buffer;
      // A call without input puts the converter back in its initial state, so nothing carries over
      // from the previous name.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // The call moves o past the last byte written, which is where the terminator goes. The
      // longest name, 15 two-byte characters and one ASCII byte, needs 15 * 3 + 1 = 46 bytes.
      iconv(cd, &in, &inLeft, &o, &outLeft);
      *o = '\0';
      out[i] = buffer;
    }
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IconvToUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
