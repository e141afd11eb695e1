// Box-side pages for the tests: two global contexts of the one context group, with small
// helpers to run script and read results.
#ifndef JS_TEST_PAGES_H
#define JS_TEST_PAGES_H

#include "jscore_api.h"
#include "mc_mem.h"

#include <gtest/gtest.h>

#include <string>

// The engine keeps process-wide tables (interned names, structures) for the life of the
// process; the leak checker of sanitizer builds is told to leave the engine's own blocks out.
// One definition where a test includes both test headers that give it.
#ifndef BOX_TEST_ENGINE_LEAK_SUPPRESSIONS
#define BOX_TEST_ENGINE_LEAK_SUPPRESSIONS
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() { return "leak:libjavascriptcoregtk\n"; }
// The engine is not built with ThreadSanitizer: its threads (the compiler's workers, the
// collector's) hand locks over through its own atomics, which the checker cannot see, so its
// own mutex calls would be reported as races among themselves; they are left unchecked.
extern "C" __attribute__((weak)) const char *__tsan_default_suppressions() {
  return "called_from_lib:libjavascriptcoregtk-4.1.so\n";
}
#endif

inline JSValueRef jsEval(JSContextRef ctx, const std::string &script) {
  JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
  JSValueRef exception = nullptr;
  JSValueRef value = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  EXPECT_EQ(exception, nullptr) << "script threw: " << script;
  return value;
}

inline std::string jsText(JSContextRef ctx, JSValueRef value) {
  char *text = jscore_value_to_utf8_cstring(ctx, value);
  std::string copy = text ? text : "";
  MC_FREE(text);
  return copy;
}

inline std::string jsEvalText(JSContextRef ctx, const std::string &script) { return jsText(ctx, jsEval(ctx, script)); }

// Sets a global of the page, as a page's own script would.
inline void jsPutGlobal(JSContextRef ctx, const char *name, JSValueRef value) {
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, jscore_context_get_global_object(ctx), n, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(n);
}

class TwoPages : public ::testing::Test {
 protected:
  void SetUp() override {
    pageA = jscore_page_context_create("http://box.example/dir/a.htm");
    pageB = jscore_page_context_create("http://box.example/other/b.htm");
  }
  void TearDown() override {
    jscore_real_release_names();
    jscore_real_unregister_all(0);
    while (jscore_registry_get_count() > 0) jscore_unregister_object(jscore_registry_get_name(0));
    jscore_page_context_release(pageA);
    jscore_page_context_release(pageB);
  }
  JSObjectRef globalA() const { return jscore_context_get_global_object(pageA); }
  JSObjectRef globalB() const { return jscore_context_get_global_object(pageB); }

  JSGlobalContextRef pageA = nullptr;
  JSGlobalContextRef pageB = nullptr;
};

#endif
