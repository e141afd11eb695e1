// Runs script in a box-side page context for the tests: its result as text, or the message of
// what it threw, prefixed "threw: ".
#ifndef JS_RUN_H
#define JS_RUN_H

#include "js_test_pages.h"

#include <string>

inline std::string jsRun(JSContextRef ctx, const std::string &script) {
  JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
  JSValueRef exception = nullptr;
  JSValueRef value = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  if (exception) return "threw: " + jsText(ctx, exception);
  return jsText(ctx, value);
}

#endif
