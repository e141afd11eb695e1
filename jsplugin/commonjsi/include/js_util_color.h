/* Colour texts of pages: "#" with hexadecimal digits, or a lower-case colour name, as a 32-bit
 * 0xAARRGGBB value with full alpha. Pure functions; any thread. */
#ifndef JS_UTIL_COLOR_H
#define JS_UTIL_COLOR_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* true with *out = 0xFF000000 | the colour when the text is a colour; false with *out left
 * alone otherwise (also for a null text or out). */
bool JsUtil_parseColor(const char *text, uint32_t *out);
/* true with *out = the 24-bit value of the name (exact, case-sensitive match); false
 * otherwise, *out left alone. */
bool JsUtil_findColorName(const char *text, uint32_t *out);

#ifdef __cplusplus
}
#endif

#endif
