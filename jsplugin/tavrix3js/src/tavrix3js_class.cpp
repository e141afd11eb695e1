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

constexpr Member kSmartCard[] = {
    {"provider", 1, false},      {"type", 2, false},          {"cardId", 3, false},       {"cardStatus", 4, false},
    {"serialNumber", 5, false},  {"serial", 6, false},        {"IOType", 7, false},       {"isValid", 8, false},
    {"isPaired", 9, false},      {"isPinLocked", 10, false},  {"isPinPass", 11, false},   {"expiringDate", 12, false},
    {"startTime", 14, false},    {"endTime", 15, false},      {"version", 16, false},     {"state", 17, false},
    {"nationality", 18, false},  {"getPaired", 19, false},    {"issueDate", 20, false},   {"keyVersion", 21, false},
    {"pairedMode", 22, false},   {"networkId", 23, false},    {"areaCodes", 24, false},   {"productCode", 25, false},
    {"setPaired", 29, true},     {"verifyPin", 30, true},     {"vertifyPin", 31, true},   {"changePin", 32, true},
    {"setWorkTime", 33, true}};
constexpr Member kICCard[] = {{"serialNumber", 110, false},
                              {"encryptBackCardData", 111, true},
                              {"encryptBackCardPIN", 112, true},
                              {"decrypt", 113, true},
                              {"getATRInfo", 114, true}};
constexpr Member kJftPOS[] = {{"open", 71, true}, {"close", 72, true}, {"read", 73, true}, {"clear", 74, true}};
constexpr Member kSoftware[] = {
    {"CA", 2, false},       {"OS", 3, false},   {"driver", 4, false},          {"loader", 5, false},
    {"middleware", 6, false}, {"upgrade", 7, false}, {"porting", 8, false},     {"IPT", 9, false},
    {"flashBlocksSize", 10, false}, {"flashBlocks", 11, false}, {"setSystemInfo", 12, true},
    {"getSystemInfo", 13, true}};
constexpr Member kSoftwareCA[] = {{"name", 1, false}, {"version", 2, false}, {"provider", 3, false}, {"size", 4, false}};
constexpr Member kOS[] = {{"name", 1, false}, {"provider", 2, false}, {"version", 3, false}};
constexpr Member kFlashBlocks[] = {{"version", 1, false},   {"application", 3, false}, {"beginAddr", 4, false},
                                   {"endAddr", 5, false},   {"provider", 6, false}};
constexpr Member kDriver[] = {{"name", 1, false}, {"provider", 2, false}, {"size", 3, false}, {"version", 4, false}};
constexpr Member kLoader[] = {{"name", 1, false},         {"provider", 2, false},         {"size", 3, false},
                              {"version", 4, false},      {"sysIdentification", 5, false}, {"keyVersion", 6, false},
                              {"signatureVersion", 7, false}, {"CSSN", 8, false},          {"downloadId", 9, false}};
constexpr Member kUpgrade[] = {
    {"mode", 1, false},         {"password", 2, false},      {"port", 3, false},        {"server", 4, false},
    {"confirmMode", 5, false},  {"userName", 6, false},      {"fileSize", 7, false},    {"progress", 9, false},
    {"standbyFlag", 10, false}, {"searchFlag", 11, false},   {"upgradeFlag", 12, false}, {"upgradeFile", 14, false},
    {"acsServerIP", 15, false}, {"acsServerPort", 16, false}, {"setTime", 17, false},   {"start", 18, true},
    {"manualInput", 19, true},  {"cancel", 20, true},        {"compel", 21, true},      {"setDelayTime", 24, true},
    {"setType", 25, true},      {"checkUpgrade", 26, true},  {"requestLoaderInfo", 27, true}, {"check", 28, true}};
constexpr Member kPorting[] = {{"version", 1, false}, {"releaseDate", 2, false}};
constexpr Member kIPT[] = {
    {"version", 1, false},         {"driverVersion", 2, false},   {"RFFrequency", 3, false},
    {"RFModel", 4, false},         {"RFFEC", 5, false},           {"RFAttenuation", 6, false},
    {"signalStrength", 7, false},  {"address", 8, false},         {"linkStatus", 9, false},
    {"linkStartTime", 10, false},  {"receiveDataPack", 11, false}, {"receiveDataLost", 12, false},
    {"sendDataPack", 13, false},   {"sendDataLost", 14, false}};
