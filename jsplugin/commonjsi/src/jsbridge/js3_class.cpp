// The class table of the numbered-member family and the dispatch from engine callbacks to
// the class callbacks, with the conversions between engine values and value records.
#include "jsbridge_value.h"
#include "sdk_print.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kClassNames[JS3_CLASS_COUNT] = {
    "network", "hardware", "smartCard", "manufacturer", "IRD",         "STB",    "ICCard",
    "USB",     "irDA",     "SOC",       "DRAM",         "flash",       "CPU",    "PCB",
    "RF",      "CM",       "jftPOS",    "TV",           "NIC",         "misc",   "CA",
    "OS",      "flashBlocks", "Driver", "Loader",       "Upgrade",     "porting", "message",
    "label",   "IPT",      "middleware", "software",    "Ftp",         "file",   "folder"};

// References of these classes become page objects through their makers.
constexpr const char *kMakerNames[] = {"STB",    "smartCard", "manufacturer", "IRD",        "ICCard",  "irDA",
                                       "SOC",    "DRAM",      "CPU",          "PCB",        "RF",      "CM",
                                       "jftPOS", "TV",        "NIC",          "flash",      "CA",      "flashBlocks",
                                       "OS",     "driver",    "loader",       "middleware", "porting", "upgrade",
                                       "message", "label",   "IPT"};
constexpr size_t kMakerCount = sizeof kMakerNames / sizeof kMakerNames[0];
// References of these classes give no object at all.
constexpr const char *kNoObjectNames[] = {"USB", "file", "folder"};

std::array<JS3ClassSlot, JS3_CLASS_COUNT> g_slots{};
std::array<JS3ClassDefiner, JS3_CLASS_COUNT> g_definers{};
std::array<JS3ObjectMaker, kMakerCount> g_makers{};
JS3ClassDescriptor g_sharedDescriptor{};

bool slotEmpty(const JS3ClassSlot &slot) { return !slot.put && !slot.get && !slot.invoke; }

std::vector<JSClassRef> g_instanceClasses;

bool isInstanceObject(JSContextRef ctx, JSObjectRef object) {
  if (!ctx || !object) return false;
  for (JSClassRef cls : g_instanceClasses)
    if (jscore_value_is_object_of_class(ctx, object, cls)) return true;
  return false;
}

// The instance handle of an object of an instance class (the default instance when it has
// none); 0 for any other object.
uintptr_t instanceOf(JSContextRef ctx, JSObjectRef object) {
  if (!isInstanceObject(ctx, object)) return 0;
  const auto handle = reinterpret_cast<uintptr_t>(jscore_object_get_private(object));
  return handle ? handle : JSBRIDGE_DEFAULT_INSTANCE;
}

// Reads a string value as GBK text (at most 4,095 bytes, escapes decoded) into `out`.
void readText(JSContextRef ctx, JSValueRef value, JSBridgeValue *out) {
  JSStringRef string = JSValueToStringCopy(ctx, value, nullptr);
  std::array<char, JSBRIDGE_TEXT_BUFFER> text{};
  if (string) {
    jscore_string_get_gbk_cstring(string, text.data(), static_cast<int>(text.size()));
    JSStringRelease(string);
  }
  jsbridge_value_set_string(nullptr, text.data(), out);
}

// A number or a string as a value record; anything else leaves it empty.
bool convertScalar(JSContextRef ctx, JSValueRef value, JSBridgeValue *out) {
  if (JSValueIsNumber(ctx, value)) {
    jsbridge_value_clear(out);
    out->kind = JSBRIDGE_VALUE_INTEGER;
    out->number = jsbridge_to_int32(JSValueToNumber(ctx, value, nullptr));
    return true;
  }
  if (JSValueIsString(ctx, value)) {
    readText(ctx, value, out);
    return true;
  }
  return false;
}

// An argument: scalars as above; an array of up to JSBRIDGE_ARRAY_MAX items as an array
// value of its numbers and strings. A longer array is refused and stays empty, so a sparse
// page array such as a[1e8] = 1 costs nothing.
void convertArgument(JSContextRef ctx, JSValueRef value, JSBridgeValue *out) {
  if (convertScalar(ctx, value, out)) return;
  const unsigned length = jscore_value_get_array_length(ctx, value);
  if (length == 0 || length > JSBRIDGE_ARRAY_MAX) return;
  JSObjectRef array = JSValueToObject(ctx, value, nullptr);
  if (!array) return;
  jsbridge_value_init_array(nullptr, 0, out);
  for (unsigned i = 0; i < length; ++i) {
    JSValueRef item = JSObjectGetPropertyAtIndex(ctx, array, i, nullptr);
    JSBridgeValue converted{};
    if (item && convertScalar(ctx, item, &converted))
      jsbridge_value_array_set_item(nullptr, out, static_cast<int>(i), &converted);
    jsbridge_value_clear(&converted);
  }
}

