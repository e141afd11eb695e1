// The stock plug-in's core: the page surface the application draws into, its tick on the
// event loop, key conversion, painting, the blit to the browser's target and the screen dump;
// and the window glue, the carousel-file queue and the page box the application calls.
#include "stock_plugin_core.h"

#include "app_stock3_object.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_xdc.h"

#include "browserapp.h"
#include "mc_event.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"

#include <algorithm>
#include <cairo.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr const char *kSource = "stock_plugin_core.cpp";
constexpr int kTickMs = 20;
constexpr int64_t kSlowMs = 50;
constexpr const char *kOverlayName = "widget_overlay";

StockPluginCore *g_core = nullptr;

// Browser key codes kept as they are, or moved by a base, and the listed conversions.
struct KeyRange {
  int first, last, base, kind;
};
constexpr KeyRange kKeyRanges[] = {
    {0x41, 0x5A, 0x41, STOCK_MSG_CHAR},    {0x30, 0x39, 0x30, STOCK_MSG_CHAR},
    {0x60, 0x69, 0x110, STOCK_MSG_CHAR},   {0x70, 0x7B, 0x300, STOCK_MSG_KEY},
    {0x10A0, 0x10A5, 0x320, STOCK_MSG_KEY},
};
struct KeyPair {
  int from, to;
};
constexpr KeyPair kKeyTable[] = {
    {0x3, 341},     {0x8, 340},     {0x9, 310},     {0xD, 286},     {0x10, 311},    {0x11, 312},
    {0x12, 313},    {0x13, 314},    {0x14, 309},    {0x1B, 339},    {0x21, 372},    {0x22, 373},
    {0x23, 307},    {0x24, 306},    {0x25, 284},    {0x26, 282},    {0x27, 285},    {0x28, 283},
    {0x29, 286},    {0x2C, 315},    {0x2D, 304},    {0x2E, 305},    {0x5B, 316},    {0x5C, 317},
    {0x90, 319},    {0x91, 320},    {0xA0, 311},    {0xA1, 311},    {0xA2, 312},    {0xA3, 312},
    {0xA4, 313},    {0xA5, 313},    {0x901, 832},   {0x902, 833},   {0x903, 834},   {0x904, 835},
    {0x910, 849},   {0x1001, 513},  {0x1002, 512},  {0x1003, 515},  {0x1004, 567},  {0x1005, 519},
    {0x1006, 570},  {0x1007, 565},  {0x1008, 564},  {0x1009, 566},  {0x100A, 258},  {0x100B, 257},
    {0x100C, 597},  {0x100D, 595},  {0x100E, 596},  {0x100F, 593},  {0x1010, 594},  {0x1011, 592},
    {0x1013, 561},  {0x1014, 560},  {0x1040, 1024}, {0x1041, 1025}, {0x1042, 1026}, {0x1045, 1029},
    {0x1046, 1027}, {0x1047, 1028}, {0x1048, 1040}, {0x1049, 1030}, {0x104A, 1031}, {0x104C, 1032},
    {0x104F, 1034}, {0x1050, 1041}, {0x1051, 1035}, {0x1052, 1036}, {0x1053, 1037}, {0x1054, 1039},
    {0x1060, 514},  {0x1062, 568},  {0x1064, 562},  {0x1065, 374},  {0x1066, 375},  {0x1071, 563},
    {0x1072, 564},  {0x1073, 517},  {0x1074, 518},  {0x1075, 518},  {0x1079, 521},  {0x107A, 520},
    {0x1080, 516},  {0x1081, 573},  {0x1082, 338},  {0x1085, 522},  {0x1086, 569},  {0x1087, 571},
    {0x1088, 572},  {0x108A, 574},  {0x108C, 561},  {0x10B0, 1051}, {0x10B1, 1052},
};

int clampSize(int v) { return std::clamp(v, 0, 4096); }

