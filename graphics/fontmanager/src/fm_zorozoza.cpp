// The zorozoza engine adapter (engine slot 0): STCF faces from the font area, their metrics
// and text widths, and a cairo user font whose glyphs the zorozoza rasteriser draws.
//
// Threads: any. Each GlyZorozozaEngine serialises its own rendering; the manager's shared
// work buffer, its measuring flag and its list of fonts are guarded by the manager's
// recursive mutex, so text may be measured from several threads at once.
//
// A cairo face made here owns a copy of the GraphicsFont it was made for (freed when cairo
// drops the face), so the caller's record may go while cairo still holds the face.
#include "fm_zorozoza.h"

#include "sdk_ini.h"
#include "sdk_rdfs.h"
#include "sdk_ucnv.h"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Turns each character into a coverage bitmap through one path and puts the result to four uses:
// measuring, drawing into an image surface, packing a one-bit glyph and painting a cairo user-font
// glyph. The caller takes the operation table from fm_zorozoza_operations and runs zzInit first,
// since the manager in g_zz holds the settings, the size table and the list of live engines. Each
// use then asks fm_zorozoza_metrics or the pixel size for the cell, fills a ZorozozaRenderRequest
// and sends it to renderFor, which checks the engine against that list. After zzFinalize g_zz is
// null, and these paths return early without rendering.
#define ZZ_LOG(level, ...) SDK_LOG("debug-zorozoza-level", level, __VA_ARGS__)

