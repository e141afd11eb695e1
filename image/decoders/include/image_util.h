/* Saving a 32-bit picture buffer to a file as PNG, BMP, JPEG or GIF (the photo viewer saves
 * the picture it shows this way). Files are written through the storage file calls, so the
 * name is a middleware path. Logs at level 7 of "debug-imageManager-level". */
#ifndef IMAGE_UTIL_H
#define IMAGE_UTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { IMAGE_SAVE_PNG = 0, IMAGE_SAVE_BMP = 1, IMAGE_SAVE_JPEG = 2, IMAGE_SAVE_GIF = 3 };

/* Writes imgw × imgh pixels of srcbuf (0xAARRGGBB words, straight colour, rows bufw pixels
 * apart) as img_type. 1 written; 0 for a null name or buffer, a size of 0 or less, bufw below
 * imgw or an unknown type (no file is opened then), or a failed write (a partly written file
 * stays). */
int32_t graphics_image_util_save(const char *filename, const uint32_t *srcbuf, int32_t imgw, int32_t imgh,
                                 int32_t bufw, uint32_t img_type);

#ifdef __cplusplus
}
#endif

#endif