uint32_t pack(int a, int b) { return (static_cast<uint32_t>(a) & 0xFFFF) << 16 | (static_cast<uint32_t>(b) & 0xFFFF); }

int callApp(StockPluginCore *core, int message, uintptr_t p1, uintptr_t p2) {
  if (!core->app || !core->params.proc) return 1;
  return core->params.proc(core->app, message, p1, p2);
}

void logSlow(const char *what, const char *where, int64_t start) {
  const int64_t used = sdk_time_getMs() - start;
  if (used > kSlowMs) STOCK_LOG("%s %s use time(tm=%u)\n", where, what, static_cast<unsigned>(used));
}

void clearPending(StockPluginCore *core) {
  core->pendingPos = core->pendingSize = 0;
  core->pendingX = core->pendingY = core->pendingW = core->pendingH = 0;
  if (core->app) core->app->pendingRegion = StockRect{};
}

int paint(StockPluginCore *core) {
  const int64_t start = sdk_time_getMs();
  stock_lock();
  stock_screenDump(core->surface, "in");
  if (core->pendingPos || core->pendingSize) {
    cairo_t *cr = core->dc ? core->dc->cr : nullptr;
    if (cr) cairo_save(cr);
    callApp(core, STOCK_MSG_PAINT, core->pendingPos, core->pendingSize);
    if (cr) cairo_restore(cr);
  }
  stock_unlock();
  stock_screenDump(core->surface, "out");
  logSlow("paint", "stock_handle_event", start);
  stockPlugin_blit(core, 0, 0);
  clearPending(core);
  return 1;
}

int key(StockPluginCore *core, int code, uintptr_t p2) {
  stock_lock();
  int kind = STOCK_MSG_KEY;
  const int converted = stock_keyConvert(code, &kind);
  int64_t start = sdk_time_getMs();
  const int answer = callApp(core, kind, static_cast<uintptr_t>(converted), p2);
  logSlow("key", "stock_handle_event", start);
  start = sdk_time_getMs();
  callApp(core, STOCK_MSG_TICK, STOCK_KEY_TICK, 0);
  logSlow("key timer", "stock_handle_event", start);
  stock_unlock();
  return answer == 2 ? 0 : 1;
}

const BrowserappInterface *browserapp() {
  return static_cast<const BrowserappInterface *>(sdk_getModuleOps("browserapp"));
}

// The "dvbcore" table's slot as a function of its type, or null.
template <typename F>
F dvbcoreSlot(int slot) {
  auto *slots = static_cast<void *const *>(sdk_getModuleOps("dvbcore"));
  return slots ? reinterpret_cast<F>(slots[slot]) : nullptr;
}

}  // namespace

