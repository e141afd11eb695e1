// The "Authentication" page object: an operator login page's encrypted authenticator, and the
// named configuration values of the device.
//
// The authenticator is "<random>$<token>$<user id>$<device id>$<IP>$<MAC>$other$ZRM" under
// triple DES (ECB, PKCS#5 padding) in upper-case hexadecimal. The key, the user id and the
// device id are settings of config.ini ("zrm-auth-key", "zrm-user-id", "zrm-device-id"); the
// IP address is the LAN's current one and the MAC address the system's. The random integer
// comes from the kernel's CSPRNG. Neither the key, the plaintext nor the authenticator is
// logged: only the authenticator's length.
#include "jsnetwork.h"
#include "network_internal.h"

#include "brellian_device.h"
#include "netdev.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "ssl_cipher.h"
#include "tavrix_porting.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

JSClassRef g_class = nullptr;
JSAuthenticationNonceSource g_nonceSource = nullptr;

constexpr size_t kTokenMax = 255;
constexpr size_t kConfigNameMax = 255;
constexpr int kConfigValueMax = 255;
constexpr int kSystemInfoMac = 13;

// The defaults of the settings: the operator's test key and the test identity of the device.
constexpr char kDefaultKey[] = "123456";
constexpr char kDefaultUserId[] = "12345678";
constexpr char kDefaultDeviceId[] = "0123456789ABCDEF0123456789ABCDEF";

const char *setting(const char *key, const char *fallback) {
  const char *value = sdk_ini_getString(key);
  return value && value[0] ? value : fallback;
}

unsigned systemNonce() {
  unsigned value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) value = 0;
  return value;
}

// The LAN's current IPv4 address: the device's, else the record's, else "0.0.0.0".
std::string lanAddress() {
  NetIfconfig config{};
  char text[32] = "";
  if (netdev_network_ioctl(NETDEV_TYPE_LAN, NETDEV_OP_GET_IFCONFIG, &config) == 0 && config.address != 0 &&
      network_ipToString(config.address, text, sizeof text) == 0 && text[0])
    return text;
  const LanSettingsItem *lan = network_lan_getCurrent();
  if (lan && lan->ips[0].IPAddress[0]) return lan->ips[0].IPAddress;
  return "0.0.0.0";
}

std::string macAddress() {
  char buffer[129] = "";
  tavrix_porting_system_get_info(kSystemInfoMac, buffer, 128);
  buffer[128] = '\0';
  return buffer;
}

}  // namespace

namespace jsnet {

// The authenticator of a token, or empty when the token is empty or encryption fails.
std::string authenticator(const std::string &token) {
  if (token.empty()) return {};
  const unsigned nonce = (g_nonceSource ? g_nonceSource() : systemNonce()) & 0x7fffffffu;
  const std::string ip = lanAddress();
  const std::string mac = macAddress();
  const char *userId = setting("zrm-user-id", kDefaultUserId);
  const char *deviceId = setting("zrm-device-id", kDefaultDeviceId);
  const int length = std::snprintf(nullptr, 0, "%d$%s$%s$%s$%s$%s$%s$ZRM", static_cast<int>(nonce), token.c_str(),
                                   userId, deviceId, ip.c_str(), mac.c_str(), "other");
  if (length <= 0) return {};
  std::vector<unsigned char> plain(static_cast<size_t>(length) + 1);
  std::snprintf(reinterpret_cast<char *>(plain.data()), plain.size(), "%d$%s$%s$%s$%s$%s$%s$ZRM",
                static_cast<int>(nonce), token.c_str(), userId, deviceId, ip.c_str(), mac.c_str(), "other");
  std::vector<unsigned char> cipher(static_cast<size_t>(length) / 8 * 8 + 8);
  const int rc = ssl_plugin_des3_encrypt(plain.data(), cipher.data(), length, setting("zrm-auth-key", kDefaultKey), 1);
  // The plaintext holds the device's identity: wipe it before the memory goes back.
  std::fill(plain.begin(), plain.end(), 0);
  if (rc != 0) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(cipher.size() * 2);
  for (unsigned char b : cipher) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0x0F]);
  }
  return hex;
}

}  // namespace jsnet

extern "C" {

int JSAuthentication_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (!ctx || !object) return -1;
  if (!g_class) g_class = jscore_class_create(&kAuthenticationDefinition);
  JSObjectRef made = g_class ? jscore_object_make(ctx, g_class, nullptr) : nullptr;
  if (!made) return -1;
  jsnet::setNamed(ctx, object, "Authentication", made, exception);
  return 0;
}

int JSAuthentication_entryFinalize(JSContextRef, int) {
  if (g_class) jscore_class_release(g_class);
  g_class = nullptr;
  return 0;
}

void JSAuthentication_setNonceSource(JSAuthenticationNonceSource source) { g_nonceSource = source; }

}  // extern "C"

JSObjectRef Authentication_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t, const JSValueRef[],
                                             JSValueRef *) {
  JSObjectRef made = g_class ? jscore_object_make(ctx, g_class, nullptr) : nullptr;
  return made ? made : constructor;
}

JSValueRef Authentication_call_ZRMGetAuthInfo(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                              const JSValueRef arguments[], JSValueRef *) {
  if (count < 1) return JSValueMakeNull(ctx);
  const std::string result = jsnet::authenticator(jsnet::text(ctx, arguments[0], kTokenMax));
  if (result.empty()) return JSValueMakeNull(ctx);
  SDK_LOG("debug-commonjsi-level", 6, "[jsplugin] Authentication.getAuthInfo result length = %d\n",
          static_cast<int>(result.size()));
  return jsnet::makeText(ctx, result.c_str());
}

JSValueRef Authentication_call_ZRMSetConfig(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                            const JSValueRef arguments[], JSValueRef *) {
  if (count < 2) return JSValueMakeNull(ctx);
  const std::string name = jsnet::text(ctx, arguments[0], kConfigNameMax);
  const std::string value = jsnet::text(ctx, arguments[1], static_cast<size_t>(-1));
  brellian_device_write(name.c_str(), value.c_str(), static_cast<int>(value.size()));
  return JSValueMakeNull(ctx);
}

JSValueRef Authentication_call_ZRMGetConfig(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                            const JSValueRef arguments[], JSValueRef *) {
  if (count < 1) {
    JSNET_LOG(7, "Authentication_GetConfig param count error!\n");
    return JSValueMakeUndefined(ctx);
  }
  const std::string name = jsnet::text(ctx, arguments[0], kConfigNameMax);
  char value[kConfigValueMax + 1] = "";
  if (brellian_device_read(name.c_str(), value, sizeof value) <= 0) {
    JSNET_LOG(7, "brellian_device_read %s failed!\n", name.c_str());
    return JSValueMakeUndefined(ctx);
  }
  return jsnet::makeText(ctx, value);
}

JSValueRef Authentication_call_ZRMStartUpdate(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                              JSValueRef *) {
  return JSValueMakeUndefined(ctx);
}
