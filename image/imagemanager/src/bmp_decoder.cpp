// The BMP decoder plug-in: Windows and OS/2 bitmaps decoded incrementally. Every call works
// on all the data received so far (kept by pointer, never copied), stops where the data
// ends and resumes there on the next call. All reads go through Bytes, which checks the
// length first; nothing reads past the data handed in.
//
// Runs on the caller's thread (or the image thread in the manager's asynchronous mode,
// under the entry's decode lock); no locks of its own.
#include "bmp_decoder.h"

#include "mc_mem.h"
#include "sdk_print.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Turns BMP bytes into 32-bit pixels of a single frame, as a state machine that picks up at the
// first unfinished stage. getInfo and decodeFrame both go through decode to decodeSteps: file
// header, info header, masks or colour table, creation of the bitmap, then plain rows or RLE
// commands. Progress lives in the Reader (done flags, file offset, pixel position), and a step
// that answers More leaves it at the start of the unfinished item, so the step can run again on
// longer data. setData has to come first, and getFrame before decodeFrame, because the pixels go
// into the frame getFrame made. A failure is final for the decoder.
#define BMP_LOG(level, ...) SDK_LOG("debug-imageManager-level", level, __VA_ARGS__)

namespace {

// Values up to 5 are the codes as they stand in the header. 6 and 7 are internal: readInfoHeader
// assigns them when code 3 or 4 carries its OS/2 meaning, and refuses a header that holds a number
// above 5 itself.
enum Compression : uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kJpeg = 4,
  kPng = 5,
  kHuffman1D = 6,  // OS/2 code 3 with 1 bit per pixel
  kRle24 = 7,      // OS/2 code 4 with 24 bits per pixel
};

constexpr uint32_t kFileHeader = 14;

// Bounded little-endian reads over the data received so far.
struct Bytes {
  // The u8, u16 and u32 reads do not check anything themselves; the caller has to ask has() for
  // the whole range first.
  const uint8_t *data;
  size_t length;
  // Testing the offset first keeps length - offset from wrapping. With 54 bytes and offset 60 the
  // answer is already false, and no sum is formed that could overflow.
  bool has(uint64_t offset, uint64_t n) const { return offset <= length && n <= length - offset; }
  uint8_t u8(uint64_t o) const { return data[o]; }
  uint16_t u16(uint64_t o) const { return static_cast<uint16_t>(data[o] | data[o + 1] << 8); }
  uint32_t u32(uint64_t o) const {
    // The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does not
    // land in the sign bit of an int.
    return static_cast<uint32_t>(data[o]) | static_cast<uint32_t>(data[o + 1]) << 8 |
           static_cast<uint32_t>(data[o + 2]) << 16 | static_cast<uint32_t>(data[o + 3]) << 24;
  }
};

struct Reader {
  bool initialised;
  // Counts from the first byte of the file, not from the data of the latest call.
  uint64_t offset;  // the next byte to read
  uint32_t headerOffset, pixelOffset;
  // Info header.
  bool sizeRead, headerRead, masksDone, tableDone;
  uint32_t infoSize;
  // 64 bits wide so that negating a height of -2147483648 cannot overflow.
  int64_t width, height;
  uint32_t bitCount, compression, coloursUsed;
  // nonZeroAlpha and zeroAlpha have to outlive a call: they record which alphas earlier rows held,
  // and directPixel decides by them.
  bool os2v1, os2v2, v4, topDown, needMasks, needTable, nonZeroAlpha, zeroAlpha;
  uint32_t masks[4];  // red, green, blue, alpha
  // A channel is masked, shifted right, then left, to end up as 8 bits; readMasks computes both
  // shifts.
  int rightShift[4], leftShift[4];
  uint32_t tableBytes;
  uint8_t (*table)[3];  // blue, green, red
  uint32_t tableCapacity;
  // The next pixel to write, with y counted from the top of the picture even when the file stores
  // the bottom row first.
  int64_t x, y;
  ImageSourceFrame *frame;
};

struct BmpDecoder {
  const ImageDecoderOps *ops;
  const uint8_t *data;
  size_t length;
  // allData decides what running out of bytes means: wait for more, or fail.
  bool failed, sizeAvailable, allData;
  int32_t useMemoryBitmap, asyncDecode;
  uint32_t consumed;  // 0, or 14 once the file header is read
  int32_t width, height;
  Reader reader;
  ImageSourceFrame *frame;
  ImageDecoderCallback cbf;
};

