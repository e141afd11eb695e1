// Script objects of plug-in instances over the bridge. The page's window (NPNVWindowNPObject)
// is the frame's own window as a reference of the bridge (a proxy in the frame's box-side
// context), and the instance's element (NPNVPluginElementNPObject) the <object> or <embed> the
// page scripts started it for, the same way; what its reads and calls answer arrives as the bridge hands it over (page
// functions as references, other page objects as copies) and is wrapped the same way. Every
// get, set, has, remove, invoke and enumerate on such an object is the bridge's, so it reaches
// the frame; evaluate runs in the frame at the page's global scope.
//
// An object holds its JavaScript value protected while its count is above zero; the last
// release, or its instance's going, lets go of it, and the bridge hands the page's reference
// back once the value is collected. Only trusted frames have instances, so only they are
// reached. A frame that has gone answers false, with the reason as the instance's exception.
//
// Middleware thread only.
#include "plugin_elements.h"
#include "view_internal.h"

#include "jscore_api.h"
#include "mc_mem.h"
#include "web_engine.h"
#include "web_key_events.h"
#include "zqk_plugins.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace webview {

namespace {

using zqkplugin::PluginView;

constexpr const char *kFrameGone = "the page's frame has gone";
// The bridge's own limit on the items of one value.
constexpr uint32_t kMaxArguments = JSBRIDGE_MAX_ITEMS;

const NpBrowserFunctions &npn() { return *zqkplugin::browserFunctions(); }

struct PageObject : NpObject {
  NpInstance *owner = nullptr;
  JSGlobalContextRef ctx = nullptr;  // the frame's box-side context, retained
  JSObjectRef value = nullptr;       // protected in ctx while held
  uint64_t page = 0, frame = 0;
};

void letGo(PageObject *o) {
  if (o->value) JSValueUnprotect(o->ctx, o->value);
  o->value = nullptr;
}

NpObject *allocateObject(NpInstance *owner, NpClass *) {
  auto *o = new PageObject;
  o->owner = owner;
  return o;
}

void deallocateObject(NpObject *object) {
  auto *o = static_cast<PageObject *>(object);
  letGo(o);
  if (o->ctx) JSGlobalContextRelease(o->ctx);
  delete o;
}

// The instance went: the page's value is let go at once, whatever the plug-in still holds.
void invalidateObject(NpObject *object) { letGo(static_cast<PageObject *>(object)); }

NpBool hasMethod(NpObject *, NpIdentifier);
NpBool invoke(NpObject *, NpIdentifier, const NpVariant *, uint32_t, NpVariant *);
NpBool invokeDefault(NpObject *, const NpVariant *, uint32_t, NpVariant *);
NpBool hasProperty(NpObject *, NpIdentifier);
NpBool getProperty(NpObject *, NpIdentifier, NpVariant *);
NpBool setProperty(NpObject *, NpIdentifier, const NpVariant *);
NpBool removeProperty(NpObject *, NpIdentifier);
NpBool enumerate(NpObject *, NpIdentifier **, uint32_t *);
NpBool construct(NpObject *, const NpVariant *, uint32_t, NpVariant *);

NpClass g_pageClass{NP_CLASS_STRUCT_VERSION, allocateObject, deallocateObject, invalidateObject, hasMethod, invoke,
                    invokeDefault, hasProperty, getProperty, setProperty, removeProperty, enumerate, construct};

bool isPageObject(const NpObject *object) { return object && object->objectClass == &g_pageClass; }

void raise(NpInstance *owner, const std::string &text) {
  if (PluginView *view = PluginView::fromInstance(owner)) view->setLastException(text);
}

// The object's frame is still open and the object still held: calls may go.
bool reachable(PageObject *o) {
  if (!o->value || !PluginView::fromInstance(o->owner)) {
    raise(o->owner, kFrameGone);
    return false;
  }
  // A proxy answers only while its frame is open; a copy lives in the frame's own context.
  JsBridgeServer *server = WebKey_findServer(o->page, WebEngine_bridgeServer);
  if (!server || jsbridge_server_frame_context(server, o->frame) != o->ctx) {
    raise(o->owner, kFrameGone);
    return false;
  }
  return true;
}

std::string textOf(JSContextRef ctx, JSValueRef value) {
  char *text = jscore_value_to_utf8_cstring(ctx, value);
  std::string out = text ? text : "";
  if (text) McMem_free(text, __FILE__, __LINE__);
  return out;
}

// A wrapper of `value` for the instance, counted once for the caller.
NpObject *wrap(PageObject *like, JSValueRef value) {
  auto *o = static_cast<PageObject *>(npn().createObject(like->owner, &g_pageClass));
  if (!o) return nullptr;
  o->ctx = JSGlobalContextRetain(like->ctx);
  o->page = like->page;
  o->frame = like->frame;
  o->value = JSValueToObject(like->ctx, value, nullptr);
  if (o->value) JSValueProtect(o->ctx, o->value);
  return o;
}

void toVariant(PageObject *like, JSValueRef value, NpVariant *out) {
  JSContextRef ctx = like->ctx;
  out->type = NP_VARIANT_VOID;
  std::memset(&out->value, 0, sizeof out->value);
  if (!value) return;
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeNull: out->type = NP_VARIANT_NULL; return;
    case kJSTypeBoolean:
      out->type = NP_VARIANT_BOOL;
      out->value.boolValue = JSValueToBoolean(ctx, value) ? 1 : 0;
      return;
    case kJSTypeNumber: {
      const double d = JSValueToNumber(ctx, value, nullptr);
      if (std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int32_t>::min() &&
          d <= std::numeric_limits<int32_t>::max() && !(d == 0 && std::signbit(d))) {
        out->type = NP_VARIANT_INT32;
        out->value.intValue = static_cast<int32_t>(d);
      } else {
        out->type = NP_VARIANT_DOUBLE;
        out->value.doubleValue = d;
      }
      return;
    }
    case kJSTypeString: {
      const std::string text = textOf(ctx, value);
      auto *copy = static_cast<char *>(npn().memAlloc(static_cast<uint32_t>(text.size() + 1)));
      if (!copy) return;
      std::memcpy(copy, text.data(), text.size());
      copy[text.size()] = '\0';
      out->type = NP_VARIANT_STRING;
      out->value.stringValue = {copy, static_cast<uint32_t>(text.size())};
      return;
    }
    case kJSTypeObject:
      if (NpObject *wrapped = wrap(like, value)) {
        out->type = NP_VARIANT_OBJECT;
        out->value.objectValue = wrapped;
      }
      return;
    default: return;  // undefined, symbols
  }
}

