// The stock viewer's drawing context: cairo over the plug-in's graphics surface, fonts of the
// font manager, GBK text through UTF-16 and UTF-8, and pictures of the image manager.
#include "stock_xdc.h"

#include "stock_log.h"
#include "datastream.h"
#include "hwsurface.h"
#include "mc_mem.h"
#include "sdk_codepage.h"
#include "sdk_rdfs.h"
#include "sdk_ucnv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Implements a drawing context that pairs one cairo context with one surface and at most one
// selected font. Callers create the context, select a font, then fill, stroke, clip, draw text or
// paint pictures; most calls return -1 when the context is unusable. GBK text passes through
// UTF-16 and then UTF-8 before cairo draws it, while widths are measured on the UTF-16 units.
// Pictures keep their own copy of the encoded bytes and hold a decoded first frame until they are
// destroyed. The page rectangle and the text observer are global and shared by all contexts.
constexpr const char *kSource = "stock_xdc.cpp";
// Counted in GBK bytes and compared with the caller's length before the text is trimmed at its
// NUL, so an oversized length is refused even for a short string.
constexpr int kTextLimit = 8192;
// Negative because y grows downwards: a point 20 above the baseline has y = -20 and moves by about
// +5, to the right.
constexpr double kItalicShear = -0.249328;

// In the order x, y, width, height. stock_setPageRect changes it; stock_getPageSize does not
// consult it.
int g_pageRect[4] = {0, 0, 640, 526};

bool usable(const StockXdc *dc) { return dc && dc->cr; }

// The colour is 0xAARRGGBB with straight alpha: 0xFFFF0000 becomes red 1, green 0, blue 0, alpha
// 1.
void setColour(cairo_t *cr, uint32_t colour) {
  cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                        ((colour >> 24) & 0xFF) / 255.0);
}

// The inverse of the division in setColour. Rounding instead of truncating brings a byte back
// unchanged: 128 / 255.0 * 255 gives 128 even if the product falls slightly short.
uint32_t component(double value) {
  return static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

struct Utf16Deleter {
  void operator()(uint16_t *p) const { MC_FREE(p); }
};
using Utf16 = std::unique_ptr<uint16_t, Utf16Deleter>;

// The GBK text as UTF-16 (count units), or null; an empty text converts to no units.
Utf16 toUtf16(const char *text, int length, int *count) {
  *count = 0;
  // A null result means the conversion failed. A result with count 0 means empty text, which
  // xdc_getStringSize accepts and drawString does not.
  Utf16 units(sdk_gbToUnicode(text, length));
  if (units) *count = sdk_unicode_strlen(units.get());
  return units;
}

// Also cleans up a half-built picture, since calloc leaves the members not yet reached null. The
// source goes before the bytes it reads from.
void destroyImage(XdcImage *image) {
  // Pairs with _image_frame_reserve, so it is called only once a bitmap was obtained.
  if (image->frame && image->bitmap) _image_frame_release(image->frame);
  if (image->source) _image_source_destroy(image->source);
  std::free(image->data);
  std::free(image);
}

}  // namespace

// The context takes its own reference to the surface; the caller keeps its reference and must
// still drop it.
StockXdc *xdc_createForCairo(cairo_surface_t *surface) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    STOCK_FAILED_RETURN(kSource);
    return nullptr;
  }
  // Zeroed memory means no font is selected, so the text calls return -1 until xdc_selectFont has
  // been called.
  auto *dc = static_cast<StockXdc *>(std::calloc(1, sizeof(StockXdc)));
  if (!dc) return nullptr;
  dc->cr = cairo_create(surface);
  // cairo_create reports failure through the status of the object it returns, not through null, so
  // that object has to be destroyed here too.
  if (cairo_status(dc->cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(dc->cr);
    std::free(dc);
    return nullptr;
  }
  dc->surface = cairo_surface_reference(surface);
  dc->valid = 1;
  return dc;
}

StockXdc *xdc_create(McSurface *surface) {
  if (!surface) {
    STOCK_FAILED_RETURN(kSource);
    return nullptr;
  }
  McSurfaceInfo info{};
  McSurface_getInfo(surface, &info);
  cairo_surface_t *image =
      cairo_image_surface_create_for_acceleration(surface, CAIRO_FORMAT_ARGB32, info.width, info.height, info.pitch);
  StockXdc *dc = xdc_createForCairo(image);
  // The context holds its own reference by now. If its creation failed, this drops the last one
  // and the surface goes as well.
  if (image) cairo_surface_destroy(image);
  return dc;
}

