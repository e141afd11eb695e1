// "Tavrix.pageWidgets" (class "XXPageWidget") and the page-widget objects (class
// "TavrixPageWidgetObject"): pages create, find, query and destroy page widgets and drive each
// one through the frame manager's "browserapp" table, addressed by the widget's 1-based number.
//
// Tracking records: each widget that has page objects has one record {handle, count}; the
// objects of one widget share it and the count counts them. The first record is a static list
// head that is only ever emptied; further records are allocated, appended and freed when their
// last object goes. A page-widget object's prototype becomes the widget page's own window (a
// reference into that page) once the page has loaded, so `w.someGlobal` reads the widget
// page's global; the class has no automatic prototype, so its methods sit on each object.
//
// Threads: the middleware thread, inside page requests.
#include "tavrix.h"
#include "private_data.h"
#include "tavrix_internal.h"

#include "browserapp.h"
#include "jsbridge.h"
#include "jsbridge_value.h"
#include "mc_mem.h"
#include "sdk_print.h"

#include <cstring>
#include <string>

#define PW_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

struct WidgetRecord {
  int handle;  // 1-based widget number; 0 once the widget was destroyed through the collection
  int count;   // objects sharing the record; 0 or less: free
  uintptr_t frame;  // the widget page whose window the objects' prototype was last set to
  WidgetRecord *next;
};

WidgetRecord g_head = {0, 0, 0, nullptr};
JSClassRef g_collectionClass = nullptr;
JSClassRef g_widgetClass = nullptr;

constexpr size_t kTextMax = 1023;
constexpr int kStatusLoaded = 4;
constexpr int kStatusDisplayed = 16;
constexpr int kIconLoadingLevel = 0xFFFFF;
constexpr int kInputMessageUnits = 63;

// Results of create.
constexpr int kBadArguments = -5;
constexpr int kEmptyUrl = -2;

const BrowserappInterface *app() { return tavrix::browserapp(); }

// A live record with that handle, or null.
WidgetRecord *findRecord(int handle) {
  for (WidgetRecord *r = &g_head; r; r = r->next)
    if (r->count > 0 && r->handle == handle) return r;
  return nullptr;
}

// A free record (the head when it is free, else a new one appended); null without memory.
WidgetRecord *newRecord(int handle) {
  WidgetRecord *r = nullptr;
  if (g_head.count <= 0) {
    r = &g_head;
  } else {
    r = static_cast<WidgetRecord *>(MC_CALLOC(1, sizeof(WidgetRecord)));
    if (!r) return nullptr;
    WidgetRecord *last = &g_head;
    while (last->next) last = last->next;
    last->next = r;
  }
  r->handle = handle;
  r->count = 1;
  r->frame = 0;
  return r;
}

void dropRecord(WidgetRecord *record) {
  if (!record || --record->count > 0) return;
  if (record == &g_head) {
    g_head.handle = 0;
    g_head.count = 0;
    g_head.frame = 0;
    return;
  }
  for (WidgetRecord *r = &g_head; r; r = r->next) {
    if (r->next == record) {
      r->next = record->next;
      MC_FREE(record);
      return;
    }
  }
}

// The object's widget handle; 0 for no widget (or an object of another class).
int handleOf(JSContextRef ctx, JSObjectRef object) {
  auto *r = commonjsi::privateOf<WidgetRecord>(ctx, object, g_widgetClass);
  return r ? r->handle : 0;
}

int statusOf(int handle) {
  const BrowserappInterface *a = app();
  return a && a->PageWidget_getStatus && handle > 0 ? a->PageWidget_getStatus(handle, nullptr) : 0;
}

// Points the object's prototype at the widget page's window once that page has loaded.
void followWidgetPage(JSContextRef ctx, JSObjectRef object) {
  auto *r = commonjsi::privateOf<WidgetRecord>(ctx, object, g_widgetClass);
  const BrowserappInterface *a = app();
  if (!r || r->handle <= 0 || !a || !a->PageWidget_getFrameInfo) return;
  if (!(statusOf(r->handle) & kStatusLoaded)) return;
  uintptr_t frame = 0;
  void *window = nullptr;
  if (!a->PageWidget_getFrameInfo(r->handle, &frame, &window) || !frame) return;
  JSValueRef current = JSObjectGetPrototype(ctx, object);
  // The same page as before, and the object still points at a page: nothing to ask.
  if (frame == r->frame && current && jsbridge_reference_context(ctx, current)) return;
  JSValueRef page = jsbridge_page_main_window(frame, ctx);
  if (!page || !JSValueIsObject(ctx, page)) return;
  r->frame = frame;
  if (!current || !JSValueIsStrictEqual(ctx, current, page)) JSObjectSetPrototype(ctx, object, page);
}

