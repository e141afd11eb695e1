// The time budget of box-side script work that a page started. A page request (a property
// read, a call, ...) runs box code on the middleware thread; a loop there would hold loop 1
// and with it keys, timers and shutdown. At the start of each outermost page request the
// context group gets the engine's execution time limit of "js-box-call-limit-ms" (default
// 1000); when box script entered for the request is still running then, the engine asks the
// callback, which ends the script while a page request is under way. Once a request ran out,
// the box's calls into the page fail at once too (see the bridge), so box script around an
// ended nested request ends as well. Work that no page started (module start-up, events) is
// never ended.
//
// Runs on the middleware thread.
#include "jsc_time_limit.h"
#include "jscore_api.h"
#include "sdk_ini.h"
#include "sdk_print.h"

#include <jsc/jsc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

constexpr int kDefaultLimitMs = 1000;

struct Budget {
  int depth = 0;  // page requests under way (nested ones counted)
  std::chrono::steady_clock::time_point start;
  int limitMs = kDefaultLimitMs;
  bool expired = false;  // the outermost request ran out of its budget
  int armedMs = 0;       // the limit the group has, 0 for none
};

Budget g_budget;

int configuredLimitMs() {
  const char *text = sdk_ini_getString("js-box-call-limit-ms");
  if (!text || !*text) return kDefaultLimitMs;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || value <= 0) return kDefaultLimitMs;
  return static_cast<int>(std::min<long>(value, 24L * 3600 * 1000));
}

bool shouldTerminate(JSContextRef, void *) {
  Budget &b = g_budget;
  if (b.depth == 0) return false;  // not started by a page
  if (!b.expired) {
    b.expired = true;
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - b.start).count();
    SDK_LOG("debug-webclient-level", 3, "[WebClient] box script of a page request ended after %d ms (budget %d ms)\n",
            static_cast<int>(spent), b.limitMs);
  }
  return true;
}

void setLimit(double seconds) {
  JSContextGroupSetExecutionTimeLimit(jscore_context_group(), seconds, shouldTerminate, nullptr);
}

}  // namespace

extern "C" {

int jscore_engine_prepare(void) {
  // By default the engine stops running script by signalling its thread, which misses script
  // entered again inside a nested page request; polling stops it wherever it runs. The
  // options freeze with the first script context, hence once and early.
  static const int result = jsc_options_set_boolean("usePollingTraps", TRUE) ? 0 : -1;
  return result;
}

void jscore_budget_begin(void) {
  Budget &b = g_budget;
  if (b.depth++ > 0) return;
  b.start = std::chrono::steady_clock::now();
  b.limitMs = configuredLimitMs();
  b.expired = false;
  // The engine times each outermost entry into script on its own; the limit is only set
  // again when the budget changed.
  if (b.armedMs != b.limitMs) {
    setLimit(b.limitMs / 1000.0);
    b.armedMs = b.limitMs;
  }
}

void jscore_budget_end(void) {
  Budget &b = g_budget;
  if (b.depth == 0) return;
  --b.depth;
}

int jscore_budget_expired(void) { return g_budget.depth > 0 && g_budget.expired ? 1 : 0; }

int jscore_budget_limit_ms(void) { return g_budget.depth > 0 ? g_budget.limitMs : configuredLimitMs(); }

}  // extern "C"
