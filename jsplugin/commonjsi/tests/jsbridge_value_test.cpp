// Value records of the numbered-member model and the class table.
#include "jsbridge_value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

JSBridgeValue stringValue(const char *text) {
  JSBridgeValue v{};
  jsbridge_value_set_string(nullptr, text, &v);
  return v;
}

JSBridgeValue intValue(int n) {
  JSBridgeValue v{};
  jsbridge_value_to_int(nullptr, nullptr, &v);
  v.number = n;
  return v;
}

TEST(JsBridgeValue, StringsAndIntegers) {
  JSBridgeValue v{};
  jsbridge_value_assign_string(nullptr, "abcdef", 3, &v);
  EXPECT_EQ(JSBRIDGE_VALUE_TYPE(&v), JSBRIDGE_VALUE_STRING);
  EXPECT_STREQ(v.text, "abc");
  EXPECT_EQ(v.number, 3);
  jsbridge_value_assign_string(nullptr, "xy", 50, &v);  // the length is clamped to the text
  EXPECT_STREQ(v.text, "xy");
  EXPECT_EQ(v.number, 2);
  jsbridge_value_assign_string(nullptr, nullptr, 5, &v);  // nothing happens
  EXPECT_STREQ(v.text, "xy");
  jsbridge_value_set_string_n(nullptr, nullptr, 5, &v);
  EXPECT_STREQ(v.text, "");
  EXPECT_EQ(v.number, 0);

  JSBridgeValue n{};
  const JSBridgeValue digits = stringValue("42abc");
  jsbridge_value_to_int(nullptr, &digits, &n);
  EXPECT_EQ(JSBRIDGE_VALUE_TYPE(&n), JSBRIDGE_VALUE_INTEGER);
  EXPECT_EQ(n.number, 42);
  const JSBridgeValue minus = intValue(-17);
  jsbridge_value_to_string(nullptr, &minus, &v);
  EXPECT_STREQ(v.text, "-17");
  EXPECT_EQ(v.number, 3);
  // A string turned into an integer in place gives up its text.
  jsbridge_value_to_int(nullptr, &v, &v);
  EXPECT_EQ(JSBRIDGE_VALUE_TYPE(&v), JSBRIDGE_VALUE_INTEGER);
  EXPECT_EQ(v.number, -17);
  EXPECT_EQ(v.text, nullptr);

  JSBridgeValue d = digits;  // the test's own copy of the record, cleared once below
  jsbridge_value_clear(&d);
  EXPECT_EQ(d.text, nullptr);
  EXPECT_EQ(d.number, 0);
  EXPECT_EQ(jsbridge_value_clear(nullptr), nullptr);
}

TEST(JsBridgeValue, ArraysGrowToTheCapAndCopyDeeply) {
  JSBridgeValue array{};
  jsbridge_value_init_array(nullptr, 0, &array);
  EXPECT_TRUE(JSBRIDGE_VALUE_IS_ARRAY(&array));
  EXPECT_EQ(JSBRIDGE_VALUE_TYPE(&array), 0);
  EXPECT_EQ(jsbridge_value_array_length(nullptr, &array), 0);

  JSBridgeValue text = stringValue("x");
  JSBridgeValue seven = intValue(7);
  EXPECT_EQ(jsbridge_value_array_set_item(nullptr, &array, 1, &text), 0);
  EXPECT_EQ(array.array->count, 2);
  EXPECT_EQ(array.array->capacity, 129);
  EXPECT_EQ(jsbridge_value_array_set_item(nullptr, &array, JSBRIDGE_ARRAY_MAX - 1, &seven), 0);
  EXPECT_EQ(array.array->capacity, JSBRIDGE_ARRAY_MAX);
  EXPECT_EQ(jsbridge_value_array_length(nullptr, &array), JSBRIDGE_ARRAY_MAX);
  for (int refused : {JSBRIDGE_ARRAY_MAX, 100000000, -1})
    EXPECT_EQ(jsbridge_value_array_set_item(nullptr, &array, refused, &seven), -1) << refused;
  EXPECT_EQ(jsbridge_value_array_set_item(nullptr, &array, 0, nullptr), -1);
  EXPECT_EQ(jsbridge_value_array_set_item(nullptr, &seven, 0, &text), -1);  // not an array
  EXPECT_EQ(jsbridge_value_array_length(nullptr, &seven), 0);

  // A copy owns its own items: clearing both frees each once.
  JSBridgeValue copy{};
  jsbridge_value_copy(&array, &copy);
  ASSERT_NE(copy.array, array.array);
  EXPECT_NE(copy.array->items[1].text, array.array->items[1].text);
  EXPECT_STREQ(copy.array->items[1].text, "x");
  jsbridge_value_clear(&array);
  EXPECT_FALSE(JSBRIDGE_VALUE_IS_ARRAY(&array));
  EXPECT_EQ(copy.array->items[JSBRIDGE_ARRAY_MAX - 1].number, 7);
  jsbridge_value_clear(&copy);
  jsbridge_value_clear(&text);
}