constexpr Member kMiddleware[] = {
    {"belongTo", 1, false},           {"copyright", 2, false},          {"graphicFormat", 3, false},
    {"logoURL", 4, false},            {"memorySize", 5, false},         {"memory", 6, false},
    {"NVRAMSize", 7, false},          {"HTTPCacheSize", 8, false},      {"HTTPCache", 9, false},
    {"announcement", 10, false},      {"releaseDate", 11, false},       {"name", 12, false},
    {"version", 13, false},           {"provider", 14, false},          {"supportInfo", 15, false},
    {"eventCacheSize", 16, false},    {"eventCache", 17, false},        {"protocols", 18, false},
    {"FFSCacheSize", 19, false},      {"FFSApplicationSize", 20, false}, {"FFSCache", 21, false},
    {"FFSApplication", 22, false},    {"sectionBufferSize", 23, false}, {"renderingPageBufferSize", 24, false},
    {"imageDecodeBufferSize", 25, false}, {"SIManagerBufferSize", 26, false}, {"JSEngineBufferSize", 27, false},
    {"memoryOperateFreq", 28, false}, {"haveJVM", 29, false},           {"haveJavaTV", 30, false},
    {"haveFlash", 31, false},         {"haveFlashTV", 32, false},       {"haveStock", 33, false},
    {"haveVOD", 34, false},           {"haveMP3", 35, false},           {"haveFastScan", 36, false},
    {"appManagerVersion", 37, false}, {"appNVRAMSize", 38, false},      {"frameBufferWidth", 39, false},
    {"frameBufferHeight", 40, false}, {"restoreAllSettings", 41, true}, {"restoreAllSetting", 42, true},
    {"haveMode", 43, true}};
constexpr Member kMessage[] = {
    {"id", 1, false},       {"type", 2, false},          {"labels", 3, false},           {"inputBoxs", 4, false},
    {"radios", 5, false},   {"buttons", 6, false},       {"backgroundImage", 7, false},  {"frontgroundImage", 8, false},
    {"language", 9, false}, {"priority", 10, false},     {"timeout", 11, false},         {"close", 12, true},
    {"destroy", 13, true}};
constexpr Member kLabel[] = {{"id", 1, false},       {"caption", 2, false},  {"type", 3, false},
                             {"times", 4, false},    {"color", 5, false},    {"x", 6, false},
                             {"y", 7, false},        {"interval", 8, false}, {"duration", 9, false},
                             {"caName", 10, false},  {"displayFinish", 11, true}};

// The system object's members (Tavrix.misc and Tavrix.System share them).
constexpr Member kMisc[] = {
    {"timeZone", 1, false}, {"UUNumber", 2, false}, {"stockPromptPage", 5, false}, {"stockHostPage", 6,
    false}, {"stockUniAddr", 7, false}, {"stockMulDataAddr", 8, false}, {"stockFileUpdAddr", 9, false},
    {"network", 10, false}, {"product", 11, false}, {"revision", 12, false}, {"compileDate", 13,
    false}, {"isHDPlatform", 14, false}, {"watermark", 3, false}, {"adExtendedURL", 25, false},
    {"RemoteCtlStatus", 26, false}, {"enableOcUpdateMessage", 15, false}, {"UTCTime", 16, false},
    {"audienceRatingName", 17, false}, {"volumeBarCoordinate", 18, false}, {"getUDPMessage", 19,
    false}, {"operatorCode", 20, false}, {"userInfo", 22, false}, {"enableIconLoading", 4, false},
    {"backgroundLayerColor", 21, false}, {"keyboardStatus", 24, false}, {"CAMessageFrequency", 23,
    false}, {"preSoundFileDownload", 27, true}, {"connectAudioMixerServer", 32, true},
    {"disconnectAudioMixerServer", 33, true}, {"setAudioMixerServer", 28, true}, {"openSoundEffect",
    29, true}, {"pauseAllSoundEffect", 34, true}, {"resumeAllSoundEffect", 35, true},
    {"pauseSoundEffect", 36, true}, {"resumeSoundEffect", 37, true}, {"closeAllSoundEffect", 30, true},
    {"closeSoundEffect", 31, true}, {"enableSoundEffect", 38, true}, {"disableSoundEffect", 39, true},
    {"setVolume", 40, true}, {"getVolume", 41, true}, {"loadImages", 43, true}, {"showWindow", 45,
    true}, {"getUserCharsetStr", 44, true}, {"getInputWords", 89, true}, {"getRelatedWords", 90, true},
    {"hideWindow", 46, true}, {"stock", 47, true}, {"startStock", 48, true}, {"stopStock", 49, true},
    {"save", 50, true}, {"appWrite", 51, true}, {"appRead", 52, true}, {"startRemoteCtl", 53, true},
    {"stopRemoteCtl", 54, true}, {"openRemoteCtl", 55, true}, {"closeRemoteCtl", 56, true},
    {"printToOther", 113, true}, {"openPlayList", 57, true}, {"openPlaylist", 59, true},
    {"closePlayList", 58, true}, {"closePlaylist", 60, true}, {"closeVolumeBar", 63, true},
    {"getMessageById", 61, true}, {"pageViewSize", 62, true}, {"getOtherAppMessage", 68, true},
    {"getShinedotMessage", 65, true}, {"setMuteDisplayFlag", 66, true}, {"closeChannelnum", 67, true},
    {"escActive", 71, true}, {"close", 72, true}, {"enterApplication", 73, true}, {"exitApplication",
    74, true}, {"loadKeyConvert", 75, true}, {"getBootURL", 76, true}, {"displayPage", 77, true},
    {"setGlobal", 78, true}, {"setGlobalEx", 79, true}, {"getGlobal", 80, true}, {"getGlobalEx", 81,
    true}, {"deleteGlobal", 84, true}, {"deleteGlobalEx", 85, true}, {"deleteAllGlobal", 86, true},
    {"deleteAllGlobalEx", 87, true}, {"getGlobalList", 82, true}, {"getGlobalListEx", 83, true},
    {"tripleDES", 88, true}, {"fileExist", 91, true}, {"getFileUpdateStatus", 92, true}, {"exitOC", 94,
    true}, {"MD5", 95, true}, {"informFavoriteFileInfo", 98, true}, {"getFileSize", 96, true},
    {"formatDisks", 97, true}, {"setAppStatus", 42, true}, {"privateData", 99, true},
    {"setIGMPMsgSever", 100, true}, {"getExtendedUrl", 101, true}, {"getAbility", 105, true},
    {"downloadFromServer", 106, true}, {"funExecute", 102, true}, {"funRead", 103, true},
    {"sendSICode", 107, true}, {"startMIS", 108, true}, {"showGJ", 109, true}, {"hideGJ", 110, true},
    {"prepareEnterLink", 111, true}, {"setSTBParameters", 112, true}, {"setIconloadingPosition", 114,
    true}};

