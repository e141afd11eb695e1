// Type numbers, string makers and the text-argument reader.
#include "js_test_pages.h"

#include <cstring>
#include <vector>

namespace {

using JsText = TwoPages;

TEST_F(JsText, TypeNumbersTellIntegersFromDoubles) {
  const struct {
    const char *script;
    int type;
  } cases[] = {
      {"7", 3},          {"-2147483648", 3}, {"2147483647", 3},  {"7.5", 4},        {"-0", 4},
      {"2147483648", 4}, {"NaN", 4},         {"Infinity", 4},    {"1e20", 4},       {"'7'", 5},
      {"''", 5},         {"(function(){})", 6}, {"[1,2]", 6},    {"({})", 6},       {"true", 2},
      {"null", 1},       {"undefined", 0},   {"Symbol('s')", 21},
  };
  for (const auto &c : cases) EXPECT_EQ(jscore_value_get_type(pageA, jsEval(pageA, c.script)), c.type) << c.script;
}

TEST_F(JsText, ArrayLengthOnlyForArrays) {
  EXPECT_EQ(jscore_value_get_array_length(pageA, jsEval(pageA, "[1,2,3]")), 3u);
  EXPECT_EQ(jscore_value_get_array_length(pageA, jsEval(pageA, "var a=[]; a[9]=1; a")), 10u);
  EXPECT_EQ(jscore_value_get_array_length(pageA, jsEval(pageA, "({length: 4})")), 0u);
  EXPECT_EQ(jscore_value_get_array_length(pageA, jsEval(pageA, "'abc'")), 0u);
  // An array made in one page reads the same in the other.
  EXPECT_EQ(jscore_value_get_array_length(pageB, jsEval(pageA, "[5,6]")), 2u);
}

TEST_F(JsText, Utf8MakerKeepsCharactersBeyondTheBasicPlane) {
  const char *text = "a\xF0\x9F\x98\x80" "b\xE4\xB8\xAD";  // a, U+1F600, b, U+4E2D
  JSValueRef value = jscore_value_make_string_utf8(pageA, text);
  JSObjectSetProperty(pageA, globalA(), JSStringCreateWithUTF8CString("s"), value, 0, nullptr);
  EXPECT_EQ(jsEvalText(pageA, "s.length + ':' + s.codePointAt(1).toString(16)"), "5:1f600");
  EXPECT_EQ(jsText(pageA, value), text);
  EXPECT_EQ(jsEvalText(pageA, "typeof s"), "string");

  for (const char *empty : {static_cast<const char *>(nullptr), ""}) {
    JSStringRef s = jscore_string_create_utf8(empty);
    EXPECT_EQ(jscore_string_get_length(s), 0u);
    jscore_string_release(s);
  }
}

TEST_F(JsText, GbkMakerDecodesTheSystemCharset) {
  // "中文" in GBK, then ASCII.
  JSValueRef value = jscore_value_make_string_gbk(pageA, "\xD6\xD0\xCE\xC4 ok");
  EXPECT_EQ(jsText(pageA, value), "\xE4\xB8\xAD\xE6\x96\x87 ok");
  for (const char *empty : {static_cast<const char *>(nullptr), ""}) {
    JSValueRef v = jscore_value_make_string_gbk(pageA, empty);
    ASSERT_TRUE(JSValueIsString(pageA, v));
    EXPECT_EQ(jsText(pageA, v), "");
  }
}

TEST_F(JsText, Utf8CopyOfAValue) {
  EXPECT_EQ(jscore_value_to_utf8_cstring(pageA, jsEval(pageA, "''")), nullptr);
  char *cjk = jscore_value_to_utf8_cstring(pageA, jsEval(pageA, "'\\u4e2d'.repeat(100)"));
  ASSERT_NE(cjk, nullptr);
  EXPECT_EQ(std::strlen(cjk), 300u);
  MC_FREE(cjk);
  EXPECT_EQ(jsEvalText(pageA, "12.5"), "12.5");
  EXPECT_EQ(jsEvalText(pageA, "({toString(){ throw 1; }})"), "");  // exceptions are swallowed
}

std::string readGbk(JSContextRef ctx, const std::string &script, int size, int *result) {
  JSStringRef string = JSValueToStringCopy(ctx, jsEval(ctx, script), nullptr);
  std::vector<char> buffer(static_cast<size_t>(size) + 8, '#');
  *result = jscore_string_get_gbk_cstring(string, buffer.data(), size);
  JSStringRelease(string);
  EXPECT_EQ(buffer[static_cast<size_t>(size)], '#') << "wrote past the buffer for " << script;
  return std::string(buffer.data());
}

TEST_F(JsText, TextArgumentsDecodeEscapes) {
  const struct {
    const char *script;
    int size;
    const char *expected;
  } cases[] = {
      {"'abcdefghij'", 8, "abcdefg"},
      {"'a%41b'", 64, "aAb"},
      {"'%u4E2D'", 64, "\xD6\xD0"},
      {"'%u0041%u4e2d!'", 64, "A\xD6\xD0!"},
      {"'100%'", 64, "100%"},
      {"'50%2'", 64, "50%2"},
      {"'%u4E2'", 64, "%u4E2"},
      // Invalid escapes stay as they are instead of ending the text.
      {"'a%zzb'", 64, "a%zzb"},
      {"'a%4Gb'", 64, "a%4Gb"},
      {"'%uZZZZ-'", 64, "%uZZZZ-"},
      {"'x%00y'", 64, "x%00y"},
      {"'%%41'", 64, "%A"},
      // Characters are converted to GBK and never cut in two by the size limit.
      {"'\\u4e2d\\u6587'", 5, "\xD6\xD0\xCE\xC4"},
      {"'\\u4e2d\\u6587'", 4, "\xD6\xD0"},
      {"'a\\u4e2d'", 3, "a"},
      {"'\\u4e2d%41'", 64, "\xD6\xD0" "A"},
      {"''", 4, ""},
  };
  for (const auto &c : cases) {
    int result = -1;
    EXPECT_EQ(readGbk(pageA, c.script, c.size, &result), c.expected) << c.script << " size " << c.size;
    EXPECT_EQ(result, 1) << c.script;
  }
  JSStringRef s = jscore_string_create_utf8("abc");
  char buffer[4];
  EXPECT_EQ(jscore_string_get_gbk_cstring(s, nullptr, 4), 0);
  EXPECT_EQ(jscore_string_get_gbk_cstring(s, buffer, 0), 0);
  EXPECT_EQ(jscore_string_get_gbk_cstring(s, buffer, -1), 0);
  jscore_string_release(s);
}

TEST_F(JsText, RawGbkAndCharacterCopies) {
  JSStringRef cjk = jscore_string_create_utf8("\xE4\xB8\xAD" "a");
  char gbk[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  EXPECT_EQ(jscore_string_to_gbk(cjk, gbk, 8), 1);
  EXPECT_EQ(std::string(gbk, 4), "\xD6\xD0" "a#");  // no terminator
  EXPECT_EQ(jscore_string_to_gbk(cjk, nullptr, 8), 0);
  EXPECT_EQ(jscore_string_to_gbk(cjk, gbk, 0), 0);
  jscore_string_release(cjk);

  JSStringRef abc = jscore_string_create_utf8("abc");
  unsigned char units[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(jscore_string_get_characters(abc, units, 3), 3u);
  EXPECT_EQ(units[0], 'a');
  EXPECT_EQ(units[1], 0);
  EXPECT_EQ(units[2], 'b');
  EXPECT_EQ(units[3], 0xEE);

  char utf8[8];
  EXPECT_EQ(jscore_string_get_utf8_cstring(abc, utf8, 0), 0u);
  EXPECT_EQ(jscore_string_get_utf8_cstring(abc, utf8, sizeof utf8), 4u);
  jscore_string_release(abc);
}

TEST_F(JsText, PageUrlResolution) {
  char buffer[128];
  std::strcpy(buffer, "img/a.png");
  EXPECT_EQ(jscore_resolve_page_url(pageA, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "http://box.example/dir/img/a.png");

  std::strcpy(buffer, "../x.htm?q=1");
  jscore_resolve_page_url(pageB, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "http://box.example/x.htm?q=1");

  // The buffer must hold page address + text + 1; one byte less leaves it alone.
  const std::string page = "http://box.example/dir/a.htm";
  const int exact = static_cast<int>(page.size() + std::strlen("img/a.png") + 1);
  std::strcpy(buffer, "img/a.png");
  jscore_resolve_page_url(pageA, buffer, exact - 1);
  EXPECT_STREQ(buffer, "img/a.png");
  jscore_resolve_page_url(pageA, buffer, exact);
  EXPECT_STREQ(buffer, "http://box.example/dir/img/a.png");

  // The box's address rules apply: backslashes, drive paths, and a local address beyond ASCII
  // in the page's charset (an http page whose charset is unknown here: UTF-8).
  struct Case {
    const char *text;
    const char *resolved;
  } cases[] = {
      {"img\\b.png?x=\\y", "http://box.example/dir/img/b.png?x=\\y"},
      {"c:\\dir\\a.htm", "file:///c:/dir/a.htm"},
      {"ui://\xE4\xB8\xAD.htm", "ui:///%E4%B8%AD.htm"},
      {"bad%zz", "bad%zz"},
  };
  for (const auto &c : cases) {
    std::strcpy(buffer, c.text);
    EXPECT_EQ(jscore_resolve_page_url(pageA, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, c.resolved) << c.text;
  }

  JSGlobalContextRef blank = jscore_page_context_create(nullptr);
  std::strcpy(buffer, "img/a.png");
  jscore_resolve_page_url(blank, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "img/a.png");
  jscore_page_context_release(blank);
}

TEST_F(JsText, RtspFlagBelongsToOnePage) {
  EXPECT_EQ(jscore_context_get_rtsp_flag(pageA), 0);
  EXPECT_TRUE(jscore_context_set_rtsp_flag(pageA, 1));
  EXPECT_EQ(jscore_context_get_rtsp_flag(pageA), 1);
  EXPECT_EQ(jscore_context_get_rtsp_flag(pageB), 0);
}

}  // namespace
