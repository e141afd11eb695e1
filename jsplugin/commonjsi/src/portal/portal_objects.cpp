// The portal placeholders "cdn", "globalvar", "logger" and "vod", which accept their calls,
// log them and answer fixed results, and the page history "loader". Middleware thread only.
#include "portal_objects.h"

#include "control_interface.h"
#include "js_tables.h"
#include "portal/portal_internal.h"
#include "sdk_module.h"
#include "vod/vod_internal.h"

#include <string>
#include <vector>

namespace {

constexpr size_t kTextMax = 4091;  // the longest address control loads

JSClassRef g_cdnClass = nullptr, g_globalvarClass = nullptr, g_loggerClass = nullptr, g_vodClass = nullptr,
           g_loaderClass = nullptr;

// The history of "loader": the newest address last; the first one pushed onto an empty
// history is its bottom, the home page.
std::vector<std::string> g_history;

const ControlInterface *control() { return static_cast<const ControlInterface *>(sdk_getModuleOps("control")); }

// Logs the call with its arguments' texts.
void logCall(JSContextRef ctx, const char *member, size_t argc, const JSValueRef argv[]) {
  std::string line;
  for (size_t i = 0; i < argc; ++i) line += (i ? ", " : "") + vodjs::utf8Text(ctx, argv[i], 255);
  VODJS_LOG(7, "[JSPLUGIN][PORTAL] %s(%s)\n", member, line.c_str());
}

void loadMainFrame(const std::string &url) {
  const ControlInterface *ops = control();
  if (ops && ops->ControlMainframe_loadURL)
    ops->ControlMainframe_loadURL(url.c_str());
  else
    VODJS_LOG(3, "[JSPLUGIN][PORTAL] loader: no control to load %s\n", url.c_str());
}

}  // namespace

#define PORTAL_ENTRY(Name, global, cls, definition)                                            \
  int Portal##Name##_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) { \
    return portal::installObject(ctx, object, global, cls, definition, exception) ? 0 : -1;   \
  }

extern "C" {

PORTAL_ENTRY(Cdn, "cdn", g_cdnClass, kcdnDefinition)
PORTAL_ENTRY(GlobalVar, "globalvar", g_globalvarClass, kglobalvarDefinition)
PORTAL_ENTRY(Logger, "logger", g_loggerClass, kloggerDefinition)
PORTAL_ENTRY(Vod, "vod", g_vodClass, kvodDefinition)
PORTAL_ENTRY(Loader, "loader", g_loaderClass, kloaderDefinition)

int PortalCdn_entryFinalize(JSContextRef, int) {
  portal::releaseClass(g_cdnClass);
  return 0;
}
int PortalGlobalVar_entryFinalize(JSContextRef, int) {
  portal::releaseClass(g_globalvarClass);
  return 0;
}
int PortalLogger_entryFinalize(JSContextRef, int) {
  portal::releaseClass(g_loggerClass);
  return 0;
}
int PortalVod_entryFinalize(JSContextRef, int) {
  portal::releaseClass(g_vodClass);
  return 0;
}
int PortalLoader_entryFinalize(JSContextRef, int) {
  g_history.clear();
  portal::releaseClass(g_loaderClass);
  return 0;
}

}  // extern "C"

#define PORTAL_CALL(cls, name) \
  JSValueRef cls##_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef, [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[], JSValueRef *)

void cdn_initialize(JSContextRef, JSObjectRef) {}
void cdn_finalize(JSObjectRef) {}
void globalvar_initialize(JSContextRef, JSObjectRef) {}
void globalvar_finalize(JSObjectRef) {}
void logger_initialize(JSContextRef, JSObjectRef) {}
void logger_finalize(JSObjectRef) {}
void vod_initialize(JSContextRef, JSObjectRef) {}
void vod_finalize(JSObjectRef) {}
void loader_initialize(JSContextRef, JSObjectRef) {}
void loader_finalize(JSObjectRef) {}

// A placeholder member: logs the call and gives its fixed result.
#define PLACEHOLDER(cls, name, result)          \
  PORTAL_CALL(cls, name) {                      \
    logCall(ctx, #cls "." #name, argc, argv);   \
    return jscore_value_make_##result(ctx);     \
  }

PLACEHOLDER(cdn, getCurrentIP, null)
PLACEHOLDER(cdn, getNextIP, null)
PLACEHOLDER(cdn, daemon, null)
PLACEHOLDER(globalvar, set, undefined)
PLACEHOLDER(globalvar, get, null)
PLACEHOLDER(logger, log, undefined)
PLACEHOLDER(vod, guidToUrl, null)

PORTAL_CALL(loader, forwardFrom) {
  const std::string url = argc >= 1 ? vodjs::utf8Text(ctx, argv[0], kTextMax) : std::string();
  if (argc < 1 || jscore_value_is_undefined(ctx, argv[0]) || jscore_value_is_null(ctx, argv[0]) || url.empty())
    return jscore_value_make_null(ctx);
  g_history.push_back(url);
  return jscore_value_make_undefined(ctx);
}

PORTAL_CALL(loader, backward) {
  const int n = argc >= 1 ? vodjs::intOf(ctx, argv[0]) : 0;
  if (n >= 1 && static_cast<size_t>(n) <= g_history.size()) {
    const std::string url = g_history[g_history.size() - static_cast<size_t>(n)];
    g_history.resize(g_history.size() - static_cast<size_t>(n));
    loadMainFrame(url);
  }
  return jscore_value_make_undefined(ctx);
}

PORTAL_CALL(loader, backHome) {
  (void)argc;
  (void)argv;
  if (!g_history.empty()) loadMainFrame(g_history.front());
  return jscore_value_make_undefined(ctx);
}

PORTAL_CALL(loader, quit) {
  (void)argc;
  (void)argv;
  VODJS_LOG(7, "[JSPLUGIN][PORTAL] loader.quit\n");
  const ControlInterface *ops = control();
  if (ops && ops->middleware_system_exit) ops->middleware_system_exit();
  return jscore_value_make_undefined(ctx);
}