constexpr ClassMembers kClasses[] = {
    {"hardware", 2, kHardware}, {"manufacturer", 4, kManufacturer}, {"IRD", 5, kIRD}, {"STB", 6, kSTB},
    {"USB", 8, kUSB},           {"irDA", 9, kIrDA},                 {"SOC", 10, kSOC}, {"DRAM", 11, kDRAM},
    {"flash", 12, kFlash},      {"CPU", 13, kCPU},                  {"PCB", 14, kPCB}, {"CM", 16, kCM},
    {"TV", 18, kTV},            {"NIC", 19, kNIC},                  {"NRC", 0, kNRC},
    {"smartCard", 3, kSmartCard}, {"ICCard", 7, kICCard},           {"jftPOS", 17, kJftPOS},
    {"software", 32, kSoftware},  {"CA", 21, kSoftwareCA},          {"OS", 22, kOS},
    {"flashBlocks", 23, kFlashBlocks}, {"driver", 24, kDriver},     {"Loader", 25, kLoader},
    {"Upgrade", 26, kUpgrade},
    {"porting", 27, kPorting},    {"IPT", 30, kIPT},                {"middleware", 31, kMiddleware},
    {"message", 28, kMessage},    {"label", 29, kLabel},
    {"misc", 20, kMisc}};

HardwareBlock g_block{};

}  // namespace

std::span<const ClassMembers> classTables() { return kClasses; }

std::span<const Member> membersOf(const char *className) {
  for (const ClassMembers &c : kClasses)
    if (className && strcasecmp(c.className, className) == 0) return c.members;  // bound names ignore case
  return {};
}

HardwareBlock &hardwareBlock() { return g_block; }
void resetHardwareBlock() { g_block = HardwareBlock{}; }

int defineClass(JSBridgeValue *ctx, const char *className, JS3ClassDescriptor &descriptor,
                const ClassCallbacks &callbacks, JSBridgeValue *out, int memberCount) {
  descriptor = JS3ClassDescriptor{};
  const std::span<const Member> members = membersOf(className);
  descriptor.finalize = callbacks.finalize;
  descriptor.get = callbacks.get;
  descriptor.put = callbacks.put;
  descriptor.invoke = callbacks.invoke;
  descriptor.construct = callbacks.construct;
  descriptor.memberCount = memberCount >= 0 ? memberCount : static_cast<int32_t>(members.size());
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
