// PNG and JPEG decoding through the image manager (own-memory bitmaps, all data at once)
// beside the plain libraries on the same bytes: libpng's simplified API to BGRA, and libjpeg
// to JCS_EXT_BGRA with the same settings as the plug-in (slow-integer DCT, fancy upsampling).
// Pictures of 1280 x 720 and 4000 x 3000 are encoded once at start-up (RGB, a pattern that
// does not compress to nothing; JPEG quality 90, 4:2:0). No window system runs, so the JPEG
// plug-in decodes at full size. Counters: MB/s of encoded bytes, megapixels/s, and the
// process's peak RSS in MiB after the run.
#include <benchmark/benchmark.h>

#include "image_manager.h"
#include "jpeg_decoder.h"
#include "png_decoder.h"
#include "bench_pictures.h"

#include <sys/resource.h>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <cstring>
#include <vector>

namespace {

using benchpic::encodeJpeg;
using benchpic::encodePng;

const std::vector<uint8_t> &png720() {
  static const std::vector<uint8_t> bytes = encodePng(1280, 720);
  return bytes;
}
const std::vector<uint8_t> &png12m() {
  static const std::vector<uint8_t> bytes = encodePng(4000, 3000);
  return bytes;
}
const std::vector<uint8_t> &jpeg720() {
  static const std::vector<uint8_t> bytes = encodeJpeg(1280, 720);
  return bytes;
}
const std::vector<uint8_t> &jpeg12m() {
  static const std::vector<uint8_t> bytes = encodeJpeg(4000, 3000);
  return bytes;
}

int64_t throughManager(const std::vector<uint8_t> &bytes) {
  ImageSource s = _image_source_create(bytes.data(), static_cast<int32_t>(bytes.size()), 1, 0);
  if (!s) return 0;
  _image_source_set_data(s, bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  ImageSourceInfo info{};
  int64_t pixels = 0;
  ImageFrameInfo fi{};
  if (_image_source_get_info(s, &info, 0) && _image_frame_get_info(_image_source_get_frame(s, 0), &fi))
    pixels = int64_t{fi.width} * fi.height;
  _image_source_destroy(s);
  return pixels;
}

int64_t throughLibpng(const std::vector<uint8_t> &bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return 0;
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 0;
  benchmark::DoNotOptimize(pixels.data());
  return int64_t{image.width} * image.height;
}

int64_t throughLibjpeg(const std::vector<uint8_t> &bytes) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, bytes.data(), bytes.size());
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_EXT_BGRA;
  c.dct_method = JDCT_ISLOW;
  c.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&c);
  std::vector<uint8_t> pixels(static_cast<size_t>(c.output_width) * c.output_height * 4);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &pixels[static_cast<size_t>(c.output_scanline) * c.output_width * 4];
    jpeg_read_scanlines(&c, &row, 1);
  }
  const int64_t n = int64_t{c.output_width} * c.output_height;
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  benchmark::DoNotOptimize(pixels.data());
  return n;
}

template <int64_t (*Decode)(const std::vector<uint8_t> &)>
void run(benchmark::State &state, const std::vector<uint8_t> &bytes) {
  image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
  jpeg_decoder_register();
  int64_t pixels = 0;
  for (auto _ : state) pixels += Decode(bytes);
  if (pixels == 0) state.SkipWithError("nothing decoded");
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes.size()) * state.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peakRSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void ManagerPng720(benchmark::State &s) { run<throughManager>(s, png720()); }
void LibpngPng720(benchmark::State &s) { run<throughLibpng>(s, png720()); }
void ManagerPng12M(benchmark::State &s) { run<throughManager>(s, png12m()); }
void LibpngPng12M(benchmark::State &s) { run<throughLibpng>(s, png12m()); }
void ManagerJpeg720(benchmark::State &s) { run<throughManager>(s, jpeg720()); }
void LibjpegJpeg720(benchmark::State &s) { run<throughLibjpeg>(s, jpeg720()); }
void ManagerJpeg12M(benchmark::State &s) { run<throughManager>(s, jpeg12m()); }
void LibjpegJpeg12M(benchmark::State &s) { run<throughLibjpeg>(s, jpeg12m()); }

BENCHMARK(ManagerPng720)->Unit(benchmark::kMillisecond);
BENCHMARK(LibpngPng720)->Unit(benchmark::kMillisecond);
BENCHMARK(ManagerPng12M)->Unit(benchmark::kMillisecond);
BENCHMARK(LibpngPng12M)->Unit(benchmark::kMillisecond);
BENCHMARK(ManagerJpeg720)->Unit(benchmark::kMillisecond);
BENCHMARK(LibjpegJpeg720)->Unit(benchmark::kMillisecond);
BENCHMARK(ManagerJpeg12M)->Unit(benchmark::kMillisecond);
BENCHMARK(LibjpegJpeg12M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