// Shared by all decoders and set at most once, by the first bmp_decoder_create that passes a
// table; later tables are ignored. Bitmaps are therefore created and released through the same
// functions once it is set.
std::atomic<const GraphicsBitmapOps *> g_bitmapOps{nullptr};

const GraphicsBitmapOps *bitmapOps() {
  const GraphicsBitmapOps *ops = g_bitmapOps.load();
  return ops ? ops : graphics_bitmap_ops();
}

// More means the data ended inside an item and the step can be repeated; Failed means more data
// would not help.
enum class Step { Done, More, Failed };

// Frees the colour table, as no further decoding follows. The size and the frame stay, so getInfo
// still answers if the size was known, and destroy releases the frame later.
void fail(BmpDecoder *d) {
  d->failed = true;
  MC_FREE(d->reader.table);
  d->reader.table = nullptr;
  d->reader.tableCapacity = 0;
}

// readInfoHeader tests the sizes 12, 40, 108 and 124 before it asks here, so 40 is taken as a
// Windows header although it would pass this test as well.
bool validOs2v2Size(uint32_t size) {
  return size == 42 || size == 46 || (size >= 16 && size <= 64 && size % 4 == 0);
}

// ---- Pixels ---------------------------------------------------------------------------

// Writes pixels of the reader's frame; the bitmap stays locked while the object lives.
class Canvas {
 public:
  // A memory bitmap has no hsurface and needs no lock. The destructor unlocks under the same
  // condition, so each return path of a decoding step gives the lock back.
  explicit Canvas(ImageSourceFrame *frame) : frame_(frame) {
    if (frame_->bitmap.hsurface) McSurface_lock(frame_->bitmap.hsurface, nullptr, nullptr);
  }
  ~Canvas() {
    if (frame_->bitmap.hsurface) McSurface_unlock(frame_->bitmap.hsurface);
  }
  // Keeps the address of the last row asked for, so a run of pixels in one row looks it up once. A
  // row outside the bitmap gives null, which put ignores.
  uint32_t *row(int64_t y) {
    if (y != rowY_) {
      rowY_ = y;
      row_ = nullptr;
      if (bitmapOps()->get_line_addrs(&frame_->bitmap, &row_, 1, static_cast<int32_t>(y)) != 1) row_ = nullptr;
    }
    return row_;
  }
  void put(int64_t x, int64_t y, uint32_t pixel) {
    if (uint32_t *r = row(y); r && x >= 0 && x < frame_->bitmap.width) r[x] = pixel;
  }
  // Every pixel transparent black.
  void clear() {
    GraphicsBitmap &b = frame_->bitmap;
    if (b.hsurface) {
      McFillParam fill{};
      fill.width = b.width, fill.height = b.height;
      McSurface_fill(b.hsurface, &fill);
      // The fill lands before the next CPU write.
      McSurface_unlock(b.hsurface);
      // Locked again because the destructor will unlock once more and the caller goes on writing
      // pixels.
      McSurface_lock(b.hsurface, nullptr, nullptr);
      return;
    }
    for (int64_t y = 0; y < b.height; ++y)
      if (uint32_t *r = row(y)) std::fill(r, r + b.width, 0u);
  }

 private:
  ImageSourceFrame *frame_;
  int64_t rowY_ = -1;
  uint32_t *row_ = nullptr;
};

// Whether the row n steps further in file order lies outside the picture; n = 0 asks about the
// current row. Bottom-up with y = 1, a step of 2 gives -1 and is past the end.
bool pastEnd(const Reader &r, int64_t n) { return r.topDown ? r.y + n >= r.height : r.y - n < 0; }

void nextRow(Reader &r) {
  r.x = 0;
  r.y += r.topDown ? 1 : -1;
}

// The index is not checked here: callers compare it with coloursUsed first, which is also the
// number of entries readTable filled.
uint32_t tablePixel(const Reader &r, uint32_t index) {
  const uint8_t *e = r.table[index];
  return 0xFF000000u | static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[0];
}

