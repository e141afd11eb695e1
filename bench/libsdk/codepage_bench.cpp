// GBK <-> UTF-8 over 1 MB of mixed text (ASCII words, GB2312 hanzi and symbols), against
// the C library's iconv. Run: build/bench/libsdk/libsdk_bench
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sdk_codepage.h"
#include "sdk_ucnv.h"

namespace {

// Any failure ends the process: an unknown charset name, or input that iconv rejects or can't fit.
// Callers thus get a complete conversion or none at all.
std::string convertWithIconv(const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
  // Three output bytes per input byte covers both directions here: a two-byte hanzi becomes three
  // bytes of UTF-8, and ASCII stays at one.
  std::string out(in.size() * 3 + 16, '\0');
  char *ip = const_cast<char *>(in.data()), *op = out.data();
  size_t il = in.size(), ol = out.size();
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) std::abort();
  // iconv has counted ol down to the space left unused, so the difference is the length written.
  out.resize(out.size() - ol);
  iconv_close(cd);
  return out;
}

// About 1 MB of GBK: runs of ASCII words and of hanzi, with punctuation between them.
const std::string &gbkText() {
  // Built once, on the first call, and then shared by reference, so each benchmark converts the
  // same bytes. The fixed seed keeps them the same from run to run.
  static const std::string text = [] {
    std::mt19937 rng(2024);
    std::string s;
    // The size is tested only between passes, so the text can end up to 97 bytes past 1 MiB: a
    // pass adds at most 54 bytes of words, 42 of hanzi and 2 of comma.
    while (s.size() < (1u << 20)) {
      const int words = 1 + static_cast<int>(rng() % 6);
      for (int w = 0; w < words; ++w) {
        const int len = 2 + static_cast<int>(rng() % 7);
        for (int i = 0; i < len; ++i) s += static_cast<char>('a' + rng() % 26);
        s += ' ';
      }
      const int hanzi = 2 + static_cast<int>(rng() % 20);
      for (int i = 0; i < hanzi; ++i) {
        s += static_cast<char>(0xB0 + rng() % 39);  // GB2312 hanzi rows 0xB0-0xD6
        // The second byte runs from 0xA1 to 0xFE (0xA1 + 93).
        s += static_cast<char>(0xA1 + rng() % 94);
      }
      s += "\xA3\xAC";  // full-width comma
    }
    return s;
  }();
  return text;
}

const std::string &utf8Text() {
  static const std::string text = convertWithIconv("UTF-8", "GBK", gbkText());
  return text;
}

void runIconv(benchmark::State &state, const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> out(in.size() * 3 + 16);
  for (auto _ : state) {
    // Null buffers put the descriptor back in its initial state, so no iteration inherits anything
    // from the one before.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances these pointers and lowers both counts, so they must be set afresh for each
    // iteration.
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_GbkToUtf8_Sdk(benchmark::State &state) {
  const std::string &in = gbkText();
  std::vector<char> out(in.size() * 3 + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sdk_gb_to_utf8(out.data(), in.data(), static_cast<int>(in.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_GbkToUtf8_Iconv(benchmark::State &state) { runIconv(state, "UTF-8", "GBK", gbkText()); }

void BM_Utf8ToGbk_Sdk(benchmark::State &state) {
  // Fetched before the loop, so the iconv conversion that builds the text on first use is not
  // timed.
  const std::string &in = utf8Text();
  std::vector<char> out(in.size() + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sdk_utf8_to_gb(out.data(), in.data(), static_cast<int>(in.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_Utf8ToGbk_Iconv(benchmark::State &state) { runIconv(state, "GBK", "UTF-8", utf8Text()); }

// The converter objects' path (UTF-8 to UTF-16 to GBK), as text codecs use it.
void BM_Utf8ToGbk_Converters(benchmark::State &state) {
  const std::string &in = utf8Text();
  SdkCharsetConverter *utf8 = sdk_ucnv_open("UTF-8");
  SdkCharsetConverter *gbk = sdk_ucnv_open("gbk");
  // UTF-16 never needs more units than UTF-8 has bytes: three bytes of a hanzi give one unit.
  std::vector<uint16_t> units(in.size() + 1);
  std::vector<char> out(in.size() + 16);
  for (auto _ : state) {
    // unitCount enters toUnicode as the capacity and goes on to fromUnicode as the input length,
    // so the counts are reloaded in every iteration.
    int unitCount = static_cast<int>(units.size()), inLen = static_cast<int>(in.size());
    utf8->ops->toUnicode(utf8, units.data(), &unitCount, in.data(), &inLen);
    int outLen = static_cast<int>(out.size());
    gbk->ops->fromUnicode(gbk, out.data(), &outLen, units.data(), &unitCount, 1);
    benchmark::DoNotOptimize(out.data());
  }
  utf8->ops->close(utf8);
  gbk->ops->close(gbk);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

}  // namespace

BENCHMARK(BM_GbkToUtf8_Sdk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbkToUtf8_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_Sdk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_Converters)->Unit(benchmark::kMillisecond);

// Supplies main for libsdk_bench, including the benchmarks that ffs_bench.cpp registers without a
// main of its own.
BENCHMARK_MAIN();