// A variant as a value of the object's context. False, with the exception set, for an object the
// page cannot be handed (a plug-in's own script objects stay in the box).
bool toValue(PageObject *like, const NpVariant &v, JSValueRef *out) {
  JSContextRef ctx = like->ctx;
  switch (v.type) {
    case NP_VARIANT_VOID: *out = JSValueMakeUndefined(ctx); return true;
    case NP_VARIANT_NULL: *out = JSValueMakeNull(ctx); return true;
    case NP_VARIANT_BOOL: *out = JSValueMakeBoolean(ctx, v.value.boolValue != 0); return true;
    case NP_VARIANT_INT32: *out = JSValueMakeNumber(ctx, v.value.intValue); return true;
    case NP_VARIANT_DOUBLE: *out = JSValueMakeNumber(ctx, v.value.doubleValue); return true;
    case NP_VARIANT_STRING: {
      // Invalid UTF-8 becomes replacement characters.
      gchar *valid = g_utf8_make_valid(v.value.stringValue.utf8Characters ? v.value.stringValue.utf8Characters : "",
                                       static_cast<gssize>(v.value.stringValue.utf8Length));
      *out = jscore_value_make_string_utf8(ctx, valid);
      g_free(valid);
      return true;
    }
    case NP_VARIANT_OBJECT: {
      NpObject *object = v.value.objectValue;
      if (isPageObject(object) && static_cast<PageObject *>(object)->value &&
          static_cast<PageObject *>(object)->ctx == like->ctx) {
        *out = static_cast<PageObject *>(object)->value;
        return true;
      }
      raise(like->owner, isPageObject(object) ? "an object of another page cannot be passed"
                                              : "a plug-in's own objects cannot be handed to the page");
      return false;
    }
  }
  return false;
}

JSStringRef nameOf(NpIdentifier id) {
  char *text = npn().utf8FromIdentifier(id);
  std::string name;
  if (text) {
    name = text;
    npn().memFree(text);
  } else {
    name = std::to_string(npn().intFromIdentifier(id));
  }
  return jscore_string_create_utf8(name.c_str());
}

// An exception of the page becomes the instance's exception text and the call's false.
bool thrown(PageObject *o, JSValueRef exception) {
  if (!exception) return false;
  std::string text = textOf(o->ctx, exception);
  raise(o->owner, text.empty() ? "exception in the page" : text);
  return true;
}

bool arguments(PageObject *o, const NpVariant *args, uint32_t count, std::vector<JSValueRef> &out) {
  if (count > kMaxArguments) {
    raise(o->owner, "too many arguments");
    return false;
  }
  out.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!toValue(o, args[i], &out[i])) return false;
  return true;
}