JSValueRef itemToJS(JSContextRef ctx, const JSBridgeValue &item, JSValueRef *exception) {
  switch (JSBRIDGE_VALUE_IS_ARRAY(&item) ? -1 : JSBRIDGE_VALUE_TYPE(&item)) {
    case JSBRIDGE_VALUE_INTEGER:
      return JSValueMakeNumber(ctx, static_cast<double>(static_cast<int32_t>(item.number)));
    case JSBRIDGE_VALUE_STRING:
      return jscore_value_make_string_gbk(ctx, item.text);
    case JSBRIDGE_VALUE_OBJECT:
      return JS3_Util_Reference_To_JSObject(ctx, &item, exception);
    default:
      return JSValueMakeNull(ctx);
  }
}

}  // namespace

extern "C" {

JS3ClassDescriptor *JS3_Class_Create(JSBridgeValue *, JS3ClassDescriptor *descriptor) { return descriptor; }

int JS3_Class_AddMethod(JS3ClassDescriptor *, JSBridgeValue *, const char *, int) { return 0; }

int JS3_Class_AddProperty(JS3ClassDescriptor *, JSBridgeValue *, const char *, int, int) { return 0; }

int JS3_Util_Register_Class(JSBridgeValue *, const char *className, const JS3ClassDescriptor *descriptor) {
  if (!className || !descriptor) return 0;
  for (int i = 0; i < JS3_CLASS_COUNT; ++i) {
    if (strcasecmp(className, kClassNames[i]) != 0) continue;
    g_slots[static_cast<size_t>(i)] = JS3ClassSlot{descriptor->put, descriptor->get, descriptor->invoke};
    break;
  }
  return 0;
}

JS3ClassDescriptor *JS3_Util_Define_Object(JSBridgeValue *, const char *className, JS3ClassDefiner) {
  const size_t n = className ? strnlen(className, sizeof g_sharedDescriptor.className - 1) : 0;
  if (n) std::memcpy(g_sharedDescriptor.className, className, n);
  g_sharedDescriptor.className[n] = '\0';
  return &g_sharedDescriptor;
}

int JS3_Util_Free_Instance(JSBridgeValue *, uintptr_t) { return 0; }

JS3ClassSlot *JS3ClassTable(int index) {
  if (index < 1 || index > JS3_CLASS_COUNT) return nullptr;
  JS3ClassSlot &slot = g_slots[static_cast<size_t>(index - 1)];
  if (slotEmpty(slot) && g_definers[static_cast<size_t>(index - 1)]) {
    JSBridgeValue scratch{};
    g_definers[static_cast<size_t>(index - 1)](&scratch);
    jsbridge_value_clear(&scratch);
  }
  return &slot;
}

const char *JS3ClassTable_name(int index) {
  return index >= 1 && index <= JS3_CLASS_COUNT ? kClassNames[index - 1] : nullptr;
}

int JS3ClassTable_setDefiner(int index, JS3ClassDefiner definer) {
  if (index < 1 || index > JS3_CLASS_COUNT) return -1;
  g_definers[static_cast<size_t>(index - 1)] = definer;
  return 0;
}

void JS3ClassTable_reset(void) { g_slots.fill(JS3ClassSlot{}); }

void JS3_Util_Add_Instance_Class(JSClassRef cls) {
  if (cls && std::find(g_instanceClasses.begin(), g_instanceClasses.end(), cls) == g_instanceClasses.end())
    g_instanceClasses.push_back(cls);
}

void JS3_Util_Remove_Instance_Class(JSClassRef cls) {
  g_instanceClasses.erase(std::remove(g_instanceClasses.begin(), g_instanceClasses.end(), cls), g_instanceClasses.end());
}

int JS3_Util_Set_Object_Maker(const char *className, JS3ObjectMaker maker) {
  if (!className) return -1;
  for (size_t i = 0; i < kMakerCount; ++i) {
    if (strcasecmp(className, kMakerNames[i]) != 0) continue;
    g_makers[i] = maker;
    return 0;
  }
  return -1;
}

JSValueRef JS3_Util_Reference_To_JSObject(JSContextRef ctx, const JSBridgeValue *value, JSValueRef *) {
  if (!value || JSBRIDGE_VALUE_IS_ARRAY(value) || JSBRIDGE_VALUE_TYPE(value) != JSBRIDGE_VALUE_OBJECT)
    return JSValueMakeNull(ctx);
  for (size_t i = 0; i < kMakerCount; ++i) {
    if (strcasecmp(value->className, kMakerNames[i]) != 0) continue;
    if (!g_makers[i]) return JSValueMakeNull(ctx);
    JSObjectRef object = g_makers[i](ctx, static_cast<uintptr_t>(value->number));
    return object ? static_cast<JSValueRef>(object) : JSValueMakeNull(ctx);
  }
  // No value at all (not undefined): the engine raises its error for the read.
  for (const char *name : kNoObjectNames)
    if (strcasecmp(value->className, name) == 0) return nullptr;
  return JSValueMakeNull(ctx);
}

JSValueRef JS3_Util_To_JSValue(JSContextRef ctx, const JSBridgeValue *value, JSValueRef *exception) {
  if (!value) return JSValueMakeNull(ctx);
  if (!JSBRIDGE_VALUE_IS_ARRAY(value)) return itemToJS(ctx, *value, exception);
  const int count = jsbridge_value_array_length(nullptr, value);
  std::vector<JSValueRef> items(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    JSValueRef item = itemToJS(ctx, value->array->items[i], exception);
    items[static_cast<size_t>(i)] = item ? item : JSValueMakeUndefined(ctx);
  }
  return JSObjectMakeArray(ctx, items.size(), items.data(), exception);
}

JSValueRef JS3_Util_Get_Property(int member, int classIndex, JSContextRef ctx, JSObjectRef object, JSStringRef,
                                 JSValueRef *exception) {
  const JS3ClassSlot *slot = JS3ClassTable(classIndex);
  if (!slot || !slot->get) return JSValueMakeUndefined(ctx);
  JS3CallTarget target{};
  target.instance = instanceOf(ctx, object);
  if (!target.instance) return JSValueMakeUndefined(ctx);
  SDK_LOG("debug-commonjsi-level", 7, "[JSUTIL] JS3_Util_Get_Property instance:0x%0x \n",
          static_cast<unsigned>(target.instance));
  JSBridgeValue result{};
  JSValueRef answer = JSValueMakeUndefined(ctx);
  if (slot->get(&result, &target, member, 0, &result) == 1) answer = JS3_Util_To_JSValue(ctx, &result, exception);
  jsbridge_value_clear(&result);
  return answer;
}

bool JS3_Util_Set_Property(int member, int classIndex, JSContextRef ctx, JSObjectRef object, JSStringRef,
                           JSValueRef value, JSValueRef *) {
  const JS3ClassSlot *slot = JS3ClassTable(classIndex);
  if (!slot || !slot->put) return false;
  JS3CallTarget target{};
  target.instance = instanceOf(ctx, object);
  if (!target.instance) return false;
  JSBridgeValue converted{};
  if (value) convertScalar(ctx, value, &converted);
  JSBridgeValue scratch{};
  const int accepted = slot->put(&scratch, &target, member, 1, &converted);
  jsbridge_value_clear(&converted);
  jsbridge_value_clear(&scratch);
  return accepted != 0;
}

JSValueRef JS3_Util_Invoke(int member, int classIndex, JSContextRef ctx, JSObjectRef, JSObjectRef thisObject,
                           size_t argumentCount, const JSValueRef arguments[], JSValueRef *exception) {
  const JS3ClassSlot *slot = JS3ClassTable(classIndex);
  if (!slot || !slot->invoke) return JSValueMakeUndefined(ctx);
  JS3CallTarget target{};
  target.instance = instanceOf(ctx, thisObject);
  if (!target.instance) return JSValueMakeUndefined(ctx);
  const int count = static_cast<int>(argumentCount < JSBRIDGE_MAX_ARGUMENTS ? argumentCount : JSBRIDGE_MAX_ARGUMENTS);
  JSBridgeValue args[JSBRIDGE_MAX_ARGUMENTS] = {};
  for (int i = 0; i < count; ++i)
    if (arguments && arguments[i]) convertArgument(ctx, arguments[i], &args[i]);
  JSBridgeValue result{};
  const int status = slot->invoke(&result, &target, member, count, args, &result);
  for (int i = 0; i < count; ++i) jsbridge_value_clear(&args[i]);
  JSValueRef answer = status == 1 ? JS3_Util_To_JSValue(ctx, &result, exception) : JSValueMakeUndefined(ctx);
  jsbridge_value_clear(&result);
  return answer;
}

}  // extern "C"
