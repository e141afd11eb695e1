// The input method's view: the window "InputMethod" drawn with cairo on the window system's
// stack buffer, with the font manager's face for the texts and the six skin images.
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "graphics_font.h"
#include "hwsurface.h"
#include "input_manager_internal.h"
#include "input_manager_view.h"
#include "sdk_ini.h"
#include "sdk_ucnv.h"

namespace {

constexpr double kAscentShare = 0.863636;
// The order must follow the IME_SKIN_ constants, which index the loaded images. The log texts
// below share that order, and each is a format string that needs exactly one %s.
const char *const kSkinNames[IME_SKIN_IMAGES] = {"write_area.gif", "candicate_area.gif", "white_up.gif",
                                                 "black_up.gif",   "white_down.gif",     "black_down.gif"};
const char *const kSkinLogs[IME_SKIN_IMAGES] = {"[ime]upImage load %s\n",         "[ime]downImage load %s\n",
                                                "[ime]up_white_image load %s\n",  "[ime]up_black_image load %s\n",
                                                "[ime]down_white_image load %s\n", "[ime]down_black_image load %s\n"};

// GB text to UTF-16 units, reading at most 512 bytes. Null, empty text or a missing converter
// gives an empty vector, which the callers measure as 0 and do not draw.
std::vector<uint16_t> gbToUnits(const char *gb) {
  std::vector<uint16_t> units;
  const int bytes = gb ? static_cast<int>(strnlen(gb, 512)) : 0;
  if (bytes == 0) return units;
  SdkCharsetConverter *cnv = sdk_ucnv_open("gbk");
  if (!cnv) return units;
  units.resize(static_cast<size_t>(bytes) + 1);
  // n goes in as the room for units and comes back as the number written, to which the vector is
  // then cut.
  int n = static_cast<int>(units.size()) - 1, in = bytes;
  cnv->ops->toUnicode(cnv, units.data(), &n, gb, &in);
  cnv->ops->close(cnv);
  units.resize(static_cast<size_t>(n < 0 ? 0 : n));
  return units;
}

std::string unitsToUtf8(const std::vector<uint16_t> &units) {
  if (units.empty()) return {};
  SdkCharsetConverter *cnv = sdk_ucnv_open("UTF-8");
  if (!cnv) return {};
  char out[513];
  // length works the same way here: 512 bytes of room going in, bytes written coming out. The
  // string is built from that count, so no terminator is needed.
  int length = 512, count = static_cast<int>(units.size());
  cnv->ops->fromUnicode(cnv, out, &length, units.data(), &count, SDK_UCNV_UNENCODABLE_QUESTION);
  cnv->ops->close(cnv);
  if (length < 0) length = 0;
  return std::string(out, static_cast<size_t>(length));
}

// Takes 0xAARRGGBB: 0xFF000000 gives alpha 1.0 and black.
void setColour(cairo_t *cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
}

}  // namespace

// State kept between paints: copies of the rows, the font and the skin images, which the view owns
// and releases. The setters only store values; InputManagerView_paint turns them into pixels. The
// areas are relative to rect, which is itself the window's place.
struct InputManagerView {
  ImeCandidateRow rows[2]{};
  // 1 for a single row, 2 for a spelling row above a candidate row; setRows admits no other value.
  int kind = 1;
  char prefix[128] = {};
  ImeRect rect{0, 0, 640, 80}, writeArea{}, candidateArea{}, upArrow{620, 5, 10, 10}, downArrow{620, 20, 10, 10};
  double itemsX = 0;
  uint32_t textColour = 0xFF000000, backgroundColour = 0xFFFFFFFF;
  bool heiti = false;
  GraphicsFont font{};
  cairo_font_face_t *face = nullptr;
  int fontSize = 0;
  bool rebuildFont = true;
  cairo_scaled_font_t *scaled = nullptr;
  GraphicsFontMetrics metrics{};
  BackgroundImage *images[IME_SKIN_IMAGES] = {};
  cairo_t *cr = nullptr;  // during a paint

  const char *family() const { return heiti ? "Copperplate Gothic Bold" : "Arial"; }
  // One threshold for the smaller font, tighter gaps and 10 by 6 arrows.
  bool narrow() const { return rect.width < 640; }

