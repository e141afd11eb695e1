// The registry of named objects: entries, growth, installation on several pages, the
// "Global_Object" entry, and methods that see the calling page.
#include "js_test_pages.h"

#include <string>
#include <vector>

namespace {

using JsRegistry = TwoPages;

// A small extension object: one class, one shared object, a method that reports the page
// that called it and a value kept in its private record.
struct Probe {
  int initCalls = 0;
  int finalizeCalls = 0;
  std::vector<JSObjectRef> initTargets;
  std::vector<JSGlobalContextRef> methodContexts;
  std::vector<JSGlobalContextRef> getterContexts;
  JSClassRef cls = nullptr;
  JSObjectRef object = nullptr;
  int counter = 0;
};
Probe g_probe;

JSValueRef probeWho(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                    JSValueRef *) {
  g_probe.methodContexts.push_back(JSContextGetGlobalContext(ctx));
  EXPECT_EQ(thisObject, g_probe.object);
  // The global object of the calling page.
  return jscore_context_get_global_object(ctx);
}

JSValueRef probeBump(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                     JSValueRef *) {
  g_probe.counter += argc > 0 ? static_cast<int>(JSValueToNumber(ctx, argv[0], nullptr)) : 1;
  return JSValueMakeNumber(ctx, g_probe.counter);
}

JSValueRef probeCounter(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  g_probe.getterContexts.push_back(JSContextGetGlobalContext(ctx));
  return JSValueMakeNumber(ctx, g_probe.counter);
}

const JSStaticFunction kProbeFunctions[] = {
    {"who", probeWho, kJSPropertyAttributeNone}, {"bump", probeBump, kJSPropertyAttributeDontDelete}, {nullptr, nullptr, 0}};
const JSStaticValue kProbeValues[] = {{"counter", probeCounter, nullptr, kJSPropertyAttributeReadOnly},
                                      {nullptr, nullptr, nullptr, 0}};

int probeInit(JSContextRef ctx, JSObjectRef target, JSValueRef *) {
  ++g_probe.initCalls;
  g_probe.initTargets.push_back(target);
  if (!g_probe.cls) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "Probe";
    definition.staticFunctions = kProbeFunctions;
    definition.staticValues = kProbeValues;
    g_probe.cls = jscore_class_create(&definition);
  }
  g_probe.object = jscore_object_make(ctx, g_probe.cls, nullptr);
  JSStringRef name = jscore_string_create_utf8("Probe");
  jscore_object_set_property(ctx, target, name, g_probe.object, kJSPropertyAttributeNone, nullptr);
  jscore_string_release(name);
  return 0;
}

int probeFinalize(JSContextRef ctx, int reserved) {
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(reserved, 0);
  ++g_probe.finalizeCalls;
  if (g_probe.cls) jscore_class_release(g_probe.cls);
  g_probe.cls = nullptr;
  return 0;
}

const JSRealObjectCallbacks kProbe = {probeInit, probeFinalize};

// Defines a number property `name` = order of the call on the object it is given.
int g_plainCalls = 0;
int plainInit(JSContextRef ctx, JSObjectRef target, JSValueRef *) {
  JSStringRef name = jscore_string_create_utf8("Plain");
  jscore_object_set_property(ctx, target, name, jscore_value_make_number(ctx, ++g_plainCalls), 0, nullptr);
  jscore_string_release(name);
  return 0;
}
const JSRealObjectCallbacks kPlain = {plainInit, nullptr};

std::vector<std::pair<JSGlobalContextRef, JSObjectRef>> g_globalInits;
int globalInit(JSContextRef ctx, JSObjectRef target, JSValueRef *) {
  g_globalInits.emplace_back(JSContextGetGlobalContext(ctx), target);
  return 0;
}
const JSRealObjectCallbacks kGlobal = {globalInit, nullptr};

