// Pages and classes: the context group, one global context per page with its address and
// flags, and classes whose methods are handed to each page as functions of that page.
//
// The engine calls a native function with the context of the realm the function was made
// in, while property reads get the context of the caller. Objects are made once and shared
// by every page, so a plain static function would always see the context of the page that
// happened to make the object. jscore_class_create therefore turns each static function
// into a read-only static value whose getter gives the calling page its own function
// object (made once per page and kept until the page is released); calling it passes the
// calling page's context to the class's callback.
//
// The same wrapping keeps the rules of static values that pages rely on, which this engine
// no longer applies by itself: reading a value without a getter, or whose getter gives no
// value, raises "Static value property defined with NULL getProperty callback." (a
// ReferenceError), and writing one without a setter raises "Attempt to set a property that is
// not settable." (a TypeError). Each value is served by the slot's getter and setter, which
// find the class's own entry by name.
#include "jscore_api.h"
#include "sdk_print.h"
#include "zqk_port.h"

#include <glib.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Method {
  std::string name;
  JSObjectCallAsFunctionCallback callback;
};

// The static tables of one wrapped class definition; kept for the process because objects
// of the class can outlive its release.
struct ClassTables {
  const JSStaticFunction *functions = nullptr;
  const JSStaticValue *values = nullptr;
  std::vector<Method> methods;
  std::vector<JSStaticValue> wrappedValues;  // the class's own values, then one per method
};

struct Page {
  std::string url;
  int rtspFlag = 0;
  JSPageScriptRunner runner = nullptr;
  void *runnerUser = nullptr;
  // (table slot, method index) -> this page's function object (protected).
  std::map<std::pair<int, int>, JSObjectRef> functions;
};

constexpr int kMaxWrappedClasses = 512;

struct State {
  JSContextGroupRef group = nullptr;
  std::unordered_map<JSGlobalContextRef, Page> pages;
  std::vector<std::unique_ptr<ClassTables>> tables;  // index = slot
  // function object -> its method, for the call trampoline.
  std::unordered_map<JSObjectRef, const Method *> methodOf;
  JSPageReleaseListener releaseListener = nullptr;
};

State &state() {
  static State s;
  return s;
}

Page &pageOf(JSContextRef ctx) { return state().pages[JSContextGetGlobalContext(ctx)]; }

JSValueRef callMethod(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount,
                      const JSValueRef arguments[], JSValueRef *exception) {
  auto &map = state().methodOf;
  const auto it = map.find(function);
  if (it == map.end() || !it->second->callback) return JSValueMakeUndefined(ctx);
  return it->second->callback(ctx, function, thisObject, argumentCount, arguments, exception);
}

JSValueRef methodFor(int slot, JSContextRef ctx, JSStringRef propertyName) {
  ClassTables &tables = *state().tables[static_cast<size_t>(slot)];
  for (size_t i = 0; i < tables.methods.size(); ++i) {
    const Method &method = tables.methods[i];
    if (!JSStringIsEqualToUTF8CString(propertyName, method.name.c_str())) continue;
    Page &page = pageOf(ctx);
    const auto key = std::make_pair(slot, static_cast<int>(i));
    if (const auto found = page.functions.find(key); found != page.functions.end()) return found->second;
    JSObjectRef function = JSObjectMakeFunctionWithCallback(ctx, propertyName, callMethod);
    JSValueProtect(ctx, function);
    page.functions.emplace(key, function);
    state().methodOf.insert_or_assign(function, &method);  // an address a dead context used may come again
    return function;
  }
  return nullptr;
}

template <int Slot>
JSValueRef methodGetter(JSContextRef ctx, JSObjectRef, JSStringRef propertyName, JSValueRef *) {
  return methodFor(Slot, ctx, propertyName);
}

template <int... Slots>
constexpr std::array<JSObjectGetPropertyCallback, sizeof...(Slots)> makeGetters(
    std::integer_sequence<int, Slots...>) {
  return {&methodGetter<Slots>...};
}

constexpr auto kGetters = makeGetters(std::make_integer_sequence<int, kMaxWrappedClasses>{});

