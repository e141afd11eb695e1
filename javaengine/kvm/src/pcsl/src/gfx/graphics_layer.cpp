// The graphics layer: primitives, pixel arrays, images and text drawn with cairo onto the
// image store's targets, and the image wrappers.

#include <algorithm>
#include <cmath>

#include "graphics_target.h"
#include "hwsurface.h"
#include "mc_mem.h"
#include "sdk_print.h"
#include "sdk_ucnv.h"

// Draws shapes, pixel arrays, images and text through the cairo context that belongs to an integer
// graphics handle. A drawing call wraps the handle in a Target, tests it, and does nothing when
// the test fails; image reads do the same with a Source. Colour, dash, line width, clip and
// operator live in the context, so one call's settings carry over to the next unless it saves and
// restores them. The image functions at the end create pictures in the image store and fill them
// with the same drawing calls.
#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

using pcslgfx::Source;
using pcslgfx::Target;

namespace {

constexpr double kPi = 3.141592653589793;
// Horizontal shift per unit of y. Since y grows downwards, the negative sign leans glyph tops to
// the right, by about 14 degrees.
constexpr double kObliqueShear = -0.249328;

// Cairo's angles grow clockwise on a y-down surface, so the sign is turned to make degrees run
// counter-clockwise: 90 becomes -pi/2, straight up.
double radians(int degrees) { return -degrees * kPi / 180.0; }

// The elliptical arc inscribed in the box, counter-clockwise from `start` over `arc` degrees.
void ellipticalArc(cairo_t *cr, int x, int y, int width, int height, int start, int arc) {
  // Both sides must be above zero, as the ratio is a divisor below; the callers check this with
  // hasArea.
  const float ratio = static_cast<float>(height) / static_cast<float>(width);
  if (width != height) cairo_scale(cr, 1, ratio);
  const float cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
  // The centre is divided by the ratio because the scale multiplies it again. With y 10, width 100
  // and height 50 the ratio is 0.5 and cy is 70, which lands at 35, the middle of the box; the
  // radius of 50 becomes 25 vertically.
  const float cy = (static_cast<float>(y) + static_cast<float>(height) / 2.0f) / ratio;
  cairo_arc_negative(cr, cx, cy, static_cast<float>(width) / 2.0f, radians(start), radians(start + arc));
  // Cairo transforms points as they join the path, so undoing the scale keeps the ellipse and lets
  // a later stroke use an evenly thick pen.
  if (width != height) cairo_scale(cr, 1, 1.0f / ratio);
}

bool roundRectAllowed(const PcslRect *r, int arcWidth, int arcHeight) {
  // An arc may be as wide or as high as the whole side but not more; beyond that the straight
  // edges between the corners would run backwards.
  return r && r->width > 0 && r->height > 0 && arcWidth > 0 && arcHeight > 0 && r->width >= arcWidth &&
         r->height >= arcHeight;
}

void roundRectPath(cairo_t *cr, const PcslRect *r, int arcWidth, int arcHeight) {
  const double x = r->x, y = r->y, w = r->width, h = r->height;
  // The arc sizes are full corner diameters, halved as integers, so an arcWidth of 9 gives a
  // radius of 4.
  const double rx = arcWidth / 2, ry = arcHeight / 2;
  cairo_move_to(cr, x + rx, y);
  cairo_line_to(cr, x + w - rx, y);
  cairo_arc(cr, x + w - rx, y + ry, rx, 4.71238898038469, 6.283185307179586);
  cairo_line_to(cr, x + w, y + h - ry);
  cairo_arc(cr, x + w - rx, y + h - ry, rx, 0, 1.5707963267948966);
  cairo_line_to(cr, x + w - rx, y + h);
  cairo_arc(cr, x + rx, y + h - ry, rx, 1.5707963267948966, kPi);
  cairo_line_to(cr, x, y + ry);
  cairo_arc(cr, x + rx, y + ry, rx, kPi, 4.71238898038469);
}

// Points are x, y pairs, so the array must hold 2 * count values. The first pair is read
// unconditionally, which is why callers reject a count of zero or less.
void polygonPath(cairo_t *cr, int count, const int32_t *points) {
  // pcsl_graphics_drawLine switches antialiasing off in the same context, so it is switched back
  // on for polygons.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_move_to(cr, points[0], points[1]);
  for (int i = 1; i < count; ++i) cairo_line_to(cr, points[2 * i], points[2 * i + 1]);
  cairo_close_path(cr);
  // Where the outline crosses itself, regions enclosed an even number of times stay unfilled, such
  // as the middle of a five-pointed star drawn in one stroke.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
}

// Maps the unit circle onto the box: x 10, y 20, width 40, height 30 gives centre (30, 35) and
// radii 20 and 15. The box needs area, because a zero scale makes the matrix singular and puts the
// context into an error state.
void ovalPath(cairo_t *cr, const PcslRect *r) {
  cairo_translate(cr, r->x + r->width / 2.0, r->y + r->height / 2.0);
  cairo_scale(cr, r->width / 2.0, r->height / 2.0);
  cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
}

bool hasArea(int width, int height) { return width > 0 && height > 0; }

}  // namespace

