/* Large ARGB images in graphics-layer surfaces, beside cairo.
 *
 * cairo and pixman are the system's own libraries and stay unchanged; this layer sits next
 * to them:
 *   - image surfaces over an McSurface's pixels, whose surface, owner and flags travel as
 *     cairo user data (cairo_image_surface_create_for_acceleration, hwsurface_image_create);
 *   - drawing helpers that send solid fills and plain or scaled copies into such images to
 *     the device (McSurface_fill, McSurface_blt), draw flipped and scaled sources, masks and
 *     source over by the premultiplied and group flags in software under the surface locks,
 *     and let cairo draw everything else with the surfaces locked around it;
 *   - word and letter spacing of scaled fonts, applied by hwsurface_text_to_glyphs;
 *   - the "cairo" module record and the control module's hooks.
 * cairo's internal images (glyph caches, temporary masks) are plain memory as always. */
#ifndef HWSURFACE_H
#define HWSURFACE_H

#include <cairo.h>
#include <stdint.h>

#include "mc_graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- cairo additions -------------------------------------------------------------- */
/* An image surface over `surface`'s pixels (with the surface's pitch); `stride` is only
 * checked. An error surface (status 16, 24, 32 or 1) on bad arguments. */
cairo_surface_t *cairo_image_surface_create_for_acceleration(McSurface *surface, int format, int width,
                                                             int height, int stride);
/* The McSurface under an image surface, or null (plain memory, another surface type, null). */
McSurface *cairo_image_surface_get_hsurface(cairo_surface_t *surface);
void cairo_image_surface_set_premultiplied(cairo_surface_t *surface, uint8_t flag);
void cairo_image_surface_set_group(cairo_surface_t *surface, uint8_t flag);
uint8_t hwsurface_get_premultiplied(cairo_surface_t *surface);
uint8_t hwsurface_get_group(cairo_surface_t *surface);
/* Spacing in user-space units, 0 until set; the setters ignore fonts in error. */
void cairo_scaled_font_set_wordSpacing(cairo_scaled_font_t *font, int spacing);
void cairo_scaled_font_set_letterSpacing(cairo_scaled_font_t *font, int spacing);
int cairo_scaled_font_get_wordSpacing(cairo_scaled_font_t *font);
int cairo_scaled_font_get_letterSpacing(cairo_scaled_font_t *font);
void cairo_init(void);
void cairo_release(void);

/* ---- Module hooks ----------------------------------------------------------------- */
/* Registers "cairo" with slot 0 cairo_image_surface_create_for_data and slot 1
 * cairo_surface_write_to_png. */
int cairo_initialize(void);
int cairo_start(void);
int cairo_stop(void);
int cairo_finalize(void);

/* ---- Images ----------------------------------------------------------------------- */
/* A new zeroed image. ARGB32 images of more than 900 pixels get an McSurface related to
 * the window system's stack buffer (none: null); when the surface cannot be made the image
 * falls back to memory within the memory budget. Smaller images and other formats are
 * plain memory. Null on bad sizes (negative, above 32767) or when memory runs out. */
cairo_surface_t *hwsurface_image_create(cairo_format_t format, int width, int height);
/* Where the stack buffer comes from (the window system's by default; null restores it). */
void hwsurface_set_stack_provider(McSurface *(*provider)(void));

/* ---- Drawing helpers -------------------------------------------------------------- */
enum {
  HWSURFACE_EXTEND_NONE = 0,
  HWSURFACE_EXTEND_REPEAT = 1,
  HWSURFACE_EXTEND_REFLECT = 2,
  HWSURFACE_EXTEND_PAD = 3,
  HWSURFACE_EXTEND_REPEAT_X = 4, /* horizontally only */
  HWSURFACE_EXTEND_REPEAT_Y = 5  /* vertically only */
};