TEST_F(JsRegistry, EntriesAreUniqueAndKeepTheirOrder) {
  EXPECT_EQ(jscore_registry_get_capacity(), 0);
  EXPECT_EQ(jscore_register_object("IP", &kPlain), 0);
  EXPECT_EQ(jscore_register_object("IP", &kPlain), -1);
  EXPECT_EQ(jscore_registry_get_count(), 1);
  EXPECT_EQ(jscore_register_object("", &kPlain), -1);
  EXPECT_EQ(jscore_register_object(nullptr, &kPlain), -1);
  EXPECT_EQ(jscore_registry_get_capacity(), 16);

  std::vector<std::string> names = {"IP"};
  for (int i = 1; i < 17; ++i) {
    names.push_back("obj" + std::to_string(i));
    ASSERT_EQ(jscore_register_object(names.back().c_str(), &kPlain), 0);
  }
  EXPECT_EQ(jscore_registry_get_count(), 17);
  EXPECT_EQ(jscore_registry_get_capacity(), 32);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(jscore_registry_get_name(i), names[static_cast<size_t>(i)]);
  EXPECT_EQ(jscore_registry_get_name(17), nullptr);

  // Removing from the middle moves the rest up; unknown and empty names change nothing.
  jscore_unregister_object("obj3");
  jscore_unregister_object("nothing");
  jscore_unregister_object(nullptr);
  EXPECT_EQ(jscore_registry_get_count(), 16);
  EXPECT_STREQ(jscore_registry_get_name(3), "obj4");

  // The registry goes away with its last entry and starts empty again.
  while (jscore_registry_get_count() > 0) jscore_unregister_object(jscore_registry_get_name(0));
  EXPECT_EQ(jscore_registry_get_capacity(), 0);
  EXPECT_EQ(jscore_register_object("IP", &kPlain), 0);
  EXPECT_EQ(jscore_registry_get_count(), 1);
  EXPECT_EQ(jscore_registry_get_capacity(), 16);
}

TEST_F(JsRegistry, EmptyRegistryInstallsNothing) {
  EXPECT_EQ(jscore_real_register(pageA, globalA()), 0);
  EXPECT_EQ(jscore_real_get_holder(), nullptr);
  EXPECT_EQ(jsEvalText(pageA, "typeof Plain"), "undefined");
}

TEST_F(JsRegistry, PagesShareTheObjectsMadeOnce) {
  g_probe = Probe{};
  g_plainCalls = 0;
  ASSERT_EQ(jscore_register_object("Probe", &kProbe), 0);
  ASSERT_EQ(jscore_register_object("Plain", &kPlain), 0);
  ASSERT_EQ(jscore_register_object("NoInit", nullptr), 0);

  jscore_real_register(pageA, globalA());
  jscore_real_register(pageB, globalB());
  // Inits ran once, against the hidden holder, not a page.
  EXPECT_EQ(g_probe.initCalls, 1);
  EXPECT_EQ(g_plainCalls, 1);
  ASSERT_EQ(g_probe.initTargets.size(), 1u);
  EXPECT_EQ(g_probe.initTargets[0], jscore_real_get_holder());
  EXPECT_NE(jscore_real_get_holder(), globalA());

  // Both pages see the very same object; state changed on one page shows on the other.
  for (JSGlobalContextRef page : {pageA, pageB}) {
    EXPECT_TRUE(JSValueIsStrictEqual(page, jsEval(page, "Probe"), g_probe.object));
    EXPECT_EQ(jsEvalText(page, "Plain"), "1");
  }
  EXPECT_EQ(jsEvalText(pageA, "Probe.bump(5)"), "5");
  EXPECT_EQ(jsEvalText(pageB, "Probe.bump(2) + ',' + Probe.counter"), "7,7");

  // A page may overwrite its copy; the next page gets the holder's value again.
  jsEval(pageA, "Plain = 'mine'");
  JSGlobalContextRef pageC = jscore_page_context_create("http://box.example/c.htm");
  jscore_real_register(pageC, JSContextGetGlobalObject(pageC));
  EXPECT_EQ(jsEvalText(pageC, "Plain"), "1");
  EXPECT_EQ(jsEvalText(pageB, "Plain"), "1");
  jscore_page_context_release(pageC);

  jscore_real_release_names();
  jscore_real_unregister_all(0);
  EXPECT_EQ(g_probe.finalizeCalls, 1);
  EXPECT_EQ(jscore_real_get_holder(), nullptr);
  EXPECT_EQ(jscore_registry_get_count(), 3);  // the registry itself is kept
}

