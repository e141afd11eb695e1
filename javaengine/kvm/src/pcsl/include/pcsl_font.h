/* The Java engine's font objects: a font manager GraphicsFont with the cairo face made for it,
 * the mapping of Java sizes and styles onto them, and the default font.
 *
 * Style flags: 1 italic, 2 bold, 4 underline; a font gets its style only when the flags hold
 * exactly one of them (0, 8 and combinations are plain). 1 and 4 go to the GraphicsFont's
 * slant field, which the graphics layer reads when drawing (1 oblique, 4 underline); 2 sets
 * weight 6. Java size codes 8, 0 and 16 are small, medium and large; any other is medium. */
#ifndef PCSL_FONT_H
#define PCSL_FONT_H

#include <stdint.h>

#include "graphics_font.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PCSL_FONT_ITALIC = 1, PCSL_FONT_BOLD = 2, PCSL_FONT_UNDERLINE = 4 };
enum { PCSL_FONT_SIZE_MEDIUM = 0, PCSL_FONT_SIZE_SMALL = 8, PCSL_FONT_SIZE_LARGE = 16 };

typedef struct PcslFontImpl {
  GraphicsFont *font;
  cairo_font_face_t *face;
} PcslFontImpl;

/* Keeps the five pixel values (first, small, medium, large, default) and makes the default
 * font (style 0, default size): it, or null. */
PcslFontImpl *pcsl_font_initialize(int first, int small, int medium, int large, int defaultSize);
void pcsl_font_finalize(void);
PcslFontImpl *pcsl_font_getDefault(void);
PcslFontImpl *pcsl_font_createForSize(int face, int style, int sizeCode);
PcslFontImpl *pcsl_font_create(int face, int style, int pixelSize);
void pcsl_font_destroy(PcslFontImpl *font);
int pcsl_font_getMetrics(PcslFontImpl *font, GraphicsFontMetrics *out);
int pcsl_font_measureChars(PcslFontImpl *font, const uint16_t *chars, int count);

#ifdef __cplusplus
}
#endif

#endif
