// The list of a select element: the engine hands over its items and the element's rectangle,
// and the box draws them in a pop-up window of its own ("popmenuXWND") over the page, driven
// by the remote's keys, the pointer and the wheel. Only one list is open at a time; its
// highlighted row and rectangle are kept once for the process.
#include "popup_menu.h"
#include "view_internal.h"

#include "graphics_font.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace webview {

namespace {

enum : int {
  kMsgKeyUp = 0x1801,
  kMsgKeyDown = 0x1802,
  kMsgPointerMove = 0x1810,
  kMsgPointerHover = 0x1811,
  kMsgButtonUp = 0x1812,
  kMsgButtonDown = 0x1813,
  kMsgDoubleClick = 0x1814,
  kMsgWheelFirst = 0x1820,
  kMsgWheelAway = 0x1821,
  kMsgWheelTowards = 0x1823,
};
enum : int { kKeyBack = 8, kKeyEnter = 13, kKeyUp = 38, kKeyDown = 40 };
enum : int { kShowHide = 8194, kShowShow = 8196 };
// Answers of the menu window: pass the message to the page, consume it, a handled move.
enum : int { kPass = 1, kConsume = 2, kMoved = 0 };

constexpr uint32_t kMenuStyle = 1314;
constexpr int kMenuZorder = 80;
constexpr int kFallbackRows = 8;
constexpr int kDefaultPixelSize = 16;
// The script world in which the box reads the element's font: page scripts cannot reach it.
constexpr char kFontWorld[] = "popmenu";
// The focused select's computed font (looked for through same-origin frames), one field a line:
// family list, size, weight and style; empty when the focus is on no select.
constexpr char kFontScript[] =
    "(function () { var e = document.activeElement;"
    " try { while (e && e.contentDocument && e.contentDocument.activeElement) e = e.contentDocument.activeElement; }"
    " catch (x) {}"
    " if (!e || e.tagName !== 'SELECT') return '';"
    " var s = e.ownerDocument.defaultView.getComputedStyle(e);"
    " return [s.fontFamily, s.fontSize, s.fontWeight, s.fontStyle].join('\\n'); })()";
constexpr uint32_t kWhite = 0xFFFFFFFF, kOutline = 0xFFB5DAFF, kHighlight = 0xFF004D99;

struct PopupMenu {
  WebBrowserView *view = nullptr;
  WebKitOptionMenu *menu = nullptr;  // a reference while open
  void *window = nullptr;
  Rect element;  // the select element on the screen
  int items = 0, visibleRows = 0, topRow = 0, openingIndex = 0, itemHeight = 1, ascent = 0;
  std::vector<std::u16string> texts;  // measured by the font manager
  std::vector<std::string> labels;    // the same in UTF-8, drawn by cairo
  GraphicsFont font{};
  cairo_font_face_t *face = nullptr;
  // The configured default face, for the labels whose characters the element's face lacks
  // (CJK text in a Latin family); null when every label is covered.
  GraphicsFont fallbackFont{};
  cairo_font_face_t *fallbackFace = nullptr;
  std::vector<bool> usesFallback;  // per label
  unsigned serial = 0;  // tells a late font answer from the list it was asked for
  bool shown = false;   // placed and shown once the element's font is known
  bool buttonDown = false;
  bool closing = false;
};

PopupMenu *g_open = nullptr;
unsigned g_serial = 0;
int g_currentRow = 0;
Rect g_menuRect;

bool inside(const Rect &r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }

std::u16string utf16(const char *text) {
  std::u16string out;
  glong count = 0;
  gunichar2 *units = text ? g_utf8_to_utf16(text, -1, nullptr, &count, nullptr) : nullptr;
  if (units) out.assign(reinterpret_cast<const char16_t *>(units), static_cast<size_t>(count));
  g_free(units);
  return out;
}

void setSource(cairo_t *cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
}

void repaint(PopupMenu *m) { windowPort().invalidate(m->window, g_menuRect, false); }

void paint(PopupMenu *m) {
  Pixels px;
  if (!windowPort().lockStack(m->window, &px)) return;
  const Rect origin = windowPort().rect(m->window);
  cairo_surface_t *surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(px.pixels),
                                                                 CAIRO_FORMAT_ARGB32, px.width, px.height, px.pitch);
  cairo_t *cr = cairo_create(surface);
  cairo_rectangle(cr, px.clip.x, px.clip.y, px.clip.width, px.clip.height);
  cairo_clip(cr);
  cairo_translate(cr, origin.x, origin.y);
  const Rect &r = g_menuRect;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  setSource(cr, kWhite);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
  setSource(cr, kOutline);
  cairo_set_line_width(cr, 2);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_stroke(cr);
  const int current = g_currentRow;
  const bool currentVisible = current >= m->topRow && current < m->topRow + m->visibleRows;
  if (currentVisible) {
    setSource(cr, kHighlight);
    cairo_rectangle(cr, r.x, r.y + (current - m->topRow) * m->itemHeight, r.width, m->itemHeight);
    cairo_fill(cr);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // Texts are cut to the menu.
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);
  if (m->face) {
    // The labels are drawn by cairo in the font manager's face for the element's font, at its
    // pixel size (the manager's FreeType engine draws no text itself), a label whose characters
    // that face lacks in the configured default face.
    cairo_set_font_size(cr, GraphicsFont_getPixelSize(&m->font));
    for (int row = m->topRow; row < std::min(m->items, m->topRow + m->visibleRows); ++row) {
      cairo_set_font_face(cr, m->usesFallback[static_cast<size_t>(row)] ? m->fallbackFace : m->face);
      setSource(cr, row == current ? kWhite : 0xFF000000);
      const int baseline = r.y + (row - m->topRow) * m->itemHeight + m->ascent;
      cairo_move_to(cr, r.x + 3, baseline);
      cairo_show_text(cr, m->labels[static_cast<size_t>(row)].c_str());
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  windowPort().unlockStack();
}

void release(PopupMenu *m) {
  if (g_open == m) g_open = nullptr;
  if (m->menu) {
    g_signal_handlers_disconnect_by_data(m->menu, m);
    g_object_unref(m->menu);
  }
  if (m->face) FontManager_releaseFontFace(&m->font, m->face);
  if (m->fallbackFace) FontManager_releaseFontFace(&m->fallbackFont, m->fallbackFace);
  if (m->window) windowPort().destroy(m->window);
  delete m;
}

// Hides the window; the page under it is repainted. With `activate`, the engine takes
// `index` as the element's new selection; else the element keeps the one it had.
void hide(PopupMenu *m, bool activate, int index) {
  if (m->closing) return;
  m->closing = true;
  WEBCLIENT_LOG(7, "[WEB] hide popmenu m_popmenuWnd=%d,m_popupClient=%d\n", m->window ? 1 : 0, m->menu ? 1 : 0);
  windowPort().show(m->window, kShowHide);
  if (m->view && m->view->window) {
    const Rect at = windowPort().rect(m->view->window);
    m->view->invalidate({g_menuRect.x - at.x, g_menuRect.y - at.y, g_menuRect.width, g_menuRect.height});
  }
  WebKitOptionMenu *menu = m->menu;
  g_object_ref(menu);
  if (activate) {
    webkit_option_menu_activate_item(menu, static_cast<guint>(index));
  } else {
    webkit_option_menu_select_item(menu, static_cast<guint>(m->openingIndex));
  }
  webkit_option_menu_close(menu);  // its "close" releases the menu
  g_object_unref(menu);
}

void onEngineClose(WebKitOptionMenu *, gpointer user) {
  auto *m = static_cast<PopupMenu *>(user);
  if (!m->closing) {
    m->closing = true;
    windowPort().show(m->window, kShowHide);
  }
  release(m);
}

// The highlighted row moves to `row`: the list scrolls to keep it in view and the engine's
// element shows it.
void moveTo(PopupMenu *m, int row) {
  row = std::max(0, std::min(row, m->items - 1));
  g_currentRow = row;
  if (row < m->topRow) m->topRow = row;
  if (row >= m->topRow + m->visibleRows) m->topRow = row - m->visibleRows + 1;
  webkit_option_menu_select_item(m->menu, static_cast<guint>(row));
  repaint(m);
}

int wheel(PopupMenu *m, int message, int x, int y) {
  WEBCLIENT_LOG(7, "[WEB] popmenu recv mouse scroll\n");
  if (!inside(g_menuRect, x, y)) {
    hide(m, false, 0);
    return kConsume;
  }
  if (m->visibleRows >= m->items) return kConsume;
  const int below = m->items - (m->topRow + m->visibleRows);
  if (message == kMsgWheelTowards && below > 0) m->topRow += below > 2 ? 2 : 1;
  if (message == kMsgWheelAway) m->topRow = std::max(0, m->topRow - 2);
  repaint(m);
  return kConsume;
}

int menuProc(void *user, int message, uintptr_t p1, uintptr_t) {
  auto *m = static_cast<PopupMenu *>(user);
  if (message == kMsgPaint) {
    if (!m->shown) return kPass;
    paint(m);
    return kPass;
  }
  if (m->closing || !m->shown) return kPass;
  // Key codes and pointer positions ((x << 16) | y) come in the first parameter, as the window
  // system delivers them to every window.
  const int x = static_cast<int>((p1 >> 16) & 0xFFFF), y = static_cast<int>(p1 & 0xFFFF);
  switch (message) {
    case kMsgKeyDown:
    case kMsgKeyUp: {
      const int code = static_cast<int>(p1);
      if (code == kKeyBack) {
        if (message == kMsgKeyUp) hide(m, false, 0);
        return kConsume;
      }
      if (message != kMsgKeyDown) return code == kKeyDown || code == kKeyUp || code == kKeyEnter ? kConsume : kPass;
      if (code == kKeyDown) moveTo(m, g_currentRow + 1);
      else if (code == kKeyUp) moveTo(m, g_currentRow - 1);
      else if (code == kKeyEnter) hide(m, true, g_currentRow);
      else return kPass;
      return kConsume;
    }
    case kMsgPointerMove:
      if (!inside(g_menuRect, x, y)) return kPass;
      g_currentRow = std::min((y - g_menuRect.y) / m->itemHeight + m->topRow, m->items - 1);
      webkit_option_menu_select_item(m->menu, static_cast<guint>(g_currentRow));
      repaint(m);
      return kMoved;
    case kMsgPointerHover:
      return kPass;
    case kMsgButtonDown:
      m->buttonDown = true;
      return kConsume;
    case kMsgButtonUp:
      if (!m->buttonDown) return kConsume;
      WEBCLIENT_LOG(7, "[WEB] popmenu recv mouse click up\n");
      if (inside(g_menuRect, x, y)) {
        const int row = std::min((y - g_menuRect.y) / m->itemHeight + m->topRow, m->items - 1);
        g_currentRow = row;
        hide(m, true, row);
      } else {
        hide(m, false, 0);
      }
      return kConsume;
    case kMsgDoubleClick:
      return kConsume;
    default:
      if (message >= kMsgWheelFirst && message <= kMsgWheelTowards) return wheel(m, message, x, y);
      return kPass;
  }
}

// The element's font as the page computed it; the default face at 16 px where it tells nothing.
struct ElementFont {
  std::string family;  // the first family of the list, unquoted
  int pixelSize = kDefaultPixelSize;
  int weight = 3;  // 3 normal, 6 bold
  bool italic = false;
};

std::string trimmed(std::string text) {
  const char *blank = " \t\r\n\"'";
  const size_t first = text.find_first_not_of(blank);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

ElementFont parseElementFont(const std::string &answer) {
  ElementFont font;
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = answer.find('\n', start)) != std::string::npos; start = end + 1)
    fields.push_back(answer.substr(start, end - start));
  fields.push_back(answer.substr(start));
  if (fields.size() < 4) return font;
  const std::string &list = fields[0];
  const size_t open = list.find_first_not_of(" \t");
  if (open != std::string::npos && (list[open] == '"' || list[open] == '\'')) {
    const size_t close = list.find(list[open], open + 1);
    font.family = list.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  } else {
    font.family = trimmed(list.substr(0, list.find(',')));
  }
  char *end = nullptr;
  const double size = std::strtod(fields[1].c_str(), &end);
  if (end != fields[1].c_str() && size >= 1 && size < 1000) font.pixelSize = static_cast<int>(size + 0.5);
  font.weight = std::atoi(fields[2].c_str()) >= 600 || fields[2] == "bold" ? 6 : 3;
  font.italic = fields[3] == "italic" || fields[3].compare(0, 7, "oblique") == 0;
  return font;
}

// The menu font and its metrics; without a font engine, rows of the pixel size + 4 and no text.
void loadFont(PopupMenu *m, const ElementFont &element) {
  GraphicsFont_init(&m->font);
  GraphicsFont_setFamilyUtf8(&m->font, element.family.c_str(), static_cast<int>(element.family.size()));
  GraphicsFont_setPixelSize(&m->font, element.pixelSize);
  GraphicsFont_setWeight(&m->font, element.weight);
  GraphicsFont_setItalic(&m->font, element.italic ? 1 : 0);
  m->face = FontManager_createFontFace(&m->font);
  const int size = GraphicsFont_getPixelSize(&m->font);
  if (!m->face) {
    m->itemHeight = size + 4;
    m->ascent = size;
    return;
  }
  GraphicsFontMetrics metrics{};
  FontManager_getFontMetrics(&m->font, &metrics);
  m->itemHeight = std::max(1, metrics.lineSpacing > 0 ? metrics.lineSpacing : metrics.height);
  m->ascent = metrics.ascent;
  m->usesFallback.assign(m->labels.size(), false);
  for (size_t i = 0; i < m->labels.size(); ++i) {
    if (FontManager_faceCoversText(m->face, m->labels[i].c_str())) continue;
    if (!m->fallbackFace) {
      GraphicsFont_init(&m->fallbackFont);  // no family: the configured default face
      GraphicsFont_setPixelSize(&m->fallbackFont, size);
      GraphicsFont_setWeight(&m->fallbackFont, element.weight);
      GraphicsFont_setItalic(&m->fallbackFont, element.italic ? 1 : 0);
      m->fallbackFace = FontManager_createFontFace(&m->fallbackFont);
      if (!m->fallbackFace) break;
    }
    m->usesFallback[i] = true;
  }
}

// Measures the items with the element's font, places the list by the room on the screen and
// shows it.
void placeAndShow(PopupMenu *m, const ElementFont &element) {
  loadFont(m, element);
  WEBCLIENT_LOG(7, "[WEB] popmenu font '%s' %dpx weight %d%s\n", GraphicsFont_getFamily(&m->font),
                GraphicsFont_getPixelSize(&m->font), element.weight, element.italic ? " italic" : "");
  int textWidth = 0;
  if (m->face)
    for (size_t i = 0; i < m->texts.size(); ++i) {
      const std::u16string &t = m->texts[i];
      GraphicsFont *font = m->usesFallback[i] ? &m->fallbackFont : &m->font;
      textWidth = std::max(textWidth, FontManager_measureText(font, reinterpret_cast<const uint16_t *>(t.data()),
                                                              static_cast<int>(t.size())));
    }
  int sw = 0, sh = 0;
  windowPort().screenSize(&sw, &sh);
  const Rect &e = m->element;
  const int ih = m->itemHeight;
  Rect r{e.x - 2, e.y + e.height + 1, std::max(e.width, textWidth) + 4, m->items * ih + 5};
  if (r.x + r.width > sw) r.x = sw - r.width;
  if (r.y + r.height > sh) {
    if (r.y - e.height - r.height < 1) {
      r.height = std::min(m->items, kFallbackRows) * ih + 5;
      if (r.y + r.height > sh) r.y = r.y - e.height - r.height;
    } else {
      r.y = r.y - e.height - r.height;
    }
  }
  // Whatever happens, the list stays on the screen.
  r.width = std::min(r.width, sw);
  r.x = std::max(0, r.x);
  r.y = std::max(0, std::min(r.y, sh - 1));
  r.height = std::max(ih + 5, std::min(r.height, sh - r.y));
  g_menuRect = r;
  m->visibleRows = std::max(1, r.height / ih);
  m->topRow = std::max(0, std::min(m->openingIndex, m->items - m->visibleRows));
  WEBCLIENT_LOG(7, "[WEB] popmenu rect (%d,%d,%d,%d) rows %d of %d\n", r.x, r.y, r.width, r.height, m->visibleRows,
                m->items);
  m->shown = true;
  windowPort().show(m->window, kShowShow);
  repaint(m);
}

void onElementFont(GObject *source, GAsyncResult *result, gpointer data) {
  GError *error = nullptr;
  JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string answer;
  if (value && jsc_value_is_string(value)) {
    gchar *text = jsc_value_to_string(value);
    answer = text ? text : "";
    g_free(text);
  }
  if (value) g_object_unref(value);
  if (error) {
    WEBCLIENT_LOG(7, "[WEB] popmenu font not read: %s\n", error->message);
    g_error_free(error);
  }
  PopupMenu *m = g_open;
  if (!m || m->serial != GPOINTER_TO_UINT(data) || m->closing || m->shown) return;  // that list is gone
  placeAndShow(m, parseElementFont(answer));
}

gboolean onShowOptionMenu(WebKitWebView *web, WebKitOptionMenu *menu, GdkEvent *, GdkRectangle *rectangle,
                          gpointer user) {
  auto *view = static_cast<WebBrowserView *>(user);
  WEBCLIENT_LOG(7, "[WEB] show popmenu m_popupClient=%d\n", menu ? 1 : 0);
  if (!menu || !rectangle) return FALSE;
  if (g_open) hide(g_open, false, 0);  // one list at a time

  auto *m = new PopupMenu;
  m->view = view;
  m->menu = WEBKIT_OPTION_MENU(g_object_ref(menu));
  m->serial = ++g_serial;
  int sw = 0, sh = 0;
  windowPort().screenSize(&sw, &sh);
  WEBCLIENT_LOG(7, "[WEB] popmenu screen size(%d,%d)\n", sw, sh);
  m->window = windowPort().create("popmenuXWND", kMenuStyle, menuProc, m, {0, 0, sw, sh});
  if (!m->window) {
    g_object_unref(m->menu);
    delete m;
    return FALSE;
  }
  // Iconized first: the window system takes a level only from an iconized window.
  windowPort().show(m->window, kShowHide);
  windowPort().setZorder(m->window, kMenuZorder);
  g_signal_connect(menu, "close", G_CALLBACK(onEngineClose), m);
  g_open = m;

  // The element on the screen: the engine gives it in the view's coordinates.
  const Rect at = view->window ? windowPort().rect(view->window) : Rect{};
  m->element = {rectangle->x + at.x, rectangle->y + at.y, rectangle->width, rectangle->height};

  m->items = static_cast<int>(webkit_option_menu_get_n_items(menu));
  m->openingIndex = 0;
  for (int i = 0; i < m->items; ++i) {
    WebKitOptionMenuItem *item = webkit_option_menu_get_item(menu, static_cast<guint>(i));
    const char *label = webkit_option_menu_item_get_label(item);
    m->labels.emplace_back(label ? label : "");
    m->texts.push_back(utf16(label));
    if (webkit_option_menu_item_is_selected(item)) m->openingIndex = i;
  }
  g_currentRow = m->openingIndex;
  // The list is drawn in the element's font, which the page knows; it opens with the answer.
  webkit_web_view_evaluate_javascript(web, kFontScript, -1, kFontWorld, nullptr, nullptr, onElementFont,
                                      GUINT_TO_POINTER(m->serial));
  return TRUE;
}

// The box shows no context menu: the request is answered as handled.
gboolean onContextMenu(WebKitWebView *, WebKitContextMenu *, GdkEvent *, WebKitHitTestResult *, gpointer) {
  WEBCLIENT_LOG(7, "[WEB] context menu suppressed\n");
  return TRUE;
}

}  // namespace

void connectPopupSignals(WebBrowserView *view) {
  g_signal_connect(view->web, "show-option-menu", G_CALLBACK(onShowOptionMenu), view);
  g_signal_connect(view->web, "context-menu", G_CALLBACK(onContextMenu), view);
}

void closePopupOf(WebBrowserView *view) {
  if (g_open && g_open->view == view) {
    PopupMenu *m = g_open;
    if (!m->closing) hide(m, false, 0);
    if (g_open == m) release(m);  // the engine did not answer with "close"
  }
}

PopupMenuState popupMenuState() {
  PopupMenuState s;
  if (!g_open || !g_open->shown) return s;
  s.open = true;
  s.window = g_open->window;
  s.rect = g_menuRect;
  s.currentRow = g_currentRow;
  s.topRow = g_open->topRow;
  s.visibleRows = g_open->visibleRows;
  s.itemHeight = g_open->itemHeight;
  s.items = g_open->items;
  s.fontFamily = GraphicsFont_getFamily(&g_open->font);
  s.pixelSize = GraphicsFont_getPixelSize(&g_open->font);
  s.weight = GraphicsFont_getWeight(&g_open->font);
  s.italic = GraphicsFont_getItalic(&g_open->font) != 0;
  return s;
}

}  // namespace webview
