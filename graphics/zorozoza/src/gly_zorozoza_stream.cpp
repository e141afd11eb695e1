// The STCF reader: the header and the half-width tables of a font, the character lookup and
// the location of a glyph's outlines. Only the header and the width tables are kept; glyph
// data is read on demand. Every read is checked against the file size first.
#include "datastream.h"
#include "sdk_ini.h"
#include "zorozoza_internal.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zorozoza {

namespace {

int32_t le32(const uint8_t *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
uint32_t le24(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

// Header fields read as unsigned offsets (a negative value in the file is no offset).
int64_t offsetField(const uint8_t *p) { return static_cast<int64_t>(static_cast<uint32_t>(le32(p))); }

// Either all n bytes arrive or the call fails, possibly with the buffer partly filled. The end
// test is n > fileSize - offset so that offset + n is never formed and cannot overflow: with a
// size of 1000, offset 996 accepts 4 bytes and refuses 5.
bool readAtRaw(DataStream *stream, long fileSize, int64_t offset, void *buffer, long n) {
  if (!stream || offset < 0 || n < 0 || offset > fileSize || n > fileSize - offset) return false;
  if (n == 0) return true;
  if (DataStream_seek(stream, static_cast<long>(offset), DATASTREAM_SEEK_SET) != offset) return false;
  long got = 0;
  auto *out = static_cast<uint8_t *>(buffer);
  while (got < n) {
    const long r = DataStream_read(stream, out + got, n - got);
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

}  // namespace

bool stcf_readAt(const StcfFontInfo *info, int64_t offset, void *buffer, long n) {
  return info && readAtRaw(info->stream, info->fileSize, offset, buffer, n);
}

// Frees what stcf_open allocated and puts the fields back to their defaults, so a second call
// finds only null pointers. The stream is not deleted here, since the engine object owns it.
// Bitmaps go before the array that holds their pointers.
void stcf_close(StcfFontInfo *info) {
  if (!info) return;
  if (info->glyphCache) {
    for (int i = 0; i < kGlyphCacheEntries; ++i) std::free(info->glyphCache[i].bitmap);
    std::free(info->glyphCache);
  }
  std::free(info->halfWidths);
  StcfFontInfo empty;
  *info = empty;
}

// info must be a constructed StcfFontInfo, because its pointers are freed first. Its fields are
// filled in only after the checks and reads have passed, so a failed open leaves the empty state
// from stcf_close.
int stcf_open(StcfFontInfo *info, DataStream *stream, bool withCache) {
  stcf_close(info);
  const long size = stream ? DataStream_getTotalSize(stream) : 0;
  uint8_t header[kHeaderBytes];
  if (!readAtRaw(stream, size, 0, header, 4)) {
    ZZ_FAIL("[FONT][ZOROZOZA] header error! file size = %ld\n", size);
    return -1;
  }
  if (std::memcmp(header, "STCF", 4) != 0) {
    auto shown = [](uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; };
    ZZ_FAIL("[FONT][ZOROZOZA] magic error! value = '%c%c%c%c'(should be 'STCF')\n", shown(header[0]),
            shown(header[1]), shown(header[2]), shown(header[3]));
    return -1;
  }
  if (!readAtRaw(stream, size, 0, header, kHeaderBytes)) {
    ZZ_FAIL("[FONT][ZOROZOZA] header error! file size = %ld\n", size);
    return -1;
  }
  const uint8_t *h = header;
  const int32_t codeLayout = le32(h + 136);
  const int64_t hanziIndexOffset = offsetField(h + 140);
  const int64_t hanziDataBase = offsetField(h + 144);
  const int64_t outlineTableOffset = offsetField(h + 148);
  const int64_t outlineDataBase = offsetField(h + 152);
  const int64_t symbolFirstEntry = offsetField(h + 156);
  const int64_t halfFirstEntry = offsetField(h + 160);
  const int64_t unicodeTableOffset = offsetField(h + 164);
  const int64_t hanziLimitBytes = offsetField(h + 168);
  const int64_t outlineTableBytes = offsetField(h + 176);
  const int64_t hanziLimitAdjust = le32(h + 184);
  // An outline table entry takes 3 bytes, and the entries from halfFirstEntry on are shared out to
  // half-width sub-fonts of 224 each. With 4344 table bytes and halfFirstEntry 1000 there are 1448
  // entries and 448 / 224 = 2 sub-fonts.
  const int64_t entryCount = outlineTableBytes / 3;
  const int64_t halfCount = (entryCount - halfFirstEntry) / kHalfCodes;
  if (halfCount < 1) {
    ZZ_FAIL("[FONT][ZOROZOZA] halffhnum error! value = %d\n", static_cast<int>(halfCount));
    return -1;
  }
  // Only the sub-fonts whose width tables the file really holds: the header's count can
  // promise more than a damaged file carries.
  int64_t tables = halfCount;
  // The first width table ends the header (208 + 4 x 224 = 1104) and the others follow it, 896
  // bytes each. A file of 2896 bytes has room for 1 + 1792 / 896 = 3.
  const int64_t tablesInFile = size >= kHeaderBytes ? 1 + (size - kHeaderBytes) / (4 * kHalfCodes) : 0;
  if (tables > tablesInFile) {
    ZZ_FAIL("[FONT][ZOROZOZA] charw[%d] realloc error\n", static_cast<int>(tablesInFile));
    return -1;
  }
  auto *widths = static_cast<int32_t(*)[kHalfCodes]>(std::calloc(static_cast<size_t>(tables), sizeof(int32_t[kHalfCodes])));
  if (!widths) {
    ZZ_FAIL("[FONT][ZOROZOZA] charw realloc error\n");
    return -1;
  }
  for (int i = 0; i < kHalfCodes; ++i) widths[0][i] = le32(h + 208 + 4 * i);
  uint8_t table[4 * kHalfCodes];
  for (int64_t k = 2; k <= tables; ++k) {
    if (!readAtRaw(stream, size, kHeaderBytes + 4 * kHalfCodes * (k - 2), table, sizeof table)) {
      ZZ_FAIL("[FONT][ZOROZOZA] charw[%d] realloc error\n", static_cast<int>(k - 1));
      std::free(widths);
      return -1;
    }
    for (int i = 0; i < kHalfCodes; ++i) widths[k - 1][i] = le32(table + 4 * i);
  }
  info->stream = stream;
  info->fileSize = size;
  info->codeLayout = codeLayout;
  info->halfFirstEntry = halfFirstEntry;
  info->symbolFirstEntry = symbolFirstEntry;
  info->halfEntriesOffset = outlineTableOffset + 3 * halfFirstEntry;
  info->symbolEntriesOffset = outlineTableOffset + 3 * symbolFirstEntry;
  info->hanziCount = hanziLimitBytes / 3 - hanziLimitAdjust;
  info->unicodeTableOffset = unicodeTableOffset;
  info->hasUnicodeTable = unicodeTableOffset != 0;
  info->halfFontCount = static_cast<int32_t>(tables);
  info->halfWidths = widths;
  for (int i = 0; i < 4; ++i) {
    info->codeTableOffsets[i] = offsetField(h + 192 + 4 * i);
    info->hasCodeTable[i] = info->codeTableOffsets[i] != 0;
  }
  info->outlineTableOffset = outlineTableOffset;
  info->outlineDataBase = outlineDataBase;
  info->outlineTableBytes = outlineTableBytes;
  info->hanziIndexOffset = hanziIndexOffset;
  info->hanziDataBase = hanziDataBase;
  info->outlineEntryCount = entryCount;
  // A failed allocation leaves glyphCache null, which rasterise treats as no cache, so the font
  // still opens.
  if (withCache) {
    info->glyphCache = static_cast<GlyphCacheEntry *>(std::calloc(kGlyphCacheEntries, sizeof(GlyphCacheEntry)));
  }
  return 0;
}

// 0xFFFF stands for no glyph, and stcf_kindOf turns it into GLYPH_NONE. It is also the answer when
// the table is missing or the read fails.
int stcf_glyphId(const StcfFontInfo *info, uint16_t character) {
  if (character < 0x20) character = 0x20;
  int id = 0xFFFF;
  if (info->hasUnicodeTable) {
    uint8_t b[2];
    if (stcf_readAt(info, info->unicodeTableOffset + 2 * static_cast<int64_t>(character), b, 2))
      id = b[0] | b[1] << 8;
  } else {
    ZZ_LOG(10, "[FONT][ZOROZOZA] unicode table not exist. %d(0x%04x) 0x%x\n", character, character, 0xFFFF);
  }
  // These five ids win over what the table gave and work without a table too. In layouts 0 to 2
  // they are symbols: U+2018 gives 7086, index 13.
  switch (character) {
    case 0x2018: return 7086;
    case 0x2019: return 7087;
    case 0x201C: return 7088;
    case 0x201D: return 7089;
    case 0x20AC: return 7233;
    default: return id;
  }
}

// A layout maps ranges of ids to indexes counted from 0 within a kind. Half-width ids 3..226 give
// 0..223, the size of a width table. Ids in the gaps give GLYPH_NONE with index 0.
int stcf_kindOf(const StcfFontInfo *info, int id, int *index) {
  *index = 0;
  if (id == 0xFFFF || id < 0) return GLYPH_NONE;
  auto set = [index](int kind, int value) {
    *index = value;
    return kind;
  };
  switch (info->codeLayout) {
    case 0:
      if (id >= 3 && id <= 226) return set(GLYPH_HALF, id - 3);
      if (id >= 7073 && id <= 7730) return set(GLYPH_SYMBOL, id - 7073);
      // The three symbol ranges join without a hole: 7730 gives 657, 7827 gives 658, 7920 gives
      // 751 and 8017 gives 752.
      if (id >= 7827 && id <= 7920) return set(GLYPH_SYMBOL, id - 7169);
      if (id >= 8017 && id <= 8110) return set(GLYPH_SYMBOL, id - 7265);
      // Ids run in rows of 190, of which the last 94 are ideographs. Id 8973 lies 286 past the
      // start: row 1, r = 96, index 94. Id 8972 has r = 95 and no glyph.
      if (id >= 8687 && id <= 22366) {
        const int r = (id - 8687) % 190;
        if (r >= 96) return set(GLYPH_HANZI, (id - 8687) / 190 * 94 + r - 96);
      }
      return GLYPH_NONE;
    case 1:
    case 2:
      if (id >= 3 && id <= 226) return set(GLYPH_HALF, id - 3);
      if (id >= 993 && id <= 7072) return set(GLYPH_HANZI, id - 993);
      if (id >= 7073 && id <= 8110) return set(GLYPH_SYMBOL, id - 7073);
      // This range carries on from the first ideograph range: 7072 gives 6079 and 8111 gives 6080.
      // Ids 22463..22556 have no glyph here, so indexes 20432..20525 are not produced.
      if ((id >= 8111 && id <= 22462) || id >= 22557) return set(GLYPH_HANZI, id - 2031);
      return GLYPH_NONE;
    case 3:
    case 4:
    case 6:
      if (id >= 3 && id <= 226) return set(GLYPH_HALF, id - 3);
      if (id >= 1000 && id <= 2999) return set(GLYPH_SYMBOL, id - 1000);
      if (id >= 3000) return set(GLYPH_HANZI, id - 3000);
      return GLYPH_NONE;
    default:
      return GLYPH_NONE;
  }
}

// The lowest set bit ends the mask, and the bits above it tell which components are scaled. 0xB0
// is 10110000: its lowest set bit is 4, so there are 7 - 4 = 3 components, the first and third
// scaled. A mask of 0x80 or 0 has none.
int stcf_componentCount(uint8_t mask) {
  if (mask & 0x01) return 0;
  for (int k = 1; k <= 6; ++k)
    if (mask & (1u << k)) return 7 - k;
  return 0;
}

namespace {

// The outline record an outline table entry points to; false when the entry lies outside
// the table or the file.
bool outlineAt(const StcfFontInfo *info, int64_t entryNumber, int64_t *offset) {
  if (entryNumber < 0 || entryNumber >= info->outlineEntryCount) return false;
  uint8_t b[3];
  if (!stcf_readAt(info, info->outlineTableOffset + 3 * entryNumber, b, 3)) return false;
  *offset = info->outlineDataBase + le24(b);
  return *offset < info->fileSize;
}

}  // namespace

// On success glyph holds up to 6 placements for renderCore to draw. An ideograph whose components
// were all left out still succeeds and comes out blank.
bool stcf_locate(const StcfFontInfo *info, uint16_t character, int halfFont, GlyphInfo *glyph) {
  *glyph = GlyphInfo();
  if (!info || !info->stream) return false;
  const int id = stcf_glyphId(info, character);
  int index = 0;
  const int kind = stcf_kindOf(info, id, &index);
  if (kind == GLYPH_NONE) return false;
  glyph->kind = kind;
  glyph->index = index;
  if (kind == GLYPH_HALF || kind == GLYPH_SYMBOL) {
    int64_t entry;
    if (kind == GLYPH_HALF) {
      // Request 4 draws sub-font 2 and differs from it only in stcf_halfAdvance. A number the font
      // lacks falls back to sub-font 1, which exists because stcf_open requires at least one.
      int s = halfFont == 4 ? 2 : halfFont;
      if (s < 1 || s > info->halfFontCount) s = 1;
      glyph->halfFont = s;
      entry = info->halfFirstEntry + static_cast<int64_t>(s - 1) * kHalfCodes + index;
    } else {
      entry = info->symbolFirstEntry + index;
    }
    OutlinePlacement &p = glyph->outlines[0];
    if (!outlineAt(info, entry, &p.offset)) return false;
    p.dx = 0;
    p.dy = 25;
    p.sx = p.sy = 128;
    glyph->componentCount = 1;
    return true;
  }
  if (index >= info->hanziCount) {
    ZZ_LOG(10, "[FONT][ZOROZOZA] wordid overflow. wordid: %d, maxwordnum: %d\n", index,
           static_cast<int>(info->hanziCount));
    return false;
  }
  uint8_t b[3];
  if (!stcf_readAt(info, info->hanziIndexOffset + 3 * static_cast<int64_t>(index), b, 3)) return false;
  int64_t record = info->hanziDataBase + le24(b);
  uint8_t mask;
  if (!stcf_readAt(info, record, &mask, 1)) return false;
  const int count = stcf_componentCount(mask);
  if (count == 0) return false;
  ++record;
  int drawn = 0;
  for (int i = 0; i < count; ++i) {
    const bool scaled = mask & (0x80u >> i);
    uint8_t c[6];
    const long n = scaled ? 6 : 4;
    if (!stcf_readAt(info, record, c, n)) return false;
    record += n;
    const int component = c[0] | c[1] << 8;
    // A table of up to 65535 bytes is addressed by byte offset, a larger one by entry number,
    // since a 16-bit offset could not reach its end. Reference 300 means entry 100 in the first
    // case and entry 300, at byte 900, in the second.
    const bool entries = info->outlineTableBytes > 0xFFFF;
    const int64_t entry = entries ? component : component / 3;
    if (entry >= info->outlineEntryCount) continue;  // not drawn
    OutlinePlacement &p = glyph->outlines[drawn];
    uint8_t v[3];
    const int64_t at = entries ? info->outlineTableOffset + 3 * static_cast<int64_t>(component)
                               : info->outlineTableOffset + component;
    if (!stcf_readAt(info, at, v, 3)) return false;
    p.offset = info->outlineDataBase + le24(v);
    if (p.offset >= info->fileSize) return false;
    p.dx = static_cast<int8_t>(c[2]);
    p.dy = static_cast<int8_t>(c[3]) + 25;
    p.sx = scaled ? c[4] : 128;
    p.sy = scaled ? c[5] : 128;
    ++drawn;
  }
  glyph->componentCount = drawn;
  return true;
}

// Width entries are in 1/128 of the box width: 70 in a box of 24 gives 1680 >> 7 = 13. The glyph
// must be of kind GLYPH_HALF, or its index might not fit the width table.
int stcf_halfAdvance(const StcfFontInfo *info, const GlyphInfo *glyph, int requestedHalfFont, int boxWidth) {
  const int32_t entry = info->halfWidths[glyph->halfFont - 1][glyph->index];
  int64_t advance = (static_cast<int64_t>(entry) * boxWidth) >> 7;
  // The requested number is tested because glyph->halfFont already reads 2 (or the fallback 1) for
  // request 4. Entry 64 in a box of 24 gives 12, here reduced to 11.
  if (requestedHalfFont == 4 && entry == 64) advance -= 1;
  if (advance < 0) advance = 0;
  if (advance > boxWidth) advance = boxWidth;
  return static_cast<int>(advance);
}

}  // namespace zorozoza
