// The class "middleware" (slot 31), served as software.middleware: the middleware's own texts
// and sizes, the versions of its optional modes, and the wipe of the flash file systems and
// settings back to the factory state.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"

#include "mc_mem.h"
#include "sdk_ffs.h"
#include "sdk_module.h"
#include "storage_manager.h"
#include "volume.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace tavrix3js;

constexpr int kOperatorNumericSizes = 15;
constexpr size_t kModeMax = 64;

struct KeyMember {
  int member;
  const char *key;
};
constexpr KeyMember kKeyMembers[] = {
    {1, "TAVRIX_SYSTEM_BELONGTO"},      {2, "TAVRIX_SYSTEM_COPYRIGHT"},    {3, "TAVRIX_SYSTEM_GRAPHIC_FORMAT"},
    {4, "TAVRIX_SYSTEM_LOGO"},          {10, "TAVRIX_SYSTEM_PROCLAMATORY"}, {12, "TAVRIX_SYSTEM_NAME"},
    {14, "TAVRIX_SYSTEM_PROVIDERINFO"}, {15, "TAVRIX_SYSTEM_SUPPORTINFO"}, {28, "TAVRIX_SYSTEM_CPU_CACHE_OPERATEFREQ"}};

struct NumberMember {
  int member;
  int32_t value;
};
constexpr NumberMember kNumberMembers[] = {
    {8, 0},   {16, 1024}, {19, 2048}, {20, 1280}, {23, 2048}, {25, 20480}, {26, 2048}, {29, 0}, {30, 0}, {31, 0},
    {32, 0},  {33, 1},    {34, 1},    {35, 0},    {36, 0},    {38, 0},     {39, 0},    {40, 0}};

// The versions of the optional modes, by upper-case name; a mode the box lacks is "-1".
struct Mode {
  const char *name;
  const char *version;
};
constexpr Mode kModes[] = {{"APPMANAGER", "1.0"}, {"CA", "CD"},          {"DVB", "3.0"},
                           {"FILESYSTEM", "1.0"}, {"NETWORK", "1.0"},    {"STOCK", "3.0"},
                           {"AJAX", "-1"},        {"DOM", "-1"},         {"FLASH", "-1"},
                           {"FLASHTV", "-1"},     {"TAVRIX_VOLUME_BALANCE", "-1"}, {"JAVA", "-1"},
                           {"JAVATV", "-1"},      {"KARAOKE", "-1"},     {"MP3", "-1"},
                           {"MOUSE", "-1"},       {"MOSAIC", "-1"},      {"PVR", "-1"},
                           {"PUSH_MAIL", "-1"},   {"PAGINATION_SUPPORT", "-1"}, {"PUSH_VOD", "-1"},
                           {"SSL", "-1"},         {"SUBTITLE", "-1"},    {"UDC", "-1"},
                           {"VOD", "-1"},         {"VOIP", "-1"}};

// A report of a place the program should not reach; the SDK's break stops only when the
// configuration asks for it.
void breakpoint(long line) {
  T3JS_LOG(4, "%s(%ld) : breakpoint!\n", __FILE__, line);
}

int32_t memorySize() {
  if (operatorCode() != kOperatorNumericSizes) return 0;
  const std::string text = item(14, 128);
  if (!text.empty()) return hexNumber(text);
  long peak = 0, total = 0, used = 0;
  McMem_statInfo(&peak, &total, &used);
  return static_cast<int32_t>(total / 1024);
}

int32_t nvramSize() {
  void *base = nullptr;
  int sections = 0, sectionSize = 0;
  tavrix_porting_nvram_info(&base, &sections, &sectionSize, 0);
  return static_cast<int32_t>(static_cast<int64_t>(sections) * sectionSize / 1024);
}

std::string releaseDate() {
  if (operatorCode() == kOperatorNumericSizes) return systemText("TAVRIX_SYSTEM_COMPILEDATE");
  return __DATE__;  // "Mmm dd yyyy"
}

std::string version() {
  const int32_t code = operatorCode();
  return code == 3 || code == 32 ? item(22, 64) : "brellian";
}

// Removes every file of one flash file system.
void removeAll(int kind, const char *label) {
  char **names = nullptr;
  int count = 0;
  if (sdk_ffs_list_sys(kind, &names, &count) < 0) return;
  if (!names) {
    T3JS_LOG(4, "assert failed! ");
    T3JS_LOG(4, "[APP][JS_API]ERROR!files==NULL!\n");
  }
  T3JS_LOG(7, "[APP][JS_API][restoreAllSettings]  Total files in %s  %d \n", label, count);
  for (int i = 0; names && i < count; ++i) {
    if (!names[i]) continue;
    T3JS_LOG(7, "[APP][JS_API]delete file name= '%s' \n", names[i]);
    sdk_ffs_file_remove(names[i], kind);
    std::free(names[i]);
  }
  std::free(names);
}