// A new error of the box-side context's own constructor `type` ("TypeError", ...).
JSValueRef makeError(JSContextRef ctx, const char *type, const char *message) {
  JSStringRef typeName = JSStringCreateWithUTF8CString(type);
  JSValueRef constructor = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), typeName, nullptr);
  JSStringRelease(typeName);
  JSStringRef text = JSStringCreateWithUTF8CString(message);
  JSValueRef argument = JSValueMakeString(ctx, text);
  JSStringRelease(text);
  JSObjectRef made = nullptr;
  if (constructor && JSValueIsObject(ctx, constructor))
    made = JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, constructor, nullptr), 1, &argument, nullptr);
  return made ? made : JSObjectMakeError(ctx, 1, &argument, nullptr);
}

const JSStaticValue *valueEntry(int slot, JSStringRef name) {
  const JSStaticValue *v = state().tables[static_cast<size_t>(slot)]->values;
  for (; v && v->name; ++v)
    if (JSStringIsEqualToUTF8CString(name, v->name)) return v;
  return nullptr;
}

template <int Slot>
JSValueRef valueGetter(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exception) {
  const JSStaticValue *entry = valueEntry(Slot, name);
  JSValueRef value = entry && entry->getProperty ? entry->getProperty(ctx, object, name, exception) : nullptr;
  if (value || (exception && *exception)) return value;
  if (exception) *exception = makeError(ctx, "ReferenceError", "Static value property defined with NULL getProperty callback.");
  return JSValueMakeUndefined(ctx);
}

template <int Slot>
bool valueSetter(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value, JSValueRef *exception) {
  const JSStaticValue *entry = valueEntry(Slot, name);
  if (entry && entry->setProperty) return entry->setProperty(ctx, object, name, value, exception);
  if (exception) *exception = makeError(ctx, "TypeError", "Attempt to set a property that is not settable.");
  return false;
}

template <int... Slots>
constexpr std::array<JSObjectGetPropertyCallback, sizeof...(Slots)> makeValueGetters(
    std::integer_sequence<int, Slots...>) {
  return {&valueGetter<Slots>...};
}
template <int... Slots>
constexpr std::array<JSObjectSetPropertyCallback, sizeof...(Slots)> makeValueSetters(
    std::integer_sequence<int, Slots...>) {
  return {&valueSetter<Slots>...};
}

constexpr auto kValueGetters = makeValueGetters(std::make_integer_sequence<int, kMaxWrappedClasses>{});
constexpr auto kValueSetters = makeValueSetters(std::make_integer_sequence<int, kMaxWrappedClasses>{});

// The slot of a definition's static tables, made on first use; -1 when every slot is taken.
int slotFor(const JSClassDefinition &definition) {
  auto &tables = state().tables;
  for (size_t i = 0; i < tables.size(); ++i)
    if (tables[i]->functions == definition.staticFunctions && tables[i]->values == definition.staticValues)
      return static_cast<int>(i);
  if (tables.size() >= kMaxWrappedClasses) return -1;
  auto made = std::make_unique<ClassTables>();
  made->functions = definition.staticFunctions;
  made->values = definition.staticValues;
  for (const JSStaticFunction *f = definition.staticFunctions; f && f->name; ++f)
    made->methods.push_back(Method{f->name, f->callAsFunction});
  const int slot = static_cast<int>(tables.size());
  if (definition.staticValues)
    for (const JSStaticValue *v = definition.staticValues; v->name; ++v)
      made->wrappedValues.push_back(JSStaticValue{v->name, kValueGetters[static_cast<size_t>(slot)],
                                                  kValueSetters[static_cast<size_t>(slot)], v->attributes});
  // Names point into the methods, which no longer move.
  for (size_t i = 0; i < made->methods.size(); ++i) {
    const JSStaticFunction &f = definition.staticFunctions[i];
    made->wrappedValues.push_back(JSStaticValue{made->methods[i].name.c_str(), kGetters[static_cast<size_t>(slot)],
                                                nullptr, f.attributes | kJSPropertyAttributeReadOnly});
  }
  made->wrappedValues.push_back(JSStaticValue{nullptr, nullptr, nullptr, 0});
  tables.push_back(std::move(made));
  return slot;
}

}  // namespace

