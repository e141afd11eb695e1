// The guard between pages and the box's objects. The box-side contexts hold the engine's
// built-ins (Function, eval, the prototypes of Object and Array, ...); a page that reached
// one could run its own source on the middleware thread. So a page request is served only
// from what the box hands out:
//  - the object's own members and the members its class defines (the prototypes that the
//    engine makes for native classes), never a member that lives on a built-in prototype;
//  - on a box array, also the methods of the array prototype (indexOf, forEach, join, ...);
//  - never the names that lead to constructors, prototypes or the evaluator, whatever the
//    object (refused with a TypeError naming the property);
//  - calls only to functions handed out as members (not to any function value that came back
//    as a result), and never to the evaluating built-ins;
//  - never a global object of a box-side context;
//  - a built-in the page got hold of (one a box function returned) never goes back to box code
//    as an argument, a value set or a callback's answer: box code (a callback, an array method's
//    comparator) would call it with what the page supplies.
// Runs on the middleware thread, inside the bridge's request handling.
#include "bridge_guard.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace jsbridge::guard {

namespace {

// Names refused on every box object.
constexpr std::array<std::string_view, 6> kRefusedNames = {"constructor", "__proto__", "prototype",
                                                           "Function",    "Object",    "eval"};
// Built-in functions that compile source text.
constexpr std::array<std::string_view, 5> kEvaluators = {"Function", "eval", "GeneratorFunction", "AsyncFunction",
                                                         "AsyncGeneratorFunction"};

// Whether the string is exactly `text` (ASCII), without making a copy of either.
bool equals(JSStringRef s, std::string_view text) {
  if (JSStringGetLength(s) != text.size()) return false;
  const JSChar *chars = JSStringGetCharactersPtr(s);
  for (size_t i = 0; i < text.size(); ++i)
    if (chars[i] != static_cast<unsigned char>(text[i])) return false;
  return true;
}
// Prototype levels looked through for class-defined members.
constexpr int kMaxClassLevels = 16;

std::string utf8(JSStringRef s) {
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  return out;
}

bool refusedName(JSStringRef name) {
  for (std::string_view n : kRefusedNames)
    if (equals(name, n)) return true;
  return false;
}

JSObjectRef prototypeOf(JSContextRef ctx, JSObjectRef object) {
  JSValueRef p = JSObjectGetPrototype(ctx, object);
  // An object value is its object: no conversion to ask the engine for.
  return p && JSValueIsObject(ctx, p) ? const_cast<JSObjectRef>(p) : nullptr;
}

// An object of a native class (made through the class interface, its class's prototype
// included): the only objects that can take private data.
bool isNativeClassObject(JSObjectRef object) { return JSObjectSetPrivate(object, JSObjectGetPrivate(object)); }

JSValueRef propertyOf(JSContextRef ctx, JSObjectRef object, const char *name) {
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSValueRef v = JSObjectGetProperty(ctx, object, n, nullptr);
  JSStringRelease(n);
  return v;
}

// Whether the object itself answers the name (not a prototype): the object's own members, and
// for a class that answers property names itself, every name it answers.
bool ownMember(JSContextRef ctx, JSObjectRef object, JSStringRef name) {
  JSValueRef objectCtor = propertyOf(ctx, JSContextGetGlobalObject(ctx), "Object");
  JSObjectRef ctor = objectCtor && JSValueIsObject(ctx, objectCtor) ? JSValueToObject(ctx, objectCtor, nullptr) : nullptr;
  JSValueRef proto = ctor ? propertyOf(ctx, ctor, "prototype") : nullptr;
  JSObjectRef protoObject = proto && JSValueIsObject(ctx, proto) ? JSValueToObject(ctx, proto, nullptr) : nullptr;
  JSValueRef test = protoObject ? propertyOf(ctx, protoObject, "hasOwnProperty") : nullptr;
  if (!test || !JSValueIsObject(ctx, test)) return false;
  JSValueRef argument = JSValueMakeString(ctx, name);
  JSValueRef own = JSObjectCallAsFunction(ctx, JSValueToObject(ctx, test, nullptr), object, 1, &argument, nullptr);
  return own && JSValueToBoolean(ctx, own);
}

}  // namespace

bool refusesName(JSStringRef name, std::string &why) {
  if (!refusedName(name)) return false;
  why = "'" + utf8(name) + "' is not available to pages";
  return true;
}

