// The PNG decoder plug-in: the shared chunk walker (png_chunks.h) over all data received so
// far, and one libpng push reader per frame.
//
// The walker takes a chunk only once it has fully arrived and its CRC holds. The header
// chunks (IHDR, PLTE, tRNS, gAMA, acTL) are kept; each frame's image data (the IDAT chunks
// of a still image or of a default image that is the first frame, the fdAT payloads of the
// others) goes to a fresh libpng reader as a PNG stream of its own: the signature, an IHDR
// of the sub-frame size, the file's PLTE, tRNS and gAMA, IDAT chunks and IEND, with CRCs
// recomputed. Bytes reach libpng in pieces of at most 1,024.
//
// Composition: frames after the first are drawn over the canvas that the frames before them
// left (dispose NONE keeps a frame, BACKGROUND clears its region, PREVIOUS restores what was
// there before it). Each row is blended against that canvas as it arrives, so every frame's
// bitmap holds the whole picture and a partly decoded frame shows its rows so far.
//
// The encoded data is never copied and may move between calls: only offsets are kept.
// libpng errors leave through its long jump; no C++ object with a destructor lives across
// one. Runs on the caller's thread (or the image thread, under the manager's decode lock).
#include "png_decoder.h"
#include "png_chunks.h"

#include "mc_mem.h"
#include "sdk_print.h"
#include "sdk_time.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>

#define PNG_LOG(level, ...) SDK_LOG("debug-libpng-level", level, __VA_ARGS__)

