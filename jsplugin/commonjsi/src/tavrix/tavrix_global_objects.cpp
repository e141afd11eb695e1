// Registered global objects of "Tavrix": an object one page publishes under a name on the
// global object of every live page (MainFrame, EventFrame and the page widgets), and of every
// page loaded later (the "Global_Object" registry entry).
//
// Each page runs in its own web process context, so a published object is the registering
// page's own object, held by the box as a page reference (the bridge sends the object argument
// of registerGlobalObject by reference) and protected while its entry lives. Other pages get a
// reference that the box forwards to the registering page; the registering page gets its own
// object. The object lives in the registering page's heap, so when that page goes (it
// navigates away or its view closes) its entries are dropped and the names read undefined on
// every live page.
//
// Runs on the middleware thread: the methods inside page requests, the drop from the release
// of the page's box-side context, the clearing after it from the GLib main context.
#include "tavrix.h"
#include "tavrix_internal.h"

#include "browserapp.h"
#include "media_settings.h"
#include "jsbridge.h"
#include "sdk_print.h"
#include "web_browser.h"

#include <glib.h>
#include <strings.h>

#include <string>
#include <vector>

#define TAVRIX_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

struct GlobalObject {
  std::string name;
  JSGlobalContextRef registeredIn;  // the registering page's box-side context (identity only)
  JSObjectRef object;               // protected while the entry lives
};

// Newest first.
std::vector<GlobalObject> g_objects;
// Names whose registering page went, to be set to undefined on the live pages.
std::vector<std::string> g_toClear;
guint g_clearSource = 0;

constexpr size_t kNameMax = 1023;  // bytes of GBK text
constexpr int kMaxPages = 256;

void release(const GlobalObject &entry) {
  if (JSContextRef store = tavrix::storeContext()) JSValueUnprotect(store, entry.object);
}

// The windows of every live page, as page references usable from ctx.
std::vector<JSObjectRef> liveWindows(JSContextRef ctx) {
  std::vector<WebBrowserView *> views = {tavrix::mainView(), tavrix::eventView()};
  const BrowserappInterface *app = tavrix::browserapp();
  if (app && app->PageWidget_getCount && app->PageWidget_findByOrder && app->PageWidget_getView) {
    const int count = app->PageWidget_getCount();
    for (int i = 0; i < count && static_cast<int>(views.size()) < kMaxPages; ++i)
      views.push_back(app->PageWidget_getView(app->PageWidget_findByOrder(i)));
  }
  std::vector<JSObjectRef> windows;
  const WebBrowserInterface *web = tavrix::webBrowser();
  for (WebBrowserView *view : views) {
    if (!view || !web || !web->getScriptContext) continue;
    void *page = nullptr, *window = nullptr;
    web->getScriptContext(view, &page, &window);
    JSValueRef found = page ? jsbridge_page_main_window(reinterpret_cast<uintptr_t>(page), ctx) : nullptr;
    if (found) windows.push_back(JSValueToObject(ctx, found, nullptr));
  }
  return windows;
}

bool undefinedOrNull(JSContextRef ctx, JSValueRef v) { return !v || JSValueIsUndefined(ctx, v) || JSValueIsNull(ctx, v); }

// The name argument as GBK text of at most kNameMax bytes (never cut inside a character);
// empty when there is none. A text that begins with NUL reads as empty too: the engine takes
// no such property name.
std::string nameOf(JSContextRef ctx, size_t count, const JSValueRef args[]) {
  if (count < 1 || !args[0]) return {};
  JSStringRef s = JSValueToStringCopy(ctx, args[0], nullptr);
  if (!s) return {};
  char buffer[kNameMax + 1] = "";
  const int read = jscore_string_get_gbk_cstring(s, buffer, sizeof buffer);
  JSStringRelease(s);
  return read ? std::string(buffer) : std::string();
}

// One line for a call refused for its empty name; the caller answers null.
JSValueRef refuseEmptyName(JSContextRef ctx, const char *method) {
  TAVRIX_LOG(3, "[Tavrix.%s] empty name refused.\n", method);
  return JSValueMakeNull(ctx);
}

// Sets the name on every live page: the object, or undefined when object is null. On the
// registering page (registeredIn) the object goes only where the name is undefined or null.
void setOnLivePages(JSContextRef ctx, const std::string &name, JSObjectRef object, JSGlobalContextRef registeredIn) {
  JSStringRef key = jscore_string_create_gbk(name.c_str());
  for (JSObjectRef window : liveWindows(ctx)) {
    if (object && registeredIn && jsbridge_reference_context(ctx, window) == registeredIn &&
        !undefinedOrNull(ctx, JSObjectGetProperty(ctx, window, key, nullptr)))
      continue;
    JSValueRef exception = nullptr;
    JSObjectSetProperty(ctx, window, key, object ? static_cast<JSValueRef>(object) : JSValueMakeUndefined(ctx),
                        kJSPropertyAttributeNone, &exception);
  }
  jscore_string_release(key);
}

