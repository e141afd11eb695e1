// The family's PNG and animated PNG decoder over libpng's push reader.
//
// The shared chunk walker (png_chunks.h) takes every chunk once it has fully arrived and its CRC holds, keeping the
// header chunks and recording, for each frame, where its image data lies. Each frame is
// decoded by a libpng reader of its own, fed a PNG stream made for that frame: the signature,
// an IHDR of the frame's size, the file's PLTE, tRNS and gAMA, its data as IDAT chunks (CRCs
// recomputed for fdAT payloads) and IEND, in pieces of at most 1,024 bytes. Rows are composed
// as they arrive over the canvas the frames before left, so every frame's bitmap holds the
// whole picture.
//
// libpng errors leave through its long jump to the feeding function; no C++ object with a
// destructor lives across one.
#include "pcsl_image_decoder.h"
#include "png_chunks.h"

#include "sdk_print.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kMaxSide = 1000000;
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;
constexpr size_t kPiece = 1024;
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t be32(const uint8_t *b) { return png_chunk_be32(b); }
uint16_t be16(const uint8_t *b) { return static_cast<uint16_t>(b[0] << 8 | b[1]); }
void putBe32(uint8_t *b, uint32_t v) { png_chunk_put_be32(b, v); }

struct DataRange {
  size_t offset, length;  // the payload, in the received bytes
};

struct FrameSlot {
  PcslFrame frame{};
  uint8_t dispose = 0, blend = 0;  // as the file says: dispose none/background/previous, blend source/over
  std::vector<DataRange> data;
  bool closed = false;  // every data chunk of the frame has arrived
};

struct PngDecoder {
  PcslImageDecoder base;
  PcslBitmapOps ops;
  std::vector<uint8_t> bytes;
  bool all = false, failed = false;
  // The walker.
  size_t offset = 0;
  bool haveHeader = false, sawData = false, animated = false, sawEnd = false;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> ihdr, plte, trns, gama;  // whole chunks (length, type, data, CRC)
  int32_t declaredFrames = 1, repetition = PCSL_REPEAT_FOREVER;
  std::vector<FrameSlot> frames;
  // The frame being decoded.
  int32_t current = -1;
  size_t fed = 0;  // data ranges of the current frame given to libpng
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool ended = false, interlaced = false;
  // The frame's last row: that of its last pass with pixels (the only pass when not
  // interlaced), and whether libpng has handed it over.
  int finalPass = 0;
  uint32_t finalRow = 0;
  bool sawFinalRow = false;
  std::vector<uint8_t> interlaceBuffer;
  std::vector<uint32_t> canvas;  // what the current frame is drawn over
};

PngDecoder *self(PcslImageDecoder *d) { return reinterpret_cast<PngDecoder *>(d); }

void fail(PngDecoder *d, const char *why) {
  if (!d->failed) sdk_printf("[kvm][pcsl_png] decode failed: %s\n", why);
  d->failed = true;
}

// ---- The walker ---------------------------------------------------------------------------

bool takeHeader(PngDecoder *d, const uint8_t *p, uint32_t length) {
  if (length != 13) return false;
  d->width = be32(p);
  d->height = be32(p + 4);
  if (d->width == 0 || d->height == 0 || d->width > kMaxSide || d->height > kMaxSide ||
      uint64_t{d->width} * d->height > kMaxPixels)
    return false;
  d->haveHeader = true;
  return true;
}

