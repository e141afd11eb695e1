// The GraphicsFont record: its setters and getters and the size conversions. The record has
// no lock; each caller owns its records.
#include "font_internal.h"

#include <cstring>

// Keeps a font description as plain data that the setters fill and the getters read back; no
// engine is called here. Both family setters put familyId back to 0, so the manager looks the new
// name up at the next face request. The size conversion works on its arguments alone and leaves
// storing the result to the caller.
void GraphicsFont_init(GraphicsFont *font) {
  font->face = nullptr;
  font->familyId = 0;
  std::memset(font->family, 0, sizeof font->family);
  font->pixelSize = 0;
  font->italic = 0;
  font->weight = 0;
  font->variant = 0;
  font->letterSpacing = 0;
  font->wordSpacing = 0;
  font->sizeIsIndex = 0;
}

void GraphicsFont_setFamily(GraphicsFont *font, const char *family) {
  font->familyId = 0;
  // A null family gives n = 0 and so an empty name; a long one is cut where no two-byte character
  // is split.
  const int n = family ? FontName_gbkPrefix(family, GRAPHICS_FONT_FAMILY_BYTES - 1) : 0;
  if (n > 0) std::memcpy(font->family, family, static_cast<size_t>(n));
  font->family[n] = '\0';
}

void GraphicsFont_setFamilyUtf8(GraphicsFont *font, const char *utf8, int length) {
  font->familyId = 0;
  if (!utf8 || length <= 0) {
    font->family[0] = '\0';
    return;
  }
  FontName_fromUtf8(utf8, length, font->family);
}

const char *GraphicsFont_getFamily(GraphicsFont *font) { return font->family; }

void GraphicsFont_setPixelSize(GraphicsFont *font, int size) {
  // Zero and negative sizes keep the old size, so this setter stores only 1 to 255.
  if (size <= 0) return;
  if (size >= 256) {
    FONT_LOG(7, "[Font] try to set a font pixSize = %d, is so big, modified to 255 pixSize\n", size);
    size = 255;
  }
  font->pixelSize = size;
  font->sizeIsIndex = 0;
}

int GraphicsFont_getPixelSize(GraphicsFont *font) { return font->pixelSize; }
void GraphicsFont_setItalic(GraphicsFont *font, int italic) { font->italic = italic; }
int GraphicsFont_getItalic(GraphicsFont *font) { return font->italic; }
void GraphicsFont_setWeight(GraphicsFont *font, int weight) { font->weight = weight; }
int GraphicsFont_getWeight(GraphicsFont *font) { return font->weight; }
void GraphicsFont_setWordSpacing(GraphicsFont *font, int spacing) { font->wordSpacing = spacing; }
int GraphicsFont_getWordSpacing(GraphicsFont *font) { return font->wordSpacing; }
void GraphicsFont_setLetterSpacing(GraphicsFont *font, int spacing) { font->letterSpacing = spacing; }
int GraphicsFont_getLetterSpacing(GraphicsFont *font) { return font->letterSpacing; }
void GraphicsFont_setVariant(GraphicsFont *font, int variant) { font->variant = variant; }
int GraphicsFont_getVariant(GraphicsFont *font) { return font->variant; }

int GraphicsFont_toPixelSize(int unit, int size) {
  // HTML font size indexes 0..6 in pixels.
  static constexpr int kHtmlSizes[] = {11, 11, 15, 21, 24, 29, 34};
  switch (unit) {
    case 0:
      // Clamped at both ends: -1 gives 11 and 9 gives 34.
      return kHtmlSizes[size < 0 ? 0 : size > 6 ? 6 : size];
    case 2:
      // Points at 96 dpi, truncated: 10 * 96 / 72 gives 13. The 64-bit product keeps a large size
      // from overflowing before the division.
      return static_cast<int>(static_cast<long long>(size) * 96 / 72);
    default:
      return size;
  }
}