// A direct (16, 24 or 32-bit) pixel, with the alpha rules of the format: zero alphas before
// any non-zero one count as opaque; the first non-zero alpha after them restarts the
// picture from transparent black.
uint32_t directPixel(Reader &r, uint32_t value, Canvas &canvas) {
  uint32_t c[4];
  // With the 16-bit green mask 0x03E0 the shifts are 5 and 3: the value 0x03E0 becomes 31, then
  // 248.
  for (int i = 0; i < 4; ++i) c[i] = ((value & r.masks[i]) >> r.rightShift[i] << r.leftShift[i]) & 0xFF;
  // Without an alpha mask the pixel counts as opaque. That sets nonZeroAlpha at the first pixel,
  // so the restart below cannot happen for such pictures.
  uint32_t alpha = r.masks[3] ? c[3] : 0xFF;
  if (alpha == 0 && !r.nonZeroAlpha) {
    r.zeroAlpha = true;
    alpha = 0xFF;
  } else if (alpha != 0 && !r.nonZeroAlpha) {
    // The zero alphas drawn as opaque so far turn out to be real transparency, so those pixels are
    // wiped. The caller writes its pixel only after this function returns, so the pixel that
    // caused the wipe is kept.
    if (r.zeroAlpha) {
      canvas.clear();
      r.zeroAlpha = false;
      r.frame->flags |= IMAGE_FRAME_HAS_ALPHA;
    }
    // From here on a zero alpha means transparent, also for rows decoded by later calls.
    r.nonZeroAlpha = true;
  }
  if (alpha != 0xFF) r.frame->flags |= IMAGE_FRAME_HAS_ALPHA;
  if (alpha == 0) return 0;
  return alpha << 24 | c[0] << 16 | c[1] << 8 | c[2];
}

// The row step: `count` pixels at (x, y) from the decoded offset. In RLE the row is padded
// to 2 bytes and the step ends after one run; otherwise rows follow until past the end.
Step rowStep(BmpDecoder *d, Canvas &canvas, int64_t count, bool rle) {
  Reader &r = d->reader;
  const Bytes in{d->data, d->length};
  // Matters for RLE, where a run can start in mid-row; plain rows start at x = 0 with count equal
  // to the width.
  if (r.x + count > r.width) return Step::Failed;
  const uint64_t bits = static_cast<uint64_t>(count) * r.bitCount;
  const uint64_t padTo = rle ? 2 : 4;
  // Bits are rounded up to bytes, then to the padding. Three 24-bit pixels take 72 bits, 9 bytes,
  // so 12 in a plain row and 10 in an RLE run.
  const uint64_t rowBytes = ((bits + 7) / 8 + padTo - 1) / padTo * padTo;
  while (!pastEnd(r, 0)) {
    uint64_t available = rowBytes;
    if (!in.has(r.offset, rowBytes)) {
      // Only the last row in file order may lack bytes (its padding, or more), and only once
      // all data has arrived: it is decoded from what is there.
      const bool lastRow = r.topDown ? r.y == r.height - 1 : r.y == 0;
      // More comes back before the offset or the position has moved, so the same row is tried
      // again in full. Once all data is there, decode turns this answer into a failure.
      if (rle || !d->allData || !lastRow) return Step::More;
      available = d->length > r.offset ? d->length - r.offset : 0;
    }
    const int64_t startX = r.x;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t x = startX + i;
      if (r.bitCount >= 16) {
        const uint64_t size = r.bitCount / 8, at = static_cast<uint64_t>(i) * size;
        // In a cut-off last row a pixel is used only when all its bytes are there.
        if (at + size > available) break;
        const uint64_t o = r.offset + at;
        const uint32_t value = size == 2   ? in.u16(o)
                               : size == 3 ? static_cast<uint32_t>(in.u16(o)) | static_cast<uint32_t>(in.u8(o + 2)) << 16
                                           : in.u32(o);
        canvas.put(x, r.y, directPixel(r, value, canvas));
      } else {
        const uint64_t bit = static_cast<uint64_t>(i) * r.bitCount;
        if (bit / 8 >= available) break;
        const uint32_t byte = in.u8(r.offset + bit / 8);
        // The leftmost pixel sits in the highest bits. At 4 bits per pixel, pixel 0 is shifted by
        // 4 and pixel 1 by 0; at 1 bit, pixel 0 is shifted by 7.
        const uint32_t index = (byte >> (8 - r.bitCount - bit % 8)) & ((1u << r.bitCount) - 1);
        if (index >= r.coloursUsed) return Step::Failed;
        canvas.put(x, r.y, tablePixel(r, index));
      }
    }
    // A cut-off last row moves the offset just to the end of the data.
    r.offset += std::min(rowBytes, available);
    if (rle) {
      r.x += count;
      return Step::Done;
    }
    nextRow(r);
  }
  return Step::Done;
}

