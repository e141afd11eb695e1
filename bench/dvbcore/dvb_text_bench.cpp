// dvb_convertDvbString over about 20 MB of EPG-like DVB text (a week of schedules for 200
// services: event names and descriptions, mostly GB2312 with the 0x13 selector, some UTF-8,
// ISO 8859-9, UCS-2 and plain ASCII), beside the C library's iconv over the same texts
// (one descriptor per character table, opened once). The heap counter reports the bytes
// the C heap grew by across the conversion runs (the goal is 0).
// Run: build/bench/dvbcore/dvbcore_bench
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <malloc.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dvb_text.h"
#include "bench_smoke.h"

namespace {

struct Text {
  std::string dvb;   // selector and bytes
  int table;         // index into kIconvTables
  size_t skip;       // selector bytes iconv does not see
};

constexpr const char *kIconvTables[] = {"GBK", "UTF-8", "ISO-8859-9", "UCS-2BE", "GBK"};

std::string hanzi(std::mt19937 &rng, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (rng() % 5 == 0) s += ' ';
    s += static_cast<char>(0xB0 + rng() % 39);  // hanzi rows 0xB0-0xD6
    s += static_cast<char>(0xA1 + rng() % 94);
  }
  return s;
}

std::string words(std::mt19937 &rng, int count) {
  std::string s;
  for (int w = 0; w < count; ++w) {
    const int len = 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < len; ++i) s += static_cast<char>('a' + rng() % 26);
    s += ' ';
  }
  return s;
}

const std::vector<Text> &epgTexts() {
  static const std::vector<Text> texts = [] {
    std::mt19937 rng(7);
    std::vector<Text> out;
    size_t total = 0;
    // 200 services x 7 days x ~36 events, each a name and a description.
    while (total < 20u * 1000 * 1000) {
      const unsigned kind = rng() % 20;
      const bool name = rng() % 2 == 0;
      Text t;
      if (kind < 13) {  // GB2312 with its selector
        t = {"\x13" + hanzi(rng, name ? 6 + rng() % 8 : 40 + rng() % 80), 0, 1};
      } else if (kind < 15) {  // UTF-8 (the GB2312 text converted once by iconv)
        const std::string gbk = hanzi(rng, name ? 8 : 60);
        iconv_t cd = iconv_open("UTF-8", "GBK");
        std::string utf8(gbk.size() * 2, '\0');
        char *ip = const_cast<char *>(gbk.data()), *op = utf8.data();
        size_t il = gbk.size(), ol = utf8.size();
        iconv(cd, &ip, &il, &op, &ol);
        iconv_close(cd);
        utf8.resize(utf8.size() - ol);
        t = {"\x15" + utf8, 1, 1};
      } else if (kind < 17) {  // Turkish in ISO 8859-9
        std::string s = words(rng, name ? 4 : 30);
        for (char &c : s)
          if (rng() % 7 == 0) c = static_cast<char>(0xE7 + rng() % 8);
        t = {"\x05" + s, 2, 1};
      } else if (kind < 18) {  // UCS-2: ASCII and hanzi
        std::string s;
        const int n = name ? 8 : 60;
        for (int i = 0; i < n; ++i) {
          const unsigned cp = rng() % 3 == 0 ? 0x20 + rng() % 90 : 0x4E00 + rng() % 0x5000;
          s += static_cast<char>(cp >> 8);
          s += static_cast<char>(cp & 0xFF);
        }
        t = {"\x11" + s, 3, 1};
      } else {  // plain ASCII, no selector
        t = {words(rng, name ? 4 : 30), 4, 0};
      }
      total += t.dvb.size();
      out.push_back(std::move(t));
    }
    return out;
  }();
  return texts;
}

size_t totalBytes() {
  size_t n = 0;
  for (const auto &t : epgTexts()) n += t.dvb.size();
  return n;
}

void BM_DvbConvert(benchmark::State &state) {
  const auto &texts = epgTexts();
  char dst[4096];
  size_t out = 0;
  const size_t heapBefore = mallinfo2().uordblks;
  for (auto _ : state) {
    for (const auto &t : texts)
      out += static_cast<size_t>(dvb_convertDvbString(dst, reinterpret_cast<const unsigned char *>(t.dvb.data()),
                                                      static_cast<int>(t.dvb.size()), sizeof dst));
    benchmark::DoNotOptimize(out);
  }
  const size_t heapAfter = mallinfo2().uordblks;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes()));
  state.counters["heap_growth_bytes"] = static_cast<double>(heapAfter > heapBefore ? heapAfter - heapBefore : 0);
  state.counters["texts"] = static_cast<double>(texts.size());
}
BENCHMARK(BM_DvbConvert)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(2.0));

void BM_Iconv(benchmark::State &state) {
  const auto &texts = epgTexts();
  iconv_t cds[5];
  for (int i = 0; i < 5; ++i) {
    cds[i] = iconv_open("UTF-8", kIconvTables[i]);
    if (cds[i] == reinterpret_cast<iconv_t>(-1)) std::abort();
  }
  char dst[4096];
  size_t out = 0;
  for (auto _ : state) {
    for (const auto &t : texts) {
      iconv_t cd = cds[t.table];
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char *ip = const_cast<char *>(t.dvb.data() + t.skip), *op = dst;
      size_t il = t.dvb.size() - t.skip, ol = sizeof dst - 1;
      iconv(cd, &ip, &il, &op, &ol);
      out += sizeof dst - 1 - ol;
    }
    benchmark::DoNotOptimize(out);
  }
  for (auto cd : cds) iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes()));
}
BENCHMARK(BM_Iconv)->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(2.0));

}  // namespace

BENCHMARK_MAIN();
