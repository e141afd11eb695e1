// The hardware, software and system page objects. Their tables (sysobjects.jstables) forward
// every numbered member to the numbered-member dispatch with its (member id, class index)
// pair; this file makes the classes and objects, installs "hardware" and "software", lends the
// dispatch a maker per referenced class name, and serves the members marked "own":
// interceptString, startOtherApp, browserScale, isOrderNetworkService, platformTest,
// Upgrade.upgradeServer and Upgrade.getAllStatusProgress.
//
// Threads: every callback runs on the middleware thread (the engine's thread).
//
// startOtherApp hands page text to the platform's launcher. The simulator's launcher starts
// nothing and answers 0; a launcher on a real box must map the name to an allow-list of
// programs and start the chosen one without a shell.
#include "sysobjects.h"
#include "tavrix_internal.h"

#include "control_interface.h"
#include "loader_api.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "tavrix_porting.h"
#include "web_browser.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#define SYSOBJ_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

std::map<const JSClassDefinition *, JSClassRef> g_classes;
SysObjectsInstanceSource g_hardwareSource = nullptr;
SysObjectsInstanceSource g_softwareSource = nullptr;

// The class of a definition, made on its first use; null when the engine refuses it.
JSClassRef classOf(const JSClassDefinition &definition) {
  JSClassRef &ref = g_classes[&definition];
  if (!ref) {
    ref = jscore_class_create(&definition);
    // Its objects carry the instance handles the numbered members are served with.
    JS3_Util_Add_Instance_Class(ref);
  }
  if (!ref) SYSOBJ_LOG(4, "[jsplugin] class %s not made\n", definition.className);
  return ref;
}

JSObjectRef makeObject(JSContextRef ctx, const JSClassDefinition &definition, uintptr_t instance) {
  JSClassRef cls = ctx ? classOf(definition) : nullptr;
  return cls ? jscore_object_make(ctx, cls, reinterpret_cast<void *>(instance)) : nullptr;
}

void releaseClasses(std::initializer_list<const JSClassDefinition *> definitions) {
  for (const JSClassDefinition *definition : definitions) {
    auto found = g_classes.find(definition);
    if (found == g_classes.end()) continue;
    JS3_Util_Remove_Instance_Class(found->second);
    if (found->second) jscore_class_release(found->second);
    g_classes.erase(found);
  }
}

// Reference type names and the classes their makers make.
struct MakerClass {
  const char *typeName;
  const JSClassDefinition *definition;
};
const MakerClass kMakerClasses[] = {
    {"STB", &kSTBDefinition},         {"smartCard", &ksmartCardDefinition},
    {"manufacturer", &kmanufacturerDefinition}, {"IRD", &kIRDDefinition},
    {"ICCard", &kICCardDefinition},   {"irDA", &kirDADefinition},
    {"SOC", &kSOCDefinition},         {"DRAM", &kDRAMDefinition},
    {"CPU", &kCPUDefinition},         {"PCB", &kPCBDefinition},
    {"RF", &kRFDefinition},           {"CM", &kCMDefinition},
    {"jftPOS", &kjftPOSDefinition},   {"TV", &kTVDefinition},
    {"NIC", &kNICDefinition},         {"flash", &kflashDefinition},
    {"CA", &kCADefinition},           {"flashBlocks", &kflashBlocksDefinition},
    {"OS", &kOSDefinition},           {"driver", &kdriverDefinition},
    {"loader", &kLoaderDefinition},   {"middleware", &kmiddlewareDefinition},
    {"porting", &kportingDefinition}, {"upgrade", &kUpgradeDefinition},
    {"message", &kmessageDefinition}, {"label", &klabelDefinition},
    {"IPT", &kIPTDefinition},
};
constexpr size_t kMakerCount = sizeof kMakerClasses / sizeof kMakerClasses[0];

template <size_t I>
JSObjectRef makeReferenced(JSContextRef ctx, uintptr_t instance) {
  return makeObject(ctx, *kMakerClasses[I].definition, instance);
}

template <size_t... I>
constexpr std::array<JS3ObjectMaker, kMakerCount> makersOf(std::index_sequence<I...>) {
  return {&makeReferenced<I>...};
}
constexpr std::array<JS3ObjectMaker, kMakerCount> kMakers = makersOf(std::make_index_sequence<kMakerCount>{});