/* One composite: destination pixel (dx + i, dy + j) reads the source at
 * transform(sx + i + 0.5, sy + j + 0.5) (the identity when hasTransform is 0). A null
 * source surface means the solid `colour` (ARGB, straight). maskAlpha < 0: no mask;
 * 0..255: a solid mask of that alpha.
 *
 * `mask` (optional; then maskAlpha must be < 0): an untransformed image whose pixel
 * (mx + i, my + j) covers destination pixel (dx + i, dy + j); the rectangle is cut to it.
 *   - A8 mask, SOURCE, clip 0: mask 255 writes the source, 0 leaves the destination, other
 *     values write the source scaled by m / 255 in all four channels.
 *   - A8 mask, SOURCE, clip 1 (source through a clip mask): destination × (1 − m) +
 *     source × m per channel.
 *   - ARGB32 mask, solid colour, OVER: the colour scaled by each mask pixel's alpha, blended
 *     over the destination.
 *
 * Source over follows the image flags: a source marked premultiplied (or any source drawn
 * into a destination marked as a group, whose flag is cleared by the composite) is
 * premultiplied colour, source + destination × (1 − α); any other source is straight
 * colour, source × α + destination × (1 − α), the alpha channel α + destination α × (1 − α). */
typedef struct HwComposite {
  cairo_operator_t op; /* SOURCE or OVER go to the device */
  cairo_surface_t *source;
  uint32_t colour;
  int hasTransform;
  cairo_matrix_t transform; /* destination space -> source space */
  int extend;               /* HWSURFACE_EXTEND_* */
  cairo_filter_t filter;    /* NEAREST and FAST sample the nearest pixel, the others bilinear */
  int maskAlpha;
  int sx, sy, dx, dy, width, height;
  cairo_surface_t *mask; /* A8 or ARGB32 image, or null */
  int mx, my;
  int clip;
} HwComposite;

enum {
  HWSURFACE_DRAWN_BY_CAIRO = 0,
  HWSURFACE_DRAWN_BY_DEVICE = 1,
  HWSURFACE_DRAWN_IN_SOFTWARE = 2
};

/* 1 when the device did the whole rectangle (fill or blits), 0 when it is not a device case
 * (masks, premultiplied sources over, group destinations, transforms beyond a plain scale). */
int hwsurface_composite_device(cairo_surface_t *destination, const HwComposite *c);
/* Draws the rectangle: through the device when it can, else in software under the surface
 * locks (flipped or scaled sources, masks, source over by the flags), else with cairo over
 * the locked surfaces. HWSURFACE_DRAWN_*, or -1 for bad arguments. */
int hwsurface_composite(cairo_surface_t *destination, const HwComposite *c);

/* Source through a clip mask in one pass: each destination channel becomes
 * destination × (1 − m) + source × m, m being the a8 mask byte / 255 (ARGB32 source and
 * destination, both as stored). Source pixel (sx + i, sy + j) and mask pixel (mx + i, my + j)
 * go to (dx + i, dy + j); the rectangle is cut to the destination and the mask, and source
 * pixels outside the source read as 0 (hwsurface_composite with clip 1, untransformed).
 * Surface-backed images are locked around the pass. 1 done, 0 bad arguments. */
int hwsurface_source_through_mask(cairo_surface_t *destination, cairo_surface_t *source, cairo_surface_t *mask,
                                  int sx, int sy, int mx, int my, int dx, int dy, int width, int height);

/* A push-group that marks the group surface, and a pop-group whose pattern's surface is
 * marked premultiplied. */
void hwsurface_push_group(cairo_t *cr, cairo_content_t content);
cairo_pattern_t *hwsurface_pop_group(cairo_t *cr);

/* cairo_scaled_font_text_to_glyphs with the font's spacing: after each character the pen
 * moves by its advance plus the letter spacing, plus the word spacing after a space. The
 * glyphs are freed with cairo_glyph_free. */
cairo_status_t hwsurface_text_to_glyphs(cairo_scaled_font_t *font, double x, double y, const char *utf8,
                                        int length, cairo_glyph_t **glyphs, int *count);

#ifdef __cplusplus
}
#endif

#endif
