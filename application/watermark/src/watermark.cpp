// The version watermark: the record, its layout, the blink and panel threads and the window
// procedure that draws the text or the panel into the stack buffer.
//
// Threads (see watermark.h): hooks, the loop-1 handler and Watermark_windowProc run on the
// middleware thread; "watermark" and "watermark_delay" touch only the flags under `mutex` and
// post XWND_SHOW_* codes to the handler. Lock order: window lock, then `mutex`.
#include "watermark.h"

#include "gfx_window.h"
#include "graphics_font.h"
#include "hwsurface.h"
#include "mc_event.h"
#include "mc_graphics.h"
#include "mc_thread.h"
#include "window_manager.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "sdk_sysinfo.h"
#include "sdk_text.h"
#include "sdk_ucnv.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#define WM_LOG(level, ...) SDK_LOG("debug-watermark-level", (level), __VA_ARGS__)
#define WM_BREAK(...)                                                                    \
  do {                                                                                   \
    sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));       \
    WM_LOG(7, __VA_ARGS__);                                                              \
    sdk_debugBreak();                                                                    \
  } while (0)

namespace {

// Flags of the record.
constexpr uint32_t kRunning = 1u << 0;   // the blink thread runs
constexpr uint32_t kVisible = 1u << 1;   // the text (or panel) is drawn
constexpr uint32_t kPanel = 1u << 2;     // information-panel mode
constexpr uint32_t kEnding = 1u << 3;    // Watermark_end: the panel thread stops waiting

constexpr int kTextUnits = 60;
constexpr int kUtf8Bytes = 62;
constexpr int kWindowStyle = 9;
constexpr int kTopLevel = 0xFFFFF;
constexpr int kVisibleMs = 60000, kHiddenMs = 20000, kPanelMs = 10000;
constexpr int kWaitStepMs = 100;  // the periods are measured on the SDK clock in steps this long

// The test build's type text and the panel's labels, GBK-encoded like the system's own texts.
const char kLibTypeSubmit[] = "UVO_LIB_TYPE_SUBMIT";
const char kBuildTypeText[] = "\xB0\xE6\xB1\xBE\xC0\xE0\xD0\xCD:  \xB2\xE2\xCA\xD4\xB0\xE6\xB1\xBE";  // 版本类型:  测试版本

struct PanelLine {
  const char *label;  // GBK; null: the record's build-type text
  const char *key;
};
const PanelLine kPanelLines[] = {
    {"\xB3\xA7\xBC\xD2\xC3\xFB\xB3\xC6:  ", "TAVRIX_SYSTEM_STB_PROVIDER_FOR_SHORT"},  // 厂家名称
    {"\xCF\xEE\xC4\xBF\xB1\xE0\xBA\xC5:  ", "TAVRIX_SYSTEM_REVISION"},                // 项目编号
    {"\xB2\xFA\xC6\xB7\xC0\xE0\xD0\xCD:  ", "TAVRIX_SYSTEM_FUNCTION_TYPE"},           // 产品类型
    {nullptr, nullptr},                                                              // build type
    {"\xD0\xBE\xC6\xAC\xD0\xCD\xBA\xC5:  ", "TAVRIX_SYSTEM_SOC_TYPE"},                // 芯片型号
    {"\xB2\xD9\xD7\xF7\xCF\xB5\xCD\xB3:  ", "TAVRIX_SYSTEM_OS_NAME"},                 // 操作系统
    {"\xD4\xCB\xD3\xAA\xC9\xCC:  ", "TAVRIX_SYSTEM_BELONGTO_FOR_SHORT"},              // 运营商
};
constexpr int kPanelLineCount = sizeof kPanelLines / sizeof kPanelLines[0];

struct Watermark {
  McThread blinkThread = nullptr;
  McThread delayThread = nullptr;
  McMutex mutex = 0;
  McCondv cond = 0;
  GfxWindow *window = nullptr;
  GfxWindowCreate create{};
  GraphicsFont font{};
  cairo_font_face_t *face = nullptr;
  cairo_scaled_font_t *scaledFont = nullptr;
  int x = 0, y = 0, width = 0, height = 0;
  int surfaceWidth = 0, surfaceHeight = 0;
  int screenWidth = 0, screenHeight = 0;  // the screen size of the last layout
  double red = 0.0, green = 0.9, blue = 0.4, alpha = 0.8;
  int fontSize = 24, lineHeight = 20;
  uint16_t text[kTextUnits + 1] = {};
  int textUnits = 0;
  char utf8[kUtf8Bytes] = {};
  uint32_t flags = 0;
  int64_t panelEnd = 0;  // when the panel goes (SDK clock)
  int pendingWidth = 0, pendingHeight = 0;  // a screen size announced while hidden
  int loop = 0, handler = 0;  // loop 1 and the handler the threads post to
};

Watermark *g_record = nullptr;  // null also when initialised without an overlay
bool g_initialised = false;
std::mutex g_recordLock;  // creation and release of g_record

int enableSlot() { return Watermark_enable(); }
int disableSlot() { return Watermark_disable(); }
const WatermarkInterface kTable = {enableSlot, disableSlot};

class Locked {
 public:
  explicit Locked(Watermark *w) : w_(w) { McMutex_lock(&w_->mutex); }
  ~Locked() { McMutex_unlock(&w_->mutex); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  Watermark *w_;
};

// ---- Texts ---------------------------------------------------------------------------------------

// Bytes of a system text into UTF-16 (at most `capacity` units): UTF-8 when the bytes are
// UTF-8 (this build's own texts and config.ini), otherwise GBK.
int toUnits(const char *bytes, uint16_t *out, int capacity) {
  if (!bytes || capacity <= 0) return 0;
  const int length = static_cast<int>(std::strlen(bytes));
  SdkCharsetConverter *cnv = sdk_ucnv_open(sdk_is_utf8(bytes, length) ? "UTF-8" : "gbk");
  if (!cnv) return 0;
  int units = capacity, consumed = length;
  cnv->ops->toUnicode(cnv, out, &units, bytes, &consumed);
  cnv->ops->close(cnv);
  return units;
}

// UTF-16 into UTF-8 in `out` (`size` bytes with the terminator), whole characters only.
void toUtf8(const uint16_t *units, int count, char *out, int size) {
  std::memset(out, 0, static_cast<size_t>(size));
  SdkCharsetConverter *cnv = sdk_ucnv_open("UTF-8");
  if (!cnv) return;
  int bytes = size - 1, consumed = count;
  cnv->ops->fromUnicode(cnv, out, &bytes, units, &consumed, 0);
  cnv->ops->close(cnv);
  out[std::clamp(bytes, 0, size - 1)] = '\0';
}

// Watermark_selectText: the build-type text and the panel in a test build, else the version.
const char *selectText(Watermark *w) {
  if (std::strcmp(sdk_get_system_info("UVO_LIB_TYPE"), kLibTypeSubmit) == 0) {
    w->fontSize = 40;
    w->lineHeight = 36;
    w->flags |= kPanel;
    return kBuildTypeText;
  }
  w->fontSize = 24;
  w->lineHeight = 20;
  return sdk_get_system_info("TAVRIX_SYSTEM_VERSION_SHOW");
}

// ---- Font and layout -----------------------------------------------------------------------------

void releaseFont(Watermark *w) {
  if (w->scaledFont) cairo_scaled_font_destroy(w->scaledFont);
  if (w->face) FontManager_releaseFontFace(&w->font, w->face);
  w->scaledFont = nullptr;
  w->face = nullptr;
}

// One line of the information panel: its label and value (or the build-type text) in UTF-16
// into `units` (kTextUnits + 1 of them); the count.
int panelLine(const Watermark *w, int i, uint16_t *units) {
  if (!kPanelLines[i].label) {
    const int count = std::min(w->textUnits, kTextUnits);
    std::copy(w->text, w->text + count, units);
    return count;
  }
  int count = toUnits(kPanelLines[i].label, units, kTextUnits);
  count += toUnits(sdk_get_system_info(kPanelLines[i].key), units + count, kTextUnits - count);
  return count;
}

// Whether the face has glyphs for everything the overlay shows: the version text, or every line
// of the panel.
bool faceCoversTexts(const Watermark *w, cairo_font_face_t *face) {
  if (!(w->flags & kPanel)) return FontManager_faceCoversText(face, w->utf8) != 0;
  for (int i = 0; i < kPanelLineCount; ++i) {
    uint16_t units[kTextUnits + 1] = {};
    char utf8[kTextUnits * 3 + 1];
    toUtf8(units, panelLine(w, i, units), utf8, sizeof utf8);
    if (!FontManager_faceCoversText(face, utf8)) return false;
  }
  return true;
}

// The overlay's font is "Arial"; when that face lacks characters of the texts (the panel's
// Chinese labels, a Chinese version text), the configured default face, which has them.
bool makeFont(Watermark *w) {
  releaseFont(w);
  for (const char *family : {"Arial", ""}) {
    GraphicsFont_init(&w->font);
    GraphicsFont_setFamily(&w->font, family);
    GraphicsFont_setPixelSize(&w->font, w->fontSize);
    GraphicsFont_setItalic(&w->font, 0);
    w->face = FontManager_createFontFace(&w->font);
    if (!w->face || *family == '\0' || faceCoversTexts(w, w->face)) break;
    WM_LOG(7, "[Watermark] _layout: Arial lacks characters of the text, the default face draws it\n");
    FontManager_releaseFontFace(&w->font, w->face);
    w->face = nullptr;
  }
  if (!w->face) return false;
  cairo_matrix_t matrix, identity;
  cairo_matrix_init_scale(&matrix, w->fontSize, w->fontSize);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t *options = cairo_font_options_create();
  w->scaledFont = cairo_scaled_font_create(w->face, &matrix, &identity, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(w->scaledFont) != CAIRO_STATUS_SUCCESS) {
    releaseFont(w);
    return false;
  }
  return true;
}

GfxWindowProc windowProc();

// Watermark_layout: on the middleware thread. False when the font or the window cannot be
// made (no overlay).
bool layout(Watermark *w, int screenWidth, int screenHeight) {
  if (screenWidth == w->screenWidth && screenHeight == w->screenHeight && w->window) return true;
  if (!makeFont(w)) return false;
  if (w->flags & kPanel) {
    w->x = w->y = 0;
    w->width = screenWidth;
    w->height = screenHeight;
    w->surfaceWidth = screenWidth;
    w->surfaceHeight = screenHeight;
  } else {
    const int textWidth = FontManager_measureText(&w->font, w->text, w->textUnits);
    const int h = std::max(w->lineHeight, screenHeight / 20);
    w->width = textWidth;
    w->height = h;
    w->x = screenWidth - textWidth - static_cast<int>(0.4 * textWidth);
    w->y = static_cast<int>(0.6 * h);
    w->surfaceWidth = screenWidth;
    w->surfaceHeight = h + w->y;
  }
  w->screenWidth = screenWidth;
  w->screenHeight = screenHeight;
  if (!w->window) {
    w->create = GfxWindowCreate{};
    w->create.parent = nullptr;
    w->create.name = "Watermark";
    w->create.style = kWindowStyle;
    w->create.user = w;
    w->create.callback = windowProc();
    w->create.x = w->x;
    w->create.y = w->y;
    w->create.width = w->width;
    w->create.height = w->height;
    w->window = gfx_window_create(&w->create);
    if (!w->window) return false;
  }
  gfx_window_set_rect(w->window, w->x, w->y, w->width, w->height);
  WM_LOG(7, "[Watermark] _layout screen %dx%d: window (%d,%d) %dx%d\n", screenWidth, screenHeight, w->x, w->y, w->width,
         w->height);
  return true;
}

// ---- Drawing (loop 1, inside the window's paint, under the mutex) -------------------------------

void showText(cairo_t *cr, Watermark *w, double x, double y, const char *utf8) {
  cairo_save(cr);
  cairo_set_scaled_font(cr, w->scaledFont);
  cairo_set_source_rgba(cr, w->red, w->green, w->blue, w->alpha);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, utf8);
  cairo_restore(cr);
}

// Watermark_drawInfoPanel: seven lines of label and value, centred as a block.
void drawInfoPanel(cairo_t *cr, Watermark *w) {
  struct Line {
    char utf8[kTextUnits * 3 + 1];
    int width;
  } lines[kPanelLineCount];
  int widest = 0, unitWidth = 0;
  for (int i = 0; i < kPanelLineCount; ++i) {
    uint16_t units[kTextUnits + 1] = {};
    const int count = panelLine(w, i, units);
    toUtf8(units, count, lines[i].utf8, sizeof lines[i].utf8);
    lines[i].width = FontManager_measureText(&w->font, units, count);
    widest = std::max(widest, lines[i].width);
    if (count > 0) unitWidth = std::max(unitWidth, lines[i].width / count);
  }
  const int x = (w->width - widest) / 2;
  int baseline = (w->height - kPanelLineCount * unitWidth - 80) / 2;
  for (const Line &line : lines) {
    showText(cr, w, w->x + x, w->y + baseline, line.utf8);
    baseline += unitWidth + 10;
  }
}

void paint(Watermark *w) {
  Locked lock(w);
  if (!(w->flags & kVisible) || !w->scaledFont) return;
  GfxPaintContext pc{};
  if (gfx_window_get_paint_context(w->window, &pc) != 0 || !pc.pixels) return;
  // The stack buffer is in screen pixels; the text lies in its top band (screen width ×
  // (h + y)), the panel anywhere on the screen.
  const int bandHeight = std::min(pc.surfaceHeight, (w->flags & kPanel) ? pc.surfaceHeight : w->surfaceHeight);
  cairo_surface_t *surface =
      pc.surface ? cairo_image_surface_create_for_acceleration(pc.surface, CAIRO_FORMAT_ARGB32, pc.surfaceWidth,
                                                               bandHeight, pc.pitch)
                 : nullptr;
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    if (surface) cairo_surface_destroy(surface);
    surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(pc.pixels), CAIRO_FORMAT_ARGB32,
                                                  pc.surfaceWidth, bandHeight, pc.pitch);
  }
  cairo_t *cr = cairo_create(surface);
  cairo_rectangle(cr, pc.clipX, pc.clipY, pc.clipWidth, pc.clipHeight);
  cairo_clip(cr);
  if (w->flags & kPanel)
    drawInfoPanel(cr, w);
  else
    showText(cr, w, w->x, w->y + w->height - 4, w->utf8);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