Step rleStep(BmpDecoder *d, Canvas &canvas) {
  Reader &r = d->reader;
  const Bytes in{d->data, d->length};
  for (;;) {
    // Each command is taken whole or not at all: the offset moves past it only when all its bytes
    // are present, which is what makes resuming possible.
    if (!in.has(r.offset, 2)) return Step::More;
    const uint32_t count = in.u8(r.offset), code = in.u8(r.offset + 1);
    // Below the last row nothing may be drawn, so only the end-of-bitmap command (0, 1) is
    // accepted there.
    if (pastEnd(r, 0) && !(count == 0 && code == 1)) return Step::Failed;
    if (count != 0) {
      // A run that is too long is cut at the right edge instead of failing: with x = 95, a width
      // of 100 and a count of 10, five pixels are drawn. Absolute runs are stricter, as rowStep
      // refuses them.
      const int64_t end = std::min<int64_t>(r.x + count, r.width);
      if (r.compression == kRle24) {
        if (!in.has(r.offset, 4)) return Step::More;
        // The byte already read as `code` is the blue value here; green and red follow it.
        const uint32_t pixel = 0xFF000000u | static_cast<uint32_t>(in.u8(r.offset + 3)) << 16 |
                               static_cast<uint32_t>(in.u8(r.offset + 2)) << 8 | code;
        for (int64_t x = r.x; x < end; ++x) canvas.put(x, r.y, pixel);
        r.offset += 4;
      } else {
        for (int64_t x = r.x, i = 0; x < end; ++x, ++i) {
          // RLE4 repeats two colours, high half first: code 0x12 with count 5 draws 1, 2, 1, 2, 1,
          // counted from the start of the run and not from the column.
          const uint32_t index = r.compression == kRle8 ? code : (i % 2 == 0 ? code >> 4 : code & 0x0F);
          if (index >= r.coloursUsed) return Step::Failed;
          canvas.put(x, r.y, tablePixel(r, index));
        }
        r.offset += 2;
      }
      r.x = end;
      continue;
    }
    switch (code) {
      case 0:  // end of line
        // A line ended early leaves pixels that were not written, so the frame is marked as having
        // transparency.
        if (r.x < r.width) r.frame->flags |= IMAGE_FRAME_HAS_ALPHA;
        nextRow(r);
        r.offset += 2;
        break;
      case 1:  // end of bitmap
        if (r.x < r.width || (r.topDown ? r.y < r.height - 1 : r.y > 0)) r.frame->flags |= IMAGE_FRAME_HAS_ALPHA;
        r.offset += 2;
        return Step::Done;
      case 2: {  // delta
        if (!in.has(r.offset, 4)) return Step::More;
        const uint32_t dx = in.u8(r.offset + 2), dy = in.u8(r.offset + 3);
        // A move skips pixels, which stay unwritten like those after a short line.
        if (dx || dy) r.frame->flags |= IMAGE_FRAME_HAS_ALPHA;
        // Landing exactly on the right edge is allowed, since x == width is also where a full row
        // ends; the target row has to exist.
        if (r.x + dx > r.width || pastEnd(r, dy)) return Step::Failed;
        r.x += dx;
        r.y += r.topDown ? dy : -static_cast<int64_t>(dy);
        r.offset += 4;
        break;
      }
      default: {  // absolute run of `code` pixels
        // Codes 0 to 2 are taken, so the run has at least 3 pixels. Their bytes follow the
        // command, and rowStep reads from the offset.
        r.offset += 2;
        const Step s = rowStep(d, canvas, code, true);
        // The run is not complete yet; going back over the two command bytes lets the next call
        // read the command again.
        if (s == Step::More) r.offset -= 2;
        if (s != Step::Done) return s;
        break;
      }
    }
  }
}

// ---- Headers --------------------------------------------------------------------------

