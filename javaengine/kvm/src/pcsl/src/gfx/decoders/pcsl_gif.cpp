// The family's GIF decoder: a reader of states over the bytes received so far, and an LZW
// decoder that keeps its tables between sub-blocks, so decoding resumes where the data ended.
//
// Each state names the bytes it needs (a fixed count, or the count the state before it set)
// and its handler; the reader hands a handler exactly those bytes once they have all arrived,
// so no handler reads past the data. Two readers walk the same bytes: one counts the frames
// and reads their descriptions as data arrives (skipping the image data), the other decodes
// frames on request and halts at the image descriptor of the frame after the one asked for.
// Frames are composed over what the frame before left (keep, clear to transparent, or
// restore), so every frame's bitmap holds the whole picture.
#include "pcsl_image_decoder.h"

#include "sdk_print.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

enum State : uint8_t {
  kType,
  kGlobalHeader,
  kGlobalMap,
  kImageStart,
  kImageHeader,
  kImageMap,
  kLzwStart,
  kSubBlock,
  kLzwData,
  kExtension,
  kControl,
  kApplication,
  kLoopSize,
  kLoopData,
  kConsumeBlock,
  kSkipBlock,
  kDone,
  kStateCount
};

struct GifFrame {
  PcslFrame frame{};
  int32_t transparent = -1;
  bool interlaced = false;
};

// LZW state kept across sub-blocks.
struct Lzw {
  int minimumCodeSize = 0, clear = 0, end = 0, codeSize = 0, next = 0, previous = -1;
  uint32_t bits = 0;
  int count = 0;
  uint8_t first = 0;
  bool ended = false;
  std::array<uint16_t, 4096> prefix{};
  std::array<uint8_t, 4096> suffix{};
  std::array<uint8_t, 4097> stack{};
};

struct Reader {
  bool counting = false;
  State state = kType;
  size_t need = 0;    // bytes of a state of variable size
  size_t offset = 0;  // the next byte to read
  int32_t index = -1;  // the image being read
  int32_t goal = -1;   // the decoding reader halts before image goal + 1
  bool old = false;
  int32_t screenW = 0, screenH = 0;
  size_t globalMap = 0;
  int globalSize = 0;
  int32_t transparent = -1, delay = 0, disposal = 0;  // from the last control extension
  size_t map = 0;
  int mapSize = 0;
  // Output of the image being decoded.
  Lzw lzw;
  std::vector<uint8_t> row;  // one frame row of indices
  int32_t fill = 0, line = 0, pass = 0;
  bool rowsDone = false, sawAlpha = false;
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
  Reader counter, decoder;
};

GifDecoder *self(PcslImageDecoder *d) { return reinterpret_cast<GifDecoder *>(d); }
uint16_t le16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

bool failWith(GifDecoder &d, const char *why) {
  if (!d.failed) sdk_printf("[kvm][pcsl_gif] decode failed: %s\n", why);
  d.failed = true;
  return false;
}

bool go(Reader &r, State state, size_t need = 0) {
  r.state = state;
  r.need = need;
  return true;
}

constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};

// ---- Frames -------------------------------------------------------------------------------

// The frame's bitmap, starting as the canvas the frames before it left.
bool initFrameBuffer(GifDecoder &d, GifFrame &g) {
  PcslFrame &f = g.frame;
  if (!f.bitmap) f.bitmap = d.ops.create(d.ops.context, d.width, d.height);
  if (!f.bitmap) return false;
  for (int32_t y = 0; y < d.height; ++y) {
    uint32_t *row = d.ops.rowAddress(d.ops.context, f.bitmap, y);
    if (row) std::memcpy(row, d.canvas.data() + static_cast<size_t>(y) * d.width, static_cast<size_t>(d.width) * 4);
  }
  f.status = PCSL_FRAME_PARTIAL;
  return true;
}