// Releases the font still selected as well. A caller that wants to keep or release that font
// itself must first select another one or null.
void xdc_destroy(StockXdc *dc) {
  if (!dc) return;
  if (dc->font) xdc_releaseFont(dc->font);
  if (dc->cr) cairo_destroy(dc->cr);
  if (dc->surface) cairo_surface_destroy(dc->surface);
  std::free(dc);
}

// ---- Fonts ----

StockFontImpl *xdc_createFont(const char *faceName, int pixelSize) {
  auto *font = static_cast<StockFontImpl *>(std::calloc(1, sizeof(StockFontImpl)));
  if (!font) {
    STOCK_LOG("[stock] createfont fail, reason : malloc struct StockFontImpl fail\n");
    return nullptr;
  }
  font->desc = static_cast<GraphicsFont *>(std::calloc(1, sizeof(GraphicsFont)));
  if (!font->desc) {
    STOCK_LOG("[stock] createfont fail, reason : malloc struct GraphicsFont fail\n");
    std::free(font);
    return nullptr;
  }
  GraphicsFont_init(font->desc);
  // Without a face name the family stays as GraphicsFont_init left it.
  if (faceName) GraphicsFont_setFamily(font->desc, faceName);
  GraphicsFont_setPixelSize(font->desc, pixelSize);
  font->face = FontManager_createFontFace(font->desc);
  if (!font->face) {
    STOCK_LOG("[stock] createfont fail, reason : create GraphicsFont fail\n");
    std::free(font->desc);
    std::free(font);
    return nullptr;
  }
  return font;
}

// Hands the previous font back to the caller, who becomes responsible for it; the context takes
// over the new one. Null deselects. A null result means either an unusable context or no earlier
// font.
StockFontImpl *xdc_selectFont(StockXdc *dc, StockFontImpl *font) {
  if (!usable(dc)) {
    STOCK_FAILED_RETURN(kSource);
    return nullptr;
  }
  StockFontImpl *previous = dc->font;
  dc->font = font;
  return previous;
}

void xdc_releaseFont(StockFontImpl *font) {
  if (!font) {
    STOCK_FAILED_RETURN(kSource);
    return;
  }
  // The face goes first because its release still needs the description.
  if (font->face) FontManager_releaseFontFace(font->desc, font->face);
  std::free(font->desc);
  std::free(font);
}

// ---- Pen and shapes ----

int xdc_swapColor(StockXdc *dc, uint32_t *colour) {
  if (!usable(dc) || !colour) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  double r = 0, g = 0, b = 0, a = 0;
  uint32_t previous = 0;
  // Succeeds only for a solid colour source. With a surface or a gradient as source, the caller
  // gets 0 back.
  if (cairo_pattern_get_rgba(cairo_get_source(dc->cr), &r, &g, &b, &a) == CAIRO_STATUS_SUCCESS)
    previous = component(a) << 24 | component(r) << 16 | component(g) << 8 | component(b);
  // Must come before the assignment below, which overwrites the requested colour with the old one.
  setColour(dc->cr, *colour);
  *colour = previous;
  return 0;
}

int xdc_fillRect(StockXdc *dc, int x, int y, int w, int h, uint32_t colour) {
  if (!usable(dc)) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  cairo_save(dc->cr);
  // Replaces the pixels, alpha included, instead of blending: a colour with alpha 0 erases the
  // rectangle. The restore below brings back the operator and the pen colour.
  cairo_set_operator(dc->cr, CAIRO_OPERATOR_SOURCE);
  setColour(dc->cr, colour);
  cairo_rectangle(dc->cr, x, y, w, h);
  cairo_fill(dc->cr);
  cairo_restore(dc->cr);
  return 0;
}

int xdc_drawRect(StockXdc *dc, int x, int y, int w, int h, uint32_t colour) {
  if (!usable(dc)) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  cairo_save(dc->cr);
  setColour(dc->cr, colour);
  cairo_set_line_width(dc->cr, 1);
  // The stroke is centred on these edges. With x = 10 the left line runs along 11 and covers 10.5
  // to 11.5, so it touches two pixel columns.
  cairo_rectangle(dc->cr, x + 1, y + 1, w, h);
  cairo_stroke(dc->cr);
  cairo_restore(dc->cr);
  return 0;
}

