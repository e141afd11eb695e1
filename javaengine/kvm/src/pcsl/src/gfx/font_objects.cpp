// Font objects: a GraphicsFont of the font manager and the cairo face made for it.

#include "pcsl_font.h"

#include "mc_mem.h"
#include "sdk_print.h"

// Makes, measures and frees font objects, each pairing a font description with the cairo face made
// from it. Creation fills in the description first and then asks the font manager for the face.
// The size table and the default font are shared state, set together by initialization. Text
// drawing takes both halves of the object, so neither is released before the object itself goes.
#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {

// First (kept, not used), small, medium, large and the default font's size.
int gSizes[5] = {12, 12, 16, 22, 16};
// Owned here: null until pcsl_font_initialize succeeds and again after pcsl_font_finalize.
PcslFontImpl *gDefault = nullptr;

}  // namespace

extern "C" PcslFontImpl *pcsl_font_initialize(int first, int small, int medium, int large, int defaultSize) {
  gSizes[0] = first, gSizes[1] = small, gSizes[2] = medium, gSizes[3] = large, gSizes[4] = defaultSize;
  // A repeated call replaces the default font, so pointers handed out earlier by
  // pcsl_font_getDefault end here.
  if (gDefault) pcsl_font_destroy(gDefault);
  gDefault = pcsl_font_create(0, 0, defaultSize);
  return gDefault;
}

extern "C" void pcsl_font_finalize(void) {
  if (gDefault) pcsl_font_destroy(gDefault);
  gDefault = nullptr;
}

extern "C" PcslFontImpl *pcsl_font_getDefault(void) { return gDefault; }

extern "C" PcslFontImpl *pcsl_font_createForSize(int face, int style, int sizeCode) {
  // Medium is the fallback for a size code that is neither small nor large.
  int size = gSizes[2];
  if (sizeCode == PCSL_FONT_SIZE_SMALL) size = gSizes[1];
  else if (sizeCode == PCSL_FONT_SIZE_LARGE) size = gSizes[3];
  return pcsl_font_create(face, style, size);
}

extern "C" PcslFontImpl *pcsl_font_create(int, int style, int pixelSize) {
  // Zeroed memory leaves both pointers null, which lets pcsl_font_destroy take a half-built
  // object.
  auto *object = static_cast<PcslFontImpl *>(McMem_calloc(1, sizeof(PcslFontImpl), __FILE__, __LINE__));
  if (!object) {
    KVM_LOG("[pcsl] createfont fail, reason : malloc struct PcslFontImpl fail\n");
    return nullptr;
  }
  object->font = static_cast<GraphicsFont *>(McMem_calloc(1, sizeof(GraphicsFont), __FILE__, __LINE__));
  if (!object->font) {
    KVM_LOG("[pcsl] createfont fail, reason : malloc struct GraphicsFont fail\n");
    McMem_free(object, __FILE__, __LINE__);
    return nullptr;
  }
  GraphicsFont_setPixelSize(object->font, pixelSize);
  // Underline shares the italic field with italic; pcsl_graphics_drawString reads it back to tell
  // them apart.
  if (style == PCSL_FONT_ITALIC || style == PCSL_FONT_UNDERLINE) GraphicsFont_setItalic(object->font, style);
  else if (style == PCSL_FONT_BOLD) GraphicsFont_setWeight(object->font, 6);
  object->face = FontManager_createFontFace(object->font);
  if (!object->face) {
    KVM_LOG("[pcsl] createfont fail, reason : create GraphicsFont fail\n");
    pcsl_font_destroy(object);
    return nullptr;
  }
  return object;
}

extern "C" void pcsl_font_destroy(PcslFontImpl *object) {
  if (!object) return;
  // The release call needs the description too, so the face goes before the font is freed.
  if (object->face) FontManager_releaseFontFace(object->font, object->face);
  if (object->font) McMem_free(object->font, __FILE__, __LINE__);
  McMem_free(object, __FILE__, __LINE__);
}

extern "C" int pcsl_font_getMetrics(PcslFontImpl *object, GraphicsFontMetrics *out) {
  if (!out) return 0;
  *out = GraphicsFontMetrics{};
  if (object && object->font) FontManager_getFontMetrics(object->font, out);
  return 0;
}

extern "C" int pcsl_font_measureChars(PcslFontImpl *object, const uint16_t *chars, int count) {
  if (!object || !object->font) return 0;
  return FontManager_measureText(object->font, chars, count);
}
