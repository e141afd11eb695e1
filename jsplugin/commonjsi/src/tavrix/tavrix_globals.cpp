// Global variables of "Tavrix": values that pages keep by name across page loads.
//
// A page value reaches the box as the bridge carries it: primitives, plain arrays and objects
// by value (box-side copies, so they outlive the page that set them), a function as a
// reference into its page (it dies with that page). Each stored value is protected from
// collection until it is replaced or deleted, or the "Tavrix" entry goes.
#include "tavrix_internal.h"

#include <strings.h>

#include <vector>

namespace {

struct GlobalVar {
  std::string name;
  JSValueRef value;
};

// Newest first.
std::vector<GlobalVar> g_vars;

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
}

}  // namespace tavrix

JSValueRef Tavrix_call_setGlobalVar(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                    const JSValueRef arguments[], JSValueRef *) {
  std::string name;
  if (!nameArgument(ctx, argumentCount, arguments, 2, name)) return JSValueMakeNull(ctx);
  removeVar(name);
  JSContextRef store = tavrix::storeContext();
  if (store) {
    JSValueProtect(store, arguments[1]);
    g_vars.insert(g_vars.begin(), GlobalVar{name, arguments[1]});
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
