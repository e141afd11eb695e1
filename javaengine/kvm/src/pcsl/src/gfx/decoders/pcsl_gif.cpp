// The family's GIF decoder: its own block reader and LZW decoder over the bytes received so
// far. Every read goes through a bounded reader (a length is checked against what is left
// before it is used). Each decode pass reads the file from its start; frames already
// complete are kept, a frame whose data has not all arrived is decoded again at the next
// pass. Frames are composed over what the frame before left (keep, clear to transparent,
// or restore), so every frame's bitmap holds the whole picture.
#include "pcsl_image_decoder.h"

#include "sdk_print.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

struct Reader {
  const uint8_t *p;
  size_t left;
  bool take(size_t n, const uint8_t **out) {
    if (n > left) return false;
    *out = p;
    p += n, left -= n;
    return true;
  }
};

struct GifFrame {
  PcslFrame frame{};
  int32_t transparent = -1;
};

struct GifDecoder {
  PcslImageDecoder base;
  PcslBitmapOps ops;
  std::vector<uint8_t> bytes;
  bool all = false, failed = false, haveHeader = false, sawEnd = false, loopBlock = false;
  int32_t width = 0, height = 0, loops = 0;
  std::vector<GifFrame> frames;
  std::vector<uint32_t> canvas;  // what the next frame is drawn over
  int32_t done = 0;              // frames complete, in order
};

GifDecoder *self(PcslImageDecoder *d) { return reinterpret_cast<GifDecoder *>(d); }
uint16_t le16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

void fail(GifDecoder *d, const char *why) {
  if (!d->failed) sdk_printf("[kvm][pcsl_gif] decode failed: %s\n", why);
  d->failed = true;
}

// LZW over the frame's sub-blocks into one index per pixel. The number of pixels written, or
// -1 for bad data; stops early (with what it has) when the data has not all arrived.
int64_t decodeLzw(Reader &r, int minimumCodeSize, std::vector<uint8_t> &out, bool *complete) {
  *complete = false;
  if (minimumCodeSize < 1 || minimumCodeSize > 11) return -1;
  const int clear = 1 << minimumCodeSize, end = clear + 1;
  std::vector<uint16_t> prefix(4096);
  std::vector<uint8_t> suffix(4096), stack(4097);
  std::vector<uint16_t> length(4096);
  for (int i = 0; i < clear; ++i) suffix[i] = static_cast<uint8_t>(i), length[i] = 1;
  int codeSize = minimumCodeSize + 1, next = clear + 2, previous = -1;
  uint32_t bits = 0;
  int count = 0;
  size_t written = 0;
  uint8_t first = 0;
  bool ended = false;
  for (;;) {
    const uint8_t *size = nullptr, *block = nullptr;
    if (!r.take(1, &size)) return static_cast<int64_t>(written);
    if (*size == 0) break;
    if (!r.take(*size, &block)) return static_cast<int64_t>(written);
    for (int i = 0; i < *size && !ended; ++i) {
      bits |= uint32_t{block[i]} << count;
      count += 8;
      while (count >= codeSize && !ended) {
        const int code = static_cast<int>(bits & ((1u << codeSize) - 1));
        bits >>= codeSize, count -= codeSize;
        if (code == clear) {
          codeSize = minimumCodeSize + 1, next = clear + 2, previous = -1;
          continue;
        }
        if (code == end) {
          ended = true;
          break;
        }
        int c = code;
        size_t depth = 0;
        if (previous < 0) {
          if (code >= clear) return -1;
        } else if (code > next || (code == next && next >= 4096)) {
          return -1;
        }
        if (previous >= 0 && code == next) {  // KwKwK: the previous string and its own first byte
          stack[depth++] = first;
          c = previous;
        }
        while (c >= clear) {
          if (depth >= 4097) return -1;
          stack[depth++] = suffix[c];
          c = prefix[c];
        }
        if (depth >= 4097) return -1;
        stack[depth++] = static_cast<uint8_t>(c);
        first = static_cast<uint8_t>(c);
        while (depth > 0 && written < out.size()) out[written++] = stack[--depth];
        if (previous >= 0 && next < 4096) {
          prefix[next] = static_cast<uint16_t>(previous);
          suffix[next] = first;
          length[next] = static_cast<uint16_t>(length[previous] + 1);
          ++next;
          if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
        }
        previous = code;
      }
    }
  }
  // Blocks after the end code up to the terminator were read above.
  *complete = true;
  return static_cast<int64_t>(written);
}

