// Dispatch of property reads, writes and method calls from page objects to numbered-member
// classes, and the conversions of their values.
#include "js_test_pages.h"
#include "jsbridge_value.h"

#include <string>
#include <vector>

namespace {

constexpr int kIndex = 28;  // the "message" slot
constexpr int kEmptyIndex = 33;

// What a class callback last received, in plain form.
struct Seen {
  int type;
  bool array;
  long number;
  std::string text;
  std::vector<Seen> items;
};

Seen see(const JSBridgeValue &v) {
  Seen s{JSBRIDGE_VALUE_TYPE(&v), JSBRIDGE_VALUE_IS_ARRAY(&v), static_cast<long>(v.number), v.text ? v.text : "", {}};
  if (s.array)
    for (int i = 0; i < v.array->count; ++i) s.items.push_back(see(v.array->items[i]));
  return s;
}

struct Calls {
  int gets = 0;
  int member = -1;
  uintptr_t instance = 0;
  std::vector<Seen> args;
  int argc = -1;
  Seen put{};
  int putAnswer = 1;
  // What get and invoke hand back.
  void (*result)(JSBridgeValue *) = nullptr;
};
Calls g_calls;

int classGet(JSBridgeValue *, JS3CallTarget *target, int member, int zero, JSBridgeValue *result) {
  EXPECT_EQ(zero, 0);
  ++g_calls.gets;
  g_calls.member = member;
  g_calls.instance = target->instance;
  if (!g_calls.result) return 0;
  g_calls.result(result);
  return 1;
}

int classPut(JSBridgeValue *, JS3CallTarget *target, int member, int one, JSBridgeValue *value) {
  EXPECT_EQ(one, 1);
  g_calls.member = member;
  g_calls.instance = target->instance;
  g_calls.put = see(*value);
  return g_calls.putAnswer;
}

int classInvoke(JSBridgeValue *, JS3CallTarget *target, int member, int argc, JSBridgeValue *argv,
                JSBridgeValue *result) {
  g_calls.member = member;
  g_calls.instance = target->instance;
  g_calls.argc = argc;
  g_calls.args.clear();
  for (int i = 0; i < argc; ++i) g_calls.args.push_back(see(argv[i]));
  if (!g_calls.result) return 0;
  g_calls.result(result);
  return 1;
}

// The page class: "value" is member 3, "call" member 7 of class kIndex; "dead" reads a class
// slot that has no callbacks.
JSValueRef getValue(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exc) {
  return JS3_Util_Get_Property(3, kIndex, ctx, object, name, exc);
}
bool setValue(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value, JSValueRef *exc) {
  return JS3_Util_Set_Property(3, kIndex, ctx, object, name, value, exc);
}
JSValueRef getDead(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exc) {
  return JS3_Util_Get_Property(1, kEmptyIndex, ctx, object, name, exc);
}
JSValueRef call(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t argc, const JSValueRef argv[],
                JSValueRef *exc) {
  return JS3_Util_Invoke(7, kIndex, ctx, function, self, argc, argv, exc);
}
const JSStaticValue kValues[] = {{"value", getValue, setValue, kJSPropertyAttributeNone},
                                 {"dead", getDead, nullptr, kJSPropertyAttributeNone},
                                 {nullptr, nullptr, nullptr, 0}};
const JSStaticFunction kFunctions[] = {{"call", call, kJSPropertyAttributeNone}, {nullptr, nullptr, 0}};

JSClassRef g_labelClass = nullptr;
JSObjectRef makeLabel(JSContextRef ctx, uintptr_t instance) {
  return JSObjectMake(ctx, g_labelClass, reinterpret_cast<void *>(instance));
}

class Dispatch : public TwoPages {
 protected:
  void SetUp() override {
    TwoPages::SetUp();
    g_calls = Calls{};
    JS3ClassTable_reset();
    JS3ClassDescriptor descriptor{};
    descriptor.get = classGet;
    descriptor.put = classPut;
    descriptor.invoke = classInvoke;
    JS3_Util_Register_Class(nullptr, "message", &descriptor);
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "message";
    definition.staticValues = kValues;
    definition.staticFunctions = kFunctions;
    cls = jscore_class_create(&definition);
    JSClassDefinition label = kJSClassDefinitionEmpty;
    label.className = "label";
    g_labelClass = jscore_class_create(&label);
    JS3_Util_Set_Object_Maker("label", makeLabel);
    // A reference of a class without a maker gives null: the system objects' maker for STB,
    // set when they were installed for an earlier test, is not this test's.
    JS3_Util_Set_Object_Maker("STB", nullptr);
    JS3_Util_Add_Instance_Class(cls);
    JS3_Util_Add_Instance_Class(g_labelClass);
    // One object with an instance handle on page A, one without on page B.
    set(pageA, "obj", jscore_object_make(pageA, cls, reinterpret_cast<void *>(0x1234)));
    set(pageB, "obj", jscore_object_make(pageA, cls, nullptr));
  }
  void TearDown() override {
    JS3_Util_Set_Object_Maker("label", nullptr);
    JS3_Util_Remove_Instance_Class(cls);
    JS3_Util_Remove_Instance_Class(g_labelClass);
    jscore_class_release(g_labelClass);
    jscore_class_release(cls);
    JS3ClassTable_reset();
    TwoPages::TearDown();
  }
  static void set(JSContextRef ctx, const char *name, JSValueRef value) {
    JSStringRef s = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), s, value, 0, nullptr);
    JSStringRelease(s);
  }
  JSClassRef cls = nullptr;
};

