// The plain forwarders of the script-engine interface: same arguments, result and ownership
// as the engine's own functions.
#include "jscore_api.h"

#include <atomic>

namespace {
// The bytes reported since the bridge last took them.
std::atomic<size_t> g_extraMemoryCost{0};
}  // namespace

extern "C" {

// The engine's library exports its synchronous collection and its extra-cost report; no
// installed header declares them.
void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
void JSReportExtraMemoryCost(JSContextRef ctx, size_t size);
JSGlobalContextRef JSObjectGetGlobalContext(JSObjectRef object);

JSValueRef jscore_evaluate_script(JSContextRef ctx, JSStringRef script, JSObjectRef thisObject,
                                  JSStringRef sourceURL, int startingLineNumber, JSValueRef *exception) {
  return JSEvaluateScript(ctx, script, thisObject, sourceURL, startingLineNumber, exception);
}

JSObjectRef jscore_object_make(JSContextRef ctx, JSClassRef jsClass, void *data) {
  return JSObjectMake(ctx, jsClass, data);
}

bool jscore_object_set_private(JSObjectRef object, void *data) { return JSObjectSetPrivate(object, data); }

void *jscore_object_get_private(JSObjectRef object) { return JSObjectGetPrivate(object); }

bool jscore_value_is_object_of_class(JSContextRef ctx, JSValueRef value, JSClassRef jsClass) {
  return JSValueIsObjectOfClass(ctx, value, jsClass);
}

void *jscore_object_private_of_class(JSObjectRef object, JSClassRef jsClass) {
  if (!object || !jsClass) return nullptr;
  JSGlobalContextRef ctx = JSObjectGetGlobalContext(object);
  return ctx && JSValueIsObjectOfClass(ctx, object, jsClass) ? JSObjectGetPrivate(object) : nullptr;
}

void jscore_object_set_property(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value,
                                JSPropertyAttributes attributes, JSValueRef *exception) {
  JSObjectSetProperty(ctx, object, name, value, attributes, exception);
}

JSValueRef jscore_object_get_property(JSContextRef ctx, JSObjectRef object, JSStringRef name,
                                      JSValueRef *exception) {
  return JSObjectGetProperty(ctx, object, name, exception);
}

bool jscore_object_delete_property(JSContextRef ctx, JSObjectRef object, JSStringRef name,
                                   JSValueRef *exception) {
  return JSObjectDeleteProperty(ctx, object, name, exception);
}

void jscore_object_set_prototype(JSContextRef ctx, JSObjectRef object, JSValueRef value) {
  JSObjectSetPrototype(ctx, object, value);
}

JSValueRef jscore_object_get_prototype(JSContextRef ctx, JSObjectRef object) {
  return JSObjectGetPrototype(ctx, object);
}

JSValueRef jscore_object_call_as_function(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject,
                                          size_t argumentCount, const JSValueRef arguments[],
                                          JSValueRef *exception) {
  return JSObjectCallAsFunction(ctx, function, thisObject, argumentCount, arguments, exception);
}

bool jscore_object_is_function(JSContextRef ctx, JSObjectRef object) { return JSObjectIsFunction(ctx, object); }

JSObjectRef jscore_object_make_array(JSContextRef ctx, size_t argumentCount, const JSValueRef arguments[],
                                     JSValueRef *exception) {
  return JSObjectMakeArray(ctx, argumentCount, arguments, exception);
}

JSValueRef jscore_object_get_property_at_index(JSContextRef ctx, JSObjectRef object, unsigned index,
                                               JSValueRef *exception) {
  return JSObjectGetPropertyAtIndex(ctx, object, index, exception);
}

void jscore_object_set_property_at_index(JSContextRef ctx, JSObjectRef object, unsigned index,
                                         JSValueRef value, JSValueRef *exception) {
  JSObjectSetPropertyAtIndex(ctx, object, index, value, exception);
}

bool jscore_value_is_undefined(JSContextRef ctx, JSValueRef value) { return JSValueIsUndefined(ctx, value); }
bool jscore_value_is_null(JSContextRef ctx, JSValueRef value) { return JSValueIsNull(ctx, value); }
bool jscore_value_is_boolean(JSContextRef ctx, JSValueRef value) { return JSValueIsBoolean(ctx, value); }
bool jscore_value_is_number(JSContextRef ctx, JSValueRef value) { return JSValueIsNumber(ctx, value); }
bool jscore_value_is_string(JSContextRef ctx, JSValueRef value) { return JSValueIsString(ctx, value); }
bool jscore_value_is_object(JSContextRef ctx, JSValueRef value) { return JSValueIsObject(ctx, value); }

bool jscore_value_is_equal(JSContextRef ctx, JSValueRef a, JSValueRef b, JSValueRef *exception) {
  return JSValueIsEqual(ctx, a, b, exception);
}

JSValueRef jscore_value_make_undefined(JSContextRef ctx) { return JSValueMakeUndefined(ctx); }
JSValueRef jscore_value_make_null(JSContextRef ctx) { return JSValueMakeNull(ctx); }
JSValueRef jscore_value_make_boolean(JSContextRef ctx, bool boolean) { return JSValueMakeBoolean(ctx, boolean); }
JSValueRef jscore_value_make_number(JSContextRef ctx, double number) { return JSValueMakeNumber(ctx, number); }
JSValueRef jscore_value_make_string(JSContextRef ctx, JSStringRef string) { return JSValueMakeString(ctx, string); }

JSValueRef jscore_value_make_from_json_string(JSContextRef ctx, JSStringRef string) {
  return JSValueMakeFromJSONString(ctx, string);
}

JSStringRef jscore_value_create_json_string(JSContextRef ctx, JSValueRef value) {
  return JSValueCreateJSONString(ctx, value, 0, nullptr);
}

bool jscore_value_to_boolean(JSContextRef ctx, JSValueRef value) { return JSValueToBoolean(ctx, value); }

double jscore_value_to_number(JSContextRef ctx, JSValueRef value, JSValueRef *exception) {
  return JSValueToNumber(ctx, value, exception);
}

JSStringRef jscore_value_to_string_copy(JSContextRef ctx, JSValueRef value, JSValueRef *exception) {
  return JSValueToStringCopy(ctx, value, exception);
}

JSObjectRef jscore_value_to_object(JSContextRef ctx, JSValueRef value, JSValueRef *exception) {
  return JSValueToObject(ctx, value, exception);
}

void jscore_value_protect(JSContextRef ctx, JSValueRef value) { JSValueProtect(ctx, value); }
void jscore_value_unprotect(JSContextRef ctx, JSValueRef value) { JSValueUnprotect(ctx, value); }

JSStringRef jscore_string_create_with_characters(const JSChar *characters, size_t count) {
  return JSStringCreateWithCharacters(characters, count);
}

void jscore_string_release(JSStringRef string) { JSStringRelease(string); }
size_t jscore_string_get_length(JSStringRef string) { return JSStringGetLength(string); }

size_t jscore_string_get_utf8_cstring(JSStringRef string, char *buffer, size_t bufferSize) {
  if (!buffer || bufferSize == 0) return 0;
  return JSStringGetUTF8CString(string, buffer, bufferSize);
}

bool jscore_string_is_equal(JSStringRef a, JSStringRef b) { return JSStringIsEqual(a, b); }

bool jscore_string_is_equal_to_utf8_cstring(JSStringRef string, const char *text) {
  return JSStringIsEqualToUTF8CString(string, text);
}

void jscore_garbage_collect(JSContextRef ctx) {
  if (ctx) JSGarbageCollect(ctx);
}

void jscore_garbage_collect_now(JSContextRef ctx) {
  if (ctx) JSSynchronousGarbageCollectForDebugging(ctx);
}

void jscore_report_extra_memory_cost(JSContextRef ctx, size_t size) {
  if (!ctx || size == 0) return;
  JSReportExtraMemoryCost(ctx, size);
  // Saturates rather than wraps: the count only ever asks for a collection.
  size_t was = g_extraMemoryCost.load(std::memory_order_relaxed);
  while (!g_extraMemoryCost.compare_exchange_weak(was, was > SIZE_MAX - size ? SIZE_MAX : was + size,
                                                  std::memory_order_relaxed)) {
  }
}

size_t jscore_take_extra_memory_cost(void) { return g_extraMemoryCost.exchange(0, std::memory_order_relaxed); }

}  // extern "C"
