// GIF decoding through the image manager (own-memory bitmaps, all data at once) beside
// giflib's DGifSlurp with the palette expanded to ARGB words, on the same bytes:
//   still        one 1280 x 720 frame;
//   animation    100 frames of 640 x 360, each a full frame.
// The GIFs are encoded with giflib once at start-up (256 colours, a pattern that does not
// compress to nothing). Counters: MB/s of GIF bytes and megapixels/s of decoded frames.
#include <benchmark/benchmark.h>

#include "gif_decoder.h"
#include "image_manager.h"

#include <gif_lib.h>

#include <cstring>
#include <vector>

namespace {

// giflib calls this for each chunk it writes, and the vector is the address given to EGifOpen.
// Returning the full length reports success; giflib takes a shorter count as a failed write.
int writeToVector(GifFileType *gif, const GifByteType *bytes, int length) {
  auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

std::vector<uint8_t> encode(int width, int height, int frames) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType *gif = EGifOpen(&out, writeToVector, &error);
  if (!gif) return out;
  GifColorType colours[256];
  // The byte casts wrap: entry 100 becomes red 100, green 188 (700 - 512), blue 20 (1300 - 1280).
  // Red equals the index, so no two entries are the same colour.
  for (int i = 0; i < 256; ++i)
    colours[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i * 7), static_cast<GifByteType>(i * 13)};
  ColorMapObject *map = GifMakeMapObject(256, colours);
  // The version has to be set before the screen descriptor, since that call writes the file
  // header. The control extensions below need GIF89a.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 8, 0, map);
  std::vector<GifByteType> row(static_cast<size_t>(width));
  for (int f = 0; f < frames; ++f) {
    GraphicsControlBlock gcb{};
    gcb.DelayTime = 4;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    // The control block applies to the image that follows it, so it goes out before the image
    // descriptor. A delay of 4 is 40 ms.
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    for (int y = 0; y < height; ++y) {
      // At x = 10, y = 5, f = 2 this gives (3 ^ 2) + 10 + 50 % 7 = 12. Larger sums wrap to a byte,
      // which stays inside the 256-entry palette.
      for (int x = 0; x < width; ++x) row[x] = static_cast<GifByteType>(((x / 3) ^ (y / 2)) + f * 5 + (x * y) % 7);
      EGifPutLine(gif, row.data(), width);
    }
  }
  // Closing writes the trailer, so the bytes are complete only from here. The map is still ours to
  // free, as giflib keeps its own copy.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

const std::vector<uint8_t> &still() {
  // Encoded on the first call and kept, so repeated runs of a benchmark share the same bytes.
  static const std::vector<uint8_t> bytes = encode(1280, 720, 1);
  return bytes;
}
const std::vector<uint8_t> &animation() {
  static const std::vector<uint8_t> bytes = encode(640, 360, 100);
  return bytes;
}

// Decodes every frame through the manager; the pixels decoded.
int64_t throughManager(const std::vector<uint8_t> &bytes) {
  ImageSource s = _image_source_create(bytes.data(), static_cast<int32_t>(bytes.size()), 1, 0);
  if (!s) return 0;
  _image_source_set_data(s, bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  ImageSourceInfo info{};
  int64_t pixels = 0;
  // When the info can't be read, the count stays 0 and the source is still destroyed.
  if (_image_source_get_info(s, &info, 0))
    for (int i = 0; i < info.frameCount; ++i) {
      ImageFrameInfo fi{};
      if (_image_frame_get_info(_image_source_get_frame(s, i), &fi)) pixels += int64_t{fi.width} * fi.height;
      // Frames before the last one are not needed again.
      if (i > 0) _image_source_clear_frames(s, i);
    }
  _image_source_destroy(s);
  return pixels;
}

struct Reader {
  const std::vector<uint8_t> *bytes;
  size_t at;
};
int readFromVector(GifFileType *gif, GifByteType *out, int length) {
  auto *r = static_cast<Reader *>(gif->UserData);
  // Near the end this gives fewer bytes than asked, then 0, which giflib sees as the end of the
  // data.
  const size_t n = std::min(static_cast<size_t>(length), r->bytes->size() - r->at);
  std::memcpy(out, r->bytes->data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

// DGifSlurp, then every frame's indices through its palette into an ARGB canvas.
int64_t throughGiflib(const std::vector<uint8_t> &bytes) {
  Reader r{&bytes, 0};
  int error = 0;
  GifFileType *gif = DGifOpen(&r, readFromVector, &error);
  if (!gif || DGifSlurp(gif) != GIF_OK) {
    if (gif) DGifCloseFile(gif, &error);
    return 0;
  }
  std::vector<uint32_t> canvas(static_cast<size_t>(gif->SWidth) * gif->SHeight);
  int64_t pixels = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage &image = gif->SavedImages[i];
    // A frame's own palette wins over the global one. The GIFs encoded above have only the global
    // one.
    const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    uint32_t argb[256] = {};
    // Entry 100 of the palette above becomes 0xFF64BC14. Entries beyond the map's count stay 0.
    for (int c = 0; map && c < map->ColorCount; ++c)
      argb[c] = 0xFF000000u | uint32_t{map->Colors[c].Red} << 16 | uint32_t{map->Colors[c].Green} << 8 | map->Colors[c].Blue;
    const GifImageDesc &d = image.ImageDesc;
    // The bounds clip a frame to the canvas, while the raster index keeps the full frame width, so
    // clipped rows still line up.
    for (int y = 0; y < d.Height && d.Top + y < gif->SHeight; ++y)
      for (int x = 0; x < d.Width && d.Left + x < gif->SWidth; ++x)
        canvas[static_cast<size_t>(d.Top + y) * gif->SWidth + d.Left + x] = argb[image.RasterBits[y * d.Width + x]];
    pixels += int64_t{gif->SWidth} * gif->SHeight;
  }
  // Nothing reads the canvas, so this keeps the compiler from dropping the palette expansion.
  benchmark::DoNotOptimize(canvas.data());
  DGifCloseFile(gif, &error);
  return pixels;
}

template <int64_t (*Decode)(const std::vector<uint8_t> &)>
void run(benchmark::State &state, const std::vector<uint8_t> &bytes) {
  image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
  int64_t pixels = 0;
  for (auto _ : state) pixels += Decode(bytes);
  // Both decoders return 0 on failure, so a failed decode shows as an error and not as a very fast
  // time.
  if (pixels == 0) state.SkipWithError("nothing decoded");
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes.size()) * state.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
  // The pixels are already summed over all iterations, unlike the byte size above, which is
  // multiplied by them.
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

void ManagerStill(benchmark::State &s) { run<throughManager>(s, still()); }
void GiflibStill(benchmark::State &s) { run<throughGiflib>(s, still()); }
void ManagerAnimation(benchmark::State &s) { run<throughManager>(s, animation()); }
void GiflibAnimation(benchmark::State &s) { run<throughGiflib>(s, animation()); }

BENCHMARK(ManagerStill)->Unit(benchmark::kMillisecond);
BENCHMARK(GiflibStill)->Unit(benchmark::kMillisecond);
BENCHMARK(ManagerAnimation)->Unit(benchmark::kMillisecond);
BENCHMARK(GiflibAnimation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