Step readInfoHeader(BmpDecoder *d) {
  Reader &r = d->reader;
  const Bytes in{d->data, d->length};
  if (!r.sizeRead) {
    if (!in.has(r.headerOffset, 4)) return Step::More;
    r.infoSize = in.u32(r.headerOffset);
    const uint64_t end = uint64_t{r.headerOffset} + r.infoSize;
    // A pixel offset of 0 counts as not given. Otherwise the pixels must not start inside the
    // headers: with a 40-byte info header the smallest offset accepted is 14 + 40 = 54.
    if (end > UINT32_MAX || (r.pixelOffset != 0 && r.pixelOffset < end)) return Step::Failed;
    if (r.infoSize == 12) r.os2v1 = true;
    else if (r.infoSize == 40 || r.infoSize == 108 || r.infoSize == 124) r.v4 = r.infoSize != 40;
    else if (validOs2v2Size(r.infoSize)) r.os2v2 = true;
    else return Step::Failed;
    r.sizeRead = true;
  }
  if (!r.headerRead) {
    const uint64_t h = r.headerOffset;
    // Waiting for the whole header lets the fields below be read without further checks, as long
    // as they lie within infoSize.
    if (!in.has(h, r.infoSize)) return Step::More;
    if (r.os2v1) {
      r.width = in.u16(h + 4), r.height = in.u16(h + 6), r.bitCount = in.u16(h + 10);
      r.compression = kRgb, r.coloursUsed = 0;
    } else {
      // The signed cast matters for the height: a negative one means the rows are stored from the
      // top down.
      r.width = static_cast<int32_t>(in.u32(h + 4)), r.height = static_cast<int32_t>(in.u32(h + 8));
      r.bitCount = in.u16(h + 14);
      r.compression = kRgb;
      // The shortest headers stop before the compression and colour count. They keep the defaults,
      // no compression and, from the zeroed decoder, 0 colours.
      if (r.infoSize >= 20) {
        r.compression = in.u32(h + 16);
        if (r.compression == 3 && r.bitCount == 1) r.compression = kHuffman1D, r.os2v2 = true;
        else if (r.compression == 4 && r.bitCount == 24) r.compression = kRle24, r.os2v2 = true;
        else if (r.compression > 5) return Step::Failed;
        // Header sizes such as 52 and 56 were classed as OS/2 above, but bit fields with 16 or 32
        // bits are a Windows format. Without the change the validity test below would refuse them.
        if (r.compression == kBitfields && (r.bitCount == 16 || r.bitCount == 32)) r.os2v2 = false;
      }
      if (r.infoSize >= 36) r.coloursUsed = in.u32(h + 32);
      if (r.v4)
        for (int i = 0; i < 4; ++i) r.masks[i] = in.u32(h + 40 + 4 * i);
    }
    // Has to come before the range checks, which expect a positive height.
    if (r.height < 0) r.topDown = true, r.height = -r.height;
    r.offset = h + r.infoSize;
    // Set before the checks because a failed check ends the decoder anyway, so this block does not
    // run twice.
    r.headerRead = true;

    // Validity.
    const bool windows = !r.os2v1 && !r.os2v2;
    const uint32_t b = r.bitCount;
    if (r.width <= 0 || r.height == 0) return Step::Failed;
    if (r.topDown && !windows) return Step::Failed;
    if (!(b == 1 || b == 4 || b == 8 || b == 24 || (windows && (b == 0 || b == 16 || b == 32)))) return Step::Failed;
    bool ok = false;
    switch (r.compression) {
      case kRgb: ok = b != 0; break;
      // A depth below 8 is accepted with RLE8, and below 4 with RLE4; bitCount is raised to the
      // depth of the codes further down.
      case kRle8: ok = b >= 1 && b <= 8; break;
      case kRle4: ok = b >= 1 && b <= 4; break;
      case kBitfields: ok = windows && (b == 16 || b == 32); break;
      case kHuffman1D: ok = r.os2v2 && b == 1; break;
      case kRle24: ok = r.os2v2 && b == 24; break;
      case kJpeg:
      case kPng: ok = windows && b == 0; break;
      default: break;
    }
    if (!ok) return Step::Failed;
    // Top-down order is accepted only for uncompressed rows and bit fields.
    if (r.topDown && r.compression != kRgb && r.compression != kBitfields) return Step::Failed;
    if (r.width >= 65536 || r.height >= 65536) return Step::Failed;
    // These formats are recognised but not decoded, so they end here, before a size is reported.
    if (r.compression == kJpeg || r.compression == kPng || r.compression == kHuffman1D) return Step::Failed;
    // The picture's pixels must fit in the memory left before its size is reported.
    if (!image_pixels_fit(r.width, r.height, 4, nullptr)) {
      BMP_LOG(50, "[image][decode][bmp] %lldx%lld does not fit in memory\n", static_cast<long long>(r.width),
              static_cast<long long>(r.height));
      return Step::Failed;
    }
    d->width = static_cast<int32_t>(r.width), d->height = static_cast<int32_t>(r.height);
    // Set before masks, table or pixels are read, so getInfo can answer from the headers alone.
    d->sizeAvailable = true;

    // Colours.
    if (r.bitCount < 16 && (r.coloursUsed == 0 || r.coloursUsed > (1u << r.bitCount))) r.coloursUsed = 1u << r.bitCount;
    // After the colour count on purpose: an RLE8 picture that declares 4 bits and no count keeps
    // 16 colours, and an index of 16 or more then fails.
    if (r.compression == kRle8) r.bitCount = 8;
    if (r.compression == kRle4) r.bitCount = 4;
    r.needMasks = r.bitCount >= 16;
    r.needTable = r.bitCount != 0 && r.bitCount < 16;
    r.masksDone = !r.needMasks;
    r.tableDone = !r.needTable;
  }
  return Step::Done;
}