int windowProcedure(void *user, int message, uintptr_t p1, uintptr_t p2) {
  auto *w = static_cast<Watermark *>(user);
  if (!w) return 0;
  if (message == XWND_MSG_PAINT) {
    paint(w);
    return 1;
  }
  if (message == XWND_MSG_STATE && p1 == XWND_STATE_RESIZED) {
    const int width = static_cast<int>((p2 >> 16) & 0xFFFF), height = static_cast<int>(p2 & 0xFFFF);
    Locked lock(w);
    w->pendingWidth = w->pendingHeight = 0;
    if ((width == w->screenWidth && height == w->screenHeight) || width <= 0 || height <= 0) return 1;
    if (!(w->flags & kVisible)) {
      // Laid out when it shows again: a hidden overlay would otherwise come back at the old
      // screen's place, off a smaller screen.
      w->pendingWidth = width;
      w->pendingHeight = height;
      return 1;
    }
    gfx_window_invalidate_rect(w->window, 0, w->y, w->screenWidth, w->height);
    if (!layout(w, width, height)) WM_LOG(7, "[Watermark] layout for %dx%d failed\n", width, height);
    return 1;
  }
  return 0;
}

GfxWindowProc windowProc() { return windowProcedure; }

// ---- Threads -------------------------------------------------------------------------------------