// Installs the object of a global instance as `name` on `object`. Without an instance (or
// with a value that is no object reference) nothing is placed.
int installGlobal(JSContextRef ctx, JSObjectRef object, const char *name, const JSClassDefinition &definition,
                  int (*get)(JSBridgeValue *, JSBridgeValue *), JSValueRef *exception) {
  SysObjects_registerMakers();
  if (!ctx || !object) return 0;
  JSBridgeValue reference{};
  const bool have = get(&reference, &reference) == 0 && !JSBRIDGE_VALUE_IS_ARRAY(&reference) &&
                    JSBRIDGE_VALUE_TYPE(&reference) == JSBRIDGE_VALUE_OBJECT;
  const uintptr_t instance = have ? static_cast<uintptr_t>(reference.number) : 0;
  jsbridge_value_clear(&reference);
  if (!have) {
    SYSOBJ_LOG(7, "[jsplugin] no %s instance: \"%s\" not placed\n", name, name);
    return 0;
  }
  JSObjectRef made = makeObject(ctx, definition, instance);
  if (!made) return 0;
  JSStringRef property = jscore_string_create_utf8(name);
  jscore_object_set_property(ctx, object, property, made, kJSPropertyAttributeNone, exception);
  jscore_string_release(property);
  return 0;
}

// The text of a string value read as GBK (at most size - 1 bytes).
std::string gbkOf(JSContextRef ctx, JSValueRef value, size_t size) {
  JSStringRef s = JSValueToStringCopy(ctx, value, nullptr);
  std::string text(size, '\0');
  if (s) {
    jscore_string_get_gbk_cstring(s, text.data(), static_cast<int>(size));
    JSStringRelease(s);
  }
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The "loader" module's table: slot 6 starts the HTTP upgrade check against a server, slot 8
// gives the upgrade progress as JSON text (owned by the loader).
const LoaderApi *loader() { return static_cast<const LoaderApi *>(sdk_getModuleOps("loader")); }

constexpr size_t kInterceptMax = 512;     // longest text interceptString takes, in GBK bytes
constexpr size_t kInterceptBuffer = 1024; // GBK text read from the page
constexpr size_t kAppNameMax = 2047;
constexpr size_t kUpgradeServerMax = 2047;
constexpr int kOrderNetworkServiceItem = 106;

}  // namespace

namespace sysobjects {

// Takes whole characters from the start of GBK text while they fit in `length` bytes: a byte
// with its high bit set starts a two-byte character, any other byte is one character.
std::string cutGbk(const std::string &text, int length) {
  size_t taken = 0;
  const size_t limit = length > 0 ? static_cast<size_t>(length) : 0;
  while (taken < text.size()) {
    const bool wide = (static_cast<unsigned char>(text[taken]) & 0x80) != 0;
    const size_t width = wide && taken + 1 < text.size() ? 2 : 1;
    if (wide ? taken + 2 > limit : taken >= limit) break;
    taken += width;
  }
  return text.substr(0, std::min(taken, kInterceptMax));
}

}  // namespace sysobjects

extern "C" {

void SysObjects_registerMakers(void) {
  for (size_t i = 0; i < kMakerCount; ++i) JS3_Util_Set_Object_Maker(kMakerClasses[i].typeName, kMakers[i]);
}

void SysObjects_setInstanceSources(SysObjectsInstanceSource hardware, SysObjectsInstanceSource software) {
  g_hardwareSource = hardware;
  g_softwareSource = software;
}

void SysObjects_setHardwareSource(SysObjectsInstanceSource hardware) { g_hardwareSource = hardware; }
void SysObjects_setSoftwareSource(SysObjectsInstanceSource software) { g_softwareSource = software; }

int jsclient_get_hardware(JSBridgeValue *ctx, JSBridgeValue *out) { return g_hardwareSource ? g_hardwareSource(ctx, out) : -1; }
int jsclient_get_software(JSBridgeValue *ctx, JSBridgeValue *out) { return g_softwareSource ? g_softwareSource(ctx, out) : -1; }

int SysObjects_hardwareInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  return installGlobal(ctx, object, "hardware", khardwareDefinition, jsclient_get_hardware, exception);
}