namespace {

// Set and cleared only under g_zzCreate, but the operations read it without that lock. Each
// operation copies it to a local once and tests the copy for null.
ZorozozaManager *g_zz = nullptr;
std::mutex g_zzCreate;  // init and finalize

// Only the address matters: it identifies the GraphicsFont copy attached to a cairo face, so the
// same object must be used to store and to fetch it.
const cairo_user_data_key_t kFontKey{};

// Starting values for fonts whose size is an index from 1 to 8, one row for each index. Columns
// are ascent, descent, maximum advance, height and two spares; zzLoadSizeTable can replace them,
// and fm_zorozoza_metrics reads the first four.
constexpr int32_t kInitialSizeTable[8][6] = {
    {10, 2, 11, 11, 1, 1}, {10, 2, 11, 11, 1, 1}, {14, 3, 15, 15, 1, 1}, {20, 4, 21, 21, 1, 1},
    {23, 4, 24, 24, 1, 1}, {28, 5, 29, 29, 1, 1}, {33, 6, 34, 34, 1, 1}, {33, 6, 34, 34, 1, 1},
};

GlyZorozozaEngine *engineOf(const GraphicsFont *font) {
  return font ? static_cast<GlyZorozozaEngine *>(font->face) : nullptr;
}

// Renders through the font's engine face when the manager still holds it (a record may name
// a face that is gone); -1 otherwise. Takes the manager's mutex.
int renderFor(ZorozozaManager *m, const GraphicsFont *font, ZorozozaRenderRequest *request) {
  // Held through the render as well as the lookup, so zzDestroyFace cannot take the engine off the
  // list while it is drawing. measureLocked arrives here with the mutex already held, which is why
  // it has to be recursive.
  std::lock_guard<std::recursive_mutex> guard(m->mutex);
  GlyZorozozaEngine *e = engineOf(font);
  // Compares addresses only, so a stale face pointer in a record is never dereferenced here.
  if (!e || std::find(m->fonts.begin(), m->fonts.end(), e) == m->fonts.end()) return -1;
  return GlyZorozozaEngine_render(e, request);
}

// ---- Operations ----

void *zzInit(void) {
  std::lock_guard<std::mutex> guard(g_zzCreate);
  // A repeated call returns the existing manager and does not read the settings again.
  if (g_zz) return g_zz;
  auto *m = new (std::nothrow) ZorozozaManager();
  if (!m) return nullptr;
  std::memcpy(m->sizeTable, kInitialSizeTable, sizeof m->sizeTable);
  // Settings outside their accepted values fall back: anything but 16 gives 256 levels, a half
  // font outside 1 to 4 gives 1, and a vertical shift outside 1 to 9 gives 0.
  m->antiLevel = sdk_ini_getInt("sino-anti-level") == 16 ? 16 : 256;
  const int half = sdk_ini_getInt("sino-default-haffhid");
  m->defaultHalfFont = half >= 1 && half <= 4 ? half : 1;
  m->codeMode = ZOROZOZA_CODE_UNICODE;
  m->roomDot = sdk_ini_getInt("sino-room-dot") != 0 ? 2 : 0;
  const int translate = sdk_ini_getInt("sino-translate-y");
  m->translateY = translate >= 1 && translate <= 9 ? translate : 0;
  m->fonts.reserve(16);
  // Published last, once the fields are filled, because the operations read this pointer without
  // taking g_zzCreate.
  g_zz = m;
  return m;
}

void zzFinalize(void) {
  std::lock_guard<std::mutex> guard(g_zzCreate);
  ZorozozaManager *m = g_zz;
  if (!m) return;
  // Cleared before the engines go, so later calls see no manager. A cairo face that outlives this
  // draws nothing, and a late zzDestroyFace returns without destroying its engine a second time.
  g_zz = nullptr;
  for (GlyZorozozaEngine *e : m->fonts) GlyZorozozaEngine_destroy(e);
  std::free(m->workBuffer);
  delete m;
}

// Creates an empty engine and enters it in the manager's list, which from then on owns it: it ends
// in zzDestroyFace or, if still listed, in zzFinalize. Without the list entry renderFor would
// refuse to draw with it.
GlyZorozozaEngine *addFont(ZorozozaManager *m) {
  GlyZorozozaEngine *e = GlyZorozozaEngine_create();
  if (!e) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(m->mutex);
  if (m->fonts.size() == m->fonts.capacity()) m->fonts.reserve(m->fonts.size() + 16);
  m->fonts.push_back(e);
  return e;
}

void *zzCreateFaceFromFile(const char *path) {
  ZorozozaManager *m = g_zz;
  if (!m || !path) return nullptr;
  RdfsFile *file = sdk_rdfs_open(path, RDFS_TYPE_FONT);
  if (!file) return nullptr;
  // The file is opened only to see that it exists, so that a missing file adds no engine to the
  // list; the engine is given the path and opens it by itself.
  sdk_rdfs_close(file);
  GlyZorozozaEngine *e = addFont(m);
  if (e) GlyZorozozaEngine_open(e, path);  // kept even when the file is no usable font
  return e;
}

constexpr char kDefaultFont[] = "sthtgbk_uni.stc";

// The second setting is read only when the first is missing or empty. If the first names a file
// that cannot be opened, the built-in font is tried next, not the second setting. A file that
// opens but is no usable font still yields a face and so ends the search.
void *zzCreateDefaultFace(void) {
  const char *path = sdk_ini_getString("file-sino-font-name");
  if (!path || !path[0]) path = sdk_ini_getString("file-font-name");
  if (path && path[0]) {
    if (void *face = zzCreateFaceFromFile(path)) return face;
  }
  // The built-in default is optional: a font image without it gives no zorozoza face.
  if (!sdk_rdfs_exists(kDefaultFont, RDFS_TYPE_FONT)) return nullptr;
  return zzCreateFaceFromFile(kDefaultFont);
}

void *zzCreateFaceFromParam(const FontSourceParam *param) {
  ZorozozaManager *m = g_zz;
  if (!m || !param || param->src_type != FONT_SOURCE_MEMORY || !param->data || param->length == 0) return nullptr;
  return addFont(m);
}

// A null, unknown or already destroyed face is ignored, because only an address found in the list
// is acted on. Since renderFor draws under the same mutex, no render through it is still using the
// engine once the entry is erased, and the engine can be destroyed after the lock is dropped.
void zzDestroyFace(void *face) {
  ZorozozaManager *m = g_zz;
  if (!m || !face) return;
  GlyZorozozaEngine *found = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(m->mutex);
    auto it = std::find(m->fonts.begin(), m->fonts.end(), static_cast<GlyZorozozaEngine *>(face));
    if (it == m->fonts.end()) return;
    found = *it;
    m->fonts.erase(it);
  }
  GlyZorozozaEngine_destroy(found);
}

// ---- cairo user font ----

cairo_status_t userInit(cairo_scaled_font_t *, cairo_t *, cairo_font_extents_t *extents) {
  *extents = cairo_font_extents_t{};
  // Extents are in units of the font size, which cairo scales. At size 22 they come to about 19
  // up, 4 down and a line height of 25. They are the same for all fonts and do not follow the size
  // table.
  extents->ascent = static_cast<float>(0.863636);
  extents->descent = static_cast<float>(0.181818);
  extents->height = 1.136363;
  return CAIRO_STATUS_SUCCESS;
}

