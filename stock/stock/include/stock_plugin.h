/* The stock viewer as a built-in browser plug-in: the module hooks the control module calls,
 * the plug-in registry's entries and the NPAPI-shaped instance entries. One instance at a
 * time; every entry runs on the browser (middleware) thread. */
#ifndef STOCK_PLUGIN_H
#define STOCK_PLUGIN_H

#include "stock_plugin_core.h"
#include "zqk_npapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module hooks: init registers the plug-in and installs the viewer's seams (page objects,
 * graphics layer, DVB message module); uninit removes them all. */
int stock_plugin_init(void);
int stock_plugin_start(void);
int stock_plugin_stop(void);
int stock_plugin_uninit(void);

/* "application/x-tavrix-stock-plugin:zip,*:Tavrix Stock File". */
const char *stock_np_getMIMEDescription(void);
int stock_np_initialize(void *browserFunctions, void *pluginFunctions);
int stock_np_shutdown(void);
int stock_NP_GetEntryPoints(void *pluginFunctions);

typedef struct StockPluginInstance {
  NpInstance *instance;
  int32_t state; /* 1 creating, 2 created, 3 running, 4 destroyed */
  char baseurl[512];
  StockPluginCore *core;
  NpWindow window;
  uint32_t clipWords[2];
  NpRect invalid;
  int32_t width, height;
  int16_t capacity;
  int32_t count;
  char **names;
  char **values;
  char *returnUrl;
} StockPluginInstance;

/* The live instance, or null. */
extern StockPluginInstance *g_Stock_object;

NpError npp_Stock_new(const char *mimeType, NpInstance *npp, uint16_t mode, int16_t argc, const char *const *argn,
                      const char *const *argv, void *saved);
NpError npp_Stock_destroy(NpInstance *npp, void **saved);
NpError npp_Stock_setWindow(NpInstance *npp, NpWindow *window);
int plugin_Stock_run(void *windowHandle, int x, int y, int width, int height);
int16_t npp_Stock_handleEvent(NpInstance *npp, void *event);
void npp_Stock_urlNotify(NpInstance *npp, const char *url, int16_t reason, void *data);
NpError npp_Stock_getValue(NpInstance *npp, int variable, void *value);
int stock_invalidateRect(StockPluginCore *core, int x, int y, int w, int h);

#ifdef __cplusplus
}
#endif

#endif