int SysObjects_hardwareFinalize(JSContextRef, int) {
  releaseClasses({&khardwareDefinition, &kmanufacturerDefinition, &ksmartCardDefinition, &kIRDDefinition,
                  &kSTBDefinition, &kICCardDefinition, &kirDADefinition, &kSOCDefinition, &kDRAMDefinition,
                  &kflashDefinition, &kCPUDefinition, &kPCBDefinition, &kRFDefinition, &kCMDefinition,
                  &kjftPOSDefinition, &kTVDefinition, &kNICDefinition});
  return 0;
}

int SysObjects_softwareInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  return installGlobal(ctx, object, "software", ksoftwareDefinition, jsclient_get_software, exception);
}

// Also releases the classes of the system object and of labels, which nothing else owns.
int SysObjects_softwareFinalize(JSContextRef, int) {
  releaseClasses({&ksoftwareDefinition, &kCADefinition, &kflashBlocksDefinition, &kOSDefinition,
                  &kdriverDefinition, &kLoaderDefinition, &kUpgradeDefinition, &kportingDefinition,
                  &kmessageDefinition, &kIPTDefinition, &kmiddlewareDefinition, &klabelDefinition,
                  &kmiscDefinition, &kSystemDefinition});
  return 0;
}

JSValueRef SysObjects_makeSystem(JSContextRef ctx, int system) {
  SysObjects_registerMakers();
  JSObjectRef made = makeObject(ctx, system ? kSystemDefinition : kmiscDefinition, 0);
  return made ? static_cast<JSValueRef>(made) : JSValueMakeNull(ctx);
}

}  // extern "C"

// ---- Class callbacks: the objects own nothing of their own ----

#define SYSOBJ_CLASS_CALLBACKS(Class)                 \
  void Class##_initialize(JSContextRef, JSObjectRef) {} \
  void Class##_finalize(JSObjectRef) {}
SYSOBJ_CLASS_CALLBACKS(hardware)
SYSOBJ_CLASS_CALLBACKS(manufacturer)
SYSOBJ_CLASS_CALLBACKS(smartCard)
SYSOBJ_CLASS_CALLBACKS(IRD)
SYSOBJ_CLASS_CALLBACKS(STB)
SYSOBJ_CLASS_CALLBACKS(ICCard)
SYSOBJ_CLASS_CALLBACKS(irDA)
SYSOBJ_CLASS_CALLBACKS(SOC)
SYSOBJ_CLASS_CALLBACKS(DRAM)
SYSOBJ_CLASS_CALLBACKS(flash)
SYSOBJ_CLASS_CALLBACKS(CPU)
SYSOBJ_CLASS_CALLBACKS(PCB)
SYSOBJ_CLASS_CALLBACKS(RF)
SYSOBJ_CLASS_CALLBACKS(CM)
SYSOBJ_CLASS_CALLBACKS(jftPOS)
SYSOBJ_CLASS_CALLBACKS(TV)
SYSOBJ_CLASS_CALLBACKS(NIC)
SYSOBJ_CLASS_CALLBACKS(software)
SYSOBJ_CLASS_CALLBACKS(CA)
SYSOBJ_CLASS_CALLBACKS(OS)
SYSOBJ_CLASS_CALLBACKS(flashBlocks)
SYSOBJ_CLASS_CALLBACKS(driver)
SYSOBJ_CLASS_CALLBACKS(Loader)
SYSOBJ_CLASS_CALLBACKS(Upgrade)
SYSOBJ_CLASS_CALLBACKS(porting)
SYSOBJ_CLASS_CALLBACKS(IPT)
SYSOBJ_CLASS_CALLBACKS(middleware)
SYSOBJ_CLASS_CALLBACKS(misc)
SYSOBJ_CLASS_CALLBACKS(label)
#undef SYSOBJ_CLASS_CALLBACKS

void message_initialize(JSContextRef, JSObjectRef) {}
// A message object hands its instance back to the numbered-member family when it goes.
void message_finalize(JSObjectRef object) {
  const auto instance = reinterpret_cast<uintptr_t>(JSObjectGetPrivate(object));
  if (instance) JS3_Util_Free_Instance(nullptr, instance);
}

// ---- Upgrade: the loader's own members ----

JSValueRef Upgrade_get_upgradeServer(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return JSValueMakeNull(ctx);
}

bool Upgrade_set_upgradeServer(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  const std::string server = tavrix::textOf(ctx, value, kUpgradeServerMax);
  const LoaderApi *api = loader();
  if (api && api->HttpUpgrd_HttpStart) {
    api->HttpUpgrd_HttpStart(server.c_str());
  } else {
    SYSOBJ_LOG(7, "[jsplugin] upgradeServer: no loader, %s not used\n", server.c_str());
  }
  return true;
}

