// Shared by the tests that run the real engine on loop 1: a nested run of loop 1 (window
// messages, bridge requests and the engine's GLib work) until a condition holds, and script
// run in an engine view with its answer as text.
#pragma once

#include "mc_event.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

// Runs loop 1 as a nested loop (the event manager's nested read) until done() or the limit;
// afterRound runs after each round. True when done() held.
inline bool runLoopUntil(const std::function<bool()> &done, int limitMs = 60000,
                         const std::function<void()> &afterRound = {}) {
  McEventServerRead read = McEvent_getServerCallback();
  int code = 2;
  uintptr_t p1 = 0, p2 = 0;
  read(&code, &p1, &p2);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  bool ok = false;
  while (!(ok = done()) && std::chrono::steady_clock::now() < end) {
    code = 0;
    read(&code, &p1, &p2);
    if (afterRound) afterRound();
  }
  code = 1;
  read(&code, &p1, &p2);
  return ok;
}

// Runs script in the view's page with loop 1 running, and answers its result as text ("" on
// an error or when the page does not answer within the limit).
inline std::string evaluateInView(WebKitWebView *web, const std::string &script, int limitMs = 60000,
                                  const std::function<void()> &afterRound = {}) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      web, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject *source, GAsyncResult *async, gpointer user) {
        auto *r = static_cast<Result *>(user);
        if (JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr)) {
          char *text = jsc_value_to_string(value);
          r->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  runLoopUntil([&] { return result.done; }, limitMs, afterRound);
  return result.text;
}