JSValueRef get(PageObject *o, NpIdentifier name, JSValueRef *exception) {
  JSStringRef n = nameOf(name);
  JSValueRef v = JSObjectGetProperty(o->ctx, o->value, n, exception);
  JSStringRelease(n);
  return v;
}

NpBool getProperty(NpObject *object, NpIdentifier name, NpVariant *result) {
  auto *o = static_cast<PageObject *>(object);
  if (!reachable(o)) return 0;
  JSValueRef exception = nullptr;
  JSValueRef v = get(o, name, &exception);
  if (thrown(o, exception)) return 0;
  toVariant(o, v, result);
  return 1;
}

NpBool setProperty(NpObject *object, NpIdentifier name, const NpVariant *value) {
  auto *o = static_cast<PageObject *>(object);
  JSValueRef v = nullptr;
  if (!reachable(o) || !toValue(o, *value, &v)) return 0;
  JSStringRef n = nameOf(name);
  JSValueRef exception = nullptr;
  JSObjectSetProperty(o->ctx, o->value, n, v, kJSPropertyAttributeNone, &exception);
  JSStringRelease(n);
  return thrown(o, exception) ? 0 : 1;
}

NpBool hasProperty(NpObject *object, NpIdentifier name) {
  auto *o = static_cast<PageObject *>(object);
  if (!reachable(o)) return 0;
  JSStringRef n = nameOf(name);
  const bool has = JSObjectHasProperty(o->ctx, o->value, n);
  JSStringRelease(n);
  return has ? 1 : 0;
}

NpBool hasMethod(NpObject *object, NpIdentifier name) {
  auto *o = static_cast<PageObject *>(object);
  if (!reachable(o)) return 0;
  JSValueRef exception = nullptr;
  JSValueRef v = get(o, name, &exception);
  if (thrown(o, exception) || !v || !JSValueIsObject(o->ctx, v)) return 0;
  return JSObjectIsFunction(o->ctx, JSValueToObject(o->ctx, v, nullptr)) ? 1 : 0;
}

NpBool removeProperty(NpObject *object, NpIdentifier name) {
  auto *o = static_cast<PageObject *>(object);
  if (!reachable(o)) return 0;
  JSStringRef n = nameOf(name);
  JSValueRef exception = nullptr;
  const bool removed = JSObjectDeleteProperty(o->ctx, o->value, n, &exception);
  JSStringRelease(n);
  return !thrown(o, exception) && removed ? 1 : 0;
}

// Calls `function` with `self` as this; the result as a variant.
NpBool call(PageObject *o, JSObjectRef function, JSObjectRef self, const NpVariant *args, uint32_t count,
            NpVariant *result, bool asConstructor) {
  std::vector<JSValueRef> values;
  if (!arguments(o, args, count, values)) return 0;
  JSValueRef exception = nullptr;
  JSValueRef v = nullptr;
  if (asConstructor) {
    if (!JSObjectIsConstructor(o->ctx, function)) {
      raise(o->owner, "not a constructor");
      return 0;
    }
    v = JSObjectCallAsConstructor(o->ctx, function, values.size(), values.data(), &exception);
  } else {
    if (!JSObjectIsFunction(o->ctx, function)) {
      raise(o->owner, "not a function");
      return 0;
    }
    v = JSObjectCallAsFunction(o->ctx, function, self, values.size(), values.data(), &exception);
  }
  if (thrown(o, exception)) return 0;
  toVariant(o, v, result);
  return 1;
}

NpBool invoke(NpObject *object, NpIdentifier name, const NpVariant *args, uint32_t count, NpVariant *result) {
  auto *o = static_cast<PageObject *>(object);
  if (!reachable(o)) return 0;
  JSValueRef exception = nullptr;
  JSValueRef v = get(o, name, &exception);
  if (thrown(o, exception)) return 0;
  if (!v || !JSValueIsObject(o->ctx, v)) {
    raise(o->owner, "not a function");
    return 0;
  }
  return call(o, JSValueToObject(o->ctx, v, nullptr), o->value, args, count, result, false);
}

NpBool invokeDefault(NpObject *object, const NpVariant *args, uint32_t count, NpVariant *result) {
  auto *o = static_cast<PageObject *>(object);
  return reachable(o) ? call(o, o->value, nullptr, args, count, result, false) : 0;
}

NpBool construct(NpObject *object, const NpVariant *args, uint32_t count, NpVariant *result) {
  auto *o = static_cast<PageObject *>(object);
  return reachable(o) ? call(o, o->value, nullptr, args, count, result, true) : 0;
}

