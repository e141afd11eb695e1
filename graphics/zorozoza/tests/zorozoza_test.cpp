// The zorozoza reader and rasteriser over fonts written by tools/stcf/stcf_gen.py, with
// golden coverage from the reference renderer tools/stcf/stcf_raster.py.
#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "datastream.h"
#include "zorozoza_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using sdktest::Capture;
using namespace zorozoza;

std::string run(const std::string &command, int *status = nullptr) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return out;
}

std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One golden glyph: result, advance and coverage.
struct Golden {
  int result = -1;
  int advance = 0;
  std::vector<uint8_t> coverage;
};

struct Rendered {
  int result = -1;
  int advance = 0;
  std::vector<uint8_t> coverage;
};

class ZorozozaTest : public sdktest::SdkTest {
 protected:
  void TearDown() override {
    for (auto *e : engines_) GlyZorozozaEngine_destroy(e);
    engines_.clear();
    buffers_.clear();
    SdkTest::TearDown();
  }

  // Writes a font with the generator's options; returns its path.
  fs::path makeFont(const std::string &name, const std::string &options = {}) {
    const fs::path path = dir_ / name;
    int status = -1;
    run(std::string(ZOROZOZA_PYTHON) + " " + ZOROZOZA_GEN + " " + path.string() + " " + options, &status);
    EXPECT_EQ(status, 0) << options;
    return path;
  }

  GlyZorozozaEngine *newEngine() {
    GlyZorozozaEngine *e = GlyZorozozaEngine_create();
    if (e) engines_.push_back(e);
    return e;
  }

  // An engine with the font at `path` opened over a stream of its bytes; null when the open
  // fails.
  GlyZorozozaEngine *open(const fs::path &path) { return openBytes(readAll(path)); }

  // The stream runs over a copy of the bytes that the fixture keeps until the engines are gone.
  DataStream *streamOf(const std::string &bytes) {
    buffers_.push_back(bytes);
    std::string &b = buffers_.back();
    return DataStream_newBuffer(b.data(), static_cast<long>(b.size()), static_cast<long>(b.size()));
  }
  GlyZorozozaEngine *openBytes(const std::string &bytes) {
    GlyZorozozaEngine *e = newEngine();
    if (!e) return nullptr;
    DataStream *stream = streamOf(bytes);
    if (!stream || GlyZorozozaEngine_openStream(e, stream) != 0) return nullptr;
    return e;
  }

  static Rendered render(GlyZorozozaEngine *e, uint16_t ch, int w, int h, int mode = 256, int half = 1,
                         int roomDot = 0) {
    Rendered r;
    r.coverage.assign(static_cast<size_t>(w) * h, 0);
    ZorozozaRenderRequest q;
    ZorozozaRenderRequest_init(&q, w, h, ch, r.coverage.data());
    q.antiLevel = mode;
    q.halfFont = half;
    q.roomDot = roomDot;
    r.result = GlyZorozozaEngine_render(e, &q);
    r.advance = q.width;
    return r;
  }