extern "C" {

// ---- The core ------------------------------------------------------------------------------

StockPluginCore *stockPlugin_create(void *windowHandle, int x, int y, int w, int h) {
  auto *core = static_cast<StockPluginCore *>(std::calloc(1, sizeof(StockPluginCore)));
  if (core) core->queue = static_cast<uint8_t *>(std::calloc(1, STOCK_QUEUE_BYTES));
  if (!core || !core->queue) {
    if (core) std::free(core);
    STOCK_FAILED_RETURN(kSource);
    return nullptr;
  }
  core->x = x;
  core->y = y;
  core->w = clampSize(w);
  core->h = clampSize(h);
  core->windowHandle = windowHandle;
  // The page the application draws is always 640 × 526, whatever size the page gave.
  core->surface = McSurface_create(nullptr, 2, STOCK_PAGE_WIDTH, STOCK_PAGE_HEIGHT);
  if (!core->surface) {
    std::free(core->queue);
    std::free(core);
    STOCK_FAILED_RETURN(kSource);
    return nullptr;
  }
  core->loopId = McEventLoop_attachThread();
  const McEventHandler handler = {reinterpret_cast<uintptr_t>(core), stock_event_proc};
  core->handlerId = core->loopId ? McEventLoop_addHandler(&handler, __FILE__, __LINE__) : 0;
  stock_lock();
  g_core = core;
  core->app = appStock3_new(x, y, core->w, core->h);
  core->alpha = 100;
  core->dx = sdk_ini_getInt("stock-dx");
  core->dy = sdk_ini_getInt("stock-dy");
  core->dw = sdk_ini_getInt("stock-dw");
  core->dh = sdk_ini_getInt("stock-dh");
  stock_unlock();
  stockPlugin_armTimer(core);
  return core;
}

void stockPlugin_destroy(StockPluginCore *core) {
  if (!core) return;
  // The application goes under the lock: a notification of the DVB thread waits for it and
  // then finds no application.
  stock_lock();
  AppStock3 *app = core->app;
  core->app = nullptr;
  if (app) appStock3_delete(app);
  if (core->timerId > 0) McEvent_removeTimer(core->timerId);
  if (core->handlerId > 0) McEventLoop_removeHandler(core->handlerId);
  core->timerId = core->handlerId = 0;
  if (g_core == core) g_core = nullptr;
  stock_unlock();
  if (core->dc) xwnd_destroy(core->dc);
  McSurface_destroy(core->surface);
  std::free(core->queue);
  std::free(core);
}

int stockPlugin_start(StockPluginCore *) { return 0; }

int stockPlugin_armTimer(StockPluginCore *core) {
  if (!core) return 0;
  if (core->timerId > 0) McEvent_removeTimer(core->timerId);
  core->timerId = 0;
  if (core->loopId && core->handlerId > 0) {
    const McEventTimer timer = {core->loopId, core->handlerId, 0, kTickMs, reinterpret_cast<uintptr_t>(core)};
    const int id = McEvent_addTimer(&timer);
    core->timerId = id > 0 ? id : 0;
  }
  return 0;
}

StockPluginCore *stockPlugin_current(void) { return g_core; }

int stock_event_proc(uintptr_t user, int message, uintptr_t p1, uintptr_t) {
  auto *core = reinterpret_cast<StockPluginCore *>(user);
  if (!core) return -1;
  const int64_t start = sdk_time_getMs();
  stock_lock();
  if (message == STOCK_FILES_QUEUED_CODE && p1 == STOCK_FILES_QUEUED_P1) {
    while (const char *name = stock_queuePop()) {
      const std::string copy = name;  // the application may queue again meanwhile
      callApp(core, STOCK_MSG_FILE, 49, reinterpret_cast<uintptr_t>(copy.c_str()));
    }
    core->notifyPending = 0;
  }
  callApp(core, STOCK_MSG_TICK, 0, 0);
  stock_unlock();
  if (message == 0x1001) stockPlugin_armTimer(core);
  logSlow("timer", "stock_event_proc", start);
  return 0;
}

int stock_handle_event(StockPluginCore *core, uint32_t type, uintptr_t p1, uintptr_t p2) {
  if (!core) return 1;
  if (type == 0x1802) return key(core, static_cast<int>(p1), p2);
  if (type == 0x4104) return paint(core);
  return 1;
}

int stock_keyConvert(int code, int *kind) {
  int k = STOCK_MSG_KEY;
  int result = code;
  bool ranged = false;
  for (const KeyRange &r : kKeyRanges)
    if (code >= r.first && code <= r.last) {
      result = r.base + code - r.first;
      k = r.kind;
      ranged = true;
    }
  if (!ranged)
    for (const KeyPair &p : kKeyTable)
      if (p.from == code) {
        result = p.to;
        STOCK_LOG("[Stock] key convert %d ==> %d.\n", code, result);
        break;
      }
  if (kind) *kind = k;
  return result;
}

void stockPlugin_blit(StockPluginCore *core, uint32_t, uint32_t) {
  if (!core || !core->dc || !core->surface) {
    STOCK_FAILED_RETURN(kSource);
    return;
  }
  int x = 0, y = 0, w = 0, h = 0;
  stock_getPageRect(&x, &y, &w, &h);
  x = std::max(x, 0);
  y = std::max(y, 0);
  dtx_graphics_setStockArea(static_cast<int>(int64_t{x} * 1280 / 640), static_cast<int>(int64_t{y} * 720 / 526),
                            static_cast<int>(int64_t{w} * 1280 / 640), static_cast<int>(int64_t{h} * 720 / 526));
  if (core->dc->surface) cairo_surface_flush(core->dc->surface);
  const uint8_t alpha = static_cast<uint8_t>(std::clamp(core->alpha, 0, 100) * 255 / 100);
  core->lastBlitAlpha = alpha;
  McSurface *target = core->target;
  if (!target || !target->pixels || !core->surface->pixels) {
    STOCK_LOG("[Stock] stockPlugin_blit: no pixels (target %p)\n", static_cast<void *>(target));
    return;
  }
  // The page area of the surface onto the same area of the target, every channel of the
  // (premultiplied) pixels scaled by the alpha.
  const int width = std::min<int>(STOCK_PAGE_WIDTH, target->width);
  const int height = std::min<int>(STOCK_PAGE_HEIGHT, target->height);
  for (int row = 0; row < height; ++row) {
    const auto *from = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(core->surface->pixels) +
                                                          static_cast<size_t>(row) * core->surface->pitch);
    auto *to = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(target->pixels) + static_cast<size_t>(row) * target->pitch);
    if (alpha == 255) {
      std::memcpy(to, from, static_cast<size_t>(width) * 4);
      continue;
    }
    for (int col = 0; col < width; ++col) {
      uint32_t p = from[col], out = 0;
      for (int shift = 0; shift < 32; shift += 8) out |= ((p >> shift & 0xFF) * alpha / 255) << shift;
      to[col] = out;
    }
  }
}