TEST_F(JsRegistry, CallbacksSeeTheCallingPage) {
  g_probe = Probe{};
  ASSERT_EQ(jscore_register_object("Probe", &kProbe), 0);
  jscore_real_register(pageA, globalA());
  jscore_real_register(pageB, globalB());

  // A method answers each page with that page's own global object.
  EXPECT_TRUE(JSValueIsStrictEqual(pageB, jsEval(pageB, "Probe.who()"), globalB()));
  EXPECT_TRUE(JSValueIsStrictEqual(pageA, jsEval(pageA, "Probe.who()"), globalA()));
  EXPECT_TRUE(JSValueIsStrictEqual(pageB, jsEval(pageB, "var f = Probe.who; f.call(Probe)"), globalB()));
  EXPECT_EQ(g_probe.methodContexts, (std::vector<JSGlobalContextRef>{pageB, pageA, pageB}));
  jsEval(pageB, "Probe.counter");
  jsEval(pageA, "Probe.counter");
  EXPECT_EQ(g_probe.getterContexts, (std::vector<JSGlobalContextRef>{pageB, pageA}));

  // Methods behave as functions of the page, and stay the same function within one page.
  EXPECT_EQ(jsEvalText(pageB, "typeof Probe.who + ',' + (Probe.who === Probe.who) + ',' + Probe.who.name"),
            "function,true,who");
  EXPECT_EQ(jsEvalText(pageA, "Probe.bump.apply(Probe, [3])"), "3");
  EXPECT_EQ(jsEvalText(pageB, "Object.keys(Probe).sort().join()"), "bump,counter,who");
  // Called from the box with a page's context, the method also sees that page.
  JSObjectRef who = JSValueToObject(pageA, jsEval(pageA, "Probe.who"), nullptr);
  JSValueRef result = jscore_object_call_as_function(pageA, who, g_probe.object, 0, nullptr, nullptr);
  EXPECT_TRUE(JSValueIsStrictEqual(pageA, result, globalA()));
}

TEST_F(JsRegistry, GlobalObjectEntryRunsOnEveryPage) {
  g_globalInits.clear();
  g_plainCalls = 0;
  ASSERT_EQ(jscore_register_object("Plain", &kPlain), 0);
  ASSERT_EQ(jscore_register_object(JSCORE_GLOBAL_OBJECT_NAME, &kGlobal), 0);
  jscore_real_register(pageA, globalA());
  JSObjectRef holder = jscore_real_get_holder();
  // First page: once with the holder, once with the page's global; later pages once each.
  ASSERT_EQ(g_globalInits.size(), 2u);
  EXPECT_EQ(g_globalInits[0], std::make_pair(pageA, holder));
  EXPECT_EQ(g_globalInits[1], std::make_pair(pageA, globalA()));
  jscore_real_register(pageB, globalB());
  ASSERT_EQ(g_globalInits.size(), 3u);
  EXPECT_EQ(g_globalInits[2], std::make_pair(pageB, globalB()));
  jscore_real_register(pageA, globalA());  // the same page loaded again
  EXPECT_EQ(g_globalInits.size(), 4u);
  EXPECT_EQ(g_plainCalls, 1);
}

TEST_F(JsRegistry, RegistrationAfterTheFirstPageHasNoEffect) {
  ASSERT_EQ(jscore_register_object("Plain", &kPlain), 0);
  jscore_real_register(pageA, globalA());
  g_probe = Probe{};
  ASSERT_EQ(jscore_register_object("Probe", &kProbe), 0);
  jscore_real_register(pageB, globalB());
  EXPECT_EQ(g_probe.initCalls, 0);
  EXPECT_EQ(jsEvalText(pageB, "typeof Probe + typeof Plain"), "undefinednumber");

  // After a full teardown a new holder is made and every init runs again.
  jscore_real_release_names();
  jscore_real_unregister_all(0);
  JSGlobalContextRef pageC = jscore_page_context_create("http://box.example/c.htm");
  jscore_real_register(pageC, JSContextGetGlobalObject(pageC));
  EXPECT_EQ(g_probe.initCalls, 1);
  EXPECT_EQ(jsEvalText(pageC, "typeof Probe + typeof Plain"), "objectnumber");
  jscore_page_context_release(pageC);
}

}  // namespace
