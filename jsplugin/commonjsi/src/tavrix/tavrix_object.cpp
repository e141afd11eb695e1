// The global object "Tavrix": the pages' entry to the middleware (start pages, standby,
// global variables, files, injection, debugging). One object of the class "Tavrix", made by
// the registry entry "Tavrix" and shared by every page; its tables come from tavrix.jstables.
//
// Threads: every callback runs on the middleware thread, inside a page request of the bridge
// (the context names the calling page's frame). The object reaches other modules only through
// their registered tables ("control", "browserapp", "STANDBY", "WebBrowser"), so it works, and
// answers as a box without them, whatever is built.
//
// Property and helper file; the methods are in tavrix_methods.cpp, tavrix_files.cpp and
// tavrix_globals.cpp.
#include "tavrix.h"
#include "tavrix_internal.h"

#include "browserapp.h"
#include "jsbridge.h"
#include "media_settings.h"
#include "control_interface.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "standby.h"
#include "storage_manager.h"
#include "sysobjects.h"
#include "web_browser.h"

#include <cstring>

#define TAVRIX_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

JSClassRef g_class = nullptr;
JSGlobalContextRef g_store = nullptr;

// Lengths of the texts the properties read and write.
constexpr size_t kUrlMax = 255;
constexpr size_t kColourMax = 19;
constexpr size_t kPageSettingMax = 255;

JSValueRef settingText(JSContextRef ctx, const char *name) {
  const char *text = nullptr;
  if (StorageManager_getValue2(name, &text) != 1 || !text) return tavrix::makeText(ctx, "");
  return tavrix::makeText(ctx, text);  // copied at once: the store owns its text
}

bool storeSettingText(JSContextRef ctx, const char *name, JSValueRef value) {
  const std::string text = tavrix::textOf(ctx, value, kPageSettingMax);
  if (StorageManager_setValue2(name, STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(text.c_str())) != 1)
    TAVRIX_LOG(4, "[jsplugin] Tavrix: setting %s not stored\n", name);
  return true;
}

}  // namespace