// The first `count` indices of the row buffer into frame row `line`, clipped to the screen;
// the first frame's interlaced rows also fill the rows below them up to the next pass's row.
void haveDecodedRow(GifDecoder &d, Reader &r, int32_t count) {
  GifFrame &g = d.frames[static_cast<size_t>(r.index)];
  const PcslFrame &f = g.frame;
  const int32_t y = f.y + r.line;
  if (y >= d.height) return;
  uint32_t *out = d.ops.rowAddress(d.ops.context, f.bitmap, y);
  if (!out) return;
  const uint8_t *map = d.bytes.data() + r.map;
  const uint32_t *below = d.canvas.data() + static_cast<size_t>(y) * d.width;
  const int32_t right = std::min(d.width, f.x + count);
  for (int32_t x = f.x; x < right; ++x) {
    const int index = r.row[static_cast<size_t>(x - f.x)];
    if (index == g.transparent) {  // what the frames before left (a copied row may be there)
      out[x] = below[x];
      r.sawAlpha = true;
      continue;
    }
    if (index >= r.mapSize) {  // beyond the colour map: transparent
      out[x] = 0;
      r.sawAlpha = true;
      continue;
    }
    out[x] = 0xff000000u | uint32_t{map[index * 3]} << 16 | uint32_t{map[index * 3 + 1]} << 8 | map[index * 3 + 2];
  }
  if (r.index != 0 || !g.interlaced || right <= f.x) return;
  const int32_t span = r.pass == 0 ? 8 : r.pass == 1 ? 4 : r.pass == 2 ? 2 : 1;
  for (int32_t k = 1; k < span && r.line + k < f.height && y + k < d.height; ++k)
    if (uint32_t *below = d.ops.rowAddress(d.ops.context, f.bitmap, y + k))
      std::memcpy(below + f.x, out + f.x, static_cast<size_t>(right - f.x) * 4);
}

void nextRow(Reader &r, const GifFrame &g) {
  r.fill = 0;
  if (!g.interlaced) {
    if (++r.line >= g.frame.height) r.rowsDone = true;
    return;
  }
  r.line += kStep[r.pass];
  while (r.line >= g.frame.height) {
    if (++r.pass > 3) {
      r.rowsDone = true;
      return;
    }
    r.line = kStart[r.pass];
  }
}

// The frame is complete: its flags, and the canvas the next frame is drawn over.
void frameComplete(GifDecoder &d, Reader &r) {
  GifFrame &g = d.frames[static_cast<size_t>(r.index)];
  PcslFrame &f = g.frame;
  if (!r.rowsDone && r.fill > 0) haveDecodedRow(d, r, r.fill);
  f.status = PCSL_FRAME_COMPLETE;
  // A frame covering the screen with opaque pixels only leaves no transparency.
  const bool covers = f.x == 0 && f.y == 0 && f.width >= d.width && f.height >= d.height;
  f.flags = covers && r.rowsDone && !r.sawAlpha ? 0 : PCSL_FRAME_HAS_ALPHA;
  d.done = r.index + 1;
  if (f.disposal == PCSL_DISPOSE_PREVIOUS) return;
  for (int32_t y = 0; y < d.height; ++y) {
    const uint32_t *row = d.ops.rowAddress(d.ops.context, f.bitmap, y);
    if (row) std::memcpy(d.canvas.data() + static_cast<size_t>(y) * d.width, row, static_cast<size_t>(d.width) * 4);
  }
  if (f.disposal == PCSL_DISPOSE_BACKGROUND)
    for (int32_t y = f.y; y < std::min(d.height, f.y + f.height); ++y)
      for (int32_t x = f.x; x < std::min(d.width, f.x + f.width); ++x) d.canvas[static_cast<size_t>(y) * d.width + x] = 0;
}

// ---- LZW ----------------------------------------------------------------------------------