namespace {

constexpr uint32_t kMaxSide = 1000000;
constexpr size_t kPiece = 1024;
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

enum Dispose : uint8_t { kDisposeNone = 0, kDisposeBackground = 1, kDisposePrevious = 2 };
enum Blend : uint8_t { kBlendSource = 0, kBlendOver = 1 };

struct FrameControl {
  uint32_t width, height, x, y;
  uint16_t delayNum, delayDen;
  uint8_t dispose, blend;
};

enum Mode { kSizeMode, kDecodeMode };
enum StepResult { kContinue, kNeedData, kReachedGoal, kFailed, kStreamEnd };

struct PngDecoder {
  const ImageDecoderOps *ops;
  const uint8_t *data;
  size_t length;
  bool failed, sizeKnown, finished, allData;
  int32_t flags;  // bit 0 useMemoryBitmap, bit 1 asyncDecode
  // The walker.
  size_t offset;  // start of the next chunk (0 until the signature was checked)
  bool sawIhdr, sawIdat, sawActl, defaultIsFrame;
  uint32_t width, height;
  uint8_t depth, colourType, interlace;
  uint8_t palette[768];
  int paletteLength;
  uint8_t transparency[256];
  int transparencyLength;
  uint8_t gamma[4];
  bool hasGamma;
  uint32_t playCount;
  uint32_t nextSequence;
  int32_t framesStarted;  // fcTL chunks taken (the frame of a still image counts)
  // Image description.
  int32_t type, repetitionCount, frameCount;
  ImageSourceFrame **frames;
  // The frame being decoded.
  int32_t current;  // -1 when none
  FrameControl control;
  bool frameHasData;  // its reader exists
  bool frameEnded;    // libpng's end callback ran
  png_structp png;
  png_infop info;
  int channels;
  uint8_t *interlaceBuffer;
  uint32_t **rows;  // the current frame's bitmap rows while its surface is locked
  bool locked;
  // The canvas the next frame is drawn over (animations only).
  uint32_t *canvas;
  bool canvasHasAlpha;
  ImageDecoderCallback cbf;
};

std::atomic<const GraphicsBitmapOps *> g_bitmapOps{nullptr};

const GraphicsBitmapOps *bitmapOps() {
  const GraphicsBitmapOps *ops = g_bitmapOps.load();
  return ops ? ops : graphics_bitmap_ops();
}

uint32_t be32(const uint8_t *b) { return png_chunk_be32(b); }
uint16_t be16(const uint8_t *b) { return static_cast<uint16_t>(b[0] << 8 | b[1]); }
void putBe32(uint8_t *b, uint32_t v) { png_chunk_put_be32(b, v); }

bool isType(const uint8_t *type, const char *name) { return std::memcmp(type, name, 4) == 0; }

// ---- Frames and bitmaps -----------------------------------------------------------------

ImageSourceFrame *frameRecord(PngDecoder *d, int32_t index) {
  if (!d->frames || index < 0 || index >= d->frameCount) return nullptr;
  if (!d->frames[index]) {
    auto *f = static_cast<ImageSourceFrame *>(MC_CALLOC(1, sizeof(ImageSourceFrame)));
    if (!f) return nullptr;
    d->frames[index] = f;
  }
  d->frames[index]->frameIndex = index;
  d->frames[index]->decoder = d;
  return d->frames[index];
}

void unlockRows(PngDecoder *d) {
  MC_FREE(d->rows);
  d->rows = nullptr;
  if (d->locked && d->current >= 0 && d->frames && d->frames[d->current]) {
    if (McSurface *s = d->frames[d->current]->bitmap.hsurface) McSurface_unlock(s);
  }
  d->locked = false;
}

// The current frame's row table, its surface locked; null on failure.
uint32_t **lockRows(PngDecoder *d) {
  if (d->rows) return d->rows;
  ImageSourceFrame *f = d->frames[d->current];
  GraphicsBitmap &b = f->bitmap;
  if (b.hsurface && !d->locked) {
    McSurface_lock(b.hsurface, nullptr, nullptr);
    d->locked = true;
  }
  d->rows = static_cast<uint32_t **>(MC_MALLOC(sizeof(uint32_t *) * d->height));
  if (!d->rows) return nullptr;
  if (bitmapOps()->get_line_addrs(&b, d->rows, static_cast<int32_t>(d->height), 0) != static_cast<int32_t>(d->height)) {
    PNG_LOG(1, "[image][decode][png] get lineAddr error\n");
    MC_FREE(d->rows);
    d->rows = nullptr;
  }
  return d->rows;
}

void destroyReader(PngDecoder *d) {
  if (d->png) png_destroy_read_struct(&d->png, d->info ? &d->info : nullptr, nullptr);
  d->png = nullptr;
  d->info = nullptr;
  MC_FREE(d->interlaceBuffer);
  d->interlaceBuffer = nullptr;
  d->frameHasData = false;
  d->frameEnded = false;
}

void fail(PngDecoder *d, int place) {
  if (!d->failed) PNG_LOG(7, "[image][decode][png] decoder failed place=%d datalen=%d\n", place, static_cast<int>(d->length));
  d->failed = true;
}

// ---- libpng callbacks -------------------------------------------------------------------

void onError(png_structp png, png_const_charp message) {
  PNG_LOG(7, "[image][decode][png] libpng error: %s\n", message ? message : "");
  png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message) {
  if (message && std::strncmp(message, "Missing PLTE before tRNS", 24) == 0) png_error(png, message);
}

void onInfo(png_structp png, png_infop info) {
  auto *d = static_cast<PngDecoder *>(png_get_progressive_ptr(png));
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int interlace = png_chunk_set_transforms(png, info, d->hasGamma ? d->gamma : nullptr);
  png_read_update_info(png, info);
  d->channels = png_get_channels(png, info);
  PNG_LOG(100, "[image][decode][png] channels is %d\n", d->channels);
  if (d->channels != 3 && d->channels != 4) png_error(png, "unexpected channel count");
  if (interlace != PNG_INTERLACE_NONE) {
    size_t bytes = 0;
    if (!image_pixels_fit(w, h, d->channels, &bytes)) png_error(png, "interlace buffer too large");
    d->interlaceBuffer = static_cast<uint8_t *>(MC_CALLOC(1, bytes));
    if (!d->interlaceBuffer) png_error(png, "no memory for the interlace buffer");
  }
  // The frame's bitmap: the whole canvas, starting as the canvas the frame is drawn over.
  ImageSourceFrame *f = frameRecord(d, d->current);
  if (!f) png_error(png, "no frame record");
  if (f->frameState == IMAGE_FRAME_EMPTY) {
    if (!image_pixels_fit(d->width, d->height, 4, nullptr) ||
        !bitmapOps()->create_for_image(&f->bitmap, static_cast<int32_t>(d->width), static_cast<int32_t>(d->height),
                                       d->flags & 1)) {
      PNG_LOG(7, "[image][decode][png] create bitmap surface failed for frame %d\n", d->current);
      png_error(png, "bitmap creation failed");
    }
    PNG_LOG(7, "[image][decode][png] create bitmap surface for frame %d\n", d->current);
    f->frameState = IMAGE_FRAME_PARTIAL;
    f->flags &= ~IMAGE_FRAME_HAS_ALPHA;
    f->width = static_cast<int32_t>(d->width);
    f->height = static_cast<int32_t>(d->height);
  }
  uint32_t **rows = lockRows(d);
  if (!rows) png_error(png, "no row table");
  for (uint32_t y = 0; y < d->height; ++y) {
    if (d->canvas) std::memcpy(rows[y], d->canvas + size_t{y} * d->width, size_t{d->width} * 4);
    else std::memset(rows[y], 0, size_t{d->width} * 4);
  }
}

inline uint32_t over(uint32_t base, uint32_t src) {
  const uint32_t sa = src >> 24, ba = base >> 24;
  if (sa == 255 || ba == 0) return src;
  if (sa == 0) return base;
  // Straight colours: out = (src·sa + base·ba·(1 − sa)) / outAlpha, all in 1/255² units.
  const uint32_t baseWeight = ba * (255 - sa);
  const uint32_t outAlpha = sa * 255 + baseWeight;
  uint32_t out = ((outAlpha + 127) / 255) << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t s = (src >> shift) & 0xFF, b = (base >> shift) & 0xFF;
    const uint32_t c = (s * sa * 255 + b * baseWeight + outAlpha / 2) / outAlpha;
    out |= std::min(c, 255u) << shift;
  }
  return out;
}

