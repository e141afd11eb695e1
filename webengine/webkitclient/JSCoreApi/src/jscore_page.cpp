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
    state().methodOf.emplace(function, &method);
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
  for (const JSStaticFunction *f = definition.staticFunctions; f->name; ++f)
    made->methods.push_back(Method{f->name, f->callAsFunction});
  const int slot = static_cast<int>(tables.size());
  if (definition.staticValues)
    for (const JSStaticValue *v = definition.staticValues; v->name; ++v) made->wrappedValues.push_back(*v);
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

void jscore_page_context_release(JSGlobalContextRef ctx) {
  if (!ctx) return;
  State &s = state();
  if (const auto it = s.pages.find(ctx); it != s.pages.end()) {
    for (const auto &[key, function] : it->second.functions) {
      s.methodOf.erase(function);
      JSValueUnprotect(ctx, function);
    }
    s.pages.erase(it);
  }
  JSGlobalContextRelease(ctx);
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
  if (!definition->staticFunctions || !definition->staticFunctions->name) return JSClassCreate(definition);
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