// Uses the character code itself as the glyph number, so userRenderGlyph can hand the low 16 bits
// straight to the rasteriser without a lookup.
cairo_status_t userUnicodeToGlyph(cairo_scaled_font_t *, unsigned long unicode, unsigned long *glyph) {
  *glyph = unicode;
  return CAIRO_STATUS_SUCCESS;
}

// Draws one glyph in cairo's glyph space, where the font size is 1 and the baseline is at y 0. It
// renders a cell of w by h pixels into an alpha surface, then paints that surface through a matrix
// that maps glyph space back to pixels.
cairo_status_t userRenderGlyph(cairo_scaled_font_t *scaled, unsigned long glyph, cairo_t *cr,
                               cairo_text_extents_t *extents) {
  ZorozozaManager *m = g_zz;
  auto *font = static_cast<GraphicsFont *>(cairo_font_face_get_user_data(cairo_scaled_font_get_font_face(scaled), &kFontKey));
  // Reports success with nothing drawn, because an error returned from this callback would put the
  // whole scaled font into an error state and stop later text too.
  if (!m || !font) return CAIRO_STATUS_SUCCESS;
  GraphicsFontMetrics metrics{};
  fm_zorozoza_metrics(font, &metrics);
  // Only the low 8 bits are kept, so a cell side is at most 255. Pixel sizes are already limited
  // to that by fm_zorozoza_metrics; a size table value of 256 would become 0 and draw nothing.
  const int w = metrics.maxAdvance & 0xFF, h = metrics.height & 0xFF;
  if (w <= 0 || h <= 0) return CAIRO_STATUS_SUCCESS;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return CAIRO_STATUS_NO_MEMORY;
  }
  cairo_surface_flush(surface);
  if (glyph == 0x20)
    ZZ_LOG(7, "fontMetrics(%d,%d,%d,%d,%d,%d,%d,%d)\n", metrics.ascent, metrics.avgCharWidth, metrics.descent,
           metrics.height, metrics.lineGap, metrics.lineSpacing, metrics.maxAdvance, metrics.xHeight);
  ZorozozaRenderRequest q;
  ZorozozaRenderRequest_init(&q, w, h, static_cast<uint16_t>(glyph & 0xFFFF), cairo_image_surface_get_data(surface));
  // cairo may make image rows longer than the width, and the rasteriser must skip the surplus or
  // each row would slide sideways. With w 15 and a stride of 16 the padding is 1.
  q.rowPadding = cairo_image_surface_get_stride(surface) - w;
  q.halfFont = fm_zorozoza_halfFontOf(m, font);
  q.antiLevel = m->antiLevel;
  q.roomDot = m->roomDot;
  renderFor(m, font, &q);
  // The advance is a fraction of the cell width, as glyph space requires: a glyph 12 pixels wide
  // in a 24 pixel cell advances 0.5.
  extents->x_advance = static_cast<double>(q.width) / w;
  cairo_surface_mark_dirty(surface);
  cairo_pattern_t *pattern = cairo_pattern_create_for_surface(surface);
  cairo_surface_destroy(surface);  // the pattern holds it
  static const double kRatios[9] = {0.863636, 0.763636, 0.663636, 0.563636, 0.463636,
                                    0.363636, 0.263636, 0.163636, 0.963636};
  const int size = font->pixelSize;
  // d is the bitmap row that lands on the baseline. Size 24 with shift 0 gives ceil(24 * 0.863636)
  // = 21, so 21 rows stand above it. Shift 9 uses the full size and must be tested first, because
  // the table ends at index 8.
  const double d = m->translateY == 9 ? size : std::ceil(size * kRatios[m->translateY]);
  cairo_matrix_t matrix;
  cairo_matrix_init_identity(&matrix);
  // A pattern matrix maps from user space to the pattern, so a point is first multiplied by w and
  // then moved down by d: y 0 reads row d, and y -d/w reads row 0.
  cairo_matrix_translate(&matrix, 0, d);
  cairo_matrix_scale(&matrix, w, w);
  cairo_pattern_set_matrix(pattern, &matrix);
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  cairo_pattern_destroy(pattern);
  return CAIRO_STATUS_SUCCESS;
}

void freeFontCopy(void *data) { delete static_cast<GraphicsFont *>(data); }

