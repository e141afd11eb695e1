// The software pixel engine on a 1280 x 720 surface: fills and blits by op, and scaling.
#include "wbx_surface.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// The member initialisers create both surfaces before the constructor body runs, so the body can
// write straight into their buffers.
struct Surfaces {
    WbxSurface* dst = WbxSurface_create(kWidth, kHeight, WBX_FORMAT_ARGB8888, 0, false);
    WbxSurface* src = WbxSurface_create(kWidth, kHeight, WBX_FORMAT_ARGB8888, 0, false);
    Surfaces() {
        std::memset(dst->buffer, 0x80, size_t(dst->stride) * kHeight);
        // Alpha follows the low byte of the pixel index over a constant colour: pixel 0 gets
        // 0x00406080, pixel 255 gets 0xFF406080, and pixel 256 starts again at zero. Indexing by i
        // * 4 needs rows packed at 1280 * 4 = 5120 bytes.
        for (int i = 0; i < kWidth * kHeight; ++i) {
            uint32_t v = 0x01000000u * uint32_t(i & 0xFF) | 0x00406080u;
            std::memcpy(src->buffer + size_t(i) * 4, &v, 4);
        }
    }
    ~Surfaces() {
        WbxSurface_destroy(dst);
        WbxSurface_destroy(src);
    }
};

void BM_Fill(benchmark::State& state) {
    Surfaces s;
    const uint32_t alpha = 200;
    // The block holds a pointer to alpha, so alpha must outlive the loop; argument 0 passes null
    // instead.
    WbxFillParam p{0, 0, kWidth, kHeight, 0x80FF4020, int32_t(state.range(0)), state.range(1) ? &alpha : nullptr};
    for (auto _ : state) benchmark::DoNotOptimize(WbxSurface_fill(s.dst, &p));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Fill)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"op", "alpha"});

void BM_Blit(benchmark::State& state) {
    Surfaces s;
    const uint32_t alpha = 200;
    WbxBlitParam p{0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, int32_t(state.range(2)), 0,
                   int32_t(state.range(0)), state.range(1) ? &alpha : nullptr};
    // A 640 x 360 source rectangle then covers the whole destination.
    if (state.range(2) == 1) p.srcWidth = kWidth / 2, p.srcHeight = kHeight / 2; // scale up by two
    for (auto _ : state) benchmark::DoNotOptimize(WbxSurface_blit(s.dst, s.src, &p));
    // Counts destination pixels, 921,600 per blit, so scaled and unscaled rates compare directly.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Blit)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})->ArgNames({"op", "alpha", "scale"});

void BM_FillYUV(benchmark::State& state) {
    WbxSurface* s = WbxSurface_create(kWidth, kHeight, WBX_FORMAT_YUV420P, 1, true);
    WbxFillParam p{0, 0, kWidth, kHeight, 0, 0, nullptr};
    for (auto _ : state) benchmark::DoNotOptimize(WbxSurface_fill(s, &p));
    WbxSurface_destroy(s);
}
BENCHMARK(BM_FillYUV);

} // namespace

BENCHMARK_MAIN();