  // The face is released with the font description it was created from, so font is cleared only
  // afterwards. Clearing the pointers makes a second call harmless.
  void releaseFont() {
    if (scaled) cairo_scaled_font_destroy(scaled);
    if (face) FontManager_releaseFontFace(&font, face);
    scaled = nullptr;
    face = nullptr;
    font = GraphicsFont{};
  }

  // Replaces the current font. If no face can be made, face stays null, so layOut tries again at
  // the next paint or fitting, and until then texts measure 0 and are not drawn.
  void makeFont(int size) {
    releaseFont();
    GraphicsFont_init(&font);
    GraphicsFont_setFamily(&font, family());
    GraphicsFont_setPixelSize(&font, size);
    GraphicsFont_setItalic(&font, 0);
    fontSize = size;
    face = FontManager_createFontFace(&font);
    if (!face) {
      sdk_printf("[ime] InputManagerView font %s %d failed\n", family(), size);
      return;
    }
    FontManager_getFontMetrics(&font, &metrics);
    cairo_matrix_t matrix, identity;
    // The font matrix scales the face's unit em to size pixels; the identity says that the drawing
    // itself is not scaled.
    cairo_matrix_init_scale(&matrix, size, size);
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t *options = cairo_font_options_create();
    scaled = cairo_scaled_font_create(face, &matrix, &identity, options);
    cairo_font_options_destroy(options);
    // cairo reports failure through an object in an error state, not a null pointer. It is dropped
    // here so that drawText need only test scaled for null.
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
      cairo_scaled_font_destroy(scaled);
      scaled = nullptr;
    }
    rebuildFont = false;
  }

  int measure(const std::vector<uint16_t> &units) {
    return units.empty() || !face ? 0 : FontManager_measureText(&font, units.data(), static_cast<int>(units.size()));
  }
  int measureGb(const char *gb) { return measure(gbToUnits(gb)); }

  void drawText(const std::vector<uint16_t> &units, double x, double y, uint32_t colour) {
    // cr is set only while painting, so a call at another time draws nothing.
    if (!cr || !scaled || units.empty()) return;
    const std::string utf8 = unitsToUtf8(units);
    cairo_save(cr);
    cairo_set_scaled_font(cr, scaled);
    setColour(cr, colour);
    // x and y are relative to the view, and y is the baseline, not the top of the text.
    cairo_move_to(cr, rect.x + x, rect.y + y);
    cairo_show_text(cr, utf8.c_str());
    cairo_restore(cr);
  }

  // An item's text in a box of its width (0: the text's) and height (0: the font's); an
  // inverted item is a text-colour box with the text in the background colour.
  int drawItem(const char *gb, double x, double y, int width, int height, bool inverted) {
    const std::vector<uint16_t> units = gbToUnits(gb);
    const int measured = measure(units);
    if (width == 0) width = measured;
    if (height == 0) height = metrics.height;
    if (inverted && cr) {
      cairo_save(cr);
      setColour(cr, textColour);
      // y is a baseline, so the box starts above it by the scaled ascent, with a margin of 2
      // around the top and left.
      cairo_rectangle(cr, rect.x + x - 2, rect.y + y - metrics.ascent * kAscentShare - 2, width + 4, height + 6);
      cairo_fill(cr);
      cairo_restore(cr);
    }
    // Centres the text in its box: 60 pixels of text in a width of 100 starts 20 in. With width 0
    // the box equals the text and the offset is 0.
    drawText(units, x + (width - measured) / 2.0, y + 2, inverted ? backgroundColour : textColour);
    // The text's width, not the box's, since the caller moves on by it.
    return measured;
  }

  // Draws a row from left to right, moving x on by each label, text and gap. Nothing stops at the
  // right edge except the paint's clip; how many candidates fit is worked out by
  // InputManagerView_fitCandidates.
  void drawWriteArea(const ImeCandidateRow &row, bool numbered, bool firstRow, double x, double y) {
    const bool small = rect.width <= 560;
    for (int i = 0; i < row.count && i < IME_ROW_ITEMS; ++i) {
      if (numbered) {
        char label[8];
        // The tenth item is labelled 0, because (9 + 1) % 10 is 0, like the number-pad key that
        // picks it.
        snprintf(label, sizeof label, "%d%c", (i + 1) % 10, '.');
        const std::vector<uint16_t> units = gbToUnits(label);
        drawText(units, x, y, textColour);
        x += measure(units) + (small ? 4 : 8);
      }
      const bool inverted = i == row.highlight;
      if (firstRow && kind == 2 && i == 0 && prefix[0]) {
        // The prefix stands before the first spelling and takes the highlight only when that
        // spelling is empty; otherwise the spelling shows it.
        const int w = drawItem(prefix, x, y, 0, 0, inverted && !row.items[0][0]);
        x += w + 10;
      }
      if (row.items[i][0]) {
        IME_LOG(7, "[ime] InputManagerView_drawWriteArea str=%s\n", row.items[i]);
        x += drawItem(row.items[i], x, y, 0, 0, inverted) + (small ? 5 : 12);
      }
    }
  }

  // The two arrows sit one above the other at the right edge, around the middle of their row. In a
  // 640 by 80 view with 10 by 10 arrows, the first row's middle is 20, so the upper arrow starts
  // at y = 8 and the lower at 22, both at x = 625. Black images mean that there is a page in that
  // direction, white ones that there is none.
  void drawArrows(int rowIndex, const ImeCandidateRow &row) {
    if (!cr) return;
    const double w = rect.width, h = rect.height;
    const double upW = narrow() ? 10 : upArrow.width, upH = narrow() ? 6 : upArrow.height;
    const double downW = narrow() ? 10 : downArrow.width, downH = narrow() ? 6 : downArrow.height;
    const double x = w - upW - 5;
    const double middle = rowIndex == 0 ? h / 4 : 3 * h / 4;
    BackgroundImage *up = images[row.previousPage ? IME_SKIN_BLACK_UP : IME_SKIN_WHITE_UP];
    BackgroundImage *down = images[row.nextPage ? IME_SKIN_BLACK_DOWN : IME_SKIN_WHITE_DOWN];
    if (up) Image_display(up, cr, ImeRect{x, middle - upH - 2, upW, upH}, rect.x, rect.y);
    if (down) Image_display(down, cr, ImeRect{x, middle + 2, downW, downH}, rect.x, rect.y);
  }

  // Derives the two row areas and the font from rect, so it must run before anything is measured
  // or drawn after a size change. The font is rebuilt only when its size changes or no face
  // exists, which keeps repeated calls cheap.
  void layOut() {
    writeArea = ImeRect{0, 0, rect.width, rect.height / 2};
    candidateArea = ImeRect{0, rect.height / 2, rect.width, rect.height / 2};
    const int size = narrow() ? 14 : 22;
    if (size != fontSize || rebuildFont || !face) makeFont(size);
  }
};