TEST_F(Dispatch, ReadsGoToTheClassWithTheInstanceHandle) {
  g_calls.result = [](JSBridgeValue *r) { jsbridge_value_set_string(nullptr, "\xD6\xD0", r); };
  EXPECT_EQ(jsEvalText(pageA, "obj.value"), "\xE4\xB8\xAD");
  EXPECT_EQ(g_calls.member, 3);
  EXPECT_EQ(g_calls.instance, 0x1234u);
  jsEval(pageB, "obj.value");
  EXPECT_EQ(g_calls.instance, static_cast<uintptr_t>(JSBRIDGE_DEFAULT_INSTANCE));

  g_calls.result = nullptr;  // no result: undefined
  EXPECT_EQ(jsEvalText(pageA, "typeof obj.value"), "undefined");
  // A slot without callbacks answers undefined and calls nothing.
  g_calls.gets = 0;
  EXPECT_EQ(jsEvalText(pageA, "typeof obj.dead"), "undefined");
  EXPECT_EQ(g_calls.gets, 0);
  for (int index : {0, 36}) {
    EXPECT_TRUE(JSValueIsUndefined(pageA, JS3_Util_Get_Property(1, index, pageA, nullptr, nullptr, nullptr)));
    EXPECT_FALSE(JS3_Util_Set_Property(1, index, pageA, nullptr, nullptr, JSValueMakeNumber(pageA, 1), nullptr));
    EXPECT_TRUE(JSValueIsUndefined(pageA, JS3_Util_Invoke(1, index, pageA, nullptr, nullptr, 0, nullptr, nullptr)));
  }
}

TEST_F(Dispatch, WritesConvertNumbersAndTexts) {
  jsEval(pageA, "obj.value = 3.9");
  EXPECT_EQ(g_calls.put.type, JSBRIDGE_VALUE_INTEGER);
  EXPECT_EQ(g_calls.put.number, 3);
  jsEval(pageA, "obj.value = 1e20");
  EXPECT_EQ(g_calls.put.number, 1661992960);
  jsEval(pageA, "obj.value = NaN");
  EXPECT_EQ(g_calls.put.number, 0);
  jsEval(pageA, "obj.value = true");
  EXPECT_EQ(g_calls.put.type, JSBRIDGE_VALUE_EMPTY);

  // A 5,000-byte text passes its first 4,095 bytes.
  jsEval(pageA, "obj.value = 'y'.repeat(5000)");
  EXPECT_EQ(g_calls.put.type, JSBRIDGE_VALUE_STRING);
  EXPECT_EQ(g_calls.put.number, 4095);
  EXPECT_EQ(g_calls.put.text, std::string(4095, 'y'));
  jsEval(pageA, "obj.value = 'a%41\\u4e2d'");
  EXPECT_EQ(g_calls.put.text, "aA\xD6\xD0");

  JSObjectRef obj = JSValueToObject(pageA, jsEval(pageA, "obj"), nullptr);
  g_calls.putAnswer = 0;
  EXPECT_FALSE(JS3_Util_Set_Property(3, kIndex, pageA, obj, nullptr, JSValueMakeNumber(pageA, 1), nullptr));
  g_calls.putAnswer = 2;
  EXPECT_TRUE(JS3_Util_Set_Property(3, kIndex, pageA, obj, nullptr, JSValueMakeNumber(pageA, 1), nullptr));
}