  // Golden glyphs of the reference renderer, keyed by code point.
  static std::map<int, Golden> goldens(const fs::path &font, int w, int h, int mode, int half, int roomDot, int adjust,
                                       const std::vector<uint16_t> &codes) {
    std::string command = std::string(ZOROZOZA_PYTHON) + " " + ZOROZOZA_RASTER + " " + font.string() + " " +
                          std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(mode) + " " +
                          std::to_string(half) + " " + std::to_string(roomDot) + " " + std::to_string(adjust);
    char hex[8];
    for (uint16_t c : codes) {
      std::snprintf(hex, sizeof hex, "%04x", c);
      command += std::string(" ") + hex;
    }
    std::map<int, Golden> out;
    std::istringstream lines(run(command));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string code, cov;
      Golden g;
      words >> code >> g.result >> g.advance >> cov;
      for (size_t i = 0; i + 1 < cov.size(); i += 2)
        g.coverage.push_back(static_cast<uint8_t>(std::stoi(cov.substr(i, 2), nullptr, 16)));
      out[std::stoi(code, nullptr, 16)] = g;
    }
    return out;
  }

  static bool logged(const std::string &text) { return Capture::all().find(text) != std::string::npos; }
  static int countLogged(const std::string &text) {
    int n = 0;
    for (const auto &line : Capture::lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  std::vector<GlyZorozozaEngine *> engines_;
  std::deque<std::string> buffers_;
};

// Code points of the generated fonts.
constexpr uint16_t kIdeograph = 0x4E00;  // + i
constexpr uint16_t kSymbol = 0x2460;     // + k

std::vector<uint16_t> sampleCodes() {
  std::vector<uint16_t> codes = {0x20, 'A', 'g', '~', 0x201C};
  for (int i = 0; i < 8; ++i) codes.push_back(static_cast<uint16_t>(kIdeograph + i));
  for (int i = 10; i < 12; ++i) codes.push_back(static_cast<uint16_t>(kIdeograph + i));
  for (int k : {0, 7, 19}) codes.push_back(static_cast<uint16_t>(kSymbol + k));
  return codes;
}

// ---- The reader ----

TEST_F(ZorozozaTest, OpeningChecksTheHeader) {
  struct Case {
    const char *name;
    const char *options;
    bool opens;
    const char *log;
  } cases[] = {
      {"plain", "", true, nullptr},
      {"four sub-fonts", "--half 4", true, nullptr},
      {"exactly 224 half-width entries", "--half-entries 224", true, nullptr},
      {"223 half-width entries", "--half-entries 223", false, "[FONT][ZOROZOZA] halffhnum error! value = 0\n"},
      {"bad magic", "--bad-magic", false,
       "[FONT][ZOROZOZA] magic error! value = 'STCX'(should be 'STCF')\n"},
      {"header cut short", "--truncate 1000", false, "[FONT][ZOROZOZA] header error!"},
      {"three bytes", "--truncate 3", false, "[FONT][ZOROZOZA] header error!"},
      {"second width table cut short", "--half 2 --truncate 1500", false, "[FONT][ZOROZOZA] charw[1] realloc error\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Capture::clear();
    const fs::path font = makeFont("case.stc", c.options);
    GlyZorozozaEngine *e = open(font);
    EXPECT_EQ(e != nullptr, c.opens);
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << Capture::all();
      EXPECT_TRUE(logged(": breakpoint!\n"));
    }
  }
  // The number of sub-fonts follows from the outline table.
  GlyZorozozaEngine *e = open(makeFont("four.stc", "--half 4"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->fontState->halfFontCount, 4);
}

TEST_F(ZorozozaTest, ObjectWithoutFontDrawsNothingAtFullWidth) {
  GlyZorozozaEngine *e = newEngine();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(GlyZorozozaEngine_isOpen(e), 0);
  Rendered r = render(e, kIdeograph, 20, 20);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.advance, 20);
  EXPECT_EQ(r.coverage, std::vector<uint8_t>(400, 0));
  // A failed open leaves the object the same way.
  EXPECT_EQ(GlyZorozozaEngine_openStream(e, streamOf(readAll(makeFont("bad.stc", "--bad-magic")))), -1);
  EXPECT_EQ(GlyZorozozaEngine_isOpen(e), 0);
}

TEST_F(ZorozozaTest, GlyphIdsByCodeLayout) {
  StcfFontInfo info;
  struct Case {
    int layout, id, kind, index;
  } cases[] = {
      {0, 3, GLYPH_HALF, 0},          {0, 226, GLYPH_HALF, 223},      {0, 227, GLYPH_NONE, 0},
      {0, 7073, GLYPH_SYMBOL, 0},     {0, 7730, GLYPH_SYMBOL, 657},   {0, 7731, GLYPH_NONE, 0},
      {0, 7827, GLYPH_SYMBOL, 658},   {0, 8017, GLYPH_SYMBOL, 752},   {0, 8687 + 95, GLYPH_NONE, 0},
      {0, 8687 + 96, GLYPH_HANZI, 0}, {0, 8687 + 190 + 96, GLYPH_HANZI, 94},
      {0, 22367, GLYPH_NONE, 0},      {0, 0xFFFF, GLYPH_NONE, 0},
      {1, 993, GLYPH_HANZI, 0},       {2, 7072, GLYPH_HANZI, 6079},   {1, 7073, GLYPH_SYMBOL, 0},
      {1, 8111, GLYPH_HANZI, 6080},   {1, 22463, GLYPH_NONE, 0},      {1, 22557, GLYPH_HANZI, 20526},
      {3, 1000, GLYPH_SYMBOL, 0},     {4, 2999, GLYPH_SYMBOL, 1999},  {6, 3000, GLYPH_HANZI, 0},
      {3, 500, GLYPH_NONE, 0},        {3, 0xFFFF, GLYPH_NONE, 0},     {5, 3, GLYPH_NONE, 0},
      {7, 3, GLYPH_NONE, 0},
  };
  for (const auto &c : cases) {
    info.codeLayout = c.layout;
    int index = -1;
    EXPECT_EQ(stcf_kindOf(&info, c.id, &index), c.kind) << "layout " << c.layout << " id " << c.id;
    if (c.kind != GLYPH_NONE) {
      EXPECT_EQ(index, c.index) << "layout " << c.layout << " id " << c.id;
    }
  }
}

TEST_F(ZorozozaTest, ComponentCountFromTheMask) {
  const std::pair<int, int> cases[] = {{0x40, 1}, {0xE0, 2}, {0x01, 0}, {0x80, 0}, {0x00, 0},
                                       {0x02, 6}, {0xFE, 6}, {0x41, 0}, {0x10, 3}};
  for (const auto &[mask, count] : cases) EXPECT_EQ(stcf_componentCount(static_cast<uint8_t>(mask)), count) << mask;
}

TEST_F(ZorozozaTest, FixedQuotesAndControlCharacters) {
  const fs::path font = makeFont("f.stc");
  GlyZorozozaEngine *e = open(font);
  ASSERT_NE(e, nullptr);
  // The table maps U+201C to ideograph 0; the reader's fixed id 7088 is symbol 15.
  const Rendered quote = render(e, 0x201C, 24, 24);
  ASSERT_EQ(quote.result, 0);
  EXPECT_EQ(quote.coverage, render(e, kSymbol + 15, 24, 24).coverage);
  EXPECT_NE(quote.coverage, render(e, kIdeograph, 24, 24).coverage);
  // Below U+0020 a character reads as the space (half the box wide in these fonts).
  const Rendered tab = render(e, 0x09, 24, 24), space = render(e, 0x20, 24, 24);
  EXPECT_EQ(tab.result, 0);
  EXPECT_EQ(tab.advance, 12);
  EXPECT_EQ(tab.coverage, space.coverage);
  // Without a Unicode table only the fixed ids have glyphs.
  GlyZorozozaEngine *bare = open(makeFont("bare.stc", "--no-unicode"));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(render(bare, 'A', 24, 24).result, -1);
  EXPECT_EQ(render(bare, 0x201C, 24, 24).coverage, quote.coverage);
}

// ---- Rendering against the reference renderer ----

TEST_F(ZorozozaTest, EveryModeEqualsTheReference) {
  const fs::path font = makeFont("f.stc", "--half 2");
  GlyZorozozaEngine *e = open(font);
  ASSERT_NE(e, nullptr);
  const std::vector<uint16_t> codes = sampleCodes();
  struct Case {
    int w, h, mode, half, roomDot;
  } cases[] = {
      {16, 16, 2, 1, 0},  {24, 24, 4, 1, 0},  {30, 20, 6, 2, 0},  {24, 24, 8, 1, 2},
      {40, 40, 12, 1, 0}, {24, 24, 16, 1, 0}, {17, 17, 16, 4, 2}, {24, 24, 64, 1, 0},
      {11, 11, 256, 1, 0}, {24, 24, 256, 2, 2}, {37, 30, 256, 1, 0}, {13, 29, 2, 1, 0},
  };
  for (const auto &c : cases) {
    const auto golden = goldens(font, c.w, c.h, c.mode, c.half, c.roomDot, 0, codes);
    ASSERT_EQ(golden.size(), codes.size());
    for (uint16_t ch : codes) {
      SCOPED_TRACE(::testing::Message() << "U+" << std::hex << ch << std::dec << " " << c.w << "x" << c.h << " mode "
                                        << c.mode << " half " << c.half << " room " << c.roomDot);
      const Rendered r = render(e, ch, c.w, c.h, c.mode, c.half, c.roomDot);
      const Golden &g = golden.at(ch);
      ASSERT_EQ(r.result, g.result);
      if (g.result != 0) continue;
      EXPECT_EQ(r.advance, g.advance);
      EXPECT_EQ(r.coverage, g.coverage);
    }
  }
}

TEST_F(ZorozozaTest, OtherLayoutsAndEntryNumberedComponents) {
  const std::vector<uint16_t> codes = sampleCodes();
  for (const char *options : {"--layout 1", "--layout 2", "--layout 3 --half 3", "--layout 6", "--wide"}) {
    SCOPED_TRACE(options);
    const fs::path font = makeFont("l.stc", options);
    GlyZorozozaEngine *e = open(font);
    ASSERT_NE(e, nullptr);
    const auto golden = goldens(font, 24, 24, 256, 1, 0, 0, codes);
    for (uint16_t ch : codes) {
      const Rendered r = render(e, ch, 24, 24);
      ASSERT_EQ(r.result, golden.at(ch).result) << std::hex << ch;
      if (r.result == 0) {
        EXPECT_EQ(r.coverage, golden.at(ch).coverage) << std::hex << ch;
      }
    }
    // A layout changes only the numbering: ideograph 3 looks the same in every one.
    EXPECT_GT(std::count_if(golden.at(kIdeograph + 3).coverage.begin(), golden.at(kIdeograph + 3).coverage.end(),
                            [](uint8_t v) { return v != 0; }),
              50);
  }
}

TEST_F(ZorozozaTest, BoxSizesAndModes) {
  GlyZorozozaEngine *e = open(makeFont("f.stc"));
  ASSERT_NE(e, nullptr);
  for (auto [w, h] : {std::pair{301, 24}, {24, 301}, {0, 24}, {24, 0}, {-5, 10}}) {
    Capture::clear();
    std::vector<uint8_t> out(400 * 400, 0xAA);
    ZorozozaRenderRequest q;
    ZorozozaRenderRequest_init(&q, w, h, kIdeograph, out.data());
    EXPECT_EQ(GlyZorozozaEngine_render(e, &q), -1);
    EXPECT_TRUE(logged("[FONT][ZOROZOZA] size error: " + std::to_string(w) + ", " + std::to_string(h) + "\n"));
    EXPECT_EQ(out, std::vector<uint8_t>(400 * 400, 0xAA));
  }
  for (int mode : {0, 3, 32, 128, 257}) {
    Capture::clear();
    EXPECT_EQ(render(e, kIdeograph, 24, 24, mode).result, -1);
    EXPECT_TRUE(logged("[FONT][ZOROZOZA] St_SetAllValue error\n"));
  }
  // The largest box: a sample bitmap of 2,400 x 2,400 bits, allocated for the glyph.
  const Rendered big = render(e, kIdeograph, 300, 300);
  ASSERT_EQ(big.result, 0);
  EXPECT_EQ(big.advance, 300);
  // The box glyph spans design x 10..110 and y 0..90: its middle is fully covered.
  EXPECT_EQ(big.coverage[150 * 300 + 150], 255);
  EXPECT_EQ(big.coverage[5 * 300 + 5], 0);
  // A box whose bitmap fits in the work area renders the same glyph again afterwards.
  EXPECT_EQ(render(e, kIdeograph, 17, 17).coverage, render(e, kIdeograph, 17, 17).coverage);
}

TEST_F(ZorozozaTest, ThinStrokesAndPointsOnSampleLines) {
  GlyZorozozaEngine *e = open(makeFont("f.stc"));
  ASSERT_NE(e, nullptr);
  // Ideograph 7 is a sliver one design unit wide: narrower than a sample at 16 px in mode 64
  // (128 samples across 128 units, then the half-sample shift). Every sample line inside it
  // still sets exactly one sample: each inner pixel row counts 8.
  const Rendered thin = render(e, kIdeograph + 7, 16, 16, 64);
  ASSERT_EQ(thin.result, 0);
  int rowsWithInk = 0;
  for (int y = 0; y < 16; ++y) {
    int sum = 0;
    for (int x = 0; x < 16; ++x) sum += thin.coverage[y * 16 + x];
    if (sum) ++rowsWithInk;
    if (y > 2 && y < 12) {
      EXPECT_EQ(sum, 8) << "row " << y;
    }
  }
  EXPECT_GE(rowsWithInk, 10);
  // Ideograph 0 is a box from design y 0 to 90. At 64 px in mode 2 both lie exactly on sample
  // lines (12 and 57); moved up by 1/64, the top one is crossed, the bottom one not: lines
  // 13..57 are filled, 45 rows.
  const Rendered box = render(e, kIdeograph, 64, 64, 2);
  ASSERT_EQ(box.result, 0);
  int filled = 0;
  for (int y = 0; y < 64; ++y)
    if (box.coverage[y * 64 + 32] == 16) ++filled;
  EXPECT_EQ(filled, 45);
  EXPECT_EQ(box.coverage[(63 - 57) * 64 + 32], 16);
  EXPECT_EQ(box.coverage[(63 - 12) * 64 + 32], 0);
}

TEST_F(ZorozozaTest, CoverageValues) {
  loadConfig("sino-anti-level-adjust = 10\n");
  const fs::path font = makeFont("f.stc");
  GlyZorozozaEngine *adjusted = open(font);
  ASSERT_NE(adjusted, nullptr);
  EXPECT_EQ(adjusted->workArea->coverageAdjust, 10);
  // Mode 64 gives the raw count of set samples; mode 256 maps it through the adjust.
  std::map<int, int> seen;  // count -> mode 256 byte
  for (int size = 9; size <= 40; ++size)
    for (int i : {1, 2, 3, 4, 5}) {
      const Rendered raw = render(adjusted, static_cast<uint16_t>(kIdeograph + i), size, size, 64);
      const Rendered mapped = render(adjusted, static_cast<uint16_t>(kIdeograph + i), size, size, 256);
      ASSERT_EQ(raw.result, 0);
      for (size_t p = 0; p < raw.coverage.size(); ++p) {
        const int c = raw.coverage[p];
        const int expected = c == 0 ? 0 : std::min(c + 10, 64) * 4 - 1;
        ASSERT_EQ(mapped.coverage[p], expected) << "count " << c;
        seen[c] = mapped.coverage[p];
      }
    }
  ASSERT_TRUE(seen.count(60) && seen.count(1) && seen.count(0));
  EXPECT_EQ(seen[60], 255);
  EXPECT_EQ(seen[1], 43);
  EXPECT_EQ(seen[0], 0);
  // Mode 16: 0, or count x 16 - 1.
  std::map<int, int> values;
  for (int size = 9; size <= 40; ++size) {
    const Rendered r = render(adjusted, kIdeograph + 1, size, size, 16);
    for (uint8_t v : r.coverage) ++values[v];
  }
  for (const auto &[v, n] : values) EXPECT_TRUE(v == 0 || (v + 1) % 16 == 0) << v;
  EXPECT_TRUE(values.count(255));
  EXPECT_TRUE(values.count(15));
}

TEST_F(ZorozozaTest, HalfWidthAdvances) {
  // Sub-font 1 widths in the generated fonts: the space 64, code i: 40 + 3i mod 88;
  // sub-font 2 adds 16 before the modulo.
  GlyZorozozaEngine *e = open(makeFont("f.stc", "--half 2"));
  ASSERT_NE(e, nullptr);
  auto width = [](int sub, int i) { return i == 0 ? 64 : 40 + (i * 3 + 16 * (sub - 1)) % 88; };
  for (int box : {10, 24, 33}) {
    for (uint16_t ch : {uint16_t('A'), uint16_t('i'), uint16_t(0x20)}) {
      const int i = ch - 0x20;
      EXPECT_EQ(render(e, ch, box, box, 256, 1).advance, std::min(width(1, i) * box >> 7, box));
      EXPECT_EQ(render(e, ch, box, box, 256, 2).advance, std::min(width(2, i) * box >> 7, box));
      // Sub-font 4 reads sub-font 2; an entry of exactly 64 (the space) gives one pixel less.
      const int four = render(e, ch, box, box, 256, 4).advance;
      EXPECT_EQ(four, std::min(width(2, i) * box >> 7, box) - (width(2, i) == 64 ? 1 : 0));
      // Sub-fonts the font does not have read sub-font 1.
      EXPECT_EQ(render(e, ch, box, box, 256, 3).advance, render(e, ch, box, box, 256, 1).advance);
      EXPECT_EQ(render(e, ch, box, box, 256, 0).advance, render(e, ch, box, box, 256, 1).advance);
    }
    // Symbols and ideographs advance by the box.
    EXPECT_EQ(render(e, kSymbol, box, box).advance, box);
    EXPECT_EQ(render(e, kIdeograph + 2, box, box).advance, box);
  }
}

TEST_F(ZorozozaTest, TooManyCrossingsOnALineFailsCleanly) {
  const fs::path font = makeFont("f.stc");
  GlyZorozozaEngine *e = open(font);
  ASSERT_NE(e, nullptr);
  Capture::clear();
  // Ideograph 8 is a comb of 26 teeth: 52 crossings on the lines through the teeth.
  EXPECT_EQ(render(e, kIdeograph + 8, 24, 24).result, -1);
  EXPECT_TRUE(logged("[FONT][ZOROZOZA] too many crossings on a line"));
  // Nothing of it stays behind in the crossing table.
  for (int line = 0; line < kCrossLines; ++line) ASSERT_EQ(e->workArea->crossingCounts[line], 0) << line;
  const auto golden = goldens(font, 24, 24, 256, 1, 0, 0, {kIdeograph + 1});
  EXPECT_EQ(render(e, kIdeograph + 1, 24, 24).coverage, golden.at(kIdeograph + 1).coverage);
}

TEST_F(ZorozozaTest, GlyphCache) {
  loadConfig("use-sino-cache = yes\ndebug-zorozoza-level = 30\n");
  GlyZorozozaEngine *e = open(makeFont("f.stc"));
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->fontState->glyphCache, nullptr);
  Capture::clear();
  const Rendered first = render(e, kIdeograph + 2, 20, 20);
  const Rendered second = render(e, kIdeograph + 2, 20, 20);
  EXPECT_EQ(countLogged("[ZOROZOZA] DRAW"), 1);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.coverage, first.coverage);
  EXPECT_EQ(second.advance, first.advance);
  // Another box is another entry.
  render(e, kIdeograph + 2, 21, 20);
  EXPECT_EQ(countLogged("[ZOROZOZA] DRAW"), 2);
  // A character without a glyph is tried (and fails) every time.
  Capture::clear();
  EXPECT_EQ(render(e, 0x4E00 + 500, 20, 20).result, -1);
  EXPECT_EQ(render(e, 0x4E00 + 500, 20, 20).result, -1);
  EXPECT_EQ(countLogged("[ZOROZOZA] DRAW"), 2);
  // More characters than entries: the least recently used goes, and answers stay right.
  for (int round = 0; round < 2; ++round)
    for (int ch = 0x21; ch < 0x7F; ++ch)
      for (int size : {12, 13, 14}) ASSERT_EQ(render(e, static_cast<uint16_t>(ch), size, size).result, 0);
  EXPECT_EQ(render(e, kIdeograph + 2, 20, 20).coverage, first.coverage);
  // Without the setting there is no cache.
  loadConfig("use-sino-cache = no\n");
  GlyZorozozaEngine *plain = open(makeFont("g.stc"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->fontState->glyphCache, nullptr);
}