extern "C" {

InputManagerView *InputManagerView_new(void) {
  // The callers use a C interface, so a failed allocation comes back as null instead of an
  // exception.
  auto *v = new (std::nothrow) InputManagerView;
  if (!v) return nullptr;
  const char *name = sdk_ini_getString("ime-font-name");
  // The setting is read only here, so a later change does not reach an existing view. A missing
  // setting selects Arial.
  v->heiti = name && strcmp(name, "heiti") == 0;
  // The default rect is 640 wide and so not narrow: unless a smaller one is set first, layOut
  // replaces this font with size 22.
  v->makeFont(14);
  return v;
}

void InputManagerView_delete(InputManagerView *v) {
  if (!v) return;
  v->releaseFont();
  for (BackgroundImage *&image : v->images) {
    BackgroundImage_free(image);
    image = nullptr;
  }
  delete v;
}

void InputManagerView_loadSkin(InputManagerView *v) {
  if (!v) return;
  // One loaded image is enough to make later calls do nothing. If all of them failed, the next
  // call tries again.
  for (BackgroundImage *image : v->images)
    if (image) return;
  for (int i = 0; i < IME_SKIN_IMAGES; ++i) {
    v->images[i] = BackgroundImage_load(kSkinNames[i]);
    IME_LOG(5, kSkinLogs[i], v->images[i] ? "success" : "failed");
  }
  int w = 0, h = 0;
  if (BackgroundImage_getSize(v->images[IME_SKIN_WRITE_AREA], &w, &h)) v->candidateArea.y = h;
  // The black image's size stands for both colours of the arrow. Without it, a 10 by 10 arrow is
  // assumed.
  if (BackgroundImage_getSize(v->images[IME_SKIN_BLACK_UP], &w, &h)) {
    v->upArrow = ImeRect{0, 0, static_cast<double>(w), static_cast<double>(h)};
  } else {
    v->upArrow = ImeRect{620, 5, 10, 10};
    sdk_printf("[ime] up arrow Image haven't got rect data  !!!");
  }
  if (BackgroundImage_getSize(v->images[IME_SKIN_BLACK_DOWN], &w, &h)) {
    v->downArrow = ImeRect{0, 0, static_cast<double>(w), static_cast<double>(h)};
  } else {
    v->downArrow = ImeRect{620, 20, 10, 10};
    sdk_printf("[ime] down arrow Image haven't got rect data  !!!");
  }
  IME_LOG(5, "[IME] load skin finish\n");
}

// Only stores the rectangle; the window itself is moved to it by the next paint.
void InputManagerView_setRect(InputManagerView *v, int x, int y, int width, int height) {
  if (!v) return;
  v->rect = ImeRect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                    static_cast<double>(height)};
}

