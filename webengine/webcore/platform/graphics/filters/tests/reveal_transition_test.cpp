// The reveal rules' coverage against an independent computation of the rules (a Python script),
// their edge cases, the composing of two pictures, the C library generator's numbers, and the
// "Page-Enter" declarations.
#include "reveal_transition.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using reveal::coverage;

int covered(const std::vector<uint8_t> &mask) {
  int n = 0;
  for (uint8_t v : mask) n += v != 0;
  return n;
}

bool at(const std::vector<uint8_t> &mask, int w, int x, int y) { return mask[static_cast<size_t>(y) * w + x] != 0; }

// Covered pixels within the rectangle.
int coveredIn(const std::vector<uint8_t> &mask, int w, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += at(mask, w, x, y);
  return n;
}

std::string runText(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run " + command;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pclose(pipe);
  return out + (status == 0 ? "" : "exit " + std::to_string(status));
}

TEST(RevealCoverage, EveryRuleMatchesTheRulesComputedIndependently) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("reveal_masks_" + std::to_string(getpid()) + ".bin");
  {
    std::ofstream out(file, std::ios::binary);
    struct Size {
      int w, h;
    };
    // The screen, and a size divisible by none of 5, 6, 10 and 12.
    for (Size s : {Size{1280, 720}, Size{317, 173}}) {
      for (int rule = 0; rule <= 25; ++rule) {
        for (float p : {0.0f, 0.3f, 0.5f, 1.0f}) {
          const uint32_t clock = 123456789u + rule;
          std::vector<uint8_t> mask;
          coverage(rule, s.w, s.h, p, clock, mask);
          char head[96];
          std::snprintf(head, sizeof head, "%d %d %d %.9g %u\n", rule, s.w, s.h, static_cast<double>(p), clock);
          out << head;
          if (rule == reveal::kBlend) continue;
          std::vector<char> bits((mask.size() + 7) / 8, 0);
          for (size_t i = 0; i < mask.size(); ++i)
            if (mask[i]) bits[i / 8] |= static_cast<char>(0x80 >> (i % 8));
          out.write(bits.data(), static_cast<std::streamsize>(bits.size()));
        }
      }
    }
  }
  const std::string result = runText(std::string(FILTERS_PYTHON) + " " + FILTERS_MASK_SCRIPT + " " + file.string());
  std::filesystem::remove(file);
  EXPECT_NE(result.find(" 0 differ"), std::string::npos) << result;
  EXPECT_EQ(result.find("exit"), std::string::npos) << result;
}