// The listing names the files without their folders, so a file in a folder of the normal file
// system is not removed by its listed name: those are removed by their full paths.
void removeFilesInFolders() {
  std::array<char, SDK_FFS_MAX_PATH + 1> path{};
  for (int left = sdk_ffs_dir_count_files("/", 0, nullptr); left > 0; --left) {
    path.fill('\0');
    if (sdk_ffs_dir_count_files("/", 1, path.data()) <= 0 || path[0] == '\0') break;
    T3JS_LOG(7, "[APP][JS_API]delete file name= '%s' \n", path.data());
    if (sdk_ffs_file_remove(path.data(), SDK_FFS_KIND_BASIC) < 0) break;
  }
}

int restoreAllSettings() {
  removeAll(SDK_FFS_KIND_BASIC, "FFS_SYS_NORMAL");
  removeFilesInFolders();
  removeAll(SDK_FFS_KIND_QUICK, "FFS_SYS_QUICK");
  T3JS_LOG(7, "[APP][JS_API][restoreAllSettings]  All files in FFS NORMAL & QUICK are deleted! \n");
  restlreAllSetting();
  const auto *volume = static_cast<const VolumeInterface *>(sdk_getModuleOps("volume"));
  if (volume && volume->volume_control) {
    volume->volume_control("resume");
    T3JS_LOG(7, "[APP][JS_API][restoreAllSettings] resume mute to default!\n");
  }
  return 1;
}

// A mode's version text, or null (false) for a call with the wrong arguments.
bool haveMode(int argumentCount, const JSBridgeValue *arguments, std::string &answer) {
  if (argumentCount != 1 || !arguments || !isString(arguments[0]) || !arguments[0].text) {
    breakpoint(__LINE__);
    T3JS_LOG(4, "[APP][JS_API]software.middleware.haveMode: The parameter is wrong!!!\n");
    sdk_debugBreak();
    return false;
  }
  const std::string mode = arguments[0].text;
  answer = "-1";
  if (mode.size() >= kModeMax) return true;
  std::string upper = mode;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Mode &m : kModes)
    if (upper == m.name) return answer = m.version, true;
  breakpoint(__LINE__);
  T3JS_LOG(4, "[APP][JS_API]software.middleware.haveMode: unkonw mode:%s\n", mode.c_str());
  sdk_debugBreak();
  return true;
}

}  // namespace

extern "C" {

int jsclient_define_software_middleware(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "middleware", descriptor,
                     {JSSoftwareMiddlewareObject_fGetProperty, nullptr, JSSoftwareMiddlewareObject_fInvokeMethod,
                      constructRecord<4>, markRecord},
                     out);
}

int jsclient_init_software_middleware(JSBridgeValue *ctx, void *record, JSBridgeValue *out) {
  return memberObject(ctx, "middleware", record, out);
}

int JSSoftwareMiddlewareObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int,
                                            JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  for (const KeyMember &k : kKeyMembers)
    if (k.member == member) return setText(result, systemText(k.key)), 1;
  for (const NumberMember &n : kNumberMembers)
    if (n.member == member) return setNumber(result, n.value), 1;
  switch (member) {
    case 5: return setNumber(result, memorySize()), 1;
    case 7: return setNumber(result, nvramSize()), 1;
    case 11: return setText(result, releaseDate()), 1;
    case 13: return setText(result, version()), 1;
    case 18: return jsbridge_value_clear(result), 1;
    case 37:
      breakpoint(__LINE__);
      T3JS_LOG(4, "[APP][JS_API]TODO: software.middlewareappManagerVersion\n");
      sdk_debugBreak();
      return jsbridge_value_clear(result), 1;
    default: return 0;  // memory, HTTPCache, eventCache, FFSCache, FFSApplication and the buffers
  }
}

int JSSoftwareMiddlewareObject_fInvokeMethod(JSBridgeValue *, JS3CallTarget *target, int member, int argumentCount,
                                             JSBridgeValue *arguments, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 41: return setNumber(result, argumentCount == 0 ? restoreAllSettings() : 0), 1;
    case 43: {
      std::string answer;
      if (haveMode(argumentCount, arguments, answer))
        setText(result, answer);
      else
        jsbridge_value_clear(result);
      return 1;
    }
    default: return 0;
  }
}

}  // extern "C"