// A font whose offsets point outside the file: the glyphs concerned fail, nothing is read
// outside the stream (the tests also run under AddressSanitizer in the fuzz build).
TEST_F(ZorozozaTest, DamagedFontsFailPerGlyph) {
  const fs::path path = makeFont("f.stc");
  const std::string good = readAll(path);
  auto le32 = [&](const std::string &b, int off) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[off]) | static_cast<uint8_t>(b[off + 1]) << 8 |
                                 static_cast<uint8_t>(b[off + 2]) << 16 | static_cast<uint8_t>(b[off + 3]) << 24);
  };
  auto patch32 = [](std::string b, int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  const uint32_t hanziIndex = le32(good, 140), hanziBase = le32(good, 144), unicode = le32(good, 164);
  struct Case {
    const char *name;
    std::string bytes;
    bool halfRenders, ideographRenders;
  } cases[] = {
      {"ideograph index beyond the file", patch32(good, 140, 0x7FFFFFF0), true, false},
      {"ideograph base beyond the file", patch32(good, 144, 0xFFFFFF00), true, false},
      {"outline data base beyond the file", patch32(good, 152, 0x7FFFFFFF), false, false},
      {"outline table beyond the file", patch32(good, 148, 0xFFFFFFF0), false, false},
      {"Unicode table beyond the file", patch32(good, 164, 0x7FFFFFFF), false, false},
      {"huge ideograph count", patch32(good, 168, 0xFFFFFFF0), true, true},
      {"cut inside the ideograph records (and no Unicode table)", good.substr(0, hanziBase + 5), false, false},
      {"cut inside the Unicode table", good.substr(0, unicode + 0x4E00 * 2 + 1), true, false},
  };
  (void)hanziIndex;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    GlyZorozozaEngine *e = openBytes(c.bytes);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(render(e, 'A', 24, 24).result == 0, c.halfRenders);
    EXPECT_EQ(render(e, kIdeograph + 3, 24, 24).result == 0, c.ideographRenders);
  }
  // A component whose entry lies beyond the outline table is left out.
  std::string bytes = good;
  const uint32_t record0 = hanziBase + (static_cast<uint8_t>(good[hanziIndex + 3]) |
                                        static_cast<uint8_t>(good[hanziIndex + 4]) << 8);  // ideograph 1
  bytes[record0 + 1] = static_cast<char>(0xF0);
  bytes[record0 + 2] = static_cast<char>(0xFF);
  GlyZorozozaEngine *e = openBytes(bytes);
  ASSERT_NE(e, nullptr);
  const Rendered partial = render(e, kIdeograph + 1, 24, 24);
  EXPECT_EQ(partial.result, 0);
  GlyZorozozaEngine *whole = open(path);
  EXPECT_NE(partial.coverage, render(whole, kIdeograph + 1, 24, 24).coverage);
  // An ideograph whose mask has no components, and the empty outline, as generated.
  EXPECT_EQ(render(whole, kIdeograph + 9, 24, 24).result, 0);
  bytes = good;
  bytes[record0] = 0x01;
  EXPECT_EQ(render(openBytes(bytes), kIdeograph + 1, 24, 24).result, -1);
}

