// Global variables of "Tavrix": values that pages keep by name across page loads.
//
// A page value reaches the box as the bridge carries it: primitives, plain arrays and objects
// by value (box-side copies, so they outlive the page that set them), a function as a
// reference into its page (it dies with that page). Each stored value is protected from
// collection until it is replaced or deleted, or the "Tavrix" entry goes.
//
// The variables outlive their pages, so what they hold is bounded: their number
// ("js-global-vars-max-count", default 4,096) and their total size ("js-global-vars-max-bytes",
// default 16 MiB, strings counted in UTF-16 bytes). A store past a bound is dropped as when
// there is no memory for it: the call still answers 1, the variables stay as they were, and
// the log says which bound refused it (once for each name on a page, at most a line a second,
// then a count).
#include "tavrix_internal.h"
#include "sdk_print.h"

#include <strings.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace {

struct GlobalVar {
  std::string name;
  JSValueRef value;
  size_t bytes;
};

// Newest first.
std::vector<GlobalVar> g_vars;
size_t g_totalBytes = 0;

constexpr long kDefaultMaxCount = 4096;
constexpr long kDefaultMaxBytes = 16L << 20;
constexpr int kMaxDepth = 8;

// The box-side size of a stored value, as far as `limit`: strings by their UTF-16 bytes, plain
// arrays and objects with their members (to kMaxDepth levels), anything else a small record.
size_t sizeOf(JSContextRef ctx, JSValueRef value, size_t limit, int depth = 0) {
  constexpr size_t kRecord = 16;
  if (JSValueIsString(ctx, value)) return kRecord + jscore_value_get_string_length(ctx, value) * sizeof(JSChar);
  if (!JSValueIsObject(ctx, value) || depth >= kMaxDepth) return kRecord;
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  if (JSObjectIsFunction(ctx, object)) return kRecord;  // a reference into its page
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
  size_t total = kRecord;
  const size_t n = JSPropertyNameArrayGetCount(names);
  for (size_t i = 0; i < n && total <= limit; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    total += kRecord + JSStringGetLength(name) * sizeof(JSChar);
    total += sizeOf(ctx, JSObjectGetProperty(ctx, object, name, nullptr), limit - std::min(limit, total), depth + 1);
  }
  JSPropertyNameArrayRelease(names);
  return total;
}

// Which page was refused which name already (the page by its global context): a page that
// retries a store does not fill the log. Forgotten wholesale once it holds kRefusalsKept pairs.
constexpr size_t kRefusalsKept = 4096;
std::set<std::pair<JSGlobalContextRef, std::string>> g_refused;

// One line for the first refusal of a name on a page, at most one a second: a line that had to
// wait is counted, and the count comes with the next line.
void logRefusal(JSContextRef ctx, const std::string &name, const char *bound, long value) {
  if (g_refused.size() >= kRefusalsKept) g_refused.clear();
  if (!g_refused.emplace(JSContextGetGlobalContext(ctx), name).second) return;
  static int64_t since = 0;
  static bool started = false;
  static unsigned leftOut = 0;
  const int64_t now = sdk_time_getMs();
  if (started && now - since < 1000) {
    ++leftOut;
    return;
  }
  if (leftOut)
    SDK_LOG("debug-webclient-level", 3, "[Tavrix] %u more global variable stores dropped\n", leftOut);
  started = true;
  since = now;
  leftOut = 0;
  SDK_LOG("debug-webclient-level", 3, "[Tavrix] setGlobalVar('%.64s') dropped: the bound %s is %ld\n", name.c_str(),
          bound, value);
}

constexpr size_t kNameMax = 1023;

// The name argument: a string of one argument, else nothing (the caller answers null).
bool nameArgument(JSContextRef ctx, size_t count, const JSValueRef arguments[], size_t wanted, std::string &name) {
  if (count != wanted || !tavrix::isString(ctx, arguments[0])) return false;
  name = tavrix::textOf(ctx, arguments[0], kNameMax);
  return true;
}

// Removes the first variable of that name (any case); true when one went.
bool removeVar(const std::string &name) {
  for (auto it = g_vars.begin(); it != g_vars.end(); ++it) {
    if (strcasecmp(it->name.c_str(), name.c_str()) != 0) continue;
    if (JSContextRef store = tavrix::storeContext()) JSValueUnprotect(store, it->value);
    g_totalBytes -= it->bytes;
    g_vars.erase(it);
    return true;
  }
  return false;
}

}  // namespace

namespace tavrix {

void freeGlobalVars() {
  JSContextRef store = storeContext();
  for (const GlobalVar &var : g_vars)
    if (store) JSValueUnprotect(store, var.value);
  g_vars.clear();
  g_totalBytes = 0;
}

}  // namespace tavrix

JSValueRef Tavrix_call_setGlobalVar(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                    const JSValueRef arguments[], JSValueRef *) {
  std::string name;
  if (!nameArgument(ctx, argumentCount, arguments, 2, name)) return JSValueMakeNull(ctx);
  const long maxCount = jscore_setting("js-global-vars-max-count", kDefaultMaxCount);
  const auto maxBytes = static_cast<size_t>(jscore_setting("js-global-vars-max-bytes", kDefaultMaxBytes));
  size_t replaced = 0;  // the size of the value of that name, which the store replaces
  bool known = false;
  for (const GlobalVar &var : g_vars)
    if (strcasecmp(var.name.c_str(), name.c_str()) == 0) {
      replaced = var.bytes;
      known = true;
      break;
    }
  if (!known && g_vars.size() >= static_cast<size_t>(maxCount)) {
    logRefusal(ctx, name, "js-global-vars-max-count", maxCount);
    return JSValueMakeNumber(ctx, 1);
  }
  const size_t room = maxBytes - std::min(maxBytes, g_totalBytes - replaced);
  const size_t bytes = name.size() + sizeOf(ctx, arguments[1], room);
  if (bytes > room) {
    logRefusal(ctx, name, "js-global-vars-max-bytes", static_cast<long>(maxBytes));
    return JSValueMakeNumber(ctx, 1);
  }
  removeVar(name);
  JSContextRef store = tavrix::storeContext();
  if (store) {
    JSValueProtect(store, arguments[1]);
    g_vars.insert(g_vars.begin(), GlobalVar{name, arguments[1], bytes});
    g_totalBytes += bytes;
  }
  return JSValueMakeNumber(ctx, 1);
}

JSValueRef Tavrix_call_getGlobalVar(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                    const JSValueRef arguments[], JSValueRef *) {
  std::string name;
  if (!nameArgument(ctx, argumentCount, arguments, 1, name)) return JSValueMakeNull(ctx);
  for (const GlobalVar &var : g_vars)
    if (strcasecmp(var.name.c_str(), name.c_str()) == 0) return var.value;
  return tavrix::makeText(ctx, "");
}

JSValueRef Tavrix_call_delGlobalVar(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                    const JSValueRef arguments[], JSValueRef *) {
  std::string name;
  if (!nameArgument(ctx, argumentCount, arguments, 1, name)) return JSValueMakeNull(ctx);
  removeVar(name);
  return JSValueMakeNumber(ctx, 1);
}

JSValueRef Tavrix_call_globalVarList(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                     JSValueRef *exception) {
  std::vector<JSValueRef> names;
  names.reserve(g_vars.size());
  for (const GlobalVar &var : g_vars) names.push_back(tavrix::makeText(ctx, var.name));
  return JSObjectMakeArray(ctx, names.size(), names.data(), exception);
}