// Copies the rows, so the caller's may change afterwards. With kind 2, rows must point to two of
// them; with another kind the second is not read. Null rows leave the view blank.
void InputManagerView_setRows(InputManagerView *v, const ImeCandidateRow *rows, int kind) {
  if (!v) return;
  v->rows[0] = ImeCandidateRow{};
  v->rows[1] = ImeCandidateRow{};
  v->kind = kind == 2 ? 2 : 1;
  if (!rows) return;
  v->rows[0] = rows[0];
  if (v->kind == 2) v->rows[1] = rows[1];
}

void InputManagerView_setPrefix(InputManagerView *v, const char *gb) {
  // A longer prefix is cut to 127 bytes, and null clears it.
  if (v) snprintf(v->prefix, sizeof v->prefix, "%s", gb ? gb : "");
}

// Redraws the part given by x, y, width and height, relative to the view; a width or height of
// zero or less means the whole view. The result is 2 whether or not anything was drawn.
int InputManagerView_paint(InputManagerView *v, GfxWindow *window, int x, int y, int width, int height) {
  if (!v || !window) return 2;
  v->layOut();
  const double W = v->rect.width, H = v->rect.height;
  int wx = 0, wy = 0, ww = 0, wh = 0;
  gfx_window_get_rect(window, &wx, &wy, &ww, &wh);
  // The window is brought to the view's rectangle before its paint context is fetched, so that the
  // context belongs to the new size.
  if (wx != static_cast<int>(v->rect.x) || wy != static_cast<int>(v->rect.y) || ww != static_cast<int>(W) ||
      wh != static_cast<int>(H))
    gfx_window_set_rect(window, static_cast<int>(v->rect.x), static_cast<int>(v->rect.y), static_cast<int>(W),
                        static_cast<int>(H));
  GfxPaintContext pc{};
  if (gfx_window_get_paint_context(window, &pc) != 0 || !pc.pixels) return 2;
  if (McSurface *stack = pc.surface) McSurface_sync(stack);
  cairo_surface_t *surface = pc.surface ? cairo_image_surface_create_for_acceleration(
                                              pc.surface, CAIRO_FORMAT_ARGB32, pc.surfaceWidth, pc.surfaceHeight, pc.pitch)
                                        : nullptr;
  // If no accelerated surface can be had, cairo draws straight into the context's pixels. A
  // surface in an error state is still an object and has to be destroyed first.
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    if (surface) cairo_surface_destroy(surface);
    surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(pc.pixels), CAIRO_FORMAT_ARGB32,
                                                  pc.surfaceWidth, pc.surfaceHeight, pc.pitch);
  }
  cairo_t *cr = cairo_create(surface);
  // Lends the context to the drawing methods for this paint; it is taken back below before the
  // context is destroyed.
  v->cr = cr;
  cairo_rectangle(cr, pc.clipX, pc.clipY, pc.clipWidth, pc.clipHeight);
  cairo_clip(cr);
  if (width > 0 && height > 0) {
    cairo_rectangle(cr, v->rect.x + x, v->rect.y + y, width, height);
    // cairo intersects clips, so drawing stays within both the window system's clip and the
    // requested part.
    cairo_clip(cr);
  }
  // Background.
  cairo_save(cr);
  // SOURCE replaces the old pixels, alpha included, where the default operator would blend a
  // translucent background over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  setColour(cr, v->backgroundColour);
  // A single row covers only the upper half, so the lower half is not painted over.
  cairo_rectangle(cr, v->rect.x, v->rect.y, W, v->kind == 2 ? H : H / 2);
  cairo_fill(cr);
  cairo_restore(cr);
  if (v->images[IME_SKIN_WRITE_AREA]) IME_LOG(7, "[ime]Image_display(me->upImage) !\n");
  Image_display(v->images[IME_SKIN_WRITE_AREA], cr, v->writeArea, v->rect.x, v->rect.y);
  if (v->kind == 2) {
    IME_LOG(7, "[ime]Image_display(me->downImage) !\n");
    Image_display(v->images[IME_SKIN_CANDIDATE_AREA], cr, v->candidateArea, v->rect.x, v->rect.y);
  }
  // Title, then the first row.
  const double share = v->metrics.ascent * kAscentShare;
  double tx = v->writeArea.x + 5;
  // Centres the line in the upper half, then adds the scaled ascent because text is placed by its
  // baseline: with H = 80 and a font height of 26, the line's top is at (40 - 26) / 2 = 7.
  const double ty = (H / 2 - v->metrics.height) / 2 + share;
  const std::vector<uint16_t> title = gbToUnits(v->rows[0].title);
  const int titleWidth = v->measure(title);
  v->drawText(title, tx + 4, ty + 4, v->textColour);
  IME_LOG(7, "[ime] InputManagerView_paint choice_title=%s\n", v->rows[0].title);
  // The gap after the title is added only if there is one; otherwise the items start at the left
  // margin.
  if (titleWidth > 0) tx += titleWidth + (v->narrow() ? 28 : 82);
  v->itemsX = tx;
  // A single row numbers its items for the digit keys. With two rows the spellings go without
  // numbers, and the candidate row's own flag decides for the second.
  v->drawWriteArea(v->rows[0], v->kind == 1, true, tx, ty);
  v->drawArrows(0, v->rows[0]);
  if (v->kind == 2) {
    const double cx = v->candidateArea.x + (v->narrow() ? 15 : 20);
    const double cy = v->candidateArea.y + (H / 2 - v->metrics.height) / 2 + share;
    v->drawWriteArea(v->rows[1], v->rows[1].numbered != 0, false, cx, cy);
    v->drawArrows(1, v->rows[1]);
  }
  v->cr = nullptr;
  cairo_destroy(cr);
  // Flushed after the last drawing and before the surface goes, so that pending drawing reaches
  // the pixels.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return 2;
}