// Posts a show code to the handler on loop 1, where the window is shown or hidden.
void post(Watermark *w, int code) {
  if (w->handler) McEvent_post(w->loop, w->handler, code, 0, 0);
}

int handlerProc(uintptr_t user, int code, uintptr_t, uintptr_t) {
  auto *w = reinterpret_cast<Watermark *>(user);
  if (!w->window || (code != XWND_SHOW_MINIMIZE && code != XWND_SHOW_SHOW)) return 0;
  if (code == XWND_SHOW_SHOW) {
    window_manager_lock();  // the lock order of the window procedure: window lock, then mutex
    McMutex_lock(&w->mutex);
    if (w->pendingWidth > 0 && !layout(w, w->pendingWidth, w->pendingHeight))
      WM_LOG(7, "[Watermark] layout for %dx%d failed\n", w->pendingWidth, w->pendingHeight);
    w->pendingWidth = w->pendingHeight = 0;
    McMutex_unlock(&w->mutex);
    window_manager_unlock();
  }
  gfx_window_show(w->window, code);
  return 0;
}

// Waits (mutex held) until the SDK clock reaches `end` or `stop` holds.
template <typename Stop>
void waitClock(Watermark *w, int64_t end, Stop stop) {
  for (int64_t now = sdk_time_getMs(); !stop() && now < end; now = sdk_time_getMs())
    McCondv_wait(&w->cond, &w->mutex, static_cast<int>(std::min<int64_t>(kWaitStepMs, end - now)));
}