int xdc_drawLine(StockXdc *dc, int x1, int y1, int x2, int y2, uint32_t colour, int width) {
  if (!usable(dc)) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  cairo_save(dc->cr);
  setColour(dc->cr, colour);
  // Keeps each touched pixel in the full line colour, with no blended edge pixels.
  cairo_set_antialias(dc->cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(dc->cr, width);
  cairo_move_to(dc->cr, x1, y1);
  cairo_line_to(dc->cr, x2, y2);
  cairo_stroke(dc->cr);
  cairo_restore(dc->cr);
  return 0;
}

// ---- Clip ----

int xdc_setClip(StockXdc *dc, int x, int y, int w, int h) {
  if (!usable(dc)) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  // cairo_clip uses the current fill rule, so the rule is changed for this one clip and put back
  // afterwards.
  const cairo_fill_rule_t rule = cairo_get_fill_rule(dc->cr);
  // Clips in cairo only ever shrink by intersection. The reset makes the new rectangle replace the
  // old one.
  cairo_reset_clip(dc->cr);
  cairo_set_fill_rule(dc->cr, CAIRO_FILL_RULE_WINDING);
  cairo_rectangle(dc->cr, x, y, w, h);
  cairo_clip(dc->cr);
  cairo_set_fill_rule(dc->cr, rule);
  return 0;
}

int xdc_getClip(StockXdc *dc, int *x1, int *y1, int *x2, int *y2) {
  if (!usable(dc)) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  double a = 0, b = 0, c = 0, d = 0;
  // Gives two corners, not a size: after a clip of x 10, y 20, w 30, h 40 the result is 10, 20,
  // 40, 60. Each output pointer may be null.
  cairo_clip_extents(dc->cr, &a, &b, &c, &d);
  if (x1) *x1 = static_cast<int>(a);
  if (y1) *y1 = static_cast<int>(b);
  if (x2) *x2 = static_cast<int>(c);
  if (y2) *y2 = static_cast<int>(d);
  return 0;
}

// ---- Text ----

int xdc_getStringSize(StockXdc *dc, int *width, int *height, const char *text, int length) {
  if (!usable(dc) || !dc->font) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  if (!text || length < 0) return -1;
  // The length is an upper bound: text with an earlier NUL ends there.
  length = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
  int count = 0;
  Utf16 units = toUtf16(text, length, &count);
  if (!units) return -1;
  GraphicsFontMetrics metrics{};
  FontManager_getFontMetrics(dc->font->desc, &metrics);
  // Empty text has width 0 but still gets the height of a line.
  if (width) *width = count > 0 ? FontManager_measureText(dc->font->desc, units.get(), count) : 0;
  if (height) *height = metrics.height + 5;
  return 0;
}

namespace {
// One observer serves all contexts. It stays installed until it is replaced or set to null, so its
// context pointer must live that long.
XdcTextObserver g_textObserver = nullptr;
void *g_textObserverContext = nullptr;
}  // namespace

void xdc_setTextObserver(XdcTextObserver observer, void *context) {
  g_textObserver = observer;
  g_textObserverContext = context;
}

// Returns -1 only without a usable context or a selected font. Refused, empty and unconvertible
// text all return 0, so 0 does not prove that anything was drawn.
int drawString(StockXdc *dc, int x, int y, const char *text, int length) {
  if (!usable(dc) || !dc->font) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  if (length > kTextLimit) {
    STOCK_LOG("[stock] drawString fail, reason : len exceed limit\n");
    return 0;
  }
  if (!text || length <= 0) return 0;
  length = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
  if (length == 0) return 0;
  // Called before conversion and drawing, with the length already cut at the NUL. It therefore
  // also reports text that fails further down.
  if (g_textObserver) g_textObserver(x, y, text, length, g_textObserverContext);
  int count = 0;
  Utf16 units = toUtf16(text, length, &count);
  if (!units || count == 0) {
    STOCK_LOG("[stock] drawString fail, reason : convert text fail\n");
    return 0;
  }
  SdkCharsetConverter *cnv = sdk_ucnv_open("UTF-8");
  if (!cnv) {
    STOCK_LOG("[stock] drawString fail, reason : create ucnv fail\n");
    return 0;
  }
  // Three UTF-8 bytes at most for each unit of a two-byte GBK character, one for each byte.
  std::vector<char> utf8(static_cast<size_t>(length) * 3 / 2 + 4, '\0');
  // Leaves one byte for the terminator. Four GBK bytes, two characters, give a buffer of 4 * 3 / 2
  // + 4 = 10 bytes and a capacity of 9, of which six are needed at most.
  int written = static_cast<int>(utf8.size()) - 1;
  int consumed = count;
  const int complete = cnv->ops->fromUnicode(cnv, utf8.data(), &written, units.get(), &consumed, 0);
  cnv->ops->close(cnv);
  if (!complete || written <= 0) {
    STOCK_LOG("[stock] drawString fail, reason : convert text fail\n");
    return 0;
  }
  // cairo_show_text takes no length and stops at this NUL.
  utf8[written] = '\0';

  cairo_font_options_t *options = cairo_font_options_create();
  if (cairo_font_options_status(options) != CAIRO_STATUS_SUCCESS) {
    STOCK_LOG("[stock] drawString fail, reason : create font option fail\n");
    cairo_font_options_destroy(options);
    return 0;
  }
  GraphicsFontMetrics metrics{};
  FontManager_getFontMetrics(dc->font->desc, &metrics);
  const double size = GraphicsFont_getPixelSize(dc->font->desc);
  cairo_matrix_t fontMatrix, identity;
  cairo_matrix_init_scale(&fontMatrix, size, size);
  cairo_matrix_init_identity(&identity);
  cairo_scaled_font_t *scaled = cairo_scaled_font_create(dc->font->face, &fontMatrix, &identity, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
    STOCK_LOG("[stock] drawString fail, reason : create scaled font fail\n");
    cairo_scaled_font_destroy(scaled);
    return 0;
  }
  cairo_t *cr = dc->cr;
  cairo_save(cr);
  cairo_translate(cr, x, y + metrics.ascent);  // the text's top edge lies at y
  // The translation has put the baseline at y = 0, so the shear leaves the baseline in place and
  // moves only what lies above or below it. The style is a single value: italic and underline
  // exclude each other.
  if (dc->font->style == STOCK_FONT_ITALIC) {
    cairo_matrix_t shear;
    cairo_matrix_init(&shear, 1, 0, kItalicShear, 1, 0, 0);  // x' = x - 0.249 y: leans right
    cairo_transform(cr, &shear);
  }
  cairo_set_scaled_font(cr, scaled);
  cairo_move_to(cr, 0, 0);
  cairo_show_text(cr, utf8.data());
  // Showing text leaves a current point behind, and cairo_restore does not restore the path.
  // Without this the next shape would start with a leftover point.
  cairo_new_path(cr);
  cairo_restore(cr);
  if (dc->font->style == STOCK_FONT_UNDERLINE) {
    // One pixel under the baseline across the text's measured width, in the pen colour.
    const int width = FontManager_measureText(dc->font->desc, units.get(), count);
    cairo_save(cr);
    cairo_rectangle(cr, x, y + metrics.ascent + 1, width, 1);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  cairo_scaled_font_destroy(scaled);
  return 0;
}

// ---- Pictures ----

XdcImage *xdc_loadImage(const uint8_t *data, int length) {
  if (!data || length <= 0) {
    STOCK_LOG("%s(%ld) : failed goto!\n", kSource, static_cast<long>(__LINE__));
    return nullptr;
  }
  auto *image = static_cast<XdcImage *>(std::calloc(1, sizeof(XdcImage)));
  if (!image) return nullptr;
  // The source reads the bytes as it decodes: it gets a copy that lives with the picture.
  image->data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(length)));
  if (!image->data) {
    destroyImage(image);
    return nullptr;
  }
  std::memcpy(image->data, data, static_cast<size_t>(length));
  image->length = length;
  // Decoded into memory bitmaps: the viewer's pictures are small and cairo draws them into the
  // plug-in's surface, so they need no surface of the graphics layer.
  image->source = _image_source_create(image->data, length, 1, 0);
  if (!image->source) {
    STOCK_LOG("%s(%ld) : failed goto!\n", kSource, static_cast<long>(__LINE__));
    destroyImage(image);
    return nullptr;
  }
  _image_source_set_data(image->source, image->data, length, 1);
  // A width or height of zero would also give xdc_drawImage a scale of zero, which has no inverse.
  if (!_image_source_get_info(image->source, &image->info, 0) || image->info.width < 1 || image->info.height < 1) {
    STOCK_LOG("%s(%ld) : failed goto!\n", kSource, static_cast<long>(__LINE__));
    destroyImage(image);
    return nullptr;
  }
  // Only frame 0 is used, so an animated picture shows its first image.
  image->frame = _image_source_get_frame(image->source, 0);
  if (!image->frame || !_image_frame_get_info(image->frame, &image->frameInfo)) {
    STOCK_LOG("%s(%ld) : failed goto!\n", kSource, static_cast<long>(__LINE__));
    image->frame = nullptr;
    destroyImage(image);
    return nullptr;
  }
  // The reservation lasts until destroyImage, because xdc_drawImage paints straight from this
  // bitmap's cairo surface.
  image->bitmap = _image_frame_reserve(image->frame);
  if (!image->bitmap || !image->bitmap->cairoSurface) {
    STOCK_LOG("%s(%ld) : failed goto!\n", kSource, static_cast<long>(__LINE__));
    destroyImage(image);
    return nullptr;
  }
  return image;
}