void stockPlugin_setInvalidateCallback(StockPluginCore *core, StockInvalidateCallback callback) {
  if (core) core->invalidate = callback;
}

void stockPlugin_setTarget(StockPluginCore *core, McSurface *surface) {
  if (core) core->target = surface;
}

void stockPlugin_invalidateAll(StockPluginCore *core) {
  if (core && core->invalidate) core->invalidate(core, 0, 0, core->w, core->h);
}

void stockPlugin_invalidate(StockPluginCore *core, int x, int y, int w, int h) {
  if (core && core->invalidate) core->invalidate(core, x, y, w, h);
}

void stock_screenDump(McSurface *surface, const char *tag) {
  static bool read = false;
  static std::string setting;
  static bool present = false;
  static unsigned counter = 0;
  if (!read) {
    read = true;
    const char *value = sdk_ini_getString("stock-bmp");
    present = value != nullptr;
    if (value) setting = value;
  }
  if (!present || !surface) return;
  char name[600];
  if (strcasecmp(setting.c_str(), "yes") == 0)
    std::snprintf(name, sizeof name, "stock_screen_%05u.bmp", counter++);
  else
    std::snprintf(name, sizeof name, "%s/stock_screen_%05u_%s.bmp", setting.c_str(), counter++, tag ? tag : "");
  FILE *out = std::fopen(name, "wb");
  if (!out) return;
  McSurfaceInfo info{};
  McSurface_getInfo(surface, &info);
  const uint32_t width = static_cast<uint32_t>(std::max(info.width, 0));
  const uint32_t height = static_cast<uint32_t>(std::max(info.height, 0));
  uint8_t head[54] = {'B', 'M'};
  auto put32 = [&head](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) head[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [&head](int at, uint16_t v) {
    head[at] = static_cast<uint8_t>(v);
    head[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const uint32_t bytes = width * height * 3;
  put32(2, bytes + 54);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  put16(26, 1);
  put16(28, 24);
  put32(34, bytes);
  std::fwrite(head, 1, sizeof head, out);
  int pitch = 0;
  const auto *pixels = static_cast<const uint8_t *>(McSurface_lock(surface, nullptr, &pitch));
  if (pixels) {
    std::string row(width * 3, '\0');
    for (uint32_t r = height; r-- > 0;) {
      const auto *line = reinterpret_cast<const uint32_t *>(pixels + static_cast<size_t>(r) * pitch);
      for (uint32_t c = 0; c < width; ++c) {
        row[c * 3] = static_cast<char>(line[c]);
        row[c * 3 + 1] = static_cast<char>(line[c] >> 8);
        row[c * 3 + 2] = static_cast<char>(line[c] >> 16);
      }
      std::fwrite(row.data(), 1, row.size(), out);
    }
    McSurface_unlock(surface);
  }
  std::fclose(out);
}

int stock_setPluginAlpha(int alpha) {
  if (!g_core) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  g_core->alpha = alpha;
  return 0;
}

int stock_clearSurface(void) {
  if (!g_core || !g_core->dc || !g_core->surface) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  xdc_fillRect(g_core->dc, 0, 0, STOCK_PAGE_WIDTH, STOCK_PAGE_HEIGHT, 0);
  return 0;
}

// ---- Window glue ---------------------------------------------------------------------------

StockXdc *xwnd_create(const StockWindowParams *params) {
  if (!params || !g_core) {
    STOCK_FAILED_RETURN(kSource);
    return nullptr;
  }
  StockXdc *dc = xdc_create(g_core->surface);
  if (!dc) {
    STOCK_LOG("[Stock] gfx_window_create failed \n");
    return nullptr;
  }
  STOCK_LOG("[Stock] gfx_window_create success.\n");
  g_core->dc = dc;
  g_core->params = *params;
  return dc;
}

void xwnd_destroy(StockXdc *dc) {
  if (g_core && g_core->dc == dc) g_core->dc = nullptr;
  if (dc && dc->valid) xdc_destroy(dc);
}

int xwnd_invalidate(void *, int x, int y, int w, int h) {
  StockPluginCore *core = g_core;
  if (!core || !core->invalidate) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  if (core->pendingPos || core->pendingSize) {
    const int x2 = std::max(core->pendingX + core->pendingW, x + w);
    const int y2 = std::max(core->pendingY + core->pendingH, y + h);
    core->pendingX = std::min(core->pendingX, x);
    core->pendingY = std::min(core->pendingY, y);
    core->pendingW = x2 - core->pendingX;
    core->pendingH = y2 - core->pendingY;
  } else {
    core->pendingX = x;
    core->pendingY = y;
    core->pendingW = w;
    core->pendingH = h;
  }
  STOCK_LOG("gfx_window_invalidate_rect %d %d %d %d.\n", core->pendingX, core->pendingY, core->pendingW,
            core->pendingH);
  core->pendingPos = pack(core->pendingX, core->pendingY);
  core->pendingSize = pack(core->pendingW, core->pendingH);
  core->invalidate(core, x, y, w, h);
  return 0;
}

int xwnd_invalidatePage(void *window, int) { return xwnd_invalidate(window, 0, 0, STOCK_PAGE_WIDTH, STOCK_PAGE_HEIGHT) < 0 ? -1 : 0; }

StockXdc *xwnd_getDC(StockXdc *window) {
  if (!window || !window->cr) {
    STOCK_FAILED_RETURN(kSource);
    return nullptr;
  }
  return window;
}

void xwnd_releaseDC(StockXdc *window) {
  if (!window || !window->cr) STOCK_FAILED_RETURN(kSource);
}

int xdc_setOrigin(StockXdc *, int, int) { return 0; }
int xwnd_beginPaint(StockXdc *, int, int, int, int) { return 0; }
void xwnd_setOption(StockXdc *, int) {}

// ---- Carousel files ------------------------------------------------------------------------

void stock_dvbNotify(int messageClass, int code, const char *name) {
  if (!appStock3_hasApp()) return;
  stock_lock();
  if (AppStock3 *app = appStock3_getApp()) {
    if (code == 49)
      stock_ocFileUpdate(name);
    else
      appStock3_proc(app, messageClass, static_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(name));
  }
  stock_unlock();
}

int stock_ocFileUpdate(const char *name) {
  StockPluginCore *core = g_core;
  if (!core || !name) return 0;
  stock_queuePush(std::strlen(name) > 9 ? name + 9 : "");
  if (core->notifyPending) return 1;
  core->notifyPending = 1;
  STOCK_LOG("[STOCK] stock_ocFileUpdate(%s), loopid:%d, handlerid:%d", name, core->loopId, core->handlerId);
  const int posted = McEvent_post(core->loopId, core->handlerId, STOCK_FILES_QUEUED_CODE, STOCK_FILES_QUEUED_P1, 0);
  if (!posted) core->notifyPending = 0;  // nothing in flight: the next change posts again
  return posted;
}

int stock_queuePush(const char *name) {
  StockPluginCore *core = g_core;
  if (!core || !name) return 0;
  const size_t length = std::strlen(name);
  if (length >= 255) {
    STOCK_LOG("[STOCK] file name of %zu characters refused\n", length);
    return 0;
  }
  if (core->queueWrite + length + 2 > STOCK_QUEUE_BYTES) {
    STOCK_LOG("[STOCK] file queue full, %s dropped\n", name);
    return 0;
  }
  core->queue[core->queueWrite] = static_cast<uint8_t>(length + 1);
  std::memcpy(core->queue + core->queueWrite + 1, name, length + 1);
  core->queueWrite += static_cast<uint32_t>(length + 2);
  return 1;
}

const char *stock_queuePop(void) {
  StockPluginCore *core = g_core;
  if (!core || core->queueWrite == 0 || core->queueRead >= core->queueWrite) return nullptr;
  const char *name = reinterpret_cast<const char *>(core->queue + core->queueRead + 1);
  core->queueRead += core->queue[core->queueRead] + 1u;
  if (core->queueRead >= core->queueWrite) core->queueRead = core->queueWrite = 0;
  return name;
}

void stock_getLoopHandler(int *loopId, int *handlerId) {
  if (loopId) *loopId = g_core ? g_core->loopId : 0;
  if (handlerId) *handlerId = g_core ? g_core->handlerId : 0;
}

// ---- Page box and DVB mode -----------------------------------------------------------------

int stock_showPageBox(int x, int y, int w, int h, const char *url) {
  if (AppStock3 *app = appStock3_getApp(); app && url)
    std::snprintf(app->pageBoxUrl, sizeof app->pageBoxUrl, "%s", url);
  const BrowserappInterface *b = browserapp();
  if (!url || !b) return 0;
  stock_closePageBox();
  int id = 0;
  if (!b->PageWidget_create || b->PageWidget_create(&id, kOverlayName, url) != PAGEWIDGET_CREATED) return 0;
  if (b->PageWidget_moveTo) b->PageWidget_moveTo(id, x, y);
  if (b->PageWidget_resizeTo) b->PageWidget_resizeTo(id, w, h);
  if (b->PageWidget_show) b->PageWidget_show(id);
  return 0;
}

int stock_closePageBox(void) {
  const BrowserappInterface *b = browserapp();
  if (!b || !b->PageWidget_findByName || !b->PageWidget_destroy) return 0;
  const int id = b->PageWidget_findByName(kOverlayName);
  if (id > 0) b->PageWidget_destroy(id, kOverlayName, 0);
  return 0;
}

int stock_enterDvbMode(int mode, uintptr_t value) {
  auto enter = dvbcoreSlot<int (*)(int, uintptr_t)>(81);
  return enter ? enter(mode, value) : 0;
}

void stock_leaveDvbMode(int mode) {
  if (auto leave = dvbcoreSlot<int (*)(int)>(82)) leave(mode);
}

}  // extern "C"
