// The list of a select element: the engine hands over its items and the element's rectangle,
// and the box draws them in a pop-up window of its own ("popmenuXWND") over the page, driven
// by the remote's keys, the pointer and the wheel. Only one list is open at a time; its
// highlighted row and rectangle are kept once for the process.
#include "popup_menu.h"
#include "view_internal.h"

#include "graphics_font.h"

#include <cairo.h>

#include <algorithm>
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
constexpr uint32_t kWhite = 0xFFFFFFFF, kOutline = 0xFFB5DAFF, kHighlight = 0xFF004D99;

struct PopupMenu {
  WebBrowserView *view = nullptr;
  WebKitOptionMenu *menu = nullptr;  // a reference while open
  void *window = nullptr;
  Rect element;  // the select element on the screen
  int items = 0, visibleRows = 0, topRow = 0, openingIndex = 0, itemHeight = 1, ascent = 0;
  std::vector<std::u16string> texts;
  GraphicsFont font{};
  cairo_font_face_t *face = nullptr;
  bool buttonDown = false;
  bool closing = false;
};

PopupMenu *g_open = nullptr;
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
    for (int row = m->topRow; row < std::min(m->items, m->topRow + m->visibleRows); ++row) {
      const std::u16string &text = m->texts[static_cast<size_t>(row)];
      setSource(cr, row == current ? kWhite : 0xFF000000);
      const int baseline = r.y + (row - m->topRow) * m->itemHeight + m->ascent;
      FontManager_drawText(cr, &m->font, reinterpret_cast<const uint16_t *>(text.data()),
                           static_cast<int>(text.size()), r.x + 3, baseline, 0);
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

int menuProc(void *user, int message, uintptr_t p1, uintptr_t p2) {
  auto *m = static_cast<PopupMenu *>(user);
  if (message == kMsgPaint) {
    paint(m);
    return kPass;
  }
  if (m->closing) return kPass;
  const int x = static_cast<int>((p2 >> 16) & 0xFFFF), y = static_cast<int>(p2 & 0xFFFF);
  switch (message) {
    case kMsgKeyDown:
    case kMsgKeyUp: {
      const int code = static_cast<int>(p2);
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

// Metrics of the menu font: the default face at 16 px; without a font engine, rows of 20 px
// and no text.
void loadFont(PopupMenu *m) {
  GraphicsFont_init(&m->font);
  GraphicsFont_setPixelSize(&m->font, kDefaultPixelSize);
  m->face = FontManager_createFontFace(&m->font);
  if (!m->face) {
    m->itemHeight = kDefaultPixelSize + 4;
    m->ascent = kDefaultPixelSize;
    return;
  }
  GraphicsFontMetrics metrics{};
  FontManager_getFontMetrics(&m->font, &metrics);
  m->itemHeight = std::max(1, metrics.lineSpacing > 0 ? metrics.lineSpacing : metrics.height);
  m->ascent = metrics.ascent;
}

gboolean onShowOptionMenu(WebKitWebView *, WebKitOptionMenu *menu, GdkEvent *, GdkRectangle *rectangle,
                          gpointer user) {
  auto *view = static_cast<WebBrowserView *>(user);
  WEBCLIENT_LOG(7, "[WEB] show popmenu m_popupClient=%d\n", menu ? 1 : 0);
  if (!menu || !rectangle) return FALSE;
  if (g_open) hide(g_open, false, 0);  // one list at a time

  auto *m = new PopupMenu;
  m->view = view;
  m->menu = WEBKIT_OPTION_MENU(g_object_ref(menu));
  int sw = 0, sh = 0;
  windowPort().screenSize(&sw, &sh);
  WEBCLIENT_LOG(7, "[WEB] popmenu screen size(%d,%d)\n", sw, sh);
  m->window = windowPort().create("popmenuXWND", kMenuStyle, menuProc, m, {0, 0, sw, sh});
  if (!m->window) {
    g_object_unref(m->menu);
    delete m;
    return FALSE;
  }
  windowPort().setZorder(m->window, kMenuZorder);
  windowPort().show(m->window, kShowHide);
  g_signal_connect(menu, "close", G_CALLBACK(onEngineClose), m);
  g_open = m;

  // The element on the screen: the engine gives it in the view's coordinates.
  const Rect at = view->window ? windowPort().rect(view->window) : Rect{};
  m->element = {rectangle->x + at.x, rectangle->y + at.y, rectangle->width, rectangle->height};

  loadFont(m);
  m->items = static_cast<int>(webkit_option_menu_get_n_items(menu));
  int textWidth = 0;
  m->openingIndex = 0;
  for (int i = 0; i < m->items; ++i) {
    WebKitOptionMenuItem *item = webkit_option_menu_get_item(menu, static_cast<guint>(i));
    m->texts.push_back(utf16(webkit_option_menu_item_get_label(item)));
    if (webkit_option_menu_item_is_selected(item)) m->openingIndex = i;
    if (m->face) {
      const std::u16string &t = m->texts.back();
      textWidth = std::max(textWidth, FontManager_measureText(&m->font, reinterpret_cast<const uint16_t *>(t.data()),
                                                              static_cast<int>(t.size())));
    }
  }
  g_currentRow = m->openingIndex;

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
  windowPort().show(m->window, kShowShow);
  repaint(m);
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
  if (!g_open) return s;
  s.open = true;
  s.window = g_open->window;
  s.rect = g_menuRect;
  s.currentRow = g_currentRow;
  s.topRow = g_open->topRow;
  s.visibleRows = g_open->visibleRows;
  s.itemHeight = g_open->itemHeight;
  s.items = g_open->items;
  return s;
}

}  // namespace webview
