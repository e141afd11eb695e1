// System information: built-in texts of this product, replaceable through config.ini.
#include "sdk_sysinfo.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "sdk_ini.h"

namespace {

constexpr char kPrefix[] = "TAVRIX_SYSTEM_";

struct Item {
  const char *name;  // the key without the prefix
  const char *value;
  bool overridable;
};

// "YYYY-MM-DD HH:MM:SS" of this file's compilation.
const char *compileDate() {
  static const std::string text = [] {
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char *date = __DATE__;  // "Mmm dd yyyy"
    int month = 1;
    for (int i = 0; i < 12; ++i)
      if (std::strncmp(date, months[i], 3) == 0) month = i + 1;
    const int day = std::atoi(date + 4);
    char out[32];
    std::snprintf(out, sizeof out, "%.4s-%02d-%02d %s", date + 7, month, day, __TIME__);
    return std::string(out);
  }();
  return text.c_str();
}

// Every known key; the product's makers, operator and contacts are this build's own texts.
const Item kItems[] = {
    {"BELONGTO", "Tavrix Demonstration Network", true},
    {"BELONGTO_FOR_SHORT", "Tavrix Demo", false},
    {"CA_PROVIDER", "", true},
    {"CA_TYPE", "", false},
    {"CA_VERSION", "", false},
    {"COMM_MODULE", "", true},
    {"COMPILEDATE", nullptr, false},  // filled from compileDate()
    {"COPYRIGHT", "Copyright (C) Tavrix Brellian Middleware team", true},
    {"CPU_BASICFREQ", "1GHz", true},
    {"CPU_BITS", "", true},
    {"CPU_CACHE_OPERATEFREQ", "", false},
    {"CPU_CACHE_PROVIDER", "", false},
    {"CPU_CACHE_SIZE", "", false},
    {"CPU_ENDIAN_TYPE", "小端", true},
    {"CPU_INSTRUCTION_CACHE_SIZE", "", false},
    {"CPU_INSTRUCTION_ENDIAN_TYPE", "", false},
    {"CPU_INSTRUCTION_LENGTH", "", true},
    {"CPU_PROVIDER", "", false},
    {"DESIGN_HOUSE", "", false},
    {"ETHERNET", "1", true},
    {"FLASH_FREQ", "", false},
    {"FLASH_PROVIDER", "", false},
    {"FLASH_SIZE", "4096", true},
    {"FLASH_TYPE", "NAND", false},
    {"FUNCTION_TYPE", "DVB单双向3.0 brellian", true},
    {"GRAPHIC_FORMAT", "ARGB8888", true},
    {"IRDA_FREQ", "", false},
    {"IRDA_PROVIDER", "", false},
    {"IRDA_STANDARD", "", false},
    {"IRDA_TYPE", "", false},
    {"LOADER_NAME", "", false},
    {"LOADER_PROVIDER", "", false},
    {"LOADER_VERSION", "", false},
    {"LOGO", "ui://logo.gif", true},
    {"MODEM", "无", true},
    {"NAME", "", true},
    {"OS_NAME", "Linux", true},
    {"OS_PROVIDER", "Linux community", true},
    {"OS_VERSION", "Linux", true},
    {"PROCLAMATORY", "Tavrix Brellian Middleware. All rights reserved.", true},
    {"PROVIDER", "", false},
    {"PROVIDERINFO", "Tavrix Brellian Middleware team", true},
    {"RAM_OPERATEFREQ", "", false},
    {"RAM_PROVIDER", "", false},
    {"RAM_SIZE", "1024", true},
    {"RELEASEDATE", "", false},
    {"REVISION", "3.0.1.0.0", false},
    {"SMARTCARD_IOTYPE", "", false},
    {"SMARTCARD_PROVIDER", "", false},
    {"SMARTCARD_TYPE", "", false},
    {"SOC_PROVIDER", "海思半导体有限公司", true},
    {"SOC_TYPE", "HI3716C", true},
    {"STB_APPNAME", "Tavrix Box Simulator", true},
    {"STB_APPPROVIDER", "Tavrix Box Works", true},
    {"STB_APPVERSION", "", false},
    {"STB_MODEL", "Tavrix Box Simulator", true},
    {"STB_PROVIDER", "Tavrix Box Works", true},
    {"STB_PROVIDER_FOR_SHORT", "TBW", false},
    {"SUPPORT_USB", "2", true},
    {"SUPPORTINFO", "Support: see the operator's service page", true},
    {"TUNER", "1", true},
    {"USERID", "", false},
    {"VERSION", "Tavrix3.0 brellian", true},
    // The version text of the on-screen overlay: empty (no overlay) unless a deployment
    // gives one.
    {"VERSION_SHOW", "", true},
};

// The library build type: a test build ("UVO_LIB_TYPE_SUBMIT") shows the information panel
// in place of the version overlay; "system-info-uvo-lib-type" changes it.
constexpr Item kLibType = {"UVO_LIB_TYPE", "UVO_LIB_TYPE_SUBMIT", true};

const char *valueOf(const Item &item) {
  if (item.value == nullptr) return compileDate();
  if (!item.overridable) return item.value;
  const char *enabled = sdk_ini_getString("set-system-info");
  if (enabled == nullptr || (enabled[0] != 'y' && enabled[0] != 'Y')) return item.value;
  std::string key = "system-info-";
  for (const char *p = item.name; *p; ++p)
    key += *p == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  const char *configured = sdk_ini_getString(key.c_str());
  return configured != nullptr ? configured : item.value;
}

}  // namespace

extern "C" const char *sdk_get_system_info(const char *key) {
  if (key == nullptr) return "";
  if (strcasecmp(key, kLibType.name) == 0) return valueOf(kLibType);
  const size_t prefix = sizeof kPrefix - 1;
  if (strncasecmp(key, kPrefix, prefix) != 0) return "";
  for (const Item &item : kItems)
    if (strcasecmp(key + prefix, item.name) == 0) return valueOf(item);
  return "";
}