void putFrame(GifDecoder *d, GifFrame &g, const std::vector<uint8_t> &indices, size_t count,
              const uint8_t *map, int mapSize, bool interlaced) {
  PcslFrame &f = g.frame;
  for (int32_t y = 0; y < d->height; ++y) {
    uint32_t *row = d->ops.rowAddress(d->ops.context, f.bitmap, y);
    if (row) std::memcpy(row, d->canvas.data() + static_cast<size_t>(y) * d->width, static_cast<size_t>(d->width) * 4);
  }
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  size_t at = 0;
  for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
    for (int32_t line = interlaced ? kStart[pass] : 0; line < f.height; line += interlaced ? kStep[pass] : 1) {
      const int32_t y = f.y + line;
      uint32_t *row = y < d->height ? d->ops.rowAddress(d->ops.context, f.bitmap, y) : nullptr;
      for (int32_t i = 0; i < f.width; ++i, ++at) {
        if (at >= count) return;
        const int32_t x = f.x + i;
        if (!row || x >= d->width) continue;
        const int index = indices[at];
        if (index == g.transparent) continue;
        // An index beyond the colour map is transparent.
        row[x] = index < mapSize ? 0xff000000u | uint32_t{map[index * 3]} << 16 | uint32_t{map[index * 3 + 1]} << 8 | map[index * 3 + 2] : 0;
      }
    }
  }
}

void dispose(GifDecoder *d, const GifFrame &g) {
  const PcslFrame &f = g.frame;
  if (f.disposal == PCSL_DISPOSE_PREVIOUS) return;
  for (int32_t y = 0; y < d->height; ++y) {
    const uint32_t *row = d->ops.rowAddress(d->ops.context, f.bitmap, y);
    if (row) std::memcpy(d->canvas.data() + static_cast<size_t>(y) * d->width, row, static_cast<size_t>(d->width) * 4);
  }
  if (f.disposal == PCSL_DISPOSE_BACKGROUND)
    for (int32_t y = f.y; y < std::min(d->height, f.y + f.height); ++y)
      for (int32_t x = f.x; x < std::min(d->width, f.x + f.width); ++x) d->canvas[static_cast<size_t>(y) * d->width + x] = 0;
}

// One pass over the data: the header, then frames up to goal (-1: only count them).
void pass(GifDecoder *d, int32_t goal) {
  Reader r{d->bytes.data(), d->bytes.size()};
  const uint8_t *h = nullptr;
  if (d->bytes.size() >= 6 && std::memcmp(d->bytes.data(), "GIF87a", 6) != 0 && std::memcmp(d->bytes.data(), "GIF89a", 6) != 0)
    return fail(d, "not a GIF");
  if (!r.take(13, &h)) return;
  const bool old = h[4] == '7';
  int32_t screenW = le16(h + 6), screenH = le16(h + 8);
  const uint8_t *global = nullptr;
  int globalSize = 0;
  if (h[10] & 0x80) {
    globalSize = 1 << ((h[10] & 7) + 1);
    if (!r.take(static_cast<size_t>(globalSize) * 3, &global)) return;
  }
  int32_t index = 0, transparent = -1, delay = 0, disposal = 0;
  for (;;) {
    const uint8_t *kind = nullptr;
    if (!r.take(1, &kind)) return;
    if (*kind == 0x3B) {
      d->sawEnd = true;
      return;
    }
    if (*kind == 0x21) {
      const uint8_t *label = nullptr, *size = nullptr, *body = nullptr;
      if (!r.take(1, &label)) return;
      bool firstBlock = true;
      for (;;) {
        if (!r.take(1, &size)) return;
        if (*size == 0) break;
        if (!r.take(*size, &body)) return;
        if (firstBlock && *label == 0xF9 && *size >= 4) {
          disposal = body[0] >> 2 & 7;
          if (disposal == 4) disposal = 3;
          delay = le16(body + 1) * 10;
          transparent = (body[0] & 1) ? body[3] : -1;
        } else if (*label == 0xFF && firstBlock && *size == 11 &&
                   (std::memcmp(body, "NETSCAPE2.0", 11) == 0 || std::memcmp(body, "ANIMEXTS1.0", 11) == 0)) {
          const uint8_t *sub = nullptr;
          if (!r.take(1, &sub)) return;
          if (*sub == 3) {
            if (!r.take(3, &body)) return;
            if (body[0] == 1) {
              const int32_t n = le16(body + 1);
              d->loops = n == 0 ? PCSL_REPEAT_FOREVER : n;
              d->loopBlock = true;
            }
          } else if (*sub != 0) {
            if (!r.take(*sub, &body)) return;
          } else {
            break;
          }
        }
        firstBlock = false;
      }
      continue;
    }
    if (*kind != 0x2C) return fail(d, "unknown block");
    const uint8_t *desc = nullptr;
    if (!r.take(9, &desc)) return;
    GifFrame g;
    PcslFrame &f = g.frame;
    f.x = le16(desc), f.y = le16(desc + 2), f.width = le16(desc + 4), f.height = le16(desc + 6);
    if (index == 0) {
      // The first image sets the screen when the file is of the old kind or the image is larger.
      if (old) {
        screenW = f.width, screenH = f.height, f.x = 0, f.y = 0;
      } else {
        screenW = std::max(screenW, f.x + f.width), screenH = std::max(screenH, f.y + f.height);
      }
      if (screenW <= 0 || screenH <= 0 || uint64_t(screenW) * uint64_t(screenH) > kMaxPixels) return fail(d, "picture size");
      if (!d->haveHeader) {
        d->width = screenW, d->height = screenH, d->haveHeader = true;
        d->canvas.assign(static_cast<size_t>(screenW) * screenH, 0);
      }
    }
    if (f.width == 0 || f.height == 0) return fail(d, "empty frame");
    const uint8_t *map = global;
    int mapSize = globalSize;
    if (desc[8] & 0x80) {
      mapSize = 1 << ((desc[8] & 7) + 1);
      if (!r.take(static_cast<size_t>(mapSize) * 3, &map)) return;
    }
    if (!map) mapSize = 0;
    f.duration = delay;
    f.disposal = disposal == 2 ? PCSL_DISPOSE_BACKGROUND : disposal == 3 ? PCSL_DISPOSE_PREVIOUS : PCSL_DISPOSE_KEEP;
    g.transparent = transparent;
    transparent = -1, delay = 0, disposal = 0;
    const uint8_t *code = nullptr;
    if (!r.take(1, &code)) return;
    if (index >= static_cast<int32_t>(d->frames.size())) d->frames.push_back(g);
    GifFrame &kept = d->frames[static_cast<size_t>(index)];
    const bool decode = goal >= index && index >= d->done;
    std::vector<uint8_t> indices(decode ? static_cast<size_t>(f.width) * f.height : 0);
    bool complete = false;
    const int64_t n = decodeLzw(r, *code, indices, &complete);
    if (n < 0) return fail(d, "image data");
    if (decode) {
      if (!kept.frame.bitmap) kept.frame.bitmap = d->ops.create(d->ops.context, d->width, d->height);
      if (!kept.frame.bitmap) return fail(d, "bitmap");
      putFrame(d, kept, indices, static_cast<size_t>(n), map, mapSize, desc[8] & 0x40);
      kept.frame.status = complete ? PCSL_FRAME_COMPLETE : PCSL_FRAME_PARTIAL;
      const bool covers = kept.frame.x == 0 && kept.frame.y == 0 && kept.frame.width >= d->width && kept.frame.height >= d->height;
      kept.frame.flags = covers && kept.transparent < 0 && index == 0 ? 0 : PCSL_FRAME_HAS_ALPHA;
      if (complete) {
        dispose(d, kept);
        d->done = index + 1;
      }
    }
    if (!complete) return;
    ++index;
  }
}