// Pushes the context's state, including clip, colour, dash and transform. Each save needs its own
// pcsl_graphics_restore, since cairo treats a restore without a save as an error.
extern "C" void pcsl_graphics_save(int graphics) {
  if (Target t{graphics}) cairo_save(t.context());
}

extern "C" void pcsl_graphics_restore(int graphics) {
  if (Target t{graphics}) cairo_restore(t.context());
}

extern "C" void pcsl_graphics_setClip(int graphics, const PcslRect *clip) {
  Target t{graphics};
  if (!t || !clip) return;
  cairo_rectangle(t.context(), clip->x, clip->y, clip->width, clip->height);
  // Cairo intersects the new clip with the current one, so repeated calls can only shrink it. To
  // widen it, restore a state saved before the clip was set.
  cairo_clip(t.context());
}

extern "C" void pcsl_graphics_getClip(int graphics, PcslRect *out) {
  if (!out) return;
  *out = PcslRect{};
  Target t{graphics};
  if (!t) return;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(t.context(), &x1, &y1, &x2, &y2);
  *out = PcslRect{static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2),
                  static_cast<int32_t>(y2)};
}

extern "C" void pcsl_graphics_setColor(int graphics, uint32_t argb) {
  Target t{graphics};
  if (!t) return;
  // Cairo takes the colour with alpha not multiplied in, each part from 0 to 1: 0x80FF0000 becomes
  // red 1.0 at alpha 128/255, about 0.5.
  cairo_set_source_rgba(t.context(), ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
}

extern "C" int pcsl_graphics_getColor(int graphics, int *alpha, int *red, int *green, int *blue) {
  Target t{graphics};
  double r = 0, g = 0, b = 0, a = 0;
  if (t) cairo_pattern_get_rgba(cairo_get_source(t.context()), &r, &g, &b, &a);
  if (alpha) *alpha = static_cast<int>(a);
  if (red) *red = static_cast<int>(r);
  if (green) *green = static_cast<int>(g);
  if (blue) *blue = static_cast<int>(b);
  return 0;
}

extern "C" void pcsl_graphics_setStrokeStyle(int graphics, int style) {
  Target t{graphics};
  if (!t) return;
  // Lengths of drawn and skipped stretches in turn, in user units. The solid case passes no
  // lengths, which turns dashing off.
  static const double kDashes[] = {5, 5};
  static const double kDots[] = {1, 1};
  switch (style) {
    case PCSL_STROKE_SOLID: cairo_set_dash(t.context(), nullptr, 0, 0); break;
    case PCSL_STROKE_DASHED: cairo_set_dash(t.context(), kDashes, 2, 0); break;
    case PCSL_STROKE_DOTTED: cairo_set_dash(t.context(), kDots, 2, 0); break;
    // Only the width changes here; the dash pattern stays as it was.
    case PCSL_STROKE_NONE: cairo_set_line_width(t.context(), 0); break;
    default: break;
  }
}

extern "C" void pcsl_graphics_drawLine(int graphics, int x1, int y1, int x2, int y2) {
  Target t{graphics};
  if (!t) return;
  cairo_t *cr = t.context();
  // The width is set for each line because PCSL_STROKE_NONE may have left it at zero. With
  // antialiasing off, pixels are either painted or left alone, with no soft edges.
  cairo_set_line_width(cr, 1);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2 + 1, y2 + 1);
  cairo_stroke(cr);
}