TEST(JsBridgeValue, ObjectReferences) {
  JSBridgeValue parent{};
  JS3_Util_Set_Object_Value(nullptr, "hardware", 0, nullptr, &parent);
  parent.number = 0x5000;
  JSBridgeValue child{};
  JS3_Util_Set_Object_Value(nullptr, "STB", 1, &parent, &child);
  EXPECT_EQ(JSBRIDGE_VALUE_TYPE(&child), JSBRIDGE_VALUE_OBJECT);
  EXPECT_STREQ(child.className, "STB");
  EXPECT_EQ(child.number, 0x5000);
  JS3_Util_Set_Object_Value(nullptr, "CPU", 0, &parent, &child);
  EXPECT_EQ(child.number, 0);
  // An overlong name is cut to the field.
  const std::string longName(100, 'n');
  JS3_Util_Set_Object_Value(nullptr, longName.c_str(), 0, nullptr, &child);
  EXPECT_EQ(std::string(child.className), longName.substr(0, JSBRIDGE_CLASS_NAME_SIZE - 1));

  // The shared descriptor of Define_Object is renamed on every call.
  JS3ClassDescriptor *a = JS3_Util_Define_Object(nullptr, "flashBlocks", nullptr);
  JS3ClassDescriptor *b = JS3_Util_Define_Object(nullptr, "OS", nullptr);
  EXPECT_EQ(a, b);
  JSBridgeValue instance = intValue(0x77);
  JS3_Util_Set_Instance_Value(nullptr, b, 0, &instance, &child);
  EXPECT_STREQ(child.className, "OS");
  EXPECT_EQ(child.number, 0x77);
}

TEST(JsBridgeValue, ToInt32WrapsLikeJavaScript) {
  const struct {
    double in;
    int32_t out;
  } cases[] = {{3.9, 3},         {-3.9, -3},         {0.0 / 0.0, 0},     {1.0 / 0.0, 0},
               {-1.0 / 0.0, 0},  {1e20, 1661992960}, {4294967297.0, 1}, {2147483648.0, -2147483647 - 1},
               {-2147483649.0, 2147483647}};
  for (const auto &c : cases) EXPECT_EQ(jsbridge_to_int32(c.in), c.out) << c.in;
}

int g_definerCalls = 0;
int defineDriver(JSBridgeValue *ctx) {
  ++g_definerCalls;
  JS3ClassDescriptor *d = JS3_Util_Define_Object(ctx, "Driver", nullptr);
  d->get = [](JSBridgeValue *, JS3CallTarget *, int, int, JSBridgeValue *) { return 0; };
  JS3_Util_Register_Class(ctx, "DRIVER", d);
  return 0;
}

TEST(JsBridgeClassTable, SlotsByNameAndLazyDefinition) {
  JS3ClassTable_reset();
  EXPECT_EQ(JS3ClassTable(0), nullptr);
  EXPECT_EQ(JS3ClassTable(36), nullptr);
  EXPECT_STREQ(JS3ClassTable_name(24), "Driver");
  EXPECT_STREQ(JS3ClassTable_name(35), "folder");

  // A class registered under any case of its name fills its slot; other names change nothing.
  JS3ClassDescriptor descriptor{};
  descriptor.invoke = [](JSBridgeValue *, JS3CallTarget *, int, int, JSBridgeValue *, JSBridgeValue *) { return 1; };
  JS3_Util_Register_Class(nullptr, "uPgRaDe", &descriptor);
  EXPECT_EQ(JS3ClassTable(26)->invoke, descriptor.invoke);
  JS3_Util_Register_Class(nullptr, "nothing", &descriptor);
  for (int i = 1; i <= JS3_CLASS_COUNT; ++i) {
    if (i == 26) continue;
    EXPECT_EQ(JS3ClassTable(i)->invoke, nullptr) << i;
  }

  // The definition function runs on first use of an empty slot only.
  g_definerCalls = 0;
  ASSERT_EQ(JS3ClassTable_setDefiner(24, defineDriver), 0);
  EXPECT_EQ(JS3ClassTable_setDefiner(36, defineDriver), -1);
  EXPECT_NE(JS3ClassTable(24)->get, nullptr);
  JS3ClassTable(24);
  EXPECT_EQ(g_definerCalls, 1);
  JS3ClassTable_setDefiner(24, nullptr);
  JS3ClassTable_reset();
}

}  // namespace
