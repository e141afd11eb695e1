// The "WebBrowser" table. Views arrive with the engine; until then every slot answers as
// for a null view.
#include "web_browser.h"

#include "sdk_module.h"

namespace {

WebBrowserView *createView(void *, const char *, int, int, int, int, int) { return nullptr; }
int destroyView(WebBrowserView *, int) { return -1; }
void *getWindow(WebBrowserView *) { return nullptr; }
int getLoadState(WebBrowserView *, WebBrowserLoadState *) { return -1; }
void getScriptContext(WebBrowserView *, void **, void **) {}
int openUrl(WebBrowserView *, const char *) { return -1; }
int completeUrl(WebBrowserView *, const char *, char *, int) { return -1; }
int loadData(WebBrowserView *, const char *, int, const char *) { return -1; }
int goBack(WebBrowserView *) { return -1; }
int goForward(WebBrowserView *) { return -1; }
int setEventCallback(WebBrowserView *, uintptr_t, WebBrowserEventCallback) { return -1; }
void prepareWidgetLoad(WebBrowserView *, int *) {}
int setFocusStyle(WebBrowserView *, const WebBrowserFocusStyle *, int) { return -1; }
void setPassNavigationKeys(WebBrowserView *, int) {}
void setDefaultBackground(WebBrowserView *, const char *) {}
int setOption(WebBrowserView *, const char *, const char *) { return -1; }
int getUrl(WebBrowserView *, char *, int) { return -1; }
void fireTimers(WebBrowserView *) {}
void getOption(WebBrowserView *, const char *, char *) {}
void setMediaWindow(WebBrowserView *, int, const char *, int, int) {}
void reserved20(WebBrowserView *, int, int, int) {}
void reserved21(WebBrowserView *, int) {}
int injectUserContent(WebBrowserView *, const char *, const char *, const char **, int, const char **, int,
                      const char *, const char *, const char *, int, int) {
  return -1;
}
int removeUserContent(WebBrowserView *, const char *, int) { return -1; }
void finalize() {}
int getOpeningUrl(WebBrowserView *, char *, int) { return -1; }
void processPluginProperty(int, const char *, void *) {}

const WebBrowserInterface kTable = {
    createView,        destroyView,       getWindow,        getLoadState,      getScriptContext,
    openUrl,           completeUrl,       loadData,         goBack,            goForward,
    setEventCallback,  prepareWidgetLoad, setFocusStyle,    setPassNavigationKeys,
    setDefaultBackground, setOption,      getUrl,           fireTimers,        getOption,
    setMediaWindow,    reserved20,        reserved21,       injectUserContent, removeUserContent,
    finalize,          getOpeningUrl,     processPluginProperty,
};

}  // namespace

extern "C" {

int WebBrowser_initialize(void) {
  SdkModule record{};
  record.table = const_cast<WebBrowserInterface *>(&kTable);
  sdk_registerModule("WebBrowser", &record);
  return 1;
}

const WebBrowserInterface *WebBrowser_interface(void) { return &kTable; }
void WebBrowser_destroyAllViews(void) {}
int WebBrowser_clearAllMemoryCache(void) { return 0; }
int WebBrowser_clearSurfaceCache(void) { return 0; }
int WebView_resolveUrl(const char *, char *) { return -1; }

}  // extern "C"

static_assert(sizeof(WebBrowserInterface) == 27 * sizeof(void *), "the table has 27 slots");