extern "C" void pcsl_graphics_drawRect(int graphics, const PcslRect *rect) {
  Target t{graphics};
  if (!t || !rect) return;
  cairo_rectangle(t.context(), rect->x + 1, rect->y + 1, rect->width, rect->height);
  cairo_set_line_width(t.context(), 1);
  cairo_stroke(t.context());
}

extern "C" void pcsl_graphics_drawArc(int graphics, int x, int y, int width, int height, int start, int arc) {
  Target t{graphics};
  if (!t || !hasArea(width, height)) return;
  cairo_t *cr = t.context();
  // The box clip stays with this call only.
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  // Clipping also empties the current path, so the arc starts fresh instead of being joined by a
  // line to an older point.
  cairo_clip(cr);
  ellipticalArc(cr, x, y, width, height, start, arc);
  cairo_stroke(cr);
  cairo_restore(cr);
}

extern "C" void pcsl_graphics_fillArc(int graphics, int x, int y, int width, int height, int start, int arc) {
  Target t{graphics};
  if (!t || !hasArea(width, height)) return;
  cairo_t *cr = t.context();
  ellipticalArc(cr, x, y, width, height, start, arc);
  const double cx = x + width / 2.0f, cy = y + height / 2.0f;
  const double a1 = radians(start), a2 = radians(start + arc);
  cairo_arc(cr, cx, cy, 1, 0, 2 * kPi);
  cairo_arc(cr, cx, cy, 1, a1, a1);
  // The lines to the centre, with the closing line back to the start of the arc, turn the open arc
  // into a wedge.
  cairo_line_to(cr, cx, cy);
  cairo_arc(cr, cx, cy, 1, a2, a2);
  cairo_line_to(cr, cx, cy);
  cairo_close_path(cr);
  // The path is kept after filling so that the stroke can trace the same outline.
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
}

extern "C" void pcsl_graphics_drawOval(int graphics, const PcslRect *rect) {
  Target t{graphics};
  if (!t || !rect || !hasArea(rect->width, rect->height)) return;
  ovalPath(t.context(), rect);
  cairo_set_line_width(t.context(), 1);
  cairo_stroke(t.context());
}

extern "C" void pcsl_graphics_fillOval(int graphics, const PcslRect *rect) {
  Target t{graphics};
  if (!t || !rect || !hasArea(rect->width, rect->height)) return;
  ovalPath(t.context(), rect);
  cairo_fill(t.context());
  cairo_set_line_width(t.context(), 1);
  cairo_stroke(t.context());
}

extern "C" void pcsl_graphics_drawPolygon(int graphics, int count, const int32_t *points) {
  Target t{graphics};
  if (!t || count <= 0 || !points) return;
  polygonPath(t.context(), count, points);
  cairo_stroke(t.context());
}

extern "C" void pcsl_graphics_fillPolygon(int graphics, int count, const int32_t *points) {
  Target t{graphics};
  if (!t || count <= 0 || !points) return;
  polygonPath(t.context(), count, points);
  cairo_fill(t.context());
}

extern "C" void pcsl_graphics_drawRoundRect(int graphics, const PcslRect *rect, int arcWidth, int arcHeight) {
  if (!roundRectAllowed(rect, arcWidth, arcHeight)) return;
  Target t{graphics};
  if (!t) return;
  roundRectPath(t.context(), rect, arcWidth, arcHeight);
  cairo_stroke(t.context());
}

extern "C" void pcsl_graphics_fillRoundRect(int graphics, const PcslRect *rect, int arcWidth, int arcHeight) {
  if (!roundRectAllowed(rect, arcWidth, arcHeight)) return;
  Target t{graphics};
  if (!t) return;
  roundRectPath(t.context(), rect, arcWidth, arcHeight);
  // Filling keeps the path for the stroke, which widens the shape by half the line width on each
  // side.
  cairo_fill_preserve(t.context());
  cairo_stroke(t.context());
}

extern "C" void pcsl_graphics_fillRect(int graphics, const PcslRect *rect) {
  Target t{graphics};
  if (!t || !rect) return;
  cairo_t *cr = t.context();
  const cairo_operator_t previous = cairo_get_operator(cr);
  // The colour replaces what is there, alpha included, instead of blending: filling with alpha 0
  // clears the rectangle. The previous operator is put back because later calls share the context.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr, rect->x, rect->y, rect->width, rect->height);
  cairo_fill(cr);
  cairo_set_operator(cr, previous);
}