NpBool enumerate(NpObject *object, NpIdentifier **names, uint32_t *count) {
  auto *o = static_cast<PageObject *>(object);
  if (!reachable(o)) return 0;
  JSPropertyNameArrayRef list = JSObjectCopyPropertyNames(o->ctx, o->value);
  const size_t n = std::min<size_t>(JSPropertyNameArrayGetCount(list), kMaxArguments);
  auto *out = static_cast<NpIdentifier *>(npn().memAlloc(static_cast<uint32_t>(std::max<size_t>(n, 1) * sizeof(NpIdentifier))));
  if (!out) {
    JSPropertyNameArrayRelease(list);
    return 0;
  }
  for (size_t i = 0; i < n; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(list, i);
    const size_t size = JSStringGetMaximumUTF8CStringSize(name);
    std::string text(size, '\0');
    text.resize(JSStringGetUTF8CString(name, text.data(), size) - 1);
    out[i] = npn().getStringIdentifier(text.c_str());
  }
  JSPropertyNameArrayRelease(list);
  *names = out;
  *count = static_cast<uint32_t>(n);
  return 1;
}

}  // namespace

namespace {

// A page reference of the frame (from `fetch`) as a script object of the instance.
template <typename Fetch>
NpObject *frameObject(NpInstance *owner, uint64_t page, uint64_t frame, Fetch fetch) {
  JsBridgeServer *server = WebKey_findServer(page, WebEngine_bridgeServer);
  JSGlobalContextRef ctx = server ? jsbridge_server_frame_context(server, frame) : nullptr;
  JSValueRef value = ctx ? fetch(server, ctx) : nullptr;
  if (!value) return nullptr;
  auto *o = static_cast<PageObject *>(npn().createObject(owner, &g_pageClass));
  if (!o) return nullptr;
  o->ctx = JSGlobalContextRetain(ctx);
  o->page = page;
  o->frame = frame;
  o->value = JSValueToObject(ctx, value, nullptr);
  if (o->value) JSValueProtect(ctx, o->value);
  return o;
}

}  // namespace

NpObject *pluginWindowObject(NpInstance *owner, uint64_t page, uint64_t frame) {
  return frameObject(owner, page, frame, [frame](JsBridgeServer *server, JSContextRef ctx) {
    return jsbridge_server_frame_window(server, frame, ctx);
  });
}

NpObject *pluginElementObject(NpInstance *owner, uint64_t page, uint64_t frame, int32_t id) {
  if (id < 0) return nullptr;
  return frameObject(owner, page, frame, [frame, id](JsBridgeServer *server, JSContextRef ctx) {
    return jsbridge_server_plugin_element(server, frame, static_cast<uint32_t>(id), ctx);
  });
}

bool pluginEvaluate(NpInstance *owner, NpObject *object, const std::string &source, NpVariant *result) {
  if (!isPageObject(object)) {
    raise(owner, "script runs only in a page's objects");
    return false;
  }
  auto *o = static_cast<PageObject *>(object);
  if (!reachable(o)) return false;
  JsBridgeServer *server = WebKey_findServer(o->page, WebEngine_bridgeServer);
  // At the page's global scope, like the page's own scripts; an exception comes back as text.
  JSValueRef text = jscore_value_make_string_utf8(o->ctx, source.c_str());
  JSStringRef json = JSValueCreateJSONString(o->ctx, text, 0, nullptr);
  const size_t size = JSStringGetMaximumUTF8CStringSize(json);
  std::string quoted(size, '\0');
  quoted.resize(JSStringGetUTF8CString(json, quoted.data(), size) - 1);
  JSStringRelease(json);
  const std::string script = "(function(s){try{return [true,(0,eval)(s)]}catch(e){return [false,String(e)]}})(" +
                             quoted + ")";
  JSValueRef answer = nullptr;
  if (!server || jsbridge_server_run_script(server, o->frame, script.c_str(), 0, &answer) != 0 || !answer ||
      !JSValueIsObject(o->ctx, answer)) {
    raise(owner, kFrameGone);
    return false;
  }
  JSObjectRef pair = JSValueToObject(o->ctx, answer, nullptr);
  JSValueRef ok = JSObjectGetPropertyAtIndex(o->ctx, pair, 0, nullptr);
  JSValueRef value = JSObjectGetPropertyAtIndex(o->ctx, pair, 1, nullptr);
  if (!JSValueToBoolean(o->ctx, ok)) {
    raise(owner, textOf(o->ctx, value));
    return false;
  }
  toVariant(o, value, result);
  return true;
}

}  // namespace webview
