// The Vorbis inverse MDCT against the transform written out in double precision: the middle
// half of y[n] = sum X[k] cos(2 pi / N (n + 1/2 + N/4)(k + 1/2)) for every block size.
#include "local_ogg_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// The direct transform's outputs N/4 ... 3N/4 - 1 (the cosines by their recurrence).
std::vector<double> direct(const std::vector<float> &x, int n) {
  std::vector<double> y(static_cast<size_t>(n / 2));
  for (int i = 0; i < n / 2; ++i) {
    // Output i stands for n = N/4 + i, so theta is the angle that the (k + 1/2) factor multiplies.
    const double theta = 2 * M_PI / n * (n / 4 + i + 0.5 + n / 4.0);
    const double c1 = std::cos(theta);
    // prev and cur start at k = -1 and k = 0. Each step uses cos((k + 3/2)t) = 2 cos(t) cos((k +
    // 1/2)t) - cos((k - 1/2)t), so the inner loop needs no call to cos.
    double prev = std::cos(-0.5 * theta), cur = std::cos(0.5 * theta), sum = 0;
    for (int k = 0; k < n / 2; ++k) {
      sum += x[static_cast<size_t>(k)] * cur;
      const double next = 2 * c1 * cur - prev;
      prev = cur;
      cur = next;
    }
    y[static_cast<size_t>(i)] = sum;
  }
  return y;
}

double relativeRms(VorbisMdct &m, int n, int blocks, std::mt19937 &rng) {
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  // Both sums run over all blocks before the division, so the result is one ratio for the whole
  // run and not a mean of per-block ratios.
  double error = 0, energy = 0;
  std::vector<float> in(static_cast<size_t>(n / 2)), out(static_cast<size_t>(n / 2));
  for (int b = 0; b < blocks; ++b) {
    for (float &v : in) v = value(rng);
    local_vorbis_player_imdct_half(&m, out.data(), in.data());
    const std::vector<double> y = direct(in, n);
    for (size_t i = 0; i < y.size(); ++i) {
      error += (out[i] - y[i]) * (out[i] - y[i]);
      energy += y[i] * y[i];
    }
  }
  return std::sqrt(error / energy);
}

TEST(VorbisImdctTest, EveryBlockSizeMatchesTheDirectTransform) {
  // The fixed seed gives the same coefficients on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int bits = 6; bits <= 13; ++bits) {
    const int n = 1 << bits;
    SCOPED_TRACE(n);
    VorbisMdct m{};
    ASSERT_EQ(local_vorbis_player_mdct_init(&m, bits, 1, -1.0), 0);
    // For N = 64 (bits 6) this expects 4, a complex FFT of N/4 = 16 points.
    EXPECT_EQ(m.fft_bits, bits - 2);
    EXPECT_LT(relativeRms(m, n, 100, rng), 1e-5);
    local_vorbis_player_mdct_end(&m);
    EXPECT_EQ(m.tcos, nullptr);
  }
}

TEST(VorbisImdctTest, ASmallSizeAfterALargeOneStillMatchesAndBadSizesAreRefused) {
  std::mt19937 rng(11);
  // Both contexts are alive together, and each is measured only after the second init, so setting
  // up the small size must not disturb the large one.
  VorbisMdct large{}, small{};
  ASSERT_EQ(local_vorbis_player_mdct_init(&large, 13, 1, -1.0), 0);
  ASSERT_EQ(local_vorbis_player_mdct_init(&small, 8, 1, -1.0), 0);
  EXPECT_LT(relativeRms(small, 256, 100, rng), 1e-5);
  // Only 4 blocks here, because direct() takes 4096 x 4096 steps, about 16.8 million, for each
  // block of 8192.
  EXPECT_LT(relativeRms(large, 8192, 4, rng), 1e-5);
  local_vorbis_player_mdct_end(&large);
  local_vorbis_player_mdct_end(&small);
  VorbisMdct bad{};
  EXPECT_EQ(local_vorbis_player_mdct_init(&bad, 3, 1, -1.0), -1);
  EXPECT_EQ(local_vorbis_player_mdct_init(&bad, 19, 1, -1.0), -1);
}

}  // namespace