JSValueRef Upgrade_call_getAllStatusProgress(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                             JSValueRef *) {
  const LoaderApi *api = loader();
  const char *json = api && api->AppUpgradeMgr_getStatusJson ? api->AppUpgradeMgr_getStatusJson() : nullptr;
  return tavrix::makeText(ctx, json ? json : "");
}

// ---- misc and System: the glue's own members ----

JSValueRef misc_get_browserScale(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char option[WEB_BROWSER_OPTION_MAX + 1] = "";
  const ControlInterface *c = tavrix::control();
  if (c && c->ControlBrowser_GetOption) c->ControlBrowser_GetOption("browserScale", option);
  option[WEB_BROWSER_OPTION_MAX] = '\0';
  if (!option[0]) return JSValueMakeNumber(ctx, 1);
  return JSValueMakeNumber(ctx, static_cast<double>(std::strtol(option, nullptr, 10)));
}

bool misc_set_browserScale(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  if (!value || !JSValueIsNumber(ctx, value)) return true;
  const int32_t scale = jsbridge_to_int32(JSValueToNumber(ctx, value, nullptr));
  const ControlInterface *c = tavrix::control();
  if (scale > 0 && c && c->ControlBrowser_SetOption)
    c->ControlBrowser_SetOption("browserScale", std::to_string(scale).c_str());
  return true;
}

JSValueRef misc_get_isOrderNetworkService(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  char buffer[5] = "";
  if (tavrix_porting_system_get_info(kOrderNetworkServiceItem, buffer, 4) == -1) return JSValueMakeNumber(ctx, 0);
  buffer[4] = '\0';
  return JSValueMakeNumber(ctx, std::atoi(buffer));
}

JSValueRef misc_call_interceptString(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                     const JSValueRef arguments[], JSValueRef *) {
  if (argumentCount != 2 || !arguments || !tavrix::isString(ctx, arguments[0]) || !JSValueIsNumber(ctx, arguments[1]))
    return tavrix::makeText(ctx, "");
  const std::string text = gbkOf(ctx, arguments[0], kInterceptBuffer);
  if (text.empty() || text.size() > kInterceptMax) {
    SYSOBJ_LOG(7, "too long string input(length less not in 1~512)! length=%d \n", static_cast<int>(text.size()));
    return tavrix::makeText(ctx, "");
  }
  const int length = jsbridge_to_int32(JSValueToNumber(ctx, arguments[1], nullptr));
  const std::string cut = sysobjects::cutGbk(text, length);
  SYSOBJ_LOG(7, "[interceptString]  src='%s' dst='%s'  length=%d \n", text.c_str() + cut.size(), cut.c_str(), length);
  return jscore_value_make_string_gbk(ctx, cut.c_str());
}

JSValueRef misc_call_startOtherApp(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                   const JSValueRef arguments[], JSValueRef *) {
  if (argumentCount != 1 || !arguments || !tavrix::isString(ctx, arguments[0])) return JSValueMakeNumber(ctx, 0);
  const std::string name = tavrix::textOf(ctx, arguments[0], kAppNameMax);
  if (name.empty()) return JSValueMakeNumber(ctx, 0);
  SYSOBJ_LOG(7, "MISC_METHOD_startOtherApp! app = %s\n", name.c_str());
  return JSValueMakeNumber(ctx, tavrix_porting_start_app(name.c_str()));
}

JSValueRef misc_call_platformTest(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                  const JSValueRef arguments[], JSValueRef *) {
  if (argumentCount != 2 || !arguments || !JSValueIsNumber(ctx, arguments[0]) || !JSValueIsNumber(ctx, arguments[1])) {
    SYSOBJ_LOG(4, "MISC_METHOD_showWindow WARNING, invalid input type!\n");
    return JSValueMakeNumber(ctx, 0);
  }
  const int operation = jsbridge_to_int32(JSValueToNumber(ctx, arguments[0], nullptr));
  const int count = jsbridge_to_int32(JSValueToNumber(ctx, arguments[1], nullptr));
  const ControlInterface *c = tavrix::control();
  const int result = c && c->_platform_performance ? c->_platform_performance(operation, count) : 0;
  return JSValueMakeNumber(ctx, result);
}
