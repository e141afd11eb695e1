// Helpers of the page-object tests: a script's result in a box-side page (or what it threw),
// a table of scripts with what each gives, and how many captured log lines hold a text.
#ifndef PAGE_SCRIPT_H
#define PAGE_SCRIPT_H

#include "commonjsi.h"
#include "common_objects.h"
#include "js_test_pages.h"

#include "../../../sdk/libsdk/tests/libsdk_test_env.h"

#include <string>
#include <utility>
#include <vector>

// The result of the script as text, or "threw: " and the message of what it threw.
inline std::string pageRun(JSContextRef ctx, const std::string &script) {
  JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
  JSValueRef exception = nullptr;
  JSValueRef value = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  if (exception) return "threw: " + jsText(ctx, exception);
  return jsText(ctx, value);
}

inline void pageExpectAll(JSContextRef ctx, const std::vector<std::pair<std::string, std::string>> &cases) {
  for (const auto &[script, expected] : cases) EXPECT_EQ(pageRun(ctx, script), expected) << script;
}

inline size_t loggedLines(const std::string &text) {
  size_t n = 0;
  for (const std::string &line : sdktest::Capture::lines()) n += line.find(text) != std::string::npos;
  return n;
}

// A test with one box-side page that gets the common objects.
class ObjectPageTest : public libsdktest::TempDirTest {
 protected:
  void openPage(const char *url) {
    page_ = jscore_page_context_create(url);
    CommonJSI_initialize();
    jscore_real_register(page_, jscore_context_get_global_object(page_));
  }
  void closePage() {
    stopCommonObjects();
    while (jscore_registry_get_count() > 0) jscore_unregister_object(jscore_registry_get_name(0));
    jscore_page_context_release(page_);
    page_ = nullptr;
  }
  std::string run(const std::string &script) { return pageRun(page_, script); }
  void expectAll(const std::vector<std::pair<std::string, std::string>> &cases) { pageExpectAll(page_, cases); }
  static size_t logCount(const std::string &text) { return loggedLines(text); }

  JSGlobalContextRef page_ = nullptr;
};

#endif