XdcImage *xdc_loadImageFromStream(void *stream, int n) {
  if (!stream || n <= 0) {
    STOCK_FAILED_RETURN(kSource);
    return nullptr;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(n) + 1, 0);
  const long got = DataStream_read(static_cast<DataStream *>(stream), bytes.data(), n);
  // A short read is refused. The stream stays open and belongs to the caller.
  if (got != n) {
    STOCK_LOG("%s(%ld) : failed goto!\n", kSource, static_cast<long>(__LINE__));
    return nullptr;
  }
  return xdc_loadImage(bytes.data(), n);
}

XdcImage *xdc_loadImageFromFile(const char *path) {
  if (!path) {
    STOCK_FAILED_RETURN(kSource);
    return nullptr;
  }
  RdfsFile *file = sdk_rdfs_open(path, RDFS_TYPE_UI);
  if (!file) {
    STOCK_LOG("%s(%ld) : failed goto!\n", kSource, static_cast<long>(__LINE__));
    return nullptr;
  }
  const int size = sdk_rdfs_get_size(file);
  std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
  const int got = size > 0 ? sdk_rdfs_read(file, bytes.data(), size) : 0;
  // Closed before the result is judged, so the failure path below needs no close of its own.
  sdk_rdfs_close(file);
  if (size <= 0 || got != size) {
    STOCK_LOG("%s(%ld) : failed goto!\n", kSource, static_cast<long>(__LINE__));
    return nullptr;
  }
  return xdc_loadImage(bytes.data(), size);
}

