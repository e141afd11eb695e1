// The member-id tables of the hardware classes, the instance block and the steps shared by
// every class definition, with the value and platform helpers of the callbacks.
#include "tavrix3js_internal.h"

#include "configure.h"
#include "sdk_sysinfo.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavrix3js {
namespace {

// Properties and methods share one numbering per class; the ids are those of the static
// member tables the pages reach them through.
constexpr Member kHardware[] = {
    {"version", 1, false},       {"smartCard", 2, false}, {"ICCard", 3, false}, {"USB", 4, false},
    {"irDA", 5, false},          {"SOC", 6, false},       {"DRAM", 7, false},   {"flash", 8, false},
    {"CPU", 9, false},           {"STB", 10, false},      {"PCB", 11, false},   {"RF", 12, false},
    {"manufacturer", 13, false}, {"IRD", 14, false},      {"CM", 15, false},    {"jftPOS", 16, false},
    {"TV", 17, false},           {"NIC", 18, false}};
constexpr Member kManufacturer[] = {{"id", 59, false}};
constexpr Member kIRD[] = {{"id", 62, false}, {"serial", 63, false}, {"variant", 64, false}};
constexpr Member kSTB[] = {
    {"provider", 1, false},        {"type", 2, false},         {"model", 3, false},
    {"serialNumber", 4, false},    {"serial", 5, false},       {"autoTurnOnTime", 6, false},
    {"autoTurnOffTime", 7, false}, {"fpModule", 8, false},     {"powerState", 9, false},
    {"hVersion", 10, false},       {"sVersion", 11, false},    {"reboot", 12, true},
    {"reflash", 13, true},         {"frontPanel", 14, true},   {"statusLight", 15, true},
    {"save", 16, true},            {"setIndicatorFlashRules", 17, true}};
constexpr Member kUSB[] = {{"NULL", 51, false}};
constexpr Member kIrDA[] = {{"frequency", 21, false},
                            {"protocol", 22, false},
                            {"type", 23, false},
                            {"mouseState", 24, false},
                            {"provider", 25, false}};
constexpr Member kSOC[] = {{"model", 28, false}, {"provider", 29, false}, {"designHouse", 30, false}};
constexpr Member kDRAM[] = {{"size", 33, false}, {"provider", 34, false}, {"frequency", 35, false}};
constexpr Member kFlash[] = {{"frequency", 38, false}, {"size", 39, false},    {"type", 40, false},
                             {"provider", 41, false},  {"getInfo", 43, true}};
constexpr Member kCPU[] = {
    {"provider", 77, false},          {"frequency", 78, false},        {"dataCacheSize", 79, false},
    {"instructionCacheSize", 80, false}, {"dataCache", 81, false},     {"instructionCache", 82, false},
    {"dataEndian", 83, false},        {"instructionEndian", 84, false}, {"instructionLength", 85, false},
    {"instruction", 86, false},       {"bits", 87, false},             {"operateFreq", 88, false}};
constexpr Member kPCB[] = {
    {"designHouse", 45, false}, {"productionBatch", 46, false}, {"serialNumber", 47, false}, {"serial", 48, false}};
constexpr Member kCM[] = {
    {"MACAddress", 91, false},        {"status", 92, false},           {"uplinkFrequency", 93, false},
    {"downlinkFrequency", 94, false}, {"uplinkStatus", 95, false},     {"downlinkStatus", 96, false},
    {"lastDownlinkFrequency", 97, false}, {"registrationStatus", 99, false}, {"downlinkElevel", 100, false},
    {"uplinkElevel", 101, false},     {"downlinkSNR", 115, false}};
constexpr Member kTV[] = {{"model", 67, false}, {"id", 68, false}};
constexpr Member kNIC[] = {
    {"ethernet", 103, false}, {"modem", 104, false}, {"tuner", 105, false}, {"USB", 106, false}, {"commModule", 107, false}};
constexpr Member kNRC[] = {{"nrcVersion", 1, false},     {"iptVersion", 2, false},  {"RFInfo", 3, false},
                           {"signalStrength", 4, false}, {"attenuation", 5, false}, {"address", 6, false}};

constexpr ClassMembers kClasses[] = {
    {"hardware", 2, kHardware}, {"manufacturer", 4, kManufacturer}, {"IRD", 5, kIRD}, {"STB", 6, kSTB},
    {"USB", 8, kUSB},           {"irDA", 9, kIrDA},                 {"SOC", 10, kSOC}, {"DRAM", 11, kDRAM},
    {"flash", 12, kFlash},      {"CPU", 13, kCPU},                  {"PCB", 14, kPCB}, {"CM", 16, kCM},
    {"TV", 18, kTV},            {"NIC", 19, kNIC},                  {"NRC", 0, kNRC}};

HardwareBlock g_block{};

}  // namespace

