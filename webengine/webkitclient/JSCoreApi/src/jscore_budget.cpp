// The time budget of box-side script work that a page started. A page request (a property
// read, a call, ...) runs box code on the middleware thread; a loop there would hold loop 1
// and with it keys, timers and shutdown. At the start of each outermost page request the
// context group gets the engine's execution time limit of "js-box-call-limit-ms" (default
// 1000); when box script entered for the request is still running then, the engine asks the
// callback, which ends the script while a page request is under way. Once a request ran out,
// the box's calls into the page fail at once too (see the bridge), so box script around an
// ended nested request ends as well. Work that no page started (module start-up, events) is
// never ended. The same watchdog bounds the request's memory: at each of its checks (every
// kCheckMs of box script) the script heap of the box contexts is measured against its size at
// the request's first check, and work that grew it by more than "js-box-call-heap-max-bytes" (default
// 64 MiB) ends as work over its time does.
//
// Runs on the middleware thread.
#include "jsc_time_limit.h"
#include "jscore_api.h"
#include "sdk_ini.h"
#include "sdk_print.h"

#include <jsc/jsc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

// The engine's measure of its heap (exported by the engine, not in its public headers): an
// object of numbers, "heapCapacity" among them (bytes the heap holds, new objects included).
extern "C" JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);

namespace {

constexpr int kDefaultLimitMs = 1000;
constexpr long kDefaultHeapGrowth = 64L << 20;
// How often the watchdog looks at running box script: memory grows fast, so well below the
// time budget.
constexpr int kCheckMs = 10;

struct Budget {
  int depth = 0;  // page requests under way (nested ones counted)
  std::chrono::steady_clock::time_point start;
  int limitMs = kDefaultLimitMs;
  bool expired = false;  // the outermost request ran out of its budget
  int armedMs = 0;       // the limit the group has, 0 for none
  double heapStart = -1;  // the script heap at the request's first check, -1 before it
  long heapLimit = kDefaultHeapGrowth;
  char reason[160] = "";
};

Budget g_budget;

int configuredLimitMs() { return static_cast<int>(std::min<long>(jscore_setting("js-box-call-limit-ms", kDefaultLimitMs), 24L * 3600 * 1000)); }

double heapBytes(JSContextRef ctx) {
  JSObjectRef stats = ctx ? JSGetMemoryUsageStatistics(ctx) : nullptr;
  if (!stats) return 0;
  JSStringRef name = JSStringCreateWithUTF8CString("heapCapacity");
  const double bytes = JSValueToNumber(ctx, JSObjectGetProperty(ctx, stats, name, nullptr), nullptr);
  JSStringRelease(name);
  return bytes > 0 ? bytes : 0;
}

bool shouldTerminate(JSContextRef ctx, void *);

void setLimit(double seconds) {
  JSContextGroupSetExecutionTimeLimit(jscore_context_group(), seconds, shouldTerminate, nullptr);
}

bool shouldTerminate(JSContextRef ctx, void *) {
  Budget &b = g_budget;
  if (b.depth == 0) return false;  // not started by a page
  if (b.expired) return true;
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - b.start).count();
  // The heap is measured from the first check on: measuring costs a walk of the heap, which a
  // request that ends before the first check never pays.
  const double now = heapBytes(ctx);
  if (b.heapStart < 0) b.heapStart = now;
  const double grown = now - b.heapStart;
  if (spent >= b.limitMs) {
    std::snprintf(b.reason, sizeof b.reason, "it ran longer than %d ms", b.limitMs);
    SDK_LOG("debug-webclient-level", 3, "[WebClient] box script of a page request ended after %d ms (budget %d ms)\n",
            static_cast<int>(spent), b.limitMs);
  } else if (grown > static_cast<double>(b.heapLimit)) {
    std::snprintf(b.reason, sizeof b.reason,
                  "its box-side work grew the script heap by more than %ld bytes (js-box-call-heap-max-bytes)",
                  b.heapLimit);
    SDK_LOG("debug-webclient-level", 3,
            "[WebClient] box script of a page request ended: it grew the script heap by %.0f bytes (bound %ld, "
            "js-box-call-heap-max-bytes)\n",
            grown, b.heapLimit);
  } else {
    // Checked again after another slice: the engine starts its timer again only when the limit
    // is set anew.
    setLimit(b.armedMs / 1000.0);
    return false;
  }
  b.expired = true;
  return true;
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
  b.heapLimit = jscore_setting("js-box-call-heap-max-bytes", kDefaultHeapGrowth);
  b.heapStart = -1;
  b.expired = false;
  b.reason[0] = '\0';
  // The engine times each outermost entry into script on its own and asks again every check
  // that does not end it; the limit is only set again when it changed.
  const int checkMs = std::min(b.limitMs, kCheckMs);
  if (b.armedMs != checkMs) {
    setLimit(checkMs / 1000.0);
    b.armedMs = checkMs;
  }
}

void jscore_budget_end(void) {
  Budget &b = g_budget;
  if (b.depth == 0) return;
  --b.depth;
}

int jscore_budget_expired(void) { return g_budget.depth > 0 && g_budget.expired ? 1 : 0; }

int jscore_budget_limit_ms(void) { return g_budget.depth > 0 ? g_budget.limitMs : configuredLimitMs(); }

const char *jscore_budget_reason(void) { return jscore_budget_expired() ? g_budget.reason : ""; }

long jscore_setting(const char *key, long defaultValue) {
  const char *text = key ? sdk_ini_getString(key) : nullptr;
  if (!text || !*text) return defaultValue;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end == text || value <= 0 ? defaultValue : value;
}

}  // extern "C"
