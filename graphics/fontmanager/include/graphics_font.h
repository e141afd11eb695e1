/* Fonts for every native text user of the box: the GraphicsFont record a caller fills in,
 * and the font manager that turns it into a cairo font face and answers metrics, text
 * widths and glyph queries through the engine that owns the face.
 *
 * The manager is a process-wide singleton made by graphics_font_init and destroyed by
 * graphics_font_finalize, both on the middleware thread. Every FontManager_* call may come
 * from any thread; without a manager each answers null, 0 or nothing.
 *
 * Family names are stored in the manager's charset "gbk", at most 49 bytes and a zero. */
#ifndef GRAPHICS_FONT_H
#define GRAPHICS_FONT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _cairo_font_face cairo_font_face_t;
typedef struct _cairo cairo_t;

#define GRAPHICS_FONT_FAMILY_BYTES 50

/* Engine kinds of GraphicsFont.fontType. */
#define GRAPHICS_FONT_TYPE_ZOROZOZA 1
#define GRAPHICS_FONT_TYPE_FREETYPE 2
#define GRAPHICS_FONT_TYPE_OTHER 3

/* A font description. Callers allocate it zeroed (or through GraphicsFont_init), embed or
 * copy it freely: it owns nothing. */
typedef struct GraphicsFont {
  void *face;       /* engine face chosen by the last FontManager_createFontFace; null before */
  int32_t fontType; /* GRAPHICS_FONT_TYPE_* of that face */
  int32_t familyId; /* id of the family in the manager's table; 0 = not resolved yet */
  char family[GRAPHICS_FONT_FAMILY_BYTES];
  int32_t pixelSize; /* 1..255 */
  int32_t italic;
  int32_t weight; /* 3 normal, 6 bold; above 3 counts as bold */
  int32_t variant;
  int32_t letterSpacing; /* pixels after every character */
  int32_t wordSpacing;   /* pixels after every space (U+0020) */
  int32_t sizeIsIndex;   /* non-zero: pixelSize is an index 1..8 into the zorozoza size table */
} GraphicsFont;

/* All in pixels; descent is positive below the baseline. */
typedef struct GraphicsFontMetrics {
  int32_t ascent;
  int32_t descent;
  int32_t height;
  int32_t lineGap;
  int32_t lineSpacing;
  int32_t xHeight;
  int32_t maxAdvance;
  int32_t avgCharWidth;
} GraphicsFontMetrics;

/* Source kinds of FontSourceParam.src_type. */
#define FONT_SOURCE_PATH 0
#define FONT_SOURCE_MEMORY 1
#define FONT_SOURCE_RESERVED 2

/* A face made from the caller's font data (FontManager_createFontFaceWithParam). */
typedef struct FontSourceParam {
  int32_t src_type;
  const void *data; /* the path (0) or the buffer (1), which must outlive the face */
  int32_t length;   /* buffer bytes (1) */
  void *userData;
  void (*release)(void *userData); /* called once when the face made from this goes */
} FontSourceParam;

/* ---- The record ---- (none of these checks the record pointer) */

/* Clears face, familyId, the name and every field from pixelSize on; keeps fontType. */
void GraphicsFont_init(GraphicsFont *font);
/* Copies at most 49 bytes of a "gbk" name, never splitting a two-byte character; clears
 * familyId. */