extern "C" void pcsl_graphics_drawRGB(int graphics, const uint32_t *pixels, int start, int strideBytes,
                                      const PcslRect *rect, int alpha) {
  if (!pixels || !rect) return;
  Target t{graphics};
  if (!t) return;
  // The surface reads the caller's pixels in place, without a copy. Here start counts pixels while
  // strideBytes counts bytes, and cairo expects colour values already multiplied by alpha. A
  // stride it cannot accept yields an error surface, caught below.
  cairo_surface_t *image = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char *>(const_cast<uint32_t *>(pixels + start)), CAIRO_FORMAT_ARGB32, rect->width,
      rect->height, strideBytes);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    KVM_LOG("[pcsl] drawRGB fail, reason : create surface fail\n");
    cairo_surface_destroy(image);
    return;
  }
  cairo_t *cr = t.context();
  cairo_save(cr);
  // The clip limits the paint to the rectangle. Without it, the source operator would also write
  // transparent pixels everywhere outside the image.
  cairo_rectangle(cr, rect->x, rect->y, rect->width, rect->height);
  cairo_clip(cr);
  cairo_set_source_surface(cr, image, rect->x, rect->y);
  cairo_set_operator(cr, alpha ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  // Restoring first drops the context's hold on the image as its source, so the destroy below ends
  // all use of the caller's memory before returning.
  cairo_restore(cr);
  cairo_surface_destroy(image);
}