Step readMasks(BmpDecoder *d) {
  Reader &r = d->reader;
  const Bytes in{d->data, d->length};
  const uint64_t headerEnd = uint64_t{r.headerOffset} + r.infoSize;
  if (r.compression != kBitfields) {
    // The fixed layouts: 5 bits per channel for 16-bit pixels, 8 bits for 24 and 32. A 108 or
    // 124-byte header keeps its own alpha mask, and with bit fields all four of its masks.
    if (r.bitCount == 16) r.masks[0] = 0x7C00, r.masks[1] = 0x03E0, r.masks[2] = 0x001F;
    else r.masks[0] = 0xFF0000, r.masks[1] = 0xFF00, r.masks[2] = 0xFF;
    if (!r.v4) r.masks[3] = r.bitCount == 32 ? 0xFF000000u : 0;
  } else if (!r.v4) {
    uint64_t from = headerEnd;
    bool after = true;
    // A gap between the header and the pixels has to hold the three 4-byte masks.
    if (r.pixelOffset != 0 && r.pixelOffset != headerEnd) {
      if (headerEnd + 12 > UINT32_MAX || headerEnd + 12 > r.pixelOffset) return Step::Failed;
    } else if (r.infoSize == 56) {
      from = r.headerOffset + 40, after = false;  // the masks sit inside the header
    }
    if (!in.has(from, 12)) return Step::More;
    for (int i = 0; i < 3; ++i) r.masks[i] = in.u32(from + 4 * i);
    r.masks[3] = 0;
    // Only masks stored after the header move the offset past them.
    if (after) r.offset += 12;
  }
  // The stated pixel offset wins over the position reached by reading, which skips whatever lies
  // between.
  if (r.pixelOffset != 0) r.offset = r.pixelOffset;
  uint32_t seen = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t &m = r.masks[i];
    // Bits beyond the pixel's own width are dropped. 32 is left out because shifting a 32-bit
    // value by 32 is undefined.
    if (r.bitCount < 32) m &= (1u << r.bitCount) - 1;
    r.rightShift[i] = r.leftShift[i] = 0;
    if (m == 0) continue;
    // Two channels must not share a bit.
    if (m & seen) return Step::Failed;
    seen |= m;
    const int low = __builtin_ctz(m), width = __builtin_popcount(m);
    if ((m >> low) != (width == 32 ? 0xFFFFFFFFu : (1u << width) - 1)) return Step::Failed;  // not contiguous
    // For mask 0x7C00 the lowest bit is 10 and the width 5, so the shifts are 10 right and 3 left,
    // and a full channel gives 31 << 3 = 248.
    r.rightShift[i] = low;
    r.leftShift[i] = 8 - width;
    // Channels wider than 8 bits keep their top 8: mask 0x3FF00000 has low 20 and width 10, so the
    // left shift of -2 becomes a right shift of 22.
    if (r.leftShift[i] < 0) r.rightShift[i] -= r.leftShift[i], r.leftShift[i] = 0;
  }
  r.masksDone = true;
  return Step::Done;
}

