// The GIF decoder plug-in: a block parser and LZW decoder of its own, decoding frames
// incrementally into canvas-sized bitmaps that already hold the earlier frames' disposal.
//
// The data handed in holds all bytes received so far (kept by pointer, never copied); the
// parser resumes at its read offset and takes a block only once it has fully arrived, so no
// read goes past the data. A second, clientless parser counts the frames of the data so far.
// Runs on the caller's thread (or the image thread, under the manager's decode lock); no
// locks or threads of its own.
#include "gif_decoder.h"

#include "mc_mem.h"
#include "sdk_print.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Turns a growing GIF byte buffer into frame records that the image manager reaches through the
// operations table kOps. setData stores the buffer, getInfo parses as far as the first image
// descriptor for the canvas size, and decodeFrame runs decode and readStream up to the frame after
// the one asked for. Pixel data goes from readStream through lzw, outputRow and writeRow into the
// frame's bitmap, which initFrameBuffer prepares from an earlier frame, so frames are decoded in
// file order. The frame records come from countFrames, which must have seen a frame before its
// rows can be stored. Stream and ImageContext carry the parse position and LZW state from one call
// to the next.
#define GIF_LOG(level, ...) SDK_LOG("debug-libgif-level", level, __VA_ARGS__)

namespace {

// One slot more than the 4096 values a 12-bit code can take, so that lzw can push a chain's last
// character onto a stack that already holds 4096.
constexpr int kLzwTable = 4097;
constexpr int kMaxCode = 4096;

// Names what the next toConsume bytes are, not what was read last. readStream waits for that many
// bytes, handles them, then sets the next state and size together.
enum State {
  kSignature,
  kScreen,
  kGlobalPalette,
  kBlockStart,
  kImage,
  kLocalPalette,
  kCodeSize,
  kData,
  kDataSize,
  kExtIntro,
  kExtGraphic,
  kExtSize,
  kExtSkip,
  kTrailer,
  kExtCommentSize,
  kExtApp,
  kExtLoopSize,
  kExtLoopData,
  kExtCommentSkip,
};

// How much work a pass does: kFull decodes pixels, kSize stops at the first image descriptor, and
// kCount walks the blocks only to number the images, without palettes or a context.
enum Query { kFull = 0, kSize = 1, kCount = 2 };

enum ContextFlag : uint32_t { kHasLocalPalette = 1, kProgressive = 2, kInterlaced = 4, kTransparent = 8 };

// head has to stay the first member, because callers hold a pointer to it and decodeFrame casts
// that pointer back to GifFrame.
struct GifFrame {
  ImageSourceFrame head;
  int32_t x, y, width, height;  // clipped to the canvas
  int32_t disposal;             // 0 unspecified, 1 keep, 2 clear, 3 restore previous
  int32_t flags;                // bit 0: the surface is locked for row writes
};
constexpr int32_t kFrameLocked = 1;

// Records sit in linked blocks of four and are not moved when the list grows, so pointers handed
// out by getFrame stay good as more data raises the frame count.
struct FrameBlock {
  GifFrame frames[4];
  FrameBlock *next;
};

// Working state for one image at a time, reused for the next. It can exist before the image
// descriptor is read, since a graphic control extension stores its delay, disposal and transparent
// index here first.
struct ImageContext {
  int minCodeSize, codeSize, codeMask, clearCode, nextFree, prevCode, firstChar, bits;
  uint32_t bitBuffer;
  uint16_t *prefix;  // kLzwTable entries, made on first use
  uint8_t suffix[kLzwTable];
  uint8_t stack[kLzwTable];
  int stackSize;
  bool rowsDone;
  int pass, rowsRemaining, currentRow;
  uint8_t *rowBuffer;
  int rowBufferSize, rowPosition;
  int x, y, width, height;
  int transparentIndex, disposal, delay;
  uint32_t local[256];
  int localCount;
  uint32_t flags;
};

struct GifDecoder;

// The parser's position and file-wide values. loopCount is -2 until a loop extension is seen, -1
// for endless repetition, otherwise the stored count plus one.
struct Stream {
  GifDecoder *client;  // null for the counting parser
  State state;
  uint32_t toConsume;
  size_t offset;  // the read offset in the data
  uint32_t global[256];
  int globalCount;
  int background, version, screenWidth, screenHeight;
  int imagesBegun, imagesCompleted;
  int loopCount;
  ImageContext *context;
};

struct GifDecoder {
  const ImageDecoderOps *ops;
  const uint8_t *data;
  size_t length;
  bool failed, sizeKnown, allData, countKnown, sawTransparency;
  bool streamEnded;  // the parser reached the trailer or failed: it is not made again
  Stream *stream;
  int32_t width, height;
  int32_t type, repetitionCount, frameCount;
  int32_t flags;  // bit 0 useMemoryBitmap, bit 1 asyncDecode
  FrameBlock *first, *last;
  int blockCount;
  GifFrame *locked;  // the frame whose surface is locked for row writes
  ImageDecoderCallback cbf;
};

std::atomic<const GraphicsBitmapOps *> g_bitmapOps{nullptr};

// The table adopted by gif_decoder_create wins; without one the image manager's own table is used.
const GraphicsBitmapOps *bitmapOps() {
  const GraphicsBitmapOps *ops = g_bitmapOps.load();
  return ops ? ops : graphics_bitmap_ops();
}

// Keeps only the low 32 bits of a pointer to suit the %x in log lines; the result identifies an
// object in the log and must not be turned back into a pointer.
unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

uint16_t u16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

// ---- Frames ---------------------------------------------------------------------------

GifFrame *frameAt(GifDecoder *d, int index) {
  if (index < 0 || index >= d->frameCount) return nullptr;
  FrameBlock *b = d->first;
  for (int i = 0; i < index / 4 && b; ++i) b = b->next;
  return b ? &b->frames[index % 4] : nullptr;
}

bool complete(const GifFrame *f) { return f && f->head.frameState == IMAGE_FRAME_COMPLETE; }

// At most one surface is locked at a time, and d->locked names it. Calling this with nothing
// locked does nothing, so the callers need not check first.
void unlockFrame(GifDecoder *d) {
  if (!d->locked) return;
  if ((d->locked->flags & kFrameLocked) && d->locked->head.bitmap.hsurface) McSurface_unlock(d->locked->head.bitmap.hsurface);
  d->locked->flags &= ~kFrameLocked;
  d->locked = nullptr;
}

// The lock has to go before the bitmap does, otherwise d->locked would point at a frame whose
// surface is gone. The record itself stays in its block.
void releaseFrame(GifDecoder *d, GifFrame *f) {
  if (d->locked == f) unlockFrame(d);
  if (f->head.bitmap.cairoSurface || f->head.bitmap.data) bitmapOps()->release(&f->head.bitmap);
}

void freeFrames(GifDecoder *d) {
  unlockFrame(d);
  int index = 0;
  for (FrameBlock *b = d->first; b;) {
    // Blocks hold four slots but frameCount may end inside one: with 6 frames, slots 6 and 7 of
    // the second block are passed over.
    for (GifFrame &f : b->frames)
      if (index++ < d->frameCount) releaseFrame(d, &f);
    FrameBlock *next = b->next;
    MC_FREE(b);
    b = next;
  }
  d->first = d->last = nullptr;
  d->blockCount = 0;
  d->frameCount = 0;
}

void freeStream(Stream *&s) {
  if (!s) return;
  if (s->context) {
    MC_FREE(s->context->prefix);
    MC_FREE(s->context->rowBuffer);
    MC_FREE(s->context);
  }
  MC_FREE(s);
  s = nullptr;
}

void fail(GifDecoder *d) { d->failed = true; }

// Grows or shrinks the frame list to `count` records.
void setFrameCount(GifDecoder *d, int count) {
  if (count < d->frameCount) {
    for (int i = count; i < d->frameCount; ++i) releaseFrame(d, frameAt(d, i));
    // The blocks stay; only the count shrinks.
    d->frameCount = count;
    return;
  }
  // Capacity is rounded up to whole blocks: a count of 5 makes two blocks with room for 8. If a
  // block can't be allocated, the whole list is dropped and the decoder is marked failed, so
  // callers must expect frameCount to be 0 afterwards.
  while (d->blockCount * 4 < count) {
    auto *b = static_cast<FrameBlock *>(MC_CALLOC(1, sizeof(FrameBlock)));
    if (!b) {
      fail(d);
      freeFrames(d);
      return;
    }
    for (int i = 0; i < 4; ++i) {
      // blockCount is still the number of blocks before this one, so the second block numbers its
      // slots 4 to 7.
      b->frames[i].head.frameIndex = d->blockCount * 4 + i;
      b->frames[i].head.decoder = d;
    }
    if (d->last) d->last->next = b;
    else d->first = b;
    d->last = b;
    ++d->blockCount;
  }
  d->frameCount = count;
}

// The frame's rectangle is already clipped to the canvas, so a frame at 0,0 that is larger than
// the canvas passes as well.
bool coversCanvas(const GifDecoder *d, const GifFrame *f) {
  return f->x == 0 && f->y == 0 && f->width >= d->width && f->height >= d->height;
}

// The size check comes first so that width times height times 4 is known to fit before a bitmap is
// requested. The canvas counts as having alpha until completeFrame can show otherwise.
bool newCanvas(GifDecoder *d, GifFrame *f) {
  if (!image_pixels_fit(d->width, d->height, 4, nullptr) ||
      !bitmapOps()->create_for_image(&f->head.bitmap, d->width, d->height, d->flags & 1))
    return false;
  f->head.flags |= IMAGE_FRAME_HAS_ALPHA;
  return true;
}

// Transparent black over the frame's rectangle `r` in frame `f`'s bitmap.
void clearRect(GifFrame *f, const GifFrame *r) {
  GraphicsBitmap &b = f->head.bitmap;
  if (r->width <= 0 || r->height <= 0) return;
  if (b.hsurface) {
    McFillParam fill{};
    fill.x = r->x, fill.y = r->y, fill.width = r->width, fill.height = r->height;
    McSurface_fill(b.hsurface, &fill);
  } else {
    for (int y = r->y; y < r->y + r->height; ++y) {
      uint32_t *row = nullptr;
      if (bitmapOps()->get_line_addrs(&b, &row, 1, y) == 1) std::fill(row + r->x, row + r->x + r->width, 0u);
    }
  }
  f->head.flags |= IMAGE_FRAME_HAS_ALPHA;
}

// Sets up frame `index` before its first row: a new canvas, or a copy of the frame the
// disposal of the earlier frames leads to.
bool initFrameBuffer(GifDecoder *d, int index) {
  GifFrame *f = frameAt(d, index);
  ImageContext *c = d->stream ? d->stream->context : nullptr;
  if (!f || !c) return false;
  // Offsets and sizes come from the file and may reach past the canvas. On a canvas 100 wide, an
  // image at x 90 with width 30 becomes x 90, width 10; one starting at x 120 becomes x 100, width
  // 0.
  f->x = std::min(c->x, d->width), f->y = std::min(c->y, d->height);
  f->width = std::max(0, std::min(c->x + c->width, d->width) - f->x);
  f->height = std::max(0, std::min(c->y + c->height, d->height) - f->y);
  bool ok;
  if (index == 0) {
    ok = newCanvas(d, f);
  } else {
    // Frames with disposal 3 leave no trace, so the search goes back past them. With disposals 1,
    // 3, 3 on frames 0 to 2, frame 3 starts from frame 0. The search ends at frame 0 whatever its
    // disposal is.
    int j = index - 1;
    while (j > 0 && frameAt(d, j)->disposal == 3) --j;
    GifFrame *previous = frameAt(d, j);
    if (!complete(previous))
      GIF_LOG(7,
              "[image][decode][gif] _decoder_init_frame_buffer decoder=0x%x, prevBuffer/core/frameState(%d) != "
              "completeState(%d), tmms:%d.\n",
              hex(d), previous->head.frameState, IMAGE_FRAME_COMPLETE, static_cast<int>(sdk_time_getMs()));
    if (previous->disposal == 0 || previous->disposal == 1) {
      while (j >= 0 && !complete(frameAt(d, j))) --j;
      previous = j >= 0 ? frameAt(d, j) : nullptr;
      if (!previous) {
        ok = newCanvas(d, f);
      } else {
        ok = image_pixels_fit(d->width, d->height, 4, nullptr) &&
             bitmapOps()->copy(&f->head.bitmap, &previous->head.bitmap) == 1;
        if (ok) f->head.flags = (f->head.flags & ~IMAGE_FRAME_HAS_ALPHA) | (previous->head.flags & IMAGE_FRAME_HAS_ALPHA);
      }
    } else if (j == 0 || coversCanvas(d, previous) || !complete(previous)) {
      ok = newCanvas(d, f);
    } else {
      ok = image_pixels_fit(d->width, d->height, 4, nullptr) &&
           bitmapOps()->copy(&f->head.bitmap, &previous->head.bitmap) == 1;
      if (ok) {
        f->head.flags = (f->head.flags & ~IMAGE_FRAME_HAS_ALPHA) | (previous->head.flags & IMAGE_FRAME_HAS_ALPHA);
        clearRect(f, previous);
      }
    }
  }
  if (!ok) return false;
  f->head.width = d->width, f->head.height = d->height;
  f->head.hsurface = f->head.bitmap.hsurface;
  f->head.cairoSurface = f->head.bitmap.cairoSurface;
  // Leaving the empty state is what stops writeRow and completeFrame from setting up the same
  // frame twice. sawTransparency is reset here because it describes only the frame now being
  // drawn.
  f->head.frameState = IMAGE_FRAME_PARTIAL;
  d->sawTransparency = false;
  return true;
}

// Writes the row buffer at image row `row` and the `repeat` - 1 rows below it.
bool writeRow(GifDecoder *d, ImageContext *c, int row, int repeat, bool writeTransparent) {
  Stream *s = d->stream;
  const int index = s->imagesBegun - 1;
  GifFrame *f = frameAt(d, index);
  if (!f) return true;
  // A local palette takes precedence over the global one. With neither, the rows are dropped
  // without an error and completeFrame still gives the frame its starting canvas.
  const uint32_t *palette = (c->flags & kHasLocalPalette) ? c->local : s->globalCount ? s->global : nullptr;
  const int paletteSize = (c->flags & kHasLocalPalette) ? c->localCount : s->globalCount;
  if (!palette) return true;
  // The canvas is made on the first row rather than at the image descriptor, so a frame whose
  // pixels have not arrived takes up no bitmap. By then the frames before it have been parsed.
  if (f->head.frameState == IMAGE_FRAME_EMPTY && !initFrameBuffer(d, index)) return false;
  const int x0 = c->x, x1 = std::min(c->x + c->width, static_cast<int>(d->width));
  const int y0 = c->y + row, y1 = std::min(y0 + repeat, static_cast<int>(d->height));
  if (x1 <= x0 || y1 <= y0) return true;
  GraphicsBitmap &b = f->head.bitmap;
  // The surface is locked on the first row and stays locked for the following ones; decode unlocks
  // it when its pass ends. A lock still held on another frame is given up first.
  if (b.hsurface && !(f->flags & kFrameLocked)) {
    unlockFrame(d);
    McSurface_lock(b.hsurface, nullptr, nullptr);
    f->flags |= kFrameLocked;
    d->locked = f;
  }
  uint32_t *first = nullptr;
  if (bitmapOps()->get_line_addrs(&b, &first, 1, y0) != 1) return false;
  for (int x = x0; x < x1; ++x) {
    const int i = c->rowBuffer[x - c->x];
    // An index beyond the palette is treated as transparent, which also keeps the palette lookup
    // inside the entries that were read.
    if (((c->flags & kTransparent) && i == c->transparentIndex) || i >= paletteSize) {
      d->sawTransparency = true;
      // A transparent pixel normally leaves the canvas showing through. In the later passes of a
      // progressive image the place may hold a colour spread from an earlier pass, so it has to be
      // set to 0.
      if (writeTransparent) first[x] = 0;
    } else {
      first[x] = palette[i];
    }
  }
  // The finished row is copied downwards, and only from x0 to x1, so the canvas beside the image
  // is left alone.
  for (int y = y0 + 1; y < y1; ++y) {
    uint32_t *other = nullptr;
    if (bitmapOps()->get_line_addrs(&b, &other, 1, y) != 1) return false;
    std::memcpy(other + x0, first + x0, sizeof(uint32_t) * static_cast<size_t>(x1 - x0));
  }
  return true;
}

// A full row is in the buffer: draw it (spread over the rows later passes fill, for the
// first image's progressive display) and move to the next row.
bool outputRow(GifDecoder *d, ImageContext *c) {
  int start = c->currentRow, end = c->currentRow;
  const bool progressive = (c->flags & kProgressive) && (c->flags & kInterlaced);
  if (progressive && c->pass >= 1 && c->pass <= 3) {
    static const int kRows[] = {8, 4, 2}, kAbove[] = {3, 1, 0}, kLeft[] = {3, 1, 0};
    // In pass 1, row 8 covers rows 5 to 12; in pass 2, row 4 covers rows 3 to 6; in pass 3, row 2
    // covers rows 2 and 3. Later passes then overwrite the spread rows with their real content.
    start = c->currentRow - kAbove[c->pass - 1];
    end = start + kRows[c->pass - 1] - 1;
    // Stretches the block to the bottom when only a few rows are left under it. For height 14, row
    // 8 in pass 1 ends at row 12 with one row left, so it is drawn down to row 13.
    if (c->height - 1 - end <= kLeft[c->pass - 1]) end = c->height - 1;
    start = std::max(start, 0), end = std::min(end, c->height - 1);
  }
  if (start < c->height && !writeRow(d, c, start, end - start + 1, progressive && c->pass >= 2)) return false;
  c->rowPosition = 0;
  if (!(c->flags & kInterlaced)) {
    ++c->currentRow;
  } else {
    static const int kStep[] = {8, 8, 4, 2}, kStart[] = {0, 4, 2, 1};
    // Moves on to the next pass when the row runs off the image, skipping passes that have no
    // rows. For height 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    c->currentRow += kStep[c->pass - 1];
    while (c->currentRow >= c->height && c->pass < 4) c->currentRow = kStart[c->pass++];
  }
  return true;
}

// The two codes after the literals are the clear code and the end code, so new entries start at
// clearCode + 2. With a minimum size of 2 that gives clear 4, end 5, first entry 6 and 3-bit
// codes. prevCode -1 marks that the next code has no predecessor.
void resetCodes(ImageContext *c) {
  c->codeSize = c->minCodeSize + 1;
  c->codeMask = (1 << c->codeSize) - 1;
  c->nextFree = c->clearCode + 2;
  c->prevCode = -1;
}

// LZW over one data sub-block. False on corrupt codes or a failed row.
bool lzw(GifDecoder *d, ImageContext *c, const uint8_t *bytes, uint32_t length) {
  // Once the last row is out, further data is ignored, while readStream still walks the remaining
  // sub-blocks to find the end of the image.
  if (c->rowsDone) return true;
  if (!c->prefix) {
    c->prefix = static_cast<uint16_t *>(MC_CALLOC(kLzwTable, sizeof(uint16_t)));
    if (!c->prefix) return false;
  }
  const int end = c->clearCode + 1;
  for (uint32_t n = 0; n < length; ++n) {
    // Codes are packed from the low bit up and may straddle bytes and sub-blocks, so leftover bits
    // stay in the context. At most 11 bits wait here before 8 more are added, well within 32.
    c->bitBuffer |= static_cast<uint32_t>(bytes[n]) << c->bits;
    c->bits += 8;
    while (c->bits >= c->codeSize) {
      int code = static_cast<int>(c->bitBuffer & static_cast<uint32_t>(c->codeMask));
      c->bitBuffer >>= c->codeSize;
      c->bits -= c->codeSize;
      if (code == c->clearCode) {
        resetCodes(c);
        continue;
      }
      if (code == end) {
        if (c->rowsRemaining == 0) {
          c->rowsDone = true;
          return true;
        }
        // An early end code: wrong in GIF87a; GIF89a readers carry on.
        if (d->stream->version == 87) return false;
      }
      c->stackSize = 0;
      // The first code after a clear stands for itself and adds no table entry, as there is no
      // previous string to extend.
      if (c->prevCode == -1) {
        c->stack[c->stackSize++] = c->suffix[code];
        c->firstChar = c->suffix[code];
      } else {
        int at = code;
        // The code may name the entry about to be added, which is the previous string plus its own
        // first character. With clear code 4, the codes 4, 1, 6 give 1 and then 1, 1, and entry 6
        // is stored with prefix 1 and suffix 1.
        if (code >= c->nextFree) {
          c->stack[c->stackSize++] = static_cast<uint8_t>(c->firstChar);
          at = c->prevCode;
        }
        while (at >= c->clearCode) {
          // Corrupt data could send the chain round in circles. A self-link or a stack that is
          // full but for one slot ends the decode; that slot is needed by the push after the loop.
          if (at > kMaxCode || c->prefix[at] == at || c->stackSize >= kLzwTable - 1) return false;
          c->stack[c->stackSize++] = c->suffix[at];
          at = c->prefix[at];
        }
        c->stack[c->stackSize++] = c->suffix[at];
        c->firstChar = c->suffix[at];
        if (c->nextFree < kMaxCode) {
          c->prefix[c->nextFree] = static_cast<uint16_t>(c->prevCode);
          c->suffix[c->nextFree] = static_cast<uint8_t>(c->firstChar);
          ++c->nextFree;
          // Codes get one bit longer when the table fills the current width: when nextFree reaches
          // 8 with 3-bit codes, the next code has 4 bits. At 4096 the table stops growing and
          // codes stay at 12 bits until a clear code.
          if ((c->nextFree & c->codeMask) == 0 && c->nextFree < kMaxCode) {
            ++c->codeSize;
            c->codeMask = (1 << c->codeSize) - 1;
          }
        }
      }
      c->prevCode = code;
      // The stack holds the string last character first.
      while (c->stackSize > 0) {
        c->rowBuffer[c->rowPosition++] = c->stack[--c->stackSize];
        // A string can run across several rows, so the row is flushed in the middle of it;
        // outputRow sets rowPosition back to 0. Stopping at the last row keeps surplus pixels from
        // being drawn.
        if (c->rowPosition == c->width) {
          if (!outputRow(d, c)) return false;
          if (--c->rowsRemaining == 0) {
            c->rowsDone = true;
            return true;
          }
        }
      }
    }
  }
  return true;
}

void completeFrame(GifDecoder *d) {
  Stream *s = d->stream;
  const int index = s->imagesBegun - 1;
  GifFrame *f = frameAt(d, index);
  ImageContext *c = s->context;
  if (!f || !c) return;
  // Still empty here means that no row was stored, for example because there was no palette. The
  // frame then shows just the canvas it starts from.
  if (f->head.frameState == IMAGE_FRAME_EMPTY && !initFrameBuffer(d, index)) {
    fail(d);
    return;
  }
  f->head.frameState = IMAGE_FRAME_COMPLETE;
  f->head.flags |= IMAGE_FRAME_IS_COMPLETE;
  f->head.duration = c->delay;
  f->disposal = c->disposal;
  // The alpha flag is dropped when no pixel was transparent and the frame fills the canvas, or
  // when the frame covers the whole rectangle that an opaque predecessor with disposal 2 had
  // cleared.
  if (!d->sawTransparency) {
    if (coversCanvas(d, f)) {
      f->head.flags &= ~IMAGE_FRAME_HAS_ALPHA;
    } else if (index > 0) {
      int j = index - 1;
      while (j > 0 && frameAt(d, j)->disposal == 3) --j;
      const GifFrame *p = frameAt(d, j);
      if (p->disposal == 2 && !(p->head.flags & IMAGE_FRAME_HAS_ALPHA) && p->x >= f->x && p->y >= f->y &&
          p->x + p->width <= f->x + f->width && p->y + p->height <= f->y + f->height)
        f->head.flags &= ~IMAGE_FRAME_HAS_ALPHA;
    }
  }
  // The pixels were written directly into the buffer, and cairo has to be told so before it draws
  // from the surface again.
  if (f->head.bitmap.cairoSurface) cairo_surface_mark_dirty(f->head.bitmap.cairoSurface);
}

void toArgb(const uint8_t *rgb, int count, uint32_t *out) {
  for (int i = 0; i < count; ++i)
    out[i] = 0xFF000000u | uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
}

// The image descriptor. 1 halted here, 0 failed, 2 go on.
int imageDescriptor(Stream *s, const uint8_t *b, int query, int halt) {
  GifDecoder *d = s->client;
  int x = u16(b), y = u16(b + 2), w = u16(b + 4), h = u16(b + 6);
  const uint8_t flags = b[8];
  // The first image can redefine the canvas: a 120 by 80 image on a 100 by 100 screen makes the
  // canvas 120 by 80. In GIF87a files the first image's size is taken in any case.
  if (s->imagesBegun == 0 && (s->screenWidth < w || s->screenHeight < h || s->version == 87)) {
    s->screenWidth = w, s->screenHeight = h;
    x = 0, y = 0;
    if (d) {
      if (w > 0 && h > 0 && !image_pixels_fit(w, h, 4, nullptr)) return 0;
      d->width = w, d->height = h;
    }
  }
  if (w == 0) w = s->screenWidth;
  if (h == 0) h = s->screenHeight;
  if (w == 0 || h == 0) return 0;
  // Stopping before anything has been begun lets the next call read this descriptor again. A halt
  // value of 3 stops at the fourth image, when frames 0 to 2 are complete; -1 never matches.
  if (query == kSize || halt == s->imagesCompleted) return 1;
  if (d) {
    if (GifFrame *previous = frameAt(d, s->imagesBegun - 1); previous && d->locked == previous) unlockFrame(d);
  }
  // The frame being decoded has index imagesBegun - 1, which writeRow and completeFrame rely on.
  s->imagesBegun = s->imagesCompleted + 1;
  if (query == kFull && d) {
    if (!s->context) {
      s->context = static_cast<ImageContext *>(MC_CALLOC(1, sizeof(ImageContext)));
      if (!s->context) return 0;
    }
  }
  if (ImageContext *c = s->context; c && query == kFull) {
    c->x = x, c->y = y, c->width = w, c->height = h;
    // lzw writes up to a full image row without checking the buffer size, so the buffer must hold
    // at least w bytes before any data is read.
    if (w > s->screenWidth || !c->rowBuffer || c->rowBufferSize < w) {
      const int size = std::max(w, s->screenWidth);
      s->screenWidth = std::max(s->screenWidth, w);
      auto *grown = static_cast<uint8_t *>(MC_REALLOC(c->rowBuffer, static_cast<size_t>(size)));
      if (!grown) return 0;
      c->rowBuffer = grown, c->rowBufferSize = size;
    }
    s->screenHeight = std::max(s->screenHeight, h);
    // The transparency flag is left as it is, because the graphic control extension that set it
    // came before this descriptor.
    c->flags &= ~(kInterlaced | kProgressive);
    if (flags & 0x40) c->flags |= kInterlaced;
    c->pass = (flags & 0x40) ? 1 : 0;
    // Only the first image has its rows spread. On a later frame, setting transparent pixels to 0
    // would punch holes into the picture carried over from the frames before.
    if (s->imagesBegun == 1) c->flags |= kProgressive;
    c->currentRow = 0, c->rowsRemaining = h, c->rowPosition = 0, c->rowsDone = false;
  }
  return 2;
}

// Reads blocks from the read offset. 1 stopped where asked or at the trailer; 0 ran out of
// data or failed (the client is then marked failed).
int readStream(Stream *s, const uint8_t *data, size_t length, int query, int halt) {
  GifDecoder *d = s->client;
  auto bad = [d] {
    if (d) fail(d);
    return 0;
  };
  for (;;) {
    if (s->state == kTrailer) {
      if (d) {
        // Without a loop extension the repetition count keeps the value it had, 0 from creation.
        if (s->loopCount != -2) d->repetitionCount = s->loopCount;
      }
      return 1;
    }
    const uint32_t need = s->toConsume;
    // The offset is tested first because the subtraction is unsigned and would wrap round if a
    // shorter buffer had been handed in. Nothing has changed at this point, so the same block is
    // tried again when more data is there.
    if (s->offset > length || need > length - s->offset) {
      if (d) GIF_LOG(100, "[image][decode][gif] _reader_read decoder=0x%x, width=%d, height=%d. bytes_to_consume=%d.\n",
                     hex(d), d->width, d->height, static_cast<int>(need));
      return 0;
    }
    const uint8_t *b = data + s->offset;
    State next = kBlockStart;
    uint32_t nextSize = 1;
    ImageContext *c = s->context;
    switch (s->state) {
      case kSignature:
        if (std::memcmp(b, "GIF89a", 6) == 0) s->version = 89;
        else if (std::memcmp(b, "GIF87a", 6) == 0) s->version = 87;
        else return bad();
        next = kScreen, nextSize = 7;
        break;
      case kScreen: {
        s->screenWidth = u16(b), s->screenHeight = u16(b + 2);
        s->background = b[5];
        if (d) {
          // A zero screen size is let through here; the first image then supplies the canvas size.
          if (s->screenWidth > 0 && s->screenHeight > 0 && !image_pixels_fit(s->screenWidth, s->screenHeight, 4, nullptr))
            return bad();
          d->width = s->screenWidth, d->height = s->screenHeight;
          d->sizeKnown = true;
        }
        if (b[4] & 0x80) {
          // The low three bits hold the size as an exponent: 7 gives 256 colours and 768 bytes to
          // wait for, which is also the most the palette array takes.
          s->globalCount = 2 << (b[4] & 7);
          next = kGlobalPalette, nextSize = static_cast<uint32_t>(s->globalCount) * 3;
        }
        break;
      }
      case kGlobalPalette:
        // Converted in the size pass too, since the same stream carries on into the decoding pass
        // and does not read these bytes again.
        if (query != kCount) toArgb(b, s->globalCount, s->global);
        break;
      case kBlockStart:
        // The trailer needs no further bytes, so the loop reaches its exit even when this was the
        // last byte of the data.
        if (b[0] == ';') next = kTrailer, nextSize = 0;
        else if (b[0] == '!') next = kExtIntro, nextSize = 2;
        else if (b[0] == ',') next = kImage, nextSize = 9;
        else return bad();
        break;
      case kImage: {
        const int r = imageDescriptor(s, b, query, halt);
        if (r == 0) return bad();
        if (r == 1) return 1;  // the offset stays at this descriptor
        const uint8_t flags = b[8];
        next = kCodeSize;
        c = s->context;
        if (flags & 0x80) {
          const int size = 2 << (flags & 7);
          if (c) c->flags |= kHasLocalPalette, c->localCount = size;
          next = kLocalPalette, nextSize = static_cast<uint32_t>(size) * 3;
        } else if (c) {
          c->flags &= ~kHasLocalPalette;
        }
        break;
      }
      case kLocalPalette:
        if (c && query == kFull) toArgb(b, c->localCount, c->local);
        next = kCodeSize;
        break;
      case kCodeSize:
        // A minimum size of 11 gives 12-bit codes, the widest the tables can hold.
        if (b[0] >= 12) return bad();
        if (c && query == kFull) {
          c->minCodeSize = b[0];
          c->clearCode = 1 << b[0];
          resetCodes(c);
          c->bits = 0, c->bitBuffer = 0;
          // Entries from the previous image are wiped and each literal is set to its own value;
          // prefix links need no setup for literals because lzw stops following them below the
          // clear code.
          std::memset(c->suffix, 0, sizeof c->suffix);
          for (int i = 0; i < c->clearCode; ++i) c->suffix[i] = static_cast<uint8_t>(i);
          c->stackSize = 0;
        }
        next = kDataSize;
        break;
      case kData:
        if (c && d && query == kFull && !lzw(d, c, b, need)) return bad();
        next = kDataSize;
        break;
      case kDataSize:
        // An empty sub-block ends the image, whether or not all rows were filled. The frame is
        // completed before the flags are cleared, and clearing them keeps this image's palette and
        // transparency from applying to the next one.
        if (b[0] == 0) {
          ++s->imagesCompleted;
          if (d && query == kFull) completeFrame(d);
          if (d && d->failed) return 0;
          if (c) c->flags &= ~(kHasLocalPalette | kTransparent);
        } else {
          next = kData, nextSize = b[0];
        }
        break;
      case kExtIntro:
        // An extension without sub-blocks ends right here, and the parser returns to the start of
        // a block. Otherwise the first sub-block's size is already known, so each case goes
        // straight to its contents.
        if (b[1] == 0) break;
        nextSize = b[1];
        next = b[0] == 0xF9 ? kExtGraphic : b[0] == 0xFE ? kExtCommentSkip : b[0] == 0xFF ? kExtApp : kExtSkip;
        break;
      case kExtGraphic:
        // Also stored during the size pass, because this extension lies before the first
        // descriptor and its bytes are not read a second time.
        if (query != kCount && d) {
          if (!s->context) {
            s->context = static_cast<ImageContext *>(MC_CALLOC(1, sizeof(ImageContext)));
            if (!s->context) return bad();
          }
          c = s->context;
          c->flags &= ~kTransparent;
          // The block's length comes from the file, so each field is read only if the block
          // reaches that far; a block of one byte still has the flags.
          if (need >= 4) {
            c->transparentIndex = b[3];
            if (b[0] & 1) c->flags |= kTransparent;
          }
          c->disposal = (b[0] >> 2) & 7;
          // Value 4 is taken as another way of writing restore previous.
          if (c->disposal == 4) c->disposal = 3;
          // File units are hundredths of a second, turned into milliseconds. Very short delays
          // become 100: a stored 1 gives 10 ms and so 100, while a stored 2 stays at 20.
          c->delay = need >= 3 ? u16(b + 1) * 10 : 0;
          if (c->delay < 15) c->delay = 100;
        }
        next = kExtSize;
        break;
      case kExtSize:
        if (b[0] != 0) next = kExtSkip, nextSize = b[0];
        break;
      case kExtSkip:
        next = kExtSize;
        break;
      case kExtCommentSize:
        if (b[0] != 0) next = kExtCommentSkip, nextSize = b[0];
        break;
      case kExtCommentSkip:
        next = kExtCommentSize;
        break;
      case kExtApp:
        // The length is compared first so that memcmp reads 11 bytes only when the block has them.
        // Other application extensions are skipped sub-block by sub-block.
        next = need == 11 && (std::memcmp(b, "NETSCAPE2.0", 11) == 0 || std::memcmp(b, "ANIMEXTS1.0", 11) == 0)
                   ? kExtLoopSize
                   : kExtSize;
        break;
      case kExtLoopSize:
        if (b[0] != 0) next = kExtLoopData, nextSize = b[0];
        break;
      case kExtLoopData: {
        const int id = b[0] & 7;
        if (id == 1) {
          if (need >= 3) {
            const int loops = u16(b + 1);
            // A stored 0 means endless and becomes -1; a stored 3 becomes 4, counting the first
            // showing as well.
            s->loopCount = loops == 0 ? -1 : loops + 1;
          }
        } else if (id != 2) {
          return bad();
        }
        next = kExtLoopSize;
        break;
      }
      case kTrailer:
        break;
    }
    // Position, state and size move on together and only after the block was handled, which is
    // what makes it possible to resume after running out of data.
    s->offset += need;
    s->state = next;
    s->toConsume = nextSize;
  }
}

// A loop count of -2 has to be set by hand, since the zero from the allocation would look like a
// real value. The first read waits for the 6-byte signature.
Stream *newStream(GifDecoder *client) {
  auto *s = static_cast<Stream *>(MC_CALLOC(1, sizeof(Stream)));
  if (!s) return nullptr;
  s->client = client;
  s->state = kSignature;
  s->toConsume = 6;
  s->loopCount = -2;
  return s;
}

void decode(GifDecoder *d, int haltAtFrame, int query) {
  if (d->failed) {
    GIF_LOG(50, "[image][decode][gif] _decoder_decode already failed. nothing to do. decoder=0x%x, width=%d, height=%d,.frame=%d \n",
            hex(d), d->width, d->height, haltAtFrame);
    return;
  }
  // After the trailer the stream has been freed; making a new one would parse the file from the
  // beginning and run into frames that are already complete.
  if (!d->stream && d->streamEnded) return;
  if (!d->stream) {
    d->stream = newStream(d);
    if (!d->stream) {
      fail(d);
      return;
    }
  }
  const int r = readStream(d->stream, d->data, d->length, query, haltAtFrame);
  // The frame being written stays locked only while this call runs.
  unlockFrame(d);
  // Running out of data is an error only when no more is to come. Frames completed before that
  // keep their bitmaps and their complete flag.
  if (r == 0 && d->allData) fail(d);
  if (d->failed) {
    GIF_LOG(50, "[image][decode][gif] _decoder_decode failed. decoder=0x%x, width=%d, height=%d, frame=%d.\n", hex(d),
            d->width, d->height, haltAtFrame);
    freeStream(d->stream);
    d->streamEnded = true;
  } else if (d->stream->state == kTrailer) {
    freeStream(d->stream);
    d->streamEnded = true;
  }
}

// Parses from the first byte after each delivery of data, separately from the decoding stream. An
// image counts as soon as its descriptor is there, so the last frame may not be decodable yet.
// With no client to mark failed, corrupt data merely ends the count at the images found so far.
void countFrames(GifDecoder *d) {
  if (d->countKnown || d->failed) return;
  Stream *counter = newStream(nullptr);
  if (!counter) return;
  readStream(counter, d->data, d->length, kCount, -1);
  setFrameCount(d, counter->imagesBegun);
  freeStream(counter);
  d->countKnown = true;
}

// ---- Operations -----------------------------------------------------------------------

void setData(ImageSource source, const uint8_t *data, int32_t length, int32_t allDataReceived) {
  auto *d = static_cast<GifDecoder *>(source);
  if (d->failed) return;
  d->data = data;
  d->length = data && length > 0 ? static_cast<size_t>(length) : 0;
  d->allData = allDataReceived != 0;
  d->countKnown = false;
  if (d->allData)
    GIF_LOG(50, "[image][decode][gif] _decoder_set_data decoder=0x%x, width=%d, height=%d, datalen:%d, allreceived:%d\n",
            hex(d), d->width, d->height, length, allDataReceived);
}

int32_t getInfo(ImageSource source, ImageSourceInfo *out, int32_t) {
  auto *d = static_cast<GifDecoder *>(source);
  if (!d->sizeKnown) decode(d, -1, kSize);
  if (!d->sizeKnown || d->failed) {
    GIF_LOG(50, "[image][decode][gif] _decoder_get_info failed decoder=0x%x.\n", hex(d));
    return 0;
  }
  countFrames(d);
  // The loop extension may have been read long before the trailer, so the live stream is asked as
  // long as it exists; afterwards the value saved at the trailer applies.
  if (d->stream && d->stream->loopCount != -2) d->repetitionCount = d->stream->loopCount;
  if (out) *out = ImageSourceInfo{d->width, d->height, IMAGE_TYPE_GIF, d->repetitionCount, d->frameCount};
  GIF_LOG(50, "[image][decode][gif] _decoder_get_info decoder=0x%x, width=%d, height=%d, framecount=%d, repetitionCount=%d,type=%d\n",
          hex(d), d->width, d->height, d->frameCount, d->repetitionCount, IMAGE_TYPE_GIF);
  return 1;
}

int32_t getHotSpot(ImageSource, int32_t *, int32_t *) { return 0; }

ImageSourceFrame *getFrame(ImageSource source, int32_t index) {
  auto *d = static_cast<GifDecoder *>(source);
  countFrames(d);
  GifFrame *f = frameAt(d, index);
  if (!f) return nullptr;
  GIF_LOG(100, "[image][decode][gif] _decoder_get_frame decoder=0x%x, width=%d, height=%d, index=%d, frame=0x%x.\n",
          hex(d), d->width, d->height, index, hex(f));
  return &f->head;
}

int32_t decodeFrame(ImageSource source, ImageSourceFrame *frame, int32_t) {
  auto *d = static_cast<GifDecoder *>(source);
  if (!frame) return 0;
  auto *f = reinterpret_cast<GifFrame *>(frame);
  // A frame the parser has gone past (released by clear_frames) is not decoded again.
  const bool passed = d->streamEnded || (d->stream && frame->frameIndex < d->stream->imagesCompleted);
  if (!complete(f) && !passed) {
    const int64_t start = sdk_time_getMs();
    // Halting at the following image means that every earlier frame not yet parsed is decoded on
    // the way, which the new frame's starting canvas depends on.
    decode(d, frame->frameIndex + 1, kFull);
    GIF_LOG(50, "[image][decode][gif] _decoder_decode_frame after decode decoder=0x%x, width=%d, height=%d index=%d\n",
            hex(d), d->width, d->height, frame->frameIndex);
    const int64_t spent = sdk_time_getMs() - start;
    if (complete(f) && spent > 5)
      GIF_LOG(7, "[image][decode][gif] _decoder_decode_frame decoder=0x%x, width=%d, height=%d, index=%d, duration=%d, framecount=%d, use time =%d\n",
              hex(d), frame->width, frame->height, frame->frameIndex, frame->duration, d->frameCount,
              static_cast<int>(spent));
  }
  unlockFrame(d);
  // Answers from the frame's own flag, so a frame finished earlier still reports 1 after a later
  // part of the file has failed.
  return (frame->flags & IMAGE_FRAME_IS_COMPLETE) ? 1 : 0;
}

// Drops the bitmaps of complete frames with disposal 3, which initFrameBuffer would not build on.
// Frame 0 and the frame at the upper limit are kept: with 10 frames and a limit of 5, only frames
// 1 to 4 can be released.
void clearFrames(ImageSource source, int32_t clearBeforeFrame) {
  auto *d = static_cast<GifDecoder *>(source);
  const int end = std::min(clearBeforeFrame, d->frameCount - 1);
  for (int j = end; j >= 1; --j) {
    GifFrame *f = frameAt(d, j);
    if (j == end || !complete(f) || f->disposal != 3) continue;
    releaseFrame(d, f);
    const int32_t index = f->head.frameIndex;
    // The record goes back to its fresh state, so its index and decoder must be put back. Pointers
    // to it remain usable, but decodeFrame will not fill it again once the parser has passed it.
    std::memset(static_cast<void *>(f), 0, sizeof *f);
    f->head.frameIndex = index;
    f->head.decoder = d;
  }
}

void destroy(ImageSource source) {
  auto *d = static_cast<GifDecoder *>(source);
  GIF_LOG(50, "[image][decode][gif] _decoder_destroy in decoder=0x%x, width=%d, height=%d\n", hex(d), d->width,
          d->height);
  freeFrames(d);
  freeStream(d->stream);
  MC_FREE(d);
  GIF_LOG(50, "[image][decode][gif] _decoder_destroy out\n");
}

void setDataAlt(ImageSource, const uint8_t *, int32_t, int32_t) {}

// Filled by position, so the order must match the members of ImageDecoderOps.
const ImageDecoderOps kOps = {setData, getInfo, getHotSpot, getFrame, decodeFrame, clearFrames, destroy, setDataAlt};

}  // namespace

extern "C" ImageSource gif_decoder_create(int32_t useMemoryBitmap, int32_t asyncDecode, ImageDecoderCallback cbf,
                                          const GraphicsBitmapOps *ops) {
  const GraphicsBitmapOps *none = nullptr;
  // The first table passed in is kept for all GIF decoders in the process; a different one given
  // later has no effect.
  if (ops) g_bitmapOps.compare_exchange_strong(none, ops);
  auto *d = static_cast<GifDecoder *>(MC_CALLOC(1, sizeof(GifDecoder)));
  if (!d) return nullptr;
  d->ops = &kOps;
  d->type = IMAGE_TYPE_GIF;
  // There is no data yet, so 0 frames is the right count; setData clears this so that the next
  // query counts.
  d->countKnown = true;
  d->flags = (useMemoryBitmap ? 1 : 0) | (asyncDecode ? 2 : 0);
  d->cbf = cbf;
  return d;
}