extern "C" void pcsl_graphics_drawImage(int graphics, int dx, int dy, int image, const PcslRect *source,
                                        int transform) {
  if (!source) return;
  Source from{image};
  if (!from) {
    KVM_LOG("[pcsl] pcsl_graphics_drawImage fail, reason : reserveImage fail\n");
    return;
  }
  Target t{graphics};
  if (!t) return;
  PcslImageInfo info{};
  pcsl_image_getInfo(image, &info);
  // Transformed drawing works from surface to surface and is not handed the context, so the
  // context's clip and operator are not passed along. The alpha flag read above serves the plain
  // path only.
  if (transform != 0) {
    pcslgfx::drawTransformed(t.surface(), dx, dy, from.surface(), source->x, source->y, source->width,
                             source->height, transform);
    return;
  }
  cairo_pattern_t *pattern = cairo_pattern_create_for_surface(from.surface());
  if (cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
    KVM_LOG("[pcsl] drawImage fail, reason : create pattern fail\n ");
    cairo_pattern_destroy(pattern);
    return;
  }
  // Samples at or past the picture's edge repeat the edge pixel instead of fading into
  // transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_matrix_t matrix;
  // A pattern matrix maps drawing coordinates to picture coordinates, hence the positive offset.
  // With source x 16, y 8 and target dx 100, dy 50, the pixel at (100, 50) takes its colour from
  // (16, 8).
  cairo_matrix_init_translate(&matrix, source->x, source->y);
  cairo_pattern_set_matrix(pattern, &matrix);
  cairo_t *cr = t.context();
  cairo_save(cr);
  cairo_translate(cr, dx, dy);
  cairo_set_source(cr, pattern);
  cairo_rectangle(cr, 0, 0, source->width, source->height);
  cairo_clip(cr);
  // A picture without alpha can overwrite the target directly; one with alpha has to be blended
  // over it.
  cairo_set_operator(cr, info.hasAlpha ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
}

extern "C" void pcsl_graphics_copyArea(int graphics, int dx, int dy, int image, const PcslRect *source) {
  if (!source) return;
  Source from{image};
  if (!from) return;
  Target t{graphics};
  if (!t) return;
  // Pending cairo drawing must reach the target's memory before its pixels are copied to directly.
  cairo_surface_flush(t.surface());
  pcslgfx::copyPixels(t.surface(), dx, dy, from.surface(), source->x, source->y, source->width, source->height);
}

extern "C" void pcsl_graphics_drawString(int graphics, PcslFontImpl *font, const uint16_t *chars, int count, int x,
                                         int y, int width) {
  Target t{graphics};
  if (!t || !font || !font->font || !font->face) return;
  // Text that is too long is refused whole, not shortened; this limit also bounds the stack buffer
  // below.
  if (count > PCSL_TEXT_MAX_CHARS) {
    KVM_LOG("[pcsl] drawString fail, reason : len exceed limit\n");
    return;
  }
  if (count <= 0 || !chars) return;
  cairo_font_options_t *options = cairo_font_options_create();
  if (cairo_font_options_status(options) != CAIRO_STATUS_SUCCESS) {
    KVM_LOG("[pcsl] drawString fail, reason : create font option fail\n");
    cairo_font_options_destroy(options);
    return;
  }
  SdkCharsetConverter *converter = sdk_ucnv_open("UTF-8");
  if (!converter) {
    KVM_LOG("[pcsl] drawString fail, reason : create ucnv fail\n");
    cairo_font_options_destroy(options);
    return;
  }
  // Room for the UTF-8 of every character and its terminator.
  char text[4 * PCSL_TEXT_MAX_CHARS + 1] = {};
  // Goes in as the room available, one byte less than the buffer, and is then used as the length.
  // The terminator therefore fits even when the text fills the room.
  int written = 4 * PCSL_TEXT_MAX_CHARS;
  int consumed = count;
  converter->ops->fromUnicode(converter, text, &written, chars, &consumed, 0);
  text[written] = '\0';
  GraphicsFontMetrics metrics{};
  pcsl_font_getMetrics(font, &metrics);
  cairo_t *cr = t.context();
  const int slant = GraphicsFont_getItalic(font->font);
  // The underline runs over the caller's width, at the font's full height below y. It comes before
  // the text position is set, because stroking clears the current point.
  if (slant == PCSL_FONT_UNDERLINE) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_move_to(cr, x, y + metrics.height);
    cairo_line_to(cr, x + width, y + metrics.height);
    cairo_stroke(cr);
  }
  // The y argument is the top of the text while cairo places glyphs on the baseline, so the ascent
  // is added: y 20 with ascent 13 puts the baseline at 33.
  cairo_move_to(cr, x, y + metrics.ascent);
  const double size = GraphicsFont_getPixelSize(font->font);
  cairo_matrix_t fontMatrix, userMatrix;
  cairo_matrix_init_scale(&fontMatrix, size, size);
  cairo_matrix_init_identity(&userMatrix);
  cairo_scaled_font_t *scaled = cairo_scaled_font_create(font->face, &fontMatrix, &userMatrix, options);
  if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
    KVM_LOG("[pcsl] drawString fail, reason : create scaled font fail\n");
  } else {
    cairo_set_scaled_font(cr, scaled);
    if (slant == PCSL_FONT_ITALIC) {
      cairo_matrix_t oblique;
      // Cairo keeps the current point in device space, so the text still starts at the position
      // set above. The shear moves a glyph point 10 units above the baseline about 2.5 units to
      // the right.
      cairo_matrix_init(&oblique, 1, 0, kObliqueShear, 1, x, y);
      cairo_transform(cr, &oblique);
    }
    cairo_show_text(cr, text);
  }
  converter->ops->close(converter);
  cairo_font_options_destroy(options);
  // Also reached when creation failed: cairo returns an error object in that case, not null, and
  // destroying it is allowed.
  cairo_scaled_font_destroy(scaled);
}

extern "C" int pcsl_graphics_createScreenImage(const PcslScreenDesc *screen) {
  const int image = pcsl_image_createScreen(screen);
  // Zero means no image was made, so the stroke style is set only for a real handle.
  if (image) pcsl_graphics_setStrokeStyle(pcsl_image_getGraphicsHandle(image), PCSL_STROKE_SOLID);
  return image;
}

extern "C" int pcsl_graphics_createMutableImage(int width, int height) {
  return pcsl_image_createMutable(width, height, 0, 0);
}

extern "C" int pcsl_graphics_createImmutableImage(const uint8_t *bytes, int length) {
  return pcsl_image_createImmutable(bytes, length);
}

