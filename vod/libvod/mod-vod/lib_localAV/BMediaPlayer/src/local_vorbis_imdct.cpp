// The inverse MDCT of the Vorbis decoder: the middle half of an N-point transform through a
// pre-rotation, an N/4-point complex FFT and a post-rotation, all in single precision.
#include "local_ogg_player.h"

#include "mc_mem.h"

#include <cmath>
#include <cstring>

namespace {

// The iterative FFT over values already in bit-reversed order. The twiddles of the stage of
// half-size h (4, 8, ... n / 2) lie at tw[h ... 2h): exp(±2πi j / 2h); tw[0].im holds the
// direction's sign. Its first two radix-2 stages, whose twiddles are 1 and ±i, run as one pass
// of 4-point transforms.
void fft(VorbisComplex *z, int n, const VorbisComplex *tw) {
  const float s = tw[0].im;  // ±1: the sign of the direction
  for (int k = 0; k + 3 < n; k += 4) {
    VorbisComplex *q = z + k;
    const float t0r = q[0].re + q[1].re, t0i = q[0].im + q[1].im;
    const float t1r = q[0].re - q[1].re, t1i = q[0].im - q[1].im;
    const float t2r = q[2].re + q[3].re, t2i = q[2].im + q[3].im;
    const float t3r = q[2].re - q[3].re, t3i = q[2].im - q[3].im;
    const float wr = -s * t3i, wi = s * t3r;  // t3 × (0, s)
    q[0] = {t0r + t2r, t0i + t2i};
    q[2] = {t0r - t2r, t0i - t2i};
    q[1] = {t1r + wr, t1i + wi};
    q[3] = {t1r - wr, t1i - wi};
  }
  for (int half = 4; half < n; half *= 2) {
    const VorbisComplex *w_half = tw + half;  // this stage's twiddles, one after the other
    for (int start = 0; start < n; start += 2 * half) {
      VorbisComplex *a = z + start;
      VorbisComplex *b = a + half;
      for (int j = 0; j < half; ++j) {
        const VorbisComplex w = w_half[j];
        const float br = b[j].re * w.re - b[j].im * w.im;
        const float bi = b[j].re * w.im + b[j].im * w.re;
        b[j].re = a[j].re - br;
        b[j].im = a[j].im - bi;
        a[j].re += br;
        a[j].im += bi;
      }
    }
  }
}

}  // namespace

extern "C" {

int local_vorbis_player_mdct_init(VorbisMdct *c, int n_bits, int inverse, double scale) {
  if (!c) return -1;
  std::memset(c, 0, sizeof *c);
  const int fft_bits = n_bits - 2;
  if (fft_bits < 2 || fft_bits > 16) return -1;
  const int n = 1 << n_bits;
  const int n4 = n / 4;
  c->n = n;
  c->n_bits = n_bits;
  c->fft_bits = fft_bits;
  c->inverse = inverse;
  c->revtab = static_cast<uint16_t *>(MC_CALLOC(static_cast<size_t>(n4), sizeof(uint16_t)));
  c->fft_twiddles = static_cast<VorbisComplex *>(MC_CALLOC(static_cast<size_t>(n4), sizeof(VorbisComplex)));
  c->tcos = static_cast<float *>(MC_CALLOC(static_cast<size_t>(n / 2), sizeof(float)));
  if (!c->revtab || !c->fft_twiddles || !c->tcos) {
    local_vorbis_player_mdct_end(c);
    return -1;
  }
  c->tsin = c->tcos + n4;
  for (int i = 0; i < n4; ++i) {
    int r = 0;
    for (int b = 0; b < fft_bits; ++b) r |= ((i >> b) & 1) << (fft_bits - 1 - b);
    c->revtab[i] = static_cast<uint16_t>(r);
  }
  const double sign = inverse ? 1.0 : -1.0;
  c->fft_twiddles[0] = {1.0f, static_cast<float>(sign)};
  for (int half = 4; half < n4; half *= 2)
    for (int j = 0; j < half; ++j) {
      const double a = M_PI * j / half;
      c->fft_twiddles[half + j].re = static_cast<float>(std::cos(a));
      c->fft_twiddles[half + j].im = static_cast<float>(sign * std::sin(a));
    }
  double theta = 1.0 / 8.0 + (scale < 0 ? n4 : 0);
  const double s = std::sqrt(std::fabs(scale));
  for (int k = 0; k < n4; ++k) {
    const double a = 2.0 * M_PI * (k + theta) / n;
    c->tcos[k] = static_cast<float>(-std::cos(a) * s);
    c->tsin[k] = static_cast<float>(-std::sin(a) * s);
  }
  return 0;
}

void local_vorbis_player_mdct_end(VorbisMdct *c) {
  if (!c) return;
  if (c->revtab) MC_FREE(c->revtab);
  if (c->fft_twiddles) MC_FREE(c->fft_twiddles);
  if (c->tcos) MC_FREE(c->tcos);
  c->revtab = nullptr;
  c->fft_twiddles = nullptr;
  c->tcos = c->tsin = nullptr;
}

void local_vorbis_player_imdct_half(VorbisMdct *c, float *output, const float *input) {
  const int n = c->n, n2 = n / 2, n4 = n / 4, n8 = n / 8;
  auto *z = reinterpret_cast<VorbisComplex *>(output);
  const float *tcos = c->tcos, *tsin = c->tsin;
  for (int k = 0; k < n4; ++k) {
    const float a = input[n2 - 1 - 2 * k], b = input[2 * k];
    VorbisComplex &d = z[c->revtab[k]];
    d.re = a * tcos[k] - b * tsin[k];
    d.im = a * tsin[k] + b * tcos[k];
  }
  fft(z, n4, c->fft_twiddles);
  for (int k = 0; k < n8; ++k) {
    const int A = n8 - 1 - k, B = n8 + k;
    const VorbisComplex za = z[A], zb = z[B];
    z[A].re = za.im * tsin[A] - za.re * tcos[A];
    z[A].im = zb.im * tcos[B] + zb.re * tsin[B];
    z[B].re = zb.im * tsin[B] - zb.re * tcos[B];
    z[B].im = za.im * tcos[A] + za.re * tsin[A];
  }
}

}  // extern "C"