void onRow(png_structp png, png_bytep row, png_uint_32 rowNumber, int) {
  auto *d = static_cast<PngDecoder *>(png_get_progressive_ptr(png));
  if (!row || rowNumber >= d->control.height || d->current < 0) return;
  const uint8_t *source = row;
  if (d->interlaceBuffer) {
    uint8_t *merged = d->interlaceBuffer + size_t{rowNumber} * d->control.width * d->channels;
    png_progressive_combine_row(png, merged, row);
    source = merged;
  }
  uint32_t **rows = lockRows(d);
  if (!rows) return;  // the row is dropped
  const uint32_t y = d->control.y + rowNumber;
  uint32_t *out = rows[y] + d->control.x;
  const uint32_t *base = d->canvas ? d->canvas + size_t{y} * d->width + d->control.x : nullptr;
  const uint32_t w = d->control.width;
  const bool blend = base && d->control.blend == kBlendOver;
  if (d->channels == 4) {
    for (uint32_t i = 0; i < w; ++i, source += 4) {
      const uint32_t p = uint32_t{source[3]} << 24 | uint32_t{source[0]} << 16 | uint32_t{source[1]} << 8 | source[2];
      out[i] = blend ? over(base[i], p) : p;
    }
  } else {
    for (uint32_t i = 0; i < w; ++i, source += 3)
      out[i] = 0xFF000000u | uint32_t{source[0]} << 16 | uint32_t{source[1]} << 8 | source[2];
  }
}

void onEnd(png_structp png, png_infop) {
  auto *d = static_cast<PngDecoder *>(png_get_progressive_ptr(png));
  PNG_LOG(100, "[image][decode][png] decode finish(%d,%d)\n", static_cast<int>(d->width), static_cast<int>(d->height));
  d->frameEnded = true;
}

// ---- Feeding libpng ---------------------------------------------------------------------

// Hands bytes to the current reader in pieces; false when libpng failed (reader destroyed).
bool feed(PngDecoder *d, const uint8_t *bytes, size_t n) {
  if (setjmp(png_jmpbuf(d->png))) {
    unlockRows(d);
    destroyReader(d);
    return false;
  }
  for (size_t at = 0; at < n; at += kPiece)
    png_process_data(d->png, d->info, const_cast<png_bytep>(bytes + at), std::min(kPiece, n - at));
  return true;
}