void GraphicsFont_setFamily(GraphicsFont *font, const char *family);
/* The same from UTF-8 bytes; null or a count of 0 or less empties the name. */
void GraphicsFont_setFamilyUtf8(GraphicsFont *font, const char *utf8, int length);
const char *GraphicsFont_getFamily(GraphicsFont *font);
/* 0 or less is ignored; 256 or more stores 255 (logged). Clears sizeIsIndex. */
void GraphicsFont_setPixelSize(GraphicsFont *font, int size);
int GraphicsFont_getPixelSize(GraphicsFont *font);
void GraphicsFont_setItalic(GraphicsFont *font, int italic);
int GraphicsFont_getItalic(GraphicsFont *font);
void GraphicsFont_setWeight(GraphicsFont *font, int weight);
int GraphicsFont_getWeight(GraphicsFont *font);
void GraphicsFont_setWordSpacing(GraphicsFont *font, int spacing);
int GraphicsFont_getWordSpacing(GraphicsFont *font);
void GraphicsFont_setLetterSpacing(GraphicsFont *font, int spacing);
int GraphicsFont_getLetterSpacing(GraphicsFont *font);
void GraphicsFont_setVariant(GraphicsFont *font, int variant);
int GraphicsFont_getVariant(GraphicsFont *font);
/* unit 0: HTML font size index (clamped to 0..6) -> 11, 11, 15, 21, 24, 29, 34;
 * unit 2: points -> size * 96 / 72; any other unit: size unchanged. */
int GraphicsFont_toPixelSize(int unit, int size);

/* ---- The configuration ---- */

/* One face of the font configuration: its family name in UTF-8, its file in the font area
 * (as the configuration writes it), and 1 when it is the configured default face. */
typedef void (*GraphicsFontConfiguredFace)(void *user, const char *familyUtf8, const char *fileName,
                                           int isDefault);
/* Reads "font.xml" (else "font-face.xml") of the font area without a manager and calls `each`
 * for every face that names both a family and a file. The number of faces reported; 0 when
 * no configuration opens. Needs the resource layer; any thread. */
int GraphicsFont_listConfiguredFaces(GraphicsFontConfiguredFace each, void *user);

/* ---- The manager ---- */

/* Module hooks of the control module: 1 when the manager exists afterwards, 0 when it could
 * not be made. */
int graphics_font_init(void);
void graphics_font_finalize(void);

/* A new reference to a cairo font face for the font's family, or null; fills face,
 * fontType and familyId. */
cairo_font_face_t *FontManager_createFontFace(GraphicsFont *font);
/* A face made from a file or buffer and registered under the font's family, reached only
 * through the cairo face returned; its release callback runs when that face goes. */
cairo_font_face_t *FontManager_createFontFaceWithParam(GraphicsFont *font, const FontSourceParam *param);
/* Drops one reference; 1 when the face was known, 0 otherwise (also for null). */
int FontManager_releaseFontFace(GraphicsFont *font, cairo_font_face_t *face);
/* Adds one reference; 1 when the face was known, 0 otherwise. */
int FontManager_referenceFontFace(GraphicsFont *font, cairo_font_face_t *face);

/* Forwarders to the engine that owns font->face (none before FontManager_createFontFace). */
void FontManager_getFontMetrics(GraphicsFont *font, GraphicsFontMetrics *metrics);
/* Width in pixels; 0 without engine, for null text or a count of 0 or less. */
int FontManager_measureText(GraphicsFont *font, const uint16_t *text, int count);
int FontManager_getFontHash(GraphicsFont *font);
void FontManager_drawText(cairo_t *cr, GraphicsFont *font, const uint16_t *text, int count, int x, int y,
                          int missingAdvance);
/* 0 on success, -1 on failure, 0 when no engine answers. */
int FontManager_getGlyphBitmap(GraphicsFont *font, int character, uint8_t *bits, int length, int *width,
                               int *height);
int FontManager_getGlyphSize(GraphicsFont *font, int character, int *width, int *height);
/* The names the owning engine's face declares: their count, and one name by index into
 * `buffer` (`bytes` long); *encoding becomes 2 for 16-bit units in host order. Returns the
 * name's length in units, 0 when there is none. */
int FontManager_getNameCount(GraphicsFont *font);
int FontManager_getName(GraphicsFont *font, int index, void *buffer, int bytes, int *encoding);

/* 1 when the cairo face has a glyph of its own for every character of the UTF-8 text (cairo
 * would draw none as the missing-glyph box), 0 otherwise (also for a null face or text, or a
 * face cairo cannot use). Needs no manager; any thread. */
int FontManager_faceCoversText(cairo_font_face_t *face, const char *utf8);

#ifdef __cplusplus
}
#endif

#endif