cairo_font_face_t *zzCreateCairoFontFace(GraphicsFont *font) {
  if (!font || !font->face) return nullptr;
  // The copied record still holds the engine's bare address and does not own the engine. That is
  // enough, because renderFor looks the address up at every draw.
  auto *copy = new (std::nothrow) GraphicsFont(*font);
  if (!copy) return nullptr;
  cairo_font_face_t *face = cairo_user_font_face_create();
  cairo_user_font_face_set_init_func(face, userInit);
  cairo_user_font_face_set_unicode_to_glyph_func(face, userUnicodeToGlyph);
  cairo_user_font_face_set_render_glyph_func(face, userRenderGlyph);
  // When attaching fails cairo does not call freeFontCopy, so the copy is deleted here. Once
  // attached it belongs to the cairo face and must not be deleted by hand.
  if (cairo_font_face_set_user_data(face, &kFontKey, copy, freeFontCopy) != CAIRO_STATUS_SUCCESS) {
    delete copy;
    cairo_font_face_destroy(face);
    return nullptr;
  }
  return face;
}

void zzDestroyCairoFontFace(cairo_font_face_t *face) { cairo_font_face_destroy(face); }

int zzGetFontMetrics(GraphicsFont *font, GraphicsFontMetrics *metrics) {
  if (!font || !metrics) return 0;
  fm_zorozoza_metrics(font, metrics);
  return 1;
}

// Measures with the manager's work buffer; called with the manager's mutex held.
int measureLocked(ZorozozaManager *m, GraphicsFont *font, const uint16_t *text, int count) {
  GraphicsFontMetrics metrics{};
  fm_zorozoza_metrics(font, &metrics);
  const int w = metrics.maxAdvance, h = metrics.height;
  const int halfFont = fm_zorozoza_halfFontOf(m, font);
  // Compares areas, not sides, so a 20 by 10 buffer also serves a 10 by 20 cell. The old buffer is
  // freed only after the new one is obtained, so a failed allocation leaves the manager's buffer
  // and its recorded size in agreement.
  if (w > 0 && h > 0 && static_cast<int64_t>(w) * h > static_cast<int64_t>(m->workWidth) * m->workHeight) {
    auto *buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(w) * h));
    if (!buffer) return 0;
    std::free(m->workBuffer);
    m->workBuffer = buffer;
    m->workWidth = w;
    m->workHeight = h;
  }
  // Added for each character. With letter spacing 2 and weight 4 it is 3, so three characters of
  // 24 pixels measure 81.
  const int extra = font->letterSpacing + (font->weight > 3 ? 1 : 0);
  int64_t total = 0;
  int spaceAdvance = INT_MIN;  // measured on the first failing character
  for (int i = 0; i < count; ++i) {
    int advance;
    ZorozozaRenderRequest q;
    ZorozozaRenderRequest_init(&q, w, h, text[i], m->workBuffer);
    q.halfFont = halfFont;
    q.antiLevel = m->antiLevel;
    q.roomDot = m->roomDot;
    // The buffer is still null if no cell with a positive area has been measured yet; the
    // character then counts as failed.
    if (m->workBuffer && renderFor(m, font, &q) == 0) {
      advance = q.width;
    } else if (m->measuring) {
      advance = 4;
    } else {
      if (spaceAdvance == INT_MIN) {
        static const uint16_t kSpace = 0x20;
        // Tells the nested call that it is already measuring the fallback, so a space that fails
        // takes 4 pixels instead of recursing without end. The flag is shared through the manager
        // and must change only under its mutex.
        m->measuring = true;
        spaceAdvance = measureLocked(m, font, &kSpace, 1);
        m->measuring = false;
      }
      advance = spaceAdvance;
    }
    total += advance + extra;
  }
  return static_cast<int>(std::clamp<int64_t>(total, INT_MIN, INT_MAX));
}

int zzMeasureText(GraphicsFont *font, const uint16_t *text, int count) {
  ZorozozaManager *m = g_zz;
  if (!m || !font || !text || count <= 0) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->mutex);
  return measureLocked(m, font, text, count);
}

// Equal hashes do not prove equal fonts: size 24 with italic 1 and size 61 with italic 0 give the
// same value for one family. Spacing, weight and the engine face take no part.
int zzGetFontHash(GraphicsFont *font) { return font->pixelSize + font->familyId * 1369 + font->italic * 37 + 861101; }