void blinkRun(void *arg) {
  auto *w = static_cast<Watermark *>(arg);
  McMutex_lock(&w->mutex);
  while (w->flags & kRunning) {
    const bool visible = (w->flags & kVisible) != 0;
    const int wait = visible ? kVisibleMs : kHiddenMs;
    // The period starts before the line below is logged: whoever reads the line and moves
    // the clock moves it through this period.
    const int64_t end = sdk_time_getMs() + wait;
    McMutex_unlock(&w->mutex);
    post(w, visible ? XWND_SHOW_SHOW : XWND_SHOW_MINIMIZE);
    WM_LOG(7, "[Watermark] _run waittime:%d visiable:%d\n", wait, visible ? 1 : 0);
    McMutex_lock(&w->mutex);
    waitClock(w, end, [w] { return !(w->flags & kRunning); });
    if (w->flags & kRunning) w->flags ^= kVisible;
  }
  McMutex_unlock(&w->mutex);
}

void delayRun(void *arg) {
  auto *w = static_cast<Watermark *>(arg);
  McMutex_lock(&w->mutex);
  waitClock(w, w->panelEnd, [w] { return (w->flags & kEnding) != 0; });
  w->flags &= ~kVisible;
  McMutex_unlock(&w->mutex);
  post(w, XWND_SHOW_MINIMIZE);
}