bool takeFrameControl(PngDecoder *d, const uint8_t *p, uint32_t length) {
  if (length != 26) return false;
  if (!d->frames.empty()) d->frames.back().closed = true;
  FrameSlot slot;
  const uint32_t w = be32(p + 4), h = be32(p + 8), x = be32(p + 12), y = be32(p + 16);
  if (w == 0 || h == 0 || x > d->width || y > d->height || w > d->width - x || h > d->height - y) return false;
  slot.frame.x = static_cast<int32_t>(x), slot.frame.y = static_cast<int32_t>(y);
  slot.frame.width = static_cast<int32_t>(w), slot.frame.height = static_cast<int32_t>(h);
  const uint16_t num = be16(p + 20), den = be16(p + 22);
  slot.frame.duration = den == 0 ? num * 10 : static_cast<int32_t>(uint32_t{num} * 1000 / den);
  slot.dispose = p[24] <= 2 ? p[24] : 0;
  slot.blend = p[25] <= 1 ? p[25] : 0;
  // The first frame has nothing before it to restore.
  if (d->frames.empty() && slot.dispose == 2) slot.dispose = 1;
  slot.frame.disposal = slot.dispose == 1 ? PCSL_DISPOSE_BACKGROUND : slot.dispose == 2 ? PCSL_DISPOSE_PREVIOUS : PCSL_DISPOSE_KEEP;
  d->frames.push_back(std::move(slot));
  return true;
}

// Takes every complete chunk; false when the data is bad.
bool walk(PngDecoder *d) {
  while (!d->sawEnd) {
    PngChunk c;
    const int got = png_chunk_read(d->bytes.data(), d->bytes.size(), &d->offset, &c);
    if (got == PNG_CHUNK_BAD) return false;
    if (got != PNG_CHUNK_WHOLE) break;
    const uint32_t length = c.length;
    const uint8_t *type = c.type, *p = c.payload;
    const size_t payload = c.start + 8;
    const auto whole = [&] { return std::vector<uint8_t>(d->bytes.data() + c.start, d->bytes.data() + c.next); };
    auto is = [&c](const char *name) { return png_chunk_is(&c, name) != 0; };
    if (!d->haveHeader) {
      if (!is("IHDR") || !takeHeader(d, p, length)) return false;
      d->ihdr = whole();
    } else if (is("PLTE")) {
      d->plte = whole();
    } else if (is("tRNS")) {
      if (d->ihdr[8 + 9] == 3 && d->plte.empty()) return false;  // Missing PLTE before tRNS
      d->trns = whole();
    } else if (is("gAMA")) {
      d->gama = whole();
    } else if (is("acTL") && !d->sawData && length == 8) {
      d->animated = true;
      d->declaredFrames = static_cast<int32_t>(std::min<uint32_t>(be32(p), 0x7fffffff));
      const uint32_t plays = be32(p + 4);
      d->repetition = plays == 0 ? PCSL_REPEAT_FOREVER : static_cast<int32_t>(std::min<uint32_t>(plays, 0x7fffffff));
      if (d->declaredFrames == 0) return false;
    } else if (is("fcTL") && d->animated) {
      if (static_cast<int32_t>(d->frames.size()) >= d->declaredFrames) return false;
      if (!takeFrameControl(d, p, length)) return false;
      // The first frame, when it comes before the image data, is the default image: its size is the picture's.
      if (d->frames.size() == 1 && !d->sawData) {
        const PcslFrame &f = d->frames[0].frame;
        if (f.x != 0 || f.y != 0 || f.width != static_cast<int32_t>(d->width) || f.height != static_cast<int32_t>(d->height))
          return false;
      }
    } else if (is("IDAT")) {
      const bool first = !d->sawData;
      d->sawData = true;
      if (!d->animated && d->frames.empty()) {
        FrameSlot slot;
        slot.frame.width = static_cast<int32_t>(d->width), slot.frame.height = static_cast<int32_t>(d->height);
        slot.frame.disposal = PCSL_DISPOSE_KEEP;
        d->frames.push_back(std::move(slot));
      }
      // Image data of a default image that is not part of the animation is skipped.
      if (d->frames.size() == 1 && (first || !d->frames[0].data.empty()) && !d->frames[0].closed)
        d->frames[0].data.push_back({payload, length});
    } else if (is("fdAT")) {
      if (d->frames.empty() || length < 4) return false;
      d->frames.back().data.push_back({payload + 4, length - 4});
    } else if (is("IEND")) {
      if (!d->sawData) return false;
      if (!d->frames.empty()) d->frames.back().closed = true;
      d->sawEnd = true;
    } else if (!d->sawData && (type[0] & 0x20) == 0) {
      // Unknown critical chunks before the data.
      return false;
    }
    d->offset = c.next;
  }
  return true;
}