JSObjectRef makeWidgetObject(JSContextRef ctx, WidgetRecord *record) {
  if (!g_widgetClass) g_widgetClass = jscore_class_create(&kTavrixPageWidgetObjectDefinition);
  if (!g_widgetClass) return nullptr;
  JSObjectRef object = jscore_object_make(ctx, g_widgetClass, record);
  if (object) followWidgetPage(ctx, object);
  return object;
}

// The page object of an existing widget: null when its page has not loaded (status without
// bit 4), else an object over the widget's record (found and counted, or made).
JSValueRef widgetValue(JSContextRef ctx, int handle) {
  if (!(statusOf(handle) & kStatusLoaded)) return JSValueMakeNull(ctx);
  WidgetRecord *record = findRecord(handle);
  if (record) {
    ++record->count;
  } else {
    record = newRecord(handle);
  }
  if (!record) return JSValueMakeNull(ctx);
  JSObjectRef object = makeWidgetObject(ctx, record);
  if (!object) {
    dropRecord(record);
    return JSValueMakeNull(ctx);
  }
  return object;
}

std::string textArg(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i) {
  return i < argc ? tavrix::textOf(ctx, argv[i], kTextMax) : std::string();
}

int intArg(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i) {
  return i < argc ? jsbridge_to_int32(JSValueToNumber(ctx, argv[i], nullptr)) : 0;
}

int32_t integerOf(JSContextRef ctx, JSValueRef value) { return jsbridge_to_int32(JSValueToNumber(ctx, value, nullptr)); }

int findByName(const std::string &name) {
  const BrowserappInterface *a = app();
  return a && a->PageWidget_findByName ? a->PageWidget_findByName(name.c_str()) : 0;
}

// A 16-bit text of the widget as a string; undefined when it is empty or absent.
JSValueRef wideText(JSContextRef ctx, const uint16_t *text) {
  if (!text || !*text) return JSValueMakeUndefined(ctx);
  size_t length = 0;
  while (text[length]) ++length;
  JSStringRef s = JSStringCreateWithCharacters(reinterpret_cast<const JSChar *>(text), length);
  JSValueRef v = JSValueMakeString(ctx, s);
  JSStringRelease(s);
  return v;
}

bool storeWideText(JSContextRef ctx, JSObjectRef object, int index, JSValueRef value) {
  const int handle = handleOf(ctx, object);
  const BrowserappInterface *a = app();
  if (!handle || !a || !a->PageWidget_setMessage) return true;
  JSStringRef s = JSValueToStringCopy(ctx, value, nullptr);
  uint16_t units[kInputMessageUnits + 1] = {};
  if (s) {
    size_t n = JSStringGetLength(s);
    if (n > kInputMessageUnits) n = kInputMessageUnits;
    std::memcpy(units, JSStringGetCharactersPtr(s), n * sizeof(uint16_t));
    JSStringRelease(s);
  }
  a->PageWidget_setMessage(handle, index, units);
  return true;
}

JSValueRef wideMember(JSContextRef ctx, JSObjectRef object, int index) {
  const int handle = handleOf(ctx, object);
  const BrowserappInterface *a = app();
  if (!handle || !a || !a->PageWidget_getMessage) return JSValueMakeNumber(ctx, 0);
  return wideText(ctx, a->PageWidget_getMessage(handle, index));
}

}  // namespace

namespace tavrix {

JSValueRef makePageWidgets(JSContextRef ctx) {
  return makeOfClass(ctx, g_collectionClass, kXXPageWidgetDefinition, nullptr);
}

void releasePageWidgetClasses() {
  releaseClass(g_collectionClass);
  releaseClass(g_widgetClass);
}

int pageWidgetRecordCount(int handle) {
  const WidgetRecord *r = findRecord(handle);
  return r ? r->count : 0;
}

}  // namespace tavrix

// ---- The collection ----

void XXPageWidget_finalize(JSObjectRef) {}

JSValueRef XXPageWidget_get_maxLength(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const BrowserappInterface *a = app();
  return JSValueMakeNumber(ctx, a && a->PageWidget_getMaxCount ? a->PageWidget_getMaxCount() : 0);
}

