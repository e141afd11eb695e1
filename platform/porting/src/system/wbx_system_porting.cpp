// The simulator's system porting calls. Most answer fixed values or forward to the system
// module (standby, reboot, the exit entry), the NVRAM image and the card slot.
#include "wbx_system_porting.h"
#include "wbx_storage.h"

#include "wbx_logfile.h"
#include "wbx_nvram.h"
#include "wbx_smartcard.h"
#include "wbx_system.h"
#include "wbx_windevice.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Copies `text` with its terminating zero into buffer[0..length): the text's length, or -1
// when it does not fit (the buffer is then left as it was).
int copyText(const char *text, char *buffer, int length) {
  const size_t n = std::strlen(text);
  if (buffer == nullptr || length <= 0 || n >= static_cast<size_t>(length)) return -1;
  std::memcpy(buffer, text, n + 1);
  return static_cast<int>(n);
}

std::mutex g_propertyLock;
std::unique_ptr<std::map<std::string, std::string>> g_properties;

// The volume and mute last set in this process (items 210 and 211): empty until a set, when
// the simulator has no system value and the settings store's own values count. They outlive a
// middleware restart, as a box's mixer would.
std::mutex g_soundLock;
std::string g_volume;
std::string g_mute;

// A set's text: at most `length` bytes up to the first zero, decimal digits only.
bool soundText(const void *value, int length, std::string &out) {
  if (value == nullptr || length <= 0) return false;
  const char *text = static_cast<const char *>(value);
  out.assign(text, strnlen(text, static_cast<size_t>(length)));
  if (out.empty() || out.size() > 11) return false;
  for (size_t i = 0; i < out.size(); ++i)
    if (!(std::isdigit(static_cast<unsigned char>(out[i])) || (i == 0 && out[i] == '-'))) return false;
  return true;
}

// The box's MAC address, "XX:XX:XX:XX:XX:XX" in upper-case hex: windevice.ini's "system.mac"
// when it is one, otherwise an address made from the host's machine id (its host name when
// there is none): the same on every start on one host, different between hosts, locally
// administered and unicast (first octet 02) so that it never stands for a real interface.
constexpr size_t kMacText = 17;