// ---- libpng -------------------------------------------------------------------------------

void onError(png_structp png, png_const_charp message) {
  sdk_printf("[kvm][pcsl_png] libpng error: %s\n", message ? message : "");
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

void onInfo(png_structp png, png_infop info) {
  auto *d = static_cast<PngDecoder *>(png_get_progressive_ptr(png));
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int interlace = png_chunk_set_transforms(png, info, d->gama.empty() ? nullptr : d->gama.data() + 8);
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  d->interlaced = interlace != PNG_INTERLACE_NONE;
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{w} * 4) png_error(png, "unexpected row size");
  if (d->interlaced) d->interlaceBuffer.assign(size_t{w} * h * 4, 0);
  d->finalPass = 0;
  d->finalRow = h - 1;
  for (int pass = 6; d->interlaced && pass >= 0; --pass)
    if (PNG_PASS_COLS(w, pass) > 0 && PNG_PASS_ROWS(h, pass) > 0) {
      d->finalPass = pass;
      d->finalRow = PNG_PASS_START_ROW(pass) + (PNG_PASS_ROWS(h, pass) - 1) * (1u << PNG_PASS_ROW_SHIFT(pass));
      break;
    }
}

uint32_t over(uint32_t below, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (a == 255) return 0xff000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
  if (a == 0) return below;
  const uint32_t ba = below >> 24;
  const uint32_t outA = a * 255 + ba * (255 - a);  // alpha x 255
  if (outA == 0) return 0;
  auto mix = [&](uint32_t s, uint32_t t) { return (s * a * 255 + t * ba * (255 - a) + outA / 2) / outA; };
  return (outA + 127) / 255 << 24 | mix(r, below >> 16 & 0xff) << 16 | mix(g, below >> 8 & 0xff) << 8 | mix(b, below & 0xff);
}

void onRow(png_structp png, png_bytep row, png_uint_32 rowNumber, int pass) {
  auto *d = static_cast<PngDecoder *>(png_get_progressive_ptr(png));
  FrameSlot &slot = d->frames[static_cast<size_t>(d->current)];
  PcslFrame &f = slot.frame;
  if (rowNumber >= static_cast<png_uint_32>(f.height)) return;
  if (row && pass == d->finalPass && rowNumber >= d->finalRow) d->sawFinalRow = true;
  const uint8_t *src = row;
  if (d->interlaced) {
    uint8_t *kept = d->interlaceBuffer.data() + size_t{rowNumber} * static_cast<size_t>(f.width) * 4;
    if (row) png_progressive_combine_row(png, kept, row);
    src = kept;
  }
  if (!src) return;
  const int32_t y = f.y + static_cast<int32_t>(rowNumber);
  uint32_t *out = d->ops.rowAddress(d->ops.context, f.bitmap, y);
  if (!out) return;
  const uint32_t *below = d->animated ? d->canvas.data() + static_cast<size_t>(y) * d->width : nullptr;
  for (int32_t i = 0; i < f.width; ++i) {
    const uint8_t *s = src + static_cast<size_t>(i) * 4;
    const int32_t x = f.x + i;
    uint32_t px;
    if (slot.blend == 1 && below)
      px = over(below[x], s[0], s[1], s[2], s[3]);
    else
      px = s[3] == 0 ? 0 : uint32_t{s[3]} << 24 | uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
    if (px >> 24 != 255) f.flags |= PCSL_FRAME_HAS_ALPHA;
    out[x] = px;
  }
  f.status = PCSL_FRAME_PARTIAL;
}

void onEnd(png_structp png, png_infop) { static_cast<PngDecoder *>(png_get_progressive_ptr(png))->ended = true; }