JSValueRef XXPageWidget_get_length(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const BrowserappInterface *a = app();
  return JSValueMakeNumber(ctx, a && a->PageWidget_getCount ? static_cast<unsigned>(a->PageWidget_getCount()) : 0u);
}

JSValueRef XXPageWidget_call_create(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t argc,
                                    const JSValueRef argv[], JSValueRef *exception) {
  if (argc <= 1) return JSValueMakeNumber(ctx, kBadArguments);
  const BrowserappInterface *a = app();
  if (!a || !a->PageWidget_create) return JSValueMakeNumber(ctx, kBadArguments);
  const std::string name = textArg(ctx, argc, argv, 0);
  std::string url = textArg(ctx, argc, argv, 1);
  int result = 0;
  int closed = findByName(name);
  if (closed && a->PageWidget_destroy) {
    result = a->PageWidget_destroy(closed, nullptr, 0);
  } else {
    closed = 0;
  }
  PW_LOG(7, "PageWidget.create: url = %s, name = %s\n", url.c_str(), name.c_str());
  if (url.empty()) return JSValueMakeNumber(ctx, kEmptyUrl);
  char resolved[2 * kTextMax + 2];
  std::strncpy(resolved, url.c_str(), sizeof resolved - 1);
  resolved[sizeof resolved - 1] = '\0';
  jscore_resolve_page_url(ctx, resolved, sizeof resolved);
  url = tavrix::cutUtf8(resolved, kTextMax);
  int handle = 0;
  result = a->PageWidget_create(&handle, name.c_str(), url.c_str());
  PW_LOG(7, "PageWidget.create: url = %s, name = %s, rel = %d\n", url.c_str(), name.c_str(), result);
  if (handle > 0 && name == "iconloading" && a->PageWidget_setZIndex) a->PageWidget_setZIndex(handle, kIconLoadingLevel);
  if (argc == 6 || argc == 8) {
    if (handle > 0 && a->PageWidget_moveTo) a->PageWidget_moveTo(handle, intArg(ctx, argc, argv, 4), intArg(ctx, argc, argv, 5));
    if (argc == 8 && handle > 0 && a->PageWidget_resizeTo)
      a->PageWidget_resizeTo(handle, intArg(ctx, argc, argv, 6), intArg(ctx, argc, argv, 7));
  } else if (argc > 4) {
    result = kBadArguments;  // the widget, if made, stays
  }
  if (handle <= 0) return JSValueMakeNumber(ctx, result);
  WidgetRecord *record = closed ? findRecord(closed) : nullptr;
  if (record) {
    record->handle = handle;  // the closed widget's objects now reach the new one
    record->frame = 0;
  } else {
    record = newRecord(handle);
  }
  if (!record) return JSValueMakeNumber(ctx, result);
  JSObjectRef object = makeWidgetObject(ctx, record);
  if (!object) {
    dropRecord(record);
    return JSValueMakeNumber(ctx, result);
  }
  if (thisObject) {
    JSStringRef n = jscore_string_create_utf8(name.c_str());
    jscore_object_set_property(ctx, thisObject, n, object, kJSPropertyAttributeNone, exception);
    jscore_string_release(n);
  }
  return JSValueMakeNumber(ctx, result);
}

JSValueRef XXPageWidget_call_createControl(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                           const JSValueRef argv[], JSValueRef *) {
  const BrowserappInterface *a = app();
  if (argc >= 1 && a && a->PageWidget_setCreateControl)
    a->PageWidget_setCreateControl(static_cast<uintptr_t>(static_cast<uint32_t>(intArg(ctx, argc, argv, 0))));
  return JSValueMakeUndefined(ctx);
}

JSValueRef XXPageWidget_call_getStatus(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef *) {
  const int handle = argc >= 1 ? findByName(textArg(ctx, argc, argv, 0)) : 0;
  if (!handle) return JSValueMakeUndefined(ctx);
  return JSValueMakeNumber(ctx, statusOf(handle));
}

JSValueRef XXPageWidget_call_destroy(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                     const JSValueRef argv[], JSValueRef *) {
  const int handle = argc >= 1 ? findByName(textArg(ctx, argc, argv, 0)) : 0;
  const BrowserappInterface *a = app();
  if (!handle || !a || !a->PageWidget_destroy) return JSValueMakeUndefined(ctx);
  const int result = a->PageWidget_destroy(handle, nullptr, 0);
  if (WidgetRecord *r = findRecord(handle)) r->handle = 0;
  return JSValueMakeNumber(ctx, result);
}