Step readTable(BmpDecoder *d) {
  Reader &r = d->reader;
  const Bytes in{d->data, d->length};
  // The 12-byte header goes with 3-byte entries; the others have a fourth byte, which is skipped.
  const uint32_t entrySize = r.os2v1 ? 3 : 4;
  const uint64_t tableBytes = uint64_t{entrySize} * r.coloursUsed;
  const uint64_t headerEnd = uint64_t{r.headerOffset} + r.infoSize;
  // The table has to end before the pixels: 256 entries of 4 bytes after a 40-byte header end at
  // 14 + 40 + 1024 = 1078.
  if (headerEnd + tableBytes > UINT32_MAX || (r.pixelOffset != 0 && headerEnd + tableBytes > r.pixelOffset))
    return Step::Failed;
  r.tableBytes = static_cast<uint32_t>(tableBytes);
  if (!in.has(r.offset, tableBytes)) return Step::More;
  if (r.tableCapacity < r.coloursUsed) {
    // On failure the old table stays in place, and fail frees it.
    auto *grown = static_cast<uint8_t(*)[3]>(MC_REALLOC(r.table, size_t{3} * r.coloursUsed));
    if (!grown) return Step::Failed;
    r.table = grown, r.tableCapacity = r.coloursUsed;
  }
  for (uint32_t i = 0; i < r.coloursUsed; ++i)
    for (int c = 0; c < 3; ++c) r.table[i][c] = in.u8(r.offset + uint64_t{i} * entrySize + c);
  r.offset += tableBytes;
  if (r.pixelOffset != 0) r.offset = r.pixelOffset;
  r.tableDone = true;
  return Step::Done;
}

Step decodeSteps(BmpDecoder *d, bool sizeOnly) {
  const Bytes in{d->data, d->length};
  if (d->consumed < kFileHeader) {
    if (!in.has(0, kFileHeader)) return Step::More;
    // Checked once only: consumed then holds 14 and later calls skip this block.
    if (in.u8(0) != 'B' || in.u8(1) != 'M') return Step::Failed;
    d->reader.pixelOffset = in.u32(10);
    d->consumed = kFileHeader;
  }
  Reader &r = d->reader;
  if (!r.initialised) {
    r.initialised = true;
    r.headerOffset = kFileHeader;
    r.offset = kFileHeader;
  }
  // Picked up on each call because getInfo may have run before getFrame made the frame.
  if (d->frame) r.frame = d->frame;
  if (Step s = readInfoHeader(d); s != Step::Done) return s;
  if (sizeOnly) return Step::Done;
  if (!r.masksDone)
    if (Step s = readMasks(d); s != Step::Done) return s;
  if (!r.tableDone)
    if (Step s = readTable(d); s != Step::Done) return s;
  ImageSourceFrame *frame = r.frame;
  if (!frame) return Step::More;
  // Done once, when the headers, masks and table are complete; later calls find the frame partial
  // and go on at the stored position.
  if (frame->frameState == IMAGE_FRAME_EMPTY) {
    if (!bitmapOps()->create_for_image(&frame->bitmap, d->width, d->height, d->useMemoryBitmap)) return Step::Failed;
    frame->frameState = IMAGE_FRAME_PARTIAL;
    frame->flags &= ~IMAGE_FRAME_HAS_ALPHA;
    frame->width = d->width, frame->height = d->height;
    frame->hsurface = frame->bitmap.hsurface;
    frame->cairoSurface = frame->bitmap.cairoSurface;
    r.x = 0;
    // The first row in the file is the bottom one unless the picture is top-down: with a height of
    // 10, y starts at 9.
    r.y = r.topDown ? 0 : d->height - 1;
  }
  // Already past the end when an earlier call drew the last row and then ran out of data; only the
  // completion below is left.
  if (!pastEnd(r, 0)) {
    Canvas canvas(frame);
    const bool rle = r.compression == kRle8 || r.compression == kRle4 || r.compression == kRle24;
    const Step s = rle ? rleStep(d, canvas) : rowStep(d, canvas, r.width, false);
    if (s != Step::Done) return s;
  }
  frame->frameState = IMAGE_FRAME_COMPLETE;
  frame->flags |= IMAGE_FRAME_IS_COMPLETE;
  // The pixels were written behind cairo's back, so it has to be told before it draws from the
  // surface.
  cairo_surface_mark_dirty(frame->bitmap.cairoSurface);
  return Step::Done;
}