void destroyReader(PngDecoder *d) {
  if (d->png) png_destroy_read_struct(&d->png, d->info ? &d->info : nullptr, nullptr);
  d->png = nullptr;
  d->info = nullptr;
}

// Gives bytes to the reader; false when libpng failed.
bool feed(PngDecoder *d, const uint8_t *p, size_t n) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  for (size_t done = 0; done < n && !d->ended;) {
    const size_t piece = std::min(kPiece, n - done);
    png_process_data(d->png, d->info, const_cast<uint8_t *>(p + done), piece);
    done += piece;
  }
  return true;
}

bool feedChunk(PngDecoder *d, const char *type, const uint8_t *p, size_t n) {
  uint8_t head[8], tail[4];
  png_chunk_frame(type, p, static_cast<uint32_t>(n), head, tail);
  return feed(d, head, 8) && feed(d, p, n) && feed(d, tail, 4);
}

// Starts the current frame: its bitmap over the canvas, and a reader fed the frame's header.
bool startFrame(PngDecoder *d) {
  FrameSlot &slot = d->frames[static_cast<size_t>(d->current)];
  PcslFrame &f = slot.frame;
  if (!f.bitmap) f.bitmap = d->ops.create(d->ops.context, static_cast<int32_t>(d->width), static_cast<int32_t>(d->height));
  if (!f.bitmap) return false;
  // A still picture's rows cover the whole bitmap; an animation frame starts as the canvas.
  for (uint32_t y = 0; d->animated && y < d->height; ++y) {
    uint32_t *row = d->ops.rowAddress(d->ops.context, f.bitmap, static_cast<int32_t>(y));
    if (!row) return false;
    std::memcpy(row, d->canvas.data() + size_t{y} * d->width, size_t{d->width} * 4);
  }
  d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, onError, onWarning);
  if (!d->png) {
    sdk_printf("[kvm][pcsl_pngDecodeImpl_readerInit] falt error reader->m_png is null...\n");
    return false;
  }
  d->info = png_create_info_struct(d->png);
  if (!d->info) return false;
  if (setjmp(png_jmpbuf(d->png))) return false;
  png_set_progressive_read_fn(d->png, d, onInfo, onRow, onEnd);
  // Image data that ends early is an error, not a warning with the rows left as they were.
  png_set_benign_errors(d->png, 0);
  d->ended = false;
  d->sawFinalRow = false;
  d->fed = 0;
  uint8_t header[13];
  std::memcpy(header, d->ihdr.data() + 8, 13);
  putBe32(header, static_cast<uint32_t>(f.width));
  putBe32(header + 4, static_cast<uint32_t>(f.height));
  if (!feed(d, kSignature, 8) || !feedChunk(d, "IHDR", header, 13)) return false;
  for (const std::vector<uint8_t> *c : {&d->plte, &d->trns, &d->gama})
    if (!c->empty() && !feed(d, c->data(), c->size())) return false;
  return true;
}

// The canvas the next frame is drawn over, once the current one is complete.
void disposeFrame(PngDecoder *d) {
  const FrameSlot &slot = d->frames[static_cast<size_t>(d->current)];
  const PcslFrame &f = slot.frame;
  if (slot.dispose == 2) return;
  for (uint32_t y = 0; y < d->height; ++y) {
    const uint32_t *row = d->ops.rowAddress(d->ops.context, f.bitmap, static_cast<int32_t>(y));
    if (row) std::memcpy(d->canvas.data() + size_t{y} * d->width, row, size_t{d->width} * 4);
  }
  if (slot.dispose == 1)
    for (int32_t y = f.y; y < f.y + f.height; ++y)
      std::fill_n(d->canvas.data() + static_cast<size_t>(y) * d->width + f.x, f.width, 0u);
}