bool isMacText(const char *text) {
  if (text == nullptr || std::strlen(text) != kMacText) return false;
  for (size_t i = 0; i < kMacText; ++i)
    if (i % 3 == 2 ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

std::string hostIdentity() {
  for (const char *file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    if (in >> id && !id.empty()) return id;
  }
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string("box");
}

std::string macAddress() {
  const char *configured = WbxInifile_getString(nullptr, "system.mac");
  if (isMacText(configured)) {
    std::string text(configured);
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }
  if (configured && *configured)
    WbxLogfile_print("[PLATFORM][porting][tavrix_porting_system_get_info] system.mac = %s is no MAC address: the "
                     "host's own is used\n", configured);
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : hostIdentity()) hash = (hash ^ c) * 1099511628211ull;
  char text[kMacText + 1];
  std::snprintf(text, sizeof text, "02:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>(hash >> 32 & 0xff),
                static_cast<unsigned>(hash >> 24 & 0xff), static_cast<unsigned>(hash >> 16 & 0xff),
                static_cast<unsigned>(hash >> 8 & 0xff), static_cast<unsigned>(hash & 0xff));
  return text;
}

// Any other item: windevice.ini "system.info.<item>" (the item in decimal) as given, cut to the
// buffer less one byte; -1 when the item is not described.
int configuredItem(int item, char *buffer, int length) {
  const char *text = WbxInifile_getString(nullptr, "system.info.%d", item);
  if (text == nullptr || buffer == nullptr || length <= 0) return -1;
  const size_t n = strnlen(text, static_cast<size_t>(length) - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// Items the middleware sets that the simulator does not act on (the upgrade time 92, the check
// kind 93 ...): kept for the run and answered by the get, so what was set can be read back.
std::mutex g_setItemsLock;
std::map<int, std::string> g_setItems;

int setItem(int item, const void *value, int length) {
  if (!value || length < 0) return -1;
  const char *text = static_cast<const char *>(value);
  std::lock_guard<std::mutex> guard(g_setItemsLock);
  g_setItems[item] = std::string(text, strnlen(text, static_cast<size_t>(length)));
  return 0;
}

// The committed software version of the last boot step, served as item 22 when not empty.
std::string g_bootVersion;  // under g_setItemsLock
constexpr int kSoftwareVersionItem = 22;

int keptItem(int item, char *buffer, int length) {
  std::unique_lock<std::mutex> guard(g_setItemsLock);
  auto found = g_setItems.find(item);
  if (found != g_setItems.end()) return copyText(found->second.c_str(), buffer, length);
  if (item == kSoftwareVersionItem && !g_bootVersion.empty()) return copyText(g_bootVersion.c_str(), buffer, length);
  guard.unlock();
  return configuredItem(item, buffer, length);
}

std::mutex g_deviceLock;
TavrixDeviceCallback g_deviceNotify = nullptr;
uintptr_t g_deviceUser = 0;

}  // namespace

extern "C" {

int WinPorting_system_get_info(int item, char *buffer, int length) {
  if (buffer && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
  switch (item) {
    case WBX_SYSTEM_STBID: {
      const char *id = WbxInifile_getString(nullptr, "system.stbid");
      // A box id that does not fit the caller's buffer is refused, not cut short.
      const int n = copyText(id ? id : "12345678", buffer, length);
      if (n < 0) {
        WbxLogfile_print("[PLATFORM][porting][tavrix_porting_system_get_info] the box id does not fit %d bytes\n",
                         length);
      }
      return n;
    }
    case WBX_SYSTEM_MAC:
      return copyText(macAddress().c_str(), buffer, length);
    case WBX_SYSTEM_TIMEZONE:
      return copyText("28800", buffer, length);
    case WBX_SYSTEM_VOLUME:
    case WBX_SYSTEM_MUTE: {
      std::lock_guard<std::mutex> guard(g_soundLock);
      const std::string &value = item == WBX_SYSTEM_VOLUME ? g_volume : g_mute;
      return value.empty() ? -1 : copyText(value.c_str(), buffer, length);
    }
    default:
      return keptItem(item, buffer, length);
  }
}

int WinPorting_system_set_info(int item, const void *value, int length) {
  switch (item) {
    case WBX_SYSTEM_EXIT:
      WbxSystem_setExitStrap(reinterpret_cast<WbxExitStrapFn>(const_cast<void *>(value)));
      return 0;
    case WBX_SYSTEM_PROCESS_END:
      WbxSystem_setProcessEndHook(reinterpret_cast<void (*)(void)>(const_cast<void *>(value)));
      return 0;
    case TAVRIX_SYSTEM_MEM_GATHER_CALLBACK:
      WbxSystem_setMemGatherCallback(reinterpret_cast<void (*)(int)>(const_cast<void *>(value)));
      return 0;
    case TAVRIX_SYSTEM_THREAD_HELPER_CALLBACK:
      WbxSystem_setThreadHelperCallback(reinterpret_cast<void (*)(int, int)>(const_cast<void *>(value)));
      return 0;
    case WBX_SYSTEM_VOLUME:
    case WBX_SYSTEM_MUTE: {
      std::string text;
      if (!soundText(value, length, text)) return -1;
      WbxLogfile_print("[PLATFORM][porting][tavrix_porting_system_set_info] %s=%s\n",
                       item == WBX_SYSTEM_VOLUME ? "TAVRIX_SYSTEM_VOLUME volume" : "TAVRIX_SYSTEM_MUTE mute",
                       text.c_str());
      std::lock_guard<std::mutex> guard(g_soundLock);
      (item == WBX_SYSTEM_VOLUME ? g_volume : g_mute) = text;
      return 0;
    }
    default:
      return setItem(item, value, length);
  }
}

void WbxSystemPorting_forgetSound(void) {
  std::lock_guard<std::mutex> guard(g_soundLock);
  g_volume.clear();
  g_mute.clear();
}

void WbxSystemPorting_forgetSetItems(void) {
  std::lock_guard<std::mutex> guard(g_setItemsLock);
  g_setItems.clear();
}

void WbxSystemPorting_setBootVersion(const char *version) {
  std::lock_guard<std::mutex> guard(g_setItemsLock);
  g_bootVersion = version ? version : "";
}

// The middleware stops; above 0 it starts again after `delay` ms; -2 and -3 stop nothing.
int WinPorting_system_standby(int delay) {
  WbxSystem_stop(delay);
  return 0;
}

// Above 0 the middleware restarts after `delay` ms, else at once. Called on the middleware
// thread itself, the start waits until that thread has left its run: a reboot never ends in
// a plain shutdown.
int WinPorting_system_reboot(int delay) {
  WbxSystem_restart(delay);
  return 0;
}

int WinPorting_system_start_app(const char * /*application*/) { return 0; }

int WinPorting_property_init(void) {
  std::lock_guard<std::mutex> guard(g_propertyLock);
  g_properties = std::make_unique<std::map<std::string, std::string>>();
  return 0;
}

int WinPorting_property_exit(void) {
  std::lock_guard<std::mutex> guard(g_propertyLock);
  g_properties.reset();
  return 0;
}

// 0 whether or not the key is known (nothing is written for an unknown key); -1 when the
// value with its terminating zero does not fit the buffer, which is then left untouched.
int WinPorting_property_get(const char *key, char *buffer, int length) {
  std::lock_guard<std::mutex> guard(g_propertyLock);
  if (!g_properties || key == nullptr) return 0;
  auto found = g_properties->find(key);
  if (found == g_properties->end()) return 0;
  return copyText(found->second.c_str(), buffer, length) < 0 ? -1 : 0;
}

// An existing key keeps its first value.
int WinPorting_property_set(const char *key, const char *value, int /*length*/) {
  std::lock_guard<std::mutex> guard(g_propertyLock);
  if (g_properties && key != nullptr) g_properties->emplace(key, value ? value : "");
  return 0;
}

int WinPorting_device_open(void) {
  WbxNvram_instance();
  WbxStorage_start();
  return 0;
}

// Stops the storage watcher only: the flash file systems read the NVRAM image until they
// exit, after the device layer has closed; the image lives until the process ends.
void WinPorting_device_close(void) { WbxStorage_close(); }

int WinPorting_device_set_notify(TavrixDeviceCallback callback, uintptr_t user) {
  {
    std::lock_guard<std::mutex> guard(g_deviceLock);
    g_deviceNotify = callback;
    g_deviceUser = user;
  }
  if (callback) WbxStorage_callbackSet();  // the first scan of the storage watcher
  return 0;
}

TavrixDeviceCallback WbxSystemPorting_deviceNotify(uintptr_t *user) {
  std::lock_guard<std::mutex> guard(g_deviceLock);
  if (user) *user = g_deviceUser;
  return g_deviceNotify;
}

int WinPorting_cm_get_property(int, int, void *) { return 0; }
int WinPorting_upgrade_check(const void *, int) { return -1; }
int WinPorting_upgrade_start(const void *, int) { return -1; }

void WbxSystemPorting_install(void) {
  TAVRIX_PORTING_SET(system_get_info, WinPorting_system_get_info);
  TAVRIX_PORTING_SET(system_set_info, WinPorting_system_set_info);
  TAVRIX_PORTING_SET(system_standby, WinPorting_system_standby);
  TAVRIX_PORTING_SET(system_reboot, WinPorting_system_reboot);
  TAVRIX_PORTING_SET(system_start_app, WinPorting_system_start_app);
  TAVRIX_PORTING_SET(front_panel_ioctl, WinPorting_front_panel_ioctl);
  TAVRIX_PORTING_SET(property_init, WinPorting_property_init);
  TAVRIX_PORTING_SET(property_exit, WinPorting_property_exit);
  TAVRIX_PORTING_SET(property_get, WinPorting_property_get);
  TAVRIX_PORTING_SET(property_set, WinPorting_property_set);
  TAVRIX_PORTING_SET(device_open, WinPorting_device_open);
  TAVRIX_PORTING_SET(device_close, WinPorting_device_close);
  TAVRIX_PORTING_SET(device_set_notify, WinPorting_device_set_notify);
  WbxSmartcard_install();
  TAVRIX_PORTING_SET(cm_get_property, WinPorting_cm_get_property);
  TAVRIX_PORTING_SET(upgrade_check, WinPorting_upgrade_check);
  TAVRIX_PORTING_SET(upgrade_start, WinPorting_upgrade_start);
  WbxNvram_install();
}

}  // extern "C"
