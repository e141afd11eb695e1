// The stock viewer's plug-in module: the hooks that register it in the SDK's plug-in registry
// and install its seams, and the NPAPI-shaped entries through which the browser creates,
// places, drives and destroys the single instance of <object type="application/x-tavrix-stock-plugin">.
//
// Instances exist only for elements of trusted frames (the browser's plug-in host refuses the
// others), so the exit and error page boxes open only over a trusted page.
#include "stock_plugin.h"

#include "app_stock3_object.h"
#include "stock_chart_managers.h"
#include "stock_commands.h"
#include "stock_control.h"
#include "stock_layout.h"
#include "stock_log.h"
#include "stock_quote_list.h"
#include "stock_views.h"

#include "stock_settings.h"
#include "stock_key_input.h"
#include "stock_news.h"
#include "stock_text_pages.h"

#include "mc_graphics.h"
#include "module_dvb.h"
#include "sdk_containers.h"

#include <cstdlib>
#include <cstring>

StockPluginInstance *g_Stock_object = nullptr;

namespace {

constexpr char kMimeDescription[] = "application/x-tavrix-stock-plugin:zip,*:Tavrix Stock File";
constexpr NpError kOutOfMemory = 5;
constexpr NpError kInvalidPlugin = 6;
constexpr size_t kBaseUrlMax = 512;

NpBrowserFunctions *g_browser = nullptr;

const SdkNpPluginEntry kEntry = {stock_np_getMIMEDescription, stock_np_initialize, stock_np_shutdown};

void *memAlloc(size_t size) {
  void *p = g_browser && g_browser->memAlloc ? g_browser->memAlloc(static_cast<uint32_t>(size)) : nullptr;
  if (p) std::memset(p, 0, size);
  return p;
}
void memFree(void *p) {
  if (p && g_browser && g_browser->memFree) g_browser->memFree(p);
}

char *copyText(const char *text) {
  const size_t n = std::strlen(text);
  auto *copy = static_cast<char *>(memAlloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

void freeInstance(StockPluginInstance *s) {
  for (int i = 0; i < s->count; ++i) {
    memFree(s->names[i]);
    memFree(s->values[i]);
  }
  memFree(s->names);
  memFree(s->values);
  memFree(s->returnUrl);
  memFree(s);
}

NpError fail(StockPluginInstance *s, NpError code, const char *reason) {
  STOCK_LOG("[Stock] npp_Stock_new fail, reason : %s\n", reason);
  freeInstance(s);
  return code;
}

int readDecimal(const char *text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

NpError npNone() { return NP_ERR_NONE; }

}  // namespace

extern "C" {

// ---- Module hooks --------------------------------------------------------------------------

int stock_plugin_init(void) {
  sdk_npplugin_register(&kEntry);
  stock_installPageSeams();
  stock_installViews();
  KeyInput_install();
  layout_installPainters();
  QuoteList_installPage();
  stock_installChartPages();
  MainMenu_installPage();
  SettingManager_installPage();
  F10Manager_installPage();
  HelpManager_installPage();
  ZXDataManager_installPage();
  mass_graphics_setStockActiveHook(appStock3_hasApp);
  ModuleDvb_setStockHandlers(appStock3_hasApp, stock_dvbNotify);
  return 1;
}

int stock_plugin_start(void) { return 1; }

int stock_plugin_stop(void) { return 0; }

int stock_plugin_uninit(void) {
  ModuleDvb_setStockHandlers(nullptr, nullptr);
  mass_graphics_setStockActiveHook(nullptr);
  stock_removePageSeams();
  return sdk_npplugin_unregister(&kEntry);
}

// ---- Registry entries ----------------------------------------------------------------------

const char *stock_np_getMIMEDescription(void) { return kMimeDescription; }

int stock_np_initialize(void *browserFunctions, void *pluginFunctions) {
  g_browser = static_cast<NpBrowserFunctions *>(browserFunctions);
  stock_NP_GetEntryPoints(pluginFunctions);
  return 0;
}

int stock_np_shutdown(void) { return 0; }

int stock_NP_GetEntryPoints(void *pluginFunctions) {
  auto *table = static_cast<NpPluginFunctions *>(pluginFunctions);
  if (!table) return NP_ERR_INVALID_PARAM;
  // The browser takes a table as filled when its size reads the table's own size.
  table->size = sizeof(NpPluginFunctions);
  table->version = 11;
  table->newInstance = npp_Stock_new;
  table->destroy = npp_Stock_destroy;
  table->setWindow = npp_Stock_setWindow;
  table->newStream = [](NpInstance *, const char *, NpStream *, NpBool, uint16_t *) { return npNone(); };
  table->destroyStream = [](NpInstance *, NpStream *, int16_t) { return npNone(); };
  table->streamAsFile = [](NpInstance *, NpStream *, const char *) {};
  table->writeReady = [](NpInstance *, NpStream *) -> int32_t { return -1; };
  table->write = [](NpInstance *, NpStream *, int32_t, int32_t, void *) -> int32_t { return 0; };
  table->handleEvent = npp_Stock_handleEvent;
  table->urlNotify = npp_Stock_urlNotify;
  table->getValue = npp_Stock_getValue;
  table->setValue = [](NpInstance *, int, void *) { return npNone(); };
  STOCK_LOG("[npplugin][StockPlugin] NP_GetEntryPoints out...\n");
  return NP_ERR_NONE;
}

// ---- Instance entries ----------------------------------------------------------------------

NpError npp_Stock_new(const char *, NpInstance *npp, uint16_t, int16_t argc, const char *const *argn,
                      const char *const *argv, void *) {
  if (g_Stock_object) {
    STOCK_LOG("[Stock] npp_Stock_new fail, reason : g_Stock_object has inited.\n");
    return kInvalidPlugin;
  }
  STOCK_LOG("[Stock] npp_Stock_new in...\n");
  if (argc <= 0 || !argn || !argv || !npp) {
    STOCK_LOG("[Stock] npp_Stock_new fail, reason : invalid param\n");
    return NP_ERR_INVALID_PARAM;
  }
  auto *s = static_cast<StockPluginInstance *>(memAlloc(sizeof(StockPluginInstance)));
  if (!s) {
    STOCK_LOG("[Stock] npp_Stock_new fail, reason : outofmemory\n");
    return kOutOfMemory;
  }
  s->capacity = argc;
  s->names = static_cast<char **>(memAlloc(sizeof(char *) * static_cast<size_t>(argc)));
  s->values = static_cast<char **>(memAlloc(sizeof(char *) * static_cast<size_t>(argc)));
  if (!s->names || !s->values) return fail(s, kOutOfMemory, "outofmemory");
  for (int i = 0; i < argc; ++i) {
    const char *name = argn[i], *value = argv[i];
    if (!name || !value) return fail(s, NP_ERR_INVALID_PARAM, "invalid arg");
    if (std::strcmp(name, "baseurl") == 0) {
      STOCK_LOG("[Stock] npp_Stock_new baseurl = [%s]\n", value);
      if (std::strlen(value) >= kBaseUrlMax) {
        STOCK_LOG("[Stock] npp_Stock_new fail, reason : baseurl len >= %d argv[%d] = [%s]\n",
                  static_cast<int>(kBaseUrlMax), i, value);
        freeInstance(s);
        return NP_ERR_INVALID_PARAM;
      }
      std::strcpy(s->baseurl, value);
    } else if (std::strcmp(name, "ReturnURL") == 0) {
      memFree(s->returnUrl);
      s->returnUrl = copyText(value);
      if (!s->returnUrl) return fail(s, kOutOfMemory, "outofmemory");
    } else if (std::strcmp(name, "width") == 0) {
      s->width = readDecimal(value);
      STOCK_LOG("[Stock] npp_Stock_new  width=[%d]\n", s->width);
    } else if (std::strcmp(name, "height") == 0) {
      s->height = readDecimal(value);
      STOCK_LOG("[Stock] npp_Stock_new  height=[%d]\n", s->height);
    } else {
      char *n = copyText(name), *v = copyText(value);
      if (!n || !v) {
        memFree(n);
        memFree(v);
        return fail(s, kOutOfMemory, "outofmemory");
      }
      s->names[s->count] = n;
      s->values[s->count] = v;
      ++s->count;
    }
  }
  s->state = 1;
  s->instance = npp;
  npp->pluginData = s;
  if (g_browser && g_browser->setValue) g_browser->setValue(npp, NPPV_PLUGIN_WINDOW_BOOL, nullptr);
  s->state = 2;
  g_Stock_object = s;
  STOCK_LOG("[npplugin][StockPlugin] npp_Stock_new out...\n");
  return NP_ERR_NONE;
}

NpError npp_Stock_destroy(NpInstance *npp, void **) {
  STOCK_LOG("[npplugin][StockPlugin] npp_Stock_destroy in...\n");
  auto *s = npp ? static_cast<StockPluginInstance *>(npp->pluginData) : nullptr;
  if (!s) return NP_ERR_NONE;
  if (s->state != 4) {
    s->state = 4;
    if (s->core) stockPlugin_destroy(s->core);
    s->core = nullptr;
  }
  npp->pluginData = nullptr;
  if (g_Stock_object == s) g_Stock_object = nullptr;
  freeInstance(s);
  STOCK_LOG("[npplugin][StockPlugin] npp_Stock_destroy out...\n");
  return NP_ERR_NONE;
}

NpError npp_Stock_setWindow(NpInstance *npp, NpWindow *window) {
  auto *s = npp ? static_cast<StockPluginInstance *>(npp->pluginData) : nullptr;
  if (!s || !window || !window->window) return NP_ERR_NONE;
  s->window = *window;
  std::memcpy(s->clipWords, &window->clipRect, sizeof s->clipWords);
  if (s->state == 2) plugin_Stock_run(window->window, window->x, window->y, s->width, s->height);
  return NP_ERR_NONE;
}

int plugin_Stock_run(void *windowHandle, int x, int y, int width, int height) {
  STOCK_LOG("[npplugin][StockPlugin] plugin_Stock_run in...\n");
  StockPluginInstance *s = g_Stock_object;
  if (!s || s->state != 2) return 0;
  StockPluginCore *core = stockPlugin_create(windowHandle, x, y, width, height);
  if (!core) return 0;
  s->core = core;
  stockPlugin_setInvalidateCallback(core, stock_invalidateRect);
  s->state = 3;
  // The window's first invalidations came before the callback: the whole page is asked again.
  xwnd_invalidatePage(nullptr, 0);
  return 0;
}

int16_t npp_Stock_handleEvent(NpInstance *npp, void *event) {
  auto *s = npp ? static_cast<StockPluginInstance *>(npp->pluginData) : nullptr;
  auto *e = static_cast<NpEvent *>(event);
  if (!s || !e || !s->core) return 0;
  uintptr_t p1 = e->wParam, p2 = e->lParam;
  if (e->event == NP_EVENT_PAINT) {
    stockPlugin_setTarget(s->core, reinterpret_cast<McSurface *>(e->wParam));
    const auto *r = reinterpret_cast<const NpPaintRect *>(e->lParam);
    p1 = r ? (static_cast<uint32_t>(r->x) & 0xFFFF) << 16 | (static_cast<uint32_t>(r->y) & 0xFFFF) : 0;
    p2 = r ? (static_cast<uint32_t>(r->width) & 0xFFFF) << 16 | (static_cast<uint32_t>(r->height) & 0xFFFF) : 0;
  }
  stock_handle_event(s->core, e->event, p1, p2);
  return 0;
}

void npp_Stock_urlNotify(NpInstance *, const char *, int16_t, void *) {
  STOCK_LOG("[npplugin][StockPlugin] npp_Stock_urlNotify enter....!\n");
  STOCK_LOG("[npplugin][StockPlugin] npp_Stock_urlNotify end....!\n");
}

NpError npp_Stock_getValue(NpInstance *, int variable, void *value) {
  if (!value) return NP_ERR_NONE;
  if (variable == NPPV_PLUGIN_NAME_STRING) *static_cast<const char **>(value) = "StockPlugin";
  if (variable == NPPV_PLUGIN_DESCRIPTION_STRING) *static_cast<const char **>(value) = "Tavrix:stock";
  return NP_ERR_NONE;
}

int stock_invalidateRect(StockPluginCore *, int x, int y, int w, int h) {
  StockPluginInstance *s = g_Stock_object;
  if (!s) return 0;
  s->invalid = NpRect{static_cast<uint16_t>(y), static_cast<uint16_t>(x), static_cast<uint16_t>(y + h),
                      static_cast<uint16_t>(x + w)};
  if (g_browser && g_browser->invalidateRect) g_browser->invalidateRect(s->instance, &s->invalid);
  return 0;
}

}  // extern "C"