// Decodes frames in order up to index, as far as the data goes.
int32_t decodeTo(PngDecoder *d, int32_t index) {
  while (!d->failed) {
    if (d->current < 0) {
      d->current = 0;
      if (d->animated) d->canvas.assign(size_t{d->width} * d->height, 0);
    }
    if (d->current >= static_cast<int32_t>(d->frames.size())) break;
    FrameSlot &slot = d->frames[static_cast<size_t>(d->current)];
    if (slot.frame.status != PCSL_FRAME_COMPLETE) {
      if (!d->png && !startFrame(d)) {
        fail(d, "frame start");
        break;
      }
      bool ok = true;
      for (; ok && d->fed < slot.data.size(); ++d->fed)
        ok = feedChunk(d, "IDAT", d->bytes.data() + slot.data[d->fed].offset, slot.data[d->fed].length);
      if (ok && slot.closed && !d->ended) {
        static constexpr uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        ok = feed(d, kEnd, sizeof kEnd);
        // libpng lets image data that ends early pass; a frame missing rows (of any pass) has failed.
        if (ok && (!d->ended || !d->sawFinalRow)) ok = false;
      }
      if (!ok) {
        fail(d, "image data");
        break;
      }
      if (!d->ended) break;
      destroyReader(d);
      slot.frame.status = PCSL_FRAME_COMPLETE;
    }
    if (d->current >= index) break;
    if (d->animated) disposeFrame(d);
    ++d->current;
  }
  if (d->failed) return -1;
  if (index >= static_cast<int32_t>(d->frames.size())) return PCSL_FRAME_EMPTY;
  return d->frames[static_cast<size_t>(index)].frame.status;
}

// ---- The interface ------------------------------------------------------------------------

int32_t setData(PcslImageDecoder *base, const uint8_t *data, size_t length, int32_t all) {
  PngDecoder *d = self(base);
  if (d->failed) return -1;
  if (length < d->bytes.size()) {
    fail(d, "data shrank");
    return -1;
  }
  d->bytes.assign(data, data + length);
  d->all = all != 0;
  if (!walk(d)) fail(d, "bad chunk");
  else if (d->all && !d->sawEnd && d->frames.empty()) fail(d, "no image data");
  return d->failed ? -1 : 0;
}

int32_t getInfo(PcslImageDecoder *base, PcslDecoderInfo *info) {
  PngDecoder *d = self(base);
  if (d->failed || !d->haveHeader || !info) return -1;
  info->type = PCSL_IMAGE_PNG;
  info->width = static_cast<int32_t>(d->width);
  info->height = static_cast<int32_t>(d->height);
  info->repetitionCount = d->repetition;
  info->frameCount = d->animated ? d->declaredFrames : 1;
  return 0;
}

PcslFrame *frameAt(PcslImageDecoder *base, int32_t index) {
  PngDecoder *d = self(base);
  if (index < 0 || index >= static_cast<int32_t>(d->frames.size())) return nullptr;
  return &d->frames[static_cast<size_t>(index)].frame;
}

int32_t decodeFrame(PcslImageDecoder *base, int32_t index) {
  PngDecoder *d = self(base);
  if (d->failed) return -1;
  if (index < 0 || !d->haveHeader) return PCSL_FRAME_EMPTY;
  return decodeTo(d, index);
}

void clearFrames(PcslImageDecoder *base) {
  PngDecoder *d = self(base);
  destroyReader(d);
  for (FrameSlot &slot : d->frames) {
    if (slot.frame.bitmap) d->ops.free(d->ops.context, slot.frame.bitmap);
    slot.frame.bitmap = nullptr;
    slot.frame.status = PCSL_FRAME_EMPTY;
    slot.frame.flags = 0;
  }
  d->current = -1;
}

void destroy(PcslImageDecoder *base) {
  clearFrames(base);
  delete self(base);
}

}  // namespace

extern "C" PcslImageDecoder *pcsl_png_decoder_create(const PcslBitmapOps *ops) {
  if (!ops || !ops->create || !ops->free || !ops->rowAddress) return nullptr;
  auto *d = new PngDecoder;
  d->base = {setData, getInfo, frameAt, decodeFrame, clearFrames, destroy};
  d->ops = *ops;
  return &d->base;
}