JSValueRef XXPageWidget_call_getAt(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                   const JSValueRef argv[], JSValueRef *) {
  const BrowserappInterface *a = app();
  if (argc < 1 || !a || !a->PageWidget_findByOrder) return JSValueMakeUndefined(ctx);
  const int handle = a->PageWidget_findByOrder(intArg(ctx, argc, argv, 0));
  return handle > 0 ? widgetValue(ctx, handle) : JSValueMakeUndefined(ctx);
}

JSValueRef XXPageWidget_call_getByName(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef *) {
  const int handle = argc >= 1 ? findByName(textArg(ctx, argc, argv, 0)) : 0;
  return handle > 0 ? widgetValue(ctx, handle) : JSValueMakeUndefined(ctx);
}

// ---- Page-widget objects ----

void TavrixPageWidgetObject_finalize(JSObjectRef object) {
  dropRecord(static_cast<WidgetRecord *>(jscore_object_get_private(object)));
}

// Both hooks only keep the prototype on the widget page, on every property read and write,
// then leave the name to the static members (and, past them, to the prototype).
JSValueRef vji_pageWidget_getProperty(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  followWidgetPage(ctx, object);
  return nullptr;
}
bool vji_pageWidget_setProperty(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef, JSValueRef *) {
  followWidgetPage(ctx, object);
  return false;
}
JSObjectRef vji_pageWidget_construct(JSContextRef, JSObjectRef constructor, size_t, const JSValueRef[], JSValueRef *) {
  return constructor;
}

JSValueRef TavrixPageWidgetObject_get_withoutFocus(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const BrowserappInterface *a = app();
  return JSValueMakeNumber(ctx, handle && a && a->PageWidget_getWithoutFocus ? (a->PageWidget_getWithoutFocus(handle) ? 1 : 0) : 0);
}
bool TavrixPageWidgetObject_set_withoutFocus(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                             JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const int v = integerOf(ctx, value);
  const BrowserappInterface *a = app();
  if (!handle || (v != 0 && v != 1) || !a || !a->PageWidget_setWithoutFocus) return false;
  a->PageWidget_setWithoutFocus(handle, v);
  return true;
}

JSValueRef TavrixPageWidgetObject_get_discardEvent(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const BrowserappInterface *a = app();
  return JSValueMakeNumber(ctx, handle && a && a->PageWidget_getDiscardEvent
                                    ? static_cast<double>(a->PageWidget_getDiscardEvent(handle))
                                    : 0);
}
bool TavrixPageWidgetObject_set_discardEvent(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                             JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const int v = integerOf(ctx, value);
  const BrowserappInterface *a = app();
  if (!handle || (v != 0 && v != 1) || !a || !a->PageWidget_setDiscardEvent) return false;
  a->PageWidget_setDiscardEvent(handle, v);
  return true;
}

JSValueRef TavrixPageWidgetObject_get_name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const BrowserappInterface *a = app();
  const char *name = handle && a && a->PageWidget_getName ? a->PageWidget_getName(handle) : nullptr;
  return name ? tavrix::makeText(ctx, name) : JSValueMakeUndefined(ctx);
}

JSValueRef TavrixPageWidgetObject_get_status(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return JSValueMakeNumber(ctx, statusOf(handleOf(ctx, object)));
}

JSValueRef TavrixPageWidgetObject_get_displayStatus(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return JSValueMakeNumber(ctx, (statusOf(handleOf(ctx, object)) & kStatusDisplayed) ? 1 : 0);
}

JSValueRef TavrixPageWidgetObject_get_priority(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const BrowserappInterface *a = app();
  if (!handleOf(ctx, object) || !a || !a->PageWidget_getPriority) return JSValueMakeNumber(ctx, 0);
  return JSValueMakeNumber(ctx, static_cast<unsigned>(a->PageWidget_getPriority()));
}
bool TavrixPageWidgetObject_set_priority(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                         JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const int v = integerOf(ctx, value);
  const BrowserappInterface *a = app();
  if (!handle || v <= 0 || !a || !a->PageWidget_setPriority) return false;
  a->PageWidget_setPriority(handle, v);
  return true;
}

JSValueRef TavrixPageWidgetObject_get_zIndex(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const BrowserappInterface *a = app();
  return JSValueMakeNumber(ctx, handle && a && a->PageWidget_getZIndex ? a->PageWidget_getZIndex(handle) : 0);
}
bool TavrixPageWidgetObject_set_zIndex(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                       JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const BrowserappInterface *a = app();
  if (handle && a && a->PageWidget_setZIndex) a->PageWidget_setZIndex(handle, integerOf(ctx, value));
  return true;
}