int32_t setData(PcslImageDecoder *base, const uint8_t *data, size_t length, int32_t all) {
  GifDecoder *d = self(base);
  if (d->failed) return -1;
  d->bytes.assign(data, data + length);
  d->all = all != 0;
  pass(d, -1);
  if (d->all && !d->haveHeader) fail(d, "no image");
  return d->failed ? -1 : 0;
}

int32_t getInfo(PcslImageDecoder *base, PcslDecoderInfo *info) {
  GifDecoder *d = self(base);
  if (d->failed || !d->haveHeader || !info) return -1;
  info->type = PCSL_IMAGE_GIF;
  info->width = d->width, info->height = d->height;
  info->repetitionCount = d->loopBlock ? d->loops : d->sawEnd ? PCSL_REPEAT_NONE : 0;
  info->frameCount = static_cast<int32_t>(d->frames.size());
  return 0;
}

PcslFrame *frameAt(PcslImageDecoder *base, int32_t index) {
  GifDecoder *d = self(base);
  if (index < 0 || index >= static_cast<int32_t>(d->frames.size())) return nullptr;
  return &d->frames[static_cast<size_t>(index)].frame;
}

int32_t decodeFrame(PcslImageDecoder *base, int32_t index) {
  GifDecoder *d = self(base);
  if (d->failed) return -1;
  if (index < 0) return PCSL_FRAME_EMPTY;
  if (index >= d->done) pass(d, index);
  if (d->failed) return -1;
  return index < static_cast<int32_t>(d->frames.size()) ? d->frames[static_cast<size_t>(index)].frame.status : PCSL_FRAME_EMPTY;
}

void clearFrames(PcslImageDecoder *base) {
  GifDecoder *d = self(base);
  for (GifFrame &g : d->frames) {
    if (g.frame.bitmap) d->ops.free(d->ops.context, g.frame.bitmap);
    g.frame.bitmap = nullptr;
    g.frame.status = PCSL_FRAME_EMPTY;
  }
  d->done = 0;
  std::fill(d->canvas.begin(), d->canvas.end(), 0u);
}

void destroy(PcslImageDecoder *base) {
  clearFrames(base);
  delete self(base);
}

}  // namespace

extern "C" PcslImageDecoder *pcsl_gif_decoder_create(const PcslBitmapOps *ops) {
  if (!ops || !ops->create || !ops->free || !ops->rowAddress) return nullptr;
  auto *d = new GifDecoder;
  d->base = {setData, getInfo, frameAt, decodeFrame, clearFrames, destroy};
  d->ops = *ops;
  return &d->base;
}