extern "C" {

JSContextGroupRef jscore_context_group(void) {
  State &s = state();
  if (!s.group) s.group = JSContextGroupCreate();
  return s.group;
}

JSGlobalContextRef jscore_page_context_create(const char *url) {
  JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(jscore_context_group(), nullptr);
  if (ctx) pageOf(ctx).url = url ? url : "";
  return ctx;
}

void jscore_page_set_url(JSContextRef ctx, const char *url) {
  if (ctx) pageOf(ctx).url = url ? url : "";
}

void jscore_page_set_release_listener(JSPageReleaseListener listener) { state().releaseListener = listener; }

void jscore_page_context_release(JSGlobalContextRef ctx) {
  if (!ctx) return;
  State &s = state();
  if (s.releaseListener) s.releaseListener(ctx);
  if (const auto it = s.pages.find(ctx); it != s.pages.end()) {
    for (const auto &[key, function] : it->second.functions) {
      s.methodOf.erase(function);
      JSValueUnprotect(ctx, function);
    }
    s.pages.erase(it);
  }
  JSGlobalContextRelease(ctx);
}

void jscore_page_set_script_runner(JSContextRef ctx, JSPageScriptRunner run, void *user) {
  if (!ctx) return;
  Page &page = pageOf(ctx);
  page.runner = run;
  page.runnerUser = run ? user : nullptr;
}

int jscore_page_run_script(JSContextRef ctx, const char *script) {
  if (!ctx || !script) return -1;
  const auto it = state().pages.find(JSContextGetGlobalContext(ctx));
  if (it == state().pages.end() || !it->second.runner) return -1;
  return it->second.runner(it->second.runnerUser, script);
}

int jscore_context_get_rtsp_flag(JSContextRef ctx) {
  if (!ctx) return 0;
  const auto it = state().pages.find(JSContextGetGlobalContext(ctx));
  return it == state().pages.end() ? 0 : it->second.rtspFlag;
}

bool jscore_context_set_rtsp_flag(JSContextRef ctx, int value) {
  if (ctx) pageOf(ctx).rtspFlag = value;
  return true;
}

JSObjectRef jscore_context_get_global_object(JSContextRef ctx) { return ctx ? JSContextGetGlobalObject(ctx) : nullptr; }

JSClassRef jscore_class_create(const JSClassDefinition *definition) {
  if (!definition) return nullptr;
  const bool hasFunctions = definition->staticFunctions && definition->staticFunctions->name;
  const bool hasValues = definition->staticValues && definition->staticValues->name;
  if (!hasFunctions && !hasValues) return JSClassCreate(definition);
  const int slot = slotFor(*definition);
  if (slot < 0) {
    SDK_LOG("debug-webclient-level", 7, "[WebClient] jscore_class_create: no slot left for class '%s'\n",
            definition->className ? definition->className : "");
    return JSClassCreate(definition);
  }
  JSClassDefinition wrapped = *definition;
  wrapped.staticFunctions = nullptr;
  wrapped.staticValues = state().tables[static_cast<size_t>(slot)]->wrappedValues.data();
  return JSClassCreate(&wrapped);
}

void jscore_class_release(JSClassRef jsClass) {
  if (jsClass) JSClassRelease(jsClass);
}

int jscore_resolve_page_url(JSContextRef ctx, char *buffer, int size) {
  if (!ctx || !buffer || size <= 0) return 0;
  const auto it = state().pages.find(JSContextGetGlobalContext(ctx));
  if (it == state().pages.end()) return 0;
  // The page address is read as at most 1,024 bytes.
  const std::string base = it->second.url.substr(0, 1024);
  const size_t textLength = strnlen(buffer, static_cast<size_t>(size));
  if (base.empty() || textLength >= static_cast<size_t>(size)) return 0;
  if (static_cast<size_t>(size) < base.size() + textLength + 1) return 0;
  std::string resolved;
  if (zqk::urlResolve(base, buffer, std::string(), zqk::localUrlsAreUtf8(), resolved) &&
      resolved.size() < static_cast<size_t>(size))
    std::memcpy(buffer, resolved.c_str(), resolved.size() + 1);
  return 0;
}

}  // extern "C"