extern "C" int pcsl_image_createImmutableByRGBData(const uint32_t *pixels, int width, int height, int alpha) {
  const int image = pcsl_image_createMutable(width, height, 0, alpha);
  if (!image) {
    KVM_LOG("[pcsl] pcsl_image_createImmutableByRGBData fail\n");
    return 0;
  }
  const PcslRect all{0, 0, width, height};
  // Rows are packed without gaps, so the stride is width * 4 bytes. The same alpha flag that
  // shaped the new image picks blending or plain overwriting.
  pcsl_graphics_drawRGB(pcsl_image_getGraphicsHandle(image), pixels, 0, width * 4, &all, alpha);
  return image;
}

extern "C" int pcsl_graphics_createImageRegion(int source, int x, int y, int width, int height, int transform) {
  PcslImageInfo info{};
  pcsl_image_getInfo(source, &info);
  // Transforms with bit 4 set exchange the axes, so the new picture takes the region's sides
  // swapped: a 40 by 20 region with transform 5 needs a 20 by 40 image.
  const bool swap = (transform & 4) != 0;
  const int image = pcsl_image_createMutable(swap ? height : width, swap ? width : height, 0, info.hasAlpha);
  if (!image) {
    KVM_LOG("[pcsl] pcsl_image_createImmutableByRGBData fail\n");
    return 0;
  }
  const PcslRect region{x, y, width, height};
  pcsl_graphics_drawImage(pcsl_image_getGraphicsHandle(image), 0, 0, source, &region, transform);
  return image;
}

extern "C" int pcsl_graphics_getImageInfo(int image, PcslImageInfo *out) { return pcsl_image_getInfo(image, out); }

// Copies pixels into the caller's array, with start and scanLength counted in pixels. Returns -1
// for missing arguments or an image that cannot be reserved, and 0 otherwise, even when nothing
// lies inside the picture.
extern "C" int pcsl_image_getRGB(int image, uint32_t *pixels, int start, int scanLength, const PcslRect *rect) {
  if (!pixels || !rect) return -1;
  int x = rect->x, y = rect->y, w = rect->width, h = rect->height;
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  Source from{image};
  if (!from) {
    KVM_LOG("[pcsl] pcsl_image_getRGB fail, reason : reserveImage fail\n");
    return -1;
  }
  cairo_surface_t *surface = from.surface();
  const int imageWidth = cairo_image_surface_get_width(surface), imageHeight = cairo_image_surface_get_height(surface);
  // Nothing is read outside the picture.
  w = std::min(w, imageWidth - x);
  // A region reaching past the far edge is cut: y 90 with height 20 in a picture 100 high leaves
  // 10 rows.
  h = std::min(h, imageHeight - y);
  if (w <= 0 || h <= 0) return 0;
  McSurface *hs = cairo_image_surface_get_hsurface(surface);
  int pitch = cairo_image_surface_get_stride(surface);
  const uint8_t *data = nullptr;
  // A hardware surface must be locked to reach its pixels, and the lock may replace the pitch. An
  // ordinary one only needs its pending drawing flushed.
  if (hs) {
    data = static_cast<const uint8_t *>(McSurface_lock(hs, nullptr, &pitch));
  } else {
    cairo_surface_flush(surface);
    data = cairo_image_surface_get_data(surface);
  }
  if (data) {
    // Kept in 64 bits so that adding scanLength row after row does not overflow an int. With start
    // 5 and scanLength 100, the third row lands at index 205; entries between rows are left
    // untouched.
    int64_t at = start;
    for (int row = 0; row < h; ++row, at += scanLength) {
      // The pitch is in bytes, so the row is found on the byte pointer first; x is added after the
      // cast, in whole pixels.
      const auto *in = reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y + row) * pitch) + x;
      std::copy(in, in + w, pixels + at);
    }
  }
  // Unlocks only what was really locked; a lock that gave no address has nothing to undo.
  if (hs && data) McSurface_unlock(hs);
  return 0;
}

extern "C" int pcsl_graphics_getImageGraphics(int image) { return pcsl_image_getGraphicsHandle(image); }

extern "C" int pcsl_graphics_destroyImage(int image) {
  pcsl_image_delete(image);
  return 0;
}

// Starts the image store only. The default font needs its own call to pcsl_font_initialize, though
// pcsl_graphics_finalize releases both.
extern "C" int pcsl_graphics_initialize(void) { return pcsl_image_initialize(); }

extern "C" void pcsl_graphics_finalize(void) {
  pcsl_font_finalize();
  pcsl_image_finalize();
}