// ---- Features the engines never request ----

TEST_F(ZorozozaTest, PaletteHaloExtraPassAndSmallGlyphCache) {
  GlyZorozozaEngine *e = open(makeFont("f.stc"));
  ASSERT_NE(e, nullptr);
  int32_t record[kPaletteEntries];
  for (int i = 0; i < kPaletteEntries; ++i) record[i] = 100 + i;
  workArea_setPalette(e->workArea, 3, record);
  const Rendered plain = render(e, kIdeograph + 1, 20, 20, 16);
  const Rendered plain4 = render(e, kIdeograph + 1, 20, 20, 4);
  auto withRequest = [&](int mode, auto &&tweak) {
    Rendered r;
    r.coverage.assign(400, 0);
    ZorozozaRenderRequest q;
    ZorozozaRenderRequest_init(&q, 20, 20, kIdeograph + 1, r.coverage.data());
    q.antiLevel = mode;
    tweak(q);
    r.result = GlyZorozozaEngine_render(e, &q);
    return r;
  };
  // Palette mode 1: every byte mapped in place, entry 0 standing for the background.
  const Rendered p1 = withRequest(4, [](ZorozozaRenderRequest &q) {
    q.paletteIndex = 3;
    q.paletteLevel = 7;
  });
  ASSERT_EQ(p1.result, 0);
  for (size_t i = 0; i < 400; ++i) ASSERT_EQ(p1.coverage[i], plain4.coverage[i] ? 100 + plain4.coverage[i] : 7);
  // Palette mode 2 (level 256): only inked pixels are written.
  const Rendered p2 = withRequest(4, [](ZorozozaRenderRequest &q) {
    q.paletteIndex = 3;
    q.paletteLevel = 256;
  });
  for (size_t i = 0; i < 400; ++i) ASSERT_EQ(p2.coverage[i], plain4.coverage[i] ? 100 + plain4.coverage[i] : 0);
  // A failed render in palette mode 1 leaves the background.
  Rendered failed;
  failed.coverage.assign(400, 0);
  ZorozozaRenderRequest q;
  ZorozozaRenderRequest_init(&q, 20, 20, 0x4E00 + 500, failed.coverage.data());
  q.antiLevel = 4;
  q.paletteIndex = 3;
  q.paletteLevel = 9;
  EXPECT_EQ(GlyZorozozaEngine_render(e, &q), -1);
  EXPECT_EQ(failed.coverage, std::vector<uint8_t>(400, 9));
  // Halo: ink keeps its values, every empty pixel touching ink becomes 17.
  const Rendered halo = withRequest(16, [](ZorozozaRenderRequest &q) {
    q.outlineColour = 200;
    q.roomDot = 2;
  });
  ASSERT_EQ(halo.result, 0);
  EXPECT_EQ(halo.coverage, [&] {
    // the halo render has the margin reduced by 2: the same as the plain render at roomDot 0
    std::vector<uint8_t> v = plain.coverage;
    auto ink = [&](int x, int y) { return x >= 0 && y >= 0 && x < 20 && y < 20 && plain.coverage[y * 20 + x]; };
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        if (!plain.coverage[y * 20 + x] && (ink(x + 1, y) || ink(x, y + 1) || ink(x - 1, y) || ink(x, y - 1)))
          v[y * 20 + x] = 17;
    for (int y = 1; y < 19; ++y)
      for (int x = 1; x < 19; ++x)
        if (v[y * 20 + x] == 17)
          for (auto [nx, ny] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}})
            if (v[ny * 20 + nx] == 0) v[ny * 20 + nx] = 19;
    return v;
  }());
  // Extra pass in mode 4: a full pixel under an empty one becomes 3, the empty one 1.
  const Rendered extra = withRequest(4, [](ZorozozaRenderRequest &q) { q.extraPass = 1; });
  bool softened = false;
  for (int y = 1; y < 19; ++y)
    for (int x = 0; x < 20; ++x)
      if (plain4.coverage[y * 20 + x] == 4 && plain4.coverage[(y - 1) * 20 + x] == 0) {
        EXPECT_EQ(extra.coverage[y * 20 + x], 3);
        softened = true;
      }
  EXPECT_TRUE(softened);
  // Small-glyph cache: a second request is answered from it; ASCII advances by half the box.
  Capture::clear();
  loadConfig("debug-zorozoza-level = 30\n");
  auto small = [&](uint16_t ch) {
    Rendered r;
    r.coverage.assign(400, 0);
    ZorozozaRenderRequest s;
    ZorozozaRenderRequest_init(&s, 20, 20, ch, r.coverage.data());
    s.smallGlyphCache = 1;
    r.result = GlyZorozozaEngine_render(e, &s);
    r.advance = s.width;
    return r;
  };
  const Rendered a1 = small('A'), a2 = small('A');
  EXPECT_EQ(a2.coverage, a1.coverage);
  EXPECT_EQ(a2.advance, 10);
  EXPECT_EQ(countLogged("[ZOROZOZA] DRAW"), 2);  // the lookup comes after the log of the request
  EXPECT_EQ(countLogged("got size="), 1);
}

}  // namespace