// Blends one glyph's coverage into a 32-bit target (bytes B, G, R, A in memory).
void blendGlyph(uint8_t *target, int stride, int targetWidth, int targetHeight, const uint8_t *coverage, int w, int h,
                int x0, int y0, const double rgba[4], int antiLevel, bool italic, const int clip[4]) {
  for (int row = 0; row < h; ++row) {
    // Slants by moving each row right by half its distance from the bottom: in a 24 row cell the
    // top row moves 11 pixels and the bottom row none.
    const int shift = italic ? (h - 1 - row) / 2 : 0;
    const int y = y0 + row;
    // The right and bottom clip edges are exclusive, and the tests against the target's own size
    // keep the writes inside its pixels even when the clip is larger.
    if (y < 0 || y >= targetHeight || y < clip[1] || y >= clip[3]) continue;
    for (int col = 0; col < w; ++col) {
      const int x = x0 + col + shift;
      if (x < 0 || x >= targetWidth || x < clip[0] || x >= clip[2]) continue;
      int c = coverage[row * w + col];
      if (!c) continue;
      if (c < 13) c += 2;
      // Works out to c / antiLevel, capped at 1, times the colour's alpha. At 16 levels a coverage
      // of 8 is first raised to 10 and gives 0.625.
      const double a = std::min(1.0, c * (255.0 / antiLevel) / 255.0) * rgba[3];
      uint8_t *p = target + static_cast<size_t>(y) * stride + 4 * x;
      const double src[3] = {rgba[2], rgba[1], rgba[0]};  // B, G, R
      // Source over destination with the colour multiplied by a first, because cairo keeps ARGB32
      // pixels premultiplied.
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::lround(src[k] * 255 * a + p[k] * (1 - a)));
      p[3] = static_cast<uint8_t>(std::lround(255 * a + p[3] * (1 - a)));
    }
  }
}

// Draws text straight into the context's image target: identity or translating matrices
// only (others are drawn untransformed at the mapped origin), the first clip rectangle.
void zzDrawText(cairo_t *cr, GraphicsFont *font, const uint16_t *text, int count, int x, int y, int missingAdvance) {
  ZorozozaManager *m = g_zz;
  if (!m || !cr || !font || !text || count <= 0) return;
  // The surface is borrowed from the context, so it is not destroyed here.
  cairo_surface_t *target = cairo_get_group_target(cr);
  if (!target || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return;
  const cairo_format_t format = cairo_image_surface_get_format(target);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return;
  double rgba[4] = {0, 0, 0, 1};
  // Succeeds only for a solid colour source; with a gradient or surface pattern nothing is drawn.
  if (cairo_pattern_get_rgba(cairo_get_source(cr), &rgba[0], &rgba[1], &rgba[2], &rgba[3]) != CAIRO_STATUS_SUCCESS)
    return;
  const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
  int clip[4] = {0, 0, tw, th};
  if (cairo_rectangle_list_t *list = cairo_copy_clip_rectangle_list(cr)) {
    if (list->status == CAIRO_STATUS_SUCCESS && list->num_rectangles > 0) {
      const cairo_rectangle_t &r = list->rectangles[0];
      clip[0] = static_cast<int>(r.x), clip[1] = static_cast<int>(r.y);
      clip[2] = static_cast<int>(r.x + r.width), clip[3] = static_cast<int>(r.y + r.height);
    }
    cairo_rectangle_list_destroy(list);
  }
  GraphicsFontMetrics metrics{};
  fm_zorozoza_metrics(font, &metrics);
  const int w = metrics.maxAdvance, h = metrics.height;
  if (w <= 0 || h <= 0) return;
  // A buffer of its own, not the manager's work buffer, so the manager's mutex is taken glyph by
  // glyph and not held for the whole text.
  uint8_t *buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(w) * h));
  if (!buffer) return;
  double ox = x, oy = y;
  cairo_user_to_device(cr, &ox, &oy);
  // Pending cairo drawing has to reach the pixels before they are changed directly, and
  // cairo_surface_mark_dirty afterwards makes cairo drop what it had cached of them.
  cairo_surface_flush(target);
  uint8_t *data = cairo_image_surface_get_data(target);
  const int stride = cairo_image_surface_get_stride(target);
  int pen = static_cast<int>(std::lround(ox));
  for (int i = 0; i < count; ++i) {
    // Cleared for each character, so that no coverage from the previous glyph can be blended
    // again.
    std::memset(buffer, 0, static_cast<size_t>(w) * h);
    ZorozozaRenderRequest q;
    ZorozozaRenderRequest_init(&q, w, h, text[i], buffer);
    q.halfFont = fm_zorozoza_halfFontOf(m, font);
    q.antiLevel = m->antiLevel;
    q.roomDot = m->roomDot;
    if (renderFor(m, font, &q) != 0) {
      // Moves on by exactly the caller's value, without the letter spacing or the extra pixel for
      // bold.
      pen += missingAdvance;
      continue;
    }
    // The y position is the top row of the cell, not the baseline.
    blendGlyph(data, stride, tw, th, buffer, w, h, pen, static_cast<int>(std::lround(oy)), rgba, m->antiLevel,
               font->italic == 1, clip);
    pen += q.width + font->letterSpacing + (font->weight > 3 ? 1 : 0);
  }
  cairo_surface_mark_dirty(target);
  std::free(buffer);
}