// Watermark_setBlink.
void setBlink(Watermark *w, bool on) {
  if (!w) return;
  McMutex_lock(&w->mutex);
  if (on) {
    if (!(w->flags & kRunning)) {
      w->flags |= kRunning;
      w->blinkThread = McThread_create("watermark", 0, 0, blinkRun, w);
      if (!w->blinkThread) w->flags &= ~kRunning;
    }
    w->flags |= kVisible;
    McMutex_unlock(&w->mutex);
    return;
  }
  w->flags &= ~kRunning;
  if (McThread thread = w->blinkThread) {
    w->blinkThread = nullptr;
    McCondv_broadcast(&w->cond);
    McMutex_unlock(&w->mutex);
    McThread_join(thread, -1);
    McThread_destroy(thread);
    McMutex_lock(&w->mutex);
  }
  w->flags &= ~kVisible;
  McMutex_unlock(&w->mutex);
}

// ---- Life cycle ----------------------------------------------------------------------------------

int end(Watermark *w) {
  if (!w) return 0;
  setBlink(w, false);
  McMutex_lock(&w->mutex);
  McThread delay = w->delayThread;
  w->delayThread = nullptr;
  if (delay) {
    // Stopping need not wait out the panel's ten seconds.
    w->flags |= kEnding;
    McCondv_broadcast(&w->cond);
  }
  McMutex_unlock(&w->mutex);
  if (delay) {
    McThread_join(delay, -1);
    McThread_destroy(delay);
  }
  McMutex_lock(&w->mutex);
  releaseFont(w);
  w->flags &= ~kEnding;
  McMutex_unlock(&w->mutex);
  if (w->window) {
    gfx_window_destroy(w->window);
    w->window = nullptr;
  }
  return 1;
}