// Removes the first entry of that name (any case); the name then reads undefined everywhere.
void unregisterName(JSContextRef ctx, const std::string &name) {
  for (auto it = g_objects.begin(); it != g_objects.end(); ++it) {
    if (strcasecmp(it->name.c_str(), name.c_str()) != 0) continue;
    release(*it);
    g_objects.erase(it);
    break;
  }
  setOnLivePages(ctx, name, nullptr, nullptr);
}

gboolean clearGoneNames(gpointer) {
  g_clearSource = 0;
  std::vector<std::string> names;
  names.swap(g_toClear);
  if (JSContextRef store = tavrix::storeContext())
    for (const std::string &name : names) setOnLivePages(store, name, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// A page's box-side context is released: the objects it registered go with it.
void pageReleased(JSContextRef ctx) {
  JSGlobalContextRef gone = JSContextGetGlobalContext(ctx);
  for (auto it = g_objects.begin(); it != g_objects.end();) {
    if (it->registeredIn != gone) {
      ++it;
      continue;
    }
    TAVRIX_LOG(4, "[Tavrix] global object '%s' dropped: the page that registered it has gone\n", it->name.c_str());
    g_toClear.push_back(it->name);
    release(*it);
    it = g_objects.erase(it);
  }
  // The live pages are told later, from the main loop: the bridge is in the middle of
  // dropping a frame now.
  if (!g_toClear.empty() && !g_clearSource) g_clearSource = g_idle_add(clearGoneNames, nullptr);
}

}  // namespace

namespace tavrix {

void startGlobalObjects() {
  jsbridge_set_reference_argument("registerGlobalObject", 1);
  jscore_page_set_release_listener(pageReleased);
}

void freeGlobalObjects() {
  for (const GlobalObject &entry : g_objects) release(entry);
  g_objects.clear();
  g_toClear.clear();
  if (g_clearSource) g_source_remove(g_clearSource);
  g_clearSource = 0;
}

}  // namespace tavrix

extern "C" {

int TavrixGlobalObject_entryInit(JSContextRef ctx, JSObjectRef globalObject, JSValueRef *) {
  if (!ctx || !globalObject) return -1;
  Tavrix_readSwitches();
  JSGlobalContextRef page = JSContextGetGlobalContext(ctx);
  for (const GlobalObject &entry : g_objects) {
    JSStringRef key = jscore_string_create_gbk(entry.name.c_str());
    if (entry.registeredIn != page || undefinedOrNull(ctx, JSObjectGetProperty(ctx, globalObject, key, nullptr)))
      JSObjectSetProperty(ctx, globalObject, key, entry.object, kJSPropertyAttributeNone, nullptr);
    jscore_string_release(key);
  }
  return 0;
}

// The product's global object ends: its registered objects go, and so do the classes of the
// media, page-widget and focus objects pages reached through it.
int TavrixGlobalObject_entryFinalize(JSContextRef, int) {
  tavrix::freeGlobalObjects();
  vji_media_releaseClass();
  tavrix::releasePageWidgetClasses();
  vji_focus_releaseClass();
  return 0;
}

}  // extern "C"

JSValueRef Tavrix_call_registerGlobalObject(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                            const JSValueRef args[], JSValueRef *) {
  if (count != 2) {
    TAVRIX_LOG(7, "%s(%ld) : failed return!\n", "Tavrix_call_registerGlobalObject", static_cast<long>(__LINE__));
    return JSValueMakeNull(ctx);
  }
  const std::string name = nameOf(ctx, count, args);
  if (name.empty()) return refuseEmptyName(ctx, "registerGlobalObject");
  TAVRIX_LOG(7, "[Tavrix.registerGlobalObject] name= %s.\n", name.c_str());
  JSContextRef store = tavrix::storeContext();
  // A value that does not convert to an object (undefined, null) publishes nothing.
  JSObjectRef object = args[1] && !undefinedOrNull(ctx, args[1]) ? JSValueToObject(ctx, args[1], nullptr) : nullptr;
  if (!store || !object) return JSValueMakeNumber(ctx, 1);
  // An existing entry of that name is unregistered first (its name then reads undefined on
  // every page); without one, the pages keep what they have until the object is set.
  for (const GlobalObject &entry : g_objects)
    if (strcasecmp(entry.name.c_str(), name.c_str()) == 0) {
      unregisterName(ctx, name);
      break;
    }
  JSValueProtect(store, object);
  JSGlobalContextRef page = JSContextGetGlobalContext(ctx);
  g_objects.insert(g_objects.begin(), GlobalObject{name, page, object});
  setOnLivePages(ctx, name, object, page);
  return JSValueMakeNumber(ctx, 1);
}

JSValueRef Tavrix_call_unregisterGlobalObject(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                              const JSValueRef args[], JSValueRef *) {
  // No name, the empty text or one beginning with NUL: refused, nothing is unset anywhere.
  const std::string name = nameOf(ctx, count, args);
  if (name.empty()) return refuseEmptyName(ctx, "unregisterGlobalObject");
  TAVRIX_LOG(7, "[Tavrix.unregisterGlobalObject] name= %s.\n", name.c_str());
  unregisterName(ctx, name);
  return JSValueMakeNumber(ctx, 1);
}
