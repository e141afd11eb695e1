// Thumbnails of a folder of 50 JPEG photos of 4000 x 3000 through the thumbnail service, as
// a folder page asks for them: the first visit decodes every photo, encodes its thumbnail
// and writes the folder's Thumbs.db; the second visit (a fresh cache, as after a restart)
// reads all 50 from that Thumbs.db. One iteration each; counters: the visit's milliseconds,
// and on the second visit the ratio first / second. The photos are one encoded picture
// (quality 90, 4:2:0) under 50 names, made once at start-up under a temporary file root.
#include <benchmark/benchmark.h>

#include "bench_pictures.h"
#include "image_manager.h"
#include "jpeg_decoder.h"
#include "mc_file.h"
#include "thumbnail_service.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "bench_smoke.h"

namespace fs = std::filesystem;

namespace {

const int kPhotos = benchSize(50, 3);  // 3 in a smoke run


struct Folder {
  fs::path root, photos;
  Folder() {
    char pattern[] = "/tmp/thumbs-bench-XXXXXX";
    root = mkdtemp(pattern);
    photos = root / "usb" / "photos";
    fs::create_directories(photos);
    const std::vector<uint8_t> photo = benchpic::encodeJpeg(4000, 3000);
    for (int i = 0; i < kPhotos; ++i)
      std::ofstream(photos / ("IMG_" + std::to_string(1000 + i) + ".JPG"), std::ios::binary)
          .write(reinterpret_cast<const char *>(photo.data()), static_cast<std::streamsize>(photo.size()));
    McFileSys_setRoot(root.c_str());
    jpeg_decoder_register();
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Folder &folder() {
  static Folder f;
  return f;
}

double g_firstMs = 0;

// One visit: every photo's thumbnail, as a page of 50 thumbnails asks for them.
double visit() {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPhotos; ++i) {
    const std::string url = "file://" + (folder().photos / ("IMG_" + std::to_string(1000 + i) + ".JPG")).string();
    uint8_t *jpeg = nullptr;
    int32_t length = 0;
    ThumbnailService_get(url.c_str(), 1, &jpeg, &length, nullptr);
    std::free(jpeg);
  }
  ThumbnailService_saveAll();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_FirstVisitDecodesAndWritesThumbsDb(benchmark::State &state) {
  folder();
  for (auto _ : state) {
    fs::remove(folder().photos / "Thumbs.db");
    ThumbnailService_clearCache();
    g_firstMs = visit();
    state.SetIterationTime(g_firstMs / 1000.0);
  }
  state.counters["visit_ms"] = g_firstMs;
  state.counters["decodes"] = ThumbnailService_decodeCount();
}

void BM_SecondVisitReadsThumbsDb(benchmark::State &state) {
  folder();
  double ms = 0;
  for (auto _ : state) {
    ThumbnailService_clearCache();  // as after a restart: the Thumbs.db is read from the folder
    ms = visit();
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["visit_ms"] = ms;
  state.counters["first_over_second"] = ms > 0 ? g_firstMs / ms : 0;
}

}  // namespace

BENCHMARK(BM_FirstVisitDecodesAndWritesThumbsDb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondVisitReadsThumbsDb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