// One chunk of the synthetic stream: header, payload (fed from where it lies), CRC.
bool feedChunk(PngDecoder *d, const char *type, const uint8_t *payload, uint32_t length) {
  uint8_t head[8], tail[4];
  png_chunk_frame(type, payload, length, head, tail);
  return feed(d, head, 8) && (!length || feed(d, payload, length)) && feed(d, tail, 4);
}

// Starts the reader of the current frame with the stream's header chunks.
bool openReader(PngDecoder *d) {
  d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (!d->png) return false;
  d->info = png_create_info_struct(d->png);
  if (!d->info) {
    destroyReader(d);
    return false;
  }
  png_set_progressive_read_fn(d->png, d, onInfo, onRow, onEnd);
  d->frameHasData = true;
  d->frameEnded = false;
  uint8_t ihdr[13];
  putBe32(ihdr, d->control.width);
  putBe32(ihdr + 4, d->control.height);
  ihdr[8] = d->depth, ihdr[9] = d->colourType, ihdr[10] = 0, ihdr[11] = 0, ihdr[12] = d->interlace;
  if (!feed(d, kSignature, 8) || !feedChunk(d, "IHDR", ihdr, 13)) return false;
  if (d->hasGamma && !feedChunk(d, "gAMA", d->gamma, 4)) return false;
  if (d->paletteLength && !feedChunk(d, "PLTE", d->palette, static_cast<uint32_t>(d->paletteLength))) return false;
  if (d->transparencyLength &&
      !feedChunk(d, "tRNS", d->transparency, static_cast<uint32_t>(d->transparencyLength)))
    return false;
  return true;
}

// The current frame's data is over: IEND ends its stream, and a frame that libpng finished
// becomes complete and leaves the canvas for the next one. false when libpng failed.
bool finishFrame(PngDecoder *d) {
  if (d->current < 0) return true;
  const int32_t index = d->current;
  bool ok = true;
  if (d->frameHasData) {
    if (!d->frameEnded) ok = feedChunk(d, "IEND", nullptr, 0);
    ImageSourceFrame *f = d->frames[index];
    if (ok && d->frameEnded && f) {
      f->frameState = IMAGE_FRAME_COMPLETE;
      f->flags |= IMAGE_FRAME_IS_COMPLETE;
      const bool covers = d->control.x == 0 && d->control.y == 0 && d->control.width == d->width &&
                          d->control.height == d->height;
      // Transparent pixels are possible where the frame does not paint opaque pixels over
      // the whole of a canvas that may hold some.
      const bool opaqueCover = covers && d->channels == 3;
      if (d->channels == 4 || (d->canvas ? d->canvasHasAlpha && !opaqueCover : !covers))
        f->flags |= IMAGE_FRAME_HAS_ALPHA;
      f->duration = d->control.delayDen ? d->control.delayNum * 1000 / d->control.delayDen : d->control.delayNum * 10;
      if (d->canvas) {
        uint32_t **rows = lockRows(d);
        const uint8_t dispose = d->control.dispose;
        if (rows && dispose != kDisposePrevious) {
          for (uint32_t y = 0; y < d->height; ++y)
            std::memcpy(d->canvas + size_t{y} * d->width, rows[y], size_t{d->width} * 4);
          if (dispose == kDisposeBackground)
            for (uint32_t y = d->control.y; y < d->control.y + d->control.height; ++y)
              std::memset(d->canvas + size_t{y} * d->width + d->control.x, 0, size_t{d->control.width} * 4);
        }
        if (dispose == kDisposeBackground) d->canvasHasAlpha = true;
        else if (dispose == kDisposeNone) d->canvasHasAlpha = (f->flags & IMAGE_FRAME_HAS_ALPHA) != 0;
      }
    }
  }
  unlockRows(d);
  destroyReader(d);
  d->current = -1;
  return ok;
}