void lzwStart(Lzw &z, int minimumCodeSize) {
  z.minimumCodeSize = minimumCodeSize;
  z.clear = 1 << minimumCodeSize;
  z.end = z.clear + 1;
  z.codeSize = minimumCodeSize + 1;
  z.next = z.clear + 2;
  z.previous = -1;
  z.bits = 0;
  z.count = 0;
  z.ended = false;
  for (int i = 0; i < z.clear; ++i) z.suffix[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
}

// Gives one string's bytes to the rows; false for bad data.
bool emit(GifDecoder &d, Reader &r, int code) {
  Lzw &z = r.lzw;
  int c = code;
  size_t depth = 0;
  if (z.previous < 0) {
    if (code >= z.clear) return false;  // the first code after a clear must be a colour
  } else if (code > z.next || (code == z.next && z.next >= 4096)) {
    return false;
  }
  if (z.previous >= 0 && code == z.next) {  // KwKwK: the previous string and its own first byte
    z.stack[depth++] = z.first;
    c = z.previous;
  }
  while (c >= z.clear) {
    if (depth >= 4096) return false;  // a chain of 4097 cannot come from a valid table
    z.stack[depth++] = z.suffix[static_cast<size_t>(c)];
    c = z.prefix[static_cast<size_t>(c)];
  }
  z.stack[depth++] = static_cast<uint8_t>(c);
  z.first = static_cast<uint8_t>(c);
  const GifFrame &g = d.frames[static_cast<size_t>(r.index)];
  while (depth > 0 && !r.rowsDone) {
    r.row[static_cast<size_t>(r.fill++)] = z.stack[--depth];
    if (r.fill == g.frame.width) {
      haveDecodedRow(d, r, r.fill);
      d.frames[static_cast<size_t>(r.index)].frame.status = PCSL_FRAME_PARTIAL;
      nextRow(r, g);
    }
  }
  if (z.previous >= 0 && z.next < 4096) {
    z.prefix[static_cast<size_t>(z.next)] = static_cast<uint16_t>(z.previous);
    z.suffix[static_cast<size_t>(z.next)] = z.first;
    ++z.next;
    if (z.next == (1 << z.codeSize) && z.codeSize < 12) ++z.codeSize;
  }
  z.previous = code;
  return true;
}

bool lzwData(GifDecoder &d, Reader &r, const uint8_t *p, size_t n) {
  Lzw &z = r.lzw;
  for (size_t i = 0; i < n && !z.ended; ++i) {
    z.bits |= uint32_t{p[i]} << z.count;
    z.count += 8;
    while (z.count >= z.codeSize && !z.ended) {
      const int code = static_cast<int>(z.bits & ((1u << z.codeSize) - 1));
      z.bits >>= z.codeSize;
      z.count -= z.codeSize;
      if (code == z.clear) {
        z.codeSize = z.minimumCodeSize + 1, z.next = z.clear + 2, z.previous = -1;
      } else if (code == z.end) {
        z.ended = true;
      } else if (!emit(d, r, code)) {
        return false;
      }
    }
  }
  return true;
}

// ---- The states ---------------------------------------------------------------------------

using Handler = bool (*)(GifDecoder &, Reader &, const uint8_t *);

bool onType(GifDecoder &d, Reader &r, const uint8_t *p) {
  if (std::memcmp(p, "GIF87a", 6) != 0 && std::memcmp(p, "GIF89a", 6) != 0) return failWith(d, "not a GIF");
  r.old = p[4] == '7';
  return go(r, kGlobalHeader);
}

bool onGlobalHeader(GifDecoder &, Reader &r, const uint8_t *p) {
  r.screenW = le16(p), r.screenH = le16(p + 2);
  if (!(p[4] & 0x80)) return go(r, kImageStart);
  r.globalSize = 1 << ((p[4] & 7) + 1);
  return go(r, kGlobalMap, static_cast<size_t>(r.globalSize) * 3);
}

bool onGlobalMap(GifDecoder &, Reader &r, const uint8_t *) {
  r.globalMap = r.offset - static_cast<size_t>(r.globalSize) * 3;
  return go(r, kImageStart);
}

bool onImageStart(GifDecoder &d, Reader &r, const uint8_t *p) {
  switch (*p) {
    case 0x21: return go(r, kExtension);
    case 0x2C: return go(r, kImageHeader);
    case 0x3B:
      if (r.counting) d.sawEnd = true;
      return go(r, kDone);
    default: return failWith(d, "unknown block");
  }
}

bool onImageHeader(GifDecoder &d, Reader &r, const uint8_t *p) {
  ++r.index;
  GifFrame g;
  PcslFrame &f = g.frame;
  f.x = le16(p), f.y = le16(p + 2), f.width = le16(p + 4), f.height = le16(p + 6);
  g.interlaced = (p[8] & 0x40) != 0;
  if (r.index == 0) {
    // The first image sets the screen when the file is of the old kind or the image is larger.
    if (r.old) {
      r.screenW = f.width, r.screenH = f.height, f.x = 0, f.y = 0;
    } else {
      r.screenW = std::max(r.screenW, f.x + f.width), r.screenH = std::max(r.screenH, f.y + f.height);
    }
    if (r.screenW <= 0 || r.screenH <= 0 || uint64_t(r.screenW) * uint64_t(r.screenH) > kMaxPixels)
      return failWith(d, "picture size");
    if (!d.haveHeader) {
      d.width = r.screenW, d.height = r.screenH, d.haveHeader = true;
      d.canvas.assign(static_cast<size_t>(d.width) * d.height, 0);
    }
  }
  if (f.width == 0 || f.height == 0) return failWith(d, "empty frame");
  f.duration = r.delay;
  f.disposal = r.disposal == 2 ? PCSL_DISPOSE_BACKGROUND : r.disposal == 3 ? PCSL_DISPOSE_PREVIOUS : PCSL_DISPOSE_KEEP;
  g.transparent = r.transparent;
  r.transparent = -1, r.delay = 0, r.disposal = 0;
  if (r.index >= static_cast<int32_t>(d.frames.size())) d.frames.push_back(g);
  r.map = r.globalMap, r.mapSize = r.globalSize;
  if (p[8] & 0x80) {
    r.mapSize = 1 << ((p[8] & 7) + 1);
    return go(r, kImageMap, static_cast<size_t>(r.mapSize) * 3);
  }
  return go(r, kLzwStart);
}

bool onImageMap(GifDecoder &, Reader &r, const uint8_t *) {
  r.map = r.offset - static_cast<size_t>(r.mapSize) * 3;
  return go(r, kLzwStart);
}

bool onLzwStart(GifDecoder &d, Reader &r, const uint8_t *p) {
  if (*p < 1 || *p > 11) return failWith(d, "code size");
  if (r.counting) return go(r, kSubBlock);
  GifFrame &g = d.frames[static_cast<size_t>(r.index)];
  // The row buffer is sized from this frame's own width before any row is written.
  r.row.assign(static_cast<size_t>(g.frame.width), 0);
  r.fill = 0, r.line = 0, r.pass = 0, r.rowsDone = false, r.sawAlpha = false;
  lzwStart(r.lzw, *p);
  if (!initFrameBuffer(d, g)) return failWith(d, "bitmap");
  return go(r, kSubBlock);
}

bool onSubBlock(GifDecoder &d, Reader &r, const uint8_t *p) {
  if (*p > 0) return go(r, kLzwData, *p);
  if (!r.counting) frameComplete(d, r);
  return go(r, kImageStart);
}

bool onLzwData(GifDecoder &d, Reader &r, const uint8_t *p) {
  if (!r.counting && !lzwData(d, r, p, r.need)) return failWith(d, "image data");
  return go(r, kSubBlock);
}

// Label and the first block's length.
bool onExtension(GifDecoder &, Reader &r, const uint8_t *p) {
  if (p[1] == 0) return go(r, kImageStart);
  switch (p[0]) {
    case 0xF9: return go(r, kControl, p[1]);
    case 0xFF: return go(r, kApplication, p[1]);
    default: return go(r, kSkipBlock, p[1]);  // comment and anything else
  }
}

bool onControl(GifDecoder &, Reader &r, const uint8_t *p) {
  if (r.need >= 4) {
    r.disposal = p[0] >> 2 & 7;
    if (r.disposal == 4) r.disposal = 3;
    r.delay = le16(p + 1) * 10;
    r.transparent = (p[0] & 1) ? p[3] : -1;
  }
  return go(r, kConsumeBlock);
}

bool onApplication(GifDecoder &, Reader &r, const uint8_t *p) {
  if (r.need == 11 && (std::memcmp(p, "NETSCAPE2.0", 11) == 0 || std::memcmp(p, "ANIMEXTS1.0", 11) == 0))
    return go(r, kLoopSize);
  return go(r, kConsumeBlock);
}

bool onLoopSize(GifDecoder &, Reader &r, const uint8_t *p) { return *p ? go(r, kLoopData, *p) : go(r, kImageStart); }

bool onLoopData(GifDecoder &d, Reader &r, const uint8_t *p) {
  if (r.counting && r.need >= 3 && p[0] == 1) {
    const int32_t n = le16(p + 1);
    d.loops = n == 0 ? PCSL_REPEAT_FOREVER : n;
    d.loopBlock = true;
  }
  return go(r, kLoopSize);
}

bool onConsumeBlock(GifDecoder &, Reader &r, const uint8_t *p) { return *p ? go(r, kSkipBlock, *p) : go(r, kImageStart); }
bool onSkipBlock(GifDecoder &, Reader &r, const uint8_t *) { return go(r, kConsumeBlock); }
bool onDone(GifDecoder &, Reader &r, const uint8_t *) { return go(r, kDone); }

struct StateRow {
  State state;
  uint8_t need;  // bytes the state reads; 0: the count the state before it set
  Handler handler;
};

constexpr StateRow kStates[] = {
    {kType, 6, onType},
    {kGlobalHeader, 7, onGlobalHeader},
    {kGlobalMap, 0, onGlobalMap},
    {kImageStart, 1, onImageStart},
    {kImageHeader, 9, onImageHeader},
    {kImageMap, 0, onImageMap},
    {kLzwStart, 1, onLzwStart},
    {kSubBlock, 1, onSubBlock},
    {kLzwData, 0, onLzwData},
    {kExtension, 2, onExtension},
    {kControl, 0, onControl},
    {kApplication, 0, onApplication},
    {kLoopSize, 1, onLoopSize},
    {kLoopData, 0, onLoopData},
    {kConsumeBlock, 1, onConsumeBlock},
    {kSkipBlock, 0, onSkipBlock},
    {kDone, 0, onDone},
};
static_assert(std::size(kStates) == kStateCount);
constexpr bool rowsInOrder() {
  for (size_t i = 0; i < std::size(kStates); ++i)
    if (kStates[i].state != i) return false;
  return true;
}
static_assert(rowsInOrder(), "the state table is indexed by state");

// Runs the reader over the bytes received so far.
void run(GifDecoder &d, Reader &r) {
  while (!d.failed && r.state != kDone) {
    const StateRow &row = kStates[r.state];
    const size_t need = row.need ? row.need : r.need;
    if (d.bytes.size() - r.offset < need) return;  // resumes when more data arrives
    const uint8_t *p = d.bytes.data() + r.offset;
    // The decoding reader halts at the image descriptor after the frame asked for.
    if (!r.counting && r.state == kImageStart && *p == 0x2C && r.index + 1 > r.goal) return;
    r.offset += need;
    if (!row.handler(d, r, p)) return;
  }
}

// ---- The interface ------------------------------------------------------------------------

int32_t setData(PcslImageDecoder *base, const uint8_t *data, size_t length, int32_t all) {
  GifDecoder *d = self(base);
  if (d->failed) return -1;
  if (length < d->bytes.size()) {
    failWith(*d, "data shrank");
    return -1;
  }
  d->bytes.assign(data, data + length);
  d->all = all != 0;
  run(*d, d->counter);
  if (d->all && !d->haveHeader) failWith(*d, "no image");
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
  if (index >= d->done) {
    d->decoder.goal = std::max(d->decoder.goal, index);
    run(*d, d->decoder);
  }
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
  d->decoder = Reader{};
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
  d->counter.counting = true;
  return &d->base;
}