TEST_F(Dispatch, MethodArguments) {
  jsEval(pageB, "obj.call(3.9, 'abc', [1, 'x', true, 4], null, {length: 3})");
  EXPECT_EQ(g_calls.member, 7);
  EXPECT_EQ(g_calls.instance, static_cast<uintptr_t>(JSBRIDGE_DEFAULT_INSTANCE));
  ASSERT_EQ(g_calls.argc, 5);
  EXPECT_EQ(g_calls.args[0].type, JSBRIDGE_VALUE_INTEGER);
  EXPECT_EQ(g_calls.args[0].number, 3);
  EXPECT_EQ(g_calls.args[1].type, JSBRIDGE_VALUE_STRING);
  EXPECT_EQ(g_calls.args[1].text, "abc");
  EXPECT_EQ(g_calls.args[1].number, 3);
  const Seen &array = g_calls.args[2];
  ASSERT_TRUE(array.array);
  ASSERT_EQ(array.items.size(), 4u);
  EXPECT_EQ(array.items[0].number, 1);
  EXPECT_EQ(array.items[1].text, "x");
  EXPECT_EQ(array.items[2].type, JSBRIDGE_VALUE_EMPTY);
  EXPECT_EQ(array.items[3].number, 4);
  for (int i : {3, 4}) {
    EXPECT_EQ(g_calls.args[static_cast<size_t>(i)].type, JSBRIDGE_VALUE_EMPTY);
    EXPECT_FALSE(g_calls.args[static_cast<size_t>(i)].array);
  }

  // At most 128 arguments reach the class.
  jsEval(pageA, "obj.call.apply(obj, Array.from({length: 130}, (_, i) => i))");
  ASSERT_EQ(g_calls.argc, JSBRIDGE_MAX_ARGUMENTS);
  EXPECT_EQ(g_calls.args[127].number, 127);

  // Arrays longer than the cap are refused whole instead of walked item by item.
  jsEval(pageA, "var big = []; big[4095] = 9; var sparse = []; sparse[1e8] = 1; obj.call(big, sparse)");
  ASSERT_EQ(g_calls.argc, 2);
  ASSERT_TRUE(g_calls.args[0].array);
  EXPECT_EQ(g_calls.args[0].items.size(), 4096u);
  EXPECT_EQ(g_calls.args[0].items[4095].number, 9);
  EXPECT_FALSE(g_calls.args[1].array);
  EXPECT_EQ(g_calls.args[1].type, JSBRIDGE_VALUE_EMPTY);
  jsEval(pageA, "big[4096] = 1; obj.call(big)");
  EXPECT_FALSE(g_calls.args[0].array);
}

TEST_F(Dispatch, MembersCalledOnObjectsOfOtherClassesReachNoInstance) {
  // A label object (an instance class too) still reaches the class with its own handle.
  set(pageA, "lab", makeLabel(pageA, 0x77));
  jsEval(pageA, "obj.call.call(lab)");
  EXPECT_EQ(g_calls.instance, 0x77u);
  // Another class's object with private data, a plain object, an object over the box object,
  // a number: the class callbacks are not reached and the answer is undefined.
  JSClassDefinition other = kJSClassDefinitionEmpty;
  other.className = "other";
  JSClassRef otherClass = jscore_class_create(&other);
  set(pageA, "foreign", jscore_object_make(pageA, otherClass, reinterpret_cast<void *>(0x5678)));
  for (const char *self : {"foreign", "({})", "Object.create(obj)", "7"}) {
    g_calls = Calls{};
    g_calls.result = [](JSBridgeValue *r) { jsbridge_value_set_string(nullptr, "x", r); };
    const std::string call = std::string("typeof obj.call.call(") + self + ")";
    EXPECT_EQ(jsEvalText(pageA, call.c_str()), "undefined") << self;
    EXPECT_EQ(g_calls.argc, -1) << self;
  }
  jscore_class_release(otherClass);
}

TEST_F(Dispatch, ResultsBecomePageValues) {
  g_calls.result = [](JSBridgeValue *r) {
    jsbridge_value_init_array(nullptr, 0, r);
    JSBridgeValue item{};
    jsbridge_value_to_int(nullptr, nullptr, &item);
    item.number = 7;
    jsbridge_value_array_set_item(nullptr, r, 0, &item);
    jsbridge_value_set_string(nullptr, "a", &item);
    jsbridge_value_array_set_item(nullptr, r, 1, &item);
    jsbridge_value_clear(&item);
    JSBridgeValue empty{};
    jsbridge_value_array_set_item(nullptr, r, 2, &empty);
  };
  EXPECT_EQ(jsEvalText(pageA, "JSON.stringify(obj.call())"), "[7,\"a\",null]");

  const struct {
    const char *className;
    const char *expected;
  } references[] = {{"usb", "raises"}, {"FOLDER", "raises"}, {"Label", "label"},
                    {"STB", "null"},      {"nothing", "null"}};
  for (const auto &ref : references) {
    static std::string name;
    name = ref.className;
    g_calls.result = [](JSBridgeValue *r) { JS3_Util_Set_Object_Value(nullptr, name.c_str(), 0, nullptr, r); };
    // A type with no class gives no value: the read raises.
    const std::string got = jsEvalText(pageA, "var r; try { r = obj.value; } catch (e) { r = 'raises'; }"
                                              "r === null ? 'null' : r === 'raises' ? r : r === undefined ? "
                                              "'undefined' : Object.prototype.toString.call(r).slice(8, -1)");
    EXPECT_EQ(got, ref.expected) << ref.className;
  }
  // The label object carries the reference's instance handle.
  g_calls.result = [](JSBridgeValue *r) {
    JS3_Util_Set_Object_Value(nullptr, "label", 0, nullptr, r);
    r->number = 0x99;
  };
  JSObjectRef label = JSValueToObject(pageA, jsEval(pageA, "obj.value"), nullptr);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(JSObjectGetPrivate(label)), 0x99u);
  EXPECT_TRUE(JSValueIsNull(pageA, JS3_Util_To_JSValue(pageA, nullptr, nullptr)));
}

}  // namespace