bool validIhdr(uint8_t depth, uint8_t colourType) {
  switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// One chunk; kReachedGoal when the goal of the mode was met by it.
StepResult step(PngDecoder *d, Mode mode, int32_t target) {
  PngChunk c;
  const int got = png_chunk_read(d->data, d->length, &d->offset, &c);
  if (got == PNG_CHUNK_BAD) return fail(d, 1), kFailed;
  if (got == PNG_CHUNK_NEED_DATA) return kNeedData;
  const uint8_t *chunk = d->data + c.start;
  const uint32_t length = c.length;
  const uint8_t *type = c.type;
  const bool imageData = isType(type, "IDAT") || isType(type, "fdAT");
  // The size is known once the first image data begins: frame count and tables are set up
  // then, and the data chunk itself waits for a decode run.
  if (imageData && !d->sizeKnown) {
    if (!d->sawIhdr) return fail(d, 4), kFailed;
    d->sizeKnown = true;
    if (!d->sawActl) d->frameCount = 1;
    d->repetitionCount = d->sawActl && d->playCount ? static_cast<int32_t>(d->playCount) : -1;
    d->frames = static_cast<ImageSourceFrame **>(MC_CALLOC(static_cast<size_t>(d->frameCount), sizeof(void *)));
    if (!d->frames) return fail(d, 17), kFailed;
    if (d->frameCount > 1) {
      size_t bytes = 0;
      if (!image_pixels_fit(d->width, d->height, 4, &bytes)) return fail(d, 18), kFailed;
      d->canvas = static_cast<uint32_t *>(MC_CALLOC(1, bytes));
      if (!d->canvas) return fail(d, 19), kFailed;
      d->canvasHasAlpha = true;
    }
  }
  if (mode == kSizeMode && d->sizeKnown) return kReachedGoal;
  if (got == PNG_CHUNK_HEADER) return kNeedData;
  const uint8_t *payload = c.payload;
  const size_t next = c.next;
  if (!d->sawIhdr && !isType(type, "IHDR")) return fail(d, 4), kFailed;

  // A chunk that is not the current frame's data ends that frame.
  const bool currentData = d->current >= 0 && ((isType(type, "IDAT") && d->current == 0 && d->defaultIsFrame) ||
                                               (isType(type, "fdAT") && d->current > 0) ||
                                               (isType(type, "fdAT") && d->current == 0 && !d->defaultIsFrame));
  if (d->current >= 0 && !currentData && (d->frameHasData || !imageData)) {
    const int32_t ended = d->current;
    const bool hadData = d->frameHasData;
    if (!finishFrame(d)) return fail(d, 5), kFailed;
    (void)hadData;
    if (mode == kDecodeMode && ended >= target) return kReachedGoal;
  }

  if (isType(type, "IHDR")) {
    if (d->sawIhdr || length != 13) return fail(d, 6), kFailed;
    d->width = be32(payload), d->height = be32(payload + 4);
    d->depth = payload[8], d->colourType = payload[9], d->interlace = payload[12];
    if (!d->width || !d->height || d->width > kMaxSide || d->height > kMaxSide || payload[10] || payload[11] ||
        payload[12] > 1 || !validIhdr(d->depth, d->colourType))
      return fail(d, 7), kFailed;
    // Every frame's bitmap is a canvas of this size: refuse what the memory cannot hold.
    if (!image_pixels_fit(d->width, d->height, 4, nullptr)) return fail(d, 8), kFailed;
    d->sawIhdr = true;
  } else if (!d->sawIdat && isType(type, "PLTE")) {
    if (length % 3 || length > 768 || !length) return fail(d, 9), kFailed;
    std::memcpy(d->palette, payload, length);
    d->paletteLength = static_cast<int>(length);
  } else if (!d->sawIdat && isType(type, "tRNS")) {
    if (d->colourType == 3 && !d->paletteLength) {
      PNG_LOG(7, "[image][decode][png] Missing PLTE before tRNS\n");
      return fail(d, 10), kFailed;
    }
    if (length > 256) return fail(d, 11), kFailed;
    std::memcpy(d->transparency, payload, length);
    d->transparencyLength = static_cast<int>(length);
  } else if (!d->sawIdat && isType(type, "gAMA")) {
    if (length == 4) {
      std::memcpy(d->gamma, payload, 4);
      d->hasGamma = true;
    }
  } else if (!d->sawIdat && isType(type, "acTL") && !d->sawActl) {
    if (length != 8) return fail(d, 12), kFailed;
    const uint32_t frames = be32(payload);
    if (frames == 0 || frames > 0x7FFFFFFFu / sizeof(void *)) return fail(d, 13), kFailed;
    d->frameCount = static_cast<int32_t>(frames);
    d->playCount = be32(payload + 4);
    d->sawActl = true;
  } else if (isType(type, "fcTL")) {
    if (length != 26 || be32(payload) != d->nextSequence++) return fail(d, 14), kFailed;
    FrameControl c{be32(payload + 4), be32(payload + 8), be32(payload + 12), be32(payload + 16),
                   be16(payload + 20), be16(payload + 22), payload[24], payload[25]};
    if (!c.width || !c.height || uint64_t{c.x} + c.width > d->width || uint64_t{c.y} + c.height > d->height ||
        c.dispose > 2 || c.blend > 1)
      return fail(d, 15), kFailed;
    if (!d->sawIdat && d->framesStarted == 0) {
      if (c.x || c.y || c.width != d->width || c.height != d->height) return fail(d, 16), kFailed;
      d->defaultIsFrame = true;
    }
    // The first frame has nothing to restore: PREVIOUS clears as BACKGROUND does.
    if (d->framesStarted == 0 && c.dispose == kDisposePrevious) c.dispose = kDisposeBackground;
    if (d->sawActl && d->framesStarted < d->frameCount) {
      d->current = d->framesStarted;
      d->control = c;
    }
    ++d->framesStarted;
  } else if (isType(type, "IDAT")) {
    if (!d->sawIdat) {
      d->sawIdat = true;
      if (!d->sawActl) {
        d->defaultIsFrame = true;
        d->current = 0;
        d->control = FrameControl{d->width, d->height, 0, 0, 0, 0, kDisposeNone, kBlendSource};
        d->framesStarted = 1;
      }
    }
    if (d->defaultIsFrame && d->current == 0) {
      if (!d->frameHasData && !openReader(d)) return fail(d, 20), kFailed;
      if (!feed(d, chunk, 12 + size_t{length})) return fail(d, 21), kFailed;
    }
  } else if (isType(type, "fdAT")) {
    if (length < 4 || be32(payload) != d->nextSequence++) return fail(d, 22), kFailed;
    if (d->current >= 0 && d->frames) {
      if (!d->frameHasData && !openReader(d)) return fail(d, 23), kFailed;
      if (!feedChunk(d, "IDAT", payload + 4, length - 4)) return fail(d, 24), kFailed;
    }
  } else if (isType(type, "IEND")) {
    d->offset = next;
    return kStreamEnd;
  }
  d->offset = next;
  return kContinue;
}

// Walks the data until the goal of the mode: the size known, or frame `target` ended.
void run(PngDecoder *d, Mode mode, int32_t target) {
  if (d->failed || d->finished) return;
  for (;;) {
    const StepResult r = step(d, mode, target);
    if (r == kFailed) break;
    if (r == kReachedGoal) return;
    if (r == kStreamEnd) {
      d->finished = true;
      break;
    }
    if (r == kNeedData) {
      if (d->allData) fail(d, 25);
      return;
    }
  }
  unlockRows(d);
  destroyReader(d);
  d->current = -1;
}

// ---- Operations -------------------------------------------------------------------------

void setData(ImageSource source, const uint8_t *data, int32_t length, int32_t allDataReceived) {
  auto *d = static_cast<PngDecoder *>(source);
  if (d->failed) return;
  d->data = data;
  d->length = length > 0 ? static_cast<size_t>(length) : 0;
  d->allData = allDataReceived != 0;
}

int32_t getInfo(ImageSource source, ImageSourceInfo *info, int32_t) {
  auto *d = static_cast<PngDecoder *>(source);
  if (!d->sizeKnown) run(d, kSizeMode, 0);
  if (!d->sizeKnown) return 0;
  if (info) {
    info->width = static_cast<int32_t>(d->width);
    info->height = static_cast<int32_t>(d->height);
    info->type = d->type;
    info->repetitionCount = d->repetitionCount;
    info->frameCount = d->frameCount;
  }
  return 1;
}

int32_t getHotSpot(ImageSource, int32_t *, int32_t *) { return 0; }

ImageSourceFrame *getFrame(ImageSource source, int32_t index) {
  auto *d = static_cast<PngDecoder *>(source);
  if (!d->frames) run(d, kSizeMode, 0);
  if (!d->frames || d->failed) return nullptr;
  return frameRecord(d, index);
}

int32_t decodeFrame(ImageSource source, ImageSourceFrame *frame, int32_t) {
  auto *d = static_cast<PngDecoder *>(source);
  if (!frame) return 0;
  if (frame->frameState != IMAGE_FRAME_COMPLETE && !d->failed && !d->finished &&
      frame->frameIndex >= d->framesStarted - 1) {
    PNG_LOG(7, "[image][decode][png] decoder in tm=%u\n", static_cast<unsigned>(sdk_time_getMs()));
    run(d, kDecodeMode, frame->frameIndex);
    PNG_LOG(7, "[image][decode][png] decoder out tm=%u\n", static_cast<unsigned>(sdk_time_getMs()));
    PNG_LOG(10, "[image][decode][png] finish:%s (%d,%d)\n", frame->frameState == IMAGE_FRAME_COMPLETE ? "yes" : "no",
            static_cast<int>(d->width), static_cast<int>(d->height));
  }
  unlockRows(d);
  return frame->frameState == IMAGE_FRAME_COMPLETE ? 1 : 0;
}

void clearFrames(ImageSource source, int32_t before) {
  auto *d = static_cast<PngDecoder *>(source);
  if (!d->frames || d->frameCount <= 1) return;
  const int32_t limit = std::min(before, d->current >= 0 ? d->current : d->framesStarted);
  for (int32_t i = 0; i < limit && i < d->frameCount; ++i) {
    ImageSourceFrame *f = d->frames[i];
    if (!f || f->frameState == IMAGE_FRAME_EMPTY) continue;
    bitmapOps()->release(&f->bitmap);
    std::memset(static_cast<void *>(f), 0, sizeof *f);
  }
}

void destroy(ImageSource source) {
  auto *d = static_cast<PngDecoder *>(source);
  PNG_LOG(50, "[image][decode][png] _decoder_destroy in\n");
  unlockRows(d);
  destroyReader(d);
  if (d->frames) {
    for (int32_t i = 0; i < d->frameCount; ++i) {
      ImageSourceFrame *f = d->frames[i];
      if (!f) continue;
      if (f->bitmap.cairoSurface || f->bitmap.data) bitmapOps()->release(&f->bitmap);
      MC_FREE(f);
    }
    MC_FREE(d->frames);
  }
  MC_FREE(d->canvas);
  MC_FREE(d);
  PNG_LOG(50, "[image][decode][png] _decoder_destroy out\n");
}

void setDataAlt(ImageSource, const uint8_t *, int32_t, int32_t) {}

const ImageDecoderOps kOps = {setData, getInfo, getHotSpot, getFrame, decodeFrame, clearFrames, destroy, setDataAlt};

}  // namespace

extern "C" ImageSource png_decoder_create(int32_t useMemoryBitmap, int32_t asyncDecode, ImageDecoderCallback cbf,
                                          const GraphicsBitmapOps *ops) {
  const GraphicsBitmapOps *none = nullptr;
  if (ops) g_bitmapOps.compare_exchange_strong(none, ops);
  auto *d = static_cast<PngDecoder *>(MC_CALLOC(1, sizeof(PngDecoder)));
  if (!d) return nullptr;
  d->ops = &kOps;
  d->type = IMAGE_TYPE_PNG;
  d->repetitionCount = -2;
  d->frameCount = 1;
  d->current = -1;
  d->flags = (useMemoryBitmap ? 1 : 0) | (asyncDecode ? 2 : 0);
  d->cbf = cbf;
  return d;
}