std::span<const ClassMembers> classTables() { return kClasses; }

std::span<const Member> membersOf(const char *className) {
  for (const ClassMembers &c : kClasses)
    if (className && std::strcmp(c.className, className) == 0) return c.members;
  return {};
}

HardwareBlock &hardwareBlock() { return g_block; }
void resetHardwareBlock() { g_block = HardwareBlock{}; }

int defineClass(JSBridgeValue *ctx, const char *className, JS3ClassDescriptor &descriptor,
                const ClassCallbacks &callbacks, JSBridgeValue *out) {
  descriptor = JS3ClassDescriptor{};
  const std::span<const Member> members = membersOf(className);
  descriptor.finalize = callbacks.finalize;
  descriptor.get = callbacks.get;
  descriptor.put = callbacks.put;
  descriptor.invoke = callbacks.invoke;
  descriptor.construct = callbacks.construct;
  descriptor.memberCount = static_cast<int32_t>(members.size());
  JS3ClassDescriptor *cls = JS3_Class_Create(ctx, &descriptor);
  for (const Member &m : members) {
    if (m.method)
      JS3_Class_AddMethod(cls, ctx, m.name, m.id);
    else
      JS3_Class_AddProperty(cls, ctx, m.name, m.id, 16);
  }
  JS3_Util_Register_Class(ctx, className, cls);
  if (out) {
    jsbridge_value_clear(out);
    out->kind = JSBRIDGE_VALUE_CLASS;
    out->number = reinterpret_cast<intptr_t>(cls);
  }
  return 0;
}

int memberObject(JSBridgeValue *ctx, const char *className, void *record, JSBridgeValue *out) {
  const JS3ClassDescriptor *shared = JS3_Util_Define_Object(ctx, className, nullptr);
  JSBridgeValue instance{};
  instance.number = reinterpret_cast<intptr_t>(record);
  JS3_Util_Set_Instance_Value(ctx, shared, 0, &instance, out);
  return 0;
}

int markRecord(JSBridgeValue *ctx, uintptr_t instance) {
  if (instance) JS3_Util_Free_Instance(ctx, instance);
  return 0;
}

void setText(JSBridgeValue *result, const std::string &text) { jsbridge_value_set_string(nullptr, text.c_str(), result); }

void setNumber(JSBridgeValue *result, int32_t number) {
  jsbridge_value_clear(result);
  result->kind = JSBRIDGE_VALUE_INTEGER;
  result->number = number;
}

bool isString(const JSBridgeValue &value) {
  return !JSBRIDGE_VALUE_IS_ARRAY(&value) && JSBRIDGE_VALUE_TYPE(&value) == JSBRIDGE_VALUE_STRING;
}
bool isInteger(const JSBridgeValue &value) {
  return !JSBRIDGE_VALUE_IS_ARRAY(&value) && JSBRIDGE_VALUE_TYPE(&value) == JSBRIDGE_VALUE_INTEGER;
}

std::string item(int n, size_t size) {
  // One byte more than the platform is told of: the text ends even when it fills the buffer.
  std::vector<char> buffer(size + 1, '\0');
  tavrix_porting_system_get_info(n, buffer.data(), static_cast<int>(size));
  return std::string(buffer.data());
}

std::string itemByLength(int n, size_t size) {
  std::vector<char> buffer(size + 1, '\0');
  const int length = tavrix_porting_system_get_info(n, buffer.data(), static_cast<int>(size));
  if (length <= 0) return "";
  return std::string(buffer.data(), strnlen(buffer.data(), std::min(static_cast<size_t>(length), size)));
}

std::string systemText(const char *key) {
  const char *text = sdk_get_system_info(key);
  return text ? text : "";
}

int32_t hexNumber(const std::string &text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 16));
}

int32_t operatorCode() {
  int32_t code = 0;
  Configure_getValue(Configure_getApi(), 2, &code);
  return code;
}

}  // namespace tavrix3js
