// The DVB settings: read once from config.ini by DVBSetting_init (before any DVB thread
// starts) and served by numeric property id afterwards.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "sdk_ini.h"

namespace {

struct Settings {
  uint32_t flags = 0;
  uint16_t nvodPfTimeout = 0;
  uint16_t nvodSchTimeout = 0;
  uint16_t privateAudioStream = 0;
  uint32_t eventCacheSize = 0x200000;
  char charset[DVB_SETTING_CHARSET_SIZE] = "gbk";
  uint32_t prefetchModules = 7;
  uint32_t prefetchFirstId = 1;
  uint32_t timeShiftTimeout = 0;
  uint32_t appBootTimeout = 0;
  char bootAdPath[DVB_SETTING_BOOT_AD_PATH_SIZE] = "";
  uint32_t bootAdVersion = 0;
  uint32_t startUpLockLimit = 0;
  uint32_t startUpRetryDelay = 0;
};

Settings g_settings;

// Base-10 from the leading digits; a value that does not begin with a number gives 0.
long decimal(const char *text) { return std::strtol(text, nullptr, 10); }

void copyText(char *dst, size_t size, const char *text) {
  std::memset(dst, 0, size);
  std::strncpy(dst, text, size - 1);
}

// A start-up tasks' wait: a whole number of milliseconds above 0, else 0 (each task keeps its
// own) with one line.
uint32_t startUpWait(const char *key) {
  const char *text = sdk_ini_getString(key);
  if (!text) return 0;
  char *end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value <= 0 || value > 0x7FFFFFFF) {
    DVBC_LOG("[DVB][SETTING] %s = '%s' is not a number of milliseconds: each start-up task keeps its own\n", key,
             text);
    return 0;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

extern "C" void DVBSetting_init(void) {
  Settings s;
  s.eventCacheSize = 0x200000;
  if (const char *v = sdk_ini_getString("dvb-check-service-magic"); v && strcasecmp(v, "yes") == 0) s.flags |= 1;
  if (const char *v = sdk_ini_getString("dvb-nvod-pf-timeout")) s.nvodPfTimeout = static_cast<uint16_t>(decimal(v));
  if (const char *v = sdk_ini_getString("dvb-nvod-sch-timeout")) s.nvodSchTimeout = static_cast<uint16_t>(decimal(v));
  if (const char *v = sdk_ini_getString("dvb-spec-audio-stream")) s.privateAudioStream = static_cast<uint16_t>(decimal(v));
  if (const char *v = sdk_ini_getString("system-charset")) {
    copyText(s.charset, sizeof s.charset, v);
    DVBC_LOG("The charset is %s", s.charset);
  } else {
    copyText(s.charset, sizeof s.charset, "gbk");
    DVBC_LOG("Setting gbk to the system_charset");
  }
  if (const char *v = sdk_ini_getString("dvb-event-cache-size"))
    s.eventCacheSize = (static_cast<uint32_t>(decimal(v)) & 0xFFFF) * 1024u;
  s.prefetchModules = 7;
  s.prefetchFirstId = 1;
  if (const char *v = sdk_ini_getString("oc-prefetch-module-number")) s.prefetchModules = static_cast<uint32_t>(decimal(v));
  if (const char *v = sdk_ini_getString("oc-prefetch-first-module-id")) s.prefetchFirstId = static_cast<uint32_t>(decimal(v));
  DVBC_LOG("DVBSetting_init num oc prefetch modules=%d first module id = 0x%x \n", static_cast<int>(s.prefetchModules),
           s.prefetchFirstId);
  if (const char *v = sdk_ini_getString("time_shift_timeout")) s.timeShiftTimeout = static_cast<uint32_t>(decimal(v));
  if (const char *v = sdk_ini_getString("app-boot-timeout")) s.appBootTimeout = static_cast<uint32_t>(decimal(v));
  DVBC_LOG("DVBSetting_init app startup timeout=%d \n", static_cast<int>(s.appBootTimeout));
  if (const char *v = sdk_ini_getString(DVB_SETTING_BOOT_AD_PATH_KEY)) {
    copyText(s.bootAdPath, sizeof s.bootAdPath, v);
    DVBC_LOG("DVBSetting_init boot ad path=%s \n", s.bootAdPath);
  }
  if (const char *v = sdk_ini_getString(DVB_SETTING_BOOT_AD_VERSION_KEY)) {
    s.bootAdVersion = static_cast<uint32_t>(decimal(v));
    DVBC_LOG("DVBSetting_init boot ad version=%u \n", s.bootAdVersion);
  }
  s.startUpLockLimit = startUpWait(DVB_SETTING_STARTUP_LOCK_LIMIT_KEY);
  s.startUpRetryDelay = startUpWait(DVB_SETTING_STARTUP_RETRY_DELAY_KEY);
  g_settings = s;
}

extern "C" void DVBSetting_exit(void) {}

extern "C" int DVBSetting_getProperty(int property, void *out) {
  const Settings &s = g_settings;
  uint32_t word = 0;
  switch (property) {
    case DVB_SETTING_CHECK_SERVICE_MAGIC: word = s.flags & 1; break;
    case DVB_SETTING_PRIVATE_AUDIO_STREAM: word = s.privateAudioStream; break;
    case DVB_SETTING_EVENT_CACHE_SIZE: word = s.eventCacheSize; break;
    case DVB_SETTING_OC_PREFETCH_MODULES: word = s.prefetchModules; break;
    case DVB_SETTING_OC_PREFETCH_FIRST_ID: word = s.prefetchFirstId; break;
    case DVB_SETTING_TIME_SHIFT_TIMEOUT: word = s.timeShiftTimeout; break;
    case DVB_SETTING_APP_BOOT_TIMEOUT: word = s.appBootTimeout; break;
    case DVB_SETTING_BOOT_AD_VERSION: word = s.bootAdVersion; break;
    case DVB_SETTING_STARTUP_LOCK_LIMIT: word = s.startUpLockLimit; break;
    case DVB_SETTING_STARTUP_RETRY_DELAY: word = s.startUpRetryDelay; break;
    case DVB_SETTING_NVOD_PF_TIMEOUT:
    case DVB_SETTING_NVOD_SCH_TIMEOUT: {
      const uint16_t half = property == DVB_SETTING_NVOD_PF_TIMEOUT ? s.nvodPfTimeout : s.nvodSchTimeout;
      if (out) std::memcpy(out, &half, sizeof half);
      return 0;
    }
    case DVB_SETTING_SYSTEM_CHARSET:
      if (out) std::memcpy(out, s.charset, std::strlen(s.charset) + 1);
      return 0;
    case DVB_SETTING_BOOT_AD_PATH:
      if (out) std::memcpy(out, s.bootAdPath, std::strlen(s.bootAdPath) + 1);
      return 0;
    default:
      DVBC_LOG("[DVB][SETTING]unknown prop = %d\n", property);
      return 0;
  }
  if (out) std::memcpy(out, &word, sizeof word);
  return 0;
}

extern "C" int64_t DVBSetting_startUpLockLimit(int64_t own) {
  return g_settings.startUpLockLimit != 0 ? g_settings.startUpLockLimit : own;
}

extern "C" int64_t DVBSetting_startUpRetryDelay(int64_t own) {
  return g_settings.startUpRetryDelay != 0 ? g_settings.startUpRetryDelay : own;
}