// Counts how many whole candidates fit, adding up the width of each label and text plus a gap of
// 8. Going forward it counts from the first item, going back from the last, so the items next to
// the page just left are kept. The result can be 0 if the first one tried is too wide.
int InputManagerView_fitCandidates(const ImeCandidateRow *row, int forward, InputManagerView *v) {
  if (!row || !v) return 0;
  // Brings the areas and the font up to date, so that widths are measured in the font the next
  // paint will use.
  v->layOut();
  // Leaves room for the arrows and margins: a width of 640 and a 10 wide arrow give 590. An item
  // that reaches the limit exactly is not counted.
  const double limit = v->candidateArea.width - v->downArrow.width - 40;
  const int count = row->count < IME_ROW_ITEMS ? row->count : IME_ROW_ITEMS;
  double total = 0;
  int fitted = 0;
  for (int k = 0; k < count; ++k) {
    const int i = forward ? k : count - 1 - k;
    char label[96];
    snprintf(label, sizeof label, "%d%c%s", forward ? i + 1 : i, '.', row->items[i]);
    total += v->measureGb(label) + 8;
    if (total >= limit) break;
    ++fitted;
  }
  return fitted;
}

void InputManagerView_getInfo(InputManagerView *v, InputManagerViewInfo *info) {
  if (!v || !info) return;
  *info = InputManagerViewInfo{};
  info->fontSize = v->fontSize;
  // family() returns a string literal, so this pointer stays valid after the view is deleted.
  info->family = v->family();
  info->heiti = v->heiti;
  info->upArrow = v->upArrow;
  info->downArrow = v->downArrow;
  for (int i = 0; i < IME_SKIN_IMAGES; ++i) {
    info->skinLoaded[i] = v->images[i] != nullptr;
    BackgroundImage_getSize(v->images[i], &info->skinWidth[i], &info->skinHeight[i]);
  }
}

}  // extern "C"