TEST(RevealCoverage, ProgressZeroAndOneAtTheEdges) {
  const int W = 317, H = 173;
  std::vector<uint8_t> mask;
  for (int rule = 0; rule <= 20; ++rule) {
    if (rule == 12) continue;
    coverage(rule, W, H, 0, 0, mask);
    const int atZero = covered(mask);
    coverage(rule, W, H, 1, 0, mask);
    const int atOne = covered(mask);
    if (rule == 2) {
      // A box that is not square lies well inside the circle.
      EXPECT_EQ(atZero, 0);
      EXPECT_EQ(atOne, W * H);
    } else if (rule == 3) {
      EXPECT_EQ(atZero, 0);
      EXPECT_GT(atOne, W * H - 40);
    } else if (rule >= 8 && rule <= 11) {
      EXPECT_EQ(atZero, 0) << rule;
      EXPECT_LT(atOne, W * H) << rule;
    } else {
      EXPECT_EQ(atZero, 0) << rule;
      EXPECT_EQ(atOne, W * H) << rule;
    }
  }
  // On a square, rule 2's circle at 0 is a little short of a corner (1.414 is less than the
  // square root of 2); the centre shows only at the end.
  coverage(2, 100, 100, 0, 0, mask);
  EXPECT_TRUE(at(mask, 100, 0, 0));
  EXPECT_LT(covered(mask), 10);
  EXPECT_FALSE(at(mask, 100, 50, 50));
  coverage(2, 100, 100, 0.95f, 0, mask);
  EXPECT_FALSE(at(mask, 100, 50, 50));
  // The blinds leave the remainder strips (317 = 6 x 52 + 5, 173 = 6 x 28 + 5 = 10 x 17 + 3).
  coverage(8, W, H, 1, 0, mask);
  EXPECT_EQ(coveredIn(mask, W, 6 * 52, 0, W, H), 0);
  EXPECT_EQ(covered(mask), 6 * 52 * H);
  coverage(9, W, H, 1, 0, mask);
  EXPECT_EQ(coveredIn(mask, W, 0, 6 * 28, W, H), 0);
  coverage(10, W, H, 1, 0, mask);
  EXPECT_EQ(coveredIn(mask, W, 0, 10 * 17, W, H), 0);
  coverage(11, W, H, 1, 0, mask);  // 317 = 12 x 26 + 5
  EXPECT_EQ(coveredIn(mask, W, 12 * 26, 0, W, H), 0);
  // The blend is uniform: transparent at 0, half at 0.5.
  coverage(reveal::kBlend, W, H, 0, 0, mask);
  EXPECT_EQ(covered(mask), 0);
  coverage(reveal::kBlend, W, H, 0.5f, 0, mask);
  EXPECT_EQ(mask[0], 128);
  EXPECT_EQ(mask[mask.size() - 1], 128);
  // 23 draws whole; numbers above 24 draw nothing.
  coverage(reveal::kWhole, W, H, 0, 0, mask);
  EXPECT_EQ(covered(mask), W * H);
  coverage(25, W, H, 1, 0, mask);
  EXPECT_EQ(covered(mask), 0);
  coverage(5, 0, 10, 1, 0, mask);
  EXPECT_TRUE(mask.empty());
}

TEST(RevealCoverage, TheRandomRulesMarkTheirShareAndStayInsideTheirLimits) {
  std::vector<uint8_t> mask;
  // Dissolve: 30 % of the pixels drawn at 0 (fewer distinct ones: some are drawn twice).
  coverage(12, 640, 360, 0, 777, mask);
  const int dissolve = covered(mask);
  EXPECT_LE(dissolve, 640 * 360 * 3 / 10);
  EXPECT_GT(dissolve, 640 * 360 / 4);
  // Columns: from 30 % of the width down to 20 %; rows from 30 % up to 40 %.
  auto distinctColumns = [&](float p) {
    coverage(21, 1000, 50, p, 4242, mask);
    return coveredIn(mask, 1000, 0, 0, 1000, 1);
  };
  auto distinctRows = [&](float p) {
    coverage(22, 50, 700, p, 4242, mask);
    int rows = 0;
    for (int y = 0; y < 700; ++y) rows += at(mask, 50, 0, y);
    return rows;
  };
  EXPECT_LE(distinctColumns(0), 300);
  EXPECT_GT(distinctColumns(0), 220);
  EXPECT_LE(distinctColumns(0.99f), 201);
  EXPECT_LT(distinctColumns(0.99f), distinctColumns(0));
  EXPECT_LE(distinctRows(0), 210);
  EXPECT_LE(distinctRows(0.99f), 279);
  EXPECT_GT(distinctRows(0.99f), distinctRows(0));
  // A new clock, a new pattern.
  std::vector<uint8_t> other;
  coverage(12, 640, 360, 0, 778, other);
  EXPECT_NE(mask, other);
  // Beyond 1280 columns and 720 rows the dissolve draws nothing until the end; the bars reach
  // no further than their own limit (a column runs the full height, a row the full width).
  const int W = 1400, H = 800;
  coverage(12, W, H, 0.9f, 99, mask);
  EXPECT_EQ(coveredIn(mask, W, 1280, 0, W, H), 0);
  EXPECT_EQ(coveredIn(mask, W, 0, 720, W, H), 0);
  coverage(21, W, H, 0.9f, 99, mask);
  EXPECT_EQ(coveredIn(mask, W, 1280, 0, W, H), 0);
  EXPECT_EQ(coveredIn(mask, W, 0, 799, 1280, 800), coveredIn(mask, W, 0, 0, 1280, 1));
  coverage(22, W, H, 0.9f, 99, mask);
  EXPECT_EQ(coveredIn(mask, W, 0, 720, W, H), 0);
  for (int rule : {12, 21, 22}) {
    coverage(rule, W, H, 1, 99, mask);
    EXPECT_EQ(covered(mask), W * H) << rule;
  }
}