Peer::Access memberAccess(JSContextRef ctx, JSObjectRef object, JSStringRef name, std::string &why) {
  if (refusedName(name)) {
    why = "'" + utf8(name) + "' is not available to pages";
    return Peer::Access::kRefuse;
  }
  if (!hasMember(ctx, object, name)) return Peer::Access::kAbsent;
  // A native object's own answer is its class's (its static values, or every name a class that
  // answers names itself gives), even where a built-in prototype above has the same name.
  if (isNativeClassObject(object) && ownMember(ctx, object, name)) return Peer::Access::kServe;
  // Find the level that holds the name: the first level whose prototype chain lacks it.
  JSObjectRef level = object;
  for (int i = 0; i < kMaxClassLevels; ++i) {
    JSObjectRef up = prototypeOf(ctx, level);
    // A page reference as prototype (a page widget's object over its page's window): what is not
    // the box object's own goes to that page, which serves only its own members.
    if (up && isProxy(ctx, up)) return Peer::Access::kServe;
    if (!up || !hasProperty(ctx, up, name)) return Peer::Access::kServe;
    if (isNativeClassObject(up)) {  // a class's own prototype: its members are the class's
      level = up;
      continue;
    }
    // The array prototype's methods, for a box array only.
    if (level == object && JSValueIsArray(ctx, object) && JSValueIsArray(ctx, up)) {
      JSObjectRef above = prototypeOf(ctx, up);
      if (!above || !hasProperty(ctx, above, name)) return Peer::Access::kServe;
    }
    return Peer::Access::kAbsent;
  }
  return Peer::Access::kAbsent;
}

bool mayInvoke(JSContextRef ctx, const RefTables::Exported &exported, JSObjectRef function, std::string &why) {
  if (!exported.member) {
    why = "this function was not handed out by the box and cannot be called";
    return false;
  }
  JSValueRef name = propertyOf(ctx, function, "name");
  if (name && JSValueIsString(ctx, name)) {
    JSStringRef s = JSValueToStringCopy(ctx, name, nullptr);
    bool evaluator = false;
    for (std::string_view e : kEvaluators)
      if (!evaluator && equals(s, e)) evaluator = true;
    JSStringRelease(s);
    if (evaluator) {
      why = "this function cannot be called by pages";
      return false;
    }
  }
  return true;
}

// The names of the engine's own globals (constructors and functions included), read once from a
// context of nothing but the built-ins.
static const std::vector<JSStringRef> &builtInNames() {
  static const std::vector<JSStringRef> names = [] {
    std::vector<JSStringRef> out;
    JSGlobalContextRef plain = JSGlobalContextCreate(nullptr);
    JSStringRef source = JSStringCreateWithUTF8CString("Object.getOwnPropertyNames(globalThis).join(' ')");
    JSValueRef list = JSEvaluateScript(plain, source, nullptr, nullptr, 1, nullptr);
    JSStringRelease(source);
    JSStringRef text = list ? JSValueToStringCopy(plain, list, nullptr) : nullptr;
    const std::string all = text ? utf8(text) : std::string();
    if (text) JSStringRelease(text);
    for (size_t at = 0; at < all.size();) {
      const size_t end = std::min(all.find(' ', at), all.size());
      out.push_back(JSStringCreateWithUTF8CString(all.substr(at, end - at).c_str()));
      at = end + 1;
    }
    JSGlobalContextRelease(plain);
    return out;
  }();
  return names;
}

bool mayTakeBack(JSContextRef ctx, JSObjectRef object, std::string &why) {
  if (!JSObjectIsFunction(ctx, object) && !JSObjectIsConstructor(ctx, object)) return true;
  why = "a built-in of the box cannot be handed back to the box";
  JSValueRef name = propertyOf(ctx, object, "name");
  if (name && JSValueIsString(ctx, name)) {
    JSStringRef s = JSValueToStringCopy(ctx, name, nullptr);
    bool evaluator = false;
    for (std::string_view e : kEvaluators) evaluator = evaluator || equals(s, e);
    JSStringRelease(s);
    if (evaluator) return false;
  }
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  for (JSStringRef n : builtInNames()) {
    JSValueRef v = JSObjectGetProperty(ctx, global, n, nullptr);
    if (v && JSValueIsStrictEqual(ctx, v, object)) return false;
  }
  why.clear();
  return true;
}

bool mayExport(JSContextRef ctx, JSObjectRef object, std::string &why) {
  // A box-side global object has the engine's own prototypes; an object with a page reference
  // in its prototype chain is none, and asking it would ask that page.
  JSObjectRef level = object;
  for (int i = 0; i < kMaxClassLevels && (level = prototypeOf(ctx, level)); ++i)
    if (isProxy(ctx, level)) return true;
  JSStringRef n = JSStringCreateWithUTF8CString("globalThis");
  const bool hasIt = hasProperty(ctx, object, n);
  JSValueRef self = hasIt ? JSObjectGetProperty(ctx, object, n, nullptr) : nullptr;
  JSStringRelease(n);
  if (self && JSValueIsStrictEqual(ctx, self, object)) {
    why = "a global object of the box is not available to pages";
    return false;
  }
  return true;
}

}  // namespace jsbridge::guard
