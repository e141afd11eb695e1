// Inside the zorozoza engine: the parsed header of an open font (StcfFontInfo), glyph
// lookup, the rasteriser's work area and the glyph cache.
#ifndef ZOROZOZA_INTERNAL_H
#define ZOROZOZA_INTERNAL_H

#include "mc_thread.h"
#include "sdk_print.h"
#include "zorozoza.h"

#include <cstdint>

#define ZZ_LOG(level, ...) SDK_LOG("debug-zorozoza-level", level, __VA_ARGS__)
// A failure report: the breakpoint line with the source place, the message, then the SDK's
// debugger stop (which returns at once unless "debug-break" is set and a debugger attached).
#define ZZ_FAIL(...)                                                   \
  do {                                                                 \
    ZZ_LOG(0, "%s(%ld) : breakpoint!\n", __FILE__, (long)__LINE__);    \
    ZZ_LOG(0, __VA_ARGS__);                                            \
    sdk_debugBreak();                                                  \
  } while (0)

namespace zorozoza {

constexpr int kHalfCodes = 224;            // codes 0x20..0xFF of a half-width sub-font
constexpr int kHeaderBytes = 1104;
constexpr int kMaxBox = 300;
constexpr int kCrossLines = 2402;
constexpr int kCrossPerLine = 50;
constexpr int kFillBytes = 2500;
constexpr int kSmallCacheEntries = 100;
constexpr int kSmallCacheBox = 24;
constexpr int kPaletteRecords = 100;
constexpr int kPaletteEntries = 20;
constexpr int kGlyphCacheEntries = 200;

struct GlyphCacheEntry {
  int32_t width, height;
  uint8_t character[2];
  int32_t rowPadding;
  uint8_t *bitmap;  // (width + rowPadding) x height bytes, or null
  int32_t resultWidth, resultHeight;
  int64_t lastUse;  // 0 = free
};

// The parsed header of one open font.
struct StcfFontInfo {
  DataStream *stream = nullptr;
  long fileSize = 0;
  int32_t codeLayout = 0;
  int64_t halfEntriesOffset = 0;    // outlineTableOffset + 3 x halfFirstEntry
  int64_t symbolEntriesOffset = 0;  // outlineTableOffset + 3 x symbolFirstEntry
  int64_t symbolFirstEntry = 0;
  int64_t halfFirstEntry = 0;
  int64_t hanziCount = 0;
  int64_t unicodeTableOffset = 0;
  bool hasUnicodeTable = false;
  int32_t halfFontCount = 0;
  int32_t (*halfWidths)[kHalfCodes] = nullptr;  // halfFontCount tables
  int64_t codeTableOffsets[4] = {};             // Big5, 4, 5, 6
  bool hasCodeTable[4] = {};
  int64_t outlineTableOffset = 0;
  int64_t outlineDataBase = 0;
  int64_t outlineTableBytes = 0;
  int64_t hanziIndexOffset = 0;
  int64_t hanziDataBase = 0;
  int64_t outlineEntryCount = 0;
  GlyphCacheEntry *glyphCache = nullptr;  // kGlyphCacheEntries, with "use-sino-cache"
};

// Glyph kinds.
enum { GLYPH_NONE = 0, GLYPH_HALF = 1, GLYPH_SYMBOL = 2, GLYPH_HANZI = 3 };

// One outline to draw, placed and scaled.
struct OutlinePlacement {
  int64_t offset;  // file offset of the outline record
  int dx, dy;      // design units; dy already holds the +25 bias
  int sx, sy;      // 128 = 1.0
};

struct GlyphInfo {
  int kind = GLYPH_NONE;
  int index = 0;
  int halfFont = 1;  // the sub-font used (kind 1)
  int componentCount = 0;
  OutlinePlacement outlines[6] = {};
};

// Reader (gly_zorozoza_stream).
// Parses the header; 0, or -1 (logged) with nothing kept.
int stcf_open(StcfFontInfo *info, DataStream *stream, bool withCache);
void stcf_close(StcfFontInfo *info);
// Reads n bytes at an absolute offset; false when any of them lies outside the file.
bool stcf_readAt(const StcfFontInfo *info, int64_t offset, void *buffer, long n);
// The glyph id of a Unicode character (below U+0020 read as U+0020; the fixed quotes and euro).
int stcf_glyphId(const StcfFontInfo *info, uint16_t character);
// Kind and index of a glyph id by code layout; GLYPH_NONE when there is none.
int stcf_kindOf(const StcfFontInfo *info, int id, int *index);
// Components of an ideograph mask (0..6).
int stcf_componentCount(uint8_t mask);
// Resolves a character to the outlines to draw; false without a glyph.
bool stcf_locate(const StcfFontInfo *info, uint16_t character, int halfFont, GlyphInfo *glyph);
// Advance of a half-width glyph in a box of `boxWidth` (requestedHalfFont 4 takes one pixel
// off an entry of exactly 64).
int stcf_halfAdvance(const StcfFontInfo *info, const GlyphInfo *glyph, int requestedHalfFont, int boxWidth);

// Rasteriser.
struct SmallCacheEntry {
  uint16_t character;
  uint8_t width, height;  // 0 = free
  int32_t advance;
  uint8_t bitmap[kSmallCacheBox * kSmallCacheBox];
};

struct RenderState {
  int W, H, mode, fx, fy, Ws, Hs, rowBytes, fillSize, steps;
  int64_t Sx, Sy, Ox, Oy;
  int64_t curX, curY;
  int64_t clipXLow, clipXHigh, clipYLow, clipYHigh;
  int lowestLine, highestLine;
  bool overflow;
  // current outline placement
  int dx, dy, sx, sy;
};

struct WorkArea {
  SmallCacheEntry smallCache[kSmallCacheEntries];
  int smallCacheNext;
  int32_t crossings[kCrossLines][kCrossPerLine];
  int32_t crossingCounts[kCrossLines];
  RenderState state;
  uint8_t fill[kFillBytes];
  uint8_t paletteBuffer[kFillBytes];
  int32_t palette[kPaletteRecords][kPaletteEntries];
  uint8_t coverageAdjust;
  uint8_t bold;
};

WorkArea *workArea_create(void);
void workArea_destroy(WorkArea *work);
void workArea_setBold(WorkArea *work, bool bold);
void workArea_setCoverageAdjust(WorkArea *work, uint8_t adjust);
// Sets one palette record (kPaletteEntries values).
void workArea_setPalette(WorkArea *work, int index, const int32_t *values);

// Renders one character of an open font (the font may be null: logged failure).
int rasterise(WorkArea *work, StcfFontInfo *font, ZorozozaRenderRequest *request);

}  // namespace zorozoza

struct GlyZorozozaEngine {
  const GlyZorozozaOps *ops;
  zorozoza::StcfFontInfo *fontState;
  zorozoza::WorkArea *workArea;
  DataStream *stream;
  McMutex mutex;
};

#endif