TEST(RevealCoverage, SeededNumbersAreTheCLibrarysOwn) {
  for (uint32_t seed : {0u, 1u, 2u, 42u, 16807u, 127773u, 0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0x80000001u,
                        0xDEADBEEFu, 0xFFFFFFFFu, 123456789u + 27000u}) {
    srand(seed);
    const int a = rand(), b = rand();
    int first = -1, second = -1;
    reveal::seededRand(seed, &first, &second);
    EXPECT_EQ(first, a) << seed;
    EXPECT_EQ(second, b) << seed;
  }
  // A sweep over the whole range of seeds, both signs.
  int differ = 0;
  for (uint32_t k = 0; k < 4096; ++k) {
    const uint32_t seed = k * 0x9E3779B1u;
    srand(seed);
    const int a = rand(), b = rand();
    int first = -1, second = -1;
    reveal::seededRand(seed, &first, &second);
    differ += first != a || second != b;
  }
  EXPECT_EQ(differ, 0);
}

TEST(RevealCompose, NewOverOldThroughTheCoverage) {
  std::array<uint32_t, 4> newer{0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
  std::array<uint32_t, 4> older{0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
  std::array<uint32_t, 4> out{};
  const std::vector<uint8_t> mask{255, 0, 128, 64};
  reveal::Picture n{newer.data(), 8, 2, 2}, o{older.data(), 8, 2, 2}, d{out.data(), 8, 2, 2};
  reveal::compose(n, o, d, mask, 2, 2);
  EXPECT_EQ(out[0], 0xFF0000FFu);
  EXPECT_EQ(out[1], 0xFFFF0000u);
  EXPECT_EQ(out[2], 0xFF7F0080u);  // half way
  EXPECT_EQ(out[3], 0xFFBF0040u);
  // In place over the old picture.
  reveal::compose(n, o, o, mask, 2, 2);
  EXPECT_EQ(older, out);
}

// Every pair of channel values at coverages from none to all: each channel of the result is
// old x (255 - a) + new x a over 255, rounded to the nearest. Rows of only 0 and 255 (the clip
// rules) and rows with other values (the blend) take different paths, so both kinds are here,
// on a row width that leaves a tail after whole vector steps.
TEST(RevealCompose, EveryChannelPairMixesToTheNearestValue) {
  const int W = 259, H = 256;
  std::vector<uint32_t> newer(W * H), older(W * H), out(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint32_t n = x % 256, o = y;
      // Each channel pairs differently: new x with old y, their swap, and two mixes.
      newer[y * W + x] = n | o << 8 | (255 - n) << 16 | (n ^ 0x5A) << 24;
      older[y * W + x] = o | n << 8 | o << 16 | (255 - o) << 24;
    }
  for (const int a : {0, 1, 64, 127, 128, 200, 254, 255}) {
    std::vector<uint8_t> mask(W * H, static_cast<uint8_t>(a));
    // Every second row of the clip kind: 0 and 255 by turns.
    for (int y = 1; y < H; y += 2)
      for (int x = 0; x < W; ++x) mask[y * W + x] = (x + y) % 3 == 0 ? 255 : 0;
    reveal::Picture n{newer.data(), W * 4, W, H}, o{older.data(), W * 4, W, H}, d{out.data(), W * 4, W, H};
    reveal::compose(n, o, d, mask, W, H);
    int wrong = 0;
    for (int i = 0; i < W * H; ++i) {
      const int m = mask[i];
      for (int shift = 0; shift < 32; shift += 8) {
        const int nc = (newer[i] >> shift) & 0xFF, oc = (older[i] >> shift) & 0xFF;
        const long expected = std::lround((oc * (255.0 - m) + nc * m) / 255.0);
        wrong += ((out[i] >> shift) & 0xFF) != static_cast<uint32_t>(expected);
      }
    }
    EXPECT_EQ(wrong, 0) << "coverage " << a;
    // In place over the old picture gives the same.
    std::vector<uint32_t> inPlace = older;
    reveal::Picture ip{inPlace.data(), W * 4, W, H};
    reveal::compose(n, ip, ip, mask, W, H);
    EXPECT_EQ(inPlace, out) << "coverage " << a;
  }
}

TEST(RevealTiming, TheEaseCurve) {
  EXPECT_EQ(reveal::ease(0), 0);
  EXPECT_EQ(reveal::ease(1), 1);
  EXPECT_NEAR(reveal::ease(0.5), 0.8024, 0.001);
  EXPECT_NEAR(reveal::ease(0.25), 0.4094, 0.001);
  for (double t = 0; t < 1; t += 0.05) EXPECT_LE(reveal::ease(t), reveal::ease(t + 0.05));
}

TEST(PageTransitionDeclarations, ContentsAsTheBoxReadsThem) {
  const struct {
    const char *content;
    bool parsed;
    int kind;
    float duration;
  } cases[] = {
      {"revealTrans(duration=2,transition=3)", true, 3, 2},
      {"blendTrans(duration=500)", true, 24, 0.5f},
      {"revealTrans(duration=1500,transition=1)", true, 1, 1.5f},
      {"revealTrans(duration = 3 ; transition= 7)", true, 7, 3},
      {"revealTrans(duration=1,transition=30)", true, -1, 1},
      {"revealTrans(duration=1,transition=24)", true, 24, 1},
      {"revealTrans(duration=0,transition=2)", true, 2, 0},
      {"revealTrans(transition=2)", false, 9, 9},        // no duration: unchanged
      {"revealTrans(duration=,transition=2)", false, 9, 9},
      {"revealTrans(duration=2)", true, 9, 2},           // no transition: the kind stays
      {"RevealTrans(duration=2,transition=2)", true, 9, 2},  // the words are case-exact
      {"revealTrans(duration=2,transition=x)", true, 9, 2},
      {nullptr, false, 9, 9},
  };
  for (const auto &c : cases) {
    reveal::Declaration record{9, 9};
    EXPECT_EQ(reveal::parseDeclaration(c.content, record, 1000), c.parsed) << (c.content ? c.content : "null");
    EXPECT_EQ(record.kind, c.kind) << c.content;
    EXPECT_FLOAT_EQ(record.duration, c.duration) << c.content;
  }
  // "Duration" is not "duration": the content has none.
  reveal::Declaration record{9, 9};
  EXPECT_FALSE(reveal::parseDeclaration("revealTrans(Duration = 3 ; transition= 7)", record, 0));
  EXPECT_EQ(record.kind, 9);
  // Transition 23: a kind from 0 to 22 drawn with the clock.
  std::set<int> kinds;
  for (uint32_t clock = 0; clock < 4000; clock += 97) {
    reveal::Declaration r;
    ASSERT_TRUE(reveal::parseDeclaration("revealTrans(duration=2.5,transition=23)", r, clock));
    EXPECT_GE(r.kind, 0);
    EXPECT_LE(r.kind, 22);
    EXPECT_FLOAT_EQ(r.duration, 2.5f);
    kinds.insert(r.kind);
  }
  EXPECT_GT(kinds.size(), 5u);
  // The filter text put on the root.
  EXPECT_EQ(reveal::declarationFilter({3, 2}, false), "revealTrans(transition=3,duration=2)");
  EXPECT_EQ(reveal::declarationFilter({24, 0.5f}, false), "blendTrans(duration=0.5)");
  EXPECT_EQ(reveal::declarationFilter({5, 1.25f}, true), "revealTrans(transition=5,duration=1.25,progress=1)");
}

}  // namespace