int xdc_drawImage(XdcImage *image, int /*ignored*/, int x, int y, int w, int h, StockXdc *dc) {
  if (!usable(dc) || !image || !image->frame) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  // A picture without a bitmap or a target without area is not an error: nothing is drawn and 0 is
  // returned.
  if (!image->bitmap || !image->bitmap->cairoSurface || w < 1 || h < 1) return 0;
  cairo_pattern_t *pattern = cairo_pattern_create_for_surface(image->bitmap->cairoSurface);
  cairo_matrix_t scale;
  // A pattern matrix maps target coordinates to picture coordinates, so it is the inverse of the
  // zoom: a picture 100 wide drawn 50 wide needs 2.0.
  cairo_matrix_init_scale(&scale, static_cast<double>(image->info.width) / w, static_cast<double>(image->info.height) / h);
  cairo_pattern_set_matrix(pattern, &scale);
  // Samples beyond the picture repeat its edge pixels, which keeps the borders of a scaled picture
  // from fading to transparent.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_save(dc->cr);
  cairo_translate(dc->cr, x, y);
  cairo_rectangle(dc->cr, 0, 0, w, h);
  cairo_clip(dc->cr);
  // Set after the translation, because cairo ties a source to the coordinates in force at that
  // moment; the picture's corner then lands at x, y.
  cairo_set_source(dc->cr, pattern);
  cairo_paint_with_alpha(dc->cr, 1.0);
  cairo_restore(dc->cr);
  cairo_pattern_destroy(pattern);
  return 0;
}

int xdc_setImageRect(XdcImage *image, int a, int b, int c, int d) {
  if (!image) return -1;
  // Stored only; xdc_drawImage does not read these four values.
  image->rect[0] = a, image->rect[1] = b, image->rect[2] = c, image->rect[3] = d;
  return 0;
}

int xdc_destroyImage(XdcImage *image) {
  if (!image) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  destroyImage(image);
  return 0;
}

// ---- Page geometry ----

int stock_getPageSize(int *width, int *height) {
  // Fixed, whatever rectangle stock_setPageRect has stored. This function returns 1, while
  // stock_getPageRect returns 0.
  if (width) *width = 640;
  if (height) *height = 526;
  return 1;
}

int stock_getPageRect(int *x, int *y, int *w, int *h) {
  if (x) *x = g_pageRect[0];
  if (y) *y = g_pageRect[1];
  if (w) *w = g_pageRect[2];
  if (h) *h = g_pageRect[3];
  return 0;
}

void stock_setPageRect(int x, int y, int w, int h) {
  g_pageRect[0] = x, g_pageRect[1] = y;
  // A width or height of zero or less falls back to the full page; x and y are taken as given,
  // negative values included.
  g_pageRect[2] = w > 0 ? w : 640;
  g_pageRect[3] = h > 0 ? h : 526;
}