namespace tavrix {

std::string cutUtf8(std::string text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Step back over continuation bytes to the start of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string textOf(JSContextRef ctx, JSValueRef value, size_t maxBytes) {
  if (!value) return {};
  JSStringRef s = JSValueToStringCopy(ctx, value, nullptr);
  if (!s) return {};
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  JSStringRelease(s);
  return cutUtf8(std::move(out), maxBytes);
}

bool isString(JSContextRef ctx, JSValueRef value) { return value && JSValueIsString(ctx, value); }

JSValueRef makeText(JSContextRef ctx, const std::string &utf8) { return jscore_value_make_string_utf8(ctx, utf8.c_str()); }

const ControlInterface *control() { return static_cast<const ControlInterface *>(sdk_getModuleOps("control")); }
const BrowserappInterface *browserapp() { return static_cast<const BrowserappInterface *>(sdk_getModuleOps("browserapp")); }
const StandbyInterface *standby() { return static_cast<const StandbyInterface *>(sdk_getModuleOps("STANDBY")); }
const WebBrowserInterface *webBrowser() { return static_cast<const WebBrowserInterface *>(sdk_getModuleOps("WebBrowser")); }

WebBrowserView *mainView() {
  const BrowserappInterface *app = browserapp();
  if (!app || !app->FrameManager_getMainFrame) return nullptr;
  BrowserWindow *window = app->FrameManager_getMainFrame();
  if (!window) return nullptr;
  return app->BrowserBridge_getView ? app->BrowserBridge_getView(window) : window->view;
}

WebBrowserView *eventView() {
  const BrowserappInterface *app = browserapp();
  BrowserWindow *window = app && app->FrameManager_getEventFrame ? app->FrameManager_getEventFrame() : nullptr;
  if (!window) return nullptr;
  return app->BrowserBridge_getView ? app->BrowserBridge_getView(window) : window->view;
}

JSContextRef storeContext() { return g_store; }

JSValueRef makeOfClass(JSContextRef ctx, JSClassRef &cls, const JSClassDefinition &definition, void *data) {
  if (!cls) cls = jscore_class_create(&definition);
  JSObjectRef made = cls ? jscore_object_make(ctx, cls, data) : nullptr;
  return made ? static_cast<JSValueRef>(made) : JSValueMakeNull(ctx);
}

void releaseClass(JSClassRef &cls) {
  if (cls) jscore_class_release(cls);
  cls = nullptr;
}

}  // namespace tavrix

extern "C" {

int Tavrix_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (!ctx || !object) return -1;
  if (!g_class) {
    g_class = jscore_class_create(&kTavrixDefinition);
    if (!g_class) return -1;
  }
  if (!g_store) g_store = JSGlobalContextRetain(JSContextGetGlobalContext(ctx));
  Tavrix_readSwitches();
  tavrix::startGlobalObjects();
  JSObjectRef tavrixObject = jscore_object_make(ctx, g_class, nullptr);
  if (!tavrixObject) return -1;
  JSStringRef name = jscore_string_create_utf8("Tavrix");
  jscore_object_set_property(ctx, object, name, tavrixObject, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  return 0;
}

int Tavrix_entryFinalize(JSContextRef, int) {
  tavrix::freeGlobalVars();
  tavrix::freeGlobalObjects();
  vji_focus_releaseClass();
  tavrix::releasePageWidgetClasses();
  tavrix::releaseSkinClass();
  if (g_class) jscore_class_release(g_class);
  g_class = nullptr;
  if (g_store) JSGlobalContextRelease(g_store);
  g_store = nullptr;
  return 0;
}

}  // extern "C"

// ---- Class callbacks ----

void Tavrix_initialize(JSContextRef, JSObjectRef) { TAVRIX_LOG(9, "[jsplugin] Tavrix object made\n"); }
void Tavrix_finalize(JSObjectRef) { TAVRIX_LOG(9, "[jsplugin] Tavrix object released\n"); }

// ---- Properties ----

namespace {

// The window of the page a view shows, as a reference into that page (read in that page
// itself, it arrives as its own window); null without the view or its page.
JSValueRef windowOf(JSContextRef ctx, WebBrowserView *view) {
  const WebBrowserInterface *web = tavrix::webBrowser();
  if (!view || !web || !web->getScriptContext) return JSValueMakeNull(ctx);
  void *page = nullptr, *window = nullptr;
  web->getScriptContext(view, &page, &window);
  JSValueRef found = page ? jsbridge_page_main_window(reinterpret_cast<uintptr_t>(page), ctx) : nullptr;
  return found ? found : JSValueMakeNull(ctx);
}

}  // namespace

JSValueRef Tavrix_get_mainFrame(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return windowOf(ctx, tavrix::mainView());
}
JSValueRef Tavrix_get_eventFrame(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return windowOf(ctx, tavrix::eventView());
}

// A class that cannot be made gives null; the objects of later families read null until their
// classes are built here.
JSValueRef Tavrix_get_focus(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return vji_focus_new(ctx); }
JSValueRef Tavrix_get_misc(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return SysObjects_makeSystem(ctx, 0); }
JSValueRef Tavrix_get_System(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return SysObjects_makeSystem(ctx, 1); }
JSValueRef Tavrix_get_pageWidgets(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return tavrix::makePageWidgets(ctx); }
JSValueRef Tavrix_get_skin(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return tavrix::makeSkin(ctx); }
// A new "Media" object on every read.
JSValueRef Tavrix_get_Media(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  JSObjectRef media = vji_media_new(ctx, nullptr);
  return media ? static_cast<JSValueRef>(media) : JSValueMakeNull(ctx);
}

JSValueRef Tavrix_get_openingURL(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char url[kUrlMax + 1] = "";
  const ControlInterface *c = tavrix::control();
  if (c && c->ControlMainframe_getOpeningURL) c->ControlMainframe_getOpeningURL(url, sizeof url);
  url[kUrlMax] = '\0';
  return tavrix::makeText(ctx, tavrix::cutUtf8(url, kUrlMax));
}

JSValueRef Tavrix_get_errorURL(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char option[WEB_BROWSER_OPTION_MAX + 1] = "";
  const ControlInterface *c = tavrix::control();
  if (c && c->ControlBrowser_GetOption) c->ControlBrowser_GetOption("errorURL", option);
  option[WEB_BROWSER_OPTION_MAX] = '\0';
  return tavrix::makeText(ctx, tavrix::cutUtf8(option, kUrlMax));
}

// Writes change nothing in the system.
bool Tavrix_set_webReturnValue(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) { return true; }

// No value at all (not null, not undefined): the engine raises its error for the read.
JSValueRef Tavrix_get_P2P(JSContextRef, JSObjectRef, JSStringRef, JSValueRef *) { return nullptr; }

bool Tavrix_set_bgColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  const std::string colour = tavrix::textOf(ctx, value, kColourMax);
  const WebBrowserInterface *web = tavrix::webBrowser();
  WebBrowserView *view = tavrix::mainView();
  if (web && web->setDefaultBackground && view) web->setDefaultBackground(view, colour.c_str());
  return true;
}

JSValueRef Tavrix_get_homePage(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return settingText(ctx, "HomePage"); }
bool Tavrix_set_homePage(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeSettingText(ctx, "HomePage", value);
}
JSValueRef Tavrix_get_mainPage(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return settingText(ctx, "MainPage"); }
bool Tavrix_set_mainPage(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeSettingText(ctx, "MainPage", value);
}
JSValueRef Tavrix_get_helpPage(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return settingText(ctx, "HelpPage"); }
bool Tavrix_set_helpPage(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeSettingText(ctx, "HelpPage", value);
}
JSValueRef Tavrix_get_startPage(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return settingText(ctx, "StartPage"); }
bool Tavrix_set_startPage(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeSettingText(ctx, "StartPage", value);
}

JSValueRef Tavrix_get_currentStatus(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const StandbyInterface *s = tavrix::standby();
  const int status = s && s->query7 ? s->query7() : 0;
  return JSValueMakeNumber(ctx, status == 2 ? 2 : 1);
}
