// Value makers and argument readers of the "CA" object and its sub-objects.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "cajsi_internal.h"
#include "mc_mem.h"
#include "sdk_text.h"

namespace cajsi {

namespace {

JSValueRef stringValue(JSContextRef ctx, const char *text, size_t capacity, bool gbk) {
  std::string copy(text ? text : "", text ? strnlen(text, capacity) : 0);
  JSStringRef s = gbk ? jscore_string_create_gbk(copy.c_str()) : jscore_string_create_utf8(copy.c_str());
  if (!s) return jscore_value_make_string_utf8(ctx, "");
  JSValueRef value = jscore_value_make_string(ctx, s);
  jscore_string_release(s);
  return value;
}

}  // namespace

JSValueRef utf8Value(JSContextRef ctx, const char *text, size_t capacity) { return stringValue(ctx, text, capacity, false); }
JSValueRef gbkValue(JSContextRef ctx, const char *text, size_t capacity) { return stringValue(ctx, text, capacity, true); }

JSValueRef gbkOrUtf8Value(JSContextRef ctx, const char *text, size_t capacity, bool *isGbk) {
  const size_t length = text ? strnlen(text, capacity) : 0;
  std::string copy(text ? text : "", length);
  const bool gbk = sdk_is_gb2312(copy.c_str(), static_cast<int>(length)) != 0;
  if (isGbk) *isGbk = gbk;
  return stringValue(ctx, copy.c_str(), length, gbk);
}

JSValueRef numberValue(JSContextRef ctx, double value) { return jscore_value_make_number(ctx, value); }

int32_t intArgument(JSContextRef ctx, JSValueRef value) {
  const double number = jscore_value_to_number(ctx, value, nullptr);
  if (!std::isfinite(number)) return 0;
  // Truncated toward zero, then wrapped to 32 bits as the engine's integer conversion does.
  const double truncated = std::trunc(number);
  const double wrapped = std::fmod(truncated, 4294967296.0);
  const double positive = wrapped < 0 ? wrapped + 4294967296.0 : wrapped;
  return static_cast<int32_t>(static_cast<uint32_t>(positive));
}

int textArgument(JSContextRef ctx, JSValueRef value, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(size));
  JSStringRef s = jscore_value_to_string_copy(ctx, value, nullptr);
  if (!s) return 0;
  // The engine's GBK reader cuts before the last whole character that fits and terminates.
  if (jscore_string_get_length(s) > 0) jscore_string_get_gbk_cstring(s, buffer, size);
  const int length = static_cast<int>(strnlen(buffer, static_cast<size_t>(size)));
  jscore_string_release(s);
  return length;
}

JSValueRef textListValue(JSContextRef ctx, const char *texts, int32_t count, int32_t capacity, size_t width) {
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  for (int32_t i = 0; i < count && i < capacity; ++i)
    jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), utf8Value(ctx, texts + width * static_cast<size_t>(i), width),
                                        nullptr);
  return array;
}

JSValueRef arrayValue(JSContextRef ctx, const JSValueRef *elements, size_t count) {
  return jscore_object_make_array(ctx, count, count ? elements : nullptr, nullptr);
}

JSObjectRef RecordClass::make(JSContextRef ctx, const JSStaticValue *values, const void *record,
                              const JSStaticFunction *functions) {
  if (!handle) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = name;
    definition.staticValues = values;
    definition.staticFunctions = functions;
    definition.finalize = [](JSObjectRef object) { std::free(jscore_object_get_private(object)); };
    handle = jscore_class_create(&definition);
    if (!handle) return nullptr;
  }
  void *copy = nullptr;
  if (record) {
    copy = std::calloc(1, recordSize);
    if (copy) std::memcpy(copy, record, recordSize);
    jscore_report_extra_memory_cost(ctx, recordSize);
  }
  return jscore_object_make(ctx, handle, copy);
}

const void *RecordClass::recordOf(JSContextRef ctx, JSValueRef value) const {
  if (!ctx || !value || !handle || !jscore_value_is_object_of_class(ctx, value, handle)) return nullptr;
  return jscore_object_get_private(const_cast<JSObjectRef>(value));
}

void RecordClass::release() {
  if (handle) jscore_class_release(handle);
  handle = nullptr;
}

}  // namespace cajsi