void zzLoadSizeTable(void *context, FontSizeReader reader) {
  ZorozozaManager *m = g_zz;
  if (!m || !reader) return;
  std::lock_guard<std::recursive_mutex> guard(m->mutex);
  for (int i = 0; i < 8; ++i) {
    int32_t *e = m->sizeTable[i];
    // The current row is loaded first, so a value the reader leaves untouched stays as it was. The
    // reader takes advance and height before ascent and descent, unlike the stored order, so the
    // two lists must not be lined up by position.
    int ascent = e[0], descent = e[1], maxAdvance = e[2], height = e[3], spare1 = e[4], spare2 = e[5];
    reader(context, "truetype-font-size", i, &maxAdvance, &height, &ascent, &descent, &spare1, &spare2);
    if (descent < 1) descent = 1;
    e[0] = ascent, e[1] = descent, e[2] = maxAdvance, e[3] = height, e[4] = spare1, e[5] = spare2;
  }
}

// Renders a square cell of the pixel size and packs it to one bit per pixel. With no bits buffer
// or a length of 0 it still renders, so a caller can ask for width and height alone. A pixel size
// below 1 or a buffer that is too short gives -1 and leaves width and height untouched.
int zzGetGlyphBitmap(GraphicsFont *font, int character, uint8_t *bits, int length, int *width, int *height) {
  ZorozozaManager *m = g_zz;
  if (!m || !font) return -1;
  int unicode = character;
  if (character > 127) {
    // A two-byte "gbk" code, lead byte in the high half.
    const char gbk[2] = {static_cast<char>((character >> 8) & 0xFF), static_cast<char>(character & 0xFF)};
    // Stays 0 unless the converter opens and yields exactly one unit. For example 0xB0A1 is split
    // into the bytes B0 and A1 and becomes U+554A.
    unicode = 0;
    if (SdkCharsetConverter *cnv = sdk_ucnv_open("gbk")) {
      uint16_t unit = 0;
      int units = 1, consumed = 2;
      cnv->ops->toUnicode(cnv, &unit, &units, gbk, &consumed);
      cnv->ops->close(cnv);
      if (units == 1) unicode = unit;
    }
  }
  const int p = std::clamp(font->pixelSize, 0, 300);
  int result = -1;
  // Rows follow each other without padding to a byte, and only the end is rounded up: size 10
  // needs (100 + 7) / 8 = 13 bytes. The 64-bit product is compared before anything is written.
  const int64_t needed = (static_cast<int64_t>(p) * p + 7) / 8;
  if (p >= 1 && !(bits && length > 0 && length < needed)) {
    std::vector<uint8_t> coverage(static_cast<size_t>(p) * p, 0);
    ZorozozaRenderRequest q;
    ZorozozaRenderRequest_init(&q, p, p, static_cast<uint16_t>(unicode), coverage.data());
    q.halfFont = fm_zorozoza_halfFontOf(m, font);
    q.antiLevel = m->antiLevel;
    q.roomDot = m->roomDot;
    result = renderFor(m, font, &q);
    if (width) *width = q.width;
    if (height) *height = q.height;
    if (bits && length > 0) {
      std::memset(bits, 0, static_cast<size_t>(needed));
      // The first pixel is the top bit of its byte. At size 10 the second row starts at i 10,
      // which is byte 1, mask 0x20.
      for (int i = 0; i < p * p; ++i)
        if (coverage[i] >= 128) bits[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
      // Tested once up front so the row strings are built only when the picture will be logged.
      if (sdk_debug_enabled("debug-zorozoza-level", 10, &m->bitsLogCache))
        for (int y = 0; y < p; ++y) {
          std::string row;
          for (int x = 0; x < p; ++x) row += coverage[y * p + x] >= 128 ? '#' : '.';
          ZZ_LOG(10, "%s\n", row.c_str());
        }
    }
  }
  ZZ_LOG(10, "[font] zorozoza_getFontGlyph pixelSize=%d,buflen=%d,charater=0x%08x,unicode=0x%08x,ret=%d\n",
         font->pixelSize, length, static_cast<unsigned>(character), static_cast<unsigned>(unicode), result);
  return result;
}

int zzGetNameCount(GraphicsFont *) { return 0; }

// These faces offer no names, but the outputs are still reset so a caller does not read leftovers.
int zzGetName(GraphicsFont *, int, void *buffer, int bytes, int *encoding) {
  if (buffer && bytes > 0) static_cast<char *>(buffer)[0] = 0;
  if (encoding) *encoding = 0;
  return 0;
}

// The entries are matched by position, so their order must follow the members of FontEngineOps.
const FontEngineOps kZorozozaOps = {
    zzInit,
    zzFinalize,
    zzCreateDefaultFace,
    zzCreateFaceFromFile,
    zzCreateFaceFromParam,
    zzDestroyFace,
    zzCreateCairoFontFace,
    zzDestroyCairoFontFace,
    zzGetFontMetrics,
    zzMeasureText,
    zzGetFontHash,
    zzDrawText,
    zzLoadSizeTable,
    zzGetGlyphBitmap,
    zzGetNameCount,
    zzGetName,
    "zorozoza",
};

}  // namespace