void decode(BmpDecoder *d, bool sizeOnly) {
  if (d->failed) return;
  const Step s = decodeSteps(d, sizeOnly);
  // With all data received, waiting is pointless, so a decoder that still asks for more has
  // failed.
  if (s == Step::Failed || (s == Step::More && d->allData)) fail(d);
}

// ---- Operations -----------------------------------------------------------------------

void setData(ImageSource source, const uint8_t *data, int32_t length, int32_t allDataReceived) {
  auto *d = static_cast<BmpDecoder *>(source);
  if (d->failed) return;
  // The reader's offsets count from the start of the file, so each call has to pass the data from
  // byte 0 on, not just the new part. The memory has to stay valid while decoding uses it.
  d->data = data;
  d->length = data && length > 0 ? static_cast<size_t>(length) : 0;
  d->allData = allDataReceived != 0;
}

int32_t getInfo(ImageSource source, ImageSourceInfo *out, int32_t) {
  auto *d = static_cast<BmpDecoder *>(source);
  // Runs the headers only, without creating a bitmap. Data too short for them gives 0, and the
  // question can be asked again after the next setData.
  if (!d->sizeAvailable) decode(d, true);
  if (!d->sizeAvailable) return 0;
  if (out) *out = ImageSourceInfo{d->width, d->height, IMAGE_TYPE_BMP, -2, 1};
  return 1;
}

int32_t getHotSpot(ImageSource, int32_t *, int32_t *) { return 0; }

// There is one frame, whatever index is asked for. It is made on first use, belongs to the decoder
// and is freed by destroy; null means no memory.
ImageSourceFrame *getFrame(ImageSource source, int32_t) {
  auto *d = static_cast<BmpDecoder *>(source);
  if (!d->frame) {
    d->frame = static_cast<ImageSourceFrame *>(MC_CALLOC(1, sizeof(ImageSourceFrame)));
    if (d->frame) d->frame->decoder = d;
  }
  return d->frame;
}

// The pixels go to the frame made by getFrame, which decode reaches through the decoder; the
// argument is consulted for its flags. 0 covers both a picture still waiting for data and a failed
// one.
int32_t decodeFrame(ImageSource source, ImageSourceFrame *frame, int32_t) {
  auto *d = static_cast<BmpDecoder *>(source);
  if (!frame) return 0;
  if (!(frame->flags & IMAGE_FRAME_IS_COMPLETE)) decode(d, false);
  return (frame->flags & IMAGE_FRAME_IS_COMPLETE) ? 1 : 0;
}

// Does nothing: the frame and its pixels stay until destroy.
void clearFrames(ImageSource, int32_t) {}

void destroy(ImageSource source) {
  auto *d = static_cast<BmpDecoder *>(source);
  BMP_LOG(50, "[image][decode][bmp] _decoder_destroy in\n");
  if (d->frame) {
    // The bitmap goes before the frame structure that holds it. A frame that was asked for but not
    // decoded has nothing to release.
    if (d->frame->bitmap.cairoSurface || d->frame->bitmap.data) bitmapOps()->release(&d->frame->bitmap);
    MC_FREE(d->frame);
  }
  MC_FREE(d->reader.table);
  MC_FREE(d);
  BMP_LOG(50, "[image][decode][bmp] _decoder_destroy out\n");
}

void setDataAlt(ImageSource, const uint8_t *, int32_t, int32_t) {}

// Filled by position, so the order has to match the members of ImageDecoderOps.
const ImageDecoderOps kOps = {setData, getInfo, getHotSpot, getFrame, decodeFrame, clearFrames, destroy, setDataAlt};

}  // namespace

extern "C" ImageSource bmp_decoder_create(int32_t useMemoryBitmap, int32_t asyncDecode, ImageDecoderCallback cbf,
                                          const GraphicsBitmapOps *ops) {
  const GraphicsBitmapOps *none = nullptr;
  // Takes effect only while no table is set, which keeps concurrent creators from replacing each
  // other's choice.
  if (ops) g_bitmapOps.compare_exchange_strong(none, ops);
  // The zeroed memory is the start state: nothing consumed, no stage done, no table and no frame.
  auto *d = static_cast<BmpDecoder *>(MC_CALLOC(1, sizeof(BmpDecoder)));
  if (!d) return nullptr;
  d->ops = &kOps;
  d->useMemoryBitmap = useMemoryBitmap;
  d->asyncDecode = asyncDecode;
  d->cbf = cbf;
  return d;
}