void destroy(Watermark *w) {
  if (!w) return;
  end(w);
  if (w->handler) McEventLoop_removeHandler(w->handler);
  McCondv_destroy(&w->cond);
  McMutex_destroy(&w->mutex);
  delete w;
}

// Watermark_new: null when there is no text or no overlay could be made.
Watermark *create() {
  auto *w = new Watermark;
  McMutex_init(&w->mutex);
  McCondv_init(&w->cond);
  const char *text = selectText(w);
  WM_LOG(7, "[Watermark] _new version show:%s\n", text ? text : "");
  if (!text || !*text) {
    WM_BREAK("[Watermark] _new failure.\n");
    destroy(w);
    return nullptr;
  }
  w->textUnits = toUnits(text, w->text, kTextUnits);
  toUtf8(w->text, w->textUnits, w->utf8, kUtf8Bytes - 1);
  McGraphicsMode mode{};
  if (!McGraphics_getMode(&mode) || mode.width <= 0 || mode.height <= 0) mode = McGraphicsMode{1280, 720};
  const McEventHandler handler{reinterpret_cast<uintptr_t>(w), handlerProc};
  w->loop = McEventLoop_getCurrentId();
  w->handler = w->loop ? McEventLoop_addHandler(&handler, __FILE__, __LINE__) : 0;
  const bool made = layout(w, mode.width, mode.height);
  WM_LOG(7, "[Watermark] _new xwnd=0x%x.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(w->window)));
  if (!made || !w->window) {
    WM_BREAK("[Watermark] _new failure.\n");
    destroy(w);
    return nullptr;
  }
  gfx_window_show(w->window, XWND_SHOW_MINIMIZE);
  gfx_window_set_zorder(w->window, kTopLevel);
  gfx_window_show(w->window, XWND_SHOW_RESTORE);
  return w;
}

// Watermark_begin.
void begin(Watermark *w) {
  if (!w) return;
  McMutex_lock(&w->mutex);
  const bool panel = (w->flags & kPanel) != 0;
  if (panel && !w->delayThread) {
    // The ten seconds count from the start hook.
    w->panelEnd = sdk_time_getMs() + kPanelMs;
    w->delayThread = McThread_create("watermark_delay", 0, 0, delayRun, w);
    w->flags |= kVisible;
  }
  McMutex_unlock(&w->mutex);
  if (!panel) setBlink(w, true);
}

Watermark *current() {
  std::lock_guard<std::mutex> guard(g_recordLock);
  return g_record;
}

}  // namespace

extern "C" {

int Watermark_initialize(void) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  if (g_initialised) return 1;
  g_record = create();
  SdkModule record{};
  record.instance = g_record;
  record.table = const_cast<WatermarkInterface *>(&kTable);
  sdk_registerModule("Watermark", &record);
  g_initialised = true;
  return 1;
}

int Watermark_start(void) {
  begin(current());
  return 1;
}

int Watermark_stop(void) { return end(current()); }

int Watermark_finalize(void) {
  Watermark *w = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_recordLock);
    if (!g_initialised) return 0;
    sdk_unregisterModule("Watermark");
    w = g_record;
    g_record = nullptr;
    g_initialised = false;
  }
  destroy(w);
  return 0;
}

int Watermark_enable(void) {
  setBlink(current(), true);
  return 0;
}

int Watermark_disable(void) {
  setBlink(current(), false);
  return 0;
}

int Watermark_getPlace(int *x, int *y, int *width, int *height, int *visible) {
  Watermark *w = current();
  if (!w) return 0;
  Locked lock(w);
  if (!w->window) return 0;
  if (x) *x = w->x;
  if (y) *y = w->y;
  if (width) *width = w->width;
  if (height) *height = w->height;
  if (visible) *visible = (w->flags & kVisible) ? 1 : 0;
  return 1;
}

}  // extern "C"