JSValueRef TavrixPageWidgetObject_get_alertMessage(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const BrowserappInterface *a = app();
  if (!handle || !a || !a->PageWidget_getAlertText) return JSValueMakeNumber(ctx, 0);
  const char *text = a->PageWidget_getAlertText(handle);
  return text ? tavrix::makeText(ctx, text) : JSValueMakeUndefined(ctx);
}

JSValueRef TavrixPageWidgetObject_get_inputMessage(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return wideMember(ctx, object, 0);
}
bool TavrixPageWidgetObject_set_inputMessage(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                             JSValueRef *) {
  return storeWideText(ctx, object, 0, value);
}
JSValueRef TavrixPageWidgetObject_get_inputMessageExt(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return wideMember(ctx, object, 1);
}
bool TavrixPageWidgetObject_set_inputMessageExt(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                                JSValueRef *) {
  return storeWideText(ctx, object, 1, value);
}

JSValueRef TavrixPageWidgetObject_get_selectedButton(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const BrowserappInterface *a = app();
  return JSValueMakeNumber(ctx, handle && a && a->PageWidget_getSelectedButton ? a->PageWidget_getSelectedButton(handle) : 0);
}
bool TavrixPageWidgetObject_set_selectedButton(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                               JSValueRef *) {
  const int handle = handleOf(ctx, object);
  const BrowserappInterface *a = app();
  const double number = JSValueToNumber(ctx, value, nullptr);
  if (handle && a && a->PageWidget_setSelectedButton) a->PageWidget_setSelectedButton(handle, number > 0 ? 1 : 0);
  return true;
}

JSValueRef TavrixPageWidgetObject_call_show(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t,
                                            const JSValueRef[], JSValueRef *) {
  const int handle = handleOf(ctx, thisObject);
  const BrowserappInterface *a = app();
  if (handle && a && a->PageWidget_show) a->PageWidget_show(handle);
  return JSValueMakeUndefined(ctx);
}

namespace {
JSValueRef minimize(JSContextRef ctx, JSObjectRef thisObject) {
  PW_LOG(7, "[jsplugin] PageWidget.minimize\n");
  const int handle = handleOf(ctx, thisObject);
  const BrowserappInterface *a = app();
  if (handle && a && a->PageWidget_minimize) a->PageWidget_minimize(handle);
  return JSValueMakeUndefined(ctx);
}
}  // namespace

JSValueRef TavrixPageWidgetObject_call_minimize(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t,
                                                const JSValueRef[], JSValueRef *) {
  return minimize(ctx, thisObject);
}
JSValueRef TavrixPageWidgetObject_call_iconize(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t,
                                               const JSValueRef[], JSValueRef *) {
  return minimize(ctx, thisObject);
}

JSValueRef TavrixPageWidgetObject_call_resizeTo(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t argc,
                                                const JSValueRef argv[], JSValueRef *) {
  const int handle = handleOf(ctx, thisObject);
  const BrowserappInterface *a = app();
  if (argc >= 2 && handle && a && a->PageWidget_resizeTo)
    a->PageWidget_resizeTo(handle, intArg(ctx, argc, argv, 0), intArg(ctx, argc, argv, 1));
  return JSValueMakeUndefined(ctx);
}

JSValueRef TavrixPageWidgetObject_call_moveTo(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t argc,
                                              const JSValueRef argv[], JSValueRef *) {
  const int handle = handleOf(ctx, thisObject);
  const BrowserappInterface *a = app();
  if (argc >= 2 && handle && a && a->PageWidget_moveTo)
    a->PageWidget_moveTo(handle, intArg(ctx, argc, argv, 0), intArg(ctx, argc, argv, 1));
  return JSValueMakeUndefined(ctx);
}

JSValueRef TavrixPageWidgetObject_call_close(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t,
                                             const JSValueRef[], JSValueRef *) {
  const int handle = handleOf(ctx, thisObject);
  const BrowserappInterface *a = app();
  if (handle && a && a->PageWidget_destroy) a->PageWidget_destroy(handle, nullptr, 0);
  return JSValueMakeUndefined(ctx);
}

JSValueRef TavrixPageWidgetObject_call_focus(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                             JSValueRef *) {
  return JSValueMakeUndefined(ctx);
}