// Null before zzInit succeeds and again after zzFinalize.
ZorozozaManager *fm_zorozoza_manager(void) { return g_zz; }

// A family listed here overrides the configured half font, and without a manager the others get 1.
// The font itself must not be null.
int fm_zorozoza_halfFontOf(const ZorozozaManager *m, const GraphicsFont *font) {
  switch (font->familyId) {
    case 4:
    case 5:
    case 7:
      return 2;
    case 19:
    case 6:
      return 4;
    default:
      return m ? m->defaultHalfFont : 1;
  }
}

// Fills the metrics from the size table for an indexed size, or from the pixel size alone. Without
// a manager an indexed size is treated as pixels. The output is written at the end as a whole, so
// no field keeps an old value.
void fm_zorozoza_metrics(GraphicsFont *font, GraphicsFontMetrics *out) {
  ZorozozaManager *m = g_zz;
  GraphicsFontMetrics metrics{};
  if (font->sizeIsIndex && m) {
    // Sizes 1 to 8 select rows 0 to 7, and values outside are pulled to the nearest end. With the
    // starting table, size 3 gives ascent 14, descent 3, height 15, line spacing 18 and x-height
    // 5.
    const int index = std::clamp(font->pixelSize, 1, 8) - 1;
    std::lock_guard<std::recursive_mutex> guard(m->mutex);
    const int32_t *e = m->sizeTable[index];
    metrics.ascent = e[0];
    metrics.descent = e[1];
    metrics.height = e[3];
    metrics.maxAdvance = metrics.avgCharWidth = e[2];
    metrics.lineGap = 1;
    metrics.lineSpacing = metrics.ascent + metrics.descent + 1;
    metrics.xHeight = e[3] / 3;
  } else {
    if (font->pixelSize >= 256) {
      ZZ_LOG(7, "[Font] pixelSize %d to big, modified to 255", font->pixelSize);
      // Changes the caller's record, not a local copy, so later uses of the same font see 255 as
      // well.
      font->pixelSize = 255;
    }
    const int p = font->pixelSize;
    metrics.ascent = p;
    metrics.descent = 0;
    metrics.height = p;
    metrics.maxAdvance = p;
    metrics.avgCharWidth = p;
    metrics.lineGap = 1;
    // The line gap of 1 plus one more pixel, as ascent is p and descent 0: size 24 gives a spacing
    // of 26 and an x-height of 8.
    metrics.lineSpacing = p + 2;
    metrics.xHeight = p / 3;
  }
  *out = metrics;
}

const FontEngineOps *fm_zorozoza_operations(void) { return &kZorozozaOps; }
